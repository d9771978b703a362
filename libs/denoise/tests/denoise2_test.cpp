// denoise2 end to end: PSNR gains on real photographs with added noise, flat areas and edges,
// the noise profile against the noise added, thread counts, the mixing pass and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>

#include "denoise_internal.h"
#include "test_images.h"
#include "testdata.h"
#include "vantelo-denoise.h"

namespace {

using dntest::Rgb8;

// Interleaved RGB samples (8-bit values, or 16-bit) as the byte buffer denoise2 takes.
std::vector<unsigned char> Bytes(const std::vector<uint16_t> &s, int bps) {
  std::vector<unsigned char> b(s.size() * (size_t)(bps / 8));
  if (bps == 8) {
    for (size_t i = 0; i < s.size(); i++) b[i] = (unsigned char)s[i];
  } else {
    std::memcpy(b.data(), s.data(), b.size());
  }
  return b;
}

std::vector<uint16_t> Samples(const std::vector<unsigned char> &b, int bps) {
  std::vector<uint16_t> s(b.size() / (size_t)(bps / 8));
  if (bps == 8) {
    for (size_t i = 0; i < s.size(); i++) s[i] = b[i];
  } else {
    std::memcpy(s.data(), b.data(), b.size());
  }
  return s;
}

struct Result {
  int code;
  std::vector<uint16_t> out;
  std::vector<float> params;
};

Result Denoise(const std::vector<uint16_t> &in, int w, int h, int bps, int threads,
               int base = 512, float strength = 1.0f) {
  Result r{0, {}, std::vector<float>(VL_NR_PARAM_COUNT)};
  nr_def(r.params.data());
  r.params[0] = strength;
  std::vector<unsigned char> src = Bytes(in, bps), dst(src.size());
  r.code = denoise2(w, h, 3, w * 3, bps, base, threads, r.params.data(), nullptr, src.data(),
                    dst.data());
  r.out = Samples(dst, bps);
  return r;
}

std::vector<uint16_t> Scaled(const Rgb8 &img, int bps) {
  std::vector<uint16_t> s(img.px.size());
  for (size_t i = 0; i < s.size(); i++) s[i] = (uint16_t)(bps == 8 ? img.px[i] : img.px[i] * 257);
  return s;
}

const char *kFlowers = "brackets/merianos/Flowers/Flowers1.jpg";
const char *kHouse = "brackets/merianos/OldHouse/OldHouse2.jpg";

TEST(Denoise2Photo, RaisesPsnrOfNoisyPhotographs) {
  VANTELO_REQUIRE_DATA(kFlowers);
  VANTELO_REQUIRE_DATA(kHouse);
  const Rgb8 flowers = dntest::Crop(dntest::LoadJpeg(vantelo_test::DataPath(kFlowers)), 700, 400, 256, 192);
  const Rgb8 house = dntest::Crop(dntest::LoadJpeg(vantelo_test::DataPath(kHouse)), 400, 300, 256, 192);
  ASSERT_EQ(flowers.px.size(), 256u * 192 * 3);
  struct {
    const Rgb8 *img;
    const char *name;
    double sigma, minGain;
  } cases[] = {
      {&flowers, "foliage in shade", 10, 1.2},
      {&flowers, "foliage in shade", 15, 2.4},
      {&flowers, "foliage in shade", 20, 3.0},
      {&house, "sunlit facade", 20, 2.0},
  };
  for (const auto &c : cases) {
    for (int bps : {8, 16}) {
      const int maxValue = bps == 8 ? 255 : 65535;
      const double unit = bps == 8 ? 1.0 : 257.0;
      const std::vector<uint16_t> clean = Scaled(*c.img, bps);
      const std::vector<uint16_t> noisy = dntest::AddNoise(clean, c.sigma * unit, maxValue, 5);
      const Result r = Denoise(noisy, c.img->w, c.img->h, bps, 2);
      ASSERT_EQ(r.code, 1);
      const double before = dntest::Psnr(clean, noisy, maxValue);
      const double after = dntest::Psnr(clean, r.out, maxValue);
      std::cout << "[ figures  ] " << c.name << ", sigma " << c.sigma << ", " << bps
                << "-bit: noise level " << r.params[0] << ", PSNR " << before << " -> " << after
                << " dB\n";
      EXPECT_GT(after - before, c.minGain) << c.name << " sigma " << c.sigma << " " << bps << "-bit";
    }
  }
}

TEST(Denoise2Photo, MeasuredNoiseLevelGrowsWithTheNoise) {
  VANTELO_REQUIRE_DATA(kFlowers);
  const Rgb8 crop = dntest::Crop(dntest::LoadJpeg(vantelo_test::DataPath(kFlowers)), 700, 400, 256, 192);
  for (int bps : {8, 16}) {
    const int maxValue = bps == 8 ? 255 : 65535;
    const double unit = bps == 8 ? 1.0 : 257.0;
    const std::vector<uint16_t> clean = Scaled(crop, bps);
    float previous = 0;
    for (double sigma : {0.0, 2.0, 5.0, 10.0, 20.0}) {
      const std::vector<uint16_t> in =
          sigma > 0 ? dntest::AddNoise(clean, sigma * unit, maxValue, 9) : clean;
      float params[VL_NR_PARAM_COUNT];
      nr_def(params);
      params[0] = 1.0f;
      std::vector<unsigned char> src = Bytes(in, bps), profile;
      const unsigned char *eight = src.data();
      if (bps == 16) {  // the profile reads the high bytes
        for (uint16_t v : in) profile.push_back((unsigned char)(v >> 8));
        eight = profile.data();
      }
      std::vector<char> scratch(vlnr::auto_profile_scratch(crop.w, crop.h));
      const int level = vlnr::auto_profile(crop.w, crop.h, crop.w * 3, params, scratch.data(), eight);
      ASSERT_GT(level, 0) << "sigma " << sigma;
      EXPECT_GT(params[0], previous * 1.15f) << "sigma " << sigma << " " << bps << "-bit";
      previous = params[0];
    }
  }
}

// 128 x 64: dark left half, bright right half, a vertical edge at x = 64, plus noise.
std::vector<uint16_t> Step(int w, int h, double sigma, int bps, std::vector<uint16_t> *clean) {
  const int unit = bps == 8 ? 1 : 257;
  clean->assign((size_t)w * h * 3, 0);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 3; c++)
        (*clean)[((size_t)y * w + x) * 3 + c] = (uint16_t)((x < w / 2 ? 50 + 10 * c : 170 - 10 * c) * unit);
  return dntest::AddNoise(*clean, sigma * unit, bps == 8 ? 255 : 65535, 21);
}

