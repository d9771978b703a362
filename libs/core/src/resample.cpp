// Resizing: bilinear interpolation of every depth (row-planar RGBE included) for previews and
// thumbnails, and nearest-sample decimation for 8/16-bit images and 1-bit masks.
#include "vantelo-core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "buffers_internal.h"

namespace {

// Scales images down or up by mapping each destination coordinate to a source coordinate with a
// single-precision ratio of the two sizes, or with a scale the caller gives. The bilinear path
// builds a column plan once per image, picks two source rows for each destination row and blends
// four neighbours; it computes one row and one column less than the destination has and fills the
// last ones by copying their neighbours. The nearest-sample paths truncate the scaled coordinate
// and hold it inside the source. Images of integer samples are blended where they lie, while RGBE
// is decoded to floats, blended and encoded again.
inline size_t Sz(int v) { return static_cast<size_t>(v); }

// Column plan of one bilinear resize: for each interpolated destination column the left source
// column, its right neighbour (kept inside the row) and the right-hand weight.
struct ColumnPlan {
  // The plan owns the three arrays. They start as null so that the destructor can also run after a
  // Build that failed halfway, since free accepts null.
  int *x0 = nullptr;
  int *x1 = nullptr;
  float *wx = nullptr;
  int count = 0;
  ~ColumnPlan() {
    std::free(x0);
    std::free(x1);
    std::free(wx);
  }
  // Returns false when an allocation fails, and the plan must not be read then. For 5 source and 4
  // destination columns the ratio is 1.25 and count is 3: column 2 maps to 2.5, which gives x0 =
  // 2, x1 = 3 and a weight of 0.5.
  bool Build(int srcWidth, int dstWidth) {
    // The last destination column is left out because the callers copy it from its left neighbour.
    // A one-pixel-wide destination has no such neighbour, so its only column is interpolated.
    count = dstWidth >= 2 ? dstWidth - 1 : 1;
    x0 = static_cast<int *>(std::malloc(Sz(count) * sizeof(int)));
    x1 = static_cast<int *>(std::malloc(Sz(count) * sizeof(int)));
    wx = static_cast<float *>(std::malloc(Sz(count) * sizeof(float)));
    if (!x0 || !x1 || !wx) return false;
    const float rx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    for (int x = 0; x < count; ++x) {
      const float fx = static_cast<float>(x) * rx;
      int sx = static_cast<int>(fx);
      // The weight is taken before the index is limited. That does no harm: once the index is held
      // at the last column, x0 and x1 are the same pixel and any split between them gives its
      // value.
      wx[x] = fx - static_cast<float>(sx);
      // Single-precision rounding can carry the index onto the last column or past it.
      if (sx > srcWidth - 1) sx = srcWidth - 1;
      x0[x] = sx;
      x1[x] = sx + 1 < srcWidth ? sx + 1 : srcWidth - 1;
    }
    return true;
  }
};

// Source rows and weight of interpolated destination row y.
struct RowPick {
  // Row indices, not offsets; y1 equals y0 on the last source row.
  int y0, y1;
  float wy;
};
// The row counterpart of ColumnPlan, worked out per row instead of stored. With 3 source rows and
// 6 destination rows ry is 0.5: row 3 maps to 1.5 and blends rows 1 and 2 equally, and row 4 maps
// to 2.0, where both picks are row 2.
inline RowPick PickRow(int y, float ry, int srcHeight) {
  const float fy = static_cast<float>(y) * ry;
  int sy = static_cast<int>(fy);
  RowPick r;
  r.wy = fy - static_cast<float>(sy);
  if (sy > srcHeight - 1) sy = srcHeight - 1;
  r.y0 = sy;
  r.y1 = sy + 1 < srcHeight ? sy + 1 : srcHeight - 1;
  return r;
}

// Only the upper end is limited: the integer samples and the weights are not negative, but
// rounding in the weights can lift a sum slightly above the maximum, which must not reach the
// integer conversion. The fraction is dropped, so 254.9 is stored as 254.
template <typename D>
inline D StoreSum(float v, float maxValue) {
  if (v > maxValue) v = maxValue;
  return static_cast<D>(v);
}
// Float samples pass through unlimited, negative ones included. The maximum is ignored, which is
// why the float case can pass 0 for it; the general version would turn every positive sum into 0
// there.
template <>
inline float StoreSum<float>(float v, float) {
  return v;
}

// Interleaved to interleaved (codes 8, 16, 16-to-8 and 3232). kHigh reduces each 16-bit source
// sample to its high byte before weighting.
template <typename S, typename D, bool kHigh>
void BilinearInterleaved(int sw, int sh, size_t sstride, int dw, int dh, size_t dstride, int spp,
                         const S *src, D *dst, const ColumnPlan &cols, float maxValue) {
  int hs[3];
  // Only the sample positions listed in hs are written. Other samples of a destination pixel keep
  // what the buffer held before.
  const int nh = vl_px::HandledSamples(spp, hs);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  const int rows = dh >= 2 ? dh - 1 : 1;
  const size_t pix = Sz(spp);
  for (int y = 0; y < rows; ++y) {
    const RowPick rp = PickRow(y, ry, sh);
    const S *r0 = src + Sz(rp.y0) * sstride;
    const S *r1 = src + Sz(rp.y1) * sstride;
    D *d = dst + Sz(y) * dstride;
    const float wy = rp.wy;
    for (int x = 0; x < cols.count; ++x) {
      const float wx = cols.wx[x];
      // The four weights add up to 1 apart from rounding. For wx = 0.25 and wy = 0.5 they are
      // 0.375, 0.125, 0.375 and 0.125.
      const float w00 = (1.0f - wx) * (1.0f - wy);
      const float w10 = wx * (1.0f - wy);
      const float w01 = (1.0f - wx) * wy;
      const float w11 = wx * wy;
      const S *p00 = r0 + Sz(cols.x0[x]) * pix;
      const S *p10 = r0 + Sz(cols.x1[x]) * pix;
      const S *p01 = r1 + Sz(cols.x0[x]) * pix;
      const S *p11 = r1 + Sz(cols.x1[x]) * pix;
      D *o = d + Sz(x) * pix;
      for (int k = 0; k < nh; ++k) {
        const int s = hs[k];
        float v00, v10, v01, v11;
        if (kHigh) {
          // The order of reduction and weighting shows in the result. Samples 0x00FF and 0x0180 in
          // equal parts become 0 and 1, blend to 0.5 and are stored as 0, while blending all 16
          // bits first would give 319, whose high byte is 1.
          v00 = static_cast<float>(static_cast<unsigned>(p00[s]) >> 8);
          v10 = static_cast<float>(static_cast<unsigned>(p10[s]) >> 8);
          v01 = static_cast<float>(static_cast<unsigned>(p01[s]) >> 8);
          v11 = static_cast<float>(static_cast<unsigned>(p11[s]) >> 8);
        } else {
          v00 = static_cast<float>(p00[s]);
          v10 = static_cast<float>(p10[s]);
          v01 = static_cast<float>(p01[s]);
          v11 = static_cast<float>(p11[s]);
        }
        const float sum = v00 * w00 + v10 * w10 + v01 * w01 + v11 * w11;
        o[s] = StoreSum<D>(sum, maxValue);
      }
    }
    // Column dw - 2 of this row is finished by now. With a single column the plan has already
    // covered it and there is nothing to copy.
    if (dw >= 2) {
      D *last = d + Sz(dw - 1) * pix;
      const D *prev = d + Sz(dw - 2) * pix;
      for (int k = 0; k < nh; ++k) last[hs[k]] = prev[hs[k]];
    }
  }
  // This runs after the row loop so that the copied row already has its last column. Copying
  // sample by sample leaves unlisted samples and the padding between rows untouched.
  if (dh >= 2) {
    const D *prev = dst + Sz(dh - 2) * dstride;
    D *last = dst + Sz(dh - 1) * dstride;
    for (int x = 0; x < dw; ++x)
      for (int k = 0; k < nh; ++k) last[Sz(x) * pix + hs[k]] = prev[Sz(x) * pix + hs[k]];
  }
}

// Source of the RGBE-output resize: decodes a pixel of a source row into three floats.
struct RgbeSource {
  const unsigned char *src;
  const float *lut;
  // A source row is four planes of w bytes, one after the other, so rowBytes is 4 * w.
  size_t rowBytes;
  uint64_t w;
  const unsigned char *Row(int y) const { return src + Sz(y) * rowBytes; }
  void Get(const unsigned char *row, int x, float *rgb) const {
    // The offsets w, 2w and 3w select the green, blue and exponent planes; red starts at 0.
    rgbe2float(row, lut, w, 2 * w, 3 * w, static_cast<uint64_t>(x), rgb);
  }
};
struct FloatSource {
  const float *src;
  // Counted in floats, not bytes, because Row adds it to a float pointer.
  size_t stride;
  int spp;
  // Positions of the three colours within a pixel. They may coincide: a one-sample source uses 0
  // for all three and yields grey.
  int r, g, b;
  const float *Row(int y) const { return src + Sz(y) * stride; }
  void Get(const float *row, int x, float *rgb) const {
    const float *p = row + Sz(x) * Sz(spp);
    rgb[0] = p[r];
    rgb[1] = p[g];
    rgb[2] = p[b];
  }
};

// Bilinear resize into a row-planar RGBE destination (codes 32 and 323).
template <class Source>
void BilinearToRgbe(const Source &source, int sh, int dw, int dh, unsigned char *dst, const ColumnPlan &cols) {
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  const int rows = dh >= 2 ? dh - 1 : 1;
  const size_t w = Sz(dw);
  for (int y = 0; y < rows; ++y) {
    const RowPick rp = PickRow(y, ry, sh);
    const auto *r0 = source.Row(rp.y0);
    const auto *r1 = source.Row(rp.y1);
    // Destination rows are packed, 4 * dw bytes each, and no stride is taken into account.
    unsigned char *d = dst + Sz(y) * 4 * w;
    const float wy = rp.wy;
    for (int x = 0; x < cols.count; ++x) {
      const float wx = cols.wx[x];
      const float w00 = (1.0f - wx) * (1.0f - wy);
      const float w10 = wx * (1.0f - wy);
      const float w01 = (1.0f - wx) * wy;
      const float w11 = wx * wy;
      float a[3], b[3], c[3], e[3];
      // The neighbours are decoded before weighting because each pixel has its own exponent;
      // mantissa bytes with different exponents cannot be averaged directly.
      source.Get(r0, cols.x0[x], a);
      source.Get(r0, cols.x1[x], b);
      source.Get(r1, cols.x0[x], c);
      source.Get(r1, cols.x1[x], e);
      float v[3];
      for (int k = 0; k < 3; ++k) v[k] = a[k] * w00 + b[k] * w10 + c[k] * w01 + e[k] * w11;
      vl_px::EncodeRgbeScaled(v[0], v[1], v[2], d + x, d + w + x, d + 2 * w + x, d + 3 * w + x);
    }
    // All four planes are copied, since the mantissas mean nothing without the exponent that
    // belongs to them.
    if (dw >= 2)
      for (int p = 0; p < 4; ++p) d[Sz(p) * w + w - 1] = d[Sz(p) * w + w - 2];
  }
  if (dh >= 2) std::memcpy(dst + Sz(dh - 1) * 4 * w, dst + Sz(dh - 2) * 4 * w, 4 * w);
}

// Bits are numbered from the high end of each byte: bit 10 is in byte 1 under the mask 0x20.
inline bool BitSet(const unsigned char *bits, uint64_t n) { return (bits[n >> 3] & (0x80u >> (n & 7))) != 0; }
// This can only set bits. The mask copies below skip zero bits, so a destination that must equal
// the sampled source has to be zeroed by the caller first.
inline void SetBit(unsigned char *bits, uint64_t n) { bits[n >> 3] |= static_cast<unsigned char>(0x80u >> (n & 7)); }

// Source column of the scaled nearest-sample copies: x * scale truncated; held inside the
// source row, which the stride bounds, so that a too large scale cannot read past the row.
inline size_t ZoomColumn(int x, float scale, int lastColumn) {
  const float v = static_cast<float>(x) * scale;
  // Written as a negated comparison so that NaN, as well as zero and negative values, gives column
  // 0.
  if (!(v > 0.0f)) return 0;
  // The limit is tested while the value is still a float; a value too large for an int never
  // reaches the conversion, whose result would be undefined.
  if (v >= static_cast<float>(lastColumn)) return Sz(lastColumn);
  return Sz(static_cast<int>(v));
}
// Same rule as ZoomColumn, with the real image height as the bound. The caller must make sure
// srcHeight is positive.
inline size_t ZoomRow(int y, float scale, int srcHeight) {
  const float v = static_cast<float>(y) * scale;
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(srcHeight - 1)) return Sz(srcHeight - 1);
  return static_cast<size_t>(static_cast<uint64_t>(v));
}

