#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vantelo-core.h"

namespace {

bool Bit(const std::vector<unsigned char>& mask, size_t n) { return (mask[n / 8] & (0x80 >> (n % 8))) != 0; }

TEST(MaskBlocks, MergeAndCompare) {
  std::vector<unsigned char> dst = {0x01, 0x80, 0x00}, src = {0x10, 0x01, 0xFF};
  EXPECT_EQ(mergeBlocksWithOr(0, src.data(), dst.data()), 0);
  EXPECT_EQ(dst, (std::vector<unsigned char>{0x01, 0x80, 0x00}));
  EXPECT_EQ(mergeBlocksWithOr(2, src.data(), dst.data()), 2);
  EXPECT_EQ(dst, (std::vector<unsigned char>{0x11, 0x81, 0x00}));  // the third byte is past length
  EXPECT_EQ(memBlocksEqual(dst.data(), dst.data(), 3), 0);
  std::vector<unsigned char> copy = dst;
  EXPECT_EQ(memBlocksEqual(dst.data(), copy.data(), 3), 0);
  copy[2] = 1;
  EXPECT_EQ(memBlocksEqual(dst.data(), copy.data(), 3), 1);
  EXPECT_EQ(memBlocksEqual(dst.data(), copy.data(), 2), 0);
}

// Three 20 x 6 images of 3-byte pixels, rows padded to 64 bytes: black, mid grey, white; in the
// grey one column 9 is black so that a rectangle starting at 9 and one at 10 differ.
struct WellExposedSet {
  static const int kStride = 64, kH = 6, kW = 20;
  std::vector<unsigned char> images = std::vector<unsigned char>(3 * kStride * kH, 0);
  WellExposedSet() {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          images[(1 * kH + y) * kStride + 3 * x + c] = x == 9 ? 0 : 128;
          images[(2 * kH + y) * kStride + 3 * x + c] = 255;
        }
  }
};

TEST(WellExposedCount, CountsStrictlyBetweenTheLevels) {
  WellExposedSet s;
  struct Case {
    float x0, y0, x1, y1;
    uint64_t grey;
  } cases[] = {
      {0, 0, 20, 6, 19 * 6},    // all but the black column
      {10.5f, 1, 12, 3, 2 * 2},  // starts at column 10
      {9.9f, 1, 12, 3, 2 * 2},   // truncated to 9, the black column
      {8, 0, 10, 1, 1},
      {5, 5, 5, 6, 0},  // empty
  };
  for (const Case& c : cases) {
    uint64_t counts[3] = {7, 7, 7};
    ASSERT_EQ(getWellExposedCount(s.kStride, s.kH, 3, 2560, 62720, counts, c.x0, c.y0, c.x1, c.y1, s.images.data()), 3);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], c.grey) << c.x0;
    EXPECT_EQ(counts[2], 0u);
  }
  // The limits are exclusive: mid grey is 128 * 256 = 32768.
  uint64_t counts[3];
  ASSERT_EQ(getWellExposedCount(s.kStride, s.kH, 3, 32768, 65535, counts, 0, 0, 20, 6, s.images.data()), 3);
  EXPECT_EQ(counts[1], 0u);
  EXPECT_EQ(getWellExposedCount(s.kStride, s.kH, 0, 0, 1, counts, 0, 0, 1, 1, s.images.data()), 0);
}

TEST(WellExposedCount, RectangleOutsideTheImageIsRefused) {
  WellExposedSet s;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The stride holds 21 whole pixels: column 21 is the first outside.
  struct Case {
    float x0, y0, x1, y1;
  } bad[] = {{0, 0, 22, 6}, {0, 0, 20, 7}, {-1.5f, 0, 5, 5}, {0, -2, 5, 5}, {nan, 0, 5, 5}, {0, 0, 5, 3e9f}};
  for (const Case& c : bad) {
    uint64_t counts[3] = {7, 7, 7};
    EXPECT_EQ(getWellExposedCount(s.kStride, s.kH, 3, 2560, 62720, counts, c.x0, c.y0, c.x1, c.y1, s.images.data()),
              VL_ERR_ARG);
    EXPECT_EQ(counts[0], 7u);
  }
}

