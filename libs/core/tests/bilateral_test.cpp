// Sparse kernels, bordered images, the multi-level bilateral filter and the realistic fusion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include "bilateral_internal.h"
#include "testdata.h"
#include "testjpeg.h"
#include "vantelo-core.h"

namespace {

const float kSqrt3 = static_cast<float>(1.7320508075688772);

std::vector<KernelEntry> Build(int size, float sigma, float power, int level, const int *acc) {
  std::vector<KernelEntry> k(fastSpatialKernelNumEntries(size, sigma, power, level, acc));
  makeFastSpatialKernel(size, sigma, power, level, acc, k.data());
  return k;
}

int Extent(const std::vector<KernelEntry> &k) { return k.back().xpos - k.front().xpos + 1; }

// The level base of the realistic fusion for a photo of w x h.
float LevelBase(int w, int h) {
  float p[9];
  init_realistic_param(p);
  return deriveRealisticSetup(p, 8, w, h).levelBase;
}

// ---- Sparse kernels -----------------------------------------------------------------------

struct KernelCase {
  const char *what;
  int size;
  float sigmaSpatial, power;
  int level, accuracy;
  int entries, extent, spacing;
};

TEST(SparseKernel, WorkedSizes) {
  const float base = LevelBase(1000, 750);
  const KernelCase cases[] = {
      {"first level of smooth_image_color", 750, 0.8f, 5.0f, 0, 6, 121, 11, 1},
      {"second level, coarse", 750, 0.2f, base, 1, 6, 121, 321, 32},
      {"second level, fine", 750, 0.2f, base, 1, 13, 625, 289, 12},
  };
  for (const KernelCase &c : cases) {
    SCOPED_TRACE(c.what);
    const int acc[2] = {c.accuracy, c.accuracy};
    std::srand(1);
    const std::vector<KernelEntry> k = Build(c.size, c.sigmaSpatial * kSqrt3, c.power, c.level, acc);
    EXPECT_EQ(static_cast<int>(k.size()), c.entries);
    EXPECT_EQ(Extent(k), c.extent);
    // Untouched by the jitter: the corners and the middle of the bounding box.
    const int n = static_cast<int>(k.size());
    EXPECT_EQ(k[0].xpos, 0);
    EXPECT_EQ(k[0].ypos, 0);
    EXPECT_EQ(k[n - 1].xpos, c.extent - 1);
    EXPECT_EQ(k[n - 1].ypos, c.extent - 1);
    EXPECT_EQ(k[n / 2].xpos, (c.extent - 1) / 2);
    EXPECT_EQ(k[n / 2].ypos, (c.extent - 1) / 2);
    for (const KernelEntry &e : k) {
      EXPECT_GE(e.xpos, 0);
      EXPECT_GE(e.ypos, 0);
      EXPECT_LT(e.xpos, c.extent);
      EXPECT_LT(e.ypos, c.extent);
      EXPECT_GT(e.factor, 0.0f);
      EXPECT_LE(e.factor, 1.0f);
    }
    if (c.spacing == 1) {
      // Spacing 1: the grid itself, weights with the raw level factor 3 as divisor.
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(k[i].xpos, i / 11);
        EXPECT_EQ(k[i].ypos, i % 11);
      }
      const float dx = 5.0f / 3.0f;
      const float sig = c.sigmaSpatial * kSqrt3;
      EXPECT_FLOAT_EQ(k[0].factor, static_cast<float>(std::exp(-(dx * dx + dx * dx) / (sig * sig))));
      EXPECT_FLOAT_EQ(k[n / 2].factor, 1.0f);
    }
  }
}

TEST(SparseKernel, SpacingProposalOfTheFirstLevel) {
  const float sigma = 0.8f * kSqrt3;
  const int acc[1] = {6};
  EXPECT_NEAR(getProposedLevelFactor(750, 3.0f, sigma, sigma * sigma, 5.0f, 0.0f, acc), 7.0f / 6.0f, 1e-6);
}

TEST(SparseKernel, CountsOfUnevenGrids) {
  const int acc[1] = {6};
  // Size 8, spacing 2: the grid reaches one side only, 4 x 4 points, room for a centre.
  EXPECT_EQ(fastSpatialKernelNumEntriesImpl(8, 1.0f, 5.0f, 0, 2, acc), 17);
  EXPECT_EQ(fastSpatialKernelNumEntriesImpl(750, 1.0f, 5.0f, 0, 1, acc), 121);
  // Size 1: one entry at the origin with weight 1.
  std::vector<KernelEntry> one = Build(1, 1.0f, 5.0f, 0, acc);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].xpos, 0);
  EXPECT_EQ(one[0].ypos, 0);
  EXPECT_FLOAT_EQ(one[0].factor, 1.0f);
}

TEST(SparseKernel, EvenGridGetsAnInsertedCentre) {
  // Size 6 at spacing 1: columns 0..5, six points a side, 36 + 1 entries.
  const int acc[1] = {6};
  std::vector<KernelEntry> k = Build(6, 3.0f, 1.0f, 0, acc);
  ASSERT_EQ(k.size(), 37u);
  EXPECT_EQ(k[18].xpos, 2);
  EXPECT_EQ(k[18].ypos, 2);
  // The inserted entry is a copy of the one it displaced, which now follows it.
  EXPECT_EQ(k[19].xpos, 3);
  EXPECT_EQ(k[19].ypos, 0);
  EXPECT_FLOAT_EQ(k[18].factor, k[19].factor);
  EXPECT_EQ(k[36].xpos, 5);
  EXPECT_EQ(k[36].ypos, 5);
}

// On an image 6 pixels high a kernel can span all 6 rows while the window, limited to the image
// height less one and made odd, is 5 wide: the filter must still read inside its bordered copy.
TEST(SparseKernel, KernelCanBeWiderThanTheLimitedWindow) {
  const int acc[1] = {6};
  std::vector<KernelEntry> k = Build(6, 0.2f * kSqrt3, 26.0f, 0, acc);
  EXPECT_EQ(Extent(k), 6);
}

TEST(SparseKernel, PowerBelowOneCountsAsSpacingOne) {
  const int acc[1] = {6};
  for (float power : {0.0f, 0.5f, 0.99f}) {
    std::vector<KernelEntry> k = Build(50, 1.0f, power, 0, acc);
    EXPECT_EQ(k.size(), 121u) << power;
    EXPECT_EQ(Extent(k), 11) << power;
    EXPECT_TRUE(std::isfinite(k[0].factor));
  }
}

