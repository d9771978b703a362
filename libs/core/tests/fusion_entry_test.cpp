// Exposure fusion entry (Natural and Realistic, in memory and out of core), the local pass's
// sampled levels, the classic blends and the tiled smoothing.
#include <omp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fusion_internal.h"
#include "fusion_testtools.h"
#include "testdata.h"
#include "testjpeg.h"
#include "vantelo-core.h"

void vl_set_scratch_allocator(void *(*)(size_t));
void vl_set_thread_starter(int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *));

namespace {

int FailEveryStart(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return 11; }
std::atomic<int> g_starts{0};
int FailSecondStart(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *r) {
  if (g_starts.fetch_add(1) % 2 == 1) return 11;
  return pthread_create(t, a, f, r);
}

struct ThreadStarter {
  explicit ThreadStarter(int (*s)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)) {
    vl_set_thread_starter(s);
  }
  ~ThreadStarter() { vl_set_thread_starter(nullptr); }
};

// A smooth test scene with detail: gradient plus texture, exposed at `ev` stops (8-bit, 3 samples).
std::vector<unsigned char> Scene(int w, int h, float ev) {
  std::vector<unsigned char> img(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float base = 0.02f + 0.9f * x / w + 0.05f * std::sin(y * 0.7f) * std::cos(x * 0.5f);
      for (int c = 0; c < 3; ++c) {
        float v = base * std::pow(2.0f, ev) * (0.8f + 0.1f * c);
        v = std::pow(std::min(1.0f, std::max(0.0f, v)), 1.0f / 2.2f);
        img[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<unsigned char>(v * 255.0f + 0.5f);
      }
    }
  return img;
}

std::vector<unsigned char> Set(const std::vector<std::vector<unsigned char>> &photos) {
  std::vector<unsigned char> all;
  for (auto &p : photos) all.insert(all.end(), p.begin(), p.end());
  return all;
}

dim_param_struct Dims(int w, int h, int bpsIn, int bpsOut, int spp = 3) {
  dim_param_struct d{};
  d.wImage = w, d.hImage = h, d.spp = spp, d.bpsIn = bpsIn, d.bpsOut = bpsOut, d.rowIn = w * spp, d.rowOut = w * spp;
  return d;
}

struct Fused {
  int rc = 0;
  std::vector<unsigned char> out;  // the output image only
  std::vector<float> params;
};

// Fuses with a result buffer of exactly 2 x spp x pyram_len(w, h) bytes (the callers' sizing).
Fused Fuse(std::vector<unsigned char> set, int n, int w, int h, std::vector<float> params, int nbProc,
           const std::string &tempDir = "", int bpsIn = 8, int bpsOut = 8) {
  params.resize(60, 0.0f);
  Fused f;
  f.rc = vl_fusiontest::FuseSet(set, n, Dims(w, h, bpsIn, bpsOut), params.data(), nbProc, tempDir, &f.out);
  f.params = params;
  return f;
}

std::string TempDir() {
  char tmpl[] = "/tmp/vl-fusion-XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}
void RemoveDir(const std::string &d) {
  for (const char *f : {"/src", "/w", "/p"}) unlink((d + f).c_str());
  rmdir(d.c_str());
}

TEST(FusionEntry, IdenticalExposuresComeBackWithoutContrastBoost) {
  const int w = 64, h = 48;
  auto img = Scene(w, h, 0.0f);
  Fused f = Fuse(Set({img, img, img}), 3, w, h, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  ASSERT_EQ(f.rc, w * h * 3);
  int worst = 0;
  for (size_t i = 0; i < img.size(); ++i) worst = std::max(worst, std::abs(f.out[i] - img[i]));
  EXPECT_LE(worst, 2);
}

TEST(FusionEntry, ThreadsAndOutOfCoreGiveTheSameBytes) {
  const int w = 97, h = 230;  // odd sizes, and enough rows for banded levels
  auto set = Set({Scene(w, h, -2), Scene(w, h, 0), Scene(w, h, 2)});
  for (float realistic : {0.0f, 1.0f}) {
    SCOPED_TRACE(realistic);
    std::vector<float> params = {2, 1, 3, 0, 0, 0, 0, 0, 6, realistic};
    Fused ref = Fuse(set, 3, w, h, params, 1);
    ASSERT_GT(ref.rc, 0);
    for (int threads : {3, 8, 40}) {
      Fused t = Fuse(set, 3, w, h, params, threads);
      EXPECT_EQ(t.rc, ref.rc);
      EXPECT_TRUE(t.out == ref.out) << threads << " threads";
    }
    const std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    Fused disk = Fuse(set, 3, w, h, params, 4, dir);
    EXPECT_EQ(disk.rc, ref.rc);
    EXPECT_TRUE(disk.out == ref.out) << "out of core";
    EXPECT_EQ(access((dir + "/src").c_str(), F_OK), 0) << "the source copy was written";
    RemoveDir(dir);
  }
}

TEST(FusionEntry, RealisticWritesBackItsSlotsOnlyOnSuccess) {
  const int w = 40, h = 32;
  auto set = Set({Scene(w, h, -2), Scene(w, h, 0), Scene(w, h, 2)});
  std::vector<float> params(60, 0.0f);
  params[0] = 3, params[1] = 2, params[2] = 4, params[9] = 1;
  Fused ok = Fuse(set, 3, w, h, params, 2);
  ASSERT_EQ(ok.rc, h);
  EXPECT_EQ(ok.params[0], 0.0f);
  EXPECT_EQ(ok.params[1], 2.0f);
  EXPECT_EQ(ok.params[2], 0.0f);
  EXPECT_EQ(ok.params[10], 5.625f);
  EXPECT_EQ(ok.params[18], 1.0f);
  EXPECT_EQ(vl_internal::InterpolationInterval.load(), 85);

  // Refused inputs leave the block as it was.
  struct Case {
    int bpsIn, bpsOut, fusionDepth, expected;
  } cases[] = {{32, 32, 32, -2}, {32, 8, 16, -2}, {8, 32, 16, -2}, {8, 8, 32, -2}};
  for (const Case &c : cases) {
    std::vector<float> p = params;
    optim_param_struct o{};
    std::vector<unsigned char> res(2 * 3 * pyram_len(w, h) * 2), copy = set;
    copy.resize(copy.size() * 4);
    EXPECT_EQ(vl_fusion5(o, nullptr, p.data(), nullptr, 3, Dims(w, h, c.bpsIn, c.bpsOut), 16, c.fusionDepth, 0, 0,
                         nullptr, nullptr, copy.data(), nullptr, nullptr, 0, res.data()),
              c.expected);
    EXPECT_TRUE(p == params);
  }
  // One 8-bit photo has no room for the local pass's two images.
  std::vector<float> p = params;
  Fused one = Fuse(Scene(w, h, 0), 1, w, h, p, 1);
  EXPECT_EQ(one.rc, -1);
  EXPECT_TRUE(one.params == p);
}

TEST(FusionEntry, BlackDarkestPhotoAndSixteenBitPhotos) {
  const int w = 48, h = 40;
  std::vector<unsigned char> black(static_cast<size_t>(w) * h * 3, 0);
  std::vector<float> params = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Fused f = Fuse(Set({Scene(w, h, 1), black, Scene(w, h, 2)}), 3, w, h, params, 2);
  EXPECT_EQ(f.rc, h);
  // 16-bit photos into 16-bit output: same picture as their 8-bit versions, within rounding.
  auto set8 = Set({Scene(w, h, -2), Scene(w, h, 0), Scene(w, h, 2)});
  std::vector<unsigned char> set16(set8.size() * 2);
  for (size_t i = 0; i < set8.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(set8[i] * 257);
    std::memcpy(&set16[2 * i], &v, 2);
  }
  for (float realistic : {0.0f, 1.0f}) {
    std::vector<float> q = {0, 0, 0, 0, 0, 0, 0, 0, 0, realistic};
    Fused a = Fuse(set8, 3, w, h, q, 1), b = Fuse(set16, 3, w, h, q, 1, "", 16, 16);
    ASSERT_GT(a.rc, 0);
    ASSERT_EQ(b.rc, a.rc);
    int worst = 0;
    for (size_t i = 0; i < a.out.size(); ++i) {
      uint16_t v;
      std::memcpy(&v, &b.out[2 * i], 2);
      worst = std::max(worst, std::abs((v >> 8) - a.out[i]));
    }
    EXPECT_LE(worst, 3) << realistic;
  }
}

TEST(FusionEntry, BackupAndSetsTooSmallForDisk) {
  const int w = 40, h = 30;
  const std::vector<unsigned char> photos = Set({Scene(w, h, -2), Scene(w, h, 0), Scene(w, h, 2)});
  std::vector<unsigned char> set = photos, backup(2 * w * h * 3), res(2 * 3 * pyram_len(w, h));
  std::vector<float> params(60, 0.0f);
  params[9] = 1;
  optim_param_struct o{};
  o.nbProc = 2;
  ASSERT_EQ(vl_fusion5(o, nullptr, params.data(), nullptr, 3, Dims(w, h, 8, 8), 16, 16, 0, 0, nullptr, backup.data(),
                       set.data(), nullptr, nullptr, 0, res.data()),
            h);
  EXPECT_TRUE(std::equal(backup.begin(), backup.end(), photos.begin()));
  EXPECT_TRUE(std::equal(backup.begin(), backup.end(), set.begin())) << "the photos' start is put back";
  // Two 8-bit photos stay in memory: no temporary file is created.
  const std::string dir = TempDir();
  Fused f = Fuse(Set({Scene(w, h, -1), Scene(w, h, 1)}), 2, w, h, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, dir);
  EXPECT_EQ(f.rc, w * h * 3);
  EXPECT_NE(access((dir + "/src").c_str(), F_OK), 0);
  RemoveDir(dir);
}

TEST(FusionEntry, SizesAndSmallImages) {
  EXPECT_EQ(pyram_len(4, 4), 16u + 4u);
  uint64_t levels = 0;
  for (int r = 0, lw = 512, lh = 768; r <= 8; ++r, lw = (lw + 1) / 2, lh = (lh + 1) / 2)
    levels += static_cast<uint64_t>(lw) * lh;
  EXPECT_EQ(pyram_len(512, 768), levels);
  // The realistic pass fits its two image pyramids where the callers' sizing says.
  EXPECT_LE(2 * pyram_len(6000, 4000), 3 * pyram_len2(6000, 4000));
  size_t len = 0;
  dim_param_struct d = Dims(10, 10, 8, 8);
  EXPECT_EQ(mem4fusion(1, 3, d, 16, 16, &len), 1);
  EXPECT_EQ(len, 2 * 150u * 3 + (150u + 200u) * 2);
  EXPECT_EQ(mem4fusion(3, 3, d, 16, 16, &len), -1);
  // Shorter side below 4: no level, nothing written.
  Fused tiny = Fuse(Set({Scene(9, 3, 0), Scene(9, 3, 1)}), 2, 9, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  EXPECT_EQ(tiny.rc, 0);
}

TEST(FusionLocal, StatsSampleEvery85AtInterval85) {
  vl_internal::InterpolationInterval.store(85);
  const int w = 32, h = 32, n = w * h;
  const int nLevels = 4;
  const size_t slot = pyram_len(w, h);
  std::vector<unsigned char> pyr(2 * slot * 3, 0);
  std::vector<unsigned short> wp(2 * slot, 16000);
  // Image 1: a ramp over all luminances at level 0 and above.
  for (size_t p = 0; p < slot; ++p)
    for (int c = 0; c < 3; ++c) pyr[(slot + p) * 3 + c] = static_cast<unsigned char>(p % 256);
  int s[4];
  short w1[4][2], w0[4][2];
  long long off[4][2];
  std::vector<unsigned char> scratch(2 * n * 3);
  const int valid = fusion_stats(nLevels, w, h, 3, scratch.data(), wp.data(), pyr.data(), 0, s, w1, w0, off);
  EXPECT_EQ(valid, 4);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 85);
  EXPECT_EQ(s[2], 170);
  EXPECT_EQ(s[3], 255);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(w1[k][0], 16000, 2);
    EXPECT_EQ(off[k][0], static_cast<long long>(k) * slot * 3);
  }
}

TEST(FusionLocal, SampledBandsSurviveThreadsThatCannotStart) {
  const int w = 50, h = 420;
  std::vector<unsigned char> scratch(2 * w * h * 3);
  for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = static_cast<unsigned char>((i * 7) % 256);
  std::vector<short> sampled(4 * w * h * 3);
  for (size_t i = 0; i < sampled.size(); ++i) sampled[i] = static_cast<short>(i % 3000);
  const int s[4] = {0, 85, 170, 255};
  const long long off[4][2] = {{0, 0}, {w * h * 3, 0}, {2 * w * h * 3, 0}, {3 * w * h * 3, 0}};
  std::vector<float> params(60, 0.0f);
  params[18] = 1;
  optim_param_struct o{};
  o.nbProc = 1;
  std::vector<short> ref(w * h * 3, 0), got(w * h * 3, 0);
  EXPECT_EQ(fusion_process_sampled_level(w, h, 0, params.data(), 0, scratch.data(), Dims(w, h, 8, 8), o, s, &off[0][0],
                                         sampled.data(), ref.data()),
            h);
  o.nbProc = 4;
  for (auto starter : {&FailEveryStart, &FailSecondStart}) {
    ThreadStarter guard(starter);
    std::fill(got.begin(), got.end(), 0);
    fusion_process_sampled_level(w, h, 0, params.data(), 0, scratch.data(), Dims(w, h, 8, 8), o, s, &off[0][0],
                                 sampled.data(), got.data());
    EXPECT_TRUE(got == ref);
  }
  // A realistic fusion whose precalculation threads cannot start keeps every sampled level.
  // (So does the row-band blend of the pyramid stage: 150 rows make bands.)
  auto set = Set({Scene(64, 150, -2), Scene(64, 150, 0), Scene(64, 150, 2)});
  std::vector<float> p = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Fused a = Fuse(set, 3, 64, 150, p, 1);
  Fused b;
  {
    ThreadStarter guard(&FailSecondStart);
    b = Fuse(set, 3, 64, 150, p, 4);
  }
  EXPECT_EQ(a.rc, 150);
  EXPECT_TRUE(a.out == b.out);
}

TEST(FusionLocal, ResidualInsideTheSampledRangeNeedsNoWindow) {
  // At level 20 a window would take 3 x 2^21 pixels a side; with every luminance inside the
  // sampled range none is allocated and the level is interpolated.
  const int W = 8, H = 8;
  std::vector<unsigned short> wp(2 * pyram_len(W, H), 1000);
  std::vector<unsigned char> images(2 * W * H * 3, 90), scratch(2 * 3, 200);
  const int s[4] = {0, 85, 170, 255};
  const long long off[4][2] = {{0, 0}, {3, 0}, {6, 0}, {9, 0}};
  const short sampled[12] = {100, 100, 100, 200, 200, 200, 300, 300, 300, 400, 400, 400};
  std::vector<float> params(60, 0.0f);
  params[18] = 1;
  short out[3] = {0, 0, 0};
  ASSERT_EQ(fusion_process_level(2, 1, 1, 20, 1, params.data(), Dims(W, H, 8, 8), 0, wp.data(), images.data(),
                                 scratch.data(), 0, s, &off[0][0], sampled, out),
            1);
  // Luminance (51 + 179 + 25) x 200 >> 8 = 199 lies between 170 and 255: (255 - 199) / 85 of the
  // third pyramid.
  const float hh = 56.0f / 85.0f;
  EXPECT_EQ(out[0], static_cast<int>(static_cast<double>(300.0f * hh) + 400.0 * (1.0 - static_cast<double>(hh))));
}

TEST(FusionLocal, ExactPathOutsideTheSampledRange) {
  // A smaller interval leaves luminances outside the sampled range: those pixels take the exact
  // local coefficient, computed on the calling thread with windows allocated on demand.
  vl_internal::InterpolationInterval.store(40);
  const int w = 40, h = 36;
  auto img0 = Scene(w, h, 0), img1 = Scene(w, h, -1);
  std::vector<unsigned char> images = Set({img0, img1});
  std::vector<float> params(60, 0.0f);
  params[10] = 5.625f, params[18] = 1;
  std::vector<unsigned char> out(2 * 3 * pyram_len(w, h));
  optim_param_struct o{};
  o.nbProc = 2;
  const int rc = vl_fusion_local(2, nullptr, params.data(), images.data(), nullptr, nullptr, Dims(w, h, 8, 8), o,
                                 nullptr, 0, nullptr, out.data());
  ASSERT_EQ(rc, h);
  // The blend of two versions of one scene stays between them, near its mean.
  int worst = 0;
  for (size_t i = 0; i < img0.size(); ++i) {
    const int lo = std::min(img0[i], img1[i]) - 12, hi = std::max(img0[i], img1[i]) + 12;
    if (out[i] < lo || out[i] > hi) ++worst;
  }
  EXPECT_LT(worst, static_cast<int>(img0.size() / 50));
  // Hard black and white blocks: windows hold far pixels and need the window pyramid. One that
  // cannot be had fails the level, and the local pass with it.
  std::vector<unsigned char> checker(img0.size());
  for (size_t i = 0; i < checker.size(); ++i) checker[i] = ((i / 3 % w) / 3 + (i / 3 / w) / 3) % 2 ? 255 : 0;
  std::vector<unsigned char> again = Set({img0, checker});
  EXPECT_EQ(vl_fusion_local(2, nullptr, params.data(), again.data(), nullptr, nullptr, Dims(w, h, 8, 8), o, nullptr, 0,
                            nullptr, out.data()),
            h);
  again = Set({img0, checker});
  vl_set_scratch_allocator([](size_t) -> void * { return nullptr; });
  EXPECT_EQ(vl_fusion_local(2, nullptr, params.data(), again.data(), nullptr, nullptr, Dims(w, h, 8, 8), o, nullptr, 0,
                            nullptr, out.data()),
            -4);
  vl_set_scratch_allocator(nullptr);
  vl_internal::InterpolationInterval.store(85);
}

// Local contrast: mean absolute difference to the 5 x 5 box mean of the luminance.
double LocalContrast(const std::vector<unsigned char> &img, int w, int h, const std::vector<char> &sel) {
  std::vector<double> lum(static_cast<size_t>(w) * h);
  for (size_t p = 0; p < lum.size(); ++p) lum[p] = 0.299 * img[3 * p] + 0.587 * img[3 * p + 1] + 0.114 * img[3 * p + 2];
  double sum = 0;
  long cnt = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      if (!sel[static_cast<size_t>(y) * w + x]) continue;
      double m = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) m += lum[static_cast<size_t>(y + dy) * w + x + dx];
      sum += std::fabs(lum[static_cast<size_t>(y) * w + x] - m / 25);
      ++cnt;
    }
  return cnt ? sum / cnt : 0;
}

