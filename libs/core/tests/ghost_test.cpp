// Ghost detection and the Gaussian pyramid reduce/expand steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "exposure_internal.h"
#include "merge_testimages.h"
#include "vantelo-core.h"

using merge_test::Image;

namespace {

TEST(Deghost21a, FiveByFiveConstantPlane) {
  // 8-bit: corners and centre keep 100, edge pixels lose the rounding of 0.333/0.1667 weights.
  std::vector<unsigned char> p8(25 + 9, 100);
  EXPECT_EQ(deghost21a(5, 5, 3, 3, 1, 8, 0, 0, 25, nullptr, p8.data()), 2);
  const unsigned char want8[9] = {100, 99, 100, 99, 100, 99, 100, 99, 100};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p8[25 + i], want8[i]) << i;

  // Float: the same weights without truncation.
  std::vector<float> pf(25 + 9, 100.0f);
  deghost21a(5, 5, 3, 3, 1, 32, 0, 0, 25, nullptr, reinterpret_cast<unsigned char *>(pf.data()));
  EXPECT_FLOAT_EQ(pf[25 + 0], 100.0f);
  EXPECT_NEAR(pf[25 + 1], 99.9767, 1e-4);
  EXPECT_FLOAT_EQ(pf[25 + 4], 100.0f);

  // 16-bit, three samples per pixel: every channel reduced on its own.
  std::vector<uint16_t> p16((25 + 9) * 3);
  for (size_t i = 0; i < p16.size(); ++i) p16[i] = static_cast<uint16_t>(1000 * (i % 3 + 1));
  deghost21a(5, 5, 3, 3, 3, 16, 0, 0, 25 * 3, nullptr, reinterpret_cast<unsigned char *>(p16.data()));
  EXPECT_EQ(p16[75 + 0], 1000);
  EXPECT_EQ(p16[75 + 5], 2999);  // pixel 1 (top edge), channel 2: 3000 x 0.99977 truncated
  EXPECT_EQ(p16[75 + 4 * 3 + 1], 2000);

  // 360-degree wrap: the first and last columns of the middle row become interior.
  std::vector<unsigned char> wrap(25 + 9, 100);
  deghost21a(5, 5, 3, 3, 1, 8, 1, 0, 25, nullptr, wrap.data());
  EXPECT_EQ(wrap[25 + 3], 100);
  EXPECT_EQ(wrap[25 + 5], 100);
  EXPECT_EQ(wrap[25 + 0], 99);  // corners of the first row lack only U: edge formula
}

TEST(Deghost21a, KernelAndBadArguments) {
  // A single bright pixel at the centre of a 6 x 6 plane (even sizes: last row and column
  // interior) spreads with the binomial weights 4/16, 2/16, 1/16.
  std::vector<unsigned char> p(36 + 9, 0);
  p[2 * 6 + 2] = 160;
  EXPECT_EQ(deghost21a(6, 6, 3, 3, 1, 8, 0, 0, 36, nullptr, p.data()), 3);
  EXPECT_EQ(p[36 + 4], 40);  // centre of coarse pixel (1,1) is fine (2,2)
  p.assign(36 + 9, 0);
  p[3 * 6 + 3] = 160;  // diagonal neighbour of fine (2,2) and (4,4)
  deghost21a(6, 6, 3, 3, 1, 8, 0, 0, 36, nullptr, p.data());
  EXPECT_EQ(p[36 + 4], 10);
  EXPECT_EQ(p[36 + 8], 10);

  std::vector<unsigned char> q(45, 7);
  EXPECT_EQ(deghost21a(5, 5, 3, 3, 1, 12, 0, 0, 25, nullptr, q.data()), 0);
  EXPECT_EQ(deghost21a(5, 5, 4, 3, 1, 8, 0, 0, 25, nullptr, q.data()), 0);  // not a halving
  for (unsigned char v : q) EXPECT_EQ(v, 7);
  // One-pixel-high and one-pixel-wide planes read only the plane itself.
  std::vector<unsigned char> line = {10, 20, 30, 0, 0};
  EXPECT_EQ(deghost21a(3, 1, 2, 1, 1, 8, 0, 0, 3, nullptr, line.data()), 1);
  EXPECT_EQ(line[3], 15);  // (10 + 20) / 2
  EXPECT_EQ(line[4], 25);  // (30 + 20) / 2
}

