// Local "realistic" exposure fusion: a second blend of the fused image (image 0) and a brightened
// copy of the darkest photo (image 1), in the manner of a fast local-Laplacian filter. Four
// luminance levels are sampled; for each, both images are blended with weights flattened to the
// mean weights of the pixels at that luminance and turned into a Laplacian pyramid. Every value
// of the result pyramid is then the interpolation, by the pixel's own luminance, of the two
// sampled pyramids that bracket it.
//
// Pyramids of this unit hold the levels 0..nLevels of a w x h plane back to back; one pyramid
// takes pyram_len(w, h) pixels (exactly the sum of those levels), so that the two 8-bit image
// pyramids built in the output buffer fit in the 2 x spp x pyram_len(w, h) bytes callers give it.
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fusion_internal.h"
#include "fusion_local_internal.h"
#include "nothrow.h"
#include "pyramid_blend.h"
#include "pyramid_rows.h"
#include "scratch_internal.h"
#include "threading_internal.h"
#include "vantelo-core.h"
#include "vantelo-deghost.h"

using vantelo_common::pyramid_blend::Levels;

namespace vl_internal {

// Gets log2 of the shorter side as the natural log times 1/ln 2, then takes one off. Rounding to
// float before the truncation keeps exact powers of two from falling one short: 1024 gives 10, so
// 9 levels, while 1000 gives 9.97, so 8. A side of 2 or 3 yields 0, which LocalGeometry::Build
// rejects, so 4 pixels is the least that works. An empty image gives -1.
int LocalLevelCount(int w, int h) {
  const int m = w < h ? w : h;
  if (m < 1) return -1;
  return static_cast<int>(static_cast<float>(std::log(static_cast<double>(m)) * 1.4426950408889634)) - 1;
}

// Bracket of every 8-bit luminance between the sampled intensities: the two sampled levels a and
// b and the share h of level a (u = 1 - h of level b).
void BuildInterpolation(const int *s, Interp table[256]) {
  // Luminances at or beyond the outer samples are clamped to the single pyramid 0 or 3 with the
  // full share, so nothing is extrapolated.
  for (int l = 0; l < 256; ++l) {
    Interp &t = table[l];
    if (l <= s[0]) {
      t = {0, 0, 1.0f, 0.0};
    } else if (l >= s[3]) {
      t = {3, 3, 1.0f, 0.0};
    } else {
      // With samples 0, 85, 170, 255 a luminance of 100 lies between samples 1 and 2: a = 1, D =
      // 85, h = (170 - 100) / 85 = 0.82 and u = 0.18. A luminance equal to a middle sample opens
      // the bracket above it with h = 1, so it reads that sample's pyramid alone.
      const int a = l < s[1] ? 0 : l < s[2] ? 1 : 2;
      const float D = static_cast<float>(s[a + 1] - s[a]);
      if (D <= 0.0f) {
        t = {a, a + 1, 1.0f, 0.0};
      } else {
        const float hh = static_cast<float>(s[a + 1] - l) / D;
        // u is taken from the already rounded float h, so the two shares still add up to one.
        t = {a, a + 1, hh, 1.0 - static_cast<double>(hh)};
      }
    }
  }
}

// Adds to the histograms without clearing them, so the caller must zero them first. It touches
// just the pixels p0 to p1 - 1, so separate ranges can be counted into separate histograms and
// summed afterwards.
void CountLuminances(const LocalChannels &c, const unsigned char *im0, const unsigned char *im1, size_t p0, size_t p1,
                     long long *hist0, long long *hist1) {
  for (size_t p = p0; p < p1; ++p) {
    const unsigned char *a = im0 + p * c.spp, *b = im1 + p * c.spp;
    ++hist0[Lum51(a[c.ri], a[c.gi], a[c.bi])];
    ++hist1[Lum51(b[c.ri], b[c.gi], b[c.bi])];
  }
}

// Turns the two histograms into lookup tables and flags, so that the per-pixel methods do little
// more than index them. The histograms must describe the images before DarkenPixels or
// BrightenPixels changes them, and nn must be their pixel count, since the percentiles are taken
// as shares of it.
LocalTone::LocalTone(const float *params, const LocalChannels &c, const long long *hist0, const long long *hist1,
                     long long nn)
    : c_(c) {
  const float p1 = params[1];
  // Returns the lowest bin at which the running count reaches the target. A target of 0, as nn /
  // 50 gives for fewer than 50 pixels, is met at once in bin 0.
  auto FirstReaching = [](const long long *hist, long long target) {
    long long run = 0;
    for (int b = 0; b < 256; ++b)
      if ((run += hist[b]) >= target) return b;
    return 255;
  };
  const int b2 = FirstReaching(hist0, nn / 50);
  // Measures how dark the darkest 2 % of image 0 are, and scales the corrections in WeightPixels
  // by it. The factor stays 1 up to a level of 25 and falls by 0.1 per step: 30 gives 0.5, 34
  // gives 0.1, 35 and above give 0.
  darkFactor_ = b2 <= 24 ? 1.0f : b2 >= 35 ? 0.0f : 1.0f - (b2 - 25) * 0.1f;
  // Multiplying before dividing keeps the integer target exact for small images; nn / 100 * 98
  // would be 0 for anything under 100 pixels.
  const int I = FirstReaching(hist0, nn * 98 / 100);
  const int J = FirstReaching(hist1, nn * 95 / 100);

  // Darkening of image 1's highlights; its factor needs a 98 % level of image 0 above 20.
  darken_ = p1 < 0.0f && J > I && I > 20;
  if (darken_) {
    // Wd is the amount taken off a white pixel. With I = 120 and J = 200 it is 200 / 100 * 100 =
    // 200. The condition I > 20 keeps the divisor positive.
    const float Wd = (static_cast<float>(J) / static_cast<float>(I - 20)) * static_cast<float>(J - I + 20);
    // The high exponent confines the darkening to bright pixels. At p1 = -1 it is 2^3.7, about 13,
    // so with Wd = 200 a luminance of 255 loses 200 but one of 128 loses about 0.03.
    const double E = std::pow(2.0, 4.0 + 0.3 * p1);
    for (int l = 0; l < 256; ++l)
      Q_[l] = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(l) / 255.0f), E)) * Wd;
  }
  // Brightening of image 0's shadows (a black image 0 has no 98 % level to scale by).
  brighten_ = p1 > 0.0f && I > 0 && c.spp == 3;
  if (brighten_) {
    // gam_ and lin_ are the 2.2 power curve and its inverse for 8-bit values, handed to the Lab
    // conversions in BrightenPixels. lin_ stays in 0..1 while gam_ is scaled back to 0..255.
    for (int i = 0; i < 256; ++i) {
      const float v = static_cast<float>(i) / 255.0f;
      gam_[i] = i ? static_cast<int>(255.0 * std::pow(static_cast<double>(v), 1.0 / 2.2)) : 0;
      lin_[i] = i ? static_cast<float>(std::pow(static_cast<double>(v), 2.2)) : 0.0f;
    }
    // X is 3 at I = 140 and 7 at I = 255, and p1 moves the exponent from X (at 0) towards 1 (at
    // 10). For I = 140 and p1 = 5, e = 3 - 2 * 0.5 = 2, so E = 4.
    const float X = static_cast<float>((I - 140) * 0.034782608695652174 + 3.0);
    const float e = X + (1.0f - X) * (0.1f * p1);
    const double E = std::pow(2.0, static_cast<double>(e));
    // Scales the lift by the headroom above image 0's 98 % level, with at least 30 assumed so that
    // an already bright image still gets some. I = 140 gives 115 * 255 / 140, about 209. The
    // condition I > 0 guards this division.
    K_ = static_cast<float>(std::max(255 - I, 30)) * (255.0f / static_cast<float>(I));
    for (int l = 0; l < 256; ++l)
      T_[l] = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(l) / 255.0f), E));
  }

  // Weight tables.
  for (int i = 0; i < 256; ++i) {
    // x runs from -1 at 0 through 0 at 128 to 0.99 at 255, so the bell curves below are centred on
    // mid-grey. t0_ serves image 0 and t1_ image 1; p1 changes their widths, which shifts the
    // balance between the images.
    const float x = (i - 128) / 128.0f, x2 = x * x;
    if (params[17] > 0.0f) {
      const float s0 = x < 0.0f ? 0.5f : (p1 > 0.0f ? 1.0f / 3.0f : (1.0f + p1) / 3.0f);
      const float s1 = x <= 0.0f ? 1.0f / 3.0f : 1.0f / 3.0f - 0.025f * p1;
      t0_[i] = std::exp(-x2 / s0);
      t1_[i] = std::exp(-x2 / s1);
    } else {
      const float s0 = (x > 0.0f && p1 < 0.0f) ? 0.5f + 0.035f * p1 : 0.5f;
      t0_[i] = std::exp(-x2 / s0);
      if (x <= 0.0f || p1 <= 0.0f) {
        t1_[i] = std::exp(-3.0f * x2);
      } else {
        const float gg = std::exp(-x2 / (1.0f / 3.0f - 0.025f * p1));
        // From p1 = 1 on, a logistic cut-off is multiplied in to suppress the brightest values of
        // image 1. Its midpoint lies at x = 1 - 0.1 * p1: for p1 = 5 that is x = 0.5, so value 192
        // has its weight halved and higher ones lose more. A larger p1 also makes the edge
        // steeper.
        t1_[i] = p1 >= 1.0f ? static_cast<float>(gg * (1.0 / (1.0 + std::exp(12.8 * p1 * (x + 0.1 * p1 - 1.0))))) : gg;
      }
    }
  }
  dr_ = params[14];
  correct_ = dr_ > 70.0f;
  // Stays negative over the whole range where it is used, so it lowers image 1's weight, and less
  // so as dr_ grows: about -0.94 near 70, -0.50 at 1000 and -0.07 near 14000.
  drTerm_ = dr_ < 14000.0f && correct_
                ? static_cast<float>(std::log(static_cast<double>(dr_)) * 1.6365 - 6.3322) * 0.1f - 1.0f
                : 0.0f;
}

