// Speed limits over an in-process devdisk (its data file under $OSTREL_BENCH_DIR, default
// /var/tmp):
//
//   ostrel_bandwidth_bench [MIB [LIMIT_KIB]]
//
// Under a limit of LIMIT_KIB (1024) KiB/s in the direction measured, the other one free:
// - one upload of a file of MIB (20) MiB: its wall time (target: 0.9 to 1.2 times size / limit,
//   18 to 24 s at the defaults);
// - two uploads of MIB / 2 MiB each at once: their bytes over the wall time of both (target:
//   at most 1.1 times the limit);
// - the same two figures for downloads of the same files.
// Prints one line per figure with its target; exits 1 when a target is missed.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api/bandwidth.h"
#include "api/http_client.h"
#include "api/nodes.h"
#include "api/session.h"
#include "base/sha256.h"
#include "devdisk/devdisk.h"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using Clock = std::chrono::steady_clock;

// One MiB in bytes; sizes and rates are divided by it for printing.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A file written for the run, with the SHA-256 hex digest that goes into its upload request and
// its size in bytes, which the download checks compare against.
struct BenchFile {
  fs::path path;
  std::string sha256;
  std::uint64_t bytes = 0;
};

// Exits with 2 on any setup or transfer failure, apart from 1 (a missed target) and 0 (all targets
// met).
[[noreturn]] void give_up(const std::string& text) {
  std::fprintf(stderr, "ostrel_bandwidth_bench: %s\n", text.c_str());
  std::exit(2);
}

