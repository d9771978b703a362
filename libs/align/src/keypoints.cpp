// Hessian keypoints of a grey tile: box-filter approximations of the Hessian determinant at
// three filter sizes from an integral image, strict 3 x 3 x 3 extrema of the middle size,
// sub-pixel interpolation with a tolerance that adapts during the scan so that the key budget
// spreads over the whole tile, and a 64-float gradient-sum descriptor per key.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "align_internal.h"
#include "nothrow.h"

namespace {

// Finds blob-like keypoints in a grey tile and describes each with 64 floats. Detect builds the
// integral image, fills the middle filter's response layer, scans it in raster order for extrema,
// refines them to sub-pixel offsets and hands the rounded positions to vldescriptor in blocks.
// DetectKeys wraps this for a KeySet and shifts the coordinates by the tile's offset, while
// vldetect offers it to C callers. Filters and descriptor both read the integral image through
// BoxSum, so it must be complete before either runs. DetectScratch can carry the two large buffers
// from one call to the next.
constexpr int kBord = 20;
constexpr int kMaxLevel = 1;
// Smallest response magnitude a position needs, for either sign, before the costlier extremum
// tests run.
constexpr float kSeuil = 10000;

// Corner offsets relative to a centre pixel, both ends inclusive: {-1, -2, 1, 2} covers 3 x 5 = 15
// pixels.
struct Box {
  int x1, y1, x2, y2;
};

// The integral image is stored as int but summed with wrap-around: a box sum is exact as long
// as the box itself fits, whatever the size of the tile.
inline int BoxSum(const int *ii, ptrdiff_t w, ptrdiff_t p, const Box &b) {
  // Four corner reads give the sum of the box. The row above it and the column left of it are read
  // too, so both must lie inside the image.
  const uint32_t a = static_cast<uint32_t>(ii[p + b.y2 * w + b.x2]);
  const uint32_t c = static_cast<uint32_t>(ii[p + (b.y1 - 1) * w + b.x1 - 1]);
  const uint32_t d = static_cast<uint32_t>(ii[p + b.y2 * w + b.x1 - 1]);
  const uint32_t e = static_cast<uint32_t>(ii[p + (b.y1 - 1) * w + b.x2]);
  return static_cast<int32_t>(a + c - d - e);
}

// One filter size: Dxx = lobes 0 + 1 - 2 x centre 2; Dxy = 3 + 4 - 5 - 6; Dyy = 7 + 8 - 2 x 9.
struct Filter {
  // The lobe areas cancel, so a flat area responds with 0: in the first filter Dxx weighs 15 + 15
  // pixels against 2 x 15.
  Box b[10];
  // Divides the determinant, because larger boxes give larger sums and the three layers are
  // compared with each other.
  double divisor;
};

const Filter kFilters[3] = {
    {{{-4, -2, -2, 2}, {2, -2, 4, 2}, {-1, -2, 1, 2},
      {-3, -3, -1, -1}, {1, 1, 3, 3}, {-3, 1, -1, 3}, {1, -3, 3, -1},
      {-2, -4, 2, -2}, {-2, 2, 2, 4}, {-2, -1, 2, 1}}, 1.0},
    {{{-7, -4, -3, 4}, {3, -4, 7, 4}, {-2, -4, 2, 4},
      {-5, -5, -1, -1}, {1, 1, 5, 5}, {-5, 1, -1, 5}, {1, -5, 5, -1},
      {-4, -7, 4, -3}, {-4, 3, 4, 7}, {-4, -2, 4, 2}}, 7.72},
    {{{-10, -6, -4, 6}, {4, -6, 10, 6}, {-3, -6, 3, 6},
      {-7, -7, -1, -1}, {1, 1, 7, 7}, {-7, 1, -1, 7}, {1, -7, 7, -1},
      {-6, -10, 6, -4}, {-6, 4, 6, 10}, {-6, -3, 6, 3}}, 29.64},
};

inline int64_t Dxx(const int *ii, ptrdiff_t w, ptrdiff_t p, const Filter &f) {
  // Widened to 64 bits before adding and doubling, so that combining the box sums cannot overflow
  // an int.
  return static_cast<int64_t>(BoxSum(ii, w, p, f.b[0])) + BoxSum(ii, w, p, f.b[1]) -
         2 * static_cast<int64_t>(BoxSum(ii, w, p, f.b[2]));
}
inline int64_t Dyy(const int *ii, ptrdiff_t w, ptrdiff_t p, const Filter &f) {
  return static_cast<int64_t>(BoxSum(ii, w, p, f.b[7])) + BoxSum(ii, w, p, f.b[8]) -
         2 * static_cast<int64_t>(BoxSum(ii, w, p, f.b[9]));
}

float Response(const int *ii, ptrdiff_t w, ptrdiff_t p, const Filter &f) {
  const double xx = static_cast<double>(Dxx(ii, w, p, f));
  const double yy = static_cast<double>(Dyy(ii, w, p, f));
  const double xy = static_cast<double>(static_cast<int64_t>(BoxSum(ii, w, p, f.b[3])) +
                                        BoxSum(ii, w, p, f.b[4]) - BoxSum(ii, w, p, f.b[5]) -
                                        BoxSum(ii, w, p, f.b[6]));
  // The determinant is positive where both curvatures have the same sign and dominate the mixed
  // term, negative at saddles; Detect accepts extrema of either sign.
  return static_cast<float>((xx * yy - 0.81 * xy * xy) / f.divisor);
}

// The inclusive integral image, summed with wrap-around. With several threads the rows are
// first summed along themselves and then down the columns, in bands of columns: addition modulo
// 2^32 gives the same bits in any order.
void Integral(const unsigned char *g, int w, int h, int *ii, int threads) {
  if (threads < 2) {
    // The first row has no row above it, so it is a plain running sum; later rows add the value
    // above to their own running sum. A tile with rows 1 2 and 3 4 becomes 1 3 and 4 10.
    uint32_t run = 0;
    for (int i = 0; i < w; ++i) {
      run += g[i];
      ii[i] = static_cast<int32_t>(run);
    }
    for (int j = 1; j < h; ++j) {
      const unsigned char *gr = g + static_cast<size_t>(j) * w;
      int *cur = ii + static_cast<size_t>(j) * w;
      const int *up = cur - w;
      uint32_t rowRun = 0;
      for (int i = 0; i < w; ++i) {
        rowRun += gr[i];
        cur[i] = static_cast<int32_t>(static_cast<uint32_t>(up[i]) + rowRun);
      }
    }
    return;
  }
  uint32_t *u = reinterpret_cast<uint32_t *>(ii);
#pragma omp parallel num_threads(threads)
  {
#pragma omp for schedule(static)
    // The barrier that ends this loop is needed: the column pass below must find the row sums
    // finished.
    for (int j = 0; j < h; ++j) {
      const unsigned char *gr = g + static_cast<size_t>(j) * w;
      uint32_t *cur = u + static_cast<size_t>(j) * w, rowRun = 0;
      for (int i = 0; i < w; ++i) cur[i] = rowRun += gr[i];
    }
    const int blocks = (w + 255) / 256;
#pragma omp for schedule(static)
    // Row j needs row j - 1 finished, which holds because one thread takes a band from top to
    // bottom. A width of 600 gives three bands, the last one covering columns 512 to 599.
    for (int b = 0; b < blocks; ++b) {
      const int i0 = b * 256, i1 = std::min(w, i0 + 256);
      for (int j = 1; j < h; ++j) {
        uint32_t *cur = u + static_cast<size_t>(j) * w;
        const uint32_t *up = cur - w;
        for (int i = i0; i < i1; ++i) cur[i] += up[i];
      }
    }
  }
}

// True when r is a strict extremum (of r's sign) of the 8 neighbours of p in the middle layer.
bool MiddleExtremum(const float *mid, ptrdiff_t w, ptrdiff_t p, float r) {
  const ptrdiff_t off[8] = {-w - 1, -w, -w + 1, -1, 1, w - 1, w, w + 1};
  // Written as a negated comparison so that a tie or a NaN neighbour rejects the position as well.
  // The caller has already dropped r == 0.
  if (r > 0) {
    for (ptrdiff_t o : off)
      if (!(r > mid[p + o])) return false;
  } else {
    for (ptrdiff_t o : off)
      if (!(r < mid[p + o])) return false;
  }
  return true;
}

// The same against the 9 values of each outer layer around p.
bool OuterExtremum(const float *lo, const float *hi, float r) {
  // Index 4, the value at p itself in the outer layers, is tested along with its eight neighbours.
  for (int o = 0; o < 9; ++o)
    if (r > 0 ? !(r > lo[o]) || !(r > hi[o]) : !(r < lo[o]) || !(r < hi[o])) return false;
  return true;
}

// Only the middle layer is computed everywhere: it alone decides the threshold and most of the
// extremum tests. The outer layers are evaluated around the few positions that pass them, with
// the same function and so the same values a full stack would hold.
int Detect(int w, int h, int maxKey, const unsigned char *p8, int *keyX, int *keyY, int *keyS,
           float *keyDescr, int threads, vlalign::DetectScratch *scratch) {
  // The smallest accepted side is 43, which leaves exactly one scan position (21) and keeps
  // totalSpace above zero. The border also covers the farthest reads: 12 pixels for the largest
  // filter around a neighbour, and 17 for the descriptor, even after rounding has moved a key by
  // one pixel.
  if (w < 2 * kBord + 3 || h < 2 * kBord + 3) return 0;
  threads = vlalign::ClampThreads(threads);
  const size_t n = static_cast<size_t>(w) * h;
  vlalign::DetectScratch local;
  // Without a caller's scratch the buffers live in local and go away on return.
  if (!scratch) scratch = &local;
  scratch->Reserve(n);
  int *ii = scratch->integral.get();
  float *N = scratch->middle.get();
  Integral(p8, w, h, ii, threads);
  // The number of positions the scan visits, the yardstick for how far the key budget should have
  // been spent.
  const double totalSpace = static_cast<double>(w - 2 * kBord - 2) * kMaxLevel * (h - 2 * kBord - 2);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  // Only positions inside the border are written, the rest of N keeps whatever the buffer held.
  // The scan therefore starts one pixel further in, where the eight neighbours are valid.
  for (int j = kBord; j < h - kBord; ++j)
    for (int i = kBord; i < w - kBord; ++i) {
      const ptrdiff_t p = static_cast<ptrdiff_t>(j) * w + i;
      N[p] = Response(ii, w, p, kFilters[1]);
    }

  // Largest accepted offsets from the sampled extremum, in pixels and in filter steps. They depend
  // on the keys found so far, so the scan has to stay sequential and in this order to give the
  // same keys.
  float sensSpatial = 0.6f, sensScale = 0.5f;
  int cntKey = 0;
  long spaceCovered = 0;
  const ptrdiff_t W = w;
  for (int j = kBord + 1; j < h - kBord - 1; ++j) {
    for (int i = kBord + 1; i < w - kBord - 1; ++i) {
      ++spaceCovered;
      // Every 50 positions the share of the budget used is compared with the share of the tile
      // scanned. With maxKey 1000, 150 keys after 10 % of the tile give 0.15 > 0.10 and tighten
      // the tolerances by 0.001; falling behind loosens them by 0.1, a hundred times faster.
      if (spaceCovered % 50 == 0) {
        const double covered = spaceCovered / totalSpace;
        const double keyProp = maxKey > 0 ? static_cast<double>(cntKey) / maxKey : (cntKey > 0 ? 1.0 : 0.0);
        if (keyProp > covered) {
          sensSpatial = std::max(0.2f, sensSpatial - 0.001f);
          sensScale = std::max(0.2f, sensScale - 0.001f);
        } else if (covered > keyProp) {
          sensSpatial = std::min(0.8f, sensSpatial + 0.1f);
          sensScale = std::min(0.7f, sensScale + 0.1f);
        }
      }
      const ptrdiff_t p = static_cast<ptrdiff_t>(j) * W + i;
      const float r = N[p];
      if (r > 0) {
        if (r < kSeuil) continue;
      } else if (r < 0) {
        if (r > -kSeuil) continue;
      } else {
        // Reached for zero and for NaN, which have no sign to test.
        continue;
      }
      // The cheap test on values already in memory comes first; what passes costs 18 further
      // filter evaluations.
      if (!MiddleExtremum(N, W, p, r)) continue;
      // Layers 0 (P) and 2 (X) on the 3 x 3 around p, row by row.
      float P[9], X[9];
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int o = (dy + 1) * 3 + dx + 1;
          P[o] = Response(ii, W, p + dy * W + dx, kFilters[0]);
          X[o] = Response(ii, W, p + dy * W + dx, kFilters[2]);
        }
      if (!OuterExtremum(P, X, r)) continue;
      // Index 4 is p, 3 and 5 its left and right, 1 and 7 the rows above and below.
      const double dx = (N[p + 1] - N[p - 1]) / 2.0, dy = (N[p + W] - N[p - W]) / 2.0;
      const double ds = (X[4] - P[4]) / 2.0;
      const double dxx = N[p + 1] + N[p - 1] - 2.0 * N[p], dyy = N[p + W] + N[p - W] - 2.0 * N[p];
      const double dss = X[4] + P[4] - 2.0 * N[p];
      const double dxy = (N[p + W + 1] - N[p + W - 1] - N[p - W + 1] + N[p - W - 1]) / 4.0;
      const double dxs = (X[5] - X[3] - P[5] + P[3]) / 4.0;
      const double dys = (X[7] - X[1] - P[7] + P[1]) / 4.0;
      // Solves Hessian x s = -gradient, the peak of the fitted quadratic. In x alone, responses
      // 12000, 20000, 16000 give dx = 2000 and dxx = -12000, so the offset is about 0.17 pixel.
      double m[9] = {dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss};
      double v[3] = {-dx, -dy, -ds}, s[3];
      if (gauss_elim(3, m, v, s) < 0) {
        std::fprintf(stderr, "%d  %d rejete - resolution impossible\n", i, j);
        continue;
      }
      if (std::fabs(s[0]) > sensSpatial || std::fabs(s[1]) > sensSpatial ||
          std::fabs(s[2]) > sensScale)
        continue;
      // Positions are held in hundredths of a pixel until the scan ends: i = 50 with offset 0.167
      // is stored as 5016, the cast dropping the fraction.
      keyX[cntKey] = 100 * i + static_cast<int>(100 * s[0]);
      keyY[cntKey] = 100 * j + static_cast<int>(100 * s[1]);
      keyS[cntKey] = static_cast<int>(100 * s[2]);
      ++cntKey;
      // The test follows the write, so up to maxKey + 1 keys are stored and returned. The output
      // arrays need that one extra entry.
      if (cntKey > maxKey) goto scanned;
    }
  }
scanned:
  for (int k = 0; k < cntKey; ++k) {
    // Rounds to the nearest whole pixel, 5016 to 50 and 5060 to 51. keyS stays in hundredths of a
    // filter step.
    keyX[k] = static_cast<int>(std::floor(keyX[k] / 100.0 + 0.5));
    keyY[k] = static_cast<int>(std::floor(keyY[k] / 100.0 + 0.5));
  }
  // Keys are described independently of each other: blocks of them per thread.
  constexpr int kKeysPerBlock = 64;
  const int blocks = (cntKey + kKeysPerBlock - 1) / kKeysPerBlock;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1 && blocks > 1)
  // A block writes just its own range of keyS and keyDescr and otherwise reads shared data, so the
  // result does not depend on which thread takes it.
  for (int b = 0; b < blocks; ++b) {
    const int k0 = b * kKeysPerBlock, count = std::min(kKeysPerBlock, cntKey - k0);
    vldescriptor(count, w, keyX + k0, keyY + k0, keyS + k0, ii,
                 keyDescr + static_cast<size_t>(k0) * vlalign::kDescrLen);
  }
  return cntKey;
}

}  // namespace