// Works in place and reads the luminance before any channel is written, so all channels of a pixel
// lose the same amount. Running it twice over a range would darken it twice.
void LocalTone::DarkenPixels(unsigned char *im1, size_t p0, size_t p1) const {
  for (size_t p = p0; p < p1; ++p) {
    unsigned char *b = im1 + p * c_.spp;
    const float q = Q_[Lum51(b[c_.ri], b[c_.gi], b[c_.bi])];
    // The second bound keeps a one-channel pixel from spilling into its neighbours; samples past
    // the third are left alone.
    for (int s = 0; s < 3 && s < c_.spp; ++s) {
      // The difference is truncated, so even a small fraction in q costs a whole step: 128 - 0.03
      // becomes 127.
      const int v = static_cast<int>(b[s] - q);
      b[s] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

// Raises the lightness of each pixel in Lab space, so that the colour components a and b stay as
// they were. The lift is T_ * K_ * 0.3 and grows with the pixel's luminance. With I = 140 and p1 =
// 5, a luminance of 128 gains about 4 and one of 255 about 63.
void LocalTone::BrightenPixels(unsigned char *im0, size_t p0, size_t p1) const {
  const int ri = c_.ri, gi = c_.gi, bi = c_.bi;
  for (size_t p = p0; p < p1; ++p) {
    unsigned char *a = im0 + p * c_.spp;
    // The factors add up to 256, so the shifted sum stays within 0..255 and can index the table
    // directly.
    const float t = T_[(19 * a[ri] + 183 * a[gi] + 54 * a[bi]) >> 8];
    // Black pixels, and dark ones whose power underflows to zero, skip the round trip through Lab
    // and keep their exact bytes.
    if (t == 0.0f) continue;
    const int smp[3] = {a[ri], a[gi], a[bi]};
    float lab[3];
    rgb2Lab(0, nullptr, lin_, smp, lab);
    lab[0] += t * K_ * 0.3f;
    int o[3];
    Lab2rgb(0, lab, nullptr, 255, gam_, o);
    a[ri] = static_cast<unsigned char>(o[0]);
    a[gi] = static_cast<unsigned char>(o[1]);
    a[bi] = static_cast<unsigned char>(o[2]);
  }
}

// Writes two normalised weights for each pixel, image 0's at wp[p] and image 1's at wp[slot + p].
// It reads the images and tables and writes just its own pixels, which is why vl_fusion_local can
// run it on row bands in parallel. It must come after darkening and brightening, as the weights
// are meant for the changed pixels.
void LocalTone::WeightPixels(const unsigned char *im0, const unsigned char *im1, unsigned short *wp, size_t slot,
                             size_t p0, size_t p1) const {
  const int ri = c_.ri, gi = c_.gi, bi = c_.bi;
  const float darkFactor = darkFactor_, dr = dr_;
  for (size_t p = p0; p < p1; ++p) {
    const unsigned char *a = im0 + p * c_.spp, *b = im1 + p * c_.spp;
    float A = static_cast<float>(0.7 * t0_[a[gi]] + 0.1 * t0_[a[bi]] + 0.2 * t0_[a[ri]]);
    float Z = static_cast<float>(0.7 * t1_[b[gi]] + 0.1 * t1_[b[bi]] + 0.2 * t1_[b[ri]]);
    // For a dr of 14000 or more the correction is limited to pixels where image 0 is near its full
    // weight or image 1 near none; below that, it applies to each pixel.
    if (correct_ && (dr < 14000.0f || A > 0.94f || Z < 0.12f)) {
      float P = Z * A;
      // P is large where both images weigh well. Squaring small products makes the following
      // correction all but vanish there: 0.005 becomes 0.000025.
      if (P < 0.01f) P *= P;
      if (dr < 14000.0f) Z += drTerm_ * (darkFactor * P);
      // c ramps from 0 at Z = 0.12 to 1 at Z = 0.06 and below; Z = 0.09 gives 0.5. The matching
      // ramp for A goes from 0 at 0.94 to 1 at 0.97, and the stronger of the two applies.
      const float c = Z <= 0.12f ? std::min((0.06f - Z) * 16.666666666666668f + 1.0f, 1.0f) : 0.0f;
      if (A >= 0.94f) {
        const float d = std::max(c, std::min((A - 0.94f) * 33.333333333333336f, 1.0f));
        Z -= d * darkFactor * std::min(Z * A, 1.0f - A);
      } else if (Z <= 0.12f) {
        Z -= c * darkFactor * std::min(Z * A, Z);
      }
      // Keeps the weight from going negative. Below 0.05 the curve 20 * Z * Z presses small
      // weights further down, and it meets the straight line at 0.05 itself, so there is no jump:
      // 0.02 becomes 0.008.
      if (Z < 0.0f)
        Z = 0.0f;
      else if (Z < 0.05f && darkFactor > 0.25f)
        Z = 20.0f * Z * Z;
    }
    // Makes the pair sum to one before storing it in 0..32767. A = 0.6 and Z = 0.2 become 0.75 and
    // 0.25, stored as 24575 and 8191. If both are zero they stay zero, which avoids a division by
    // zero.
    const float s = Z + A;
    if (s > 0.0f) A /= s, Z /= s;
    wp[p] = static_cast<unsigned short>(std::min(static_cast<int>(A * 32767.0f), 32767));
    wp[slot + p] = static_cast<unsigned short>(std::min(static_cast<int>(Z * 32767.0f), 32767));
  }
}

// Adds the weighted coefficients of one level to the blend. The Laplacian is made in place in
// `pyramids`, using level lev + 1 while that still holds plain pixels. Levels must therefore be
// passed from finest to coarsest, once each. The result is added to `level`, not stored over it,
// so that buffer must start out cleared.
void AddWeightedLevel(const Levels &L, int lev, int nLevels, int nImages, int spp, size_t slot,
                      const unsigned short *wp, unsigned char *pyramids, short *level) {
  const size_t np = static_cast<size_t>(L.w[lev]) * L.h[lev];
  const bool residual = lev == nLevels;
  if (!residual)
    for (int k = 0; k < nImages; ++k)
      vl_uchar_diff(L.w[lev], L.h[lev], L.w[lev + 1], L.h[lev + 1], spp, 0,
                    pyramids + (k * slot + L.off[lev + 1]) * spp, pyramids + (k * slot + L.off[lev]) * spp);
  const int idx[3] = {0, (spp - 1) / 2, spp - 1};
  for (size_t q = 0; q < np; ++q)
    for (int s = 0; s < 3; ++s) {
      int sum = 0;
      for (int k = 0; k < nImages; ++k) {
        const unsigned char byte = pyramids[(k * slot + L.off[lev] + q) * spp + idx[s]];
        // Difference levels hold signed bytes, whereas the coarsest level holds ordinary unsigned
        // pixels. Reading either the other way would turn values of 128 and above into the wrong
        // sign.
        const int coef = residual ? byte : static_cast<int>(static_cast<signed char>(byte));
        sum += coef * wp[k * slot + L.off[lev] + q];
      }
      // Weights are 15-bit fractions, so shifting by 8 instead of 15 leaves the result scaled by
      // 128. A residual byte of 255 at full weight gives 255 * 32767 >> 8 = 32639, just inside a
      // short.
      level[q * spp + idx[s]] = ClampShort(level[q * spp + idx[s]] + (sum >> 8));
    }
}

// Adds the expanded level lev + 1 to rows y0 to y1 - 1 of level lev. Level lev + 1 must already be
// fully collapsed. Rows of one level depend on the coarser level alone, so they may be divided up,
// but the levels themselves must run in order.
void CollapseRows(const Levels &L, int lev, int spp, short *blend, int y0, int y1) {
  const int adds = spp == 3 ? 1 : 3;
  for (int y = y0; y < y1; ++y)
    ExpandRow(L.w[lev], L.w[lev + 1], L.h[lev + 1], spp, static_cast<const short *>(blend + L.off[lev + 1] * spp), y,
              blend + (L.off[lev] + static_cast<size_t>(y) * L.w[lev]) * spp, [adds](short &o, int v) {
                for (int a = 0; a < adds; ++a) o = static_cast<short>(std::min(std::max(o + v, SHRT_MIN), 32767));
              });
}

// Converts level 0 of the collapsed blend to output samples. A bpsOut other than 8 or 16 leaves
// `out` untouched.
void OutputRows(const dim_param_struct &d, const LocalChannels &c, const short *blend, unsigned char *out, int y0,
                int y1) {
  if (d.bpsOut != 8 && d.bpsOut != 16) return;
  const int w = d.wImage, spp = c.spp;
  // rowOut counts samples, not bytes, as the 16-bit branch doubles the whole offset. A value
  // shorter than a packed row is ignored, so rows cannot overlap.
  const size_t stride = d.rowOut > w * spp ? static_cast<size_t>(d.rowOut) : static_cast<size_t>(w) * spp;
  const int idx[3] = {0, c.gi, spp - 1};
  const int pos[3] = {c.ri, c.gi, c.bi};
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) {
      const short *v = blend + (static_cast<size_t>(y) * w + x) * spp;
      const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
      for (int s = 0; s < 3; ++s) {
        const int val = v[idx[s]];
        if (d.bpsOut == 8) {
          // The blend is scaled by 128, so a shift of 7 returns to 8 bits: 32639 becomes 254 and
          // 32640 becomes 255. The 16-bit branch doubles instead, which reaches at most 65534.
          const int b = val >> 7;
          out[o + pos[s]] = static_cast<unsigned char>(b < 0 ? 0 : b > 255 ? 255 : b);
        } else {
          const uint16_t u = static_cast<uint16_t>(val < 0 ? 0 : 2 * val);
          // Copying the bytes avoids storing a 16-bit value through a byte pointer that may not be
          // aligned for it.
          std::memcpy(out + 2 * (o + pos[s]), &u, 2);
        }
      }
    }
}

}  // namespace vl_internal

namespace {

using vl_internal::Interp;
using vl_internal::Lum51;

constexpr float kWeightUnit = 3.051851e-05f;  // 1 / 32767


// Level sizes and offsets shared by all pyramids of one image size. `slot` is the step from one
// image's pyramid to the next: in entries for the weights, times spp for pixel data. It is
// meaningful just after Build has returned true.
struct LocalGeometry {
  Levels lv;
  size_t slot = 0;  // pixels of one pyramid
  bool Build(int w, int h, int nLevels) {
    if (nLevels < 1 || !lv.Build(w, h, nLevels)) return false;
    slot = lv.Pixels();
    return true;
  }
};

// Truncates toward zero after mixing float and double. Values 1000 and 2000 with h = 0.25 and u =
// 0.75 give 250 + 1500 = 1750. Changing the precision of either term can shift results by one.
inline int InterpValue(const Interp &t, int pa, int pb) {
  return static_cast<int>(static_cast<double>(static_cast<float>(pa) * t.h) + static_cast<double>(pb) * t.u);
}

// The three interpolated values of one pixel (value index i inside the level) into out.
inline void InterpolatePixel(const Interp &t, const long long *sampledOffset, const short *sampled, size_t base,
                             const int idx[3], short *out) {
  // sampledOffset is a 4 x 2 table read as a flat array, so 2 * t.a selects the first column of
  // row a. Offsets and base both count shorts, not pixels.
  const short *pa = sampled + sampledOffset[2 * t.a] + base;
  const short *pb = sampled + sampledOffset[2 * t.b] + base;
  for (int k = 0; k < 3; ++k) {
    const int v = InterpValue(t, pa[idx[k]], pb[idx[k]]);
    out[idx[k]] = static_cast<short>(v < SHRT_MIN ? SHRT_MIN : v > SHRT_MAX ? SHRT_MAX : v);
  }
}

// Sentinel of a record whose band or level has not run (its thread could not start).
constexpr int kNotRun = INT_MIN;

}  // namespace

extern "C" {

// Chooses four evenly spaced luminances that cover most of image 1, and measures the mean weight
// of both images near each. Returns how many of the four have usable weights, which is also the
// number of pyramids the caller must allocate; 0 means bad input or nothing to sample. Image 1's
// luminance selects the pixels for both weight sets.
VL_EXPORT int fusion_stats(int nLevels, int w, int h, int spp, unsigned char *scratch,
                           const unsigned short *weightPyramids, const unsigned char *imagePyramids, int firstLevel,
                           int sampledIntensity[4], short levelWeight1[4][2], short levelWeight0[4][2],
                           long long sampledOffset[4][2]) {
  (void)scratch;  // the levels are read where they lie
  if (!weightPyramids || !imagePyramids || !sampledIntensity || !levelWeight1 || !levelWeight0 || !sampledOffset ||
      spp < 1)
    return 0;
  // -1 marks a sample without weights; vl_fusion_local tests for it to decide which pyramids to
  // compute.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j) levelWeight1[k][j] = levelWeight0[k][j] = -1;
  for (int k = 0; k < 4; ++k) sampledOffset[k][0] = sampledOffset[k][1] = 0;
  LocalGeometry g;
  if (!g.Build(w, h, nLevels)) return 0;
  const Levels &L = g.lv;
  const int gi = (spp - 1) / 2, li = spp - 1;
  const unsigned char *img0 = imagePyramids;
  const unsigned char *img1 = imagePyramids + g.slot * spp;
  const unsigned short *wp0 = weightPyramids, *wp1 = weightPyramids + g.slot;

  int d = vl_internal::InterpolationInterval.load();
  if (d < 1) d = 1;
  const int window = 3 * d;

  // Window start per level: where 3d consecutive luminances hold the most pixels of image 1.
  std::vector<int> starts(nLevels, 0);
  double coverage = 0.0;
  for (int lev = 0; lev < nLevels; ++lev) {
    long long hist[256] = {0};
    const unsigned char *p = img1 + L.off[lev] * spp;
    const size_t n = static_cast<size_t>(L.w[lev]) * L.h[lev];
    for (size_t i = 0; i < n; ++i, p += spp) ++hist[Lum51(p[0], p[gi], p[li])];
    long long cum[256];
    long long run = 0;
    for (int b = 0; b < 256; ++b) cum[b] = (run += hist[b]);
    long long best = 0;
    int start = 0;
    if (run > 0)
      for (int j = 0; j + window <= 255; ++j) {
        const long long c = cum[j + window] - cum[j];
        if (c > best) best = c, start = j;
      }
    starts[lev] = start;
    // Luminance 0 is added separately because no window counts its own lower bound.
    coverage += static_cast<double>(best + cum[0]) * 100.0 / static_cast<double>(n);
  }
  // Takes roughly the median of the window starts, so that one unusual level does not move the
  // samples: with 8 levels it is the fourth smallest. A single level leaves m at 0.
  int m = 0;
  if (nLevels > 1) {
    int hist[256] = {0};
    for (int s : starts) ++hist[s];
    int run = 0;
    for (int b = 0; b < 256; ++b) {
      run += hist[b];
      if (run >= nLevels / 2) {
        m = b;
        break;
      }
    }
  }
  std::fprintf(stderr,
               "-- fusion_stats - SampledInterval: %d  - start interpolation at  %d  giving a coverage of %1.2f%%\n",
               window, m, coverage / nLevels);
  // As a window start plus 3d never exceeds 255 for d up to 85, the last sample is a valid
  // luminance. m = 0 and d = 85 give 0, 85, 170, 255.
  for (int k = 0; k < 4; ++k) sampledIntensity[k] = m + k * d;

  // Mean weights of the pixels near each sampled luminance, level by level.
  long long sum1[4] = {0}, sum0[4] = {0};
  int count[4] = {0};
  for (int lev = 0; lev < nLevels; ++lev) {
    long long n[4] = {0}, s1[4] = {0}, s0[4] = {0};
    const size_t np = static_cast<size_t>(L.w[lev]) * L.h[lev];
    const unsigned char *p = img1 + L.off[lev] * spp;
    const unsigned short *w1 = wp1 + L.off[lev], *w0 = wp0 + L.off[lev];
    for (size_t i = 0; i < np; ++i, p += spp) {
      const int l = Lum51(p[0], p[gi], p[li]);
      for (int k = 0; k < 4; ++k)
        if (l >= sampledIntensity[k] - 9 && l <= sampledIntensity[k] + 9) {
          ++n[k];
          s1[k] += w1[i];
          s0[k] += w0[i];
        }
    }
    (void)img0;
    for (int k = 0; k < 4; ++k) {
      // A mean needs at least two pixels. A sample that lacks them at level 0 keeps its -1 and is
      // dropped at the end, whatever the coarser levels contain.
      if (n[k] < 2) {
        if (lev == firstLevel) levelWeight1[k][0] = levelWeight0[k][0] = -1;
        continue;
      }
      const double f1 = static_cast<double>(s1[k]) * kWeightUnit / n[k];  // mean fraction
      const double f0 = static_cast<double>(s0[k]) * kWeightUnit / n[k];
      // Rounding can put a mean of full weight slightly above 32767, which would not fit a short.
      const int M1 = f1 * 32767.0 > 32767.0 ? 32767 : static_cast<int>(f1 * 32767.0);
      const int M0 = f0 * 32767.0 > 32767.0 ? 32767 : static_cast<int>(f0 * 32767.0);
      // Level 0 provides the provisional mean and the reference for later levels. A coarser level
      // whose mean differs from it by more than 0.15 is noted in the second column, the last such
      // level winning.
      if (lev == 0) {
        levelWeight1[k][0] = static_cast<short>(M1);
        levelWeight0[k][0] = static_cast<short>(M0);
      } else {
        if (std::fabs(f1 - levelWeight1[k][0] * kWeightUnit) > 0.15) levelWeight1[k][1] = static_cast<short>(M1);
        if (std::fabs(f0 - levelWeight0[k][0] * kWeightUnit) > 0.15) levelWeight0[k][1] = static_cast<short>(M0);
        sum1[k] += M1;
        sum0[k] += M0;
        ++count[k];
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    if (levelWeight1[k][0] < 0) {
      levelWeight1[k][1] = -1;
    } else if (count[k] > 0) {
      // No level after the first near this luminance: the means of level 0 stay.
      levelWeight1[k][0] = static_cast<short>(static_cast<float>(sum1[k]) / static_cast<float>(count[k]));
      levelWeight0[k][0] = static_cast<short>(static_cast<float>(sum0[k]) / static_cast<float>(count[k]));
    }
  }
  // Packs the usable pyramids without gaps. An unusable sample takes the offset of the one before
  // it, so interpolation falls back to that pyramid. If samples 0 and 2 are usable, the first
  // column reads 0, 0, S, S with S = slotValues, and 2 is returned.
  int u = 0;
  const long long slotValues = static_cast<long long>(g.slot) * spp;
  for (int k = 0; k < 4; ++k) {
    const bool valid = levelWeight1[k][0] >= 0 && levelWeight0[k][0] >= 0;
    if (!valid) {
      if (k > 0) sampledOffset[k][0] = sampledOffset[k - 1][0];
      continue;
    }
    sampledOffset[k][0] = u * slotValues;
    if (levelWeight1[k][1] > 0 && levelWeight0[k][1] > 0) sampledOffset[k][1] = sampledOffset[k][0] + slotValues;
    ++u;
  }
  return u;
}

// Blends both images as if each pixel had the given intensity, then turns the blend into a
// Laplacian pyramid in `out`, which must hold slot * spp shorts. Returns nLevels, or 0 on bad
// arguments. It writes nothing but `out`, so several intensities can run at once on separate
// outputs.
VL_EXPORT int fusion_precalculate(int nLevels, float *params, const unsigned short *weightPyramids,
                                  const unsigned char *images, int intensity, int meanWeight1,
                                  dim_param_struct dimParam, int meanWeight0, short *out) {
  (void)params;
  const int w = dimParam.wImage, h = dimParam.hImage, spp = dimParam.spp;
  LocalGeometry g;
  if (!weightPyramids || !images || !out || (spp != 1 && spp != 3) || !g.Build(w, h, nLevels)) return 0;
  std::fprintf(stderr, "fusion_precalculate for I=%d  -  weight: %1.2f\n", intensity, meanWeight1 * kWeightUnit);
  const size_t n = static_cast<size_t>(w) * h;
  const unsigned char *im0 = images, *im1 = images + n * spp;
  const unsigned short *wp0 = weightPyramids, *wp1 = weightPyramids + g.slot;
  const int idx[3] = {0, (spp - 1) / 2, spp - 1};
  const int I = intensity * 128;
  for (size_t j = 0; j < n; ++j) {
    const unsigned char *a = im0 + j * spp, *b = im1 + j * spp;
    // The distance is summed over three channels of image 1 at scale 128, so the limit corresponds
    // to 307 steps of 8 bits. For intensity 85, a white pixel is 3 * 170 = 510 away and keeps its
    // own weights, while (100, 90, 80) is 25 away and gets the mean weights.
    const int D = std::abs(b[idx[0]] * 128 - I) + std::abs(b[idx[1]] * 128 - I) + std::abs(b[idx[2]] * 128 - I);
    const int W0 = D > 39295 ? wp0[j] : meanWeight0;
    const int W1 = D > 39295 ? wp1[j] : meanWeight1;
    for (int k = 0; k < 3; ++k) {
      // Two values of at most 32640 times weights of at most 32767 stay below 2^31, so the sum
      // fits an int. The shift removes the 15-bit weight scale and keeps the factor 128.
      const int v = (b[idx[k]] * 128 * W1 + a[idx[k]] * 128 * W0) >> 15;
      out[j * spp + idx[k]] = static_cast<short>(v > 32767 ? 32767 : v);
    }
  }
  const Levels &L = g.lv;
  // Level r + 1 has to be made before level r is overwritten by its differences. The last level is
  // never differenced and stays as the residual.
  for (int r = 0; r < nLevels; ++r) {
    vl_short_downsample(L.w[r], L.h[r], L.w[r + 1], L.h[r + 1], spp, 0, L.off[r] * spp, L.off[r + 1] * spp, out);
    vl_short_diff(L.w[r], L.h[r], L.w[r + 1], L.h[r + 1], spp, 0, out + L.off[r + 1] * spp, out + L.off[r] * spp);
  }
  return nLevels;
}

// Storing the result replaces the kNotRun mark, which is how the caller recognises levels that
// still have to be computed.
VL_EXPORT void fusion_precalculate_threaded(fusion_precalculate_data *d) {
  d->result = fusion_precalculate(d->nLevels, d->params, d->weightPyramids, d->images, d->intensity, d->meanWeight1,
                                  d->dimParam, d->meanWeight0, d->out);
}

// Fills rows rowStart to rowEnd - 1 of one level by interpolating between the sampled pyramids,
// and returns rowEnd, or rowStart if there is nothing to do or an argument is bad. levelOffset
// counts shorts here, whereas fusion_process_level expects pixels.
VL_EXPORT int fusion_process_sampled_level_orig(int wL, int hL, int rowStart, int rowEnd, int level, float *params,
                                                dim_param_struct dimParam, long long levelOffset,
                                                const unsigned char *levelScratch, const int *sampledIntensity,
                                                const long long *sampledOffset, const short *sampledPyramids,
                                                short *out) {
  (void)level;
  const int spp = dimParam.spp;
  if (!params || !levelScratch || !sampledIntensity || !sampledOffset || !sampledPyramids || !out || spp < 1 ||
      rowStart >= rowEnd)
    return rowStart;
  Interp table[256];
  vl_internal::BuildInterpolation(sampledIntensity, table);
  // params[18] selects the image whose luminance drives the interpolation; levelScratch holds this
  // level of both images back to back.
  const int which = static_cast<int>(params[18]) == 1 ? 1 : 0;
  const unsigned char *lum = levelScratch + static_cast<size_t>(which) * wL * hL * spp;
  const int idx[3] = {0, (spp - 1) / 2, spp - 1};
  for (int y = rowStart; y < rowEnd; ++y)
    for (int x = 0; x < wL; ++x) {
      const size_t i = (static_cast<size_t>(y) * wL + x) * spp;
      const unsigned char *p = lum + i;
      const Interp &t = table[Lum51(p[idx[0]], p[idx[1]], p[idx[2]])];
      InterpolatePixel(t, sampledOffset, sampledPyramids, static_cast<size_t>(levelOffset) + i, idx, out + i);
    }
  return rowEnd;
}

VL_EXPORT void fusion_process_sampled_threaded(fusion_process_sampled_data *d) {
  const int per = d->hL / d->bandCount;
  const int start = d->bandIndex * per;
  // The last band takes the rows lost in the division: 1003 rows in 4 bands give three of 250 and
  // a last one of 253.
  const int end = d->bandIndex == d->bandCount - 1 ? d->hL : start + per;
  d->result = fusion_process_sampled_level_orig(d->wL, d->hL, start, end, d->level, d->params, d->dimParam,
                                                d->levelOffset, d->levelScratch, d->sampledIntensity, d->sampledOffset,
                                                d->sampledPyramids, d->out);
}

}  // extern "C"

namespace {
void *SampledBand(void *p) {
  fusion_process_sampled_threaded(static_cast<fusion_process_sampled_data *>(p));
  return nullptr;
}
void *PrecalcLevel(void *p) {
  fusion_precalculate_threaded(static_cast<fusion_precalculate_data *>(p));
  return nullptr;
}
}  // namespace

extern "C" {

VL_EXPORT int fusion_process_sampled_level(int wL, int hL, int level, float *params, long long levelOffset,
                                           const unsigned char *levelScratch, dim_param_struct dimParam,
                                           optim_param_struct optimParam, const int *sampledIntensity,
                                           const long long *sampledOffset, const short *sampledPyramids, short *out) {
  if (wL < 1 || hL < 1) return 0;
  int T = optimParam.readFromDisk == 0 ? vl_internal::ClampThreads(optimParam.nbProc) : 1;
  int bands = 1;
  // Threads are used just when each band gets at least 100 rows, first with all T, then with half.
  // With T = 8, 800 rows make 8 bands, 500 rows make 4, and 300 rows run on the calling thread.
  if (T > 1) {
    if (hL / T > 99)
      bands = T;
    else if (T > 3 && hL / (T / 2) > 99)
      bands = T / 2;
  }
  if (bands == 1)
    return fusion_process_sampled_level_orig(wL, hL, 0, hL, level, params, dimParam, levelOffset, levelScratch,
                                             sampledIntensity, sampledOffset, sampledPyramids, out);
  fusion_process_sampled_data recs[32];
  for (int i = 0; i < bands; ++i)
    recs[i] = {dimParam,        wL,  hL, level, params, levelOffset, levelScratch, sampledIntensity, sampledOffset,
               sampledPyramids, out, i,  bands, kNotRun};
  vl_run_bands(bands, SampledBand, recs, sizeof recs[0]);
  // Every started band has been joined: a band whose thread could not start runs here, alone.
  for (int i = 0; i < bands; ++i)
    if (recs[i].result == kNotRun) fusion_process_sampled_threaded(&recs[i]);
  // The last band ends at hL, so its result stands for the whole level.
  return recs[bands - 1].result;
}

// Recomputes a level pixel by pixel. Luminances inside the sampled range are interpolated; for
// others a small window of the full-size images is blended and reduced to this one pixel. Unless
// sampling covers a pixel, `out` must already hold its weighted sum, since pixels that need no
// change are skipped. Returns hL, -1 on bad arguments or -4 without memory.
VL_EXPORT int fusion_process_level(int nImages, int wL, int hL, int level, int residualFlag, float *params,
                                   dim_param_struct dimParam, long long levelOffset,
                                   const unsigned short *weightPyramids, const unsigned char *images,
                                   const unsigned char *levelScratch, int firstSampledLevel,
                                   const int *sampledIntensity, const long long *sampledOffset,
                                   const short *sampledPyramids, short *out) {
  return NoThrow([&]() -> int {
    const int W = dimParam.wImage, H = dimParam.hImage, spp = dimParam.spp;
    if (nImages < 1 || nImages > 8 || wL < 1 || hL < 1 || level < 0 || level > 24 || !params || !weightPyramids ||
        !images || !levelScratch || !out || (spp != 1 && spp != 3) || W < 1 || H < 1)
      return -1;
    const size_t slot = pyram_len(W, H);
    const int idx[3] = {0, (spp - 1) / 2, spp - 1};
    const int which = static_cast<int>(params[18]) == 1 && nImages > 1 ? 1 : 0;
    const bool sampling =
        params[10] >= 0.0f && level >= firstSampledLevel && sampledIntensity && sampledOffset && sampledPyramids;
    Interp table[256];
    if (sampling) vl_internal::BuildInterpolation(sampledIntensity, table);
    const unsigned char *lum = levelScratch + static_cast<size_t>(which) * wL * hL * spp;
    const size_t n = static_cast<size_t>(W) * H;

    // The window buffers serve only the pixels outside the sampled range: they are allocated at
    // the first such pixel (with sampling on at 85 or more there is none).
    const int side = 3 << (level + 1);
    Levels wl;
    std::unique_ptr<int16_t, decltype(&std::free)> window(nullptr, &std::free);
    std::vector<int> lw(nImages);
    // A Laplacian value needs the next coarser level as well; the residual does not.
    const int reduces = level + 1 - (residualFlag ? 1 : 0);
    for (int r = 0; r < hL; ++r)
      for (int c = 0; c < wL; ++c) {
        const size_t pix = static_cast<size_t>(r) * wL + c;
        const unsigned char *col = lum + pix * spp;
        const int l = Lum51(col[idx[0]], col[idx[1]], col[idx[2]]);
        if (sampling && l >= sampledIntensity[0] && l <= sampledIntensity[3]) {
          InterpolatePixel(table[l], sampledOffset, sampledPyramids, static_cast<size_t>(levelOffset) * spp + pix * spp,
                           idx, out + pix * spp);
          continue;
        }
        for (int k = 0; k < nImages; ++k) lw[k] = weightPyramids[k * slot + levelOffset + pix];
        // The window starts on a multiple of the step, so its reductions fall on the same grid as
        // the full image. At level 0 the step is 2: row 4 uses rows 2 to 5 and row 5 uses rows 2
        // to 7.
        const int step = 1 << (level + 1);
        const int y0 = std::max(0, step * (r / 2 - 1)), y1 = std::min(H, step * (r / 2 + r % 2 + 1));
        const int x0 = std::max(0, step * (c / 2 - 1)), x1 = std::min(W, step * (c / 2 + c % 2 + 1));
        const int ww = x1 - x0, wh = y1 - y0;
        const int ref[3] = {col[idx[0]] * 128, col[idx[1]] * 128, col[idx[2]] * 128};
        const unsigned char *drive = images + static_cast<size_t>(which) * n * spp;
        // Tells whether a full-size pixel resembles the pixel being computed, by the same limit of
        // 307 steps that fusion_precalculate uses.
        auto Close = [&](size_t q) {
          const unsigned char *s = drive + q * spp;
          return std::abs(s[idx[0]] * 128 - ref[0]) + std::abs(s[idx[1]] * 128 - ref[1]) +
                     std::abs(s[idx[2]] * 128 - ref[2]) <
                 39296;
        };
        bool anyFar = false;
        for (int y = y0; y < y1 && !anyFar; ++y)
          for (int x = x0; x < x1; ++x)
            if (!Close(static_cast<size_t>(y) * W + x)) {
              anyFar = true;
              break;
            }
        // All close: the level already holds the weighted sum with these very weights.
        if (!anyFar) continue;
        if (!window) {
          Levels full;
          full.Build(side, side, level + 1);
          window.reset(static_cast<int16_t *>(vl_scratch_alloc(full.Pixels() * spp * sizeof(int16_t))));
          if (!window) return -4;
        }
        // Rebuilt for each pixel because windows at the border are clipped and have other level
        // sizes.
        wl.Build(ww, wh, level + 1);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            const size_t q = static_cast<size_t>(y) * W + x;
            const bool close = Close(q);
            int16_t *dst = window.get() + (static_cast<size_t>(y - y0) * ww + (x - x0)) * spp;
            for (int s = 0; s < 3; ++s) {
              long long sum = 0;
              for (int k = 0; k < nImages; ++k) {
                // Similar pixels share the weights of the pixel being computed, which preserves
                // the detail among them; distant ones keep their own, so strong edges are still
                // blended normally.
                const int wk = close ? lw[k] : weightPyramids[k * slot + q];
                sum += static_cast<long long>(wk) * images[(k * n + q) * spp + idx[s]] * 128;
              }
              // 2^30 >> 15 would be 32768, one too many for an int16_t, so sums from there on are
              // held at 32767.
              dst[idx[s]] = static_cast<int16_t>(sum > 1073741823LL ? 32767 : sum >> 15);
            }
          }
        for (int k = 0; k < reduces; ++k)
          vl_short_downsample(wl.w[k], wl.h[k], wl.w[k + 1], wl.h[k + 1], spp, 0, wl.off[k] * spp, wl.off[k + 1] * spp,
                              window.get());
        if (!residualFlag)
          vl_short_diff(wl.w[level], wl.h[level], wl.w[level + 1], wl.h[level + 1], spp, 0,
                        window.get() + wl.off[level + 1] * spp, window.get() + wl.off[level] * spp);
        // Converts the level position to full size, makes it relative to the window and scales it
        // back. At level 1, row 5 maps to full-size row 10; the window starts at 4, so py = 6 >> 1
        // = 3.
        const int py = ((r << level) - y0) >> level, px = ((c << level) - x0) >> level;
        const int16_t *v = window.get() + (wl.off[level] + static_cast<size_t>(py) * wl.w[level] + px) * spp;
        for (int s = 0; s < 3; ++s) out[pix * spp + idx[s]] = v[idx[s]];
      }
    return hL;
  });
}

// Runs the whole local fusion of exactly two images and returns the image height, or an error
// code. `images` is modified in place when darkening or brightening applies. `out` serves as
// working memory for the image pyramids until the last step, so it must be far larger than the
// finished picture and holds nothing useful after a failure.
VL_EXPORT int vl_fusion_local(int nImages, ProgressCallback callback, float *params, unsigned char *images,
                              int *indexFixedExpo, char *ghostMask, dim_param_struct dimParam,
                              optim_param_struct optimParam, unsigned short *pyramidBuffer, size_t lenWork, char *work,
                              unsigned char *out) {
  (void)indexFixedExpo;
  return NoThrow([&]() -> int {
    const int w = dimParam.wImage, h = dimParam.hImage, spp = dimParam.spp;
    if (nImages != 2 || !params || !images || !out || w < 1 || h < 1 || (spp != 1 && spp != 3)) return -1;
    if (params[16] == 1.0f && !ghostMask) return -1;
    const int nLevels = vl_internal::LocalLevelCount(w, h);
    LocalGeometry g;
    if (!g.Build(w, h, nLevels)) return VL_ERR_SMALL;  // no Laplacian level: nothing to blend
    const Levels &L = g.lv;
    const size_t n = static_cast<size_t>(w) * h, slot = g.slot;
    const int interval = vl_internal::InterpolationInterval.load();
    // True from an interval of 85 on, when three intervals span the whole luminance range and the
    // sampled pyramids can replace the pixel-by-pixel work.
    const bool wide = interval * 3 > 254;
    // Progress shares: the sampled pyramids advance from 0.4 to 0.7 or 0.45, and the levels from
    // there towards 0.98. A wide interval makes the levels cheap, so the sampling gets the larger
    // share.
    const float preStep = wide ? 0.075f : 0.0125f, preSpan = wide ? 0.3f : 0.05f;
    const float levelBase = 0.4f + preSpan, levelSpan = wide ? 0.28f : 0.53f;
    unsigned char *im0 = images, *im1 = images + n * spp;

    // 1. Statistics of both images.
    const vl_internal::LocalChannels ch(spp, dimParam.isBGR);
    long long hist0[256] = {0}, hist1[256] = {0};
    vl_internal::CountLuminances(ch, im0, im1, 0, n, hist0, hist1);
    const vl_internal::LocalTone tone(params, ch, hist0, hist1, static_cast<long long>(n));

    // 2. Darkening of image 1's highlights.
    if (tone.Darkens()) tone.DarkenPixels(im1, 0, n);
    // 3. Brightening of image 0's shadows.
    if (tone.Brightens()) tone.BrightenPixels(im0, 0, n);

    // 4-5. The weight tables are made with the statistics, in tone.
    std::fprintf(stderr,
                 "=======  vl_fusion_local  %d x %d  -  WeightSigmaAll: %1.2f   -  DynamicRange: %1.2f  -  till level: "
                 "%d (max: %d)\n",
                 w, h, 0.08, params[14], nLevels, nLevels);

    // 6. Buffers.
    vl_internal::PassMemory scratch(work, lenWork);
    unsigned short *wp = static_cast<unsigned short *>(scratch.Get(2 * slot * sizeof(uint16_t), true));
    if (!wp) return -4;
    short *blend = reinterpret_cast<short *>(pyramidBuffer);
    // A buffer supplied by the caller must hold slot * spp shorts and be cleared, because
    // AddWeightedLevel adds to its contents.
    if (!blend) {
      blend = static_cast<short *>(scratch.Get(slot * spp * sizeof(int16_t), true));
      if (!blend) return -4;
    }
    unsigned char *levelScratch = static_cast<unsigned char *>(scratch.Get(2 * n * spp, true));
    if (!levelScratch) return -4;

    // 7. Weights at level 0.
    if (params[16] != 1.0f) {
      // Pixel by pixel: row bands on the caller's threads.
      const int threads = optimParam.readFromDisk == 0 ? optimParam.nbProc : 1;
      vl_internal::ThreadRowRunner(threads)(h, [&](int y0, int y1) {
        tone.WeightPixels(im0, im1, wp, slot, static_cast<size_t>(y0) * w, static_cast<size_t>(y1) * w);
      });
    } else {
      // With a ghost mask the weights are worked out in `out`, which is free at this point. They
      // must be copied to wp before step 8 puts the image pyramids there.
      int rc = adj1_32(w, h, 8, nImages - 1, ghostMask, out);
      if (rc < 0) return rc;
      for (int k = 0; k <= nImages - 2; ++k)
        rc = smooth_nosubsample(10, w, h, 8, static_cast<int>(k * n), reinterpret_cast<char *>(out), out);
      if (rc < 0) return rc;
      rc = final_poids32(w, h, 8, nImages, out);
      if (rc < 0) return rc;
      // Brings byte weights to the 15-bit scale of WeightPixels: 255 * 128 = 32640, still positive
      // when the pyramid code reads the weights as signed.
      for (int k = 0; k < nImages; ++k)
        for (size_t p = 0; p < n; ++p) wp[k * slot + p] = static_cast<unsigned short>(out[k * n + p] * 128);
    }

    // 8. Weight and image pyramids (the image pyramids inside out).
    for (int k = 0; k < nImages; ++k) {
      int16_t *wk = reinterpret_cast<int16_t *>(wp + k * slot);
      unsigned char *ik = out + k * slot * spp;
      std::memcpy(ik, images + k * n * spp, n * spp);
      for (int r = 0; r < nLevels; ++r) {
        vl_short_downsample(L.w[r], L.h[r], L.w[r + 1], L.h[r + 1], 1, 0, L.off[r], L.off[r + 1], wk);
        vl_uchar_downsample(L.w[r], L.h[r], L.w[r + 1], L.h[r + 1], spp, 0, L.off[r] * spp, L.off[r + 1] * spp, ik);
      }
    }

    // 9. Sampled levels.
    int sampledIntensity[4] = {0, 0, 0, 0};
    short lw1[4][2], lw0[4][2];
    long long sampledOffset[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    short *sampled = nullptr;
    int nSampled = 0;
    if (params[10] >= 0.0f) {
      nSampled = fusion_stats(nLevels, w, h, spp, levelScratch, wp, out, 0, sampledIntensity, lw1, lw0, sampledOffset);
      if (nSampled >= 1) {
        sampled = static_cast<short *>(scratch.Get(static_cast<size_t>(nSampled) * slot * spp * sizeof(int16_t), true));
        if (!sampled) return -4;
        const int T = optimParam.readFromDisk == 0 ? vl_internal::ClampThreads(optimParam.nbProc) : 1;
        fusion_precalculate_data recs[4];
        int valid[4], nValid = 0;
        // Unusable samples must not be computed: they share the offset of the sample before them
        // and would overwrite its pyramid.
        for (int k = 0; k < 4; ++k)
          if (lw1[k][0] >= 0 && lw0[k][0] >= 0) valid[nValid++] = k;
        for (int k = 0; k < 4; ++k)
          recs[k] = {dimParam,
                     nLevels,
                     params,
                     0,
                     wp,
                     images,
                     sampledIntensity[k],
                     lw1[k][0],
                     lw0[k][0],
                     sampled + sampledOffset[k][0],
                     kNotRun};
        if (T < 2) {
          for (int v = 0; v < nValid; ++v) {
            fusion_precalculate_threaded(&recs[valid[v]]);
            progress(callback, 0.4f + (valid[v] + 1) * preStep);
          }
        } else {
          // Rounds up, so two or three threads need two batches and four or more need one. Batches
          // are cut by sample number, so one may be empty if its samples are unusable.
          const int B = (4 + T - 1) / T;
          for (int b = 0; b < B; ++b) {
            fusion_precalculate_data batch[4];
            int members[4], m = 0;
            for (int v = 0; v < nValid; ++v)
              if (valid[v] >= b * T && valid[v] < std::min(4, (b + 1) * T))
                members[m] = valid[v], batch[m++] = recs[valid[v]];
            vl_run_bands(m, PrecalcLevel, batch, sizeof batch[0]);
            // A level whose thread could not start is computed here, after the others were joined.
            for (int i = 0; i < m; ++i)
              if (batch[i].result == kNotRun) fusion_precalculate_threaded(&batch[i]);
            (void)members;
            progress(callback, 0.4f + (b + 1) * preSpan / B);
          }
        }
      }
    } else {
      progress(callback, levelBase);
    }
    const bool useSampled = wide && sampled;

    // 10-11. Laplacian levels and the residual.
    int rc = 0;
    for (int lev = 0; lev <= nLevels; ++lev) {
      const size_t np = static_cast<size_t>(L.w[lev]) * L.h[lev];
      // The copy has to come before AddWeightedLevel, which replaces this level in `out` by
      // differences; the luminances are read from the copy.
      for (int k = 0; k < nImages; ++k)
        std::memcpy(levelScratch + k * np * spp, out + (k * slot + L.off[lev]) * spp, np * spp);
      const bool residual = lev == nLevels;
      short *level = blend + L.off[lev] * spp;
      if (useSampled) {
        // This call takes the level offset in shorts, hence the factor spp; the calls of
        // fusion_process_level take it in pixels.
        rc = fusion_process_sampled_level(L.w[lev], L.h[lev], lev, params, static_cast<long long>(L.off[lev] * spp),
                                          levelScratch, dimParam, optimParam, sampledIntensity, &sampledOffset[0][0],
                                          sampled, level);
        if (residual)
          rc = fusion_process_level(nImages, L.w[lev], L.h[lev], lev, 1, params, dimParam,
                                    static_cast<long long>(L.off[lev]), wp, images, levelScratch, 0, sampledIntensity,
                                    &sampledOffset[0][0], sampled, level);
      } else {
        // Weighted sums of the images' coefficients; with a smaller interval refined pixel by pixel.
        vl_internal::AddWeightedLevel(L, lev, nLevels, nImages, spp, slot, wp, out, level);
        // Must follow the weighted sum, as fusion_process_level leaves it in place wherever no
        // pixel of the window differs enough.
        if (!wide)
          rc = fusion_process_level(nImages, L.w[lev], L.h[lev], lev, residual ? 1 : 0, params, dimParam,
                                    static_cast<long long>(L.off[lev]), wp, images, levelScratch, 0, sampledIntensity,
                                    &sampledOffset[0][0], sampled, level);
      }
      if (rc < 0) return rc;
      progress(callback, residual ? 0.98f : levelBase + lev * levelSpan / (nLevels + 1));
    }
    // The collapse needs neither the weights nor the sampled pyramids, so their memory is returned
    // first.
    scratch.Release(wp);
    scratch.Release(sampled);

    // 13. Collapse.
    for (int lev = nLevels - 1; lev >= 0; --lev) vl_internal::CollapseRows(L, lev, spp, blend, 0, L.h[lev]);
    rc = h;

    // 14. Output.
    vl_internal::OutputRows(dimParam, ch, blend, out, 0, h);
    return rc;
  });
}

}  // extern "C"
