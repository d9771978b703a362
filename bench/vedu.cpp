// Vedu Veduvivodu on a large Radiance image: reading, statistics and rendering times.
// Usage: bench_vedu IMAGE.hdr [OUT.ppm]
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"
#include "vantelo-tonemap.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE.hdr [OUT.ppm]\n", argv[0]);
    return 2;
  }
  bench::Radiance img;
  if (!bench::LoadRadiance(argv[1], &img, bench::Decoder::kDecompRle)) return 1;
  const int w = img.w, h = img.h;
  std::vector<unsigned char> &rgbe = img.rgbe;
  const double tRead = img.seconds;

  float lut[256];
  // The statistics and both renders read the same table, so it is filled before either of them.
  // With the offset of -8, an exponent byte E selects the factor 2^(E - 136) for a mantissa.
  exp_lut(lut, -8);
  float lum[11] = {};
  auto t0 = bench::Clock::now();
  // The statistics are computed once and timed apart from the rendering; lum then goes unchanged
  // into each tm_simple call below, so this must come first.
  logMinMaxMoy(w, h, lut, rgbe.data(), lum);
  const double tStats = bench::Since(t0);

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

  // hardware_concurrency may return 0 when the count is unknown; the loop then runs with one
  // thread twice, as on a single-core machine.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int threads : {1, cores > 0 ? cores : 1}) {
    opt.nbProc = threads;
    t0 = bench::Clock::now();
    // Each run overwrites out, so the PPM written at the end holds the last run's pixels.
    const int r = tm_simple(dim, params.data(), nullptr, lum, lut, opt, rgbe.data(), out.data());
    const double tRender = bench::Since(t0);
    std::printf("vantelo vedu %dx%d, %d thread(s): read %.2f s, statistics %.3f s, render %.2f s (result %d)\n", w, h,
                threads, tRead, tStats, tRender, r);
  }
  if (argc > 2) bench::WritePpm(argv[2], w, h, out.data());
  return 0;
}
