/*
 * Maps SourceKind and SourceState to the texts they have in the database and back, each through
 * one EnumTexts table.
 */
#include "store/rows.h"

#include "base/enum_texts.h"

namespace ostrel::store {

namespace {

constexpr EnumTexts<SourceKind, 2> kKindTexts = {{
    {SourceKind::folder, "folder"},
    {SourceKind::one_c, "1c"},
}};

constexpr EnumTexts<SourceState, 7> kStateTexts = {{
    {SourceState::waiting, "waiting"},
    {SourceState::running, "running"},
    {SourceState::ok, "ok"},
    {SourceState::error, "error"},
    {SourceState::offline, "offline"},
    {SourceState::warning, "warning"},
    {SourceState::busy, "busy"},
}};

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
