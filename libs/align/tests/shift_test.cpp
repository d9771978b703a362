// Whole-pixel alignment: sets cut from a real photograph at known offsets and re-exposed come
// back aligned exactly, with the crop, the spread and the border the callers rely on; the
// level count for odd shift fractions; refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "align_internal.h"
#include "align_testutil.h"
#include "testdata.h"
#include "vantelo-align.h"

namespace {

using aligntest::AppendWindow;
using aligntest::Reexpose;
using aligntest::Rgb;

const char *kPhoto = "brackets/merianos/OldHouse/OldHouse2.jpg";

struct Origin {
  int x, y;
};

// Exposure k is the window at origins[k] of the photograph re-exposed by gains[k].
struct ShiftedSet {
  int w, h, spp, bps;
  std::vector<Rgb> exposed;
  std::vector<Origin> origins;
  std::vector<unsigned char> buf;
};

ShiftedSet MakeSet(const Rgb &photo, int w, int h, int spp, int bps,
                   const std::vector<double> &gains, const std::vector<Origin> &origins) {
  ShiftedSet s{w, h, spp, bps, {}, origins, {}};
  for (size_t k = 0; k < gains.size(); ++k) {
    s.exposed.push_back(Reexpose(photo, gains[k]));
    AppendWindow(s.exposed.back(), origins[k].x, origins[k].y, w, h, spp, bps, 7777, &s.buf);
  }
  return s;
}

// After the crop every exposure must show the window at (max x, max y) of the origins.
void ExpectAlignedExactly(const ShiftedSet &s, const int *dimRes) {
  int maxX = 0, maxY = 0, minX = 1 << 30, minY = 1 << 30;
  for (const Origin &o : s.origins) {
    maxX = std::max(maxX, o.x);
    maxY = std::max(maxY, o.y);
    minX = std::min(minX, o.x);
    minY = std::min(minY, o.y);
  }
  ASSERT_EQ(dimRes[0], s.w - (maxX - minX));
  ASSERT_EQ(dimRes[1], s.h - (maxY - minY));
  std::vector<unsigned char> expect;
  for (const Rgb &e : s.exposed)
    AppendWindow(e, maxX, maxY, dimRes[0], dimRes[1], s.spp, s.bps, 0, &expect);
  ASSERT_LE(expect.size(), s.buf.size());
  size_t bad = 0;
  for (size_t i = 0; i < expect.size(); ++i) bad += expect[i] != s.buf[i];
  EXPECT_EQ(bad, 0u);
}

class ShiftAlign : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTELO_REQUIRE_DATA(kPhoto);
    ASSERT_TRUE(aligntest::LoadPhoto(vantelo_test::DataPath(kPhoto), &photo_));
    ASSERT_GE(photo_.w, 1000);
    ASSERT_GE(photo_.h, 700);
  }
  Rgb photo_;
};

TEST_F(ShiftAlign, ThreeExposuresShiftedByDozensOfPixelsComeBackExactly) {
  // Gains 1/2, 1, 2 (one stop apart); offsets up to 58 px apart in x and 48 in y.
  struct Case {
    int spp, bps;
  };
  for (const Case c : {Case{3, 8}, Case{3, 16}, Case{4, 8}}) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bps " << c.bps);
    const std::vector<Origin> origins = {{40, 30}, {13, 52}, {71, 4}};
    ShiftedSet s = MakeSet(photo_, 960, 640, c.spp, c.bps, {0.5, 1.0, 2.0}, origins);
    int dimRes[2] = {0, 0};
    const int r = tr_align(0.15f, 3, s.w, s.h, c.spp, c.bps, dimRes, s.buf.data(), nullptr);
    EXPECT_EQ(r, (71 - 13) + (52 - 4));
    // 4-sample pixels come back with the fourth sample 0, which the expectation also holds.
    ExpectAlignedExactly(s, dimRes);
  }
}

TEST_F(ShiftAlign, ExposuresInAnyOrderAndAShiftFoundOnlyWithEnoughLevels) {
  // The middle of the set is the darkest: the brightness order differs from the buffer order.
  const std::vector<Origin> origins = {{20, 20}, {20, 23}, {3, 20}, {36, 20}};
  ShiftedSet s = MakeSet(photo_, 900, 600, 3, 8, {1.0, 0.25, 2.5, 0.6}, origins);
  int dimRes[2] = {0, 0};
  EXPECT_EQ(tr_align(0.1f, 4, s.w, s.h, 3, 8, dimRes, s.buf.data(), nullptr), 33 + 3);
  ExpectAlignedExactly(s, dimRes);
}

