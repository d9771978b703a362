// The bracketed sets the processing tests run on: what each variant promises about its files.
#include "VanteloImaging/photoimage.h"

#include <gtest/gtest.h>

#include <cmath>

#include "stepharness.h"

using namespace VanteloImaging;
using namespace stepharness;

TEST(Fixtures, VariantsCarryWhatTheyPromise) {
  for (int bits : {8, 16})
    for (int width : {320, 317}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << width << " wide");
      for (Variant v : {Variant::Exif, Variant::NoExif, Variant::FirstNoExposure, Variant::Grey}) {
        const auto files = BracketSet(bits, width, v);
        ASSERT_EQ(files.size(), 3u);
        for (size_t i = 0; i < files.size(); ++i) {
          PhotoImage p(files[i], false);
          EXPECT_EQ(p.GetWidth(), unsigned(width));
          EXPECT_EQ(p.GetHeight(), unsigned(FixtureHeight(width)));
          EXPECT_EQ(p.GetBitsPerSample(), unsigned(bits));
          EXPECT_EQ(p.GetSamplesPerPixel(), v == Variant::Grey ? 1u : 3u);
          const auto &exif = p.GetExifBuffer();
          // Elements 0 and 1 are the exposure time's numerator and denominator. The emptiness test
          // must come first because it guards the indexing, and a zero in either element counts as
          // no exposure, which also keeps the division below from dividing by zero.
          const bool exposure = !exif.empty() && exif[0] != 0 && exif[1] != 0;
          const bool expected = v == Variant::Exif || v == Variant::Grey ||
                                (v == Variant::FirstNoExposure && i > 0);
          EXPECT_EQ(exposure, expected) << files[i];
          if (exposure) {  // 1/240, 1/60, 1/15 s
            // The shift gives 1, 4 and 16, so after the division by 4 the middle file gets 1/60 s
            // and its neighbours lie two stops either side: for i = 2, 16 / 4 / 60 = 1/15.
            EXPECT_NEAR(double(exif[0]) / exif[1], (1 / 60.0) * (1 << (2 * i)) / 4, 1e-4);
          }
        }
      }
    }
}

TEST(Fixtures, MovedSquareSitsWhereDeclared) {
  const auto files = BracketSet(8, 320, Variant::MovedSquare);
  for (int shot = 0; shot < 3; ++shot) {
    PhotoImage p(files[size_t(shot)], true);
    const auto &b = *p.GetImageBuffer();
    const Square s = SquareOf(shot);
    // Display layout, blue first; the square is grey, so every sample is alike inside it.
    const size_t at = size_t(s.y + s.side / 2) * p.GetRowStride() + size_t(s.x + s.side / 2) * 3;
    // Exposure scales linear light, so the EV factor is applied before the sRGB encoding; at -2 EV
    // the square has a quarter of its linear value.
    const double linear = SquareLinear * std::pow(2.0, SetEvs()[size_t(shot)]);
    EXPECT_NEAR(b[at], 255 * SrgbEncode(linear), 4) << "shot " << shot;
    EXPECT_EQ(b[at], b[at + 1]);
    EXPECT_EQ(b[at + 1], b[at + 2]);
  }
}

TEST(Fixtures, ReferenceSceneMatchesTheMiddleShot) {
  const auto &scene = ReferenceScene(320);
  PhotoImage p(BracketSet(16, 320, Variant::Exif)[1], true);
  const auto *px = reinterpret_cast<const uint16_t *>(p.GetImageBuffer()->data());
  double worst = 0;
  for (int y = 0; y < 213; y += 7)
    for (int x = 0; x < 320; x += 7) {
      // The scene is packed red first without row padding, while the photo is blue first with
      // padded rows, hence the + 2 and the row stride, which counts 16-bit samples here, not
      // bytes.
      const double v = scene[(size_t(y) * 320 + x) * 3];  // red
      worst = std::max(worst, std::abs(px[size_t(y) * p.GetRowStride() + size_t(x) * 3 + 2] / 65535.0 - SrgbEncode(v)));
    }
  EXPECT_LT(worst, 0.01);
}
