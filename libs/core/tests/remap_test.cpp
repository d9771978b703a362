#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "vantelo-core.h"

namespace {

// A 64 x 65 8-bit probe of 4 samples whose pixels carry their own position: sample 0 the column,
// 1 the row, 2 a constant, 3 a marker the routine must not copy.
const int kW = 64, kH = 65, kSpp = 4;

std::vector<unsigned char> PositionProbe() {
  std::vector<unsigned char> src(kW * kH * kSpp);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &src[(y * kW + x) * kSpp];
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = 99;
      p[3] = 200;
    }
  return src;
}

TEST(Remap, NearestPositionsOfPoleCentreAndRim) {
  const std::vector<unsigned char> src = PositionProbe();
  const int dstStride = 2 * kW * kSpp + 5;  // padded rows
  std::vector<unsigned char> dst(dstStride * kH, 0xEE);
  ASSERT_EQ(remap_ldr(0, 8, kW, kH, kW * kSpp, dstStride, kSpp, src.data(), dst.data()), kH);
  auto at = [&](int i, int k) { return &dst[k * dstStride + i * kSpp]; };
  // The top row looks along the axis: one source point in the middle column, (1 - sin 45deg) / 2 of
  // the height from the top: v = (1 - sin 45deg) * 65 / 2 = 9.52, rounded to row 10.
  const int poleRow = 10;
  for (int i = 0; i < 2 * kW; ++i) {
    EXPECT_EQ(at(i, 0)[0], kW / 2) << i;
    EXPECT_EQ(at(i, 0)[1], poleRow) << i;
  }
  // Row 32 is the equator (phi = pi / 2); column 64 is theta = pi / 2 within 0.0124 rad: the
  // direction of the axis, shown at the centre of the sphere.
  EXPECT_EQ(at(64, 32)[0], 32);
  EXPECT_EQ(at(64, 32)[1], 32);
  // Column 0 of the equator looks the other way: the rim of the sphere, at the right edge (the
  // corner is kept three pixels in, then rounded up).
  EXPECT_EQ(at(0, 32)[0], kW - 2);
  EXPECT_EQ(at(0, 32)[1], 32);
  // Every sample comes from inside the sphere's disc, and only samples 0..2 and no padding are
  // written.
  for (int k = 0; k < kH; ++k) {
    for (int i = 0; i < 2 * kW; ++i) {
      const double dx = at(i, k)[0] - kW / 2.0, dy = at(i, k)[1] - kH / 2.0;
      EXPECT_LE(std::hypot(dx / (kW / 2.0), dy / (kH / 2.0)), 1.0 + 2.5 / (kW / 2.0)) << i << "," << k;
      EXPECT_EQ(at(i, k)[2], 99);
      EXPECT_EQ(at(i, k)[3], 0xEE);
    }
    for (int b = 2 * kW * kSpp; b < dstStride; ++b) EXPECT_EQ(dst[k * dstStride + b], 0xEE);
  }
}

TEST(Remap, FlatSourcesStayFlat) {
  // 16-bit, value 60000 everywhere: the blends may lose one unit to truncation, never clip to 255.
  std::vector<uint16_t> src16(kW * kH * 3, 60000), dst16(2 * kW * kH * 3);
  for (int code : {0, 1, 2}) {
    ASSERT_EQ(remap_ldr(code, 16, kW, kH, kW * 3, 2 * kW * 3, 3, src16.data(), dst16.data()), kH);
    for (uint16_t v : dst16) {
      ASSERT_LE(v, 60000) << code;
      ASSERT_GE(v, code == 0 ? 60000 : 59999) << code;
    }
  }
  // Row-planar RGBE: nearest copies the bytes, the blends re-encode the same colour.
  std::vector<unsigned char> rgbe(kW * kH * 4), out(2 * kW * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned char* row = &rgbe[y * 4 * kW];
      row[x] = 200, row[kW + x] = 100, row[2 * kW + x] = 37, row[3 * kW + x] = 131;
    }
  for (int code : {0, 1, 2}) {
    ASSERT_EQ(remap_hdr(code, kW, kH, rgbe.data(), out.data()), kH);
    for (int k = 0; k < kH; ++k)
      for (int i = 0; i < 2 * kW; ++i) {
        const unsigned char* row = &out[k * 8 * kW];
        const double f = std::ldexp(1.0, row[6 * kW + i] - 131);
        ASSERT_NEAR(row[i] * f, 200, code == 0 ? 0 : 1.01) << code;
        ASSERT_NEAR(row[2 * kW + i] * f, 100, code == 0 ? 0 : 1.01) << code;
        ASSERT_NEAR(row[4 * kW + i] * f, 37, code == 0 ? 0 : 1.01) << code;
      }
  }
}

