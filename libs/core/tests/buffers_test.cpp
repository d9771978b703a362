// Pixel-buffer conversion and copying: 16-to-8-bit reduction, strided copies, set slots, row
// padding, channel swaps and the RGBE display renderers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vantelo-core.h"

namespace {

std::vector<float> Lut136() {
  std::vector<float> lut(256);
  for (int e = 0; e < 256; ++e) lut[e] = std::ldexp(1.0f, e - 136);
  return lut;
}

TEST(BuffersTest, NonPositiveHeightTouchesNothing) {
  std::vector<float> lut = Lut136();
  for (int height : {0, -3}) {
    std::vector<unsigned char> a(64, 0xAB), b(64, 0xCD);
    const std::vector<unsigned char> a0 = a, b0 = b;
    uint16_t *a16 = reinterpret_cast<uint16_t *>(a.data());
    const std::vector<std::pair<std::string, std::function<int()>>> calls = {
        {"from16to8", [&] { return from16to8(2, height, 3, 12, a.data()); }},
        {"from16to8copy", [&] { return from16to8copy(2, height, 3, 12, a16, b.data()); }},
        {"load16to8", [&] { return load16to8(1, 2, height, 6, 3, a16, b.data()); }},
        {"generateOriginalFrom16Bit", [&] { return generateOriginalFrom16Bit(2, height, 6, 6, 3, a16, b.data()); }},
        {"copyImageRows", [&] { return copyImageRows(height, 6, 6, 6, a.data(), b.data()); }},
        {"copyAndConvertImageRows", [&] { return copyAndConvertImageRows(2, height, 6, 6, 3, 8, 1, a.data(), b.data()); }},
        {"loadrows", [&] { return loadrows(1, 2, height, 6, 3, 8, a.data(), b.data()); }},
        {"fillRowStride", [&] { return fillRowStride(0, height, 0, 8, 6, 8, a.data(), b.data()); }},
        {"bgr2rgb", [&] { return bgr2rgb(2, height, 6, 3, 8, b.data()); }},
        {"applyGammaToHDR", [&] { return applyGammaToHDR(2, height, lut.data(), 0, a.data(), b.data()); }},
        {"getTonemappedRep", [&] { return getTonemappedRep(2, height, lut.data(), a.data(), b.data(), 1.0f); }},
        {"generateOriginalFromHDR",
         [&] { return generateOriginalFromHDR(2, height, 6, 0, lut.data(), a.data(), 1.0f, 0.0f, 1.0f, b.data()); }},
    };
    for (const auto &c : calls) {
      EXPECT_EQ(c.second(), 0) << c.first << " height " << height;
      EXPECT_EQ(a, a0) << c.first;
      EXPECT_EQ(b, b0) << c.first;
    }
  }
}

TEST(BuffersTest, SixteenToEightTakesHighBytes) {
  // In place: two rows of 6 bytes (three samples each) become six bytes at the start.
  std::vector<uint16_t> img = {0x1234, 0xABCD, 0x00FF, 0xFF00, 0x7F80, 0x0102};
  ASSERT_EQ(from16to8(99, 2, 99, 6, img.data()), 2);
  const unsigned char *bytes = reinterpret_cast<unsigned char *>(img.data());
  const unsigned char want[6] = {0x12, 0xAB, 0x00, 0xFF, 0x7F, 0x01};
  EXPECT_EQ(std::memcmp(bytes, want, 6), 0);

  // The copy ignores its first and third arguments.
  std::vector<uint16_t> src = {0x1234, 0xABCD, 0x00FF, 0xFF00, 0x7F80, 0x0102};
  std::vector<unsigned char> d1(8, 0xEE), d2(8, 0xEE);
  EXPECT_EQ(from16to8copy(1, 2, 3, 6, src.data(), d1.data()), 2);
  EXPECT_EQ(from16to8copy(777, 2, -5, 6, src.data(), d2.data()), 2);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(std::memcmp(d1.data(), want, 6), 0);
  EXPECT_EQ(d1[6], 0xEE);

  // Callers keep their pixels in byte buffers: the same samples at an odd address of one.
  std::vector<unsigned char> raw(1 + 12), d3(8, 0xEE);
  std::memcpy(raw.data() + 1, src.data(), 12);
  EXPECT_EQ(from16to8copy(1, 2, 3, 6, raw.data() + 1, d3.data()), 2);
  EXPECT_EQ(d3, d1);
}

TEST(BuffersTest, SlotsOfABracketedSet) {
  // Two images of 2 x 2 RGB; the source rows are 8 samples apart (2 samples of padding).
  const int w = 2, h = 2, spp = 3, stride = 8;
  std::vector<uint16_t> src16(h * stride);
  std::vector<unsigned char> src8(h * stride);
  for (int i = 0; i < h * stride; ++i) {
    src16[i] = static_cast<uint16_t>((i + 1) << 8 | 0x55);
    src8[i] = static_cast<unsigned char>(i + 1);
  }
  const size_t slot = w * spp * h;
  std::vector<unsigned char> set8(2 * slot, 0), set16to8(2 * slot, 0);
  EXPECT_EQ(load16to8(1, w, h, stride, spp, src16.data(), set16to8.data()), h);
  EXPECT_EQ(loadrows(1, w, h, stride, spp, 8, src8.data(), set8.data()), h);
  for (size_t k = 0; k < slot; ++k) {
    EXPECT_EQ(set16to8[k], 0) << "slot 0 untouched";
    EXPECT_EQ(set8[k], 0);
  }
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < w * spp; ++k) {
      EXPECT_EQ(set16to8[slot + y * w * spp + k], y * stride + k + 1);
      EXPECT_EQ(set8[slot + y * w * spp + k], y * stride + k + 1);
    }

