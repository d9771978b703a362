// Elastic matching of one channel to a reference: edge images (box blur, border taper, gated
// gradient), the edge mask of the reference, the grid search of a radial displacement field and
// the bicubic resampling through the chosen field.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "defringe_internal.h"
#include "vantelo-defringe.h"

using vl_ca::Owned;
using vl_ca::Pixels;

namespace {

// Indexed by column, then row, then component (0 for dx, 1 for dy). The control points start at
// index 1, with index 0 as padding.
typedef float Grid[21][21][2];

// Compressed values at or below this never count as edges (noise floor of the 0..16 scale).
constexpr float kNoiseThreshold = 6.0f;
// Five points span four cells, hence the (side - 1) / 4 used for the cell size throughout.
constexpr int kGrid = 5;  // control points per direction
constexpr int kCandidates = VL_CA_MAX_SETS;

// One box pass along a line of n samples spaced `step` apart: every output is the sum of the w
// samples centred on it (indices clamped to the line) plus bias.
inline void BoxLine(const float *src, float *dst, int n, size_t step, int h, float bias) {
  // The sum starts with h copies of the first sample, standing for the clamped positions left of
  // the line. With h = 1 and samples 1, 2, 3 the outputs are 4, 6 and 8, plus the bias.
  float s = static_cast<float>(h) * src[0] + bias;
  // The clamp covers lines shorter than the half width.
  for (int k = 0; k < h; ++k) s += src[static_cast<size_t>(std::min(k, n - 1)) * step];
  for (int i = 0; i < n; ++i) {
    s += src[static_cast<size_t>(std::min(i + h, n - 1)) * step];
    dst[static_cast<size_t>(i) * step] = s;
    s -= src[static_cast<size_t>(std::max(i - h, 0)) * step];
  }
}

// Catmull-Rom coefficients (a, b_neg, c, x0) of the curve through x0 and x1.
inline void HermiteCoef(float xm1, float x0, float x1, float x2, float k[4]) {
  // The curve meets x0 at t = 0 and x1 at t = 1, with slopes taken from the neighbours on either
  // side. For the straight run 0, 1, 2, 3 the cubic and square terms vanish and the result is 1 +
  // t.
  const float c = (x1 - xm1) / 2.0f;
  const float v = x0 - x1;
  const float w = c + v;
  const float a = w + v + (x2 - x0) / 2.0f;
  k[0] = a;
  // Stored with its sign reversed; HermiteEval subtracts it.
  k[1] = w + a;
  k[2] = c;
  k[3] = x0;
}
inline float HermiteEval(const float k[4], float t) { return ((k[0] * t - k[1]) * t + k[2]) * t + k[3]; }
inline float Hermite(float t, float xm1, float x0, float x1, float x2) {
  float k[4];
  HermiteCoef(xm1, x0, x1, x2, k);
  return HermiteEval(k, t);
}

// Bicubic value from the 4 x 4 neighbourhood of p: each column down its rows, then across.
// (The exported functions are interposable, so the loops call these instead.)
inline float Bicubic(const float *p, float offsx, float offsy, ptrdiff_t s) {
  float col[4];
  // Reads one row and column before p and two after, so the caller must have checked the position
  // with Interior or its equivalent.
  for (int k = -1; k <= 2; ++k) col[k + 1] = Hermite(offsy, p[-s + k], p[k], p[s + k], p[2 * s + k]);
  return Hermite(offsx, col[0], col[1], col[2], col[3]);
}

// The four curves of the displacement field inside one cell of the control grid: dx down the two
// bracketing control columns, dy along the two bracketing control rows.
struct CellCurves {
  float ax1[4], ax2[4], ay1[4], ay2[4];
};

// Because of the padding, cell cx lies between grid columns cx + 1 and cx + 2, and its curves
// reach from cx to cx + 3. For the fifth cell that is index 7, which is why PadDeltas extends the
// grid by two on the far side.
void CellCoefficients(const Grid &g, int cx, int cy, CellCurves *cc) {
  HermiteCoef(g[cx + 1][cy][0], g[cx + 1][cy + 1][0], g[cx + 1][cy + 2][0], g[cx + 1][cy + 3][0], cc->ax1);
  HermiteCoef(g[cx + 2][cy][0], g[cx + 2][cy + 1][0], g[cx + 2][cy + 2][0], g[cx + 2][cy + 3][0], cc->ax2);
  HermiteCoef(g[cx][cy + 1][1], g[cx + 1][cy + 1][1], g[cx + 2][cy + 1][1], g[cx + 3][cy + 1][1], cc->ay1);
  HermiteCoef(g[cx][cy + 2][1], g[cx + 1][cy + 2][1], g[cx + 2][cy + 2][1], g[cx + 3][cy + 2][1], cc->ay2);
}

// Integer part of a source position, truncated toward zero; positions far outside (and NaN) are
// pulled to just outside the plane so that the conversion stays defined.
inline int SourceIndex(float v, int side) {
  // The negated comparison also catches NaN. Truncation turns -0.5 into 0, so such a position
  // still counts as column 0 in the border handling of BicubMatchInner.
  if (!(v > -2.0f)) return -2;
  if (v > static_cast<float>(side) + 2.0f) return side + 2;
  return static_cast<int>(v);
}

// The neighbourhood spans ix - 1 to ix + 2, so ix may be at most Sx - 3; the same holds for rows.
inline bool Interior(int ix, int iy, int Sx, int Sy) { return ix >= 1 && ix <= Sx - 3 && iy >= 1 && iy <= Sy - 3; }

// Radial candidate (lin, p): each control point moves lin * r^p pixels towards the centre.
struct RadialGeometry {
  float sinT[kGrid * kGrid], cosT[kGrid * kGrid], r[kGrid * kGrid];
  RadialGeometry(int Sx, int Sy) {
    // Twice the diagonal is the distance from the centre to a corner in the units used below, so r
    // runs from 0 at the centre to 1 at the corners.
    const float half = 2.0f * std::sqrt(static_cast<float>(Sx) * static_cast<float>(Sx) +
                                        static_cast<float>(Sy) * static_cast<float>(Sy));
    for (int gy = 0; gy < kGrid; ++gy)
      for (int gx = 0; gx < kGrid; ++gx) {
        const int i = gy * kGrid + gx;
        // Offsets from the point to the centre, in quarters of the image side. In a 400 x 300
        // plane the middle of the left edge gives 800 and 0; divided by 1000, r is 0.8.
        const int ax = (2 - gx) * Sx, ay = (2 - gy) * Sy;
        if (ax == 0 && ay == 0) {
          sinT[i] = cosT[i] = r[i] = 0.0f;
          continue;
        }
        const float fx = static_cast<float>(ax), fy = static_cast<float>(ay);
        // The x offset is the first argument, so the sine carries the horizontal part of the
        // direction and the cosine the vertical part.
        const float theta = std::atan2(fx, fy);
        sinT[i] = std::sin(theta);
        cosT[i] = std::cos(theta);
        r[i] = std::sqrt(fx * fx + fy * fy) / half;
      }
  }
  void Record(float lin, float p, float *rec) const {
    for (int i = 0; i < kGrid * kGrid; ++i) {
      // The centre has no direction and stays put whatever the exponent.
      if (r[i] == 0.0f) {
        rec[2 * i] = rec[2 * i + 1] = 0.0f;
        continue;
      }
      // With lin = 2 and p = 1, the point at r = 0.8 gets a displacement of 1.6 pixels.
      const float amount = std::pow(r[i], p);
      rec[2 * i] = sinT[i] * lin * amount;
      rec[2 * i + 1] = cosT[i] * lin * amount;
    }
  }
};

}  // namespace

