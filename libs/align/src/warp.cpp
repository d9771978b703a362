// Resampling of an exposure through its transform into the common area, on row bands, and the
// residuals with which the driver fits the largest rectangle every warped exposure covers.
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "align_internal.h"

namespace {

using vlalign::MapPerspectF;

// Backward warp: each output pixel is mapped into the source and interpolated there, so the output
// has no holes. dst points at row yStart and is filled without padding, while rowStrideIn counts
// samples of type T, not bytes.
template <typename T, bool kPersp>
void WarpRows(const float *t, int iMax, int jMax, int rowStrideIn, int wRes, int yStart, int yEnd,
              int spp, int minShiftX, int minShiftY, const T *src, T *dst) {
  const float maxV = sizeof(T) == 1 ? 255.0f : 65535.0f;
  const T white = static_cast<T>(maxV);
  for (int j = yStart; j < yEnd; ++j) {
    // Output pixel (i, j) stands for the point (i - minShiftX, j - minShiftY) in the coordinates
    // the transform expects.
    const float fj = static_cast<float>(j - minShiftY);
    for (int i = 0; i < wRes; ++i, dst += spp) {
      const float fi = static_cast<float>(i - minShiftX);
      float x, y;
      if (kPersp) {
        MapPerspectF(t, fi, fj, &x, &y);
      } else {
        x = t[0] * fi + t[1] * fj + t[2];
        y = t[3] * fi + t[4] * fj + t[5];
      }
      // Truncation toward zero: the four neighbours (ix, iy) .. (ix + 1, iy + 1) must exist, so
      // the last column and row count as outside.
      if (!(x > -1.0f && x < static_cast<float>(iMax - 1) && y > -1.0f &&
            y < static_cast<float>(jMax - 1))) {
        // The range test is a negated conjunction, so a NaN position also ends up here as white.
        for (int c = 0; c < spp; ++c) dst[c] = white;
        continue;
      }
      // Positions between -1 and 0 truncate to 0 and leave a negative fraction, which extrapolates
      // from the first two pixels. At x = -0.25, with py = 0 and neighbours 240 and 40, the value
      // is 1.25 * 240 - 0.25 * 40 = 290.
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      const float px = x - ix, py = y - iy;
      const float w00 = (1 - px) * (1 - py), w10 = px * (1 - py), w01 = (1 - px) * py,
                  w11 = px * py;
      const T *s0 = src + static_cast<size_t>(iy) * rowStrideIn + static_cast<size_t>(ix) * spp;
      const T *s1 = s0 + rowStrideIn;
      for (int c = 0; c < spp; ++c) {
        float v = w00 * s0[c] + w10 * s0[spp + c] + w01 * s1[c] + w11 * s1[spp + c];
        // Extrapolated values can leave the sample range, as the 290 above does for 8 bits, and
        // must be limited before the cast.
        v = std::min(maxV, std::max(0.0f, v));
        // 8-bit samples are rounded and 16-bit ones truncated: 99.6 becomes 100 or 99. The limit
        // above keeps v + 0.5 below 256.
        dst[c] = sizeof(T) == 1 ? static_cast<T>(static_cast<int>(v + 0.5f)) : static_cast<T>(v);
      }
    }
  }
}

// yStart and yEnd are rows of the whole output, but out must already point at row yStart.
int Kernel(const vlalign::align_data &a, int yStart, int yEnd, unsigned char *out) {
  return align_with_transf_orig(a.wOrig, a.hOrig, a.rowStrideIn, a.wDest, yStart, yEnd,
                                static_cast<size_t>(a.spp), static_cast<size_t>(a.bps),
                                a.minShiftX, a.minShiftY, a.perspectiveCorrection, a.rang,
                                a.affTrans, a.indexImage, a.positInImageArray, a.imagesBuf, out);
}

// Equal bands, with the remainder going to the last one: 10 rows over 4 bands give 0-2, 2-4, 4-6
// and 6-10. With fewer rows than bands, the last band takes them all and the others are empty.
void BandRows(const vlalign::align_data &a, int *y0, int *y1) {
  const int hTile = a.hDest / a.nbProc;
  *y0 = a.idxProc * hTile;
  *y1 = a.idxProc == a.nbProc - 1 ? a.hDest : *y0 + hTile;
}

// Length of an unpadded output row in bytes, needed because tempBuf is a byte pointer for both
// sample depths.
size_t RowBytes(const vlalign::align_data &a) {
  return static_cast<size_t>(a.wDest) * a.spp * (a.bps / 8);
}

// One point through a perspective block, by rank order.
void Chain(int k, float x, float y, const float *affTrans, const int *rang, float *ox, float *oy) {
  // Rank 0's block is used just for k == 0. A higher rank starts at rang[1] and goes on through
  // rang[k], so k = 3 applies the blocks of rang[1], rang[2] and rang[3] in that order.
  MapPerspectF(affTrans + static_cast<size_t>(rang[k == 0 ? 0 : 1]) * 8, x, y, ox, oy);
  for (int r = 2; r <= k; ++r) MapPerspectF(affTrans + static_cast<size_t>(rang[r]) * 8, *ox, *oy, ox, oy);
}

// Keeps just the amount by which a limit is exceeded.
double Pos(double v) { return v > 0 ? v : 0; }

}  // namespace

