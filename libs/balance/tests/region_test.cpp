// Region copies between bitmaps of one kind and whole-bitmap fills.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;

// Every byte of the bitmap's block, padding included.
std::vector<unsigned char> Block(const void* pData, int pStride, int pHeight) {
  // Comparing two such snapshots also catches a write that lands in the padding, which a
  // pixel-by-pixel comparison would miss.
  const unsigned char* p = static_cast<const unsigned char*>(pData);
  return std::vector<unsigned char>(p, p + static_cast<size_t>(pStride) * pHeight);
}

// Neighbouring bytes differ by 1, pixels by 3 and rows by 7, so a copy that is off by a channel, a
// pixel or a row gives other values. Padding is left alone, and larger sums wrap to a byte.
void Number(cBitmapBGR8& b, int seed) {
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int i = 0; i < 3 * b.GetWidth(); ++i) b.GetBGR8()[y * b.GetStride() + i] = static_cast<unsigned char>(seed + 7 * y + i);
}

TEST(RegionCopy, WholeBitmapAndSubRegions) {
  // 6 x 5 into 9 x 7: the strides differ (8 and 12 pixels of padding-rounded rows).
  cBitmapBGR8 src(6, 5, eColorSpaceID_sRGB), dst(9, 7, eColorSpaceID_AdobeRGB98);
  // The strides are 24 and 36 bytes. Were they equal, one block copy would pass the test and the
  // row stepping would go unproven.
  ASSERT_NE(src.GetStride(), dst.GetStride());
  Number(src, 1);
  // With seed 1 the source bytes run from 1 to 46, so 0xEE cannot be mistaken for a copied value.
  std::memset(dst.GetBGR8(), 0xEE, static_cast<size_t>(dst.GetStride()) * dst.GetHeight());
  // The four coordinates are source x and y, then destination x and y; width and height come last.
  cImageUtils::Copy(&src, &dst, 0, 0, 0, 0, 6, 5);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < dst.GetStride(); ++x) {
      const unsigned char got = dst.GetBGR8()[y * dst.GetStride() + x];
      // Here x counts bytes and not pixels: 6 pixels of 3 bytes end at byte 18. The else branch
      // covers the pixels to the right, the rows below and the padding.
      if (y < 5 && x < 18)
        ASSERT_EQ(got, src.GetBGR8()[y * src.GetStride() + x]) << x << "," << y;
      else
        ASSERT_EQ(got, 0xEE) << x << "," << y;
    }
  // The bytes are copied without conversion although the two colour spaces differ, and the
  // destination keeps its own.
  EXPECT_STREQ(dst.GetColorSpace()->GetName(), std::unique_ptr<cColorSpace>(new cColorSpace_AdobeRGB98())->GetName());

  // A 2 x 3 region from (3, 1) to (6, 4), and the last pixel alone.
  cImageUtils::Copy(&src, &dst, 3, 1, 6, 4, 2, 3);
  // Byte offsets are three times the pixel column: 18 for column 6, 9 for column 3, and 6 bytes
  // for 2 pixels.
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(0, std::memcmp(dst.GetBGR8() + (4 + r) * dst.GetStride() + 18, src.GetBGR8() + (1 + r) * src.GetStride() + 9, 6));
  // Both rectangles end exactly on the last column and row, which the range checks must still
  // accept.
  cImageUtils::Copy(&src, &dst, 5, 4, 8, 6, 1, 1);
  EXPECT_EQ(0, std::memcmp(dst.GetBGR8() + 6 * dst.GetStride() + 24, src.GetBGR8() + 4 * src.GetStride() + 15, 3));

  // Single-plane bitmaps.
  cBitmapY8 a(5, 3), b(5, 3);
  for (int i = 0; i < a.GetStride() * 3; ++i) a.GetImageData()[i] = static_cast<unsigned char>(i);
  std::memset(b.GetImageData(), 0, static_cast<size_t>(b.GetStride()) * 3);
  // The source starts one pixel in and one row down, hence the offsets stride + 1 and 2 * stride +
  // 4 for the two opposite corners of the 4 x 2 region. Column 4 of the target lies just past the
  // copy and stays 0.
  cImageUtils::Copy(&a, &b, 1, 1, 0, 0, 4, 2);
  EXPECT_EQ(b.GetImageData()[0], a.GetImageData()[a.GetStride() + 1]);
  EXPECT_EQ(b.GetImageData()[b.GetStride() + 3], a.GetImageData()[2 * a.GetStride() + 4]);
  EXPECT_EQ(b.GetImageData()[4], 0);
}

