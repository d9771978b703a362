// Gradient attenuation: the Gaussian reduce and the upsampling rules of the attenuation pyramid,
// the right-hand side of the Poisson equation, statistics, and the pyramid sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dozevev_internal.h"
#include "tonemap_testutil.h"

using namespace tm_test;

namespace {

// A textured HDR test image: smooth gradients, a bright disc and fine stripes.
Rgb Scene(int x, int y) {
  const float base = 0.05f + 0.02f * static_cast<float>(x % 7) + 0.01f * static_cast<float>(y % 5);
  const float dx = x - 40.f, dy = y - 20.f;
  const float sun = (dx * dx + dy * dy < 64.f) ? 400.f : 0.f;
  const float ramp = std::exp(0.05f * x);
  const float v = base * ramp + sun;
  return {v * 1.1f, v, v * 0.8f};
}

struct Tm1Run {
  int w, h;
  std::vector<unsigned char> rgbe;
  std::vector<unsigned char> in;  // copy of the image, then the saved Gaussian pyramid
  std::vector<float> out;
  float lum[11] = {};
  Tm1Run(int w_, int h_, const std::function<Rgb(int, int)> &f) : w(w_), h(h_), rgbe(EncodeRgbe(w_, h_, f)) {}
  int Run(std::vector<float> tm, int nbProc = 1, int radTm2 = -1, optim_param_struct *opt = nullptr) {
    const size_t wh = static_cast<size_t>(w) * h;
    in.assign(std::max(rgbe.size(), 8 * wh), 0);
    std::copy(rgbe.begin(), rgbe.end(), in.begin());
    out.assign(2 * wh, 0.f);
    dim_param_struct d = Dim(w, h);
    if (radTm2 < 0) radTm2 = mem4enhancer(0, d, tm.data(), nullptr, nullptr);
    std::vector<float> lut = ExpLut();
    optim_param_struct o = opt ? *opt : Opt(nbProc);
    return calc_tm1(0, d, tm.data(), radTm2, lum, lut.data(), nullptr, o, nullptr, in.data(), out.data());
  }
};

double Sum(const float *v, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += v[i];
  return s;
}

double AbsMax(const float *v, size_t n) {
  double m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(static_cast<double>(v[i])));
  return m;
}

}  // namespace

// ---- Reduce and upsample ---------------------------------------------------------------------

TEST(GradientPyramid, ReduceKeepsAConstantAtEveryBorder) {
  // Edge and corner weights are renormalised; the 360 wrap and the top row's own taps keep the
  // full kernel: every case must average a constant to itself.
  for (int is360 : {0, 1})
    for (int wf : {8, 9})
      for (int hf : {6, 7}) {
        std::vector<float> fine(wf * hf, 3.5f), coarse((wf + 1) / 2 * ((hf + 1) / 2), 0.f);
        tm1_reduce(wf, hf, (wf + 1) / 2, (hf + 1) / 2, is360, fine.data(), coarse.data());
        for (float v : coarse) ASSERT_NEAR(v, 3.5f, 2e-5f) << wf << "x" << hf << " 360=" << is360;
      }
}

TEST(GradientPyramid, ReduceTopRowAndOddBottomRow) {
  const int wf = 10, hf = 7, wc = 5, hc = 4;
  // 360 mode: the top row takes its upper and upper-left taps from the first pixel of the row.
  std::vector<float> fine(wf * hf, 0.f), coarse(wc * hc, 0.f);
  fine[0] = 16.f;
  tm1_reduce(wf, hf, wc, hc, 1, fine.data(), coarse.data());
  EXPECT_FLOAT_EQ(coarse[2], 16.f * (0.0625f + 0.125f));
  tm1_reduce(wf, hf, wc, hc, 0, fine.data(), coarse.data());
  EXPECT_FLOAT_EQ(coarse[2], 0.f);
  // The last row of an odd height sees only the row above it: side weight 0.166667 for the
  // upper neighbour, 1/12 for the upper diagonals, in both modes.
  for (int is360 : {0, 1}) {
    std::fill(fine.begin(), fine.end(), 0.f);
    fine[5 * wf + 4] = 12.f;  // above coarse (2, 3)
    fine[5 * wf + 5] = 12.f;  // its upper-right diagonal
    tm1_reduce(wf, hf, wc, hc, is360, fine.data(), coarse.data());
    EXPECT_NEAR(coarse[3 * wc + 2], 12.f * 0.166667f + 1.f, 1e-5f) << is360;
  }
  // A level too small to halve keeps its values.
  std::vector<float> small = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  std::vector<float> same(20, 0.f);
  tm1_reduce(5, 4, 5, 4, 0, small.data(), same.data());
  EXPECT_EQ(small, same);
}

