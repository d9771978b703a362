/*
 * Allocates and frees pixel memory, as one padded block or as an array of row tiles, and adds a
 * range-checked copy and address-dependent guard bytes. Bitmap sizes are formed in 64 bits and
 * then go through Malloc or Calloc, which first ask the test hook whether to fail and afterwards
 * offer large blocks for huge pages. A shortage of memory comes back as null, while bad arguments
 * to the tiled and copy functions raise exceptions. The only shared state is the atomic hook
 * counter.
 */
#include "cMemUtils.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "cException.h"

namespace TmEngine {

namespace {

// Allocations that still pass before the forced failure; -1 means the hook is off.
std::atomic<long> gFailAfter{-1};

// True when the allocation hook asks this allocation to fail.
bool HookSaysFail() {
  long n = gFailAfter.load(std::memory_order_relaxed);
  if (n < 0) return false;
  // A failed swap reloads n, so each allocation takes exactly one step of the countdown even with
  // several threads. With 2 stored, two allocations pass; the third sees 0, fails and leaves -1,
  // which switches the hook off.
  while (n >= 0) {
    if (gFailAfter.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 0;
  }
  return false;
}

// Rounds a count up to a multiple of 4, in 64 bits so that a count near the int limit cannot wrap.
int64_t RoundUp4(int pCount) { return (static_cast<int64_t>(pCount) + 3) & ~static_cast<int64_t>(3); }

// Row stride W4 * pixel size; raises when it does not fit an int.
int RowStride(int pWidth, int pPixelByteSize) {
  int64_t row = RoundUp4(pWidth) * static_cast<int64_t>(pPixelByteSize);
  if (row > INT32_MAX || row < INT32_MIN)
    TM_THROW(cArgumentException, "Argument pWidth is too large: the row stride exceeds the int range.");
  return static_cast<int>(row);
}

unsigned char GuardByteFor(const void* p) {
  // The low two address bits pick the byte: an address ending in binary 01 shifts by 8 and gets
  // 0x15.
  unsigned int shift = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p) & 3u) * 8u;
  return static_cast<unsigned char>((cMemUtils::kGuardPattern >> shift) & 0xFFu);
}

}  // namespace

void cMemUtils::FailAllocationAfter(long pCount) { gFailAfter.store(pCount < 0 ? -1 : pCount); }

void* cMemUtils::Malloc(unsigned long pSize) {
  if (HookSaysFail()) return nullptr;
  void* block = std::malloc(pSize);
  AdviseHugePages(block, pSize);
  return block;
}

void* cMemUtils::Calloc(unsigned long pCount, unsigned long pSize) {
  if (HookSaysFail()) return nullptr;
  void* block = std::calloc(pCount, pSize);
  // The product is formed only when it cannot wrap; the advice would otherwise work from a false
  // size.
  if (pSize != 0 && pCount <= ~0ul / pSize) AdviseHugePages(block, pCount * pSize);
  return block;
}

void cMemUtils::AdviseHugePages(void* pBlock, unsigned long pSize) {
#ifdef MADV_HUGEPAGE
  const uintptr_t kHuge = static_cast<uintptr_t>(2) << 20;
  if (pBlock == nullptr || pSize < 2 * kHuge) return;
  // The start is rounded up and the end down, so that only whole 2 MiB pages inside the block are
  // advised: 5 MiB beginning at address 1 MiB gives the range from 2 to 6 MiB.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(pBlock) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(pBlock) + pSize) & ~(kHuge - 1);
  // Advice only: where the kernel declines, the block works with ordinary pages.
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)pBlock;
  (void)pSize;
#endif
}

void cMemUtils::Free(void* pBlock) { std::free(pBlock); }

int cMemUtils::GetBitmapStride(int pWidth, int pPixelByteSize) { return RowStride(pWidth, pPixelByteSize); }

void* cMemUtils::BitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride) {
  pStride = RowStride(pWidth, pPixelByteSize);
  // Callers pass positive sizes; anything else would turn into a wrapped request.
  if (pWidth < 1 || pHeight < 1 || pPixelByteSize < 1) return nullptr;
  // The height is padded like the width: 10 rows of stride 24 take 12 * 24 = 288 bytes.
  uint64_t bytes = static_cast<uint64_t>(RoundUp4(pHeight)) * static_cast<uint64_t>(pStride);
  return Malloc(static_cast<unsigned long>(bytes));
}

void cMemUtils::BitmapFree(void* pBlock) { Free(pBlock); }

