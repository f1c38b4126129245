// Which proxy the HTTP clients go through: the desktop's choice, none, or one the user named.
//
// One ProxySwitch is shared by every HttpClient of the process, so a changed choice reaches the
// next request of every client at once. Safe for concurrent use from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ostrel::api {

enum class ProxyMode { system, none, manual };
enum class ProxyKind { http, socks5 };

inline constexpr std::string_view kProxyRefusedText =
    "Прокси-сервер отклонил вход: проверьте имя и пароль";
// Completed with "{host}:{port}".
inline constexpr std::string_view kProxyUnreachableText = "Прокси-сервер недоступен: {}";

struct ProxyChoice {
  ProxyMode mode = ProxyMode::system;
  // The rest is used in manual mode only.
  ProxyKind kind = ProxyKind::http;
  std::string host;
  int port = 0;
  std::string user;
  std::string password;

  bool operator==(const ProxyChoice&) const = default;
};

// The stored form: mode, kind, host, port and user; never the password.
nlohmann::json proxy_choice_to_json(const ProxyChoice& choice);
// nullopt for anything that is not a complete choice (a manual one needs a host and a port
// of 1..65535).
std::optional<ProxyChoice> proxy_choice_from_json(const nlohmann::json& json);

// What one request goes through.
struct ProxyRoute {
  std::string url;  // for libcurl; empty: a direct connection
  std::string user;
  std::string password;
  std::string shown;  // "{host}:{port}" of the proxy, for error texts
};

// The desktop's proxy for a URL: libcurl's form ("" for none), or the resolver's error text.
using SystemProxyLookup = std::function<tl::expected<std::string, std::string>(const std::string&)>;

// GIO's default GProxyResolver: the desktop's settings and the environment, no_proxy included.
tl::expected<std::string, std::string> gio_system_proxy(const std::string& url);

class ProxySwitch {
 public:
  explicit ProxySwitch(ProxyChoice choice = {}, SystemProxyLookup lookup = gio_system_proxy);
  ProxySwitch(const ProxySwitch&) = delete;
  ProxySwitch& operator=(const ProxySwitch&) = delete;

  void set(ProxyChoice choice);
  ProxyChoice get() const;

  // The route for `url`. In system mode the desktop is asked once per scheme, host and port
  // until the choice changes.
  tl::expected<ProxyRoute, std::string> route_for(const std::string& url);

 private:
  SystemProxyLookup lookup_;
  mutable std::mutex mutex_;
  ProxyChoice choice_;                              // guarded by mutex_
  std::map<std::string, std::string> system_seen_;  // origin -> proxy URL; guarded by mutex_
};

}  // namespace ostrel::api
