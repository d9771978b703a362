// Classic blends of a bracketed set into one 8- or 16-bit picture: Average, Auto (mean with a
// soft-light blend against a blurred inverted luminance mask), Two images (two photos blended by
// a blurred brightness mask of the darker one) and Intensive (a mean weighted by the
// edge-preserving smoothed luminance of every photo), plus that smoothing, in row bands on threads.
//
// Depth pairs 8 -> 8, 8 -> 16 and 16 -> 16 as such; 16-bit photos into 8-bit output are read by
// their high bytes, as 8-bit photos.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fusion_local_internal.h"
#include "nothrow.h"
#include "threading_internal.h"
#include "vantelo-core.h"
#include "vantelo-denoise.h"

namespace {

// How a blend reads its photos and writes its output.
struct Depths {
  int in, out;  // effective sample depths after the 16 -> 8 reading
  int stored;   // depth of the photos in memory
  bool Ok() const { return (in == 8 || in == 16) && (out == 8 || out == 16) && !(in == 16 && out == 8); }
};
inline Depths DepthsOf(int bpsIn, int bpsOut) {
  Depths d{bpsIn, bpsOut, bpsIn};
  if (bpsIn == 16 && bpsOut == 8) d.in = 8;  // high bytes
  return d;
}

// Sample i of a photo buffer read at the effective depth.
inline int Read(const void *buf, size_t i, const Depths &d) {
  if (d.stored == 8) return static_cast<const unsigned char *>(buf)[i];
  uint16_t v;
  std::memcpy(&v, static_cast<const unsigned char *>(buf) + 2 * i, 2);
  return d.in == 8 ? v >> 8 : v;
}
inline void Write(void *buf, size_t i, int bps, int v) {
  if (bps == 8) {
    static_cast<unsigned char *>(buf)[i] = static_cast<unsigned char>(v);
  } else {
    const uint16_t u = static_cast<uint16_t>(v);
    std::memcpy(static_cast<unsigned char *>(buf) + 2 * i, &u, 2);
  }
}

struct Positions {
  int first, mid, last;  // read positions
  int red, blue;         // write positions of the first and last results
};
inline Positions PositionsOf(int spp, int isBGR) {
  return {0, (spp - 1) / 2, spp - 1, isBGR ? spp - 1 : 0, isBGR ? 0 : spp - 1};
}

// Box mean of an 8-bit plane, first along rows (columns x - before .. x + after that lie in
// 1 .. w - 1) into tmp, then along columns (rows y - before .. y + afterV in 1 .. h - 1) back into
// plane. Column 0 and row 0 never enter a mean; a pixel with no position to average keeps its
// value.
void BoxMeanSkippingFirst(unsigned char *plane, unsigned char *tmp, int w, int h, int before, int after, int afterV) {
  std::vector<long long> pre(static_cast<size_t>(std::max(w, h)) + 1);
  for (int y = 0; y < h; ++y) {
    const unsigned char *row = plane + static_cast<size_t>(y) * w;
    pre[0] = 0;
    for (int x = 0; x < w; ++x) pre[x + 1] = pre[x] + (x >= 1 ? row[x] : 0);
    for (int x = 0; x < w; ++x) {
      const int a = std::max(1, x - before), b = std::min(w - 1, x + after);
      const long long v = b >= a ? (pre[b + 1] - pre[a]) / (b - a + 1) : row[x];
      tmp[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
  }
  for (int x = 0; x < w; ++x) {
    pre[0] = 0;
    for (int y = 0; y < h; ++y) pre[y + 1] = pre[y] + (y >= 1 ? tmp[static_cast<size_t>(y) * w + x] : 0);
    for (int y = 0; y < h; ++y) {
      const int a = std::max(1, y - before), b = std::min(h - 1, y + afterV);
      const long long v = b >= a ? (pre[b + 1] - pre[a]) / (b - a + 1) : tmp[static_cast<size_t>(y) * w + x];
      plane[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(v > 255 ? 255 : v);
    }
  }
}

// Per-sample mean of the first, middle and last samples of all photos, at the output depth.
inline void MeanPixel(const void *images, size_t p, size_t photoSamples, int nPhotos, const Positions &pos,
                      const Depths &d, int out[3]) {
  const int at[3] = {pos.first, pos.mid, pos.last};
  for (int s = 0; s < 3; ++s) {
    long long S = 0;
    for (int k = 0; k < nPhotos; ++k) S += Read(images, k * photoSamples + p + at[s], d);
    long long v;
    if (d.in == 8 && d.out == 8)
      v = std::min<long long>(S / nPhotos, 255);
    else if (d.in == 8)
      v = std::min<long long>(S * 256 / nPhotos, 65535);
    else
      v = std::min<long long>(S / nPhotos, 65535);
    out[s] = static_cast<int>(v);
  }
}

// The edge-preserving smoothing of one rectangle of a plane, every window clipped to the plane.
// A pixel's value is the mean of the values of its window weighted by rangeWeights[|b - v|],
// summed in float over the values b present in the window, in increasing order: the histogram
// of the window is kept as the sum of per-column histograms (moved down a row with one count in
// and one out per column, moved right a pixel with one column in and one out), and a bitmap of
// its non-empty bins leads the sum to the values present without walking the empty ones.
constexpr int kStripColumns = 512;  // columns whose histograms stay in the second-level cache

struct SmoothSpec {
  const unsigned char *in;
  int W, H, r, R;
  const float *centred;  // centred[255 + d] = rangeWeights[|d|] for |d| <= R
  unsigned char *out;    // same stride as in
};

// The range weights centred on 0: a pixel of value v finds the weight of value b at
// (w + 255 - v)[b], without the absolute difference.
struct CentredRange {
  float w[511] = {};
  CentredRange(const float *range, int R) {
    for (int d = -R; d <= R; ++d) w[255 + d] = range[std::abs(d)];
  }
};

// win += add - sub over the 256 bins; nonEmpty gets the bitmap of the bins left above zero.
template <typename Bin>
inline void MoveWindow(Bin *win, const Bin *add, const Bin *sub, uint64_t nonEmpty[4]) {
#if defined(__SSE2__)
  if constexpr (sizeof(Bin) == 2) {
    const __m128i zero = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) {
      uint64_t bits = 0;
      for (int i = 0; i < 64; i += 16) {
        const int b = 64 * q + i;
        __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i *>(win + b));
        __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i *>(win + b + 8));
        lo = _mm_sub_epi16(_mm_add_epi16(lo, _mm_load_si128(reinterpret_cast<const __m128i *>(add + b))),
                           _mm_load_si128(reinterpret_cast<const __m128i *>(sub + b)));
        hi = _mm_sub_epi16(_mm_add_epi16(hi, _mm_load_si128(reinterpret_cast<const __m128i *>(add + b + 8))),
                           _mm_load_si128(reinterpret_cast<const __m128i *>(sub + b + 8)));
        _mm_store_si128(reinterpret_cast<__m128i *>(win + b), lo);
        _mm_store_si128(reinterpret_cast<__m128i *>(win + b + 8), hi);
        const int empty =
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(lo, zero), _mm_cmpeq_epi16(hi, zero)));
        bits |= static_cast<uint64_t>(~empty & 0xFFFF) << i;
      }
      nonEmpty[q] = bits;
    }
    return;
  }
