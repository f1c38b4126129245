// The node calls against a scripted server, where the reply shapes a real service would never
// send (odd part layouts, failing completions) can be set per test. The same calls against
// ostrel-devdisk are covered by the engine's transfer tests.
#include "api/nodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "support/temp_dir.h"
#include "test_server.h"

namespace ostrel::api {
namespace {

namespace fs = std::filesystem;

// One recorded request: the method and path as the server saw them, the query reduced to its
// version parameter, and the raw body.
struct Seen {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
};

// A scripted service: every request is recorded; replies come from `replies` by route.
class ScriptedService {
 public:
  // Defaults to a 200 with an empty JSON object, which is what any route without a scripted reply
  // returns.
  struct Reply {
    int status = 200;
    std::string body = "{}";
  };

  ScriptedService() {
    // Builds one handler per route pattern; `route` is a fixed key such as "/uploads/{}/parts/{}",
    // so one scripted reply covers every upload id and part number.
    const auto handler = [this](const std::string& route) {
      return [this, route](const httplib::Request& req, httplib::Response& res) {
        Reply reply;
        {
          std::lock_guard lock(mutex_);
          std::string query;
          // Only the version parameter is kept, so any other query parameter leaves `query` empty.
          if (req.has_param("version")) query = "version=" + req.get_param_value("version");
          seen_.push_back({req.method, req.path, query, req.body});
          // Replies are keyed by method plus route key, e.g. "PUT /uploads/{}/parts/{}"; recording
          // and lookup share one lock so requests from several threads are neither lost nor
          // interleaved.
          if (auto it = replies_.find(req.method + " " + route); it != replies_.end()) {
            reply = it->second;
          }
        }
        // The response is filled in from the local copy after the lock is released.
        res.status = reply.status;
        res.set_content(reply.body, "application/json");
      };
    };
    server_.route(R"(/api/v1/uploads)", handler("/uploads"));
    server_.route(R"(/api/v1/uploads/[^/]+/parts/\d+)", handler("/uploads/{}/parts/{}"));
    server_.route(R"(/api/v1/uploads/[^/]+/complete)", handler("/uploads/{}/complete"));
    server_.route(R"(/api/v1/uploads/[^/]+)", handler("/uploads/{}"));
    server_.route(R"(/api/v1/folders(/\d+)?)", handler("/folders"));
    server_.route(R"(/api/v1/nodes/\d+)", handler("/nodes/{}"));
    server_.route(R"(/api/v1/nodes/\d+/download)", handler("/nodes/{}/download"));
    server_.start();
  }

