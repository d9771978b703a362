// Ghost detection of a bracketed set, and the Gaussian pyramid steps it shares with the
// exposure fusion and the deghosting library.
#include "vantelo-core.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "exposure_internal.h"
#include "threading_internal.h"

#include <algorithm>

namespace vl_internal {

// Number of pyramid reductions of the smoothing, from the longer side of the image.
int SmoothingLevels(int width, int height) {
  // One step more is added each time the side doubles past 1000, so from 1000 to 8000 the coarsest
  // level keeps a longer side of about 125 to 250 samples: 4000 gives 5 levels, 4000, 2000, 1000,
  // 500, 250, 125.
  const int side = width > height ? width : height;
  if (side < 1000) return 2;
  if (side < 2000) return 3;
  if (side < 4000) return 4;
  if (side < 8000) return 5;
  return 6;
}

// Luminance limits of a bracket from its brightness code: below the lower limit the bracket is
// too dark to compare in colour, above the upper one too close to clipping.
int LowerLimit(int code) {
  // The code is on the scale of the pixel luminance in DifferenceMap, 256 times an 8-bit grey, so
  // k is the grey level. The limit falls linearly from 10240 (grey 40) to 2560 (grey 10) as k goes
  // from 40 to 150: k = 95 gives 55 * 69.82 + 2560 = 6400.
  const int k = code >> 8;
  if (k <= 40) return 10240;
  if (k <= 150) {
    const float product = static_cast<float>((150 - k) * 7680 * 0.00909090909090909);
    return static_cast<int>(product + 2560.0f);
  }
  return 2560;
}
int UpperLimit(int code) {
  const int k = code >> 8;
  if (k <= 199) return 61440;
  if (k <= 249) return static_cast<int>(61440 - (200 - k) * 5120 * 0.02);
  return 56320;
}

// Spreads non-zero values of a small plane by one pixel, first along rows, then along columns;
// each pass reads the plane as it was before the pass.
void Widen(unsigned char *plane, int w, int h, unsigned char *copy) {
  // The scratch copy must hold w * h bytes. A non-zero neighbour replaces the pixel's own value
  // even when it is smaller, and the right one wins over the left; a pixel keeps its value only if
  // neither side has a non-zero neighbour.
  std::memcpy(copy, plane, static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const unsigned char *src = copy + static_cast<size_t>(y) * w;
    unsigned char *dst = plane + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      if (x + 1 < w && src[x + 1]) dst[x] = src[x + 1];
      else if (x > 0 && src[x - 1]) dst[x] = src[x - 1];
    }
  }
  // Copying again lets the column pass see the widened rows, so a single marked pixel grows into a
  // 3 by 3 block rather than a cross.
  std::memcpy(copy, plane, static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    unsigned char *dst = plane + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      if (y + 1 < h && copy[static_cast<size_t>(y + 1) * w + x]) dst[x] = copy[static_cast<size_t>(y + 1) * w + x];
      else if (y > 0 && copy[static_cast<size_t>(y - 1) * w + x]) dst[x] = copy[static_cast<size_t>(y - 1) * w + x];
    }
  }
}

// Smoothed map values above this level are marked in the mask.
int MaskThreshold(int level) { return level > 69 ? 15 : static_cast<int>(0.6 * level - 27); }

}  // namespace vl_internal

