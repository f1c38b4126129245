// The extensions' core against a scripted peer on a real Unix socket: what the client's side
// may do that the end-to-end run cannot make it do (another version, silence, a broken line).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/temp_dir.h"

extern "C" {
#include "core/shell_client.h"
#include "core/shell_protocol.h"
}

namespace {

using ostrel::UniqueFd;

// Listens on shell.sock; greets each connection, answers each GET line through `answer`, and
// keeps what it read.
class ScriptedPeer {
 public:
  using Answer = std::function<std::string(const std::string& escaped_path)>;

  // The stale socket file is unlinked before bind, so a previous peer on the same path cannot make
  // bind fail. The serving thread starts only after listen succeeds, so a client that connects
  // right after construction finds the socket ready.
  ScriptedPeer(std::string path, std::string greeting, Answer answer)
      : path_(std::move(path)), greeting_(std::move(greeting)), answer_(std::move(answer)) {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied; the zeroed address supplies the terminating
    // NUL.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    ::unlink(path_.c_str());
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 8) != 0) {
      throw std::runtime_error("listen failed");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedPeer() { stop(); }

  // Ends every connection and stops listening; the socket file goes too.
  void stop() {
    // This can be called again, and the destructor calls it after an explicit stop: once the
    // thread is joined it is no longer joinable, so the second call returns at once.
    if (!thread_.joinable()) return;
    // The flag is set before the shutdowns, so serve leaves its loop instead of accepting again.
    // Shutting down the listener makes accept4 fail, and shutting down the live connection makes
    // its read return 0.
    stopping_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      // Taken under the mutex because serve swaps connection_ as clients come and go.
      if (connection_.valid()) ::shutdown(connection_.get(), SHUT_RDWR);
    }
    thread_.join();
    ::unlink(path_.c_str());
  }

  // Sends unsolicited lines, such as state changes or a new root, on whatever connection is
  // current.
  void push(const std::string& lines) {
    std::lock_guard lock(mutex_);
    (void)!::write(connection_.get(), lines.data(), lines.size());
  }

  // Returns a copy made under the lock, so the test can read it while serve keeps appending.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Serves one connection at a time: it accepts, greets, reads until end of stream or an error,
  // then drops the connection and waits for the next one. It returns once accept fails after stop.
  void serve() {
    while (!stopping_) {
      UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!accepted.valid()) return;
      (void)!::write(accepted.get(), greeting_.data(), greeting_.size());
      {
        std::lock_guard lock(mutex_);
        connection_ = std::move(accepted);
      }
      std::string input;
      char buffer[4096];
      for (;;) {
        // Reading outside the lock is possible because only this thread replaces connection_; the
        // other users only call get() or shutdown under the mutex.
        const ssize_t got = ::read(connection_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        input.append(buffer, static_cast<size_t>(got));
        // Every complete line is handed to take, and a partial line stays in input until its
        // newline arrives. Text left without a newline when the connection ends is dropped.
        for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
          take(input.substr(0, end));
        }
      }
      std::lock_guard lock(mutex_);
      connection_.reset();
    }
  }

  // Every line is recorded. For a GET line, each tab-separated path is answered and the replies go
  // out in one write: "GET\t/r/a\t/r/b" calls answer_ for "/r/a" and "/r/b". Starting at 4 skips
  // "GET\t". Because the loop runs while start <= size, "GET\t" alone yields one call with an
  // empty path.
  void take(const std::string& line) {
    std::string reply;
    // With a null answer_ the peer records lines but never replies, which the silent and cancelled
    // tests rely on.
    if (line.rfind("GET\t", 0) == 0 && answer_) {
      for (size_t start = 4; start <= line.size();) {
        size_t end = line.find('\t', start);
        if (end == std::string::npos) end = line.size();
        reply += answer_(line.substr(start, end - start));
        start = end + 1;
      }
    }
    std::lock_guard lock(mutex_);
    received_.push_back(line);
    if (!reply.empty()) (void)!::write(connection_.get(), reply.data(), reply.size());
  }

  std::string path_;
  const std::string greeting_;
  const Answer answer_;
  UniqueFd listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  UniqueFd connection_;                // GUARDED_BY(mutex_)
  std::vector<std::string> received_;  // GUARDED_BY(mutex_)
  std::thread thread_;
};

