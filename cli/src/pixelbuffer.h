// Whole-image buffers that the step after their allocation fills entirely: growing one leaves
// the new bytes as the allocator gives them, instead of clearing hundreds of megabytes that are
// overwritten at once (assign(n, 0) still clears where a step needs zeros).
#pragma once
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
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

// Makes buf n bytes whose contents the caller overwrites whole: the memory it already holds is
// kept when large enough, and nothing is copied or cleared. Throws std::bad_alloc.
inline void SizeForOverwrite(PixelBuffer &buf, size_t n) {
  if (buf.capacity() < n) PixelBuffer().swap(buf);  // the old bytes are not worth moving
  buf.clear();
  buf.resize(n);
}
