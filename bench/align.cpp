// Whole-pixel alignment of a bracketed set of three 6000x4000 exposures shifted by known
// amounts: decoding (vantelo-jpeg), then tr_align on a fresh copy of the set for each run.
// Usage: bench_align EXPECTED_SPREAD IMG.jpg IMG.jpg IMG.jpg
// EXPECTED_SPREAD is the horizontal plus the vertical spread of the shifts that were applied;
// the run fails when tr_align finds another one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-align.h"
#include "vantelo-jpeg.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s EXPECTED_SPREAD IMG.jpg IMG.jpg...\n", argv[0]);
    return 2;
  }
  const int expected = std::atoi(argv[1]);
  const int count = argc - 2;
  const int repeats = std::getenv("BENCH_REPEATS") ? std::atoi(std::getenv("BENCH_REPEATS")) : 3;
  int w = 0, h = 0;
  std::vector<unsigned char> set;
  double decode = 0;
  for (int k = 0; k < count; ++k) {
    int infos[72] = {};
    if (infojpg(argv[k + 2], infos) < 0 || infos[2] != 3 || (k > 0 && (infos[0] != w || infos[1] != h))) {
      std::fprintf(stderr, "cannot use %s\n", argv[k + 2]);
      return 1;
    }
    w = infos[0];
    h = infos[1];
    const size_t plane = static_cast<size_t>(w) * h * 3;
    set.resize(plane * (k + 1));
    const auto t0 = bench::Clock::now();
    if (VLreadjpgflat(argv[k + 2], set.data() + plane * k) != h) {
      std::fprintf(stderr, "cannot decode %s\n", argv[k + 2]);
      return 1;
    }
    decode += bench::Since(t0);
  }
  std::printf("%d exposures of %dx%d\n", count, w, h);
  std::printf("ours %-44s %7.3f s\n", "decode JPEG (vantelo-jpeg)", decode);

  // 6000 * 0.025 / 2 = 75: six pyramid levels, a reach of 63 pixels, as deep as the peer's
  // default search.
  const float maxShift = 0.025f;
  std::vector<unsigned char> work(set.size());
  int result = 0, dimRes[2] = {0, 0};
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    std::memcpy(work.data(), set.data(), set.size());
    dimRes[0] = 0;
    const auto t0 = bench::Clock::now();
    result = tr_align(maxShift, count, w, h, 3, 8, dimRes, work.data(), nullptr);
    const double t = bench::Since(t0);
    if (t < best) best = t;
  }
  std::printf("ours %-44s %7.3f s (best of %d)\n", "tr_align, 8-bit", best, repeats);
  std::printf("ours %-44s %7.3f s\n", "decode + tr_align", decode + best);
  std::printf("ours peak memory %ld MB (the decoded set and one copy: %zu MB)\n", bench::PeakMb(),
              2 * set.size() >> 20);
  std::printf("spread %d (expected %d), aligned size %d x %d\n", result, expected, dimRes[0], dimRes[1]);
  return result == expected ? 0 : 1;
}
