// ca_correct on a real photograph with a synthetic lateral aberration in every layout, on images
// without edges, in the mask-picture mode, and with bad arguments; the channel loading and
// saving it is built on.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "defringe_testtools.h"
#include "vantelo-defringe.h"

namespace {

using catest::Image;

const char kPhoto[] = "brackets/merianos/OldHouse/OldHouse2.jpg";
// Red enlarged and blue reduced by half a percent: about 3 pixels at the corners of the photo.
constexpr float kRedScale = 0.005f, kBlueScale = -0.005f;

// Exactly sized, 4-byte aligned heap block, so that the address sanitizer sees any overrun.
struct Block {
  explicit Block(size_t n, unsigned char fill = 0) : size(n), p(static_cast<unsigned char *>(std::malloc(n))) {
    std::memset(p, fill, n);
  }
  ~Block() { std::free(p); }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  size_t size;
  unsigned char *p;
};

size_t OutBytes(const Image &img) {
  return std::max((size_t)img.bpr * img.h, (size_t)4 * img.w * img.h);
}

size_t WorkBytes(int w, int h) {
  const size_t n = (size_t)w * h;
  return 3 * n * sizeof(float) + std::max((w + n) * sizeof(float), n * sizeof(float) + n);
}

// Runs ca_correct into an exactly sized output; returns the result code.
int Correct(const Image &in, std::vector<unsigned char> *out, bool withWork = false, int debugMode = 0) {
  Block o(OutBytes(in));
  std::unique_ptr<Block> work(withWork ? new Block(WorkBytes(in.w, in.h), 0x5a) : nullptr);
  const int rc = ca_correct(in.w, in.h, in.bpr, in.bps, work ? reinterpret_cast<char *>(work->p) : nullptr,
                            in.px.data(), debugMode, o.p);
  out->assign(o.p, o.p + o.size);
  return rc;
}

// Bytes of channel ch (for RGBE: plane ch, 3 = exponents) of two images of one layout are equal.
bool SameChannel(const Image &a, const unsigned char *b, int ch) {
  const size_t bytes = a.bps == 16 ? 2 : 1;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      const size_t off = a.bps == 32 ? (size_t)y * 4 * a.w + (size_t)ch * a.w + x
                                     : (size_t)y * a.bpr + (3 * (size_t)x + ch) * bytes;
      if (std::memcmp(&a.px[off], b + off, bytes) != 0) return false;
    }
  return true;
}

class PhotoCorrection : public ::testing::TestWithParam<int> {};

// The misregistration of red and blue against green, measured independently, shrinks to a small
// part of the synthetic one; green (and the exponents) are the input's, bit for bit; the same
// input gives the same bytes with and without the caller's scratch.
TEST_P(PhotoCorrection, RemovesMostOfASyntheticLateralAberration) {
  VANTELO_REQUIRE_DATA(kPhoto);
  catest::Planes planes;
  ASSERT_TRUE(catest::LoadAberrated(kPhoto, kRedScale, kBlueScale, &planes));
  const int bps = GetParam();
  const Image in = bps == 32 ? catest::Rgbe(planes) : catest::Interleaved(planes, bps);
  ASSERT_FALSE(in.px.empty());

  std::vector<unsigned char> out, again;
  ASSERT_EQ(Correct(in, &out), 1);
  ASSERT_EQ(Correct(in, &again, true), 1);
  EXPECT_TRUE(out == again) << "scratch of the caller changes the result";

  EXPECT_TRUE(SameChannel(in, out.data(), 1)) << "green changed";
  if (bps == 32) {
    EXPECT_TRUE(SameChannel(in, out.data(), 3)) << "exponents changed";
  }

  const auto gIn = catest::Channel(in, in.px.data(), 1);
  for (int ch : {0, 2}) {
    int usedBefore = 0, usedAfter = 0;
    const double before = catest::RadialScale(gIn, catest::Channel(in, in.px.data(), ch), in.w, in.h, &usedBefore);
    const double after = catest::RadialScale(gIn, catest::Channel(in, out.data(), ch), in.w, in.h, &usedAfter);
    const double made = ch == 0 ? kRedScale : kBlueScale;
    SCOPED_TRACE(testing::Message() << "channel " << ch << " scale before " << before << " (" << usedBefore
                                    << " windows), after " << after << " (" << usedAfter << " windows)");
    ASSERT_GE(usedBefore, 8);
    ASSERT_GE(usedAfter, 8);
    EXPECT_NEAR(before, made, 0.3 * std::fabs(made));  // the measure sees what was made
    EXPECT_LT(std::fabs(after), std::fabs(before) / 3);  // red ends near 5 %, blue near 20 %
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PhotoCorrection, ::testing::Values(8, 16, 32),
                         [](const testing::TestParamInfo<int> &i) { return "bps" + std::to_string(i.param); });

// Images without edges: nothing is measured, so nothing may move. The dark textures stay below
// the noise floor of the edge measure (which the uncorrected search answered with a 7-pixel
// displacement); the uniform image has no gradient at all.
TEST(CaCorrect, LeavesImagesWithoutEdgesUnchanged) {
  struct Case {
    int bps, w, h;
    bool uniform;
  };
  for (const Case c : {Case{8, 120, 90, false}, Case{16, 97, 64, false}, Case{32, 80, 60, true}, Case{8, 40, 40, true}}) {
    SCOPED_TRACE(testing::Message() << "bps " << c.bps << " uniform " << c.uniform);
    Image in;
    in.w = c.w;
    in.h = c.h;
    in.bps = c.bps;
    in.bpr = c.bps == 32 ? 4 * c.w : 3 * c.w * (c.bps / 8);
    in.px.assign((size_t)in.bpr * c.h, 0);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          // Dark texture: at most 30 (8 bits) or 1200 (16 bits), below the floor of the edge measure.
          const double t = 0.5 + 0.5 * std::sin(x / (3.0 + ch) + 0.7 * ch) * std::cos(y / 4.0);
          if (c.bps == 32) {
            unsigned char *row = &in.px[(size_t)y * 4 * c.w];
            row[ch * c.w + x] = 200;
            row[3 * c.w + x] = 130;
          } else if (c.bps == 16) {
            const uint16_t v = (uint16_t)(c.uniform ? 30000 : std::lround(1200 * t));
            std::memcpy(&in.px[(size_t)y * in.bpr + (3 * (size_t)x + ch) * 2], &v, 2);
          } else {
            in.px[(size_t)y * in.bpr + 3 * (size_t)x + ch] = (unsigned char)(c.uniform ? 180 : std::lround(30 * t));
          }
        }
    std::vector<unsigned char> out;
    ASSERT_EQ(Correct(in, &out), 1);
    for (int ch = 0; ch < (c.bps == 32 ? 4 : 3); ++ch) EXPECT_TRUE(SameChannel(in, out.data(), ch)) << "channel " << ch;
  }
}