namespace {

using vl_internal::LowerLimit;
using vl_internal::SmoothingLevels;
using vl_internal::UpperLimit;
using vl_internal::Widen;

// The index counts samples of T, not bytes. Going through memcpy allows 16-bit and float samples
// in a byte buffer of any alignment, where a pointer cast would break the aliasing and alignment
// rules.
template <typename T>
inline T Load(const unsigned char *base, size_t index) {
  T v;
  std::memcpy(&v, base + sizeof(T) * index, sizeof(T));
  return v;
}
template <typename T>
inline void Store(unsigned char *base, size_t index, T v) {
  std::memcpy(base + sizeof(T) * index, &v, sizeof(T));
}

// One coarse sample from its fine neighbourhood. Missing neighbours are flagged; n holds the
// values in the order C, U, D, L, R, UL, UR, DL, DR.
template <typename T>
inline T ReduceInt(const int *n, bool hasU, bool hasD, bool hasL, bool hasR) {
  const int missing = !hasU + !hasD + !hasL + !hasR;
  const int C = n[0];
  // Full kernel: centre 1/4, direct neighbours 1/8 each, diagonals 1/16 each. The three groups are
  // truncated separately, so the result can fall slightly below the true mean: a flat 255 gives 63
  // + 63 + 127 = 253.
  if (missing == 0)
    return static_cast<T>(((n[5] + n[6] + n[7] + n[8]) >> 4) + (C >> 2) + ((n[1] + n[2] + n[3] + n[4]) >> 3));
  int directs = 0, lastDirect = 0;
  const bool has[4] = {hasU, hasD, hasL, hasR};
  for (int d = 0; d < 4; ++d)
    if (has[d]) directs += n[1 + d], lastDirect = n[1 + d];
  // On an edge three direct neighbours and two diagonals remain, and the weights are raised to sum
  // to nearly one (0.333 + 3 * 0.1667 + 2 / 12). A diagonal counts only when both directions that
  // lead to it are inside.
  if (missing == 1) {
    int diag = 0;
    if (hasU && hasL) diag += n[5];
    if (hasU && hasR) diag += n[6];
    if (hasD && hasL) diag += n[7];
    if (hasD && hasR) diag += n[8];
    return static_cast<T>(static_cast<int64_t>(0.333 * C + 0.1667 * directs + diag / 12.0));
  }
  // A corner, or a plane one sample wide or high away from its ends: half the centre plus a
  // quarter of each of the two direct neighbours. Diagonals are left out.
  if (missing == 2) return static_cast<T>((directs >> 2) + (C >> 1));
  // Planes one pixel wide or high: a two-tap mean with the one neighbour left, or the centre.
  if (missing == 3) return static_cast<T>((C + lastDirect) >> 1);
  // All four neighbours are missing only for a plane of a single sample.
  return static_cast<T>(C);
}

// The same choice of kernels as ReduceInt, but summed in double and rounded once to float, so no
// group is truncated on its own.
inline float ReduceFloat(const float *n, bool hasU, bool hasD, bool hasL, bool hasR) {
  const int missing = !hasU + !hasD + !hasL + !hasR;
  const double C = n[0];
  if (missing == 0)
    return static_cast<float>(0.0625 * (static_cast<double>(n[5]) + n[6] + n[7] + n[8]) + 0.25 * C +
                              0.125 * (static_cast<double>(n[1]) + n[2] + n[3] + n[4]));
  double directs = 0.0, lastDirect = 0.0;
  const bool has[4] = {hasU, hasD, hasL, hasR};
  for (int d = 0; d < 4; ++d)
    if (has[d]) directs += n[1 + d], lastDirect = n[1 + d];
  if (missing == 1) {
    double diag = 0.0;
    if (hasU && hasL) diag += n[5];
    if (hasU && hasR) diag += n[6];
    if (hasD && hasL) diag += n[7];
    if (hasD && hasR) diag += n[8];
    return static_cast<float>(0.333 * C + 0.1667 * directs + diag / 12.0);
  }
  if (missing == 2) return static_cast<float>(0.5 * C + 0.25 * directs);
  if (missing == 3) return static_cast<float>(0.5 * (C + lastDirect));
  return static_cast<float>(C);
}

// Reduces rows [iFrom, iTo) of one level into the next, both inside the same buffer. initFine and
// initCoarse are offsets in samples of T, not bytes. The coarse sizes must be the fine ones halved
// and rounded up, which keeps the centre 2i, 2j inside the fine level. A call writes only its own
// coarse rows, so separate row ranges of one level can run at the same time.
template <typename T>
void ReducePlane(int wFine, int hFine, int wCoarse, int hCoarse, int spp, bool wrap, size_t initFine,
                 size_t initCoarse, unsigned char *pyram, int iFrom = 0, int iTo = -1) {
  using Acc = typename std::conditional<std::is_same<T, float>::value, float, int>::type;
  // A negative iTo, the default, stands for all coarse rows.
  if (iTo < 0) iTo = hCoarse;
  for (int i = iFrom; i < iTo; ++i) {
    const int yc = 2 * i;
    const bool hasU = i > 0, hasD = yc + 1 < hFine;
    // A missing row is replaced by the centre row only to keep the loads inside the plane; the
    // flags make the kernel ignore what was read. Rows do not wrap, even when columns do.
    const int yu = hasU ? yc - 1 : yc, yd = hasD ? yc + 1 : yc;
    const size_t rowC = initFine + static_cast<size_t>(yc) * wFine * spp;
    const size_t rowU = initFine + static_cast<size_t>(yu) * wFine * spp;
    const size_t rowD = initFine + static_cast<size_t>(yd) * wFine * spp;
    const size_t out = initCoarse + static_cast<size_t>(i) * wCoarse * spp;
    // Integer samples of a row with neighbours above and below: the columns whose left and
    // right neighbours are inside take the full kernel without the border choices (the same
    // sums in the same order as ReduceInt).
    int jFrom = 0, jTo = 0;  // [jFrom, jTo): done here
    if constexpr (!std::is_same<T, float>::value) {
      if (hasU && hasD && wFine >= 3) {
        jFrom = 1;
        // For wFine = 9 this gives jTo = 4: columns 1 to 3 are done here, 0 and 4 by the general
        // loop below. For an even width the last coarse column also has both neighbours, but takes
        // the general loop with the same result.
        jTo = (wFine - 1) / 2;  // 2j + 1 < wFine
        for (int j = jFrom; j < jTo; ++j) {
          const size_t cc = static_cast<size_t>(2 * j) * spp, cl = cc - spp, cr = cc + spp;
          for (int ch = 0; ch < spp; ++ch) {
            const int C = Load<T>(pyram, rowC + cc + ch);
            const int U = Load<T>(pyram, rowU + cc + ch), D = Load<T>(pyram, rowD + cc + ch);
            const int L = Load<T>(pyram, rowC + cl + ch), R = Load<T>(pyram, rowC + cr + ch);
            const int UL = Load<T>(pyram, rowU + cl + ch), UR = Load<T>(pyram, rowU + cr + ch);
            const int DL = Load<T>(pyram, rowD + cl + ch), DR = Load<T>(pyram, rowD + cr + ch);
            Store<T>(pyram, out + static_cast<size_t>(j) * spp + ch,
                     static_cast<T>(((UL + UR + DL + DR) >> 4) + (C >> 2) + ((U + D + L + R) >> 3)));
          }
        }
      }
    }
    for (int j = 0; j < wCoarse; ++j) {
      // Jumps over the columns already written. The second test keeps the jump off when the fast
      // range is empty, as for float samples or widths of 3 and 4.
      if (j == jFrom && jTo > jFrom) j = jTo;
      if (j >= wCoarse) break;
      const int xc = 2 * j;
      bool hasL = j > 0, hasR = xc + 1 < wFine;
      int xl = hasL ? xc - 1 : xc, xr = hasR ? xc + 1 : xc;
      // In a 360 degree image the left and right borders touch, so the first column takes the last
      // fine column as its left neighbour, and a last column without a right neighbour takes
      // column 0. Setting the flags selects the kernels as if the neighbour were inside.
      if (wrap) {
        if (!hasL) xl = wFine - 1, hasL = true;
        if (!hasR) xr = 0, hasR = true;
      }
      const size_t cc = static_cast<size_t>(xc) * spp, cl = static_cast<size_t>(xl) * spp,
                   cr = static_cast<size_t>(xr) * spp;
      for (int ch = 0; ch < spp; ++ch) {
        // Integer samples are widened to int so that sums of four 16-bit values and the shifts in
        // ReduceInt do not overflow; float samples stay float.
        Acc n[9];
        n[0] = Load<T>(pyram, rowC + cc + ch);
        n[1] = Load<T>(pyram, rowU + cc + ch);
        n[2] = Load<T>(pyram, rowD + cc + ch);
        n[3] = Load<T>(pyram, rowC + cl + ch);
        n[4] = Load<T>(pyram, rowC + cr + ch);
        n[5] = Load<T>(pyram, rowU + cl + ch);
        n[6] = Load<T>(pyram, rowU + cr + ch);
        n[7] = Load<T>(pyram, rowD + cl + ch);
        n[8] = Load<T>(pyram, rowD + cr + ch);
        T v;
        if constexpr (std::is_same<T, float>::value) v = ReduceFloat(n, hasU, hasD, hasL, hasR);
        else v = ReduceInt<T>(n, hasU, hasD, hasL, hasR);
        Store<T>(pyram, out + static_cast<size_t>(j) * spp + ch, v);
      }
    }
  }
}

// Rows [y0, y1) of the expand step of deghost22b.
void ExpandRows(int wFine, int hFine, int wCoarse, int hCoarse, int is360, const unsigned char *coarse,
                unsigned char *fine, int y0, int y1) {
  (void)hFine;
  // Each fine row is computed from the coarse plane alone and written once, so bands of rows are
  // independent. Even fine positions lie on a coarse sample, odd ones halfway to the next.
  for (int y = y0; y < y1; ++y) {
    const int cy = y / 2;
    const int uy = cy > 0 ? cy - 1 : cy, dy = cy + 1 < hCoarse ? cy + 1 : cy;
    const unsigned char *rc = coarse + static_cast<size_t>(cy) * wCoarse;
    const unsigned char *ru = coarse + static_cast<size_t>(uy) * wCoarse;
    const unsigned char *rd = coarse + static_cast<size_t>(dy) * wCoarse;
    unsigned char *out = fine + static_cast<size_t>(y) * wFine;
    for (int x = 0; x < wFine; ++x) {
      const int cx = x / 2;
      int lx = cx - 1, rx = cx + 1;
      // Outside columns repeat the border sample, or come from the opposite side when is360 is
      // set. Rows above and below always repeat the border.
      if (lx < 0) lx = is360 ? wCoarse - 1 : cx;
      if (rx >= wCoarse) rx = is360 ? 0 : cx;
      const int C = rc[cx], U = ru[cx], D = rd[cx], L = rc[lx], R = rc[rx];
      int v;
      // On a coarse sample the weights are 1, 6, 1 over 8 in both directions: 36, 6 and 1 over 64,
      // scaled here to 144, 24 and 4 over 256.
      if ((y & 1) == 0 && (x & 1) == 0) {
        v = (144 * C + 24 * (U + D + L + R) + 4 * (ru[lx] + ru[rx] + rd[lx] + rd[rx])) >> 8;
      } else if ((y & 1) && (x & 1)) {
        v = (C + R + D + rd[rx]) >> 2;
      } else if (y & 1) {
        // Halfway between two coarse rows but on a coarse column: the mean of C and D vertically,
        // with 1, 6, 1 horizontally. The last case is the same with the axes exchanged.
        v = (6 * (C + D) + L + R + rd[lx] + rd[rx]) >> 4;
      } else {
        v = (6 * (C + R) + U + D + ru[rx] + rd[rx]) >> 4;
      }
      // In all four cases the weights sum to the divisor, so v stays within 0 to 255 and a flat
      // area keeps its value exactly.
      out[x] = static_cast<unsigned char>(v);
    }
  }
}

// Per-bracket inputs of the difference map, in exposure order.
struct GhostBracket {
  size_t base;   // first sample of the bracket
  int low, up;   // luminance limits
  float ratio;   // exposure ratio to the previous (darker) bracket, to the power 1/2.2
};

// Fills map[first, last) with 255 where the brackets disagree and 0 elsewhere. At each pixel every
// bracket is predicted from the one before it by the exposure ratio, and the deviations are
// averaged with a weight for how well exposed the earlier one is. kShift brings samples down to 8
// bits. br must be in exposure order, since the ratios hold between neighbours in it.
template <typename T, int kShift>
void DifferenceMap(const std::vector<GhostBracket> &br, int width, int height, int spp, int ri, int gi, int bi,
                   int level, const unsigned char *brackets, unsigned char *map, size_t first, size_t last) {
  const int count = static_cast<int>(br.size());
  // Extra gain for dark greys, indexed by the previous bracket's grey level: 3 up to 10, then
  // falling through 2 at 20 and 1.5 at 40 to 1.2 at 60, and 1 above.
  float boost[256];
  for (int q = 0; q < 256; ++q) {
    const float Q = static_cast<float>(q);
    boost[q] = q <= 10 ? 3.0f : q <= 20 ? 4.0f - 0.1f * Q : q <= 40 ? 2.5f - 0.025f * Q : q <= 60 ? 2.1f - 0.015f * Q : 1.0f;
  }
  for (size_t n = first; n < last; ++n) {
    const size_t px = n * spp;
    auto colours = [&](int j, int *c) {
      const size_t p = br[j].base + px;
      c[0] = Load<T>(brackets, p + ri) >> kShift;
      c[1] = Load<T>(brackets, p + gi) >> kShift;
      c[2] = Load<T>(brackets, p + bi) >> kShift;
      // The weights sum to 256, so luminance runs from 0 to 65280 and its high byte is a grey
      // level that indexes boost directly.
      return 54 * c[0] + 183 * c[1] + 19 * c[2];
    };
    int prevCol[3], curCol[3];
    int Lp = colours(0, prevCol);
    float wsum = 0.0f, dsum = 0.0f;
    int pairs = 0;
    for (int j = 1; j < count; ++j) {
      const GhostBracket &P = br[j - 1], &Cb = br[j];
      int Lc = colours(j, curCol);
      const bool pBelow = Lp < P.low, cBelow = Lc < Cb.low;
      int pc[3], cc[3];
      // Colour is compared when neither bracket is too dark and they are not both near clipping. A
      // single bracket near clipping is still compared.
      if (!pBelow && !cBelow && !(Lp > P.up && Lc > Cb.up)) {
        std::memcpy(pc, prevCol, sizeof pc);
        std::memcpy(cc, curCol, sizeof cc);
      } else if (pBelow != cBelow) {
        // One bracket too dark to trust its colour: compare grey levels instead.
        if (Lp < 512) Lp = 512;
        // The floor of 512 keeps both grey levels at 2 or more, and the weight computed from Lp
        // above zero.
        if (Lc < 512) Lc = 512;
        pc[0] = pc[1] = pc[2] = Lp >> 8;
        cc[0] = cc[1] = cc[2] = Lc >> 8;
      } else {
        // Both brackets are too dark, or both near clipping: the pair adds nothing. The current
        // bracket must still become the previous one, because the next ratio refers to it.
        Lp = Lc;
        std::memcpy(prevCol, curCol, sizeof prevCol);
        continue;
      }
      const int Q = Lp >> 8;
      // Near black a prediction would stay close to zero whatever the ratio, so the earlier colour
      // is raised to 5: with a ratio of 2 and a boost of 3 the prediction is 30.
      if (Q <= 4) pc[0] = pc[1] = pc[2] = 5;
      const float r = Cb.ratio * boost[Q];
      // The weight is 1 from the lower limit upwards and falls in proportion below it: Lp = 5120
      // against a limit of 10240 counts half. The limit is at least 2560, so the division is
      // defined.
      float o = static_cast<float>(Lp) / static_cast<float>(P.low);
      if (o > 1.0f) o = 1.0f;
      wsum += o;
      ++pairs;
      for (int ch = 0; ch < 3; ++ch) {
        float predicted = static_cast<float>(pc[ch]) * r;
        // A brighter bracket saturates at 255, so a larger prediction would count clipping as a
        // difference.
        if (predicted > 255.0f) predicted = 255.0f;
        dsum += std::fabs(static_cast<float>(cc[ch]) - predicted) * o;
      }
      Lp = Lc;
      std::memcpy(prevCol, curCol, sizeof prevCol);
    }
    int e = 0;
    // Pixels without a usable pair, or with a mean weight of 0.25 or less, count as unchanged.
    // Otherwise e is half the weighted mean of the three channel deviations: one pair at weight 1,
    // predicted 150 and found 170 in each channel, gives 60 / 2 = 30, which is marked at level 29
    // but not at 30.
    if (pairs > 0 && wsum / static_cast<float>(pairs) > 0.25f) e = static_cast<int>(dsum / wsum) / 2;
    map[n] = e > level ? 255 : 0;
  }
}

}  // namespace