TEST(GradientPyramid, UpsampleRuleInPlaceMatchesSeparateBuffers) {
  // The solve expands each level in place (the coarse level at the end of the fine one); the 360
  // wrap reads the first coarse column after the expansion has passed it.
  for (int is360 : {0, 1})
    for (int wf : {10, 11, 32})
      for (int hf : {6, 9, 20}) {
        const int wc = (wf + 1) / 2, hc = (hf + 1) / 2;
        std::vector<float> coarse(wc * hc);
        for (size_t i = 0; i < coarse.size(); ++i) coarse[i] = static_cast<float>((i * 37) % 101);
        std::vector<float> ref(wf * hf);
        tm_upsample_u(wf, hf, wc, hc, is360, coarse.data(), ref.data(), false);
        std::vector<float> buf(wf * hf, 0.f);
        std::copy(coarse.begin(), coarse.end(), buf.end() - coarse.size());
        tm_upsample_u(wf, hf, wc, hc, is360, buf.data() + (buf.size() - coarse.size()), buf.data(), false);
        EXPECT_EQ(ref, buf) << wf << "x" << hf << " 360=" << is360;
      }
}

TEST(GradientPyramid, UpsampleRuleInRowBandsMatchesOneThreadForEveryThreadCount) {
  // Bands that start on odd fine rows share their coarse row with the band above; the 360 wrap
  // reads the first coarse column of rows that other bands own.
  const struct {
    int wf, hf;
  } sizes[] = {{38, 130}, {37, 131}, {64, 97}};
  for (const auto &sz : sizes)
    for (int is360 : {0, 1})
      for (bool multiply : {false, true}) {
        const int wf = sz.wf, hf = sz.hf, wc = (wf + 1) / 2, hc = (hf + 1) / 2;
        std::vector<float> coarse(static_cast<size_t>(wc) * hc), start(static_cast<size_t>(wf) * hf);
        for (size_t i = 0; i < coarse.size(); ++i) coarse[i] = static_cast<float>((i * 37) % 101) * 0.37f;
        for (size_t i = 0; i < start.size(); ++i) start[i] = 1.f + static_cast<float>(i % 13) * 0.125f;
        std::vector<float> ref = start;
        tm_upsample_u(wf, hf, wc, hc, is360, coarse.data(), ref.data(), multiply);
        for (int threads : {1, 3, 8}) {
          std::vector<float> got = start;
          tm_upsample_u_bands(threads, wf, hf, wc, hc, is360, coarse.data(), got.data(), multiply);
          EXPECT_EQ(0, std::memcmp(ref.data(), got.data(), ref.size() * sizeof(float)))
              << wf << "x" << hf << " 360=" << is360 << " multiply=" << multiply << " threads=" << threads;
        }
      }
}