// How many rand() draws a kernel build takes: spacing 1 none, wider spacings two an entry.
TEST(SparseKernel, RandomDrawsPerEntry) {
  const int acc[2] = {6, 6};
  const float base = LevelBase(1000, 750);
  struct {
    int level;
    int draws;
  } cases[] = {{0, 0}, {1, 2 * 121}};
  for (const auto &c : cases) {
    std::srand(7);
    Build(750, (c.level == 0 ? 0.8f : 0.2f) * kSqrt3, c.level == 0 ? 5.0f : base, c.level, acc);
    const int after = std::rand();
    std::srand(7);
    for (int i = 0; i < c.draws; ++i) std::rand();
    EXPECT_EQ(after, std::rand()) << "level " << c.level;
  }
  // The same seed gives the same jitter.
  std::srand(3);
  std::vector<KernelEntry> a = Build(750, 0.2f * kSqrt3, base, 1, acc);
  std::srand(3);
  std::vector<KernelEntry> b = Build(750, 0.2f * kSqrt3, base, 1, acc);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(KernelEntry)));
}

// ---- Bordered images, window sums, 3 x 3 smoothing ----------------------------------------

template <typename T>
T At(const std::vector<T> &img, int w, int spp, int x, int y, int s) {
  return img[(static_cast<size_t>(y) * w + x) * spp + s];
}

TEST(BorderedImage, MirrorsEightBitPixelsWhole) {
  const int w = 5, h = 4, spp = 3, B = 2;
  std::vector<unsigned char> img(w * h * spp);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 7 + 3);
  ImageWithBorder b;
  b.inputImage = img.data();
  b.borderWidth = B;
  ASSERT_EQ(createOutsideImageBorders(w, h, spp, 8, &b), h);
  const unsigned char *buf = static_cast<const unsigned char *>(b.image);
  const int ew = w + 2 * B;
  auto px = [&](int x, int y) { return buf + (static_cast<size_t>(y + B) * ew + (x + B)) * spp; };
  auto same = [&](int bx, int by, int sx, int sy) {
    return std::memcmp(px(bx, by), &img[(static_cast<size_t>(sy) * w + sx) * spp], spp) == 0;
  };
  EXPECT_TRUE(same(-2, -2, 0, 2));
  EXPECT_TRUE(same(-1, -1, 0, 1));
  EXPECT_TRUE(same(w - 1, -1, w - 1, 1));
  EXPECT_TRUE(same(w - 1, -2, w - 1, 2));
  // Every border pixel against the mirror rule.
  for (int y = -B; y < h + B; ++y)
    for (int x = -B; x < w + B; ++x) {
      const int sy = y < 0 ? -y : (y >= h ? 2 * (h - 1) - y : y);
      int sx;
      if (y < 0 || y >= h)
        sx = std::min(std::max(x, 0), w - 1);
      else
        sx = x < 0 ? -x : (x >= w ? 2 * (w - 1) - x : x);
      EXPECT_TRUE(same(x, y, sx, sy)) << x << "," << y;
    }
  freeOutsideImageBorders(&b);
  EXPECT_EQ(b.image, nullptr);
  freeOutsideImageBorders(&b);  // harmless
}

TEST(BorderedImage, SixteenBitBordersContinueTheSlope) {
  const int w = 4, h = 6, B = 3;
  // Rises towards the bottom and reaches the top of the range there.
  std::vector<uint16_t> ramp(w * h), flat(w * h, 1234);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ramp[y * w + x] = static_cast<uint16_t>(std::min(65535, 20000 + y * 9000));
  ImageWithBorder b;
  b.inputImage = ramp.data();
  b.borderWidth = B;
  ASSERT_EQ(createOutsideImageBorders(w, h, 1, 16, &b), h);
  const uint16_t *buf = static_cast<const uint16_t *>(b.image);
  const int ew = w + 2 * B;
  auto at = [&](int x, int y) { return buf[(y + B) * ew + x + B]; };
  for (int x = -B; x < w + B; ++x) {
    EXPECT_EQ(at(x, h), 65535);                         // 2 * 65000 - 56000 clamped
    EXPECT_EQ(at(x, -1), 2 * 20000 - 29000);           // point reflection about row 0
    EXPECT_EQ(at(x, -3), 0);                           // 40000 - 47000 clamped at 0
  }
  for (int y = 0; y < h; ++y) EXPECT_EQ(at(-2, y), at(1, y));  // flat across: reflection = mirror
  freeOutsideImageBorders(&b);
  b.inputImage = flat.data();
  ASSERT_EQ(createOutsideImageBorders(w, h, 1, 16, &b), h);
  buf = static_cast<const uint16_t *>(b.image);
  for (int i = 0; i < ew * (h + 2 * B); ++i) EXPECT_EQ(buf[i], 1234);
  freeOutsideImageBorders(&b);
}

TEST(BorderedImage, BorderMustStayBelowBothSides) {
  std::vector<unsigned char> img(6 * 4 * 3, 9);
  struct {
    int w, h, B, rc;
  } cases[] = {{6, 4, 3, 4}, {6, 4, 4, -1}, {4, 6, 4, -1}, {1, 1, 0, 1}, {1, 1, 1, -1}, {6, 4, -1, -1}};
  for (const auto &c : cases) {
    ImageWithBorder b;
    b.inputImage = img.data();
    b.borderWidth = c.B;
    EXPECT_EQ(createOutsideImageBorders(c.w, c.h, 3, 8, &b), c.rc) << c.w << "x" << c.h << " B " << c.B;
    EXPECT_EQ(b.image == nullptr, c.rc < 0);
    freeOutsideImageBorders(&b);
  }
}

