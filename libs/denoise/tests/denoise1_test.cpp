// denoise1 and its stages: known answers of the wavelet line filter, percentiles and RGBE
// encoding, the strength rules, refusals, black pixels, tiny images, and the noise it removes
// from a real HDR image with multiplicative noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "denoise_internal.h"
#include "test_images.h"
#include "testdata.h"
#include "vantelo-denoise.h"

namespace {

TEST(Denoise1Stages, SmoothLineMirrorsWithoutRepeatingTheEdge) {
  // 0..9 taken every second float: the interior gives 4i, the ends mirror (index -1 reads 1,
  // index 10 reads 8).
  std::vector<float> base(20, -100.0f), temp(10);
  for (int i = 0; i < 10; i++) base[2 * i] = (float)i;
  vlnr::smooth_line(temp.data(), base.data(), 2, 10, 1);
  for (int i = 1; i < 9; i++) EXPECT_EQ(temp[i], 4.0f * i);
  EXPECT_EQ(temp[0], 2.0f);   // 2*0 + 1 + 1
  EXPECT_EQ(temp[9], 34.0f);  // 2*9 + 8 + 8
  // Spacing 4: index -4+i mirrors to 4-i, index 9+4 mirrors to 18-13 = 5.
  vlnr::smooth_line(temp.data(), base.data(), 2, 10, 4);
  EXPECT_EQ(temp[0], 0.0f + 4 + 4);
  EXPECT_EQ(temp[1], 2.0f + 3 + 5);
  EXPECT_EQ(temp[9], 18.0f + 5 + 5);

  // Lines shorter than the spacing reflect again instead of reading outside the line.
  struct {
    int k, size, want;
  } reflect[] = {{-1, 5, 1},  {5, 5, 3},   {6, 5, 2}, {-16, 5, 0}, {16, 5, 0},
                 {-5, 5, 3},  {20, 5, 4},  {-16, 1, 0}, {7, 2, 1},  {-16, 17, 16},
                 {31, 17, 1}, {-3, 17, 3}, {3, 17, 3}};
  for (const auto &r : reflect) EXPECT_EQ(vlnr::ReflectIndex(r.k, r.size), r.want) << r.k << " " << r.size;
  std::vector<float> shortLine = {1, 2, 3};
  std::vector<float> out(3);
  vlnr::smooth_line(out.data(), shortLine.data(), 1, 3, 16);  // 16 -> 0, -16 -> 0 (period 4)
  EXPECT_EQ(out[0], 2.0f * 1 + 1 + 1);
  EXPECT_EQ(out[1], 2.0f * 2 + 2 + 2);  // -15 -> 1, 17 -> 1
}

TEST(Denoise1Stages, PercentilesAndLevelFactors) {
  const int histo[4] = {2, 0, 3, 5};
  EXPECT_EQ(vlnr::percentileD(0.5f, 10, 4, histo), 3);
  EXPECT_EQ(vlnr::percentileD(0.1f, 10, 4, histo), 0);
  EXPECT_EQ(vlnr::percentileD(0.2f, 10, 4, histo), 2);  // running sum must exceed 2
  EXPECT_EQ(vlnr::percentileD(1.0f, 10, 4, histo), 4);  // never exceeded
  const float coeff[5] = {0.8002f, 0.272573f, 0.119287f, 0.059434f, 0.032172f};
  for (int lev = 0; lev < 5; lev++) EXPECT_NEAR(vlnr::noiseCoeff(lev), coeff[lev], 2e-6) << lev;
}

TEST(Denoise1Stages, RgbeEncodingTruncatesAndNeverWraps) {
  unsigned char R, G, B, E;
  vlnr::EncodeRGBE(1e-33f, 5e-33f, 0, &R, &G, &B, &E);
  EXPECT_EQ(R | G | B | E, 0);  // largest component at most 1e-32: black
  vlnr::EncodeRGBE(1.0f, 0.5f, 0.999f, &R, &G, &B, &E);
  EXPECT_EQ(E, 129);  // 1.0 = 0.5 * 2^1
  EXPECT_EQ(R, 128);
  EXPECT_EQ(G, 64);
  EXPECT_EQ(B, 127);  // 127.872, truncated
  vlnr::EncodeRGBE(-2.0f, 3.0f, 1.0f, &R, &G, &B, &E);
  EXPECT_EQ(R, 0);  // no light below zero
  EXPECT_EQ(G, 192);
  vlnr::EncodeRGBE(1e38f, 1e38f, 0, &R, &G, &B, &E);
  EXPECT_EQ(E, 255);  // 0.59 * 2^127, still representable
  EXPECT_EQ(R, 150);
  vlnr::EncodeRGBE(3e38f, 1e38f, 0, &R, &G, &B, &E);
  EXPECT_EQ(E, 255);  // beyond the largest exponent: saturated, not wrapped
  EXPECT_EQ(R, 255);
  EXPECT_EQ(G, 150);
  // The largest mantissa always lies in 128..255 (the scale factor's rounding could otherwise
  // push it to 256, which wraps to 0).
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> mant(0.5f, 1.0f);
  for (int i = 0; i < 200000; i++) {
    float v = std::nextafter(std::ldexp(1.0f, (int)(rng() % 60) - 30), 0.0f);  // just below 2^k
    if (i % 2) v = std::ldexp(mant(rng), (int)(rng() % 60) - 30);
    vlnr::EncodeRGBE(v, v * 0.25f, 0, &R, &G, &B, &E);
    ASSERT_GE(R, 128) << v;
    const double back = std::ldexp((double)R, E - 136);
    ASSERT_LE(back, (double)v);
    ASSERT_GT(back, (double)v * (1 - 1.0 / 128));
  }
}

TEST(Denoise1Stages, YCbCrRoundTrip) {
  float Y, Cb, Cr, r, g, b;
  vlnr::rgb2ybr(0.3f, 0.6f, 0.1f, &Y, &Cb, &Cr);
  EXPECT_NEAR(Y, 0.299 * 0.3 + 0.587 * 0.6 + 0.114 * 0.1, 1e-7);
  vlnr::ybr2rgb(Y, Cb, Cr, &r, &g, &b);
  EXPECT_NEAR(r, 0.3f, 1e-4);
  EXPECT_NEAR(g, 0.6f, 1e-4);
  EXPECT_NEAR(b, 0.1f, 1e-4);
  vlnr::ybr2rgb(0.1f, -1.0f, 0.0f, &r, &g, &b);
  EXPECT_EQ(b, 0.0f);  // negative results are set to 0
}

// Row-planar RGBE from float RGB (3 per pixel).
std::vector<unsigned char> Rgbe(const std::vector<float> &rgb, int w, int h) {
  return dntest::EncodeRowPlanar(rgb, w, h);
}

// A smooth gradient scene with colour, w x h, plus optional texture.
std::vector<float> Scene(int w, int h) {
  std::vector<float> rgb((size_t)w * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float l = std::exp(-4.0f + 6.0f * x / w) * (1.0f + 0.3f * std::sin(y * 0.2f));
      float *p = &rgb[((size_t)y * w + x) * 3];
      p[0] = l * (0.5f + 0.4f * y / h);
      p[1] = l * 0.6f;
      p[2] = l * (0.9f - 0.4f * y / h);
    }
  return rgb;
}

TEST(Denoise1, StrengthsOutsideTheRangeMeanHundred) {
  const int w = 48, h = 40;
  const std::vector<unsigned char> src = Rgbe(Scene(w, h), w, h);
  auto run = [&](int strength, std::vector<unsigned char> *image) {
    *image = src;
    std::vector<unsigned char> res(src.size(), 0);
    EXPECT_EQ(denoise1(strength, w, h, w * 4, 3, 32, image->data(), res.data()), h) << strength;
    return res;
  };
  std::vector<unsigned char> img100, img;
  const std::vector<unsigned char> at100 = run(100, &img100);
  for (int s : {0, 49, 151}) {
    EXPECT_EQ(run(s, &img), at100) << s;
    EXPECT_EQ(img, img100) << s;
  }
  // Both passes run from 100 on and leave the chroma result in the input; below 100 only the
  // chroma pass runs and the input is untouched.
  EXPECT_NE(img100, src);
  const std::vector<unsigned char> at99 = run(99, &img);
  EXPECT_EQ(img, src);
  EXPECT_NE(at99, at100);
  // What 100 left in the input is the chroma pass of 100 on its own.
  std::vector<float> work((size_t)5 * w * h);
  float stats[6];
  ASSERT_EQ(vlnr::hdr_stats(0, w, h, w * 4, 3, 32, 0.4f / 300.0f, src.data(), stats), 1);
  std::vector<unsigned char> chroma(src.size());
  ASSERT_EQ(vlnr::denoise_chroma(0, 0.4f, w, h, w * 4, 3, 32, std::exp(stats[0]), std::exp(stats[1]),
                                 work.data(), src.data(), chroma.data()),
            h);
  EXPECT_EQ(img100, chroma);
  EXPECT_NE(run(50, &img), run(150, &img));
}

TEST(Denoise1, RefusalsAndDegenerateImages) {
  const int w = 16, h = 8;
  std::vector<unsigned char> img = Rgbe(Scene(w, h), w, h), res(img.size(), 7);
  const std::vector<unsigned char> img0 = img, res0 = res;
  // Any depth but 32 is refused whatever the strength, leaving both buffers alone.
  for (int strength : {60, 99, 100, 120}) {
    EXPECT_EQ(denoise1(strength, w, h, w * 4, 3, 16, img.data(), res.data()), -2) << strength;
    EXPECT_EQ(img, img0);
    EXPECT_EQ(res, res0);
  }
  EXPECT_EQ(denoise1(100, 0, h, w * 4, 3, 32, img.data(), res.data()), -1);
  EXPECT_EQ(denoise1(100, w, -1, w * 4, 3, 32, img.data(), res.data()), -1);
  EXPECT_EQ(denoise1(100, w, h, w * 4, 3, 32, nullptr, res.data()), -1);
  EXPECT_EQ(denoise1(100, w, h, w * 4, 3, 32, img.data(), nullptr), -1);
  // One colour everywhere: no spread of brightness, -3, the result untouched.
  std::vector<unsigned char> grey = Rgbe(std::vector<float>((size_t)w * h * 3, 0.25f), w, h);
  EXPECT_EQ(denoise1(100, w, h, w * 4, 3, 32, grey.data(), res.data()), -3);
  EXPECT_EQ(res, res0);
  // Images far smaller than the five levels need (spacing 16): every size runs in bounds.
  for (auto [sw, sh] : {std::pair<int, int>{1, 2}, {2, 1}, {5, 3}, {3, 40}, {40, 2}, {17, 17}}) {
    std::vector<unsigned char> s = Rgbe(Scene(sw, sh), sw, sh), r(s.size(), 0);
    EXPECT_EQ(denoise1(120, sw, sh, sw * 4, 3, 32, s.data(), r.data()), sh) << sw << "x" << sh;
  }
  std::vector<unsigned char> one = Rgbe(std::vector<float>{0.5f, 0.2f, 0.1f}, 1, 1), r1(4, 0);
  EXPECT_EQ(denoise1(100, 1, 1, 4, 3, 32, one.data(), r1.data()), -3);
}

TEST(Denoise1, OutOfMemory) {
  const int w = 16, h = 8;
  std::vector<unsigned char> img = Rgbe(Scene(w, h), w, h), res(img.size(), 7);
  const std::vector<unsigned char> img0 = img;
  vlnr::set_allocator([](size_t) -> void * { return nullptr; });
  const int code = denoise1(100, w, h, w * 4, 3, 32, img.data(), res.data());
  vlnr::set_allocator(nullptr);
  EXPECT_EQ(code, -4);
  EXPECT_EQ(img, img0);
  EXPECT_EQ(res, std::vector<unsigned char>(img.size(), 7));
}

TEST(Denoise1, BlackStaysBlack) {
  const int w = 64, h = 48;
  std::vector<float> rgb = Scene(w, h);
  std::mt19937 rng(4);
  std::normal_distribution<float> n(0.0f, 0.2f);
  for (float &v : rgb) v *= std::exp(n(rng));
  for (int y = 10; y < 30; y++)
    for (int x = 5; x < 25; x++) std::fill_n(&rgb[((size_t)y * w + x) * 3], 3, 0.0f);
  for (int strength : {60, 100, 150}) {
    std::vector<unsigned char> img = Rgbe(rgb, w, h), res(img.size(), 0);
    std::vector<unsigned char> img2 = img, res2(img.size(), 0xAB);
    ASSERT_EQ(denoise1(strength, w, h, w * 4, 3, 32, img.data(), res.data()), h);
    // Every byte of the result is written: what the buffer held before does not show.
    ASSERT_EQ(denoise1(strength, w, h, w * 4, 3, 32, img2.data(), res2.data()), h);
    EXPECT_EQ(res2, res);
    for (int y = 10; y < 30; y++)
      for (int x = 5; x < 25; x++)
        for (int c = 0; c < 4; c++)
          ASSERT_EQ(res[(size_t)y * w * 4 + (size_t)c * w + x], 0) << strength << " at " << x << "," << y;
  }
}

TEST(Denoise1, FlatLuminanceThresholdsKeepTheDetail) {
  // Most of the image one bright value: the median and the 99th percentile of log luminance
  // coincide, the luminance threshold is 0 and the highlight line has no width. The luminance
  // pass must then keep the detail, not turn its threshold into NaN and drop it.
  const int w = 64, h = 48;
  std::vector<float> rgb((size_t)w * h * 3, 1.0f);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.01f, 0.5f);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w / 3; x++) std::fill_n(&rgb[((size_t)y * w + x) * 3], 3, u(rng));
  // A few bright specks (fewer than 1 %), whose detail lies above the median.
  for (int y = 8; y < h; y += 8)
    for (int x = 30; x < w; x += 8) std::fill_n(&rgb[((size_t)y * w + x) * 3], 3, 4.0f);
  const std::vector<unsigned char> src = Rgbe(rgb, w, h);
  float stats[6];
  ASSERT_EQ(vlnr::hdr_stats(0, w, h, w * 4, 3, 32, 1.0f / 300.0f, src.data(), stats), 1);
  ASSERT_EQ(stats[3], stats[4]);  // medY == satY
  ASSERT_EQ(stats[5], 0.0f);      // seuil
  std::vector<float> work((size_t)5 * w * h);
  std::vector<unsigned char> res(src.size());
  ASSERT_EQ(vlnr::denoise_lumin(1, w, h, w * 4, 3, 32, stats[2], stats[3], stats[4], stats[5],
                                work.data(), src.data(), res.data()),
            h);
  const std::vector<float> in = dntest::DecodeRowPlanar(src, w, h), out = dntest::DecodeRowPlanar(res, w, h);
  for (size_t i = 0; i < in.size(); i++) ASSERT_NEAR(out[i], in[i], in[i] * 0.02 + 1e-6) << i;
}

