// What a file-info reader last told its caller about a path. Some decoders are handed a
// destination without its size: the caller sized it from the info reader's record, so a
// decoder only writes when the file still matches what was described. Header-only: each
// reading library keeps its own table.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantelo_common {

// Thread-safe; keeps the most recent few thousand keys (a GUI session or a command-line run
// describes tens of files, rarely thousands); the oldest entry goes when the table is full.
template <typename Record>
class PathMemo {
 public:
  void Remember(const std::string &key, const Record &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.find(key);
    if (it == table_.end() && table_.size() >= kCapacity) {
      auto oldest = table_.begin();
      for (auto e = table_.begin(); e != table_.end(); ++e)
        if (e->second.stamp < oldest->second.stamp) oldest = e;
      table_.erase(oldest);
    }
    table_[key] = Entry{what, ++clock_};
  }

  void Forget(const std::string &key) {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.erase(key);
  }

  bool Recall(const std::string &key, Record *what) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.find(key);
    if (it == table_.end()) return false;
    *what = it->second.what;
    return true;
  }

 private:
  static constexpr size_t kCapacity = 4096;
  struct Entry {
    Record what;
    uint64_t stamp;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> table_;
  uint64_t clock_ = 0;
};

}  // namespace vantelo_common