  // 16-bit slots keep both bytes; the source stride counts samples.
  std::vector<uint16_t> set16(2 * slot, 0);
  EXPECT_EQ(loadrows(1, w, h, stride, spp, 16, src16.data(), set16.data()), h);
  EXPECT_EQ(set16[slot + w * spp], src16[stride]);

  // generateOriginalFrom16Bit: both strides honoured, padding of the destination untouched.
  std::vector<unsigned char> out(h * 9, 0xEE);
  EXPECT_EQ(generateOriginalFrom16Bit(w, h, stride, 9, spp, src16.data(), out.data()), h);
  EXPECT_EQ(out[9], src16[stride] >> 8);
  EXPECT_EQ(out[6], 0xEE);
}

TEST(BuffersTest, CopyAndConvertRows) {
  // Swap flag 0 copies min(source stride, destination stride) samples and returns 0.
  std::vector<unsigned char> src(3 * 10), dst(3 * 7, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(copyAndConvertImageRows(1, 3, 10, 7, 3, 8, 0, src.data(), dst.data()), 0);
  for (int y = 0; y < 3; ++y)
    for (int k = 0; k < 7; ++k) EXPECT_EQ(dst[y * 7 + k], src[y * 10 + k]);

  // Swap set, 16-bit, wider destination: pixels reversed, padding left as it was.
  const int w = 2, h = 2;
  std::vector<uint16_t> s16 = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
  std::vector<uint16_t> d16(h * 8, 0xEEEE);
  EXPECT_EQ(copyAndConvertImageRows(w, h, 6, 8, 3, 16, 1, s16.data(), d16.data()), h);
  const std::vector<uint16_t> want = {3, 2, 1, 6, 5, 4, 0xEEEE, 0xEEEE, 13, 12, 11, 16, 15, 14, 0xEEEE, 0xEEEE};
  EXPECT_EQ(d16, want);

  // Swap set with 4 samples or 32 bits: -1, destination untouched.
  std::vector<uint16_t> before = d16;
  EXPECT_EQ(copyAndConvertImageRows(w, h, 8, 8, 4, 16, 1, s16.data(), d16.data()), -1);
  EXPECT_EQ(copyAndConvertImageRows(w, h, 6, 8, 3, 32, 1, s16.data(), d16.data()), -1);
  EXPECT_EQ(d16, before);
}

TEST(BuffersTest, FillRowStrideSpreadsRowsInPlace) {
  // Equal lengths: 0 and nothing touched.
  std::vector<unsigned char> same = {1, 2, 3, 4};
  EXPECT_EQ(fillRowStride(0, 2, 0, 8, 2, 2, same.data(), same.data()), 0);

  // 16-bit rows of 3 samples spread to 4 in place: each row ends with one zero sample.
  const int h = 5;
  std::vector<uint16_t> buf(h * 4, 0xBEEF);
  for (int i = 0; i < h * 3; ++i) buf[i] = static_cast<uint16_t>(100 + i);
  EXPECT_EQ(fillRowStride(0, h, 0, 16, 3, 4, buf.data(), buf.data()), h);
  for (int y = 0; y < h; ++y) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(buf[y * 4 + k], 100 + y * 3 + k);
    EXPECT_EQ(buf[y * 4 + 3], 0);
  }

  // Out of place gives the same rows; a stride below the row length is refused.
  std::vector<unsigned char> src = {1, 2, 3, 4, 5, 6}, dst(2 * 5, 0xEE);
  EXPECT_EQ(fillRowStride(0, 2, 0, 8, 3, 5, src.data(), dst.data()), 2);
  EXPECT_EQ(dst, (std::vector<unsigned char>{1, 2, 3, 0, 0, 4, 5, 6, 0, 0}));
  EXPECT_EQ(fillRowStride(0, 2, 0, 8, 5, 3, src.data(), dst.data()), -1);
}