#endif
  for (int q = 0; q < 4; ++q) {
    uint64_t bits = 0;
    for (int i = 0; i < 64; ++i) {
      const int b = 64 * q + i;
      win[b] = static_cast<Bin>(win[b] + add[b] - sub[b]);
      bits |= static_cast<uint64_t>(win[b] != 0) << i;
    }
    nonEmpty[q] = bits;
  }
}

template <typename Bin>
void SmoothStrip(const SmoothSpec &s, int x0, int x1, int y0, int y1) {
  const int c0 = std::max(0, x0 - s.r), c1 = std::min(s.W - 1, x1 - 1 + s.r);
  const int cols = c1 - c0 + 1;
  // Column histograms, then one empty histogram standing for the columns outside the plane.
  struct alignas(16) Hist {
    Bin bin[256];
  };
  std::unique_ptr<Hist[]> column(new Hist[cols + 1]());
  const Bin *none = column[cols].bin;
  auto Column = [&](int c) -> const Bin * { return c >= 0 && c < s.W ? column[c - c0].bin : none; };
  auto AddRow = [&](int y, Bin step) {
    const unsigned char *row = s.in + static_cast<size_t>(y) * s.W;
    for (int c = c0; c <= c1; ++c) {
      Bin &b = column[c - c0].bin[row[c]];
      b = static_cast<Bin>(b + step);
    }
  };
  for (int y = std::max(0, y0 - s.r); y <= std::min(s.H - 1, y0 + s.r); ++y) AddRow(y, 1);
  Hist win;
  uint64_t nonEmpty[4];
  for (int y = y0; y < y1; ++y) {
    if (y > y0) {
      if (y + s.r < s.H) AddRow(y + s.r, 1);
      if (y - s.r - 1 >= 0) AddRow(y - s.r - 1, static_cast<Bin>(-1));
    }
    const unsigned char *row = s.in + static_cast<size_t>(y) * s.W;
    unsigned char *out = s.out + static_cast<size_t>(y) * s.W;
    for (int x = x0; x < x1; ++x) {
      if (x == x0) {
        std::fill(win.bin, win.bin + 256, Bin(0));
        for (int c = std::max(0, x0 - s.r); c <= std::min(s.W - 1, x0 + s.r); ++c)
          MoveWindow(win.bin, Column(c), none, nonEmpty);
      } else {
        MoveWindow(win.bin, Column(x + s.r), Column(x - s.r - 1), nonEmpty);
      }
      const int v = row[x];
      const int b0 = std::max(v - s.R, 0), b1 = std::min(v + s.R, 255);
      const float *weight = s.centred + 255 - v;
      float Wt = 0.0f, B = 0.0f;
      for (int q = b0 >> 6; q <= b1 >> 6; ++q) {
        uint64_t m = nonEmpty[q];
        if (q == b0 >> 6) m &= ~uint64_t(0) << (b0 & 63);
        if (q == b1 >> 6) m &= ~uint64_t(0) >> (63 - (b1 & 63));
        while (m) {
          const int b = 64 * q + __builtin_ctzll(m);
          m &= m - 1;
          const float c = static_cast<float>(win.bin[b]) * weight[b];
          Wt += c;
          B += c * static_cast<float>(b);
        }
      }
      int o = v;
      if (Wt > 0.0f) {
        o = static_cast<int>(B / Wt);
        o = o < 0 ? 0 : o > 255 ? 255 : o;
      }
      out[x] = static_cast<unsigned char>(o);
    }
  }
}

