// Whole-image buffers that the step after their allocation fills entirely: growing one leaves
// the new bytes as the allocator gives them, instead of clearing hundreds of megabytes that are
// overwritten at once (assign(n, 0) still clears where a step needs zeros).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "large_area.h"

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
  // A whole image is mapped from the system on its own, in large pages where the system offers
  // them (large_area.h); its bytes start as zeros (SizeZeroed need not clear it).
  static constexpr size_t kLargeFrom = size_t(8) << 20;
  T *allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargeFrom) return std::allocator<T>::allocate(n);
    void *p = vantelo_common::MapLargeArea(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T *>(p);
  }
  void deallocate(T *p, size_t n) noexcept {
    if (n * sizeof(T) < kLargeFrom) std::allocator<T>::deallocate(p, n);
    else vantelo_common::FreeLargeArea(p, n * sizeof(T));
  }
  // Value-initialisation (resize) becomes default-initialisation: nothing is written.
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <class U, class... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
};

using PixelBuffer = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

// Releases what buf holds unless it fits n bytes without keeping much more: the memory a step
// left is reused by the next step of about its size, and a large buffer is not kept for a
// small one.
inline void KeepIfFits(PixelBuffer &buf, size_t n) {
  if (buf.capacity() < n || buf.capacity() - n > n / 4) PixelBuffer().swap(buf);  // not moved: overwritten
  buf.clear();
}

// Makes buf n bytes whose contents the caller overwrites whole: nothing is copied or cleared.
// Throws std::bad_alloc.
inline void SizeForOverwrite(PixelBuffer &buf, size_t n) {
  KeepIfFits(buf, n);
  buf.resize(n);
}

// Makes buf n zero bytes: cleared when it keeps memory a step used, not when the memory is newly
// mapped. Throws std::bad_alloc.
inline void SizeZeroed(PixelBuffer &buf, size_t n) {
  KeepIfFits(buf, n);
  if (buf.capacity() == 0 && n >= PixelBuffer::allocator_type::kLargeFrom) buf.resize(n);
  else buf.assign(n, 0);
}
