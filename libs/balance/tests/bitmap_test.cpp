// Bitmap classes: storage geometry, construction failures, copies in and out, grey bitmaps,
// colour-space ownership, float and tiled bitmaps.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"

namespace {

using namespace TmEngine;

// Checks how the bitmap classes lay out, own, copy and convert their pixels, including the exact
// text of the exceptions they raise. Rows are padded to a multiple of four pixels and blocks to a
// multiple of four rows, and many tests index raw memory with strides that follow from this.
// Sentinel bytes around the pixels show that a copy stops where it must. The probe classes give
// access to the tile arrays, and FakeLDR12 supplies a bit depth the grey conversion has no path
// for. Some checks on memory size and release only bite in a sanitizer build.
const eColorSpaceID kSRGB = eColorSpaceID_sRGB;

// Puts the allocation hook back to -1 when the test's scope ends, even if an unexpected exception
// leaves it. Without this an armed failure could strike an allocation in a later test.
struct FailureHookReset {
  ~FailureHookReset() { cMemUtils::FailAllocationAfter(-1); }
};

// Rounds up to the next multiple of 4: 3 becomes (3 + 3) & ~3 = 4, 1001 becomes 1004, and 4 stays
// 4.
int PaddedRows(int pHeight) { return (pHeight + 3) & ~3; }

// Exposes the tiles of the tiled classes.
struct U16TProbe : cBitmapU16T {
  using cBitmapU16T::cBitmapU16T;
  void** Tiles() const { return fTiles; }
};
struct XYZ32TProbe : cBitmapXYZ32T {
  using cBitmapXYZ32T::cBitmapXYZ32T;
  void** Tiles() const { return fTiles; }
};

// An LDR bitmap of a depth that no conversion knows.
class FakeLDR12 : public cBitmapLDR {
 public:
  // Sets the base class fields by hand, as no pixels are allocated. The stride of 8 is the 6 bytes
  // of a two-pixel BGR row rounded up.
  FakeLDR12() {
    fWidth = 2;
    fHeight = 2;
    fStride = 8;
  }
  void ToXYZ32(cBitmapXYZ32*) override {}
  void ToBGR32Linear(cBitmapXYZ32*) override {}
  // This answer is the point of the class: 12 matches neither the 8-bit nor the 16-bit case, so
  // FromBitmapLDR has no conversion to choose.
  int GetBitsPerChannel() const override { return 12; }
  void* GetBitmapArray() override { return fPixels; }

