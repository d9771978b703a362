// Finishing touch on a 24-megapixel 16-bit photograph: the H,S,L buffer (get_hsl) and the
// sharpening, contrast-curve and saturation pass (post_adj), on 1 and 8 threads. Every pass
// runs on a fresh copy of the pixels (the copy is not timed), as the GUI does.
//
//   bench_postadj IMAGE.ppm [REPEATS]
//
// IMAGE.ppm is a 16-bit binary PPM (bench/postadj.sh makes it from the rendered bracketed set).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"

namespace {

// Next number of a PPM header, skipping white space and "#" comment lines.
bool HeaderNumber(FILE *f, int *v) {
  int c = std::fgetc(f);
  while (c == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = std::fgetc(f);
    c = std::fgetc(f);
  }
  if (c == EOF) return false;
  std::ungetc(c, f);
  return std::fscanf(f, "%d", v) == 1;
}

// A 16-bit binary PPM (big-endian samples) as native 16-bit RGB.
bool ReadPpm16(const char *path, int *w, int *h, std::vector<uint16_t> *rgb) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  int maxval = 0;
  const bool header = std::fgetc(f) == 'P' && std::fgetc(f) == '6' && HeaderNumber(f, w) && HeaderNumber(f, h) &&
                      HeaderNumber(f, &maxval) && std::fgetc(f) != EOF;
  if (!header || maxval != 65535 || *w <= 0 || *h <= 0) {
    std::fclose(f);
    return false;
  }
  const size_t n = static_cast<size_t>(*w) * *h * 3;
  std::vector<unsigned char> bytes(2 * n);
  const bool ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  if (!ok) return false;
  rgb->resize(n);
  for (size_t i = 0; i < n; ++i) (*rgb)[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE.ppm [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  int w = 0, h = 0;
  std::vector<uint16_t> photo;
  if (!ReadPpm16(argv[1], &w, &h, &photo)) {
    std::fprintf(stderr, "cannot read %s as a 16-bit PPM\n", argv[1]);
    return 1;
  }
  std::printf("%d x %d, 16-bit RGB (%.1f megapixels)\n", w, h, w * static_cast<double>(h) / 1e6);

  // The finishing touch as the GUI sets it up: amount slider 50, radius 1, threshold 4, a
  // contrast curve from the four sliders; the saturation table is zero in both callers, and a
  // +10% one is timed as well (every pixel then changes and is rebuilt from H, S, L).
  const float contrast[4] = {0.3f, 0.2f, 0.2f, 0.1f};
  std::vector<int> curve(65536);
  get_contrast_lut(contrast, curve.data());
  std::vector<unsigned short> table(65536);
  for (int i = 0; i < 65536; ++i) table[i] = static_cast<unsigned short>(curve[i]);
  const float sharpen[3] = {1.5f, 1.0f, 4.0f};
  const std::vector<float> noSaturation(360, 0.0f), moreSaturation(360, 0.1f);

  std::vector<unsigned char> hsl(static_cast<size_t>(w) * h * 3);
  std::vector<uint16_t> work(photo.size());
  const int rowStride = w * 3;
  for (int threads : {1, 8}) {
    bench::Time("get_hsl, " + std::to_string(threads) + " thread(s)", repeats, [&] {
      return get_hsl(threads, w, h, 3, 1, rowStride, 16, photo.data(), hsl.data()) == h;
    });
    for (int sat = 0; sat < 2; ++sat) {
      const std::vector<float> &satLut = sat ? moreSaturation : noSaturation;
      std::vector<double> times;
      bool ok = true;
      for (int r = 0; r < repeats && ok; ++r) {
        std::memcpy(work.data(), photo.data(), photo.size() * sizeof(uint16_t));
        const auto t0 = bench::Clock::now();
        ok = post_adj(threads, w, h, 3, 1, rowStride, 16, table.data(), satLut.data(), sharpen, hsl.data(),
                      work.data()) == h;
        times.push_back(bench::Since(t0));
      }
      const std::string what = std::string("post_adj") + (sat ? " +10% saturation" : "") + ", " +
                               std::to_string(threads) + " thread(s)";
      if (!ok) {
        std::printf("ours %-44s FAILED\n", what.c_str());
        continue;
      }
      double best = times[0];
      for (double t : times) best = t < best ? t : best;
      std::printf("ours %-44s %7.3f s (best of %d)\n", what.c_str(), best, repeats);
    }
  }
  std::printf("ours peak memory: %ld MB (image, copy and H,S,L buffer: %zu MB)\n", bench::PeakMb(),
              (photo.size() * 4 + hsl.size()) >> 20);
  return 0;
}
