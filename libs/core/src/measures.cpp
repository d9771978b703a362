// Small operations around one-bit masks and bracketed sets: mask merge and compare, counts of
// well-exposed pixels, block copies out of an image, a grey edge-preserving smoothing and a
// mask of strong local gradients. Masks hold pixel n at bit 0x80 >> (n % 8) of byte n / 8.
#include "vantelo-core.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Column or row bound of a caller's rectangle: trunc(v), or -1 for a value that is not a
// number or lies beyond any int (the caller's rectangle is then refused).
int RectBound(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return -1;
  return static_cast<int>(v);
}

inline void SetMaskBit(unsigned char *mask, size_t n) { mask[n >> 3] |= static_cast<unsigned char>(0x80u >> (n & 7)); }

}  // namespace

extern "C" {

VL_EXPORT int mergeBlocksWithOr(int length, const unsigned char *source, unsigned char *destination) {
  if (length <= 0 || !source || !destination) return 0;
  for (int i = 0; i < length; ++i) destination[i] |= source[i];
  return length;
}

VL_EXPORT int memBlocksEqual(const void *first, const void *second, size_t length) {
  if (length == 0) return 0;
  if (!first || !second) return 1;
  return std::memcmp(first, second, length) == 0 ? 0 : 1;
}

VL_EXPORT int getWellExposedCount(int rowStride, int height, int count, int lowLevel, int highLevel, uint64_t *counts,
                                  float x0, float y0, float x1, float y1, const unsigned char *images) {
  if (count <= 0) return 0;
  if (!counts || !images || rowStride < 3 || height < 1) return VL_ERR_ARG;
  // The rectangle must lie inside the image (rowStride / 3 whole pixels a row); an empty one
  // (right or bottom edge not past the left or top) counts nothing.
  const int left = RectBound(x0), top = RectBound(y0), right = RectBound(x1), bottom = RectBound(y1);
  const int width = rowStride / 3;
  if (left < 0 || top < 0 || right < 0 || bottom < 0 || left > width || right > width || top > height ||
      bottom > height)
    return VL_ERR_ARG;
  const size_t imageLen = static_cast<size_t>(height) * static_cast<size_t>(rowStride);
  for (int i = 0; i < count; ++i) {
    uint64_t n = 0;
    for (int y = top; y < bottom; ++y) {
      const unsigned char *row = images + static_cast<size_t>(i) * imageLen + static_cast<size_t>(y) * rowStride;
      for (int x = left; x < right; ++x) {
        const unsigned char *p = row + 3 * static_cast<size_t>(x);
        const int L = 54 * p[0] + 183 * p[1] + 19 * p[2];
        if (L > lowLevel && L < highLevel) ++n;
      }
    }
    counts[i] = n;
  }
  return count;
}

VL_EXPORT int cropAndMoveImage(const unsigned char *source, unsigned char *destination, int width, int height,
                               int sourceRowPixels, int factor, int sourceStart, int destinationIndex, int bpsIn,
                               int bpsOut, int sppIn, int sppOut) {
  if (!source || !destination || width <= 0 || height <= 0) return 0;
  // Offsets that would step before the buffers or rows narrower than the block are refused; a
  // pixel with more than one output sample needs room for three.
  if (sourceRowPixels < width || destinationIndex < 0 || sourceStart < 0 || factor < 0) return VL_ERR_ARG;
  if ((bpsIn == 8 || bpsIn == 16) && (sppOut == 2 || sppOut < 1 || sppIn < (sppOut > 1 ? 3 : 1))) return VL_ERR_ARG;
  const size_t w = static_cast<size_t>(width);
  const size_t rowPixels = static_cast<size_t>(sourceRowPixels);
  const size_t p = sppOut > 1 ? 1 : 0;
  if (bpsIn == 8 || bpsIn == 16) {
    const size_t srcRow = rowPixels * static_cast<size_t>(sppIn);
    const size_t outSpp = static_cast<size_t>(sppOut);
    const size_t dstBase = static_cast<size_t>(destinationIndex) * static_cast<size_t>(height) * w * outSpp;
    const size_t start = static_cast<size_t>(sourceStart);
    for (int y = 0; y < height; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const size_t s = start + static_cast<size_t>(y) * srcRow + x * static_cast<size_t>(sppIn);
        const size_t d = dstBase + (static_cast<size_t>(y) * w + x) * outSpp;
        for (size_t k = 0; k < 3; ++k) {
          const size_t si = s + k * p, di = d + k * p;
          if (bpsIn == 8) {
            destination[di] = source[si];
          } else {
            uint16_t v;
            std::memcpy(&v, source + 2 * si, 2);
            if (bpsOut == 8)
              destination[di] = static_cast<unsigned char>(v >> 8);
            else
              std::memcpy(destination + 2 * di, &v, 2);
          }
        }
      }
    }
  } else if (bpsIn == 32) {
    // Row-planar RGBE: each plane of a source row moves to the same plane of the destination row.
    const unsigned char *src = source + static_cast<size_t>(destinationIndex) * rowPixels * static_cast<size_t>(factor);
    for (int y = 0; y < height; ++y) {
      const unsigned char *s = src + static_cast<size_t>(y) * 4 * rowPixels;
      unsigned char *d = destination + static_cast<size_t>(y) * 4 * w;
      for (size_t k = 0; k < 4; ++k) std::memcpy(d + k * w, s + k * rowPixels, w);
    }
  }
  return 0;
}

