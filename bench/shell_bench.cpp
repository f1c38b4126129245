// The file manager's socket over a folder of OSTREL_BENCH_SHELL_FILES (100000) synced files in
// folders of 1,000, with 1 % of them moving:
// - the view's heap per file: what the path states take above the pass's own entries (target: at
//   most 16 bytes a file);
// - the state of 1,000 paths asked in one GET line and all answered, through the real socket,
//   median and worst of 200 rounds (target: at most 20 ms in all), beside the same bytes sent
//   and read back through a bare socket pair in the same run;
// - a change of an asked path, from the engine's mark to the STATE line read by the peer, median
//   and worst of 100 (target: an emblem changes within 2 s).
//
//   ostrel_shell_bench
#include <malloc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "engine/path_states.h"
#include "lib/shell_protocol.h"
#include "lib/shell_socket.h"

namespace {

using namespace ostrel;
using Clock = std::chrono::steady_clock;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until `lines` newlines have come; false when the peer closed first.
bool read_lines(int fd, std::size_t lines, std::string& buffer) {
  std::size_t seen = 0;
  buffer.clear();
  char chunk[65536];
  while (seen < lines) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    seen += static_cast<std::size_t>(std::count(chunk, chunk + n, '\n'));
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const char* files_text = std::getenv("OSTREL_BENCH_SHELL_FILES");
  const std::size_t files = files_text ? std::strtoul(files_text, nullptr, 10) : 100'000;
  const std::string root = "/home/user/Ostrel";
  const auto relative = [](std::size_t i) {
    return fmt::format("folder-{:03}/file-{:06}.txt", i / 1000, i);
  };

  // The entries as a pass holds them.
  engine::EntryTable entries;
  for (std::size_t folder = 0; folder * 1000 < files; ++folder) {
    entries.add(fmt::format("folder-{:03}", folder), engine::EntryRecord{.kind = NodeKind::folder});
  }
  for (std::size_t i = 0; i < files; ++i) {
    entries.add(relative(i), engine::EntryRecord{.node_id = static_cast<std::int64_t>(i),
                                                 .kind = NodeKind::file});
  }
  entries.seal();

  malloc_trim(0);
  const std::size_t before = heap_in_use();
  auto states = std::make_unique<engine::PathStates>();
  states->set_root(root, false);
  states->set_synced(engine::Tree::personal, entries, std::nullopt);
  std::vector<std::string> moving;
  for (std::size_t i = 0; i < files; i += 100) moving.push_back(relative(i));
  states->replace_marks(engine::Tree::personal, engine::Mark::syncing, moving);
  moving.clear();
  moving.shrink_to_fit();
  const std::size_t after = heap_in_use();
  const double per_file = static_cast<double>(after - before) / static_cast<double>(files);

  const auto folder =
      std::filesystem::temp_directory_path() / fmt::format("ostrel-shell-bench-{}", ::getpid());
  std::filesystem::create_directories(folder);
  const std::string socket_path = (folder / "shell.sock").string();
  auto server = lib::ShellServer::start(socket_path, *states);
  if (!server) {
    std::fprintf(stderr, "shell socket: %s\n", server.error().text.c_str());
    return 1;
  }
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    return 1;
  }
  std::string buffer;
  if (!read_lines(client.get(), 2, buffer)) return 1;  // VERSION, ROOT

  constexpr std::size_t kAsked = 1000;
  constexpr int kRounds = 200;
  std::mt19937 random(7);
  std::vector<std::string> requests;
  for (int round = 0; round < kRounds; ++round) {
    std::string line = "GET";
    for (std::size_t i = 0; i < kAsked; ++i) {
      line += "\t" + lib::escape_field(root + "/" + relative(random() % files));
    }
    requests.push_back(line + "\n");
  }
  std::vector<double> socket_ms;
  for (const std::string& line : requests) {
    const auto start = Clock::now();
    if (!send_all(client.get(), line) || !read_lines(client.get(), kAsked, buffer)) return 1;
    socket_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const std::string answer = buffer;

  // A change of a path the file manager asked about, from the engine's mark to the STATE line
  // read by the peer: both ways, a transfer starting and ending.
  std::vector<double> push_ms;
  for (int round = 0; round < 50; ++round) {
    const std::string changed = relative(static_cast<std::size_t>(round) * 7 + 1);
    if (!send_all(client.get(), "GET\t" + lib::escape_field(root + "/" + changed) + "\n") ||
        !read_lines(client.get(), 1, buffer)) {
      return 1;
    }
    for (const bool start : {true, false}) {
      const auto marked = Clock::now();
      if (start) {
        states->add_mark(changed, engine::Mark::syncing);
      } else {
        states->remove_mark(changed, engine::Mark::syncing, true);
      }
      if (!read_lines(client.get(), 1, buffer)) return 1;
      push_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - marked).count());
    }
  }

  // The floor: the same request and an answer of the same size through a bare socket pair, to a
  // thread that only reads the line and writes the answer back.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 1;
  UniqueFd near(pair[0]);
  UniqueFd far(pair[1]);
  std::thread echo([&] {
    std::string got;
    while (read_lines(far.get(), 1, got) && send_all(far.get(), answer)) {
    }
  });
  std::vector<double> bare_ms;
  for (const std::string& line : requests) {
    const auto start = Clock::now();
    if (!send_all(near.get(), line) || !read_lines(near.get(), kAsked, buffer)) return 1;
    bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  ::shutdown(near.get(), SHUT_RDWR);
  echo.join();
  const std::size_t answer_bytes = answer.size();
  server->reset();
  std::filesystem::remove_all(folder);

  std::printf("file manager's socket, %zu synced files:\n", files);
  std::printf("  view memory          %8.1f bytes a file (target <= 16)\n", per_file);
  std::printf("  1,000 states (GET)   %8.2f ms median, %.2f ms worst (target <= 20), %zu bytes\n",
              median(socket_ms), *std::max_element(socket_ms.begin(), socket_ms.end()),
              answer_bytes);
  std::printf("  bare socket pair     %8.2f ms median; ratio %.1f\n", median(bare_ms),
              median(socket_ms) / median(bare_ms));
  std::printf("  a change pushed      %8.2f ms median, %.2f ms worst (target <= 2000)\n",
              median(push_ms), *std::max_element(push_ms.begin(), push_ms.end()));
  return 0;
}