 private:
  // Room for 4 padded rows of 8 bytes, the same geometry as a real 8-bit bitmap of 2 x 2.
  unsigned char fPixels[32] = {};
};

TEST(Bitmap, StridesAndBlocks) {
  cBitmapBGR8 b8(5, 3, kSRGB);
  cBitmapBGR16 b16(5, 3, kSRGB);
  cBitmapY8 y8(5, 3);
  cBitmapXYZ32 xyz(5, 3);
  cBitmapY32 y32(5, 3);
  struct Case {
    const cBitmap* bitmap;
    int stride;
  };
  // Width 5 is padded to 8 pixels, and the stride is 8 times the pixel size: 3, 6, 1, 12 and 4
  // bytes give 24, 48, 8, 96 and 32.
  for (const Case& c : {Case{&b8, 24}, Case{&b16, 48}, Case{&y8, 8}, Case{&xyz, 96}, Case{&y32, 32}}) {
    EXPECT_EQ(c.bitmap->GetStride(), c.stride);
    EXPECT_EQ(c.bitmap->GetWidth(), 5);
    EXPECT_EQ(c.bitmap->GetHeight(), 3);
  }
  // The whole padded block is there: 4 rows of the stride (the sanitizer build checks the size).
  std::memset(b8.GetBGR8(), 1, 4 * 24);
  std::memset(b16.GetImageData(), 1, 4 * 48);
  std::memset(y8.GetImageData(), 1, 4 * 8);
  std::memset(xyz.GetImageData(), 1, 4 * 96);
  std::memset(y32.GetImageData(), 1, 4 * 32);
  EXPECT_EQ(b8.GetBitsPerChannel(), 8);
  EXPECT_EQ(b16.GetBitsPerChannel(), 16);
  // The untyped accessor must lead to the same block as the typed one, because callers that only
  // know the base class read pixels through it.
  EXPECT_EQ(b8.GetBitmapArray(), b8.GetBGR8());
  EXPECT_EQ(b16.GetBitmapArray(), b16.GetImageData());
}

TEST(Bitmap, TiledGeometry) {
  // A row takes 4000 * 7 * 2 = 56000 bytes. 187 rows make 10472000 bytes and one more would make
  // 10528000. 3000 rows at 187 per tile need 17 tiles, the last one only partly used.
  U16TProbe planes(4000, 3000, 7);
  EXPECT_EQ(planes.GetStride(), 56000);
  EXPECT_EQ(planes.GetTileHeight(), 187);
  EXPECT_EQ(planes.GetTileCount(), 17);
  EXPECT_EQ(planes.GetPlaneCount(), 7);
  // Row 187 is the first of tile 1 and row 186 the last of tile 0, so the pair pins down the
  // division and the remainder at the boundary. The offset counts 16-bit samples, 28000 to a row,
  // not bytes.
  EXPECT_EQ(planes.GetScanline(187), planes.Tiles()[1]);
  EXPECT_EQ(planes.GetScanline(186), static_cast<unsigned short*>(planes.Tiles()[0]) + 186 * 28000);
  // 16 * 187 = 2992, so row 2999 is at offset 7 in the last tile.
  EXPECT_EQ(planes.GetScanline(2999),
            static_cast<unsigned short*>(planes.Tiles()[16]) + (2999 - 16 * 187) * 28000);

  // Here a row is 4000 * 12 = 48000 bytes. 218 rows take 10464000 bytes and 219 would take
  // 10512000, which fits the same tile limit as above.
  XYZ32TProbe floats(4000, 3000);
  EXPECT_EQ(floats.GetStride(), 48000);
  EXPECT_EQ(floats.GetTileHeight(), 218);
  EXPECT_EQ(floats.GetTileCount(), 14);
  EXPECT_EQ(floats.GetScanline(218 * 13), floats.Tiles()[13]);

  // Every row of a smaller tiled bitmap is writable over its full stride.
  cBitmapU16T small(1000, 1001, 5);
  // Goes on to row 1003: the three padding rows below the image must be backed by memory too.
  for (int y = 0; y < PaddedRows(1001); ++y) std::memset(small.GetScanline(y), 0x11, small.GetStride());
}

TEST(Bitmap, ConstructorsRejectBadArguments) {
  EXPECT_TM_THROW(cBitmapBGR8(0, 3, kSRGB), cArgumentException, "Argument pWidth must be greater than zero.");
  EXPECT_TM_THROW(cBitmapBGR8(3, -1, kSRGB), cArgumentException,
                  "Argument pHeight must be greater than zero.");
  EXPECT_TM_THROW(cBitmapBGR16(0, 3, kSRGB), cArgumentException,
                  "Argument pWidth must be greater than zero.");
  EXPECT_TM_THROW(cBitmapY8(2, 0), cArgumentException, "Argument pHeight must be greater than zero.");
  EXPECT_TM_THROW(cBitmapXYZ32(-4, 2), cArgumentException, "Argument pWidth must be greater than zero.");
  EXPECT_TM_THROW(cBitmapY32(4, 0), cArgumentException, "Argument pHeight must be greater than zero.");
  EXPECT_TM_THROW(cBitmapXYZ32T(0, 2), cArgumentException, "Argument pWidth must be greater than zero.");
  EXPECT_TM_THROW(cBitmapU16T(1, 0, 7), cArgumentException, "Argument pHeight must be greater than zero.");
  EXPECT_TM_THROW(cBitmapU16T(10, 10, 0), cArgumentException, "Argument pPlane must be greater than zero.");
  // Unknown colour space: the pixels already allocated are released (checked by the leak checker).
  EXPECT_TM_THROW(cBitmapBGR8(5, 3, static_cast<eColorSpaceID>(3)), cArgumentException,
                  "Argument pID refers to an unknown color space.");
  EXPECT_TM_THROW(cBitmapBGR16(5, 3, static_cast<eColorSpaceID>(-1)), cArgumentException,
                  "Argument pID refers to an unknown color space.");
  // The cast picks the constructor taking a colour space pointer; the null must be reported as
  // such and not as an unknown id.
  EXPECT_TM_THROW(cBitmapBGR8(5, 3, static_cast<cColorSpace*>(nullptr)), cArgumentNullException,
                  "Argument pReferentColorSpace cannot be null.");
  EXPECT_TM_THROW(cBitmapBGR16(5, 3, static_cast<cColorSpace*>(nullptr)), cArgumentNullException,
                  "Argument pReferentColorSpace cannot be null.");
  EXPECT_TM_THROW(cBitmapXYZ32(static_cast<const cBitmapXYZ32*>(nullptr)), cArgumentNullException,
                  "Argument pFrom cannot be null.");
  EXPECT_TM_THROW(cBitmapXYZ32T(static_cast<const cBitmapXYZ32*>(nullptr)), cArgumentNullException,
                  "Argument pFrom cannot be null.");

  // Large enough for the 24 bytes that 2 rows of 12 would need. A stride of 11 is one byte short
  // of 4 pixels and is refused.
  unsigned char pixels[64] = {};
  EXPECT_TM_THROW(cBitmapBGR8(0, 2, 12, pixels, kSRGB), cArgumentException,
                  "Argument pFromWidth must be greater than zero.");
  EXPECT_TM_THROW(cBitmapBGR8(4, 2, 11, pixels, kSRGB), cArgumentException,
                  "Argument pFromStride must be greater than or equal to 3*pFromWidth.");
  EXPECT_TM_THROW(cBitmapBGR8(4, 2, 12, nullptr, kSRGB), cArgumentNullException,
                  "Argument pFromBGR8 cannot be null.");
  EXPECT_TM_THROW(cBitmapBGR8(4, 2, 12, pixels, static_cast<eColorSpaceID>(7)), cArgumentException,
                  "Argument pID refers to an unknown color space.");
}

TEST(Bitmap, MemoryExhaustionAndOversizedRows) {
  // Declared first, so the hook is restored however this test ends.
  FailureHookReset reset;
  // Blocks of about 1e18 bytes: the allocation fails and surfaces as the engine's exception.
  EXPECT_TM_THROW(cBitmapXYZ32(100000000, INT_MAX), cOutOfMemoryException, "Cannot alloc bitmap array.");
  // The widths of 100000000 are chosen to pass the row check: even at 12 bytes a pixel the stride
  // is 1.2e9 and fits an int, so it is the total size that fails.
  EXPECT_TM_THROW(cBitmapY32(100000000, INT_MAX), cOutOfMemoryException, "Cannot alloc bitmap array.");
  EXPECT_TM_THROW(cBitmapBGR8(100000000, INT_MAX, kSRGB), cOutOfMemoryException,
                  "Out of memory while allocating bitmap array.");
  EXPECT_TM_THROW(cBitmapBGR16(100000000, INT_MAX, kSRGB), cOutOfMemoryException,
                  "Out of memory while allocating bitmap array.");
  EXPECT_TM_THROW(cBitmapY8(100000000, INT_MAX), cOutOfMemoryException,
                  "Out of memory while allocating bitmap array.");
  // A row whose byte count wraps an int is refused before any allocation.
  EXPECT_TM_THROW(cBitmapXYZ32(INT_MAX / 4, 1), cArgumentException,
                  "Argument pWidth is too large: the row stride exceeds the int range.");
  // 1073741823 pixels of 6 bytes come to about 6.4e9, three times what an int holds. The height of
  // 1 shows that the row alone triggers the refusal.
  EXPECT_TM_THROW(cBitmapBGR16(INT_MAX / 2, 1, kSRGB), cArgumentException,
                  "Argument pWidth is too large: the row stride exceeds the int range.");
  // Tiled bitmaps: a failed tile, and rows longer than a tile.
  cMemUtils::FailAllocationAfter(2);
  // 1200 rows at 187 per tile need 7 tiles. With the hook at 2 the failure comes after other
  // allocations have gone through, so the constructor has to give those back before it throws.
  EXPECT_TM_THROW(cBitmapU16T(4000, 1200, 7), cOutOfMemoryException, "Cannot alloc bitmap tiles.");
  // The hook is armed again for the second class; with 0 the failure comes at the first
  // allocation.
  cMemUtils::FailAllocationAfter(0);
  EXPECT_TM_THROW(cBitmapXYZ32T(4000, 1200), cOutOfMemoryException, "Cannot alloc bitmap tiles.");
  // 873814 pixels are padded to 873816, a row of 10485792 bytes, slightly more than one tile can
  // hold.
  EXPECT_TM_THROW(cBitmapXYZ32T(873814, 1), cInvalidOperationException,
                  "Scanline width exceeds max tile size.");
  // Even without padding, INT_MAX planes of 2 bytes take 4294967294 bytes. In a 32-bit int that
  // would wrap to -2 and slip under a size limit, so the product must be formed in a wider type.
  EXPECT_TM_THROW(cBitmapU16T(1, 1, INT_MAX), cInvalidOperationException,
                  "Scanline width exceeds max tile size.");
}

TEST(Bitmap, FreeBitmapDataRejectsNull) {
  EXPECT_TM_THROW(cBitmapBGR8::FreeBitmapData(nullptr), cArgumentNullException,
                  "Argument 'pBGR8' cannot be null.");
  EXPECT_TM_THROW(cBitmapBGR16::FreeBitmapData(nullptr), cArgumentNullException,
                  "Argument 'pBGR16' cannot be null.");
  EXPECT_TM_THROW(cBitmapY8::FreeBitmapData(nullptr), cArgumentNullException,
                  "Argument 'pY8' cannot be null.");
  EXPECT_TM_THROW(cBitmapXYZ32::FreeBitmapData(nullptr), cArgumentNullException,
                  "Argument 'pXYZ32' cannot be null.");
  EXPECT_TM_THROW(cBitmapY32::FreeBitmapData(nullptr), cArgumentNullException,
                  "Argument 'pY32' cannot be null.");
  int stride = 0;
  // Allocation and release belong together as a pair. The stride comes back through the last
  // argument: 3 pixels are padded to 4, times 12 bytes is 48.
  cBitmapXYZ32::FreeBitmapData(cBitmapXYZ32::AllocBitmapData(3, 3, stride));
  EXPECT_EQ(stride, 48);
}

TEST(Bitmap, SwapWidthHeightIsNotSupported) {
  // The list owns the bitmaps through base class pointers, so destroying it relies on the base
  // class having a virtual destructor.
  std::vector<std::unique_ptr<cBitmap>> all;
  all.emplace_back(new cBitmapBGR8(2, 2, kSRGB));
  all.emplace_back(new cBitmapBGR16(2, 2, kSRGB));
  all.emplace_back(new cBitmapY8(2, 2));
  all.emplace_back(new cBitmapXYZ32(2, 2));
  all.emplace_back(new cBitmapXYZ32T(2, 2));
  all.emplace_back(new cBitmapY32(2, 2));
  all.emplace_back(new cBitmapU16T(2, 2, 7));
  for (auto& b : all) {
    EXPECT_TM_THROW(b->SwapWidthHeight(), cInvalidOperationException,
                    "SwapWidthHeight() is not implemented for this class.");
    // The refusal must leave the object as it was, not half swapped.
    EXPECT_EQ(b->GetWidth(), 2);
  }
}

TEST(Bitmap, CopyFromBGR8OnePieceOrRowByRow) {
  const int w = 5, h = 3;
  cBitmapBGR8 b(w, h, kSRGB);
  std::vector<unsigned char> padded(24 * h);
  // Multiplying by 7 gives 72 different byte values, so a row or column copied from the wrong
  // place cannot match by chance.
  for (size_t i = 0; i < padded.size(); ++i) padded[i] = static_cast<unsigned char>(i * 7 + 1);

  // Same stride: one copy, which takes the padding between rows but stops at the last pixel, so
  // a buffer of (h - 1) strides plus one row of pixels is enough (the sanitizer build checks).
  std::vector<unsigned char> minimal(padded.begin(), padded.begin() + 24 * (h - 1) + 3 * w);
  std::memset(b.GetBGR8(), 0xAA, 24 * PaddedRows(h));
  b.CopyFromBGR8(w, h, 24, minimal.data());
  EXPECT_EQ(std::memcmp(b.GetBGR8(), minimal.data(), minimal.size()), 0);
  // Byte 63 is the first padding byte of the last row. It still holds 0xAA, so the copy ended at
  // the last pixel.
  EXPECT_EQ(b.GetBGR8()[24 * (h - 1) + 3 * w], 0xAA);

  // Another stride: only the pixels move, the bitmap's padding keeps its bytes.
  std::memset(b.GetBGR8(), 0xAA, 24 * PaddedRows(h));
  // The stride is 16, one byte more than the 15 of pixels. The values run from 0 to 47, so none of
  // them can be mistaken for the 0xAA filling.
  std::vector<unsigned char> loose((3 * w + 1) * h);
  for (size_t i = 0; i < loose.size(); ++i) loose[i] = static_cast<unsigned char>(i);
  b.CopyFromBGR8(w, h, 3 * w + 1, loose.data());
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(std::memcmp(b.GetBGR8() + 24 * y, loose.data() + (3 * w + 1) * y, 3 * w), 0) << y;
    for (int i = 3 * w; i < 24; ++i) EXPECT_EQ(b.GetBGR8()[24 * y + i], 0xAA);
  }