TEST(WindowSum, WeightedSumsTruncate) {
  // Two pixels two rows apart in a 3-sample image of row stride 12 samples.
  const KernelEntry k[2] = {{0, 0, 0.25f}, {1, 2, 0.75f}};
  unsigned char in8[36] = {};
  in8[0] = 10, in8[1] = 20, in8[2] = 255;
  in8[2 * 12 + 3] = 13, in8[2 * 12 + 4] = 21, in8[2 * 12 + 5] = 255;
  unsigned char out8[3];
  convolveFastSimple8(in8, out8, 3, 12, nullptr, nullptr, 2, k);
  EXPECT_EQ(out8[0], 12);  // 2.5 + 9.75
  EXPECT_EQ(out8[1], 20);  // 5 + 15.75
  EXPECT_EQ(out8[2], 255);
  uint16_t in16[36] = {};
  in16[0] = 1000, in16[2 * 12 + 3] = 1003;
  uint16_t out16[3];
  convolveFastSimple16(in16, out16, 3, 12, nullptr, nullptr, 2, k);
  EXPECT_EQ(out16[0], 1002);  // 250 + 752.25
}

template <typename T>
std::vector<T> NaiveSmooth(const std::vector<T> &in, int w, int h, int spp) {
  std::vector<T> out(in);
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x)
      for (int s = 0; s < spp; ++s) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += At(in, w, spp, x + dx, y + dy, s);
        out[(static_cast<size_t>(y) * w + x) * spp + s] = static_cast<T>(sum / 9);
      }
  return out;
}

TEST(Smooth3x3, BoxMeanInsideEdgesCopied) {
  std::mt19937 rng(5);
  struct {
    int w, h, spp, bps;
  } cases[] = {{7, 5, 3, 8}, {6, 9, 1, 16}, {1, 6, 3, 8}, {8, 1, 3, 16}, {8, 2, 1, 8}, {5, 5, 4, 16}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bps " + std::to_string(c.bps));
    const size_t n = static_cast<size_t>(c.w) * c.h * c.spp;
    if (c.bps == 8) {
      std::vector<unsigned char> in(n), out(n, 0);
      for (auto &v : in) v = static_cast<unsigned char>(rng());
      EXPECT_EQ(smoothImage3x3(in.data(), c.w, c.h, c.spp, 8, out.data()), c.h);
      EXPECT_EQ(out, NaiveSmooth(in, c.w, c.h, c.spp));
    } else {
      std::vector<uint16_t> in(n), out(n, 0);
      for (auto &v : in) v = static_cast<uint16_t>(rng());
      EXPECT_EQ(smoothImage3x3(in.data(), c.w, c.h, c.spp, 16, out.data()), c.h);
      EXPECT_EQ(out, NaiveSmooth(in, c.w, c.h, c.spp));
    }
  }
  unsigned char px[3] = {1, 2, 3}, out[3];
  EXPECT_EQ(smoothImage3x3(px, 1, 1, 3, 32, out), -2);
  EXPECT_EQ(smoothImage3x3(nullptr, 1, 1, 3, 8, out), -1);
}

TEST(SaveTestImage, WritesAJpegOfOneOrThreeSamples) {
  const std::string dir = vantelo_test::ScratchDir();
  std::vector<unsigned char> rgb(16 * 8 * 3, 200);
  std::vector<uint16_t> grey(16 * 8, 40000);
  const std::string a = dir + "/rgb.jpg", b = dir + "/grey16.jpg";
  EXPECT_GT(saveTestImage(a.c_str(), 16, 8, 3, 8, rgb.data()), 0);
  EXPECT_GT(saveTestImage(b.c_str(), 16, 8, 1, 16, grey.data()), 0);
  int w = 0, h = 0;
  std::vector<unsigned char> back;
  ASSERT_TRUE(vantelo_test::DecodeJpegRgb(b, &w, &h, &back));
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  EXPECT_NEAR(back[0], 40000 >> 8, 2);
  EXPECT_EQ(saveTestImage(a.c_str(), 16, 8, 2, 8, rgb.data()), -1);
  EXPECT_EQ(dbgSaveTestImage(a.c_str(), 16, 8, 3, 8, rgb.data()), 0);
  std::remove(a.c_str());
  std::remove(b.c_str());
  rmdir(dir.c_str());
}

// ---- The bilateral filter ------------------------------------------------------------------

struct Filtered {
  int rc;
  std::vector<unsigned char> l1, l2, d1, d2, last;
};

// Two-level filter of an 8-bit image with the realistic fusion's settings for a w x h photo.
Filtered Filter2(const std::vector<unsigned char> &img, int w, int h, int spp, int threads, int gaussOnly = 0,
                 const unsigned char *bright = nullptr, const void *guide = nullptr) {
  Filtered f;
  const size_t n = static_cast<size_t>(w) * h * spp;
  f.l1.assign(n, 0);
  f.l2.assign(n, 0);
  f.d1.assign(n, 0);
  f.d2.assign(n, 0);
  f.last.assign(n, 0);
  void *tower[2] = {f.l1.data(), f.l2.data()};
  void *diff[2] = {f.d1.data(), f.d2.data()};
  const int coarse[2] = {6, 6}, fine[2] = {13, 13};
  std::srand(0);
  f.rc = bilateralFilter(threads, 2, 7.0f, LevelBase(w, h), 0.2f, 0.2f, gaussOnly, w, h, spp, 8, img.data(), 3, 8,
                         guide, bright, coarse, fine, diff, tower, f.last.data());
  return f;
}

// A dark and a bright half with noise: an edge to keep and a texture to smooth.
std::vector<unsigned char> EdgeImage(int w, int h, int spp, unsigned seed = 11) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> img(static_cast<size_t>(w) * h * spp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s)
        img[(static_cast<size_t>(y) * w + x) * spp + s] =
            static_cast<unsigned char>((x < w / 2 ? 40 : 200) + static_cast<int>(rng() % 21) - 10);
  return img;
}

TEST(BilateralFilter, NoLevelsCopiesTheInput) {
  std::vector<unsigned char> img = EdgeImage(9, 7, 3), out(img.size(), 0);
  EXPECT_EQ(bilateralFilter(2, 0, 7.0f, 5.0f, 0.8f, 0.1f, 0, 9, 7, 3, 8, img.data(), 0, 0, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, out.data()),
            1);
  EXPECT_EQ(out, img);
}

