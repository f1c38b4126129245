/*
 * Turns pieces of an httplib request into typed values or 400/404 refusals, and writes JSON
 * replies. id_param and int_query go through parse_int64. The field helpers read a JSON object
 * such as the one body_object returns. reply_refusal sends a refusal as a {"detail"} body with its
 * status.
 */
#include "devdisk/http_util.h"

#include <fmt/format.h>

#include <charconv>

namespace ostrel::devdisk {
namespace {

Refusal wrong_type(const char* key) {
  return Refusal(400, fmt::format("Поле «{}» задано неверно", key));
}

}  // namespace

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so a bad byte
  // in the text cannot abort the reply.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void reply_refusal(httplib::Response& res, const Refusal& refusal) {
  reply_json(res, refusal.status, {{"detail", refusal.detail}});
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  // from_chars accepts a leading '-' but not '+', so one '+' is stripped here. '+7' gives 7;
  // '++7', '+-7', '+' and empty text give none; '7a' fails the end check.
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Outcome<Id> id_param(const httplib::Request& req, std::size_t index) {
  // A missing capture group or a non-integer both count as not found: 404, not 400.
  if (index >= req.matches.size()) return tl::unexpected(Refusal(404, "Не найдено"));
  auto id = parse_int64(req.matches[index].str());
  if (!id) return tl::unexpected(Refusal(404, "Не найдено"));
  return *id;
}

Outcome<nlohmann::json> body_object(const httplib::Request& req) {
  if (req.body.empty()) return nlohmann::json::object();
  // With exceptions off, bad JSON comes back as a discarded value. An array or a number parses but
  // is still refused.
  auto parsed = nlohmann::json::parse(req.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return tl::unexpected(Refusal(400, "Тело запроса должно быть объектом JSON"));
  }
  return parsed;
}

Outcome<std::string> required_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return tl::unexpected(Refusal(400, fmt::format("Нужно поле «{}»", key)));
  }
  return it->get<std::string>();
}

Outcome<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // Absent and null both mean no value; only a present non-string is an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return tl::unexpected(wrong_type(key));
  return std::optional<std::string>(it->get<std::string>());
}

Outcome<std::optional<std::int64_t>> optional_int(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>();
  // A float such as 1.5 and a numeric string such as "1" are both refused.
  if (!it->is_number_integer()) return tl::unexpected(wrong_type(key));
  return std::optional<std::int64_t>(it->get<std::int64_t>());
}

Outcome<bool> flag(const nlohmann::json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  // Null falls back like absence, so a client can send null to get the default.
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return tl::unexpected(wrong_type(key));
  return it->get<bool>();
}

Outcome<std::optional<std::int64_t>> int_query(const httplib::Request& req, const char* key) {
  if (!req.has_param(key)) return std::optional<std::int64_t>();
  auto value = parse_int64(req.get_param_value(key));
  if (!value) return tl::unexpected(Refusal(400, fmt::format("Параметр «{}» задан неверно", key)));
  return std::optional<std::int64_t>(*value);
}

// Escapes the five characters that can end element text or a quoted attribute; every other byte,
// including non-ASCII, is copied unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace ostrel::devdisk
