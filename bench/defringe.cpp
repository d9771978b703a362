// Chromatic-aberration correction of a 24-megapixel image with a synthetic lateral aberration
// (red enlarged, blue reduced about the centre): ca_correct on the RGBE image (one thread, as the
// library runs) and on the 8-bit image, each timed, with the residual misregistration of red and
// blue measured independently before and after. Images are raw 8-bit RGB files of a given size.
// Usage: bench_defringe prepare W H PHOTO.rgb ABERRATED.rgb   (red +0.1 %, blue -0.1 %;
//                                                              env BENCH_CA_SCALE: another fraction)
//        bench_defringe run W H ABERRATED.rgb CORRECTED.rgb     (writes the corrected 8-bit image)
//        bench_defringe measure W H IMAGE.rgb                   (radial scale of red and blue)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../libs/defringe/tests/aberration.h"
#include "benchutil.h"
#include "vantelo-core.h"
#include "vantelo-defringe.h"

namespace {

bool ReadRaw(const char *path, size_t bytes, std::vector<unsigned char> *px) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  px->resize(bytes);
  const bool ok = std::fread(px->data(), 1, bytes, f) == bytes;
  std::fclose(f);
  return ok;
}

bool WriteRaw(const char *path, const std::vector<unsigned char> &px) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(px.data(), 1, px.size(), f) == px.size();
  return std::fclose(f) == 0 && ok;
}

// Radial scale of red and blue against green, in pixels of shift at the corners.
void Measure(const char *what, const catest::Image &img, const unsigned char *px) {
  const auto green = catest::Channel(img, px, 1);
  const double corner = std::sqrt(0.25 * img.w * img.w + 0.25 * img.h * img.h);
  std::printf("%-34s", what);
  for (int ch : {0, 2}) {
    int used = 0;
    const double s = catest::RadialScale(green, catest::Channel(img, px, ch), img.w, img.h, &used);
    std::printf("  %s %+.5f (%+.2f px at the corners, %d windows)", ch == 0 ? "red" : "blue", s, s * corner, used);
  }
  std::printf("\n");
}

// Best and median of `repeats` corrections; false when one fails.
bool TimeCorrection(const std::string &what, const catest::Image &in, std::vector<unsigned char> *out, int repeats) {
  bool ok = true;
  bench::Time(what, repeats, [&] {
    const int rc = ca_correct(in.w, in.h, in.bpr, in.bps, nullptr, in.px.data(), 0, out->data());
    if (rc != 1) {
      std::fprintf(stderr, "ca_correct: %d\n", rc);
      ok = false;
    }
    return rc == 1;
  });
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_defringe prepare|run|measure W H FILE [FILE]\n");
    return 2;
  }
  const std::string mode = argv[1];
  catest::Image img;
  img.w = std::atoi(argv[2]);
  img.h = std::atoi(argv[3]);
  img.bps = 8;
  img.bpr = 3 * img.w;
  if (img.w < VL_CA_MIN_SIDE || img.h < VL_CA_MIN_SIDE || !ReadRaw(argv[4], (size_t)img.bpr * img.h, &img.px)) {
    std::fprintf(stderr, "cannot read %s as %sx%s RGB\n", argv[4], argv[2], argv[3]);
    return 1;
  }

  if (mode == "prepare" && argc > 5) {
    catest::Planes planes;
    const char *env = std::getenv("BENCH_CA_SCALE");
    const float scale = env ? static_cast<float>(std::atof(env)) : 0.001f;
    catest::Aberrate(img.px.data(), img.w, img.h, scale, -scale, &planes);
    return WriteRaw(argv[5], catest::Interleaved(planes, 8).px) ? 0 : 1;
  }
  if (mode == "measure") {
    Measure(argv[4], img, img.px.data());
    return 0;
  }
  if (mode != "run" || argc < 6) return 2;

  // The RGBE image: the 8-bit photograph merged as a single exposure by the core library.
  catest::Image rgbe;
  rgbe.w = img.w;
  rgbe.h = img.h;
  rgbe.bps = 32;
  rgbe.bpr = 4 * img.w;
  rgbe.px.resize((size_t)4 * img.w * img.h);
  {
    std::vector<float> curve(256);
    float ev[1] = {1.0f}, stats[3];
    if (vl_hdr_merge(nullptr, 2, 1, img.w, img.h, 3, -1.0f, 8, 0, curve.data(), ev, img.px.data(), stats,
                     rgbe.px.data()) != img.h)
      return 1;
  }
  std::printf("%dx%d, one thread; peak before correcting %ld MB\n", img.w, img.h, bench::PeakMb());
  std::vector<unsigned char> out((size_t)4 * img.w * img.h);
  if (!TimeCorrection("ca_correct RGBE (no work buffer)", rgbe, &out, 2)) return 1;
  std::printf("ours peak memory after the RGBE runs: %ld MB (input and output images included)\n", bench::PeakMb());
  Measure("RGBE before", rgbe, rgbe.px.data());
  Measure("RGBE after ca_correct", rgbe, out.data());

  if (!TimeCorrection("ca_correct 8-bit (no work buffer)", img, &out, 1)) return 1;
  out.resize(img.px.size());
  Measure("8-bit after ca_correct", img, out.data());
  return WriteRaw(argv[5], out) ? 0 : 1;
}
