// An enum's text names, kept in one table per enum: one lookup each way.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace ostrel {

template <class Enum, std::size_t N>
using EnumTexts = std::array<std::pair<Enum, std::string_view>, N>;

// An empty text for a value the table does not name.
template <class Enum, std::size_t N>
constexpr std::string_view text_of(const EnumTexts<Enum, N>& texts, Enum value) {
  for (const auto& [known, text] : texts) {
    if (known == value) return text;
  }
  return {};
}

template <class Enum, std::size_t N>
constexpr std::optional<Enum> value_of(const EnumTexts<Enum, N>& texts, std::string_view text) {
  for (const auto& [value, known] : texts) {
    if (known == text) return value;
  }
  return std::nullopt;
}

}  // namespace ostrel
