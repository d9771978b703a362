// Padded and tiled bitmap memory, the bounds-checked copy and the guard bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "balance_test_support.h"
#include "cMemUtils.h"

namespace {

using namespace TmEngine;

// Switches the allocation-failure hook off again whatever the test's outcome.
struct FailureHookReset {
  // An ASSERT leaves the test body at once, so the reset hangs on scope exit. A hook still armed
  // would make an allocation in a later test of the same process come back null.
  ~FailureHookReset() { cMemUtils::FailAllocationAfter(-1); }
};

// The width is rounded up to a multiple of 4 pixels first and then multiplied by the pixel size.
// Width 5 at 3 bytes gives 8 * 3 = 24, where padding the 15 bytes themselves to a multiple of four
// would give 16.
TEST(MemUtils, StrideRoundsPixelCountsToFour) {
  struct Case {
    int width, pixelSize, stride;
  };
  for (const Case& c : {Case{1, 3, 12}, Case{5, 1, 8}, Case{4, 12, 48}, Case{5, 3, 24}, Case{8, 6, 48},
                        Case{4000, 14, 56000}}) {
    EXPECT_EQ(cMemUtils::GetBitmapStride(c.width, c.pixelSize), c.stride) << c.width << "x" << c.pixelSize;
  }
}

TEST(MemUtils, BitmapAllocCoversPaddedRows) {
  // Starts at a value no stride can have, so the check below proves that the call wrote it.
  int stride = -1;
  unsigned char* block = static_cast<unsigned char*>(cMemUtils::BitmapAlloc(5, 5, 3, stride));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(stride, 24);
  // 8 rows of 24 bytes: the sanitizer build catches any shortfall.
  std::memset(block, 0x5A, 8 * 24);
  cMemUtils::BitmapFree(block);
}

// INT_MAX cannot even be rounded up to a multiple of 4 within an int. 1 << 30 is already a
// multiple of 4, so there it is the product with 3, 3221225472, that leaves the range.
TEST(MemUtils, StridesThatWouldWrapAnIntAreRejected) {
  int stride = 7;
  EXPECT_TM_THROW(cMemUtils::GetBitmapStride(INT_MAX, 3), cArgumentException,
                  "Argument pWidth is too large: the row stride exceeds the int range.");
  EXPECT_TM_THROW(cMemUtils::BitmapAlloc(1 << 30, 1, 3, stride), cArgumentException,
                  "Argument pWidth is too large: the row stride exceeds the int range.");
  // A rejected call leaves the out parameter as it was.
  EXPECT_EQ(stride, 7);
  // A tiled row that would wrap is simply longer than a tile.
  int tiles = 0, height = 0;
  EXPECT_TM_THROW(cMemUtils::TiledBitmapAlloc(INT_MAX, 1, 12, stride, tiles, height),
                  cInvalidOperationException, "Scanline width exceeds max tile size.");
}

TEST(MemUtils, ImpossibleBlockIsANullResult) {
  int stride = 0;
  // About 2.6e18 bytes: no machine has them, and the size is formed without wrapping.
  EXPECT_EQ(cMemUtils::BitmapAlloc(100000000, INT_MAX, 12, stride), nullptr);
  // The stride of 100000000 * 12 bytes fits an int and is reported even though the block is null,
  // so a caller has to test the pointer and not the stride. TiledBitmapAlloc differs: its outputs
  // stay untouched when an allocation fails.
  EXPECT_EQ(stride, 1200000000);
}

// A tile holds as many whole rows as fit in 10485760 bytes. For 4000 pixels of 12 bytes the stride
// is 48000, so 218 rows fit; 3000 rows then need 14 tiles, and the last one has 3000 - 13 * 218 =
// 166 rows to hold.
TEST(MemUtils, TileGeometry) {
  struct Case {
    int width, height, pixelSize;
    int stride, tileHeight, tileCount, lastRows;
  };
  const Case cases[] = {
      {4000, 3000, 12, 48000, 218, 14, 166}, {4000, 3000, 14, 56000, 187, 17, 8}, {1, 1, 1, 4, 2621440, 1, 4},
      {1000, 1000, 12, 12000, 873, 2, 127},  {2621440, 2, 4, 10485760, 1, 4, 1},  // a row of exactly one tile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.pixelSize);
    int stride = 0, count = 0, tileHeight = 0;
    void** tiles = cMemUtils::TiledBitmapAlloc(c.width, c.height, c.pixelSize, stride, count, tileHeight);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(stride, c.stride);
    EXPECT_EQ(tileHeight, c.tileHeight);
    EXPECT_EQ(count, c.tileCount);
    // Heights are padded to a multiple of 4 like widths, so one row becomes 4. That is why the
    // 2-row case with one row per tile needs 4 tiles.
    const int h4 = (c.height + 3) & ~3;
    EXPECT_EQ(h4 - c.tileHeight * (c.tileCount - 1), c.lastRows);
    // Of the five cases, the 1 x 1 and the 1000 x 1000 bitmap are small enough to be written to.
    // In the latter, row 873 is row 0 of tiles[1], because 873 rows fill the first tile.
    if (static_cast<long>(h4) * stride <= 16L * 1024 * 1024) {
      // Touch the last byte of every padded row where the row rule places it.
      for (int y = 0; y < h4; ++y)
        static_cast<unsigned char*>(
            tiles[y / tileHeight])[static_cast<size_t>(y % tileHeight) * stride + stride - 1] = 1;
    }
    cMemUtils::TiledBitmapFree(tiles, count, tileHeight);
  }
}

// Each call leaves the later arguments bad as well, so the message shows which check ran first:
// width, height, pixel size, then the tile limit. For the limit, 873814 rounds up to 873816
// pixels, or 10485792 bytes, 32 more than a tile holds.
TEST(MemUtils, TiledAllocRejectsBadArgumentsInOrder) {
  int s = 0, c = 0, h = 0;
  EXPECT_TM_THROW(cMemUtils::TiledBitmapAlloc(0, 0, 0, s, c, h), cArgumentException,
                  "Argument 'pWidth' cannot be less or equal to 0.");
  EXPECT_TM_THROW(cMemUtils::TiledBitmapAlloc(1, -1, 0, s, c, h), cArgumentException,
                  "Argument 'pHeight' cannot be less or equal to 0.");
  EXPECT_TM_THROW(cMemUtils::TiledBitmapAlloc(1, 1, 0, s, c, h), cArgumentException,
                  "Argument 'pPixelByteSize' cannot be less or equal to 0.");
  EXPECT_TM_THROW(cMemUtils::TiledBitmapAlloc(873814, 1, 12, s, c, h), cInvalidOperationException,
                  "Scanline width exceeds max tile size.");
}

TEST(MemUtils, TiledAllocFailureReleasesEverything) {
  FailureHookReset reset;
  // 4000 x 1200 x 12: 6 tiles. Fail the array, the first tile, a middle one and the last one;
  // the leak checker of the sanitizer build sees anything left behind.
  for (long failAt : {0L, 1L, 3L, 6L}) {
    // The hook lets failAt allocations succeed and fails the next one. The pointer array is
    // allocation 0 and the tiles are 1 to 6, so 6 hits the last tile. It fires once, so every
    // round has to arm it again.
    SCOPED_TRACE(failAt);
    // Three different odd values: an output written before the failure, or swapped with another,
    // would show.
    int stride = -5, count = -6, height = -7;
    cMemUtils::FailAllocationAfter(failAt);
    EXPECT_EQ(cMemUtils::TiledBitmapAlloc(4000, 1200, 12, stride, count, height), nullptr);
    EXPECT_EQ(stride, -5);
    EXPECT_EQ(count, -6);
    EXPECT_EQ(height, -7);
  }
}

// The argument checks come before any release, so the same tiles stay usable through the first
// three throws. The fourth throw comes after the release, and from then on the array must not be
// touched.
TEST(MemUtils, TiledFreeChecksThenReleasesAndReportsNullTiles) {
  int stride = 0, count = 0, height = 0;
  void** tiles = cMemUtils::TiledBitmapAlloc(4000, 1200, 12, stride, count, height);
  ASSERT_NE(tiles, nullptr);
  ASSERT_EQ(count, 6);
  EXPECT_TM_THROW(cMemUtils::TiledBitmapFree(nullptr, count, height), cArgumentException,
                  "Argument 'pTiles' cannot be null.");
  EXPECT_TM_THROW(cMemUtils::TiledBitmapFree(tiles, 0, height), cArgumentException,
                  "Argument 'pTileCount' cannot be less or equal to 0.");
  EXPECT_TM_THROW(cMemUtils::TiledBitmapFree(tiles, count, 0), cArgumentException,
                  "Argument 'pTileHeight' cannot be less or equal to 0.");
  // Lose one tile: the others and the array are still released before the complaint.
  void* lost = tiles[2];
  tiles[2] = nullptr;
  EXPECT_TM_THROW(cMemUtils::TiledBitmapFree(tiles, count, height), cInvalidOperationException,
                  "Tiles array contains one or several null tiles.");
  // The free call could not see this tile once its slot was null, so the test still owns it and
  // has to release it.
  cMemUtils::Free(lost);
}

// The arguments are destination, source, byte count, then the start and length of the block that
// the destination must stay inside. The first two calls sit right on the limits: the last byte
// alone, and the whole block.
TEST(MemUtils, SafeMemCopyChecksTheDestinationBlock) {
  std::vector<unsigned char> block(16, 0), src(16, 7);
  unsigned char* b = block.data();
  cMemUtils::SafeMemCopy(b + 15, src.data(), 1, b, 16);
  EXPECT_EQ(block[15], 7);
  cMemUtils::SafeMemCopy(b, src.data(), 16, b, 16);
  EXPECT_EQ(block[0], 7);

  struct Case {
    void* dst;
    const void* src;
    unsigned count;
    void* start;
    unsigned length;
    const char* message;
  };
  // A null block start or source gets the null exception. A null destination belongs to the other
  // table, since it is reported as an address below the block start.
  const Case nulls[] = {
      {b, src.data(), 1, nullptr, 16, "Argument 'pBlockStart' cannot be null."},
      {b, nullptr, 1, b, 16, "Argument 'pSrc' cannot be null."},
  };
  for (const Case& c : nulls)
    EXPECT_TM_THROW(cMemUtils::SafeMemCopy(c.dst, c.src, c.count, c.start, c.length), cArgumentNullException,
                    c.message);
  // One past the end is already out of range for the destination, even for a single byte. In the
  // last row a 32-bit sum 1 + 0xFFFFFFFF would wrap to 0 and pass, so the bounds check must not be
  // formed that way.
  const Case bad[] = {
      {b, src.data(), 0, b, 16, "Argument 'pByteCount' must be greater than zero."},
      {b, src.data(), 1, b, 0, "Argument 'pBlockLength' must be greater than zero."},
      {nullptr, src.data(), 1, b, 16, "Argument 'pDst' cannot be less than 'pBlockStart'."},
      {b + 1, src.data(), 1, b + 2, 14, "Argument 'pDst' cannot be less than 'pBlockStart'."},
      {b + 16, src.data(), 1, b, 16,
       "Argument 'pDst' cannot be greater than or equal to 'pBlockStart + pBlockLength'."},
      {b + 15, src.data(), 2, b, 16, "Cannot copy outside of memory block."},
      {b + 1, src.data(), 0xFFFFFFFFu, b, 16, "Cannot copy outside of memory block."},
  };
  for (const Case& c : bad)
    EXPECT_TM_THROW(cMemUtils::SafeMemCopy(c.dst, c.src, c.count, c.start, c.length), cArgumentException,
                    c.message);
}

TEST(MemUtils, GuardBytesSpellThePatternFromAnAlignedAddress) {
  // The guard byte is chosen by the address modulo 4. The alignment makes index i equal to that
  // remainder; without it the expected bytes would come out rotated.
  alignas(4) char bytes[8] = {};
  for (int i = 0; i < 4; ++i) cMemUtils::MarkByte(bytes + i);
  const unsigned char expected[4] = {0xBC, 0x15, 0xEF, 0xFA};
  EXPECT_EQ(std::memcmp(bytes, expected, 4), 0);
  for (int i = 0; i < 4; ++i) cMemUtils::CheckByte(bytes + i);
  // Marking starts from the address, not from the first byte marked.
  cMemUtils::MarkByte(bytes + 6);
  EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 0xEF);
  cMemUtils::MarkBounds(bytes, sizeof bytes);
  // CheckBounds is given the address alone, not the length that MarkBounds received.
  cMemUtils::CheckBounds(bytes);
}

