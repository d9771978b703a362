// Radiance RGBE reading and writing on a large image: header, whole-image read, preview read,
// whole write and strip write, each the best of three runs.
// Usage: bench_radiance IMAGE.hdr SCRATCH_FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-core.h"

using bench::Best;

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IMAGE.hdr SCRATCH_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string in = argv[1], dir = argv[2];
  float primaries[8];
  int w = 0, h = 0;
  if (!bench::RadianceSize(in.c_str(), &w, &h, primaries)) return 1;
  int infos[72] = {};
  const double mpix = static_cast<double>(w) * h / 1e6;
  // Four bytes per RGBE pixel. The cast makes the product size_t, so a large image does not
  // overflow int; back has the same size for the comparison below.
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h), back(img.size());
  // Both sides round down: 6000 x 4000 gives 750 x 500, or 1,500,000 bytes.
  std::vector<unsigned char> preview(4 * static_cast<size_t>(w / 8) * (h / 8));
  int exif[60] = {};

  const double tDim = Best([&] { return rgbe_dim(in.c_str(), primaries, infos) > 0; });
  const double tRead = Best([&] { return vl_io_read_rgbe(w, h, in.c_str(), img.data()) == h; });
  // Success here is a result above h, whereas the whole-image read must return exactly h.
  const double tPreview =
      Best([&] { return vl_io_read_preview_rgbe(w, h, w / 8, h / 8, in.c_str(), preview.data()) > h; });
  const std::string whole = dir + "/ours.hdr", strips = dir + "/strips.hdr";
  const double tWrite = Best([&] { return vl_io_rgbe_write(whole.c_str(), w, h, exif, primaries, "", img.data()) == h; });
  const int strip = 500;
  // One timed run writes every strip in order. Strip s starts at row 500 * s, so 4000 rows take s
  // from 0 to 7. A negative result ends the run as failed.
  const double tStrips = Best([&] {
    for (int s = 0; s * strip < h; ++s)
      if (vl_write_strip_rgbe(strips.c_str(), s, strip, w, h, primaries,
                              img.data() + static_cast<size_t>(s) * strip * 4 * w) < 0)
        return false;
    return true;
  });
  // Needs the file from the whole write above, so the order of these two steps is fixed.
  const double tReadOurs = Best([&] { return vl_io_read_rgbe(w, h, whole.c_str(), back.data()) == h; });
  // The pixels must survive the round trip byte for byte; on any difference the program exits
  // before printing a timing.
  if (back != img) {
    std::fprintf(stderr, "write-then-read differs\n");
    return 1;
  }
  std::printf("ours radiance %dx%d (%.1f Mpixel):\n", w, h, mpix);
  std::printf("  rgbe_dim            %8.4f s\n", tDim);
  std::printf("  read (input file)   %8.3f s  %6.1f Mpixel/s\n", tRead, mpix / tRead);
  std::printf("  read preview 1/8    %8.3f s\n", tPreview);
  std::printf("  write whole         %8.3f s  %6.1f Mpixel/s\n", tWrite, mpix / tWrite);
  std::printf("  write %d-row strips %8.3f s\n", strip, tStrips);
  std::printf("  read (our file)     %8.3f s  %6.1f Mpixel/s\n", tReadOurs, mpix / tReadOurs);
  // Adds two separate bests, the read of the input file and the whole write; they need not come
  // from the same run.
  std::printf("  read + write        %8.3f s\n", tRead + tWrite);
  return 0;
}
