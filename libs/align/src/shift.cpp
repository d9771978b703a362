// Whole-pixel alignment of a bracketed set: every exposure becomes a pyramid of bit-packed
// threshold bitmaps (pixels brighter than a luminance percentile of that exposure, which makes
// the bitmaps of differently exposed shots comparable), neighbouring exposures in brightness
// order are compared coarse to fine with a +-1 pixel search per level, and the chained shifts
// are applied in place with an optional crop to the common area.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "align_internal.h"
#include "nothrow.h"

namespace {

// First bin at which the running count exceeds count; 256 when none does.
int BinOf(const int *histo, int64_t count) {
  int64_t run = 0;
  for (int i = 0; i < 256; ++i) {
    run += histo[i];
    if (run > count) return i;
  }
  return 256;
}

// Luminance of n packed pixels into lum.
void Luminance(const unsigned char *src, size_t n, int spp, int bps, unsigned char *lum) {
  if (bps == 8) {
    for (size_t p = 0; p < n; ++p, src += spp)
      lum[p] = static_cast<unsigned char>((54u * src[0] + 183u * src[1] + 19u * src[2]) >> 8);
  } else {
    const uint16_t *s = reinterpret_cast<const uint16_t *>(src);
    for (size_t p = 0; p < n; ++p, s += spp)
      lum[p] = static_cast<unsigned char>(
          (54u * (s[0] >> 8) + 183u * (s[1] >> 8) + 19u * (s[2] >> 8)) >> 8);
  }
}

// Histogram of n luminance values (added to histo); four partial counts keep consecutive
// equal values from waiting on each other.
void Histogram(const unsigned char *lum, size_t n, int *histo) {
  std::vector<int> part(4 * 256, 0);
  size_t p = 0;
  for (; p + 4 <= n; p += 4) {
    ++part[lum[p]];
    ++part[256 + lum[p + 1]];
    ++part[512 + lum[p + 2]];
    ++part[768 + lum[p + 3]];
  }
  for (; p < n; ++p) ++part[lum[p]];
  for (int i = 0; i < 256; ++i) histo[i] += part[i] + part[256 + i] + part[512 + i] + part[768 + i];
}

// Geometry of one pyramid level.
struct Level {
  int w, h, rowBytes;
  size_t offset;  // byte offset in the pyramid
};

std::vector<Level> PyramidLevels(int w, int h, int cntNivo) {
  std::vector<Level> levels;
  size_t off = 0;
  for (int l = 0; l < cntNivo; ++l) {
    Level lv{w, h, (w + 7) / 8, off};
    levels.push_back(lv);
    off += static_cast<size_t>(lv.rowBytes) * h;
    w /= 2;
    h /= 2;
  }
  return levels;
}

size_t PyramidBytes(const std::vector<Level> &levels) {
  if (levels.empty()) return 0;
  const Level &last = levels.back();
  return last.offset + static_cast<size_t>(last.rowBytes) * last.h;
}

// Level bitmap of a w x h luminance image: bit set where lum > t, for the first 8 * floor(w/8)
// pixels of each row only (the pyramid has always been built that way; the last partial byte
// of a row stays clear).
void Threshold(const unsigned char *lum, int w, int h, int t, unsigned char *bits) {
  const int rowBytes = (w + 7) / 8;
  const int fullBytes = w / 8;
  for (int y = 0; y < h; ++y) {
    const unsigned char *l = lum + static_cast<size_t>(y) * w;
    unsigned char *b = bits + static_cast<size_t>(y) * rowBytes;
    for (int q = 0; q < fullBytes; ++q, l += 8) {
      unsigned v = 0;
      for (int k = 0; k < 8; ++k) v = (v << 1) | (l[k] > t ? 1u : 0u);
      b[q] = static_cast<unsigned char>(v);
    }
  }
}

inline unsigned char Clamp8(int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Halves a w x h luminance image; the coarse pixel (i, j) is a weighted mean around the fine
// pixel (2i + 1, 2j + 1), with one-sided weights on the last column and row.
void Reduce(const unsigned char *in, int w, int h, unsigned char *out) {
  const int w2 = w / 2, h2 = h / 2;
  for (int j = 0; j < h2; ++j) {
    const int fy = 2 * j + 1;
    const unsigned char *rn = in + static_cast<size_t>(fy - 1) * w;
    const unsigned char *rc = in + static_cast<size_t>(fy) * w;
    const bool lastRow = j == h2 - 1;
    const unsigned char *rs = lastRow ? rc : in + static_cast<size_t>(fy + 1) * w;
    unsigned char *o = out + static_cast<size_t>(j) * w2;
    for (int i = 0; i < w2; ++i) {
      const int fx = 2 * i + 1;
      const bool lastCol = i == w2 - 1;
      const int c = rc[fx], n = rn[fx], wv = rc[fx - 1], nw = rn[fx - 1];
      int v;
      if (!lastRow && !lastCol) {
        const int s = rs[fx], e = rc[fx + 1], ne = rn[fx + 1], sw = rs[fx - 1], se = rs[fx + 1];
        v = ((4 * c + 2 * (n + s + wv + e) + (nw + ne + sw + se)) * 16) >> 8;
      } else if (!lastRow) {  // last column
        v = (85 * c + 43 * (n + wv + rs[fx]) + 21 * (nw + rs[fx - 1])) >> 8;
      } else if (!lastCol) {  // last row
        v = (83 * c + 43 * (n + wv + rc[fx + 1]) + 21 * (nw + rn[fx + 1])) >> 8;
      } else {
        v = (113 * c + 57 * (n + wv) + 16 * nw) >> 8;
      }
      o[i] = Clamp8(v);
    }
  }
}

// Pyramid of the exposure at src into pyr (zero on entry), threshold = the bin of percVal in
// this exposure's own histogram; the histogram is computed into histo when asked, else taken
// from it. Returns the threshold.
int BuildPyramid(const unsigned char *src, int w0, int h0, int spp, int bps, int *histo,
                 bool computeHisto, unsigned char *lumin, unsigned char *lumTemp,
                 unsigned char *pyr, const std::vector<Level> &levels, int percVal) {
  const size_t n = static_cast<size_t>(w0) * h0;
  Luminance(src, n, spp, bps, lumin);
  if (computeHisto) {
    std::fill(histo, histo + 256, 0);
    Histogram(lumin, n, histo);
  }
  const int t = BinOf(histo, percVal);
  unsigned char *cur = lumin, *next = lumTemp;
  for (size_t l = 0; l < levels.size(); ++l) {
    const Level &lv = levels[l];
    if (l > 0) {
      const Level &up = levels[l - 1];
      Reduce(cur, up.w, up.h, next);
      std::swap(cur, next);
    }
    Threshold(cur, lv.w, lv.h, t, pyr + lv.offset);
  }
  return t;
}

// Set bits of n bytes (baseline x86-64 has no population-count instruction).
int64_t CountBits(const unsigned char *a, const unsigned char *b, int n) {
  int64_t total = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    x ^= y;
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    total += static_cast<int64_t>((x * 0x0101010101010101ull) >> 56);
  }
  for (; i < n; ++i) {
    unsigned x = static_cast<unsigned>(a[i] ^ b[i]);
    x = x - ((x >> 1) & 0x55u);
    x = (x & 0x33u) + ((x >> 2) & 0x33u);
    total += (x + (x >> 4)) & 0x0Fu;
  }
  return total;
}

// Differing bits between one level of ref and the moving level shifted so that pixel (x, y)
// takes the moving pixel (x + ox, y + oy); moving pixels in column 0 or row 0, or outside the
// level, contribute nothing. padded holds 3 * rowBytes + 2 bytes: a source row between zero
// guards a whole row wide, so that any shift reads zeros outside the row.
int64_t ShiftedCost(const unsigned char *ref, const unsigned char *mov, const Level &lv, int ox,
                    int oy, unsigned char *padded, unsigned char *shifted,
                    const unsigned char *zeros) {
  const int rb = lv.rowBytes;
  // Bits of the last byte that lie inside the row.
  const int tail = lv.w - 8 * (rb - 1);
  const unsigned char lastMask = static_cast<unsigned char>(0xFF00u >> tail);
  // Floor division of the bit shift into whole bytes and remaining bits.
  const int q = ox >= 0 ? ox / 8 : -((-ox + 7) / 8);
  const int r = ox - 8 * q;
  const bool outside = q >= rb || q < -rb;
  const int guard = rb + 1;
  std::memset(padded, 0, static_cast<size_t>(3 * rb + 2));
  int64_t cost = 0;
  for (int y = 0; y < lv.h; ++y) {
    const unsigned char *rrow = ref + static_cast<size_t>(y) * rb;
    const int sy = y + oy;
    if (sy <= 0 || sy >= lv.h || outside) {
      cost += CountBits(rrow, zeros, rb);
      continue;
    }
    unsigned char *src = padded + guard;
    std::memcpy(src, mov + static_cast<size_t>(sy) * rb, rb);
    src[0] &= 0x7F;  // column 0 of the moving bitmap never contributes
    const unsigned char *from = src + q;
    if (r == 0) {
      std::memcpy(shifted, from, rb);
    } else {
      for (int b = 0; b < rb; ++b)
        shifted[b] = static_cast<unsigned char>((from[b] << r) | (from[b + 1] >> (8 - r)));
    }
    shifted[rb - 1] &= lastMask;
    cost += CountBits(shifted, rrow, rb);
  }
  return cost;
}

struct Shift {
  int x = 0, y = 0;
};

// Coarse-to-fine search of the moving pyramid against the reference pyramid.
Shift ComparePair(const unsigned char *refPyr, const unsigned char *movPyr,
                  const std::vector<Level> &levels, std::vector<unsigned char> &padded,
                  std::vector<unsigned char> &shifted, const std::vector<unsigned char> &zeros,
                  int *minDiff) {
  int dx = 0, dy = 0;
  for (int l = static_cast<int>(levels.size()) - 1; l >= 0; --l) {
    const Level &lv = levels[l];
    int64_t lowest = static_cast<int64_t>(lv.w) * lv.h;
    int counted = 0, bestX = 0, bestY = 0;
    bool first = true;
    for (int cy = -1; cy <= 1; ++cy) {
      for (int cx = -1; cx <= 1; ++cx) {
        const int64_t cost = ShiftedCost(refPyr + lv.offset, movPyr + lv.offset, lv, dx + cx,
                                         dy + cy, padded.data(), shifted.data(), zeros.data());
        if (cost <= lowest) ++counted;
        if (first || cost < lowest) {
          bestX = cx;
          bestY = cy;
        }
        first = false;
        lowest = std::min(lowest, cost);
      }
    }
    // Nine equally good (or ever better) positions say nothing about the direction.
    if (counted == 9) bestX = bestY = 0;
    if (l == 0 && minDiff) *minDiff = static_cast<int>(std::min<int64_t>(lowest, INT_MAX));
    dx = 2 * (dx + bestX);
    dy = 2 * (dy + bestY);
  }
  return Shift{dx / 2, dy / 2};
}

// Pyramid levels searched for a largest shift of maxShift x width: each level doubles the
// reach. A shift fraction of 0 or below (or NaN) searches nothing; the count is limited to the
// levels that still have pixels.
int LevelCount(float maxShift, int w, int h) {
  const double arg = static_cast<double>(w) * static_cast<double>(maxShift) / 2.0;
  if (!(arg >= 1.0)) return 0;
  int n = static_cast<int>(std::log2(std::min(arg, 1e9)));
  int possible = 0;
  for (int s = std::min(w, h); s >= 1; s /= 2) ++possible;
  return std::min(n, possible);
}

// Output of the aligned set, packed in place: exposure k's pixel (x, y) takes the source pixel
// (x + sx, y + sy); white where that lies outside; samples beyond the third become 0.
template <typename T>
void WriteShifted(T *buf, int kMax, int w0, int h0, int spp, int wOut, int hOut,
                  const std::vector<Shift> &src, T white) {
  const size_t inPlane = static_cast<size_t>(w0) * h0 * spp;
  const size_t outPlane = static_cast<size_t>(wOut) * hOut * spp;
  // Pixels [from, to) of an output row: white in the first three samples, 0 beyond.
  auto white3 = [&](T *o, int from, int to) {
    for (int x = from; x < to; ++x) {
      o[x * spp] = o[x * spp + 1] = o[x * spp + 2] = white;
      for (int c = 3; c < spp; ++c) o[x * spp + c] = 0;
    }
  };
  for (int k = 0; k < kMax; ++k) {
    const T *in = buf + k * inPlane;
    T *out = buf + k * outPlane;
    const int sx = src[k].x, sy = src[k].y;  // both >= 0: a source never lies before its target
    // Columns x whose source column x + sx lies inside the exposure.
    const int xEnd = std::max(0, std::min(wOut, w0 - sx));
    for (int y = 0; y < hOut; ++y) {
      T *o = out + static_cast<size_t>(y) * wOut * spp;
      const int syy = y + sy;
      if (syy >= h0) {
        white3(o, 0, wOut);
        continue;
      }
      const T *s = in + (static_cast<size_t>(syy) * w0 + sx) * spp;
      if (spp == 3) {
        std::memmove(o, s, static_cast<size_t>(xEnd) * 3 * sizeof(T));
      } else {
        for (int x = 0; x < xEnd; ++x) {
          const T r = s[x * spp], g = s[x * spp + 1], b = s[x * spp + 2];
          o[x * spp] = r;
          o[x * spp + 1] = g;
          o[x * spp + 2] = b;
          for (int c = 3; c < spp; ++c) o[x * spp + c] = 0;
        }
      }
      white3(o, xEnd, wOut);
    }
  }
}

int TrAlign(float maxShift, int kMax, int iMax0, int jMax0, int spp0, int bps, int *dimRes,
            int *minDiff, unsigned char *imagesBuf) {
  if (minDiff) *minDiff = 0;
  const bool sizeOk = iMax0 > 0 && jMax0 > 0;
  auto refuse = [&](int code) {
    if (dimRes && sizeOk) {
      dimRes[0] = iMax0;
      dimRes[1] = jMax0;
    }
    return code;
  };
  if (!dimRes || !imagesBuf || !sizeOk || kMax < 1 || spp0 < 3 || (bps != 8 && bps != 16))
    return refuse(-1);
  if (kMax == 1) return refuse(0);

  const size_t n = static_cast<size_t>(iMax0) * jMax0;
  const int64_t perc17 = static_cast<int64_t>(0.17 * static_cast<double>(n));
  const int64_t perc50 = static_cast<int64_t>(0.5 * static_cast<double>(n));
  const int64_t perc90 = static_cast<int64_t>(0.9 * static_cast<double>(n));
  const int64_t perc95 = static_cast<int64_t>(0.95 * static_cast<double>(n));
  // Counts are ints in the percentile interface; a set too large for that is refused.
  if (perc95 >= INT_MAX) return refuse(-1);

  const int cntNivo = LevelCount(maxShift, iMax0, jMax0);
  const std::vector<Level> levels = PyramidLevels(iMax0, jMax0, cntNivo);
  // All scratch first, so that running out of memory leaves the set untouched.
  std::vector<int> histos(static_cast<size_t>(kMax) * 256, 0);
  std::vector<unsigned char> lumin(n), lumTemp(n);
  std::vector<unsigned char> refPyr(PyramidBytes(levels)), movPyr(PyramidBytes(levels));
  const size_t rowBytes = static_cast<size_t>(iMax0 + 7) / 8;
  std::vector<unsigned char> padded(3 * rowBytes + 2, 0), shifted(rowBytes, 0), zeros(rowBytes, 0);
  std::vector<int> choice(kMax), key(kMax), rang(kMax);
  std::vector<Shift> shift(kMax);

  const size_t plane = n * spp0 * (bps / 8);
  for (int k = 0; k < kMax; ++k) {
    int *h = &histos[static_cast<size_t>(k) * 256];
    Luminance(imagesBuf + k * plane, n, spp0, bps, lumin.data());
    Histogram(lumin.data(), n, h);
    const int m = BinOf(h, perc50);
    choice[k] = static_cast<int>(m > 235 ? perc17 : m < 15 ? perc90 : perc50);
    key[k] = m > 4 ? 256 * m : BinOf(h, perc95);
  }
  for (int k = 0; k < kMax; ++k) rang[k] = k;
  std::stable_sort(rang.begin(), rang.end(), [&](int a, int b) { return key[a] > key[b]; });

  int firstCount = -1;
  for (int pair = 1; pair < kMax; ++pair) {
    const int refE = rang[pair == 1 ? 1 : pair - 1];
    const int movE = rang[pair == 1 ? 0 : pair];
    const int brighter = rang[pair - 1], darker = rang[pair];
    int p = choice[brighter] == perc50 ? choice[darker] : choice[brighter];
    const bool reuse = pair == 2 && p == firstCount;
    if (!reuse) {
      p = verifPercentile2(histos.data(), refE, 0, p);
      std::fill(refPyr.begin(), refPyr.end(), 0);
      BuildPyramid(imagesBuf + refE * plane, iMax0, jMax0, spp0, bps,
                   &histos[static_cast<size_t>(refE) * 256], false, lumin.data(), lumTemp.data(),
                   refPyr.data(), levels, p);
    }
    if (pair == 1) firstCount = p;
    std::fill(movPyr.begin(), movPyr.end(), 0);
    BuildPyramid(imagesBuf + movE * plane, iMax0, jMax0, spp0, bps,
                 &histos[static_cast<size_t>(movE) * 256], false, lumin.data(), lumTemp.data(),
                 movPyr.data(), levels, p);
    const Shift s =
        ComparePair(refPyr.data(), movPyr.data(), levels, padded, shifted, zeros, minDiff);
    shift[movE] = s;
    if (pair >= 2) {
      shift[movE].x += shift[rang[pair - 1]].x;
      shift[movE].y += shift[rang[pair - 1]].y;
    }
  }

  int minDX = 0, maxDX = 0, minDY = 0, maxDY = 0;
  for (const Shift &s : shift) {
    minDX = std::min(minDX, s.x);
    maxDX = std::max(maxDX, s.x);
    minDY = std::min(minDY, s.y);
    maxDY = std::max(maxDY, s.y);
  }
  int wOut = iMax0 - (maxDX - minDX), hOut = jMax0 - (maxDY - minDY);
  // A spread that leaves nothing in common cannot be cropped to: keep the full size.
  if (dimRes[0] == 1 || wOut < 1 || hOut < 1) {
    wOut = iMax0;
    hOut = jMax0;
  }
  std::vector<Shift> src(kMax);
  for (int k = 0; k < kMax; ++k) src[k] = Shift{shift[k].x - minDX, shift[k].y - minDY};
  if (bps == 8)
    WriteShifted<unsigned char>(imagesBuf, kMax, iMax0, jMax0, spp0, wOut, hOut, src, 255);
  else
    WriteShifted<uint16_t>(reinterpret_cast<uint16_t *>(imagesBuf), kMax, iMax0, jMax0, spp0,
                           wOut, hOut, src, 65535);
  dimRes[0] = wOut;
  dimRes[1] = hOut;
  return (maxDX - minDX) + (maxDY - minDY);
}

}  // namespace