TEST(GradientPyramid, ReduceInRowBandsMatchesOneThreadForEveryThreadCount) {
  // Each coarse row reads the fine rows above and below its own pair, which a band boundary
  // splits; odd sizes give the last coarse row no lower fine row.
  const struct {
    int wf, hf;
  } sizes[] = {{40, 200}, {41, 201}, {70, 99}};
  for (const auto &sz : sizes)
    for (int is360 : {0, 1}) {
      const int wf = sz.wf, hf = sz.hf, wc = (wf + 1) / 2, hc = (hf + 1) / 2;
      std::vector<float> fine(static_cast<size_t>(wf) * hf);
      for (size_t i = 0; i < fine.size(); ++i) fine[i] = static_cast<float>((i * 53) % 97) * 0.21f;
      std::vector<float> ref(static_cast<size_t>(wc) * hc);
      tm1_reduce(wf, hf, wc, hc, is360, fine.data(), ref.data());
      for (int threads : {1, 3, 8}) {
        std::vector<float> got(ref.size(), -1.f);
        tm1_reduce_bands(threads, wf, hf, wc, hc, is360, fine.data(), got.data());
        EXPECT_EQ(0, std::memcmp(ref.data(), got.data(), ref.size() * sizeof(float)))
            << wf << "x" << hf << " 360=" << is360 << " threads=" << threads;
      }
    }
}

TEST(GradientPyramid, UpsampleRuleValues) {
  const int wf = 4, hf = 4, wc = 2, hc = 2;
  const std::vector<float> c = {0, 4, 8, 12};
  std::vector<float> f(16);
  tm_upsample_u(wf, hf, wc, hc, 0, c.data(), f.data(), false);
  // Row 0: C, (C+R)/2, R, R (the last column of an even width has no right neighbour).
  EXPECT_EQ(std::vector<float>(f.begin(), f.begin() + 4), (std::vector<float>{0, 2, 4, 4}));
  // Row 1 averages with the lower coarse row.
  EXPECT_EQ(std::vector<float>(f.begin() + 4, f.begin() + 8), (std::vector<float>{4, 6, 8, 8}));
  // The last row of an even height uses its own coarse row only.
  EXPECT_EQ(std::vector<float>(f.begin() + 12, f.end()), (std::vector<float>{8, 10, 12, 12}));
  // 360: the last column averages with the first coarse column.
  tm_upsample_u(wf, hf, wc, hc, 1, c.data(), f.data(), false);
  EXPECT_EQ(f[3], 2.f);
  EXPECT_EQ(f[7], (0.f + 4 + 8 + 12) / 4);
  // Multiplying mode and same-size levels.
  std::vector<float> g(16, 2.f);
  tm_upsample_u(wf, hf, wc, hc, 0, c.data(), g.data(), true);
  EXPECT_EQ(g[1], 4.f);
  std::vector<float> s(4, 3.f);
  tm_upsample_u(2, 2, 2, 2, 0, c.data(), s.data(), true);
  EXPECT_EQ(s, (std::vector<float>{0, 12, 24, 36}));
}

TEST(GradientPyramid, SmoothUpsamplingKeepsConstantsAndRamps) {
  const int wf = 21, hf = 14, wc = 11, hc = 7;
  std::vector<float> c(wc * hc), f(wf * hf);
  for (int y = 0; y < hc; ++y)
    for (int x = 0; x < wc; ++x) c[y * wc + x] = 2.f * x + 0.5f * y;
  ASSERT_EQ(tm1_init(wf, hf, wc, hc, 0, reinterpret_cast<char *>(c.data()), reinterpret_cast<char *>(f.data())), hf);
  // Inside, a linear ramp of the coarse level comes out as the same ramp at half the spacing.
  for (int y = 2; y < hf - 2; ++y)
    for (int x = 2; x < wf - 2; ++x) ASSERT_NEAR(f[y * wf + x], x + 0.25f * y, 1e-3f) << x << "," << y;
  std::fill(c.begin(), c.end(), 7.f);
  for (int is360 : {0, 1}) {
    tm1_init(wf, hf, wc, hc, is360, reinterpret_cast<char *>(c.data()), reinterpret_cast<char *>(f.data()));
    for (float v : f) ASSERT_NEAR(v, 7.f, 1e-4f);
  }
  EXPECT_EQ(tm1_init(wf, hf, wc + 1, hc, 0, reinterpret_cast<char *>(c.data()), reinterpret_cast<char *>(f.data())), -1);
}