TEST_F(ShiftAlign, OneExposureThreePixelsAsideMakesTheSetThreePixelsNarrower) {
  ShiftedSet s = MakeSet(photo_, 800, 500, 3, 8, {1.0, 0.5, 2.0}, {{10, 10}, {13, 10}, {10, 10}});
  int dimRes[2] = {0, 0};
  // 800 * 0.012 / 2 = 4.8: two levels, which reach 3 pixels.
  EXPECT_EQ(tr_align(0.012f, 3, s.w, s.h, 3, 8, dimRes, s.buf.data(), nullptr), 3);
  EXPECT_EQ(dimRes[0], 797);
  EXPECT_EQ(dimRes[1], 500);
  ExpectAlignedExactly(s, dimRes);
}

TEST_F(ShiftAlign, IdenticalExposuresStayAsTheyAre) {
  ShiftedSet s = MakeSet(photo_, 640, 480, 3, 16, {1.0, 1.0}, {{5, 5}, {5, 5}});
  const std::vector<unsigned char> before = s.buf;
  int dimRes[2] = {0, 0}, minDiff = -1;
  EXPECT_EQ(tr_align_impl(0.1f, 2, s.w, s.h, 3, 16, dimRes, &minDiff, s.buf.data(), nullptr), 0);
  // Column 0 and row 0 of the moving bitmap never count, so only their set bits differ.
  EXPECT_GE(minDiff, 0);
  EXPECT_LT(minDiff, 640 + 480);
  EXPECT_EQ(dimRes[0], 640);
  EXPECT_EQ(dimRes[1], 480);
  EXPECT_EQ(s.buf, before);
}

TEST_F(ShiftAlign, FullSizeKeepsTheSizeAndShiftsInWhite) {
  const std::vector<Origin> origins = {{30, 30}, {22, 35}};
  for (int bps : {8, 16}) {
    ShiftedSet s = MakeSet(photo_, 700, 500, 3, bps, {1.0, 0.5}, origins);
    int dimRes[2] = {1, 0};
    ASSERT_EQ(tr_align(0.1f, 2, s.w, s.h, 3, bps, dimRes, s.buf.data(), nullptr), 8 + 5);
    ASSERT_EQ(dimRes[0], 700);
    ASSERT_EQ(dimRes[1], 500);
    // Both exposures now start at the photograph's (30, 35): exposure 0 (origin y 30) moves up
    // by 5 rows and gets 5 white rows at the bottom, exposure 1 (origin x 22) moves left by 8
    // columns and gets 8 white columns on the right.
    const size_t plane = static_cast<size_t>(700) * 500 * 3;
    const int white = bps == 8 ? 255 : 65535;
    auto sample = [&](int k, int x, int y, int c) {
      const size_t i = k * plane + (static_cast<size_t>(y) * 700 + x) * 3 + c;
      if (bps == 8) return static_cast<int>(s.buf[i]);
      uint16_t v;
      std::memcpy(&v, &s.buf[2 * i], 2);
      return static_cast<int>(v);
    };
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(sample(0, 100, 499, c), white);
      EXPECT_EQ(sample(0, 100, 495, c), white);
      EXPECT_EQ(sample(1, 699, 100, c), white);
      EXPECT_EQ(sample(1, 692, 100, c), white);
      EXPECT_NE(sample(0, 100, 494, c), white);
    }
    // Content: exposure 0's pixel (x, y) is the photograph's (30 + x, 35 + y).
    const Rgb &e0 = s.exposed[0];
    const int expect = e0.px[(static_cast<size_t>(35 + 200) * e0.w + 30 + 300) * 3 + 1];
    EXPECT_EQ(sample(0, 300, 200, 1), bps == 8 ? expect : expect * 257);
  }
}

TEST(ShiftAlignArgs, ShiftFractionsWithoutSenseSearchNothingAndNeverCrash) {
  // A two-exposure set whose content differs by a shift of 2 px.
  const int w = 64, h = 48;
  std::vector<unsigned char> base(static_cast<size_t>(w + 4) * h * 3);
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
  Rgb photo{w + 4, h, base};
  for (float ms : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                   -std::numeric_limits<float>::infinity()}) {
    std::vector<unsigned char> buf;
    AppendWindow(photo, 0, 0, w, h, 3, 8, 0, &buf);
    AppendWindow(photo, 2, 0, w, h, 3, 8, 0, &buf);
    const std::vector<unsigned char> before = buf;
    int dimRes[2] = {0, 0};
    EXPECT_EQ(tr_align(ms, 2, w, h, 3, 8, dimRes, buf.data(), nullptr), 0) << ms;
    EXPECT_EQ(dimRes[0], w);
    EXPECT_EQ(dimRes[1], h);
    EXPECT_EQ(buf, before);
  }
}

