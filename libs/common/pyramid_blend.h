// Weighted Laplacian-pyramid blend and collapse in the 16-bit pyramid domain, shared by the
// exposure fusion of vantelo-core and the deghosting of vantelo-deghost: both accumulate each
// image's Laplacian levels, scaled by the Gaussian pyramid of its weight map, into one result
// pyramid, collapse it level by level and turn level 0 into output samples. They differ only in
// the detail boost of the collapse and in the output stage, which the callers pass in.
//
// Layout: level 0 is w x h; level n + 1 is ceil(w_n / 2) x ceil(h_n / 2); levels lie back to
// back from level 0, interleaved with spp samples a pixel (weight pyramids: one value a pixel).
// Image values are 0..32767; Laplacian levels of the result carry an offset of 32767.
// Header-only: each library compiles it with its own copy of the reduce step's declaration.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vantelo-core.h"  // deghost21a, the one Gaussian reduce step of the system

// deghost21a on the coarse rows iFrom .. iTo - 1 only (offsets in samples), so that disjoint row
// ranges of one level can be reduced at once; the same bytes as the whole step. Returns the rows
// reduced.
extern "C" int vl_reduce_rows(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepth, int is360,
                              size_t initFine, size_t initCoarse, unsigned char *pyram, int iFrom, int iTo);

namespace vantelo_common {
namespace pyramid_blend {

constexpr int kWrongDepth = -16;  // a pyramid depth other than 16 where only 16 is handled
constexpr int kMaxLevels = 62;    // more halvings than any int-sized image can take

// Level sizes and offsets (in pixels) of a pyramid of levels 0..nLevels.
struct Levels {
  int w[kMaxLevels + 1];
  int h[kMaxLevels + 1];
  size_t off[kMaxLevels + 2];  // off[n + 1] is the pixel count of levels 0..n
  int n = 0;

  // False when the level count or the size cannot describe a pyramid.
  bool Build(int width, int height, int nLevels) {
    if (width < 1 || height < 1 || nLevels < 0 || nLevels > kMaxLevels) return false;
    n = nLevels;
    w[0] = width;
    h[0] = height;
    off[0] = 0;
    for (int r = 0; r <= nLevels; ++r) {
      off[r + 1] = off[r] + static_cast<size_t>(w[r]) * static_cast<size_t>(h[r]);
      if (r < nLevels) {
        w[r + 1] = (w[r] + 1) / 2;
        h[r + 1] = (h[r] + 1) / 2;
      }
    }
    return true;
  }
  size_t Pixels() const { return off[n + 1]; }
};

template <typename T>
inline T Load(const void *base, size_t i) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char *>(base) + sizeof(T) * i, sizeof(T));
  return v;
}
template <typename T>
inline void Store(void *base, size_t i, T v) {
  std::memcpy(static_cast<unsigned char *>(base) + sizeof(T) * i, &v, sizeof(T));
}

// Factor of one weight: w / 2^bits for 8- and 16-bit weights; 32-bit weights are floats used as
// they are.
inline double WeightFactor(const void *weights, size_t i, int bits) {
  if (bits == 8) return Load<uint8_t>(weights, i) * (1.0 / 256.0);
  if (bits == 16) return Load<uint16_t>(weights, i) * (1.0 / 65536.0);
  return static_cast<double>(Load<float>(weights, i));
}

inline int Clamp16(long long v) { return v < 0 ? 0 : v > 65535 ? 65535 : static_cast<int>(v); }

// The coarse rows and columns around fine position (x, y): the missing row at the top and bottom
// is the centre row; the missing column is the centre column, or the opposite border column when
// the image wraps left to right.
struct CoarseRows {
  const uint16_t *c, *t, *b;  // centre, above, below (pixel rows of the coarse level)
  bool oddY;
};
inline CoarseRows RowsFor(const uint16_t *coarse, int wc, int hc, int spp, int y) {
  const int cy = y / 2;
  const int ty = cy > 0 ? cy - 1 : cy;
  const int by = cy + 1 < hc ? cy + 1 : cy;
  const size_t row = static_cast<size_t>(wc) * spp;
  return {coarse + cy * row, coarse + ty * row, coarse + by * row, (y & 1) != 0};
}

