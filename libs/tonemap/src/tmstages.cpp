// Stages shared by the pixel kernels: colour temperature, per-colour tables, selections, output
// samples and row bands.
#include "tmframe.h"

#include "vantelo-coloradjust.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Prepares what the pixel kernels need around their loops and does part of the per-pixel colour
// work. Colour tables are built per parameter block, read pixel by pixel through
// tm_colour_tables_apply and then freed. For planar output, tm_bands_begin must come before the
// kernel and tm_bands_finish after it, since the first allocates the interleaved buffer that the
// second converts and releases. Threads start through the replaceable pointer below, which keeps
// pthread_create's contract: a nonzero result means no thread runs, and callers do that work
// themselves.
int (*tm_thread_start)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) = pthread_create;

// A bound that is zero, negative, NaN or beyond the picture leaves its default, the full width.
// Fractions are cut: with wImage 100, a start of 10.7 gives column 10.
void tm_column_range(const float *tmParam, int wImage, int *iStart, int *iEnd) {
  *iStart = 0;
  *iEnd = wImage;
  if (!tmParam) return;
  const float s = tmParam[56];
  const float e = tmParam[57];
  if (s > 0.0f && s < static_cast<float>(wImage - 1)) *iStart = static_cast<int>(s);
  if (e > 0.0f && e < static_cast<float>(wImage)) *iEnd = static_cast<int>(e);
}

int tm_selection_count(const float *tmParam, const unsigned char *localAdjustmentMap, int wImage, int hImage) {
  if (!tmParam || !localAdjustmentMap || wImage <= 0 || hImage <= 0) return 0;
  const float f = tmParam[55];
  if (!(f >= 1.0f)) return 0;  // also NaN
  int cnt = f >= static_cast<float>(kTmMaxSelections) ? kTmMaxSelections : static_cast<int>(f);
  int used = -1;
  const int64_t n = static_cast<int64_t>(wImage) * hImage;
  // The map holds two bytes per pixel, a weight and then a selection index; weight 0 or index 255
  // selects nothing. The scan ends early once the highest countable index is found.
  for (int64_t p = 0; p < n && used < kTmMaxSelections - 1; ++p) {
    const int idx = localAdjustmentMap[2 * p + 1];
    if (idx != 255 && localAdjustmentMap[2 * p] != 0 && idx > used) used = idx;
  }
  // Trims the requested count to the highest index in use plus one: 5 requested with top index 2
  // gives 3, and an empty map gives 0.
  if (used + 1 < cnt) cnt = used + 1;
  return cnt;
}

TmTemperature tm_temperature(float t) {
  TmTemperature tt{0, 1.0f, 1.0f};
  if (!(t != 0.0f) || !(t == t)) return tt;
  // Temperatures far outside the slider's range would reach 0 K (a division by zero in the
  // daylight formula) or overflow the int: hold the kelvin value to where the formula holds.
  double kelvin = 6500.0 - 260.0 * static_cast<double>(t);
  if (kelvin < 1000.0) kelvin = 1000.0;
  if (kelvin > 100000.0) kelvin = 100000.0;
  float xyz[3] = {0.950456f, 1.0f, 1.088754f};
  kelvin2XYZ(static_cast<int>(kelvin), xyz);
  tt.active = 1;
  // The factors are ratios to the white point that xyz started from, so that white itself gives 1.
  // For example, t = 10 asks for 3900 K.
  tt.adjX = xyz[0] / 0.950456f;
  tt.adjZ = xyz[2] / 1.088754f;
  return tt;
}

int tm_colour_tables_build(TmColourTables *t, int method, const float *tmParam, int nBlocks) {
  t->nBlocks = nBlocks;
  const size_t nb = static_cast<size_t>(nBlocks);
  // calloc leaves both flags of a skipped block at 0, which makes tm_colour_tables_apply pass its
  // pixels through.
  t->satHueLUT = static_cast<float *>(std::calloc(nb * 3 * kCurveLutSize, sizeof(float)));
  t->brightCurve = static_cast<float *>(std::calloc(nb * kCurveLutSize, sizeof(float)));
  t->needsSatHue = static_cast<int *>(std::calloc(nb, sizeof(int)));
  t->needsBright = static_cast<int *>(std::calloc(nb, sizeof(int)));
  if (!t->satHueLUT || !t->brightCurve || !t->needsSatHue || !t->needsBright) {
    tm_colour_tables_free(t);
    return -4;
  }
  int zeroed[3] = {-1, -1, -1};
  int extra = -1;
  switch (method) {
    case 1: zeroed[0] = 2; zeroed[1] = 8; zeroed[2] = 12; break;
    case 2: zeroed[0] = 0; zeroed[1] = 12; zeroed[2] = 13; extra = 13; break;
    case 3: zeroed[0] = 8; zeroed[1] = 12; zeroed[2] = 13; extra = 9; break;
    default: break;
  }
  for (int k = 0; k < nBlocks; ++k) {
    const float *block = tmParam + static_cast<size_t>(k) * kTmParamCount;
    float copy[kTmParamCount];
    std::memcpy(copy, block, sizeof copy);
    for (int z : zeroed)
      if (z >= 0) copy[z] = 0.0f;
    // The extra parameter is read from the untouched block because method 2 has just zeroed index
    // 13 in the copy.
    const bool wanted = has_color_param(method, copy) == 2 || (extra >= 0 && block[extra] != 0.0f);
    if (!wanted) continue;
    float gs, gt, gb;
    const int r = getColorAdjustmentLUTs(method, copy, kCurveLutSize, kNbColours, &gs, &gt, &gb,
                                         t->satHueLUT + static_cast<size_t>(k) * 3 * kCurveLutSize,
                                         t->brightCurve + static_cast<size_t>(k) * kCurveLutSize);
    // A negative result leaves both flags at 0; a result of 0 enables the hue table without the
    // brightness curve.
    if (r >= 0) {
      t->needsSatHue[k] = 1;
      t->needsBright[k] = r;
    }
  }
  return 0;
}

