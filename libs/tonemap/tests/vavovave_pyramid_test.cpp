// Local Laplacian operator, pyramid stages: geometry, reduce kernels at every border (including
// levels one pixel wide), bands, expansion and Laplacian, remapping, sampled pyramids and the
// per-level processing (interpolated and direct coefficients).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vavovave.h"

namespace {

// Element count of a pyramid with `reductions` halvings, summed level by level.
uint64_t SumOfLevels(int w, int h, int reductions) {
  uint64_t n = 0;
  for (int k = 0; k <= reductions; ++k) {
    n += static_cast<uint64_t>(w) * h;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return n;
}

// Reduces a w x h level held in a buffer of exactly its own size plus the coarse level, so that a
// read or write outside either level is an overrun the sanitizers see.
std::vector<float> Reduce(const std::vector<float> &fine, int w, int h, int is360, int bands = 1) {
  const int wc = (w + 1) / 2, hc = (h + 1) / 2;
  std::vector<float> buf(fine);
  buf.resize(fine.size() + static_cast<size_t>(wc) * hc, -7.0f);
  EXPECT_GE(vv_down(w, h, wc, hc, is360, 0, fine.size(), bands, buf.data()), 0);
  return std::vector<float>(buf.begin() + fine.size(), buf.end());
}

std::vector<float> Impulse(int w, int h, int x, int y) {
  std::vector<float> v(static_cast<size_t>(w) * h, 0.0f);
  v[static_cast<size_t>(y) * w + x] = 1.0f;
  return v;
}

// A deterministic test picture of ln L values: a slope, a sharp step and a fine texture.
std::vector<float> LogScene(int w, int h, uint32_t seed = 1) {
  std::vector<float> v(static_cast<size_t>(w) * h);
  uint32_t s = seed;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      s = s * 1664525u + 1013904223u;
      const float noise = static_cast<float>((s >> 8) & 0xffff) / 65535.0f - 0.5f;
      const float step = (i > w / 3 && j < 2 * h / 3) ? 3.0f : 0.0f;
      v[static_cast<size_t>(j) * w + i] = -1.0f + 0.05f * i + step + 0.4f * noise;
    }
  return v;
}

// Counts the thread starts of the stages, and can refuse the n-th one.
std::atomic<int> g_starts{0};
int g_failAt = -1;
int CountingStart(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
  const int n = g_starts++;
  if (n == g_failAt) return 11;  // EAGAIN
  return pthread_create(t, a, fn, arg);
}
struct StartHook {
  StartHook(int failAt = -1) {
    g_starts = 0;
    g_failAt = failAt;
    tm_thread_start = CountingStart;
  }
  ~StartHook() { tm_thread_start = pthread_create; }
};

}  // namespace

TEST(VavovaveGeometry, LevelCountAndExactPyramidLength) {
  struct Case {
    int w, h, rangMax;
  } cases[] = {{1000, 1000, 10}, {1024, 768, 10}, {1024, 1024, 11}, {2, 2, 2}, {3, 3, 2}, {2, 9, 2}, {6000, 4000, 12}};
  for (const Case &c : cases) EXPECT_EQ(vv_rang_max(c.w, c.h), c.rangMax) << c.w << "x" << c.h;

  // pyram_len2 falls short of the levels of a 5 x 5 image; the run's buffers do not.
  EXPECT_EQ(pyram_len2(5, 5), 38u);
  EXPECT_EQ(vv_pyram_len(5, 5), 39u);
  int shortOnes = 0;
  for (int w = 2; w <= 40; ++w)
    for (int h = 2; h <= 40; ++h) {
      const uint64_t exact = SumOfLevels(w, h, vv_rang_max(w, h));
      ASSERT_EQ(vv_pyram_len(w, h), exact) << w << "x" << h;
      if (exact > pyram_len2(w, h)) ++shortOnes;
      dim_param_struct d;
      init_dim_param(&d);
      d.wImage = w;
      d.hImage = h;
      size_t len = 0;
      ASSERT_EQ(mem4vavovave_vavidavod(8, d, &len), 1);
      EXPECT_GE(len, 4 * (static_cast<uint64_t>(w) * h + 2 * exact));
    }
  EXPECT_GT(shortOnes, 0);

  dim_param_struct d;
  init_dim_param(&d);
  size_t len = 99;
  EXPECT_EQ(mem4vavovave_vavidavod(1, d, &len), -1);
  EXPECT_EQ(len, 0u);
  d.wImage = d.hImage = 10;
  EXPECT_EQ(mem4vavovave_vavidavod(1, d, nullptr), -1);
}