struct Errors {
  double logLum, chroma;
};

// RMS error of ln Y and of the colour ratios against the clean image, over the pixels that
// `select` picks (by the clean pixel).
template <typename Select>
Errors Measure(const std::vector<float> &clean, const std::vector<float> &img, Select select) {
  double el = 0, ec = 0;
  size_t n = 0;
  for (size_t i = 0; i < clean.size(); i += 3) {
    const float *c = &clean[i], *p = &img[i];
    const double yc = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    const double yp = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    if (yc <= 0 || !select(yc)) continue;
    el += std::pow(std::log(std::max(yp, 1e-30)) - std::log(yc), 2);
    const double sc = c[0] + c[1] + c[2], sp = std::max((double)p[0] + p[1] + p[2], 1e-30);
    for (int k = 0; k < 3; k++) ec += std::pow(p[k] / sp - c[k] / sc, 2);
    n++;
  }
  return {std::sqrt(el / n), std::sqrt(ec / (3.0 * n))};
}

// Adds multiplicative noise (each channel times e^N(0, sigma)) and runs denoise1 at the given
// strengths; reports the errors of ln Y and of the colour ratios against the clean image in the
// darkest third of the clean image and over all of it, before and after.
struct Outcome {
  Errors darkBefore, darkAfter, allBefore, allAfter;
};