extern "C" {

VL_EXPORT int verifPercentile2(const int *origHisto, int imageIndex, int GlobalCntAdjust,
                               int percVal) {
  if (!origHisto || imageIndex < 0) return percVal;
  const int *h = origHisto + static_cast<size_t>(imageIndex) * 256;
  for (int made = std::max(0, GlobalCntAdjust); made < 40; ++made) {
    const int b = BinOf(h, percVal);
    if (b > 235) {
      percVal = static_cast<int>(0.95 * percVal);
    } else if (b < 15) {
      const double grown = 1.05 * percVal;
      if (grown >= static_cast<double>(INT_MAX)) return percVal;
      percVal = static_cast<int>(grown);
    } else {
      break;
    }
  }
  return percVal;
}

VL_EXPORT int remplPyram(int iMax0, int jMax0, int spp, int bps, size_t depl, int *lumHisto,
                         unsigned char *lumin, unsigned char *lumTemp,
                         const unsigned char *imagesBuf, unsigned char *mtbPyram, int cntNivo,
                         int percVal) {
  if (iMax0 <= 0 || jMax0 <= 0 || spp < 3 || (bps != 8 && bps != 16) || !lumHisto || !lumin ||
      !lumTemp || !imagesBuf || (cntNivo > 0 && !mtbPyram))
    return -1;
  const std::vector<Level> levels = PyramidLevels(iMax0, jMax0, std::max(0, cntNivo));
  return BuildPyramid(imagesBuf + depl * static_cast<size_t>(bps / 8), iMax0, jMax0, spp, bps,
                      lumHisto, true, lumin, lumTemp, mtbPyram, levels, percVal);
}

VL_EXPORT int tr_align_impl(float maxShift, int kMax, int iMax0, int jMax0, int spp0, int bps,
                            int *dimRes, int *minDiff, unsigned char *imagesBuf,
                            ProgressCallback callback) {
  (void)callback;
  return NoThrow([&] { return TrAlign(maxShift, kMax, iMax0, jMax0, spp0, bps, dimRes, minDiff, imagesBuf); });
}

VL_EXPORT int tr_align(float maxShift, int kMax, int iMax0, int jMax0, int spp0, int bps,
                       int *dimRes, unsigned char *imagesBuf, ProgressCallback callback) {
  int minDiff = 0;
  return tr_align_impl(maxShift, kMax, iMax0, jMax0, spp0, bps, dimRes, &minDiff, imagesBuf,
                       callback);
}

}  // extern "C"