TEST(FusionRealSets, NaturalShowsDetailWhereTheMiddleExposureHasNone) {
  for (const char *name : {"Flowers", "OldHouse", "SeaRock"}) {
    SCOPED_TRACE(name);
    const std::string dir = std::string("brackets/merianos/") + name + "/" + name;
    VANTELO_REQUIRE_DATA(dir + "1.jpg");
    std::vector<std::vector<unsigned char>> photos(3);
    int w = 0, h = 0;
    std::vector<double> mean(3);
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(dir + std::to_string(k + 1) + ".jpg"), &w, &h,
                                              &photos[k]));
      for (unsigned char v : photos[k]) mean[k] += v;
    }
    int mid = 0;
    for (int k = 0; k < 3; ++k)
      if ((mean[k] - mean[(k + 1) % 3]) * (mean[k] - mean[(k + 2) % 3]) <= 0) mid = k;
    const std::vector<unsigned char> &m = photos[mid];
    std::vector<int> lum(static_cast<size_t>(w) * h);
    std::vector<int> hist(256, 0);
    for (size_t p = 0; p < lum.size(); ++p)
      ++hist[lum[p] = (54 * m[3 * p] + 183 * m[3 * p + 1] + 19 * m[3 * p + 2]) >> 8];
    int lo = 0, hi = 255;
    for (long run = 0; lo < 255 && (run += hist[lo]) < static_cast<long>(lum.size()) / 10;) ++lo;
    for (long run = 0; hi > 0 && (run += hist[hi]) < static_cast<long>(lum.size()) / 10;) --hi;
    std::vector<char> dark(lum.size()), bright(lum.size());
    for (size_t p = 0; p < lum.size(); ++p) dark[p] = lum[p] <= lo, bright[p] = lum[p] >= hi;
    // Local contrast 5: the usual setting, which lifts every Laplacian level a little.
    Fused f = Fuse(Set(photos), 3, w, h, {0, 0, 0, 0, 0, 0, 0, 0, 5}, 4);
    ASSERT_EQ(f.rc, w * h * 3);
    EXPECT_GT(LocalContrast(f.out, w, h, dark), LocalContrast(m, w, h, dark));
    EXPECT_GT(LocalContrast(f.out, w, h, bright), LocalContrast(m, w, h, bright));
    // No halo or seam: the fusion stays near the middle exposure's large-scale brightness (means
    // of 40 x 40 blocks differ smoothly: no block jumps against its neighbours).
    const int B = 40;
    std::vector<double> diff;
    for (int by = 0; by + B <= h; by += B)
      for (int bx = 0; bx + B <= w; bx += B) {
        double d = 0;
        for (int y = by; y < by + B; ++y)
          for (int x = bx; x < bx + B; ++x)
            for (int c = 0; c < 3; ++c)
              d += f.out[(static_cast<size_t>(y) * w + x) * 3 + c] - m[(static_cast<size_t>(y) * w + x) * 3 + c];
        diff.push_back(d / (B * B * 3));
      }
    for (double d : diff) EXPECT_LT(std::fabs(d), 90.0);

    // The classic blends: same size, using the tonal range.
    dim_param_struct dp = Dims(w, h, 8, 8);
    std::vector<unsigned char> set = Set(photos), out(static_cast<size_t>(w) * h * 3);
    std::vector<float> params(60, 0.0f);
    params[2] = 6;
    auto Range = [&](const char *what, int rc) {
      EXPECT_EQ(rc, h) << what;
      int mn = 255, mx = 0;
      for (unsigned char v : out) mn = std::min<int>(mn, v), mx = std::max<int>(mx, v);
      EXPECT_LT(mn, 40) << what;
      EXPECT_GT(mx, 215) << what;
    };
    Range("average", moyenne(1, params.data(), nullptr, 3, set.data(), out.data(), dp));
    std::vector<unsigned char> mask(2 * static_cast<size_t>(w) * h);
    Range("auto", hsauto(3, w, h, w * 3, 0, 8, 8, 3, mask.data(), set.data(), out.data()));
    Range("intensive", vl_combi_intensive(4, params.data(), nullptr, 3, 0, set.data(), dp, out.data()));
    Range("two images", vl_combi_2images(3, 0, 2, w, h, w * 3, 0, 8, 8, 3, set.data(), out.data()));
  }
}