  // The smallest stride accepted is 3 * 5 = 15; 14 would make the rows overlap.
  EXPECT_TM_THROW(b.CopyFromBGR8(w, h, 3 * w - 1, loose.data()), cArgumentException,
                  "Argument pFromStride must be greater than or equal to 3*this->fWidth.");
  EXPECT_TM_THROW(b.CopyFromBGR8(w + 1, h, 24, loose.data()), cArgumentException,
                  "Argument pFromWidth must be equal to this->fWidth.");
  EXPECT_TM_THROW(b.CopyFromBGR8(w, h + 1, 24, loose.data()), cArgumentException,
                  "Argument pFromHeight must be equal to this->fHeight.");
  EXPECT_TM_THROW(b.CopyFromBGR8(w, h, 24, nullptr), cArgumentNullException,
                  "Argument pFromBGR8 cannot be null.");

  // Out again into a wider buffer: bytes past the pixels stay as they were.
  std::vector<unsigned char> out(20 * h, 0x55);
  b.CopyToBGR8(out.data(), w, h, 20);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(std::memcmp(out.data() + 20 * y, loose.data() + (3 * w + 1) * y, 3 * w), 0);
    for (int i = 3 * w; i < 20; ++i) EXPECT_EQ(out[20 * y + i], 0x55);
  }
  EXPECT_TM_THROW(b.CopyToBGR8(nullptr, w, h, 20), cArgumentNullException,
                  "Argument pDstBGR8 cannot be null.");
  EXPECT_TM_THROW(b.CopyToBGR8(out.data(), w - 1, h, 20), cArgumentException,
                  "Argument pDstWidth must be equal to this->fWidth.");
  EXPECT_TM_THROW(b.CopyToBGR8(out.data(), w, 1, 20), cArgumentException,
                  "Argument pDstHeight must be equal to this->fHeight.");
  EXPECT_TM_THROW(b.CopyToBGR8(out.data(), w, h, 14), cArgumentException,
                  "Argument pDstStride must be greater than or equal to 3*pDstWidth.");

  // The source rows are 16 bytes apart and the bitmap's 24, so the second row is compared at
  // different offsets on the two sides.
  cBitmapBGR8 fromBuffer(w, h, 3 * w + 1, loose.data(), eColorSpaceID_AdobeRGB98);
  EXPECT_STREQ(fromBuffer.GetColorSpace()->GetName(), "Adobe RGB (1998)");
  EXPECT_EQ(std::memcmp(fromBuffer.GetBGR8() + 24, loose.data() + 3 * w + 1, 3 * w), 0);
}

