// Revi Ruzavivu through cpp_tm_balancer on a large Radiance image: the file read, then full
// renders (finding the black and white points) at 8 threads (first in the process, when every
// page the engine touches is fresh, and again), and at 1 thread; wall time and peak memory.
// Usage: bench_balance IMAGE.hdr [OUT.ppm]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vantelo-balance.h"
#include "vantelo-core.h"

namespace {

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakMB() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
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
  const auto tr = std::chrono::steady_clock::now();
  if (vl_io_read_rgbe(w, h, argv[1], rgbe.data()) != h) {
    std::fprintf(stderr, "cannot decode %s\n", argv[1]);
    return 1;
  }
  std::printf("vantelo read %dx%d Radiance file: %.2f s\n", w, h, Since(tr));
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
    const auto t0 = std::chrono::steady_clock::now();
    const int r = cpp_tm_balancer(0, params.data(), rgbe.data(), out.data(), dim, opt);
    const double t = Since(t0);
    std::printf("vantelo revi ruzavivu %dx%d, %d thread(s): %.2f s, %ld MB peak (result %d, points %g..%g)\n", w, h,
                threads, t, PeakMB(), r, params[17], params[18]);
    std::fflush(stdout);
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
