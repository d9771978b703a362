// Contrast curve of the finishing touch: four slider values become five control points, a
// monotone cubic through them, sampled into a 65536-entry table of 16-bit outputs. All the
// arithmetic is single precision, in the order written, because saved results depend on it.
#include "vantelo-core.h"
#include "contrast_internal.h"

#include <cmath>

namespace {

// Values below this count as 0. Smaller ones come from no slider (whose steps are 0.01), and
// they would put a control point so close to its neighbour at 0 or 1 that the two abscissae
// become equal in single precision and the spline divides by zero.
constexpr float kSmallestContrast = 1e-4f;

float SliderValue(float v) {
  if (!(v >= kSmallestContrast)) return 0.0f;  // negative, too small or not a number
  return v > 1.0f ? 1.0f : v;
}

// Secant slope of interval k; an interval whose abscissa does not increase counts as flat.
float Secant(const float *x, const float *y, int k) {
  const float dx = x[k + 1] - x[k];
  if (!(dx > 0.0f)) return 0.0f;
  return (y[k + 1] - y[k]) / dx;
}

}  // namespace

void contrast_points(const float *params, float *x, float *y) {
  const float h = SliderValue(params[0]), l = SliderValue(params[1]);
  const float s = SliderValue(params[2]), d = SliderValue(params[3]);
  x[0] = y[0] = 0.0f;
  x[4] = y[4] = 1.0f;
  x[1] = 0.2f * d + 0.16f * s;
  y[1] = lerp(x[1], 0.02f * (d + s), std::fmin(4.0f * (d + s), 1.0f));
  x[2] = (d - l) * 0.125f + 0.5f;
  y[2] = 0.5f;
  x[3] = 1.0f - (0.16f * h + 0.2f * l);
  y[3] = lerp(x[3], 1.0f - 0.02f * (h + l), std::fmin(3.0f * (h + l), 1.0f));
  if (d == 0.0f && s == 0.0f) x[1] = y[1] = 0.25f;
  if (h == 0.0f && l == 0.0f) {
    x[3] = y[3] = 0.75f;
    if (d == 0.0f && s == 0.0f) x[2] = y[2] = 0.5f;
  }
}

extern "C" {

VL_EXPORT float lerp(float a, float b, float t) { return (b - a) * t + a; }

VL_EXPORT void monotone_cubic_spline(const float *x, const float *y, float *m, int n) {
  if (!x || !y || !m || n < 1) return;
  if (n == 1) {
    m[0] = 0.0f;
    return;
  }
  const int intervals = n - 1;
  m[0] = Secant(x, y, 0);
  for (int k = 1; k < intervals; ++k) m[k] = (Secant(x, y, k - 1) + Secant(x, y, k)) * 0.5f;
  m[n - 1] = Secant(x, y, intervals - 1);
  for (int k = 0; k < intervals; ++k)
    if (Secant(x, y, k) == 0.0f) m[k] = m[k + 1] = 0.0f;
  // Every interval is judged on the tangents as they stand now, although an earlier interval
  // may already have rescaled its left one: keep that value aside before it is overwritten.
  float left = m[0];
  for (int k = 0; k < intervals; ++k) {
    const float right = m[k + 1];
    const float delta = Secant(x, y, k);
    const float alpha = left / delta, beta = right / delta;  // NaN for a flat interval
    const float s = alpha * alpha + beta * beta;
    if (s > 9.0f) {
      const float tau = 3.0f / std::sqrt(s);
      m[k] = tau * alpha * delta;
      m[k + 1] = tau * beta * delta;
    }
    left = right;
  }
}

VL_EXPORT float cubic_interpolate(const float *x, const float *y, const float *m, int n, float X) {
  if (!x || !y || !m || n < 1) return 0.0f;
  if (n == 1) return y[0];
  int k = n - 2;
  while (k > 0 && !(X >= x[k])) --k;
  const float h = x[k + 1] - x[k];
  if (!(h > 0.0f)) return y[k];
  const float t = (X - x[k]) / h;
  const float t2 = t * t;
  const float t3 = t2 * t;
  return ((2.0f * t3 - 3.0f * t2) + 1.0f) * y[k] + (-2.0f * t3 + 3.0f * t2) * y[k + 1] +
         (((t + t3) - 2.0f * t2) * m[k] + (t3 - t2) * m[k + 1]) * h;
}

VL_EXPORT int get_contrast_lut(const float *params, int *lut) {
  if (!params || !lut) return -1;
  float x[5], y[5], m[5];
  contrast_points(params, x, y);
  monotone_cubic_spline(x, y, m, 5);
  // The abscissa is a running sum, so it falls slightly behind i / 65535 (the identity curve
  // therefore gives i - 1 for most entries and never reaches 65535).
  float X = x[0];
  for (int i = 0; i < 65536; ++i) {
    const float v = cubic_interpolate(x, y, m, 5, X) * 65535.0f;
    lut[i] = v > 0.0f ? (v < 65535.0f ? static_cast<int>(v) : 65535) : 0;
    X = X + 1.5259022e-05f;
  }
  return 0;
}

}  // extern "C"