// One coarse column cx of ExpandRow with its left and right neighbours lx and rx.
template <int kSpp>
__attribute__((always_inline)) inline void ExpandColumn(const CoarseRows &rows, int cx, int lx, int rx, int wF, int spp, int *out) {
  const int n = kSpp > 0 ? kSpp : spp;
  const uint16_t *c = rows.c, *t = rows.t, *b = rows.b;
  const size_t C = static_cast<size_t>(cx) * n, L = static_cast<size_t>(lx) * n, R = static_cast<size_t>(rx) * n;
  int *even = out + 2 * C;
  int *odd = even + n;
  const bool hasOdd = 2 * cx + 1 < wF;
  if (!rows.oddY) {
    for (int s = 0; s < n; ++s)
      even[s] = static_cast<int>(0.5626 * c[C + s] + 0.09375 * (c[L + s] + c[R + s] + t[C + s] + b[C + s]) +
                                 0.0156 * (t[L + s] + t[R + s] + b[L + s] + b[R + s]));
    // 0.375 x + 0.0625 y is exact in double for these sums and never negative, so its
    // truncation is (6 x + y) / 16 in integers.
    if (hasOdd)
      for (int s = 0; s < n; ++s)
        odd[s] = (6 * (c[C + s] + c[R + s]) + (t[C + s] + t[R + s] + b[C + s] + b[R + s])) >> 4;
  } else {
    for (int s = 0; s < n; ++s)
      even[s] = (6 * (c[C + s] + b[C + s]) + (c[L + s] + c[R + s] + b[L + s] + b[R + s])) >> 4;
    if (hasOdd)
      for (int s = 0; s < n; ++s) odd[s] = (c[C + s] + c[R + s] + b[C + s] + b[R + s]) >> 2;
  }
}

// Expansion of the coarse level at every sample of one fine row (wF pixels of spp samples) into
// out, computed in double and truncated: at an even column from the coarse pixel's neighbourhood,
// at an odd column between it and its right neighbour; an odd row likewise between the coarse row
// and the one below.
inline void ExpandRow(const CoarseRows &rows, int wc, int wF, int spp, int is360, int *out) {
  auto border = [&](int cx) {
    const int lx = cx > 0 ? cx - 1 : (is360 ? wc - 1 : cx);
    const int rx = cx + 1 < wc ? cx + 1 : (is360 ? 0 : cx);
    ExpandColumn<0>(rows, cx, lx, rx, wF, spp, out);
  };
  // Inner columns have both neighbours whatever the wrap; three samples (the colour case) with
  // the sample count known to the compiler.
  const int cols = (wF + 1) / 2;  // coarse columns under the row: 2 cx < wF
  int cx = 0;
  if (spp == 3 && cols > 1) {
    border(0);
    const int inner = std::min(cols, wc - 1);  // columns 1 .. inner - 1
    for (cx = 1; cx < inner; ++cx) ExpandColumn<3>(rows, cx, cx - 1, cx + 1, wF, 3, out);
  }
  for (; cx < cols; ++cx) border(cx);
}

// Reads count values of `bytes` bytes at value offset `at` of the weight file into dst. Returns 0,
// or -3 after printing `message` (with what fread returned and what was asked) on a short read;
// -3 silently when the seek fails.
inline int ReadWeights(FILE *f, size_t at, int bytes, size_t count, void *dst, const char *message,
                       bool countItems) {
  if (std::fseek(f, static_cast<long>(at * bytes), SEEK_SET) != 0) return -3;
  if (countItems) {
    const size_t got = std::fread(dst, static_cast<size_t>(bytes), count, f);
    if (got != count) {
      std::fprintf(stderr, message, static_cast<int>(got), static_cast<int>(count));
      return -3;
    }
  } else {
    const size_t got = std::fread(dst, count, static_cast<size_t>(bytes), f);
    if (got != static_cast<size_t>(bytes)) {
      std::fprintf(stderr, message, static_cast<int>(got), bytes);
      return -3;
    }
  }
  return 0;
}