// The file objects the core is told about: invalidations are counted on the object.
void count_invalidation(GObject* file) {
  // The counter lives as object data. An unset key reads back as NULL, which converts to 0, so the
  // count of an untouched object starts at zero.
  const auto count = GPOINTER_TO_UINT(g_object_get_data(file, "invalidated"));
  g_object_set_data(file, "invalidated", GUINT_TO_POINTER(count + 1));
}
unsigned invalidations(GObject* file) {
  return GPOINTER_TO_UINT(g_object_get_data(file, "invalidated"));
}

void set_flag(gpointer flag) { *static_cast<bool*>(flag) = true; }

class ShellCore : public ::testing::Test {
 protected:
  ShellCore() {
    ::chmod(dir_.str().c_str(), 0700);
    folder_ = dir_.str();
  }
  ~ShellCore() override {
    // The peer's thread is stopped before the shell is freed and the tracked object is released.
    peer_.reset();
    if (shell_ != nullptr) ostrel_shell_free(shell_);
    g_object_unref(file_);
  }

  // The old peer is stopped and its socket removed before the new one binds the same path.
  void start_peer(std::string greeting, ScriptedPeer::Answer answer) {
    peer_.reset();
    peer_ = std::make_unique<ScriptedPeer>(folder_ + "/shell.sock", std::move(greeting),
                                           std::move(answer));
  }
  // The shell is created on first use, so each test can start its peer first. Tests that free it
  // set shell_ to null to get a fresh one.
  OstrelShell* shell() {
    if (shell_ == nullptr) shell_ = ostrel_shell_new(folder_.c_str(), count_invalidation);
    return shell_;
  }

  // Runs the main loop until `done` holds; false after 10 s (a hang, not a measure).
  bool loop_until(const std::function<bool()>& done) {
    // Iterates without blocking and sleeps 1 ms between turns, so done() and the deadline are
    // checked at least that often even when no source is ready.
    const gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done()) {
      if (g_get_monotonic_time() > limit) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

  // Asks once and waits for the end of the call: the state shown, or nullopt for none.
  std::optional<OstrelState> ask(const char* path) {
    OstrelState state{};
    bool done = false;
    guint request = 0;
    // A cached state returns at once and an absent path returns nullopt. A pending ask waits for
    // its callback, which sets only done; the state is then read from the cache.
    switch (ostrel_shell_ask(shell(), path, &state, set_flag, &done, nullptr, &request)) {
      case OSTREL_ASK_CACHED:
        return state;
      case OSTREL_ASK_ABSENT:
        return std::nullopt;
      case OSTREL_ASK_PENDING:
        break;
    }
    EXPECT_TRUE(loop_until([&] { return done; })) << "the call never ended";
    if (ostrel_shell_cached(shell(), path, &state)) return state;
    return std::nullopt;
  }

  // Echoes the path exactly as it came, still escaped, so the reply names the same path the core
  // sent.
  static std::string synced_answer(const std::string& escaped) {
    return "STATE\tsynced\t" + escaped + "\n";
  }

  ostrel::testing::TempDir dir_;
  std::string folder_;
  std::unique_ptr<ScriptedPeer> peer_;
  OstrelShell* shell_ = nullptr;
  GObject* file_ = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
};

// Only backslash, newline, tab and carriage return are escaped. A colon, a space, NFC and NFD
// forms, and bytes that are not UTF-8 pass through unchanged, and each escaped form must read back
// to the original. A trailing lone backslash or an unknown escape makes unescape return NULL.
TEST(ShellProtocol, PathsAreEscapedAndReadBack) {
  struct Case {
    std::string plain, escaped;
  };
  const std::vector<Case> cases = {
      {"/r/plain", "/r/plain"},
      {"/r/a:b c", "/r/a:b c"},
      {"/r/line\nbreak", "/r/line\\nbreak"},
      {"/r/tab\there", "/r/tab\\there"},
      {"/r/cr\rhere", "/r/cr\\rhere"},
      {"/r/back\\slash\\n", "/r/back\\\\slash\\\\n"},
      {"/r/\xd0\xb9\xd1\x91", "/r/\xd0\xb9\xd1\x91"},  // Cyrillic, NFC
      {"/r/\xd0\xb8\xcc\x86", "/r/\xd0\xb8\xcc\x86"},  // the same letter in NFD
      {"/r/bad\xff", "/r/bad\xff"},                    // bytes kept as they are
  };
  for (const Case& c : cases) {
    GString* line = g_string_new(nullptr);
    ostrel_protocol_append_path(line, c.plain.c_str());
    EXPECT_EQ(std::string(line->str, line->len), c.escaped);
    char* back = ostrel_protocol_unescape(line->str, line->len);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back, c.plain);
    g_free(back);
    g_string_free(line, TRUE);
  }
  for (const char* broken : {"ends in \\", "\\x unknown"}) {
    EXPECT_EQ(ostrel_protocol_unescape(broken, strlen(broken)), nullptr) << broken;
  }
}

