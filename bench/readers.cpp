// Times the JPEG and TIFF readers on large photographs: a 6000x4000 JPEG decoded whole (packed
// and display layouts) and a 16-bit TIFF of the same size decoded whole and in bands of rows.
//
//   bench_readers FILE.jpg FILE.tif [REPEATS]
//
// bench/readers.sh renders the files and times djpeg on the same JPEG in the same run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchutil.h"
#include "vantelo-jpeg.h"
#include "vantelo-tiff.h"

using bench::Time;

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILE.jpg FILE.tif [REPEATS]\n", argv[0]);
    return 2;
  }
  const char *jpg = argv[1];
  const char *tif = argv[2];
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  int info[72];
  if (infojpg(jpg, info) <= 0) {
    std::fprintf(stderr, "cannot read %s\n", jpg);
    return 1;
  }
  const int w = info[0], h = info[1], spp = info[2];
  std::printf("JPEG %dx%d, %d samples\n", w, h, spp);
  std::vector<unsigned char> flat(static_cast<size_t>(w) * h * spp);
  Time("JPEG decode, packed RGB (with infojpg)", repeats, [&] {
    int again[72];
    return infojpg(jpg, again) > 0 && VLreadjpgflat(jpg, flat.data()) == h;
  });
  const int stride = (w * spp + 3) / 4 * 4;
  std::vector<unsigned char> dib(static_cast<size_t>(stride) * h);
  Time("JPEG decode, display BGR", repeats,
       [&] { return VLreadjpg4dib(jpg, stride, dib.data()) == h; });

  const int bits = infotif(tif, 0, info);
  if (bits <= 0) {
    std::fprintf(stderr, "cannot read %s\n", tif);
    return 1;
  }
  const int tw = info[0], th = info[1], tspp = info[2];
  std::printf("TIFF %dx%d, %d samples of %d bits, compression %d\n", tw, th, tspp, bits, info[7]);
  std::vector<unsigned char> image(static_cast<size_t>(tw) * th * tspp * (bits / 8));
  Time("TIFF decode, packed RGB", repeats,
       [&] { return VLreadtifflat(tif, 0, tw, th, tspp, bits, image.data()) == th; });
  Time("TIFF decode, display BGR", repeats,
       [&] { return VLreadtif4dib(tif, 0, tw, th, tw * tspp, tspp, bits, image.data()) == th; });
  const int band = (th + 15) / 16;
  std::vector<unsigned char> rows(static_cast<size_t>(tw) * band * tspp * (bits / 8));
  Time("TIFF decode in 16 bands of rows", repeats, [&] {
    for (int s = 0; s * band < th; ++s) {
      const int n = std::min(band, th - s * band);
      if (vl_read_strip_tif(tif, 0, s, band, tw, n, tspp, bits, rows.data()) != n) return false;
    }
    return true;
  });
  return 0;
}