// Builds the whole content in memory before writing it, so a file of MIB MiB takes that much
// memory for a moment. A linear congruential step runs per byte and only its top byte is kept,
// since the low bits of such a generator repeat on short cycles; the different seeds give each
// file its own content.
BenchFile make_file(const fs::path& path, std::uint64_t bytes, std::uint32_t seed) {
  std::string content(bytes, '\0');
  std::uint32_t state = seed;
  for (char& c : content) {
    state = state * 1664525u + 1013904223u;  // bytes that no layer could squeeze
    c = static_cast<char>(state >> 24);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checking the flush ends the run on a failed write before any timing starts.
  if (!out.flush()) give_up("cannot write " + path.string());
  return BenchFile{path, sha256_hex(content), bytes};
}

// Returns the new node's id, which the download phase fetches back.
std::int64_t upload(const api::ApiClient& client, const BenchFile& file) {
  auto done = api::upload_file(client, api::UploadRequest{.name = file.path.filename().string(),
                                                          .local_file = file.path,
                                                          .sha256 = file.sha256});
  if (!done) give_up("upload: " + done.error().display_text());
  return done->node.id;
}

// Counts the bytes of each piece without keeping them; returning an empty expected lets the
// transfer go on.
std::uint64_t download(const api::ApiClient& client, std::int64_t node) {
  std::uint64_t received = 0;
  auto done =
      api::download_node_to(client, node, std::nullopt, [&](std::span<const std::byte> piece) {
        received += piece.size();
        return tl::expected<void, api::ApiError>{};
      });
  if (!done) give_up("download: " + done.error().display_text());
  return received;
}

// The wall time of running `jobs` side by side, in seconds.
double seconds_of(const std::vector<std::function<void()>>& jobs) {
  const auto start = Clock::now();
  std::vector<std::future<void>> running;
  // std::launch::async puts each job on a thread of its own, so two transfers really share the
  // budget at the same time; get() waits for every job before the clock stops.
  for (const auto& job : jobs) running.push_back(std::async(std::launch::async, job));
  for (auto& one : running) one.get();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // std::stoull throws on an argument that is not a number, and the uncaught exception ends the
  // program.
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 20;
  const std::uint64_t limit_kib = argc > 2 ? std::stoull(argv[2]) : 1024;
  // The limit in bytes per second: the default 1024 KiB gives 1,048,576 B/s, or 1 MiB/s.
  const double limit = static_cast<double>(limit_kib) * 1024;
  const char* parent = std::getenv("OSTREL_BENCH_DIR");
  std::string pattern =
      (fs::path(parent != nullptr ? parent : "/var/tmp") / "ostrel-bandwidth-bench.XXXXXX")
          .string();
  if (mkdtemp(pattern.data()) == nullptr) give_up("cannot create a folder for the files");
  const fs::path home = pattern;

  // The data file sits in the temporary folder, so removing that folder at the end also removes
  // it.
  auto disk = devdisk::Server::start({.data_file = (home / "devdisk.db").string()});
  if (!disk) give_up("devdisk: " + disk.error().text);
  if (!(*disk)->create_account("bench@example.com", "password1", "Bench"))
    give_up("devdisk refused the account");
  auto login = api::device_login((*disk)->url(), {.email = "bench@example.com",
                                                  .password = "password1",
                                                  .totp = std::nullopt,
                                                  .device_name = "bench-pc"});
  if (!login) give_up("sign-in: " + login.error().display_text());
  // The client keeps this same budget, so later set_limit calls change the speed of its transfers
  // without a new client.
  auto budget = std::make_shared<api::BandwidthBudget>();
  auto client =
      api::ApiClient::create((*disk)->url(), login->token, api::HttpSettings{.bandwidth = budget});
  if (!client) give_up("client: " + client.error().text);

  const BenchFile whole = make_file(home / "whole.bin", mib * kMiB, 1);
  const BenchFile halves[] = {make_file(home / "half-1.bin", mib * kMiB / 2, 2),
                              make_file(home / "half-2.bin", mib * kMiB / 2, 3)};
  const double both = static_cast<double>(halves[0].bytes + halves[1].bytes);

  budget->set_limit(api::Direction::up, limit_kib * 1024);
  std::int64_t whole_node = 0;
  std::int64_t half_nodes[2] = {0, 0};
  const double one_up = seconds_of({[&] { whole_node = upload(*client, whole); }});
  const double two_up = seconds_of({[&] { half_nodes[0] = upload(*client, halves[0]); },
                                    [&] { half_nodes[1] = upload(*client, halves[1]); }});

  // Uploads are set back to 0 before downloads are limited, so that only the direction being
  // measured is bounded.
  budget->set_limit(api::Direction::up, 0);
  budget->set_limit(api::Direction::down, limit_kib * 1024);
  std::uint64_t received[3] = {0, 0, 0};
  const double one_down = seconds_of({[&] { received[0] = download(*client, whole_node); }});
  const double two_down = seconds_of({[&] { received[1] = download(*client, half_nodes[0]); },
                                      [&] { received[2] = download(*client, half_nodes[1]); }});
  // A short download ends the run instead of reporting a speed over fewer bytes than the file
  // holds.
  if (received[0] != whole.bytes || received[1] != halves[0].bytes ||
      received[2] != halves[1].bytes)
    give_up("a download came back short");

  bool met = true;
  // At the defaults, 20 MiB over 1 MiB/s gives 20 s, so a single transfer must take between 18 and
  // 24 s.
  const double ideal = static_cast<double>(whole.bytes) / limit;
  const auto one = [&](const char* name, double seconds) {
    const bool ok = seconds >= 0.9 * ideal && seconds <= 1.2 * ideal;
    // Misses are gathered instead of returned at once, so every figure still prints.
    met &= ok;
    std::printf("%-36s %6.2f s (%.3f MiB/s); target %.1f-%.1f s %s\n", name, seconds,
                static_cast<double>(whole.bytes) / seconds / kMiB, 0.9 * ideal, 1.2 * ideal,
                ok ? "met" : "MISSED");
  };
  // Only an upper bound is checked here: with 20 MiB in total and a limit of 1 MiB/s, the rate
  // stays at or under 1.1 MiB/s as long as both transfers together take at least about 18.2 s.
  const auto two = [&](const char* name, double seconds) {
    const double rate = both / seconds;
    const bool ok = rate <= 1.1 * limit;
    met &= ok;
    std::printf("%-36s %6.2f s, together %.3f MiB/s; target <= %.3f MiB/s %s\n", name, seconds,
                rate / kMiB, 1.1 * limit / kMiB, ok ? "met" : "MISSED");
  };
  std::printf("speed limits, %llu KiB/s, files of %llu MiB (two of half the size at once):\n",
              static_cast<unsigned long long>(limit_kib), static_cast<unsigned long long>(mib));
  one("  one upload", one_up);
  two("  two uploads at once", two_up);
  one("  one download", one_down);
  two("  two downloads at once", two_down);

  // Destroys the devdisk server before the folder that holds its data file is removed.
  disk->reset();
  std::error_code ignored;
  // Removal errors are ignored, so the exit code reflects only whether the targets were met.
  fs::remove_all(home, ignored);
  return met ? 0 : 1;
}
