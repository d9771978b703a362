// Light probe to latitude-longitude panorama: a photograph of a reflective sphere that fills the
// frame becomes a panorama twice as wide as the source and as high. Each destination pixel is a
// direction; the sphere shows it at radius sin(alpha / 2) from the centre, where alpha is the
// angle between the direction and the sphere's axis.
#include "vantelo-core.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "nothrow.h"

namespace {

const double kPi = 3.14159265358979323846;

// Where the source is sampled for one destination pixel: the integer corner (kept one pixel in
// from the left and top edge and three from the right and bottom, so that the 4 x 4 kernel stays
// inside) and the fractions, which leave 0..1 when the corner was moved.
struct sProbePos {
  int iu, iv;
  double fu, fv;
};

class ProbeMap {
 public:
  ProbeMap(int w, int h) : w_(w), h_(h) {}

  // Sine and cosine of the polar angle of destination row k; row 0 is exactly the pole.
  void SetRow(int k) {
    if (k == 0) {
      sphi_ = 0.0;
      cphi_ = 1.0;
      return;
    }
    const double phi = k * kPi / (h_ - 1);
    sphi_ = std::sin(phi);
    cphi_ = std::cos(phi);
  }

  sProbePos At(int i) const {
    const double theta = (i - 2.0 * w_ * 0.25) * 2.0 * kPi / (2.0 * w_ - 1.0);
    const double st = std::sin(theta), ct = std::cos(theta);
    const double alpha = std::acos(sphi_ * st);
    const double beta = std::atan2(cphi_, -sphi_ * ct);
    const double r = std::sin(alpha / 2.0);
    const double u = (r * std::cos(beta) + 1.0) * w_ * 0.5;
    const double v = (1.0 - r * std::sin(beta)) * h_ * 0.5;
    sProbePos p;
    p.iu = Limit(static_cast<int>(u), 1, w_ - 3);
    p.iv = Limit(static_cast<int>(v), 1, h_ - 3);
    p.fu = u - p.iu;
    p.fv = v - p.iv;
    return p;
  }

 private:
  static int Limit(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
  int w_, h_;
  double sphi_ = 0.0, cphi_ = 1.0;
};

inline double Clamp01(double t) { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); }

// Spline16 weights of the pixels at offsets -1, 0, 1 and 2 for the fraction t.
void Spline16(double t, float w[4]) {
  w[0] = static_cast<float>(((-t / 3.0 + 0.8) * t - 0.4666666666666667) * t);
  w[1] = static_cast<float>(((t - 1.8) * t - 0.2) * t + 1.0);
  w[2] = static_cast<float>(((1.2 - t) * t + 0.8) * t);
  w[3] = static_cast<float>(((t / 3.0 - 0.2) * t - 0.13333333333333333) * t);
}

// Three-channel blends of a source read through sample(x, y, c) -> float.
template <typename Sample>
void Bilinear(const sProbePos &p, Sample sample, bool doubleRows, float out[3]) {
  const double fu = Clamp01(p.fu), fv = Clamp01(p.fv);
  for (int c = 0; c < 3; ++c) {
    const float a = sample(p.iu, p.iv, c), b = sample(p.iu + 1, p.iv, c);
    const float d = sample(p.iu, p.iv + 1, c), e = sample(p.iu + 1, p.iv + 1, c);
    if (doubleRows) {
      const float top = static_cast<float>((1.0 - fu) * a + fu * b);
      const float bottom = static_cast<float>((1.0 - fu) * d + fu * e);
      out[c] = static_cast<float>((1.0 - fv) * top + fv * bottom);
    } else {
      const float ffu = static_cast<float>(fu), ffv = static_cast<float>(fv);
      const float top = (1.0f - ffu) * a + ffu * b;
      const float bottom = (1.0f - ffu) * d + ffu * e;
      out[c] = (1.0f - ffv) * top + ffv * bottom;
    }
  }
}

template <typename Sample>
void Spline(const sProbePos &p, Sample sample, float out[3]) {
  float wu[4], wv[4];
  Spline16(Clamp01(p.fu), wu);
  Spline16(Clamp01(p.fv), wv);
  for (int c = 0; c < 3; ++c) {
    float sum = 0.0f;
    for (int j = 0; j < 4; ++j) {
      float row = 0.0f;
      for (int i = 0; i < 4; ++i) row += wu[i] * sample(p.iu - 1 + i, p.iv - 1 + j, c);
      sum += wv[j] * row;
    }
    out[c] = sum;
  }
}

inline void NearestPixel(const sProbePos &p, int *x, int *y) {
  *x = p.fu > 0.5 ? p.iu + 1 : p.iu;
  *y = p.fv > 0.5 ? p.iv + 1 : p.iv;
}

template <typename T>
T LimitTrunc(float v, float top) {
  if (!(v > 0.0f)) return 0;
  if (v > top) v = top;
  return static_cast<T>(v);
}

template <typename T>
void RemapInterleaved(int interp, int W, int H, int srcStride, int dstStride, int spp, const T *src, T *dst,
                      float top) {
  ProbeMap map(W, H);
  auto sample = [&](int x, int y, int c) -> float {
    return static_cast<float>(src[static_cast<size_t>(y) * srcStride + static_cast<size_t>(x) * spp + c]);
  };
  for (int k = 0; k < H; ++k) {
    map.SetRow(k);
    T *row = dst + static_cast<size_t>(k) * dstStride;
    for (int i = 0; i < 2 * W; ++i) {
      const sProbePos p = map.At(i);
      T *d = row + static_cast<size_t>(i) * spp;
      float v[3];
      if (interp == 0) {
        int x, y;
        NearestPixel(p, &x, &y);
        std::memcpy(d, src + static_cast<size_t>(y) * srcStride + static_cast<size_t>(x) * spp, 3 * sizeof(T));
        continue;
      }
      if (interp == 1)
        Bilinear(p, sample, true, v);
      else
        Spline(p, sample, v);
      for (int c = 0; c < 3; ++c) d[c] = LimitTrunc<T>(v[c], top);
    }
  }
}

}  // namespace