std::vector<Outcome> Denoise1Errors(const std::vector<float> &clean, int w, int h, float sigma,
                                    const std::vector<int> &strengths, const char *name) {
  const std::vector<float> cleanQ = dntest::DecodeRowPlanar(Rgbe(clean, w, h), w, h);
  std::mt19937 rng(8);
  std::normal_distribution<float> n(0.0f, sigma);
  std::vector<float> noisy = clean;
  for (float &v : noisy) v *= std::exp(n(rng));
  const std::vector<unsigned char> src = Rgbe(noisy, w, h);
  const std::vector<float> noisyQ = dntest::DecodeRowPlanar(src, w, h);
  std::vector<double> ys;
  for (size_t i = 0; i < cleanQ.size(); i += 3)
    ys.push_back(0.299 * cleanQ[i] + 0.587 * cleanQ[i + 1] + 0.114 * cleanQ[i + 2]);
  std::nth_element(ys.begin(), ys.begin() + ys.size() / 3, ys.end());
  const double third = ys[ys.size() / 3];
  auto dark = [&](double y) { return y < third; };
  auto any = [](double) { return true; };
  std::vector<Outcome> outcomes;
  for (int strength : strengths) {
    std::vector<unsigned char> img = src, res(src.size(), 0);
    EXPECT_EQ(denoise1(strength, w, h, w * 4, 3, 32, img.data(), res.data()), h);
    const std::vector<float> out = dntest::DecodeRowPlanar(res, w, h);
    Outcome o{Measure(cleanQ, noisyQ, dark), Measure(cleanQ, out, dark), Measure(cleanQ, noisyQ, any),
              Measure(cleanQ, out, any)};
    std::cout << "[ figures  ] " << name << ", sigma " << sigma << ", strength " << strength
              << ": darkest third ln Y " << o.darkBefore.logLum << " -> " << o.darkAfter.logLum
              << ", chroma " << o.darkBefore.chroma << " -> " << o.darkAfter.chroma
              << "; whole image ln Y " << o.allBefore.logLum << " -> " << o.allAfter.logLum
              << ", chroma " << o.allBefore.chroma << " -> " << o.allAfter.chroma << "\n";
    outcomes.push_back(o);
  }
  return outcomes;
}

