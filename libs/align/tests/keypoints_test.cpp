// Keypoint detection, description and matching: box sums against brute force, keys on uniform
// and corner-rich tiles, the key budget and raster order, descriptor norms, the matcher's
// window, ratio test and one-pair-per-key rule on small hand-made key sets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "align_internal.h"
#include "align_testutil.h"
#include "testdata.h"
#include "vantelo-align.h"

namespace {

// A grey tile of random blocks: corners everywhere.
std::vector<unsigned char> Blocks(int w, int h, int block, unsigned seed) {
  std::vector<unsigned char> g(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned v = (x / block) * 73856093u ^ (y / block) * 19349663u ^ seed;
      v = (v ^ (v >> 13)) * 0x5bd1e995u;
      g[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>((v >> 15) & 0xFF);
    }
  return g;
}

struct Keys {
  std::vector<int> x, y, s;
  std::vector<float> d;
  int n = 0;
  explicit Keys(int room) : x(room), y(room), s(room), d(static_cast<size_t>(room) * 64) {}
};

TEST(Keypoints, GreyscaleOfEightAndSixteenBitPixels) {
  const unsigned char rgb8[6] = {200, 100, 50, 0, 255, 255};
  unsigned char g[2];
  EXPECT_EQ(greyscale(2, 1, 3, 8, 0, rgb8, g), 1);
  EXPECT_EQ(g[0], (54 * 200 + 183 * 100 + 19 * 50) >> 8);
  EXPECT_EQ(g[1], (183 * 255 + 19 * 255) >> 8);
  // Start at the second pixel.
  EXPECT_EQ(greyscale(1, 1, 3, 8, 3, rgb8, g), 1);
  EXPECT_EQ(g[0], (183 * 255 + 19 * 255) >> 8);
  // 16-bit samples that differ only in their low bytes give one grey value; a fourth sample
  // (alpha) is not taken for blue.
  const uint16_t rgba16[8] = {0x80FF, 0x4001, 0x2080, 0xFFFF, 0x8000, 0x40FF, 0x2000, 0x0000};
  EXPECT_EQ(greyscale(2, 1, 4, 16, 0, reinterpret_cast<const unsigned char *>(rgba16), g), 1);
  EXPECT_EQ(g[0], (54 * 0x80 + 183 * 0x40 + 19 * 0x20) >> 8);
  EXPECT_EQ(g[0], g[1]);
  EXPECT_EQ(greyscale(2, 1, 3, 12, 0, rgb8, g), 0);
}

TEST(Keypoints, BoxSumsAgreeWithBruteForce) {
  const int w = 50, h = 40;
  const std::vector<unsigned char> g = Blocks(w, h, 1, 7);
  std::vector<int> ii(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int s = 0;
      for (int yy = 0; yy <= y; ++yy)
        for (int xx = 0; xx <= x; ++xx) s += g[yy * w + xx];
      ii[y * w + x] = s;
    }
  const int px = 25, py = 20, p = py * w + px;
  for (const int *b : {(const int[]){-4, -2, -2, 2}, (const int[]){-10, -6, 10, 6},
                       (const int[]){1, 1, 15, 15}, (const int[]){-16, -16, -13, -13}}) {
    int brute = 0;
    for (int y = py + b[1]; y <= py + b[3]; ++y)
      for (int x = px + b[0]; x <= px + b[2]; ++x) brute += g[y * w + x];
    EXPECT_EQ(vlsubcalc(b[0], b[1], b[2], b[3], p, w, ii.data()), brute);
  }
}

TEST(Keypoints, UniformAndTinyTilesHaveNoKeys) {
  Keys k(11);
  std::vector<unsigned char> flat(200 * 150, 128);
  EXPECT_EQ(vldetect(1, 200, 150, 10, 0, 0, flat.data(), nullptr, k.x.data(), k.y.data(), k.s.data(), k.d.data(), nullptr), 0);
  const std::vector<unsigned char> rich = Blocks(42, 42, 3, 1);
  EXPECT_EQ(vldetect(1, 42, 42, 10, 0, 0, rich.data(), nullptr, k.x.data(), k.y.data(), k.s.data(), k.d.data(), nullptr), 0);
  EXPECT_EQ(vldetect(2, 42, 42, 10, 0, 0, rich.data(), nullptr, k.x.data(), k.y.data(), k.s.data(), k.d.data(), nullptr), -1);
}

TEST(Keypoints, BudgetRasterOrderMarginsAndNormalisedDescriptors) {
  const int w = 300, h = 260;
  const std::vector<unsigned char> g = Blocks(w, h, 5, 3);
  Keys all(5000);
  const int n = vldetect(1, w, h, 4999, 0, 0, g.data(), nullptr, all.x.data(), all.y.data(),
                         all.s.data(), all.d.data(), nullptr);
  ASSERT_GT(n, 50);
  ASSERT_LT(n, 5000);
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(all.x[i], 17);
    EXPECT_GE(all.y[i], 17);
    EXPECT_LE(all.x[i], w - 17);
    EXPECT_LE(all.y[i], h - 17);
    EXPECT_LE(std::abs(all.s[i]), 70);
    if (i > 0) {
      EXPECT_GE(all.y[i], all.y[i - 1] - 1);  // raster order, up to rounding
    }
    double s = 0;
    for (int j = 0; j < 64; ++j) s += all.d[i * 64 + j] * all.d[i * 64 + j];
    EXPECT_NEAR(s, 1.0, 1e-4);
  }
  // With a budget of 9 the scan stops at the tenth key.
  Keys few(10);
  const int m = vldetect(1, w, h, 9, 0, 0, g.data(), nullptr, few.x.data(), few.y.data(),
                         few.s.data(), few.d.data(), nullptr);
  EXPECT_EQ(m, 10);
}

TEST(Keypoints, ScaleSignFollowsTheLaplacian) {
  // A bright and a dark 5 x 5 blob: the Laplacian is negative at the bright one's centre.
  const int w = 100, h = 60;
  for (const bool bright : {true, false}) {
    std::vector<unsigned char> g(static_cast<size_t>(w) * h, bright ? 20 : 220);
    for (int y = 28; y < 33; ++y)
      for (int x = 48; x < 53; ++x) g[y * w + x] = bright ? 220 : 20;
    std::vector<int> ii(g.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ii[y * w + x] = g[y * w + x] + (x ? ii[y * w + x - 1] : 0) + (y ? ii[(y - 1) * w + x] : 0) -
                        (x && y ? ii[(y - 1) * w + x - 1] : 0);
    int kx[3] = {50, 50, 50}, ky[3] = {30, 30, 30}, ks[3] = {0, 5, -5};
    std::vector<float> d(3 * 64);
    EXPECT_EQ(vldescriptor(3, w, kx, ky, ks, ii.data(), d.data()), 3);
    EXPECT_EQ(ks[0], 0);
    EXPECT_EQ(ks[1], bright ? -5 : 5);
    EXPECT_EQ(ks[2], bright ? -5 : 5);
  }
}

TEST(Keypoints, DetectionIsRepeatableUnderAShift) {
  // The same content moved by (7, 5): most keys come back moved by the same amount.
  const int w = 260, h = 220;
  const std::vector<unsigned char> big = Blocks(w + 7, h + 5, 5, 11);
  std::vector<unsigned char> a(static_cast<size_t>(w) * h), b(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      a[y * w + x] = big[(y + 5) * (w + 7) + x + 7];
      b[y * w + x] = big[y * (w + 7) + x];
    }
  vlalign::KeySet ka, kb;
  ASSERT_GT(vlalign::DetectKeys(a.data(), w, h, 2000, 0, 0, &ka), 20);
  ASSERT_GT(vlalign::DetectKeys(b.data(), w, h, 2000, 0, 0, &kb), 20);
  vlalign::MatchList list;
  const int pairs = vlalign::MatchKeySets(1000, 12, 12, ka, kb, &list);
  ASSERT_GT(pairs, 10);
  int good = 0;
  for (int i = 0; i < pairs; ++i)
    good += list.xCur[i] - list.xRef[i] == 7 && list.yCur[i] - list.yRef[i] == 5;
  EXPECT_GE(good, pairs * 9 / 10);
}

// FNV-1a over the key count, positions, scale values and descriptor bits.
uint64_t HashKeys(const vlalign::KeySet &k) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  mix(&k.count, sizeof k.count);
  mix(k.x.data(), sizeof(int) * k.count);
  mix(k.y.data(), sizeof(int) * k.count);
  mix(k.s.data(), sizeof(int) * k.count);
  mix(k.d.data(), sizeof(float) * vlalign::kDescrLen * k.count);
  return h;
}

TEST(Keypoints, RealPhotoKeysPinnedForEveryThreadCount) {
  // Odd-sized windows of a real exposure, one with a budget that ends the scan early. The
  // hashes were taken from the one-thread detector that computed all three response layers
  // everywhere; rows of the middle layer and the descriptors may now be shared out, and the
  // outer layers are evaluated only around candidates.
  const char *photo = "brackets/merianos/Flowers/Flowers2.jpg";
  VANTELO_REQUIRE_DATA(photo);
  aligntest::Rgb rgb;
  ASSERT_TRUE(aligntest::LoadPhoto(vantelo_test::DataPath(photo), &rgb));
  struct Case {
    int x0, y0, w, h, maxKey;
    uint64_t hash;
  } cases[] = {{3, 5, 1001, 677, 5000, 0x400113c430bd957cull},
               {3, 5, 1001, 677, 1309, 0xc94ed685f8e76f4dull},
               {40, 17, 333, 251, 60, 0x2e2aad1e2572e3a0ull},
               {0, 0, 71, 59, 100, 0x4c5e3722fc5a28bdull}};
  for (const Case &c : cases) {
    std::vector<unsigned char> px, grey(static_cast<size_t>(c.w) * c.h);
    aligntest::AppendWindow(rgb, c.x0, c.y0, c.w, c.h, 3, 8, 0, &px);
    vlalign::GreyRows(c.w, c.h, 3, 8, static_cast<size_t>(c.w) * 3, px.data(), grey.data());
    for (int threads : {1, 3, 8}) {
      vlalign::KeySet keys;
      const int n = vlalign::DetectKeys(grey.data(), c.w, c.h, c.maxKey, c.x0, c.y0, &keys, threads);
      SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << threads << " threads");
      EXPECT_EQ(n, keys.count);
      EXPECT_EQ(HashKeys(keys), c.hash);
    }
  }
}