TEST(BilateralFilter, RefusesBadArguments) {
  std::vector<unsigned char> img(12, 0), out(12);
  void *tower[1] = {out.data()};
  struct {
    int levels, w, h, spp, bps;
    const void *in;
    void **tower;
  } cases[] = {{1, 2, 2, 3, 32, img.data(), tower}, {1, 0, 2, 3, 8, img.data(), tower},
               {1, 2, 2, 3, 8, nullptr, tower},     {1, 2, 2, 3, 8, img.data(), nullptr},
               {-1, 2, 2, 3, 8, img.data(), tower}, {1, 2, -2, 3, 8, img.data(), tower}};
  for (const auto &c : cases)
    EXPECT_EQ(bilateralFilter(1, c.levels, 7.0f, 5.0f, 0.8f, 0.1f, 0, c.w, c.h, c.spp, c.bps, c.in, 0, 0, nullptr,
                              nullptr, nullptr, nullptr, nullptr, c.tower, nullptr),
              -1);
}

TEST(BilateralFilter, KeepsEdgesAndSmoothsTexture) {
  const int w = 120, h = 90;
  const std::vector<unsigned char> img = EdgeImage(w, h, 3);
  const Filtered bil = Filter2(img, w, h, 3, 4);
  const Filtered gauss = Filter2(img, w, h, 3, 4, 1);
  ASSERT_EQ(bil.rc, 3);
  ASSERT_EQ(gauss.rc, 3);
  EXPECT_EQ(bil.last, bil.l2);
  // Next to the edge the bilateral result stays on its own side; a Gaussian of the same kernels
  // mixes the sides there.
  double bilErr = 0, gaussErr = 0, texture = 0;
  for (int y = 10; y < h - 10; ++y)
    for (int x : {w / 2 - 2, w / 2 + 1}) {
      const int want = x < w / 2 ? 40 : 200;
      bilErr += std::abs(At(bil.l2, w, 3, x, y, 1) - want);
      gaussErr += std::abs(At(gauss.l2, w, 3, x, y, 1) - want);
    }
  EXPECT_LT(bilErr, gaussErr / 3);
  // Inside each half the noise (+-10) is gone.
  for (int y = 10; y < h - 10; ++y)
    for (int x = 10; x < w / 2 - 15; ++x) texture = std::max(texture, std::abs(At(bil.l2, w, 3, x, y, 0) - 39.0));
  EXPECT_LT(texture, 4.0);
  // Difference images: input - output + 128 of each level.
  for (size_t i = 0; i < img.size(); ++i) {
    ASSERT_EQ(bil.d1[i], std::min(255, std::max(0, img[i] - bil.l1[i] + 128)));
    ASSERT_EQ(bil.d2[i], std::min(255, std::max(0, bil.l1[i] - bil.l2[i] + 128)));
  }
}

TEST(BilateralFilter, SameResultForAnyThreadCountAndWithAGuide) {
  const int w = 64, h = 48;
  const std::vector<unsigned char> img = EdgeImage(w, h, 3, 3);
  std::vector<unsigned char> bright(w * h);
  for (int i = 0; i < w * h; ++i) bright[i] = static_cast<unsigned char>((i * 37) % 256);
  const Filtered one = Filter2(img, w, h, 3, 1, 0, bright.data());
  const Filtered eight = Filter2(img, w, h, 3, 8, 0, bright.data());
  const Filtered guided = Filter2(img, w, h, 3, 3, 0, bright.data(), img.data() + 7);
  // Thread counts outside 1..32 are held to it.
  const Filtered none = Filter2(img, w, h, 3, 0, 0, bright.data());
  const Filtered many = Filter2(img, w, h, 3, 1000, 0, bright.data());
  EXPECT_EQ(none.l2, one.l2);
  EXPECT_EQ(many.l2, one.l2);
  EXPECT_EQ(one.l1, eight.l1);
  EXPECT_EQ(one.l2, eight.l2);
  EXPECT_EQ(one.l2, guided.l2);
  EXPECT_EQ(one.d2, guided.d2);
}

// Four neighbouring pixels with the same kernel are filtered side by side; that must give what
// the single-pixel path gives, bit for bit, whatever the kernels the brightness map mixes.
TEST(BilateralFilter, FourPixelPathEqualsSinglePixelPath) {
  struct {
    int w, h, spp;
    bool map;
  } cases[] = {{37, 29, 3, true}, {37, 29, 3, false}, {50, 20, 1, true}, {7, 40, 1, false}, {30, 30, 4, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " spp " + std::to_string(c.spp));
    const std::vector<unsigned char> img = EdgeImage(c.w, c.h, c.spp, 9);
    std::vector<unsigned char> bright(c.w * c.h);
    for (size_t i = 0; i < bright.size(); ++i) bright[i] = static_cast<unsigned char>((i * 53 + i / 7) % 256);
    const Filtered fast = Filter2(img, c.w, c.h, c.spp, 3, 0, c.map ? bright.data() : nullptr);
    g_bilateralSinglePixelOnly = true;
    const Filtered plain = Filter2(img, c.w, c.h, c.spp, 3, 0, c.map ? bright.data() : nullptr);
    g_bilateralSinglePixelOnly = false;
    EXPECT_EQ(fast.l1, plain.l1);
    EXPECT_EQ(fast.l2, plain.l2);
  }
  // 16 bits, both sample counts of the four-pixel path.
  for (int spp : {1, 3}) {
    const int w = 33, h = 21;
    const std::vector<unsigned char> img8 = EdgeImage(w, h, spp, 4);
    std::vector<uint16_t> img(img8.size()), a(img.size()), b(img.size()), first(img.size());
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(img8[i] * 251 + i % 97);
    for (auto *out : {&a, &b}) {
      g_bilateralSinglePixelOnly = out == &b;
      void *tower[2] = {first.data(), out->data()};
      std::srand(0);
      ASSERT_EQ(bilateralFilter(2, 2, 7.0f, 12.0f, 0.2f, 0.2f, 0, w, h, spp, 16, img.data(), 0, 0, nullptr, nullptr,
                                nullptr, nullptr, nullptr, tower, nullptr),
                3);
    }
    g_bilateralSinglePixelOnly = false;
    EXPECT_EQ(a, b) << spp;
  }
}