inline int Clamp255(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }
// Matrix element as the integer coefficient (x 10000, truncated); kept finite and within an
// int so that absurd matrices cannot overflow the 64-bit pixel sums.
inline int MatrixCoefficient(float m) {
  float k = m * 10000.0f;
  // Only NaN differs from itself; it becomes a zero coefficient.
  if (k != k) return 0;
  // The bound lies just below the largest int. Three products of 2e9 and 255 add up to about
  // 1.5e12, far inside 64 bits.
  if (k > 2e9f) k = 2e9f;
  if (k < -2e9f) k = -2e9f;
  return static_cast<int>(k);
}

// Shared body of zoom2 and zoom_cm.
int Zoom(int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStrideBytes, float scale, int spp,
         int depth, const float *matrix, const void *src, unsigned char *dst) {
  if (depth != 8 && depth != 16) return 0;
  if (dstHeight <= 0) return 0;
  // An empty source or destination width writes nothing but still reports dstHeight, unlike an
  // unsupported depth, which reports 0.
  if (srcHeight <= 0 || dstWidth <= 0 || spp <= 0) return dstHeight;
  int hs[3];
  const int nh = vl_px::HandledSamples(spp, hs);
  // The source width is not passed in, so the stride, counted in samples, sets the last column
  // that may be read: a stride of 12 with 3 samples gives column 3. Padding at the end of a row
  // counts as columns here.
  int lastColumn = srcStride / spp - 1;
  if (lastColumn < 0) lastColumn = 0;
  // A null matrix, a first element that is not positive or 16-bit input selects the plain copy.
  const bool useMatrix = depth == 8 && matrix && matrix[0] > 0.0f;
  int K[9] = {};
  if (useMatrix)
    for (int i = 0; i < 9; ++i) K[i] = MatrixCoefficient(matrix[i]);
  const size_t pix = Sz(spp);
  for (int y = 0; y < dstHeight; ++y) {
    const size_t sy = ZoomRow(y, scale, srcHeight);
    unsigned char *d = dst + Sz(y) * Sz(dstStrideBytes);
    for (int x = 0; x < dstWidth; ++x) {
      const size_t sx = ZoomColumn(x, scale, lastColumn);
      unsigned char *o = d + Sz(x) * pix;
      if (depth == 16) {
        const uint16_t *p = static_cast<const uint16_t *>(src) + sy * Sz(srcStride) + sx * pix;
        // The output is 8-bit for both depths, so 16-bit samples are reduced to their high byte.
        for (int k = 0; k < nh; ++k) o[hs[k]] = static_cast<unsigned char>(p[hs[k]] >> 8);
      } else {
        const unsigned char *p = static_cast<const unsigned char *>(src) + sy * Sz(srcStride) + sx * pix;
        if (useMatrix) {
          // Sample 0 enters as b and the last as r, whereas the matrix rows and columns run r, g,
          // b. With coefficients 15000, -5000 and 0, r = 200 and g = 100 give 2500000 / 10000 =
          // 250. For one-sample pixels all three results go to the same byte and the third matrix
          // row's result remains.
          const int64_t b = p[0], g = p[(spp - 1) / 2], r = p[spp - 1];
          o[spp - 1] = static_cast<unsigned char>(Clamp255((K[0] * r + K[1] * g + K[2] * b) / 10000));
          o[(spp - 1) / 2] = static_cast<unsigned char>(Clamp255((K[3] * r + K[4] * g + K[5] * b) / 10000));
          o[0] = static_cast<unsigned char>(Clamp255((K[6] * r + K[7] * g + K[8] * b) / 10000));
        } else {
          for (int k = 0; k < nh; ++k) o[hs[k]] = p[hs[k]];
        }
      }
    }
  }
  return dstHeight;
}

}  // namespace

