#include "store/rows.h"

#include <array>
#include <utility>

namespace ostrel::store {

namespace {

constexpr std::array<std::pair<SourceKind, std::string_view>, 2> kKindTexts = {{
    {SourceKind::folder, "folder"},
    {SourceKind::one_c, "1c"},
}};

constexpr std::array<std::pair<SourceState, std::string_view>, 7> kStateTexts = {{
    {SourceState::waiting, "waiting"},
    {SourceState::running, "running"},
    {SourceState::ok, "ok"},
    {SourceState::error, "error"},
    {SourceState::offline, "offline"},
    {SourceState::warning, "warning"},
    {SourceState::busy, "busy"},
}};

template <class Enum, std::size_t N>
std::string_view text_of(const std::array<std::pair<Enum, std::string_view>, N>& texts,
                         Enum value) {
  for (const auto& [known, text] : texts) {
    if (known == value) return text;
  }
  return {};
}

template <class Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<std::pair<Enum, std::string_view>, N>& texts,
                             std::string_view text) {
  for (const auto& [value, known] : texts) {
    if (known == text) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_text(SourceKind kind) { return text_of(kKindTexts, kind); }
std::string_view to_text(SourceState state) { return text_of(kStateTexts, state); }

std::optional<SourceKind> source_kind_from(std::string_view text) {
  return value_of(kKindTexts, text);
}
std::optional<SourceState> source_state_from(std::string_view text) {
  return value_of(kStateTexts, text);
}

}  // namespace ostrel::store