// ---- Stage tm1 -------------------------------------------------------------------------------

TEST(GradientStage, UniformImageHasNoRightHandSide) {
  for (float mode : {0.f, 1.f}) {
    Tm1Run r(64, 48, [](int, int) { return Rgb{0.5f, 0.5f, 0.5f}; });
    ASSERT_GT(r.Run(GradientParams(mode)), 0);
    EXPECT_EQ(AbsMax(r.out.data(), 64 * 48), 0.0) << mode;
    EXPECT_NEAR(r.lum[0], 0.5f, 1e-3f);
    EXPECT_NEAR(r.lum[1], 1.f, 1e-5f);
  }
}

TEST(GradientStage, RightHandSideIsADivergence) {
  // Every attenuated gradient leaves one pixel and enters its neighbour: the right-hand side of
  // each level sums to zero, in both variants, with and without the 360 wrap.
  for (float mode : {0.f, 1.f})
    for (float is360 : {0.f, 1.f}) {
      const int w = 97, h = 61;
      Tm1Run r(w, h, Scene);
      std::vector<float> tm = GradientParams(mode, is360);
      const int radTm2 = mem4enhancer(0, Dim(w, h), tm.data(), nullptr, nullptr);
      ASSERT_GT(r.Run(tm), 0);
      const double m = AbsMax(r.out.data(), w * h);
      EXPECT_GT(m, 0.01);
      EXPECT_NEAR(Sum(r.out.data(), w * h), 0.0, 1e-4 * m * w * h) << mode << " " << is360;
      if (mode != 0.f && radTm2 >= 3) {
        // Level 1 of the slider variant also gets its right-hand side.
        const float *l1 = r.out.data() + w * h;
        const int w1 = (w + 1) / 2, h1 = (h + 1) / 2;
        EXPECT_GT(AbsMax(l1, w1 * h1), 0.0);
        EXPECT_NEAR(Sum(l1, w1 * h1), 0.0, 1e-4 * AbsMax(l1, w1 * h1) * w1 * h1);
      }
    }
}

TEST(GradientStage, StatisticsAreOrderedPercentiles) {
  Tm1Run r(96, 64, Scene);
  std::vector<float> tm = GradientParams(1.f);
  tm[3] = 1.f;  // white point: 1 % clipped
  ASSERT_GT(r.Run(tm), 0);
  EXPECT_LE(std::log(r.lum[2]), r.lum[4]);
  EXPECT_LE(r.lum[4], r.lum[3]);
  EXPECT_LE(r.lum[3], r.lum[5]);
  EXPECT_LE(r.lum[5], r.lum[6]);
  EXPECT_LE(r.lum[6], std::log(r.lum[0] * r.lum[1]) + 1e-3f);
}

TEST(GradientStage, LargeLogStepsCountAsNoGradient) {
  // A log-luminance step above 100 is not an edge the attenuation follows: its pixels get no
  // gradient, so no right-hand side; a step of 50 does.
  for (float step : {50.f, 150.f}) {
    const int w = 40, h = 30;
    std::vector<float> grid(2 * w * h, 0.f), in(8 * w * h, 0.f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) grid[y * w + x] = (x >= 20 ? step : 0.f) + (x < 10 ? 0.5f * (x % 3) : 0.f);
    float lum[11] = {};
    lum[0] = std::exp(step / 2);
    lum[1] = std::exp(step + 0.05f) / lum[0];
    lum[2] = 1.f;
    std::vector<float> tm = GradientParams(0.f);
    ASSERT_GT(calc_tm1(-1, Dim(w, h), tm.data(), 2, lum, nullptr, nullptr, Opt(1), nullptr,
                       reinterpret_cast<unsigned char *>(in.data()), grid.data()),
              0);
    double atStep = 0;
    for (int y = 1; y < h - 1; ++y)
      for (int x : {19, 20}) atStep = std::max(atStep, std::fabs(static_cast<double>(grid[y * w + x])));
    // Elsewhere the small stripes keep the attenuation going.
    double stripes = 0;
    for (int x = 1; x < 10; ++x) stripes = std::max(stripes, std::fabs(static_cast<double>(grid[5 * w + x])));
    EXPECT_GT(stripes, 0.01);
    if (step > 100.f)
      EXPECT_EQ(atStep, 0.0);
    else
      EXPECT_GT(atStep, 1.0);
  }
}