// Rows y0 .. y1 - 1 and columns x0 .. x1 - 1 of the plane, in strips of columns. Counts fit 16
// bits unless the window (clipped to the plane) holds more than 65535 pixels.
void SmoothRect(const SmoothSpec &s, int x0, int x1, int y0, int y1) {
  const int64_t most = static_cast<int64_t>(std::min(2 * s.r + 1, s.W)) * std::min(2 * s.r + 1, s.H);
  for (int sx = x0; sx < x1; sx += kStripColumns) {
    const int ex = std::min(x1, sx + kStripColumns);
    if (most <= 65535) SmoothStrip<uint16_t>(s, sx, ex, y0, y1);
    else SmoothStrip<uint32_t>(s, sx, ex, y0, y1);
  }
}

}  // namespace

extern "C" {

VL_EXPORT int moyenne(int nbProc, float *params, unsigned char *localAdjustmentMap, int nPhotos, const void *images,
                      void *out, dim_param_struct dimParam) {
  (void)params;
  (void)localAdjustmentMap;
  const int w = dimParam.wImage, h = dimParam.hImage, spp = dimParam.spp;
  if (dimParam.bpsIn != 8 && dimParam.bpsIn != 16) return 0;
  const Depths d = DepthsOf(dimParam.bpsIn, dimParam.bpsOut);
  if (!d.Ok()) return VL_ERR_FORMAT;
  if (!images || !out || nPhotos < 1 || w < 1 || h < 1 || spp < 1) return VL_ERR_ARG;
  const Positions pos = PositionsOf(spp, dimParam.isBGR);
  const size_t stride = std::max<size_t>(dimParam.rowOut, static_cast<size_t>(w) * spp);
  const size_t photoSamples = static_cast<size_t>(w) * h * spp;
  vl_internal::ForBands(vl_internal::ClampThreads(nbProc), h, [&](int, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) {
        int m[3];
        MeanPixel(images, (static_cast<size_t>(y) * w + x) * spp, photoSamples, nPhotos, pos, d, m);
        const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
        Write(out, o + pos.red, d.out, m[0]);
        Write(out, o + pos.mid, d.out, m[1]);
        Write(out, o + pos.blue, d.out, m[2]);
      }
  });
  return h;
}

