// The realistic fusion (the pyramid fusion followed by the local pass over the fused image and the
// brightened darkest photo) on crops of real bracketed photos: its output bytes are pinned, so
// that a rework of how the pass keeps its pyramids cannot change a single byte, for any thread
// count, in memory or out of core.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fusion_internal.h"
#include "fusion_testtools.h"
#include "realistic_internal.h"
#include "testdata.h"
#include "testjpeg.h"
#include "vantelo-core.h"

namespace {

uint64_t Fnv1a(const std::vector<unsigned char> &bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The three exposures of a real set, each cut to w x h at (x0, y0).
bool CroppedSet(const std::string &name, int x0, int y0, int w, int h, std::vector<unsigned char> *set) {
  for (int k = 1; k <= 3; ++k) {
    const std::string rel = "brackets/merianos/" + name + "/" + name + std::to_string(k) + ".jpg";
    std::vector<unsigned char> rgb;
    int W = 0, H = 0;
    if (!vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(rel), &W, &H, &rgb) || x0 + w > W || y0 + h > H)
      return false;
    for (int y = 0; y < h; ++y) {
      const unsigned char *row = rgb.data() + (static_cast<size_t>(y0 + y) * W + x0) * 3;
      set->insert(set->end(), row, row + static_cast<size_t>(w) * 3);
    }
  }
  return true;
}

struct Fusion {
  int rc = 0;
  std::vector<unsigned char> out;
};

// One realistic fusion of a 3-photo set with the callers' result sizing; out of core when
// `dir` is given.
Fusion Realistic(std::vector<unsigned char> set, int w, int h, const std::vector<float> &cells, int bpsOut, int threads,
              const std::string &dir = "") {
  std::vector<float> params(60, 0.0f);
  for (size_t i = 0; i < cells.size(); ++i) params[i] = cells[i];
  params[9] = 1.0f;
  dim_param_struct d{};
  d.wImage = w, d.hImage = h, d.spp = 3, d.bpsIn = 8, d.bpsOut = bpsOut, d.rowIn = d.rowOut = 3 * w;
  Fusion r;
  r.rc = vl_fusiontest::FuseSet(set, 3, d, params.data(), threads, dir, &r.out);
  if (!dir.empty())
    for (const char *f : {"/src", "/w", "/p"}) unlink((dir + f).c_str());
  return r;
}

TEST(RealisticPass, PinnedBytesOfRealSetsForEveryThreadCount) {
  struct Case {
    const char *set;
    int x0, y0, w, h;
    std::vector<float> cells;  // the first cells of the settings block (realistic mode is set)
    int bpsOut;
    uint64_t hash;
  };
  // Interior's defaults; highlights up (shadows of the fused image brightened) and down (the dark
  // photo's highlights darkened), with depth and shadows; the alternative weight tables with a
  // dynamic-range correction; a 16-bit result.
  const Case cases[] = {
      {"Flowers", 301, 157, 333, 221, {0, 0, 0, 0, 0, 0, 0, 0, 2}, 8, 0xdad94a1a1611abebull},
      {"OldHouse", 40, 300, 417, 263, {0, 4, 0, 0, 0, 0, 0, 0, 2}, 8, 0xac5f5239aac75294ull},
      {"SeaRock", 600, 20, 389, 301, {-3, -5, 3, 2, 0, 0, 1, 0, 4}, 8, 0x208eaf7034ca89d7ull},
      {"OldHouse", 500, 100, 271, 199, {2, 2, -2, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 300, 0, 0, 1}, 8, 0x4e3dba855f73a9b8ull},
      {"Flowers", 0, 0, 360, 240, {0, -2, 0, 0, 0, 0, 0, 0, 2}, 16, 0x84422e0bd353aec2ull},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.set) + " at " + std::to_string(c.x0) + "," + std::to_string(c.y0));
    VANTELO_REQUIRE_DATA(std::string("brackets/merianos/") + c.set + "/" + c.set + "1.jpg");
    std::vector<unsigned char> set;
    ASSERT_TRUE(CroppedSet(c.set, c.x0, c.y0, c.w, c.h, &set));
    for (int threads : {1, 3, 8}) {
      const Fusion r = Realistic(set, c.w, c.h, c.cells, c.bpsOut, threads);
      ASSERT_GT(r.rc, 0) << threads << " threads";
      EXPECT_EQ(Fnv1a(r.out), c.hash) << threads << " threads: 0x" << std::hex << Fnv1a(r.out);
    }
  }
  // Out of core the local pass takes scratch of its own, with the same result.
  const Case &c = cases[2];
  std::vector<unsigned char> set;
  if (!CroppedSet(c.set, c.x0, c.y0, c.w, c.h, &set)) return;
  const std::string dir = vantelo_test::ScratchDir();
  const Fusion r = Realistic(set, c.w, c.h, c.cells, c.bpsOut, 4, dir);
  ASSERT_GT(r.rc, 0);
  EXPECT_EQ(Fnv1a(r.out), c.hash) << "out of core: 0x" << std::hex << Fnv1a(r.out);
}