TEST_F(ShiftAlign, HugeShiftFractionsUseTheLevelsTheImageHas) {
  for (float ms : {1e6f, std::numeric_limits<float>::infinity()}) {
    ShiftedSet s = MakeSet(photo_, 300, 200, 3, 8, {1.0, 0.5}, {{40, 40}, {45, 38}});
    int dimRes[2] = {0, 0};
    EXPECT_EQ(tr_align(ms, 2, s.w, s.h, 3, 8, dimRes, s.buf.data(), nullptr), 5 + 2) << ms;
    ExpectAlignedExactly(s, dimRes);
  }
}

TEST(ShiftAlignArgs, FlatExposuresGiveNoDirection) {
  // Every position of every level costs the same: the shift stays 0 at each level.
  std::vector<unsigned char> buf(static_cast<size_t>(3) * 120 * 90 * 3);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(40 + 60 * (i / (buf.size() / 3)));
  const std::vector<unsigned char> before = buf;
  int dimRes[2] = {0, 0};
  EXPECT_EQ(tr_align(0.5f, 3, 120, 90, 3, 8, dimRes, buf.data(), nullptr), 0);
  EXPECT_EQ(dimRes[0], 120);
  EXPECT_EQ(dimRes[1], 90);
  EXPECT_EQ(buf, before);
}

TEST(ShiftAlignArgs, RefusalsLeaveTheBufferAlone) {
  std::vector<unsigned char> buf(8 * 8 * 3 * 2, 100);
  const std::vector<unsigned char> before = buf;
  struct Case {
    int kMax, w, h, spp, bps, expect;
  };
  for (const Case c : {Case{2, 8, 8, 3, 12, -1}, Case{2, 8, 8, 2, 8, -1}, Case{2, 0, 8, 3, 8, -1},
                       Case{0, 8, 8, 3, 8, -1}, Case{1, 8, 8, 3, 8, 0}}) {
    int dimRes[2] = {0, 0};
    EXPECT_EQ(tr_align(0.1f, c.kMax, c.w, c.h, c.spp, c.bps, dimRes, buf.data(), nullptr), c.expect);
    if (c.w > 0) {
      EXPECT_EQ(dimRes[0], c.w);
      EXPECT_EQ(dimRes[1], c.h);
    }
  }
  EXPECT_EQ(buf, before);
  EXPECT_EQ(tr_align(0.1f, 2, 8, 8, 3, 8, nullptr, buf.data(), nullptr), -1);
}

TEST(ShiftAlignParts, PercentileAdjustmentAndThePyramidBitmaps) {
  // All pixels in bin 250: the count shrinks 40 times and is then returned as it is.
  std::vector<int> histo(512, 0);
  histo[256 + 250] = 1000;
  int expect = 900;
  for (int i = 0; i < 40; ++i) expect = static_cast<int>(0.95 * expect);
  EXPECT_EQ(verifPercentile2(histo.data(), 1, 0, 900), expect);
  EXPECT_EQ(verifPercentile2(histo.data(), 1, 40, 900), 900);
  // Half the pixels in bin 5, half in bin 100: count 400 lies in bin 5 and grows until it
  // reaches past the first 500 pixels.
  std::fill(histo.begin(), histo.end(), 0);
  histo[5] = 500;
  histo[100] = 500;
  const int grown = verifPercentile2(histo.data(), 0, 0, 400);
  EXPECT_GE(grown, 500);
  EXPECT_LT(static_cast<int>(grown / 1.05), 500);

  // A 20 x 4 ramp: level 0 keeps 16 pixels per row (two whole bytes), the last partial byte
  // stays clear; threshold = bin of the median count.
  const int w = 20, h = 4;
  std::vector<unsigned char> img(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img[(y * w + x) * 3 + c] = static_cast<unsigned char>(x * 10);
  int lh[256];
  std::vector<unsigned char> lum(w * h), tmp(w * h), pyr(3 * 4 + 2 * 2, 0);
  const int t = remplPyram(w, h, 3, 8, 0, lh, lum.data(), tmp.data(), img.data(), pyr.data(), 2, 40);
  EXPECT_EQ(t, 100);  // 40 pixels at bins 0..90, the 41st is at 100
  EXPECT_EQ(lh[100], 4);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(pyr[y * 3 + 0], 0x00) << y;  // x 0..7: 0..70
    EXPECT_EQ(pyr[y * 3 + 1], 0x1F) << y;  // x 8..15: 80..150, > 100 from x 11
    EXPECT_EQ(pyr[y * 3 + 2], 0x00) << y;  // x 16..19 never set
  }
}

}  // namespace
