// Tables keyed by relative path: the form of a pass's three views of a tree (the remote path map,
// the entries, the local listing), each built once and then read many times in path order.
//
// A table keeps its paths, and whatever other text its records point to, in its own arena of
// large blocks, so a tree of a hundred thousand files costs a few dozen allocations instead of one
// string per path and field. Rows live in one vector sorted by path in byte order (a folder
// before everything below it); lookups are binary searches. Views into the arena stay valid while
// the table lives, also when it is moved.
//
// Not thread-safe: one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::engine {

// Append-only storage for texts that live as long as the arena.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A copy of `text` in the arena.
  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

template <class Record>
class PathTable {
 public:
  struct Row {
    std::string_view path;
    Record record;
  };
  using record_type = Record;
  using const_iterator = typename std::vector<Row>::const_iterator;

  PathTable() = default;
  // Takes rows whose texts lie in `arena`, in any order, and seals them.
  PathTable(TextArena arena, std::vector<Row> rows)
      : arena_(std::move(arena)), rows_(std::move(rows)) {
    seal();
  }
  // A table written out in full, in any order.
  PathTable(std::initializer_list<std::pair<std::string_view, Record>> rows) {
    for (const auto& [path, record] : rows) add(path, record);
    seal();
  }
  PathTable(PathTable&&) noexcept = default;
  PathTable& operator=(PathTable&&) noexcept = default;
  PathTable(const PathTable&) = delete;
  PathTable& operator=(const PathTable&) = delete;

  // --- Building: add rows in any order, then seal the table before reading it. ---

  // A copy of `text` kept as long as the table, for records to point to.
  std::string_view keep(std::string_view text) { return arena_.keep(text); }
  void reserve(std::size_t rows) { rows_.reserve(rows); }
  void add(std::string_view path, Record record) { add_kept(keep(path), std::move(record)); }
  // `path` must be kept by this table already.
  void add_kept(std::string_view path, Record record) {
    rows_.push_back(Row{path, std::move(record)});
  }
  // Drops the rows `drop` picks; seal again after adding others.
  template <class Drop>
  void remove_if(Drop drop) {
    std::erase_if(rows_, drop);
  }
  // Puts the rows in path order; of rows with one path, the one added last stays. Rows added in
  // order cost one look at each; others are sorted through a list of their places, so that
  // sorting needs no second copy of the rows.
  void seal() {
    const auto by_path = [](const Row& a, const Row& b) { return a.path < b.path; };
    if (!std::is_sorted(rows_.begin(), rows_.end(), by_path)) {
      std::vector<std::uint32_t> order(rows_.size());
      std::iota(order.begin(), order.end(), std::uint32_t{0});
      std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int compared = rows_[a].path.compare(rows_[b].path);
        return compared != 0 ? compared < 0 : a < b;
      });
      arrange(order);
    }
    // Keeps the last of each run of equal paths.
    const auto first_kept = std::adjacent_find(rows_.begin(), rows_.end(), same_path);
    if (first_kept == rows_.end()) return;
    auto out = first_kept;
    for (auto row = first_kept; row != rows_.end(); ++row) {
      const auto next = std::next(row);
      if (next != rows_.end() && same_path(*row, *next)) continue;
      if (out != row) *out = std::move(*row);
      ++out;
    }
    rows_.erase(out, rows_.end());
  }

  // --- Reading a sealed table. ---

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }

  // The first row whose path is not below `path` in byte order.
  const_iterator lower_bound(std::string_view path) const {
    return std::lower_bound(rows_.begin(), rows_.end(), path,
                            [](const Row& row, std::string_view key) { return row.path < key; });
  }
  const Record* find(std::string_view path) const {
    const auto row = lower_bound(path);
    return row != rows_.end() && row->path == path ? &row->record : nullptr;
  }
  bool contains(std::string_view path) const { return find(path) != nullptr; }
  // The record at `path`; std::out_of_range when there is none.
  const Record& at(std::string_view path) const {
    const Record* record = find(path);
    if (record == nullptr) throw std::out_of_range("no row at this path");
    return *record;
  }

 private:
  static bool same_path(const Row& a, const Row& b) { return a.path == b.path; }

  // Moves row order[i] to place i for every i, one cycle of places at a time.
  void arrange(std::vector<std::uint32_t>& order) {
    constexpr std::uint32_t kDone = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t start = 0; start < order.size(); ++start) {
      if (order[start] == kDone) continue;
      Row held = std::move(rows_[start]);
      std::size_t place = start;
      while (order[place] != start) {
        const std::size_t from = order[place];
        rows_[place] = std::move(rows_[from]);
        order[place] = kDone;
        place = from;
      }
      rows_[place] = std::move(held);
      order[place] = kDone;
    }
  }

  TextArena arena_;
  std::vector<Row> rows_;
};

}  // namespace ostrel::engine