// The smallest accepted sizes and a few just above them run inside the planes (the address
// sanitizer checks); below them the call is refused before anything is written.
TEST(CaCorrect, SmallImagesRunInsideThePlanesOrAreRefused) {
  std::mt19937 rng(7);
  for (const auto &wh : std::vector<std::pair<int, int>>{{17, 17}, {17, 40}, {31, 24}, {33, 33}, {16, 40}, {40, 16}}) {
    for (int bps : {8, 16, 32}) {
      Image in;
      in.w = wh.first;
      in.h = wh.second;
      in.bps = bps;
      in.bpr = bps == 32 ? 4 * in.w : 3 * in.w * (bps / 8);
      in.px.resize((size_t)in.bpr * in.h);
      for (auto &b : in.px) b = (unsigned char)(rng() % 256);
      if (bps == 32)
        for (int y = 0; y < in.h; ++y) std::memset(&in.px[(size_t)y * 4 * in.w + 3 * in.w], 140, in.w);
      std::vector<unsigned char> out;
      const bool small = in.w < 17 || in.h < 17;
      Block o(OutBytes(in), 0xab);
      EXPECT_EQ(ca_correct(in.w, in.h, in.bpr, bps, nullptr, in.px.data(), 0, o.p), small ? VL_ERR_SMALL : 1)
          << in.w << "x" << in.h << " bps " << bps;
      if (small) {
        for (size_t i = 0; i < o.size; ++i) ASSERT_EQ(o.p[i], 0xab);
      }
    }
  }
}

TEST(CaCorrect, RefusesBadArguments) {
  const int w = 32, h = 24;
  std::vector<unsigned char> in((size_t)4 * w * h * 2, 100);
  Block o(8 * w * h);
  struct Case {
    int w, h, bpr, bps, code;
    const unsigned char *in;
    unsigned char *out;
  };
  const Case cases[] = {
      {w, h, 3 * w, 8, VL_ERR_ARG, nullptr, o.p},
      {w, h, 3 * w, 8, VL_ERR_ARG, in.data(), nullptr},
      {0, h, 3 * w, 8, VL_ERR_ARG, in.data(), o.p},
      {w, -3, 3 * w, 8, VL_ERR_ARG, in.data(), o.p},
      {VL_CA_MAX_SIDE + 1, h, 3 * w, 8, VL_ERR_ARG, in.data(), o.p},
      {w, h, 3 * w, 12, VL_ERR_FORMAT, in.data(), o.p},
      {w, h, 3 * w - 1, 8, VL_ERR_ARG, in.data(), o.p},
      {w, h, 6 * w - 2, 16, VL_ERR_ARG, in.data(), o.p},
      {w, h, 3 * w, 8, VL_ERR_ARG, in.data(), o.p + 1},  // output not aligned for its float scratch
      {16, h, 3 * 16, 8, VL_ERR_SMALL, in.data(), o.p},
      {w, 16, 3 * w, 8, VL_ERR_SMALL, in.data(), o.p},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ca_correct(c.w, c.h, c.bpr, c.bps, nullptr, c.in, 0, c.out), c.code)
        << c.w << "x" << c.h << " bpr " << c.bpr << " bps " << c.bps;
}