VL_EXPORT int hsauto(int nPhotos, int w, int h, int rowStride, int isBGR, int bpsIn, int bpsOut, int spp,
                     unsigned char *mask, void *images, void *out) {
  const Depths d = DepthsOf(bpsIn, bpsOut);
  if (!d.Ok()) return VL_ERR_FORMAT;
  if (!images || !out || nPhotos < 1 || w < 1 || h < 1 || spp < 1) return VL_ERR_ARG;
  // Without a mask buffer the first 2 w h bytes of the photos serve as one: the mask byte of
  // pixel p lands on bytes already read (those of pixels up to p).
  unsigned char *M = mask ? mask : static_cast<unsigned char *>(images);
  const size_t n = static_cast<size_t>(w) * h;
  const Positions pos = PositionsOf(spp, isBGR);
  const size_t stride = std::max<size_t>(rowStride, static_cast<size_t>(w) * spp);
  const size_t photoSamples = n * spp;
  const int shift = d.out == 8 ? 8 : 16;
  // Rows in bands on the library's threads; without a mask buffer the mask overwrites photo
  // bytes that earlier pixels read, so that pass keeps to one band.
  const int threads = vl_internal::ThreadCount();
  vl_internal::ForBands(mask ? threads : 1, h, [&](int, int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t p = static_cast<size_t>(y) * w + x;
      int m[3];
      MeanPixel(images, p * spp, photoSamples, nPhotos, pos, d, m);
      const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
      Write(out, o + pos.first, d.out, m[0]);
      Write(out, o + pos.mid, d.out, m[1]);
      Write(out, o + pos.last, d.out, m[2]);
      const long long lum = (19LL * m[0] + 183LL * m[1] + 54LL * m[2]) >> shift;
      const long long v = 255 - lum;
      M[p] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  });
  if (spp == 1) return h;
  const int r = 4 * nPhotos + 2;
  BoxMeanSkippingFirst(M, M + n, w, h, r, r - 1, r);
  const long long top = d.out == 8 ? 255 : 65535;
  vl_internal::ForBands(threads, h, [&](int, int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) {
      const long long m = M[static_cast<size_t>(y) * w + x];
      const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
      long long xs[3];
      const int at[3] = {pos.first, pos.mid, pos.last};
      for (int s = 0; s < 3; ++s) {
        if (d.out == 8) {
          xs[s] = static_cast<const unsigned char *>(out)[o + at[s]];
        } else {
          uint16_t u;
          std::memcpy(&u, static_cast<unsigned char *>(out) + 2 * (o + at[s]), 2);
          xs[s] = u;
        }
      }
      long long res[3];
      for (int s = 0; s < 3; ++s) {
        const long long xv = xs[s];
        long long v;
        if (d.out == 8)
          v = ((255 - (((255 - xv) * (255 - m)) >> 8)) * xv + ((xv * m) >> 8) * (255 - xv)) >> 8;
        else
          v = ((255 - (((65535 - xv) * (255 - m)) >> 16)) * xv + ((xv * m) >> 16) * (65535 - xv)) >> 8;
        res[s] = v < 0 ? 0 : v > top ? top : v;
      }
      Write(out, o + pos.red, d.out, static_cast<int>(res[0]));
      Write(out, o + pos.mid, d.out, static_cast<int>(res[1]));
      Write(out, o + pos.blue, d.out, static_cast<int>(res[2]));
    }
  });
  return h;
}