namespace vlalign {

// Thread entry, also called directly by WarpBands. The outcome goes into the record, so the record
// must outlive the thread.
void *align_with_transf_threaded(void *arg) {
  align_data *a = static_cast<align_data *>(arg);
  int y0, y1;
  BandRows(*a, &y0, &y1);
  a->retour = Kernel(*a, y0, y1, a->tempBuf + static_cast<size_t>(y0) * RowBytes(*a));
  return nullptr;
}

int WarpBands(const align_data &tmpl) {
  const int n = ClampThreads(tmpl.nbProc);
  // Each band gets its own copy of the record. The vector has its final size before the first
  // thread starts, so the addresses given to the threads remain valid.
  std::vector<align_data> bands(static_cast<size_t>(n), tmpl);
  std::vector<pthread_t> ids(static_cast<size_t>(n));
  int started = 0;
  for (int b = 0; b < n; ++b) {
    bands[b].idxProc = b;
    // BandRows divides by this count, so it must be the clamped number of bands, not the one
    // requested.
    bands[b].nbProc = n;
  }
  // The first failed creation ends the loop, which keeps the started bands a run from 0 to started
  // - 1.
  if (n > 1)
    for (; started < n; ++started)
      if (pthread_create(&ids[started], nullptr, align_with_transf_threaded, &bands[started]) != 0)
        break;
  for (int b = 0; b < started; ++b) pthread_join(ids[b], nullptr);
  // Bands without a thread of their own (all of them for one band) run here, after the
  // started threads are done, so no row has two writers.
  for (int b = started; b < n; ++b) align_with_transf_threaded(&bands[b]);
  // The last band ends at hDest, so its result is the full row count on success. Refused arguments
  // are shared by the bands and give 0 in each.
  return bands[n - 1].retour;
}

}  // namespace vlalign