namespace vlalign {

// rowStride counts samples, not bytes, in both depths. The weights add up to 256, so the shift by
// 8 keeps full white at 255.
void GreyRows(int w, int h, int spp, int bps, size_t rowStride, const unsigned char *first,
              unsigned char *lumin) {
  // Red, green and blue are the first three samples; fewer samples repeat the last one.
  const int g = spp >= 3 ? 1 : 0, b = spp >= 3 ? 2 : spp - 1;
  for (int y = 0; y < h; ++y) {
    unsigned char *o = lumin + static_cast<size_t>(y) * w;
    if (bps == 8) {
      const unsigned char *s = first + static_cast<size_t>(y) * rowStride;
      for (int x = 0; x < w; ++x, s += spp)
        o[x] = static_cast<unsigned char>((54u * s[0] + 183u * s[g] + 19u * s[b]) >> 8);
    } else {
      // The cast comes before the row offset is added, so the offset advances in 16-bit samples.
      // Only the high byte of a sample enters the sum.
      const uint16_t *s = reinterpret_cast<const uint16_t *>(first) + static_cast<size_t>(y) * rowStride;
      for (int x = 0; x < w; ++x, s += spp)
        o[x] = static_cast<unsigned char>(
            (54u * (s[0] >> 8) + 183u * (s[g] >> 8) + 19u * (s[b] >> 8)) >> 8);
    }
  }
}

void DetectScratch::Reserve(size_t pixels) {
  // Buffers only grow, and their contents do not survive a growth.
  if (room >= pixels) return;
  integral.reset();
  middle.reset();
  // The old buffers go first so that old and new are not held together, and room is 0 meanwhile:
  // if an allocation throws, the scratch does not claim space it lacks.
  room = 0;
  integral.reset(new int[pixels]);
  middle.reset(new float[pixels]);
  room = pixels;
}

// Grows the arrays when needed and does not shrink them; count is left alone. The size of x stands
// for all four, so they have to be resized together.
void KeySet::Reserve(int n) {
  const size_t k = static_cast<size_t>(std::max(n, 0));
  if (x.size() < k) {
    x.resize(k);
    y.resize(k);
    s.resize(k);
    d.resize(k * kDescrLen);
  }
}

void KeySet::Append(const KeySet &src, int i) {
  // Writes at index count, so Reserve must already have made room for one more key.
  x[count] = src.x[i];
  y[count] = src.y[i];
  s[count] = src.s[i];
  std::copy(src.d.begin() + static_cast<ptrdiff_t>(i) * kDescrLen,
            src.d.begin() + static_cast<ptrdiff_t>(i + 1) * kDescrLen,
            d.begin() + static_cast<ptrdiff_t>(count) * kDescrLen);
  ++count;
}

int DetectKeys(const unsigned char *grey, int w, int h, int maxKey, int offX, int offY,
               KeySet *keys, int threads, DetectScratch *scratch) {
  // One more than maxKey, because Detect stores the key that exceeds the budget before it stops.
  keys->Reserve(maxKey + 1);
  const int n = Detect(w, h, maxKey, grey, keys->x.data(), keys->y.data(), keys->s.data(),
                       keys->d.data(), threads, scratch);
  keys->count = std::max(n, 0);
  // The offsets are added last: the descriptors had to be computed in tile coordinates, where the
  // integral image is valid.
  for (int k = 0; k < keys->count; ++k) {
    keys->x[k] += offX;
    keys->y[k] += offY;
  }
  return n;
}

}  // namespace vlalign