VL_EXPORT int vl_combi_2images(int nPhotos, int image1, int image2, int w, int h, int rowStride, int isBGR, int bpsIn,
                               int bpsOut, int spp, const void *images, void *out) {
  const Depths d = DepthsOf(bpsIn, bpsOut);
  if (!d.Ok()) return VL_ERR_FORMAT;
  if (!images || !out || w < 1 || h < 1 || spp < 1 || image1 < 0 || image2 < 0 ||
      (nPhotos > 0 && (image1 >= nPhotos || image2 >= nPhotos)))
    return VL_ERR_ARG;
  return NoThrow([&]() -> int {
    const size_t n = static_cast<size_t>(w) * h, photoSamples = n * spp;
    const Positions pos = PositionsOf(spp, isBGR);
    const size_t stride = std::max<size_t>(rowStride, static_cast<size_t>(w) * spp);
    // High bytes for the brightness measures.
    const Depths bytes = DepthsOf(bpsIn, 8);
    auto Sum3 = [&](int k, size_t p) {
      const size_t b = k * photoSamples + p * spp;
      return Read(images, b + pos.first, bytes) + Read(images, b + pos.mid, bytes) + Read(images, b + pos.last, bytes);
    };
    const int sx = w > 50 ? w / 50 + 1 : 1, sy = h > 50 ? h / 50 + 1 : 1;
    long long m1 = 0, m2 = 0;
    for (int y = 0; y < h; y += sy)
      for (int x = 0; x < w; x += sx) {
        const size_t p = static_cast<size_t>(y) * w + x;
        m1 += Sum3(image1, p);
        m2 += Sum3(image2, p);
      }
    m1 /= spp * 2500LL;
    m2 /= spp * 2500LL;
    const int dark = m2 < m1 ? image2 : image1, bright = dark == image1 ? image2 : image1;
    std::vector<unsigned char> mask(n), tmp(n);
    for (size_t p = 0; p < n; ++p) {
      const int v = static_cast<int>(static_cast<float>(Sum3(dark, p) - 204) * 0.38333333f) + 128;
      mask[p] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    BoxMeanSkippingFirst(mask.data(), tmp.data(), w, h, 10, 9, 10);
    const float top = d.out == 8 ? 255.0f : 65535.0f;
    const int at[3] = {pos.first, pos.mid, pos.last}, to[3] = {pos.red, pos.mid, pos.blue};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t p = static_cast<size_t>(y) * w + x;
        const float a = mask[p] / 256.0f;
        const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
        for (int s = 0; s < 3; ++s) {
          const float b = static_cast<float>(Read(images, bright * photoSamples + p * spp + at[s], d));
          const float k = static_cast<float>(Read(images, dark * photoSamples + p * spp + at[s], d));
          float v = b * (1.0f - a) + k * a;
          if (d.in == 8 && d.out == 16) v *= 255.0f;
          int iv = static_cast<int>(v);
          if (iv < 0) iv = 0;
          if (iv > static_cast<int>(top)) iv = static_cast<int>(top);
          Write(out, o + to[s], d.out, iv);
        }
      }
    return h;
  });
}