TEST(GradientStage, FractionalModeAndThreadsAndOutOfCore) {
  const int w = 120, h = 100;
  Tm1Run ref(w, h, Scene);
  ASSERT_GT(ref.Run(GradientParams(0.f)), 0);
  // [16] = 0.5 is the lighting-effect variant (its whole-number part is 0).
  Tm1Run half(w, h, Scene);
  ASSERT_GT(half.Run(GradientParams(0.5f), 1, mem4enhancer(0, Dim(w, h), GradientParams(0.f).data(), nullptr, nullptr)), 0);
  EXPECT_EQ(0, std::memcmp(ref.out.data(), half.out.data(), w * h * sizeof(float)));
  for (float mode : {0.f, 1.f}) {
    Tm1Run one(w, h, Scene), many(w, h, Scene);
    ASSERT_GT(one.Run(GradientParams(mode), 1), 0);
    ASSERT_GT(many.Run(GradientParams(mode), 8), 0);
    EXPECT_EQ(0, std::memcmp(one.out.data(), many.out.data(), w * h * sizeof(float))) << mode;
    // Out of core: the source is read from its Radiance file and the Gaussian pyramid goes
    // through tempFile2; the right-hand side is the same.
    TempFiles tf;
    ASSERT_TRUE(WriteHdr(tf.Source(), w, h, one.rgbe));
    optim_param_struct o = Opt(4);
    o.readFromDisk = 1;
    tf.Fill(&o);
    std::string src = tf.Source();
    o.sourceFile = &src[0];
    Tm1Run disk(w, h, Scene);
    ASSERT_GT(disk.Run(GradientParams(mode), 4, -1, &o), 0);
    EXPECT_EQ(0, std::memcmp(one.out.data(), disk.out.data(), w * h * sizeof(float))) << mode;
    EXPECT_EQ(0, std::memcmp(one.lum, disk.lum, sizeof one.lum));
  }
}

// The log grid, the reduce steps, the gradient magnitudes and the factor propagation run in row
// bands: the right-hand side and the statistics are those of one thread, on a real panorama with
// and without the 360 wrap, in both lighting modes.
TEST(GradientStage, ThreadsGiveTheOneThreadRightHandSide) {
  const int w = 256, h = 170;
  std::vector<unsigned char> real = LoadHdr(kPanoramas[0], w, h);
  for (float mode : {0.f, 1.f})
    for (float is360 : {0.f, 1.f}) {
      Tm1Run one(w, h, Scene);
      if (!real.empty()) one.rgbe = real;
      ASSERT_GT(one.Run(GradientParams(mode, is360), 1), 0);
      for (int threads : {3, 8}) {
        Tm1Run many(w, h, Scene);
        many.rgbe = one.rgbe;
        ASSERT_GT(many.Run(GradientParams(mode, is360), threads), 0);
        EXPECT_EQ(0, std::memcmp(one.out.data(), many.out.data(), many.out.size() * sizeof(float)))
            << "mode " << mode << " 360=" << is360 << " threads=" << threads;
        EXPECT_EQ(0, std::memcmp(one.lum, many.lum, sizeof one.lum)) << threads;
        EXPECT_EQ(one.in, many.in) << "the saved Gaussian pyramid, threads=" << threads;
      }
    }
}

