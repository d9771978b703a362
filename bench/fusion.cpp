// Times exposure fusion of the rendered 6000x4000 bracketed set (three 8-bit JPEG exposures):
// Natural or Realistic, on 8 threads, in memory, with the result buffer sized as the callers size
// it. Prints the fusion time and the process's peak memory; bench/fusion.sh runs it once per mode
// and the peer tools (enfuse, OpenCV MergeMertens) on the same files.
//
//   bench_fusion DIR natural|realistic [REPEATS]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchjpeg.h"
#include "benchutil.h"
#include "vantelo-core.h"

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR natural|realistic [REPEATS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const bool realistic = std::strcmp(argv[2], "realistic") == 0;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
  const char *names[3] = {"exp01_ev-2.jpg", "exp02_ev+0.jpg", "exp03_ev+2.jpg"};
  std::vector<unsigned char> set;
  int w = 0, h = 0;
  for (const char *n : names)
    if (!bench::ReadJpeg(dir + "/" + n, &w, &h, set)) {
      std::fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), n);
      return 1;
    }
  std::printf("set: 3 x %d x %d 8-bit, %s, 8 threads\n", w, h, realistic ? "Realistic" : "Natural");
  // The photos serve as scratch: repeated runs fuse a fresh copy, a single run the photos themselves.
  std::vector<unsigned char> res(2 * 3 * pyram_len(w, h)), work;
  dim_param_struct d{};
  d.wImage = w, d.hImage = h, d.spp = 3, d.bpsIn = 8, d.bpsOut = 8, d.rowIn = d.rowOut = 3 * w;
  optim_param_struct o{};
  o.nbProc = 8;
  int fixed[3] = {-1, -1, -1};
  bench::Time(realistic ? "vl_fusion5 Realistic" : "vl_fusion5 Natural", repeats, [&]() {
    float params[60] = {0};
    params[8] = 5;
    if (realistic) params[9] = 1;
    if (repeats > 1) work = set;
    unsigned char *photos = repeats > 1 ? work.data() : set.data();
    const int rc = vl_fusion5(o, nullptr, params, nullptr, 3, d, 16, 16, 0, 0.0f, nullptr, nullptr, photos, fixed,
                              nullptr, 0, res.data());
    return rc > 0;
  });
  std::printf("ours peak memory (decoded photos and the result included): %ld MB\n", bench::PeakMb());
  return 0;
}