TEST(ClassicBlends, KnownValuesAndDepthPairs) {
  const int w = 5, h = 4, n = w * h * 3;
  std::vector<unsigned char> set(2 * n);
  for (int i = 0; i < n; ++i) set[i] = 10, set[n + i] = 21;
  dim_param_struct d = Dims(w, h, 8, 8);
  std::vector<unsigned char> out8(n), out16(2 * n);
  ASSERT_EQ(moyenne(1, nullptr, nullptr, 2, set.data(), out8.data(), d), h);
  EXPECT_EQ(out8[7], 15);
  d.bpsOut = 16;
  ASSERT_EQ(moyenne(1, nullptr, nullptr, 2, set.data(), out16.data(), d), h);
  uint16_t v;
  std::memcpy(&v, &out16[14], 2);
  EXPECT_EQ(v, 31 * 256 / 2);
  // 16-bit photos into 8-bit output are read by their high bytes: every blend writes bytes only.
  std::vector<unsigned char> set16(4 * n);
  for (int i = 0; i < 2 * n; ++i) {
    const uint16_t s = static_cast<uint16_t>((i < n ? 100 : 200) * 256 + 77);
    std::memcpy(&set16[2 * i], &s, 2);
  }
  std::vector<unsigned char> guard(n + 16, 0xEE);
  d = Dims(w, h, 16, 8);
  EXPECT_EQ(moyenne(1, nullptr, nullptr, 2, set16.data(), guard.data(), d), h);
  EXPECT_EQ(guard[0], 150);
  EXPECT_EQ(guard[n], 0xEE);
  std::vector<unsigned char> mask(2 * w * h);
  EXPECT_EQ(hsauto(2, w, h, w * 3, 0, 16, 8, 3, mask.data(), set16.data(), guard.data()), h);
  EXPECT_EQ(guard[n], 0xEE);
  EXPECT_EQ(vl_combi_2images(2, 0, 1, w, h, w * 3, 0, 16, 8, 3, set16.data(), guard.data()), h);
  EXPECT_EQ(guard[n], 0xEE);
  std::vector<float> params(60, 0.0f);
  EXPECT_EQ(vl_combi_intensive(1, params.data(), nullptr, 2, 0, set16.data(), d, guard.data()), h);
  EXPECT_EQ(guard[n], 0xEE);
  EXPECT_EQ(moyenne(1, nullptr, nullptr, 2, set.data(), out8.data(), Dims(w, h, 32, 8)), 0);
  EXPECT_EQ(moyenne(1, nullptr, nullptr, 2, set.data(), out8.data(), Dims(w, h, 8, 32)), -2);
  // Two identical photos: the picture itself, red and blue exchanged under isBGR.
  std::vector<unsigned char> one(n);
  for (int i = 0; i < n; ++i) one[i] = static_cast<unsigned char>(i * 5);
  std::vector<unsigned char> two = Set({one, one});
  ASSERT_EQ(vl_combi_2images(2, 0, 1, w, h, w * 3, 1, 8, 8, 3, two.data(), out8.data()), h);
  for (int p = 0; p < w * h; ++p) {
    EXPECT_EQ(out8[3 * p], one[3 * p + 2]);
    EXPECT_EQ(out8[3 * p + 1], one[3 * p + 1]);
  }
  // hsauto with a null mask works in the photos; a mean of 128 under a mask of 128 gives 127.
  std::vector<unsigned char> grey(3 * 64 * 64, 128);
  std::vector<unsigned char> g8(3 * 64 * 64);
  // luminance 128 -> mask 127; the soft light of 128 under 127 is 127 (8-bit arithmetic)
  ASSERT_EQ(hsauto(1, 64, 64, 64 * 3, 0, 8, 8, 3, nullptr, grey.data(), g8.data()), 64);
  EXPECT_EQ(g8[3 * (30 * 64 + 30)], 127);
}