TEST(Bitmap, SixteenBitCopies) {
  const int w = 3, h = 2;
  cBitmapBGR16 b(w, h, kSRGB);
  std::vector<unsigned short> src(3 * w * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned short>(1000 * i + 1);
  unsigned char* bytes = reinterpret_cast<unsigned char*>(src.data());
  b.CopyFromBGR16(w, h, 6 * w, bytes);
  // The bitmap's own stride (24 bytes, 12 samples) with a last row of pixels only.
  std::vector<unsigned short> exact(12 * (h - 1) + 3 * w);
  for (size_t i = 0; i < exact.size(); ++i) exact[i] = static_cast<unsigned short>(7 * i);
  b.CopyFromBGR16(w, h, b.GetStride(), reinterpret_cast<unsigned char*>(exact.data()));
  // Index 20 is the very last sample of the shortened buffer and must still arrive.
  EXPECT_EQ(b.GetImageData()[12 + 8], exact[12 + 8]);
  // Copies the tight rows of 18 bytes over the previous contents, so the comparison that follows
  // cannot succeed on leftovers.
  b.CopyFromBGR16(w, h, 6 * w, bytes);
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(b.GetImageData()) + b.GetStride() * y,
                          bytes + 6 * w * y, 6 * w),
              0);
  // Strides are in bytes although the samples are 16 bits wide. 9 would be right for a count of
  // samples but is half of the 18 bytes required.
  EXPECT_TM_THROW(b.CopyFromBGR16(w, h, 3 * w, bytes), cArgumentException,
                  "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.");
  EXPECT_TM_THROW(b.CopyFromBGR16(w, h, 6 * w, nullptr), cArgumentNullException,
                  "Argument pFromBGR16 cannot be null.");

  // The function returns a new bitmap that the caller must delete, hence the unique_ptr. In the
  // refusals below, `delete` frees the result should the call return instead of throwing.
  std::unique_ptr<cBitmapBGR16> made(
      cBitmapBGR16::FromBGR16Data(w, h, 6 * w, bytes, eColorSpaceID_ProPhotoRGB));
  EXPECT_STREQ(made->GetColorSpace()->GetName(), "ProPhoto RGB");
  EXPECT_EQ(made->GetImageData()[4], src[4]);
  EXPECT_TM_THROW(delete cBitmapBGR16::FromBGR16Data(w, h, 3 * w, bytes, kSRGB), cArgumentException,
                  "Argument pFromStride must be greater than or equal to 2*3*pFromWidth.");
  EXPECT_TM_THROW(delete cBitmapBGR16::FromBGR16Data(0, h, 6 * w, bytes, kSRGB), cArgumentException,
                  "Argument pFromWidth must be greater than zero.");
  EXPECT_TM_THROW(delete cBitmapBGR16::FromBGR16Data(w, h, 6 * w, nullptr, kSRGB), cArgumentNullException,
                  "Argument pFromBGR16 cannot be null.");
  EXPECT_TM_THROW(delete cBitmapBGR16::FromBGR16Data(w, h, 6 * w, bytes, static_cast<eColorSpaceID>(5)),
                  cArgumentException, "Argument pID refers to an unknown color space.");
}