// Hand-made key sets for the matcher: descriptor k is the unit vector along axis axes[k],
// optionally mixed with a second axis.
struct Set {
  std::vector<int> x, y, s;
  std::vector<float> d;
  void Add(int kx, int ky, int ks, int axis, float mix = 0, int axis2 = 63) {
    x.push_back(kx);
    y.push_back(ky);
    s.push_back(ks);
    std::vector<float> v(64, 0);
    v[axis] = std::sqrt(1 - mix * mix);
    v[axis2] += mix;
    d.insert(d.end(), v.begin(), v.end());
  }
  int n() const { return static_cast<int>(x.size()); }
};

struct Pairs {
  int xr[16], yr[16], xc[16], yc[16];
  float diff[16];
  int n;
};

Pairs Match(int maxMatches, const Set &ref, const Set &cur, int window = 20) {
  Pairs p{};
  p.n = find_paires(maxMatches, window, window, ref.n(), ref.x.data(), ref.y.data(), ref.s.data(),
                    ref.d.data(), cur.n(), cur.x.data(), cur.y.data(), cur.s.data(), cur.d.data(),
                    p.xr, p.yr, p.xc, p.yc, p.diff);
  return p;
}

TEST(Matching, WindowRatioTestAndOnePairPerKey) {
  {  // A single candidate is paired without a ratio test; outside the window nothing.
    Set ref, cur;
    ref.Add(100, 100, 0, 1);
    cur.Add(110, 95, 10, 2);  // a poor match, but the only one: distance 2
    cur.Add(100, 200, 0, 1);  // perfect, but 100 rows away
    const Pairs p = Match(5, ref, cur);
    ASSERT_EQ(p.n, 1);
    EXPECT_EQ(p.xc[0], 110);
    EXPECT_NEAR(p.diff[0], 2.0f, 1e-6);
  }
  {  // Ambiguous: best 0.5, second 0.6 before it -> ratio 0.83 rejected; 0.02/2 accepted.
    Set ref, cur, cur2;
    ref.Add(100, 100, 0, 1);
    cur.Add(101, 100, 0, 1, 0.4f, 5);
    cur.Add(102, 100, 0, 1, 0.35f, 6);
    EXPECT_EQ(Match(5, ref, cur).n, 0);
    cur2.Add(101, 100, 0, 3);
    cur2.Add(102, 100, 0, 1, 0.1f, 6);
    const Pairs p = Match(5, ref, cur2);
    ASSERT_EQ(p.n, 1);
    EXPECT_EQ(p.xc[0], 102);
  }
  {  // Two reference keys with the same best current key: the closer one keeps it, on equal
     // distances the earlier one.
    Set ref, cur;
    ref.Add(100, 100, 0, 1, 0.3f, 4);
    ref.Add(105, 100, 0, 1, 0.1f, 4);
    ref.Add(106, 100, 0, 1, 0.1f, 4);
    cur.Add(103, 101, 0, 1);
    const Pairs p = Match(5, ref, cur);
    ASSERT_EQ(p.n, 1);
    EXPECT_EQ(p.xr[0], 105);
  }
  {  // The scan of the current keys ends at the first key beyond the scale window, even when a
     // later key would fit (the keys are in raster, not scale, order).
    Set ref, cur;
    ref.Add(100, 100, 0, 1);
    cur.Add(100, 95, 51, 2);
    cur.Add(100, 100, 0, 1);
    EXPECT_EQ(Match(5, ref, cur).n, 0);
    Set cur2;
    cur2.Add(100, 95, -51, 2);  // below the window: skipped, the scan goes on
    cur2.Add(100, 100, 0, 1);
    EXPECT_EQ(Match(5, ref, cur2).n, 1);
  }
  {  // More room than pairs: all of them, best first; less room: the best ones.
    Set ref, cur;
    const float mixes[4] = {0.3f, 0.05f, 0.2f, 0.1f};
    for (int i = 0; i < 4; ++i) {
      ref.Add(100 + 100 * i, 100, 0, i, mixes[i], 10 + i);
      cur.Add(100 + 100 * i, 100, 0, i);
    }
    const Pairs all = Match(16, ref, cur);
    ASSERT_EQ(all.n, 4);
    for (int i = 1; i < 4; ++i) EXPECT_LE(all.diff[i - 1], all.diff[i]);
    EXPECT_EQ(all.xr[0], 200);
    const Pairs two = Match(2, ref, cur);
    ASSERT_EQ(two.n, 2);
    EXPECT_EQ(two.xr[0], 200);
    EXPECT_EQ(two.xr[1], 400);
    EXPECT_EQ(Match(0, ref, cur).n, 0);
    Set none;
    EXPECT_EQ(Match(5, none, cur).n, 0);
  }
  float d;
  const float a[4] = {1, 0, 0, 0}, b[4] = {0, 1, 0, 0};
  EXPECT_EQ(descr_diff5(a, 0, b, 0, 4, &d), 4);
  EXPECT_FLOAT_EQ(d, 2);
}

}  // namespace