// Average, Auto and Intensive run in row bands: 1, 3 and 8 threads give the same bytes on real
// photos (cropped to odd sizes, and whole) and on an image with fewer rows than threads, for
// 8-bit, 16-bit and mixed depths; Auto with and without its own mask buffer.
TEST(ClassicBlends, SameBytesForEveryThreadCount) {
  struct Case {
    std::string name;
    int w, h;
    std::vector<unsigned char> set;  // three 8-bit photos
  };
  std::vector<Case> cases;
  {
    std::vector<unsigned char> tiny(3 * 7 * 2 * 3);
    for (size_t i = 0; i < tiny.size(); ++i) tiny[i] = static_cast<unsigned char>(i * 37 % 251);
    cases.push_back({"7x2", 7, 2, tiny});
  }
  const std::string dir = "brackets/merianos/Flowers/Flowers";
  if (vantelo_test::HaveData(dir + "3.jpg")) {
    std::vector<std::vector<unsigned char>> photos(3);
    int w = 0, h = 0;
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(dir + std::to_string(k + 1) + ".jpg"), &w, &h,
                                              &photos[k]));
    cases.push_back({"Flowers", w, h, Set(photos)});
    const int cw = std::min(w, 301), ch = std::min(h, 203);
    std::vector<std::vector<unsigned char>> crops(3);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < ch; ++y)
        crops[k].insert(crops[k].end(), photos[k].begin() + (static_cast<size_t>(y + 5) * w + 3) * 3,
                        photos[k].begin() + (static_cast<size_t>(y + 5) * w + 3 + cw) * 3);
    cases.push_back({"Flowers crop", cw, ch, Set(crops)});
  }
  std::vector<float> params(60, 0.0f);
  params[0] = 5;
  params[1] = 3;
  params[2] = 6;
  for (const Case &c : cases)
    for (const auto &depths : {std::pair<int, int>{8, 8}, std::pair<int, int>{8, 16}, std::pair<int, int>{16, 8}}) {
      std::vector<unsigned char> set = c.set;
      if (depths.first == 16) {
        set.assign(c.set.size() * 2, 0);
        for (size_t i = 0; i < c.set.size(); ++i) {
          const uint16_t v = static_cast<uint16_t>(c.set[i] * 257 - (i % 7));
          std::memcpy(&set[2 * i], &v, 2);
        }
      }
      const dim_param_struct dp = Dims(c.w, c.h, depths.first, depths.second);
      const size_t outBytes = static_cast<size_t>(c.w) * c.h * 3 * (depths.second / 8);
      std::vector<unsigned char> first[4];
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(c.name + " " + std::to_string(depths.first) + "->" + std::to_string(depths.second) +
                     " threads " + std::to_string(threads));
        std::vector<unsigned char> out[4];
        for (auto &o : out) o.assign(outBytes, 0xCD);
        ASSERT_EQ(moyenne(threads, params.data(), nullptr, 3, set.data(), out[0].data(), dp), c.h);
        ASSERT_EQ(vl_combi_intensive(threads, params.data(), nullptr, 3, 0, set.data(), dp, out[1].data()), c.h);
        omp_set_num_threads(threads);  // Auto takes its count from the calling thread
        std::vector<unsigned char> mask(2 * static_cast<size_t>(c.w) * c.h);
        ASSERT_EQ(hsauto(3, c.w, c.h, c.w * 3, 0, depths.first, depths.second, 3, mask.data(), set.data(),
                         out[2].data()),
                  c.h);
        std::vector<unsigned char> own = set;  // works in the photos
        ASSERT_EQ(hsauto(3, c.w, c.h, c.w * 3, 0, depths.first, depths.second, 3, nullptr, own.data(),
                         out[3].data()),
                  c.h);
        omp_set_num_threads(omp_get_num_procs());
        for (int b = 0; b < 4; ++b) {
          if (threads == 1) first[b] = out[b];
          else EXPECT_TRUE(out[b] == first[b]) << "blend " << b;
        }
      }
    }
}