extern "C" {

// Checks the arguments and picks the row loop for the sample depth and model. Returns yEnd, or 0
// when the arguments are refused and nothing is written.
VL_EXPORT int align_with_transf_orig(int iMax, int jMax, int rowStrideIn, int wRes, int yStart,
                                     int yEnd, size_t spp, size_t bps, int minShiftX,
                                     int minShiftY, int perspectiveCorrection, const int *rang,
                                     const float *affTrans, int k, size_t positInImageArray,
                                     const unsigned char *imagesBuf, unsigned char *tempBuf) {
  if ((bps != 8 && bps != 16) || !affTrans || !imagesBuf || !tempBuf || spp < 1 ||
      (perspectiveCorrection && !rang))
    return 0;
  // Perspective transforms lie in blocks of 8 and are looked up through rang; affine ones lie in
  // blocks of 6, indexed by k directly, so rang may be null for them.
  const float *t = perspectiveCorrection ? affTrans + static_cast<size_t>(rang[k]) * 8
                                         : affTrans + static_cast<size_t>(k) * 6;
  const int s = static_cast<int>(spp);
  if (bps == 8) {
    const uint8_t *src = imagesBuf + positInImageArray;
    if (perspectiveCorrection)
      WarpRows<uint8_t, true>(t, iMax, jMax, rowStrideIn, wRes, yStart, yEnd, s, minShiftX,
                              minShiftY, src, tempBuf);
    else
      WarpRows<uint8_t, false>(t, iMax, jMax, rowStrideIn, wRes, yStart, yEnd, s, minShiftX,
                               minShiftY, src, tempBuf);
  } else {
    // The cast comes before the addition because positInImageArray counts samples, not bytes.
    const uint16_t *src = reinterpret_cast<const uint16_t *>(imagesBuf) + positInImageArray;
    uint16_t *dst = reinterpret_cast<uint16_t *>(tempBuf);
    if (perspectiveCorrection)
      WarpRows<uint16_t, true>(t, iMax, jMax, rowStrideIn, wRes, yStart, yEnd, s, minShiftX,
                               minShiftY, src, dst);
    else
      WarpRows<uint16_t, false>(t, iMax, jMax, rowStrideIn, wRes, yStart, yEnd, s, minShiftX,
                                minShiftY, src, dst);
  }
  return yEnd;
}

// Splits the rows over threads with the same result as a single call. tempBuf receives row yStart
// first in both cases.
VL_EXPORT int align_with_transf(int nbProc, int iMax, int jMax, int rowStrideIn, int wRes,
                                int yStart, int yEnd, size_t spp, size_t bps, int minShiftX,
                                int minShiftY, int perspectiveCorrection, const int *rang,
                                const float *affTrans, int k, size_t positInImageArray,
                                const unsigned char *imagesBuf, unsigned char *tempBuf) {
  if (nbProc <= 1 || yEnd - yStart < 1)
    return align_with_transf_orig(iMax, jMax, rowStrideIn, wRes, yStart, yEnd, spp, bps,
                                  minShiftX, minShiftY, perspectiveCorrection, rang, affTrans, k,
                                  positInImageArray, imagesBuf, tempBuf);
  // The bands cover rows 0 .. yEnd - yStart - 1 of their record; moving the crop origin by
  // yStart makes them the rows yStart .. yEnd - 1 that one thread would warp.
  const vlalign::align_data tmpl{iMax,      jMax,   rowStrideIn,
                                 wRes,      yEnd - yStart, static_cast<int>(spp),
                                 static_cast<int>(bps), minShiftX, minShiftY - yStart,
                                 perspectiveCorrection, k, positInImageArray,
                                 rang,      affTrans, imagesBuf,
                                 tempBuf,   0,      nbProc,
                                 0};
  const int r = vlalign::WarpBands(tmpl);
  // The bands report a row count relative to yStart. For rows 100 to 160 they return 60, and
  // adding 100 gives the 160 a single call would return. A 0 is passed on as failure.
  return r > 0 ? r + yStart : r;
}

VL_EXPORT void multi_transform_point_perspect(int k, float x, float y, const float *affTrans,
                                              const int *rang, float *outX, float *outY) {
  Chain(k, x, y, affTrans, rang, outX, outY);
}

// The parameters are the crop's x and y shift, then its width and height. Each exposure gives four
// residuals, one per crop corner, and a final one rewards area.
VL_EXPORT void evaluate_resize(const double *par, int m_dat, const void *data, double *fvec,
                               int *info) {
  (void)info;
  const ResizeData *rd = static_cast<const ResizeData *>(data);
  // Bounded by both the caller's array and the data, so a short fvec is not overrun. Slots beyond
  // the used ones stay 0.
  const int n = std::min(m_dat, 4 * rd->kMax + 1);
  for (int i = 0; i < m_dat; ++i) fvec[i] = 0;
  const double p0 = par[0], p1 = par[1], p2 = par[2], p3 = par[3];
  // Crop corners with the shift subtracted, the same convention WarpRows uses for minShiftX and
  // minShiftY. The order is top left, top right, bottom left, bottom right.
  const double cx[4] = {-p0, p2 - p0, -p0, p2 - p0}, cy[4] = {-p1, -p1, p3 - p1, p3 - p1};
  double s = 0;
  for (int k = 0; k < rd->kMax && 4 * k + 3 < n; ++k) {
    float x[4], y[4];
    for (int c = 0; c < 4; ++c)
      Chain(k, static_cast<float>(cx[c]), static_cast<float>(cy[c]), rd->trans, rd->rang, &x[c],
            &y[c]);
    // Each corner is tested against its own two edges, and the residual is the overshoot in
    // pixels. A top left corner at (-3, -2) gives 5, one inside gives 0.
    fvec[4 * k] = Pos(-x[0]) + Pos(-y[0]);
    fvec[4 * k + 1] = Pos(x[1] - rd->iMax) + Pos(-y[1]);
    fvec[4 * k + 2] = Pos(-x[2]) + Pos(y[2] - rd->jMax);
    fvec[4 * k + 3] = Pos(x[3] - rd->iMax) + Pos(y[3] - rd->jMax);
    for (int c = 0; c < 4; ++c) s += fvec[4 * k + c];
  }
  if (n == 4 * rd->kMax + 1) {
    const double area = static_cast<double>(rd->iMax) * rd->jMax;
    // With no real overshoot the residual falls as the crop grows; otherwise it jumps above the
    // full-area value. For a 6000 x 4000 image, a valid 5900 x 3900 crop gives 9.9, while one with
    // 2 pixels of overshoot gives 240 + 2 = 242.
    fvec[4 * rd->kMax] = s < 0.01 ? (area - p2 * p3) / 100000.0 : area / 100000.0 + s;
  }
}

// The bounds include the outermost points. The first point seeds all four, so negative coordinates
// work, and a count of 0 gives a rectangle of zeros.
VL_EXPORT void getCurPointsBoundingRect(AllPoints pts, int count, int *outXMin, int *outYMin,
                                        int *outXMax, int *outYMax) {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (int i = 0; i < count; ++i) {
    const int x = pts.xCur[i], y = pts.yCur[i];
    if (i == 0 || x < x0) x0 = x;
    if (i == 0 || x > x1) x1 = x;
    if (i == 0 || y < y0) y0 = y;
    if (i == 0 || y > y1) y1 = y;
  }
  *outXMin = x0;
  *outYMin = y0;
  *outXMax = x1;
  *outYMax = y1;
}

// Comparison callback for qsort, largest first. Comparing instead of subtracting avoids int
// overflow for values far apart.
VL_EXPORT int compareIntRev(const void *p1, const void *p2) {
  const int a = *static_cast<const int *>(p1), b = *static_cast<const int *>(p2);
  return a > b ? -1 : (a < b ? 1 : 0);
}

VL_EXPORT void print_transform(const float *t, int atmax) {
  if (atmax == 8)
    std::fprintf(stderr,
                 "x'=(%1.6fx + %1.6fy + %1.2f) / (%1.6fx + %1.6fy + 1)\n"
                 "y'=(%1.6fx + %1.6fy + %1.2f) / (%1.6fx + %1.6fy + 1)\n",
                 t[0], t[1], t[2], t[6], t[7], t[3], t[4], t[5], t[6], t[7]);
  else
    std::fprintf(stderr, "x'=%1.6fx + %1.6fy + %1.2f\ny'=%1.6fx + %1.6fy + %1.2f\n", t[0], t[1],
                 t[2], t[3], t[4], t[5]);
}

// Copies at most eight coefficients and leaves the rest at zero, so a six-element array is not
// read past its end.
VL_EXPORT void print_transform_dbl(const double *t, int atmax) {
  float f[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < atmax && i < 8; ++i) f[i] = static_cast<float>(t[i]);
  print_transform(f, atmax);
}

}  // extern "C"