// Every sample with all eight neighbours inside takes the integer binomial kernel, whatever
// the plane's parity, depth and sample count; the border samples around it are the border
// rules' (pinned above), so a wide random plane checks the inner columns.
TEST(Deghost21a, InnerSamplesOfRandomPlanes) {
  std::mt19937 rng(7);
  for (int bits : {8, 16})
    for (int spp : {1, 3})
      for (int wF : {7, 8, 33})
        for (int hF : {5, 6}) {
          const int wC = (wF + 1) / 2, hC = (hF + 1) / 2;
          const size_t fine = size_t(wF) * hF * spp, coarse = size_t(wC) * hC * spp;
          std::vector<int> v(fine);
          for (int &x : v) x = int(rng() % (bits == 8 ? 256 : 65536));
          std::vector<unsigned char> buf((fine + coarse) * (bits / 8));
          for (size_t i = 0; i < fine; ++i) {
            if (bits == 8) buf[i] = (unsigned char)v[i];
            else reinterpret_cast<uint16_t *>(buf.data())[i] = (uint16_t)v[i];
          }
          ASSERT_GE(deghost21a(wF, hF, wC, hC, spp, bits, 0, 0, int(fine), nullptr, buf.data()), 1);
          auto at = [&](int x, int y, int c) { return v[(size_t(y) * wF + x) * spp + c]; };
          for (int i = 1; 2 * i + 1 < hF; ++i)
            for (int j = 1; 2 * j + 1 < wF; ++j)
              for (int c = 0; c < spp; ++c) {
                const int x = 2 * j, y = 2 * i;
                const int want = ((at(x - 1, y - 1, c) + at(x + 1, y - 1, c) + at(x - 1, y + 1, c) + at(x + 1, y + 1, c)) >> 4) +
                                 (at(x, y, c) >> 2) +
                                 ((at(x, y - 1, c) + at(x, y + 1, c) + at(x - 1, y, c) + at(x + 1, y, c)) >> 3);
                const size_t o = fine + (size_t(i) * wC + j) * spp + c;
                const int got = bits == 8 ? buf[o] : reinterpret_cast<uint16_t *>(buf.data())[o];
                ASSERT_EQ(got, want) << bits << " " << spp << " " << wF << "x" << hF << " at " << j << "," << i;
              }
        }
}

TEST(Deghost21, BuildsEveryLevel) {
  const int w = 13, h = 7;
  std::vector<uint16_t> pyr(w * h + 7 * 4 + 4 * 2 + 2 * 1, 0);
  for (int i = 0; i < w * h; ++i) pyr[i] = static_cast<uint16_t>(i * 37 % 1000);
  std::vector<uint16_t> manual = pyr;
  EXPECT_EQ(deghost21(3, w, h, 16, 0, reinterpret_cast<unsigned char *>(pyr.data())), 3);
  int lw = w, lh = h, off = 0;
  for (int k = 0; k < 3; ++k) {
    const int cw = (lw + 1) / 2, ch = (lh + 1) / 2;
    deghost21a(lw, lh, cw, ch, 1, 16, 0, off, off + lw * lh, nullptr, reinterpret_cast<unsigned char *>(manual.data()));
    off += lw * lh;
    lw = cw;
    lh = ch;
  }
  EXPECT_EQ(pyr, manual);
  EXPECT_EQ(deghost21(0, w, h, 16, 0, nullptr), 0);
}