// A row of BlendLevel with integer weights: a weight w stands for w / 2^bits, so d times it is
// exact in double and its truncation is the integer quotient d w / 2^bits, rounded towards zero.
template <typename W>
inline void BlendRowInt(int wF, int spp, const void *wrow, const uint16_t *fr, const int *expansion, uint16_t *rr) {
  constexpr int64_t kUnit = int64_t(1) << (8 * sizeof(W));
  for (int x = 0; x < wF; ++x) {
    const int64_t wgt = Load<W>(wrow, static_cast<size_t>(x));
    if (wgt == 0) continue;
    for (int s = 0; s < spp; ++s) {
      const size_t i = static_cast<size_t>(x) * spp + s;
      const int64_t d = static_cast<int>(fr[i]) - expansion[i];
      rr[i] = static_cast<uint16_t>(Clamp16(static_cast<long long>(rr[i]) + d * wgt / kUnit));
    }
  }
}

// One level of one image into the result: for every fine sample, the Laplacian value (fine minus
// the expansion of the next coarser level of the same image pyramid) times the pixel's weight is
// added to the result, which is clamped to 0..65535. Weights come from `weights` at value offset
// wOff, or, with readRows, row by row from the weight file through rowBuffer. Offsets of the image
// and result levels are in samples. Only rows yStart .. yEnd - 1 are blended (yEnd < 0: to the
// last row), so that disjoint row bands can run at once. Returns hFine, -3 on a read failure, -4
// out of memory, -16 for a depth other than 16.
inline int BlendLevel(int wF, int hF, int wC, int hC, int spp, int depth, int bitsPoids, int is360, int readRows,
                      FILE *f, void *rowBuffer, size_t wOff, size_t fineOff, size_t coarseOff, const void *weights,
                      const uint16_t *image, uint16_t *result, int yStart = 0, int yEnd = -1) {
  if (depth != 16) return kWrongDepth;
  if (bitsPoids != 8 && bitsPoids != 16 && bitsPoids != 32) return -1;
  if (readRows ? (!f || !rowBuffer) : !weights) return -1;
  const uint16_t *fine = image + fineOff;
  const uint16_t *coarse = image + coarseOff;
  uint16_t *res = result + fineOff;
  const size_t row = static_cast<size_t>(wF) * spp;
  int *expansion = static_cast<int *>(std::malloc(row * sizeof(int)));
  if (!expansion) return -4;
  if (yEnd < 0 || yEnd > hF) yEnd = hF;
  for (int y = yStart; y < yEnd; ++y) {
    const void *wrow;
    if (readRows) {
      const int rc = ReadWeights(f, wOff + static_cast<size_t>(y) * wF, bitsPoids / 8, static_cast<size_t>(wF),
                                 rowBuffer, "could not read fpPyramPoids - returned %d instead of %d\n", true);
      if (rc < 0) {
        std::free(expansion);
        return rc;
      }
      wrow = rowBuffer;
    } else {
      wrow = static_cast<const unsigned char *>(weights) + (wOff + static_cast<size_t>(y) * wF) * (bitsPoids / 8);
    }
    ExpandRow(RowsFor(coarse, wC, hC, spp, y), wC, wF, spp, is360, expansion);
    const uint16_t *fr = fine + y * row;
    uint16_t *rr = res + y * row;
    if (bitsPoids == 8) {
      BlendRowInt<uint8_t>(wF, spp, wrow, fr, expansion, rr);
      continue;
    }
    if (bitsPoids == 16) {
      BlendRowInt<uint16_t>(wF, spp, wrow, fr, expansion, rr);
      continue;
    }
    for (int x = 0; x < wF; ++x) {
      const double factor = WeightFactor(wrow, static_cast<size_t>(x), bitsPoids);
      if (factor == 0.0) continue;
      for (int s = 0; s < spp; ++s) {
        const size_t i = static_cast<size_t>(x) * spp + s;
        const int d = static_cast<int>(fr[i]) - expansion[i];
        rr[i] = static_cast<uint16_t>(Clamp16(static_cast<long long>(rr[i]) + static_cast<int>(d * factor)));
      }
    }
  }
  std::free(expansion);
  return hF;
}

