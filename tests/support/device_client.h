// A client of a device signed in to a test's ostrel-devdisk, the way the program signs in.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "api/api_client.h"
#include "devdisk/devdisk.h"

namespace ostrel::testing {

// Throws when the sign-in is refused: the test cannot go on without it.
inline api::ApiClient device_client(devdisk::Server& disk, const std::string& email,
                                    const std::string& password, const std::string& device) {
  httplib::Client http(disk.url());
  auto login = http.Post("/api/v1/devices/login",
                         nlohmann::json{{"email", email},
                                        {"password", password},
                                        {"totp", nullptr},
                                        {"name", device},
                                        {"platform", "linux"}}
                             .dump(),
                         "application/json");
  if (!login || login->status != 200) throw std::runtime_error("device login failed");
  return api::ApiClient::create(disk.url(), nlohmann::json::parse(login->body)["token"]).value();
}

}  // namespace ostrel::testing