TEST(BilateralFilter, FlatAreaLeavesALevelOneLower) {
  // The normalised weights sum to a little under 1 and the sum is truncated: v becomes v - 1.
  const int w = 40, h = 30;
  for (int v : {0, 100, 255}) {
    const std::vector<unsigned char> img(w * h * 3, static_cast<unsigned char>(v));
    const Filtered f = Filter2(img, w, h, 3, 2);
    ASSERT_EQ(f.rc, 3);
    int lower = 0;
    for (size_t i = 0; i < img.size(); ++i) {
      ASSERT_LE(f.l1[i], v);
      ASSERT_GE(f.l1[i], std::max(v - 1, 0));
      lower += f.l1[i] < v;
    }
    if (v > 0) {
      EXPECT_GT(lower, 0) << v;
    } else {  // a level whose output equals its input: detail 128 everywhere
      for (size_t i = 0; i < img.size(); ++i) ASSERT_EQ(f.d1[i], 128);
    }
  }
}

TEST(BilateralFilter, ZeroBrightnessMapLeavesOnlyTheSmoothingFromLevelTwo) {
  const int w = 50, h = 40;
  const std::vector<unsigned char> img = EdgeImage(w, h, 3, 8);
  const std::vector<unsigned char> zeros(w * h, 0);
  const Filtered f = Filter2(img, w, h, 3, 3, 0, zeros.data());
  const Filtered plain = Filter2(img, w, h, 3, 3);
  EXPECT_EQ(f.l1, plain.l1);  // level 1 ignores the map
  std::vector<unsigned char> smooth(img.size());
  smoothImage3x3(f.l1.data(), w, h, 3, 8, smooth.data());
  EXPECT_EQ(f.l2, smooth);
  // gaussOnly ignores the map, zeros included.
  EXPECT_EQ(Filter2(img, w, h, 3, 3, 1, zeros.data()).l2, Filter2(img, w, h, 3, 3, 1).l2);
}

TEST(BilateralFilter, SixteenBitFollowsEightBit) {
  const int w = 48, h = 40;
  // No noise: the 16-bit border (a point reflection) then equals the 8-bit one (a mirror).
  std::vector<unsigned char> img(w * h * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = (i / 3) % w < w / 2 ? 40 : 200;
  std::vector<uint16_t> img16(img.size()), l1(img.size()), l2(img.size()), d1(img.size()), d2(img.size());
  for (size_t i = 0; i < img.size(); ++i) img16[i] = static_cast<uint16_t>(img[i] * 257);
  void *tower[2] = {l1.data(), l2.data()};
  void *diff[2] = {d1.data(), d2.data()};
  std::srand(0);
  ASSERT_EQ(bilateralFilter(2, 2, 7.0f, LevelBase(w, h), 0.2f, 0.2f, 0, w, h, 3, 16, img16.data(), 0, 0, nullptr,
                            nullptr, nullptr, nullptr, diff, tower, nullptr),
            3);
  const Filtered f8 = Filter2(img, w, h, 3, 2);
  for (size_t i = 0; i < img.size(); ++i) {
    const int x = static_cast<int>((i / 3) % w);
    // 8 bits lose about 1 a level to truncation, and more where the intermediate values of the
    // box mean across the edge draw weight from the other side.
    ASSERT_NEAR(l2[i] / 257.0, f8.l2[i], std::abs(x - w / 2) <= 3 ? 10.0 : 5.0) << i;
    ASSERT_EQ(d1[i], std::min(65535, std::max(0, img16[i] - l1[i] + 32768)));
  }
}

// Images narrower or lower than the kernels: the window and border stay inside the bordered copy.
TEST(BilateralFilter, TinyAndNarrowImages) {
  struct {
    int w, h;
  } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 60}, {60, 2}, {6, 6}, {8, 8}, {3, 200}, {200, 3}, {11, 12}, {12, 11}};
  for (const auto &s : sizes) {
    for (int spp : {1, 3}) {
      const std::vector<unsigned char> img = EdgeImage(s.w, s.h, spp, 2);
      std::vector<unsigned char> bright(static_cast<size_t>(s.w) * s.h, 255);
      const Filtered f = Filter2(img, s.w, s.h, spp, 2, 0, bright.data());
      EXPECT_EQ(f.rc, 3) << s.w << "x" << s.h;
      // 16 bits as well.
      std::vector<uint16_t> img16(img.begin(), img.end()), out(img.size());
      void *tower[2] = {out.data(), out.data()};
      EXPECT_EQ(bilateralFilter(2, 2, 7.0f, 26.0f, 0.2f, 0.2f, 0, s.w, s.h, spp, 16, img16.data(), 0, 0, nullptr,
                                bright.data(), nullptr, nullptr, nullptr, tower, nullptr),
                3);
    }
  }
}

TEST(SmoothImageColor, OneLightLevelOfTightlyPackedRows) {
  const int w = 30, h = 20;
  const std::vector<unsigned char> img = EdgeImage(w, h, 3, 6);
  std::vector<unsigned char> a(img.size()), b(img.size()), direct(img.size());
  EXPECT_EQ(smooth_image_color(2, w, h, w * 3, 3, 8, img.data(), a.data()), 0);
  EXPECT_EQ(smooth_image_color(1, w, h, w * 3 + 17, 3, 8, img.data(), b.data()), 0);
  EXPECT_EQ(a, b);
  const int coarse[1] = {6};
  void *tower[1] = {direct.data()};
  ASSERT_EQ(bilateralFilter(1, 1, 7.0f, 5.0f, 0.8f, 0.1f, 0, w, h, 3, 8, img.data(), 0, 0, nullptr, nullptr, coarse,
                            nullptr, nullptr, tower, nullptr),
            2);
  EXPECT_EQ(a, direct);
  EXPECT_NE(a, img);
  EXPECT_EQ(smooth_image_color(1, 0, h, 0, 3, 8, img.data(), a.data()), -1);
}

// ---- Realistic fusion: derived values and per-pixel arithmetic ------------------------------