TEST(ShellProtocol, LinesFromTheClient) {
  struct Case {
    std::string line;
    OstrelLineKind kind;
    std::string path;
    OstrelState state;
  };
  // "ROOT\t" still parses as ROOT with an empty path. An unknown state word keeps kind STATE but
  // maps to NONE. A missing path or a bad escape gives BAD. In the last case the first 17 bytes
  // end at the NUL before the "x", so the path holds a NUL byte and the line is BAD.
  const std::vector<Case> cases = {
      {"VERSION\t1", OSTREL_LINE_VERSION, "", OSTREL_STATE_NONE},
      {"ROOT\t/home/u/Синхронизация", OSTREL_LINE_ROOT, "/home/u/Синхронизация", OSTREL_STATE_NONE},
      {"ROOT\t", OSTREL_LINE_ROOT, "", OSTREL_STATE_NONE},
      {"STATE\twaiting\t/r/a\\tb", OSTREL_LINE_STATE, "/r/a\tb", OSTREL_STATE_WAITING},
      {"STATE\tpaused\t/r/x", OSTREL_LINE_STATE, "/r/x", OSTREL_STATE_PAUSED},
      // A state of a later client shows as nothing.
      {"STATE\tshared\t/r/x", OSTREL_LINE_STATE, "/r/x", OSTREL_STATE_NONE},
      {"HELLO\tthere", OSTREL_LINE_UNKNOWN, "", OSTREL_STATE_NONE},
      {"STATE\tsynced", OSTREL_LINE_BAD, "", OSTREL_STATE_NONE},
      {"STATE\tsynced\t/r/\\q", OSTREL_LINE_BAD, "", OSTREL_STATE_NONE},
      {std::string("STATE\tsynced\t/r/\0x", 17), OSTREL_LINE_BAD, "", OSTREL_STATE_NONE},
  };
  for (const Case& c : cases) {
    OstrelLine line = ostrel_protocol_parse(c.line.data(), c.line.size());
    EXPECT_EQ(line.kind, c.kind) << c.line;
    // The path is compared only for ROOT and STATE lines, and the state only for STATE lines.
    if (c.kind == OSTREL_LINE_ROOT || c.kind == OSTREL_LINE_STATE) {
      EXPECT_EQ(line.path, c.path) << c.line;
    }
    if (c.kind == OSTREL_LINE_STATE) {
      EXPECT_EQ(line.state, c.state) << c.line;
    }
    ostrel_line_clear(&line);
  }
}

TEST(ShellProtocol, ControlCommandsAreValidJson) {
  struct Case {
    std::string text, json;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"line\nand\ttab\x01", "\"line\\nand\\ttab\\u0001\""},
      {"Файлы компании/отчёт.xlsx", "\"Файлы компании/отчёт.xlsx\""},
  };
  for (const Case& c : cases) {
    GString* json = g_string_new(nullptr);
    EXPECT_TRUE(ostrel_json_append_string(json, c.text.c_str()));
    EXPECT_EQ(json->str, c.json);
    g_string_free(json, TRUE);
  }
  GString* json = g_string_new(nullptr);
  EXPECT_FALSE(ostrel_json_append_string(json, "not \xff utf-8"));
  g_string_free(json, TRUE);
}

