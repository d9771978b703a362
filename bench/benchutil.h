// What the benchmark programs share: clocks, peak memory, loading the Radiance input, writing
// the 8-bit result. Header-only, because each bench/<name>.cpp is built as its own program.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "vantelo-core.h"
#include "vantelo-tonemap.h"  // decomp_rle

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Peak resident memory of the whole process so far.
inline long PeakKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}
inline long PeakMb() { return PeakKb() / 1024; }

// Best wall time of three runs of f, or -1 as soon as one run fails.
template <class F>
double Best(F f) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    if (!f()) return -1;
    const double t = Since(t0);
    if (t < best) best = t;
  }
  return best;
}

// Runs fn `repeats` times; prints the best and the median wall time.
inline void Time(const std::string &what, int repeats, const std::function<bool()> &fn) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto a = Clock::now();
    if (!fn()) {
      std::printf("ours %-44s FAILED\n", what.c_str());
      return;
    }
    t.push_back(Since(a));
  }
  std::sort(t.begin(), t.end());
  std::printf("ours %-44s %7.3f s (best of %d, median %.3f s)\n", what.c_str(), t.front(), repeats, t[t.size() / 2]);
}

// Size (and primaries, when asked) of a Radiance file; says so on stderr when it cannot be read.
inline bool RadianceSize(const char *path, int *w, int *h, float *primaries = nullptr) {
  float ignored[8];
  int infos[72] = {};
  if (rgbe_dim(path, primaries ? primaries : ignored, infos) < 0) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return false;
  }
  *w = infos[0];
  *h = infos[1];
  return true;
}

// A whole Radiance image in row-planar RGBE, with the time its decoding took (the buffer is
// allocated before the clock starts).
struct Radiance {
  int w = 0, h = 0;
  std::vector<unsigned char> rgbe;
  double seconds = 0;
};

// The tone-mapping benches time the entry point their operator's own reading goes through:
// vl_io_read_rgbe for some, decomp_rle for others.
enum class Decoder { kReadRgbe, kDecompRle };

inline bool LoadRadiance(const char *path, Radiance *img, Decoder decoder = Decoder::kReadRgbe) {
  if (!RadianceSize(path, &img->w, &img->h)) return false;
  const int w = img->w, h = img->h;
  img->rgbe.assign(4 * static_cast<size_t>(w) * h, 0);
  const auto t0 = Clock::now();
  int dims[2] = {w, h};
  const int rows = decoder == Decoder::kReadRgbe ? vl_io_read_rgbe(w, h, path, img->rgbe.data())
                                                 : decomp_rle(path, dims, img->rgbe.data());
  img->seconds = Since(t0);
  if (rows != h) {
    std::fprintf(stderr, "cannot decode %s\n", path);
    return false;
  }
  return true;
}

// Writes w x h packed 8-bit RGB as a binary PPM; false when the file is incomplete.
inline bool WritePpm(const char *path, int w, int h, const void *rgb) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  const size_t bytes = 3 * static_cast<size_t>(w) * h;
  const bool ok = std::fwrite(rgb, 1, bytes, f) == bytes;
  return std::fclose(f) == 0 && ok;
}

}  // namespace bench