extern "C" {

VL_EXPORT int remap_ldr(int interpolation, int depth, int width, int height, int srcStride, int dstStride, int spp,
                        const void *src, void *dst) {
  if (height <= 0) return 0;
  if (depth != 8 && depth != 16) return 0;
  // The 4 x 4 kernel needs a source of at least 4 x 4 pixels; strides must hold the rows.
  if (!src || !dst || width < 4 || height < 4 || spp < 3 || width > (INT32_MAX / 2) / spp ||
      srcStride < width * spp || dstStride < 2 * width * spp)
    return VL_ERR_ARG;
  if (interpolation < 0 || interpolation > 2) return height;
  if (depth == 8)
    RemapInterleaved(interpolation, width, height, srcStride, dstStride, spp, static_cast<const unsigned char *>(src),
                     static_cast<unsigned char *>(dst), 255.0f);
  else
    RemapInterleaved(interpolation, width, height, srcStride, dstStride, spp, static_cast<const uint16_t *>(src),
                     static_cast<uint16_t *>(dst), 65535.0f);
  return height;
}

VL_EXPORT int remap_hdr(int interpolation, int width, int height, const unsigned char *src, unsigned char *dst) {
  if (height <= 0) return 0;
  if (!src || !dst || width < 4 || height < 4 || width > INT32_MAX / 8) return VL_ERR_ARG;
  return NoThrow([&]() -> int {
    // Decoded values are mantissa x 2^(E - 128), 256 times the pixel's value: the encoder below
    // takes 120 instead of 128 for the exponent byte.
    std::unique_ptr<float[]> lut(new float[256]);
    exp_lut(lut.get(), 0);
    lut[0] = 0.0f;
    if (interpolation < 0 || interpolation > 2) return height;
    const size_t w = static_cast<size_t>(width), dw = 2 * w;
    auto sample = [&](int x, int y, int c) -> float {
      const unsigned char *row = src + static_cast<size_t>(y) * 4 * w;
      return static_cast<float>(row[static_cast<size_t>(c) * w + x]) * lut[row[3 * w + x]];
    };
    ProbeMap map(width, height);
    for (int k = 0; k < height; ++k) {
      map.SetRow(k);
      unsigned char *row = dst + static_cast<size_t>(k) * 4 * dw;
      for (size_t i = 0; i < dw; ++i) {
        const sProbePos p = map.At(static_cast<int>(i));
        if (interpolation == 0) {
          int x, y;
          NearestPixel(p, &x, &y);
          const unsigned char *s = src + static_cast<size_t>(y) * 4 * w;
          for (size_t c = 0; c < 4; ++c) row[c * dw + i] = s[c * w + static_cast<size_t>(x)];
          continue;
        }
        float v[3];
        if (interpolation == 1)
          Bilinear(p, sample, false, v);
        else
          Spline(p, sample, v);
        // The spline's negative lobes can make a component negative: a mantissa byte holds none.
        for (float &c : v)
          if (!(c > 0.0f)) c = 0.0f;
        const float m = v[0] > v[1] ? (v[0] > v[2] ? v[0] : v[2]) : (v[1] > v[2] ? v[1] : v[2]);
        if (static_cast<double>(m) > 1e-32) {
          int e;
          const double f = std::frexp(static_cast<double>(m), &e);
          const double s = f * 256.0 / m;
          for (size_t c = 0; c < 3; ++c) {
            const double q = v[c] * s;
            row[c * dw + i] = static_cast<unsigned char>(q >= 255.0 ? 255 : static_cast<int>(q));
          }
          row[3 * dw + i] = static_cast<unsigned char>((e + 120) & 0xff);
        } else {
          for (size_t c = 0; c < 4; ++c) row[c * dw + i] = 0;
        }
      }
    }
    return height;
  });
}

}  // extern "C"
