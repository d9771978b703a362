// RGBE pixel conversions at the library's scale, luminance statistics of a merged image, and the
// float HSL conversions the library offers.
#include "vantelo-deghost.h"

#include <cmath>

#include "deghost_internal.h"

void hdrMinMax(int iMax, int jMax, const unsigned char *rgbe, float *pixMin, float *pixMax, float *pixMoy) {
  float lut[256];
  exp_lut(lut, 0);
  // Without a pixel that qualifies, the minimum stays above the maximum, which vl_deghost detects
  // with lo < hi and refuses.
  float mn = 1e11f, mx = 0.0f;
  double sum = 0.0;
  size_t count = 0;
  const size_t W = static_cast<size_t>(iMax);
  for (int y = 0; y < jMax; ++y) {
    const unsigned char *row = rgbe + static_cast<size_t>(y) * 4 * W;
    for (size_t x = 0; x < W; ++x) {
      const int E = row[3 * W + x];
      if (E == 0) continue;
      // The weights add up to 256, so the shift restores the mantissa scale: 128, 128, 128 with E
      // = 128 gives Y = 128. The shift truncates, so a very dark mantissa can give 0, which still
      // counts in the mean.
      const float Y = static_cast<float>((54 * row[x] + 183 * row[W + x] + 19 * row[2 * W + x]) >> 8) * lut[E];
      sum += Y;
      ++count;
      if (E >= 51 && E <= 199) {
        if (Y > mx) mx = Y;
        if (Y > 0.0000001f && Y < mn) mn = Y;
      }
    }
  }
  *pixMin = mn;
  *pixMax = mx;
  *pixMoy = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
}

extern "C" {

VL_EXPORT int pix32to96(const unsigned char *rgbe, const float *lutE, size_t t1, size_t t2, size_t t3, size_t posit,
                        float *frgb) {
  return rgbe2float(rgbe, lutE, t1, t2, t3, posit, frgb);
}

VL_EXPORT int pix96to32(const float *frgb, int t1, int t2, int t3, int posit, unsigned char *rgbe) {
  float m = frgb[0];
  if (frgb[1] > m) m = frgb[1];
  if (frgb[2] > m) m = frgb[2];
  unsigned char *p = rgbe + posit;
  // Written as a negation so that a NaN maximum also becomes black. It also keeps zero out of the
  // division by m below.
  if (!(static_cast<double>(m) > 1e-32)) {
    p[0] = p[t1] = p[t2] = p[t3] = 0;
    return 1;
  }
  if (m >= 999999999.0f) {
    p[0] = p[t1] = p[t2] = p[t3] = 255;
    return 1;
  }
  int e;
  // For m = 256, frexp gives f = 0.5 and e = 1, so the scale is 0.5, the mantissa 128 and the
  // exponent byte 129.
  const double f = std::frexp(static_cast<double>(m) / 256.0, &e);
  const double scale = 256.0 * f / static_cast<double>(m);
  // Mantissas are truncated, not rounded, and negative or NaN components become 0.
  auto mantissa = [scale](float c) {
    const double v = static_cast<double>(c) * scale;
    if (!(v > 0.0)) return 0;
    return v >= 255.0 ? 255 : static_cast<int>(v);
  };
  p[0] = static_cast<unsigned char>(mantissa(frgb[0]));
  p[t1] = static_cast<unsigned char>(mantissa(frgb[1]));
  p[t2] = static_cast<unsigned char>(mantissa(frgb[2]));
  // Values that pass the two early returns give 14 to 150 here, so the bytes 0 and 255 remain
  // unique to black and saturated pixels, as RgbeOutput relies on.
  const int ex = e + 128;
  p[t3] = static_cast<unsigned char>(ex < 0 ? 0 : ex > 255 ? 255 : ex);
  return 1;
}

VL_EXPORT int d_frgb2hsl(const float *rgb, float *hsl) { return rgb2hsl_norm(rgb, hsl); }

VL_EXPORT float d_fhue2rgb(float m1, float m2, float h) { return hue2rgb(m1, m2, h); }

VL_EXPORT int d_fhsl2rgb(const float *hsl, float *rgb) { return fhsl2rgb(hsl, rgb); }

}  // extern "C"
