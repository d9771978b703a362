// The multi-level bilateral filter on a 24-megapixel 8-bit photograph: one light level (the
// settings of smooth_image_color, an 11 x 11 window) and the two wide levels the realistic fusion
// runs on a photo of that size. Prints the wall time of the filter and the peak memory.
// Usage: bench_bilateral IMAGE.ppm light|realistic THREADS [OUT.ppm]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"

namespace {

bool ReadPpm(const char *path, int *w, int *h, std::vector<unsigned char> *px) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  int maxval = 0;
  bool ok = std::fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && *w > 0 && *h > 0 &&
            std::fgetc(f) != EOF;
  if (ok) {
    px->resize(static_cast<size_t>(*w) * *h * 3);
    ok = std::fread(px->data(), 1, px->size(), f) == px->size();
  }
  std::fclose(f);
  return ok;
}

bool WritePpm(const char *path, int w, int h, const unsigned char *px) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  const bool ok = std::fwrite(px, 1, static_cast<size_t>(w) * h * 3, f) == static_cast<size_t>(w) * h * 3;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s IMAGE.ppm light|realistic THREADS [OUT.ppm]\n", argv[0]);
    return 2;
  }
  int w = 0, h = 0;
  std::vector<unsigned char> img;
  if (!ReadPpm(argv[1], &w, &h, &img)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const bool light = std::strcmp(argv[2], "light") == 0;
  const int threads = std::atoi(argv[3]);
  const size_t n = img.size();
  // The light level needs only its level buffer; the two wide levels also keep their details.
  std::vector<unsigned char> l1(n), l2(light ? 0 : n), d1(light ? 0 : n), d2(light ? 0 : n);
  void *tower[2] = {l1.data(), l2.data()};
  void *diff[2] = {d1.data(), d2.data()};
  // The realistic fusion's level base for a photo of this size: 5 x sqrt(mean side) / sqrt(3200) x 10.
  const float base = 5.0f * std::sqrt(static_cast<float>((w + h) / 2)) / 56.568542f * 10.0f;
  const int coarse[2] = {6, 6};
  int rc = 0;
  const auto t0 = bench::Clock::now();
  std::srand(0);
  if (light)
    rc = bilateralFilter(threads, 1, 7.0f, 5.0f, 0.8f, 0.1f, 0, w, h, 3, 8, img.data(), 0, 0, nullptr, nullptr, coarse,
                         nullptr, nullptr, tower, nullptr);
  else
    rc = bilateralFilter(threads, 2, 7.0f, base, 0.2f, 0.2f, 0, w, h, 3, 8, img.data(), 0, 0, nullptr, nullptr, nullptr,
                         nullptr, diff, tower, nullptr);
  const double t = bench::Since(t0);
  if (rc < 0) {
    std::printf("ours bilateralFilter %s: FAILED (%d)\n", argv[2], rc);
    return 1;
  }
  std::printf("ours bilateralFilter %-9s %dx%d, %d threads: %.3f s, %ld MB peak\n", argv[2], w, h, threads, t,
              bench::PeakMb());
  if (argc > 4 && !WritePpm(argv[4], w, h, light ? l1.data() : l2.data())) return 1;
  return 0;
}
