// Resampling: bilinear resize of every depth code, nearest-sample decimation, scaled copies,
// and the halving preview extraction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vantelo-core.h"

namespace {

TEST(DownsampleTest, KnownAnswers) {
  // 4 x 4 to 2 x 2: pixel (0, 0) is source (0, 0); the last column and row repeat it.
  std::vector<unsigned char> src(16);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<unsigned char>(10 + i);
  std::vector<unsigned char> dst(4, 0);
  EXPECT_EQ(vl_downsample(4, 4, 4, 2, 2, 2, 1, 8, src.data(), dst.data()), 1);
  EXPECT_EQ(dst, (std::vector<unsigned char>{10, 10, 10, 10}));

  // 3 x 2 rows (0, 100, 200) to 5 x 2: no half-pixel offset, truncation, last column repeated.
  std::vector<unsigned char> row3 = {0, 100, 200, 0, 100, 200};
  std::vector<unsigned char> five(10, 0xEE);
  EXPECT_EQ(vl_downsample(3, 2, 3, 5, 2, 5, 1, 8, row3.data(), five.data()), 1);
  EXPECT_EQ(five, (std::vector<unsigned char>{0, 60, 120, 180, 180, 0, 60, 120, 180, 180}));
}

TEST(DownsampleTest, EqualSizesGiveTheSourceBack) {
  const int w = 5, h = 4, spp = 3;
  std::vector<unsigned char> s8(w * h * spp);
  std::vector<uint16_t> s16(w * h * spp);
  std::vector<float> sf(w * h * spp);
  for (size_t i = 0; i < s8.size(); ++i) {
    s8[i] = static_cast<unsigned char>(i * 7);
    s16[i] = static_cast<uint16_t>(i * 977);
    sf[i] = static_cast<float>(i) * 0.37f;
  }
  std::vector<unsigned char> d8(s8.size());
  std::vector<uint16_t> d16(s16.size());
  std::vector<float> df(sf.size());
  EXPECT_EQ(vl_downsample(w, h, w * spp, w, h, w * spp, spp, 8, s8.data(), d8.data()), h - 1);
  EXPECT_EQ(vl_downsample(w, h, w * spp, w, h, w * spp, spp, 16, s16.data(), d16.data()), h - 1);
  EXPECT_EQ(vl_downsample(w, h, w * spp, w, h, w * spp, spp, 3232, sf.data(), df.data()), h - 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        // The last column and row repeat their neighbours.
        const int sy = y == h - 1 ? h - 2 : y, sx = x == w - 1 ? w - 2 : x;
        const size_t d = (y * w + x) * spp + s, o = (sy * w + sx) * spp + s;
        EXPECT_EQ(d8[d], s8[o]);
        EXPECT_EQ(d16[d], s16[o]);
        EXPECT_EQ(df[d], sf[o]);
      }
}

TEST(DownsampleTest, SixteenToEightMarker) {
  // Samples whose high byte is 171 become the byte 171, one byte per sample, when the
  // destination starts with 168; without the marker the output stays 16-bit.
  const int w = 4, h = 3;
  std::vector<uint16_t> src(w * h * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(0xAB00 | (i * 37 & 0xFF));
  std::vector<unsigned char> d8(w * h * 3 + 8, 0xEE);
  d8[0] = 168;
  EXPECT_EQ(vl_downsample(w, h, w * 3, w, h, w * 3, 3, 16, src.data(), d8.data()), h - 1);
  for (int i = 0; i < w * h * 3; ++i) EXPECT_EQ(d8[i], 171) << i;
  EXPECT_EQ(d8[w * h * 3], 0xEE);

  std::vector<uint16_t> d16(w * h * 3, 0);
  EXPECT_EQ(vl_downsample(w, h, w * 3, w, h, w * 3, 3, 16, src.data(), d16.data()), h - 1);
  EXPECT_EQ(d16[0], src[0]);
}

TEST(DownsampleTest, RgbeCodes) {
  // Code 32 at equal sizes passes (200, 100, 50) exponent 140 through; black stays zero.
  const int w = 3, h = 2;
  std::vector<unsigned char> src(4 * w * h, 0);
  for (int y = 0; y < h; ++y) {
    unsigned char *r = src.data() + 4 * w * y;
    r[0] = 200, r[w] = 100, r[2 * w] = 50, r[3 * w] = 140;  // pixel 0 of the row
  }
  std::vector<unsigned char> dst(src.size(), 0xEE);
  EXPECT_EQ(vl_downsample(w, h, 0, w, h, 0, 3, 32, src.data(), dst.data()), h - 1);
  for (int y = 0; y < h; ++y) {
    const unsigned char *r = dst.data() + 4 * w * y;
    EXPECT_EQ(r[0], 200);
    EXPECT_EQ(r[w], 100);
    EXPECT_EQ(r[2 * w], 50);
    EXPECT_EQ(r[3 * w], 140);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(r[p * w + 1], 0) << "black pixel, plane " << p;
      EXPECT_EQ(r[p * w + 2], 0) << "repeats the black column";
    }
  }

  // Code 323: floats (1, 0.5, 0.25) become mantissas 128, 64, 32 at exponent 129; a pixel at
  // most 1e-32 becomes four zeros; negative and NaN samples count as 0 instead of wrapping
  // into large mantissas.
  const std::vector<float> row = {1.0f, 0.5f, 0.25f, 1e-33f, 0.0f, 0.0f, -4.0f, NAN, 2.0f, 0.0f, 0.0f, 0.0f};
  std::vector<float> f2(row);
  f2.insert(f2.end(), row.begin(), row.end());
  std::vector<unsigned char> out(4 * 4 * 2, 0xEE);
  EXPECT_EQ(vl_downsample(4, 2, 12, 4, 2, 0, 3, 323, f2.data(), out.data()), 1);
  const unsigned char want[4][4] = {{128, 64, 32, 129}, {0, 0, 0, 0}, {0, 0, 128, 130}, {0, 0, 128, 130}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int p = 0; p < 4; ++p) EXPECT_EQ(out[y * 16 + p * 4 + x], want[x][p]) << x << "," << y << " plane " << p;
}

TEST(DownsampleTest, SourceIndexStaysInsideTheImage) {
  // 2095 -> 4189 columns: in single precision the last interpolated column lands exactly on
  // the last source column, whose right neighbour must not be read from the next row (or past
  // the buffer, which the sanitizer build catches).
  const int sw = 2095, dw = 4189;
  std::vector<unsigned char> src(sw * 2);
  for (int x = 0; x < sw; ++x) src[x] = src[sw + x] = static_cast<unsigned char>(x % 251);
  std::vector<unsigned char> dst(dw * 2);
  EXPECT_EQ(vl_downsample(sw, 2, sw, dw, 2, dw, 1, 8, src.data(), dst.data()), 1);
  EXPECT_EQ(dst[dw - 2], src[sw - 1]);

  // Enlarging past twice the size keeps to the last column and row, too.
  std::vector<uint16_t> s2 = {1000, 2000, 3000, 4000};
  std::vector<uint16_t> d2(7 * 7);
  EXPECT_EQ(vl_downsample(2, 2, 2, 7, 7, 7, 1, 16, s2.data(), d2.data()), 6);
  EXPECT_EQ(d2[5], 2000);
  EXPECT_EQ(d2[5 * 7 + 5], 4000);
}

TEST(DownsampleTest, FourSamplePixelsAndBadCodes) {
  // Four samples: 0, 1 and 3 are computed sample for sample, sample 2 is not written.
  std::vector<unsigned char> src(2 * 2 * 4);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<unsigned char>(i * 10);
  std::vector<unsigned char> dst(16, 0xEE);
  EXPECT_EQ(vl_downsample(2, 2, 8, 2, 2, 8, 4, 8, src.data(), dst.data()), 1);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[1], 10);
  EXPECT_EQ(dst[2], 0xEE);
  EXPECT_EQ(dst[3], 30);

