// A backup run over an in-process devdisk, measured against that devdisk storing the same files
// through its own calls in the same run.
//
//   ostrel_backup_bench LARGE_MIB SMALL_FILES [ROUNDS]
//
// The source holds 8 large files of LARGE_MIB / 8 MiB each and SMALL_FILES files of 1 to 8 KiB
// in folders of 100. Each round, on a fresh devdisk each time: the devdisk stores every file in
// the same folders through its own calls (no HTTP, no snapshot), then, for one upload at a time
// and for the default number in flight (the "transfers" setting), a first backup run (snapshot,
// hash and upload of everything) and an unchanged second run, timed with the bytes
// the whole process read during it (/proc/self/io "rchar": files, database and sockets
// together) beside the size of the tree: an unchanged run reads no file content, only the
// database. `sha256sum` over the same files is printed for context. Everything written before a
// timed step is flushed to disk first, so no step pays for the write-back of another.
//
// Folders are made under $OSTREL_BENCH_DIR (default /var/tmp) and removed afterwards.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/backup_run.h"
#include "backup/backup_state.h"
#include "backup/sources.h"
#include "process_figures.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "sync_setup.h"

namespace {

namespace fs = std::filesystem;
using ostrel::bench::BenchState;
using ostrel::bench::now_seconds;
using ostrel::bench::seconds_of;

// Bytes this process has read through read-like calls so far.
long long read_chars() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Writes the tree; returns its size in bytes.
long long make_tree(const fs::path& root, long long large_mib, int small_files) {
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  long long total = 0;
  for (int i = 0; i < 8; ++i) {
    std::ofstream out(root / fmt::format("большой-{}.bin", i), std::ios::binary);
    for (long long mib = 0; mib < large_mib / 8; ++mib) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * 8);
      total += static_cast<long long>(block.size() * 8);
    }
  }
  std::string content;
  for (int i = 0; i < small_files; ++i) {
    const fs::path folder = root / fmt::format("папка-{:03}", i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    content.assign(1024 + random() % (7 * 1024), static_cast<char>('a' + i % 26));
    std::ofstream(folder / fmt::format("файл-{:05}.txt", i), std::ios::binary) << content;
    total += static_cast<long long>(content.size());
  }
  return total;
}

// Wall seconds of `sha256sum` over every file below `root` (output discarded).
double sha256sum_seconds(const fs::path& root) {
  const std::string command =
      fmt::format("find '{}' -type f -print0 | xargs -0 sha256sum >/dev/null", root.string());
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  const double start = now_seconds();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return now_seconds() - start;
}

// Wall seconds of a fresh devdisk storing every file below `source` through its own calls, in
// the same folders, without HTTP, hashing on our side or snapshots; negative on failure.
double devdisk_seconds(const fs::path& parent, const fs::path& source) {
  auto created = BenchState::create(parent);
  if (!created) return -1;
  BenchState& bench = **created;
  ::sync();  // what earlier steps left to write back does not land on this one
  const double start = now_seconds();
  std::map<fs::path, std::optional<ostrel::devdisk::Id>> folders{{source, std::nullopt}};
  std::string content;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const auto parent_id = folders.at(entry.path().parent_path());
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      auto made = bench.disk->make_folder(bench.tree(), parent_id, name);
      if (!made) return -1;
      folders.emplace(entry.path(), *made);
      continue;
    }
    content.resize(static_cast<std::size_t>(entry.file_size()));
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) return -1;
    if (!bench.disk->put_file(bench.tree(), parent_id, name, content)) return -1;
  }
  return now_seconds() - start;
}

struct BackupRound {
  double first = 0;         // wall seconds
  double first_thread = 0;  // processor seconds of the thread that ran it
  double first_process = 0;
  double second = 0;
  long long second_read = 0;  // bytes the process read during the second run
  long long second_uploads = 0;
};

