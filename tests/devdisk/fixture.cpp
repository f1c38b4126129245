/*
 * Gives the tests a blocking JSON client over real HTTP, and a fixture that starts a server with
 * small limits and a clock the test controls, then creates and signs in one account. Every Http
 * call goes through wrap, which turns a transport failure into status -1 and parses the body
 * leniently. DiskTest::SetUp must run first: it fills disk, alice and alice_token, which login,
 * make_account, upload and changes rely on. Tests move time by writing now, which the server reads
 * through the clock set in options.
 */
#include "devdisk/fixture.h"

#include <openssl/sha.h>

namespace ostrel::devdisk::testing {

Http::Http(const std::string& url, std::string token) : client_(url) {
  // The read timeout is 10 seconds, 0 microseconds.
  client_.set_read_timeout(10, 0);
  // An empty token sends no Authorization header, which login relies on when signing in.
  if (!token.empty()) headers_.emplace("Authorization", "Bearer " + token);
}

void Http::set_header(const std::string& key, const std::string& value) {
  // httplib::Headers is a multimap, so emplace adds a value beside any existing one for the key.
  headers_.emplace(key, value);
}

Reply Http::wrap(const httplib::Result& result) {
  Reply reply;
  // No result means the request failed in transport, so status stays -1 and json stays null.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  reply.headers = result->headers;
  // Lenient parse: a body that is not JSON, or is empty, gives a discarded value instead of
  // throwing.
  reply.json = nlohmann::json::parse(result->body, nullptr, false);
  return reply;
}

Reply Http::get(const std::string& path) { return wrap(client_.Get(path.c_str(), headers_)); }

Reply Http::post(const std::string& path, const nlohmann::json& body) {
  return wrap(client_.Post(path.c_str(), headers_, body.dump(), "application/json"));
}

Reply Http::post_empty(const std::string& path) { return wrap(client_.Post(path, headers_)); }

Reply Http::patch(const std::string& path, const nlohmann::json& body) {
  return wrap(client_.Patch(path.c_str(), headers_, body.dump(), "application/json"));
}

Reply Http::put(const std::string& path, const std::string& bytes) {
  return wrap(client_.Put(path.c_str(), headers_, bytes, "application/octet-stream"));
}

Reply Http::del(const std::string& path) { return wrap(client_.Delete(path.c_str(), headers_)); }

Reply Http::post_form(const std::string& path, const httplib::Params& form) {
  return wrap(client_.Post(path.c_str(), headers_, form));
}

Options DiskTest::options() {
  // Part size 4 makes short contents span several upload parts, and page size 3 makes the changes
  // feed page after three items.
  Options o{.part_size = 4, .page_size = 3, .kdf_iterations = 1000};
  // The server reads now through this lambda. now outlives the server because disk is declared
  // after it and so is destroyed first.
  o.clock = [this] { return now.load(); };
  return o;
}

void DiskTest::SetUp() {
  auto started = Server::start(options());
  // A fatal failure here ends SetUp, and gtest then skips the test body.
  ASSERT_TRUE(started) << started.error().text;
  disk = std::move(*started);
  alice = make_account("alice@example.com");
  alice_token = login("alice@example.com");
}

Id DiskTest::make_account(const std::string& email) {
  auto id = disk->create_account(email, "password1", "Имя " + email);
  EXPECT_TRUE(id) << id.error().detail;
  // Returns 0 on failure, after the test has been marked failed.
  return id.value_or(0);
}

std::string DiskTest::login(const std::string& email, const std::string& password) {
  Http http(disk->url());
  auto reply = http.post("/api/v1/devices/login", {{"email", email},
                                                   {"password", password},
                                                   {"totp", nullptr},
                                                   {"name", "test-pc"},
                                                   {"platform", "linux"}});
  EXPECT_EQ(reply.status, 200) << reply.body;
  // Returns an empty token on failure, so Http clients built from it send no Authorization header.
  if (reply.status != 200) return "";
  return reply.json["token"].get<std::string>();
}

Reply DiskTest::upload(Http& http, const nlohmann::json& start, const std::string& content) {
  auto started = http.post("/api/v1/uploads", start);
  if (started.status != 200) return started;
  std::string id = started.json["id"].get<std::string>();
  std::size_t part = started.json["part_bytes"].get<std::size_t>();
  std::size_t parts = started.json["parts"].get<std::size_t>();
  // Part i is the bytes from i*part, at most part long. For example, with part 4 and 10 bytes,
  // parts is 3 and the slices are 4, 4 and 2 bytes.
  for (std::size_t i = 0; i < parts; ++i) {
    auto put = http.put("/api/v1/uploads/" + id + "/parts/" + std::to_string(i),
                        content.substr(i * part, part));
    // The first part not answered 204 is returned as is, and complete is never called.
    if (put.status != 204) return put;
  }
  return http.post_empty("/api/v1/uploads/" + id + "/complete");
}

Reply DiskTest::changes(Http& http, std::int64_t since) {
  return http.get("/api/v1/sync/changes?since=" + std::to_string(since));
}

std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : digest) {
    // The high nibble comes first; for example, byte 0x3a gives '3' then 'a'.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace ostrel::devdisk::testing