TEST(Denoise2Shapes, FlatAreasStayFlatAndEdgesStaySharp) {
  const int w = 128, h = 64;
  for (int bps : {8, 16}) {
    const double unit = bps == 8 ? 1.0 : 257.0;
    std::vector<uint16_t> clean;
    const std::vector<uint16_t> noisy = Step(w, h, 8.0, bps, &clean);
    const Result r = Denoise(noisy, w, h, bps, 2);
    ASSERT_EQ(r.code, 1);
    // Flat halves, away from the edge and the borders: the spread falls, the mean stays.
    for (int half = 0; half < 2; half++) {
      double sumIn = 0, sumOut = 0, sqIn = 0, sqOut = 0, truth = 0;
      int n = 0;
      for (int y = 8; y < h - 8; y++)
        for (int x = half ? 72 : 8; x < (half ? w - 8 : 56); x++) {
          const size_t p = ((size_t)y * w + x) * 3 + 1;
          sumIn += noisy[p];
          sumOut += r.out[p];
          sqIn += (double)noisy[p] * noisy[p];
          sqOut += (double)r.out[p] * r.out[p];
          truth = clean[p];
          n++;
        }
      const double meanOut = sumOut / n, meanIn = sumIn / n;
      const double sdIn = std::sqrt(sqIn / n - meanIn * meanIn), sdOut = std::sqrt(sqOut / n - meanOut * meanOut);
      EXPECT_NEAR(meanOut, truth, 1.5 * unit) << bps << "-bit half " << half;
      EXPECT_LT(sdOut, 0.6 * sdIn) << bps << "-bit half " << half;
    }
    // The edge: average the green rows and find where they cross 10 % and 90 % of the step.
    std::vector<double> profile(w, 0.0);
    for (int y = 8; y < h - 8; y++)
      for (int x = 0; x < w; x++) profile[x] += r.out[((size_t)y * w + x) * 3 + 1] / unit / (h - 16);
    const double lo = 60, hi = 160, t10 = lo + 0.1 * (hi - lo), t90 = lo + 0.9 * (hi - lo);
    int x10 = -1, x90 = -1;
    for (int x = 40; x < 88; x++) {
      if (x10 < 0 && profile[x] > t10) x10 = x;
      if (x90 < 0 && profile[x] > t90) x90 = x;
    }
    ASSERT_GE(x10, 0);
    ASSERT_GE(x90, 0);
    EXPECT_LE(x90 - x10, 1) << bps << "-bit: the edge is spread over " << x90 - x10 + 1 << " pixels";
    for (int x = 40; x < 88; x++) {
      EXPECT_GT(profile[x], lo - 8) << x;  // no strong ringing either side
      EXPECT_LT(profile[x], hi + 8) << x;
    }
  }
}

