// A devdisk started in-process with small settings and a test clock, one account
// signed in, and a small JSON client over real HTTP.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "devdisk/devdisk.h"

namespace ostrel::devdisk::testing {

struct Reply {
  int status = -1;  // -1: the request failed before a status arrived
  nlohmann::json json;
  std::string body;
  httplib::Headers headers;
};

// Blocking calls to one server, with an optional bearer token.
class Http {
 public:
  Http(const std::string& url, std::string token = "");
  Reply get(const std::string& path);
  Reply post(const std::string& path, const nlohmann::json& body);
  Reply post_empty(const std::string& path);
  Reply patch(const std::string& path, const nlohmann::json& body);
  Reply put(const std::string& path, const std::string& bytes);
  Reply del(const std::string& path);
  Reply post_form(const std::string& path, const httplib::Params& form);
  httplib::Client& raw() { return client_; }
  void set_header(const std::string& key, const std::string& value);

 private:
  Reply wrap(const httplib::Result& result);
  httplib::Client client_;
  httplib::Headers headers_;
};

class DiskTest : public ::testing::Test {
 protected:
  void SetUp() override;
  virtual Options options();

  // Signs an account in as a new device; fails the test on error.
  std::string login(const std::string& email, const std::string& password = "password1");
  Http api(const std::string& token) { return Http(disk->url(), token); }
  Id make_account(const std::string& email);
  // Uploads through the three calls, with the given parts size of the server.
  Reply upload(Http& http, const nlohmann::json& start, const std::string& content);
  Reply changes(Http& http, std::int64_t since);

  std::atomic<std::int64_t> now{1'800'000'000};
  std::unique_ptr<Server> disk;
  Id alice = 0;
  std::string alice_token;
};

std::string sha256_hex(const std::string& data);

}  // namespace ostrel::devdisk::testing
