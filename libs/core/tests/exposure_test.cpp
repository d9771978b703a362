// Exposure values of a bracketed set: metadata factors, estimates from brightness codes,
// brightness codes from images, and the bracket orderings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "exposure_internal.h"
#include "vantelo-core.h"

namespace {

TEST(GetEv, FactorsFromMetadataRecords) {
  // time 1/60, f/8, ISO 100 | EV 1.000 without a time | time 1/60 with no f-number and no ISO |
  // time with a zero denominator
  std::vector<float> rec = {1, 60, 8, 1, 0, 100, 0,   //
                            0, 0, 0, 0, 1000, 0, 0,   //
                            1, 60, 0, 0, 0, 0, 0,     //
                            5, 0, 8, 1, 0, 100, 0};
  EXPECT_EQ(get_ev(4, rec.data()), 1);
  const float expected = (1.0f / 60.0f) * 20.64516f * (1.0f / 64.0f) * 100.0f;
  EXPECT_FLOAT_EQ(rec[0], expected);
  EXPECT_FLOAT_EQ(rec[1], 2.0f);
  EXPECT_FLOAT_EQ(rec[2], expected);  // f/8 and ISO 100 stand in for the missing values
  EXPECT_EQ(rec[3], 0.0f);            // no usable exposure: the merge refuses such a set
  EXPECT_EQ(rec[7], 0.0f);            // the rest of the records is not touched

  std::vector<float> untouched = {1, 60, 8, 1, 0, 100, 0};
  EXPECT_EQ(get_ev(0, untouched.data()), 1);
  EXPECT_EQ(untouched[0], 1.0f);
}

TEST(GuessEv, FixedSpacingRanksByBrightness) {
  int codes[3] = {30000, 60000, 5000};
  float ev[3] = {0, 0, 0};
  EXPECT_EQ(guess_ev(0, 3, codes, ev, 2.0f), 3);
  EXPECT_FLOAT_EQ(ev[0], 1.0f);
  EXPECT_FLOAT_EQ(ev[1], 4.0f);
  EXPECT_FLOAT_EQ(ev[2], 0.25f);
  // The spacing path writes factors whatever the mode and leaves the codes alone.
  EXPECT_EQ(guess_ev(1, 3, codes, ev, 2.0f), 3);
  EXPECT_FLOAT_EQ(ev[1], 4.0f);
  EXPECT_EQ(codes[1], 60000);
}

TEST(GuessEv, EstimateFromCodes) {
  int codes[4] = {20000, 0, 20000, 45000};
  float ev[4] = {};
  EXPECT_EQ(guess_ev(0, 4, codes, ev, 0.0f), 4);
  EXPECT_EQ(codes[1], 1);           // a code of 0 is rewritten as 1 in the caller's array
  EXPECT_EQ(ev[0], ev[2]);          // equal codes, equal factors
  // Ranks: 3 (brightest), 0, 2, 1; the middle rank (4 / 2 = 2) is bracket 2 and gets 1 exactly.
  EXPECT_EQ(ev[2], 1.0f);
  EXPECT_GT(ev[3], ev[0]);
  EXPECT_LT(ev[1], ev[2]);
  EXPECT_EQ(guess_ev(0, 0, codes, ev, 0.0f), 0);
}

TEST(GuessEv, WholeStopModeWritesRankOrder) {
  int codes[3] = {9000, 52000, 1500};
  int codes0[3] = {9000, 52000, 1500};
  float factors[3], stops[3];
  guess_ev(0, 3, codes0, factors, 0.0f);
  guess_ev(1, 3, codes, stops, 0.0f);
  const int rank[3] = {1, 0, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(codes[i], rank[i]);
    const double exact = std::log2(static_cast<double>(factors[rank[i]]));
    EXPECT_EQ(stops[i], static_cast<float>(std::round(exact))) << "rank " << i << " EV " << exact;
  }
  EXPECT_EQ(stops[1], 0.0f);
  EXPECT_GT(stops[0], 0.0f);
  EXPECT_LT(stops[2], 0.0f);
}

TEST(GuessEv, NoStepAboveTheLastSlopeControlPoint) {
  // Codes above 65280 are in the overexposed range: the slope there is 0 on purpose, so two such
  // brackets share one EV, while two brackets just below it do not.
  int high[2] = {65300, 65500};
  float ev[2];
  guess_ev(0, 2, high, ev, 0.0f);
  EXPECT_EQ(ev[0], ev[1]);
  int lower[2] = {60000, 65000};
  guess_ev(0, 2, lower, ev, 0.0f);
  EXPECT_LT(ev[0], ev[1]);

  std::vector<float> slope(65536);
  vl_internal::FillSlopeTable(slope.data());
  EXPECT_FLOAT_EQ(slope[0], 1.1f);
  EXPECT_FLOAT_EQ(slope[2048], 1.2f);
  EXPECT_FLOAT_EQ(slope[1024], 1.15f);
  EXPECT_FLOAT_EQ(slope[32000], 2.3f);
  EXPECT_FLOAT_EQ(slope[65280], 6.0f);
  EXPECT_EQ(slope[65281], 0.0f);
  EXPECT_EQ(slope[65535], 0.0f);
}

TEST(NewBadGuessEv, SameEstimateWithTraceLines) {
  int codes[3] = {30000, 60000, 5000};
  int copy[3] = {30000, 60000, 5000};
  float a[3], b[3];
  guess_ev(0, 3, copy, a, 0.0f);
  testing::internal::CaptureStdout();
  EXPECT_EQ(new_bad_guess_ev(0, 3, codes, b, 0.0f), 3);
  const std::string out = testing::internal::GetCapturedStdout();
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(a[k], b[k]);
  EXPECT_NE(out.find("guess_ev before found: 0\n"), std::string::npos);
  EXPECT_NE(out.find("guess_ev before EV=0\n"), std::string::npos);
  EXPECT_NE(out.find("guess_evkm k=2\nmoy1=30000\nmoy2=30000\nmoy3=17500\n"), std::string::npos);
  EXPECT_NE(out.find("guess_evkm2 k=0\n"), std::string::npos);
}

// Bracketed 8-bit set from per-bracket fill functions, count images back to back.
std::vector<unsigned char> FlatSet(int count, int w, int h, int spp, const std::vector<int> &levels) {
  std::vector<unsigned char> v(static_cast<size_t>(count) * w * h * spp);
  for (int k = 0; k < count; ++k)
    std::memset(v.data() + static_cast<size_t>(k) * w * h * spp, levels[k], static_cast<size_t>(w) * h * spp);
  return v;
}

TEST(MedianeImages, BrightnessCodesOfKnownImages) {
  const int w = 20, h = 10;
  // black -> 95th percentile bin 0; grey 100 -> 25600; grey 3 -> dark range, bin 2
  // ((54 + 183 + 19) * 3 >> 8 = 3; the luminance of grey v is v).
  auto set = FlatSet(3, w, h, 3, {0, 100, 3});
  int codes[3];
  EXPECT_EQ(mediane_images(3, w, h, w * 3, 3, 8, set.data(), codes), w * h / 2);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 25600);
  EXPECT_EQ(codes[2], 3);