TEST(Denoise2Shapes, CleanFlatImageComesBackWithinTruncation) {
  // Nothing to remove: every stage keeps the value up to the truncation of the conversions.
  const int w = 40, h = 30;
  for (int bps : {8, 16}) {
    const int unit = bps == 8 ? 1 : 257;
    std::vector<uint16_t> flat((size_t)w * h * 3);
    SCOPED_TRACE(bps);
    for (size_t i = 0; i < flat.size(); i += 3) {
      flat[i] = (uint16_t)(90 * unit);
      flat[i + 1] = (uint16_t)(140 * unit);
      flat[i + 2] = (uint16_t)(200 * unit);
    }
    const Result r = Denoise(flat, w, h, bps, 1);
    ASSERT_EQ(r.code, 1);
    // Two truncations (tile to samples, then the mix) may each take one step off.
    for (size_t i = 0; i < flat.size(); i++) {
      ASSERT_LE(r.out[i], flat[i]) << i;
      ASSERT_GE(r.out[i] + 2, flat[i]) << i;
    }
  }
}

TEST(Denoise2Threads, SameBytesForOneTwoAndEightThreads) {
  // 270 x 200 with 64-pixel tiles: 4 x 3 tiles whatever the thread count.
  const int w = 270, h = 200;
  for (int bps : {8, 16}) {
    std::vector<uint16_t> clean;
    const std::vector<uint16_t> noisy = Step(w, h, 10.0, bps, &clean);
    const Result one = Denoise(noisy, w, h, bps, 1, 64);
    ASSERT_EQ(one.code, 1);
    // Thread counts outside 1..32 are clamped (0 runs as 1, 100 as 32).
    for (int threads : {0, 2, 8, 100}) {
      const Result many = Denoise(noisy, w, h, bps, threads, 64);
      EXPECT_TRUE(many.out == one.out) << bps << "-bit, " << threads << " threads";
      EXPECT_EQ(many.params, one.params);
    }
  }
}

TEST(Denoise2Threads, FewerTilesThanThreadsSameBytesForOneThreeAndEightThreads) {
  // Odd-sized windows of a real photograph that make one tile (301 x 203) and two tiles
  // (1033 x 211, the same grid for one thread and several) with 512-pixel tiles: threads left
  // over share the tiles' level passes in row bands.
  VANTELO_REQUIRE_DATA(kHouse);
  const Rgb8 house = dntest::LoadJpeg(vantelo_test::DataPath(kHouse));
  ASSERT_GE(house.w, 1040);
  const struct {
    int x, y, w, h;
  } windows[] = {{401, 299, 301, 203}, {5, 333, 1033, 211}};
  for (const auto &win : windows) {
    const Rgb8 img = dntest::Crop(house, win.x, win.y, win.w, win.h);
    for (int bps : {8, 16}) {
      const std::vector<uint16_t> noisy =
          dntest::AddNoise(Scaled(img, bps), 12.0 * (bps == 8 ? 1 : 257), bps == 8 ? 255 : 65535, 3);
      const Result one = Denoise(noisy, win.w, win.h, bps, 1);
      ASSERT_EQ(one.code, 1);
      ASSERT_TRUE(one.out != noisy);
      for (int threads : {3, 8}) {
        const Result many = Denoise(noisy, win.w, win.h, bps, threads);
        EXPECT_TRUE(many.out == one.out) << win.w << " x " << win.h << ", " << bps << "-bit, " << threads << " threads";
        EXPECT_EQ(many.params, one.params);
      }
    }
  }
}

