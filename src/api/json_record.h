// Reading server records from 2xx reply bodies, and writing nullable values into request bodies.
//
// A record is a plain struct with a `from_json(const nlohmann::json&, Record&)` found by ADL,
// written with read_key / read_optional_key:
//
//   struct NodeRef { std::int64_t id; };
//   inline void from_json(const nlohmann::json& j, NodeRef& r) { read_key(j, "id", r.id); }
//
// Unknown keys are ignored. A missing required key, a value of the wrong type (for integers:
// a fraction, or a number outside the field's range, too) or invalid JSON makes decode<T>
// fail with Network carrying the decoder's text.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "api/api_error.h"
#include "base/json.h"
#include "base/utf8.h"

namespace ostrel::api {

namespace detail {

// Thrown by the readers below; decode<T> turns it into Network.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
concept StrictInteger = std::integral<T> && !std::same_as<T, bool>;

// nlohmann would truncate 1.5 or wrap -1 into an unsigned field; a server record never
// means either, and a wrapped size would later become a huge allocation.
template <StrictInteger T>
T read_integer(const nlohmann::json& value, std::string_view key) {
  const auto out_of_range = [&] {
    return DecodeError("key '" + std::string(key) + "': integer out of range");
  };
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw out_of_range();
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0) throw out_of_range();
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) throw out_of_range();
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        throw out_of_range();
      }
    }
    return static_cast<T>(v);
  }
  throw DecodeError("key '" + std::string(key) + "': integer expected, found " + value.type_name());
}

template <class T>
void read_value(const nlohmann::json& value, std::string_view key, T& out) {
  if constexpr (StrictInteger<T>) {
    out = read_integer<T>(value, key);
  } else {
    value.get_to(out);
  }
}

}  // namespace detail

// Reads the required key `key` of the object `j` into `out`.
template <class T>
void read_key(const nlohmann::json& j, const char* key, T& out) {
  detail::read_value(j.at(key), key, out);
}

// Reads an optional key: absent or null gives nullopt.
template <class T>
void read_optional_key(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  T value{};
  detail::read_value(*it, key, value);
  out = std::move(value);
}

// No record of the service nests deeper; a deeper reply is refused while it is parsed, since
// copying a value recurses once per level.
inline constexpr size_t kMaxRecordNesting = 32;

// Decodes a 2xx reply body into a record. Never throws.
template <class T>
tl::expected<T, ApiError> decode(std::string_view body) {
  try {
    T record{};
    bool too_deep = false;
    auto value =
        nlohmann::json::parse(body, nesting_limit<nlohmann::json>(kMaxRecordNesting, too_deep));
    if (too_deep) {
      throw detail::DecodeError("nested deeper than " + std::to_string(kMaxRecordNesting) +
                                " levels");
    }
    detail::read_value(value, "", record);
    return record;
  } catch (const std::exception& e) {
    // The parser's text quotes the bytes it stopped at, which need not be UTF-8.
    return tl::unexpected(ApiError::network(to_valid_utf8(e.what())));
  }
}

// An optional request value: JSON null when absent.
template <class T>
nlohmann::json nullable(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace ostrel::api
