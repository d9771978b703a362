// Vedu Veduvivodu on a large Radiance image: reading, statistics and rendering times.
// Usage: bench_vedu IMAGE.hdr [OUT.ppm]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "vantelo-core.h"
#include "vantelo-tonemap.h"

namespace {

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE.hdr [OUT.ppm]\n", argv[0]);
    return 2;
  }
  float primaries[8];
  int infos[72] = {};
  if (rgbe_dim(argv[1], primaries, infos) < 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const int w = infos[0], h = infos[1];
  std::vector<unsigned char> rgbe(4 * static_cast<size_t>(w) * h);
  auto t0 = std::chrono::steady_clock::now();
  int dims[2] = {w, h};
  if (decomp_rle(argv[1], dims, rgbe.data()) != h) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  const double tRead = Since(t0);

  float lut[256];
  exp_lut(lut, -8);
  float lum[11] = {};
  t0 = std::chrono::steady_clock::now();
  logMinMaxMoy(w, h, lut, rgbe.data(), lum);
  const double tStats = Since(t0);

  std::vector<float> params(60, 0.0f);
  tmparam_default(2, 0, params.data());
  params[13] = 2.0f;  // saturation on: the HSL path of every pixel
  dim_param_struct dim;
  init_dim_param(&dim);
  dim.wImage = w;
  dim.hImage = h;
  dim.bpsIn = 32;
  dim.bpsOut = 8;
  dim.rowIn = dim.rowOut = 3 * w;
  optim_param_struct opt;
  init_optim_param(&opt);
  std::vector<unsigned char> out(3 * static_cast<size_t>(w) * h);

  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {1, cores > 0 ? cores : 1}) {
    opt.nbProc = threads;
    t0 = std::chrono::steady_clock::now();
    const int r = tm_simple(dim, params.data(), nullptr, lum, lut, opt, rgbe.data(), out.data());
    const double tRender = Since(t0);
    std::printf("vantelo vedu %dx%d, %d thread(s): read %.2f s, statistics %.3f s, render %.2f s (result %d)\n", w, h,
                threads, tRead, tStats, tRender, r);
  }
  if (argc > 2) {
    FILE *f = std::fopen(argv[2], "wb");
    if (f) {
      std::fprintf(f, "P6\n%d %d\n255\n", w, h);
      std::fwrite(out.data(), 1, out.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