TEST(Deghost22b, ExpandStep) {
  std::vector<unsigned char> coarse(3 * 2, 77), fine(5 * 4, 0);
  EXPECT_EQ(deghost22b(5, 4, 3, 2, 0, coarse.data(), fine.data()), 4);
  for (unsigned char v : fine) EXPECT_EQ(v, 77);
  EXPECT_EQ(deghost22b(5, 4, 3, 2, 1, coarse.data(), fine.data()), 4);
  for (unsigned char v : fine) EXPECT_EQ(v, 77);

  // One bright coarse pixel: the fine pixel on it gets 144/256 of it, its neighbours less.
  std::vector<unsigned char> c2 = {0, 0, 0, 0, 128, 0, 0, 0, 0}, f2(36, 0);
  deghost22b(6, 6, 3, 3, 0, c2.data(), f2.data());
  EXPECT_EQ(f2[2 * 6 + 2], 72);      // (144 x 128) >> 8
  EXPECT_EQ(f2[3 * 6 + 3], 32);      // (C + R + D + DR) >> 2 at (3,3): only C
  EXPECT_EQ(f2[2 * 6 + 3], 48);      // (6 (C + R) + ...) >> 4
  EXPECT_EQ(f2[0], 2);               // (4 x 128) >> 8 from the diagonal
  // Wrapping: the left neighbour of the first coarse column is the last one.
  std::vector<unsigned char> c3 = {0, 0, 200}, f3(6, 0);
  deghost22b(6, 1, 3, 1, 1, c3.data(), f3.data());
  EXPECT_EQ(f3[0], (24 * 200 + 4 * 2 * 200) >> 8);  // L, and UL and DL on the repeated row
  deghost22b(6, 1, 3, 1, 0, c3.data(), f3.data());
  EXPECT_EQ(f3[0], 0);
}

TEST(GhostParameters, LevelsLimitsThresholds) {
  EXPECT_EQ(vl_internal::SmoothingLevels(999, 600), 2);
  EXPECT_EQ(vl_internal::SmoothingLevels(1000, 600), 3);
  EXPECT_EQ(vl_internal::SmoothingLevels(600, 3999), 4);
  EXPECT_EQ(vl_internal::SmoothingLevels(4000, 10), 5);
  EXPECT_EQ(vl_internal::SmoothingLevels(8000, 6000), 6);
  struct Limit {
    int k, low, up;
  };
  const Limit limits[] = {{0, 10240, 61440},   {40, 10240, 61440}, {41, 10170, 61440}, {139, 3328, 61440},
                          {150, 2560, 61440},  {151, 2560, 61440}, {200, 2560, 61440}, {238, 2560, 65331},
                          {249, 2560, 66457},  {250, 2560, 56320}, {257, 2560, 56320}};
  for (const Limit &l : limits) {
    EXPECT_EQ(vl_internal::LowerLimit(l.k << 8), l.low) << l.k;
    EXPECT_EQ(vl_internal::UpperLimit(l.k << 8 | 0xFF), l.up) << l.k;
  }
  EXPECT_EQ(vl_internal::MaskThreshold(160), 15);
  EXPECT_EQ(vl_internal::MaskThreshold(70), 15);
  EXPECT_EQ(vl_internal::MaskThreshold(60), 9);
  EXPECT_EQ(vl_internal::MaskThreshold(45), 0);
}

