// Feature-based alignment of three 6000x4000 handheld-like exposures (moved and rotated copies
// of a rendered bracketed set): decoding, then rt_align in affine and in perspective mode on a
// fresh copy of the set, and the accuracy of the result: the residual shift of every aligned
// exposure against its unmoved original, by normalised cross-correlation on textured patches.
// The same accuracy is measured on the peer's aligned output (PPM files in the reference's
// frame) when given.
// Usage: bench_rtalign ORIG0.jpg ORIG1.jpg ORIG2.jpg MOVED0.jpg MOVED1.jpg MOVED2.jpg
//                      [PEER0.ppm PEER1.ppm PEER2.ppm]
// Exposure 2 must be the brightest and unmoved (it is the reference of both tools); the peer's
// files are in that exposure's frame, at full size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-align.h"
#include "vantelo-jpeg.h"

namespace {

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // packed RGB
};

bool ReadJpeg(const char *path, Image *img) {
  int infos[72] = {};
  if (infojpg(path, infos) < 0 || infos[2] != 3) return false;
  img->w = infos[0];
  img->h = infos[1];
  img->px.resize(size_t(img->w) * img->h * 3);
  return VLreadjpgflat(path, img->px.data()) == img->h;
}

bool ReadPpm(const char *path, Image *img) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxv = 0;
  f >> magic >> img->w >> img->h >> maxv;
  f.get();
  if (!f || magic != "P6" || maxv != 255 || img->w < 1 || img->h < 1) return false;
  img->px.resize(size_t(img->w) * img->h * 3);
  f.read(reinterpret_cast<char *>(img->px.data()), std::streamsize(img->px.size()));
  return bool(f);
}

double Lum(const unsigned char *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

double Ncc(const unsigned char *a, int aw, int ax, int ay, const unsigned char *b, int bw, int bx,
           int by, int s) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = double(s) * s;
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      const double va = Lum(a + (size_t(ay + y) * aw + ax + x) * 3);
      const double vb = Lum(b + (size_t(by + y) * bw + bx + x) * 3);
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
    }
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return cov / std::sqrt(std::max(va * vb, 1e-12));
}

// Residual shift of the s x s patch at (x, y) of `moved` against `orig` at (x + ox, y + oy):
// correlation peak over +-3 pixels, refined by a parabola per axis.
double Residual(const unsigned char *moved, int mw, const Image &orig, int x, int y, int ox,
                int oy, int s) {
  double c[7][7];
  int bi = 3, bj = 3;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) {
      c[j][i] = Ncc(moved, mw, x, y, orig.px.data(), orig.w, x + ox + i - 3, y + oy + j - 3, s);
      if (c[j][i] > c[bj][bi]) {
        bi = i;
        bj = j;
      }
    }
  auto refine = [](double l, double m, double r) {
    const double den = l - 2 * m + r;
    return den < 0 ? 0.5 * (l - r) / den : 0.0;
  };
  double dx = bi - 3, dy = bj - 3;
  if (bi > 0 && bi < 6) dx += refine(c[bj][bi - 1], c[bj][bi], c[bj][bi + 1]);
  if (bj > 0 && bj < 6) dy += refine(c[bj - 1][bi], c[bj][bi], c[bj + 1][bi]);
  return std::hypot(dx, dy);
}