// Compares the brackets pixel by pixel, smooths the resulting map through a pyramid, and packs it
// into one bit per pixel. Returns the number of mask bits, rounded up to whole bytes, or an error
// code. Bits are only ever set in mask, so those already set by the caller remain.
int vl_internal::GhostDetect(int nThreads, const float *params, int count, int width, int height, int spp, int bps,
                             float evSpacing, int orderFlag, float *ev, const unsigned char *brackets,
                             unsigned char *mask) {
  if (bps != 8 && bps != 16) return VL_ERR_FORMAT;
  if (width < 0 || height < 0) return VL_ERR_ARG;
  const int64_t pixels64 = static_cast<int64_t>(width) * height;
  // An empty image returns before the pointers are looked at, so null buffers are accepted here.
  if (pixels64 == 0) return 0;
  if (pixels64 > INT_MAX - 7) return VL_ERR_ARG;  // the result must fit an int
  if (!params || count < 1 || spp < 1 || !ev || !brackets || !mask) return VL_ERR_ARG;
  const size_t pixels = static_cast<size_t>(pixels64);
  size_t setSamples;
  // pixels and spp are each below 2^31, so with a 64-bit size_t their product fits; only the
  // factor count can overflow.
  if (__builtin_mul_overflow(pixels * spp, static_cast<size_t>(count), &setSamples)) return VL_ERR_ARG;

  const int C = static_cast<int>(params[0]);
  const int T = vl_internal::MaskThreshold(C);

  // Above -0.5, evSpacing asks for the exposure factors to be guessed from the brightness codes
  // and written to ev; otherwise the caller's own values in ev are used and must be valid.
  const bool estimate = evSpacing > -0.5f;
  if (count > 1 && !estimate && !vl_internal::ValidFactors(count, ev)) return VL_ERR_ARG;
  std::vector<int> codes(count), order(count);
  // The codes serve twice, for guessing the exposures and for the luminance limits of each
  // bracket, so they are needed even when ev is given.
  mediane_images(count, width, height, vl_internal::RowSamples(width, spp), spp, bps, brackets, codes.data());
  if (estimate) guess_ev(0, count, codes.data(), ev, evSpacing);
  // Guessed factors pass the same check as given ones before they are used as divisors below.
  if (count > 1 && !vl_internal::ValidFactors(count, ev)) return VL_ERR_ARG;
  fClassementCroissant(count, ev, order.data());

  std::vector<GhostBracket> br(count);
  for (int j = 0; j < count; ++j) {
    // k is the bracket's position in the input, j its rank by exposure. Sample offset, limits and
    // ratio are all gathered by rank, so DifferenceMap needs no further lookup.
    const int k = order[j];
    br[j].base = static_cast<size_t>(k) * pixels * spp;
    br[j].low = LowerLimit(codes[k]);
    br[j].up = UpperLimit(codes[k]);
    // The power converts a linear exposure ratio to gamma-encoded samples: factors 4 and 1 give
    // about 1.88. The first bracket has no predecessor, and its ratio is not read.
    br[j].ratio = j == 0 ? 1.0f
                         : static_cast<float>(std::pow(static_cast<double>(ev[k]) / ev[order[j - 1]],
                                                       static_cast<double>(0.4545454680919647f)));
  }

  // Level sizes of the smoothing pyramid.
  const int g = SmoothingLevels(width, height);
  std::vector<int> lw(g + 1), lh(g + 1);
  std::vector<size_t> lo(g + 1);
  lw[0] = width, lh[0] = height, lo[0] = 0;
  // Levels lie end to end, each side halved and rounded up as ReducePlane expects. For 1000 by 600
  // the offsets are 0, 600000, 750000 and 787500, and the whole pyramid takes 796875 bytes.
  for (int k = 0; k < g; ++k) {
    lw[k + 1] = (lw[k] + 1) / 2;
    lh[k + 1] = (lh[k] + 1) / 2;
    lo[k + 1] = lo[k] + static_cast<size_t>(lw[k]) * lh[k];
  }
  const size_t pyramidLen = lo[g] + static_cast<size_t>(lw[g]) * lh[g];

  // The difference map is level 0 of the pyramid when the pyramid can be had.
  std::unique_ptr<unsigned char[]> pyramid(new (std::nothrow) unsigned char[pyramidLen]);
  // Without memory for the pyramid, a plain map is tried instead; the mask is then made from the
  // unsmoothed differences.
  std::unique_ptr<unsigned char[]> separateMap;
  unsigned char *map = pyramid.get();
  if (!map) {
    separateMap.reset(new (std::nothrow) unsigned char[pixels]);
    map = separateMap.get();
    if (!map) return VL_ERR_MEMORY;
  }
  // Colour order: 16-bit samples are compared through their high bytes, as the luminance is.
  const int ri = orderFlag == 0 ? 0 : spp - 1, gi = (spp - 1) / 2, bi = orderFlag == 0 ? spp - 1 : 0;
  // Every step below is done by rows (or, for the mask, by bytes of eight pixels) that belong to
  // one band each: the bytes do not depend on the thread count.
  vl_internal::ForBands(nThreads, height, [&](int, int y0, int y1) {
    const size_t first = static_cast<size_t>(y0) * width, last = static_cast<size_t>(y1) * width;
    if (bps == 8) DifferenceMap<uint8_t, 0>(br, width, height, spp, ri, gi, bi, C, brackets, map, first, last);
    else DifferenceMap<uint16_t, 8>(br, width, height, spp, ri, gi, bi, C, brackets, map, first, last);
  });

  const unsigned char *level0 = map;
  if (pyramid) {
    unsigned char *pyr = pyramid.get();
    // Levels are made one after another because each is the source of the next; only the rows
    // within a level are shared among threads.
    for (int k = 0; k < g; ++k)
      vl_internal::ForBands(nThreads, lh[k + 1], [&](int, int i0, int i1) {
        ReducePlane<uint8_t>(lw[k], lh[k], lw[k + 1], lh[k + 1], 1, false, lo[k], lo[k + 1], pyr, i0, i1);
      });
    const size_t topLen = static_cast<size_t>(lw[g]) * lh[g];
    // Widening at the coarsest level spreads a mark by 2^g pixels at full size for little work. It
    // is optional: without memory for the copy the smoothing goes on without it.
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[topLen]);
    if (copy) Widen(pyr + lo[g], lw[g], lh[g], copy.get());
    // Going back down overwrites every finer level, ending with level 0, so the original
    // difference map is replaced by its smoothed form where level0 points.
    for (int k = g - 1; k >= 0; --k)
      vl_internal::ForBands(nThreads, lh[k], [&](int, int y0, int y1) {
        ExpandRows(lw[k], lh[k], lw[k + 1], lh[k + 1], 0, pyr + lo[k + 1], pyr + lo[k], y0, y1);
      });
  }
  const size_t maskBytes = (pixels + 7) / 8;
  // (pixels is below INT_MAX, checked above.)
  vl_internal::ForBands(nThreads, static_cast<int>(maskBytes), [&](int, int b0, int b1) {
    // The last byte may cover fewer than eight pixels; the limit keeps the loop from reading past
    // the map.
    const size_t end = std::min(pixels, static_cast<size_t>(b1) * 8);
    // Pixels are packed without row padding, highest bit first: pixel 10 is bit 0x20 of byte 1.
    // Splitting the work by whole bytes keeps two threads from updating the same one.
    for (size_t n = static_cast<size_t>(b0) * 8; n < end; ++n)
      if (static_cast<int>(level0[n]) > T) mask[n >> 3] |= static_cast<unsigned char>(0x80u >> (n & 7));
  });
  return static_cast<int>(8 * maskBytes);
}