TEST(Denoise2Threads, GridChangesOnlyBetweenOneAndSeveralThreads) {
  // 300 wide with 64-pixel tiles: several threads add a fifth column (cores of 63), one thread
  // keeps four (cores of 64). Tiles decimate from their own origin, so the two grids give
  // slightly different bytes; every count above one gives the same grid and the same bytes.
  const int w = 300, h = 200;
  int grid1[8], grid2[8], grid8[8];
  getDenoiseTileInfo(w, h, 64, 1, 8, 32, &grid1[0], &grid1[1], &grid1[2], &grid1[3], &grid1[4], &grid1[5], &grid1[6], &grid1[7]);
  getDenoiseTileInfo(w, h, 64, 2, 8, 32, &grid2[0], &grid2[1], &grid2[2], &grid2[3], &grid2[4], &grid2[5], &grid2[6], &grid2[7]);
  getDenoiseTileInfo(w, h, 64, 8, 8, 32, &grid8[0], &grid8[1], &grid8[2], &grid8[3], &grid8[4], &grid8[5], &grid8[6], &grid8[7]);
  EXPECT_EQ(grid1[0], 4);
  EXPECT_EQ(grid2[0], 5);
  EXPECT_TRUE(std::equal(grid2, grid2 + 8, grid8));

  std::vector<uint16_t> clean;
  const std::vector<uint16_t> noisy = Step(w, h, 10.0, 8, &clean);
  const Result one = Denoise(noisy, w, h, 8, 1, 64), two = Denoise(noisy, w, h, 8, 2, 64),
               eight = Denoise(noisy, w, h, 8, 8, 64);
  EXPECT_TRUE(two.out == eight.out);
  // The difference is of the size of the residual noise, not a change of the picture.
  int maxDiff = 0;
  double sumDiff = 0;
  for (size_t i = 0; i < one.out.size(); i++) {
    const int d = std::abs((int)one.out[i] - (int)two.out[i]);
    maxDiff = std::max(maxDiff, d);
    sumDiff += d;
  }
  std::cout << "[ figures  ] one against two threads: mean difference "
            << sumDiff / one.out.size() << ", largest " << maxDiff << "\n";
  EXPECT_LT(sumDiff / one.out.size(), 3.0);
  EXPECT_GT(dntest::Psnr(one.out, two.out, 255), 35.0);
}

