// Times the metadata reader (get_exif_data: Exif, GPS, IPTC, XMP and thumbnail places) on each
// file named, best of REPEATS runs of a batch of calls, and prints the time of one call.
//
//   bench_metaread REPEATS FILE...
//
// bench/metaread.sh runs it on the shared photographs and times exiftool reading each file in
// the same run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benchutil.h"
#include "vantelo-meta.h"

namespace {

// The image type the callers pass, from the name's extension: 1 JPEG, 2 PSD, 0 TIFF and RAW.
int TypeOf(const std::string &path) {
  const size_t dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "jpg" || ext == "jpeg" || ext == "JPG") return 1;
  if (ext == "psd" || ext == "PSD") return 2;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s REPEATS FILE...\n", argv[0]);
    return 2;
  }
  const int repeats = std::max(1, std::atoi(argv[1]));
  constexpr int kCalls = 200;  // calls per timed batch
  for (int a = 2; a < argc; ++a) {
    const char *path = argv[a];
    const int type = TypeOf(path);
    double best = 1e30;
    int first = 0;
    for (int r = 0; r < repeats; ++r) {
      const auto t0 = bench::Clock::now();
      for (int k = 0; k < kCalls; ++k) {
        int exifBuf[60] = {}, gpsBuf[24] = {};
        first = get_exif_data(path, type, exifBuf, gpsBuf);
      }
      best = std::min(best, bench::Since(t0) / kCalls);
    }
    const char *name = std::strrchr(path, '/');
    std::printf("ours get_exif_data %-16s %8.1f us per file (exifBuf[0] %d)\n", name ? name + 1 : path, best * 1e6,
                first);
  }
  std::printf("ours peak memory: %ld MB\n", bench::PeakMb());
  return 0;
}
