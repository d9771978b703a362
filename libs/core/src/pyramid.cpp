// Gaussian and Laplacian pyramid primitives on 16-bit signed and 8-bit levels (integer
// arithmetic only), the pyramid buffer size, and a separable Gaussian blur of an 8-bit plane.
#include "vantelo-core.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pyramid_rows.h"

namespace {

inline size_t Sz(int v) { return static_cast<size_t>(v); }

// Result of the reduce functions: the destination rows before the separately handled last row
// of an odd source height, at least 1.
inline int ReduceResult(int srcHeight, int dstHeight) {
  const int r = (srcHeight % 2 == 0) ? dstHeight : dstHeight - 1;
  return r < 1 ? 1 : r;
}

// One reduce step over every destination row.
template <typename T, class Combine>
void Reduce(int sw, int sh, int dw, int dh, int spp, const T *src, T *dst, Combine combine) {
  vl_internal::ReduceRows(sw, sh, dw, spp, src, dst, 0, dh, combine);
}

// One expansion step over every big row. Store(bigSample, value) writes (upsample) or subtracts
// (diff).
template <typename T, class Store>
int Expand(int bw, int bh, int sw, int sh, int spp, const T *small, T *big, Store store) {
  if (spp != 1 && spp != 3) return -1;
  if (bh <= 0) return 0;
  if (bw <= 0 || sw <= 0 || sh <= 0) return bh;
  for (int y = 0; y < bh; ++y) vl_internal::ExpandRow(bw, sw, sh, spp, small, y, big + Sz(y) * Sz(bw) * Sz(spp), store);
  return bh;
}

}  // namespace

extern "C" {

VL_EXPORT uint64_t pyram_len2(int width, int height) {
  int64_t product = static_cast<int64_t>(width) * static_cast<int64_t>(height);
  if (product <= 0) return 0;
  const float area = static_cast<float>(product);
  const float len = static_cast<float>(static_cast<double>(area) * 1.5 + 0.5);
  return static_cast<uint64_t>(len);
}

int pyram_fit_levels(int width, int height, int maxLevels) {
  if (width <= 0 || height <= 0 || maxLevels <= 0) return 0;
  const uint64_t capacity = pyram_len2(width, height);
  uint64_t total = 0;
  uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  int levels = 0;
  while (levels < maxLevels) {
    const uint64_t size = w * h;
    if (total + size > capacity) break;
    total += size;
    ++levels;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return levels;
}

// Only edge replication is implemented: a non-zero border flag is treated like 0.
VL_EXPORT int vl_short_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp, int border,
                                  size_t srcOff, size_t dstOff, int16_t *buffer) {
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || spp <= 0) return 0;
  Reduce(srcWidth, srcHeight, dstWidth, dstHeight, spp, buffer + srcOff, buffer + dstOff,
         vl_internal::ShortReduce);
  return ReduceResult(srcHeight, dstHeight);
}

VL_EXPORT int vl_uchar_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp, int border,
                                  size_t srcOff, size_t dstOff, unsigned char *buffer) {
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || spp <= 0) return 0;
  Reduce(srcWidth, srcHeight, dstWidth, dstHeight, spp, buffer + srcOff, buffer + dstOff,
         vl_internal::ByteReduce);
  return ReduceResult(srcHeight, dstHeight);
}

VL_EXPORT int vl_short_diff(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int spp, int border,
                            const int16_t *small, int16_t *big) {
  return Expand(bigWidth, bigHeight, smallWidth, smallHeight, spp, small, big, vl_internal::SubtractExpansion);
}

VL_EXPORT int vl_short_upsample(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int spp, int border,
                                const int16_t *small, int16_t *big) {
  return Expand(bigWidth, bigHeight, smallWidth, smallHeight, spp, small, big,
                [](int16_t &o, int v) { o = static_cast<int16_t>(v); });
}

VL_EXPORT int vl_uchar_diff(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int spp, int border,
                            const unsigned char *small, unsigned char *big) {
  return Expand(bigWidth, bigHeight, smallWidth, smallHeight, spp, small, big,
                [](unsigned char &o, int v) { o = static_cast<unsigned char>(o - v); });
}

VL_EXPORT int vl_uchar_upsample(int bigWidth, int bigHeight, int smallWidth, int smallHeight, int spp, int border,
                                const unsigned char *small, unsigned char *big) {
  return Expand(bigWidth, bigHeight, smallWidth, smallHeight, spp, small, big,
                [](unsigned char &o, int v) { o = static_cast<unsigned char>(v); });
}