TEST(VavovaveReduce, KernelWeightsAtInteriorBordersAndCorners) {
  struct Case {
    int w, h, fx, fy, cx, cy;
    float weight;
  } cases[] = {
      {5, 5, 2, 2, 1, 1, 0.25f},      // interior centre
      {5, 5, 1, 2, 1, 1, 0.125f},     // interior side
      {5, 5, 1, 1, 1, 1, 0.0625f},    // interior diagonal
      {5, 5, 0, 2, 0, 1, 0.333f},     // left border centre
      {5, 5, 1, 2, 0, 1, 0.1667f},    // its remaining side
      {5, 5, 1, 1, 0, 1, 1.0f / 12},  // its diagonal
      {5, 5, 0, 0, 0, 0, 0.444f},     // top-left corner
      {5, 5, 1, 0, 0, 0, 0.222f},    {5, 5, 1, 1, 0, 0, 0.111f},
      {5, 5, 4, 4, 2, 2, 0.444f},                                // odd size: the last row and column are borders
      {5, 5, 3, 4, 2, 2, 0.222f},    {6, 6, 4, 4, 2, 2, 0.25f},  // even size: they are interior
      {6, 6, 5, 5, 2, 2, 0.0625f},   {1, 5, 0, 2, 0, 1, 0.5f},   // one pixel wide: only the column counts
      {1, 5, 0, 1, 0, 1, 0.25f},     {1, 5, 0, 0, 0, 0, 2.0f / 3},
      {5, 1, 2, 0, 1, 0, 0.5f},  // one pixel high
      {5, 1, 4, 0, 2, 0, 2.0f / 3},  {1, 1, 0, 0, 0, 0, 1.0f},
  };
  for (const Case &c : cases) {
    const std::vector<float> out = Reduce(Impulse(c.w, c.h, c.fx, c.fy), c.w, c.h, 0);
    EXPECT_NEAR(out[static_cast<size_t>(c.cy) * ((c.w + 1) / 2) + c.cx], c.weight, 1e-6f)
        << c.w << "x" << c.h << " fine " << c.fx << "," << c.fy;
  }
}

TEST(VavovaveReduce, ThinLevelsKeepAConstantAndStayInside) {
  // Levels one pixel wide or high (the last reductions of many pyramids, and small windows).
  const int sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {1, 7}, {7, 1}, {1, 8}, {3, 1}, {2, 2}};
  for (const auto &s : sizes)
    for (int wrap = 0; wrap <= 1; ++wrap) {
      const std::vector<float> out =
          Reduce(std::vector<float>(static_cast<size_t>(s[0]) * s[1], 3.0f), s[0], s[1], wrap);
      // Kept up to the truncated decimals of the corner kernel (weights summing to 0.999).
      for (float v : out) EXPECT_NEAR(v, 3.0f, 3.0f * 1.01e-3f) << s[0] << "x" << s[1] << " wrap " << wrap;
    }
}