void tm_colour_tables_free(TmColourTables *t) {
  std::free(t->satHueLUT);
  std::free(t->brightCurve);
  std::free(t->needsSatHue);
  std::free(t->needsBright);
  // Clearing the pointers makes a second call harmless, as free accepts null.
  t->satHueLUT = t->brightCurve = nullptr;
  t->needsSatHue = t->needsBright = nullptr;
  t->nBlocks = 0;
}

void tm_colour_tables_apply(const int *needsSatHue, const int *needsBright, const float *satHueLUT,
                            const float *brightCurve, int k, float rgb[3]) {
  if (!needsSatHue[k] && !needsBright[k]) return;
  float hsv[3];
  rgb2hsv_norm(rgb, hsv);
  const float cMaxIn = hsv[2];
  float cMax = cMaxIn;
  float cMin = cMaxIn * (1.0f - hsv[1]);
  if (cMin < 0.0f) cMin = 0.0f;
  if (cMin > 1.0f) cMin = 1.0f;
  int hi = static_cast<int>(hsv[0] * 4095.0f);
  if (hi < 0) hi = 0;
  if (hi > kCurveLutSize - 1) hi = kCurveLutSize - 1;
  // Each block owns kCurveLutSize consecutive entries, so k selects the block and the clamped hue
  // the entry.
  const int h = hi + k * kCurveLutSize;
  if (needsBright[k] && cMax > 0.0f) {
    float m = 2.0f * brightCurve[h];
    // A curve value of 0.5 is neutral, and the effect fades with saturation so greys stay put.
    // With curve 0.75, cMax 0.8 and cMin 0.4, m goes from 1.5 to 1.25, giving 1.0 and 0.5.
    m = (m - 1.0f) * (1.0f - cMin / cMax) + 1.0f;
    cMin *= m;
    cMax *= m;
  }
  const float *lut = satHueLUT + 3 * static_cast<size_t>(h);
  for (int c = 0; c < 3; ++c) {
    const float v = (cMax - cMin) * lut[c] + cMin;
    rgb[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  }
}

int tm_bands_begin(const dim_param_struct &d, dim_param_struct *bandDim, char **work) {
  *bandDim = d;
  // The kernel sees interleaved output even when the caller wants planes.
  bandDim->colorPlanes = 0;
  *work = nullptr;
  if (d.colorPlanes != 3) return 1;
  if (d.bpsOut != 8 && d.bpsOut != 16) return 0;
  const int outBytes = d.bpsOut / 8;
  *work = static_cast<char *>(std::malloc(static_cast<size_t>(d.wImage) * d.hImage * d.spp * outBytes));
  if (!*work) return -4;
  // The work buffer has no row padding, so its stride is exactly one row of samples.
  bandDim->rowOut = d.wImage * d.spp;
  return 1;
}

int tm_bands_finish(const dim_param_struct &d, char *work, unsigned char *out, int result) {
  if (!work) return result;
  // A failed run skips the conversion, but the buffer is still freed.
  if (result >= 0) result = rgb_interleaved2color_planes(d, work, out);
  std::free(work);
  return result;
}

TmOutput tm_output(const dim_param_struct &d, unsigned char *out, int planar) {
  TmOutput o;
  o.base = out;
  o.bpsOut = d.bpsOut;
  o.rowOut = d.rowOut;
  o.spp = d.spp;
  // With three samples, red, green and blue sit at 0, 1, 2, or 2, 1, 0 for BGR; with one sample
  // all three are 0.
  o.rpos = d.isBGR ? d.spp - 1 : 0;
  o.gpos = (d.spp - 1) / 2;
  o.bpos = d.isBGR ? 0 : d.spp - 1;
  o.planar = planar;
  o.planeSize = static_cast<int64_t>(d.wImage) * d.hImage;
  o.w = d.wImage;
  return o;
}

int hsl2rgb_norm(float *hsl, float *rgb) {
  const float h = hsl[0], s = hsl[1], l = hsl[2];
  if (s == 0.0f) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return 1;
  }
  // m2 and m1 are the largest and smallest channel values: s = 0.5 and l = 0.5 give 0.75 and 0.25.
  // Red and blue then read the same hue ramp a third of a turn either side of green.
  const float m2 = l <= 0.5f ? static_cast<float>((s + 1.0) * l) : l + s - s * l;
  const float m1 = static_cast<float>(2.0 * l - m2);
  rgb[0] = hue2rgb(m1, m2, static_cast<float>(h + 0.333333333333));
  rgb[1] = hue2rgb(m1, m2, h);
  rgb[2] = hue2rgb(m1, m2, static_cast<float>(h - 0.3333333333333));
  return 1;
}