TEST(CropAndMove, EightSixteenAndRgbeBlocks) {
  // Source: 5 x 4 pixels of 4 samples, sample value 100 * y + 10 * x + c.
  const int sw = 5, sh = 4;
  std::vector<unsigned char> src8(sw * sh * 4);
  std::vector<uint16_t> src16(sw * sh * 4);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x)
      for (int c = 0; c < 4; ++c) {
        src8[(y * sw + x) * 4 + c] = static_cast<unsigned char>(50 * y + 10 * x + c);
        src16[(y * sw + x) * 4 + c] = static_cast<uint16_t>(((50 * y + 10 * x + c) << 8) | 0x55);
      }
  // A 2 x 2 block from pixel (1, 2) into block 1 of a series of 3-sample blocks.
  const int start = (2 * sw + 1) * 4;
  std::vector<unsigned char> dst(2 * 2 * 2 * 3, 0xEE);
  EXPECT_EQ(cropAndMoveImage(src8.data(), dst.data(), 2, 2, sw, 0, start, 1, 8, 8, 4, 3), 0);
  std::vector<unsigned char> dst16to8(dst.size(), 0xEE);
  EXPECT_EQ(cropAndMoveImage(reinterpret_cast<const unsigned char*>(src16.data()), dst16to8.data(), 2, 2, sw, 0, start,
                             1, 16, 8, 4, 3),
            0);
  std::vector<uint16_t> dst16(dst.size(), 0xEEEE);
  EXPECT_EQ(cropAndMoveImage(reinterpret_cast<const unsigned char*>(src16.data()),
                             reinterpret_cast<unsigned char*>(dst16.data()), 2, 2, sw, 0, start, 1, 16, 16, 4, 3),
            0);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(dst[i], 0xEE);  // block 0 untouched
    EXPECT_EQ(dst16[i], 0xEEEE);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 3; ++c) {
        const int at = 12 + (y * 2 + x) * 3 + c;
        const int v = 50 * (2 + y) + 10 * (1 + x) + c;
        EXPECT_EQ(dst[at], v);
        EXPECT_EQ(dst16to8[at], v);
        EXPECT_EQ(dst16[at], (v << 8) | 0x55);
      }
  // One output sample: the three copies all land on sample 0, which ends as source sample 0.
  std::vector<unsigned char> grey(4, 0);
  EXPECT_EQ(cropAndMoveImage(src8.data(), grey.data(), 2, 2, sw, 0, start, 0, 8, 8, 4, 1), 0);
  EXPECT_EQ(grey, (std::vector<unsigned char>{110, 120, 160, 170}));

  // Row-planar RGBE, rows of 6 pixels (24 bytes): block 1 with factor 8 starts 1 * 6 * 8 bytes in,
  // at the third row; sourceStart is not used.
  const int rw = 6, rh = 5;
  std::vector<unsigned char> rgbe(rw * rh * 4);
  for (size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> out(3 * 2 * 4, 0);
  EXPECT_EQ(cropAndMoveImage(rgbe.data(), out.data(), 3, 2, rw, 8, 99, 1, 32, 0, 0, 0), 0);
  for (int y = 0; y < 2; ++y)
    for (int k = 0; k < 4; ++k)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(out[y * 12 + k * 3 + x], rgbe[rw * 8 + y * 4 * rw + k * rw + x]);

  // Offsets before the buffers, rows narrower than the block, two output samples: refused.
  std::vector<unsigned char> keep(dst);
  EXPECT_EQ(cropAndMoveImage(src8.data(), dst.data(), 2, 2, sw, 0, -4, 0, 8, 8, 4, 3), VL_ERR_ARG);
  EXPECT_EQ(cropAndMoveImage(src8.data(), dst.data(), 2, 2, 1, 0, 0, 0, 8, 8, 4, 3), VL_ERR_ARG);
  EXPECT_EQ(cropAndMoveImage(src8.data(), dst.data(), 2, 2, sw, 0, 0, -1, 8, 8, 4, 3), VL_ERR_ARG);
  EXPECT_EQ(cropAndMoveImage(src8.data(), dst.data(), 2, 2, sw, 0, 0, 0, 8, 8, 4, 2), VL_ERR_ARG);
  EXPECT_EQ(dst, keep);
}