void** cMemUtils::TiledBitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride, int& pTileCount,
                                   int& pTileHeight) {
  if (pWidth <= 0) TM_THROW(cArgumentException, "Argument 'pWidth' cannot be less or equal to 0.");
  if (pHeight <= 0) TM_THROW(cArgumentException, "Argument 'pHeight' cannot be less or equal to 0.");
  if (pPixelByteSize <= 0)
    TM_THROW(cArgumentException, "Argument 'pPixelByteSize' cannot be less or equal to 0.");

  // Formed in 64 bits: a row that would wrap an int is simply longer than a tile.
  int64_t row = RoundUp4(pWidth) * static_cast<int64_t>(pPixelByteSize);
  int64_t h4 = RoundUp4(pHeight);
  if (row > kMaxTileBytes) TM_THROW(cInvalidOperationException, "Scanline width exceeds max tile size.");

  // At least 1, because row is at most kMaxTileBytes. With 16000-byte rows a tile holds 655; 3000
  // rows then need 5 tiles, the last with 3000 - 4 * 655 = 380 rows.
  int64_t rowsPerTile = kMaxTileBytes / row;
  int64_t count = h4 / rowsPerTile + (h4 % rowsPerTile != 0 ? 1 : 0);
  int64_t lastRows = h4 - rowsPerTile * (count - 1);

  // Zeroed, so that the clean-up below may free every entry: those not reached are null, which
  // free ignores.
  void** tiles = static_cast<void**>(Calloc(static_cast<unsigned long>(count), sizeof(void*)));
  if (tiles == nullptr) return nullptr;
  bool failed = false;
  for (int64_t i = 0; i < count; ++i) {
    int64_t rows = (i == count - 1) ? lastRows : rowsPerTile;
    tiles[i] = Malloc(static_cast<unsigned long>(rows * row));
    if (tiles[i] == nullptr) {
      failed = true;
      break;
    }
  }
  if (failed) {
    for (int64_t i = 0; i < count; ++i) Free(tiles[i]);
    Free(tiles);
    return nullptr;
  }
  pStride = static_cast<int>(row);
  pTileCount = static_cast<int>(count);
  pTileHeight = static_cast<int>(rowsPerTile);
  return tiles;
}

void cMemUtils::TiledBitmapFree(void** pTiles, int pTileCount, int pTileHeight) {
  if (pTiles == nullptr) TM_THROW(cArgumentException, "Argument 'pTiles' cannot be null.");
  if (pTileCount <= 0) TM_THROW(cArgumentException, "Argument 'pTileCount' cannot be less or equal to 0.");
  if (pTileHeight <= 0) TM_THROW(cArgumentException, "Argument 'pTileHeight' cannot be less or equal to 0.");
  // A null entry is only remembered, so that the other tiles and the array are released before the
  // exception goes out.
  bool sawNull = false;
  for (int i = 0; i < pTileCount; ++i) {
    if (pTiles[i] != nullptr) {
      Free(pTiles[i]);
      pTiles[i] = nullptr;
    } else {
      sawNull = true;
    }
  }
  Free(pTiles);
  if (sawNull) TM_THROW(cInvalidOperationException, "Tiles array contains one or several null tiles.");
}

void cMemUtils::SafeMemCopy(void* pDst, const void* pSrc, unsigned int pByteCount, void* pBlockStart,
                            unsigned int pBlockLength) {
  if (pBlockStart == nullptr) TM_THROW(cArgumentNullException, "Argument 'pBlockStart' cannot be null.");
  if (pSrc == nullptr) TM_THROW(cArgumentNullException, "Argument 'pSrc' cannot be null.");
  if (pByteCount == 0) TM_THROW(cArgumentException, "Argument 'pByteCount' must be greater than zero.");
  if (pBlockLength == 0) TM_THROW(cArgumentException, "Argument 'pBlockLength' must be greater than zero.");
  // A null pDst needs no test of its own, as it lies below the non-null pBlockStart. In a block of
  // 100 bytes, a copy of 10 may start at offset 90 at the latest.
  uint64_t dst = reinterpret_cast<uintptr_t>(pDst);
  uint64_t start = reinterpret_cast<uintptr_t>(pBlockStart);
  uint64_t end = start + static_cast<uint64_t>(pBlockLength);
  if (dst < start) TM_THROW(cArgumentException, "Argument 'pDst' cannot be less than 'pBlockStart'.");
  if (dst >= end)
    TM_THROW(cArgumentException,
             "Argument 'pDst' cannot be greater than or equal to 'pBlockStart + pBlockLength'.");
  if (dst + static_cast<uint64_t>(pByteCount) > end)
    TM_THROW(cArgumentException, "Cannot copy outside of memory block.");
  std::memcpy(pDst, pSrc, pByteCount);
}

void cMemUtils::MarkBounds(char*, unsigned long) {}

void cMemUtils::CheckBounds(char*) {}

void cMemUtils::MarkByte(char* p) { *reinterpret_cast<unsigned char*>(p) = GuardByteFor(p); }

void cMemUtils::CheckByte(char* p) {
  // A debugging trap: a damaged guard means memory is already corrupt, so stop at once.
  if (*reinterpret_cast<unsigned char*>(p) != GuardByteFor(p)) std::abort();
}

}  // namespace TmEngine
