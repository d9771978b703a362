// The warping kernel and its bands, the point chain and the crop residuals, and the small
// utilities: rounding, truncation and extrapolation of the bilinear samples, white outside
// (every sample, whatever the sample count), band split and thread counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "align_internal.h"
#include "vantelo-align.h"

namespace {

const int kRang[3] = {0, 1, 2};

TEST(Warp, IdentityCopiesAllButTheLastColumnAndRow) {
  const int w = 7, h = 5;
  for (int spp : {1, 3, 4}) {
    for (int bps : {8, 16}) {
      SCOPED_TRACE(testing::Message() << spp << " samples, " << bps << " bits");
      const int bytes = bps / 8;
      std::vector<unsigned char> src(size_t(w) * h * spp * bytes);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 13 % 200);
      std::vector<unsigned char> out(src.size(), 0x5a);  // stale scratch
      const float id[6] = {1, 0, 0, 0, 1, 0};
      EXPECT_EQ(align_with_transf_orig(w, h, w * spp, w, 0, h, spp, bps, 0, 0, 0, kRang, id, 0, 0,
                                       src.data(), out.data()),
                h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < spp * bytes; ++c) {
            const size_t i = (size_t(y) * w + x) * spp * bytes + c;
            ASSERT_EQ(out[i], (x == w - 1 || y == h - 1) ? 255 : src[i]) << x << "," << y << "," << c;
          }
    }
  }
}

TEST(Warp, RoundingTruncationAndExtrapolation) {
  // Two columns, two rows: samples 100 and 101 side by side (8-bit), 1000 and 1002 (16-bit).
  const int w = 3, h = 3;
  std::vector<uint8_t> s8 = {100, 101, 0, 100, 101, 0, 0, 0, 0};
  std::vector<uint16_t> s16 = {1000, 1002, 0, 1000, 1002, 0, 0, 0, 0};
  uint8_t o8[1];
  uint16_t o16[1];
  struct Case {
    float tx;        // source x of output pixel (0, 0)
    int want8, want16;
  };
  // x = 0.5: 100.5 rounds to 101, 1001 stays; x = 0.95: 100.95 -> 101, 1001.9 truncates to
  // 1001; x = -0.4 truncates to column 0 and extrapolates: 99.6 -> 100, 999.2 -> 999.
  for (const Case &c : {Case{0.5f, 101, 1001}, Case{0.95f, 101, 1001}, Case{-0.4f, 100, 999}}) {
    const float t[6] = {1, 0, c.tx, 0, 1, 0};
    align_with_transf_orig(w, h, w, 1, 0, 1, 1, 8, 0, 0, 0, kRang, t, 0, 0, s8.data(), o8);
    align_with_transf_orig(w, h, w, 1, 0, 1, 1, 16, 0, 0, 0, kRang, t, 0, 0,
                           reinterpret_cast<unsigned char *>(s16.data()),
                           reinterpret_cast<unsigned char *>(o16));
    EXPECT_EQ(o8[0], c.want8) << c.tx;
    EXPECT_EQ(o16[0], c.want16) << c.tx;
  }
  // 16-bit 1000.9 is stored as 1000.
  std::vector<uint16_t> s = {1000, 1001, 0, 1000, 1001, 0, 0, 0, 0};
  const float t[6] = {1, 0, 0.9f, 0, 1, 0};
  align_with_transf_orig(w, h, w, 1, 0, 1, 1, 16, 0, 0, 0, kRang, t, 0, 0,
                         reinterpret_cast<unsigned char *>(s.data()),
                         reinterpret_cast<unsigned char *>(o16));
  EXPECT_EQ(o16[0], 1000);
  EXPECT_EQ(align_with_transf_orig(w, h, w, 1, 0, 1, 1, 12, 0, 0, 0, kRang, t, 0, 0, s8.data(), o8), 0);
}

TEST(Warp, BandsAndThreadsGiveTheSameBytes) {
  // hDest = 10 over 4 bands: 2, 2, 2 and 4 rows.
  const int want[4][2] = {{0, 2}, {2, 4}, {4, 6}, {6, 10}};
  const int w = 64, h = 48, spp = 3;
  std::vector<unsigned char> src(size_t(w) * h * spp);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 31) ^ (i >> 5));
  const float persp[8] = {1.01f, 0.02f, -1.5f, -0.015f, 0.99f, 2.25f, 4.0f, -3.0f};
  std::vector<unsigned char> one(size_t(40) * 30 * spp), many(one.size(), 0);
  for (int band = 0; band < 4; ++band) {
    vlalign::align_data b{w, h, w * spp, 40, 10, spp, 8, -3, -2, 1, 0, 0, kRang, persp,
                          src.data(), many.data(), band, 4, 0};
    std::vector<unsigned char> before = many;
    vlalign::align_with_transf_threaded(&b);
    EXPECT_EQ(b.retour, want[band][1]);  // the kernel's result: the row after the band
    for (size_t i = 0; i < many.size(); ++i) {
      const size_t row = i / (40 * spp);
      if (row < size_t(want[band][0]) || row >= size_t(want[band][1])) {
        ASSERT_EQ(many[i], before[i]);
      }
    }
  }
  // The exported split over threads equals one thread, also for a band not starting at row 0.
  EXPECT_EQ(align_with_transf(1, w, h, w * spp, 40, 5, 30, spp, 8, -3, -2, 1, kRang, persp, 0, 0,
                              src.data(), one.data()), 30);
  for (int threads : {2, 3, 8, 0}) {
    std::fill(many.begin(), many.end(), 0);
    EXPECT_EQ(align_with_transf(threads, w, h, w * spp, 40, 5, 30, spp, 8, -3, -2, 1, kRang, persp, 0,
                                0, src.data(), many.data()), 30);
    EXPECT_TRUE(std::equal(one.begin(), one.begin() + 25 * 40 * spp, many.begin())) << threads;
  }
}