  // Replaces any earlier reply for the same key, so a test can rescript a route between calls on
  // the same service.
  void reply(const std::string& route, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[route] = std::move(reply);
  }
  // Returns a copy taken under the lock, so callers can iterate while the server keeps recording.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Filters the copy by method; PUTs are the parts, DELETEs the aborts, and POSTs the starts and
  // completions.
  std::vector<Seen> seen(const std::string& method) const {
    std::vector<Seen> out;
    for (auto& request : seen()) {
      if (request.method == method) out.push_back(request);
    }
    return out;
  }
  // Each call builds a fresh client for the running server; `value()` throws if creation fails,
  // which fails the test.
  ApiClient client() const { return ApiClient::create(server_.base(), "token-1").value(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::map<std::string, Reply> replies_;
  testing::TestServer server_;
};

// Reads the whole file as bytes, with no newline translation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The completion reply every successful upload is expected to decode: node id 41, version 77.
constexpr const char* kDone = R"({"node": {"id": 41}, "version_id": 77})";

TEST(UploadFile, SendsExactlyTheAnnouncedParts) {
  struct Case {
    const char* label;
    std::string content;
    int part_bytes;
    int parts;
    std::vector<std::string> expected_parts;
    bool completes;
  };
  // Each case fixes the announced layout against the content. "Exact layout" is 10 bytes in parts
  // of 4 at offsets 0, 4 and 8; "fewer parts" stops after the two announced; a third part starting
  // exactly at byte 8 of an 8-byte file goes out empty; a fourth starting at 12 fails the upload
  // after the three before it were sent.
  const Case cases[] = {
      {"empty file, no parts", "", 4, 0, {}, true},
      {"empty file, one part", "", 4, 1, {""}, true},
      {"exact layout", "0123456789", 4, 3, {"0123", "4567", "89"}, true},
      {"fewer parts than needed", "0123456789", 4, 2, {"0123", "4567"}, true},
      {"one more part, starting at the end", "01234567", 4, 3, {"0123", "4567", ""}, true},
      {"a part beyond the end", "01234567", 4, 4, {"0123", "4567", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedService service;
    ostrel::testing::TempDir dir;
    // The temporary stream is flushed and closed at the end of this statement, before the upload
    // opens the file.
    std::ofstream(dir / "f.bin", std::ios::binary) << c.content;
    // The id contains a space to check that it reaches the part URLs as a single path segment.
    service.reply(
        "POST /uploads",
        {200,
         nlohmann::json{{"id", "u 7"}, {"part_bytes", c.part_bytes}, {"parts", c.parts}}.dump()});
    service.reply("POST /uploads/{}/complete", {200, kDone});

    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    auto done = upload_file(
        service.client(),
        {.parent_id = std::nullopt,
         .name = "f.bin",
         .local_file = dir / "f.bin",
         .sha256 = "ab12",
         .base_version_id = 5,
         .if_absent = false},
        [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); });

    // The first POST is the start; its body must carry the local size and the caller's fields,
    // with an absent parent as JSON null.
    const auto start = service.seen("POST").at(0);
    EXPECT_EQ(nlohmann::json::parse(start.body), (nlohmann::json{{"name", "f.bin"},
                                                                 {"size", c.content.size()},
                                                                 {"parent_id", nullptr},
                                                                 {"sha256", "ab12"},
                                                                 {"base_version_id", 5},
                                                                 {"if_absent", false}}));
    // Parts are checked in arrival order against their expected index, so a skipped or repeated
    // part number shows up as a path mismatch.
    std::vector<std::string> parts;
    for (const auto& put : service.seen("PUT")) {
      // The id arrives as one path segment, decoded again by the server.
      EXPECT_EQ(put.path, "/api/v1/uploads/u 7/parts/" + std::to_string(parts.size()));
      parts.push_back(put.body);
    }
    EXPECT_EQ(parts, c.expected_parts);
    // Progress is reported once per part sent, including empty parts and the parts sent before a
    // failure.
    ASSERT_EQ(progress.size(), c.expected_parts.size());
    std::uint64_t sent = 0;
    for (size_t i = 0; i < progress.size(); ++i) {
      // Each report is the bytes sent so far, capped at the file size. For 10 bytes in parts of 4
      // that gives (4,10), (8,10), (10,10); for an empty file with one part, (0,0).
      sent = std::min<std::uint64_t>(c.content.size(), (i + 1) * c.part_bytes);
      EXPECT_EQ(progress[i], std::make_pair(sent, std::uint64_t{c.content.size()}));
    }
    if (c.completes) {
      ASSERT_TRUE(done) << done.error().display_text();
      EXPECT_EQ(done->node.id, 41);
      EXPECT_EQ(done->version_id, 77);
      EXPECT_EQ(service.seen("POST").size(), 2u);
    } else {
      // The part beyond the end fails on the client side as a network error; the expectations
      // below require that neither a completion nor an abort DELETE is sent.
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind(), ApiError::Kind::Network);
      EXPECT_EQ(service.seen("POST").size(), 1u);  // no completion
      EXPECT_TRUE(service.seen("DELETE").empty());
    }
  }
}

// How much the peak resident memory of this process grew while `work` ran.
std::int64_t peak_growth_kib(const std::function<void()>& work) {
  // Reads VmHWM, the peak resident set in KiB, from the Linux status file; -1 if the line is
  // missing.
  const auto peak_kib = []() -> std::int64_t {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      // `stoll` skips the spaces after the label and stops at the " kB" unit.
      if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    }
    return -1;
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from what is held now
  const std::int64_t before = peak_kib();
  work();
  // Growth is measured against the reset peak, so memory held before `work` does not count.
  return peak_kib() - before;
}

// However large the part size the service announces, the client holds no more than a bounded
// buffer: a part larger than it goes out straight from the file, and arrives intact.
TEST(UploadFile, APartLargerThanTheBufferIsStreamedFromTheFile) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // 96 MiB with 40 MiB parts gives parts of 40, 40 and 16 MiB; marks at 40 MiB - 1 and 40 MiB sit
  // on both sides of the first boundary.
  constexpr std::uint64_t kFileBytes = 96 * kMiB;
  ostrel::testing::TempDir dir;
  const fs::path file = dir / "big.bin";
  {
    // Sparse, with marks that show each byte landing in its place.
    std::ofstream out(file, std::ios::binary);
    for (const std::uint64_t at :
         {std::uint64_t{0}, 40 * kMiB - 1, 40 * kMiB, 81 * kMiB, kFileBytes - 5}) {
      out.seekp(static_cast<std::streamoff>(at));
      out << "mark" << at;
    }
  }
  // The last mark runs past kFileBytes and is cut back here, so the file is exactly 96 MiB and its
  // final part ends partway through a mark.
  fs::resize_file(file, kFileBytes);
  // The whole file is read once into memory before measuring, as the reference for the expected
  // hashes.
  const std::string content = read_file(file);
  ASSERT_EQ(content.size(), kFileBytes);

  struct Case {
    const char* label;
    std::uint64_t part_bytes;
    std::uint64_t parts;
  };
  // A part size of 2^62 exceeds the file, so the single part is the whole file; 40 MiB makes three
  // parts.
  const Case cases[] = {
      {"one part of 2^62 bytes", std::uint64_t{1} << 62, 1},
      {"parts of 40 MiB", 40 * kMiB, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::mutex mutex;
    // Hashes stand in for part bodies so the server never holds a 40 MiB part itself.
    std::vector<std::string> received;  // SHA-256 of every part, in order
    testing::TestServer server;
    server.route(R"(/api/v1/uploads)", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          nlohmann::json{{"id", "u1"}, {"part_bytes", c.part_bytes}, {"parts", c.parts}}.dump(),
          "application/json");
    });
    // The streamed route hands the body to the reader piece by piece instead of buffering it.
    server.put_streamed(
        R"(/api/v1/uploads/u1/parts/\d+)",
        [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
          Sha256 sha;
          reader([&](const char* data, std::size_t length) {
            sha.update(data, length);
            return true;
          });
          // Parts may be handled on different server threads, so appends share the mutex.
          std::lock_guard lock(mutex);
          received.push_back(sha.hex_digest());
          res.set_content("{}", "application/json");
        });
    server.route(R"(/api/v1/uploads/u1/complete)",
                 [&](const httplib::Request&, httplib::Response& res) {
                   res.set_content(kDone, "application/json");
                 });
    server.start();
    const ApiClient client = ApiClient::create(server.base(), "token-1").value();

    // Starts as an error so that `done` has a value even before the measured lambda assigns it.
    tl::expected<UploadDone, ApiError> done = tl::unexpected(ApiError::network("not run"));
    // Only the upload runs inside the measurement; the server and client are built before it.
    const std::int64_t growth_kib = peak_growth_kib([&] {
      done = upload_file(client, {.name = "big.bin", .local_file = file, .sha256 = "ab"});
    });
    ASSERT_TRUE(done) << done.error().display_text();
    std::vector<std::string> expected;
    // Mirrors the client's slicing: the step is capped at the file size, so the 2^62 case gives
    // one slice at offset 0 covering all 96 MiB.
    for (std::uint64_t offset = 0; offset < kFileBytes;
         offset += std::min(c.part_bytes, kFileBytes)) {
      expected.push_back(sha256_hex(
          std::string_view(content).substr(offset, std::min(c.part_bytes, kFileBytes - offset))));
    }
    EXPECT_EQ(received, expected);
    // A part held whole would take at least 40 MiB.
    EXPECT_LT(growth_kib, 24 * 1024) << "peak memory grew by " << growth_kib << " KiB";
  }
}

// A file that ends before the part streamed from it does: the upload fails as a short read does,
// and nothing is completed.
TEST(UploadFile, AFileCutShortWhileItsPartStreamsFailsTheUpload) {
  // 48 MiB is far more than loopback buffers hold, so the client is still reading the file when it
  // shrinks.
  constexpr std::uint64_t kFileBytes = 48 * 1024 * 1024;
  ostrel::testing::TempDir dir;
  const fs::path file = dir / "big.bin";
  std::ofstream(file, std::ios::binary) << "start";
  fs::resize_file(file, kFileBytes);

  std::atomic<int> completions = 0;
  testing::TestServer server;
  server.route(R"(/api/v1/uploads)", [&](const httplib::Request&, httplib::Response& res) {
    // One part far larger than the file, so the whole file streams as a single part.
    res.set_content(R"({"id": "u1", "part_bytes": 4611686018427387904, "parts": 1})",
                    "application/json");
  });
  // The file loses its tail once the first bytes of the part have arrived; loopback buffers
  // hold far less than the rest.
  server.put_streamed(
      R"(/api/v1/uploads/u1/parts/\d+)",
      [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        // The flag makes the truncation to 1 MiB happen once, on the first piece received; later
        // pieces are just drained.
        bool cut = false;
        reader([&](const char*, std::size_t) {
          if (!cut) fs::resize_file(file, 1024 * 1024);
          cut = true;
          return true;
        });
        res.set_content("{}", "application/json");
      });
  server.route(R"(/api/v1/uploads/u1/complete)",
               [&](const httplib::Request&, httplib::Response& res) {
                 ++completions;
                 res.set_content(kDone, "application/json");
               });
  server.start();
  const ApiClient client = ApiClient::create(server.base(), "token-1").value();

  // The file is now shorter than the size announced at the start, so reading the rest of the part
  // comes up short.
  auto done = upload_file(client, {.name = "big.bin", .local_file = file, .sha256 = "ab"});
  ASSERT_FALSE(done);
  // The error is compared whole, message included, so the client's wording of a short read is
  // fixed by this test.
  EXPECT_EQ(done.error(), ApiError::network("файл короче, чем ожидалось"));
  EXPECT_EQ(completions.load(), 0);
}

TEST(UploadFile, FailuresAndTheirCleanUp) {
  struct Case {
    const char* label;
    ScriptedService::Reply part;
    ScriptedService::Reply complete;
    ScriptedService::Reply abort;
    ApiError expected;
    size_t deletes;
  };
  // "hello" in parts of 4 is two parts. A 409 completion becomes a conflict carrying the detail
  // text, and the abort's own 500 is not reported; a 200 completion without node or version
  // decodes as a network error; a 503 part becomes a server error and stops the upload with no
  // completion and no abort.
  const Case cases[] = {
      {"failed completion: one DELETE, whose own failure changes nothing",
       {200, "{}"},
       {409, R"({"detail": "Файл изменился"})"},
       {500, ""},
       ApiError::conflict("Файл изменился"),
       1},
      {"undecodable completion counts as failed",
       {200, "{}"},
       {200, "{}"},
       {200, "{}"},
       ApiError::network(""),
       1},
      {"failed part: no completion, no DELETE",
       {503, R"({"detail": "Перегрузка"})"},
       {200, kDone},
       {200, "{}"},
       ApiError::server("Перегрузка"),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedService service;
    ostrel::testing::TempDir dir;
    std::ofstream(dir / "f.bin") << "hello";
    // Scripted once per case on a fresh service; the DELETE path below must reuse this id.
    service.reply("POST /uploads", {200, R"({"id": "9", "part_bytes": 4, "parts": 2})"});
    service.reply("PUT /uploads/{}/parts/{}", c.part);
    service.reply("POST /uploads/{}/complete", c.complete);
    service.reply("DELETE /uploads/{}", c.abort);

    auto done = upload_file(service.client(), {.name = "f.bin", .local_file = dir / "f.bin"});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), c.expected.kind());
    // Network errors are compared by kind only, since their text is not part of the expectation.
    if (c.expected.kind() != ApiError::Kind::Network) {
      EXPECT_EQ(done.error(), c.expected);
    }
    const auto deletes = service.seen("DELETE");
    ASSERT_EQ(deletes.size(), c.deletes);
    if (c.deletes == 1) {
      EXPECT_EQ(deletes[0].path, "/api/v1/uploads/9");
    }
  }
}

// Both refusals happen before any part is sent: the missing file before the start, the bad id
// right after it.
TEST(UploadFile, RefusesWhatCannotBeSent) {
  ScriptedService service;
  ostrel::testing::TempDir dir;
  // A local file that cannot be opened: nothing is sent.
  auto missing = upload_file(service.client(), {.name = "x", .local_file = dir / "absent"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ApiError::Kind::Network);
  EXPECT_TRUE(service.seen().empty());

  // An upload id that would not stay one path segment ("..") is an undecodable reply.
  std::ofstream(dir / "f") << "x";
  service.reply("POST /uploads", {200, R"({"id": "..", "part_bytes": 4, "parts": 1})"});
  auto dots = upload_file(service.client(), {.name = "f", .local_file = dir / "f"});
  ASSERT_FALSE(dots);
  EXPECT_EQ(dots.error().kind(), ApiError::Kind::Network);
  // The start is the only request recorded: no parts and no abort for an id the client would not
  // use.
  EXPECT_EQ(service.seen().size(), 1u);
}

TEST(UploadFile, PartsOfZeroBytesFailInsteadOfSendingNothing) {
  ScriptedService service;
  ostrel::testing::TempDir dir;
  std::ofstream(dir / "f") << "abc";
  // A 3-byte file in three parts of 0 bytes would send nothing while claiming a complete upload,
  // so the client refuses before the first part.
  service.reply("POST /uploads", {200, R"({"id": "9", "part_bytes": 0, "parts": 3})"});
  service.reply("POST /uploads/{}/complete", {200, kDone});
  auto done = upload_file(service.client(), {.name = "f", .local_file = dir / "f"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), zero_part_size_error());
  EXPECT_EQ(done.error().display_text(), "Сервер предложил загружать файл частями по 0 байт");
  EXPECT_EQ(service.seen().size(), 1u);  // the start only

  // An empty file has nothing a part could miss: its one empty part goes out.
  std::ofstream(dir / "empty") << "";
  // The same service is reused; the rejected attempt above sent no PUT, so the count below sees
  // only this upload's part.
  service.reply("POST /uploads", {200, R"({"id": "9", "part_bytes": 0, "parts": 1})"});
  auto empty = upload_file(service.client(), {.name = "empty", .local_file = dir / "empty"});
  ASSERT_TRUE(empty) << empty.error().display_text();
  ASSERT_EQ(service.seen("PUT").size(), 1u);
  EXPECT_EQ(service.seen("PUT")[0].body, "");
}

// The file already holds content so that a refused download can be shown to leave it as it was.
TEST(DownloadNode, VersionQueryAndUntouchedFileOnRefusal) {
  ScriptedService service;
  ostrel::testing::TempDir dir;
  const fs::path file = dir / "out";
  std::ofstream(file) << "old content";

  service.reply("GET /nodes/{}/download", {404, R"({"detail": "Нет такого файла"})"});
  auto refused = download_node(service.client(), 12, std::nullopt, file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ApiError::server("Нет такого файла"));
  EXPECT_EQ(read_file(file), "old content");

  // The body is larger than one piece, so the file is written in several pieces.
  const std::string body(20'000, 'z');  // several 8 KiB pieces
  service.reply("GET /nodes/{}/download", {200, body});
  ASSERT_TRUE(download_node(service.client(), 12, 7, file));
  EXPECT_EQ(read_file(file), body);
  ASSERT_TRUE(download_node(service.client(), 12, std::nullopt, dir / "new"));
  const auto gets = service.seen("GET");
  // Three GETs in order: the refused one, the one for version 7, and the one with no version,
  // whose query is empty.
  ASSERT_EQ(gets.size(), 3u);
  EXPECT_EQ(gets[1].path, "/api/v1/nodes/12/download");
  EXPECT_EQ(gets[1].query, "version=7");
  EXPECT_EQ(gets[2].query, "");

  // An empty body still leaves an (empty) file.
  service.reply("GET /nodes/{}/download", {200, ""});
  // The file held 20 000 bytes from before; a size of 0 shows it is replaced, not appended to.
  ASSERT_TRUE(download_node(service.client(), 12, std::nullopt, file));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST(FolderCalls, SendTheirBodiesAndReadTheirRecords) {
  ScriptedService service;
  // The extra field is ignored when the created folder is read.
  service.reply("POST /folders", {200, R"({"id": 5, "extra": true})"});
  service.reply("GET /folders",
                {200, R"({"path": [{"id": 1, "kind": "folder", "name": "A", "size": 0,
                                   "updated_at": "2024-05-31T14:07:00Z"}],
                          "items": [{"id": 2, "kind": "file", "name": "b.txt", "size": 3,
                                    "updated_at": "вчера"}]})"});
  const auto client = service.client();

  auto created = create_folder(client, "Новая", std::nullopt);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id, 5);
  ASSERT_TRUE(create_folder(client, "B", 5));
  auto listed = list_folder(client, 5);
  ASSERT_TRUE(listed) << listed.error().display_text();
  EXPECT_EQ(listed->path, (std::vector<FolderItem>{{1, "folder", "A", 0, "2024-05-31T14:07:00Z"}}));
  EXPECT_EQ(listed->items, (std::vector<FolderItem>{{2, "file", "b.txt", 3, "вчера"}}));
  ASSERT_TRUE(rename_node(client, 9, "c.txt"));
  ASSERT_TRUE(move_node(client, 9, "d.txt", std::nullopt));
  ASSERT_TRUE(move_node(client, 9, "e.txt", 5));

  const auto seen = service.seen();
  // Six requests: two creates, one list, one rename and two moves, in call order.
  ASSERT_EQ(seen.size(), 6u);
  const auto body = [&](size_t i) { return nlohmann::json::parse(seen[i].body); };
  // Creating sends exist_ok as true, and a missing parent as JSON null.
  EXPECT_EQ(body(0),
            (nlohmann::json{{"name", "Новая"}, {"parent_id", nullptr}, {"exist_ok", true}}));
  EXPECT_EQ(body(1), (nlohmann::json{{"name", "B"}, {"parent_id", 5}, {"exist_ok", true}}));
  EXPECT_EQ(seen[2].path, "/api/v1/folders/5");
  EXPECT_EQ(seen[3].method, "PATCH");
  EXPECT_EQ(seen[3].path, "/api/v1/nodes/9");
  EXPECT_EQ(body(3), (nlohmann::json{{"name", "c.txt"}}));
  // A move differs from a rename by the move flag and an explicit parent_id, which is null when no
  // parent is given.
  EXPECT_EQ(body(4), (nlohmann::json{{"name", "d.txt"}, {"move", true}, {"parent_id", nullptr}}));
  EXPECT_EQ(body(5), (nlohmann::json{{"name", "e.txt"}, {"move", true}, {"parent_id", 5}}));
}

}  // namespace
}  // namespace ostrel::api