TEST(RealisticFusion, DefaultsAndDerivedValues) {
  float p[9];
  EXPECT_EQ(init_realistic_param(p), 0);
  const float want[9] = {15, 2, 0, 3, 5, 0.2f, 0.2f, 1, 10};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(p[i], want[i]) << i;
  RealisticSetup s = deriveRealisticSetup(p, 8, 1000, 750);
  EXPECT_NEAR(s.factorMult, 5.23, 0.005);
  EXPECT_NEAR(s.levelBase, 26.15, 0.01);
  EXPECT_NEAR(s.gaussBlurFactor, 4.71, 0.005);
  EXPECT_EQ(s.max8, 255);
  EXPECT_EQ(s.max7, 128);
  EXPECT_FLOAT_EQ(s.sharpnessFactor, 0.4f);
  EXPECT_FLOAT_EQ(s.satCoeff, 1.0f);
  struct {
    float influence, preserve;
    int threshold;
  } dmt[] = {{10, 1, 0}, {0, 1, 216}, {5, 1, 108}, {-30, 1, 216}, {0, 0, 0}};
  for (const auto &c : dmt) {
    p[8] = c.influence;
    p[7] = c.preserve;
    EXPECT_EQ(deriveRealisticSetup(p, 8, 100, 100).darkMergeThreshold, c.threshold) << c.influence;
  }
  // A tiny photo still has a level base and blur factor of at least 1.
  init_realistic_param(p);
  EXPECT_FLOAT_EQ(deriveRealisticSetup(p, 8, 1, 1).gaussBlurFactor, 1.0f);
  EXPECT_NEAR(kernelRadius(0.2f, 26.15f, 1), std::sqrt(0.2 * 26.15 * std::log(10.0) * 0.5), 1e-4);
}

TEST(RealisticFusion, BrightnessMaskRamps) {
  struct {
    int F, D, mask;
  } cases[] = {{590, 0, 0},   {610, 0, 255}, {600, 0, 127}, {611, 0, 255}, {0, 100, 127},
               {0, 90, 0},    {0, 111, 255}, {595, 300, 63}, {300, 110, 255}};
  for (const auto &c : cases) EXPECT_EQ(realisticMaskByte(c.F, c.D, 600), c.mask) << c.F << " " << c.D;
}

TEST(RealisticFusion, RawWeights) {
  std::vector<float> table(256);
  for (int v = 0; v < 256; ++v) table[v] = static_cast<float>(std::exp(-std::fabs(15.0f * (v / 256.0f - 0.5f) * (v / 256.0f - 0.5f))));
  const unsigned char white[3] = {255, 255, 255}, mid[3] = {128, 128, 128}, dark[3] = {20, 30, 10};
  float w[3];
  // Identical pixels share equally.
  const unsigned char *same[3] = {mid, mid, mid};
  realisticRawWeights(3, same, table.data(), 0, w);
  for (float v : {w[0], w[1], w[2]}) EXPECT_FLOAT_EQ(v, 1.0f / 3.0f);
  // A fused result averaging 255 hands one more unit of raw weight to the dark image.
  const unsigned char *pair[2] = {white, dark};
  float plain[2];
  calculatePoids8Alt(2, pair, 3, 0, 0, 0, 0, table.data(), table.data(), 0.0f, plain);
  realisticRawWeights(2, pair, table.data(), 1, w);
  EXPECT_NEAR(w[0] + w[1], 1.0f, 1e-6);
  EXPECT_NEAR(w[1], (plain[1] + 1.0f) / (plain[0] + plain[1] + 1.0f), 1e-6);
  // A different table for the last image doubles its raw weight.
  std::vector<float> last(table);
  const unsigned char *two[2] = {mid, mid};
  calculatePoids8Alt(2, two, 3, 0, 0, 0, 0, table.data(), last.data(), 0.0f, plain);
  EXPECT_NEAR(plain[1], 2.0f / 3.0f, 1e-6);
  // Tables that underflow to 0 still give weights that sum to 1.
  std::vector<float> zeros(256, 0.0f);
  calculatePoids8Alt(2, two, 3, 0, 0, 0, 0, zeros.data(), zeros.data(), 0.0f, plain);
  EXPECT_FLOAT_EQ(plain[0] + plain[1], 1.0f);
}

TEST(RealisticFusion, WeightTransfer) {
  struct {
    const char *what;
    int dmt, L0, S0, S1;
    float w0, w1, want1;
  } cases[] = {
      {"below the threshold the dark image loses its weight", 216, 200, 200, 150, 0.5f, 0.5f, 0.0f},
      {"a dark image whose mean is 0 loses it whatever the result", 0, 255, 255, 0, 0.5f, 0.5f, 0.0f},
      {"no threshold and a bright enough dark image: unchanged", 0, 100, 100, 150, 0.25f, 0.75f, 0.75f},
      {"a burnt result keeps the dark image", 216, 255, 255, 150, 0.5f, 0.5f, 0.5f},
      {"nothing left on either side: the fused result stands", 0, 10, 10, 0, 0.0f, 0.6f, 0.0f},
  };
  for (const auto &c : cases) {
    float w0 = c.w0, w1 = c.w1;
    realisticTransferWeight(c.dmt, c.L0, c.S0, c.S1, &w0, &w1);
    EXPECT_NEAR(w1, c.want1, 1e-6) << c.what;
    EXPECT_NEAR(w0 + w1, 1.0f, 1e-6) << c.what;
  }
  // Between 140 and 170 the deciding brightness blends L0 and S0: with L0 above the threshold
  // and S0 below it, the dark image keeps part of its weight.
  float w0 = 0.5f, w1 = 0.5f;
  realisticTransferWeight(155, 250, 100, 150, &w0, &w1);
  EXPECT_GT(w1, 0.0f);
  EXPECT_LT(w1, 0.5f);
}

// ---- Realistic fusion: whole calls -----------------------------------------------------------

optim_param_struct Threads(int n) {
  optim_param_struct o{};
  o.nbProc = n;
  return o;
}

std::vector<float> g_reports;
int g_cancelAt = -1;
void Record(float f, int *cancel) {
  if (static_cast<int>(g_reports.size()) == g_cancelAt) *cancel = 1;
  g_reports.push_back(f);
}

TEST(RealisticFusion, RefusesBadCalls) {
  float p[9];
  init_realistic_param(p);
  std::vector<unsigned char> imgs(3 * 8 * 8 * 3, 100), out(8 * 8 * 3, 0);
  EXPECT_EQ(vl_fusion2(Threads(2), p, 3, 8, 8, 8, 8, 24, 0, 3, 8, 8, 8, imgs.data(), imgs.data(), nullptr, out.data(),
                       nullptr),
            -1001);
  p[7] = 0;
  struct {
    int k, spp, bpsIn, bpsOut, poids, rowOut;
  } cases[] = {{2, 4, 8, 8, 8, 24}, {2, 3, 16, 8, 8, 24}, {2, 3, 8, 8, 16, 24},
               {2, 3, 8, 12, 8, 24}, {0, 3, 8, 8, 8, 24}, {2, 3, 8, 8, 8, 23}};
  for (const auto &c : cases)
    EXPECT_EQ(vl_fusion2(Threads(2), p, c.k, 8, 8, 8, 8, c.rowOut, 0, c.spp, c.bpsIn, c.bpsOut, c.poids, nullptr,
                         imgs.data(), nullptr, out.data(), nullptr),
              -1);
  EXPECT_EQ(out, std::vector<unsigned char>(out.size(), 0));
}

