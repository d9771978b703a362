// Pyramid primitives: buffer size, reduce, expand and difference on 16-bit and 8-bit levels,
// and the separable Gaussian blur.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "vantelo-core.h"
#include "buffers_internal.h"

namespace {

TEST(PyramidTest, BufferLengthAndLevelsThatFit) {
  struct Case {
    int w, h;
    uint64_t len;
  };
  for (const Case &c : {Case{100, 100, 15000}, Case{3, 1, 5}, Case{5, 5, 38}, Case{1, 1, 2}, Case{0, 7, 0}})
    EXPECT_EQ(pyram_len2(c.w, c.h), c.len) << c.w << " x " << c.h;

  // 5 x 5 takes 25 + 9 + 4 = 38: the 1 x 1 level would be the 39th element.
  EXPECT_EQ(pyram_fit_levels(5, 5, 10), 3);
  // A large square fits every level a caller asks for; a thin strip does not.
  EXPECT_EQ(pyram_fit_levels(1000, 800, 8), 8);
  EXPECT_EQ(pyram_fit_levels(100, 1, 20), 2);  // 100 + 50 = 150, the next 25 would not fit
  EXPECT_EQ(pyram_fit_levels(100, 100, 0), 0);
}

// Builds the full Gaussian pyramid of a thin 8-bit image in a buffer of exactly pyram_len2
// elements, as the fusion code sizes it; with the level count from pyram_fit_levels no level
// crosses the end (the sanitizer build checks the writes).
TEST(PyramidTest, BuilderStaysInsideItsBuffer) {
  for (auto [w, h] : {std::pair{97, 3}, std::pair{5, 5}, std::pair{64, 48}}) {
    std::vector<unsigned char> buf(pyram_len2(w, h) * 3);
    for (int i = 0; i < w * h * 3; ++i) buf[i] = static_cast<unsigned char>(i * 13);
    const int levels = pyram_fit_levels(w, h, 30);
    ASSERT_GE(levels, 1);
    size_t off = 0;
    int lw = w, lh = h;
    for (int k = 1; k < levels; ++k) {
      const int nw = (lw + 1) / 2, nh = (lh + 1) / 2;
      const size_t next = off + static_cast<size_t>(lw) * lh * 3;
      ASSERT_LE(next + static_cast<size_t>(nw) * nh * 3, buf.size());
      vl_uchar_downsample(lw, lh, nw, nh, 3, 0, off, next, buf.data());
      off = next;
      lw = nw;
      lh = nh;
    }
  }
}

TEST(PyramidTest, ReduceConstantLevels) {
  // 16-bit: each of the three parts is floored separately.
  struct Case {
    int16_t v, want;
  };
  for (const Case &c : {Case{0, 0}, Case{4, 4}, Case{400, 400}, Case{2, 1}, Case{32767, 32765}, Case{-1, -3},
                        Case{-400, -400}}) {
    std::vector<int16_t> buf(6 * 4 + 3 * 2, 0);
    for (int i = 0; i < 24; ++i) buf[i] = c.v;
    EXPECT_EQ(vl_short_downsample(6, 4, 3, 2, 1, 0, 0, 24, buf.data()), 2);
    for (int i = 24; i < 30; ++i) EXPECT_EQ(buf[i], c.want) << "v " << c.v;
  }
  // 8-bit: every constant reduces to itself.
  for (int v = 0; v < 256; ++v) {
    std::vector<unsigned char> buf(5 * 3 * 2 + 3 * 2 * 2, 0);
    for (int i = 0; i < 30; ++i) buf[i] = static_cast<unsigned char>(v);
    EXPECT_EQ(vl_uchar_downsample(5, 3, 3, 2, 2, 0, 0, 30, buf.data()), 1);
    for (int i = 30; i < 42; ++i) ASSERT_EQ(buf[i], v);
  }
}

TEST(PyramidTest, ReduceRoundingAndBorders) {
  // 2 x 2 source (a b; c d) into one pixel: O = 9a + 3b + 3c + d; a remainder of exactly 8
  // rounds down, 9 rounds up.
  struct Case {
    unsigned char a, d;
    unsigned char want;
  };
  for (const Case &c : {Case{2, 6, 1}, Case{2, 7, 2}, Case{0, 8, 0}, Case{0, 9, 1}}) {
    std::vector<unsigned char> buf = {c.a, 0, 0, c.d, 0xEE};
    EXPECT_EQ(vl_uchar_downsample(2, 2, 1, 1, 1, 0, 0, 4, buf.data()), 1);
    EXPECT_EQ(buf[4], c.want) << "O = " << 9 * c.a + c.d;
  }

  // 5 x 3 to 3 x 2: destination column 2 is centred on source column 4 and uses it as its own
  // right neighbour; row 1 is centred on source row 2 and uses it as its own lower neighbour.
  std::vector<int16_t> buf(15 + 6, 0);
  buf[4] = 160;            // (4, 0)
  buf[2 * 5 + 4] = 1600;   // (4, 2)
  EXPECT_EQ(vl_short_downsample(5, 3, 3, 2, 1, 0, 0, 15, buf.data()), 1);
  // (2, 0): c 160, edges 160 (own right) + 160 (replicated up), corners 160: 40 + 40 + 10.
  EXPECT_EQ(buf[15 + 2], 90);
  // (2, 1): centre 1600 with its own right and lower neighbours: 400 + 400 + 100.
  EXPECT_EQ(buf[15 + 3 + 2], 900);
  EXPECT_EQ(buf[15 + 1], 0);
}

template <typename T>
void CheckExpandKnownAnswer(int (*upsample)(int, int, int, int, int, int, const T *, T *)) {
  const T small[4] = {10, 20, 30, 40};
  std::vector<T> big(16, 0);
  EXPECT_EQ(upsample(4, 4, 2, 2, 1, 0, small, big.data()), 4);
  const std::vector<T> want = {10, 15, 20, 20, 20, 25, 30, 30, 30, 35, 40, 40, 30, 35, 40, 40};
  EXPECT_EQ(big, want);
}

TEST(PyramidTest, ExpandKnownAnswer) {
  CheckExpandKnownAnswer<int16_t>(vl_short_upsample);
  CheckExpandKnownAnswer<unsigned char>(vl_uchar_upsample);
}

// A Laplacian level (difference) plus the expansion of the same small level gives the big
// level back exactly, for odd and even sizes and both depths.
template <typename T>
void CheckDiffRoundTrip(int (*reduce)(int, int, int, int, int, int, size_t, size_t, T *),
                        int (*diff)(int, int, int, int, int, int, const T *, T *),
                        int (*upsample)(int, int, int, int, int, int, const T *, T *), int lo, int hi) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> dist(lo, hi);
  for (auto [w, h, spp] : {std::tuple{7, 5, 3}, std::tuple{8, 6, 1}, std::tuple{1, 9, 3}}) {
    const int sw = (w + 1) / 2, sh = (h + 1) / 2;
    const size_t big = static_cast<size_t>(w) * h * spp;
    std::vector<T> buf(big + static_cast<size_t>(sw) * sh * spp);
    for (size_t i = 0; i < big; ++i) buf[i] = static_cast<T>(dist(rng));
    const std::vector<T> original(buf.begin(), buf.begin() + big);
    reduce(w, h, sw, sh, spp, 0, 0, big, buf.data());
    ASSERT_EQ(diff(w, h, sw, sh, spp, 0, buf.data() + big, buf.data()), h);
    std::vector<T> expanded(big);
    ASSERT_EQ(upsample(w, h, sw, sh, spp, 0, buf.data() + big, expanded.data()), h);
    for (size_t i = 0; i < big; ++i) ASSERT_EQ(static_cast<T>(buf[i] + expanded[i]), original[i]) << w << "x" << h;
  }
}

