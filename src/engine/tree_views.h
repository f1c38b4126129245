// The three views a pass has of one tree, each a table keyed by relative path: what the server
// holds (the remote path map), what was last in sync (the entries) and what the folder holds (the
// local listing). Records are small and fixed in size; their texts lie in their table's arena.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/node_kind.h"
#include "base/rooted_dir.h"
#include "engine/path_table.h"
#include "store/rows.h"

namespace ostrel::engine {

// The records below come a million to a table in a large tree, so their optional fields pack
// tighter than std::optional does; each reads like the std::optional it stands for.

// An optional number in 9 bytes that may sit unaligned beside its neighbours (std::optional
// takes 16).
class [[gnu::packed]] OptionalNumber {
 public:
  constexpr OptionalNumber() noexcept = default;
  constexpr OptionalNumber(std::nullopt_t) noexcept {}
  constexpr OptionalNumber(std::int64_t value) noexcept : value_(value), has_(true) {}
  constexpr OptionalNumber(const std::optional<std::int64_t>& value) noexcept
      : value_(value.value_or(0)), has_(value.has_value()) {}

  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr std::int64_t operator*() const noexcept { return value_; }
  constexpr std::int64_t value_or(std::int64_t fallback) const noexcept {
    return has_ ? value_ : fallback;
  }
  constexpr void reset() noexcept { *this = OptionalNumber(); }
  constexpr operator std::optional<std::int64_t>() const noexcept {
    return has_ ? std::optional<std::int64_t>(value_) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalNumber& a, const OptionalNumber& b) noexcept {
    return a.has_ == b.has_ && (!a.has_ || a.value_ == b.value_);
  }
  friend constexpr bool operator==(const OptionalNumber& a,
                                   const std::optional<std::int64_t>& b) noexcept {
    return a == OptionalNumber(b);
  }
  friend constexpr bool operator==(const OptionalNumber& a, std::int64_t b) noexcept {
    return a.has_ && a.value_ == b;
  }
  friend constexpr bool operator==(const OptionalNumber& a, std::nullopt_t) noexcept {
    return !a.has_;
  }

 private:
  std::int64_t value_ = 0;
  bool has_ = false;
};

// An optional view of a text kept elsewhere, in 16 bytes (std::optional takes 24): no text has
// a null pointer; an empty one points at a static empty text.
class OptionalText {
 public:
  constexpr OptionalText() noexcept = default;
  constexpr OptionalText(std::nullopt_t) noexcept {}
  constexpr OptionalText(std::string_view text) noexcept
      : data_(text.data() != nullptr ? text.data() : kEmpty), size_(text.size()) {}
  constexpr OptionalText(const char* text) noexcept : OptionalText(std::string_view(text)) {}
  OptionalText(const std::string& text) noexcept : OptionalText(std::string_view(text)) {}
  constexpr OptionalText(const std::optional<std::string_view>& text) noexcept
      : OptionalText(text ? OptionalText(*text) : OptionalText()) {}

  constexpr bool has_value() const noexcept { return data_ != nullptr; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr std::string_view operator*() const noexcept { return {data_, size_}; }
  constexpr void reset() noexcept { *this = OptionalText(); }
  constexpr operator std::optional<std::string_view>() const noexcept {
    return has_value() ? std::optional(**this) : std::nullopt;
  }

  friend constexpr bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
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
    return a.has_value() && *a == b;
  }
  friend constexpr bool operator==(const OptionalText& a, const char* b) noexcept {
    return a == std::string_view(b);
  }
  friend constexpr bool operator==(const OptionalText& a, std::nullopt_t) noexcept {
    return !a.has_value();
  }

 private:
  static constexpr char kEmpty[1] = "";
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One live node on the server. Its name is the last name of its path.
struct RemoteRecord {
  std::int64_t id = 0;
  OptionalNumber parent_id{};
  NodeKind kind = NodeKind::other;
  OptionalNumber version_id{};
  OptionalText sha256{};  // as the server sent it, kept by the map
  std::int64_t size = 0;

  bool operator==(const RemoteRecord&) const = default;
};
static_assert(sizeof(RemoteRecord) == 56);

// The last synced state of one local path (a row of `entries`).
struct EntryRecord {
  std::int64_t node_id = 0;
  NodeKind kind = NodeKind::other;
  OptionalNumber version_id{};
  OptionalText sha256{};  // kept by the table
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool missing = false;
  bool restore = false;

  bool operator==(const EntryRecord&) const = default;
};
static_assert(sizeof(EntryRecord) == 64);

// One directory entry found by the local scan.
struct LocalItem {
  std::int64_t size = 0;   // 0 for a directory
  std::int64_t mtime = 0;  // nanoseconds since the Unix epoch
  bool is_dir = false;
  std::uint64_t inode = 0;  // tells a file replaced since the scan from the one seen

  bool operator==(const LocalItem&) const = default;
};

// The file as the scan saw it, to tell later whether it is still the same.
inline FileIdentity identity_of(const LocalItem& item) {
  return FileIdentity{.size = item.size,
                      .mtime = item.mtime,
                      .inode = item.inode,
                      .is_regular = !item.is_dir,
                      .is_dir = item.is_dir};
}

using RemotePathMap = PathTable<RemoteRecord>;
using EntryTable = PathTable<EntryRecord>;
using LocalListing = PathTable<LocalItem>;

}  // namespace ostrel::engine
