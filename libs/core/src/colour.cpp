// Colour temperature to XYZ and the RGB <-> HSL conversions. Which steps run in single and
// which in double precision is fixed: callers compare results bit for bit.
#include "vantelo-core.h"

#include "fusion_internal.h"

namespace vl_internal {

// Hue comes out as a fraction of a full turn, 0 to 1. denominatorBase is the value mx + mn is
// subtracted from for the lighter half; rgb2hsl_norm passes 2.0, which fits components in 0..1.
void RgbToHsl(const float *rgb, float *hsl, double denominatorBase) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  float mx = r, mn = r;
  if (g > mx) mx = g;
  if (b > mx) mx = b;
  if (g < mn) mn = g;
  if (b < mn) mn = b;
  const float l = (mx + mn) * 0.5f;
  hsl[2] = l;
  const float d = mx - mn;
  // Grey has no hue, and leaving here avoids dividing by d; d != d catches NaN. Lightness is
  // already stored.
  if (d == 0.0f || d != d) {
    hsl[0] = 0.0f;
    hsl[1] = 0.0f;
    return;
  }
  // With 2.0 as the base, (0.2, 0.4, 0.6) gives 0.4 / 0.8 = 0.5 and (0.4, 0.6, 0.8) gives 0.4 / (2
  // - 1.2) = 0.5.
  if (l < 0.5f)
    hsl[1] = d / (mx + mn);
  else
    hsl[1] = static_cast<float>(d / (denominatorBase - static_cast<double>(mx + mn)));
  float h;
  if (r == mx)
    h = (g - b) / d;
  else if (g == mx)
    h = (b - r) / d + 2.0f;
  else
    h = (r - g) / d + 4.0f;
  h = static_cast<float>(h * (1.0 / 6.0));
  // Negative when red leads and blue exceeds green: (1, 0, 0.5) gives -0.5 / 6, wrapped to about
  // 0.917.
  if (h < 0.0f) h += 1.0f;
  if (h > 1.0f) h -= 1.0f;
  hsl[0] = h;
}

}  // namespace vl_internal

extern "C" {

VL_EXPORT void kelvin2XYZ(int kelvin, float *xyz) {
  // The daylight locus has no meaning at or below 0 K (and would divide by zero).
  if (!xyz || kelvin <= 0) return;
  const float t = static_cast<float>(kelvin);
  const float t2 = t * t;
  const float t3 = t2 * t;
  double xd;
  if (t > 7000.0f)
    xd = 0.24748e3 / t + 0.23704 + 1.9018e6 / t2 - 2.0064e9 / t3;
  else
    xd = 0.09911e3 / t + 0.244063 + 2.9678e6 / t2 - 4.6070e9 / t3;
  const float x = static_cast<float>(xd);
  const float x2 = x * x;
  const float y = static_cast<float>(2.87 * x - 0.275 - 3.0 * x2);
  // xyz keeps its previous contents here, as it does for a rejected argument.
  if (y == 0.0f) return;
  xyz[0] = x / y;
  xyz[1] = 1.0f;
  xyz[2] = (1.0f - x - y) / y;
}

VL_EXPORT int rgb2hsl_norm(const float *rgb, float *hsl) {
  vl_internal::RgbToHsl(rgb, hsl, 2.0);
  return 1;
}

VL_EXPORT void rgb2hsl(int maximum, const float *rgb, float *hsl) {
  const float inv = 1.0f / static_cast<float>(maximum);
  const float scaled[3] = {rgb[0] * inv, rgb[1] * inv, rgb[2] * inv};
  rgb2hsl_norm(scaled, hsl);
}

VL_EXPORT float hue2rgb(float m1, float m2, float h) {
  // One wrap suffices for hsl2rgb, which shifts a hue in 0..1 by a third of a turn at most.
  if (h < 0.0f) h += 1.0f;
  if (h > 1.0f) h -= 1.0f;
  if (6.0f * h < 1.0f) return m1 + (m2 - m1) * (6.0f * h);
  if (2.0f * h < 1.0f) return m2;
  // Falling ramp: the factor 4 - 6h runs from 1 at h = 1/2 to 0 at h = 2/3.
  if (3.0f * h < 2.0f)
    return static_cast<float>(static_cast<double>(m1) +
                              static_cast<double>(m2 - m1) * (4.0 - 6.0 * static_cast<double>(h)));
  return m1;
}

VL_EXPORT void hsl2rgb(int maximum, const float *hsl, float *rgb) {
  const float h = hsl[0], s = hsl[1], l = hsl[2];
  const float mx = static_cast<float>(maximum);
  if (s == 0.0f || s != s) {
    rgb[0] = rgb[1] = rgb[2] = mx * l;
    return;
  }
  // m2 and m1 lie evenly about l: s = 0.5, l = 0.25 gives 0.375 and 0.125.
  const float m2 = l <= 0.5f ? static_cast<float>((s + 1.0) * l) : l + s - l * s;
  const float m1 = static_cast<float>(2.0 * l - m2);
  rgb[0] = hue2rgb(m1, m2, static_cast<float>(h + 0.333333333333)) * mx;
  rgb[1] = hue2rgb(m1, m2, h) * mx;
  rgb[2] = hue2rgb(m1, m2, static_cast<float>(h - 0.3333333333333)) * mx;
}

}  // extern "C"
