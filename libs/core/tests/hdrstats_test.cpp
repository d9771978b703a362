#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "testdata.h"
#include "vantelo-core.h"

namespace {

// Row-planar RGBE image built pixel by pixel.
struct Rgbe {
  int w, h;
  std::vector<unsigned char> bytes;
  Rgbe(int w_, int h_) : w(w_), h(h_), bytes(4 * w_ * h_, 0) {}
  void Set(int x, int y, int r, int g, int b, int e) {
    unsigned char* row = &bytes[4 * w * y];
    row[x] = static_cast<unsigned char>(r);
    row[w + x] = static_cast<unsigned char>(g);
    row[2 * w + x] = static_cast<unsigned char>(b);
    row[3 * w + x] = static_cast<unsigned char>(e);
  }
};

TEST(HdrMinMax, LuminanceRangeAndMean) {
  Rgbe img(3, 2);
  img.Set(0, 0, 128, 128, 128, 128);  // (128 * 256) >> 8 = 128, times 2^0
  img.Set(1, 0, 128, 128, 128, 130);  // 512
  img.Set(2, 0, 255, 255, 255, 200);  // exponent 200: in the mean, not in the extremes
  img.Set(0, 1, 1, 1, 1, 128);        // (256 >> 8) = 1: the minimum
  img.Set(1, 1, 200, 0, 0, 0);        // black: skipped
  img.Set(2, 1, 0, 0, 0, 100);        // luminance 0: in the mean, not a minimum
  float lo, hi, mean;
  ASSERT_EQ(hdrMinMaxNew(3, 2, img.bytes.data(), &lo, &hi, &mean), 2);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 512.0f);
  const double big = 255.0 * std::ldexp(1.0, 72);
  EXPECT_FLOAT_EQ(mean, static_cast<float>((128.0 + 512.0 + big + 1.0 + 0.0) / 5.0));