TEST(RealisticFusion, OneImageComesBack) {
  const int w = 64, h = 48;
  std::vector<unsigned char> img(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < 3; ++s) img[(y * w + x) * 3 + s] = static_cast<unsigned char>(60 + x + y + 20 * s);
  float p[9];
  init_realistic_param(p);
  p[1] = 0;  // no sharpening
  p[7] = 0;
  std::vector<unsigned char> out(img.size());
  ASSERT_EQ(vl_fusion2(Threads(3), p, 1, w, h, w, h, w * 3, 0, 3, 8, 8, 8, nullptr, img.data(), nullptr, out.data(),
                       nullptr),
            2);
  double err = 0;
  for (size_t i = 0; i < img.size(); ++i) err += std::abs(out[i] - img[i]);
  EXPECT_LT(err / img.size(), 3.0);
}

// A bright scene with a blown sky (the fused result) and its dark exposure.
void HighlightPair(int w, int h, std::vector<unsigned char> *fused, std::vector<unsigned char> *dark) {
  fused->resize(w * h * 3);
  dark->resize(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int detail = ((x / 4 + y / 4) % 2) * 40;
      const bool sky = y < h / 2;
      for (int s = 0; s < 3; ++s) {
        (*fused)[(y * w + x) * 3 + s] = static_cast<unsigned char>(sky ? 255 : 90 + detail);
        (*dark)[(y * w + x) * 3 + s] = static_cast<unsigned char>(sky ? 120 + detail : 20 + detail / 4);
      }
    }
}

TEST(RealisticFusion, HighlightsComeFromTheDarkExposure) {
  const int w = 80, h = 60;
  std::vector<unsigned char> fused, dark;
  HighlightPair(w, h, &fused, &dark);
  float p[9];
  init_realistic_param(p);
  p[7] = 0;  // set by the wrapper
  std::vector<unsigned char> out(w * h * 3), again(w * h * 3), bgr(w * h * 3);
  std::vector<uint16_t> out16(w * h * 3);
  ASSERT_EQ(vl_combi_realistic(Threads(4), p, w, h, w * 3, 0, 3, 8, 8, 8, fused.data(), dark.data(), out.data(),
                               nullptr),
            4);
  EXPECT_EQ(p[7], 1.0f);
  // The blown sky gains the dark exposure's checkerboard.
  double skyContrast = 0;
  for (int y = 5; y < h / 2 - 5; ++y)
    for (int x = 5; x < w - 5; ++x) skyContrast += std::abs(At(out, w, 3, x, y, 1) - At(out, w, 3, x + 4, y, 1));
  EXPECT_GT(skyContrast / ((h / 2 - 10) * (w - 10)), 10.0);
  // Repeats bit for bit; 16-bit output carries the 8-bit values in its high byte; BGR reverses.
  ASSERT_EQ(vl_combi_realistic(Threads(1), p, w, h, w * 3, 0, 3, 8, 8, 8, fused.data(), dark.data(), again.data(),
                               nullptr),
            4);
  EXPECT_EQ(out, again);
  // The reconstruction splits rows by the thread count: 0 or a huge count still cover every row.
  for (int threads : {0, -5, 1000}) {
    std::fill(again.begin(), again.end(), 0);
    ASSERT_EQ(vl_combi_realistic(Threads(threads), p, w, h, w * 3, 0, 3, 8, 8, 8, fused.data(), dark.data(),
                                 again.data(), nullptr),
              4);
    EXPECT_EQ(out, again) << threads;
  }
  ASSERT_EQ(vl_combi_realistic(Threads(2), p, w, h, w * 3, 1, 3, 8, 8, 8, fused.data(), dark.data(), bgr.data(),
                               nullptr),
            4);
  ASSERT_EQ(vl_combi_realistic(Threads(2), p, w, h, w * 3, 0, 3, 8, 16, 8, fused.data(), dark.data(), out16.data(),
                               nullptr),
            4);
  for (size_t px = 0; px < out.size() / 3; ++px)
    for (int s = 0; s < 3; ++s) {
      ASSERT_EQ(bgr[px * 3 + s], out[px * 3 + 2 - s]);
      ASSERT_EQ(out16[px * 3 + s] >> 8, out[px * 3 + s]);
    }
}