TEST(Bitmap, LittleEndianRGB16CopySwapsBytesAndChannels) {
  // Each sample's bytes are exchanged (on this little-endian host that reads the data as
  // big-endian) and RGB becomes BGR.
  cBitmapBGR16 b(2, 1, kSRGB);
  // The bytes are read through an unsigned short pointer, so the array must be aligned for that
  // type. The 13th byte belongs to no pixel.
  alignas(2) unsigned char src[13] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10,
                                      0x20, 0x30, 0x40, 0x50, 0x60, 0};
  b.CopyFromLittleEndianRGB16(2, 1, 12, reinterpret_cast<unsigned short*>(src));
  // Swapping the bytes in a sample and also the order of the channels reverses the six bytes of a
  // pixel: 01 02 03 04 05 06 becomes 06 05 04 03 02 01.
  const unsigned char expected[12] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10};
  EXPECT_EQ(std::memcmp(b.GetImageData(), expected, 12), 0);
  // Two rows with an odd stride: the stride counts whole samples (13 bytes -> 6 samples, so the
  // second row starts at byte 12).
  cBitmapBGR16 two(1, 2, kSRGB);
  // The 99s fill the gap between the rows. A second row taken from any offset below 12 would carry
  // some of them into the bitmap.
  alignas(2) unsigned char rows[18] = {1, 2, 3, 4, 5, 6, 99, 99, 99, 99, 99, 99, 21, 22, 23, 24, 25, 26};
  two.CopyFromLittleEndianRGB16(1, 2, 13, reinterpret_cast<unsigned short*>(rows));
  const unsigned char* stored = reinterpret_cast<const unsigned char*>(two.GetImageData());
  const unsigned char expectedRows[2][6] = {{6, 5, 4, 3, 2, 1}, {26, 25, 24, 23, 22, 21}};
  EXPECT_EQ(std::memcmp(stored, expectedRows[0], 6), 0);
  // The destination row starts at the bitmap's own stride of 24 bytes, one pixel padded to four,
  // and not at the source's spacing.
  EXPECT_EQ(std::memcmp(stored + two.GetStride(), expectedRows[1], 6), 0);
  EXPECT_TM_THROW(b.CopyFromLittleEndianRGB16(2, 1, 11, reinterpret_cast<unsigned short*>(src)),
                  cArgumentException,
                  "Argument pFromStride must be greater than or equal to 2*3*this->fWidth.");
  EXPECT_TM_THROW(b.CopyFromLittleEndianRGB16(2, 1, 12, nullptr), cArgumentNullException,
                  "Argument pFromLERGB16 cannot be null.");
}

