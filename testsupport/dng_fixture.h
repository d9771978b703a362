// A small DNG written by the tests themselves: a 64 x 48 RGGB mosaic of four flat patches of
// known colour, with a colour matrix, as-shot neutral, orientation and an EXIF record. Used by
// the RAW library's tests, the GUI's photo-model tests and its window tests.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "tiff_builder.h"

namespace dng_fixture {

constexpr int kWidth = 64, kHeight = 48;
constexpr double kWhite = 16383;  // the files' white level (14 bits)

struct Rgb {
  double r, g, b;
};

// A scene of four flat quadrants, in linear sRGB: top left grey, top right red, bottom left
// green, bottom right blue.
struct Scene {
  Rgb quadrant[4];
};

const Scene kFourPatches = {
    {{0.18, 0.18, 0.18}, {0.60, 0.08, 0.05}, {0.10, 0.45, 0.12}, {0.07, 0.10, 0.55}}};
const Scene kAllGrey = {{{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}}};

// XYZ (D65) to linear sRGB: with it as the colour matrix, the camera's channels are linear sRGB.
const double kXyzToSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                 {-0.9692660, 1.8760108, 0.0415560},
                                 {0.0556434, -0.2040259, 1.0572252}};

struct DngOptions {
  Scene scene = kFourPatches;
  Rgb neutral = {0.5, 1.0, 0.8};  // the camera's response to white: as-shot neutral
  int orientation = 1;
  uint32_t rowsPerStrip = kHeight;  // the data is one strip whatever this says
};

// A 64 x 48 uncompressed 16-bit DNG with an RGGB mosaic. Each photosite records its scene
// channel scaled by the camera's neutral.
inline std::vector<uint8_t> MakeDng(const DngOptions &o) {
  std::vector<uint8_t> pixels;
  const double n[3] = {o.neutral.r, o.neutral.g, o.neutral.b};
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Rgb &s = o.scene.quadrant[(y >= kHeight / 2) * 2 + (x >= kWidth / 2)];
      const int c = (y & 1) + (x & 1);  // R G / G B
      const double v = (c == 0 ? s.r : c == 1 ? s.g : s.b) * n[c] * kWhite;
      tiff_test::Directory::Put(&pixels, static_cast<uint32_t>(std::lround(v)), 2);
    }
  tiff_test::Directory d;
  d.Longs(254, {0});
  d.Longs(256, {kWidth});
  d.Longs(257, {kHeight});
  d.Shorts(258, {16});
  d.Shorts(259, {1});
  d.Shorts(262, {32803});  // colour filter array
  d.Text(271, "Vantelo");
  d.Text(272, "Test Camera X1");
  d.OffsetTo(273, tiff_test::Directory::kPixelData);
  d.Shorts(274, {static_cast<uint16_t>(o.orientation)});
  d.Shorts(277, {1});
  d.Longs(278, {o.rowsPerStrip});
  d.Longs(279, {static_cast<uint32_t>(pixels.size())});
  d.Shorts(284, {1});
  d.Shorts(33421, {2, 2});
  d.Bytes(33422, {0, 1, 1, 2});
  d.OffsetTo(34665, tiff_test::Directory::kSubDirectory);
  d.Bytes(50706, {1, 4, 0, 0});
  d.Text(50708, "Vantelo Test Camera X1");
  d.Longs(50717, {static_cast<uint32_t>(kWhite)});
  std::vector<std::pair<int32_t, int32_t>> matrix;
  for (auto &row : kXyzToSrgb)
    for (double v : row) matrix.push_back({static_cast<int32_t>(std::lround(v * 1e6)), 1000000});
  d.Rationals(50721, matrix, true);
  d.Rationals(50728, {{static_cast<int32_t>(o.neutral.r * 1e6), 1000000},
                      {static_cast<int32_t>(o.neutral.g * 1e6), 1000000},
                      {static_cast<int32_t>(o.neutral.b * 1e6), 1000000}});
  d.Shorts(50778, {21});  // D65

  tiff_test::Directory exif;
  exif.Rationals(33434, {{1, 125}});
  exif.Rationals(33437, {{56, 10}});
  exif.Shorts(34855, {200});
  exif.Text(36867, "2023:04:05 06:07:08");
  exif.Rationals(37386, {{50, 1}});
  exif.Rationals(41486, {{4000, 1}});
  exif.Shorts(41488, {2});
  exif.Shorts(41989, {75});
  exif.Text(42036, "Vantelo 50mm F1.8");
  return tiff_test::Build(d, pixels, &exif);
}

}  // namespace dng_fixture