// The definition of the smoothing, window by window.
std::vector<unsigned char> SmoothReference(const std::vector<unsigned char>& g, int w, int h) {
  std::vector<unsigned char> out(g.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c = g[y * w + x];
      int n = 0, sum = 0;
      for (int j = std::max(0, y - 20); j <= std::min(h - 1, y + 20); ++j)
        for (int i = std::max(0, x - 20); i <= std::min(w - 1, x + 20); ++i) {
          const int v = g[j * w + i];
          if (v >= c - 30 && v <= c + 29) {
            ++n;
            sum += v;
          }
        }
      out[y * w + x] = static_cast<unsigned char>(sum / n);
    }
  return out;
}

TEST(SmoothImage, MatchesTheWindowDefinition) {
  // Grey input (one sample) with values near each other so that most windows mix; the bottom
  // rows take part in the windows of the rows within 20 of them.
  const int w = 57, h = 63;
  std::mt19937 rng(7);
  std::vector<unsigned char> g(w * h);
  for (auto& v : g) v = static_cast<unsigned char>(100 + rng() % 70);
  for (int x = 0; x < w; ++x) g[(h - 1) * w + x] = 160;
  std::vector<unsigned char> out(w * h, 0);
  ASSERT_EQ(smooth_image(w, h, 1, w, g.data(), out.data()), h);
  EXPECT_EQ(out, SmoothReference(g, w, h));
}

TEST(SmoothImage, GreyOfColourAndEdges) {
  const int w = 50, h = 45, spp = 3, stride = 160;  // padded rows
  std::vector<unsigned char> img(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &img[y * stride + 3 * x];
      if (x < 25) {
        p[0] = p[1] = p[2] = 0;
      } else {
        p[0] = 180, p[1] = 200, p[2] = 240;  // grey trunc(36 + 130 + 36) = 202
      }
    }
  std::vector<unsigned char> out(w * h, 1);
  ASSERT_EQ(smooth_image(w, h, spp, stride, img.data(), out.data()), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(out[y * w + x], x < 25 ? 0 : 202) << x << "," << y;

  std::vector<unsigned char> small(41 * 41, 77), o(41 * 41, 0);
  EXPECT_EQ(smooth_image(41, 41, 1, 41, small.data(), o.data()), 41);
  EXPECT_EQ(o, small);
  std::vector<unsigned char> keep(o);
  EXPECT_EQ(smooth_image(40, 100, 1, 40, small.data(), o.data()), VL_ERR_SMALL);
  EXPECT_EQ(smooth_image(100, 40, 1, 100, small.data(), o.data()), VL_ERR_SMALL);
  EXPECT_EQ(o, keep);
}

TEST(GradientMask, FrameAndStrongGradients) {
  const int w = 16, h = 8;
  std::vector<unsigned char> grey(w * h, 90);
  std::vector<unsigned char> mask((w * h + 7) / 8, 0);
  ASSERT_EQ(thresholded_gradient_mask(10, w, h, grey.data(), mask.data()), h);
  auto frame = [&](int x, int y) { return y == 0 || y == h - 1 || x == 0 || x == w - 1; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(Bit(mask, y * w + x), frame(x, y)) << x << "," << y;

  // One bright pixel: only it has a gradient of 4 x 200 against its left and upper neighbours;
  // its right and lower neighbours see it once (200), under 4 x 100.
  grey[5 * w + 5] = 255;
  for (auto& v : grey) v = v == 90 ? 55 : v;
  std::fill(mask.begin(), mask.end(), 0);
  ASSERT_EQ(thresholded_gradient_mask(100, w, h, grey.data(), mask.data()), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(Bit(mask, y * w + x), frame(x, y) || (x == 5 && y == 5)) << x << "," << y;
  // Bits already set stay set (OR), and a narrow image gets no byte frame.
  std::vector<unsigned char> narrow(5 * 3, 0), m(2, 0x02);
  ASSERT_EQ(thresholded_gradient_mask(0, 5, 3, narrow.data(), m.data()), 3);
  EXPECT_TRUE(Bit(m, 6));
  EXPECT_FALSE(Bit(m, 1));
  EXPECT_TRUE(Bit(m, 0) && Bit(m, 4) && Bit(m, 5) && Bit(m, 9) && Bit(m, 10));
  EXPECT_EQ(thresholded_gradient_mask(0, 5, 0, narrow.data(), m.data()), 0);
}

}  // namespace