TEST(VavovaveReduce, PanoramaJoinsTheLeftAndRightEdges) {
  // Column 0 takes the last column as its left neighbour (top row: border kernel vertically).
  EXPECT_NEAR(Reduce(Impulse(6, 3, 5, 0), 6, 3, 1)[0], 0.1667f, 1e-6f);
  EXPECT_EQ(Reduce(Impulse(6, 3, 5, 0), 6, 3, 0)[0], 0.0f);
  // With an odd width the last column takes column 0 as its right neighbour.
  EXPECT_NEAR(Reduce(Impulse(5, 5, 0, 2), 5, 5, 1)[1 * 3 + 2], 0.125f, 1e-6f);
  EXPECT_EQ(Reduce(Impulse(5, 5, 0, 2), 5, 5, 0)[1 * 3 + 2], 0.0f);
  // Top and bottom rows keep their border kernels.
  EXPECT_NEAR(Reduce(Impulse(6, 3, 2, 0), 6, 3, 1)[1], 0.333f, 1e-6f);
}

TEST(VavovaveReduce, BandsGiveTheSameLevelAndNeedEnoughRows) {
  // 801 fine rows (odd) -> 401 coarse rows: 4 bands of at least 100 rows, the last one with the
  // bottom border kernel.
  const int w = 9, h = 801;
  const std::vector<float> fine = LogScene(w, h);
  const std::vector<float> one = Reduce(fine, w, h, 0, 1);
  {
    StartHook hook;
    EXPECT_EQ(Reduce(fine, w, h, 0, 4), one);
    EXPECT_EQ(g_starts, 4);
  }
  {
    StartHook hook(2);  // the third band's thread cannot start: the level is redone here
    EXPECT_EQ(Reduce(fine, w, h, 1, 4), Reduce(fine, w, h, 1, 1));
  }
  {
    StartHook hook;
    Reduce(LogScene(3, 240), 3, 240, 0, 2);  // 120 coarse rows: 60 per band is too few
    EXPECT_EQ(g_starts, 0);
    Reduce(LogScene(3, 400), 3, 400, 0, 2);  // 200 coarse rows: two bands of 100
    EXPECT_EQ(g_starts, 2);
    Reduce(LogScene(3, 6400), 3, 6400, 0, 99);  // more bands than the table holds: 32 of 100 rows
    EXPECT_EQ(g_starts, 2 + 32);
  }
  // The exported form checks what it is given.
  std::vector<float> buf(100, 0.0f);
  EXPECT_EQ(co_down(5, 5, 2, 3, 0, 0, 25, 1, buf.data()), -1);  // not the halved size
  EXPECT_EQ(co_down(5, 5, 3, 3, 0, -1, 25, 1, buf.data()), -1);
  EXPECT_EQ(co_down(5, 5, 3, 3, 0, 0, 25, 1, nullptr), -1);
}

TEST(VavovaveExpand, KnownValuesWithAndWithoutWrap) {
  std::vector<float> coarse = {1, 2, 3, 4};  // 2 x 2
  std::vector<float> fine(16);
  ASSERT_EQ(co_up(4, 4, 2, 2, 0, coarse.data(), fine.data()), 4);
  const float plain[16] = {1, 1.5f, 2, 2, 2, 2.5f, 3, 3, 3, 3.5f, 4, 4, 3, 3.5f, 4, 4};
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(fine[k], plain[k]) << k;
  ASSERT_EQ(co_up(4, 4, 2, 2, 1, coarse.data(), fine.data()), 4);
  const float wrapped[16] = {1, 1.5f, 2, 1.5f, 2, 2.5f, 3, 2.5f, 3, 3.5f, 4, 3.5f, 3, 3.5f, 4, 3.5f};
  for (int k = 0; k < 16; ++k) EXPECT_FLOAT_EQ(fine[k], wrapped[k]) << k;
  // Odd fine sizes use the same coarse pixels; a mismatched size is refused.
  std::vector<float> fine3(9);
  ASSERT_EQ(co_up(3, 3, 2, 2, 0, coarse.data(), fine3.data()), 3);
  EXPECT_FLOAT_EQ(fine3[4], 2.5f);
  EXPECT_EQ(co_up(5, 5, 2, 2, 0, coarse.data(), fine.data()), -1);
}

