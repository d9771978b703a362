// Images for the noise-reduction tests: real photographs and HDR files from the shared data
// folder, synthetic noise, and the measures the tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dntest {

struct Rgb8 {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // interleaved RGB, 3 * w bytes per row
};

// Decodes a JPEG with libjpeg into RGB; an empty image when it cannot.
Rgb8 LoadJpeg(const std::string &path);
// The w x h rectangle at (x, y).
Rgb8 Crop(const Rgb8 &src, int x, int y, int w, int h);

// Samples of a clean image plus Gaussian noise of the given sigma (in units of the sample),
// clipped to 0..maxValue; the same seed gives the same noise.
std::vector<uint16_t> AddNoise(const std::vector<uint16_t> &clean, double sigma, int maxValue,
                               unsigned seed);
double Psnr(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, int maxValue);

// A Radiance file read into row-planar RGBE (per row: w red mantissas, then green, blue,
// exponents); false when it cannot.
bool ReadRadiance(const std::string &path, int *w, int *h, std::vector<uint8_t> *rgbe);
// Row-planar RGBE <-> float RGB (3 floats per pixel).
std::vector<float> DecodeRowPlanar(const std::vector<uint8_t> &rgbe, int w, int h);
std::vector<uint8_t> EncodeRowPlanar(const std::vector<float> &rgb, int w, int h);

}  // namespace dntest