// Mean and largest residual of the two moved exposures over the most textured half of a grid of
// patches inside the area (x0, y0, w, h) of the aligned frame.
void Accuracy(const char *who, const unsigned char *const aligned[3], int aw, int ah,
              const Image orig[3], int ox, int oy) {
  const int s = 128, margin = std::max(aw, ah) / 20;
  struct Patch {
    int x, y;
    double texture;
  };
  std::vector<Patch> patches;
  for (int y = margin; y + s + margin <= ah; y += (ah - 2 * margin - s) / 5)
    for (int x = margin; x + s + margin <= aw; x += (aw - 2 * margin - s) / 7) {
      double g = 0;
      for (int j = 0; j < s; j += 2)
        for (int i = 0; i + 1 < s; i += 2) {
          const unsigned char *p = &orig[2].px[(size_t(y + oy + j) * orig[2].w + x + ox + i) * 3];
          g += std::fabs(Lum(p + 3) - Lum(p));
        }
      patches.push_back(Patch{x, y, g});
    }
  std::sort(patches.begin(), patches.end(), [](const Patch &a, const Patch &b) { return a.texture > b.texture; });
  patches.resize(patches.size() / 2);
  double sum = 0, worst = 0;
  int n = 0;
  for (int e = 0; e < 2; ++e)
    for (const Patch &p : patches) {
      const double r = Residual(aligned[e], aw, orig[e], p.x, p.y, ox, oy, s);
      sum += r;
      worst = std::max(worst, r);
      ++n;
    }
  std::printf("%-5s residual over %d textured patches of 128 px: mean %.3f px, largest %.3f px\n",
              who, n, sum / n, worst);
  // The reference itself, as a check that the frames coincide (0 for a tool that leaves it).
  double ref = 0;
  for (const Patch &p : patches) ref = std::max(ref, Residual(aligned[2], aw, orig[2], p.x, p.y, ox, oy, s));
  std::printf("%-5s residual of the reference exposure: largest %.3f px\n", who, ref);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7 && argc != 10) {
    std::fprintf(stderr, "usage: %s ORIG0 ORIG1 ORIG2 MOVED0 MOVED1 MOVED2 [PEER0 PEER1 PEER2]\n", argv[0]);
    return 2;
  }
  const int threads = std::getenv("BENCH_THREADS") ? std::atoi(std::getenv("BENCH_THREADS")) : 4;
  Image orig[3], moved[3];
  double decode = 0;
  for (int e = 0; e < 3; ++e) {
    if (!ReadJpeg(argv[1 + e], &orig[e])) {
      std::fprintf(stderr, "cannot read %s\n", argv[1 + e]);
      return 1;
    }
    const auto t0 = bench::Clock::now();
    if (!ReadJpeg(argv[4 + e], &moved[e]) || moved[e].w != orig[0].w || moved[e].h != orig[0].h) {
      std::fprintf(stderr, "cannot use %s\n", argv[4 + e]);
      return 1;
    }
    decode += bench::Since(t0);
  }
  const int w = orig[0].w, h = orig[0].h;
  std::vector<unsigned char> set;
  for (Image &m : moved) {
    set.insert(set.end(), m.px.begin(), m.px.end());
    std::vector<unsigned char>().swap(m.px);
  }
  std::printf("3 exposures of %dx%d, %d threads\n", w, h, threads);
  std::printf("ours %-44s %7.3f s\n", "decode JPEG (vantelo-jpeg)", decode);

  std::vector<unsigned char> work(set.size());
  int status = 0;
  for (int persp : {0, 1}) {
    std::memcpy(work.data(), set.data(), set.size());
    int dimRes[2] = {0, 0};
    const auto t0 = bench::Clock::now();
    const int res = rt_align(threads, w / 20, h / 20, persp, 3, w, h, 3, 8, dimRes, work.data(), nullptr);
    const double t = bench::Since(t0);
    const char *mode = persp ? "rt_align, perspective" : "rt_align, affine";
    std::printf("ours %-44s %7.3f s (result %d, %d x %d)\n", mode, t, res, dimRes[0], dimRes[1]);
    std::printf("ours %-44s %7.3f s\n", persp ? "decode + rt_align, perspective" : "decode + rt_align, affine", decode + t);
    if (res < 0) {
      status = 1;
      continue;
    }
    const int aw = dimRes[0], ah = dimRes[1];
    // The reference comes back as a window of itself: its origin is the crop origin.
    const unsigned char *ref = &work[size_t(2) * aw * ah * 3];
    int ox = -1, oy = -1;
    for (int y = 0; y <= h - ah && ox < 0; ++y)
      for (int x = 0; x <= w - aw; ++x)
        if (std::memcmp(ref, &orig[2].px[(size_t(y) * w + x) * 3], size_t(aw - 1) * 3) == 0 &&
            std::memcmp(ref + size_t(ah / 2) * aw * 3, &orig[2].px[(size_t(y + ah / 2) * w + x) * 3],
                        size_t(aw - 1) * 3) == 0) {
          ox = x;
          oy = y;
          break;
        }
    if (ox < 0) {
      std::printf("ours: the reference is not a window of itself\n");
      status = 1;
      continue;
    }
    const unsigned char *aligned[3] = {&work[0], &work[size_t(aw) * ah * 3], ref};
    Accuracy("ours", aligned, aw, ah, orig, ox, oy);
  }
  std::printf("ours peak memory %ld MB (the decoded set, one copy and the originals: %zu MB)\n",
              bench::PeakMb(), 3 * set.size() >> 20);
  if (argc == 10) {
    Image peer[3];
    for (int e = 0; e < 3; ++e)
      if (!ReadPpm(argv[7 + e], &peer[e]) || peer[e].w != w || peer[e].h != h) {
        std::fprintf(stderr, "cannot use %s\n", argv[7 + e]);
        return 1;
      }
    const unsigned char *aligned[3] = {peer[0].px.data(), peer[1].px.data(), peer[2].px.data()};
    Accuracy("peer", aligned, w, h, orig, 0, 0);
  }
  return status;
}