// The std::vector allocations inside GhostDetect can throw, hence the NoThrow wrapper at this C
// boundary.
extern "C" VL_EXPORT int vl_ghost_detect(const float *params, int count, int width, int height, int spp, int bps,
                                         float evSpacing, int orderFlag, float *ev, const unsigned char *brackets,
                                         unsigned char *mask) {
  return NoThrow([&] {
    return vl_internal::GhostDetect(vl_internal::ThreadCount(), params, count, width, height, spp, bps, evSpacing,
                                    orderFlag, ev, brackets, mask);
  });
}

// Reduces one whole level. Returns 0 when the arguments are refused, otherwise hFine / 2 but at
// least 1, which is not always the number of rows written: 5 fine rows give 3 coarse ones and a
// return of 2.
extern "C" VL_EXPORT int deghost21a(int wFine, int hFine, int wCoarse, int hCoarse, int spp0, int bitDepthFusion,
                                    int is360, int initFine, int initCoarse, const float *expLUT,
                                    unsigned char *pyram) {
  (void)expLUT;
  if (bitDepthFusion != 8 && bitDepthFusion != 16 && bitDepthFusion != 32) return 0;
  // Sizes that do not describe a reduction by two would read or write outside the levels.
  if (!pyram || wFine < 1 || hFine < 1 || spp0 < 1 || initFine < 0 || initCoarse < 0 ||
      wCoarse != (wFine + 1) / 2 || hCoarse != (hFine + 1) / 2)
    return 0;
  const bool wrap = is360 != 0;
  if (bitDepthFusion == 8) ReducePlane<uint8_t>(wFine, hFine, wCoarse, hCoarse, spp0, wrap, initFine, initCoarse, pyram);
  else if (bitDepthFusion == 16) ReducePlane<uint16_t>(wFine, hFine, wCoarse, hCoarse, spp0, wrap, initFine, initCoarse, pyram);
  else ReducePlane<float>(wFine, hFine, wCoarse, hCoarse, spp0, wrap, initFine, initCoarse, pyram);
  const int r = hFine / 2;
  return r > 1 ? r : 1;
}

