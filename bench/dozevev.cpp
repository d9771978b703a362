// Dozevev Urudiruz on a large Radiance image: render times of both lighting modes (slider mode
// at full size; buttons at full size and reduced-then-refined), 8-bit output, and the peak memory
// of the process.
// Usage: bench_dozevev IMAGE.hdr [THREADS] [OUT.ppm]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"
#include "vantelo-tonemap.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE.hdr [THREADS] [OUT.ppm]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  bench::Radiance img;
  if (!bench::LoadRadiance(argv[1], &img)) return 1;
  const int w = img.w, h = img.h;
  // A reference, not a copy, so the large input is held in memory only once.
  std::vector<unsigned char> &rgbe = img.rgbe;
  std::printf("read %dx%d: %.2f s\n", w, h, img.seconds);

  float lut[256];
  exp_lut(lut, -8);
  dim_param_struct dim;
  init_dim_param(&dim);
  dim.wImage = w;
  dim.hImage = h;
  dim.spp = 3;
  dim.bpsIn = 32;
  dim.bpsOut = 8;
  dim.rowIn = dim.rowOut = 3 * w;

  // One timed configuration: mode goes into tm[16] and methodType into the options.
  struct Case {
    const char *name;
    float mode;  // tmParam[16]
    int methodType;
  };
  const Case cases[] = {{"slider mode, full size", 1.f, 0},
                        {"buttons, full size", 0.f, 0},
                        {"buttons, reduced then refined", 0.f, 1}};
  std::vector<char> keep;
  // Parameters, options and work buffer are set up afresh for each case, so no settings carry over
  // from the one before.
  for (const Case &c : cases) {
    float tm[60];
    tmparam_default(1, 0, tm);
    tm[16] = c.mode;
    optim_param_struct opt;
    init_optim_param(&opt);
    opt.nbProc = threads;
    opt.methodType = c.methodType;
    size_t len[3], total = 0;
    // The size is computed from dim and tm, so tm[16] has to be set before this call.
    mem4enhancer(0, dim, tm, len, &total);
    // The clock starts before the allocation, so obtaining the zeroed work buffer counts towards
    // the time.
    const auto t0 = bench::Clock::now();
    char *work = static_cast<char *>(std::calloc(total, 1));
    if (!work) {
      std::fprintf(stderr, "no memory for %zu bytes\n", total);
      return 1;
    }
    float lum[11] = {};
    const int r = vl_tm_enhancer(0, dim, opt, tm, nullptr, lum, lut, nullptr, nullptr,
                                 reinterpret_cast<char *>(rgbe.data()), work);
    const double t = bench::Since(t0);
    // The peak covers the process so far, so a later case can never show less than an earlier one.
    std::printf("vantelo dozevev %s, %d threads: %.2f s (result %d, work %zu MB, peak so far %ld MB)\n", c.name,
                threads, t, r, total >> 20, bench::PeakMb());
    // The 8-bit picture is taken from the start of the work buffer and must be copied before the
    // free. Only the first case, slider mode, is kept, and it is the one written to OUT.ppm.
    if (keep.empty()) keep.assign(work, work + 3 * static_cast<size_t>(w) * h);
    std::free(work);
  }
  if (argc > 3) bench::WritePpm(argv[3], w, h, keep.data());
  return 0;
}