// The local pass as the fusion entry runs it against the general one, on the same two images:
// same return, same output rows (padding included), for its thread counts.
TEST(RealisticPass, SameBytesAsTheGeneralLocalPass) {
  vl_internal::InterpolationInterval.store(85);
  std::vector<unsigned char> real;
  const bool haveReal = vantelo_test::HaveData("brackets/merianos/SeaRock/SeaRock1.jpg") &&
                        CroppedSet("SeaRock", 500, 300, 203, 151, &real);
  if (!haveReal) GTEST_SKIP() << "test data not found";
  const int W = 203, H = 151;
  const size_t frame = static_cast<size_t>(W) * H * 3;
  // Image 0 the middle exposure, image 1 the dark one, or the mean of a pixel's samples of either
  // for one-sample images.
  auto Pair = [&](int spp, int w, int h) {
    std::vector<unsigned char> two(2 * static_cast<size_t>(w) * h * spp);
    const unsigned char *src[2] = {real.data() + frame, real.data()};
    for (int k = 0; k < 2; ++k)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const unsigned char *px = src[k] + (static_cast<size_t>(y) * W + x) * 3;
          unsigned char *o = two.data() + ((static_cast<size_t>(k) * h + y) * w + x) * spp;
          if (spp == 3)
            o[0] = px[0], o[1] = px[1], o[2] = px[2];
          else
            o[0] = static_cast<unsigned char>((px[0] + px[1] + px[2]) / 3);
        }
    return two;
  };
  struct Case {
    const char *what;
    int spp, w, h, bpsOut, isBGR, pad;
    float p1, p14, p17;
    bool flat;         // image 1 at one luminance that no sampled luminance is near: no sampling
    bool ownPyramid;   // the pass allocates its result pyramid
    bool workArea;     // its scratch comes from a work area full of stale bytes
  };
  const Case cases[] = {
      {"colour", 3, W, H, 8, 0, 0, 0, 0, 0, false, false, false},
      {"shadows brightened, BGR, padded rows", 3, W, H, 8, 1, 7, 3, 0, 0, false, false, false},
      {"highlights darkened, range correction, 16 bits", 3, W, H, 16, 0, 0, -4, 500, 1, false, true, true},
      {"one sample", 1, W, H, 8, 0, 0, 2, 0, 0, false, false, false},
      {"one sample, 16 bits", 1, W, H, 16, 0, 5, -2, 0, 1, false, true, false},
      {"no luminance sampled", 3, W, H, 8, 0, 0, 0, 0, 0, true, true, true},
      {"one level", 3, 200, 6, 8, 0, 0, 1, 0, 0, false, true, false},
      {"too small to sample", 3, 9, 5, 8, 0, 0, 0, 0, 0, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<unsigned char> images = Pair(c.spp, c.w, c.h);
    if (c.flat)
      std::fill(images.begin() + static_cast<ptrdiff_t>(images.size() / 2), images.end(), 40);
    std::vector<float> params(60, 0.0f);
    params[1] = c.p1, params[10] = 5.625f, params[14] = c.p14, params[17] = c.p17, params[18] = 1;
    dim_param_struct d{};
    d.wImage = c.w, d.hImage = c.h, d.spp = c.spp, d.bpsIn = 8, d.bpsOut = c.bpsOut, d.isBGR = c.isBGR;
    d.rowOut = c.w * c.spp + c.pad;
    const size_t outBytes = std::max<size_t>(2 * c.spp * pyram_len(c.w, c.h),
                                             static_cast<size_t>(d.rowOut) * c.h * (c.bpsOut / 8) + 16);
    auto Pass = [&](bool general, int threads, std::vector<unsigned char> *out) {
      std::vector<unsigned char> imgs = images;
      std::vector<unsigned short> pyramid(c.ownPyramid ? 0 : c.spp * pyram_len2(c.w, c.h), 0);
      out->assign(outBytes, 0);
      optim_param_struct o{};
      o.nbProc = threads;
      unsigned short *pb = c.ownPyramid ? nullptr : pyramid.data();
      std::vector<char> work(c.workArea ? 16 * 3 * pyram_len2(c.w, c.h) : 0, static_cast<char>(0xAB));
      char *wa = c.workArea ? work.data() : nullptr;
      const int rc = general ? vl_fusion_local(2, nullptr, params.data(), imgs.data(), nullptr, nullptr, d, o, pb,
                                               work.size(), wa, out->data())
                             : vl_internal::RealisticLocalPass(2, nullptr, params.data(), imgs.data(), nullptr,
                                                               nullptr, d, o, pb, work.size(), wa, out->data());
      out->resize(static_cast<size_t>(d.rowOut) * c.h * (c.bpsOut / 8));
      // Padding bytes stay as the caller left them.
      return rc;
    };
    std::vector<unsigned char> ref, got;
    const int rcRef = Pass(true, 2, &ref);
    ASSERT_EQ(rcRef, c.h);
    for (int threads : {1, 5}) {
      EXPECT_EQ(Pass(false, threads, &got), rcRef) << threads << " threads";
      if (c.pad == 0) {
        EXPECT_TRUE(got == ref) << threads << " threads";
        continue;
      }
      for (int y = 0; y < c.h; ++y) {
        const size_t at = static_cast<size_t>(y) * d.rowOut * (c.bpsOut / 8);
        const size_t len = static_cast<size_t>(c.w) * c.spp * (c.bpsOut / 8);
        ASSERT_TRUE(std::equal(got.begin() + at, got.begin() + at + len, ref.begin() + at))
            << threads << " threads, row " << y;
      }
    }
  }
}

}  // namespace
