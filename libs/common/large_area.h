// Whole-image work areas taken from the system on their own, on 2 MiB boundaries and offered to
// the kernel for 2 MiB pages: the first touch of their bytes costs a fault every 2 MiB rather
// than every 4 KiB, and a fresh area reads as zeros, so a step that needs zeros need not clear
// it. The command line's pixel buffers and the fusion's result and weight areas use it.
// Header-only.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vantelo_common {

constexpr size_t kLargePage = size_t(2) << 20;

// The bytes an area of `bytes` occupies: whole large pages.
inline size_t LargeAreaSize(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

// An area of at least `bytes` bytes, aligned to a large page, or nullptr when the system refuses
// (or the size cannot be represented). Give it back with FreeLargeArea(p, bytes).
inline void *MapLargeArea(size_t bytes) {
  if (bytes == 0 || bytes > size_t(-1) - 2 * kLargePage) return nullptr;
  const size_t size = LargeAreaSize(bytes);
  void *p = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Mapped one large page longer, so that an aligned start lies inside: the slack before and
  // after goes back.
  const uintptr_t at = (uintptr_t(p) + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
  const size_t head = at - uintptr_t(p);
  if (head) munmap(p, head);
  if (kLargePage - head) munmap(reinterpret_cast<void *>(at + size), kLargePage - head);
  madvise(reinterpret_cast<void *>(at), size, MADV_HUGEPAGE);  // a refusal leaves ordinary pages
  return reinterpret_cast<void *>(at);
}

inline void FreeLargeArea(void *p, size_t bytes) {
  if (p) munmap(p, LargeAreaSize(bytes));
}

}  // namespace vantelo_common
