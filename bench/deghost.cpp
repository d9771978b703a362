// Times the deghosting on a large merge: the three 8-bit exposures of the rendered bracketed set
// are merged with vl_hdr_merge, ghosts are detected, and vl_deghost blends two references (the
// darkest and the brightest exposure) back in: the detected ghosts and a rectangle at the left
// for the first (the rendered set has no moving objects), a central rectangle for the second.
//
//   bench_deghost DIR [REPEATS]
//
// It runs on one thread and on eight, as the programs call it with their thread count.
// DIR holds exp01_ev-2.jpg, exp02_ev+0.jpg and exp03_ev+2.jpg as /work/shared/tools/make-bench-set
// renders them; bench/deghost.sh makes the set and prints the peer tool's merge time beside.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchjpeg.h"
#include "benchutil.h"
#include "vantelo-core.h"
#include "vantelo-deghost.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [REPEATS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const char *names[3] = {"exp01_ev-2.jpg", "exp02_ev+0.jpg", "exp03_ev+2.jpg"};
  std::vector<unsigned char> set;
  int w = 0, h = 0;
  for (const char *n : names)
    if (!bench::ReadJpeg(dir + "/" + n, &w, &h, set)) {
      std::fprintf(stderr, "cannot read %s/%s\n", dir.c_str(), n);
      return 1;
    }
  const size_t plane = static_cast<size_t>(w) * h, n3 = plane * 3;
  std::printf("set: 3 x %d x %d 8-bit\n", w, h);

  std::vector<float> ev = {0.25f, 1.0f, 4.0f}, curve(256);
  std::vector<unsigned char> merged(plane * 4);
  float stats[3];
  if (vl_hdr_merge(nullptr, 0, 3, w, h, 3, -1.0f, 8, 0, curve.data(), ev.data(), set.data(), stats, merged.data()) != h)
    return 1;
  std::vector<unsigned char> ghosts((plane + 7) / 8, 0);
  const float level[1] = {70.0f};
  std::vector<float> evCopy = ev;
  vl_ghost_detect(level, 3, w, h, 3, 8, -1.0f, 0, evCopy.data(), set.data(), ghosts.data());

  // Two mask planes: the detected ghosts plus a rectangle at the left, and a rectangle in the middle
  // third of the image.
  std::vector<unsigned char> mask((2 * plane + 7) / 8, 0);
  size_t marked = 0;
  for (size_t p = 0; p < plane; ++p)
    if (ghosts[p >> 3] & (0x80 >> (p & 7))) mask[p >> 3] |= static_cast<unsigned char>(0x80 >> (p & 7)), ++marked;
  for (int y = h / 3; y < 2 * h / 3; ++y)
    for (int x = w / 12; x < w / 4; ++x) {
      const size_t b = static_cast<size_t>(y) * w + x;
      mask[b >> 3] |= static_cast<unsigned char>(0x80 >> (b & 7));
    }
  for (int y = h / 3; y < 2 * h / 3; ++y)
    for (int x = w / 3; x < 2 * w / 3; ++x) {
      const size_t b = plane + static_cast<size_t>(y) * w + x;
      mask[b >> 3] |= static_cast<unsigned char>(0x80 >> (b & 7));
    }
  std::printf("ghost pixels detected: %zu; rectangles of %d x %d and %d x %d for the references\n", marked,
              w / 4 - w / 12, h / 3, w / 3, h / 3);

  // References 8-bit (the darkest and the brightest exposure), then the merged image.
  std::vector<unsigned char> images(set.begin(), set.begin() + n3);
  images.insert(images.end(), set.begin() + 2 * n3, set.end());
  images.insert(images.end(), merged.begin(), merged.end());
  float times[2] = {ev[0], ev[2]};

  // The element count of one pyramid plane as the programs size it.
  size_t len = 0;
  {
    const int shorter = w < h ? w : h;
    const int n = static_cast<int>(static_cast<float>(std::log(static_cast<double>(shorter)) * 1.4426950408889634)) - 1;
    int lw = w, lh = h;
    for (int r = 0; r <= n; ++r) {
      len += static_cast<size_t>(lw) * lh;
      lw = (lw + 1) / 2;
      lh = (lh + 1) / 2;
    }
  }
  std::vector<unsigned char> out(2 * 3 * len);
  std::vector<float> adjust(20, 0.0f);
  float mmm[3];
  const long before = bench::PeakMb();
  for (int threads : {1, 8}) {
    const std::string label = "vl_deghost, 6000x4000, two references, " + std::to_string(threads) + " thread" +
                              (threads > 1 ? "s" : "");
    bench::Time(label.c_str(), repeats, [&] {
      optim_param_struct opt{};
      opt.nbProc = threads;
      return vl_deghost(opt, nullptr, adjust.data(), 3, w, h, 0, 0, 3, 32, 32, 16, 32, len, 0, 0.0f, times,
                        images.data(), nullptr, reinterpret_cast<char *>(mask.data()), mmm, out.data()) == w * h * 3;
    });
  }
  std::printf("peak memory: %ld MB (inputs and output held by the caller: %ld MB)\n", bench::PeakMb(),
              before);
  return 0;
}