TEST(PyramidTest, DifferenceAndExpandRestoreTheLevel) {
  CheckDiffRoundTrip<int16_t>(vl_short_downsample, vl_short_diff, vl_short_upsample, -32768, 32767);
  CheckDiffRoundTrip<unsigned char>(vl_uchar_downsample, vl_uchar_diff, vl_uchar_upsample, 0, 255);
}

TEST(PyramidTest, ExpandRejectsOtherSampleCounts) {
  std::vector<int16_t> small(4 * 4, 1), big(8 * 8 * 4, 5);
  const std::vector<int16_t> before = big;
  EXPECT_EQ(vl_short_diff(4, 4, 2, 2, 4, 0, small.data(), big.data()), -1);
  EXPECT_EQ(vl_short_upsample(4, 4, 2, 2, 2, 0, small.data(), big.data()), -1);
  EXPECT_EQ(big, before);
  EXPECT_EQ(vl_short_diff(4, 0, 2, 2, 1, 0, small.data(), big.data()), 0);
  std::vector<unsigned char> s8(4, 1), b8(16, 5);
  EXPECT_EQ(vl_uchar_diff(4, 4, 2, 2, 4, 0, s8.data(), b8.data()), -1);
  EXPECT_EQ(b8, std::vector<unsigned char>(16, 5));
}

TEST(DowntowerTest, GaussianBlurKnownAnswers) {
  // Radius 1: kernel exp(-2), 1, exp(-2). At the first column only the centre and right taps
  // are used and renormalised; one row, so the vertical pass keeps the values.
  const float k = static_cast<float>(std::exp(-2.0));
  std::vector<unsigned char> src = {0, 100, 0, 50}, dst(4, 0xEE);
  EXPECT_EQ(vl_downtower(1, 4, 1, 1, 8, 0, src.data(), dst.data()), 1);
  EXPECT_EQ(dst[0], static_cast<int>((k * 100.0f) / (1.0f + k)));             // 11
  EXPECT_EQ(dst[1], static_cast<int>(100.0f / (k + 1.0f + k)));               // 78
  EXPECT_EQ(dst[3], static_cast<int>((k * 0.0f + 50.0f) / (k + 1.0f)));       // 44
  EXPECT_EQ(dst[0], 11);
  EXPECT_EQ(dst[1], 78);

  // A constant plane stays constant up to the truncation of each pass, borders included
  // (their weights are renormalised, not taken as zero pixels).
  std::vector<unsigned char> flat(13 * 9, 77), out(13 * 9, 0);
  EXPECT_EQ(vl_downtower(4, 13, 9, 1, 8, 0, flat.data(), out.data()), 9);
  for (unsigned char v : out) EXPECT_TRUE(v >= 75 && v <= 77) << int(v);  // one unit per pass

  // Radius 0 copies the plane (no NaN kernel); 16 bits is refused with the plane untouched.
  std::vector<unsigned char> copy(4, 0);
  EXPECT_EQ(vl_downtower(0, 4, 1, 1, 8, 0, src.data(), copy.data()), 1);
  EXPECT_EQ(copy, src);
  std::vector<unsigned char> keep(4, 0xEE);
  EXPECT_EQ(vl_downtower(2, 4, 1, 1, 16, 0, src.data(), keep.data()), -2);
  EXPECT_EQ(vl_downtower(-3, 4, 1, 1, 16, 0, src.data(), keep.data()), -2);
  EXPECT_EQ(keep, std::vector<unsigned char>(4, 0xEE));
}

}  // namespace
