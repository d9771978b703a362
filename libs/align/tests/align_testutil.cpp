/*
 * Makes test images by arithmetic on the packed RGB bytes of a decoded photo. Reexpose and the
 * warps return a new image of the source's size, while AppendWindow adds to the caller's buffer,
 * so windows can be laid end to end. SimilarityAbout fills the six numbers WarpAffine takes, which
 * pads them to 3 x 3 for WarpHomography to resample.
 */
#include "align_testutil.h"

#include <algorithm>
#include <cmath>

#include "testjpeg.h"

namespace aligntest {

bool LoadPhoto(const std::string &path, Rgb *out) {
  return vantelo_test::DecodeJpegRgb(path, &out->w, &out->h, &out->px);
}

Rgb Reexpose(const Rgb &src, double gain) {
  unsigned char lut[256];
  for (int v = 0; v < 256; ++v) {
    const double lin = std::pow(v / 255.0, 2.2) * gain;
    // With gain 2, 128 becomes 175, and the min keeps bright values such as 200 at 255 instead of
    // overflowing the byte.
    lut[v] = static_cast<unsigned char>(std::lround(255.0 * std::pow(std::min(1.0, lin), 1 / 2.2)));
  }
  Rgb out = src;
  for (unsigned char &p : out.px) p = lut[p];
  return out;
}

void AppendWindow(const Rgb &src, int x0, int y0, int w, int h, int spp, int bps,
                  uint16_t extra, std::vector<unsigned char> *out) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char *p = &src.px[(static_cast<size_t>(y + y0) * src.w + x + x0) * 3];
      for (int c = 0; c < spp; ++c) {
        // 257 repeats the byte in both halves, so 255 gives 65535 and photo samples read the same
        // in either byte order; extra goes out in host order.
        const uint16_t v = c < 3 ? (bps == 8 ? p[c] : static_cast<uint16_t>(p[c] * 257)) : extra;
        if (bps == 8) {
          out->push_back(static_cast<unsigned char>(v));
        } else {
          const unsigned char *b = reinterpret_cast<const unsigned char *>(&v);
          out->push_back(b[0]);
          out->push_back(b[1]);
        }
      }
    }
}

void SimilarityAbout(double cx, double cy, double s, double deg, double tx, double ty, double *t) {
  const double a = deg * M_PI / 180.0, c = s * std::cos(a), sn = s * std::sin(a);
  t[0] = c;
  t[1] = -sn;
  // The offsets cancel the centre's own motion, so (cx, cy) lands on (cx + tx, cy + ty).
  t[2] = cx - c * cx + sn * cy + tx;
  t[3] = sn;
  t[4] = c;
  t[5] = cy - sn * cx - c * cy + ty;
}

Rgb WarpAffine(const Rgb &src, const double *t) {
  const double h[9] = {t[0], t[1], t[2], t[3], t[4], t[5], 0, 0, 1};
  return WarpHomography(src, h);
}

Rgb WarpHomography(const Rgb &src, const double *h) {
  // Inverse by the adjugate (the scale does not matter for a homography).
  const double inv[9] = {h[4] * h[8] - h[5] * h[7], h[2] * h[7] - h[1] * h[8], h[1] * h[5] - h[2] * h[4],
                         h[5] * h[6] - h[3] * h[8], h[0] * h[8] - h[2] * h[6], h[2] * h[3] - h[0] * h[5],
                         h[3] * h[7] - h[4] * h[6], h[1] * h[6] - h[0] * h[7], h[0] * h[4] - h[1] * h[3]};
  Rgb out;
  out.w = src.w;
  out.h = src.h;
  out.px.assign(src.px.size(), 128);
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) {
      // Dividing by d also cancels the determinant left in the adjugate.
      const double d = inv[6] * x + inv[7] * y + inv[8];
      const double px = (inv[0] * x + inv[1] * y + inv[2]) / d;
      const double py = (inv[3] * x + inv[4] * y + inv[5]) / d;
      // floor, not a plain cast, sends -0.3 to -1, so the bounds test rejects it.
      const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
      // Blending needs the right and lower neighbours, so even an identity warp leaves the last
      // row and column grey.
      if (x0 < 0 || y0 < 0 || x0 + 1 >= src.w || y0 + 1 >= src.h) continue;
      const double fx = px - x0, fy = py - y0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return src.px[(static_cast<size_t>(yy) * src.w + xx) * 3 + c]; };
        const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                         fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
        out.px[(static_cast<size_t>(y) * out.w + x) * 3 + c] = static_cast<unsigned char>(std::lround(v));
      }
    }
  return out;
}

}  // namespace aligntest