  std::vector<unsigned char> keep = dst;
  EXPECT_EQ(vl_downsample(2, 2, 8, 2, 2, 8, 4, 12, src.data(), dst.data()), 0);
  EXPECT_EQ(vl_downsample(0, 2, 8, 2, 2, 8, 4, 8, src.data(), dst.data()), -1);
  EXPECT_EQ(dst, keep);
}

TEST(DecimateTest, NearestSampleCopies) {
  // Strides 0 mean packed rows; 4-sample source to 3-sample destination takes 0, 1 and 3.
  const int sw = 4, sh = 4;
  std::vector<unsigned char> src(sw * sh * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> dst(2 * 2 * 3, 0);
  EXPECT_EQ(downsample_decimate(sw, sh, 2, 2, 4, 3, 8, 8, 0, 0, src.data(), dst.data()), 2);
  const int px[4][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}};
  for (int i = 0; i < 4; ++i) {
    const unsigned char *p = &src[(px[i][1] * sw + px[i][0]) * 4];
    EXPECT_EQ(dst[i * 3 + 0], p[0]);
    EXPECT_EQ(dst[i * 3 + 1], p[1]);
    EXPECT_EQ(dst[i * 3 + 2], p[3]);
  }

  // 16-bit source: high bytes.
  std::vector<uint16_t> s16 = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
  std::vector<unsigned char> d16(1);
  EXPECT_EQ(downsample_decimate(2, 2, 1, 1, 1, 1, 16, 8, 0, 0, s16.data(), d16.data()), 1);
  EXPECT_EQ(d16[0], 0x12);

  EXPECT_EQ(downsample_decimate(2, 2, 1, 1, 1, 1, 12, 8, 0, 0, s16.data(), d16.data()), -1);
  EXPECT_EQ(downsample_decimate(2, 2, 1, 0, 1, 1, 8, 8, 0, 0, s16.data(), d16.data()), 0);
}

