// Per-colour settings: detection, per-hue tables and the HSV conversion that indexes them.
#include "cainternal.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Hue centres, in degrees, of the eight colours of the settings slots.
constexpr float kCentres[8] = {0.0f, 30.0f, 60.0f, 120.0f, 180.0f, 240.0f, 270.0f, 300.0f};
// The two poles lie 180 degrees apart, so a hue is pulled one way round the circle by a positive
// warmth and the other way by a negative one.
constexpr float kWarmPole = 30.0f;
constexpr float kCoolPole = 210.0f;
constexpr float kMaxHueShift = 30.0f;

// Reading through Held makes a NaN slot count as unset, while an infinite one still counts as set.
bool AnyNonZero(const float *p, int first, int count) {
  for (int k = 0; k < count; ++k)
    if (ca::Held(p[first + k], 1e30f) != 0.0f) return true;
  return false;
}

// The setting of the eight colours at hue theta (degrees, 0..360), faded smoothly between the
// two neighbouring centres.
float AtHue(const float v[8], float theta) {
  // The loop covers hues from 0 up to 300 only. Anything it does not match keeps k = 7, the last
  // segment, which ends at 360 and fades back into colour 0.
  int k = 7;
  for (int c = 0; c < 7; ++c)
    if (theta >= kCentres[c] && theta < kCentres[c + 1]) {
      k = c;
      break;
    }
  const float c0 = kCentres[k];
  const float c1 = k == 7 ? 360.0f : kCentres[k + 1];
  float t = (theta - c0) / (c1 - c0);
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  // The smoothstep has zero slope at both centres, so the tables show no kink there. At theta 15
  // between centres 0 and 30, t and s are both 0.5 and the result is the mean of the two settings.
  const float s = t * t * (3.0f - 2.0f * t);
  return v[k] + (v[(k + 1) % 8] - v[k]) * s;
}

// Positions of red, green and blue between the smallest and largest channel of a pure hue.
void HuePositions(float theta, float p[3]) {
  // A shifted hue can leave 0..360: theta 10 turned 30 degrees towards the cool pole gives -20.
  // fmod keeps the sign, hence the added turn, which makes it 340.
  float h = std::fmod(theta, 360.0f);
  if (h < 0.0f) h += 360.0f;
  const float x = h / 60.0f;
  // Adding 360 to a tiny negative hue can round to exactly 360, so x is 6; the modulo brings that
  // back to sector 0, red.
  const int sector = static_cast<int>(x) % 6;
  const float f = x - static_cast<float>(static_cast<int>(x));
  switch (sector) {
    case 0: p[0] = 1; p[1] = f; p[2] = 0; break;
    case 1: p[0] = 1 - f; p[1] = 1; p[2] = 0; break;
    case 2: p[0] = 0; p[1] = 1; p[2] = f; break;
    case 3: p[0] = 0; p[1] = 1 - f; p[2] = 1; break;
    case 4: p[0] = f; p[1] = 0; p[2] = 1; break;
    default: p[0] = 1; p[1] = 0; p[2] = 1 - f; break;
  }
}

// Signed shortest turn, in degrees, from theta to pole (-180 .. 180].
float TurnTo(float theta, float pole) {
  // fmod leaves d strictly between -360 and 360, so one correction is enough. From 240 to pole 30,
  // d is -210 and becomes 150, a turn upwards through 360.
  float d = std::fmod(pole - theta, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  if (d <= -180.0f) d += 360.0f;
  return d;
}

}  // namespace

