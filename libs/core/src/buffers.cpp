// Moving pixel rows between layouts: 16-to-8-bit reduction, strided row copies, bracketed-set
// slots, in-place row padding, channel swaps, and a power-curve display rendering of RGBE.
#include "vantelo-core.h"

#include <cmath>
#include <cstring>

namespace {

inline size_t Sz(int v) { return static_cast<size_t>(v); }

// High byte of 16-bit sample k of a buffer in host byte order. Callers hand these routines byte
// buffers as often as 16-bit ones, so the sample is read as bytes, never through a cast.
inline unsigned char High8(const unsigned char *samples, size_t k) {
  uint16_t v;
  std::memcpy(&v, samples + 2 * k, 2);
  return static_cast<unsigned char>(v >> 8);
}

// Display byte of one RGBE component: 256 * x^exponent (x = mantissa * c, single precision),
// widened to double for the power, rounded to float, limited to 0..255 and truncated.
inline unsigned char GammaByte(int mantissa, float c, float exponent) {
  const float x = static_cast<float>(mantissa) * c;
  float y = static_cast<float>(256.0 * std::pow(static_cast<double>(x), static_cast<double>(exponent)));
  if (!(y <= 255.0f)) y = 255.0f;  // also catches NaN, which pow never gives here
  if (y < 0.0f) y = 0.0f;
  return static_cast<unsigned char>(y);
}

// Shared body of the three RGBE display renderers. The power is evaluated once per
// (exponent byte, mantissa) pair actually met, so a whole photograph costs at most 64K pow calls.
void RenderRgbe(int width, int height, const float *lut, const unsigned char *rgbe, unsigned char *out,
                size_t outStride, float scale, float exponent) {
  unsigned char table[256][256];
  bool built[256] = {};
  const size_t w = Sz(width);
  for (int y = 0; y < height; ++y) {
    const unsigned char *row = rgbe + Sz(y) * 4 * w;
    const unsigned char *pr = row, *pg = row + w, *pb = row + 2 * w, *pe = row + 3 * w;
    unsigned char *o = out + Sz(y) * outStride;
    for (size_t x = 0; x < w; ++x, o += 3) {
      const int e = pe[x];
      if (e == 0) {
        o[0] = o[1] = o[2] = 0;
        continue;
      }
      if (!built[e]) {
        const float c = scale * lut[e];
        for (int m = 0; m < 256; ++m) table[e][m] = GammaByte(m, c, exponent);
        built[e] = true;
      }
      o[0] = table[e][pb[x]];
      o[1] = table[e][pg[x]];
      o[2] = table[e][pr[x]];
    }
  }
}

}  // namespace