extern "C" {

// Offsets are relative to the start of the row, so the planes can lie at any spacing. Returns the
// exponent byte, which is 0 for a black pixel.
VL_EXPORT int rgbe2float(const unsigned char *row, const float *lut, uint64_t offGreen, uint64_t offBlue,
                         uint64_t offExp, uint64_t col, float *rgb) {
  const int e = row[offExp + col];
  // A zero exponent means black whatever the mantissas hold, and the table entry 0 is never read.
  if (e == 0) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    return 0;
  }
  const float f = lut[e];
  rgb[0] = static_cast<float>(row[col]) * f;
  rgb[1] = static_cast<float>(row[offGreen + col]) * f;
  rgb[2] = static_cast<float>(row[offBlue + col]) * f;
  return e;
}

// Depth 32 reads and writes RGBE, 323 turns floats into RGBE and 3232 keeps floats. Strides count
// samples of the buffer's own type; the RGBE sides are packed and ignore theirs. An unknown depth
// returns 0, bad sizes -1 and a failed allocation -4.
VL_EXPORT int vl_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride,
                            int spp, int depth, const void *src, void *dst) {
  if (depth != 8 && depth != 16 && depth != 32 && depth != 323 && depth != 3232) return 0;
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return -1;
  if (depth != 32 && spp <= 0) return -1;
  // The 16-to-8 request is read once, before the output overwrites it.
  const bool to8 = depth == 16 && static_cast<const unsigned char *>(dst)[0] == 168;

  ColumnPlan cols;
  if (!cols.Build(srcWidth, dstWidth)) return -4;
  // The result counts interpolated rows, not the copied last one: a destination of 100 rows
  // returns 99.
  const int result = dstHeight >= 2 ? dstHeight - 1 : 1;
  switch (depth) {
    case 8:
      BilinearInterleaved<unsigned char, unsigned char, false>(
          srcWidth, srcHeight, Sz(srcStride), dstWidth, dstHeight, Sz(dstStride), spp,
          static_cast<const unsigned char *>(src), static_cast<unsigned char *>(dst), cols, 255.0f);
      break;
    case 16:
      // The destination stride counts bytes in the 8-bit branch and 16-bit samples in the other.
      if (to8)
        BilinearInterleaved<uint16_t, unsigned char, true>(
            srcWidth, srcHeight, Sz(srcStride), dstWidth, dstHeight, Sz(dstStride), spp,
            static_cast<const uint16_t *>(src), static_cast<unsigned char *>(dst), cols, 255.0f);
      else
        BilinearInterleaved<uint16_t, uint16_t, false>(
            srcWidth, srcHeight, Sz(srcStride), dstWidth, dstHeight, Sz(dstStride), spp,
            static_cast<const uint16_t *>(src), static_cast<uint16_t *>(dst), cols, 65535.0f);
      break;
    case 3232:
      BilinearInterleaved<float, float, false>(srcWidth, srcHeight, Sz(srcStride), dstWidth, dstHeight,
                                               Sz(dstStride), spp, static_cast<const float *>(src),
                                               static_cast<float *>(dst), cols, 0.0f);
      break;
    case 323: {
      // First, middle and last sample: 0, 1, 2 for three samples, 0, 1, 3 for four and 0, 0, 0 for
      // one.
      int hs[3] = {0, (spp - 1) / 2, spp - 1};
      FloatSource fs{static_cast<const float *>(src), Sz(srcStride), spp, hs[0], hs[1], hs[2]};
      BilinearToRgbe(fs, srcHeight, dstWidth, dstHeight, static_cast<unsigned char *>(dst), cols);
      break;
    }
    case 32: {
      float *lut = static_cast<float *>(std::malloc(256 * sizeof(float)));
      // The column plan is released by its destructor on this path too.
      if (!lut) return -4;
      exp_lut_old(lut);
      RgbeSource rs{static_cast<const unsigned char *>(src), lut, 4 * Sz(srcWidth), static_cast<uint64_t>(srcWidth)};
      BilinearToRgbe(rs, srcHeight, dstWidth, dstHeight, static_cast<unsigned char *>(dst), cols);
      std::free(lut);
      break;
    }
  }
  return result;
}

