// Big files against curl over the same devdisk process, one size per invocation:
//
//   ostrel_transfer_bench DEVDISK_PROGRAM SIZE_MIB [ROUNDS]
//
// devdisk runs as a process of its own (its data file under $OSTREL_BENCH_DIR, default
// /var/tmp), so that this process's memory is the client's alone. Each round, in turns:
// - curl storing the file through one upload session (the start call, every part as it was
//   announced, the completion), then the sync engine uploading the same file as a new file of
//   its folder (a first cycle: scan, hash, upload);
// - a second device's engine downloading it into an empty folder (a first cycle), then curl
//   downloading the same node;
// - curl storing the Safe's encrypted form of the file, then the Safe's own upload of it;
// - the Safe's download into an empty folder, then curl downloading the same node.
// curl is given what it cannot know without the client (the hash, the parts cut beforehand,
// the encrypted stream); the client does all of its own work. Prints one "key value" line per
// figure: the best wall time of each side in seconds, and for each client side its peak
// resident size above its resident size just before (KiB, the largest of the rounds).
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/current_client.h"
#include "api/http_client.h"
#include "api/nodes.h"
#include "api/session.h"
#include "base/fd_io.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/sync_loop.h"
#include "process_figures.h"
#include "safe/commands.h"
#include "safe/safe_state.h"
#include "sync_setup.h"
#include "vault/file_format.h"

// The value of an optional, or the step fails with `text`.
#define TRY_OR(expr, text)          \
  ({                                \
    auto value_ = (expr);           \
    if (!value_) return fail(text); \
    std::move(*value_);             \
  })

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using bench::now_seconds;
using bench::seconds_of;
using bench::status_kb;

constexpr const char* kPassword = "password1";
constexpr const char* kPhrase = "фраза сейфа для замеров";
constexpr const char* kAdminToken = "bench-admin";

// Measures one client step: its wall time and how far the resident size rose above where it
// stood just before.
struct ClientFigures {
  double seconds = 0;
  // Processor time of the client's thread (every client step runs on this one).
  double user_seconds = 0;
  double system_seconds = 0;
  long peak_above_kb = 0;
};

rusage thread_usage() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage;
}

// Every measured step starts with nothing waiting to be written back, so that one side's writes
// do not slow the next one down.
void settle() { ::sync(); }

template <class Step>
std::optional<ClientFigures> measure_client(Step&& step) {
  settle();
  malloc_trim(0);
  if (!bench::reset_peak()) return std::nullopt;
  const long before = status_kb("VmRSS");
  const double start = now_seconds();
  const rusage usage_before = thread_usage();
  if (!step()) return std::nullopt;
  const rusage usage_after = thread_usage();
  return ClientFigures{now_seconds() - start,
                       seconds_of(usage_after.ru_utime) - seconds_of(usage_before.ru_utime),
                       seconds_of(usage_after.ru_stime) - seconds_of(usage_before.ru_stime),
                       status_kb("VmHWM") - before};
}

// Runs a program to its end with stdout into `out` (or /dev/null); whether it exited 0.
bool run(const std::vector<std::string>& args, const fs::path& out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ostrel-devdisk as a process of its own, stopped on destruction.
class DevdiskProcess {
 public:
  static std::optional<DevdiskProcess> start(const std::string& program, const fs::path& data) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string data_text = data.string();
    const char* argv[] = {
        program.c_str(), "--port",           "0",    "--data", data_text.c_str(), "--admin-token",
        kAdminToken,     "--kdf-iterations", "1000", nullptr};
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      return std::nullopt;
    }
    DevdiskProcess process(pid);
    // Its lines up to "listening on URL".
    std::string seen;
    char piece[256];
    for (;;) {
      const ssize_t got = ::read(out[0], piece, sizeof piece);
      if (got <= 0) break;
      seen.append(piece, static_cast<std::size_t>(got));
      const auto at = seen.find("listening on ");
      if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
        process.url = seen.substr(at + 13, seen.find('\n', at) - at - 13);
        break;
      }
    }
    ::close(out[0]);
    if (process.url.empty()) return std::nullopt;
    return process;
  }
  DevdiskProcess(DevdiskProcess&& other) noexcept
      : url(std::move(other.url)), pid_(std::exchange(other.pid_, 0)) {}
  ~DevdiskProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  std::string url;

 private:
  explicit DevdiskProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = 0;
};

