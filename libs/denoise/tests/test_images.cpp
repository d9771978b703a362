/*
 * Supplies test pictures and compares them. Photographs are decoded to interleaved 8-bit RGB and
 * cut into windows, while 16-bit sample vectors get reproducible noise and a decibel score. HDR
 * files take another path: the reader turns either scanline form into row planes, which the last
 * two functions convert to float RGB and back. The functions share no state, and load failures
 * come back as an empty image or false.
 */
#include "test_images.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "testjpeg.h"

namespace dntest {

Rgb8 LoadJpeg(const std::string &path) {
  Rgb8 img;
  // A failed decode may have set some fields, so the whole image is reset.
  if (!vantelo_test::DecodeJpegRgb(path, &img.w, &img.h, &img.px)) img = Rgb8{};
  return img;
}

// The rectangle must lie inside src, as nothing here clips it.
Rgb8 Crop(const Rgb8 &src, int x, int y, int w, int h) {
  Rgb8 out;
  out.w = w;
  out.h = h;
  out.px.resize((size_t)w * h * 3);
  for (int j = 0; j < h; j++)
    std::memcpy(&out.px[(size_t)j * w * 3], &src.px[((size_t)(y + j) * src.w + x) * 3], (size_t)w * 3);
  return out;
}

std::vector<uint16_t> AddNoise(const std::vector<uint16_t> &clean, double sigma, int maxValue,
                               unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  std::vector<uint16_t> out(clean.size());
  for (size_t i = 0; i < clean.size(); i++) {
    double v = std::lround(clean[i] + noise(rng));
    // Clamping comes before the cast, since a negative value would wrap to a bright sample.
    out[i] = (uint16_t)std::min<double>(std::max<double>(v, 0), maxValue);
  }
  return out;
}

double Psnr(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, int maxValue) {
  double se = 0;
  for (size_t i = 0; i < a.size(); i++) {
    double d = (double)a[i] - b[i];
    se += d * d;
  }
  double mse = se / (double)a.size();
  return 10.0 * std::log10((double)maxValue * maxValue / mse);
}

bool ReadRadiance(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgbe) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char line[512];
  bool ok = false;
  while (std::fgets(line, sizeof line, f)) {
    // An empty line ends the header; the size line after it states height before width.
    if (line[0] == '\n') {
      ok = std::fgets(line, sizeof line, f) && std::sscanf(line, "-Y %d +X %d", h, w) == 2;
      break;
    }
  }
  if (!ok || *w <= 0 || *h <= 0 || *w > 32768) {
    std::fclose(f);
    return false;
  }
  const int W = *w;
  rgbe->assign((size_t)W * *h * 4, 0);
  std::vector<uint8_t> flat((size_t)W * 4);
  for (int y = 0; y < *h && ok; y++) {
    uint8_t *row = rgbe->data() + (size_t)y * W * 4;
    int c0 = std::fgetc(f), c1 = std::fgetc(f), c2 = std::fgetc(f), c3 = std::fgetc(f);
    if (c3 == EOF) { ok = false; break; }
    // Run-length rows open with 2, 2 and the width in two bytes: 3, 232 means 1000.
    if (c0 == 2 && c1 == 2 && ((c2 << 8) | c3) == W) {
      for (int ch = 0; ch < 4 && ok; ch++) {  // run-length planes R, G, B, E
        uint8_t *plane = row + (size_t)ch * W;
        int x = 0;
        while (x < W) {
          int n = std::fgetc(f);
          if (n == EOF) { ok = false; break; }
          // 131 repeats the next byte 3 times; 1 to 128 announce that many literal bytes. Zero is
          // refused because x would never advance.
          if (n > 128) {
            n -= 128;
            int v = std::fgetc(f);
            if (v == EOF || x + n > W) { ok = false; break; }
            std::memset(plane + x, v, (size_t)n);
          } else {
            if (n == 0 || x + n > W || std::fread(plane + x, 1, (size_t)n, f) != (size_t)n) { ok = false; break; }
          }
          x += n;
        }
      }
    } else {  // flat scanline
      // These four bytes, already consumed by the marker test, are the first pixel.
      flat[0] = (uint8_t)c0; flat[1] = (uint8_t)c1; flat[2] = (uint8_t)c2; flat[3] = (uint8_t)c3;
      if (std::fread(flat.data() + 4, 1, (size_t)W * 4 - 4, f) != (size_t)W * 4 - 4) { ok = false; break; }
      for (int x = 0; x < W; x++)
        for (int ch = 0; ch < 4; ch++) row[(size_t)ch * W + x] = flat[(size_t)x * 4 + ch];
    }
  }
  std::fclose(f);
  return ok;
}

std::vector<float> DecodeRowPlanar(const std::vector<uint8_t> &rgbe, int w, int h) {
  std::vector<float> out((size_t)w * h * 3);
  for (int y = 0; y < h; y++) {
    const uint8_t *row = &rgbe[(size_t)y * w * 4];
    for (int x = 0; x < w; x++) {
      int e = row[3 * w + x];
      // 136 is the exponent bias 128 plus 8 for the mantissa's bits: mantissa 128 with exponent
      // 129 gives 1.0.
      for (int c = 0; c < 3; c++)
        out[((size_t)y * w + x) * 3 + c] = e ? (float)std::ldexp((double)row[c * w + x], e - 136) : 0.0f;
    }
  }
  return out;
}

std::vector<uint8_t> EncodeRowPlanar(const std::vector<float> &rgb, int w, int h) {
  std::vector<uint8_t> out((size_t)w * h * 4, 0);
  for (int y = 0; y < h; y++) {
    uint8_t *row = &out[(size_t)y * w * 4];
    for (int x = 0; x < w; x++) {
      const float *p = &rgb[((size_t)y * w + x) * 3];
      float m = std::max(p[0], std::max(p[1], p[2]));
      // Near-black pixels keep four zero bytes, which decode to black.
      if (m <= 1e-32f) continue;
      int e;
      // The largest channel lands in 128..255: for 1.0, frexp gives 0.5 and e = 1, so 128 and 129
      // are stored.
      double f = std::frexp((double)m, &e) * 256.0 / m;
      for (int c = 0; c < 3; c++) row[c * w + x] = (uint8_t)std::min(255.0, std::max(0.0, p[c] * f));
      row[3 * w + x] = (uint8_t)(e + 128);
    }
  }
  return out;
}

}  // namespace dntest
