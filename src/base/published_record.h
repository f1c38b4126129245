// A record that changes under its own lock and is published after every change.
//
// Thread rules: any thread may read or change it. `change` runs under the lock, so it must not
// read or change this record again; `publish` runs after the lock is released, on the thread
// that made the change, with the copy taken under the lock.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace ostrel {

template <class Record>
class PublishedRecord {
 public:
  using Publish = std::function<void(const Record&)>;

  PublishedRecord(Record initial, Publish publish)
      : publish_(std::move(publish)), record_(std::move(initial)) {}
  PublishedRecord(const PublishedRecord&) = delete;
  PublishedRecord& operator=(const PublishedRecord&) = delete;

  // A copy.
  Record get() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

  // Changes the record under its lock, then publishes a copy.
  void update(const std::function<void(Record&)>& change) {
    Record copy;
    {
      std::lock_guard lock(mutex_);
      change(record_);
      copy = record_;
    }
    publish_(copy);
  }

 private:
  const Publish publish_;
  mutable std::mutex mutex_;
  Record record_;  // guarded by mutex_
};

}  // namespace ostrel
