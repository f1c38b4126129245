/*
 * The rules about backup sources that need no I/O: a user's text becomes one safe folder name,
 * kept apart from the names already taken regardless of case; a schedule is checked and a source's
 * state and last run decide whether it is due; and `is_inside` tells whether one path nests in
 * another by whole components.
 */
#include "backup/source_rules.h"

#include <glib.h>

#include <fmt/format.h>

#include "base/c_handle.h"
#include "base/name_rules.h"
#include "base/text.h"
#include "base/utf8.h"

namespace ostrel::backup {
namespace {

constexpr std::size_t kMaxNameChars = 200;

// GLib lowers the case across Unicode, not only Latin letters; when it yields nothing, the text is
// compared as it stands.
std::string lower(std::string_view text) {
  CHandle<gchar, g_free> folded(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return folded ? std::string(folded.get()) : std::string(text);
}

}  // namespace

// The steps run in order, so " ..x.. " is trimmed to "..x.." and then loses its dots to give "x";
// a name made only of dots and spaces ends empty and falls back to "Папка".
std::string clean_name(std::string_view text) {
  std::string replaced(text);
  for (char& c : replaced) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || c == '/' || c == '\\') c = '-';
  }
  std::string_view name = trim_space(replaced);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // The name is cut twice: to 200 characters, then to kMaxNameBytes bytes.
  std::string out = utf8_prefix_bytes(utf8_prefix(name, kMaxNameChars), kMaxNameBytes);
  if (out.empty()) return "Папка";
  return out;
}

// Each try is built from the original `name`, never from the last candidate. For example, with
// "Docs" and "docs (2)" taken, "DOCS" clashes, then "DOCS (2)" clashes, and "DOCS (3)" is
// returned.
std::string unique_name(const std::string& name, std::span<const std::string> taken) {
  std::string candidate = name;
  for (int number = 2;; ++number) {
    const std::string folded = lower(candidate);
    bool clash = false;
    for (const std::string& other : taken) {
      if (lower(other) == folded) {
        clash = true;
        break;
      }
    }
    if (!clash) return candidate;
    // The number always shows: the name gives way to it when both would not fit one name.
    const std::string suffix = fmt::format(" ({})", number);
    // For example, " (2)" is 4 bytes, so `name` keeps at most kMaxNameBytes - 4 bytes.
    candidate = utf8_prefix_bytes(name, kMaxNameBytes - suffix.size()) + suffix;
  }
}

bool is_schedule(std::int64_t hours) { return hours == 1 || hours == 4 || hours == 24; }

std::int64_t default_every_hours(store::SourceKind kind) {
  return kind == store::SourceKind::one_c ? 24 : 1;
}

// A request comes before everything else, and a source with no last run is always due. Otherwise,
// an "error" source last run at 1000 is due from 1900 (900 seconds later), and an "ok" source on a
// 4-hour schedule is due 14400 seconds after its last run.
bool is_due(const store::BackupSource& source, bool requested, std::int64_t now) {
  if (requested) return true;
  if (!source.last_run) return true;
  const std::int64_t elapsed = now - *source.last_run;
  switch (source.state) {
    case store::SourceState::warning:
      return false;
    case store::SourceState::busy:
    case store::SourceState::error:
    case store::SourceState::offline:
    case store::SourceState::running:
      return elapsed >= kRetrySeconds;
    case store::SourceState::waiting:
    case store::SourceState::ok:
      break;
  }
  return elapsed >= source.every_hours * 3600;
}

// The byte after the prefix must be "/", so "/a/b/c" lies in "/a/b" but "/a/bc" does not. Every
// absolute path lies in "/".
bool is_inside(std::string_view path, std::string_view base) {
  if (base == "/") return !path.empty() && path.front() == '/';
  if (path.size() < base.size() || path.substr(0, base.size()) != base) return false;
  return path.size() == base.size() || path[base.size()] == '/';
}

}  // namespace ostrel::backup