TEST(Warp, PointChainAndCropResiduals) {
  // Rank 1 moves by (2, 1), rank 2 by a further (3, -4); blocks by exposure, order 2, 0, 1.
  const int rang[3] = {2, 0, 1};
  float blocks[24] = {1, 0, 2, 0, 1, 1, 0, 0,     // exposure 0 = rank 1
                      1, 0, 3, 0, 1, -4, 0, 0,    // exposure 1 = rank 2
                      1, 0, 0, 0, 1, 0, 0, 0};    // exposure 2 = the reference
  float x, y;
  multi_transform_point_perspect(2, 10, 20, blocks, rang, &x, &y);
  EXPECT_FLOAT_EQ(x, 15);
  EXPECT_FLOAT_EQ(y, 17);
  multi_transform_point_perspect(0, 10, 20, blocks, rang, &x, &y);
  EXPECT_FLOAT_EQ(x, 10);
  ResizeData rd{100, 80, 3, blocks, const_cast<int *>(rang), nullptr, nullptr, nullptr, nullptr,
                nullptr, nullptr, nullptr, nullptr};
  // The full frame sticks out of exposures 0 and 1: by 2 and 5 to the right, 1 below and 3
  // above.
  double f[13];
  const double full[4] = {0, 0, 100, 80};
  evaluate_resize(full, 13, &rd, f, nullptr);
  EXPECT_DOUBLE_EQ(f[4 + 1], 2);           // rank 1, top-right: x 102
  EXPECT_DOUBLE_EQ(f[4 + 3], 2 + 1);       // rank 1, bottom-right: x 102, y 81
  EXPECT_DOUBLE_EQ(f[8 + 0], 3);           // rank 2, top-left: y -3
  EXPECT_DOUBLE_EQ(f[12], 8000 / 100000.0 + (2 + 3 + 1) + (3 + 3 + 5 + 5));
  // The rectangle that every exposure covers: only the missing area is left.
  const double inside[4] = {0, -3, 95, 76};
  evaluate_resize(inside, 13, &rd, f, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(f[i], 0) << i;
  EXPECT_DOUBLE_EQ(f[12], (8000 - 95 * 76) / 100000.0);
  // Identical exposures: the full frame gives all residuals 0.
  float ident[24] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  rd.trans = ident;
  evaluate_resize(full, 13, &rd, f, nullptr);
  for (double v : f) EXPECT_DOUBLE_EQ(v, 0);
}

TEST(Warp, Utilities) {
  int xc[4] = {5, -2, 9, 3}, yc[4] = {7, 8, -1, 4};
  AllPoints pts{nullptr, nullptr, xc, yc, nullptr, 0, 0, 0, 0};
  int x0, y0, x1, y1;
  getCurPointsBoundingRect(pts, 4, &x0, &y0, &x1, &y1);
  EXPECT_EQ(x0, -2);
  EXPECT_EQ(y0, -1);
  EXPECT_EQ(x1, 9);
  EXPECT_EQ(y1, 8);
  getCurPointsBoundingRect(pts, 0, &x0, &y0, &x1, &y1);
  EXPECT_EQ(x0 | y0 | x1 | y1, 0);
  int v[5] = {3, 9, -1, 9, 4};
  qsort(v, 5, sizeof(int), compareIntRev);
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(v[2], 4);
  EXPECT_EQ(v[4], -1);
  const float t[8] = {1, 0.5f, 3, 0, 1, -2, 7, 8};
  testing::internal::CaptureStderr();
  print_transform(t, 8);
  const double td[6] = {1, 0.5, 3, 0, 1, -2};
  print_transform_dbl(td, 6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "x'=(1.000000x + 0.500000y + 3.00) / (7.000000x + 8.000000y + 1)\n"
            "y'=(0.000000x + 1.000000y + -2.00) / (7.000000x + 8.000000y + 1)\n"
            "x'=1.000000x + 0.500000y + 3.00\ny'=0.000000x + 1.000000y + -2.00\n");
}

}  // namespace