// The plane is one byte per pixel whatever the step (the system only passes 1).
VL_EXPORT int vl_downtower(int radius, int width, int height, int step, int bps, int unused,
                           const unsigned char *src, unsigned char *dst) {
  if (width <= 0 || height <= 0) return 0;
  const size_t w = Sz(width), h = Sz(height);
  if (radius < 1) {
    // A zero radius would divide by zero in the kernel (and a negative one size it below
    // zero): the blur of radius 0 is the plane itself.
    std::fprintf(stderr, "vl_downtower bps: %d -  %zu x %zu -  radius: %zu  %zu\n", bps, w, h, Sz(0), Sz(1));
    if (bps != 8) return -2;
    if (src != dst) std::memmove(dst, src, w * h);
    return height;
  }
  const size_t r = Sz(radius);
  const size_t taps = 2 * r + 1;
  float *kernel = static_cast<float *>(std::malloc(taps * sizeof(float)));
  unsigned char *scratch = static_cast<unsigned char *>(std::malloc(w * h));
  float *acc = static_cast<float *>(std::malloc(w * sizeof(float)));
  if (!kernel || !scratch || !acc) {
    std::free(kernel);
    std::free(scratch);
    std::free(acc);
    return -4;
  }
  std::fprintf(stderr, "vl_downtower bps: %d -  %zu x %zu -  radius: %zu  %zu\n", bps, w, h, r, taps);
  if (bps != 8) {
    std::free(kernel);
    std::free(scratch);
    std::free(acc);
    return -2;
  }
  for (size_t i = 0; i < taps; ++i) {
    const double t = (static_cast<double>(i) - static_cast<double>(r)) / static_cast<double>(r);
    kernel[i] = static_cast<float>(std::exp(-2.0 * t * t));
  }
  for (size_t i = r; i < taps; ++i) std::fprintf(stderr, "%1.2f  ", kernel[i]);
  std::fprintf(stderr, "\n");
  float full = 0.0f;
  for (size_t i = 0; i < taps; ++i) full += kernel[i];

  auto toByte = [](float v) -> unsigned char {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(v);
  };

  // Horizontal pass. Inside the row the whole kernel applies; near the ends the weights are
  // summed over the taps that land inside (in tap order, like the full sum).
  for (size_t y = 0; y < h; ++y) {
    const unsigned char *s = src + y * w;
    unsigned char *o = scratch + y * w;
    for (size_t x = 0; x < w; ++x) {
      float sum = 0.0f;
      const bool inside = x >= r && x + r < w;
      if (inside) {
        const unsigned char *p = s + x - r;
        for (size_t i = 0; i < taps; ++i) sum += kernel[i] * static_cast<float>(p[i]);
        o[x] = toByte(sum / full);
      } else {
        float ws = 0.0f;
        for (size_t i = 0; i < taps; ++i) {
          const int64_t sx = static_cast<int64_t>(x) - static_cast<int64_t>(r) + static_cast<int64_t>(i);
          if (sx < 0 || sx >= static_cast<int64_t>(w)) continue;
          sum += kernel[i] * static_cast<float>(s[sx]);
          ws += kernel[i];
        }
        o[x] = ws > 0.0f ? toByte(sum / ws) : 0;
      }
    }
  }
  // Vertical pass, row by row: the taps are added to a row of accumulators in the same order as
  // a per-pixel column walk would add them.
  for (size_t y = 0; y < h; ++y) {
    std::memset(acc, 0, w * sizeof(float));
    float ws = 0.0f;
    for (size_t i = 0; i < taps; ++i) {
      const int64_t sy = static_cast<int64_t>(y) - static_cast<int64_t>(r) + static_cast<int64_t>(i);
      if (sy < 0 || sy >= static_cast<int64_t>(h)) continue;
      const float k = kernel[i];
      const unsigned char *s = scratch + static_cast<size_t>(sy) * w;
      for (size_t x = 0; x < w; ++x) acc[x] += k * static_cast<float>(s[x]);
      ws += k;
    }
    unsigned char *o = dst + y * w;
    for (size_t x = 0; x < w; ++x) o[x] = ws > 0.0f ? toByte(acc[x] / ws) : 0;
  }
  std::free(kernel);
  std::free(scratch);
  std::free(acc);
  return height;
}

}  // extern "C"