TEST(Bitmap, GreyFromColour) {
  struct Case {
    unsigned char b, g, r, grey;
  };
  // The three pure colours give 29, 149 and 76, which add up to 254, the value for white. White
  // does not reach 255 on the 8-bit path.
  for (const Case& c : {Case{255, 255, 255, 254}, Case{255, 0, 0, 29}, Case{0, 255, 0, 149},
                        Case{0, 0, 255, 76}, Case{0, 0, 0, 0}}) {
    unsigned char px[3] = {c.b, c.g, c.r};
    std::unique_ptr<cBitmapY8> y(cBitmapY8::FromBGR8(px, 1, 1, 3));
    EXPECT_EQ(y->GetImageData()[0], c.grey) << int(c.b) << "," << int(c.g) << "," << int(c.r);
  }
  struct Case16 {
    unsigned short b, g, r;
    unsigned char grey;
  };
  // The 16-bit path rounds differently: green gives 150 and white 255. The two paths are therefore
  // not interchangeable, and their expected values must be kept apart.
  for (const Case16& c :
       {Case16{65535, 65535, 65535, 255}, Case16{0, 65535, 0, 150}, Case16{0, 0, 65535, 76}}) {
    unsigned short px[3] = {c.b, c.g, c.r};
    std::unique_ptr<cBitmapY8> y(cBitmapY8::FromBGR16(px, 1, 1, 6));
    EXPECT_EQ(y->GetImageData()[0], c.grey);
  }
  // Six bytes are enough for these calls because the arguments are checked before a pixel is read.
  // The stride of 5 is one byte less than two 8-bit pixels or one 16-bit pixel need.
  unsigned char px[6] = {};
  EXPECT_TM_THROW(delete cBitmapY8::FromBGR8(nullptr, 1, 1, 3), cArgumentNullException,
                  "Argument pSrcBGR8 cannot be null.");
  EXPECT_TM_THROW(delete cBitmapY8::FromBGR8(px, 0, 1, 3), cArgumentException,
                  "Argument pSrcWidth must be greater than zero.");
  EXPECT_TM_THROW(delete cBitmapY8::FromBGR8(px, 1, 0, 3), cArgumentException,
                  "Argument pSrcHeight must be greater than zero.");
  EXPECT_TM_THROW(delete cBitmapY8::FromBGR8(px, 2, 1, 5), cArgumentException,
                  "Argument pSrcStride must be greater than or equal to 3*pSrcWidth.");
  EXPECT_TM_THROW(delete cBitmapY8::FromBGR16(nullptr, 1, 1, 6), cArgumentNullException,
                  "Argument pSrcBGR16 cannot be null.");
  EXPECT_TM_THROW(delete cBitmapY8::FromBGR16(reinterpret_cast<unsigned short*>(px), 1, 1, 5),
                  cArgumentException, "Argument pSrcStride must be greater than or equal to 2*3*pSrcWidth.");
}