// The admin calls the benchmark makes on the devdisk process.
class Admin {
 public:
  Admin(std::string url, api::HttpClient http) : url_(std::move(url)), http_(std::move(http)) {}

  std::optional<nlohmann::json> call(api::Method method, const std::string& path,
                                     std::optional<nlohmann::json> body = std::nullopt) const {
    api::Request request;
    request.method = method;
    request.url = url_ + "/admin" + path;
    request.bearer_token = kAdminToken;
    if (body) request.body = api::JsonBody{std::move(*body)};
    auto reply = http_.send(request);
    if (!reply) {
      std::fprintf(stderr, "admin %s: %s\n", path.c_str(), reply.error().display_text().c_str());
      return std::nullopt;
    }
    return nlohmann::json::parse(reply->body, nullptr, false);
  }

 private:
  std::string url_;
  api::HttpClient http_;
};

struct Account {
  std::int64_t id = 0;
  std::string email;
};

// A random-looking file of `bytes` (no service or file system could shrink it).
bool write_content(const fs::path& path, std::uint64_t bytes) {
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return false;
  for (std::uint64_t written = 0; written < bytes;) {
    for (auto& word : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      word = state;
    }
    const auto take = std::min<std::uint64_t>(bytes - written, block.size() * sizeof block[0]);
    if (!write_all(file.get(), std::as_bytes(std::span(block)).first(take))) return false;
    written += take;
  }
  return true;
}

std::optional<std::string> sha256_of(const fs::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  Sha256 hash;
  std::vector<std::byte> buffer(1 << 20);
  for (;;) {
    const auto got = read_full(file.get(), buffer);
    if (!got) return std::nullopt;
    hash.update(buffer.data(), *got);
    if (*got < buffer.size()) break;
  }
  return hash.hex_digest();
}

// `source` cut into files of `part_bytes` under `folder`: the parts curl sends.
std::optional<std::vector<fs::path>> cut_parts(const fs::path& source, std::uint64_t part_bytes,
                                               const fs::path& folder) {
  fs::create_directories(folder);
  std::ifstream in(source, std::ios::binary);
  std::vector<char> buffer(part_bytes);
  std::vector<fs::path> parts;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() == 0) break;
    parts.push_back(folder / fmt::format("part-{}", parts.size()));
    std::ofstream(parts.back(), std::ios::binary).write(buffer.data(), in.gcount());
  }
  return parts;
}

// The curl side: one process per step of the upload session, each reusing its connection for
// all its requests, as a script would do it.
class Curl {
 public:
  Curl(std::string api_base, const fs::path& work, const std::string& token)
      : api_base_(std::move(api_base)),
        headers_(work / "curl-headers"),
        reply_(work / "curl-reply") {
    std::ofstream(headers_) << "Authorization: Bearer " << token << "\n";
  }

  // Stores `parts` (of `size` bytes, hash `sha256`) as `name` in `parent`; the wall time.
  std::optional<double> upload(const std::string& name, std::uint64_t size,
                               const std::optional<std::string>& sha256,
                               std::optional<std::int64_t> parent,
                               const std::vector<fs::path>& parts) const {
    nlohmann::json start = {{"name", name}, {"size", size}, {"parent_id", nullptr}};
    if (parent) start["parent_id"] = *parent;
    if (sha256) start["sha256"] = *sha256;
    settle();
    const double begin = now_seconds();
    if (!run(base_args({"-H", "Content-Type: application/json", "-d", start.dump(),
                        api_base_ + "/uploads"}),
             reply_))
      return std::nullopt;
    const auto started = nlohmann::json::parse(read_text(reply_).value_or(""), nullptr, false);
    if (!started.is_object() || !started.contains("id") ||
        started.value("parts", std::uint64_t{0}) != parts.size())
      return std::nullopt;
    const std::string upload = api_base_ + api::upload_path(started["id"].get<std::string>());
    std::vector<std::string> put = base_args({"-H", "Content-Type:", "-H", "Expect:"});
    for (std::size_t i = 0; i < parts.size(); ++i) {
      put.insert(put.end(), {"-T", parts[i].string(), fmt::format("{}/parts/{}", upload, i)});
    }
    if (!run(put)) return std::nullopt;
    if (!run(base_args({"-X", "POST", upload + "/complete"}), reply_)) return std::nullopt;
    const double seconds = now_seconds() - begin;
    const auto done = nlohmann::json::parse(read_text(reply_).value_or(""), nullptr, false);
    if (!done.is_object() || !done.contains("version_id")) return std::nullopt;
    return seconds;
  }