// Adds one image (level 0 of `image` holds it; its Gaussian levels are built here) into the result
// pyramid: the Laplacian levels 0..nLevels-1 through BlendLevel, the residual level nLevels as
// weighted low-pass values. The weight pyramid is in memory (`weights`) or, when that is null, in
// the weight file, level after level from its start. Returns the number of residual samples
// blended; -1 without weights; -3 on a read failure; -16 (from the level step) for a depth other
// than 16; -1 for sizes the reduce step cannot take.
// Runs band(y0, y1) over rows [0, rows) on the calling thread; a caller may pass a runner that
// cuts the rows into bands on threads of its own (the bands write disjoint rows).
struct SerialRows {
  template <class Band>
  void operator()(int rows, Band band) const {
    band(0, rows);
  }
};

// With weights read from a file the runner must stay serial (one file position).
template <class RunRows = SerialRows>
int BlendImage(int nLevels, int w, int h, int spp, int depth, int bitsPoids, int is360, const void *weights, FILE *f,
               void *rowBuffer, uint16_t *image, void *result, RunRows runRows = RunRows()) {
  if (!weights && !f) return -1;
  Levels L;
  if (!L.Build(w, h, nLevels) || spp < 1 || !image || !result) return -1;
  if (L.Pixels() * spp > 2147483647u) return -1;  // the reduce step takes int offsets
  const int bytes = bitsPoids / 8;
  for (int r = 0; r < nLevels; ++r) {
    // The next Gaussian level in row bands: each coarse row reads fine rows only.
    runRows(L.h[r + 1], [&](int i0, int i1) {
      vl_reduce_rows(L.w[r], L.h[r], L.w[r + 1], L.h[r + 1], spp, 16, is360, L.off[r] * spp, L.off[r + 1] * spp,
                     reinterpret_cast<unsigned char *>(image), i0, i1);
    });
    const void *levelWeights = weights;
    size_t wOff = L.off[r];
    int readRows = 0;
    if (!weights) {
      // Level 0 streams its weights row by row; so does a coarser level whose weights would not
      // fit in the image's level 0 (a tiny image with float weights).
      const bool fits = static_cast<size_t>(L.w[r]) * L.h[r] * bytes <= L.off[1] * spp * sizeof(uint16_t);
      if (r == 0 || !fits) {
        readRows = 1;
      } else {
        // Level 0 of the image is no longer needed: the level's weights are read over it.
        const int rc = ReadWeights(f, L.off[r], bytes, static_cast<size_t>(L.w[r]) * L.h[r], image,
                                   "could not read fpPyramPoids fusion22 - returned %d instead of %d\n", false);
        if (rc < 0) return rc;
        levelWeights = image;
        wOff = 0;
      }
    }
    int failure = 0;  // the last failure of a band, if any; each band writes it after its rows
    runRows(L.h[r], [&](int y0, int y1) {
      const int rc = BlendLevel(L.w[r], L.h[r], L.w[r + 1], L.h[r + 1], spp, depth, bitsPoids, is360, readRows, f,
                                rowBuffer, wOff, L.off[r] * spp, L.off[r + 1] * spp, levelWeights, image,
                                static_cast<uint16_t *>(result), y0, y1);
      if (rc < 0) __atomic_store_n(&failure, rc, __ATOMIC_RELAXED);
    });
    if (failure < 0) return failure;
  }
  // Residual level: weighted low-pass values. Out of core its weights are read row by row, so that
  // nothing of the image is overwritten even when the residual is level 0.
  const int n = nLevels, wn = L.w[n], hn = L.h[n];
  const uint16_t *G = image + L.off[n] * spp;
  const int nSamples = spp == 3 ? 3 : 1;
  const int idx[3] = {0, (spp - 1) / 2, spp - 1};
  for (int y = 0; y < hn; ++y) {
    const void *wrow;
    if (!weights) {
      if (!rowBuffer) return -1;
      const int rc = ReadWeights(f, L.off[n] + static_cast<size_t>(y) * wn, bytes, static_cast<size_t>(wn), rowBuffer,
                                 "could not read fpPyramPoids low pass - returned %d instead of %d\n", true);
      if (rc < 0) return rc;
      wrow = rowBuffer;
    } else {
      wrow = static_cast<const unsigned char *>(weights) + (L.off[n] + static_cast<size_t>(y) * wn) * bytes;
    }
    for (int x = 0; x < wn; ++x) {
      const double factor = WeightFactor(wrow, static_cast<size_t>(x), bitsPoids);
      const size_t p = (L.off[n] + static_cast<size_t>(y) * wn + x) * spp;
      const uint16_t *g = G + (static_cast<size_t>(y) * wn + x) * spp;
      for (int k = 0; k < nSamples; ++k) {
        const size_t i = p + idx[k];
        if (depth == 32) {
          Store<float>(result, i, Load<float>(result, i) + static_cast<float>(g[idx[k]] * factor));
        } else {
          // Each image's term is clamped; the sum is kept in range too, in case the weights of a
          // pixel add up to more than full scale.
          const int term = Clamp16(static_cast<long long>(g[idx[k]] * factor));
          Store<uint16_t>(result, i, static_cast<uint16_t>(Clamp16(Load<uint16_t>(result, i) + term)));
        }
      }
    }
  }
  return static_cast<int>(static_cast<size_t>(wn) * hn * spp);
}

