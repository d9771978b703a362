// Resampling and quarter turns on photograph-sized buffers: an RGBE preview of a 6000x4000 HDR
// image (bilinear, code 32), a 16-bit 24-megapixel photo reduced to an 8-bit preview, and tiled
// quarter turns of that photo next to a plain column walk (which must give the same bytes).
// Each figure is the best of three runs.
// Usage: bench_resample IMAGE.hdr
#include <cstdio>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"

namespace {

using bench::Best;

// Clockwise turn by walking one source column per destination row, pixel by pixel.
void ColumnWalk(int w, int h, const uint16_t *src, uint16_t *dst) {
  for (int r = 0; r < w; ++r)
    for (int j = 0; j < h; ++j) {
      const uint16_t *s = src + (static_cast<size_t>(h - 1 - j) * w + r) * 3;
      uint16_t *d = dst + (static_cast<size_t>(r) * h + j) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE.hdr\n", argv[0]);
    return 2;
  }
  bench::Radiance img;
  if (!bench::LoadRadiance(argv[1], &img)) return 1;
  const int w = img.w, h = img.h;
  std::vector<unsigned char> &hdr = img.rgbe;
  const int pw = w / 5, ph = h / 5;
  std::vector<unsigned char> preview(4 * static_cast<size_t>(pw) * ph);
  const double tRgbe = Best([&] { return vl_downsample(w, h, 0, pw, ph, 0, 3, 32, hdr.data(), preview.data()) == ph - 1; });

  // A 16-bit photo from the HDR image (display rendering widened to 16 bits).
  std::vector<float> lut(256);
  exp_lut_old(lut.data());
  std::vector<unsigned char> disp(3 * static_cast<size_t>(w) * h);
  getTonemappedRep(w, h, lut.data(), hdr.data(), disp.data(), 1.0f);
  std::vector<uint16_t> photo(disp.size());
  for (size_t i = 0; i < disp.size(); ++i) photo[i] = static_cast<uint16_t>(disp[i] * 257 + (i & 0xFF));
  std::vector<unsigned char> small(3 * static_cast<size_t>(pw) * ph);
  const double t16 = Best([&] {
    small[0] = 168;  // 8-bit output
    return vl_downsample(w, h, 3 * w, pw, ph, 3 * pw, 3, 16, photo.data(), small.data()) == ph - 1;
  });

  std::vector<uint16_t> turned(photo.size()), walked(photo.size());
  const double tTurn = Best([&] { return vl_rotate(90, w, h, 3, 16, photo.data(), turned.data()) == w; });
  const double tWalk = Best([&] {
    ColumnWalk(w, h, photo.data(), walked.data());
    return true;
  });
  const double tTurnBack = Best([&] { return vl_rotate(270, h, w, 3, 16, turned.data(), walked.data()) == h; });
  ColumnWalk(w, h, photo.data(), walked.data());
  if (turned != walked) {
    std::fprintf(stderr, "tiled turn differs from the column walk\n");
    return 1;
  }

  const double mpix = static_cast<double>(w) * h / 1e6;
  std::printf("image %d x %d (%.1f MP)\n", w, h, mpix);
  std::printf("ours vl_downsample RGBE -> %d x %d: %.3f s\n", pw, ph, tRgbe);
  std::printf("ours vl_downsample 16-bit -> 8-bit %d x %d: %.3f s\n", pw, ph, t16);
  std::printf("ours vl_rotate 90, 16-bit RGB (tiled): %.3f s\n", tTurn);
  std::printf("ours vl_rotate 270, 16-bit RGB (tiled): %.3f s\n", tTurnBack);
  std::printf("plain column walk, same turn, same bytes: %.3f s\n", tWalk);
  return 0;
}