TEST(Denoise2Mix, LuminanceAndColourShares) {
  float params[VL_NR_PARAM_COUNT];
  nr_def(params);
  vlnr::nr_tuning t;
  vlnr::calcParams(params, &t);
  struct {
    unsigned char in[3], nr[3];
    double lumaShare;  // share of the denoised luminance
  } cases[] = {
      {{60, 80, 70}, {50, 90, 40}, 0.7},       // dark: 70 % denoised luminance
      {{250, 250, 240}, {248, 252, 244}, 0.0},  // above 237.96: the input luminance
      {{170, 170, 170}, {168, 168, 168}, 0.7 * (1 - (168 - 100) / 137.96)},  // on the ramp
  };
  for (const auto &c : cases) {
    unsigned char out[3] = {c.nr[0], c.nr[1], c.nr[2]};
    vlnr::mixPass(1, 0, 1, 3, 8, &t, c.in, out);
    auto Y = [](const double *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
    const double in[3] = {(double)c.in[0], (double)c.in[1], (double)c.in[2]};
    const double nr[3] = {(double)c.nr[0], (double)c.nr[1], (double)c.nr[2]};
    const double y = Y(nr) * c.lumaShare + Y(in) * (1 - c.lumaShare);
    // Colour differences move 1.204229 times the way from the input to the denoised value.
    const double cb = (nr[2] - Y(nr)) * 1.204229 + (in[2] - Y(in)) * (1 - 1.204229);
    const double cr = (nr[0] - Y(nr)) * 1.204229 + (in[0] - Y(in)) * (1 - 1.204229);
    const double r = cr + y, b = cb + y, g = (y - 0.299 * r - 0.114 * b) / 0.587;
    const double want[3] = {r, g, b};
    for (int k = 0; k < 3; k++) {
      // Truncated, not rounded.
      EXPECT_LE(out[k], want[k] + 1e-3) << k;
      EXPECT_GT(out[k], want[k] - 1.001) << k;
    }
  }
}

TEST(Denoise2Refusals, BadArgumentsLeaveEverythingUntouched) {
  const int w = 40, h = 30;
  std::vector<unsigned char> in((size_t)w * h * 3 * 2, 77), out(in.size(), 5);
  struct {
    const char *what;
    int w, h, spp, stride, bps, base, code;
    bool alias;
  } cases[] = {
      {"4 samples per pixel", w, h, 4, w * 4, 8, 512, -2, false},
      {"32-bit samples", w, h, 3, w * 3, 32, 512, -2, false},
      {"width 0", 0, h, 3, w * 3, 8, 512, -1, false},
      {"negative height", w, -2, 3, w * 3, 8, 512, -1, false},
      {"stride below the width", w, h, 3, w * 3 - 1, 8, 512, -1, false},
      {"tile edge below 64", w, h, 3, w * 3, 8, 63, -1, false},
      {"absurd width", 1 << 25, 1, 3, 3 << 25, 8, 512, -1, false},
      {"input as output", w, h, 3, w * 3, 8, 512, -1, true},
  };
  for (const auto &c : cases) {
    float params[VL_NR_PARAM_COUNT];
    nr_def(params);
    params[0] = 1.0f;
    const std::vector<unsigned char> before = out;
    const int code = denoise2(c.w, c.h, c.spp, c.stride, c.bps, c.base, 2, params, nullptr,
                              in.data(), c.alias ? in.data() : out.data());
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(out, before) << c.what;
    EXPECT_EQ(params[0], 1.0f) << c.what;
  }
  float params[VL_NR_PARAM_COUNT];
  EXPECT_EQ(denoise2(w, h, 3, w * 3, 8, 512, 1, nullptr, nullptr, in.data(), out.data()), -1);
  EXPECT_EQ(denoise2(w, h, 3, w * 3, 8, 512, 1, params, nullptr, nullptr, out.data()), -1);
}

TEST(Denoise2Refusals, OutOfMemoryLeavesOutputAndParametersUntouched) {
  const int w = 64, h = 48;
  std::vector<uint16_t> clean;
  const std::vector<uint16_t> noisy = Step(w, h, 6.0, 16, &clean);
  std::vector<unsigned char> in = Bytes(noisy, 16), out(in.size(), 9);
  for (int bps : {8, 16}) {
    // Without a caller's work buffer the call allocates one (which also holds the 16-bit
    // profile copy); when that fails, nothing has been touched yet.
    float params[VL_NR_PARAM_COUNT];
    nr_def(params);
    params[0] = 1.2f;
    vlnr::set_allocator([](size_t) -> void * { return nullptr; });
    const int code = denoise2(w, h, 3, w * 3, bps, 512, 2, params, nullptr, in.data(), out.data());
    vlnr::set_allocator(nullptr);
    EXPECT_EQ(code, -4);
    EXPECT_EQ(params[0], 1.2f);
    EXPECT_EQ(out, std::vector<unsigned char>(in.size(), 9));
  }
}

TEST(Denoise2Buffers, CallersWorkBufferAndSmallImages) {
  const int w = 90, h = 70;
  std::vector<uint16_t> clean;
  const std::vector<uint16_t> noisy = Step(w, h, 6.0, 16, &clean);
  const Result own = Denoise(noisy, w, h, 16, 2, 512);
  ASSERT_EQ(own.code, 1);
  // The caller's work buffer, aligned or not, gives the same result.
  std::vector<unsigned char> work(mem4denoise(w, h, 512, 2) + 1);
  for (size_t offset : {0, 1}) {
    float params[VL_NR_PARAM_COUNT];
    nr_def(params);
    params[0] = 1.0f;
    std::vector<unsigned char> src = Bytes(noisy, 16), dst(src.size());
    ASSERT_EQ(denoise2(w, h, 3, w * 3, 16, 512, 2, params, work.data() + offset, src.data(), dst.data()), 1);
    EXPECT_TRUE(Samples(dst, 16) == own.out) << "offset " << offset;
  }
  // Smaller than a tile: one tile; every pixel of the output is written (two different
  // prefills give the same bytes).
  std::vector<unsigned char> src = Bytes(noisy, 16);
  std::vector<unsigned char> a(src.size(), 0), b(src.size(), 0xff);
  float pa[VL_NR_PARAM_COUNT], pb[VL_NR_PARAM_COUNT];
  nr_def(pa);
  nr_def(pb);
  pa[0] = pb[0] = 1.0f;
  ASSERT_EQ(denoise2(w, h, 3, w * 3, 16, 2048, 1, pa, nullptr, src.data(), a.data()), 1);
  ASSERT_EQ(denoise2(w, h, 3, w * 3, 16, 2048, 1, pb, nullptr, src.data(), b.data()), 1);
  EXPECT_EQ(a, b);
  // A row stride wider than the pixels: the padding of the rows is not part of the image.
  const int stride = w * 3 + 5;
  std::vector<unsigned char> wide((size_t)stride * h, 0), wideOut(wide.size(), 0);
  for (int y = 0; y < h; y++)
    for (int i = 0; i < w * 3; i++) wide[(size_t)y * stride + i] = (unsigned char)(clean[(size_t)y * w * 3 + i] / 257);
  std::vector<uint16_t> eight(clean.size());
  for (size_t i = 0; i < eight.size(); i++) eight[i] = clean[i] / 257;
  const Result ref = Denoise(eight, w, h, 8, 1);
  nr_def(pa);
  pa[0] = 1.0f;
  ASSERT_EQ(denoise2(w, h, 3, stride, 8, 512, 1, pa, nullptr, wide.data(), wideOut.data()), 1);
  for (int y = 0; y < h; y++)
    for (int i = 0; i < w * 3; i++)
      ASSERT_EQ(wideOut[(size_t)y * stride + i], ref.out[(size_t)y * w * 3 + i]) << y << "," << i;
}

TEST(Denoise2Buffers, TinyImages) {
  // Down to one pixel: one padded tile whose coarse levels have nothing left to process.
  for (auto [w, h] : {std::pair<int, int>{1, 1}, {2, 3}, {33, 1}, {1, 40}, {5, 5}}) {
    std::vector<uint16_t> img((size_t)w * h * 3);
    for (size_t i = 0; i < img.size(); i++) img[i] = (uint16_t)(40 + (i * 37) % 150);
    for (int bps : {8, 16}) {
      const Result r = Denoise(img, w, h, bps, 2, 64);
      EXPECT_EQ(r.code, 1) << w << "x" << h << " " << bps << "-bit";
    }
  }
}

TEST(Denoise2Profile, FailedProfileFallsBackToScaledDefaults) {
  // 20 x 20 has no 32 x 32 block: the defaults are used, [0] scaled by the strength factor
  // when it lies in 0.5..1.5.
  const int w = 20, h = 20;
  std::vector<uint16_t> img((size_t)w * h * 3, 100);
  for (float f : {1.2f, 0.4f}) {
    const Result r = Denoise(img, w, h, 8, 1, 512, f);
    ASSERT_EQ(r.code, 1);
    std::vector<float> want(VL_NR_PARAM_COUNT);
    nr_def(want.data());
    if (f >= 0.5f && f <= 1.5f) want[0] *= f;
    EXPECT_EQ(r.params, want) << f;
  }
}

}  // namespace