VL_EXPORT int rgb_to_hsl(const float *rgb, float *hsl) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const float l = (mx + mn) / 2.0f;
  if (mx == mn) {
    hsl[0] = hsl[1] = 0.0f;
    hsl[2] = l;
    return 1;
  }
  const float dd = mx - mn;
  const float s = l < 0.5f ? dd / (mx + mn) : static_cast<float>(dd / (2.0 - (mx + mn)));
  float hh = r == mx ? (g - b) / dd : g == mx ? (b - r) / dd + 2.0f : (r - g) / dd + 4.0f;
  hh /= 6.0f;
  if (hh < 0.0f) hh += 1.0f;
  if (hh > 1.0f) hh -= 1.0f;
  hsl[0] = hh;
  hsl[1] = s;
  hsl[2] = l;
  return 1;
}

VL_EXPORT float hue_to_rgb(float p, float q, float t) {
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (6.0f * t < 1.0f) return p + (q - p) * 6.0f * t;
  if (2.0f * t < 1.0f) return q;
  if (3.0f * t < 2.0f) return static_cast<float>(p + (q - p) * (4.0 - 6.0 * t));
  return p;
}

VL_EXPORT int hsl_to_rgb(const float *hsl, float *rgb) {
  const float hh = hsl[0], s = hsl[1], l = hsl[2];
  if (s == 0.0f) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return 1;
  }
  const float q = l <= 0.5f ? static_cast<float>((s + 1.0) * l) : l + s - s * l;
  const float p = static_cast<float>(2.0 * l - q);
  rgb[0] = hue_to_rgb(p, q, hh + 0.333333333333f);
  rgb[1] = hue_to_rgb(p, q, hh);
  rgb[2] = hue_to_rgb(p, q, hh - 0.3333333333333f);
  return 1;
}

VL_EXPORT void get_tile_coordinates(int w, int h, int unitX, int unitY, int numX, int numY, int overlap, int tx, int ty,
                                    int *x0, int *y0, int *x1, int *y1) {
  auto Axis = [overlap](int size, int unit, int num, int t, int *a, int *b) {
    if (num <= 1) {
      *a = 0, *b = size;
    } else if (t == 0) {
      *a = 0, *b = unit + overlap;
    } else if (t == num - 1) {
      *a = t * unit - overlap, *b = size;
    } else {
      *a = t * unit - overlap, *b = *a + unit + 2 * overlap;
    }
  };
  Axis(w, unitX, numX, tx, x0, x1);
  Axis(h, unitY, numY, ty, y0, y1);
}

VL_EXPORT int vl_smooth_tile(int radius, int rangeMax, const int *tileRect, const int *tileInfo, int tileW, int tileH,
                             const float *rangeWeights, const unsigned char *src, unsigned char *dst,
                             unsigned char *tileIn, unsigned char *tileOut) {
  if (!tileRect || !tileInfo || !rangeWeights || !src || !dst || !tileIn || !tileOut || tileW < 1 || tileH < 1)
    return -1;
  const int W = tileInfo[0];
  const bool whole = tileW == tileInfo[0] && tileH == tileInfo[1];
  if (!whole)
    for (int y = 0; y < tileH; ++y)
      std::memcpy(tileIn + static_cast<size_t>(y) * tileW, src + static_cast<size_t>(tileInfo[3] + y) * W + tileInfo[2],
                  tileW);
  const unsigned char *in = whole ? src : tileIn;
  unsigned char *outT = whole ? dst : tileOut;
  const int r = radius < 0 ? 0 : radius, R = rangeMax < 0 ? 0 : rangeMax > 255 ? 255 : rangeMax;
  const int xs = std::max(0, tileRect[0]), xe = std::min(tileW, tileRect[1]);
  const int ys = std::max(0, tileRect[2]), ye = std::min(tileH, tileRect[3]);
  const CentredRange centred(rangeWeights, R);
  const SmoothSpec spec{in, tileW, tileH, r, R, centred.w, outT};
  if (NoThrow([&]() -> int {
        SmoothRect(spec, xs, xe, ys, ye);
        return 0;
      }) < 0)
    return VL_ERR_MEMORY;
  if (whole) return xe > xs ? tileRect[3] : 0;
  const int rows = ye - ys;
  if (rows <= 0 || xe <= xs) return 0;
  for (int y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<size_t>(tileInfo[5] + y) * W + tileInfo[4],
                tileOut + static_cast<size_t>(ys + y) * tileW + xs, xe - xs);
  return rows;
}