extern "C" {

VL_EXPORT int greyscale(int iMax, int jMax, int spp, int bps, int positBuffer,
                        const unsigned char *imagesBuf, unsigned char *lumin) {
  // Returns 0 for refused arguments and jMax on success. positBuffer counts samples, hence the
  // scaling by bytes per sample below.
  if ((bps != 8 && bps != 16) || iMax <= 0 || jMax <= 0 || spp < 1 || positBuffer < 0 ||
      !imagesBuf || !lumin)
    return 0;
  vlalign::GreyRows(iMax, jMax, spp, bps, static_cast<size_t>(iMax) * spp,
                    imagesBuf + static_cast<size_t>(positBuffer) * (bps / 8), lumin);
  return jMax;
}

VL_EXPORT int vlsubcalc(int x1, int y1, int x2, int y2, int posit, int wImage,
                        const int *inImage) {
  // posit is the index of the pixel the offsets refer to; row y1 - 1 and column x1 - 1 around it
  // must exist.
  return BoxSum(inImage, wImage, posit, Box{x1, y1, x2, y2});
}

VL_EXPORT int vldetect(int maxOctave, int wImage, int hImage, int max_key, int iStart, int jStart,
                       const unsigned char *p8, unsigned char *outBuffer, int *keyX, int *keyY,
                       int *keyS, float *keyDescr, unsigned char *keypointImage) {
  (void)iStart;
  (void)jStart;
  (void)outBuffer;
  (void)keypointImage;
  // The key arrays must hold max_key + 1 entries, and keyDescr kDescrLen floats for each of them.
  // Only one octave is supported.
  if (maxOctave != 1 || wImage <= 0 || hImage <= 0 || max_key < 0 || !p8 || !keyX || !keyY ||
      !keyS || !keyDescr)
    return -1;
  return NoThrow([&] {
    return Detect(wImage, hImage, max_key, p8, keyX, keyY, keyS, keyDescr, 1, nullptr);
  });
}

VL_EXPORT int vldescriptor(int cntKey, int wImage, const int *keyX, const int *keyY, int *keyS,
                           const int *inImage, float *keyDescr) {
  const ptrdiff_t w = wImage;
  const Filter &lap = kFilters[1];
  for (int k = 0; k < cntKey; ++k) {
    const ptrdiff_t p = static_cast<ptrdiff_t>(keyY[k]) * w + keyX[k];
    // Sign of the Laplacian: positive when the centre is darker than its surroundings, negative
    // when it is brighter.
    const int64_t l = Dxx(inImage, w, p, lap) + Dyy(inImage, w, p, lap);
    // The magnitude is kept and the sign replaced, so a second call on the same key leaves keyS
    // unchanged. An offset of 0 cannot carry the sign.
    keyS[k] = std::abs(keyS[k]);
    if (l < 0) keyS[k] = -keyS[k];
    float *d = keyDescr + static_cast<size_t>(k) * vlalign::kDescrLen;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        float sx = 0, sax = 0, sy = 0, say = 0;
        for (int qy = 0; qy < 2; ++qy)
          for (int qx = 0; qx < 2; ++qx) {
            // Sixteen cells of 8 x 8 pixels, each split into four 4 x 4 squares. Offsets run from
            // -16 to 12, so the window spans -16 to 15 around the key, and BoxSum reads one
            // further up and left.
            const int x0 = 8 * c - 16 + 4 * qx, y0 = 8 * r - 16 + 4 * qy;
            // Left half minus right half: columns of 10, 10, 20, 20 give 80 - 160 = -80. A
            // constant added to the brightness cancels out.
            const float hx = static_cast<float>(BoxSum(inImage, w, p, Box{x0, y0, x0 + 1, y0 + 3}) -
                                                BoxSum(inImage, w, p, Box{x0 + 2, y0, x0 + 3, y0 + 3}));
            const float hy = static_cast<float>(BoxSum(inImage, w, p, Box{x0, y0, x0 + 3, y0 + 1}) -
                                                BoxSum(inImage, w, p, Box{x0, y0 + 2, x0 + 3, y0 + 3}));
            sx += hx;
            // The absolute sum keeps texture that the signed sum loses: +80 and -80 give 0 and
            // 160.
            sax += std::fabs(hx);
            sy += hy;
            say += std::fabs(hy);
          }
        float *cell = d + (r * 4 + c) * 4;
        cell[0] = sx;
        cell[1] = sax;
        cell[2] = sy;
        cell[3] = say;
      }
    float s = 0;
    for (int i = 0; i < vlalign::kDescrLen; ++i) s += d[i] * d[i];
    // Unit length makes the descriptor independent of contrast. A flat patch has s == 0 and stays
    // all zero instead of being divided by zero.
    if (s > 0) {
      const float norm = std::sqrt(s);
      for (int i = 0; i < vlalign::kDescrLen; ++i) d[i] /= norm;
    }
  }
  return cntKey;
}

}  // extern "C"