// A first and an unchanged second run of `source` over a fresh devdisk and state, with
// `transfers` uploads in flight.
std::optional<BackupRound> backup_round(const fs::path& parent, const fs::path& source, int files,
                                        int transfers) {
  auto created = BenchState::create(parent);
  if (!created) {
    std::fprintf(stderr, "setup: %s\n", created.error().text.c_str());
    return std::nullopt;
  }
  BenchState& bench = **created;
  auto state_db = ostrel::store::StateDatabase::open((bench.home / "backup-state.db").string());
  auto company_db = ostrel::store::Database::open((bench.home / "backup-company.db").string());
  if (!state_db || !company_db) return std::nullopt;
  if (!(*state_db)->settings().set(ostrel::store::kTransfersKey, std::to_string(transfers))) {
    return std::nullopt;
  }
  auto services = std::make_shared<ostrel::services::Services>(
      ostrel::services::Deps{bench.events, bench.passwords, bench.trash, bench.clock}, *state_db,
      *company_db, bench.shared->services()->current_client().clone().value());
  auto state =
      std::make_shared<ostrel::backup::BackupState>(services, (bench.home / "backup-tmp").string());
  auto id = ostrel::backup::add_source(*state, {source.string(), "folder", std::nullopt});
  if (!id) {
    std::fprintf(stderr, "add: %s\n", id.error().text.c_str());
    return std::nullopt;
  }
  const auto client = services->current_client().clone().value();
  const auto source_row = [&] {
    const auto sources =
        (*state_db)->backup().list_sources().value_or(std::vector<ostrel::store::BackupSource>{});
    for (const auto& s : sources) {
      if (s.id == *id) return s;
    }
    return ostrel::store::BackupSource{};
  };

  BackupRound round;
  ::sync();
  const double first_start = now_seconds();
  const double thread_start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
  const double process_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  ostrel::backup::run_source(*state, client, source_row());
  round.first = now_seconds() - first_start;
  round.first_thread = seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread_start;
  round.first_process = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  const auto after_first = source_row();
  const auto totals = (*state_db)->backup().file_totals(*id);
  if (after_first.state != ostrel::store::SourceState::ok || totals.files != files) {
    std::fprintf(stderr, "first run ended %s (%s) with %lld of %d files\n",
                 std::string(ostrel::store::to_text(after_first.state)).c_str(),
                 after_first.message.c_str(), static_cast<long long>(totals.files), files);
    return std::nullopt;
  }

  bench.disk->reset_counters();
  const long long read_before = read_chars();
  const double second_start = now_seconds();
  ostrel::backup::run_source(*state, client, source_row());
  round.second = now_seconds() - second_start;
  round.second_read = read_chars() - read_before;
  round.second_uploads = bench.disk->request_count("POST /uploads");
  return round;
}

// Whether the unchanged second run read no file content and uploaded nothing.
bool reads_nothing(const BackupRound& round, long long tree_bytes) {
  return round.second_read < tree_bytes / 100 && round.second_uploads == 0;
}

// Removes the folder on destruction.
struct TempFolder {
  fs::path path;
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LARGE_MIB SMALL_FILES [ROUNDS]\n", argv[0]);
    return 2;
  }
  const long long large_mib = std::atoll(argv[1]);
  const int small_files = std::atoi(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const char* dir = std::getenv("OSTREL_BENCH_DIR");
  const fs::path parent = dir != nullptr ? dir : "/var/tmp";
  std::string pattern = (parent / "ostrel-backup-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return 1;
  }
  const TempFolder work{pattern};
  const fs::path source = work.path / "Источник";
  fs::create_directories(source);
  const long long tree_bytes = make_tree(source, large_mib, small_files);
  const int files = 8 + small_files;
  ::sync();

  // In turns, best of each side, so that a busy moment of the machine hits all alike.
  constexpr int kPooled = ostrel::store::kDefaultTransfers;
  double best_sum = 1e300;
  double best_devdisk = 1e300;
  std::optional<BackupRound> best_one;
  std::optional<BackupRound> best;
  for (int r = 0; r < rounds; ++r) {
    best_sum = std::min(best_sum, sha256sum_seconds(source));
    const double devdisk = devdisk_seconds(parent, source);
    if (devdisk < 0) {
      std::fprintf(stderr, "devdisk could not store the files\n");
      return 1;
    }
    best_devdisk = std::min(best_devdisk, devdisk);
    const auto one = backup_round(parent, source, files, 1);
    const auto round = backup_round(parent, source, files, kPooled);
    if (!one || !round) return 1;
    std::fprintf(stderr,
                 "round %d: first run %.2f s one at a time, %.2f s %d in flight, devdisk %.2f s, "
                 "second run %.3f s\n",
                 r + 1, one->first, round->first, kPooled, devdisk, round->second);
    if (!best_one || one->first < best_one->first) best_one = one;
    if (!best || round->first < best->first) best = round;
  }

  std::printf(
      "backup of %d files, %.1f MiB (8 large, %d small), best of %d rounds:\n"
      "  devdisk     %8.2f s storing the same files in the same folders through its own calls\n"
      "  first run   %8.2f s one upload at a time, ratio %.2f to devdisk\n"
      "  first run   %8.2f s %d uploads in flight, ratio %.2f to devdisk (target <= 1.30), "
      "%.2fx faster than one at a time\n"
      "  sha256sum   %8.2f s over the same files (first run in flight / sha256sum %.2f)\n"
      "  processor   %8.2f s the backup thread, %.2f s the rest of the process (devdisk uploads "
      "and workers), %d in flight\n"
      "  unchanged second run: %.3f s, %lld uploads, %lld bytes read by the whole process "
      "(database included) against %lld bytes of files\n",
      files, tree_bytes / 1048576.0, small_files, rounds, best_devdisk, best_one->first,
      best_one->first / best_devdisk, best->first, kPooled, best->first / best_devdisk,
      best_one->first / best->first, best_sum, best->first / best_sum, best->first_thread,
      best->first_process - best->first_thread, kPooled, best->second, best->second_uploads,
      best->second_read, tree_bytes);
  return reads_nothing(*best_one, tree_bytes) && reads_nothing(*best, tree_bytes) ? 0 : 1;
}