VL_EXPORT void vl_smooth_tile_threaded(smooth_tile_data *d) {
  d->result = vl_smooth_tile(d->radius, d->rangeMax, d->tileRect, d->tileInfo, d->tileW, d->tileH, d->rangeWeights,
                             d->src, d->dst, d->tileIn, d->tileOut);
}

VL_EXPORT int vl_smoothing(int nbProc, int radius, int rangeMax, int w, int h, const float *rangeWeights,
                           const unsigned char *src, unsigned char *dst) {
  if (!rangeWeights || !src || !dst || w < 1 || h < 1) return -1;
  return NoThrow([&]() -> int {
    nbProc = vl_internal::ClampThreads(nbProc);
    if (radius < 0) radius = 0;
    const long long n = static_cast<long long>(w) * h;
    int base = 64;
    if (n > 4227136)
      base = 1024;
    else if (n > 1048576)
      base = 512;
    else if (n > 262144)
      base = 256;
    else if (n > 65536)
      base = 2 * radius >= 128 ? 2 * radius : 128;
    else if (n > 16384)
      base = 2 * radius >= 64 ? 2 * radius : 64;
    int numX = 1, numY = 1, unitX = base, unitY = base, largeX = w, largeY = h, extW = w, extH = h;
    getDenoiseTileInfo(w, h, base, nbProc, 0, radius, &numX, &numY, &unitX, &unitY, &largeX, &largeY, &extW, &extH);
    // The tiles of the layout only name the return value: every window is clipped to the plane,
    // so the bytes do not depend on how the plane is cut. The rows go in bands on the threads.
    int result = h;
    if (nbProc >= 2 && numX * numY > 1 && unitX >= 1 && unitY >= 1) {
      const int iy = std::min((numY - 1) * unitY, h);
      result = h - iy;
    }
    // A plane smoothed in place is read from a copy.
    std::vector<unsigned char> copy;
    if (src == dst) {
      copy.assign(src, src + n);
      src = copy.data();
    }
    const int R = rangeMax < 0 ? 0 : rangeMax > 255 ? 255 : rangeMax;
    const CentredRange centred(rangeWeights, R);
    const SmoothSpec spec{src, w, h, radius, R, centred.w, dst};
    std::atomic<int> failure{0};
    vl_internal::ForBands(nbProc, h, [&](int, int y0, int y1) {
      try {
        SmoothRect(spec, 0, w, y0, y1);
      } catch (const std::bad_alloc &) {
        failure.store(VL_ERR_MEMORY);
      }
    });
    return failure.load() < 0 ? failure.load() : result;
  });
}