// The row-range form of the reduction, for callers that divide a level themselves. Offsets are
// size_t, so levels may start beyond the int range, and the return is the number of rows actually
// reduced.
extern "C" VL_EXPORT int vl_reduce_rows(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepth,
                                      int is360, size_t initFine, size_t initCoarse, unsigned char *pyram,
                                      int iFrom, int iTo) {
  if (!pyram || wFine < 1 || hFine < 1 || spp < 1 || wCoarse != (wFine + 1) / 2 || hCoarse != (hFine + 1) / 2)
    return 0;
  iFrom = std::max(0, iFrom);
  iTo = std::min(hCoarse, iTo);
  // Besides skipping empty ranges, this stops a negative iTo from reaching ReducePlane, where it
  // would mean all rows.
  if (iFrom >= iTo) return 0;
  const bool wrap = is360 != 0;
  if (bitDepth == 8) ReducePlane<uint8_t>(wFine, hFine, wCoarse, hCoarse, spp, wrap, initFine, initCoarse, pyram, iFrom, iTo);
  else if (bitDepth == 16) ReducePlane<uint16_t>(wFine, hFine, wCoarse, hCoarse, spp, wrap, initFine, initCoarse, pyram, iFrom, iTo);
  else if (bitDepth == 32) ReducePlane<float>(wFine, hFine, wCoarse, hCoarse, spp, wrap, initFine, initCoarse, pyram, iFrom, iTo);
  else return 0;
  return iTo - iFrom;
}