VL_EXPORT int downsample_decimate(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int srcSpp, int dstSpp,
                                  int depth, int unused, int srcStride, int dstStride, const void *src, void *dst) {
  if (depth != 1 && depth != 8 && depth != 16) return -1;
  if (dstHeight <= 0) return 0;
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0) return 0;
  const float ry = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
  const float rx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  // With 10 source and 4 destination rows the ratio is 2.5 and rows 0, 2, 5 and 7 are taken. The
  // limit catches a rounded product that lands past the last row.
  auto srcRow = [&](int y) {
    int sy = static_cast<int>(static_cast<float>(y) * ry);
    return sy > srcHeight - 1 ? srcHeight - 1 : sy;
  };
  auto srcCol = [&](int x) {
    int sx = static_cast<int>(static_cast<float>(x) * rx);
    return sx > srcWidth - 1 ? srcWidth - 1 : sx;
  };
  if (depth == 1) {
    const unsigned char *s = static_cast<const unsigned char *>(src);
    unsigned char *d = static_cast<unsigned char *>(dst);
    for (int y = 0; y < dstHeight; ++y) {
      // Masks have no padding between rows: row 1 of a mask 10 pixels wide starts at bit 10,
      // inside the second byte. The strides and sample counts are therefore not used for depth 1,
      // and the check on sample counts comes only after this branch.
      const uint64_t sbase = static_cast<uint64_t>(srcRow(y)) * static_cast<uint64_t>(srcWidth);
      const uint64_t dbase = static_cast<uint64_t>(y) * static_cast<uint64_t>(dstWidth);
      for (int x = 0; x < dstWidth; ++x)
        if (BitSet(s, sbase + static_cast<uint64_t>(srcCol(x)))) SetBit(d, dbase + static_cast<uint64_t>(x));
    }
    return dstHeight;
  }
  if (srcSpp <= 0 || dstSpp <= 0) return 0;
  // A stride shorter than a row, such as 0, stands for packed rows. The comparison is done in 64
  // bits so that the product cannot overflow in it.
  if (static_cast<int64_t>(srcStride) < static_cast<int64_t>(srcWidth) * srcSpp) srcStride = srcWidth * srcSpp;
  if (static_cast<int64_t>(dstStride) < static_cast<int64_t>(dstWidth) * dstSpp) dstStride = dstWidth * dstSpp;
  // Destination samples 0, middle, last from the source's 0, middle, last, in that order (a
  // one-sample destination keeps the last of them).
  const int sIdx[3] = {0, (srcSpp - 1) / 2, srcSpp - 1};
  // Four source samples and three destination samples map 0, 1, 3 to 0, 1, 2. A four-sample
  // destination gets 0, 1 and 3, and its sample 2 stays as it was.
  const int dIdx[3] = {0, (dstSpp - 1) / 2, dstSpp - 1};
  unsigned char *d = static_cast<unsigned char *>(dst);
  for (int y = 0; y < dstHeight; ++y) {
    const size_t sy = Sz(srcRow(y));
    // dstStride counts bytes here, since both depths write 8-bit samples.
    unsigned char *o = d + Sz(y) * Sz(dstStride);
    for (int x = 0; x < dstWidth; ++x, o += dstSpp) {
      const size_t sx = Sz(srcCol(x));
      if (depth == 8) {
        const unsigned char *p = static_cast<const unsigned char *>(src) + sy * Sz(srcStride) + sx * Sz(srcSpp);
        for (int k = 0; k < 3; ++k) o[dIdx[k]] = p[sIdx[k]];
      } else {
        const uint16_t *p = static_cast<const uint16_t *>(src) + sy * Sz(srcStride) + sx * Sz(srcSpp);
        for (int k = 0; k < 3; ++k) o[dIdx[k]] = static_cast<unsigned char>(p[sIdx[k]] >> 8);
      }
    }
  }
  return dstHeight;
}

