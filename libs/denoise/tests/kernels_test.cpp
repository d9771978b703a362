// Kernels of the similarity pyramid: noise reduction, sharpening, lift and reconstruction, the
// banded level pass and one tile through the whole pyramid.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <vector>

#include "denoise_internal.h"
#include "vantelo-denoise.h"

namespace {

vlnr::nr_tuning DefaultTuning() {
  float p[VL_NR_PARAM_COUNT];
  nr_def(p);
  vlnr::nr_tuning t;
  vlnr::calcParams(p, &t);
  return t;
}

std::vector<float> Flat(int w, int h, float r, float g, float b) {
  std::vector<float> v((size_t)w * h * 3);
  for (size_t i = 0; i < v.size(); i += 3) {
    v[i] = r;
    v[i + 1] = g;
    v[i + 2] = b;
  }
  return v;
}

// A gradient with an edge and noise, values 0..255.
std::vector<float> Noisy(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n(0.0f, 12.0f);
  std::vector<float> v((size_t)w * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        float base = (x < w / 2 ? 60.0f : 180.0f) + 2.0f * y + 10.0f * c;
        v[((size_t)y * w + x) * 3 + c] = std::min(255.0f, std::max(0.0f, base + n(rng)));
      }
  return v;
}

std::vector<float> Guide(const std::vector<float> &img) {
  std::vector<float> g(img.size());
  for (size_t i = 0; i < img.size(); i += 3)
    vlnr::RGBtoYCbCr(img[i], img[i + 1], img[i + 2], &g[i], &g[i + 1], &g[i + 2]);
  return g;
}

TEST(NrKernels, FlatRegionStaysFlatWithKnownAmount) {
  const vlnr::nr_tuning t = DefaultTuning();
  const int w = 10, h = 9;
  std::vector<float> img = Flat(w, h, 90, 120, 60), guide = Guide(img), dest = img;
  std::vector<float> amounts(img.size(), -1.0f);
  const int sc[4] = {2, 8, 2, 7};
  EXPECT_EQ(vlnr::noiseReduce_orig(0, w, h, sc, 3, img.data(), guide.data(), amounts.data(),
                                   dest.data(), &t),
            6 * 5);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      size_t p = ((size_t)y * w + x) * 3;
      bool inside = x >= 2 && x < 8 && y >= 2 && y < 7;
      // Every neighbour weighs its spatial coefficient: W = 11.6, amount 11.6 / 12.6.
      EXPECT_FLOAT_EQ(amounts[p], inside ? 11.6f / 12.6f : -1.0f);
      for (int c = 0; c < 3; c++) EXPECT_NEAR(dest[p + c], img[p + c], 1e-4);
    }
  // The sharpening of an exactly flat region has no weight at all: an exact copy.
  std::vector<float> sharp(img.size(), -7.0f);
  vlnr::sharpen_orig(0, w, h, sc, 3, img.data(), amounts.data(), sharp.data(), &t);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        size_t p = ((size_t)y * w + x) * 3 + c;
        bool inside = x >= 2 && x < 8 && y >= 2 && y < 7;
        EXPECT_EQ(sharp[p], inside ? img[p] : -7.0f);
      }
}

TEST(NrKernels, RolloffFollowsBrightnessAndIsolatedPixelsKeepTheirValue) {
  const vlnr::nr_tuning t = DefaultTuning();
  float thr, roll;
  vlnr::noiseTransferFunction(0, 0, 0, 0.00001f, t.levelNoiseLevel[0], &thr, &roll, &t);
  EXPECT_NEAR(roll, 69.72, 0.01);  // black keeps the whole rolloff
  vlnr::noiseTransferFunction(255, 255, 255, 0.00001f, t.levelNoiseLevel[0], &thr, &roll, &t);
  EXPECT_NEAR(roll, 13.94, 0.01);  // white a fifth of it
  vlnr::noiseTransferFunction(400, 400, 400, 0.00001f, t.levelNoiseLevel[0], &thr, &roll, &t);
  EXPECT_NEAR(roll, 13.94, 0.01);  // brighter than white counts as white

  // A bright pixel on black: all 24 neighbours are too far, the amount is 0 and the pixel keeps
  // its value; the sharpening then leaves it alone too.
  const int w = 5, h = 5;
  std::vector<float> img = Flat(w, h, 0, 0, 0);
  const size_t c = (2 * w + 2) * 3;
  img[c] = img[c + 1] = img[c + 2] = 200;
  std::vector<float> guide = Guide(img), dest = img, amounts(img.size(), 0);
  const int sc[4] = {2, 3, 2, 3};
  vlnr::noiseReduce_orig(0, w, h, sc, 3, img.data(), guide.data(), amounts.data(), dest.data(), &t);
  EXPECT_EQ(amounts[c], 0.0f);
  EXPECT_EQ(dest[c], 200.0f);
  std::vector<float> out = img;
  vlnr::sharpen_orig(0, w, h, sc, 3, dest.data(), amounts.data(), out.data(), &t);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(out[c + k], 200.0f, 1e-3);
}

