// Fixtures of the registration tests: a real photograph, re-exposed and cut into shifted
// windows, or warped by a known transform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aligntest {

struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // packed 8-bit RGB
};

// A photograph of the shared data folder; false (with the test skipped or failed by the
// caller's VANTELO_REQUIRE_DATA) when it cannot be read.
bool LoadPhoto(const std::string &relative, Rgb *out);

// The photograph as if exposed `gain` times as long: linear light scaled, clipped, re-encoded.
Rgb Reexpose(const Rgb &src, double gain);

// The w x h window of src whose top-left corner is (x0, y0), as packed samples of spp per pixel
// (extra samples set to `extra`) and bps 8 or 16 (16-bit: v * 257), appended to out.
void AppendWindow(const Rgb &src, int x0, int y0, int w, int h, int spp, int bps,
                  uint16_t extra, std::vector<unsigned char> *out);

// Affine transform of 6 floats (x' = t0 x + t1 y + t2, y' = t3 x + t4 y + t5): scale by s and
// rotate by deg degrees about (cx, cy), then move by (tx, ty).
void SimilarityAbout(double cx, double cy, double s, double deg, double tx, double ty, double *t);

// The image whose pixel T(p) shows what src's pixel p shows (bilinear; grey where T^-1 leaves
// the image).
Rgb WarpAffine(const Rgb &src, const double *t);

// The same for a homography h (3 x 3 row-major, h[8] = 1): pixel H(p) shows src's pixel p.
Rgb WarpHomography(const Rgb &src, const double *h);

}  // namespace aligntest