  // Median bin 254: overexposed range, 65536 + the 17th-percentile bin. A quarter of the pixels
  // at 60 puts that bin at 60.
  std::vector<unsigned char> bright(static_cast<size_t>(w) * h * 3, 254);
  std::memset(bright.data(), 60, static_cast<size_t>(w) * h * 3 / 4);
  EXPECT_EQ(mediane_images(1, w, h, w * 3, 3, 8, bright.data(), codes), w * h / 2);
  EXPECT_EQ(codes[0], 65536 + 60);

  // Another depth leaves the histogram empty.
  EXPECT_EQ(mediane_images(1, w, h, w * 3, 3, 12, bright.data(), codes), w * h / 2);
  EXPECT_EQ(codes[0], 65792);
}

TEST(MedianeImages, SixteenBitUsesHighBytesAndRowStride) {
  const int w = 8, h = 6, spp = 3, stride = w * spp + 5;  // padded rows
  std::vector<uint16_t> img(static_cast<size_t>(2) * h * stride, 0xFFFF);  // padding is white
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * spp; ++x) img[(static_cast<size_t>(k) * h + y) * stride + x] = k == 0 ? 0x64FF : 0x2000;
  int codes[2];
  mediane_images(2, w, h, stride, spp, 16, reinterpret_cast<const unsigned char *>(img.data()), codes);
  EXPECT_EQ(codes[0], 100 * 256);  // high byte 0x64 = 100; the white padding is not read
  EXPECT_EQ(codes[1], 32 * 256);
}