TEST(MemUtilsDeathTest, DamagedGuardStopsTheProcess) {
  // In this style the child process runs the test again from the top, so it marks and damages its
  // own copy of the bytes before it reaches the check.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  alignas(4) char bytes[4] = {};
  cMemUtils::MarkByte(bytes + 1);
  // One flipped bit, 0x15 to 0x14, has to be enough.
  bytes[1] ^= 1;
  EXPECT_DEATH(cMemUtils::CheckByte(bytes + 1), "");
}

TEST(MemUtils, PlainAllocatorWrappers) {
  FailureHookReset reset;
  void* p = cMemUtils::Calloc(4, 8);
  ASSERT_NE(p, nullptr);
  // Byte 31 is the last of the 4 * 8 bytes, so the zeroing must cover the full product.
  EXPECT_EQ(static_cast<unsigned char*>(p)[31], 0);
  cMemUtils::Free(p);
  // With 0 the very next allocation fails, which also shows that Malloc goes through the hook.
  cMemUtils::FailAllocationAfter(0);
  EXPECT_EQ(cMemUtils::Malloc(16), nullptr);
  void* q = cMemUtils::Malloc(16);  // the hook fires once
  EXPECT_NE(q, nullptr);
  cMemUtils::Free(q);
}

}  // namespace