TEST(VavovaveLaplacian, ShortValuesSinglePositionAndReconstruction) {
  // 16-bit: truncated towards zero, held to +-32767.
  std::vector<float> zeros(2, 0.0f), fine = {2.5f, -0.00004f, -2.5f};
  std::vector<int16_t> s16(3, 99);
  ASSERT_EQ(co_diff(3, 1, 2, 1, 16, 0, 20000.0f, 0, zeros.data(), fine.data(), reinterpret_cast<float *>(s16.data())),
            1);
  EXPECT_EQ(s16[0], 32767);
  EXPECT_EQ(s16[1], 0);
  EXPECT_EQ(s16[2], -32767);

  for (int wrap = 0; wrap <= 1; ++wrap) {
    const int w = 7, h = 5;
    const std::vector<float> f = LogScene(w, h, 3 + wrap);
    const std::vector<float> c = Reduce(f, w, h, wrap);
    std::vector<float> lap(static_cast<size_t>(w) * h), up(lap.size());
    ASSERT_EQ(co_diff(w, h, 4, 3, 32, wrap, 1.0f, 0, const_cast<float *>(c.data()), const_cast<float *>(f.data()),
                      lap.data()),
              h);
    // One position at a time gives the same values, and the row of the position.
    for (size_t p = 0; p < lap.size(); ++p) {
      float d = 0;
      EXPECT_EQ(
          co_diff(w, h, 4, 3, -1, wrap, 1.0f, p, const_cast<float *>(c.data()), const_cast<float *>(f.data()), &d),
          static_cast<int>(p / w));
      EXPECT_EQ(d, lap[p]);
    }
    float d = 5;
    EXPECT_EQ(co_diff(w, h, 4, 3, -1, wrap, 1.0f, lap.size(), const_cast<float *>(c.data()),
                      const_cast<float *>(f.data()), &d),
              -1);
    EXPECT_EQ(d, 5);
    // Expansion plus Laplacian gives the level back.
    co_up(w, h, 4, 3, wrap, const_cast<float *>(c.data()), up.data());
    for (size_t p = 0; p < lap.size(); ++p) EXPECT_NEAR(up[p] + lap[p], f[p], 1e-5f);
  }
}

TEST(VavovaveRemap, RangeCompressionAndLevelWeights) {
  struct Case {
    float strength, toneCompression, sigma, beta;
  } cases[] = {{100, 0, 0.92f, 0.0f},  {0, 0, 0.92f, 0.9f},   {50, 10, 0.42f, 0.55f},
               {50, -5, 1.42f, 0.55f}, {20, 1, 0.87f, 0.76f}, {200, 0, 0.92f, 0.0f}};
  for (const Case &c : cases) {
    float P[60] = {};
    P[0] = c.strength;
    P[1] = c.toneCompression;
    float s, b;
    vv_sigma_beta(P, 0, 0, &s, &b);
    EXPECT_NEAR(s, c.sigma, 1e-6f);
    EXPECT_NEAR(b, c.beta, 1e-6f);
  }
  float sAdj, bAdj;
  vv_level_weights(0, 10, 20, &sAdj, &bAdj);
  EXPECT_EQ(sAdj, 0.0f);
  EXPECT_EQ(bAdj, 0.0f);
  vv_level_weights(9, 10, 20, &sAdj, &bAdj);  // a = 1 at the coarsest Laplacian level
  EXPECT_NEAR(sAdj, 0.3f, 1e-6f);
  EXPECT_NEAR(bAdj, std::pow(2.0, 0.8) - 1.0, 1e-6);
  vv_level_weights(3, 10, 20, &sAdj, &bAdj);
  EXPECT_NEAR(sAdj, 0.3 * std::pow(3.0 / 9.0, 5.0), 1e-7);

  const VvRemap rm(0.0f, 1.0f, 0.5f);
  int edges = 0;
  EXPECT_EQ(rm.Apply(0.5f, &edges), 0.5f);
  EXPECT_EQ(rm.Apply(1.0f, &edges), 1.0f);
  EXPECT_EQ(edges, 0);
  EXPECT_FLOAT_EQ(rm.Apply(3.0f, &edges), 2.0f);
  EXPECT_FLOAT_EQ(rm.Apply(-3.0f, &edges), -2.0f);
  EXPECT_EQ(edges, 2);
}

