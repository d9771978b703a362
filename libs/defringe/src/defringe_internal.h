// Helpers shared by the units of vantelo-defringe: size checks of the float planes, scratch that
// is either the caller's or owned for the duration of a call, and rounding into integer samples.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "vantelo-defringe.h"

namespace vl_ca {

inline size_t Pixels(int Sx, int Sy) { return static_cast<size_t>(Sx) * static_cast<size_t>(Sy); }

// 0 when a plane of Sx x Sy may be matched; -1 for sizes that are not positive or too large for
// the 16-bit mask offsets, -5 for planes whose control cells would be narrower than 4 pixels.
inline int CheckSides(int Sx, int Sy) {
  if (Sx <= 0 || Sy <= 0 || Sx > VL_CA_MAX_SIDE || Sy > VL_CA_MAX_SIDE) return VL_ERR_ARG;
  if (Sx < VL_CA_MIN_SIDE || Sy < VL_CA_MIN_SIDE) return VL_ERR_SMALL;
  return 0;
}

// Memory owned for one call (malloc'd, so that failure is a code rather than an exception).
template <typename T>
class Owned {
 public:
  Owned() = default;
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
  ~Owned() { std::free(p_); }
  // Allocates n elements (zero-filled when asked); false when the memory cannot be had.
  bool Alloc(size_t n, bool zero = false) {
    std::free(p_);
    p_ = static_cast<T *>(zero ? std::calloc(n ? n : 1, sizeof(T)) : std::malloc((n ? n : 1) * sizeof(T)));
    return p_ != nullptr;
  }
  void Release() {
    std::free(p_);
    p_ = nullptr;
  }
  T *get() const { return p_; }

 private:
  T *p_ = nullptr;
};

// (int)(v + 0.5) held to 0..hi; NaN gives 0.
inline int RoundClamp(float v, int hi) {
  const float r = v + 0.5f;
  if (!(r >= 0.0f)) return 0;
  if (r >= static_cast<float>(hi)) return hi;
  return static_cast<int>(r);
}

// True when the record of the control grid displaces nothing.
inline bool RecordIsZero(const float *rec) {
  for (int i = 0; i < LenOptimElastic; ++i)
    if (rec[i] != 0.0f) return false;
  return true;
}

}  // namespace vl_ca