TEST(BuffersTest, Bgr2RgbSwapsFirstAndThirdSample) {
  // Four samples per pixel: sample 3 stays; stride 10 leaves 2 padding samples per row.
  std::vector<unsigned char> img = {1, 2, 3, 4, 5, 6, 7, 8, 90, 91, 11, 12, 13, 14, 15, 16, 17, 18, 92, 93};
  EXPECT_EQ(bgr2rgb(2, 2, 10, 4, 8, img.data()), 2);
  EXPECT_EQ(img, (std::vector<unsigned char>{3, 2, 1, 4, 7, 6, 5, 8, 90, 91, 13, 12, 11, 14, 17, 16, 15, 18, 92, 93}));

  // A stride smaller than the row: rows follow each other directly.
  std::vector<uint16_t> img16 = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(bgr2rgb(1, 2, 1, 3, 16, img16.data()), 2);
  EXPECT_EQ(img16, (std::vector<uint16_t>{3, 2, 1, 6, 5, 4}));

  // Other depths: 0 and unchanged.
  std::vector<unsigned char> keep = img;
  EXPECT_EQ(bgr2rgb(2, 2, 10, 4, 32, img.data()), 0);
  EXPECT_EQ(img, keep);
}

// One RGBE row of pixels given as {R, G, B, E}.
std::vector<unsigned char> RgbeRow(const std::vector<std::array<unsigned char, 4>> &px) {
  const size_t w = px.size();
  std::vector<unsigned char> row(4 * w);
  for (size_t x = 0; x < w; ++x)
    for (int p = 0; p < 4; ++p) row[p * w + x] = px[x][p];
  return row;
}

TEST(BuffersTest, RgbeDisplayKnownAnswers) {
  std::vector<float> lut = Lut136();
  // (128, 64, 32) at exponent 129 is (1, 0.5, 0.25): with exponent 1 and scale 1 the bytes are
  // blue 64, green 128, red 256 limited to 255. Black mantissas and exponent 0 give zeros at
  // their own place.
  std::vector<unsigned char> rgbe = RgbeRow({{128, 64, 32, 129}, {0, 0, 0, 140}, {200, 200, 200, 0}});
  std::vector<unsigned char> out(2 * 12, 0xEE);
  EXPECT_EQ(generateOriginalFromHDR(3, 1, 12, 0, lut.data(), rgbe.data(), 1.0f, 0.0f, 1.0f, out.data()), 1);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 12),
            (std::vector<unsigned char>{64, 128, 255, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE}));

  // The gamma renderers against the formula 256 * (m * scale * lut[e])^p over every mantissa
  // of a few exponents; applyGammaToHDR leaves its padding bytes alone.
  for (int e : {120, 128, 129, 136}) {
    std::vector<std::array<unsigned char, 4>> px;
    for (int m = 0; m < 256; ++m) px.push_back({static_cast<unsigned char>(m), static_cast<unsigned char>(255 - m),
                                                static_cast<unsigned char>(m / 2), static_cast<unsigned char>(e)});
    std::vector<unsigned char> row = RgbeRow(px);
    std::vector<unsigned char> g(256 * 3 + 4, 0x5A), t(256 * 3, 0);
    ASSERT_EQ(applyGammaToHDR(256, 1, lut.data(), 4, row.data(), g.data()), 1);
    ASSERT_EQ(getTonemappedRep(256, 1, lut.data(), row.data(), t.data(), 0.8f), 1);
    auto expect = [&](int m, float scale, float p) {
      const float x = static_cast<float>(m) * (scale * lut[e]);
      float y = static_cast<float>(256.0 * std::pow(static_cast<double>(x), static_cast<double>(p)));
      y = std::min(y, 255.0f);
      return static_cast<int>(std::max(y, 0.0f));
    };
    for (int m = 0; m < 256; ++m) {
      EXPECT_EQ(g[3 * m + 2], expect(m, 0.6004653f, 0.45f)) << "red m " << m << " e " << e;
      EXPECT_EQ(g[3 * m + 1], expect(255 - m, 0.6004653f, 0.45f));
      EXPECT_EQ(g[3 * m + 0], expect(m / 2, 0.6004653f, 0.45f));
      EXPECT_EQ(t[3 * m + 2], expect(m, 0.8f, 0.45454544f));
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g[256 * 3 + k], 0x5A);
  }
}

}  // namespace
