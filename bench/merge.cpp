// Times the HDR road of the core library on a large bracketed set: decoding the sources, the
// merge (exposures given, and estimated from the images), the ghost detection, and writing and
// reading the merged image as a Radiance file.
//
//   bench_merge DIR [REPEATS]
//
// DIR holds the 8-bit JPEG and 16-bit TIFF exposures that /work/shared/tools/make-bench-set
// renders (exp01_ev-2.jpg, exp01_ev-2.tif, ...); the EV of each exposure is read from its name.
// bench/merge.sh makes the set and runs the peer tool on the same files.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

#include "benchjpeg.h"
#include "benchutil.h"
#include "vantelo-core.h"

namespace {

using bench::Clock;
using bench::Time;

// Appends the samples of a 16-bit RGB TIFF file to dst (native 16-bit words).
bool ReadTiff16(const std::string &path, int *w, int *h, std::vector<unsigned char> &dst) {
  TIFFSetWarningHandler(nullptr);
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  uint32_t tw = 0, th = 0;
  uint16_t bps = 0, spp = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  if (bps != 16 || spp != 3 || planar != PLANARCONFIG_CONTIG) {
    TIFFClose(t);
    return false;
  }
  *w = static_cast<int>(tw);
  *h = static_cast<int>(th);
  const size_t start = dst.size(), row = static_cast<size_t>(tw) * 6;
  dst.resize(start + row * th);
  for (uint32_t y = 0; y < th; ++y)
    if (TIFFReadScanline(t, dst.data() + start + row * y, y, 0) < 0) {
      TIFFClose(t);
      return false;
    }
  TIFFClose(t);
  return true;
}

// The exposures of the set, sorted by name: (path, EV) pairs for one extension.
std::vector<std::pair<std::string, double>> ListSet(const std::string &dir, const std::string &ext) {
  std::vector<std::pair<std::string, double>> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string name = e->d_name;
      const size_t evAt = name.find("_ev");
      if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0 || evAt == std::string::npos)
        continue;
      files.emplace_back(dir + "/" + name, std::atof(name.c_str() + evAt + 3));
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool RunDepth(const std::string &dir, int bps, int repeats) {
  const auto files = ListSet(dir, bps == 8 ? ".jpg" : ".tif");
  if (files.size() < 2) {
    std::fprintf(stderr, "bench_merge: no %d-bit exposures in %s\n", bps, dir.c_str());
    return false;
  }
  const int count = static_cast<int>(files.size());
  int w = 0, h = 0;
  std::vector<unsigned char> set;
  std::vector<float> given;
  const auto t0 = Clock::now();
  for (const auto &f : files) {
    int fw = 0, fh = 0;
    const bool ok = bps == 8 ? bench::ReadJpeg(f.first, &fw, &fh, set) : ReadTiff16(f.first, &fw, &fh, set);
    if (!ok || (w && (fw != w || fh != h))) {
      std::fprintf(stderr, "bench_merge: cannot read %s (or its size differs)\n", f.first.c_str());
      return false;
    }
    w = fw;
    h = fh;
    given.push_back(static_cast<float>(std::pow(2.0, f.second)));
  }
  const std::string shape = std::to_string(count) + " x " + std::to_string(w) + "x" + std::to_string(h) + ", " +
                            std::to_string(bps) + "-bit";
  std::printf("== %s (%s)\n", shape.c_str(), bps == 8 ? "JPEG" : "TIFF");
  std::printf("ours %-44s %7.3f s\n", (std::string("decode ") + (bps == 8 ? "JPEG" : "TIFF") + " (libjpeg/libtiff)").c_str(),
              bench::Since(t0));

  const size_t pixels = static_cast<size_t>(w) * h;
  std::vector<unsigned char> out(pixels * 4);
  std::vector<float> curve(static_cast<size_t>(1) << bps), ev(count);
  float stats[3];
  Time("vl_hdr_merge, exposures given", repeats, [&] {
    ev = given;
    return vl_hdr_merge(nullptr, 0, count, w, h, 3, -1.0f, bps, 0, curve.data(), ev.data(), set.data(), stats,
                        out.data()) == h;
  });
  Time("vl_hdr_merge, exposures estimated", repeats, [&] {
    return vl_hdr_merge(nullptr, 0, count, w, h, 3, 0.0f, bps, 0, curve.data(), ev.data(), set.data(), stats,
                        out.data()) == h;
  });
  std::printf("     estimated factors:");
  for (float f : ev) std::printf(" %.3f", f);
  std::printf(" (rendered:");
  for (float f : given) std::printf(" %.3f", f);
  std::printf(")\n");

  std::vector<unsigned char> mask((pixels + 7) / 8);
  const float params[1] = {70.0f};  // detection level of strength 50
  size_t marked = 0;
  Time("vl_ghost_detect", repeats, [&] {
    std::fill(mask.begin(), mask.end(), 0);
    ev = given;
    if (vl_ghost_detect(params, count, w, h, 3, bps, -1.0f, 0, ev.data(), set.data(), mask.data()) <= 0) return false;
    marked = 0;
    for (unsigned char b : mask) marked += __builtin_popcount(b);
    return true;
  });
  std::printf("     %zu pixels marked (a static render: none expected)\n", marked);

  // The merged image of the given exposures, written and read back.
  ev = given;
  vl_hdr_merge(nullptr, 0, count, w, h, 3, -1.0f, bps, 0, curve.data(), ev.data(), set.data(), stats, out.data());
  char path[] = "/tmp/vantelo-bench-merge-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  Time("vl_io_rgbe_write", repeats, [&] { return vl_io_rgbe_write(path, w, h, nullptr, nullptr, nullptr, out.data()) == h; });
  std::vector<unsigned char> back(pixels * 4);
  Time("rgbe_dim + vl_io_read_rgbe", repeats, [&] {
    float primaries[8];
    int infos[72] = {0};
    if (rgbe_dim(path, primaries, infos) < 0 || infos[0] != w || infos[1] != h) return false;
    return vl_io_read_rgbe(w, h, path, back.data()) == h;
  });
  std::printf("     read back %s\n", back == out ? "byte-exact" : "DIFFERENT");
  std::remove(path);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [REPEATS]   (DIR from make-bench-set)\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const bool ok8 = RunDepth(argv[1], 8, repeats);
  const bool ok16 = RunDepth(argv[1], 16, repeats);
  std::printf("ours peak memory: %ld MB (both depths, buffers kept by the benchmark included)\n", bench::PeakMb());
  return ok8 && ok16 ? 0 : 1;
}