TEST(NrKernels, SimilarityWeightFallsOverTheRolloff) {
  // The neighbour two rows above (coefficient 0.5): full weight up to the threshold, linear
  // fall to 0 at threshold + rolloff, nothing beyond.
  const float coef = vlnr::kSpatialCoef[0][2];
  ASSERT_FLOAT_EQ(coef, 0.5f);
  const float thr = 2.0f, roll = 8.0f;
  struct {
    float dY, weight;
  } cases[] = {{0.0f, 0.5f}, {1.0f, 0.5f}, {3.0f, 0.25f}, {5.0f, 0.0f}, {6.0f, 0.0f}};
  for (const auto &k : cases) {
    // distance = 2 |dY|: 0, 2 (at the threshold), 6 (half way), 10 (the end), 12 (beyond)
    const float guide[3] = {k.dY, 0, 0}, rgb[3] = {10, 20, 30};
    float sum[3] = {0, 0, 0}, weight = 0;
    vlnr::kx_NRgetSimilarity(0, 0, 0, thr, roll, 1.0f / roll, sum, &weight, 0, guide, rgb, coef);
    EXPECT_NEAR(weight, k.weight, 1e-6) << k.dY;
    EXPECT_NEAR(sum[2], 30 * k.weight, 1e-5);
  }
}

TEST(NrKernels, LiftAndReconstruct) {
  // Lifting 9 x 7 keeps the pixels at even rows and columns: 5 x 4.
  const int wf = 9, hf = 7, wc = 5, hc = 4;
  std::vector<float> fine((size_t)wf * hf * 3);
  for (size_t i = 0; i < fine.size(); i++) fine[i] = (float)i;
  std::vector<float> coarse((size_t)wc * hc * 3, -1);
  vlnr::similarityLift(wf, hf, wc, hc, fine.data(), coarse.data());
  for (int i = 0; i < hc; i++)
    for (int j = 0; j < wc; j++)
      for (int c = 0; c < 3; c++)
        EXPECT_EQ(coarse[((size_t)i * wc + j) * 3 + c], fine[((size_t)2 * i * wf + 2 * j) * 3 + c]);

  // A constant coarse level comes back constant inside whatever the guide; the outer ring is
  // the caller's.
  std::vector<float> constant = Flat(wc, hc, 42, 43, 44), guide = Noisy(wf, hf, 3);
  std::vector<float> recon((size_t)wf * hf * 3, -5.0f);
  vlnr::similarityReconstruct(wf, hf, constant.data(), guide.data(), recon.data());
  for (int i = 0; i < hf; i++)
    for (int j = 0; j < wf; j++) {
      bool ring = i == 0 || j == 0 || i == hf - 1 || j == wf - 1;
      for (int c = 0; c < 3; c++)
        EXPECT_NEAR(recon[((size_t)i * wf + j) * 3 + c], ring ? -5.0f : 42.0f + c, 1e-4)
            << i << "," << j;
    }

  // An edge in the guide keeps the reconstruction from mixing across it: a horizontal step
  // between columns 3 and 4 of the fine level, the coarse level carrying the same step.
  std::vector<float> step((size_t)wf * hf * 3), cstep((size_t)wc * hc * 3);
  for (int i = 0; i < hf; i++)
    for (int j = 0; j < wf; j++)
      for (int c = 0; c < 3; c++) step[((size_t)i * wf + j) * 3 + c] = j <= 3 ? 20.0f : 220.0f;
  vlnr::similarityLift(wf, hf, wc, hc, step.data(), cstep.data());
  vlnr::similarityReconstruct(wf, hf, cstep.data(), step.data(), recon.data());
  // Column 3 (odd) lies between coarse columns 1 (fine 2, dark) and 2 (fine 4, bright).
  EXPECT_NEAR(recon[((size_t)2 * wf + 3) * 3], (1.0f * 20 + 0.01f * 220) / 1.01f, 1e-3);
  EXPECT_NEAR(recon[((size_t)3 * wf + 3) * 3], 20.0f, 1e-3);

  // Difference then undifference with the same reconstruction restores the level exactly.
  std::vector<float> diff(fine.size()), back(fine.size());
  vlnr::differencePass(wf, hf, guide.data(), recon.data(), diff.data());
  vlnr::unDifferencePass(wf, hf, recon.data(), diff.data(), back.data());
  for (size_t i = 0; i < back.size(); i++) EXPECT_NEAR(back[i], guide[i], 1e-4);
}