TEST(DecimateTest, BitMasksOnlySetBits) {
  // 8 x 2 mask with bits at (0, 0) and (6, 1), decimated to 4 x 1 over a destination that
  // already has its last bit set.
  std::vector<unsigned char> src = {0x80, 0x02};
  std::vector<unsigned char> dst = {0x10};
  EXPECT_EQ(downsample_decimate(8, 2, 4, 1, 1, 1, 1, 1, 0, 0, src.data(), dst.data()), 1);
  EXPECT_EQ(dst[0], 0x80 | 0x10);
}

TEST(ZoomTest, MatrixAndPlainCopies) {
  const int w = 4, h = 3, spp = 3;
  std::vector<unsigned char> src(w * h * spp);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 11 + 3);
  const int dw = 2, dh = 2, dstride = dw * spp + 2;
  std::vector<unsigned char> plain(dh * dstride, 0xEE), ident(dh * dstride, 0xEE);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  zoom2(w, h, w * spp, dw, dh, dstride, 1.5f, spp, 8, src.data(), plain.data());
  EXPECT_EQ(zoom_cm(w, h, w * spp, dw, dh, dstride, 1.5f, spp, 8, identity, src.data(), ident.data()), dh);
  EXPECT_EQ(plain, ident);
  // Row 1 comes from source row 1 (1.5 truncated), column 1 from source column 1; padding kept.
  EXPECT_EQ(plain[dstride + spp], src[(1 * w + 1) * spp]);
  EXPECT_EQ(plain[dstride - 1], 0xEE);

  // M0 = 2: red (the last sample of a blue-green-red pixel) 200 becomes 255.
  std::vector<unsigned char> px = {10, 20, 200};
  std::vector<unsigned char> out(3, 0);
  const float m[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(zoom_cm(1, 1, 3, 1, 1, 3, 1.0f, 3, 8, m, px.data(), out.data()), 1);
  EXPECT_EQ(out, (std::vector<unsigned char>{10, 20, 255}));

  // 16-bit: high bytes; another depth: nothing.
  std::vector<uint16_t> s16 = {0x1100, 0x2200, 0x3300};
  EXPECT_EQ(zoom_cm(1, 1, 3, 1, 1, 3, 1.0f, 3, 16, nullptr, s16.data(), out.data()), 1);
  EXPECT_EQ(out, (std::vector<unsigned char>{0x11, 0x22, 0x33}));
  EXPECT_EQ(zoom_cm(1, 1, 3, 1, 1, 3, 1.0f, 3, 32, nullptr, s16.data(), out.data()), 0);
}