TEST(GhostParameters, WideningReadsThePlaneBeforeThePass) {
  // Each pixel takes its right (lower) neighbour when that is set, else its left (upper) one,
  // else keeps its own value; a pass never feeds on its own results, so a value moves one pixel.
  struct Case {
    int w, h;
    std::vector<unsigned char> in, out;
  };
  const Case cases[] = {
      {5, 1, {5, 0, 0, 0, 0}, {5, 5, 0, 0, 0}},
      {5, 1, {0, 0, 0, 0, 5}, {0, 0, 0, 5, 5}},
      {5, 1, {0, 9, 0, 0, 7}, {9, 9, 9, 7, 7}},
      {1, 4, {3, 0, 0, 0}, {3, 3, 0, 0}},
      {3, 3, {0, 0, 0, 0, 8, 0, 0, 0, 0}, {8, 8, 8, 8, 8, 8, 8, 8, 8}},
      {4, 4, {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {6, 6, 0, 0, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> plane = c.in, copy(c.in.size());
    vl_internal::Widen(plane.data(), c.w, c.h, copy.data());
    EXPECT_EQ(plane, c.out) << c.w << "x" << c.h;
  }
}

struct Detection {
  int rc;
  std::vector<unsigned char> mask;
};

Detection Detect(const std::vector<unsigned char> &set, int count, int w, int h, std::vector<float> ev,
                 float level = 100.0f, float spacing = -1.0f, int bps = 8, int orderFlag = 0, unsigned char fill = 0) {
  Detection d;
  d.mask.assign((static_cast<size_t>(w) * h + 7) / 8, fill);
  const float params[1] = {level};
  d.rc = vl_ghost_detect(params, count, w, h, 3, bps, spacing, orderFlag, ev.data(), set.data(), d.mask.data());
  return d;
}

bool Marked(const std::vector<unsigned char> &mask, size_t n) { return mask[n >> 3] & (0x80 >> (n & 7)); }
size_t CountMarked(const std::vector<unsigned char> &mask, size_t pixels) {
  size_t c = 0;
  for (size_t n = 0; n < pixels; ++n) c += Marked(mask, n);
  return c;
}

TEST(GhostDetect, UniformAndSingleBracketSetsMarkNothing) {
  const int w = 30, h = 20;
  std::vector<unsigned char> grey(static_cast<size_t>(3) * w * h * 3, 128);
  Detection d = Detect(grey, 3, w, h, {1.0f, 1.0f, 1.0f}, 45.0f);  // the most sensitive level
  EXPECT_EQ(d.rc, 600);
  EXPECT_EQ(CountMarked(d.mask, w * h), 0u);
  d = Detect(grey, 1, w, h, {1.0f});
  EXPECT_EQ(d.rc, 600);
  EXPECT_EQ(CountMarked(d.mask, w * h), 0u);
  // The result counts whole mask bytes: 8 x ceil(w x h / 8).
  std::vector<unsigned char> odd(static_cast<size_t>(2) * 5 * 3 * 3, 128);
  EXPECT_EQ(Detect(odd, 2, 5, 3, {1.0f, 1.0f}).rc, 16);
  EXPECT_EQ(Detect(odd, 2, 0, 3, {1.0f, 1.0f}).rc, 0);
}

TEST(GhostDetect, BracketsAllTooDarkOrAllClippedAreNotCompared) {
  // Grossly inconsistent colours, but every bracket is below its lower limit (or above its
  // upper limit): no pair is counted and nothing is marked.
  const int w = 16, h = 16;
  for (int pair : {0, 1}) {
    std::vector<unsigned char> set(static_cast<size_t>(2) * w * h * 3);
    for (size_t i = 0; i < set.size() / 2; ++i) {
      set[i] = pair == 0 ? 2 : 255;
      set[set.size() / 2 + i] = static_cast<unsigned char>(pair == 0 ? (i % 3 == 0 ? 30 : 0) : (i % 3 == 0 ? 240 : 255));
    }
    Detection d = Detect(set, 2, w, h, {1.0f, 8.0f}, 45.0f);
    EXPECT_EQ(CountMarked(d.mask, w * h), 0u) << pair;
  }
}

TEST(GhostDetect, ExistingMaskBitsAreKept) {
  const int w = 12, h = 6;
  std::vector<unsigned char> grey(static_cast<size_t>(2) * w * h * 3, 128);
  Detection d = Detect(grey, 2, w, h, {1.0f, 1.0f}, 100.0f, -1.0f, 8, 0, 0x5A);
  for (unsigned char b : d.mask) EXPECT_EQ(b, 0x5A);
}

TEST(GhostDetect, RejectsBadArguments) {
  const int w = 8, h = 8;
  std::vector<unsigned char> set(static_cast<size_t>(3) * w * h * 3, 100);
  Detection d = Detect(set, 3, w, h, {1.0f, 2.0f, 4.0f}, 100.0f, -1.0f, 12, 0, 0x11);
  EXPECT_EQ(d.rc, -2);
  for (unsigned char b : d.mask) EXPECT_EQ(b, 0x11);
  // Exposure factors that are not positive finite numbers would divide by zero in the ratios.
  for (float bad : {0.0f, -2.0f, INFINITY}) {
    d = Detect(set, 3, w, h, {1.0f, bad, 4.0f}, 100.0f, -1.0f, 8, 0, 0x11);
    EXPECT_EQ(d.rc, -1);
    for (unsigned char b : d.mask) EXPECT_EQ(b, 0x11);
  }
  // Estimating the factors replaces them, whatever they held.
  std::vector<float> ev = {0.0f, 0.0f, 0.0f};
  std::vector<unsigned char> mask(8, 0);
  const float params[1] = {100.0f};
  EXPECT_EQ(vl_ghost_detect(params, 3, w, h, 3, 8, 0.0f, 0, ev.data(), set.data(), mask.data()), 64);
  for (float f : ev) EXPECT_EQ(f, 1.0f);
}

// A static set rendered from one real photograph, and the same set with a square object pasted at
// a different place in each bracket (something that moved between the shots). The object is a
// red and blue checkerboard, rendered through the same exposures, so that it stands out from the
// background in every bracket.
struct Scene {
  Image photo;
  std::vector<unsigned char> still, moving;
  std::vector<float> ev;
  int square = 40;
  std::vector<std::pair<int, int>> places;
};

Scene MakeScene() {
  Scene s;
  Image one;
  EXPECT_TRUE(merge_test::DecodeJpeg(vantelo_test::DataPath(merge_test::BracketPath("OldHouse", 1)), &one));
  s.photo = merge_test::CropSet(one, 1, 300, 150, 320, 240);
  const std::vector<double> stops = {-2.0, 0.0, 2.0};
  s.ev = {0.25f, 1.0f, 4.0f};
  s.still = merge_test::RenderExposures(s.photo, stops);
  Image patch;
  patch.w = patch.h = s.square;
  for (int y = 0; y < s.square; ++y)
    for (int x = 0; x < s.square; ++x) {
      const bool red = ((x / 8) + (y / 8)) % 2 == 0;
      const unsigned char px[3] = {static_cast<unsigned char>(red ? 200 : 60), 70, static_cast<unsigned char>(red ? 60 : 200)};
      patch.px.insert(patch.px.end(), px, px + 3);
    }
  const std::vector<unsigned char> patchExp = merge_test::RenderExposures(patch, stops);
  s.places = {{40, 40}, {140, 100}, {240, 170}};
  s.moving = s.still;
  const int w = s.photo.w, h = s.photo.h;
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < s.square; ++y)
      std::copy_n(patchExp.begin() + (static_cast<size_t>(k) * s.square * s.square + y * s.square) * 3, s.square * 3,
                  s.moving.begin() + ((static_cast<size_t>(k) * h + s.places[k].second + y) * w + s.places[k].first) * 3);
  return s;
}

size_t MarkedInSquare(const std::vector<unsigned char> &mask, int w, int x0, int y0, int side) {
  size_t c = 0;
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) c += Marked(mask, static_cast<size_t>(y) * w + x);
  return c;
}

TEST(GhostDetect, MarksAMovingSquareAndNothingOnAStaticSet) {
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Scene s = MakeScene();
  const int w = s.photo.w, h = s.photo.h;
  const size_t pixels = static_cast<size_t>(w) * h, area = static_cast<size_t>(s.square) * s.square;
  // Detection levels of strengths 0, 25 and 50. (At the most sensitive levels the detector's
  // boost for dark brackets, meant for the toe of real camera curves, flags the shadows of these
  // pure-gamma renders.)
  for (float level : {160.0f, 100.0f, 70.0f}) {
    Detection still = Detect(s.still, 3, w, h, s.ev, level);
    ASSERT_EQ(still.rc, static_cast<int>(pixels));
    EXPECT_EQ(CountMarked(still.mask, pixels), 0u) << level;
  }
  Detection d = Detect(s.moving, 3, w, h, s.ev, 70.0f);
  size_t inside = 0;
  for (const auto &pl : s.places) {
    const size_t m = MarkedInSquare(d.mask, w, pl.first, pl.second, s.square);
    EXPECT_GT(m, area * 9 / 10) << pl.first << "," << pl.second;
    inside += m;
  }
  // Outside the squares, only the smoothing's spill around them (a few pixels wide).
  const size_t outside = CountMarked(d.mask, pixels) - inside;
  EXPECT_LT(outside, 3 * area);
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) {
      bool near = false;
      for (const auto &pl : s.places)
        near |= x >= pl.first - 16 && x < pl.first + s.square + 16 && y >= pl.second - 16 && y < pl.second + s.square + 16;
      if (!near) {
        ASSERT_FALSE(Marked(d.mask, static_cast<size_t>(y) * w + x)) << x << "," << y;
      }
    }
}