extern "C" {

VL_EXPORT float hermite4(float frac_pos, float xm1, float x0, float x1, float x2) {
  return Hermite(frac_pos, xm1, x0, x1, x2);
}

// Pixels points at the sample up and left of the position, and Sxd is the row length in floats.
// The 4 x 4 neighbourhood must be readable; nothing is checked here.
VL_EXPORT float pixelBicubInterp(const float *Pixels, float offsx, float offsy, int Sxd) {
  return Bicubic(Pixels, offsx, offsy, Sxd);
}

// Runs three box blurs, each horizontal and then vertical, which together approximate a Gaussian.
// The scratch holds Sx column sums followed by one plane. from is read just once, before the
// passes, so from and to may be the same plane.
VL_EXPORT int FilterImage(const float *from, float *to, float *subWork2, int Sx, int Sy, int D) {
  if (!from || !to || Sx <= 0 || Sy <= 0 || Sx > VL_CA_MAX_SIDE || Sy > VL_CA_MAX_SIDE) return VL_ERR_ARG;
  if (D < 4) return VL_ERR_FORMAT;
  const size_t n = Pixels(Sx, Sy);
  Owned<float> own;
  float *acc = subWork2;
  if (!acc) {
    if (!own.Alloc(static_cast<size_t>(Sx) + n)) return VL_ERR_MEMORY;
    acc = own.get();
  }
  float *plane = acc + Sx;

  // Computed in 64 bits so that a large D cannot overflow.
  const long long F = static_cast<long long>(D) * 3 / 4;
  long long widths[3] = {F, F, F};
  // Box widths must be odd to be centred. D = 4 gives 3, 3, 3, while D = 8 gives an even 6, which
  // is replaced by 5, 7, 7.
  if (F % 2 == 0) widths[0] = F - 1, widths[1] = widths[2] = F + 1;
  float denom = 1.0f;
  // BoxLine and the vertical pass leave plain sums, so the whole gain is divided out beforehand.
  // Three passes of width 3 in two directions make 729.
  for (long long w : widths) denom *= static_cast<float>(w) * static_cast<float>(w);
  const float norm = 1.0f / denom;
  float largest = 0.0f;
  for (size_t i = 0; i < n; ++i) {
    to[i] = from[i] * norm;
    largest = std::max(largest, std::fabs(to[i]));
  }
  // The bias follows the largest magnitude in the plane, so its relative weight does not depend on
  // the image's brightness.
  const float bias = 1e-6f * largest;

  for (long long w : widths) {
    if (w == 1) continue;
    // Windows wider than twice the plane only add clamped edge samples; the half width is held
    // to what an int line index can take.
    const int h = static_cast<int>(std::min<long long>(w / 2, 1 << 30));
    // The horizontal pass writes from to into plane and the vertical pass writes back, so each
    // round ends with its result in to.
    for (int y = 0; y < Sy; ++y)
      BoxLine(to + static_cast<size_t>(y) * Sx, plane + static_cast<size_t>(y) * Sx, Sx, 1, h, bias);
    // Vertical pass row by row, with one running sum per column.
    const size_t row = static_cast<size_t>(Sx);
    // Same starting state as in BoxLine, kept for a whole row of columns at once so that memory is
    // walked in row order.
    for (int x = 0; x < Sx; ++x) acc[x] = static_cast<float>(h) * plane[x] + bias;
    for (int k = 0; k < h; ++k) {
      const float *r = plane + static_cast<size_t>(std::min(k, Sy - 1)) * row;
      for (int x = 0; x < Sx; ++x) acc[x] += r[x];
    }
    for (int y = 0; y < Sy; ++y) {
      const float *in = plane + static_cast<size_t>(std::min(y + h, Sy - 1)) * row;
      const float *out = plane + static_cast<size_t>(std::max(y - h, 0)) * row;
      float *dst = to + static_cast<size_t>(y) * row;
      for (int x = 0; x < Sx; ++x) {
        // The order matters: the entering row is added, the sum is stored, and then the leaving
        // row is removed for the next y.
        acc[x] += in[x];
        dst[x] = acc[x];
        acc[x] -= out[x];
      }
    }
  }
  return 1;
}

VL_EXPORT void WindowImage(float *in, int Sx, int Sy, int wd) {
  if (!in || Sx <= 0 || Sy <= 0 || wd <= 0) return;
  const float fw = static_cast<float>(wd);
  // Distance to the nearer end of the line, 0 for the outermost sample.
  auto dist = [](int i, int n) { return std::min(i, n - 1 - i); };
  for (int y = 0; y < Sy; ++y) {
    float *row = in + static_cast<size_t>(y) * Sx;
    const int yd = dist(y, Sy);
    // Near a horizontal border the two factors multiply: with wd = 2, pixel (1, 1) is scaled by
    // 0.25 and pixel (0, 0) by 0.
    if (yd < wd) {
      for (int x = 0; x < Sx; ++x) {
        const int xd = dist(x, Sx);
        if (xd < wd)
          row[x] *= static_cast<float>(yd) * (static_cast<float>(xd) / fw) / fw;
        else
          row[x] *= static_cast<float>(yd) / fw;
      }
      continue;
    }
    const int left = std::min(wd, Sx);
    for (int x = 0; x < left; ++x) row[x] *= static_cast<float>(dist(x, Sx)) / fw;
    // Starting no earlier than left keeps a plane narrower than 2 * wd from being tapered twice at
    // the same pixel.
    for (int x = std::max(Sx - wd, left); x < Sx; ++x) row[x] *= static_cast<float>(dist(x, Sx)) / fw;
  }
}

// In and Out must be different planes, because rows above and below are read after earlier output
// has been written.
VL_EXPORT void AbsGradient(const float *In, float *Out, int sx, int sy) {
  if (!In || !Out || sx <= 0 || sy <= 0) return;
  const size_t s = static_cast<size_t>(sx);
  // Border pixels lack a full 3 x 3 neighbourhood and are set to 0.
  std::memset(Out, 0, s * sizeof(float));
  std::memset(Out + (static_cast<size_t>(sy) - 1) * s, 0, s * sizeof(float));
  for (int y = 1; y < sy - 1; ++y) {
    const float *t = In + (static_cast<size_t>(y) - 1) * s;
    const float *m = t + s;
    const float *b = m + s;
    float *o = Out + static_cast<size_t>(y) * s;
    o[0] = 0.0f;
    o[sx - 1] = 0.0f;
    for (int x = 1; x < sx - 1; ++x) {
      const float tl = t[x - 1], tc = t[x], tr = t[x + 1];
      const float ml = m[x - 1], mr = m[x + 1];
      const float bl = b[x - 1], bc = b[x], br = b[x + 1];
      // One neighbour at or below the threshold, or a NaN, is enough to drop the pixel, so edges
      // next to dark areas are not counted.
      if (tl > kNoiseThreshold && tc > kNoiseThreshold && tr > kNoiseThreshold && ml > kNoiseThreshold &&
          mr > kNoiseThreshold && bl > kNoiseThreshold && bc > kNoiseThreshold && br > kNoiseThreshold) {
        // Sobel weights 1, 2, 1: a clean step of height 1 between the rows gives 4.
        const float dx = (bl + 2.0f * bc + br) - (tl + 2.0f * tc + tr);
        const float dy = (tr + 2.0f * mr + br) - (tl + 2.0f * ml + bl);
        o[x] = std::sqrt(dx * dx + dy * dy);
      } else {
        o[x] = 0.0f;
      }
    }
  }
}

VL_EXPORT void InitHist(uint32_t *hist) {
  if (hist) std::memset(hist, 0, VL_CA_HIST_BINS * sizeof(uint32_t));
}

VL_EXPORT void UpdateHist(float val, uint32_t *hist) {
  if (!hist) return;
  // Logarithmic bins hold values of very different size at a constant relative resolution. A value
  // of 1 gives 64 * ln 2 + 0.5, about 44.9, and falls in bin 44.
  const float f = 64.0f * std::log(std::fabs(val) + 1.0f) + 0.5f;
  // The limit is the largest float below 2^31, so the conversion to int is defined; NaN and larger
  // values go to bin 0. The modulo keeps the index inside the array.
  const int bin = (f >= 0.0f && f < 2147483520.0f) ? static_cast<int>(f) % VL_CA_HIST_BINS : 0;
  ++hist[bin];
}

// Adds up bins from the top until the next one would exceed total, and returns the value belonging
// to the bin above that one. With 3 entries in bin 5, 4 in bin 4 and a total of 5, the count is 3
// and the threshold exp(5/64) - 1. Bin 0 is left out.
VL_EXPORT float ThrFromHist(const uint32_t *hist, int total, int *count) {
  uint64_t sum = 0;
  if (hist) {
    for (int i = VL_CA_HIST_BINS - 1; i >= 1; --i) {
      sum += hist[i];
      if (static_cast<long long>(sum) > static_cast<long long>(total)) {
        if (count) *count = static_cast<int>(std::min<uint64_t>(sum - hist[i], INT32_MAX));
        return std::exp(static_cast<float>(i + 1) / 64.0f) - 1.0f;
      }
    }
  }
  // The bins above 0 fit within total together, so the threshold drops to the value of bin 1.
  if (count) *count = static_cast<int>(std::min<uint64_t>(sum, INT32_MAX));
  return std::exp(1.0f / 64.0f) - 1.0f;
}

// Gives each of the 4 x 4 cells its own threshold and quota, so that one strongly textured area
// does not take the whole mask. Points are stored cell by cell as cell number plus offset, and the
// return value is their number.
VL_EXPORT int constructMask(int Sx, int Sy, const float *Ref, float *subWork2, float *RefValues,
                            uint8_t *MaskX0, uint8_t *MaskY0, int16_t *MaskX, int16_t *MaskY) {
  if (!Ref || !RefValues || !MaskX0 || !MaskY0 || !MaskX || !MaskY) return VL_ERR_ARG;
  if (const int bad = vl_ca::CheckSides(Sx, Sy)) return bad;
  const size_t n = Pixels(Sx, Sy);
  const int maskPts = static_cast<int>(std::min<size_t>(VL_CA_MASK_CAPACITY, n));
  Owned<float> own;
  float *sq = subWork2;
  if (!sq) {
    // One plane of squares plus one marker byte per pixel, rounded up to whole floats: 10 pixels
    // need 13.
    if (!own.Alloc(n + (n + sizeof(float) - 1) / sizeof(float))) return VL_ERR_MEMORY;
    sq = own.get();
  }
  unsigned char *marked = reinterpret_cast<unsigned char *>(sq + n);
  // Threshold and comparison below both work on squares; RefValues later receives the unsquared
  // value.
  for (size_t i = 0; i < n; ++i) sq[i] = Ref[i] * Ref[i];
  std::memset(marked, 0, n);

  const int xstep = (Sx - 1) / 4, ystep = (Sy - 1) / 4;
  const size_t row = static_cast<size_t>(Sx);
  // The pixel itself and its four direct neighbours.
  static const int kStepX[5] = {0, 1, 0, -1, 0};
  static const int kStepY[5] = {0, 0, 1, 0, -1};
  uint32_t hist[VL_CA_HIST_BINS];
  int count = 0;
  bool full = false;
  for (int cy = 0; cy < 4 && !full; ++cy) {
    for (int cx = 0; cx < 4 && !full; ++cx) {
      const size_t origin = static_cast<size_t>(cy) * ystep * row + static_cast<size_t>(cx) * xstep;
      float m = 0.0f;
      for (int b = 0; b < ystep; ++b) {
        const float *r = sq + origin + static_cast<size_t>(b) * row;
        for (int a = 0; a < xstep; ++a) m = std::max(m, r[a]);
      }
      float norm = 1073741824.0f;
      // Scales the cell's maximum to 2^30, which spreads faint and strong cells over the same
      // histogram range. The cap prevents infinity for a very small maximum.
      if (m > 0.0f) norm = std::min(norm / m, FLT_MAX);
      InitHist(hist);
      for (int b = 0; b < ystep; ++b) {
        const float *r = sq + origin + static_cast<size_t>(b) * row;
        for (int a = 0; a < xstep; ++a) UpdateHist(r[a] * norm, hist);
      }
      const long long pixelsTotal = static_cast<long long>(xstep) * ystep;
      // A hit can store five points and there are 16 cells: 8000 points allow 100 hits per cell.
      const int allowed = static_cast<int>(std::min<long long>((maskPts / 5) / 16, pixelsTotal));
      int found = 0;
      // Dividing by norm returns the threshold to the units of sq.
      float thr = ThrFromHist(hist, allowed, &found) / norm;
      int stride = 1;
      // With 10000 pixels and 100 allowed hits, the loop below ends at a stride of 10.
      if (found < allowed / 3) {
        // Many equal values at the threshold: take the whole cell on a coarser lattice instead.
        thr = 0.0f;
        while (pixelsTotal / (static_cast<long long>(stride) * stride) > allowed) ++stride;
      }
      // Scan area: one pixel in from the cell's sides, an eighth of the cell at the image border;
      // never the image's own first row or column, so that every neighbour lies inside.
      int a0 = cx == 0 ? xstep / 8 : 1, b0 = cy == 0 ? ystep / 8 : 1;
      // Stopping short of the last column and row keeps the neighbours at a + 1 and b + 1 inside
      // this cell, so the stored offsets stay below the cell size.
      const int a1 = cx == 3 ? 7 * xstep / 8 : xstep - 1, b1 = cy == 3 ? 7 * ystep / 8 : ystep - 1;
      a0 = std::max(a0, 1);
      b0 = std::max(b0, 1);
      for (int b = b0; b < b1 && !full; b += stride) {
        for (int a = a0; a < a1; a += stride) {
          const size_t p = origin + static_cast<size_t>(b) * row + static_cast<size_t>(a);
          if (!(sq[p] >= thr)) continue;
          // Room for a full cross is required before it is started, so the arrays cannot overrun;
          // running out ends the scan of the remaining cells.
          if (count > maskPts - 5) {
            full = true;
            break;
          }
          for (int k = 0; k < 5; ++k) {
            const size_t q = p + static_cast<size_t>(static_cast<ptrdiff_t>(kStepY[k]) * static_cast<ptrdiff_t>(row) + kStepX[k]);
            // Crosses of adjacent hits overlap, and the marker keeps a pixel from being stored,
            // and so weighted, twice.
            if (marked[q]) continue;
            marked[q] = 1;
            RefValues[count] = Ref[q];
            MaskX0[count] = static_cast<uint8_t>(cx);
            MaskY0[count] = static_cast<uint8_t>(cy);
            MaskX[count] = static_cast<int16_t>(a + kStepX[k]);
            MaskY[count] = static_cast<int16_t>(b + kStepY[k]);
            ++count;
          }
        }
      }
    }
  }
  return count;
}

VL_EXPORT void PadDeltas(const float *inp_deltas, float deltas[21][21][2], int DX, int DY) {
  // The upper limit of 18 puts the last padded index, DX + 2, at 20, the end of the array.
  if (!inp_deltas || !deltas || DX < 2 || DY < 2 || DX > 18 || DY > 18) return;
  float(*G)[21][2] = deltas;
  for (int c = 0; c < 2; ++c) {
    // The input runs row by row with dx and dy interleaved; the grid is indexed by column first
    // and shifted by one.
    for (int y = 0; y < DY; ++y)
      for (int x = 0; x < DX; ++x) G[x + 1][y + 1][c] = inp_deltas[2 * (y * DX + x) + c];
    // Padding continues the last two points in a straight line: 3 followed by 5 gives 7.
    for (int y = 1; y <= DY; ++y) {
      G[0][y][c] = 2.0f * G[1][y][c] - G[2][y][c];
      G[DX + 1][y][c] = 2.0f * G[DX][y][c] - G[DX - 1][y][c];
    }
    // Must follow the left and right columns, because the corners are extrapolated from them.
    for (int x = 0; x <= DX + 1; ++x) {
      G[x][0][c] = 2.0f * G[x][1][c] - G[x][2][c];
      G[x][DY + 1][c] = 2.0f * G[x][DY][c] - G[x][DY - 1][c];
    }
    // The second padding row and column exist on the far side alone, for the curves of the last
    // cell. The column comes last and fills its corner from the finished row.
    for (int x = 0; x <= DX + 1; ++x) G[x][DY + 2][c] = 2.0f * G[x][DY + 1][c] - G[x][DY][c];
    for (int y = 0; y <= DY + 2; ++y) G[DX + 2][y][c] = 2.0f * G[DX + 1][y][c] - G[DX][y][c];
  }
}

// Scores several displacement records in one pass over the mask. Each score is the negated sum of
// products of the sampled edge image and the mask values, so the best match has the lowest score.
VL_EXPORT int BicubDiffer(float *Res, const float *inpImg, const float *refValues,
                          const float *inp_deltas, int Sx, int Sy, const uint8_t *MaskX0,
                          const uint8_t *MaskY0, const int16_t *MaskX, const int16_t *MaskY,
                          int MaskPts, int Sets) {
  if (!Res || !inpImg || !inp_deltas || Sets < 1 || Sets > kCandidates || MaskPts < 0) return VL_ERR_ARG;
  if (MaskPts > 0 && (!refValues || !MaskX0 || !MaskY0 || !MaskX || !MaskY)) return VL_ERR_ARG;
  if (const int bad = vl_ca::CheckSides(Sx, Sy)) return bad;
  // A larger cell number would make CellCoefficients read past the padded grid.
  for (int i = 0; i < MaskPts; ++i)
    if (MaskX0[i] >= kGrid || MaskY0[i] >= kGrid) return VL_ERR_ARG;

  Owned<Grid> grids;
  if (!grids.Alloc(static_cast<size_t>(Sets))) return VL_ERR_MEMORY;
  for (int s = 0; s < Sets; ++s) {
    PadDeltas(inp_deltas + static_cast<size_t>(s) * LenOptimElastic, grids.get()[s], kGrid, kGrid);
    Res[s] = 0.0f;
  }
  const int xstep = (Sx - 1) / 4, ystep = (Sy - 1) / 4;
  const float rx = 1.0f / static_cast<float>(xstep), ry = 1.0f / static_cast<float>(ystep);
  CellCurves curves[kCandidates];
  int lastX0 = -1, lastY0 = -1;
  for (int i = 0; i < MaskPts; ++i) {
    const int cx = MaskX0[i], cy = MaskY0[i];
    // Curves are rebuilt just when the cell changes. constructMask stores points cell by cell, so
    // its order keeps this rare; another order gives the same scores at more cost.
    if (cx != lastX0 || cy != lastY0) {
      for (int s = 0; s < Sets; ++s) CellCoefficients(grids.get()[s], cx, cy, &curves[s]);
      lastX0 = cx;
      lastY0 = cy;
    }
    const float t = static_cast<float>(MaskY[i]) * ry, u = static_cast<float>(MaskX[i]) * rx;
    const float px0 = static_cast<float>(cx * xstep + MaskX[i]);
    const float py0 = static_cast<float>(cy * ystep + MaskY[i]);
    for (int s = 0; s < Sets; ++s) {
      const CellCurves &cc = curves[s];
      // dx follows the cubic along y and is blended linearly across x; dy does the opposite.
      // BicubMatchInner must use the same formula, or the applied field would differ from the
      // scored one.
      const float dX = (1.0f - u) * HermiteEval(cc.ax1, t) + u * HermiteEval(cc.ax2, t);
      const float dY = (1.0f - t) * HermiteEval(cc.ay1, u) + t * HermiteEval(cc.ay2, u);
      const float px = px0 + dX, py = py0 + dY;
      const int ix = SourceIndex(px, Sx), iy = SourceIndex(py, Sy);
      // A point displaced out of the plane adds nothing, which costs the candidate the match it
      // might have gained there.
      if (!Interior(ix, iy, Sx, Sy)) continue;
      const float v = Bicubic(inpImg + static_cast<size_t>(iy) * Sx + ix, px - static_cast<float>(ix),
                              py - static_cast<float>(iy), Sx);
      Res[s] -= v * refValues[i];
    }
  }
  return 1;
}

// Searches in two rounds for the radial strength and exponent with the lowest score, the second on
// a finer grid around the first winner. Points receives the winning record, or zeros when there is
// nothing to match.
VL_EXPORT int optimElastic(int Sx, int Sy, float *Points, const float *Fit, const float *RefValues,
                           const uint8_t *MaskX0, const uint8_t *MaskY0, const int16_t *MaskX,
                           const int16_t *MaskY, int MaskPts) {
  if (!Points || !Fit || MaskPts < 0) return VL_ERR_ARG;
  if (const int bad = vl_ca::CheckSides(Sx, Sy)) return bad;
  // Cleared first, so the early returns below leave a record that displaces nothing.
  std::memset(Points, 0, LenOptimElastic * sizeof(float));
  // Nothing measured, nothing to apply.
  if (MaskPts == 0) return 1;

  Owned<float> cand;
  if (!cand.Alloc(static_cast<size_t>(kCandidates) * LenOptimElastic)) return VL_ERR_MEMORY;
  float scores[kCandidates];
  const RadialGeometry geo(Sx, Sy);
  float linBest = 0.0f, powBest = 0.0f;
  for (int k = 0; k < 2; ++k) {
    const float scl = k == 0 ? 1.0f : 0.2f;  // 5^-k
    const float scp = k == 0 ? 1.0f : 0.5f;  // 2^-k
    for (int j = 0; j < kCandidates; ++j) {
      // The remainder sets the strength, from -6 to 6 steps around the best so far, and the
      // quotient sets the exponent. In the first round j = 20 means strength 1 and exponent 1. If
      // that round settles on 2, the second tries 0.8 to 3.2 in steps of 0.2.
      const float lin = linBest + static_cast<float>(j % 13 - 6) * scl;
      const float p = powBest + 1.0f + static_cast<float>(j / 13 - 1) * 0.25f * scp;
      geo.Record(lin, p, cand.get() + static_cast<size_t>(j) * LenOptimElastic);
    }
    const int rc = BicubDiffer(scores, Fit, RefValues, cand.get(), Sx, Sy, MaskX0, MaskY0, MaskX, MaskY,
                               MaskPts, kCandidates);
    if (rc < 0) return rc;
    // The strict comparison below lets the lower index win a tie.
    int win = 0;
    for (int j = 1; j < kCandidates; ++j)
      if (scores[j] < scores[win]) win = j;
    // No candidate correlates with the mask at all (an edge-free reference): every score is 0
    // and the first candidate would win by its index alone; leave the channel where it is.
    if (k == 0 && !(scores[win] < 0.0f)) return 1;
    // Moves the centre of the next round to the winner, using the same index arithmetic as the
    // candidates above.
    linBest += static_cast<float>(win % 13 - 6) * scl;
    powBest += static_cast<float>(win / 13 - 1) * 0.25f * scp;
    if (k == 1)
      std::memcpy(Points, cand.get() + static_cast<size_t>(win) * LenOptimElastic, LenOptimElastic * sizeof(float));
  }
  return 1;
}

// Computes each output pixel by sampling inpImg at the pixel's own position plus the interpolated
// displacement. deltas must already be padded, and LPFperimeter must hold 2 * (Sx + Sy) values in
// BicubMatcher's clockwise order.
VL_EXPORT void BicubMatchInner(const float *LPFperimeter, const float *inpImg, float *outImg,
                               float deltas[21][21][2], int Sx, int Sy) {
  if (!LPFperimeter || !inpImg || !outImg || !deltas || vl_ca::CheckSides(Sx, Sy) != 0) return;
  const int xstep = (Sx - 1) / 4, ystep = (Sy - 1) / 4;
  const float rx = 1.0f / static_cast<float>(xstep), ry = 1.0f / static_cast<float>(ystep);
  const Grid &g = *reinterpret_cast<const Grid *>(deltas);
  // The curves depend on the cell alone, so they are prepared once for the 25 cells, including the
  // narrow fifth row and column.
  CellCurves curves[kGrid][kGrid];
  for (int cy = 0; cy < kGrid; ++cy)
    for (int cx = 0; cx < kGrid; ++cx) CellCoefficients(g, cx, cy, &curves[cy][cx]);
  const float *lpf = LPFperimeter;
  const size_t row = static_cast<size_t>(Sx);

  for (int cy = 0; cy < kGrid; ++cy) {
    // The fifth cell takes what the division left over: a height of 102 has cells of 25 rows and a
    // last one of 2.
    const int rows = cy == kGrid - 1 ? Sy - cy * ystep : ystep;
    for (int oy = 0; oy < rows; ++oy) {
      const int y = cy * ystep + oy;
      const float t = static_cast<float>(oy) * ry;
      float *out = outImg + static_cast<size_t>(y) * row;
      for (int cx = 0; cx < kGrid; ++cx) {
        const CellCurves &cc = curves[cy][cx];
        // The dx curves vary with the row alone, so one evaluation serves all columns of the cell.
        const float ax1 = HermiteEval(cc.ax1, t), ax2 = HermiteEval(cc.ax2, t);
        const int cols = cx == kGrid - 1 ? Sx - cx * xstep : xstep;
        for (int ox = 0; ox < cols; ++ox) {
          const int x = cx * xstep + ox;
          const float u = static_cast<float>(ox) * rx;
          const float dX = (1.0f - u) * ax1 + u * ax2;
          const float dY = (1.0f - t) * HermiteEval(cc.ay1, u) + t * HermiteEval(cc.ay2, u);
          const float px = static_cast<float>(x) + dX, py = static_cast<float>(y) + dY;
          int ix = SourceIndex(px, Sx), iy = SourceIndex(py, Sy);
          if (Interior(ix, iy, Sx, Sy)) {
            out[x] = Bicubic(inpImg + static_cast<size_t>(iy) * row + ix, px - static_cast<float>(ix),
                             py - static_cast<float>(iy), Sx);
            continue;
          }
          // Outside (or too near the border for the 4 x 4 neighbourhood): the smoothed border
          // at the nearest position, or the nearest pixel itself.
          enum { kNone, kLeft, kTop, kRight, kBottom } side = kNone;
          // A later test overrides an earlier one, so a position beyond the top-left corner uses
          // the top border. Both indices are within the plane when the switch reads them.
          if (ix < 0) ix = 0, side = kLeft;
          if (iy < 0) iy = 0, side = kTop;
          if (ix > Sx - 1) ix = Sx - 1, side = kRight;
          if (iy > Sy - 1) iy = Sy - 1, side = kBottom;
          switch (side) {
            case kTop: out[x] = lpf[ix]; break;
            case kRight: out[x] = lpf[Sx + iy]; break;
            // The bottom border is stored from right to left and the left one from bottom to top,
            // hence the subtractions.
            case kBottom: out[x] = lpf[2 * row + Sy - 1 - ix]; break;
            case kLeft: out[x] = lpf[2 * row + 2 * static_cast<size_t>(Sy) - 1 - iy]; break;
            default: out[x] = inpImg[static_cast<size_t>(iy) * row + ix]; break;
          }
        }
      }
    }
  }
}

VL_EXPORT int BicubMatcher(const float *inpImg, float *outImg, const float *inp_deltas, int Sx, int Sy) {
  // In-place work is refused because displaced positions may read pixels that were already
  // overwritten.
  if (!inpImg || !outImg || !inp_deltas || inpImg == outImg) return VL_ERR_ARG;
  if (const int bad = vl_ca::CheckSides(Sx, Sy)) return bad;
  const size_t L = 2 * (static_cast<size_t>(Sx) + static_cast<size_t>(Sy));
  Owned<float> perimeter, lpf;
  if (!perimeter.Alloc(L) || !lpf.Alloc(L)) return VL_ERR_MEMORY;
  float *P = perimeter.get();
  const size_t row = static_cast<size_t>(Sx), last = static_cast<size_t>(Sy) - 1;
  // Clockwise from the top-left corner.
  for (int x = 0; x < Sx; ++x) P[x] = inpImg[x];
  // The sides are stored in full, so each corner pixel appears twice and the length is 2 * (Sx +
  // Sy).
  for (int y = 0; y < Sy; ++y) P[Sx + y] = inpImg[static_cast<size_t>(y) * row + row - 1];
  for (int x = 0; x < Sx; ++x) P[Sx + Sy + x] = inpImg[last * row + row - 1 - x];
  for (int y = 0; y < Sy; ++y) P[2 * row + Sy + y] = inpImg[(last - y) * row];

  // Circular moving mean over l = 2^nl border samples, nl a little below log2 of the length.
  int nl = static_cast<int>(std::log(static_cast<double>(L)) / 0.6931471805599453) - 4;
  if (nl <= 1) nl = 2;
  // A 600 x 400 plane has 2000 border samples; log2 is about 10.97, so nl is 6 and the mean covers
  // 64 samples.
  const long long l = 1LL << nl, l2 = 1LL << (nl - 1);
  const long long len = static_cast<long long>(L);
  // The second modulo wraps negative indices: with 2000 samples, -32 reads 1968.
  auto at = [&](long long i) { return P[static_cast<size_t>(((i % len) + len) % len)]; };
  float sum = 0.0f;
  for (long long k = -l2; k < l2; ++k) sum += at(k);
  float *smooth = lpf.get();
  for (long long i = 0; i < len; ++i) {
    smooth[i] = sum / static_cast<float>(l);
    // Slides the window from i - l2 .. i + l2 - 1 to the one for i + 1.
    sum += at(i + l2) - at(i - l2);
  }

  // Left uninitialised: PadDeltas fills indices 0 to 7 in both directions, which is as far as the
  // curves of the 5 x 5 cells read.
  Grid g;
  PadDeltas(inp_deltas, g, kGrid, kGrid);
  BicubMatchInner(smooth, inpImg, outImg, g, Sx, Sy);
  return 1;
}

}  // extern "C"