TEST(NrKernels, FourPixelPathGivesTheSameBitsAsOnePixel) {
  // Rectangles of every width from 1 to 13 (whole groups of four plus remainders), noise of
  // several sizes and a level with black and clipped areas.
  for (float level : {10.0f, 46.4801f, 400.0f}) {
    float params[VL_NR_PARAM_COUNT];
    nr_def(params);
    params[0] = level;
    vlnr::nr_tuning t;
    vlnr::calcParams(params, &t);
    const int w = 21, h = 12;
    std::vector<float> img = Noisy(w, h, 17);
    for (int x = 3; x < 9; x++) std::fill_n(&img[((size_t)5 * w + x) * 3], 3, 0.0f);
    for (int x = 12; x < 19; x++) std::fill_n(&img[((size_t)7 * w + x) * 3], 3, 255.0f);
    const std::vector<float> guide = Guide(img);
    for (int width = 1; width <= w - 4; width++) {
      const int sc[4] = {2, 2 + width, 2, h - 2};
      std::vector<float> out[2], amounts[2], sharp[2];
      for (int pass = 0; pass < 2; pass++) {
        vlnr::set_simd(pass == 0);
        out[pass] = img;
        amounts[pass].assign(img.size(), 0.0f);
        vlnr::noiseReduce_orig(1, w, h, sc, 3, img.data(), guide.data(), amounts[pass].data(),
                               out[pass].data(), &t);
        sharp[pass] = img;
        vlnr::sharpen_orig(1, w, h, sc, 3, out[pass].data(), amounts[pass].data(),
                           sharp[pass].data(), &t);
      }
      vlnr::set_simd(true);
      ASSERT_EQ(out[0], out[1]) << "level " << level << " width " << width;
      ASSERT_EQ(amounts[0], amounts[1]) << "level " << level << " width " << width;
      ASSERT_EQ(sharp[0], sharp[1]) << "level " << level << " width " << width;
    }
  }
}

TEST(NrLevelPass, BandsAndThreadCountsGiveTheSameLevel) {
  int b0, b1;
  const int bands[3][2] = {{0, 3}, {3, 6}, {6, 10}};
  for (int i = 0; i < 3; i++) {
    vlnr::BandRows(0, 10, 3, i, &b0, &b1);
    EXPECT_EQ(b0, bands[i][0]);
    EXPECT_EQ(b1, bands[i][1]);
  }

  const vlnr::nr_tuning t = DefaultTuning();
  const int w = 40, h = 37;
  const std::vector<float> level = Noisy(w, h, 7);
  const int sc[4] = {2, w - 2, 2, h - 2};
  auto run = [&](int threads) {
    std::vector<float> img = level, diff(level.size()), dest(level.size()), temp(level.size());
    vlnr::noiseReduce_set(1, w, h, sc, 3, threads, diff.data(), dest.data(), temp.data(),
                          img.data(), &t);
    return img;
  };
  const std::vector<float> one = run(1);
  double change = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        size_t p = ((size_t)y * w + x) * 3 + c;
        bool inside = x >= 2 && x < w - 2 && y >= 2 && y < h - 2;
        if (!inside) {
          ASSERT_EQ(one[p], level[p]);  // outside the rectangle: unchanged
        }
        change += std::fabs(one[p] - level[p]);
      }
  EXPECT_GT(change, 0);
  for (int threads : {2, 3, 32, 64, 0}) EXPECT_EQ(run(threads), one) << threads << " threads";

  // A thread that cannot start: the started ones are joined, the whole rectangle runs here.
  static std::atomic<int> starts{0};
  vlnr::set_thread_starter([](pthread_t *th, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
    return starts++ == 1 ? EAGAIN : pthread_create(th, a, fn, arg);
  });
  const std::vector<float> fallback = run(4);
  vlnr::set_thread_starter(nullptr);
  EXPECT_GE(starts.load(), 2);
  EXPECT_EQ(fallback, one);
}