// One level of the collapse, in place: every fine value becomes its Laplacian value (stored minus
// 32767, raised by the detail boost when k > 0) plus the expansion of the already collapsed
// coarse level, clamped to 0..65535. Returns hFine, -16 for a depth other than 16, -4 when the
// boost table cannot be had.
// The boost of collapse level with detail setting k > 0 for every stored value (65536 entries):
// it depends on the stored value only, so one table per level takes the place of an exponential
// per sample. Null when it cannot be had.
inline int *BoostTable(float k) {
  int *boost = static_cast<int *>(std::malloc(65536 * sizeof(int)));
  if (!boost) return nullptr;
  for (int v = 0; v < 65536; ++v) {
    const int d = v - 32767;
    const double x = std::fabs(static_cast<double>(d)) * 0.00030518509;
    boost[v] = static_cast<int>(d * static_cast<double>(k) * std::exp(-5.0 * x * x) + d);
  }
  return boost;
}

// sharedBoost: the level's BoostTable(k) made by the caller for all its row bands, or null.
inline int CollapseLevel(float k, int wF, int hF, int wC, int hC, int spp, int depth, int is360, size_t fineOff,
                         size_t coarseOff, uint16_t *result, int yStart = 0, int yEnd = -1,
                         const int *sharedBoost = nullptr) {
  if (depth != 16) return kWrongDepth;
  int *ownBoost = nullptr;
  if (k > 0.0f && !sharedBoost) {
    ownBoost = BoostTable(k);
    if (!ownBoost) return -4;
  }
  const int *boost = k > 0.0f ? (sharedBoost ? sharedBoost : ownBoost) : nullptr;
  const uint16_t *coarse = result + coarseOff;
  uint16_t *fine = result + fineOff;
  const size_t row = static_cast<size_t>(wF) * spp;
  int *expansion = static_cast<int *>(std::malloc(row * sizeof(int)));
  if (!expansion) {
    std::free(ownBoost);
    return -4;
  }
  if (yEnd < 0 || yEnd > hF) yEnd = hF;
  for (int y = yStart; y < yEnd; ++y) {
    ExpandRow(RowsFor(coarse, wC, hC, spp, y), wC, wF, spp, is360, expansion);
    uint16_t *fr = fine + y * row;
    for (size_t i = 0; i < row; ++i) {
      const int d = boost ? boost[fr[i]] : static_cast<int>(fr[i]) - 32767;
      fr[i] = static_cast<uint16_t>(Clamp16(static_cast<long long>(d) + expansion[i]));
    }
  }
  std::free(expansion);
  std::free(ownBoost);
  return hF;
}