VL_EXPORT void zoom2(int unused, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStrideBytes,
                     float scale, int spp, int depth, const void *src, unsigned char *dst) {
  // The null matrix forces the plain copy, and the row count is dropped.
  Zoom(srcHeight, srcStride, dstWidth, dstHeight, dstStrideBytes, scale, spp, depth, nullptr, src, dst);
}

VL_EXPORT int zoom_cm(int unused, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStrideBytes,
                      float scale, int spp, int depth, const float *matrix, const void *src, unsigned char *dst) {
  return Zoom(srcHeight, srcStride, dstWidth, dstHeight, dstStrideBytes, scale, spp, depth, matrix, src, dst);
}

VL_EXPORT int retaille(int srcWidth, int srcHeight, int srcStrideBytes, int dstWidth, int dstHeight,
                       int dstStrideBytes, int spp, const unsigned char *src, unsigned char *dst) {
  if (dstHeight <= 0) return 0;
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || spp <= 0) return 0;
  const float ry = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
  const float rx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  // The leading samples are copied, not the first, middle and last as in downsample_decimate. With
  // four samples per pixel the fourth is left untouched.
  const int n = spp == 1 ? 1 : (spp == 2 ? 2 : 3);
  const size_t rowLen = Sz(dstWidth) * Sz(spp);
  // A destination stride too short for a row is raised to the packed length so that rows cannot
  // overlap; the source stride is used as given.
  const size_t dstep = Sz(dstStrideBytes) > rowLen ? Sz(dstStrideBytes) : rowLen;
  for (int y = 0; y < dstHeight; ++y) {
    const int sy = coupeh(srcHeight - 1, static_cast<float>(y) * ry);
    const unsigned char *r = src + Sz(sy) * Sz(srcStrideBytes);
    unsigned char *o = dst + Sz(y) * dstep;
    for (int x = 0; x < dstWidth; ++x, o += spp) {
      int sx = static_cast<int>(static_cast<float>(x) * rx);
      if (sx > srcWidth - 1) sx = srcWidth - 1;
      const unsigned char *p = r + Sz(sx) * Sz(spp);
      for (int k = 0; k < n; ++k) o[k] = p[k];
    }
  }
  return dstHeight;
}

