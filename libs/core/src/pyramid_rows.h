// Internal to vantelo-core: the row forms of the reduce and expansion steps of the pyramid
// primitives. The whole-level primitives run them over every row; passes that build a level in
// row bands, or one row at a time where it is needed, call them for just those rows, so that
// both give the same bytes.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vl_internal {

// One destination row of a reduce step (3 x 3 binomial filter centred on source pixel (2x, 2y),
// edges replicated) from the source rows above (ru), at (rm) and below (rl) its centre.
// combine(centre, edgeSum, cornerSum) gives the stored sample. Up to three samples a pixel are
// filtered: all of them, or the first, middle and last of more.
template <typename T, class Combine>
void ReduceRow(int sw, int dw, int spp, const T *ru, const T *rm, const T *rl, T *o, Combine combine) {
  const size_t pix = static_cast<size_t>(spp);
  const int n = spp <= 3 ? spp : 3;
  const size_t idx[3] = {0, static_cast<size_t>(spp <= 3 ? 1 : (spp - 1) / 2),
                         static_cast<size_t>(spp <= 3 ? 2 : spp - 1)};
  for (int x = 0; x < dw; ++x, o += pix) {
    const int cx = std::min(2 * x, sw - 1);
    const size_t l = static_cast<size_t>(cx > 0 ? cx - 1 : 0) * pix, c = static_cast<size_t>(cx) * pix;
    const size_t r = static_cast<size_t>(cx + 1 < sw ? cx + 1 : sw - 1) * pix;
    for (int k = 0; k < n; ++k) {
      const size_t s = idx[k];
      const int edges = rm[l + s] + rm[r + s] + ru[c + s] + rl[c + s];
      const int corners = ru[l + s] + ru[r + s] + rl[l + s] + rl[r + s];
      o[s] = combine(static_cast<int>(rm[c + s]), edges, corners);
    }
  }
}

// The source rows of destination row y: above, at and below its centre 2y (edges replicated).
inline void SourceRows(int y, int sh, int *u, int *c, int *l) {
  *c = std::min(2 * y, sh - 1);
  *u = *c > 0 ? *c - 1 : 0;
  *l = *c + 1 < sh ? *c + 1 : sh - 1;
}

// Destination rows [y0, y1) of one reduce step.
template <typename T, class Combine>
void ReduceRows(int sw, int sh, int dw, int spp, const T *src, T *dst, int y0, int y1, Combine combine) {
  const size_t srow = static_cast<size_t>(sw) * spp;
  for (int y = y0; y < y1; ++y) {
    int u, c, l;
    SourceRows(y, sh, &u, &c, &l);
    ReduceRow(sw, dw, spp, src + u * srow, src + c * srow, src + l * srow, dst + static_cast<size_t>(y) * dw * spp,
              combine);
  }
}

// One big row y of an expansion step (a, (a + b) >> 1, (a + d) >> 1 or (a + b + d + e) >> 2 by the
// parity of x and y, neighbours replicated at the last column and row), each value handed to
// store(bigSample, value): written (upsample), subtracted (difference) or added.
template <typename T, class Store>
void ExpandRow(int bw, int sw, int sh, int spp, const T *small, int y, T *o, Store store) {
  const size_t pix = static_cast<size_t>(spp), srow = static_cast<size_t>(sw) * pix;
  const int ay = std::min(y / 2, sh - 1);
  const T *ra = small + static_cast<size_t>(ay) * srow;
  const T *rd = small + static_cast<size_t>(ay + 1 < sh ? ay + 1 : sh - 1) * srow;
  const bool oddY = (y & 1) != 0;
  for (int x = 0; x < bw; ++x, o += pix) {
    const int ax = std::min(x / 2, sw - 1);
    const size_t ca = static_cast<size_t>(ax) * pix, cb = static_cast<size_t>(ax + 1 < sw ? ax + 1 : sw - 1) * pix;
    const bool oddX = (x & 1) != 0;
    for (size_t s = 0; s < pix; ++s) {
      const int a = ra[ca + s];
      int v;
      if (!oddX && !oddY)
        v = a;
      else if (oddX && !oddY)
        v = (a + ra[cb + s]) >> 1;
      else if (!oddX && oddY)
        v = (a + rd[ca + s]) >> 1;
      else
        v = (a + ra[cb + s] + rd[ca + s] + rd[cb + s]) >> 2;
      store(o[s], v);
    }
  }
}

// The steps take these as types, so that they are inlined into the row loops.
struct ShortReduceOp {
  int16_t operator()(int c, int e, int k) const {
    const int v = (c >> 2) + (e >> 3) + (k >> 4);
    return static_cast<int16_t>(v > 32767 ? 32767 : v);
  }
};
constexpr ShortReduceOp ShortReduce{};

struct ByteReduceOp {
  unsigned char operator()(int c, int e, int k) const {
    const int o = 4 * c + 2 * e + k;
    // A remainder of exactly 8 rounds down.
    return static_cast<unsigned char>((o >> 4) + ((o & 15) > 8 ? 1 : 0));
  }
};
constexpr ByteReduceOp ByteReduce{};

// A Laplacian coefficient: the Gaussian value less the expansion, in 16-bit wrap-around.
struct SubtractExpansionOp {
  void operator()(int16_t &o, int v) const {
    o = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(o) - static_cast<unsigned>(v)));
  }
};
constexpr SubtractExpansionOp SubtractExpansion{};

}  // namespace vl_internal