VL_EXPORT int vl_combi_intensive(int nbProc, float *params, unsigned char *localAdjustmentMap, int nPhotos,
                                 int reserved, const void *images, dim_param_struct dimParam, void *out) {
  (void)localAdjustmentMap;
  (void)reserved;
  const int w = dimParam.wImage, h = dimParam.hImage, spp = dimParam.spp;
  const Depths d = DepthsOf(dimParam.bpsIn, dimParam.bpsOut);
  if (!d.Ok()) return VL_ERR_FORMAT;
  if (!params || !images || !out || nPhotos < 1 || w < 1 || h < 1 || spp < 1) return VL_ERR_ARG;
  return NoThrow([&]() -> int {
    const int radius = static_cast<int>(params[2]);
    const float strength = params[0], saturation = params[1];
    float range[151];
    range[0] = 1.0f;
    for (int k = 1; k <= 150; ++k) {
      const float t = k * 0.006666667f;
      range[k] = std::exp(-3.0f * t * t);
    }
    float expo[256];
    for (int i = 0; i < 256; ++i) {
      const double t = i / 255.0 - 0.5;
      expo[i] = static_cast<float>(std::exp(-t * t * (0.8 * strength + 10.0)));
    }
    const size_t n = static_cast<size_t>(w) * h, photoSamples = n * spp;
    const Positions pos = PositionsOf(spp, dimParam.isBGR);
    // Written in full before they are read (the luminance below, the smoothing's tiles cover the
    // plane): not cleared first.
    std::unique_ptr<unsigned char[]> lum(new unsigned char[n]), smooth(new unsigned char[n * nPhotos]);
    const int shift = d.in == 8 ? 8 : 16;
    const int threads = vl_internal::ClampThreads(nbProc);
    for (int k = 0; k < nPhotos; ++k) {
      vl_internal::ForBands(threads, h, [&](int, int y0, int y1) {
        for (size_t p = static_cast<size_t>(y0) * w; p < static_cast<size_t>(y1) * w; ++p) {
          const size_t b = k * photoSamples + p * spp;
          const long long l = (54LL * Read(images, b + pos.first, d) + 183LL * Read(images, b + pos.mid, d) +
                               19LL * Read(images, b + pos.last, d)) >>
                              shift;
          lum[p] = static_cast<unsigned char>(l > 255 ? 255 : l);
        }
      });
      const int rc = vl_smoothing(nbProc, radius, 150, w, h, range, lum.get(), smooth.get() + k * n);
      if (rc < 0) return rc;
    }
    const size_t stride = std::max<size_t>(dimParam.rowOut, static_cast<size_t>(w) * spp);
    const float top = d.out == 8 ? 255.0f : 65535.0f;
    const bool doSat = static_cast<int>(saturation) != 0;
    const int at[3] = {pos.first, pos.mid, pos.last}, to[3] = {pos.red, pos.mid, pos.blue};
    const float scale = d.in == 8 && d.out == 16 ? 256.0f : 1.0f;
    vl_internal::ForBands(threads, h, [&](int, int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t p = static_cast<size_t>(y) * w + x;
        float sw = 0.0f, acc[3] = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < nPhotos; ++k) {
          const float wk = expo[smooth[k * n + p]];
          sw += wk;
          for (int s = 0; s < 3; ++s) acc[s] += wk * Read(images, k * photoSamples + p * spp + at[s], d) * scale;
        }
        float v[3] = {0.0f, 0.0f, 0.0f};
        if (sw > 0.0f)
          for (int s = 0; s < 3; ++s) v[s] = acc[s] / sw;
        if (doSat) {
          float rgb[3] = {v[0] / top, v[1] / top, v[2] / top}, hsl[3];
          rgb_to_hsl(rgb, hsl);
          hsl[1] = std::min(1.0f, hsl[1] * (1.0f + 0.1f * saturation));
          hsl_to_rgb(hsl, rgb);
          for (int s = 0; s < 3; ++s) v[s] = rgb[s] * top;
        }
        const size_t o = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
        for (int s = 0; s < 3; ++s) {
          float c = v[s];
          if (!(c > 0.0f)) c = 0.0f;
          if (c > top) c = top;
          Write(out, o + to[s], d.out, static_cast<int>(c));
        }
      }
    });
    return h;
  });
}

}  // extern "C"