namespace {

// The float Laplacian pyramid of `img` remapped around g with the given weights.
std::vector<float> RemappedLaplacian(const std::vector<float> &img, int w, int h, int levels, const float *P, float g,
                                     float sAdj, float bAdj, int wrap, VvLevels *lv) {
  vv_levels(w, h, levels, lv);
  float sigma, beta;
  vv_sigma_beta(P, sAdj, bAdj, &sigma, &beta);
  const VvRemap rm(g, sigma, beta);
  std::vector<float> pyr(lv->total), lap(lv->total, 0.0f);
  int edges = 0;
  for (size_t p = 0; p < img.size(); ++p) pyr[p] = rm.Apply(img[p], &edges);
  for (int l = 0; l < levels; ++l) {
    vv_down(lv->w[l], lv->h[l], lv->w[l + 1], lv->h[l + 1], wrap, lv->off[l], lv->off[l + 1], 1, pyr.data());
    co_diff(lv->w[l], lv->h[l], lv->w[l + 1], lv->h[l + 1], 32, wrap, 1.0f, 0, pyr.data() + lv->off[l + 1],
            pyr.data() + lv->off[l], lap.data() + lv->off[l]);
  }
  return lap;
}

}  // namespace

TEST(VavovavePrecalculate, FixedVariantUsesThisCallsSettingsNotLeftoverCells) {
  const int w = 23, h = 17, levels = vv_rang_max(w, h);
  std::vector<float> img = LogScene(w, h);
  float P[60] = {};
  P[0] = 60;
  P[1] = 1;
  P[11] = 4.0f;  // scale: value * 4 / 32767
  VvLevels lv;
  const std::vector<float> expect = RemappedLaplacian(img, w, h, levels, P, 1.0f, 0, 0, 0, &lv);
  std::vector<char> work(lv.total * 4);
  std::vector<int16_t> fresh(lv.total, 0), stale(lv.total, 0);
  co_precalculate(w, h, levels, P, 1, work.data(), img.data(), 1.0f, fresh.data());
  // Cells an earlier run with a lighting effect leaves behind must not change the result.
  P[5] = 0.3f;
  P[7] = 0.74f;
  co_precalculate(w, h, levels, P, 1, work.data(), img.data(), 1.0f, stale.data());
  EXPECT_EQ(fresh, stale);
  const float scale = 32767.0f / 4.0f;
  for (uint64_t p = 0; p < lv.off[levels]; ++p) {
    const float t = expect[p] * scale;
    const int want = t >= 32767 ? 32767 : (t <= -32767 ? -32767 : static_cast<int>(t));
    ASSERT_EQ(fresh[p], want) << p;
  }
}

TEST(VavovavePrecalculate, LightingEffectRemapsPerLevelAndLeavesTheCoarsestAtZero) {
  const int w = 20, h = 16, levels = vv_rang_max(w, h);
  std::vector<float> img = LogScene(w, h, 7);
  float P[60] = {};
  P[0] = 50;
  P[2] = 40;
  P[11] = 4.0f;
  VvLevels lv;
  vv_levels(w, h, levels, &lv);
  std::vector<char> work(lv.total * 4);
  std::vector<int16_t> out(lv.total, 0);
  co_precalculate(w, h, levels, P, 1, work.data(), img.data(), 0.5f, out.data());
  const float scale = 32767.0f / 4.0f;
  for (int l = 0; l < levels; ++l) {
    float sAdj, bAdj;
    vv_level_weights(l, levels, P[2], &sAdj, &bAdj);
    VvLevels lv2;
    const std::vector<float> expect = RemappedLaplacian(img, w, h, levels, P, 0.5f, sAdj, bAdj, 0, &lv2);
    for (uint64_t p = lv.off[l]; p < lv.off[l + 1]; ++p) {
      const float t = expect[p] * scale;
      const int want = l == levels - 1 ? 0 : (t >= 32767 ? 32767 : (t <= -32767 ? -32767 : static_cast<int>(t)));
      ASSERT_EQ(out[p], want) << "level " << l;
    }
  }
}