TEST(RetailleTest, CopiesSamplesZeroToTwo) {
  // Four-sample pixels: samples 0..2 copied, sample 3 untouched; one-sample: sample 0.
  std::vector<unsigned char> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<unsigned char> dst(4, 0xEE);
  EXPECT_EQ(retaille(2, 2, 8, 1, 1, 4, 4, src.data(), dst.data()), 1);
  EXPECT_EQ(dst, (std::vector<unsigned char>{1, 2, 3, 0xEE}));
  std::vector<unsigned char> grey(2, 0xEE);
  EXPECT_EQ(retaille(4, 4, 4, 2, 1, 2, 1, src.data(), grey.data()), 1);
  EXPECT_EQ(grey, (std::vector<unsigned char>{1, 3}));
}

TEST(BasePreviewTest, HalvingFactors) {
  const int sw = 100, sh = 60;
  std::vector<unsigned char> src(sw * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[y * sw + x] = static_cast<unsigned char>((x * 3 + y * 7) & 0xFF);
  struct Case {
    int dw, dh, result, factor;
  };
  const Case cases[] = {{50, 30, 30, 2}, {25, 15, 15, 4}, {13, 8, 8, 8}, {40, 30, -5, 0}, {100, 60, 60, 1}};
  for (const Case &c : cases) {
    std::vector<unsigned char> dst(c.dw * c.dh, 0xEE);
    EXPECT_EQ(extract_basepreview(8, sw, sh, 1, sw, c.dw, c.dh, 0, src.data(), nullptr, dst.data()), c.result)
        << c.dw << " x " << c.dh;
    if (c.factor == 0) {
      EXPECT_EQ(dst, std::vector<unsigned char>(c.dw * c.dh, 0xEE));
      continue;
    }
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x)
        EXPECT_EQ(dst[y * c.dw + x], src[(y * c.factor) * sw + x * c.factor]) << c.dw << " at " << x << "," << y;
  }
  std::vector<unsigned char> dst(100);
  EXPECT_EQ(extract_basepreview(8, 4, 100, 1, 4, 5, 50, 0, src.data(), nullptr, dst.data()), -1);
  EXPECT_EQ(extract_basepreview(12, sw, sh, 1, sw, 50, 30, 0, src.data(), nullptr, dst.data()), 0);

  // 16-bit with the 8-bit flag, and RGBE rows (all four planes).
  std::vector<uint16_t> s16(10 * 10);
  for (int i = 0; i < 100; ++i) s16[i] = static_cast<uint16_t>(i << 8);
  std::vector<unsigned char> d8(25);
  EXPECT_EQ(extract_basepreview(16, 10, 10, 1, 10, 5, 5, 1, s16.data(), nullptr, d8.data()), 5);
  EXPECT_EQ(d8[6], 22);  // source (2, 2)
  std::vector<unsigned char> rgbe(4 * 10 * 10), half(4 * 5 * 5);
  for (size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(extract_basepreview(32, 10, 10, 3, 0, 5, 5, 0, rgbe.data(), nullptr, half.data()), 5);
  EXPECT_EQ(half[4 * 5 * 1 + 3 * 5 + 2], rgbe[4 * 10 * 2 + 3 * 10 + 4]);
}

TEST(Rgbe2FloatTest, DecodesOnePixel) {
  std::vector<float> lut(256);
  exp_lut_old(lut.data());
  // Row of two pixels: (10, 20, 30) at 137 and a black pixel.
  const unsigned char row[8] = {10, 99, 20, 99, 30, 99, 137, 0};
  float rgb[3] = {-1, -1, -1};
  EXPECT_EQ(rgbe2float(row, lut.data(), 2, 4, 6, 0, rgb), 137);
  EXPECT_FLOAT_EQ(rgb[0], 20.0f);
  EXPECT_FLOAT_EQ(rgb[1], 40.0f);
  EXPECT_FLOAT_EQ(rgb[2], 60.0f);
  EXPECT_EQ(rgbe2float(row, lut.data(), 2, 4, 6, 1, rgb), 0);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0f);
}

}  // namespace