TEST(NrLevelPass, EmptyRectangleLeavesTheLevelUnchanged) {
  const vlnr::nr_tuning t = DefaultTuning();
  const int w = 4, h = 6;
  const std::vector<float> level = Noisy(w, h, 9);
  std::vector<float> img = level, diff(level.size()), dest(level.size()), temp(level.size());
  const int sc[4] = {2, w - 2, 2, h - 2};
  vlnr::noiseReduce_set(3, w, h, sc, 3, 1, diff.data(), dest.data(), temp.data(), img.data(), &t);
  EXPECT_EQ(img, level);
}

TEST(NrTile, ResultDoesNotDependOnWhatTheScratchHeld) {
  // Scratch slices are reused from tile to tile; the reconstruction's outer ring must not carry
  // a previous tile into this one (which would make the output depend on the thread schedule).
  float params[VL_NR_PARAM_COUNT];
  nr_def(params);
  params[0] = 150.0f;  // about what the profile measures for this noise
  vlnr::nr_tuning t;
  vlnr::calcParams(params, &t);
  const int w = 61, h = 45;
  const std::vector<float> tile = Noisy(w, h, 11);
  const size_t len = vlnr::len_pyram(vlnr::LevelMax, w, h);
  auto run = [&](float fill, int threads) {
    std::vector<float> io(len * 3, fill), diff(len * 3, fill), dest((size_t)w * h * 3, fill),
        temp((size_t)w * h * 3, fill);
    std::copy(tile.begin(), tile.end(), io.begin());
    int sc[4] = {8, w - 8, 8, h - 8};
    vlnr::denoise_tile(w, h, sc, 3, threads, diff.data(), dest.data(), temp.data(), io.data(), &t);
    return std::vector<float>(io.begin(), io.begin() + (size_t)w * h * 3);
  };
  const std::vector<float> clean = run(0.0f, 1);
  // Neither the scratch's old contents nor the row bands of a tile given several threads
  // change a bit.
  for (float fill : {1e30f, -3.0f, NAN})
    for (int threads : {1, 3, 8}) {
      const std::vector<float> other = run(fill, threads);
      for (size_t i = 0; i < clean.size(); i++)
        ASSERT_EQ(other[i], clean[i]) << "fill " << fill << ", " << threads << " threads, at " << i;
    }
  // The tile's outer ring comes out of the pyramid as the level pass left it: untouched.
  for (int x = 0; x < w; x++)
    for (int c = 0; c < 3; c++) {
      EXPECT_FLOAT_EQ(clean[(size_t)x * 3 + c], tile[(size_t)x * 3 + c]);
      EXPECT_FLOAT_EQ(clean[((size_t)(h - 1) * w + x) * 3 + c], tile[((size_t)(h - 1) * w + x) * 3 + c]);
    }
  // And the core was denoised: closer to the noiseless gradient than the input.
  double before = 0, after = 0;
  for (int y = 8; y < h - 8; y++)
    for (int x = 8; x < w - 8; x++) {
      if (x >= w / 2 - 2 && x <= w / 2 + 1) continue;  // skip the edge itself
      for (int c = 0; c < 3; c++) {
        float truth = (x < w / 2 ? 60.0f : 180.0f) + 2.0f * y + 10.0f * c;
        size_t p = ((size_t)y * w + x) * 3 + c;
        before += (tile[p] - truth) * (tile[p] - truth);
        after += (clean[p] - truth) * (clean[p] - truth);
      }
    }
  EXPECT_LT(after, before * 0.3);
}

}  // namespace