TEST(GhostDetect, SameMaskWhateverTheBracketOrderDepthOrSampleOrder) {
  VANTELO_REQUIRE_DATA(merge_test::BracketPath("OldHouse", 1));
  const Scene s = MakeScene();
  const int w = s.photo.w, h = s.photo.h;
  const size_t img = static_cast<size_t>(w) * h * 3;
  const Detection base = Detect(s.moving, 3, w, h, s.ev, 100.0f);
  ASSERT_GT(CountMarked(base.mask, static_cast<size_t>(w) * h), 0u);

  // Brightest first.
  std::vector<unsigned char> reversed;
  for (int k = 2; k >= 0; --k) reversed.insert(reversed.end(), s.moving.begin() + k * img, s.moving.begin() + (k + 1) * img);
  EXPECT_EQ(Detect(reversed, 3, w, h, {4.0f, 1.0f, 0.25f}, 100.0f).mask, base.mask);

  // 16-bit samples: colours and luminance come from the high bytes.
  std::vector<unsigned char> wide(s.moving.size() * 2);
  for (size_t i = 0; i < s.moving.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(s.moving[i] << 8 | (i * 7 & 0xFF));  // low bytes are noise
    std::memcpy(&wide[2 * i], &v, 2);
  }
  EXPECT_EQ(Detect(wide, 3, w, h, s.ev, 100.0f, -1.0f, 16).mask, base.mask);

  // BGR samples with the order flag set: the colours and luminance of the comparison follow the
  // flag; the brightness codes behind the luminance limits are measured as for RGB (the flag does
  // not reach them), which may move a few pixels at the limits.
  std::vector<unsigned char> bgr = s.moving;
  for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  const Detection swapped = Detect(bgr, 3, w, h, s.ev, 100.0f, -1.0f, 8, 1);
  size_t differing = 0;
  for (size_t n = 0; n < static_cast<size_t>(w) * h; ++n) differing += Marked(swapped.mask, n) != Marked(base.mask, n);
  EXPECT_LT(differing, static_cast<size_t>(w) * h / 200);
  // Without the flag, the same BGR data would be read with red and blue exchanged.
  const Detection unflagged = Detect(bgr, 3, w, h, s.ev, 100.0f);
  size_t differingUnflagged = 0;
  for (size_t n = 0; n < static_cast<size_t>(w) * h; ++n) differingUnflagged += Marked(unflagged.mask, n) != Marked(base.mask, n);
  EXPECT_GT(differingUnflagged, 10 * differing + 100);
}