// Goes through the overload for the base class, which has to find the bit depth and hand over to
// the typed copy.
TEST(RegionCopy, SixteenBitThroughTheBaseClass) {
  cBitmapBGR16 src(5, 3, eColorSpaceID_ProPhotoRGB), dst(7, 4, eColorSpaceID_ProPhotoRGB);
  // The stride is in bytes, so it is halved to index 16-bit samples.
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 15; ++i)
      src.GetImageData()[y * src.GetStride() / 2 + i] = static_cast<unsigned short>(1000 * y + 257 * i);
  std::memset(dst.GetImageData(), 0, static_cast<size_t>(dst.GetStride()) * 4);
  cBitmapLDR* s = &src;
  cBitmapLDR* d = &dst;
  // Four pixels from column 1 end at the source's edge, 5, and three rows from row 1 end at the
  // destination's, 4. In samples that is 12 a row, from offset 3 to offset 6.
  cImageUtils::Copy(s, d, 1, 0, 2, 1, 4, 3);
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(dst.GetImageData()[(1 + r) * dst.GetStride() / 2 + 6 + i], src.GetImageData()[r * src.GetStride() / 2 + 3 + i]);
  // The sample just left of the copied region must still be 0.
  EXPECT_EQ(dst.GetImageData()[dst.GetStride() / 2 + 5], 0);
  // Has the same size and colour space as the 16-bit target, so the depth alone can cause the
  // refusal.
  cBitmapBGR8 eight(7, 4, eColorSpaceID_ProPhotoRGB);
  EXPECT_TM_THROW(cImageUtils::Copy(s, static_cast<cBitmapLDR*>(&eight), 0, 0, 0, 0, 1, 1), cArgumentException,
                  "Argument pSrcBGR and pDstBGR must have the same bit depth.");
  // The casts choose the overload; a bare nullptr would not say which bitmap type is meant.
  EXPECT_TM_THROW(cImageUtils::Copy(static_cast<const cBitmapLDR*>(nullptr), d, 0, 0, 0, 0, 1, 1),
                  cArgumentNullException, "Argument pSrcBGR cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Copy(s, static_cast<cBitmapLDR*>(nullptr), 0, 0, 0, 0, 1, 1), cArgumentNullException,
                  "Argument pDstBGR cannot be null.");
  // The typed checks still run behind the base class.
  EXPECT_TM_THROW(cImageUtils::Copy(s, d, 0, 0, 0, 0, 0, 1), cArgumentException,
                  "Argument pWidth must be greater than zero.");
}

// The checks run in a fixed order: width, height, source corner, source end, destination corner,
// destination end. Each row of the table breaks one of them while the earlier ones hold. With
// INT_MAX as an extent, 1 + INT_MAX would wrap to a negative end and slip through a plain sum
// test.
TEST(RegionCopy, RefusedRegionsWriteNothing) {
  cBitmapBGR8 src(6, 5, eColorSpaceID_sRGB), dst(4, 4, eColorSpaceID_sRGB);
  Number(src, 3);
  // The source bytes lie between 3 and 48, so a single one copied over 0x5A would change the
  // snapshot.
  std::memset(dst.GetBGR8(), 0x5A, static_cast<size_t>(dst.GetStride()) * 4);
  const std::vector<unsigned char> before = Block(dst.GetBGR8(), dst.GetStride(), 4);
  struct Case {
    int x, y, dx, dy, w, h;
    const char* message;
  } cases[] = {
      {0, 0, 0, 0, 0, 1, "Argument pWidth must be greater than zero."},
      {-1, 0, 0, 0, 0, 1, "Argument pWidth must be greater than zero."},  // the width comes first
      {0, 0, 0, 0, 1, 0, "Argument pHeight must be greater than zero."},
      {6, 0, 0, 0, 1, 1, "Top/Left corner of source rectangle is out of range."},
      {0, -1, 0, 0, 1, 1, "Top/Left corner of source rectangle is out of range."},
      {5, 0, 0, 0, 2, 1, "Bottom/Right corner of source rectangle is out of range."},
      {1, 1, 0, 0, INT_MAX, 1, "Bottom/Right corner of source rectangle is out of range."},
      {1, 1, 0, 0, 1, INT_MAX, "Bottom/Right corner of source rectangle is out of range."},
      {0, 0, -1, 0, 1, 1, "Top/Left corner of destination rectangle is out of range."},
      {0, 0, 0, 4, 1, 1, "Top/Left corner of destination rectangle is out of range."},
      {0, 0, 0, 0, 5, 1, "Bottom/Right corner of destination rectangle is out of range."},
      {0, 0, 3, 3, 1, 2, "Bottom/Right corner of destination rectangle is out of range."},
  };
  for (const Case& c : cases)
    EXPECT_TM_THROW(cImageUtils::Copy(&src, &dst, c.x, c.y, c.dx, c.dy, c.w, c.h), cArgumentException, c.message);
  // One comparison after all the refusals is enough: any write by any of them would still be
  // there.
  EXPECT_EQ(Block(dst.GetBGR8(), dst.GetStride(), 4), before);
  EXPECT_TM_THROW(cImageUtils::Copy(static_cast<const cBitmapBGR8*>(nullptr), &dst, 0, 0, 0, 0, 1, 1),
                  cArgumentNullException, "Argument pSrcBGR cannot be null.");
  cBitmapY8 y8(3, 3);
  // The message names the parameter of the overload that was called, pDstY8 here and pSrcBGR
  // above.
  EXPECT_TM_THROW(cImageUtils::Copy(&y8, static_cast<cBitmapY8*>(nullptr), 0, 0, 0, 0, 1, 1), cArgumentNullException,
                  "Argument pDstY8 cannot be null.");
  cBitmapBGR16 w16(3, 3, eColorSpaceID_sRGB);
  // The source rectangle fits the 3 x 3 bitmap, but one column further right it ends at 4, so the
  // destination check is the one that refuses.
  EXPECT_TM_THROW(cImageUtils::Copy(&w16, &w16, 0, 0, 1, 1, 3, 1), cArgumentException,
                  "Bottom/Right corner of destination rectangle is out of range.");
}