  std::optional<double> download(std::int64_t node, const fs::path& out) const {
    settle();
    const double begin = now_seconds();
    if (!run(base_args({"-o", out.string(), fmt::format("{}/nodes/{}/download", api_base_, node)})))
      return std::nullopt;
    return now_seconds() - begin;
  }

 private:
  std::vector<std::string> base_args(std::vector<std::string> rest) const {
    std::vector<std::string> args = {"curl", "-sS", "--fail-with-body", "-H",
                                     "@" + headers_.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  }

  std::string api_base_;
  fs::path headers_;
  fs::path reply_;
};

struct Best {
  double seconds = 1e9;
  ClientFigures best_round{};
  long peak_above_kb = 0;
  void add(double s) { seconds = std::min(seconds, s); }
  void add(const ClientFigures& figures) {
    if (figures.seconds < seconds) best_round = figures;
    add(figures.seconds);
    peak_above_kb = std::max(peak_above_kb, figures.peak_above_kb);
  }
};

class Bench {
 public:
  Bench(DevdiskProcess disk, Admin admin, fs::path work, std::uint64_t size)
      : disk_(std::move(disk)), admin_(std::move(admin)), work_(std::move(work)), size_(size) {}

  bool prepare() {
    source_ = work_ / "big.bin";
    if (!write_content(source_, size_)) return fail("cannot write the file");
    sha256_ = sha256_of(source_).value_or("");
    // The Safe's account, with its Safe switched on and open in this process.
    safe_account_ = TRY_OR(new_account("safe"), "no account");
    const auto vault =
        admin_.call(api::Method::Post, fmt::format("/accounts/{}/vault", safe_account_.id),
                    nlohmann::json{{"phrase", kPhrase}});
    if (!vault || !vault->contains("root_id")) return fail("no Safe");
    safe_root_ = (*vault)["root_id"];
    auto login = api::device_login(disk_.url, {safe_account_.email, kPassword, {}, "bench-safe"});
    if (!login) return fail("Safe device login failed");
    safe_client_.set(api::ApiClient::create(disk_.url, login->token).value());
    safe_token_ = login->token;
    if (!safe::safe_unlock(safe_deps(), kPhrase, false)) return fail("the Safe did not open");
    return true;
  }

  bool round(int number) {
    const fs::path dir = work_ / fmt::format("round-{}", number);
    fs::create_directories(dir);
    // OSTREL_BENCH_BIG_ONLY=sync or =safe measures one side alone (for a profile).
    const char* only = std::getenv("OSTREL_BENCH_BIG_ONLY");
    const std::string part = only != nullptr ? only : "";
    const bool done = (part == "safe" || sync_round(dir)) && (part == "sync" || safe_round(dir));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return done;
  }

  void print() const {
    const auto line = [](const char* key, const Best& best) {
      std::printf("%s_seconds %.3f\n", key, best.seconds);
      if (best.best_round.seconds > 0) {
        std::printf("%s_user_seconds %.3f\n%s_system_seconds %.3f\n", key,
                    best.best_round.user_seconds, key, best.best_round.system_seconds);
      }
    };
    std::printf("size_mib %llu\n", static_cast<unsigned long long>(size_ >> 20));
    line("curl_upload", curl_upload_);
    line("sync_upload", sync_upload_);
    line("sync_download", sync_download_);
    line("curl_download", curl_download_);
    line("curl_safe_upload", curl_safe_upload_);
    line("safe_upload", safe_upload_);
    line("safe_download", safe_download_);
    line("curl_safe_download", curl_safe_download_);
    std::printf("sync_upload_peak_kib %ld\nsync_download_peak_kib %ld\n",
                sync_upload_.peak_above_kb, sync_download_.peak_above_kb);
    std::printf("safe_upload_peak_kib %ld\nsafe_download_peak_kib %ld\n",
                safe_upload_.peak_above_kb, safe_download_.peak_above_kb);
  }

 private:
  static bool fail(const std::string& text) {
    std::fprintf(stderr, "ostrel_transfer_bench: %s\n", text.c_str());
    return false;
  }

