// Vavovave Vavidavod on a large Radiance image: total time, peak memory, and the split between
// the set-up (acquisition, pyramid, statistics), the precalculation of the sampled pyramids, the
// level processing and the rest (collapse, scaling, colour), taken from the progress reports; the
// colour rendering alone is timed by a re-render from the stored map.
// Usage: bench_vavovave IMAGE.hdr [OUT.ppm] [THREADS] [direct]
// "direct" forces the direct computation of every coefficient (slow: for small crops only).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"
#include "vantelo-tonemap.h"

namespace {

using bench::Clock;
using bench::PeakMb;
using bench::Since;

// Progress reports of one run with their times.
struct Trace {
  Clock::time_point t0;
  std::vector<std::pair<float, double>> marks;
};
Trace g_trace;

void OnProgress(float fraction, int *cancel) {
  (void)cancel;
  g_trace.marks.emplace_back(fraction, Since(g_trace.t0));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE.hdr [OUT.ppm] [THREADS] [direct]\n", argv[0]);
    return 2;
  }
  const char *outPath = argc > 2 && std::strcmp(argv[2], "-") != 0 ? argv[2] : nullptr;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  const bool direct = argc > 4 && std::strcmp(argv[4], "direct") == 0;

  bench::Radiance img;
  if (!bench::LoadRadiance(argv[1], &img, bench::Decoder::kDecompRle)) return 1;
  const int w = img.w, h = img.h;
  std::vector<unsigned char> &rgbe = img.rgbe;
  const double tRead = img.seconds;

  float params[60];
  tmparam_default(3, 0, params);
  if (direct) params[10] = -1.0f;
  dim_param_struct dim;
  init_dim_param(&dim);
  dim.wImage = w;
  dim.hImage = h;
  dim.bpsIn = 32;
  dim.bpsOut = 8;
  dim.rowIn = dim.rowOut = 3 * w;
  optim_param_struct opt;
  init_optim_param(&opt);
  opt.nbProc = threads;
  const size_t outLen = 4 * static_cast<size_t>(w) * h;  // max(4 w h, 3 w h)
  std::vector<unsigned char> out(outLen);
  std::vector<char> work(4 * static_cast<size_t>(pyram_len2(w, h)));
  const long mbBefore = PeakMb();

  auto t0 = g_trace.t0 = Clock::now();
  const int r = vl_tm_optimizer(dim, opt, OnProgress, params, nullptr, 0, work.data(), rgbe.data(), 0, out.data());
  const double tTotal = Since(t0);
  const long mbPeak = PeakMb();

  // Set-up ends at the first report; precalculation and levels follow each other's shares.
  double tSetup = 0, tPrecal = 0, tLevels = 0;
  const float shareInit = direct ? 0.03f : 0.05f;
  const float precalEnd = shareInit + (direct ? 0.0f : (params[2] > 0 ? 0.5f : 0.2f));
  const float levelsEnd = precalEnd + (direct ? 0.8f : (params[2] > 0 ? 0.3f : 0.4f));
  for (const auto &m : g_trace.marks) {
    if (m.first <= shareInit + 1e-4f) tSetup = m.second;
    if (m.first <= precalEnd + 1e-4f) tPrecal = m.second;
    if (m.first <= levelsEnd + 1e-4f) tLevels = m.second;
  }

  // Colour rendering alone, from the map the run left in the work buffer.
  t0 = Clock::now();
  const int r2 = vl_tm_optimizer(dim, opt, nullptr, params, nullptr, 1, work.data(), rgbe.data(), 0, out.data());
  const double tColour = Since(t0);

  std::printf(
      "vantelo vavovave %dx%d, %d thread(s)%s: read %.2f s; render %.2f s (result %d): set-up %.2f s, "
      "precalculation %.2f s, levels %.2f s, collapse+scaling+colour %.2f s (colour alone %.2f s, result %d); "
      "peak %ld MB (%ld MB before the render)\n",
      w, h, threads, direct ? " direct" : "", tRead, tTotal, r, tSetup, tPrecal - tSetup, tLevels - tPrecal,
      tTotal - tLevels, tColour, r2, mbPeak, mbBefore);
  if (outPath) bench::WritePpm(outPath, w, h, out.data());
  return r < 0 ? 1 : 0;
}
