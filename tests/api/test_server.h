// A tiny HTTP server on 127.0.0.1 (port 0) for the api tests, run in-process on its own thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::api::testing {

// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string query_x;  // the value of "?x=", if any
  httplib::Headers headers;
  std::string body;
  int remote_port = -1;

  std::optional<std::string> header(const std::string& name) const {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

class TestServer {
 public:
  TestServer() = default;
  ~TestServer() { stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Adds a route for every method; the request is recorded before `handler` answers it.
  // Routes are added before start().
  void route(const std::string& pattern, httplib::Server::Handler handler) {
    auto recording = [this, handler](const httplib::Request& req, httplib::Response& res) {
      record(req);
      handler(req, res);
    };
    server_.Get(pattern, recording);
    server_.Post(pattern, recording);
    server_.Put(pattern, recording);
    server_.Patch(pattern, recording);
    server_.Delete(pattern, recording);
  }

  // A PUT route whose body the handler reads piece by piece through its content reader, so the
  // server never gathers it. Recorded without the body.
  void put_streamed(const std::string& pattern, httplib::Server::HandlerWithContentReader handler) {
    server_.Put(pattern, [this, handler](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
      record(req);
      handler(req, res, reader);
    });
  }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so it must be running before any stop().
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  SeenRequest last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    last_.method = req.method;
    last_.path = req.path;
    last_.query_x = req.get_param_value("x");
    last_.headers = req.headers;
    last_.body = req.body;
    last_.remote_port = req.remote_port;
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  SeenRequest last_;
};

}  // namespace ostrel::api::testing
