// Scratch allocation of the adjustment passes, behind one seam so that the out-of-memory paths
// can be tested.
#include "scratch_internal.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<void *(*)(size_t)> g_alloc{nullptr};
}  // namespace

void *vl_scratch_alloc(size_t bytes) {
  void *(*alloc)(size_t) = g_alloc.load(std::memory_order_relaxed);
  return alloc ? alloc(bytes) : std::malloc(bytes);
}

void vl_set_scratch_allocator(void *(*alloc)(size_t)) { g_alloc.store(alloc, std::memory_order_relaxed); }