namespace ca {

GlobalSlots GlobalSlotsOf(int method) {
  switch (method) {
    case 1: return {2, 12, 8};
    case 2: return {13, 12, 0};
    case 3:
    case 4: return {13, 12, 8};
    // Callers must test a slot for >= 0 before indexing the settings with it.
    default: return {-1, -1, -1};
  }
}

void ApplyTables(const float *satHueLUT, const float *brightCurve, int needsBright, float rgb[3]) {
  float hsv[3];
  rgb2hsv_norm(rgb, hsv);
  float cMax = hsv[2];
  // Since saturation is (max - min) / max, this recovers the smallest channel. The table then
  // places each channel between cMin and cMax.
  float cMin = hsv[2] * (1.0f - hsv[1]);
  if (cMin < 0.0f) cMin = 0.0f;
  if (cMin > 1.0f) cMin = 1.0f;
  // Truncation matches the way getColorAdjustmentLUTs samples the middle of each index interval;
  // rounding here would shift hues by half a step.
  int h = static_cast<int>(hsv[0] * (kLutSize - 1));
  if (h < 0) h = 0;
  if (h > kLutSize - 1) h = kLutSize - 1;
  if (needsBright && cMax > 0.0f) {
    // The curve stores half the brightness factor, so 0.5 is neutral. The factor is weakened by
    // the colour's saturation: 1.5 at saturation 0.8 gives 0.5 * 0.8 + 1 = 1.4, and a grey gets 1.
    float m = 2.0f * brightCurve[h];
    m = (m - 1.0f) * (1.0f - cMin / cMax) + 1.0f;
    cMin *= m;
    cMax *= m;
  }
  for (int c = 0; c < 3; ++c) {
    // Positions can lie outside 0..1 when saturation is raised, and brightness can push cMax above
    // 1, so the result is clamped.
    float v = (cMax - cMin) * satHueLUT[3 * h + c] + cMin;
    rgb[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  }
}

}  // namespace ca

// Hue is a fraction of a full turn in 0..1, excluding 1. For (0.8, 0.4, 0.2), d is 0.6, giving hue
// 0.2 / 0.6 / 6 = 1/18, saturation 0.75 and value 0.8. Greys get hue 0 and black also saturation
// 0, which avoids dividing by zero.
extern "C" VL_EXPORT int rgb2hsv_norm(float *rgb, float *hsv) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  float mx = r, mn = r;
  if (g > mx) mx = g;
  if (b > mx) mx = b;
  if (g < mn) mn = g;
  if (b < mn) mn = b;
  const float d = mx - mn;
  float h = 0.0f;
  if (d > 0.0f) {
    if (mx == r)
      h = (g - b) / d;
    else if (mx == g)
      h = (b - r) / d + 2.0f;
    else
      h = (r - g) / d + 4.0f;
    h /= 6.0f;
    // Reds with more blue than green come out negative and wrap by one turn. A tiny negative can
    // round up to 1 in doing so, which the next line folds to 0.
    if (h < 0.0f) h += 1.0f;
    if (h >= 1.0f) h -= 1.0f;
  }
  hsv[0] = h;
  hsv[1] = mx > 0.0f ? d / mx : 0.0f;
  hsv[2] = mx;
  return 1;
}

extern "C" VL_EXPORT int has_color_param(int method, float *params) {
  if (!params) return 0;
  // Per-colour settings are checked first and for every method, so 2 outranks a global setting's
  // 1.
  if (AnyNonZero(params, 21, 8) || AnyNonZero(params, 31, 8) || AnyNonZero(params, 41, 8)) return 2;
  const ca::GlobalSlots g = ca::GlobalSlotsOf(method);
  for (int slot : {g.sat, g.temp, g.bright})
    if (slot >= 0 && ca::Held(params[slot], 1e30f) != 0.0f) return 1;
  return 0;
}

