// The running server's parts, shared by the route files.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "devdisk/devdisk.h"
#include "devdisk/disk.h"
#include "devdisk/faults.h"

namespace ostrel::devdisk {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Server::Impl {
  Options options;
  std::unique_ptr<Disk> disk;
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::string admin_token;
  Faults faults;
  Counters counters;

  // Browser sessions of the web pages: hash of the cookie value → account.
  std::mutex sessions_mutex;
  std::map<std::string, Id> sessions;

  // Registers a handler. `route` names it for the counters (empty: not counted);
  // `faulty` lets fault rules apply to it.
  void add_route(const std::string& method, const std::string& pattern, std::string route,
                 bool faulty, Handler handler);
};

void register_api_routes(Server::Impl& impl);
void register_admin_routes(Server::Impl& impl);
void register_web_pages(Server::Impl& impl);

}  // namespace ostrel::devdisk