// The destination must be the source size itself or a size reached by halving it repeatedly,
// rounding up. Pixels are then taken at every factor-th row and column without blending. Returns
// the rows written, -1 for a side below 5, -5 for a size off that series and 0 for an unsupported
// depth.
VL_EXPORT int extract_basepreview(int depth, int srcWidth, int srcHeight, int spp, int srcStride, int dstWidth,
                                  int dstHeight, int to8, const void *src, void *unused, void *dst) {
  if (srcWidth < 5 || srcHeight < 5 || dstWidth < 5 || dstHeight < 5) return -1;
  int factor = 1;
  if (srcWidth != dstWidth || srcHeight != dstHeight) {
    // The base-2 logarithm of the mean side, truncated, limits the number of halvings: 1000 x 600
    // has a mean of 800 and allows 9.
    const int n = static_cast<int>(std::log((srcWidth + srcHeight) * 0.5) * 1.4426950408889634);
    int w = srcWidth, h = srcHeight, k = 0, attempts = 0;
    for (;;) {
      // A side of 3 or less stops the halving. A very wide, flat source then no longer shrinks,
      // and the attempt counter is what ends the loop.
      if (w > 3 && h > 3) {
        w = w / 2 + w % 2;
        h = h / 2 + h % 2;
        ++k;
      }
      if (w <= dstWidth) break;
      if (++attempts >= n) return -5;
    }
    // The loop stops on width alone, so both sides are compared here. A source of 1001 x 601
    // passes 501 x 301 and reaches 251 x 151 after two halvings, which gives factor 4.
    if (w != dstWidth || h != dstHeight) return -5;
    factor = 1 << k;
  }
  if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return 0;
  if (depth != 32 && depth != 1 && spp <= 0) return 0;
  if (depth != 32 && depth != 1 && static_cast<int64_t>(srcStride) < static_cast<int64_t>(srcWidth) * spp)
    srcStride = srcWidth * spp;

  int hs[3];
  const int nh = vl_px::HandledSamples(spp, hs);
  int rows = 0;
  for (int y = 0; y < dstHeight; ++y) {
    const int64_t sy = static_cast<int64_t>(factor) * y;
    // Rounding up keeps the last sample inside the source: in the 601-row example row 150 reads
    // source row 600.
    if (sy >= srcHeight) break;
    for (int x = 0; x < dstWidth; ++x) {
      const int64_t sx = static_cast<int64_t>(factor) * x;
      if (sx >= srcWidth) break;
      switch (depth) {
        case 8: {
          const unsigned char *p = static_cast<const unsigned char *>(src) + Sz(sy) * Sz(srcStride) + Sz(sx) * Sz(spp);
          // The destination has no stride parameter and is packed at dstWidth * spp samples per
          // row.
          unsigned char *o = static_cast<unsigned char *>(dst) + (Sz(y) * Sz(dstWidth) + Sz(x)) * Sz(spp);
          for (int k = 0; k < nh; ++k) o[hs[k]] = p[hs[k]];
          break;
        }
        case 16: {
          const uint16_t *p = static_cast<const uint16_t *>(src) + Sz(sy) * Sz(srcStride) + Sz(sx) * Sz(spp);
          const size_t at = (Sz(y) * Sz(dstWidth) + Sz(x)) * Sz(spp);
          if (to8) {
            unsigned char *o = static_cast<unsigned char *>(dst) + at;
            for (int k = 0; k < nh; ++k) o[hs[k]] = static_cast<unsigned char>(p[hs[k]] >> 8);
          } else {
            uint16_t *o = static_cast<uint16_t *>(dst) + at;
            for (int k = 0; k < nh; ++k) o[hs[k]] = p[hs[k]];
          }
          break;
        }
        case 32: {
          const unsigned char *r = static_cast<const unsigned char *>(src) + Sz(sy) * 4 * Sz(srcWidth);
          unsigned char *o = static_cast<unsigned char *>(dst) + Sz(y) * 4 * Sz(dstWidth);
          // The planes are srcWidth bytes apart in the source and dstWidth apart in the
          // destination. Mantissas and exponent are copied unchanged, so no decoding is needed.
          for (int p = 0; p < 4; ++p) o[Sz(p) * Sz(dstWidth) + Sz(x)] = r[Sz(p) * Sz(srcWidth) + Sz(sx)];
          break;
        }
        case 1: {
          const uint64_t sbit = static_cast<uint64_t>(sy) * static_cast<uint64_t>(srcWidth) + static_cast<uint64_t>(sx);
          if (BitSet(static_cast<const unsigned char *>(src), sbit))
            SetBit(static_cast<unsigned char *>(dst),
                   static_cast<uint64_t>(y) * static_cast<uint64_t>(dstWidth) + static_cast<uint64_t>(x));
          break;
        }
      }
    }
    ++rows;
  }
  return rows;
}

}  // extern "C"