TEST(Bitmap, GreyFromLDRBitmapsAndHalving) {
  cBitmapBGR8 b8(5, 3, kSRGB);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 15; ++i) b8.GetBGR8()[24 * y + i] = static_cast<unsigned char>(17 * y + 5 * i);
  std::unique_ptr<cBitmapY8> g8(cBitmapY8::FromBitmapLDR(&b8));
  std::unique_ptr<cBitmapY8> direct(cBitmapY8::FromBGR8(b8.GetBGR8(), 5, 3, 24));
  // Only the 5 pixels of a row are compared; the 3 padding bytes after them are not part of the
  // result.
  for (int y = 0; y < 3; ++y)
    EXPECT_EQ(std::memcmp(g8->GetImageData() + 8 * y, direct->GetImageData() + 8 * y, 5), 0);

  cBitmapBGR16 b16(2, 2, kSRGB);
  // Fills both rows with white. Row 1 starts at sample 12, as two pixels are padded to four of 3
  // samples each.
  for (int i = 0; i < 6; ++i) b16.GetImageData()[i] = b16.GetImageData()[12 + i] = 65535;
  std::unique_ptr<cBitmapY8> g16(cBitmapY8::FromBitmapLDR(&b16));
  EXPECT_EQ(g16->GetImageData()[0], 255);
  FakeLDR12 odd;
  // A depth without a conversion yields a null pointer and no exception, so callers have to test
  // the result.
  EXPECT_EQ(cBitmapY8::FromBitmapLDR(&odd), nullptr);
  EXPECT_TM_THROW(delete cBitmapY8::FromBitmapLDR(nullptr), cArgumentNullException,
                  "Argument pSrcLDR cannot be null.");

  // 5 x 3 halves to 2 x 1 from the top-left 4 x 2 pixels; the mean truncates.
  cBitmapY8 grey(5, 3);
  // The 99s mark the odd last column and row. If they entered a mean, the results 47 / 4 = 11 and
  // 807 / 4 = 201 would change.
  const unsigned char rows[3][5] = {{10, 11, 200, 201, 99}, {12, 14, 202, 204, 99}, {99, 99, 99, 99, 99}};
  for (int y = 0; y < 3; ++y) std::memcpy(grey.GetImageData() + 8 * y, rows[y], 5);
  std::unique_ptr<cBitmapY8> half(grey.Halve());
  EXPECT_EQ(half->GetWidth(), 2);
  EXPECT_EQ(half->GetHeight(), 1);
  EXPECT_EQ(half->GetImageData()[0], (10 + 11 + 12 + 14) / 4);
  EXPECT_EQ(half->GetImageData()[1], (200 + 201 + 202 + 204) / 4);
  // Halving a width of 1 gives 0. The message names pWidth, the argument the bitmap constructors
  // check, so a thin image is refused and not turned into an empty one.
  cBitmapY8 thin(1, 4);
  EXPECT_TM_THROW(delete thin.Halve(), cArgumentException, "Argument pWidth must be greater than zero.");

  // The image needs 45 bytes, and two more at the end catch a write past it.
  std::vector<unsigned char> out(3 * 5 * 3 + 2, 0x77);
  grey.CopyToBGR8(out.data(), 5, 3, 15);
  // Pixel 3 of row 1 is 204. Grey is written to the three channels alike, and blue and red are
  // looked at here.
  EXPECT_EQ(out[15 * 1 + 3 * 3 + 0], 204);
  EXPECT_EQ(out[15 * 1 + 3 * 3 + 2], 204);
  EXPECT_EQ(out[45], 0x77);
}

TEST(Bitmap, ColourSpaceOwnership) {
  cColorSpace_AdobeRGB98 adobe;
  cBitmapBGR8 b(2, 2, &adobe);
  // The bitmap keeps its own copy, so the caller's object may go out of scope without affecting
  // it.
  EXPECT_NE(b.GetColorSpace(), &adobe);  // a clone
  EXPECT_STREQ(b.GetColorSpace()->GetName(), "Adobe RGB (1998)");
  float x = 0, y = 0;
  b.GetWhiteBalance(&x, &y);
  EXPECT_EQ(x, 0.31271f);
  EXPECT_EQ(y, 0.32902f);

  // The old pointer is kept to show that a failed assignment replaces nothing: the new colour
  // space has to be obtained before the current one is given up.
  cColorSpace* before = b.GetColorSpace();
  EXPECT_TM_THROW(b.AssignColorSpace(static_cast<eColorSpaceID>(3)), cArgumentException,
                  "Argument pID refers to an unknown color space.");
  EXPECT_EQ(b.GetColorSpace(), before);
  b.AssignColorSpace(eColorSpaceID_ProPhotoRGB);
  EXPECT_STREQ(b.GetColorSpace()->GetName(), "ProPhoto RGB");
  cColorSpace_sRGB srgb;
  b.AssignColorSpace(&srgb);
  EXPECT_STREQ(b.GetColorSpace()->GetName(), "sRGB IEC61966-2.1");
  // Giving the bitmap its own colour space again keeps it valid.
  b.AssignColorSpace(b.GetColorSpace());
  EXPECT_STREQ(b.GetColorSpace()->GetName(), "sRGB IEC61966-2.1");
  EXPECT_TM_THROW(b.AssignColorSpace(static_cast<cColorSpace*>(nullptr)), cArgumentNullException,
                  "Argument pColorSpace cannot be null.");
  EXPECT_TM_THROW(b.GetWhiteBalance(nullptr, &y), cArgumentNullException, "Argument pX cannot be null.");
}