TEST_F(ShellCore, AnswersAreCachedAndPathsGoOutEscaped) {
  start_peer("VERSION\t1\nROOT\t/r\n", synced_answer);
  EXPECT_EQ(ask("/r/line\nbreak"), OSTREL_STATE_SYNCED);
  OstrelState state{};
  guint request = 0;
  // The second ask for the same path is answered from the cache; the peer saw a single GET, with
  // the newline escaped.
  EXPECT_EQ(
      ostrel_shell_ask(shell(), "/r/line\nbreak", &state, set_flag, nullptr, nullptr, &request),
      OSTREL_ASK_CACHED);
  EXPECT_EQ(peer_->received(), std::vector<std::string>{"GET\t/r/line\\nbreak"});
}

TEST_F(ShellCore, TheAsksOfOneTurnGoInOneLine) {
  start_peer("VERSION\t1\nROOT\t/r\n", synced_answer);
  // The first ask waits for the connection and the greeting. The three following asks are all
  // pending in one main-loop turn and must leave as one GET line with three paths, each completing
  // its own callback.
  ask("/r/first");  // connected
  int done = 0;
  guint request = 0;
  OstrelState state{};
  auto count = [](gpointer data) { ++*static_cast<int*>(data); };
  for (const char* path : {"/r/a", "/r/b", "/r/c"}) {
    ASSERT_EQ(ostrel_shell_ask(shell(), path, &state, count, &done, nullptr, &request),
              OSTREL_ASK_PENDING);
  }
  ASSERT_TRUE(loop_until([&] { return done == 3; }));
  EXPECT_EQ(peer_->received().back(), "GET\t/r/a\t/r/b\t/r/c");
}

TEST_F(ShellCore, APeerThatNeverAnswersEndsTheCallWithNothing) {
  // An empty greeting and no answers: the call must still end, with no state and an empty menu.
  start_peer("", nullptr);
  EXPECT_EQ(ask("/r/a"), std::nullopt);
  EXPECT_EQ(ostrel_shell_menu(shell(), std::vector<const char*>{"/r/a"}.data(), 1), 0u);
}

TEST_F(ShellCore, AnotherVersionShowsNothing) {
  // A greeting with another protocol version leaves every ask stateless and the menu empty, on the
  // first ask and on later ones.
  start_peer("VERSION\t2\nROOT\t/r\n", synced_answer);
  EXPECT_EQ(ask("/r/a"), std::nullopt);
  EXPECT_EQ(ask("/r/a"), std::nullopt);
  EXPECT_EQ(ostrel_shell_menu(shell(), std::vector<const char*>{"/r/a"}.data(), 1), 0u);
}

TEST_F(ShellCore, AMalformedOrEndlessLineEndsTheConnection) {
  // The first bad answer is a STATE line with an unknown escape; the second is 70 KiB with no
  // newline. Each round frees the shell, so the next ask connects to the new peer.
  for (const std::string& bad :
       {std::string("STATE\tsynced\t/r/\\q\n"), std::string(70 * 1024, 'x')}) {
    start_peer("VERSION\t1\nROOT\t/r\n", [&](const std::string&) { return bad; });
    if (shell_ != nullptr) ostrel_shell_free(shell_);
    shell_ = nullptr;
    EXPECT_EQ(ask("/r/a"), std::nullopt);
    EXPECT_EQ(ostrel_shell_menu(shell(), std::vector<const char*>{"/r/a"}.data(), 1), 0u);
  }
}

// With no answers both requests wait. The second one's completion shows the loop has run past both
// waits, yet the cancelled first callback never ran.
TEST_F(ShellCore, ACancelledCallNeverEnds) {
  start_peer("VERSION\t1\nROOT\t/r\n", nullptr);
  bool done = false;
  guint request = 0;
  OstrelState state{};
  ASSERT_EQ(ostrel_shell_ask(shell(), "/r/a", &state, set_flag, &done, nullptr, &request),
            OSTREL_ASK_PENDING);
  ostrel_shell_cancel(shell(), request);
  bool later = false;
  ASSERT_EQ(ostrel_shell_ask(shell(), "/r/b", &state, set_flag, &later, nullptr, &request),
            OSTREL_ASK_PENDING);
  ASSERT_TRUE(loop_until([&] { return later; }));  // past the wait of both
  EXPECT_FALSE(done);
}