extern "C" {

VL_EXPORT int from16to8(int width, int height, int spp, int rowBytes, void *buffer) {
  if (height <= 0) return 0;
  // Reading sample k (bytes 2k, 2k + 1) before writing byte k keeps the in-place walk safe.
  const unsigned char *in = static_cast<const unsigned char *>(buffer);
  unsigned char *out = static_cast<unsigned char *>(buffer);
  const size_t samples = Sz(height) * Sz(rowBytes / 2);
  for (size_t k = 0; k < samples; ++k) {
    uint16_t v;
    std::memcpy(&v, in + 2 * k, 2);
    out[k] = static_cast<unsigned char>(v >> 8);
  }
  return height;
}

VL_EXPORT int from16to8copy(int width, int height, int unused, int rowBytes, const void *src,
                            unsigned char *dst) {
  if (height <= 0) return 0;
  const unsigned char *in = static_cast<const unsigned char *>(src);
  const size_t samples = Sz(height) * Sz(rowBytes) / 2;
  for (size_t k = 0; k < samples; ++k) dst[k] = High8(in, k);
  return height;
}

VL_EXPORT int load16to8(int slot, int width, int height, int srcStride, int spp, const void *src,
                        unsigned char *set) {
  if (height <= 0) return 0;
  const size_t rowLen = Sz(width) * Sz(spp);
  unsigned char *d = set + Sz(slot) * rowLen * Sz(height);
  for (int y = 0; y < height; ++y, d += rowLen) {
    const unsigned char *s = static_cast<const unsigned char *>(src) + 2 * Sz(y) * Sz(srcStride);
    for (size_t k = 0; k < rowLen; ++k) d[k] = High8(s, k);
  }
  return height;
}

VL_EXPORT int generateOriginalFrom16Bit(int width, int height, int srcStride, int dstStrideBytes, int spp,
                                        const void *src, unsigned char *dst) {
  if (height <= 0) return 0;
  const size_t rowLen = Sz(width) * Sz(spp);
  for (int y = 0; y < height; ++y) {
    const unsigned char *s = static_cast<const unsigned char *>(src) + 2 * Sz(y) * Sz(srcStride);
    unsigned char *d = dst + Sz(y) * Sz(dstStrideBytes);
    for (size_t k = 0; k < rowLen; ++k) d[k] = High8(s, k);
  }
  return height;
}

VL_EXPORT int copyImageRows(int height, int bytesPerRow, int srcStrideBytes, int dstStrideBytes,
                            const void *src, void *dst) {
  if (height <= 0) return 0;
  const unsigned char *s = static_cast<const unsigned char *>(src);
  unsigned char *d = static_cast<unsigned char *>(dst);
  if (bytesPerRow <= 0) return height;
  for (int y = 0; y < height; ++y)
    std::memcpy(d + Sz(y) * Sz(dstStrideBytes), s + Sz(y) * Sz(srcStrideBytes), Sz(bytesPerRow));
  return height;
}

VL_EXPORT int copyAndConvertImageRows(int width, int height, int srcStride, int dstStride, int spp, int bps,
                                      int swap, const void *src, void *dst) {
  if (!swap) {
    const int bytes = bps / 8;
    const int samples = srcStride < dstStride ? srcStride : dstStride;
    copyImageRows(height, samples * bytes, srcStride * bytes, dstStride * bytes, src, dst);
    return 0;
  }
  if (spp != 3 || (bps != 8 && bps != 16)) return -1;
  if (height <= 0) return 0;
  for (int y = 0; y < height; ++y) {
    if (bps == 8) {
      const unsigned char *s = static_cast<const unsigned char *>(src) + Sz(y) * Sz(srcStride);
      unsigned char *d = static_cast<unsigned char *>(dst) + Sz(y) * Sz(dstStride);
      for (int x = 0; x < width; ++x, s += 3, d += 3) {
        const unsigned char a = s[0], b = s[1], c = s[2];
        d[0] = c;
        d[1] = b;
        d[2] = a;
      }
    } else {
      const uint16_t *s = static_cast<const uint16_t *>(src) + Sz(y) * Sz(srcStride);
      uint16_t *d = static_cast<uint16_t *>(dst) + Sz(y) * Sz(dstStride);
      for (int x = 0; x < width; ++x, s += 3, d += 3) {
        const uint16_t a = s[0], b = s[1], c = s[2];
        d[0] = c;
        d[1] = b;
        d[2] = a;
      }
    }
  }
  return height;
}

VL_EXPORT int loadrows(int slot, int width, int height, int srcStride, int spp, int bps, const void *src,
                       void *set) {
  if (height <= 0) return 0;
  const size_t bytes = Sz(bps / 8);
  const size_t rowBytes = Sz(width) * Sz(spp) * bytes;
  unsigned char *d = static_cast<unsigned char *>(set) + Sz(slot) * rowBytes * Sz(height);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  const size_t srcRow = Sz(srcStride) * bytes;
  for (int y = 0; y < height; ++y) std::memcpy(d + Sz(y) * rowBytes, s + Sz(y) * srcRow, rowBytes);
  return height;
}

VL_EXPORT int fillRowStride(int unused1, int height, int unused2, int bps, int rowLength, int stride,
                            const void *src, void *dst) {
  if (rowLength == stride) return 0;
  if (height <= 0) return 0;
  if (stride < rowLength || rowLength < 0) return -1;  // would write before each row's start
  const size_t rowBytes = Sz(rowLength) * Sz(bps) / 8;
  const size_t strideBytes = Sz(stride) * Sz(bps) / 8;
  const unsigned char *s = static_cast<const unsigned char *>(src);
  unsigned char *d = static_cast<unsigned char *>(dst);
  // Bottom-up: a destination row never reaches into a packed source row that is still to move,
  // so the expansion also works in place. The padding is cleared before its row is moved,
  // because in place it still holds packed data of later rows, which have moved already.
  for (int y = height - 1; y >= 0; --y) {
    unsigned char *drow = d + Sz(y) * strideBytes;
    std::memset(drow + rowBytes, 0, strideBytes - rowBytes);
    std::memmove(drow, s + Sz(y) * rowBytes, rowBytes);
  }
  return height;
}

VL_EXPORT int bgr2rgb(int width, int height, int stride, int spp, int bps, void *buffer) {
  if ((bps != 8 && bps != 16) || spp < 3) return 0;
  if (height <= 0) return 0;
  const size_t rowSamples = Sz(width) * Sz(spp);
  const size_t advance = rowSamples >= Sz(stride) ? rowSamples : Sz(stride);
  for (int y = 0; y < height; ++y) {
    if (bps == 8) {
      unsigned char *p = static_cast<unsigned char *>(buffer) + Sz(y) * advance;
      for (int x = 0; x < width; ++x, p += spp) {
        const unsigned char t = p[0];
        p[0] = p[2];
        p[2] = t;
      }
    } else {
      uint16_t *p = static_cast<uint16_t *>(buffer) + Sz(y) * advance;
      for (int x = 0; x < width; ++x, p += spp) {
        const uint16_t t = p[0];
        p[0] = p[2];
        p[2] = t;
      }
    }
  }
  return height;
}

VL_EXPORT int applyGammaToHDR(int width, int height, const float *lut, int padBytes, const unsigned char *rgbe,
                              unsigned char *out) {
  if (height <= 0) return 0;
  RenderRgbe(width, height, lut, rgbe, out, Sz(width) * 3 + Sz(padBytes), 0.6004653f, 0.45f);
  return height;
}

VL_EXPORT int getTonemappedRep(int width, int height, const float *lut, const unsigned char *rgbe,
                               unsigned char *out, float scale) {
  if (height <= 0) return 0;
  RenderRgbe(width, height, lut, rgbe, out, Sz(width) * 3, scale, 0.45454544f);
  return height;
}

VL_EXPORT int generateOriginalFromHDR(int width, int height, int dstStrideBytes, int unused, const float *lut,
                                      const unsigned char *rgbe, float exponent, float unused2, float scale,
                                      unsigned char *out) {
  if (height <= 0) return 0;
  RenderRgbe(width, height, lut, rgbe, out, Sz(dstStrideBytes), scale, exponent);
  return height;
}

}  // extern "C"