TEST(VavovaveProcessLevel, InterpolatesBetweenSampledPyramids) {
  const int w = 4, h = 2;
  float P[60] = {};
  P[0] = 50;
  P[10] = 2;
  P[11] = 32767;  // 16-bit values read as they are
  float samples[2] = {0.0f, 1.0f};
  size_t posit[2] = {0, 8};
  std::vector<short> pyr(16);
  for (int p = 0; p < 8; ++p) {
    pyr[p] = 100;
    pyr[8 + p] = 300;
  }
  const float means[8] = {0.0f, 1.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.0f, 0.9f};
  std::vector<float> gauss(means, means + 8), lapl(8, -1.0f), orig(8, 0.0f);
  std::vector<char> work(64 * 4);
  ASSERT_EQ(co_process_level(w, h, w, h, 0, P, 2, samples, posit, pyr.data(), 1, work.data(), orig.data(), 0,
                             gauss.data(), lapl.data()),
            h);
  const float want[8] = {100, 300, 150, 200, 250, 300, 100, 280};
  for (int p = 0; p < 8; ++p) EXPECT_NEAR(lapl[p], want[p], 1e-3f) << p;

  // Equal samples (a uniform image): the first pyramid with weight 1.
  float same[2] = {0.5f, 0.5f};
  std::vector<float> at(8, 0.5f);
  co_process_level(w, h, w, h, 0, P, 2, same, posit, pyr.data(), 1, work.data(), orig.data(), 0, at.data(),
                   lapl.data());
  for (int p = 0; p < 8; ++p) EXPECT_NEAR(lapl[p], 100.0f, 1e-3f);
}

TEST(VavovaveProcessLevel, DirectCoefficientsEqualThoseOfTheWholeRemappedImage) {
  // Every coefficient computed on its footprint must be the one of the whole image remapped
  // around the local mean: odd sizes without wrap, and a panorama whose width the grid divides.
  struct Case {
    int w, h, wrap;
  } cases[] = {{37, 29, 0}, {32, 20, 1}, {9, 40, 0}};
  for (const Case &c : cases) {
    const int levels = vv_rang_max(c.w, c.h);
    std::vector<float> img = LogScene(c.w, c.h, 11);
    float P[60] = {};
    P[0] = 70;
    P[1] = 6;
    P[2] = 30;
    P[10] = -1;  // no sampled pyramids
    P[15] = static_cast<float>(c.wrap);
    VvLevels lv;
    vv_levels(c.w, c.h, levels, &lv);
    std::vector<float> gauss(lv.total, 0.0f);
    std::copy(img.begin(), img.end(), gauss.begin());
    for (int l = 0; l < levels; ++l)
      vv_down(lv.w[l], lv.h[l], lv.w[l + 1], lv.h[l + 1], c.wrap, lv.off[l], lv.off[l + 1], 1, gauss.data());
    std::vector<char> work(lv.total * 4);
    for (int l = 0; l < levels; ++l) {
      vv_level_weights(l, levels, P[2], &P[5], &P[7]);
      const int wl = lv.w[l], hl = lv.h[l];
      std::vector<float> lapl(static_cast<size_t>(wl) * hl);
      co_diff(wl, hl, lv.w[l + 1], lv.h[l + 1], 32, c.wrap, 1.0f, 0, gauss.data() + lv.off[l + 1],
              gauss.data() + lv.off[l], lapl.data());
      const std::vector<float> input = lapl;
      co_process_level(c.w, c.h, wl, hl, l, P, 0, nullptr, nullptr, nullptr, 1, work.data(), img.data(), lv.off[l],
                       gauss.data() + lv.off[l], lapl.data());
      int changed = 0;
      for (int p = 0; p < wl * hl; ++p) {
        VvLevels lr;
        const std::vector<float> whole =
            RemappedLaplacian(img, c.w, c.h, l + 1, P, gauss[lv.off[l] + p], P[5], P[7], c.wrap, &lr);
        ASSERT_NEAR(lapl[p], whole[lr.off[l] + p], 1e-5f) << c.w << "x" << c.h << " level " << l << " pixel " << p;
        if (lapl[p] != input[p]) ++changed;
      }
      if (l == 0) {
        EXPECT_GT(changed, 0);  // the step and the texture do get remapped
      }
    }
  }
}

