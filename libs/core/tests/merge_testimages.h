// Test images for the merge and ghost-detection tests: real bracketed JPEG sets decoded with
// libjpeg (testsupport), exposures rendered from one real photograph, and RGBE decoding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testdata.h"
#include "testjpeg.h"

namespace merge_test {

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // RGB, 8 bits
};

// Decodes a JPEG file into 8-bit RGB; false when it cannot be read.
inline bool DecodeJpeg(const std::string &path, Image *out) {
  return vantelo_test::DecodeJpegRgb(path, &out->w, &out->h, &out->px);
}

// The three exposures of a scene of the shared bracket folder ("OldHouse"), in file order
// (darkest first), appended into one buffer.
inline std::string BracketPath(const std::string &scene, int k) {
  return "brackets/merianos/" + scene + "/" + scene + std::to_string(k + 1) + ".jpg";
}
inline bool LoadBrackets(const std::string &scene, Image *set) {
  set->px.clear();
  for (int k = 0; k < 3; ++k) {
    Image one;
    if (!DecodeJpeg(vantelo_test::DataPath(BracketPath(scene, k)), &one)) return false;
    set->w = one.w;
    set->h = one.h;
    set->px.insert(set->px.end(), one.px.begin(), one.px.end());
  }
  return true;
}

// A w x h crop at (x0, y0) of every image of a set of count images.
inline Image CropSet(const Image &set, int count, int x0, int y0, int w, int h) {
  Image c;
  c.w = w;
  c.h = h;
  c.px.resize(static_cast<size_t>(count) * w * h * 3);
  for (int k = 0; k < count; ++k)
    for (int y = 0; y < h; ++y)
      std::copy_n(set.px.begin() + ((static_cast<size_t>(k) * set.h + y0 + y) * set.w + x0) * 3, static_cast<size_t>(w) * 3,
                  c.px.begin() + ((static_cast<size_t>(k) * h + y) * w) * 3);
  return c;
}

// Exposures rendered from one real photograph through a gamma-2.2 camera: linearise, scale by
// 2^stops, clip, encode. The brackets agree exactly with the merge's response model.
inline std::vector<unsigned char> RenderExposures(const Image &photo, const std::vector<double> &stops) {
  std::vector<unsigned char> out;
  out.reserve(photo.px.size() * stops.size());
  for (double s : stops) {
    const double gain = std::pow(2.0, s);
    for (unsigned char v : photo.px) {
      const double lin = std::pow(v / 255.0, 2.2) * gain;
      const double enc = 255.0 * std::pow(std::min(lin, 1.0), 1.0 / 2.2);
      out.push_back(static_cast<unsigned char>(std::lround(enc)));
    }
  }
  return out;
}

// One channel value of a row-planar RGBE image.
inline double RgbeValue(const std::vector<unsigned char> &img, int w, int x, int y, int ch) {
  const size_t row = static_cast<size_t>(y) * 4 * w;
  const int e = img[row + 3 * static_cast<size_t>(w) + x];
  if (e == 0) return 0.0;
  return std::ldexp(img[row + static_cast<size_t>(ch) * w + x], e - 136);
}
inline double RgbeLuminance(const std::vector<unsigned char> &img, int w, int x, int y) {
  return 0.2 * RgbeValue(img, w, x, y, 0) + 0.7 * RgbeValue(img, w, x, y, 1) + 0.1 * RgbeValue(img, w, x, y, 2);
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace merge_test
