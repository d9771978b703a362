#include "described.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vltiff {
namespace {

// A GUI session or a command-line run describes tens of files, rarely thousands; the oldest
// entry goes when the table is full.
constexpr size_t kCapacity = 4096;

struct Entry {
  Described what;
  uint64_t stamp;
};

std::mutex g_mutex;
std::unordered_map<std::string, Entry> g_table;
uint64_t g_clock = 0;

}  // namespace

void Remember(const std::string &path, const Described &what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_table.find(path);
  if (it == g_table.end() && g_table.size() >= kCapacity) {
    auto oldest = g_table.begin();
    for (auto e = g_table.begin(); e != g_table.end(); ++e)
      if (e->second.stamp < oldest->second.stamp) oldest = e;
    g_table.erase(oldest);
  }
  g_table[path] = Entry{what, ++g_clock};
}

void Forget(const std::string &path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_table.erase(path);
}

bool Recall(const std::string &path, Described *what) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_table.find(path);
  if (it == g_table.end()) return false;
  *what = it->second.what;
  return true;
}

}  // namespace vltiff