TEST_F(ShellCore, ChangesAndANewRootInvalidateTheFilesShown) {
  start_peer("VERSION\t1\nROOT\t/r\n", synced_answer);
  // Tracking ties file_ to "/r/a": a pushed STATE line for it must invalidate file_ and change the
  // cached state, and a new ROOT must invalidate it again and empty the cache.
  ostrel_shell_track(shell(), "/r/a", file_);
  ASSERT_EQ(ask("/r/a"), OSTREL_STATE_SYNCED);
  const unsigned before = invalidations(file_);
  peer_->push("STATE\terror\t/r/a\n");
  ASSERT_TRUE(loop_until([&] { return invalidations(file_) > before; }));
  EXPECT_EQ(ask("/r/a"), OSTREL_STATE_ERROR);
  peer_->push("ROOT\t/other\n");
  ASSERT_TRUE(loop_until([&] { return invalidations(file_) > before + 1; }));
  OstrelState state{};
  EXPECT_FALSE(ostrel_shell_cached(shell(), "/r/a", &state));
}

TEST_F(ShellCore, TheClientGoneAndBack) {
  start_peer("VERSION\t1\nROOT\t/r\n", synced_answer);
  ostrel_shell_track(shell(), "/r/a", file_);
  ASSERT_EQ(ask("/r/a"), OSTREL_STATE_SYNCED);
  unsigned seen = invalidations(file_);
  // Losing the peer invalidates tracked files and leaves asks stateless. A new peer on the same
  // socket path is reconnected, invalidating them again before states return.
  peer_->stop();
  ASSERT_TRUE(loop_until([&] { return invalidations(file_) > seen; }));
  EXPECT_EQ(ask("/r/a"), std::nullopt);
  EXPECT_EQ(ostrel_shell_menu(shell(), std::vector<const char*>{"/r/a"}.data(), 1), 0u);
  seen = invalidations(file_);
  start_peer("VERSION\t1\nROOT\t/r\n", synced_answer);
  ASSERT_TRUE(loop_until([&] { return invalidations(file_) > seen; }));
  EXPECT_EQ(ask("/r/a"), OSTREL_STATE_SYNCED);
}

TEST_F(ShellCore, TheMenuFollowsTheCachedStates) {
  // Paths containing "held" are waiting, ".ostrel" paths get none, and all others are synced.
  start_peer("VERSION\t1\nROOT\t/r\n", [](const std::string& path) {
    const std::string state = path.find("held") != std::string::npos      ? "waiting"
                              : path.find(".ostrel") != std::string::npos ? "none"
                                                                          : "synced";
    return "STATE\t" + state + "\t" + path + "\n";
  });
  for (const char* path : {"/r/held", "/r/held2", "/r/file", "/r/.ostrel", "/r"}) ask(path);
  const guint base = OSTREL_ACTION_OPEN_WINDOW | OSTREL_ACTION_OPEN_WEB | OSTREL_ACTION_SYNC_NOW;
  const guint decide = OSTREL_ACTION_RESTORE | OSTREL_ACTION_DELETE_REMOTE;
  struct Case {
    std::vector<const char*> selection;
    guint actions;
  };
  // The restore and delete actions appear only when every selected path is cached as waiting. A
  // path never asked still gets the base actions. A ".ostrel" path, a path outside the root ("/rx"
  // is not under "/r"), or any outside path in the selection gives no menu at all.
  const std::vector<Case> cases = {
      {{"/r/file"}, base},
      {{"/r"}, base},
      {{"/r/held"}, base | decide},
      {{"/r/held", "/r/held2"}, base | decide},
      {{"/r/held", "/r/file"}, base},
      {{"/r/not-asked"}, base},
      {{"/r/.ostrel"}, 0},
      {{"/elsewhere"}, 0},
      {{"/rx/file"}, 0},
      {{"/r/file", "/elsewhere"}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ostrel_shell_menu(shell(), c.selection.data(), c.selection.size()), c.actions)
        << c.selection[0] << " and " << c.selection.size() - 1 << " more";
  }
}

}  // namespace