// FNV-1a of a byte buffer: a short name for a whole output image.
uint64_t Fnv(const std::vector<unsigned char> &b) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Natural, Interior and Intensive as the command line runs them, on real photos (whole, and
// cropped to odd sizes at an odd offset): the output bytes are pinned, so that work on speed
// cannot shift a single sample, and 1, 3 and 8 threads all give them. The cases cover the
// default settings and the colour, clip, gamma, shadow, blending and boost paths, panorama
// wrap, 16-bit photos and 16-bit output.
TEST(FusionRealSets, OutputBytesArePinnedForEveryThreadCount) {
  const std::string dir = "brackets/merianos/SeaRock/SeaRock";
  VANTELO_REQUIRE_DATA(dir + "3.jpg");
  std::vector<std::vector<unsigned char>> photos(3);
  int W = 0, H = 0;
  for (int k = 0; k < 3; ++k)
    ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(dir + std::to_string(k + 1) + ".jpg"), &W, &H,
                                            &photos[k]));
  auto Crop = [&](int x0, int y0, int cw, int ch) {
    std::vector<std::vector<unsigned char>> crops(3);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < ch; ++y)
        crops[k].insert(crops[k].end(), photos[k].begin() + (static_cast<size_t>(y + y0) * W + x0) * 3,
                        photos[k].begin() + (static_cast<size_t>(y + y0) * W + x0 + cw) * 3);
    return Set(crops);
  };
  auto Widen16 = [](const std::vector<unsigned char> &set) {
    std::vector<unsigned char> wide(set.size() * 2);
    for (size_t i = 0; i < set.size(); ++i) {
      const uint16_t v = static_cast<uint16_t>(set[i] * 257 - (i % 5));
      std::memcpy(&wide[2 * i], &v, 2);
    }
    return wide;
  };
  enum Method { kNatural, kInterior, kIntensive };
  struct Case {
    const char *name;
    Method method;
    int w, h, bpsIn, bpsOut, is360;
    std::vector<float> params;
    uint64_t hash;
  };
  const std::vector<float> natural = {0, 0, 0, 0, 0, 0, 0, 0, 2};  // the command line's defaults
  const std::vector<float> busy = {3, 2, 2, 3, 1.5f, 1, 4, 0, 7};
  const std::vector<float> intensive = {0, 0, 40};
  const std::vector<float> vivid = {6, 4, 9};
  const Case cases[] = {
      {"natural whole", kNatural, W, H, 8, 8, 0, natural, 0xb3acfc8a35a897f4},
      {"natural crop", kNatural, 301, 203, 8, 8, 0, natural, 0x8876faeb552d5bb9},
      {"natural busy", kNatural, 301, 203, 8, 8, 0, busy, 0x778135d707619e52},
      {"natural panorama 16-bit out", kNatural, 301, 203, 8, 16, 1, busy, 0x8ac2e10d3ed8a39d},
      {"natural 16-bit", kNatural, 301, 203, 16, 16, 0, natural, 0xe1b7b794443967f5},
      {"natural thin", kNatural, 517, 37, 8, 8, 0, natural, 0x5f481d025b9178eb},
      {"interior crop", kInterior, 301, 203, 8, 8, 0, natural, 0xd7fd09127bdbf08e},
      {"intensive whole", kIntensive, W, H, 8, 8, 0, intensive, 0x4d5d8293d13b0b1d},
      {"intensive crop", kIntensive, 301, 203, 8, 8, 0, intensive, 0x55dae25a9e15c306},
      {"intensive vivid 16-bit out", kIntensive, 301, 203, 8, 16, 0, vivid, 0x52af8c916920c72b},
      {"intensive 16-bit", kIntensive, 301, 203, 16, 16, 0, vivid, 0xb1ae6a697668808d},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> set = c.w == W && c.h == H ? Set(photos) : Crop(7, 11, c.w, c.h);
    if (c.bpsIn == 16) set = Widen16(set);
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      std::vector<unsigned char> out;
      if (c.method == kIntensive) {
        std::vector<float> params = c.params;
        params.resize(60, 0.0f);
        out.assign(static_cast<size_t>(c.w) * c.h * 3 * (c.bpsOut / 8), 0xCD);
        ASSERT_EQ(vl_combi_intensive(threads, params.data(), nullptr, 3, 0, set.data(),
                                     Dims(c.w, c.h, c.bpsIn, c.bpsOut), out.data()),
                  c.h);
      } else {
        std::vector<float> params = c.params;
        params.resize(60, 0.0f);
        if (c.method == kInterior) params[9] = 1.0f;
        optim_param_struct o{};
        o.nbProc = threads;
        std::vector<unsigned char> res(2 * 3 * pyram_len(c.w, c.h), 0);
        std::vector<unsigned char> work = set, backup(2 * static_cast<size_t>(c.w) * c.h * 3 * (c.bpsIn / 8));
        std::vector<int> fixed(3, -1);
        ASSERT_GT(vl_fusion5(o, nullptr, params.data(), nullptr, 3, Dims(c.w, c.h, c.bpsIn, c.bpsOut), 16, 16, c.is360,
                             0.0f, nullptr, c.method == kInterior ? backup.data() : nullptr, work.data(), fixed.data(),
                             nullptr, 0, res.data()),
                  0);
        res.resize(static_cast<size_t>(c.w) * c.h * 3 * (c.bpsOut / 8));
        out = res;
      }
      EXPECT_EQ(Fnv(out), c.hash) << std::hex << "0x" << Fnv(out);
    }
  }
}