TEST(Remap, BlendsFollowThePosition) {
  // A horizontal ramp (value 3 x column): bilinear and Spline16 reproduce a linear ramp exactly
  // at the sampled position, so all three codes agree within the rounding of nearest.
  std::vector<unsigned char> src(kW * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c) src[(y * kW + x) * 3 + c] = static_cast<unsigned char>(3 * x + c);
  std::vector<unsigned char> near(2 * kW * kH * 3), lin(near.size()), spl(near.size());
  ASSERT_EQ(remap_ldr(0, 8, kW, kH, kW * 3, 2 * kW * 3, 3, src.data(), near.data()), kH);
  ASSERT_EQ(remap_ldr(1, 8, kW, kH, kW * 3, 2 * kW * 3, 3, src.data(), lin.data()), kH);
  ASSERT_EQ(remap_ldr(2, 8, kW, kH, kW * 3, 2 * kW * 3, 3, src.data(), spl.data()), kH);
  int spread = 0;
  for (size_t i = 0; i < near.size(); ++i) {
    EXPECT_LE(std::abs(lin[i] - near[i]), 2) << i;
    EXPECT_LE(std::abs(spl[i] - lin[i]), 1) << i;
    spread = std::max(spread, std::abs(lin[i] - near[i]));
  }
  EXPECT_GT(spread, 0);  // the blends do interpolate
}

TEST(Remap, CodesAndArguments) {
  const std::vector<unsigned char> src = PositionProbe();
  std::vector<unsigned char> dst(2 * kW * kH * kSpp, 0xEE);
  EXPECT_EQ(remap_ldr(3, 8, kW, kH, kW * kSpp, 2 * kW * kSpp, kSpp, src.data(), dst.data()), kH);
  for (unsigned char b : dst) ASSERT_EQ(b, 0xEE);
  std::vector<unsigned char> rgbe(kW * kH * 4, 9), out(2 * kW * kH * 4, 0xEE);
  EXPECT_EQ(remap_hdr(-1, kW, kH, rgbe.data(), out.data()), kH);
  for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
  EXPECT_EQ(remap_ldr(0, 12, kW, kH, kW * kSpp, 2 * kW * kSpp, kSpp, src.data(), dst.data()), 0);
  EXPECT_EQ(remap_ldr(0, 8, kW, 0, kW * kSpp, 2 * kW * kSpp, kSpp, src.data(), dst.data()), 0);
  EXPECT_EQ(remap_hdr(0, kW, -3, rgbe.data(), out.data()), 0);
  // Sources under 4 x 4 pixels (the kernel's corner would leave them), strides too short for
  // the rows, fewer than 3 samples: refused with nothing written.
  EXPECT_EQ(remap_ldr(1, 8, 3, kH, 3 * kSpp, 6 * kSpp, kSpp, src.data(), dst.data()), VL_ERR_ARG);
  EXPECT_EQ(remap_ldr(1, 8, kW, 3, kW * kSpp, 2 * kW * kSpp, kSpp, src.data(), dst.data()), VL_ERR_ARG);
  EXPECT_EQ(remap_ldr(1, 8, kW, kH, kW * kSpp - 1, 2 * kW * kSpp, kSpp, src.data(), dst.data()), VL_ERR_ARG);
  EXPECT_EQ(remap_ldr(1, 8, kW, kH, kW * kSpp, 2 * kW * kSpp - 1, kSpp, src.data(), dst.data()), VL_ERR_ARG);
  EXPECT_EQ(remap_ldr(1, 8, kW, kH, kW * kSpp, 2 * kW * kSpp, 2, src.data(), dst.data()), VL_ERR_ARG);
  EXPECT_EQ(remap_hdr(1, 2, kH, rgbe.data(), out.data()), VL_ERR_ARG);
  for (unsigned char b : dst) ASSERT_EQ(b, 0xEE);
  for (unsigned char b : out) ASSERT_EQ(b, 0xEE);
}

}  // namespace