  std::optional<Account> new_account(const std::string& kind) {
    const std::string email = fmt::format("{}-{}@example.com", kind, ++accounts_);
    const auto made =
        admin_.call(api::Method::Post, "/accounts",
                    nlohmann::json{{"email", email}, {"password", kPassword}, {"name", "Bench"}});
    if (!made || !made->contains("id")) return std::nullopt;
    return Account{(*made)["id"], email};
  }

  // The node at `path` of the account's own tree.
  std::optional<std::int64_t> node_at(std::int64_t account, const std::string& path) {
    const auto node = admin_.call(api::Method::Get,
                                  fmt::format("/trees/personal/{}/path?path={}", account, path));
    if (!node || !node->contains("id")) return std::nullopt;
    return (*node)["id"].get<std::int64_t>();
  }

  bool same_content(const fs::path& path) {
    return fs::file_size(path) == size_ && sha256_of(path) == sha256_;
  }

  // A first cycle of a new device of `account` over the folder `root`, which ends idle.
  std::optional<ClientFigures> engine_cycle(const Account& account, const fs::path& home,
                                            const fs::path& root) {
    fs::create_directories(root);
    auto shared = bench::signed_in_engine(disk_.url, account.email, kPassword, home, root,
                                          services::Deps{events_, passwords_, trash_, clock_});
    if (!shared) {
      fail(shared.error().text);
      return std::nullopt;
    }
    return measure_client([&] {
      engine::run_cycle(**shared, true);
      const auto status = (*shared)->status();
      if (status.state == engine::kStateIdle) return true;
      return fail(
          fmt::format("cycle ended {}: {} {}", status.state, status.message, status.detail));
    });
  }

  bool sync_round(const fs::path& dir) {
    // curl stores the file in an account of its own, so that the engine's first cycle finds
    // only its own file.
    const Account curl_account = TRY_OR(new_account("curl"), "no account");
    const auto parts = TRY_OR(cut_parts(source_, part_bytes(), dir / "parts"), "cannot cut parts");
    const Curl curl_up(api::api_url(disk_.url, ""), dir, token_of(curl_account));
    curl_upload_.add(
        TRY_OR(curl_up.upload("big.bin", size_, sha256_, std::nullopt, parts), "curl upload"));
    fs::remove_all(dir / "parts");

    // The engine's folder holds a hard link to the same file: both read it from the same cache.
    const Account account = TRY_OR(new_account("sync"), "no account");
    fs::create_directories(dir / "up" / "Ostrel");
    fs::create_hard_link(source_, dir / "up" / "Ostrel" / "big.bin");
    sync_upload_.add(
        TRY_OR(engine_cycle(account, dir / "up", dir / "up" / "Ostrel"), "sync upload"));
    const auto node = TRY_OR(node_at(account.id, "big.bin"), "the engine's upload is missing");
    fs::remove_all(dir / "up");

    sync_download_.add(
        TRY_OR(engine_cycle(account, dir / "down", dir / "down" / "Ostrel"), "sync download"));
    if (!same_content(dir / "down" / "Ostrel" / "big.bin")) return fail("sync download differs");
    fs::remove_all(dir / "down");
    const Curl curl_down(api::api_url(disk_.url, ""), dir, token_of(account));
    curl_download_.add(TRY_OR(curl_down.download(node, dir / "curl.bin"), "curl download"));
    if (!same_content(dir / "curl.bin")) return fail("curl download differs");
    fs::remove(dir / "curl.bin");
    return true;
  }