TEST(Denoise1Hdr, LowersMultiplicativeNoiseOfASmoothScene) {
  // Smooth gradients of light and colour: whatever the filters take away is noise.
  const int w = 192, h = 128;
  const std::vector<Outcome> o = Denoise1Errors(Scene(w, h), w, h, 0.2f, {100, 150}, "smooth scene");
  for (const Outcome &r : o) {
    EXPECT_LT(r.darkAfter.logLum, 0.8 * r.darkBefore.logLum);
    EXPECT_LT(r.darkAfter.chroma, 0.3 * r.darkBefore.chroma);
    EXPECT_LT(r.allAfter.logLum, r.allBefore.logLum);
    EXPECT_LT(r.allAfter.chroma, 0.9 * r.allBefore.chroma);
  }
  EXPECT_LT(o[1].darkAfter.logLum, o[0].darkAfter.logLum);  // stronger above 100
}

TEST(Denoise1Hdr, LowersMultiplicativeNoiseOfARealHdrImage) {
  const char *file = "hdr/polyhaven/st_fagans_interior_1k.hdr";
  VANTELO_REQUIRE_DATA(file);
  int fw = 0, fh = 0;
  std::vector<uint8_t> full;
  ASSERT_TRUE(dntest::ReadRadiance(vantelo_test::DataPath(file), &fw, &fh, &full));
  // A 192 x 128 crop of the interior, its own noise softened by a 3 x 3 mean so that the noise
  // added dominates.
  const int x0 = 300, y0 = 200, w = 192, h = 128;
  const std::vector<float> all = dntest::DecodeRowPlanar(full, fw, fh);
  std::vector<float> clean((size_t)w * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        double s = 0;
        for (int dy = -1; dy <= 1; dy++)
          for (int dx = -1; dx <= 1; dx++) s += all[((size_t)(y0 + y + dy) * fw + x0 + x + dx) * 3 + c];
        clean[((size_t)y * w + x) * 3 + c] = (float)(s / 9);
      }
  // Real detail is blurred along with the noise (the chroma pass smooths the colour ratios of
  // the shadows hard), so the gains show at strong noise.
  const std::vector<Outcome> o = Denoise1Errors(clean, w, h, 0.3f, {100, 150}, "interior");
  EXPECT_LT(o[0].darkAfter.logLum, 0.98 * o[0].darkBefore.logLum);
  EXPECT_LT(o[0].darkAfter.chroma, 0.95 * o[0].darkBefore.chroma);
  EXPECT_LT(o[1].darkAfter.logLum, 0.85 * o[1].darkBefore.logLum);
  EXPECT_LT(o[1].darkAfter.chroma, 0.8 * o[1].darkBefore.chroma);
  EXPECT_LT(o[1].allAfter.logLum, 0.9 * o[1].allBefore.logLum);
  EXPECT_LT(o[1].allAfter.chroma, 0.8 * o[1].allBefore.chroma);
}

}  // namespace