TEST(GhostDetect, RealBrackets) {
  // OldHouse is a registered set of a still scene: nothing is marked but the strips along the
  // border that the registration shifted. SeaRock has water moving between the shots.
  struct Expect {
    const char *scene;
    size_t interiorMin, interiorMax;
  };
  const Expect cases[] = {{"OldHouse", 0, 0}, {"SeaRock", 50000, 300000}};
  for (const Expect &c : cases) {
    for (int k = 0; k < 3; ++k) VANTELO_REQUIRE_DATA(merge_test::BracketPath(c.scene, k));
    Image set;
    ASSERT_TRUE(merge_test::LoadBrackets(c.scene, &set));
    std::vector<float> ev(3, 0.0f);
    Detection d = Detect(set.px, 3, set.w, set.h, ev, 100.0f, 0.0f);
    ASSERT_EQ(d.rc, set.w * set.h);
    const int border = 16;
    size_t interior = 0;
    for (int y = border; y < set.h - border; ++y)
      for (int x = border; x < set.w - border; ++x) interior += Marked(d.mask, static_cast<size_t>(y) * set.w + x);
    EXPECT_GE(interior, c.interiorMin) << c.scene;
    EXPECT_LE(interior, c.interiorMax) << c.scene;
  }
}

// The mask is built in row bands: 1, 3 and 8 threads give the same bytes, on real brackets
// (SeaRock's moving water, cropped to odd sizes and whole) and on small sets smaller than the
// band count, 8 and 16 bits, over a mask whose earlier bits are kept.
TEST(GhostDetect, SameMaskForEveryThreadCount) {
  struct Case {
    std::string name;
    int w, h, bps;
    std::vector<unsigned char> set;
  };
  std::vector<Case> cases;
  {
    std::mt19937 rng(7);
    for (const auto &wh : {std::pair<int, int>{5, 3}, std::pair<int, int>{37, 29}}) {
      std::vector<unsigned char> set(static_cast<size_t>(3) * wh.first * wh.second * 3);
      for (auto &b : set) b = static_cast<unsigned char>(rng() & 255);
      cases.push_back({"random " + std::to_string(wh.first), wh.first, wh.second, 8, set});
      std::vector<unsigned char> wide(set.size() * 2);
      for (size_t i = 0; i < set.size(); ++i) {
        const uint16_t v = static_cast<uint16_t>(set[i] * 257);
        std::memcpy(&wide[2 * i], &v, 2);
      }
      cases.push_back({"random16 " + std::to_string(wh.first), wh.first, wh.second, 16, wide});
    }
  }
  if (vantelo_test::HaveData(merge_test::BracketPath("SeaRock", 2))) {
    Image full;
    ASSERT_TRUE(merge_test::LoadBrackets("SeaRock", &full));
    const Image crop = merge_test::CropSet(full, 3, 9, 5, std::min(full.w - 9, 613), std::min(full.h - 5, 401));
    cases.push_back({"SeaRock crop", crop.w, crop.h, 8, crop.px});
    cases.push_back({"SeaRock", full.w, full.h, 8, full.px});
  }
  for (const Case &c : cases) {
    std::vector<unsigned char> first;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(c.name + " threads " + std::to_string(threads));
      std::vector<float> ev(3, 0.0f);
      std::vector<unsigned char> mask((static_cast<size_t>(c.w) * c.h + 7) / 8, 0x11);
      const float params[1] = {60.0f};
      ASSERT_EQ(vl_internal::GhostDetect(threads, params, 3, c.w, c.h, 3, c.bps, 0.0f, 0, ev.data(), c.set.data(),
                                         mask.data()),
                static_cast<int>(8 * mask.size()));
      if (threads == 1) first = mask;
      else EXPECT_TRUE(mask == first);
    }
    EXPECT_GT(CountMarked(first, static_cast<size_t>(c.w) * c.h), 0u);
  }
}

}  // namespace