TEST(VavovaveProcessLevel, WindowsWithoutEdgesKeepTheInputCoefficient) {
  const int w = 16, h = 12;
  std::vector<float> img = LogScene(w, h, 5);
  float P[60] = {};
  P[1] = -200;  // sigma of 20.9: no value leaves the range
  P[10] = -1;
  std::vector<float> gauss(img), lapl(img.size());
  for (size_t p = 0; p < lapl.size(); ++p) lapl[p] = 1000.0f + p;
  std::vector<char> work(vv_pyram_len(w, h) * 4);
  co_process_level(w, h, w, h, 0, P, 0, nullptr, nullptr, nullptr, 1, work.data(), img.data(), 0, gauss.data(),
                   lapl.data());
  for (size_t p = 0; p < lapl.size(); ++p) EXPECT_EQ(lapl[p], 1000.0f + p);
}

// The block ranges that spare the direct windows: every block of every side against the least
// and greatest value of its pixels found by hand, on odd and even sizes (blocks cut by the
// image), with NaN (never a bound) and a negative zero among the values.
TEST(VavovavePyramid, RangeGridHoldsTheBoundsOfEveryBlock) {
  const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {16, 9}, {33, 70}};
  for (const auto &sz : sizes) {
    const int w = sz[0], h = sz[1];
    std::vector<float> img(static_cast<size_t>(w) * h);
    for (size_t p = 0; p < img.size(); ++p) img[p] = std::sin(0.37f * p) * 3.0f;
    img[img.size() / 2] = std::nanf("");
    img[0] = -0.0f;
    for (int threads : {1, 3}) {
      VvRangeGrid g;
      ASSERT_TRUE(vv_range_grid_first(img.data(), w, h, threads, &g));
      for (int block = 2; block <= 64; block *= 2) {
        ASSERT_EQ(g.block, block);
        ASSERT_EQ(g.nx, (w + block - 1) / block);
        ASSERT_EQ(g.ny, (h + block - 1) / block);
        for (int by = 0; by < g.ny; ++by)
          for (int bx = 0; bx < g.nx; ++bx) {
            float lo = INFINITY, hi = -INFINITY;
            for (int y = by * block; y < std::min(h, (by + 1) * block); ++y)
              for (int x = bx * block; x < std::min(w, (bx + 1) * block); ++x) {
                const float v = img[static_cast<size_t>(y) * w + x];
                if (v < lo) lo = v;
                if (v > hi) hi = v;
              }
            EXPECT_EQ(g.lo[static_cast<size_t>(by) * g.nx + bx], lo) << w << "x" << h << " block " << block;
            EXPECT_EQ(g.hi[static_cast<size_t>(by) * g.nx + bx], hi) << w << "x" << h << " block " << block;
          }
        ASSERT_TRUE(vv_range_grid_next(&g));
      }
    }
  }
}