// The smoothing by its definition: for each pixel, the values b present in its window (clipped
// to the plane) in increasing order, weighted by count x range[|b - v|], summed in float. Counts
// come from per-value prefix sums, so that large windows stay cheap.
std::vector<unsigned char> SmoothByDefinition(const std::vector<unsigned char> &plane, int w, int h, int r, int R,
                                              const float *range) {
  std::vector<bool> present(256, false);
  for (unsigned char v : plane) present[v] = true;
  std::vector<std::vector<int>> sums(256);
  for (int b = 0; b < 256; ++b) {
    if (!present[b]) continue;
    std::vector<int> &S = sums[b];
    S.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        S[(y + 1) * (w + 1) + x + 1] = S[y * (w + 1) + x + 1] + S[(y + 1) * (w + 1) + x] - S[y * (w + 1) + x] +
                                       (plane[static_cast<size_t>(y) * w + x] == b);
  }
  std::vector<unsigned char> out(plane.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(0, x - r), x1 = std::min(w - 1, x + r) + 1;
      const int y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r) + 1;
      const int v = plane[static_cast<size_t>(y) * w + x];
      float Wt = 0.0f, B = 0.0f;
      for (int b = std::max(0, v - R); b <= std::min(255, v + R); ++b) {
        if (!present[b]) continue;
        const std::vector<int> &S = sums[b];
        const int n = S[y1 * (w + 1) + x1] - S[y0 * (w + 1) + x1] - S[y1 * (w + 1) + x0] + S[y0 * (w + 1) + x0];
        if (!n) continue;
        const float c = static_cast<float>(n) * range[std::abs(b - v)];
        Wt += c;
        B += c * static_cast<float>(b);
      }
      out[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(Wt > 0.0f ? std::min(255, std::max(0, static_cast<int>(B / Wt))) : v);
    }
  return out;
}