TEST(MedianeImages, SampleLayoutsOfTwoAndFourSamples) {
  // Four samples: R, G, B at 0, 1, 2 (the fourth is alpha); two samples: grey and alpha.
  std::vector<unsigned char> rgba = {100, 100, 100, 0, 100, 100, 100, 0};
  std::vector<unsigned char> ga = {100, 0, 100, 0};
  int code;
  mediane_images(1, 2, 1, 8, 4, 8, rgba.data(), &code);
  EXPECT_EQ(code, 25600);
  mediane_images(1, 2, 1, 4, 2, 8, ga.data(), &code);
  EXPECT_EQ(code, 25600);
}

TEST(Ordering, ExposureOrderAndRankOrder) {
  const float v[3] = {2, 1, 1};
  int order[3];
  EXPECT_EQ(fClassementCroissant(3, v, order), 3);
  EXPECT_EQ(order[0], 2);
  EXPECT_EQ(order[1], 1);
  EXPECT_EQ(order[2], 0);
  const float withUnset[3] = {3, -1e9f, 0.5f};
  fClassementCroissant(3, withUnset, order);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 2);
  EXPECT_EQ(order[2], 0);
  EXPECT_EQ(fClassementCroissant(0, v, order), 0);

  // classementImages: no overexposed range, samples 0, 1 and 2.
  const int w = 4, h = 4;
  auto set = FlatSet(3, w, h, 3, {100, 254, 30});
  int codes[3], rank[3];
  EXPECT_EQ(classementImages(3, w, h, 3, 8, set.data(), codes, rank), 3);
  EXPECT_EQ(codes[0], 25600);
  EXPECT_EQ(codes[1], 254 * 256);
  EXPECT_EQ(codes[2], 30 * 256);
  EXPECT_EQ(rank[0], 1);
  EXPECT_EQ(rank[1], 0);
  EXPECT_EQ(rank[2], 2);
  EXPECT_EQ(classementImages(3, w, h, 3, 8, set.data(), nullptr, rank), -4);
  // One sample per pixel: the grey sample stands for all three colours.
  const unsigned char grey[2] = {100, 100};
  EXPECT_EQ(classementImages(1, 2, 1, 1, 8, grey, codes, rank), 1);
  EXPECT_EQ(codes[0], 25600);
}

TEST(OverexposureLevel, CountsPixelsClippedInAllThreeColours) {
  std::vector<unsigned char> img = {251, 251, 251, 251, 250, 251, 255, 255, 255, 0, 0, 0};
  int counts[1];
  EXPECT_EQ(overexposureLevel(1, 4, 1, 3, 8, img.data(), counts), 1);
  EXPECT_EQ(counts[0], 2);
  std::vector<uint16_t> img16 = {64001, 64001, 64001, 64000, 65535, 65535};
  overexposureLevel(1, 2, 1, 3, 16, reinterpret_cast<const unsigned char *>(img16.data()), counts);
  EXPECT_EQ(counts[0], 1);
}

TEST(ConstantExif, KeepsOnlySharedValues) {
  int set[8] = {1, 60, 8, 1, 7, 100, 9, 1};
  const int same[8] = {1, 60, 8, 1, 3, 200, 4, 0};
  EXPECT_EQ(constant_exif(set, same), 1);
  EXPECT_EQ(set[0], 1);
  EXPECT_EQ(set[2], 8);
  EXPECT_EQ(set[5], 0);
  EXPECT_EQ(set[4], 7);  // other cells are not compared
  const int otherTime[8] = {1, 30, 8, 1, 0, 100, 0, 0};
  constant_exif(set, otherTime);
  EXPECT_EQ(set[0], 0);
  EXPECT_EQ(set[1], 0);
  EXPECT_EQ(set[3], 1);
}

TEST(RempliPenteExposition, ControlPointsAndUntouchedTail) {
  std::vector<float> t(65536, -7.0f);
  EXPECT_EQ(rempliPenteExposition(t.data()), 13);
  EXPECT_FLOAT_EQ(t[0], 0.4f);
  EXPECT_FLOAT_EQ(t[20480], 1.0f);
  EXPECT_FLOAT_EQ(t[5120], 0.45f);
  EXPECT_FLOAT_EQ(t[46080], 0.1f);
  EXPECT_EQ(t[65280], 0.0f);
  EXPECT_EQ(t[65281], -7.0f);
}

}  // namespace
