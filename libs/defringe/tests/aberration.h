// A synthetic lateral chromatic aberration in each layout of ca_correct and an independent
// measure of one, shared by the tests and the benchmark. The measure: in windows spread around the image, the shift at which a channel
// best correlates with the reference (whole pixels, refined by a parabola), fitted to a radial
// scale about the centre.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vantelo-core.h"

namespace catest {

// Three float planes of an 8-bit RGB image, 0..255, with red and blue scaled radially by
// (1 + redScale) and (1 + blueScale) about the image centre (bilinear resampling).
struct Planes {
  int w = 0, h = 0;
  std::vector<float> c[3];
};

inline void Aberrate(const unsigned char *rgb, int w, int h, float redScale, float blueScale, Planes *out) {
  out->w = w;
  out->h = h;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const float scales[3] = {redScale, 0.0f, blueScale};
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<float> &p = out->c[ch];
    p.resize((size_t)w * h);
    const double k = 1.0 + scales[ch];
    auto at = [&](int x, int y) {
      x = std::min(std::max(x, 0), w - 1);
      y = std::min(std::max(y, 0), h - 1);
      return (double)rgb[((size_t)y * w + x) * 3 + ch];
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The channel is enlarged by k: the value at p comes from c + (p - c) / k.
        const double sx = cx + (x - cx) / k, sy = cy + (y - cy) / k;
        const int x0 = (int)std::floor(sx), y0 = (int)std::floor(sy);
        const double fx = sx - x0, fy = sy - y0;
        p[(size_t)y * w + x] = (float)((1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                       fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1)));
      }
  }
}

// An image in one of the layouts of ca_correct: interleaved 8/16-bit RGB or row-planar RGBE.
struct Image {
  int w = 0, h = 0, bps = 8, bpr = 0;
  std::vector<unsigned char> px;
};

// Interleaved 8- or 16-bit image of the planes (16 bits: 257 x the 0..255 values).
inline Image Interleaved(const Planes &p, int bps) {
  Image img;
  img.w = p.w;
  img.h = p.h;
  img.bps = bps;
  img.bpr = p.w * 3 * (bps / 8);
  img.px.resize((size_t)img.bpr * p.h);
  for (size_t i = 0; i < (size_t)p.w * p.h; ++i)
    for (int ch = 0; ch < 3; ++ch) {
      const double v = p.c[ch][i];
      if (bps == 8) {
        img.px[i * 3 + ch] = (unsigned char)std::lround(std::min(255.0, std::max(0.0, v)));
      } else {
        const uint16_t s = (uint16_t)std::lround(std::min(65535.0, std::max(0.0, v * 257.0)));
        std::memcpy(&img.px[(i * 3 + ch) * 2], &s, 2);
      }
    }
  return img;
}

// Row-planar RGBE of the planes, through the core library's merge of one 16-bit exposure.
inline Image Rgbe(const Planes &p) {
  Image img;
  img.w = p.w;
  img.h = p.h;
  img.bps = 32;
  img.bpr = 4 * p.w;
  img.px.resize((size_t)4 * p.w * p.h);
  const Image sixteen = Interleaved(p, 16);
  std::vector<float> curve(65536);
  float ev[1] = {1.0f}, stats[3];
  if (vl_hdr_merge(nullptr, 2, 1, p.w, p.h, 3, -1.0f, 16, 0, curve.data(), ev, sixteen.px.data(), stats,
                   img.px.data()) != p.h)
    img.px.clear();
  return img;
}

// Channel ch of any layout as doubles (RGBE decoded as mantissa x 2^(e - 128), black for e 0).
inline std::vector<double> Channel(const Image &img, const unsigned char *px, int ch) {
  std::vector<double> out((size_t)img.w * img.h);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      double v;
      if (img.bps == 32) {
        const unsigned char *row = px + (size_t)y * 4 * img.w;
        const int e = row[3 * img.w + x];
        v = e ? std::ldexp((double)row[ch * img.w + x], e - 128) : 0.0;
      } else if (img.bps == 16) {
        uint16_t s;
        std::memcpy(&s, px + (size_t)y * img.bpr + (3 * (size_t)x + ch) * 2, 2);
        v = s;
      } else {
        v = px[(size_t)y * img.bpr + 3 * (size_t)x + ch];
      }
      out[(size_t)y * img.w + x] = v;
    }
  return out;
}

// Normalised cross-correlation of the window of a centred at (cx, cy) with the window of b
// centred at (cx + dx, cy + dy).
inline double Ncc(const std::vector<double> &a, const std::vector<double> &b, int w, int cx, int cy, int half,
                  int dx, int dy) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = (2.0 * half + 1) * (2.0 * half + 1);
  for (int y = -half; y <= half; ++y)
    for (int x = -half; x <= half; ++x) {
      const double va = a[(size_t)(cy + y) * w + cx + x];
      const double vb = b[(size_t)(cy + y + dy) * w + cx + x + dx];
      sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
    }
  const double cov = sab - sa * sb / n, var = (saa - sa * sa / n) * (sbb - sb * sb / n);
  return var > 0 ? cov / std::sqrt(var) : 0.0;
}

// Radial scale of channel `other` against `ref`: in windows spread around the image, the shift d
// at which other(p + d) best matches ref(p) (whole pixels, then a parabola through the
// neighbours), fitted as d = s (p - centre). Windows without clear structure are left out;
// `used` receives how many were used.
inline double RadialScale(const std::vector<double> &ref, const std::vector<double> &other, int w, int h,
                          int *used) {
  const int half = 32, range = 6;
  double num = 0, den = 0;
  *used = 0;
  const double fr[5] = {0.1, 0.3, 0.5, 0.7, 0.9};
  for (double fy : fr)
    for (double fx : fr) {
      if (fx == 0.5 && fy == 0.5) continue;
      const int cx = std::min(std::max((int)(fx * w), half + range + 1), w - half - range - 2);
      const int cy = std::min(std::max((int)(fy * h), half + range + 1), h - half - range - 2);
      double best = -2;
      int bx = 0, by = 0;
      double score[2 * range + 1][2 * range + 1];
      for (int dy = -range; dy <= range; ++dy)
        for (int dx = -range; dx <= range; ++dx) {
          const double s = Ncc(ref, other, w, cx, cy, half, dx, dy);
          score[dy + range][dx + range] = s;
          if (s > best) best = s, bx = dx, by = dy;
        }
      if (best < 0.8 || std::abs(bx) == range || std::abs(by) == range) continue;
      auto vertex = [](double l, double c, double r) {
        const double d = l - 2 * c + r;
        return d < 0 ? 0.5 * (l - r) / d : 0.0;
      };
      const double sx = bx + vertex(score[by + range][bx + range - 1], best, score[by + range][bx + range + 1]);
      const double sy = by + vertex(score[by + range - 1][bx + range], best, score[by + range + 1][bx + range]);
      const double px = cx - (w - 1) / 2.0, py = cy - (h - 1) / 2.0;
      num += sx * px + sy * py;
      den += px * px + py * py;
      ++*used;
    }
  return den > 0 ? num / den : 0.0;
}

}  // namespace catest
