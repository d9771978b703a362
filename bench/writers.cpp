// Times the file writers on a large photograph: the TIFF writer at 8 bits, 16 bits and 16 bits
// reduced to 8, and the JPEG writer at quality 95, each with a camera record, a settings packet
// and an IPTC keyword, as results are saved.
//
//   bench_writers FILE.jpg FILE.tif OUTDIR [REPEATS]
//
// FILE.jpg gives the 8-bit image, FILE.tif (16-bit) the 16-bit one. The 8-bit image is also
// written to OUTDIR/source.ppm, so that bench/writers.sh can time the peer tools on it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"
#include "vantelo-tiff.h"

using bench::Time;

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE.jpg FILE.tif OUTDIR [REPEATS]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[3];
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;

  int info[72];
  if (infojpg(argv[1], info) <= 0) return std::fprintf(stderr, "cannot read %s\n", argv[1]), 1;
  const int w = info[0], h = info[1];
  std::vector<unsigned char> rgb8(static_cast<size_t>(w) * h * 3);
  if (info[2] != 3 || VLreadjpgflat(argv[1], rgb8.data()) != h) return std::fprintf(stderr, "cannot decode\n"), 1;
  if (infotif(argv[2], 0, info) != 16 || info[0] != w || info[1] != h || info[2] != 3)
    return std::fprintf(stderr, "%s is not a 16-bit RGB TIFF of the JPEG's size\n", argv[2]), 1;
  std::vector<unsigned char> rgb16(static_cast<size_t>(w) * h * 6);
  if (VLreadtifflat(argv[2], 0, w, h, 3, 16, rgb16.data()) != h) return std::fprintf(stderr, "cannot decode\n"), 1;
  bench::WritePpm((out + "/source.ppm").c_str(), w, h, rgb8.data());
  std::printf("image %dx%d; peak memory after reading the sources: %ld MB\n", w, h, bench::PeakMb());

  int exif[60] = {}, gps[24] = {};
  std::strcpy(reinterpret_cast<char *>(exif + 23), "NIKON D70");
  std::strcpy(reinterpret_cast<char *>(exif + 39), "2024:06:01 12:34:56");
  exif[0] = 100, exif[1] = 25000, exif[5] = 200;
  gps[1] = 1, gps[13] = 1;
  unsigned char iptc[16];
  const int iptcLen = add_iptc_keyword(0, nullptr, 4, reinterpret_cast<const unsigned char *>("dusk"), iptc) + 9;
  float params[60];
  def_param(2, params);

  auto dims = [&](int bits, int to8) {
    std::vector<int> d(72, 0);
    d[0] = w, d[1] = h, d[2] = 3, d[3] = bits, d[4] = 300, d[7] = to8, d[10] = 1;
    return d;
  };
  const std::vector<int> d8 = dims(8, 0), d16 = dims(16, 0), d16to8 = dims(8, 1);
  const std::string t8 = out + "/out8.tif", t16 = out + "/out16.tif", t168 = out + "/out16to8.tif",
                    jpg = out + "/out.jpg";
  Time("TIFF 8-bit (buf2tif)", repeats, [&] {
    return buf2tif(rgb8.data(), d8.data(), w * 3, nullptr, exif, gps, iptcLen, iptc, 2, params, 0, nullptr,
                   t8.c_str()) > 0;
  });
  Time("TIFF 16-bit (buf2tif)", repeats, [&] {
    return buf2tif(rgb16.data(), d16.data(), w * 6, nullptr, exif, gps, iptcLen, iptc, 2, params, 0, nullptr,
                   t16.c_str()) > 0;
  });
  Time("TIFF 16-bit samples written as 8-bit (buf2tif)", repeats, [&] {
    return buf2tif(rgb16.data(), d16to8.data(), w * 3, nullptr, exif, gps, iptcLen, iptc, 2, params, 0, nullptr,
                   t168.c_str()) > 0;
  });
  Time("JPEG quality 95 (VLwritejpg)", repeats, [&] {
    return VLwritejpg(jpg.c_str(), 95, d8.data(), w * 3, nullptr, exif, gps, iptcLen, iptc, 2, params,
                      rgb8.data()) == h;
  });
  std::printf("peak memory after writing: %ld MB\n", bench::PeakMb());
  return 0;
}