  Rgbe high(2, 1);
  high.Set(0, 0, 10, 10, 10, 200);
  high.Set(1, 0, 10, 10, 10, 230);
  ASSERT_EQ(hdrMinMaxNew(2, 1, high.bytes.data(), &lo, &hi, &mean), 1);
  EXPECT_EQ(lo, 1e11f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_GT(mean, 0.0f);
  EXPECT_EQ(hdrMinMaxNew(2, 0, high.bytes.data(), &lo, &hi, &mean), 0);
  EXPECT_EQ(lo, 1e11f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_EQ(mean, 0.0f);
}

TEST(Histo32, LogarithmicBins) {
  Rgbe img(4, 1);
  img.Set(0, 0, 1, 1, 1, 128);      // L = 1: the minimum
  img.Set(1, 0, 255, 255, 255, 138);  // L = 255 * 1024: the maximum
  img.Set(2, 0, 16, 16, 16, 128);   // L = 16
  img.Set(3, 0, 0, 0, 0, 129);      // L = 0: bin 0
  float range[2];
  float mean;
  ASSERT_EQ(hdrMinMaxNew(4, 1, img.bytes.data(), &range[0], &range[1], &mean), 1);
  std::vector<int> hist(65536, 0);
  ASSERT_EQ(getHisto32(4, 1, img.bytes.data(), range, hist.data()), 1);
  EXPECT_EQ(hist[0], 2);
  EXPECT_EQ(hist[65535] + hist[65534], 1);
  const int mid = static_cast<int>(std::log(16.0) * 65535.0 / std::log(255.0 * 1024.0));
  EXPECT_EQ(hist[mid], 1);
  // Empty, reversed and unbounded ranges count nothing.
  std::vector<int> none(65536, 0);
  for (auto r : {std::vector<float>{5, 5}, std::vector<float>{6, 5}, std::vector<float>{0, 5},
                 std::vector<float>{1, INFINITY}, std::vector<float>{NAN, 5}})
    EXPECT_EQ(getHisto32(4, 1, img.bytes.data(), r.data(), none.data()), VL_ERR_ARG) << r[0] << " " << r[1];
  EXPECT_EQ(none, std::vector<int>(65536, 0));
}

TEST(Hist32Info, ReadingsOfKnownHistograms) {
  // Linear mode over [0, 65536]: a position is its own value.
  const float linear[2] = {0.0f, 65536.0f};
  std::vector<int> hist(65536, 0);
  hist[100] = 10;
  hist[200] = 30;
  hist[60000] = 60;
  float info[10] = {10.0f, 95.0f};
  ASSERT_EQ(hist32info(linear, 16, hist.data(), info), 100);
  EXPECT_EQ(info[0], 16384.0f);
  EXPECT_EQ(info[3], 65536.0f);
  EXPECT_FLOAT_EQ(info[4], (100.0f * 10 + 200.0f * 30 + 60000.0f * 60) / 100.0f);
  EXPECT_EQ(info[5], 60000.0f);  // running total first exceeds 50 there
  EXPECT_EQ(info[6], 200.0f);    // 10 % of 100 = 10: the total first exceeds 10 at 200
  EXPECT_EQ(info[7], 60000.0f);
  EXPECT_EQ(info[8], 60.0f);
  EXPECT_FLOAT_EQ(info[9], 65536.0f * 1.4426950408889634f);

  // Logarithmic mode: values pass through exp; an empty histogram reads 0 for the mean and the
  // top of the range for the median and both percentiles; out-of-range percentages fall back.
  const float range[2] = {1.0f, 1024.0f};
  std::vector<int> empty(65536, 0);
  float e[10] = {0.0f, 150.0f};
  ASSERT_EQ(hist32info(range, 32, empty.data(), e), 0);
  EXPECT_EQ(e[4], 0.0f);
  EXPECT_NEAR(e[3], 1024.0f, 0.01f);
  EXPECT_EQ(e[5], e[3]);
  EXPECT_EQ(e[6], e[3]);
  EXPECT_EQ(e[7], e[3]);
  EXPECT_NEAR(e[1], 32.0f, 0.001f);
  EXPECT_NEAR(e[9], 10.0f, 1e-5f);
  std::vector<int> ramp(65536, 1);
  float fallback[10] = {0.0f, 150.0f};
  float explicitly[10] = {0.3f, 100.0f};
  hist32info(range, 32, ramp.data(), fallback);
  hist32info(range, 32, ramp.data(), explicitly);
  EXPECT_EQ(fallback[6], explicitly[6]);
  EXPECT_EQ(fallback[7], explicitly[7]);
}

TEST(HdrDisplay, AutoGainWindowAndReadout) {
  const int w = 20, h = 12;
  Rgbe img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Set(x, y, 40, 80, 120, 130);
  img.Set(19, 8, 0, 0, 0, 0);  // one black pixel in the window, outside the metering area
  std::vector<float> table(256);
  exp_lut(table.data(), -8);
  // Window 8 x 6 around (18, 9): moved inside the image to columns 12..19, rows 6..11; metering
  // rows 7..10, columns 14..17.
  std::vector<unsigned char> out(8 * 6 * 3, 0xEE);
  ASSERT_EQ(hdr_display(w, h, 32, 18, 9, 8, 6, table.data(), img.bytes.data(), out.data()), 7);
  // A flat area: gain 255 * (68 / mean)^0.6 with the mean on the 256-weight scale, so each channel
  // ends at 255 * (68 * c / (256 * L))^0.6 with L the luminance of the mantissas.
  const double L = (54.0 * 40 + 183.0 * 80 + 19.0 * 120) / 256.0;
  for (int r = 0; r < 6; ++r)
    for (int i = 0; i < 8; ++i) {
      const unsigned char* o = &out[(r * 8 + i) * 3];
      if (r == 2 && i == 7) {
        EXPECT_EQ(o[0] + o[1] + o[2], 0);
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        const double m = c == 0 ? 120 : (c == 1 ? 80 : 40);  // stored blue, green, red
        EXPECT_NEAR(o[c], 255.0 * std::pow(68.0 * m / (256.0 * L), 0.6), 1.0) << r << "," << i << "," << c;
      }
    }
  // Readout of the window's centre pixel, written over the table's first four entries.
  const float f = std::ldexp(1.0f, 2 - 8);
  EXPECT_FLOAT_EQ(table[1], 40 * 255 * f);
  EXPECT_FLOAT_EQ(table[2], 80 * 255 * f);
  EXPECT_FLOAT_EQ(table[3], 120 * 255 * f);
  EXPECT_FLOAT_EQ(table[0], 0.21f * table[1] + 0.71f * table[2] + 0.07f * table[3]);

  // Another depth, or a window the image cannot hold: refused, nothing written.
  std::vector<unsigned char> keep(out.size(), 0xEE), big(21 * 3 * 3, 0xEE);
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(hdr_display(w, h, 16, 10, 6, 8, 6, table.data(), img.bytes.data(), out.data()), VL_ERR_ARG);
  EXPECT_EQ(hdr_display(w, h, 32, 10, 6, 21, 3, table.data(), img.bytes.data(), big.data()), VL_ERR_ARG);
  EXPECT_EQ(hdr_display(w, h, 32, 10, 6, 0, 3, table.data(), img.bytes.data(), big.data()), VL_ERR_ARG);
  EXPECT_EQ(out, keep);
  // A 1 x 1 window still meters and reads out its pixel.
  unsigned char one[3];
  EXPECT_EQ(hdr_display(w, h, 32, 3, 4, 1, 1, table.data(), img.bytes.data(), one), 4);
}

TEST(RgbeRep, LinearRenderingAtAKey) {
  Rgbe img(3, 2);
  img.Set(0, 0, 100, 50, 25, 128);
  img.Set(1, 0, 100, 50, 25, 129);  // twice as bright: 200, 100, 50
  img.Set(2, 0, 200, 10, 10, 130);  // red 800: clipped
  img.Set(0, 1, 100, 50, 25, 0);    // black
  const int stride = 11;
  std::vector<unsigned char> out(stride * 2, 0xEE);
  ASSERT_EQ(rgbe_rep(3, 2, stride, img.bytes.data(), out.data(), 128.0f), 2);
  const std::vector<unsigned char> row0(out.begin(), out.begin() + 9);
  EXPECT_EQ(row0, (std::vector<unsigned char>{25, 50, 100, 50, 100, 200, 40, 40, 255}));
  EXPECT_EQ(out[9], 0xEE);  // row padding untouched
  EXPECT_EQ(out[11] + out[12] + out[13], 0);
  // Key 256 halves the scale, key 32 quadruples it, and a key of 0 means scale 1.
  std::vector<unsigned char> half(stride * 2);
  ASSERT_EQ(rgbe_rep(3, 2, stride, img.bytes.data(), half.data(), 256.0f), 2);
  EXPECT_EQ(half[2], 50);
  ASSERT_EQ(rgbe_rep(3, 2, stride, img.bytes.data(), half.data(), 0.0f), 2);
  EXPECT_EQ(half[2], 100);
  ASSERT_EQ(rgbe_rep(3, 2, stride, img.bytes.data(), half.data(), 32.0f), 2);
  EXPECT_EQ(half[2], 255);
  EXPECT_EQ(half[0], 100);
  EXPECT_EQ(rgbe_rep(3, 2, 8, img.bytes.data(), half.data(), 1.0f), VL_ERR_ARG);
  EXPECT_EQ(rgbe_rep(3, 0, 8, img.bytes.data(), half.data(), 1.0f), 0);
}

TEST(InterleavedHistograms, KnownBins) {
  // 8-bit pixels stored blue, green, red (+ one ignored sample), rows padded.
  const unsigned char px8[2 * 9] = {0, 0, 255, 7, 10, 20, 30, 7, 0, 255, 255, 255, 7, 1, 2, 3, 7, 0};
  std::vector<int> lum(256, 0), red(256, 0), green(256, 0), blue(256, 0);
  ASSERT_EQ(histlum(2, 2, 9, 4, 8, px8, lum.data()), 2);
  EXPECT_EQ(lum[53], 1);                         // (54 * 255) >> 8
  EXPECT_EQ(lum[(54 * 30 + 183 * 20 + 19 * 10) >> 8], 1);
  EXPECT_EQ(lum[(54 * 255 + 183 * 255 + 19 * 255) >> 8], 1);
  histcolors(2, 2, 9, 4, 8, px8, red.data(), green.data(), blue.data());
  EXPECT_EQ(red[255], 2);
  EXPECT_EQ(red[30], 1);
  EXPECT_EQ(blue[0], 1);
  EXPECT_EQ(blue[10], 1);
  EXPECT_EQ(green[1], 0);  // sample 1 of pixel 1 of row 1 is 2 (green), sample 0 is 1 (blue)
  EXPECT_EQ(blue[1], 1);

  // One sample per pixel counts three times the same value; 16-bit uses the high bytes.
  const uint16_t grey16[3] = {0x1234, 0xFFFF, 0x0080};
  std::vector<int> g(256, 0);
  ASSERT_EQ(histlum(3, 1, 3, 1, 16, grey16, g.data()), 1);
  EXPECT_EQ(g[0x12], 1);
  EXPECT_EQ(g[0xFF], 1);
  EXPECT_EQ(g[0], 1);
  EXPECT_EQ(histlum(3, 1, 3, 1, 12, grey16, g.data()), 0);
  EXPECT_EQ(histlum(1, 1, 2, 2, 8, px8, g.data()), VL_ERR_ARG);  // two samples a pixel
  EXPECT_EQ(histlum(3, 1, 2, 1, 8, px8, g.data()), VL_ERR_ARG);  // rows shorter than the width

  const uint16_t white[3] = {65535, 65535, 65535}, dark[3] = {0, 0, 256};
  std::vector<int> h16(512, 0);
  float mm[2];
  ASSERT_EQ(hist16(1, 1, 3, 3, white, mm, h16.data()), 1);
  EXPECT_EQ(h16[511], 1);
  EXPECT_EQ(mm[1], 65535.0f);
  EXPECT_EQ(mm[0], 65535.0f);
  ASSERT_EQ(hist16(1, 1, 3, 3, dark, mm, h16.data()), 1);  // s = 54 * 256 (sample 2 is red)
  EXPECT_EQ(h16[0], 1);
  EXPECT_EQ(mm[0], 54.0f);
  ASSERT_EQ(hist16(1, 0, 3, 3, dark, mm, h16.data()), 0);
  EXPECT_EQ(mm[0], 65535.0f);
  EXPECT_EQ(mm[1], 0.0f);
}

TEST(OverexposureTest, AllThreeSamplesAboveTheLimit) {
  const unsigned char set[2 * 3 * 2] = {251, 251, 251, 251, 250, 251, 255, 255, 255, 0, 255, 255};
  int counts[2] = {-1, -1};
  EXPECT_EQ(test_overexposureLevel(2, 2, 1, 3, 8, set, counts), 2);
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(test_overexposureLevel(2, 2, 1, 3, 12, set, counts), 2);
  EXPECT_EQ(counts[0], 0);
}

TEST(HdrStatistics, RealPanoramaAgreesWithItself) {
  const std::string rel = "hdr/polyhaven/venice_sunset_1k.hdr";
  VANTELO_REQUIRE_DATA(rel);
  int infos[72] = {0};
  ASSERT_GT(rgbe_dim(vantelo_test::DataPath(rel).c_str(), nullptr, infos), 0);
  const int w = infos[0], h = infos[1];
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h);
  ASSERT_EQ(vl_io_read_rgbe(w, h, vantelo_test::DataPath(rel).c_str(), img.data()), h);
  float range[2], mean;
  ASSERT_EQ(hdrMinMaxNew(w, h, img.data(), &range[0], &range[1], &mean), h);
  ASSERT_LT(range[0], mean);
  ASSERT_LT(mean, range[1]);
  std::vector<int> hist(65536, 0);
  ASSERT_EQ(getHisto32(w, h, img.data(), range, hist.data()), h);
  long nonBlack = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) nonBlack += img[4 * static_cast<size_t>(w) * y + 3 * w + x] != 0;
  float info[10] = {1.0f, 99.0f};
  EXPECT_EQ(hist32info(range, 32, hist.data(), info), nonBlack);
  EXPECT_NEAR(info[3] / range[1], 1.0f, 1e-3f);
  EXPECT_LE(info[6], info[5]);
  EXPECT_LE(info[5], info[7]);
  EXPECT_GT(info[5], range[0]);
  EXPECT_LT(info[7], range[1] * 1.001f);
  // At the mean as key, a mid-grey rendering: the average byte lies well inside 0..255.
  std::vector<unsigned char> out(3 * static_cast<size_t>(w) * h);
  ASSERT_EQ(rgbe_rep(w, h, 3 * w, img.data(), out.data(), mean), h);
  double sum = 0;
  for (unsigned char b : out) sum += b;
  EXPECT_GT(sum / out.size(), 40.0);
  EXPECT_LT(sum / out.size(), 200.0);
}

}  // namespace
