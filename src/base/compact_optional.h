// Optional values that take less room than std::optional, for records kept by the million:
// each reads like the std::optional it stands for (has_value, *, value_or, reset, comparisons,
// conversion to std::optional).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// An optional number in 9 bytes that may sit unaligned beside its neighbours (std::optional
// takes 16).
class [[gnu::packed]] OptionalNumber {
 public:
  // An empty value built here, by the nullopt constructor or by reset always holds value_ 0, so
  // operator* on any empty one gives 0.
  constexpr OptionalNumber() noexcept = default;
  constexpr OptionalNumber(std::nullopt_t) noexcept {}
  constexpr OptionalNumber(std::int64_t value) noexcept : value_(value), has_(true) {}
  // An empty std::optional stores 0, keeping that rule.
  constexpr OptionalNumber(const std::optional<std::int64_t>& value) noexcept
      : value_(value.value_or(0)), has_(value.has_value()) {}

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  // Does not check has_: on an empty value it gives 0 rather than failing.
  constexpr std::int64_t operator*() const noexcept { return value_; }
  constexpr std::int64_t value_or(std::int64_t fallback) const noexcept {
    return has_ ? value_ : fallback;
  }
  constexpr void reset() noexcept { *this = OptionalNumber(); }
  constexpr operator std::optional<std::int64_t>() const noexcept {
    return has_ ? std::optional<std::int64_t>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalNumber& a, const OptionalNumber& b) noexcept {
    // Two empty values are equal whatever value_ holds. Two present values are equal only when
    // their numbers match.
    return a.has_ == b.has_ && (!a.has_ || a.value_ == b.value_);
  }
  friend constexpr bool operator==(const OptionalNumber& a,
                                   const std::optional<std::int64_t>& b) noexcept {
    return a == OptionalNumber(b);
  }
  friend constexpr bool operator==(const OptionalNumber& a, std::int64_t b) noexcept {
    // An empty value never equals a number, even 0: OptionalNumber() == 0 is false though
    // *OptionalNumber() is 0.
    return a.has_ && a.value_ == b;
  }
  friend constexpr bool operator==(const OptionalNumber& a, std::nullopt_t) noexcept {
    return !a.has_;
  }

 private:
  std::int64_t value_ = 0;
  // With the packed attribute the 8-byte number and this flag take 9 bytes, with no padding after
  // the flag.
  bool has_ = false;
};

// An optional view of a text kept elsewhere, in 16 bytes (std::optional takes 24): no text has
// a null pointer; an empty one points at a static empty text.
class OptionalText {
 public:
  constexpr OptionalText() noexcept = default;
  constexpr OptionalText(std::nullopt_t) noexcept {}
  // A view with a null pointer, such as std::string_view(), becomes present and empty, pointing at
  // kEmpty. Only the default and nullopt constructors give an empty value.
  constexpr OptionalText(std::string_view text) noexcept
      : data_(text.data() != nullptr ? text.data() : kEmpty), size_(text.size()) {}
  constexpr OptionalText(const char* text) noexcept : OptionalText(std::string_view(text)) {}
  // Keeps a pointer into the string's buffer, which dangles once the string is changed or
  // destroyed.
  OptionalText(const std::string& text) noexcept : OptionalText(std::string_view(text)) {}
  constexpr OptionalText(const std::optional<std::string_view>& text) noexcept
      : OptionalText(text ? OptionalText(*text) : OptionalText()) {}

  // Presence rests on the pointer alone; size_ plays no part.
  constexpr bool has_value() const noexcept { return data_ != nullptr; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // On an empty value this gives the view {nullptr, 0}, an empty text.
  constexpr std::string_view operator*() const noexcept { return {data_, size_}; }
  constexpr void reset() noexcept { *this = OptionalText(); }
  constexpr operator std::optional<std::string_view>() const noexcept {
    return has_value() ? std::optional(**this) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
    // Compares the bytes, not the pointers: two views of different storage with the same text are
    // equal.
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend constexpr bool operator==(const OptionalText& a,
                                   const std::optional<std::string_view>& b) noexcept {
    return a == OptionalText(b);
  }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend constexpr bool operator==(const OptionalText& a, std::string_view b) noexcept {
    // An empty value never equals a text: OptionalText() == "" is false, while OptionalText("") ==
    // "" is true.
    return a.has_value() && *a == b;
  }
  friend constexpr bool operator==(const OptionalText& a, const char* b) noexcept {
    return a == std::string_view(b);
  }
  friend constexpr bool operator==(const OptionalText& a, std::nullopt_t) noexcept {
    return !a.has_value();
  }

 private:
  // Gives a present empty text a non-null address, so has_value holds for it.
  static constexpr char kEmpty[1] = "";
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ostrel
