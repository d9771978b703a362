// Revi Ruzavivu through cpp_tm_balancer on a large Radiance image: the file read, then full
// renders (finding the black and white points) at 8 threads (first in the process, when every
// page the engine touches is fresh, and again), and at 1 thread; wall time and peak memory.
// Usage: bench_balance IMAGE.hdr [OUT.ppm]
#include <cstdio>
#include <cstring>
#include <vector>

#include "benchutil.h"
#include "vantelo-balance.h"
#include "vantelo-core.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE.hdr [OUT.ppm]\n", argv[0]);
    return 2;
  }
  bench::Radiance img;
  if (!bench::LoadRadiance(argv[1], &img)) return 1;
  const int w = img.w, h = img.h;
  std::vector<unsigned char> &rgbe = img.rgbe;
  std::printf("vantelo read %dx%d Radiance file: %.2f s\n", w, h, img.seconds);
  std::vector<unsigned char> out(3 * static_cast<size_t>(w) * h);
  dim_param_struct dim;
  std::memset(&dim, 0, sizeof dim);
  dim.wImage = w;
  dim.hImage = h;
  dim.spp = 3;
  dim.bpsIn = 32;
  dim.bpsOut = 8;
  dim.rowIn = dim.rowOut = 3 * w;
  dim.isBGR = 0;
  optim_param_struct opt;
  std::memset(&opt, 0, sizeof opt);

  for (int threads : {8, 8, 1}) {
    std::vector<float> params(60, 0.0f);
    params[0] = 50.0f;        // the panel's first strength
    params[3] = 0.6035908f;   // white point slider 4
    opt.nbProc = threads;
    opt.methodType = 0;
    const auto t0 = bench::Clock::now();
    const int r = cpp_tm_balancer(0, params.data(), rgbe.data(), out.data(), dim, opt);
    const double t = bench::Since(t0);
    std::printf("vantelo revi ruzavivu %dx%d, %d thread(s): %.2f s, %ld MB peak (result %d, points %g..%g)\n", w, h,
                threads, t, bench::PeakMb(), r, params[17], params[18]);
    std::fflush(stdout);
  }
  if (argc > 2) bench::WritePpm(argv[2], w, h, out.data());
  return 0;
}