TEST(GradientStage, Refusals) {
  Tm1Run r(9, 100, Scene);
  EXPECT_EQ(r.Run(GradientParams(1.f)), -1);
  // Out of core reads Radiance files only.
  const int w = 32, h = 32;
  std::vector<unsigned char> img(3 * w * h, 100), in(8 * w * h);
  std::vector<float> out(2 * w * h), curve(256);
  camcurve(0, 256, curve.data());
  float lum[11] = {};
  optim_param_struct o = Opt(1);
  o.readFromDisk = 1;
  std::vector<float> tm = GradientParams(1.f);
  EXPECT_EQ(calc_tm1(2, Dim(w, h, 8), tm.data(), 1, lum, nullptr, curve.data(), o, nullptr, img.data(), out.data()),
            -1);
  // Out of core without a source file.
  EXPECT_LT(calc_tm1(0, Dim(w, h), tm.data(), 1, lum, ExpLut().data(), nullptr, o, nullptr, nullptr, out.data()), 0);
}

// ---- Pyramid sizes -----------------------------------------------------------------------------

TEST(GradientSizes, TmDim) {
  int64_t dims[13];
  std::fill(dims, dims + 13, -7);
  std::vector<float> slider = GradientParams(1.f), buttons = GradientParams(0.f);
  EXPECT_EQ(tm_dim(9, 100, slider.data(), dims), -1);
  EXPECT_EQ(dims[1], -7);
  // 100 x 100: log2(100/32) = 1.64, rounded to 2 in each direction -> 2 levels.
  EXPECT_EQ(tm_dim(100, 100, slider.data(), dims), 2);
  EXPECT_EQ(dims[0], -7);
  EXPECT_EQ(dims[1], 100);
  EXPECT_EQ(dims[4], 100);
  EXPECT_EQ(dims[5], 100 * 100 + 50 * 50 + 25 * 25);
  EXPECT_EQ(dims[7], 25);
  EXPECT_EQ(dims[12], 5);  // rang + 3 attenuation levels
  EXPECT_EQ(dims[9], 4);   // 100, 50, 25, 13, 7, 4
  // Lighting-effect buttons: 2 - [5] more levels (level 1 -> one more).
  EXPECT_EQ(tm_dim(100, 100, buttons.data(), dims), 3);
  EXPECT_EQ(dims[12], 4);
}

TEST(GradientSizes, Mem4Enhancer) {
  size_t len[3] = {0, 0, 0}, total = 0;
  std::vector<float> slider = GradientParams(1.f), buttons = GradientParams(0.f);
  // 100 x 100 in slider mode: nbW = nbH = 2, two levels (below the limit log2(100) - 1 = 5).
  EXPECT_EQ(mem4enhancer(0, Dim(100, 100), slider.data(), len, &total), 2);
  EXPECT_EQ(len[1], static_cast<size_t>(100 * 100 + 50 * 50 + 25 * 25));
  EXPECT_EQ(total % 64, 0u);
  EXPECT_GE(len[0], 4 * static_cast<size_t>(100 * 100 + 50 * 50 + 25 * 25 + 13 * 13 + 7 * 7 + 4 * 4));
  // Buttons at lighting level 1 on 4000 x 3000: 1 + (7 + 7) / 2 = 8 levels.
  EXPECT_EQ(mem4enhancer(0, Dim(4000, 3000), buttons.data(), len, &total), 8);
  // Levels are held to log2(side) - 1 (4000 x 10 would have 1 + (7 - 1) / 2 = 4), at least 1.
  EXPECT_EQ(mem4enhancer(0, Dim(4000, 10), buttons.data(), nullptr, nullptr), 2);
  EXPECT_EQ(mem4enhancer(0, Dim(20, 10), buttons.data(), nullptr, nullptr), 1);
  EXPECT_EQ(mem4enhancer(0, Dim(40, 20), slider.data(), nullptr, nullptr), 1);
  // The output must fit in the second part even when the input stride is not given (RGBE).
  dim_param_struct d = Dim(1000, 800, 32, 16);
  d.rowIn = 0;
  mem4enhancer(0, d, buttons.data(), len, &total);
  EXPECT_GE(total - len[0], static_cast<size_t>(2 * 3 * 1000 * 800));
  EXPECT_EQ(mem4enhancer(0, Dim(0, 10), slider.data(), len, &total), -1);
}
