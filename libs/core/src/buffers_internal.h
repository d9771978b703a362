// Small pixel helpers shared by the resampling, rotation and file units of the core library.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vl_px {

// A component the RGBE encoder can take: NaN and negative values become 0 (a byte cannot hold
// them) and infinity the largest float, so that the arithmetic below stays defined.
inline float SafeComponent(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > FLT_MAX ? FLT_MAX : v;
}

// The shared first step of both encoders: components made safe, the largest one m and its
// frexp split f x 2^e. False for a black pixel (m at most 1e-32), which encodes as four zeros.
inline bool RgbeLead(float &r, float &g, float &b, double *m, double *f, int *e) {
  r = SafeComponent(r);
  g = SafeComponent(g);
  b = SafeComponent(b);
  float mx = r > g ? r : g;
  if (b > mx) mx = b;
  *m = static_cast<double>(mx);
  if (!(*m > 1e-32)) return false;
  *f = std::frexp(*m, e);
  return true;
}

// Row-planar RGBE pixel from floats, scale form used by the resampler: s = f * 256 / m, each
// mantissa trunc(c * s); exponent byte e + 128 taken modulo 256; four zeros when m <= 1e-32.
inline void EncodeRgbeScaled(float r, float g, float b, unsigned char *pr, unsigned char *pg,
                             unsigned char *pb, unsigned char *pe) {
  int e;
  double f, m;
  if (!RgbeLead(r, g, b, &m, &f, &e)) {
    *pr = *pg = *pb = *pe = 0;
    return;
  }
  const double s = f * 256.0 / m;
  *pr = static_cast<unsigned char>(static_cast<int>(static_cast<double>(r) * s));
  *pg = static_cast<unsigned char>(static_cast<int>(static_cast<double>(g) * s));
  *pb = static_cast<unsigned char>(static_cast<int>(static_cast<double>(b) * s));
  *pe = static_cast<unsigned char>((e + 128) & 0xff);
}

// The same for the file readers, which compute each mantissa as trunc(c * f * 256 / m).
inline void EncodeRgbeFile(float r, float g, float b, unsigned char *pr, unsigned char *pg,
                           unsigned char *pb, unsigned char *pe) {
  int e;
  double f, m;
  if (!RgbeLead(r, g, b, &m, &f, &e)) {
    *pr = *pg = *pb = *pe = 0;
    return;
  }
  *pr = static_cast<unsigned char>(static_cast<int>(static_cast<double>(r) * f * 256.0 / m));
  *pg = static_cast<unsigned char>(static_cast<int>(static_cast<double>(g) * f * 256.0 / m));
  *pb = static_cast<unsigned char>(static_cast<int>(static_cast<double>(b) * f * 256.0 / m));
  *pe = static_cast<unsigned char>((e + 128) & 0xff);
}

// The distinct handled samples of a pixel: 0, (spp - 1) / 2 and spp - 1. Returns their count.
inline int HandledSamples(int spp, int idx[3]) {
  if (spp <= 1) {
    idx[0] = 0;
    return 1;
  }
  if (spp == 2) {
    idx[0] = 0;
    idx[1] = 1;
    return 2;
  }
  idx[0] = 0;
  idx[1] = (spp - 1) / 2;
  idx[2] = spp - 1;
  return 3;
}

}  // namespace vl_px

// The number of pyramid levels (at most maxLevels) whose total fits in pyram_len2(width,
// height) elements: pyram_len2 falls short of a full pyramid for small or thin images.
extern "C" int pyram_fit_levels(int width, int height, int maxLevels);
