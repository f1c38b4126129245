// A backup run over an in-process devdisk, measured against sha256sum over the same tree.
//
//   ostrel_backup_bench LARGE_MIB SMALL_FILES
//
// The source holds 8 large files of LARGE_MIB / 8 MiB each and SMALL_FILES files of 1 to 8 KiB
// in folders of 100. The first run (snapshot, hash and upload of everything) is timed against
// `sha256sum` over the same files, both from the page cache. A second run over the unchanged
// tree is then timed, with the bytes the whole process read during it (/proc/self/io "rchar":
// files, database and sockets together) beside the size of the tree: an unchanged run reads
// no file content, only the database.
//
// Folders are made under $OSTREL_BENCH_DIR (default /var/tmp) and removed afterwards.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/backup_run.h"
#include "backup/backup_state.h"
#include "backup/sources.h"
#include "store/database.h"
#include "sync_setup.h"

namespace {

namespace fs = std::filesystem;
using ostrel::bench::BenchState;

double now_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LARGE_MIB SMALL_FILES\n", argv[0]);
    return 2;
  }
  const long long large_mib = std::atoll(argv[1]);
  const int small_files = std::atoi(argv[2]);
  const char* dir = std::getenv("OSTREL_BENCH_DIR");
  auto created = BenchState::create(dir != nullptr ? dir : "/var/tmp");
  if (!created) {
    std::fprintf(stderr, "setup: %s\n", created.error().text.c_str());
    return 1;
  }
  BenchState& bench = **created;
  const fs::path source = bench.home / "Источник";
  fs::create_directories(source);
  const long long tree_bytes = make_tree(source, large_mib, small_files);
  const int files = 8 + small_files;

  auto state_db = ostrel::store::StateDatabase::open((bench.home / "backup-state.db").string());
  auto company_db = ostrel::store::Database::open((bench.home / "backup-company.db").string());
  if (!state_db || !company_db) return 1;
  auto services = std::make_shared<ostrel::services::Services>(
      ostrel::services::Deps{bench.events, bench.passwords, bench.trash, bench.clock}, *state_db,
      *company_db, bench.shared->services()->current_client().clone().value());
  auto state =
      std::make_shared<ostrel::backup::BackupState>(services, (bench.home / "backup-tmp").string());
  auto id = ostrel::backup::add_source(*state, {source.string(), "folder", std::nullopt});
  if (!id) {
    std::fprintf(stderr, "add: %s\n", id.error().text.c_str());
    return 1;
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

  const double baseline = sha256sum_seconds(source);
  const double first_start = now_seconds();
  ostrel::backup::run_source(*state, client, source_row());
  const double first = now_seconds() - first_start;
  const auto after_first = source_row();
  const auto totals = (*state_db)->backup().file_totals(*id);
  if (after_first.state != ostrel::store::SourceState::ok || totals.files != files) {
    std::fprintf(stderr, "first run ended %s (%s) with %lld of %d files\n",
                 std::string(ostrel::store::to_text(after_first.state)).c_str(),
                 after_first.message.c_str(), static_cast<long long>(totals.files), files);
    return 1;
  }

  // Context for the first run: the stand-in disk storing the same files through its own calls,
  // without HTTP, hashing or snapshots.
  const double store_start = now_seconds();
  int stored = 0;
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    if (!bench.disk->put_file(bench.tree(), std::nullopt, fmt::format("direct-{}", stored++),
                              content)) {
      return 1;
    }
  }
  const double direct = now_seconds() - store_start;

  bench.disk->reset_counters();
  const long long read_before = read_chars();
  const double second_start = now_seconds();
  ostrel::backup::run_source(*state, client, source_row());
  const double second = now_seconds() - second_start;
  const long long read_during = read_chars() - read_before;
  const long long uploads = bench.disk->request_count("POST /uploads");

  std::printf(
      "backup of %d files, %.1f MiB (8 large, %d small):\n"
      "  first run   %8.2f s\n"
      "  sha256sum   %8.2f s over the same files\n"
      "  ratio       %8.2f (first run / sha256sum)\n"
      "  devdisk     %8.2f s storing the same files through its own calls (no HTTP)\n"
      "  unchanged second run: %.2f s, %lld uploads, %lld bytes read by the whole process "
      "(database included) against %lld bytes of files\n",
      files, tree_bytes / 1048576.0, small_files, first, baseline, first / baseline, direct, second,
      uploads, read_during, tree_bytes);
  return read_during < tree_bytes / 100 && uploads == 0 ? 0 : 1;
}
