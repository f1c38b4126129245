// The sync engine over an in-process devdisk, one measured run per invocation; bench/run
// prints the lines.
//
//   ostrel_sync_bench quiet  FILES [ROUNDS]  a quiet cycle over FILES synced files: CPU time
//                                            against `find ROOT -printf '%s %T@\n'` over the
//                                            same tree, and the process's peak memory
//   ostrel_sync_bench upload FILES           the first upload of FILES small files
//   ostrel_sync_bench download FILES         the first download of FILES small files into an
//                                            empty folder
//   ostrel_sync_bench small FILES [RTT_MS]   many small files: a first upload and a second
//                                            device's first download of FILES files of 0.5-4
//                                            KiB in 100 folders, straight and through a relay
//                                            adding RTT_MS (20) to each round trip, each with
//                                            the "transfers" setting at 1 and at its default
//
// Folders are made under $OSTREL_BENCH_DIR (default /var/tmp) and removed afterwards.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/sync_loop.h"
#include "process_figures.h"
#include "store/database.h"
#include "store/settings_keys.h"
#include "sync_setup.h"

namespace {

namespace fs = std::filesystem;
using ostrel::bench::BenchState;
using ostrel::bench::reset_peak;
using ostrel::bench::seconds_of;
using ostrel::bench::status_kb;

constexpr int kFilesPerFolder = 1000;

// User + system CPU seconds of `find root -printf '%s %T@\n'` (output discarded).
std::optional<double> find_cpu_seconds(const fs::path& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string root_text = root.string();
  const char* argv[] = {"find", root_text.c_str(), "-printf", "%s %T@\n", nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

std::string file_name(int index) { return fmt::format("file-{:06}.txt", index); }
std::string folder_name(int index) { return fmt::format("folder-{:03}", index); }

// How a benchmark's files are laid out: `per_folder` to a folder; each a line naming it, or
// with `sized`, 0.5 to 4 KiB of text.
struct Layout {
  int per_folder = kFilesPerFolder;
  bool sized = false;
};

std::string content_of(int index, const Layout& layout) {
  std::string content = fmt::format("small file number {}\n", index);
  if (!layout.sized) return content;
  // Spread evenly over the range, no two neighbours alike.
  const std::size_t size = 512 + (static_cast<std::size_t>(index) * 2654435761U) % (3584 + 1);
  while (content.size() < size) content += fmt::format("{:08x}", content.size() * 31 + index);
  content.resize(size);
  return content;
}

bool write_local(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

// `files` files laid out as `layout` says: on the computer when `local`, and on the server
// through devdisk's own calls when `on_server`.
bool make_tree(BenchState& state, int files, bool local, bool on_server,
               const Layout& layout = {}) {
  std::optional<ostrel::devdisk::Id> folder_id;
  fs::path folder;
  for (int i = 0; i < files; ++i) {
    if (i % layout.per_folder == 0) {
      const std::string name = folder_name(i / layout.per_folder);
      folder = state.root / name;
      if (local) fs::create_directories(folder);
      if (on_server) {
        auto made = state.disk->make_folder(state.tree(), std::nullopt, name);
        if (!made) return false;
        folder_id = *made;
      }
    }
    const std::string content = content_of(i, layout);
    if (local && !write_local(folder / file_name(i), content)) return false;
    if (on_server && !state.disk->put_file(state.tree(), folder_id, file_name(i), content))
      return false;
  }
  return true;
}

// Runs one cycle and checks that it ended idle.
bool cycle_ends_idle(ostrel::engine::Shared& shared) {
  ostrel::engine::run_cycle(shared, true);
  const auto status = shared.status();
  if (status.state != ostrel::engine::kStateIdle) {
    std::fprintf(stderr, "cycle ended in state %s: %s %s\n", status.state.c_str(),
                 status.message.c_str(), status.detail.c_str());
    return false;
  }
  return true;
}

// One cycle on this thread, with the heap trimmed and the peak reset before it.
struct CycleFigures {
  double wall;
  double thread_cpu;   // the engine's own (it runs on this thread)
  double process_cpu;  // the engine, devdisk and the rest
  long rss_before_kb;
  long peak_kb;
};

std::optional<CycleFigures> measure_cycle(BenchState& state) {
  malloc_trim(0);
  if (!reset_peak()) {
    std::fprintf(stderr, "cannot reset the peak resident size\n");
    return std::nullopt;
  }
  const long rss_before = status_kb("VmRSS");
  const double wall_start = seconds_of(CLOCK_MONOTONIC);
  const double thread_start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
  const double process_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  if (!cycle_ends_idle(*state.shared)) return std::nullopt;
  return CycleFigures{
      seconds_of(CLOCK_MONOTONIC) - wall_start, seconds_of(CLOCK_THREAD_CPUTIME_ID) - thread_start,
      seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process_start, rss_before, status_kb("VmHWM")};
}

std::size_t entry_count(BenchState& state) {
  auto entries = load_entries(state.shared->services()->state_db().tree());
  return entries ? entries->size() : 0;
}

std::int64_t transfers(BenchState& state) {
  return state.disk->request_count("POST /uploads") +
         state.disk->request_count("GET /nodes/{}/download");
}

int quiet(const fs::path& parent, int files, int rounds) {
  auto created = BenchState::create(parent);
  if (!created) {
    std::fprintf(stderr, "setup: %s\n", created.error().text.c_str());
    return 1;
  }
  BenchState& state = **created;
  const double setup_start = seconds_of(CLOCK_MONOTONIC);
  if (!make_tree(state, files, true, true)) {
    std::fprintf(stderr, "setup: cannot make the tree\n");
    return 1;
  }
  const double tree_made = seconds_of(CLOCK_MONOTONIC);
  const double first_thread_start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
  // Both sides hold the same files: the first cycle records them without transfers.
  if (!cycle_ends_idle(*state.shared)) return 1;
  const double synced = seconds_of(CLOCK_MONOTONIC);
  const double first_thread_cpu = seconds_of(CLOCK_THREAD_CPUTIME_ID) - first_thread_start;
  const std::size_t entries = entry_count(state);
  std::fprintf(stderr,
               "setup: tree %.1f s, first cycle %.1f s (engine thread CPU %.1f s), %zu entries, "
               "%lld transfers\n",
               tree_made - setup_start, synced - tree_made, first_thread_cpu, entries,
               static_cast<long long>(transfers(state)));
  if (entries < static_cast<std::size_t>(files)) {
    std::fprintf(stderr, "setup: only %zu entries after the first cycle\n", entries);
    return 1;
  }

  const std::int64_t transfers_before = transfers(state);
  double best_cycle = 1e9, best_cycle_thread = 1e9, best_find = 1e9, cycle_wall = 0;
  // The first cycle after the sync reads the tree and the entries again (the sync wrote
  // entries); the later ones use what the last pass kept.
  double first_cycle = 0;
  long base_kb = 0, peak_kb = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto find_cpu = find_cpu_seconds(state.root);
    if (!find_cpu) {
      std::fprintf(stderr, "find failed\n");
      return 1;
    }
    best_find = std::min(best_find, *find_cpu);

    const auto measured = measure_cycle(state);
    if (!measured) return 1;
    const auto [wall, thread_cpu, cpu, rss_before, peak] = *measured;
    if (round == 0) first_cycle = cpu;
    if (cpu < best_cycle) {
      best_cycle = cpu;
      cycle_wall = wall;
    }
    best_cycle_thread = std::min(best_cycle_thread, thread_cpu);
    if (peak - rss_before > peak_kb - base_kb) {
      peak_kb = peak;
      base_kb = rss_before;
    }
  }
  if (transfers(state) != transfers_before || entry_count(state) != entries) {
    std::fprintf(stderr, "the quiet cycles transferred or changed entries\n");
    return 1;
  }

  std::printf(
      "quiet cycle over %d synced files (best of %d): cycle CPU %.3f s (engine thread %.3f s, "
      "wall %.3f s), find CPU %.3f s, ratio %.2f (target <= 1.5)\n",
      files, rounds, best_cycle, best_cycle_thread, cycle_wall, best_find, best_cycle / best_find);
  std::printf(
      "  the first quiet cycle after the sync, reading the tree and the entries again: "
      "CPU %.3f s, ratio %.2f\n",
      first_cycle, first_cycle / best_find);
  std::printf(
      "peak memory with %zu entries: VmHWM during the quiet cycle %.1f MB, VmRSS before it "
      "%.1f MB, growth %.1f MB (target: peak <= 75 MB; the highest of the cycles)\n",
      entries, peak_kb / 1024.0, base_kb / 1024.0, (peak_kb - base_kb) / 1024.0);
  std::printf(
      "  per file: %.0f bytes at the peak, %.0f before the cycle (target at a million "
      "files: <= 450 bytes at the peak, cycle ratio <= 1.0)\n",
      peak_kb * 1024.0 / files, base_kb * 1024.0 / files);
  return 0;
}

int upload(const fs::path& parent, int files) {
  auto created = BenchState::create(parent);
  if (!created) {
    std::fprintf(stderr, "setup: %s\n", created.error().text.c_str());
    return 1;
  }
  BenchState& state = **created;
  if (!make_tree(state, files, true, false)) {
    std::fprintf(stderr, "setup: cannot make the tree\n");
    return 1;
  }
  const double start = seconds_of(CLOCK_MONOTONIC);
  const double engine_start = seconds_of(CLOCK_THREAD_CPUTIME_ID);
  const double process_start = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  if (!cycle_ends_idle(*state.shared)) return 1;
  const double elapsed = seconds_of(CLOCK_MONOTONIC) - start;
  const double engine_cpu = seconds_of(CLOCK_THREAD_CPUTIME_ID) - engine_start;
  const double process_cpu = seconds_of(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  const std::int64_t uploads = state.disk->request_count("POST /uploads");
  if (uploads < files) {
    std::fprintf(stderr, "only %lld uploads for %d files\n", static_cast<long long>(uploads),
                 files);
    return 1;
  }

  // Baseline: the server alone writing the same files through its own calls, no HTTP.
  auto baseline_created = BenchState::create(parent);
  if (!baseline_created) return 1;
  BenchState& baseline = **baseline_created;
  const double baseline_start = seconds_of(CLOCK_MONOTONIC);
  if (!make_tree(baseline, files, false, true)) return 1;
  const double baseline_elapsed = seconds_of(CLOCK_MONOTONIC) - baseline_start;

  std::printf(
      "first upload of %d small files: %.0f files/s (%.1f s); devdisk storing them through "
      "its own calls %.0f files/s, ratio %.2f (target >= 800 files/s)\n",
      files, files / elapsed, elapsed, files / baseline_elapsed,
      (files / elapsed) / (files / baseline_elapsed));
  // The engine runs on this thread; devdisk answers on its own threads in the same process.
  std::printf(
      "  processor time per file: engine thread %.0f us, devdisk and the rest %.0f us; "
      "wall %.0f us\n",
      engine_cpu / files * 1e6, (process_cpu - engine_cpu) / files * 1e6, elapsed / files * 1e6);
  return 0;
}

int download(const fs::path& parent, int files) {
  // Baseline first: devdisk storing the files through its own calls, the same work that makes
  // the tree the engine then downloads.
  auto created = BenchState::create(parent);
  if (!created) {
    std::fprintf(stderr, "setup: %s\n", created.error().text.c_str());
    return 1;
  }
  BenchState& state = **created;
  const double baseline_start = seconds_of(CLOCK_MONOTONIC);
  if (!make_tree(state, files, false, true)) {
    std::fprintf(stderr, "setup: cannot make the tree\n");
    return 1;
  }
  const double baseline_elapsed = seconds_of(CLOCK_MONOTONIC) - baseline_start;

  const auto measured = measure_cycle(state);
  if (!measured) return 1;
  const auto [elapsed, engine_cpu, process_cpu, rss_before, peak] = *measured;
  const std::int64_t downloads = state.disk->request_count("GET /nodes/{}/download");
  const std::size_t entries = entry_count(state);
  if (downloads < files || entries < static_cast<std::size_t>(files)) {
    std::fprintf(stderr, "only %lld downloads and %zu entries for %d files\n",
                 static_cast<long long>(downloads), entries, files);
    return 1;
  }

  std::printf(
      "first download of %d small files: %.0f files/s (%.1f s); devdisk storing them through "
      "its own calls %.0f files/s (%.1f s), ratio %.2f\n",
      files, files / elapsed, elapsed, files / baseline_elapsed, baseline_elapsed,
      (files / elapsed) / (files / baseline_elapsed));
  std::printf(
      "  processor time per file: engine thread %.0f us, devdisk and the rest %.0f us; "
      "wall %.0f us; VmHWM during it %.1f MB, VmRSS before it %.1f MB\n",
      engine_cpu / files * 1e6, (process_cpu - engine_cpu) / files * 1e6, elapsed / files * 1e6,
      peak / 1024.0, rss_before / 1024.0);
  return 0;
}

// Requests per file of each route devdisk saw, the frequent ones, as one line.
std::string requests_per_file(const std::map<std::string, std::int64_t>& counts, int files) {
  std::string line;
  for (const auto& [route, count] : counts) {
    const double per_file = static_cast<double>(count) / files;
    if (per_file >= 0.005)
      line += fmt::format("{}{} {:.2f}", line.empty() ? "" : ", ", route, per_file);
  }
  return line;
}

std::int64_t total_of(const std::map<std::string, std::int64_t>& counts) {
  std::int64_t total = 0;
  for (const auto& [route, count] : counts) total += count;
  return total;
}

// One first cycle of `shared` (an upload or a download) as the many-small-files part prints it.
struct SmallRun {
  double seconds = 0;
  std::map<std::string, std::int64_t> requests;
  std::uint64_t connections = 0;  // made through the relay; none counted without one
  long peak_above_kb = -1;        // the process's peak resident size during it, above its start
};

std::optional<SmallRun> small_cycle(BenchState& state, ostrel::engine::Shared& shared) {
  state.disk->reset_counters();
  const std::uint64_t connections_before = state.relay ? state.relay->accepted() : 0;
  const bool peak_reset = reset_peak();
  const long resident_before = status_kb("VmRSS");
  const double start = seconds_of(CLOCK_MONOTONIC);
  if (!cycle_ends_idle(shared)) return std::nullopt;
  SmallRun run;
  run.seconds = seconds_of(CLOCK_MONOTONIC) - start;
  if (peak_reset) run.peak_above_kb = status_kb("VmHWM") - resident_before;
  run.requests = state.disk->request_counts();
  run.connections = state.relay ? state.relay->accepted() - connections_before : 0;
  return run;
}

std::size_t files_under(const fs::path& root) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// "transfers" as the engine reads it at the pass start: 1 when `one_at_a_time`, else absent
// (the default).
std::optional<int> choose_transfers(ostrel::engine::Shared& shared, bool one_at_a_time) {
  auto& settings = shared.services()->state_db().settings();
  if (one_at_a_time && !settings.set(ostrel::store::kTransfersKey, "1")) return std::nullopt;
  const auto count = settings.read_transfers();
  return count ? std::optional<int>(*count) : std::nullopt;
}

void print_small(const char* what, int files, int transfers, bool one_at_a_time,
                 const SmallRun& run, double rtt_seconds) {
  const double round_trips =
      static_cast<double>(total_of(run.requests) + static_cast<std::int64_t>(run.connections)) /
      files;
  std::string line = fmt::format(
      "  {:<14} transfers {:>2}{:<10} {:7.1f} files/s ({:6.1f} s), "
      "{:.2f} round trips a file, peak {} kB above the start",
      what, transfers, one_at_a_time ? "" : " (default)", files / run.seconds, run.seconds,
      round_trips, run.peak_above_kb);
  if (rtt_seconds > 0) {
    line += fmt::format(" ({} connections); floor {} / ({:.2f} x {:.0f} ms) = {:.1f} files/s",
                        run.connections, transfers, round_trips, rtt_seconds * 1e3,
                        transfers / (round_trips * rtt_seconds));
  }
  std::printf("%s\n", line.c_str());
}

// A first upload of `files` files of 0.5 to 4 KiB in 100 folders by a new device, then a first
// download of them on a second one, each with "transfers" at 1 and at its default, straight to
// devdisk and through a relay adding `rtt_ms` to each round trip.
int small(const fs::path& parent, int files, int rtt_ms) {
  const auto one_way = std::chrono::microseconds(rtt_ms * 500);
  const auto checked = ostrel::bench::check_relay(one_way);
  if (!checked) {
    std::fprintf(stderr, "relay check: %s\n", checked.error().text.c_str());
    return 1;
  }
  const Layout layout{.per_folder = std::max(1, (files + 99) / 100), .sized = true};
  std::printf(
      "many small files: %d files of 0.5-4 KiB in %d folders, a first upload and a second "
      "device's first download (the relay: a byte's round trip %.1f ms at best, streams intact)\n",
      files, (files + layout.per_folder - 1) / layout.per_folder, *checked * 1e3);
  for (const int rtt : {0, rtt_ms}) {
    std::printf(rtt == 0 ? " straight to devdisk\n" : " through the relay, +%d ms a round trip\n",
                rtt);
    for (const bool one_at_a_time : {true, false}) {
      auto created =
          BenchState::create(parent, rtt == 0 ? std::chrono::microseconds::zero() : one_way);
      if (!created) {
        std::fprintf(stderr, "setup: %s\n", created.error().text.c_str());
        return 1;
      }
      BenchState& state = **created;
      const auto transfers = choose_transfers(*state.shared, one_at_a_time);
      if (!transfers || !make_tree(state, files, true, false, layout)) {
        std::fprintf(stderr, "setup: cannot choose the transfers or make the tree\n");
        return 1;
      }
      const auto up = small_cycle(state, *state.shared);
      if (!up) return 1;
      const auto uploads = up->requests.find("POST /uploads");
      if (uploads == up->requests.end() || uploads->second < files) {
        std::fprintf(stderr, "too few uploads for %d files\n", files);
        return 1;
      }
      print_small("first upload", files, *transfers, one_at_a_time, *up, rtt / 1e3);

      const fs::path home = state.home / "second";
      fs::create_directories(home / "Ostrel");
      auto second = ostrel::bench::signed_in_engine(
          state.client_url(), "bench@example.com", "password1", home, home / "Ostrel",
          ostrel::services::Deps{state.events, state.passwords, state.trash, state.clock});
      if (!second || !choose_transfers(**second, one_at_a_time)) {
        std::fprintf(stderr, "setup: no second device\n");
        return 1;
      }
      const auto down = small_cycle(state, **second);
      if (!down) return 1;
      const std::size_t landed = files_under(home / "Ostrel");
      if (landed != static_cast<std::size_t>(files)) {
        std::fprintf(stderr, "%zu files downloaded of %d\n", landed, files);
        return 1;
      }
      print_small("first download", files, *transfers, one_at_a_time, *down, rtt / 1e3);
      if (rtt == 0 && one_at_a_time) {
        std::printf("    requests a file up: %s\n", requests_per_file(up->requests, files).c_str());
        std::printf("    requests a file down: %s\n",
                    requests_per_file(down->requests, files).c_str());
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: %s quiet FILES [ROUNDS] | upload FILES | download FILES | small FILES [RTT_MS]\n",
        argv[0]);
    return 2;
  }
  // The figures show before the folders are removed, which takes minutes for a million files.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* dir = std::getenv("OSTREL_BENCH_DIR");
  const fs::path parent = dir != nullptr ? dir : "/var/tmp";
  const std::string mode = argv[1];
  const int files = std::atoi(argv[2]);
  if (files <= 0) return 2;
  if (mode == "quiet") return quiet(parent, files, argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
  if (mode == "upload") return upload(parent, files);
  if (mode == "download") return download(parent, files);
  if (mode == "small") return small(parent, files, argc > 3 ? std::max(1, std::atoi(argv[3])) : 20);
  return 2;
}
