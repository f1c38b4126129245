// A loopback update server for the tests: the manifest at /downloads/latest.json and packages
// under /packages/, each changeable while the server runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "api/test_server.h"

namespace ostrel::updates::testing {

class UpdateServer {
 public:
  UpdateServer() {
    server_.route("/downloads/latest.json",
                  [this](const httplib::Request&, httplib::Response& res) {
                    std::lock_guard lock(mutex_);
                    ++manifest_requests_;
                    res.set_content(manifest_, "application/json");
                  });
    server_.route(
        R"(/packages/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          ++package_requests_;
          const auto found = packages_.find(req.matches[1]);
          if (found == packages_.end()) {
            res.status = 404;
            return;
          }
          if (pace_.count() == 0) {
            res.set_content(found->second, "application/octet-stream");
            return;
          }
          // A slow line: the body in small pieces with pauses between them.
          res.set_content_provider(
              found->second.size(), "application/octet-stream",
              [body = found->second, pace = pace_](size_t offset, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(pace);
                return sink.write(body.data() + offset,
                                  std::min<size_t>(kPacedPiece, body.size() - offset));
              });
        });
    server_.start();
  }
  // Stopped before the contents its handlers read go.
  ~UpdateServer() { server_.stop(); }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string endpoint() const { return server_.base() + "/downloads/latest.json"; }
  std::string package_url(const std::string& name) const {
    return server_.base() + "/packages/" + name;
  }

  void set_manifest(std::string text) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(text);
  }
  // Packages are sent kPacedPiece bytes at a time, `pace` apart.
  void set_package_pace(std::chrono::milliseconds pace) {
    std::lock_guard lock(mutex_);
    pace_ = pace;
  }
  static constexpr size_t kPacedPiece = 2048;

  void put_package(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    packages_[name] = std::move(bytes);
  }
  int manifest_requests() const {
    std::lock_guard lock(mutex_);
    return manifest_requests_;
  }
  int package_requests() const {
    std::lock_guard lock(mutex_);
    return package_requests_;
  }
  api::testing::SeenRequest last() const { return server_.last(); }

 private:
  api::testing::TestServer server_;
  mutable std::mutex mutex_;
  std::string manifest_ = "{}";                  // guarded by mutex_
  std::map<std::string, std::string> packages_;  // guarded by mutex_
  int manifest_requests_ = 0;                    // guarded by mutex_
  int package_requests_ = 0;                     // guarded by mutex_
  std::chrono::milliseconds pace_{0};            // guarded by mutex_
};

}  // namespace ostrel::updates::testing
