// Helpers of the display-bitmap tests: the product and exponent tables callers pass, bitmaps
// with a sentinel past their last byte, small images, RGBE pixels and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testdata.h"
#include "vantelo-colour.h"

namespace colour_test {

// The table every caller passes: entry a * 256 + b = (a * b) >> 8.
inline const std::vector<unsigned char> &ProductTable() {
  static const std::vector<unsigned char> table = [] {
    std::vector<unsigned char> t(65536);
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) t[a * 256 + b] = static_cast<unsigned char>((a * b) >> 8);
    return t;
  }();
  return table;
}

// The exponent table the GUI passes: 2^(i - 128).
inline const std::vector<float> &ExpLut() {
  static const std::vector<float> lut = [] {
    std::vector<float> l(256);
    for (int i = 0; i < 256; ++i) l[i] = std::ldexp(1.0f, i - 128);
    return l;
  }();
  return lut;
}

// A display bitmap of h rows of `stride` bytes, filled with `fill`, followed by guard bytes that
// must stay as they are.
struct Bitmap {
  int w, h, stride;
  std::vector<unsigned char> bytes;
  static constexpr size_t kGuard = 64;
  Bitmap(int w_, int h_, int stride_ = 0, unsigned char fill = 0x5A)
      : w(w_), h(h_), stride(stride_ ? stride_ : ((3 * w_ + 3) / 4) * 4),
        bytes(static_cast<size_t>(h_) * stride + kGuard, fill) {
    std::memset(bytes.data() + static_cast<size_t>(h) * stride, 0xA5, kGuard);
  }
  unsigned char *data() { return bytes.data(); }
  const unsigned char *Px(int x, int y) const { return bytes.data() + static_cast<size_t>(y) * stride + 3 * x; }
  bool GuardIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[static_cast<size_t>(h) * stride + i] != 0xA5) return false;
    return true;
  }
  // The w x h pixels, row by row, without padding.
  std::vector<unsigned char> Pixels() const {
    std::vector<unsigned char> out;
    for (int y = 0; y < h; ++y) out.insert(out.end(), Px(0, y), Px(0, y) + 3 * w);
    return out;
  }
};

// An interleaved 8-bit image with `spp` samples per pixel and rows of `stride` bytes, sample k of
// pixel (x, y) = f(x, y, k); padding bytes hold 0xEE.
inline std::vector<unsigned char> MakeImage8(int w, int h, int spp, int stride,
                                             const std::function<int(int, int, int)> &f) {
  std::vector<unsigned char> img(static_cast<size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < spp; ++k)
        img[static_cast<size_t>(y) * stride + x * spp + k] = static_cast<unsigned char>(f(x, y, k));
  return img;
}

// The same pixels as 16-bit little-endian samples (stride in samples): high byte from f, low
// byte a pattern that must never show.
inline std::vector<unsigned char> MakeImage16(int w, int h, int spp, int strideSamples,
                                              const std::function<int(int, int, int)> &f) {
  std::vector<unsigned char> img(2 * static_cast<size_t>(strideSamples) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < spp; ++k) {
        const size_t s = static_cast<size_t>(y) * strideSamples + x * spp + k;
        img[2 * s] = static_cast<unsigned char>(x * 37 + y * 11 + k * 3 + 1);  // low byte
        img[2 * s + 1] = static_cast<unsigned char>(f(x, y, k));
      }
  return img;
}

// Row-planar RGBE of w x h pixels given as (red mantissa, green, blue, exponent).
struct Rgbe {
  unsigned char r, g, b, e;
};
inline std::vector<unsigned char> MakeRgbe(int w, int h, const std::function<Rgbe(int, int)> &f) {
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgbe p = f(x, y);
      unsigned char *row = img.data() + 4 * static_cast<size_t>(w) * y;
      row[x] = p.r;
      row[w + x] = p.g;
      row[2 * w + x] = p.b;
      row[3 * w + x] = p.e;
    }
  return img;
}

// A scratch folder removed with its files when the test ends.
struct Scratch {
  std::string path = vantelo_test::ScratchDir();
  ~Scratch() {
    std::error_code ec;
    if (path.rfind("/tmp/vantelo-test-", 0) == 0) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace colour_test