TEST(FloatBitmap, CopiesAndTiles) {
  const int w = 5, h = 6;
  std::vector<float> src(4 * w * h);  // rows of 20 floats: 5 pixels and 5 spare
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i) * 0.5f;
  cBitmapXYZ32 a(w, h);
  // 81 bytes: taken as 20 whole floats between rows.
  a.CopyFromXYZ32(w, h, 81, src.data());
  // The source has 20 floats to a row and the bitmap 24, five pixels padded to eight. 12 * w = 60
  // bytes covers the pixels alone.
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(std::memcmp(a.GetImageData() + 24 * y, src.data() + 20 * y, 12 * w), 0) << y;
  // 56 bytes is one float short of the 60 that five pixels take.
  EXPECT_TM_THROW(a.CopyFromXYZ32(w, h, 12 * w - 4, src.data()), cArgumentException,
                  "Argument pFromStride must be greater than or equal to 12*this->fWidth.");
  EXPECT_TM_THROW(a.CopyFromXYZ32(w, h, 96, nullptr), cArgumentNullException,
                  "Argument pFromXYZ32 cannot be null.");
  EXPECT_TM_THROW(a.CopyFromXYZ32(w - 1, h, 96, src.data()), cArgumentException,
                  "Argument pFromWidth must be equal to this->fWidth.");

  // 24 * 5 + 15 = 135 floats, so copying a full last row would read 9 floats too many.
  std::vector<float> exact(24 * (h - 1) + 3 * w, 2.5f);  // same stride, last row without padding
  cBitmapXYZ32 fromExact(w, h);
  fromExact.CopyFromXYZ32(w, h, fromExact.GetStride(), exact.data());
  EXPECT_EQ(fromExact.GetImageData()[24 * (h - 1) + 3 * w - 1], 2.5f);

  cBitmapXYZ32 copy(&a);
  // A tiled bitmap can be built straight from a contiguous one. Its rows are reached through
  // GetScanline, since adjacent rows may lie in different tiles.
  cBitmapXYZ32T tiled(&a);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(std::memcmp(copy.GetImageData() + 24 * y, a.GetImageData() + 24 * y, 12 * w), 0);
    EXPECT_EQ(std::memcmp(tiled.GetScanline(y), a.GetImageData() + 24 * y, 12 * w), 0);
  }
  EXPECT_TM_THROW(tiled.CopyFromXYZ32(w, h + 1, 96, src.data()), cArgumentException,
                  "Argument pFromHeight must be equal to this->fHeight.");

  // Tiled copy across a tile boundary (218 rows per tile at this width).
  const int tw = 4000, th = 230;
  cBitmapXYZ32 big(tw, th);
  // Marks one float in each row with the row number. Row 218 opens the second tile, so a mistake
  // at the boundary shows up as a wrong number there.
  for (int y = 0; y < th; ++y) big.GetImageData()[static_cast<size_t>(y) * 12000 + 7] = static_cast<float>(y);
  cBitmapXYZ32T bigTiled(&big);
  ASSERT_EQ(bigTiled.GetTileCount(), 2);
  for (int y = 0; y < th; ++y) ASSERT_EQ(bigTiled.GetScanline(y)[7], static_cast<float>(y));
}

TEST(FloatBitmap, BGRFloatToBGR8Data) {
  cBitmapXYZ32 f(2, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values are limited to 0..1, multiplied by 255 and truncated: 0.5 gives 127.5 and so 127, 0.999
  // gives 254, and 1.5 and 7 give 255. NaN of either sign becomes 0; it needs care because it
  // compares false with both limits and converting it to an integer is undefined.
  const float values[12] = {-0.1f, 0.5f, 1.0f,       1.5f,       nan,   0.999f,
                            0.0f,  -nan, 2.0f / 255, 1.0f / 255, 0.25f, 7.0f};
  f.CopyFromXYZ32(2, 2, 24, values);
  const unsigned char expected[12] = {0, 127, 255, 255, 0, 254, 0, 0, 2, 1, 63, 255};
  // The output stride of 7 leaves one spare byte behind the 6 of a row, and its 0xEE must survive.
  std::vector<unsigned char> out(2 * 7, 0xEE);
  f.BGRFloatToBGR8Data(2, 2, 7, out.data());
  EXPECT_EQ(std::memcmp(out.data(), expected, 6), 0);
  EXPECT_EQ(out[6], 0xEE);
  EXPECT_EQ(std::memcmp(out.data() + 7, expected + 6, 6), 0);
  EXPECT_TM_THROW(f.BGRFloatToBGR8Data(3, 2, 9, out.data()), cArgumentException,
                  "Argument pToWidth must be equal to  this->fWidth.");
  EXPECT_TM_THROW(f.BGRFloatToBGR8Data(2, 3, 6, out.data()), cArgumentException,
                  "Argument pToHeight must be equal to  this->fHeight.");
  EXPECT_TM_THROW(f.BGRFloatToBGR8Data(2, 2, 6, nullptr), cArgumentNullException,
                  "Argument pToBGR8 cannot be null.");
  // A stride of 5 cannot hold two pixels of 3 bytes, so the second row would overwrite the end of
  // the first.
  EXPECT_TM_THROW(f.BGRFloatToBGR8Data(2, 2, 5, out.data()), cArgumentException,
                  "Argument pToStride must be greater than or equal to 3*this->fWidth.");
}

}  // namespace
