// 1:1 display bitmaps of interleaved and RGBE images, the bottom-up bitmap, and what every
// routine does with arguments it cannot serve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "colour_testutil.h"

using namespace colour_test;

namespace {

// Pixel sample k of the small test image.
int Sample(int x, int y, int k) { return (x * 40 + y * 7 + k * 90 + 3) & 0xFF; }

// One image and the view onto it. The row stride is built from spp, imageW and padding, and counts
// samples, not bytes.
struct InterleavedCase {
  const char *name;
  int spp, bps, imageW, imageH, padding;  // padding: samples past the pixels of a row
  int viewW, viewH, viewX, viewY;
};

// The bitmap a 1:1 copy must give: each covered pixel shows its first three samples (the grey one
// three times), everything else the background.
std::vector<unsigned char> Expected1to1(const InterleavedCase &c) {
  // Starts as all background and packed without row padding, so it compares directly with
  // Bitmap::Pixels().
  std::vector<unsigned char> out(3 * static_cast<size_t>(c.viewW) * c.viewH, 196);
  for (int y = 0; y < c.viewH; ++y)
    for (int x = 0; x < c.viewW; ++x) {
      const int ix = c.viewX + x, iy = c.viewY + y;
      // A view pixel past the right or bottom edge keeps the background. For the 9 x 8 view at (3,
      // 2) of the 7 x 5 image, 4 x 3 pixels are covered and the other 60 stay 196.
      if (ix >= c.imageW || iy >= c.imageH) continue;
      // Samples keep their order here, sample 0 going to byte 0, unlike RGBE pixels, whose red
      // ends up in byte 2. A fourth sample is not looked at.
      for (int k = 0; k < 3; ++k)
        out[3 * (static_cast<size_t>(y) * c.viewW + x) + k] =
            static_cast<unsigned char>(Sample(ix, iy, c.spp == 1 ? 0 : k));
    }
  return out;
}

// Draws each case twice, through copyBitmapParts and through the view entry, and expects identical
// buffers. Refusals are tested in BadArguments; the odd views here, empty or starting past the
// image, must succeed with 1.
TEST(OneToOneCopy, ShowsTheFirstThreeSamplesOfEveryCoveredPixel) {
  const InterleavedCase cases[] = {
      {"rgb 8-bit, whole image", 3, 8, 7, 5, 0, 7, 5, 0, 0},
      {"rgb 8-bit, inner region", 3, 8, 7, 5, 2, 4, 3, 2, 1},
      {"rgba 8-bit, inner region (alpha dropped)", 4, 8, 7, 5, 1, 4, 3, 2, 1},
      {"rgba 8-bit, whole image", 4, 8, 7, 5, 0, 7, 5, 0, 0},
      {"grey 8-bit, view past the image", 1, 8, 7, 5, 3, 9, 8, 3, 2},
      {"rgb 16-bit, inner region", 3, 16, 7, 5, 2, 4, 3, 2, 1},
      {"rgba 16-bit, view past the image", 4, 16, 7, 5, 0, 8, 6, 1, 1},
      {"grey 16-bit, whole image", 1, 16, 7, 5, 1, 7, 5, 0, 0},
      {"origin past the image: all background", 3, 8, 7, 5, 0, 4, 3, 7, 5},
      {"empty view", 3, 8, 7, 5, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // For the 16-bit inner region this gives 3 * 7 + 2 = 23 samples, which is 46 bytes a row.
    const int stride = c.spp * c.imageW + c.padding;
    const auto image = c.bps == 8 ? MakeImage8(c.imageW, c.imageH, c.spp, stride, Sample)
                                  : MakeImage16(c.imageW, c.imageH, c.spp, stride, Sample);
    // Five spare bytes a row make the stride differ from the pixel width, so a routine that steps
    // by 3 * viewW lands on wrong pixels. The 0x5A fill differs from the background, so a skipped
    // pixel shows up as well.
    Bitmap bm(c.viewW, c.viewH, 3 * c.viewW + 5);
    ASSERT_EQ(copyBitmapParts(c.viewW, c.viewH, c.imageW, c.imageH, c.viewX, c.viewY, bm.stride,
                              stride, c.spp, c.bps, bm.data(), image.data()),
              1);
    EXPECT_EQ(bm.Pixels(), Expected1to1(c));
    EXPECT_TRUE(bm.GuardIntact());
    // The row padding of the bitmap is cleared with the rest.
    for (int y = 0; y < c.viewH; ++y) EXPECT_EQ(bm.Px(0, y)[3 * c.viewW + 4], 196);

    // The view entry at scale 1, with no profile, draws the same.
    Bitmap again(c.viewW, c.viewH, 3 * c.viewW + 5);
    // The previous origin 99, 99 must have no effect, because scale 1 redraws the whole view. The
    // null product table is accepted for the same reason: the 1:1 branch returns before the table
    // is checked.
    EXPECT_EQ(copyScaledBitmapFromBufferOptimized(c.viewW, c.viewH, c.imageW, c.imageH, again.stride,
                                                  stride, 1.0f, 0.f, c.spp, c.bps, 99, 99, c.viewX,
                                                  c.viewY, again.data(), image.data(), nullptr,
                                                  nullptr, nullptr, 0, ""),
              1);
    // Compares the full buffers, so padding and guard bytes must match too, not just the pixels.
    EXPECT_EQ(again.bytes, bm.bytes);
  }
}

// One RGBE pixel and the bytes (blue, green, red) it must show with an exposure.
struct HdrCase {
  const char *name;
  Rgbe px;
  float exposure;
  unsigned char b, g, r;
};

TEST(HdrCopy, ShowsMantissaTimesTwoToTheExponentTimes128OverExposure) {
  // A channel shows mantissa * 2^(exponent - 128), times 128 / exposure when the exposure is
  // positive, cut to an integer and held at 255. Mantissa 128 with exponent 129 is 256, and 256 *
  // 128 / 256 gives 128. At exposure 100 the factor is 1.28, so 200, 100 and 50 become 256,
  // clamped to 255, then 128 and 64.
  const HdrCase cases[] = {
      {"grey equal to the exposure shows 128", {128, 128, 128, 129}, 256.f, 128, 128, 128},
      {"grey 141 equal to the exposure shows 128", {141, 141, 141, 129}, 282.f, 128, 128, 128},
      {"half the exposure shows 64", {128, 128, 128, 128}, 256.f, 64, 64, 64},
      {"exposure 0: factor 1", {200, 100, 50, 128}, 0.f, 50, 100, 200},
      {"negative exposure: factor 1", {200, 100, 50, 128}, -3.f, 50, 100, 200},
      {"above 255 clamps", {200, 100, 50, 129}, 0.f, 100, 200, 255},
      {"exposure 100 scales by 1.28", {200, 100, 50, 128}, 100.f, 64, 128, 255},
      {"fractions are truncated", {3, 5, 7, 127}, 0.f, 3, 2, 1},
      {"exponent 0 is black", {200, 200, 200, 0}, 10.f, 0, 0, 0},
      {"tiny values are 0", {255, 255, 255, 100}, 0.f, 0, 0, 0},
  };
  const int n = static_cast<int>(std::size(cases));
  // All cases share one image of a single row, pixel i being case i. The planes therefore lie n
  // bytes apart, and a routine that reads a neighbouring pixel picks up another case's values.
  const auto image = MakeRgbe(n, 1, [&](int x, int) { return cases[x].px; });
  for (int i = 0; i < n; ++i) {
    const HdrCase &c = cases[i];
    SCOPED_TRACE(c.name);
    Bitmap bm(1, 1);
    // The view is one pixel wide with its origin at i. An image stride of 0 is accepted, since the
    // RGBE row layout follows from the image width.
    ASSERT_EQ(copyBitmapPartsHdr(1, 1, n, 1, i, 0, c.exposure, bm.stride, 0, bm.data(), image.data(),
                                 ExpLut().data()),
              1);
    EXPECT_EQ(bm.Px(0, 0)[0], c.b);
    EXPECT_EQ(bm.Px(0, 0)[1], c.g);
    EXPECT_EQ(bm.Px(0, 0)[2], c.r);
    // The same values, packed red, green, blue from the top byte.
    const uint32_t packed = static_cast<uint32_t>(
        getHdrPixels(i, n, 2 * n, 3 * n, c.exposure, image.data(), ExpLut().data()));
    // In a one-row image the green, blue and exponent planes start at n, 2 * n and 3 * n, the
    // offsets passed above. Channels 200, 100 and 50 pack to 0xC8643200 with the lowest byte 0.
    // The comparison is unsigned because a red of 128 or more sets the top bit.
    EXPECT_EQ(packed, static_cast<uint32_t>(c.r) << 24 | static_cast<uint32_t>(c.g) << 16 |
                          static_cast<uint32_t>(c.b) << 8);
  }
}

// The promise callers build on (a pixel whose value is the exposure shows mid-grey) holds for
// every normalised mantissa and any exponent, not only where single-precision rounding is kind.
TEST(HdrCopy, AnyPixelEqualToTheExposureShows128) {
  // The exponents run from values far below 1 to values far above 255, so the result must depend
  // on the ratio to the exposure and not on the size of either.
  for (int e : {100, 128, 129, 140, 160}) {
    // Pixel x has mantissa 128 + x, so the row covers 128 to 255, the mantissas with their top bit
    // set.
    const auto image = MakeRgbe(128, 1, [&](int x, int) {
      const auto m = static_cast<unsigned char>(128 + x);
      return Rgbe{m, m, m, static_cast<unsigned char>(e)};
    });
    for (int x = 0; x < 128; ++x) {
      // This is the pixel's own value and is exact in a float, because the mantissa needs just 8
      // bits: 141 with exponent 129 gives 282.
      const float exposure = std::ldexp(static_cast<float>(128 + x), e - 128);
      Bitmap bm(1, 1);
      ASSERT_EQ(copyBitmapPartsHdr(1, 1, 128, 1, x, 0, exposure, bm.stride, 0, bm.data(),
                                   image.data(), ExpLut().data()),
                1);
      // Results are truncated, so a product that rounds to slightly under 128 would show 127 and
      // fail here.
      EXPECT_EQ(bm.Px(0, 0)[0], 128) << "mantissa " << 128 + x << " exponent " << e;
    }
  }
}

TEST(HdrCopy, RegionUsesTheRowPlanarLayout) {
  // A 5 x 3 RGBE image whose channels differ, viewed from (1, 1) in a larger view.
  const auto image = MakeRgbe(5, 3, [](int x, int y) {
    // Red changes with both x and y, green with x and blue with y, so a mixed-up plane, row or
    // column gives a wrong byte. Exponent 128 and exposure 0 both mean a factor of 1, so the
    // mantissas appear unchanged.
    return Rgbe{static_cast<unsigned char>(10 * x + y), static_cast<unsigned char>(100 + x),
                static_cast<unsigned char>(200 + y), 128};
  });
  Bitmap bm(6, 3);
  // The image stride 12345 fits no row of this image; the call must still succeed and find its
  // rows 4 * 5 bytes apart.
  ASSERT_EQ(copyBitmapPartsHdr(6, 3, 5, 3, 1, 1, 0.f, bm.stride, 12345, bm.data(), image.data(),
                               ExpLut().data()),
            1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      const unsigned char *p = bm.Px(x, y);
      // From (1, 1) the 5 x 3 image covers 4 x 2 view pixels. View pixel (0, 0) is image pixel (1,
      // 1) and shows blue 201, green 101 and red 11.
      if (x < 4 && y < 2) {
        EXPECT_EQ(p[0], 200 + y + 1);
        EXPECT_EQ(p[1], 100 + x + 1);
        EXPECT_EQ(p[2], 10 * (x + 1) + y + 1);
      } else {
        EXPECT_EQ(p[0], 196);
        EXPECT_EQ(p[1], 196);
        EXPECT_EQ(p[2], 196);
      }
    }
  EXPECT_TRUE(bm.GuardIntact());
}

TEST(BottomUpBitmap, IsTheTopDownBitmapWithRowsReversed) {
  // One row has nothing to swap, four rows swap completely, and five leave the middle row in
  // place.
  for (int h : {1, 4, 5}) {
    SCOPED_TRACE(h);
    const int w = 3;
    const auto image = MakeImage8(w, h, 3, 3 * w, Sample);
    Bitmap top(w, h), bottom(w, h);
    ASSERT_EQ(copyBitmapParts(w, h, w, h, 0, 0, top.stride, 3 * w, 3, 8, top.data(), image.data()), 1);
    // The expected results are 0, 2 and 2, the number of swapped pairs. Both tables are null,
    // which a 1:1 interleaved image allows.
    EXPECT_EQ(createDibDrawableBitmap(w, h, 3 * w, bottom.stride, 3, 8, 0.f, nullptr, nullptr,
                                      nullptr, 0, nullptr, image.data(), bottom.data()),
              h / 2);
    // The stride is 12 for 9 bytes of pixels, so this also compares the 3 padding bytes of a row.
    for (int y = 0; y < h; ++y)
      EXPECT_EQ(0, std::memcmp(bottom.Px(0, y), top.Px(0, h - 1 - y), bottom.stride)) << "row " << y;
  }
}

TEST(ClearBitmap, FillsRowsTimesStrideBytesWith196) {
  // A row has 6 pixel bytes and 2 of padding; all 24 bytes must be filled, and the guard after
  // them left alone.
  Bitmap bm(2, 3, 8);
  clearBitmap(3, 8, bm.data());
  for (int i = 0; i < 24; ++i) EXPECT_EQ(bm.bytes[i], 196);
  EXPECT_TRUE(bm.GuardIntact());
  clearBitmap(-1, 8, bm.data());  // nothing, no crash
  // A null bitmap must be ignored as well; there is no return value to check, so the test is that
  // the call comes back.
  clearBitmap(3, 8, nullptr);
}

// Arguments no routine can serve are refused with a code before anything is written.
TEST(BadArguments, AreRefusedWithACodeAndTheBitmapUntouched) {
  // One buffer of 8 * 8 * 4 = 256 bytes serves as the image of all the cases, whatever layout a
  // call claims for it.
  const auto img = MakeImage8(8, 8, 4, 32, Sample);
  const unsigned char *T = ProductTable().data();
  const float *L = ExpLut().data();
  // The call receives its bitmap as an argument, so the loop below can give each case a fresh one.
  struct Case {
    const char *name;
    int expected;
    std::function<int(unsigned char *)> call;
  };
  // The codes sort by cause: -1 for null pointers, negative origins and unusable scales, -2 for
  // sample counts and depths, -3 for sizes and strides. Several strides miss the limit by one,
  // such as 11 where four pixels need 12, or 31 where eight of four samples need 32. The scaled
  // view entry cases pass previousY 1 and viewY 0, a scroll of one row, so a bitmap moved before
  // the checks would be noticed.
  const Case cases[] = {
      {"null bitmap", -1, [&](unsigned char *) { return copyBitmapParts(4, 4, 8, 8, 0, 0, 12, 24, 3, 8, nullptr, img.data()); }},
      {"null image", -1, [&](unsigned char *b) { return copyBitmapParts(4, 4, 8, 8, 0, 0, 12, 24, 3, 8, b, nullptr); }},
      {"negative origin", -1, [&](unsigned char *b) { return copyBitmapParts(4, 4, 8, 8, -1, 0, 12, 24, 3, 8, b, img.data()); }},
      {"negative view", -3, [&](unsigned char *b) { return copyBitmapParts(4, -4, 8, 8, 0, 0, 12, 24, 3, 8, b, img.data()); }},
      {"empty image", -3, [&](unsigned char *b) { return copyBitmapParts(4, 4, 0, 8, 0, 0, 12, 24, 3, 8, b, img.data()); }},
      {"bitmap stride below 3 per pixel", -3, [&](unsigned char *b) { return copyBitmapParts(4, 4, 8, 8, 0, 0, 11, 24, 3, 8, b, img.data()); }},
      {"image stride below the pixels", -3, [&](unsigned char *b) { return copyBitmapParts(4, 4, 8, 8, 0, 0, 12, 31, 4, 8, b, img.data()); }},
      {"16-bit stride in samples below the pixels", -3, [&](unsigned char *b) { return copyBitmapParts16Bits(4, 4, 8, 4, 0, 0, 12, 23, 3, b, img.data()); }},
      {"two samples per pixel", -2, [&](unsigned char *b) { return copyBitmapParts8Bits(4, 4, 8, 8, 0, 0, 12, 24, 2, b, img.data()); }},
      {"12 bits per sample", -2, [&](unsigned char *b) { return copyBitmapParts(4, 4, 8, 8, 0, 0, 12, 24, 3, 12, b, img.data()); }},
      {"hdr without exponent table", -1, [&](unsigned char *b) { return copyBitmapPartsHdr(4, 4, 8, 2, 0, 0, 1.f, 12, 0, b, img.data(), nullptr); }},
      {"hdr huge image side", -3, [&](unsigned char *b) { return copyBitmapPartsHdr(4, 4, 1 << 25, 1, 0, 0, 1.f, 12, 0, b, img.data(), L); }},
      {"scaled: zero scale", -1, [&](unsigned char *b) { return copyScaledBitmapFromBuffer(4, 4, 8, 8, 12, 24, 0.f, 3, 8, 0, 0, b, img.data(), T); }},
      {"scaled: NaN scale", -1, [&](unsigned char *b) { return copyScaledBitmapFromBuffer(4, 4, 8, 8, 12, 24, NAN, 3, 8, 0, 0, b, img.data(), T); }},
      {"scaled: infinite scale", -1, [&](unsigned char *b) { return copyScaledBitmapFromBuffer(4, 4, 8, 8, 12, 24, INFINITY, 3, 8, 0, 0, b, img.data(), T); }},
      {"scaled: denormal scale", -1, [&](unsigned char *b) { return copyScaledBitmapFromBuffer(4, 4, 8, 8, 12, 24, 1e-45f, 3, 8, 0, 0, b, img.data(), T); }},
      {"scaled: no product table", -1, [&](unsigned char *b) { return copyScaledBitmapFromBuffer(4, 4, 8, 8, 12, 24, 0.5f, 3, 8, 0, 0, b, img.data(), nullptr); }},
      {"scaled: negative origin", -1, [&](unsigned char *b) { return copyScaledBitmapFromBuffer16bits(4, 4, 8, 4, 12, 24, 0.5f, 3, 0, -2, b, img.data(), T); }},
      {"scaled hdr: stride too small", -3, [&](unsigned char *b) { return copyScaledBitmapFromBufferHdr(4, 4, 8, 2, 10, 0, 2.f, 1.f, 0, 0, b, img.data(), T, L); }},
      {"older copy: stride too small", -3, [&](unsigned char *b) { return copyScaledBitmapFromBufferUnOptimized(4, 4, 8, 8, 12, 23, 0.5f, 0, 0, b, img.data()); }},
      {"older copy: no product table", -1, [&](unsigned char *b) { return copyScaledBitmapFromBufferTest2(4, 4, 8, 8, 12, 24, 0.5f, 0, 0, b, img.data(), nullptr); }},
      {"view entry, scaled: bad stride", -3, [&](unsigned char *b) { return copyScaledBitmapFromBufferOptimized(4, 4, 8, 8, 12, 2, 0.5f, 0.f, 3, 8, 0, 1, 0, 0, b, img.data(), T, nullptr, nullptr, 0, ""); }},
      {"view entry, scaled: no table", -1, [&](unsigned char *b) { return copyScaledBitmapFromBufferOptimized(4, 4, 8, 8, 12, 24, 0.5f, 0.f, 3, 8, 0, 1, 0, 0, b, img.data(), nullptr, nullptr, nullptr, 0, ""); }},
      {"view entry, 1:1: five samples", -2, [&](unsigned char *b) { return copyScaledBitmapFromBufferOptimized(4, 4, 8, 6, 12, 40, 1.f, 0.f, 5, 8, 0, 0, 0, 0, b, img.data(), T, nullptr, nullptr, 0, ""); }},
      {"bottom-up: negative height", -3, [&](unsigned char *b) { return createDibDrawableBitmap(4, -4, 24, 12, 3, 8, 0.f, T, nullptr, nullptr, 0, nullptr, img.data(), b); }},
      {"profile conversion: stride too small", -3, [&](unsigned char *b) { return transformThruColorProfile(4, 4, 3, 11, b, b, img.data(), 10, "/x"); }},
      {"profile conversion: null input", -1, [&](unsigned char *b) { return transformThruColorProfile(4, 4, 3, 12, b, nullptr, img.data(), 10, "/x"); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A valid 4 x 4 target with no padding, so a refusal comes from the arguments of the case and
    // not from the buffer.
    Bitmap bm(4, 4, 12);
    const auto before = bm.bytes;
    EXPECT_EQ(c.call(bm.data()), c.expected);
    // The saved copy includes the 64 guard bytes, so a write past the last row fails here too.
    EXPECT_EQ(bm.bytes, before);
  }
}

}  // namespace