TEST(Fill, EveryPixelAndNoPadding) {
  // Width 17: one pixel past a 16-pixel block; the row is padded to 20 pixels.
  cBitmapBGR8 b8(17, 3, eColorSpaceID_sRGB);
  std::memset(b8.GetBGR8(), 0xEE, static_cast<size_t>(b8.GetStride()) * 3);
  // The arguments come in red, green, blue order while the bytes are stored blue first, so the 255
  // lands at offset 2 of each pixel.
  cImageUtils::Fill(&b8, 255, 0, 0);
  for (int y = 0; y < 3; ++y) {
    const unsigned char* row = b8.GetBGR8() + y * b8.GetStride();
    for (int x = 0; x < 17; ++x) {
      EXPECT_EQ(row[3 * x], 0);
      EXPECT_EQ(row[3 * x + 1], 0);
      EXPECT_EQ(row[3 * x + 2], 255);
    }
    // 17 pixels take 51 bytes; those from 51 to the stride of 60 are padding and keep their old
    // value.
    for (int i = 51; i < b8.GetStride(); ++i) EXPECT_EQ(row[i], 0xEE);
  }
  // The overload with a single value writes it to all three channels.
  cImageUtils::Fill(&b8, 9);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < b8.GetStride(); ++i) EXPECT_EQ(b8.GetBGR8()[y * b8.GetStride() + i], i < 51 ? 9 : 0xEE);

  cBitmapBGR16 b16(5, 2, eColorSpaceID_sRGB);
  cImageUtils::Fill(&b16, 1, 2, 3);
  EXPECT_EQ(b16.GetImageData()[0], 3);
  EXPECT_EQ(b16.GetImageData()[2], 1);
  cImageUtils::Fill(&b16, 60000);
  // Sample 14 is the last channel of the fifth pixel in the second row, so the fill reached the
  // very end. 60000 also exceeds what a signed 16-bit value can hold.
  EXPECT_EQ(b16.GetImageData()[b16.GetStride() / 2 + 14], 60000);

  cBitmapXYZ32 f(3, 2);
  cImageUtils::Fill(&f, 1.0f, 2.0f, 3.0f);
  // The stride is in bytes and is divided by 4 to step in floats. Offsets 6 to 8 are the last
  // pixel, stored in argument order, unlike the BGR bitmaps.
  const float* row1 = f.GetImageData() + f.GetStride() / 4;
  EXPECT_EQ(row1[6], 1.0f);
  EXPECT_EQ(row1[7], 2.0f);
  EXPECT_EQ(row1[8], 3.0f);
  cImageUtils::Fill(&f, 0.5f);
  EXPECT_EQ(row1[7], 0.5f);

  EXPECT_TM_THROW(cImageUtils::Fill(static_cast<cBitmapBGR8*>(nullptr), 1), cArgumentNullException,
                  "Argument pBGR cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Fill(static_cast<cBitmapBGR16*>(nullptr), 1, 2, 3), cArgumentNullException,
                  "Argument pBGR cannot be null.");
  EXPECT_TM_THROW(cImageUtils::Fill(static_cast<cBitmapXYZ32*>(nullptr), 1.0f), cArgumentNullException,
                  "Argument pXYZ32 cannot be null.");
}

}  // namespace
