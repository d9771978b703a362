// OpenEXR writing and reading of a large image through the command-line program's wrapper:
// row-planar RGBE to half-float ZIP file and back, each the best of three runs.
// Usage: bench_exr IMAGE.hdr SCRATCH_FOLDER (writes SCRATCH_FOLDER/ours.exr, kept for the peers)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"
#include "vantelo-exr.h"

using bench::Best;

int main(int argc, char **argv) {
  if (argc < 3) {
    std::printf("usage: %s IMAGE.hdr SCRATCH_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string in = argv[1], out = std::string(argv[2]) + "/ours.exr";
  int w = 0, h = 0;
  if (!bench::RadianceSize(in.c_str(), &w, &h)) return 1;
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h), back(img.size());
  if (vl_io_read_rgbe(w, h, in.c_str(), img.data()) != h) return 1;
  // The wrapper's trace lines go to standard output; keep them out of the figures.
  std::fflush(stdout);
  const int saved = dup(1), null = open("/dev/null", O_WRONLY);
  if (saved >= 0 && null >= 0) dup2(null, 1);
  float pixDim[3];
  const double tWrite = Best([&] { return vlexr_save(out.c_str(), w, h, 3, img.data()) == 1; });
  const double tRead = Best([&] { return vlexr_read_checked(out.c_str(), w, h, pixDim, back.data()) == 1; });
  std::fflush(stdout);
  if (saved >= 0) dup2(saved, 1);
  const double mpix = static_cast<double>(w) * h / 1e6;
  std::printf("ours exr %dx%d (%.1f Mpixel, ZIP half RGB):\n", w, h, mpix);
  std::printf("  write          %8.3f s  %6.1f Mpixel/s\n", tWrite, mpix / tWrite);
  std::printf("  read           %8.3f s  %6.1f Mpixel/s\n", tRead, mpix / tRead);
  std::printf("  read + write   %8.3f s\n", tRead + tWrite);
  std::printf("  peak memory    %ld MB (of which %ld MB the two RGBE images)\n", bench::PeakMb(),
               static_cast<long>(2 * img.size() / (1024 * 1024)));
  return (tWrite > 0 && tRead > 0) ? 0 : 1;
}