// The sliding histograms against the definition: planes wider than one strip of columns, windows
// wider than the plane, a window of more than 65535 pixels, a range narrower than a word of the
// bitmap, radius 0; one thread and several; in place; one tile through vl_smooth_tile.
TEST(Smoothing, MatchesTheDefinition) {
  float range[256];
  for (int k = 0; k < 256; ++k) range[k] = std::exp(-3.0f * (k * 0.006666667f) * (k * 0.006666667f));
  struct Case {
    int w, h, r, R, levels;  // levels: the plane's values are 0 .. levels - 1 spread over 0..255
  };
  const Case cases[] = {{530, 23, 3, 150, 256}, {37, 9, 40, 150, 256}, {1, 17, 2, 255, 256},
                        {61, 47, 5, 20, 256},   {64, 40, 0, 150, 256}, {300, 290, 140, 255, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " radius " + std::to_string(c.r));
    std::vector<unsigned char> plane(static_cast<size_t>(c.w) * c.h);
    uint32_t seed = 12345;
    for (size_t i = 0; i < plane.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const int smooth = static_cast<int>((i % c.w) * 255 / std::max(1, c.w - 1));
      const int level = static_cast<int>((smooth + (seed >> 16) % 61) % 256) * c.levels / 256;
      plane[i] = static_cast<unsigned char>(level * 255 / std::max(1, c.levels - 1));
    }
    const std::vector<unsigned char> want = SmoothByDefinition(plane, c.w, c.h, c.r, c.R, range);
    for (int threads : {1, 5}) {
      std::vector<unsigned char> got(plane.size(), 0xCD);
      ASSERT_GE(vl_smoothing(threads, c.r, c.R, c.w, c.h, range, plane.data(), got.data()), 0);
      EXPECT_TRUE(got == want) << threads << " threads";
    }
    std::vector<unsigned char> inPlace = plane;
    ASSERT_GE(vl_smoothing(3, c.r, c.R, c.w, c.h, range, inPlace.data(), inPlace.data()), 0);
    EXPECT_TRUE(inPlace == want) << "in place";
    // The plane as one tile, its inner rectangle written.
    const int rect[4] = {c.w / 4, c.w - c.w / 4, c.h / 3, c.h}, info[6] = {c.w, c.h, 0, 0, 0, 0};
    std::vector<unsigned char> tile(plane.size(), 0xCD);
    ASSERT_EQ(vl_smooth_tile(c.r, c.R, rect, info, c.w, c.h, range, plane.data(), tile.data(), plane.data(),
                             tile.data()),
              c.h);
    for (int y = rect[2]; y < rect[3]; ++y)
      for (int x = rect[0]; x < rect[1]; ++x)
        ASSERT_EQ(tile[static_cast<size_t>(y) * c.w + x], want[static_cast<size_t>(y) * c.w + x]) << x << "," << y;
  }
}

