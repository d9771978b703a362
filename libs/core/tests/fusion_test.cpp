// Exposure fusion stages: per-photo weight maps (statistics, tables, forcing, bands on threads),
// the pyramid blend of one photo, the collapse with its local-contrast gain, and the colour step.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "fusion_internal.h"
#include "testdata.h"
#include "vantelo-core.h"

void vl_set_thread_starter(int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *));

namespace {

int FailEveryStart(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return 11; }

// nPhotos flat-ish 8-bit photos: photo k has value base[k] plus a small pattern.
std::vector<unsigned char> Photos(int w, int h, const std::vector<int> &base, int pattern = 7) {
  std::vector<unsigned char> p;
  for (int b : base)
    for (int i = 0; i < w * h * 3; ++i) {
      int v = b + (pattern ? (i * 13 + i / 7) % pattern : 0);
      p.push_back(static_cast<unsigned char>(v > 255 ? 255 : v));
    }
  return p;
}

struct Weights {
  int rc = 0, darkest = -1;
  std::vector<uint16_t> maps;
};

Weights Fuse1(int nbProc, std::vector<float> params, int n, int w, int h, const std::vector<unsigned char> &photos,
              const int *fixed = nullptr, const std::vector<unsigned char> *mask = nullptr) {
  Weights r;
  r.maps.assign(static_cast<size_t>(n) * w * h, 0xABCD);
  params.resize(60, 0.0f);
  r.rc = fusion1(nbProc, params.data(), n, w, h, 3, 8, 16, 0, 0, nullptr, nullptr, photos.data(), fixed,
                 mask ? reinterpret_cast<const char *>(mask->data()) : nullptr, &r.darkest,
                 reinterpret_cast<unsigned char *>(r.maps.data()));
  return r;
}

void SetBit(std::vector<unsigned char> &m, size_t b) { m[b >> 3] |= static_cast<unsigned char>(128u >> (b & 7)); }

TEST(FusionWeights, OnePhotoTakesFullScale) {
  const int w = 9, h = 5;
  Weights r = Fuse1(1, {3, 2, 4}, 1, w, h, Photos(w, h, {100}));
  EXPECT_EQ(r.rc, h);
  EXPECT_EQ(r.darkest, 0);
  for (uint16_t v : r.maps) ASSERT_EQ(v, 65535);
}

TEST(FusionWeights, FlatPhotosFollowTheWellExposednessAndContrastTables) {
  // Two uniform photos of 128 (the best exposed value) and 230; strength 0, no blending point,
  // no shadows setting: Gaussian tables, contrast exponent 2^0.5.
  const int w = 4, h = 3;
  Weights r = Fuse1(1, {0, 0, 0}, 2, w, h, Photos(w, h, {128, 230}, 0));
  ASSERT_EQ(r.rc, h);
  auto weight = [](int j) {
    const float W = static_cast<float>(std::exp(-12.5 * std::pow((j - 128) / 256.0, 2)));
    const float v = 45875.2f * W + 13107.2f * W + 6553.6f * W;
    const int idx = std::min(static_cast<int>(v), 65535);
    return std::pow(1.0 - idx / 65536.0 + 0.000001, -std::sqrt(2.0));
  };
  const double a = weight(128), b = weight(230);
  const double qa = a * 65536 / (a + b);
  const int expectA = static_cast<int>(std::floor(qa)) + (qa - std::floor(qa) > 0.5 ? 1 : 0);
  EXPECT_NEAR(r.maps[0], expectA, 1);
  EXPECT_NEAR(r.maps[w * h], 65536 - expectA, 1);
  EXPECT_GT(r.maps[0], 60000);  // the well-exposed photo dominates
  EXPECT_EQ(r.darkest, 0);      // 128 is darker than 230
}

TEST(FusionWeights, ShadowsSettingReshapesTheTables) {
  // Shadows 3 on photos without saturated pixels: exponents A = 4 above the middle and B = 2
  // below it, so W(64) = 1 - (1 - 0.5)^2 = 0.75 and W(192) = 1 - (0.5)^4 x 0.640625^-4.
  const int w = 4, h = 3;
  Weights r = Fuse1(1, {0, 0, 3}, 2, w, h, Photos(w, h, {64, 192}, 0));
  auto weight = [](double W) {
    const float v = 45875.2f * static_cast<float>(W) + 13107.2f * static_cast<float>(W) + 6553.6f * static_cast<float>(W);
    return std::pow(1.0 - std::min(static_cast<int>(v), 65535) / 65536.0 + 0.000001, -std::sqrt(2.0));
  };
  const double a = weight(0.75), b = weight(1.0 - std::pow(0.5, 4) * std::pow(0.640625, -4.0));
  EXPECT_NEAR(r.maps[0], a * 65536 / (a + b), 1.0);
  EXPECT_NEAR(r.maps[w * h], b * 65536 / (a + b), 1.0);
}

TEST(FusionWeights, SixteenBitPhotosWeighLikeTheirEightBitCopies) {
  const int w = 9, h = 7;
  const std::vector<unsigned char> p8 = Photos(w, h, {40, 120, 210}, 29);
  std::vector<uint16_t> p16(p8.size());
  for (size_t i = 0; i < p8.size(); ++i) p16[i] = static_cast<uint16_t>(p8[i] * 257);
  std::vector<float> params(60, 0.0f);
  params[0] = 2;
  params[2] = 2;
  std::vector<uint16_t> m16(3 * w * h);
  int darkest = -1;
  ASSERT_EQ(fusion1(2, params.data(), 3, w, h, 3, 16, 16, 0, 0, nullptr, nullptr,
                    reinterpret_cast<const unsigned char *>(p16.data()), nullptr, nullptr, &darkest,
                    reinterpret_cast<unsigned char *>(m16.data())),
            h);
  const Weights r8 = Fuse1(2, {2, 0, 2}, 3, w, h, p8);
  EXPECT_EQ(darkest, r8.darkest);
  for (size_t i = 0; i < m16.size(); ++i) ASSERT_NEAR(m16[i], r8.maps[i], 600) << i;
}

TEST(FusionWeights, BlendingPointScalesByBrightnessRank) {
  // Two identical photos: equal keys, so photo 0 ranks first (brightest) and gets
  // (2^(1 x 4 x 0.25))^2 = 4 times the weight of photo 1 with a blending point of 4.
  const int w = 4, h = 2;
  Weights r = Fuse1(1, {0, 4, 0}, 2, w, h, Photos(w, h, {120, 120}, 0));
  EXPECT_EQ(r.maps[0], 52429);  // 65536 x 4 / 5 = 52428.8
  EXPECT_EQ(r.maps[w * h], 13107);
  // Without it the two share equally.
  r = Fuse1(1, {0, 0, 0}, 2, w, h, Photos(w, h, {120, 120}, 0));
  EXPECT_EQ(r.maps[0], 32768);
  EXPECT_EQ(r.maps[w * h], 32768);
}

TEST(FusionWeights, MaskPlanesForceOnePhotoOnEveryBand) {
  const int w = 7, h = 6, plane = w * h;
  const std::vector<unsigned char> photos = Photos(w, h, {60, 128, 200});
  std::vector<unsigned char> mask((3 * plane + 7) / 8, 0);
  // Plane 0 forces photo 2 on pixels of rows 0, 3 and 5 (different bands with four threads).
  for (int p : {2, 3 * w + 1, 5 * w + 6}) SetBit(mask, p);
  const int fixed[3] = {2, -1, -1};
  for (int nbProc : {1, 4, 1000}) {
    Weights r = Fuse1(nbProc, {0, 0, 0}, 3, w, h, photos, fixed, &mask);
    ASSERT_EQ(r.rc, h) << nbProc;
    for (int p = 0; p < plane; ++p) {
      const bool forced = p == 2 || p == 3 * w + 1 || p == 5 * w + 6;
      if (forced) {
        EXPECT_EQ(r.maps[2 * plane + p], 65535) << nbProc << " " << p;
        EXPECT_EQ(r.maps[p], 0);
        EXPECT_EQ(r.maps[plane + p], 0);
      } else {
        EXPECT_LT(r.maps[2 * plane + p], 65535);
        EXPECT_GT(r.maps[plane + p], 30000);  // the middle photo is the best exposed
      }
    }
  }
  // Entry 0 at -1 switches forcing off, whatever the later entries say.
  const int off[3] = {-1, 2, 2};
  Weights plain = Fuse1(1, {0, 0, 0}, 3, w, h, photos);
  Weights r = Fuse1(1, {0, 0, 0}, 3, w, h, photos, off, &mask);
  EXPECT_EQ(r.maps, plain.maps);
}

TEST(FusionWeights, BandsOnThreadsCombineAndMatchOneBand) {
  const int w = 11, h = 6;
  const std::vector<unsigned char> photos = Photos(w, h, {30, 110, 190, 240}, 37);
  const Weights one = Fuse1(1, {2, -3, 4}, 4, w, h, photos);
  ASSERT_EQ(one.rc, h);
  for (int nbProc : {0, -5, 2, 4, 32, 1000}) {
    Weights r = Fuse1(nbProc, {2, -3, 4}, 4, w, h, photos);
    EXPECT_EQ(r.rc, h) << nbProc;  // all the rows, not the last band's
    EXPECT_EQ(r.maps, one.maps) << nbProc;
  }
  vl_set_thread_starter(FailEveryStart);
  Weights r = Fuse1(4, {2, -3, 4}, 4, w, h, photos);
  vl_set_thread_starter(nullptr);
  EXPECT_EQ(r.rc, h);
  EXPECT_EQ(r.maps, one.maps);
}

TEST(FusionWeights, FloatMapsGiveZeroWhereNoPhotoHasWeight) {
  // Shadows setting 5 on photos at 255 everywhere: every table value is 0, and with float output
  // the contrast table maps 0 to 0, so no photo has weight at any pixel.
  const int w = 3, h = 2;
  const std::vector<unsigned char> photos = Photos(w, h, {255, 255}, 0);
  std::vector<float> params(60, 0.0f), maps(2 * w * h, -1.0f);
  params[2] = 5;
  int darkest;
  EXPECT_EQ(fusion1(1, params.data(), 2, w, h, 3, 8, 32, 1, 0, nullptr, nullptr, photos.data(), nullptr, nullptr,
                    &darkest, reinterpret_cast<unsigned char *>(maps.data())),
            h);
  for (float v : maps) EXPECT_EQ(v, 0.0f);
}

TEST(FusionWeights, PhotosReadBackFromTheSourceFile) {
  const int w = 8, h = 5;
  const std::vector<unsigned char> photos = Photos(w, h, {50, 140, 220}, 23);
  const Weights mem = Fuse1(4, {1, 2, 3}, 3, w, h, photos);
  const std::string dir = vantelo_test::ScratchDir();
  const std::string path = dir + "/source";
  FILE *f = std::fopen(path.c_str(), "wb+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(photos.data(), 1, photos.size(), f), photos.size());
  std::vector<unsigned char> rowBuffer(3 * w * 3);
  std::vector<float> params(60, 0.0f);
  params[0] = 1, params[1] = 2, params[2] = 3;
  std::vector<uint16_t> maps(3 * w * h);
  int darkest;
  EXPECT_EQ(fusion1(4, params.data(), 3, w, h, 3, 8, 16, 0, 1, f, rowBuffer.data(), photos.data(), nullptr, nullptr,
                    &darkest, reinterpret_cast<unsigned char *>(maps.data())),
            h);
  EXPECT_EQ(maps, mem.maps);
  // A source file one row short: the last row cannot be read.
  std::fclose(f);
  f = std::fopen(path.c_str(), "wb+");
  std::fwrite(photos.data(), 1, photos.size() - w * 3, f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fusion1(1, params.data(), 3, w, h, 3, 8, 16, 0, 1, f, rowBuffer.data(), photos.data(), nullptr, nullptr,
                    &darkest, reinterpret_cast<unsigned char *>(maps.data())),
            -3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not read fpSource - returned 0 instead of 24  at  4"),
            std::string::npos);
  std::fclose(f);
  std::remove(path.c_str());
  std::remove(dir.c_str());
}

TEST(FusionWeights, StatisticsKeysAndOrder) {
  // Luminance of a grey pixel is its value (54 + 183 + 19 = 256). Photo 0: 60 % at level 3 and
  // 40 % at 100 (median bin 3: key = 95th-percentile bin 100); photo 1: all at 254 (key 65536 +
  // 17th-percentile bin 254); photos 2 and 3: all at 128 (key 32768, equal: lower index first).
  const int w = 10, h = 10;
  std::vector<unsigned char> photos;
  for (int k = 0; k < 4; ++k)
    for (int p = 0; p < w * h; ++p) {
      const int v = k == 0 ? (p < 60 ? 3 : 100) : k == 1 ? 254 : 128;
      for (int c = 0; c < 3; ++c) photos.push_back(static_cast<unsigned char>(v));
    }
  int dark[4], bright[4], sat[4], key[4], order[4];
  EXPECT_EQ(stats_order_photos(4, w, h, 3, 8, photos.data(), dark, bright, sat, key, order), 4);
  EXPECT_EQ(key[0], 100);
  EXPECT_EQ(key[1], 65536 + 254);
  EXPECT_EQ(key[2], 128 * 256);
  EXPECT_EQ(key[3], 128 * 256);
  EXPECT_EQ(std::vector<int>(order, order + 4), std::vector<int>({1, 2, 3, 0}));
  EXPECT_EQ(dark[0], 60);
  EXPECT_EQ(bright[1], 100);
  EXPECT_EQ(sat[1], 100);  // 254 > 250 in all three colours
  EXPECT_EQ(sat[2], 0);
}

// ---- Blend and collapse ------------------------------------------------------------------

// Pyramid sizes of levels 0..n.
struct Geometry {
  std::vector<int> w, h;
  std::vector<size_t> off;
  Geometry(int W, int H, int n) {
    size_t o = 0;
    for (int r = 0; r <= n; ++r) {
      w.push_back(W);
      h.push_back(H);
      off.push_back(o);
      o += static_cast<size_t>(W) * H;
      W = (W + 1) / 2;
      H = (H + 1) / 2;
    }
    off.push_back(o);
  }
  size_t Pixels() const { return off.back(); }
};

// Fuses photos (8-bit, spp 3) with the given 16-bit weight maps; 16-bit output.
std::vector<uint16_t> FuseAll(const std::vector<unsigned char> &photos, const std::vector<uint16_t> &maps, int n, int w,
                              int h, int nLevels, std::vector<float> params = {}) {
  const Geometry g(w, h, nLevels);
  std::vector<uint16_t> result(g.Pixels() * 3, 0), image(g.Pixels() * 3), weights(g.Pixels());
  std::fill(result.begin(), result.begin() + g.off[nLevels] * 3, 32767);
  for (int k = n - 1; k >= 0; --k) {
    std::copy(maps.begin() + k * w * h, maps.begin() + (k + 1) * w * h, weights.begin());
    deghost21(nLevels, w, h, 16, 0, reinterpret_cast<unsigned char *>(weights.data()));
    for (int i = 0; i < w * h * 3; ++i) image[i] = static_cast<uint16_t>(photos[k * w * h * 3 + i] << 7);
    EXPECT_EQ(fusion22(nLevels, w, h, 3, 16, 16, 16, 0, weights.data(), nullptr, nullptr, image.data(), result.data()),
              static_cast<int>(g.w[nLevels] * g.h[nLevels] * 3));
  }
  params.resize(60, 0.0f);
  std::vector<uint16_t> out(w * h * 3);
  EXPECT_EQ(fusion3(params.data(), nLevels, w, h, 3, 16, 16, 3 * w, 0, 0, result.data(),
                    reinterpret_cast<unsigned char *>(out.data())),
            w * h * 3);
  return out;
}

std::vector<unsigned char> Texture(int w, int h, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> p(static_cast<size_t>(n) * w * h * 3);
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          p[((k * h + y) * w + x) * 3 + c] =
              static_cast<unsigned char>(128 + 90 * std::sin(x * 0.3 + c) * std::cos(y * 0.2) + rng() % 20 - 10);
  return p;
}

TEST(FusionBlend, OnePhotoComesBackThroughThePyramid) {
  // Whatever the weights, a set of identical photos collapses back to the photo: Laplacian
  // levels and residual add up to it, up to the truncations of the 16-bit domain.
  const int w = 37, h = 29, levels = 3;
  const std::vector<unsigned char> one = Texture(w, h, 1, 1);
  std::vector<unsigned char> three(one);
  three.insert(three.end(), one.begin(), one.end());
  three.insert(three.end(), one.begin(), one.end());
  std::vector<uint16_t> maps(3 * w * h);
  for (int p = 0; p < w * h; ++p) {
    maps[p] = static_cast<uint16_t>((p * 97) % 30000);
    maps[w * h + p] = static_cast<uint16_t>((p * 31) % 30000);
    maps[2 * w * h + p] = static_cast<uint16_t>(65535 - maps[p] - maps[w * h + p]);
  }
  for (const auto &[photos, n] : {std::pair{one, 1}, std::pair{three, 3}}) {
    std::vector<uint16_t> full(n * w * h, 65535);
    const std::vector<uint16_t> out = FuseAll(photos, n == 1 ? full : maps, n, w, h, levels);
    int worst = 0;
    for (int i = 0; i < w * h * 3; ++i) worst = std::max(worst, std::abs(out[i] - (one[i] << 8)));
    EXPECT_LE(worst, 16 * (levels + 1)) << n;  // up to 8 units of 32768 per level (output x 2)
  }
}

TEST(FusionBlend, FullScaleWeightIsSlightlyBelowOne) {
  // The residual of a flat photo of 16384 with weights of 65535 everywhere: 16384 x 65535 / 65536.
  // Away from the borders (where the reduce step renormalises its taps) the photo's levels stay
  // flat, so it has no detail there either.
  const int w = 32, h = 32;
  const Geometry g(w, h, 2);
  std::vector<uint16_t> image(g.Pixels() * 3, 16384), result(g.Pixels() * 3, 0), weights(g.Pixels(), 65535);
  std::fill(result.begin(), result.begin() + g.off[2] * 3, 32767);
  ASSERT_EQ(fusion22(2, w, h, 3, 8, 16, 16, 0, weights.data(), nullptr, nullptr, image.data(), result.data()), 192);
  for (int r : {0, 2})
    for (int y = 2; y < g.h[r] - 2; ++y)
      for (int x = 2; x < g.w[r] - 2; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(result[(g.off[r] + static_cast<size_t>(y) * g.w[r] + x) * 3 + c], r == 2 ? 16383 : 32767)
              << r << " " << x << " " << y;
}

TEST(FusionBlend, ExpansionWrapsAroundForPanoramas) {
  // Fine 4 x 2 of zeros over a coarse 2 x 1 of (100, 900), float weights of exactly 1: the result
  // keeps 32767 minus the expansion. At (0, 0) the left neighbours are the centre column, or the
  // last column of a 360-degree image.
  for (int is360 : {0, 1}) {
    std::vector<uint16_t> image(8 + 2, 0), result(8, 32767);
    image[8] = 100;
    image[9] = 900;
    std::vector<float> weights(8, 1.0f);
    ASSERT_EQ(fusion22et23(4, 2, 2, 1, 1, 16, 32, is360, 0, nullptr, nullptr, 0, 0, 8, weights.data(), image.data(),
                           result.data()),
              2);
    EXPECT_EQ(32767 - result[0], is360 ? 299 : 199) << is360;
    EXPECT_EQ(32767 - result[5], (100 + 900 + 100 + 900) >> 2) << is360;  // odd row, odd column
  }
}

TEST(FusionBlend, WeightsFromTheFileMatchWeightsInMemory) {
  const int w = 21, h = 17, levels = 2;
  const Geometry g(w, h, levels);
  const std::vector<unsigned char> photo = Texture(w, h, 1, 9);
  std::vector<uint16_t> weights(g.Pixels());
  for (int p = 0; p < w * h; ++p) weights[p] = static_cast<uint16_t>(20000 + (p * 7919) % 40000);
  deghost21(levels, w, h, 16, 0, reinterpret_cast<unsigned char *>(weights.data()));
  auto run = [&](FILE *f, std::vector<uint16_t> *result) {
    std::vector<uint16_t> image(g.Pixels() * 3);
    for (int i = 0; i < w * h * 3; ++i) image[i] = static_cast<uint16_t>(photo[i] << 7);
    result->assign(g.Pixels() * 3, 0);
    std::fill(result->begin(), result->begin() + g.off[levels] * 3, 32767);
    std::vector<uint16_t> rowBuffer(w);
    return fusion22(levels, w, h, 3, 8, 16, 16, 0, f ? nullptr : weights.data(), f, rowBuffer.data(), image.data(),
                    result->data());
  };
  std::vector<uint16_t> mem, disk;
  ASSERT_GT(run(nullptr, &mem), 0);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(weights.data(), 2, weights.size(), f);
  ASSERT_GT(run(f, &disk), 0);
  EXPECT_EQ(mem, disk);
  std::fclose(f);
  // The file ends inside the residual level's weights.
  f = std::tmpfile();
  std::fwrite(weights.data(), 2, weights.size() - 3, f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(f, &disk), -3);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not read fpPyramPoids low pass"), std::string::npos);
  std::fclose(f);
  EXPECT_EQ(fusion22(levels, w, h, 3, 8, 16, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(FusionBlend, FloatWeightsOfATinyImageFromTheFile) {
  // One sample a pixel, 3 x 1 pixels, float weights: level 1's weights (2 floats) do not fit in
  // the image's level 0 (3 samples of 16 bits) and are streamed by rows instead.
  const std::vector<float> weights = {0.25f, 0.5f, 1.0f, 0.75f, 0.5f, 1.0f};  // levels 0, 1, 2
  auto run = [&](FILE *f) {
    std::vector<uint16_t> image = {1000, 9000, 3000, 0, 0, 0}, result = {32767, 32767, 32767, 32767, 32767, 0};
    std::vector<float> rowBuffer(3);
    EXPECT_EQ(fusion22(2, 3, 1, 1, 8, 16, 32, 0, f ? nullptr : weights.data(), f, rowBuffer.data(), image.data(),
                       result.data()),
              1);
    return result;
  };
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(weights.data(), 4, weights.size(), f);
  EXPECT_EQ(run(nullptr), run(f));
  std::fclose(f);
}

// A result pyramid (16-bit, spp 3) with random Laplacian detail and residual.
std::vector<uint16_t> RandomResult(const Geometry &g, int nLevels, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> r(g.Pixels() * 3);
  for (size_t i = 0; i < g.off[nLevels] * 3; ++i) r[i] = static_cast<uint16_t>(32767 + static_cast<int>(rng() % 4001) - 2000);
  for (size_t i = g.off[nLevels] * 3; i < r.size(); ++i) r[i] = static_cast<uint16_t>(8000 + rng() % 16000);
  return r;
}

TEST(FusionCollapse, LocalContrastGainPerLevelLeavesTheSettingsAlone) {
  const int w = 40, h = 36, n = 4;
  const Geometry g(w, h, n);
  std::vector<float> params(60, 0.0f);
  params[8] = 10;
  std::vector<unsigned char> a(w * h * 3), b(w * h * 3), manual(w * h * 3);
  std::vector<uint16_t> r1 = RandomResult(g, n, 4), r2 = r1, r3 = r1;
  ASSERT_EQ(fusion3(params.data(), n, w, h, 3, 8, 16, 3 * w, 0, 0, r1.data(), a.data()), w * h * 3);
  EXPECT_EQ(params[8], 10.0f);  // the caller's block is not rewritten
  ASSERT_EQ(fusion3(params.data(), n, w, h, 3, 8, 16, 3 * w, 0, 0, r2.data(), b.data()), w * h * 3);
  EXPECT_EQ(a, b);
  // The same collapse level by level: gains 1/1.2, 1, 1.2 and 1.4 from the coarsest level to
  // level 0 (half = 2, slope 0.4).
  const float gains[4] = {1.4f, 1.2f, 1.0f, 1.0f / 1.2f};
  for (int r = n - 1; r >= 0; --r) {
    std::vector<float> p(60, 0.0f);
    p[8] = gains[r] * 10;
    ASSERT_EQ(fusion31et32(p.data(), g.w[r], g.h[r], g.w[r + 1], g.h[r + 1], 3, 16, 0, static_cast<int>(g.off[r] * 3),
                           static_cast<int>(g.off[r + 1] * 3), r3.data()),
              g.h[r]);
  }
  ASSERT_EQ(fusion33(params.data(), w, h, 3, 8, 16, 3 * w, 0, r3.data(), manual.data()), h);
  EXPECT_EQ(a, manual);
  // Up to 5 the gain is 1 at every level: the same as collapsing with the setting itself.
  params[8] = 4;
  std::vector<uint16_t> r4 = RandomResult(g, n, 4), r5 = r4;
  fusion3(params.data(), n, w, h, 3, 8, 16, 3 * w, 0, 0, r4.data(), a.data());
  for (int r = n - 1; r >= 0; --r)
    fusion31et32(params.data(), g.w[r], g.h[r], g.w[r + 1], g.h[r + 1], 3, 16, 0, static_cast<int>(g.off[r] * 3),
                 static_cast<int>(g.off[r + 1] * 3), r5.data());
  fusion33(params.data(), w, h, 3, 8, 16, 3 * w, 0, r5.data(), manual.data());
  EXPECT_EQ(a, manual);
  // One level: no middle level to divide by.
  const Geometry g1(w, h, 1);
  std::vector<uint16_t> r6 = RandomResult(g1, 1, 8);
  params[8] = 10;
  EXPECT_EQ(fusion3(params.data(), 1, w, h, 3, 8, 16, 3 * w, 0, 0, r6.data(), a.data()), w * h * 3);
}

TEST(FusionCollapse, LevelFailuresReachTheCaller) {
  const int w = 16, h = 12, n = 2;
  const Geometry g(w, h, n);
  std::vector<float> params(60, 0.0f);
  std::vector<uint16_t> r = RandomResult(g, n, 2);
  std::vector<unsigned char> out(w * h * 3, 0x5A);
  EXPECT_EQ(fusion3(params.data(), n, w, h, 3, 8, 32, 3 * w, 0, 0, r.data(), out.data()), -16);
  for (unsigned char v : out) ASSERT_EQ(v, 0x5A);  // nothing written from a refused collapse
  EXPECT_EQ(fusion3(params.data(), n, w, h, 3, 12, 16, 3 * w, 0, 0, r.data(), out.data()), -2);
  EXPECT_EQ(fusion3(params.data(), 0, w, h, 3, 8, 16, 3 * w, 0, 0, r.data(), out.data()), 0);
  EXPECT_EQ(fusion31et32(params.data(), 16, 12, 8, 6, 3, 32, 0, 0, 576, r.data()), -16);
  std::vector<uint16_t> image(g.Pixels() * 3), weights(g.Pixels(), 65535);
  EXPECT_EQ(fusion22(n, w, h, 3, 8, 32, 16, 0, weights.data(), nullptr, nullptr, image.data(), r.data()), -16);
}

// fusion33 on one row of four pixels given as 16-bit level-0 values.
std::vector<unsigned char> Colour(const std::vector<uint16_t> &level0, float p3, float p4, float p5, float p6,
                                  int isBGR = 0) {
  std::vector<float> params(60, 0.0f);
  params[3] = p3, params[4] = p4, params[5] = p5, params[6] = p6;
  const int w = static_cast<int>(level0.size() / 3);
  std::vector<unsigned char> out(level0.size(), 0x5A);
  EXPECT_EQ(fusion33(params.data(), w, 1, 3, 8, 16, 3 * w, isBGR, level0.data(), out.data()), 1);
  return out;
}

TEST(FusionColour, SaturationMidtoneClipsAndOrder) {
  // value >> 7: 12800 -> 100, 6400 -> 50, 25600 -> 200, 640 -> 5, 32767 -> 255.
  const std::vector<uint16_t> px = {12800, 6400, 25600, 640, 640, 640, 32767, 32767, 32767, 19200, 19200, 19200};
  const std::vector<unsigned char> plain = Colour(px, 0, 0, 0, 0);
  EXPECT_EQ(plain, std::vector<unsigned char>({100, 50, 200, 5, 5, 5, 255, 255, 255, 150, 150, 150}));
  EXPECT_EQ(Colour(px, 0.5f, 0, 0, 0), plain);  // (int)0.5 = 0: no saturation step
  const std::vector<unsigned char> grey = Colour(px, -10, 0, 0, 0);
  EXPECT_EQ(grey[0], grey[1]);
  EXPECT_EQ(grey[1], grey[2]);
  const std::vector<unsigned char> bgr = Colour(px, 0, 0, 0, 0, 1);
  EXPECT_EQ(bgr[0], 200);
  EXPECT_EQ(bgr[1], 50);
  EXPECT_EQ(bgr[2], 100);
  // Black clip 2 %: 5.12 of 256 goes to 0, the rest is stretched.
  const std::vector<unsigned char> clipped = Colour(px, 0, 0, 2, 0);
  EXPECT_EQ(clipped[3], 0);
  EXPECT_EQ(clipped[9], static_cast<int>((150 - 5.12f) * 256 / (256 - 5.12f)));
  // Midtone: 2^(-0.05 x 10) = 0.707 brightens the midtones.
  EXPECT_GT(Colour(px, 0, 0, 0, 10)[9], 150);
  // Clip settings beyond the sliders' 0..10 % are taken at 10 %; 50 + 50 would divide by zero.
  EXPECT_EQ(Colour(px, 0, 50, 50, 0), Colour(px, 0, 10, 10, 0));
  EXPECT_EQ(Colour(px, 0, -3, -3, 0), plain);
}

TEST(FusionColour, FloatHsl) {
  float hsl[3], back[3];
  const float rgb[3] = {1.0f, 0.5f, 0.5f};
  frgb2hsl(rgb, hsl);
  EXPECT_FLOAT_EQ(hsl[2], 0.75f);
  EXPECT_NEAR(hsl[1], 0.5 / 0.50001, 1e-6);  // the denominator 2.00001 - (max + min)
  EXPECT_FLOAT_EQ(hsl[0], 0.0f);
  std::mt19937 rng(2);
  for (int i = 0; i < 300; ++i) {
    const float c[3] = {(rng() % 256) / 255.0f, (rng() % 256) / 255.0f, (rng() % 256) / 255.0f};
    frgb2hsl(c, hsl);
    fhsl2rgb(hsl, back);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], c[k], 2e-4f);
  }
  EXPECT_FLOAT_EQ(fhue2rgb(0.2f, 0.8f, 1.1f), 0.2f + 0.6f * 0.6f);
}

TEST(FusionState, InterpolationIntervalIsAnAtomicStartingAt40) {
  static_assert(std::is_same<decltype(vl_internal::InterpolationInterval), std::atomic<int>>::value,
                "two fusions at once read and store it");
  EXPECT_EQ(vl_internal::InterpolationInterval.load(), 40);
}

}  // namespace