  bool safe_round(const fs::path& dir) {
    // The encrypted stream as the Safe would store it, cut for curl.
    const auto access = safe_state_.use();
    if (!access) return fail("the Safe closed");
    const fs::path stored = dir / "stored.bin";
    {
      UniqueFd in(::open(source_.c_str(), O_RDONLY | O_CLOEXEC));
      UniqueFd out(::open(stored.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      auto written = vault::encrypt_file(
          access->key, size_,
          [&](std::span<unsigned char> bytes) -> Result<void> {
            auto got = read_full(in.get(), std::as_writable_bytes(bytes));
            if (!got || *got != bytes.size()) return ostrel::fail("short read");
            return {};
          },
          [&](std::span<const unsigned char> bytes) -> Result<void> {
            if (!write_all(out.get(), std::as_bytes(bytes))) return ostrel::fail("write");
            return {};
          });
      if (!written) return fail("cannot encrypt");
    }
    const auto stored_size = vault::stored_size(size_);
    const auto parts = TRY_OR(cut_parts(stored, part_bytes(), dir / "parts"), "cannot cut parts");
    fs::remove(stored);
    Curl curl(api::api_url(disk_.url, ""), dir, safe_token_);
    curl_safe_upload_.add(TRY_OR(curl.upload(fmt::format("curl-{}", ++safe_files_), stored_size,
                                             std::nullopt, safe_root_, parts),
                                 "curl Safe upload"));
    fs::remove_all(dir / "parts");

    // Each round a file of its own name, so each is a new file as curl's was.
    const fs::path named = dir / fmt::format("big-{}.bin", ++safe_files_);
    fs::create_hard_link(source_, named);
    safe_upload_.add(TRY_OR(measure_client([&] {
                              auto sent =
                                  safe::safe_upload(safe_deps(), safe_root_, {named.string()});
                              return sent ? true : fail(sent.error().text);
                            }),
                            "Safe upload"));
    fs::remove(named);

    auto listing = safe::safe_list(safe_deps(), safe_root_);
    if (!listing) return fail("no Safe listing");
    std::optional<safe::DownloadRequest> request;
    for (const auto& item : (*listing)["items"]) {
      if (item["name"] == named.filename().string())
        request = safe::DownloadRequest{
            item["id"].get<std::int64_t>(), item["name"].get<std::string>(),
            item["stored_size"].get<std::int64_t>(), (dir / "safe-out").string()};
    }
    if (!request) return fail("the Safe's upload is missing");
    fs::create_directories(dir / "safe-out");
    std::string saved;
    safe_download_.add(TRY_OR(measure_client([&] {
                                auto got = safe::safe_download(safe_deps(), *request);
                                if (!got) return fail(got.error().text);
                                saved = got->get<std::string>();
                                return true;
                              }),
                              "Safe download"));
    if (!same_content(saved)) return fail("Safe download differs");
    fs::remove_all(dir / "safe-out");
    curl_safe_download_.add(
        TRY_OR(curl.download(request->node_id, dir / "curl.bin"), "curl Safe download"));
    if (fs::file_size(dir / "curl.bin") != stored_size) return fail("curl Safe download differs");
    fs::remove(dir / "curl.bin");
    return true;
  }

  // devdisk's default part size; curl's upload checks it against the parts announced.
  std::uint64_t part_bytes() const { return 8 << 20; }

  std::string token_of(const Account& account) {
    auto login = api::device_login(disk_.url, {account.email, kPassword, {}, "bench-curl"});
    return login ? login->token : "";
  }

  safe::SafeDeps safe_deps() { return {safe_client_, safe_state_}; }

  DevdiskProcess disk_;
  Admin admin_;
  fs::path work_;
  std::uint64_t size_;
  fs::path source_;
  std::string sha256_;
  int accounts_ = 0;
  int safe_files_ = 0;

  platform::NullEventSink events_;
  bench::NoPasswords passwords_;
  bench::RefusingTrash trash_;
  platform::SystemClock clock_;

  Account safe_account_;
  std::int64_t safe_root_ = 0;
  std::string safe_token_;
  api::CurrentClient safe_client_;
  safe::SafeState safe_state_{clock_};

  Best curl_upload_, sync_upload_, sync_download_, curl_download_;
  Best curl_safe_upload_, safe_upload_, safe_download_, curl_safe_download_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || std::atol(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: %s DEVDISK_PROGRAM SIZE_MIB [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(std::atol(argv[2])) << 20;
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 2;
  const char* parent = std::getenv("OSTREL_BENCH_DIR");
  std::string pattern =
      (fs::path(parent != nullptr ? parent : "/var/tmp") / "ostrel-transfer-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path work = pattern;
  int status = 1;
  {
    auto disk = DevdiskProcess::start(argv[1], work / "devdisk.db");
    auto http = api::HttpClient::create();
    if (!disk || !http) {
      std::fprintf(stderr, "ostrel_transfer_bench: devdisk did not start\n");
    } else {
      const std::string url = disk->url;
      Bench bench(std::move(*disk), Admin(url, *http), work, size);
      bool done = bench.prepare();
      for (int round = 0; done && round < rounds; ++round) done = bench.round(round);
      if (done) {
        bench.print();
        status = 0;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}