// Collapses the result pyramid from level nLevels - 1 up to level 0 (boostOf(r) gives the detail
// boost of level r), then runs `output` on level 0. Returns w * h * spp; 0 when there is no level
// (nothing is written); the first failure of a level step or of the output stage; -1 for sizes
// that describe no pyramid.
template <class BoostOf, class Output, class RunRows = SerialRows>
int Collapse(int nLevels, int w, int h, int spp, int depth, int is360, uint16_t *result, BoostOf boostOf,
             Output output, RunRows runRows = RunRows()) {
  if (nLevels < 1) return 0;
  Levels L;
  if (!L.Build(w, h, nLevels) || spp < 1 || !result) return -1;
  for (int r = nLevels - 1; r >= 0; --r) {
    const float k = boostOf(r);
    if (depth != 16) return kWrongDepth;
    int *boost = nullptr;
    if (k > 0.0f && !(boost = BoostTable(k))) return -4;
    int failure = 0;
    runRows(L.h[r], [&](int y0, int y1) {
      const int rc = CollapseLevel(k, L.w[r], L.h[r], L.w[r + 1], L.h[r + 1], spp, depth, is360, L.off[r] * spp,
                                   L.off[r + 1] * spp, result, y0, y1, boost);
      if (rc < 0) __atomic_store_n(&failure, rc, __ATOMIC_RELAXED);
    });
    std::free(boost);
    if (failure < 0) return failure;
  }
  const int rc = output();
  if (rc < 0) return rc;
  return static_cast<int>(static_cast<long long>(w) * h * spp > 2147483647LL ? 2147483647LL
                                                                               : static_cast<long long>(w) * h * spp);
}

// Level 0 into 8- or 16-bit output samples. Per pixel, red, green and blue are read from samples
// 0, (spp - 1) / 2 and spp - 1 (16-bit depth: value >> 7 for 8-bit output, value * 2 for 16-bit;
// depth 32: the floats as they are), `colour` may change them (floats in 0..2^bpsOut scale), and
// each is written truncated and clamped to 0..2^bpsOut - 1: red to sample spp - 1 when isBGR is
// set, else 0; green to (spp - 1) / 2; blue to the other end. Rows are rowOut samples apart (at
// least w * spp). Returns h; 0 for another output depth (nothing written).
template <class Colour>
int WriteLevel0(int w, int h, int spp, int bpsOut, int depth, int rowOut, int isBGR, const void *level0,
                unsigned char *out, Colour colour) {
  if (bpsOut != 8 && bpsOut != 16) return 0;
  const size_t stride = rowOut > w * spp ? static_cast<size_t>(rowOut) : static_cast<size_t>(w) * spp;
  const int gi = (spp - 1) / 2, last = spp - 1;
  const int ri = isBGR ? last : 0, bi = isBGR ? 0 : last;
  const float top = bpsOut == 8 ? 255.0f : 65535.0f;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t p = (static_cast<size_t>(y) * w + x) * spp;
      float c[3];
      const size_t src[3] = {p, p + gi, p + last};
      for (int k = 0; k < 3; ++k) {
        if (depth == 32) {
          c[k] = Load<float>(level0, src[k]);
        } else {
          const int v = Load<uint16_t>(level0, src[k]);
          c[k] = static_cast<float>(bpsOut == 8 ? v >> 7 : v * 2);
        }
      }
      colour(c);
      const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
      const size_t dst[3] = {o + ri, o + gi, o + bi};
      for (int k = 0; k < 3; ++k) {
        float v = c[k];
        if (!(v > 0.0f)) v = 0.0f;
        if (v > top) v = top;
        const int iv = static_cast<int>(v);
        if (bpsOut == 8) out[dst[k]] = static_cast<unsigned char>(iv);
        else Store<uint16_t>(out, dst[k], static_cast<uint16_t>(iv));
      }
    }
  }
  return h;
}

}  // namespace pyramid_blend
}  // namespace vantelo_common