// The mask picture takes 6 bytes a pixel: drawn when the declared rows hold it, refused (and
// nothing written) when the output is only the 4 bytes a pixel the command line provides.
TEST(CaCorrect, MaskPictureOnlyWhenTheOutputHoldsIt) {
  VANTELO_REQUIRE_DATA(kPhoto);
  catest::Planes planes;
  ASSERT_TRUE(catest::LoadAberrated(kPhoto, 0.0f, 0.0f, &planes));
  const Image sixteen = catest::Interleaved(planes, 16);
  const Image rgbe = catest::Rgbe(planes);
  const size_t pixels = (size_t)sixteen.w * sixteen.h;

  std::vector<unsigned char> out;
  ASSERT_EQ(Correct(sixteen, &out, false, 1), 1);
  size_t dark = 0;
  bool grey = true;
  for (size_t i = 0; i < pixels; ++i) {
    uint16_t s[3];
    std::memcpy(s, &out[i * 6], 6);
    grey = grey && s[0] == s[1] && s[1] == s[2];
    dark += s[0] < 65535;
  }
  EXPECT_TRUE(grey);
  EXPECT_GT(dark, pixels / 200);
  EXPECT_LE(dark, (size_t)VL_CA_MASK_CAPACITY);

  Block small(4 * pixels, 0xab);
  EXPECT_EQ(ca_correct(rgbe.w, rgbe.h, 4 * rgbe.w, 32, nullptr, rgbe.px.data(), 1, small.p), VL_ERR_ARG);
  for (size_t i = 0; i < small.size; ++i) ASSERT_EQ(small.p[i], 0xab) << "written at " << i;

  Block wide(6 * pixels);
  EXPECT_EQ(ca_correct(rgbe.w, rgbe.h, 6 * rgbe.w, 32, nullptr, rgbe.px.data(), 1, wide.p), 1);
  uint16_t first;
  std::memcpy(&first, wide.p, 2);
  EXPECT_EQ(first, 65535);  // the outer ring is never part of the mask
}

// Loading then saving a channel gives back its samples in every layout; RGBE mantissas are
// rounded against the exponent already in the output and held to 0..255.
TEST(Channels, LoadAndSaveRoundTripAndClamp) {
  const int w = 19, h = 5;
  std::mt19937 rng(3);
  for (int bps : {8, 16, 32}) {
    SCOPED_TRACE(bps);
    const int bpr = bps == 32 ? 4 * w : 3 * w * (bps / 8) + 4;  // padded rows for 8/16 bits
    std::vector<unsigned char> img((size_t)bpr * h);
    for (auto &b : img) b = (unsigned char)(rng() % 256);
    if (bps == 32)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img[(size_t)y * 4 * w + 3 * w + x] = (unsigned char)(120 + (x + y) % 12);
    const int scaled = bps == 32 ? 136 - 131 : 0;
    float stats[4] = {-1, -1, -1, -1};
    std::vector<float> plane((size_t)w * h);
    std::vector<unsigned char> copy = img;
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_EQ(load_channel(ch, w, h, bpr, bps, scaled, 1, img.data(), stats, plane.data()), h);
      if (ch == 1 && bps == 32) {
        EXPECT_LE(stats[0], stats[1]);
        EXPECT_LE(stats[1], 255.0f * 256.0f);
      }
      std::vector<unsigned char> cleared = copy;
      save_channel(ch, w, h, bps == 16 ? bpr / 2 : bpr, bps, scaled, plane.data(), cleared.data());
      EXPECT_TRUE(cleared == img);
    }
    EXPECT_EQ(load_channel(0, w, h, bpr, 12, 0, 1, img.data(), stats, plane.data()), 0);
  }

  // RGBE: a slightly negative value gets mantissa 0, one beyond its exponent's reach 255, and a
  // pixel with exponent 0 keeps it (so it stays black whatever its mantissa).
  const int W = 3;
  std::vector<unsigned char> rgbe(4 * W, 0);
  rgbe[3 * W + 0] = 136;  // f = 2^8 with scaledTo15 0
  rgbe[3 * W + 1] = 136;
  rgbe[3 * W + 2] = 0;
  const float values[3] = {-0.3f, 1e9f, 500.0f};
  save_channel(0, W, 1, 4 * W, 32, 0, values, rgbe.data());
  EXPECT_EQ(rgbe[0], 0);
  EXPECT_EQ(rgbe[1], 255);
  EXPECT_EQ(rgbe[3 * W + 2], 0);
}

}  // namespace