// Fills lutSize hue entries in both tables and returns 1 if a brightness setting is non-zero, else
// 0, or -1 for bad arguments. Saturation and warmth do not affect the result. The three global
// outputs may be null and receive the raw settings, not held to a range.
extern "C" VL_EXPORT int getColorAdjustmentLUTs(int method, float *params, int lutSize, int nbColours,
                                                float *globalSaturation, float *globalTemperature,
                                                float *globalBrightness, float *saturationAndHueAdjustmentLUT,
                                                float *brightnessAdjustmentsCurve) {
  if (!params || lutSize < 2 || nbColours != 8 || !saturationAndHueAdjustmentLUT || !brightnessAdjustmentsCurve)
    return -1;
  const ca::GlobalSlots g = ca::GlobalSlotsOf(method);
  if (globalSaturation) *globalSaturation = g.sat >= 0 ? params[g.sat] : 0.0f;
  if (globalTemperature) *globalTemperature = g.temp >= 0 ? params[g.temp] : 0.0f;
  if (globalBrightness) *globalBrightness = g.bright >= 0 ? params[g.bright] : 0.0f;

  float sat[8], warm[8], bright[8];
  bool anyBright = false;
  for (int k = 0; k < 8; ++k) {
    sat[k] = ca::Held(params[21 + k], 100.0f) / 100.0f;
    warm[k] = ca::Held(params[31 + k], 100.0f) / 100.0f;
    bright[k] = ca::Held(params[41 + k], 100.0f) / 100.0f;
    if (bright[k] != 0.0f) anyBright = true;
  }

  const float step = 1.0f / static_cast<float>(lutSize - 1);
  for (int h = 0; h < lutSize; ++h) {
    // Index h gathers the hues from h/(n-1) up to (h+1)/(n-1): its table is that of the middle.
    float u = (static_cast<float>(h) + 0.5f) * step;
    // The last index has its middle beyond a full turn; it is held to 1, which fmod then maps to
    // hue 0.
    if (u > 1.0f) u = 1.0f;
    const float theta = std::fmod(u * 360.0f, 360.0f);

    float shifted = theta;
    const float w = AtHue(warm, theta);
    if (w != 0.0f) {
      const float d = TurnTo(theta, w > 0.0f ? kWarmPole : kCoolPole);
      float amount = std::fabs(w) * kMaxHueShift;
      // The cap stops the hue at the pole: at theta 10 with full warmth, d is 20, so the turn is
      // 20 rather than 30.
      if (amount > std::fabs(d)) amount = std::fabs(d);
      shifted = theta + (d >= 0.0f ? amount : -amount);
    }
    float p[3];
    HuePositions(shifted, p);
    // Saturation, like brightness below, is looked up at the original theta, so a colour keeps its
    // own settings even after warmth has turned it. k runs from 0 (grey) to 2.
    const float k = 1.0f + AtHue(sat, theta);
    if (k != 1.0f) {
      // Spread around the position of the colour's luminance so that brightness stays put.
      const float ref = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
      for (int c = 0; c < 3; ++c) p[c] = ref + (p[c] - ref) * k;
    }
    float *dst = saturationAndHueAdjustmentLUT + 3 * static_cast<size_t>(h);
    dst[0] = p[0];
    dst[1] = p[1];
    dst[2] = p[2];
    // A setting of 1 stores 0.75 and -1 stores 0.25, which ApplyTables doubles to factors 1.5 and
    // 0.5.
    brightnessAdjustmentsCurve[h] = 0.5f * (1.0f + 0.5f * AtHue(bright, theta));
  }
  return anyBright ? 1 : 0;
}

namespace ca {

int SelectionCount(const float *tmParam, const unsigned char *map, int w, int h) {
  if (!map || !tmParam || w <= 0 || h <= 0) return 0;
  const float f = tmParam[55];
  // Written as a negation so that NaN is refused too.
  if (!(f >= 1.0f)) return 0;
  int cnt = f >= 255.0f ? 255 : static_cast<int>(f);
  int used = -1;
  const int64_t n = static_cast<int64_t>(w) * h;
  // Each pixel has two bytes, weight then index. Index 255 is skipped, so 254 is the largest
  // possible and the scan can stop there.
  for (int64_t p = 0; p < n && used < 254; ++p) {
    const int idx = map[2 * p + 1];
    if (idx != 255 && map[2 * p] != 0 && idx > used) used = idx;
  }
  if (used + 1 < cnt) cnt = used + 1;
  return cnt;
}

namespace {

// pthread_create passes a single pointer, so each band's arguments are bundled here.
struct BandJob {
  void (*fn)(void *, int, int);
  void *arg;
  int row0, rows;
};

void *BandBody(void *p) {
  BandJob *j = static_cast<BandJob *>(p);
  j->fn(j->arg, j->row0, j->rows);
  return nullptr;
}

}  // namespace

void RunRowBands(int n, int h, void (*fn)(void *arg, int row0, int rows), void *arg) {
  if (h <= 0) return;
  if (n < 1) n = 1;
  if (n > kMaxThreads) n = kMaxThreads;
  // With no more bands than rows, every band gets at least one row.
  if (n > h) n = h;
  if (n == 1) {
    fn(arg, 0, h);
    return;
  }
  BandJob jobs[kMaxThreads];
  pthread_t handles[kMaxThreads];
  bool started[kMaxThreads] = {};
  const int per = h / n;
  for (int b = 0; b < n; ++b) {
    // The last band takes the remainder: 29 rows in 7 bands gives six of 4 and a last one of 5.
    jobs[b] = {fn, arg, b * per, b == n - 1 ? h - b * per : per};
    if (pthread_create(&handles[b], nullptr, BandBody, &jobs[b]) == 0)
      started[b] = true;
    else
      BandBody(&jobs[b]);
  }
  // Joining before returning is essential, because the threads read jobs from this stack frame.
  for (int b = 0; b < n; ++b)
    if (started[b]) pthread_join(handles[b], nullptr);
}

}  // namespace ca
