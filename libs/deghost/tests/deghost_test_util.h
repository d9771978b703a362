// Helpers of the deghosting tests: pyramid sizes, calls of vl_deghost with the programs' shape,
// RGBE decoding and neighbourhood tests on the ghost mask.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vantelo-deghost.h"

namespace deghost_test {

// Pixels of a whole pyramid down to the level the deghosting uses for this size and output.
inline size_t PyramidPixels(int w, int h, bool rgbeOut = true) {
  const int shorter = w < h ? w : h;
  int n = static_cast<int>(static_cast<float>(std::log(static_cast<double>(shorter)) / std::log(2.0))) - 1;
  if (rgbeOut && n > 5) --n;
  size_t total = 0;
  for (int r = 0; r <= (n > 0 ? n : 0); ++r) {
    total += static_cast<size_t>(w) * h;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return total;
}

struct Run {
  int rc = 0;
  std::vector<unsigned char> out;
  float minMaxMoy[3] = {0, 0, 0};
};

// vl_deghost as the programs call it for an RGBE merge: references (8-bit) then the merged image
// in `images`, one mask plane per reference.
inline Run DeghostHdr(int w, int h, int kMax, std::vector<unsigned char> images, std::vector<float> times,
                      std::vector<unsigned char> mask, float adjust0 = 0.0f) {
  Run r;
  const size_t len = PyramidPixels(w, h);
  r.out.assign(2 * 3 * len, 0);
  float adjust[20] = {0};
  adjust[0] = adjust0;
  optim_param_struct opt{};
  r.rc = vl_deghost(opt, nullptr, adjust, kMax, w, h, 0, 0, 3, 32, 32, 16, 32, len, 0, 0.0f, times.data(),
                    images.data(), nullptr, reinterpret_cast<char *>(mask.data()), r.minMaxMoy, r.out.data());
  return r;
}

// One colour of a row-planar RGBE image, at the files' scale.
inline double Rgbe(const unsigned char *img, int w, int x, int y, int c) {
  const unsigned char *row = img + static_cast<size_t>(y) * 4 * w;
  const int e = row[3 * w + x];
  return e == 0 ? 0.0 : std::ldexp(row[c * w + x], e - 136);
}
inline double RgbeLum(const unsigned char *img, int w, int x, int y) {
  return 0.2 * Rgbe(img, w, x, y, 0) + 0.7 * Rgbe(img, w, x, y, 1) + 0.1 * Rgbe(img, w, x, y, 2);
}

inline bool Bit(const std::vector<unsigned char> &mask, size_t n) { return (mask[n >> 3] & (0x80 >> (n & 7))) != 0; }
inline void SetBit(std::vector<unsigned char> &mask, size_t n) { mask[n >> 3] |= static_cast<unsigned char>(0x80 >> (n & 7)); }

// Count of marked pixels in every (2r + 1)^2 square, through a summed-area table.
class MaskBoxes {
 public:
  MaskBoxes(const std::vector<unsigned char> &mask, int w, int h) : w_(w), h_(h), sat_((w + 1) * static_cast<size_t>(h + 1), 0) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        sat_[(y + 1) * static_cast<size_t>(w + 1) + x + 1] = Bit(mask, static_cast<size_t>(y) * w + x) +
                                                              sat_[y * static_cast<size_t>(w + 1) + x + 1] +
                                                              sat_[(y + 1) * static_cast<size_t>(w + 1) + x] -
                                                              sat_[y * static_cast<size_t>(w + 1) + x];
  }
  // Marked pixels within r of (x, y) (the square clipped to the image) and the square's size.
  long Marked(int x, int y, int r, long *area) const {
    const int x0 = x - r < 0 ? 0 : x - r, y0 = y - r < 0 ? 0 : y - r;
    const int x1 = x + r + 1 > w_ ? w_ : x + r + 1, y1 = y + r + 1 > h_ ? h_ : y + r + 1;
    *area = static_cast<long>(x1 - x0) * (y1 - y0);
    auto at = [&](int xx, int yy) { return sat_[yy * static_cast<size_t>(w_ + 1) + xx]; };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  }
  bool AllMarked(int x, int y, int r) const {
    long area;
    return x - r >= 0 && y - r >= 0 && x + r < w_ && y + r < h_ && Marked(x, y, r, &area) == area;
  }
  bool NoneMarked(int x, int y, int r) const {
    long area;
    return Marked(x, y, r, &area) == 0;
  }

 private:
  int w_, h_;
  std::vector<long> sat_;
};

}  // namespace deghost_test
