/*
 * Converts proxy choices to and from their stored JSON, asks GIO for the desktop's proxy, and
 * picks the route each request takes. ProxySwitch keeps the choice and a cache of system answers
 * keyed by origin, both under one mutex. set replaces the choice and empties the cache. route_for
 * works on a copy of the choice and, in system mode, calls the lookup outside the lock only when
 * the origin has no cached answer. That answer is cached only if the choice is still the one
 * copied, so an answer that belongs to a replaced choice is dropped.
 */
#include "api/proxy.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gio/gio.h>

#include <utility>

#include "base/c_handle.h"

namespace ostrel::api {
namespace {

using UrlHandle = CHandle<CURLU, curl_url_cleanup>;
using CurlText = CHandle<char, curl_free>;
using StringList = CHandle<gchar*, g_strfreev>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

struct Parsed {
  std::string scheme;
  std::string host;
  std::string port;
};

// Any failure (no handle, a URL that does not parse, no scheme or host) gives nullopt.
// CURLU_NON_SUPPORT_SCHEME lets a scheme libcurl cannot use still parse. A port libcurl cannot
// supply becomes "".
std::optional<Parsed> parse(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT);
  if (!scheme || !host) return std::nullopt;
  return Parsed{*scheme, *host, port.value_or("")};
}

// GIO names SOCKS proxies in its own way; through them, host names are the proxy's to resolve.
std::string for_curl(std::string proxy) {
  for (std::string_view scheme : {"socks://", "socks5://"}) {
    if (proxy.starts_with(scheme)) return "socks5h://" + proxy.substr(scheme.size());
  }
  return proxy;
}

std::string_view mode_name(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::system:
      return "system";
    case ProxyMode::none:
      return "none";
    case ProxyMode::manual:
      return "manual";
  }
  // Reached only by a value outside the enum, which is written as "system".
  return "system";
}

}  // namespace

nlohmann::json proxy_choice_to_json(const ProxyChoice& choice) {
  return nlohmann::json{{"mode", mode_name(choice.mode)},
                        {"kind", choice.kind == ProxyKind::socks5 ? "socks5" : "http"},
                        {"host", choice.host},
                        {"port", choice.port},
                        {"user", choice.user}};
}

std::optional<ProxyChoice> proxy_choice_from_json(const nlohmann::json& json) {
  if (!json.is_object()) return std::nullopt;
  // A missing key reads as "", while a key of any other JSON type than string rejects the whole
  // choice. So a missing "mode" fails below, and a missing "kind" means http.
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = json.find(key);
    if (it == json.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto mode = text("mode");
  const auto kind = text("kind");
  const auto host = text("host");
  const auto user = text("user");
  if (!mode || !kind || !host || !user) return std::nullopt;
  ProxyChoice choice;
  if (*mode == "system") {
    choice.mode = ProxyMode::system;
  } else if (*mode == "none") {
    choice.mode = ProxyMode::none;
  } else if (*mode == "manual") {
    choice.mode = ProxyMode::manual;
  } else {
    return std::nullopt;
  }
  if (*kind == "socks5") {
    choice.kind = ProxyKind::socks5;
  } else if (*kind == "http" || kind->empty()) {
    choice.kind = ProxyKind::http;
  } else {
    return std::nullopt;
  }
  // An absent or null port leaves 0, which only a manual choice rejects. 8080.0, "8080" or 70000
  // reject the choice.
  const auto port = json.find("port");
  if (port != json.end() && !port->is_null()) {
    if (!port->is_number_integer()) return std::nullopt;
    const auto value = port->get<std::int64_t>();
    if (value < 0 || value > 65535) return std::nullopt;
    choice.port = static_cast<int>(value);
  }
  choice.host = *host;
  choice.user = *user;
  // System and none choices keep their host and user unchecked.
  if (choice.mode == ProxyMode::manual) {
    if (choice.host.empty() || choice.port == 0) return std::nullopt;
    // The host goes into a URL: nothing may widen it into another address.
    if (choice.host.find_first_of("/@?#: \t\r\n") != std::string::npos) return std::nullopt;
  }
  return choice;
}

tl::expected<std::string, std::string> gio_system_proxy(const std::string& url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();  // not ours to free
  GError* raw_error = nullptr;
  StringList answers(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw_error));
  if (raw_error != nullptr) {
    // A null message gives an empty error text.
    std::string text = raw_error->message != nullptr ? raw_error->message : "";
    g_error_free(raw_error);
    return tl::unexpected(std::move(text));
  }
  if (!answers || answers.get()[0] == nullptr) return std::string();
  const std::string first = answers.get()[0];
  if (first == "direct://") return std::string();
  return for_curl(first);
}

ProxySwitch::ProxySwitch(ProxyChoice choice, SystemProxyLookup lookup)
    : lookup_(std::move(lookup)), choice_(std::move(choice)) {}

void ProxySwitch::set(ProxyChoice choice) {
  std::lock_guard lock(mutex_);
  choice_ = std::move(choice);
  // The cached answers belonged to the old choice, so the next system lookup asks the desktop
  // again.
  system_seen_.clear();
}

ProxyChoice ProxySwitch::get() const {
  std::lock_guard lock(mutex_);
  return choice_;
}

tl::expected<ProxyRoute, std::string> ProxySwitch::route_for(const std::string& url) {
  // Copied under the lock, so the rest of the call sees one choice even if set runs meanwhile.
  ProxyChoice choice = get();
  switch (choice.mode) {
    case ProxyMode::none:
      return ProxyRoute{};
    case ProxyMode::manual: {
      const char* scheme = choice.kind == ProxyKind::socks5 ? "socks5h" : "http";
      return ProxyRoute{fmt::format("{}://{}:{}", scheme, choice.host, choice.port),
                        std::move(choice.user), std::move(choice.password),
                        fmt::format("{}:{}", choice.host, choice.port)};
    }
    case ProxyMode::system:
      break;
  }
  const auto target = parse(url);
  if (!target) return tl::unexpected(fmt::format("неверный адрес: {}", url));
  const std::string origin = fmt::format("{}://{}:{}", target->scheme, target->host, target->port);
  std::string proxy;
  {
    std::lock_guard lock(mutex_);
    const auto seen = system_seen_.find(origin);
    if (seen != system_seen_.end()) proxy = seen->second;
  }
  if (proxy.empty()) {
    // Asked outside the lock: the desktop may take its time to answer.
    auto looked_up = lookup_(url);
    if (!looked_up) return tl::unexpected(std::move(looked_up).error());
    proxy = looked_up->empty() ? "direct://" : *looked_up;
    std::lock_guard lock(mutex_);
    if (choice_ == choice) system_seen_[origin] = proxy;
  }
  if (proxy == "direct://") return ProxyRoute{};
  const auto parsed = parse(proxy);
  // An unparsable proxy URL still gives a route; only its shown text becomes "?". System routes
  // carry no credentials.
  std::string shown = parsed ? fmt::format("{}:{}", parsed->host, parsed->port) : "?";
  return ProxyRoute{std::move(proxy), {}, {}, std::move(shown)};
}

}  // namespace ostrel::api