TEST(Smoothing, ConstantPlaneTilesAndThreads) {
  float range[151];
  range[0] = 1.0f;
  for (int k = 1; k <= 150; ++k) range[k] = std::exp(-3.0f * (k * 0.006666667f) * (k * 0.006666667f));
  const int w = 301, h = 257;  // more than 65536 pixels: several tiles
  std::vector<unsigned char> flat(w * h, 77), out(w * h, 0);
  EXPECT_GE(vl_smoothing(4, 5, 150, w, h, range, flat.data(), out.data()), 0);
  EXPECT_TRUE(out == flat);
  std::vector<unsigned char> img(w * h);
  for (int i = 0; i < w * h; ++i) img[i] = static_cast<unsigned char>((i * 37 + i / w * 11) % 256);
  std::vector<unsigned char> one(w * h), many(w * h), failing(w * h);
  ASSERT_GE(vl_smoothing(1, 6, 150, w, h, range, img.data(), one.data()), 0);
  ASSERT_GE(vl_smoothing(8, 6, 150, w, h, range, img.data(), many.data()), 0);
  EXPECT_TRUE(one == many);
  {
    ThreadStarter guard(&FailSecondStart);
    ASSERT_GE(vl_smoothing(40, 6, 150, w, h, range, img.data(), failing.data()), 0);
  }
  EXPECT_TRUE(one == failing);
  // Tile layout: the edges overlap by the radius.
  int x0, y0, x1, y1;
  get_tile_coordinates(1000, 800, 256, 256, 4, 4, 7, 1, 3, &x0, &y0, &x1, &y1);
  EXPECT_EQ(x0, 249);
  EXPECT_EQ(x1, 249 + 256 + 14);
  EXPECT_EQ(y0, 3 * 256 - 7);
  EXPECT_EQ(y1, 800);
}

}  // namespace