VL_EXPORT int smooth_image(int width, int height, int spp, int rowStride, const unsigned char *image,
                           unsigned char *out) {
  if (width <= 40 || height <= 40) return VL_ERR_SMALL;
  if (!image || !out || spp < 1) return VL_ERR_ARG;
  const size_t w = static_cast<size_t>(width);
  std::unique_ptr<unsigned char[]> grey(new (std::nothrow) unsigned char[w * static_cast<size_t>(height)]);
  if (!grey) return VL_ERR_MEMORY;
  const size_t step = w * static_cast<size_t>(spp) > static_cast<size_t>(rowStride) ? w * static_cast<size_t>(spp)
                                                                                      : static_cast<size_t>(rowStride);
  const int gi = (spp - 1) / 2, bi = spp - 1;
  for (int y = 0; y < height; ++y) {
    const unsigned char *s = image + static_cast<size_t>(y) * step;
    unsigned char *g = grey.get() + static_cast<size_t>(y) * w;
    for (int x = 0; x < width; ++x, s += spp) {
      const float v = static_cast<float>(0.2 * s[0] + 0.65 * s[gi] + 0.15 * s[bi]);
      g[x] = static_cast<unsigned char>(static_cast<int>(v));
    }
  }

  // Per column a 256-bin histogram of the 41 x 41 window (clipped to the image), slid down one
  // row at a time: the entering bottom row is added and the leaving top row removed.
  const int kRadius = 20;
  int hist[256];
  for (int x = 0; x < width; ++x) {
    const int x0 = x - kRadius < 0 ? 0 : x - kRadius;
    const int x1 = x + kRadius >= width ? width - 1 : x + kRadius;
    std::memset(hist, 0, sizeof hist);
    for (int y = 0; y <= kRadius && y < height; ++y) {
      const unsigned char *g = grey.get() + static_cast<size_t>(y) * w;
      for (int i = x0; i <= x1; ++i) ++hist[g[i]];
    }
    for (int y = 0; y < height; ++y) {
      if (y > 0) {
        const int enter = y + kRadius, leave = y - kRadius - 1;
        if (enter < height) {
          const unsigned char *g = grey.get() + static_cast<size_t>(enter) * w;
          for (int i = x0; i <= x1; ++i) ++hist[g[i]];
        }
        if (leave >= 0) {
          const unsigned char *g = grey.get() + static_cast<size_t>(leave) * w;
          for (int i = x0; i <= x1; ++i) --hist[g[i]];
        }
      }
      const int c = grey[static_cast<size_t>(y) * w + x];
      const int lo = c - 30 < 0 ? 0 : c - 30;
      const int hi = c + 29 > 255 ? 255 : c + 29;
      int n = 0, sum = 0;
      for (int v = lo; v <= hi; ++v) {
        n += hist[v];
        sum += v * hist[v];
      }
      out[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(sum / n);
    }
  }
  return height;
}

VL_EXPORT int thresholded_gradient_mask(int threshold, int width, int height, const unsigned char *grey,
                                        unsigned char *mask) {
  if (height <= 0) return 0;
  if (width <= 0 || !grey || !mask) return VL_ERR_ARG;
  const size_t w = static_cast<size_t>(width);
  const int64_t limit = 4 * static_cast<int64_t>(threshold);
  for (int y = 1; y < height; ++y) {
    const unsigned char *row = grey + static_cast<size_t>(y) * w;
    const unsigned char *above = row - w;
    for (int x = 1; x + 1 < width; ++x) {
      const int c = row[x];
      const int g = std::abs(c - row[x - 1]) + std::abs(c - above[x - 1]) + std::abs(c - above[x]) +
                    std::abs(c - above[x + 1]);
      if (g > limit) SetMaskBit(mask, static_cast<size_t>(y) * w + static_cast<size_t>(x));
    }
  }
  // A frame: the bytes of the first row and those from the first pixel of the last row on, and
  // the first and last pixel of every row.
  if (width >= 8) {
    std::memset(mask, 255, w / 8);
    std::memset(mask + w * static_cast<size_t>(height - 1) / 8, 255, w / 8);
  }
  for (int y = 0; y < height; ++y) {
    SetMaskBit(mask, static_cast<size_t>(y) * w);
    SetMaskBit(mask, static_cast<size_t>(y) * w + w - 1);
  }
  return height;
}

}  // extern "C"
