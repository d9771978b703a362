/*
 * Turns a colour temperature into channel gains: the temperature gives a chromaticity, that gives
 * the XYZ of the light, and the camera matrix gives each channel's response to it, whose
 * reciprocal is the gain.
 */
#include "whitebalance.h"

#include <algorithm>
#include <cmath>

namespace vlraw {

void KelvinToXy(double kelvin, double *x, double *y) {
  const double t = std::min(25000.0, std::max(2000.0, kelvin));
  const double t2 = t * t, t3 = t2 * t;
  if (t < 4000.0) {
    // Cubic-spline approximation of the Planckian locus (Kim et al.).
    const double px = -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910;
    const double px2 = px * px, px3 = px2 * px;
    *x = px;
    *y = t < 2222.0 ? -1.1063814 * px3 - 1.34811020 * px2 + 2.18555832 * px - 0.20219683
                    : -0.9549476 * px3 - 1.37418593 * px2 + 2.09137015 * px - 0.16748867;
    return;
  }
  // CIE daylight locus.
  const double dx = t <= 7000.0 ? -4.6070e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063
                                : -2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.237040;
  *x = dx;
  *y = -3.000 * dx * dx + 2.870 * dx - 0.275;
}

bool KelvinMultipliers(const float camXyz[4][3], int colors, double kelvin, float mul[4]) {
  if (colors < 3 || colors > 4) return false;
  double x, y;
  KelvinToXy(kelvin, &x, &y);
  // Scaled to Y = 1: x 0.3127, y 0.3290 gives about (0.950, 1, 1.089).
  const double xyz[3] = {x / y, 1.0, (1.0 - x - y) / y};
  double m[4] = {0, 0, 0, 0};
  for (int c = 0; c < colors; ++c) {
    double response = 0;
    for (int j = 0; j < 3; ++j) response += camXyz[c][j] * xyz[j];
    // The negated test also refuses NaN; mul has not been written yet, so a failure leaves it as
    // it was.
    if (!(response > 1e-9) || !std::isfinite(response)) return false;
    m[c] = 1.0 / response;
  }
  if (colors == 3) m[3] = m[1];
  // Responses of 0.5, 1 and 0.8 give multipliers 2, 1, 1.25 and, with three colours, 1.
  for (int c = 0; c < 4; ++c) mul[c] = static_cast<float>(m[c] / m[1]);
  return true;
}

}  // namespace vlraw