TEST(RealisticFusion, LoupeUsesTheWholePhotosRadii) {
  const int w = 40, h = 30;
  std::vector<unsigned char> fused, dark;
  HighlightPair(w, h, &fused, &dark);
  float p[9];
  init_realistic_param(p);
  std::vector<unsigned char> out(w * h * 3);
  testing::internal::CaptureStderr();
  ASSERT_EQ(vl_combi_realistic_loupe(Threads(2), p, w, h, 1000, 750, w * 3, 0, 3, 8, 8, 8, fused.data(), dark.data(),
                                     out.data(), nullptr),
            4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mult=26.14"), std::string::npos) << err.substr(0, 400);
  EXPECT_NE(err.find("BRIGHT-FILTER"), std::string::npos);
  EXPECT_NE(err.find(std::string(34, '(') + "REAL-FILTER" + std::string(34, ')')), std::string::npos);
  EXPECT_NE(err.find("NUMKERNELENTRIES="), std::string::npos);
}

TEST(RealisticFusion, ProgressAndCancel) {
  const int w = 32, h = 24;
  std::vector<unsigned char> fused, dark;
  HighlightPair(w, h, &fused, &dark);
  float p[9];
  init_realistic_param(p);
  std::vector<unsigned char> out(w * h * 3, 77);
  g_reports.clear();
  g_cancelAt = -1;
  ASSERT_EQ(vl_combi_realistic(Threads(2), p, w, h, w * 3, 0, 3, 8, 8, 8, fused.data(), dark.data(), out.data(),
                               Record),
            4);
  const std::vector<float> want = {0.1f, 0.3673f, 0.6346f, 0.77230f, 0.91f, 1.0f};
  ASSERT_EQ(g_reports.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(g_reports[i], want[i], 1e-4) << i;
  // A stop at any cancel point gives the cancel code and leaves the result as it was.
  for (int at = 0; at < 5; ++at) {
    std::vector<unsigned char> untouched(w * h * 3, 77);
    g_reports.clear();
    g_cancelAt = at;
    EXPECT_EQ(vl_combi_realistic(Threads(2), p, w, h, w * 3, 0, 3, 8, 8, 8, fused.data(), dark.data(),
                                 untouched.data(), Record),
              -1)
        << at;
    EXPECT_EQ(untouched, std::vector<unsigned char>(w * h * 3, 77)) << at;
    EXPECT_EQ(static_cast<int>(g_reports.size()), at + 1);
  }
  g_cancelAt = -1;
}

// Local contrast (mean absolute difference to the 4 neighbours, on green) over a pixel set.
double LocalContrast(const std::vector<unsigned char> &img, int w, const std::vector<size_t> &pixels) {
  double sum = 0;
  for (size_t px : pixels) {
    const int c = img[px * 3 + 1];
    sum += std::abs(c - img[(px - 1) * 3 + 1]) + std::abs(c - img[(px + 1) * 3 + 1]) +
           std::abs(c - img[(px - w) * 3 + 1]) + std::abs(c - img[(px + w) * 3 + 1]);
  }
  return sum / (4.0 * pixels.size());
}

std::vector<unsigned char> HalfSize(const std::vector<unsigned char> &img, int w, int h) {
  std::vector<unsigned char> out(static_cast<size_t>(w / 2) * (h / 2) * 3);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int s = 0; s < 3; ++s)
        out[(static_cast<size_t>(y) * (w / 2) + x) * 3 + s] = static_cast<unsigned char>(
            (At(img, w, 3, 2 * x, 2 * y, s) + At(img, w, 3, 2 * x + 1, 2 * y, s) + At(img, w, 3, 2 * x, 2 * y + 1, s) +
             At(img, w, 3, 2 * x + 1, 2 * y + 1, s) + 2) / 4);
  return out;
}

// A real bracketed pair: the result keeps detail in the scene's shadows (from the bright
// exposure) and in its highlights (from the dark one).
TEST(RealisticFusion, RealPairKeepsDetailAtBothEnds) {
  const std::string dir = "brackets/merianos/OldHouse/";
  VANTELO_REQUIRE_DATA(dir + "OldHouse1.jpg");
  int w = 0, h = 0, w2 = 0, h2 = 0, w3 = 0, h3 = 0;
  std::vector<unsigned char> dark, mid, bright;
  ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(dir + "OldHouse1.jpg"), &w, &h, &dark));
  ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(dir + "OldHouse2.jpg"), &w2, &h2, &mid));
  ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(dir + "OldHouse3.jpg"), &w3, &h3, &bright));
  ASSERT_TRUE(w == w2 && w == w3 && h == h2 && h == h3);
  // Half size (2 x 2 means) keeps the test quick; the detail measured is still the photo's.
  for (auto *img : {&dark, &mid, &bright}) *img = HalfSize(*img, w, h);
  w /= 2;
  h /= 2;
  // Bright exposure first, dark second, back to back.
  std::vector<unsigned char> pair(bright);
  pair.insert(pair.end(), dark.begin(), dark.end());
  float p[9];
  init_realistic_param(p);
  p[7] = 0;
  std::vector<unsigned char> out(dark.size());
  ASSERT_EQ(vl_fusion2(Threads(4), p, 2, w, h, w, h, w * 3, 0, 3, 8, 8, 8, nullptr, pair.data(), nullptr, out.data(),
                       nullptr),
            4);
  // The scene's darkest and brightest tenth, by the middle exposure's luminance.
  std::vector<std::pair<int, size_t>> lum;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      const size_t px = static_cast<size_t>(y) * w + x;
      lum.push_back({54 * mid[px * 3] + 183 * mid[px * 3 + 1] + 19 * mid[px * 3 + 2], px});
    }
  std::sort(lum.begin(), lum.end());
  const size_t tenth = lum.size() / 10;
  std::vector<size_t> shadows, highlights;
  for (size_t i = 0; i < tenth; ++i) {
    shadows.push_back(lum[i].second);
    highlights.push_back(lum[lum.size() - 1 - i].second);
  }
  const double sOut = LocalContrast(out, w, shadows), sDark = LocalContrast(dark, w, shadows),
               sBright = LocalContrast(bright, w, shadows);
  const double hOut = LocalContrast(out, w, highlights), hDark = LocalContrast(dark, w, highlights),
               hBright = LocalContrast(bright, w, highlights);
  RecordProperty("shadows", std::to_string(sOut) + " dark " + std::to_string(sDark) + " bright " + std::to_string(sBright));
  RecordProperty("highlights", std::to_string(hOut) + " dark " + std::to_string(hDark) + " bright " + std::to_string(hBright));
  std::printf("local contrast shadows: fused %.2f dark %.2f bright %.2f; highlights: fused %.2f dark %.2f bright %.2f\n",
              sOut, sDark, sBright, hOut, hDark, hBright);
  // Shadows: clearly more than the dark exposure shows there; highlights: more than the burnt
  // bright exposure shows there.
  EXPECT_GT(sOut, sDark * 1.3);
  EXPECT_GT(hOut, hBright * 1.3);
  EXPECT_GT(sOut, 0.6 * std::max(sDark, sBright));
  EXPECT_GT(hOut, 0.6 * std::max(hDark, hBright));

  // The highlight-preserving form on the bright exposure as the fused result: its shadows stay,
  // its burnt highlights take the dark exposure's detail.
  std::vector<unsigned char> kept(dark.size());
  ASSERT_EQ(vl_combi_realistic(Threads(4), p, w, h, w * 3, 0, 3, 8, 8, 8, bright.data(), dark.data(), kept.data(),
                               nullptr),
            4);
  const double sKept = LocalContrast(kept, w, shadows), hKept = LocalContrast(kept, w, highlights);
  std::printf("highlight-preserving: shadows %.2f, highlights %.2f\n", sKept, hKept);
  EXPECT_GT(sKept, 0.8 * sBright);
  EXPECT_GT(hKept, hBright * 1.3);
}

}  // namespace