// Builds rangMax further levels of a single-channel pyramid whose level 0 is already in pyram,
// laid out end to end: for 5 by 3 the levels start at 0, 15 and 21.
extern "C" VL_EXPORT int deghost21(int rangMax, int iMax, int jMax, int bitDepthPoids, int is360, unsigned char *pyram) {
  if (rangMax <= 0) return 0;
  int w = iMax, h = jMax;
  int64_t offset = 0;
  for (int k = 0; k < rangMax; ++k) {
    const int wc = (w + 1) / 2, hc = (h + 1) / 2;
    const int64_t next = offset + static_cast<int64_t>(w) * h;
    // The sum is kept in 64 bits so that this test itself cannot overflow. Levels made before the
    // limit is reached stay written.
    if (next > INT_MAX) return 0;  // element offsets are ints
    deghost21a(w, h, wc, hc, 1, bitDepthPoids, is360, static_cast<int>(offset), static_cast<int>(next), nullptr, pyram);
    offset = next;
    w = wc;
    h = hc;
  }
  return rangMax;
}

// The exposure fusion's names of the two functions above.
extern "C" VL_EXPORT int fusion21a(int wFine, int hFine, int wCoarse, int hCoarse, int spp0, int bitDepthFusion,
                                   int is360, int initFine, int initCoarse, const float *expLUT,
                                   unsigned char *pyram) __attribute__((alias("deghost21a")));
// An alias is a second symbol for the same code, so it needs its target defined in this same
// source file, under its unmangled C name, and the same signature.
extern "C" VL_EXPORT int fusion21(int rangMax, int iMax, int jMax, int bitDepthPoids, int is360,
                                  unsigned char *pyram) __attribute__((alias("deghost21")));

// Expands a single-channel 8-bit plane. Returns hFine in either case; when the arguments are
// refused, fine is left untouched.
extern "C" VL_EXPORT int deghost22b(int wFine, int hFine, int wCoarse, int hCoarse, int is360,
                                    const unsigned char *coarse, unsigned char *fine) {
  if (!coarse || !fine || wFine < 1 || hFine < 1 || wCoarse != (wFine + 1) / 2 || hCoarse != (hFine + 1) / 2)
    return hFine;
  ExpandRows(wFine, hFine, wCoarse, hCoarse, is360, coarse, fine, 0, hFine);
  return hFine;
}
