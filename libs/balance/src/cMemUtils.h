// Allocation helpers of the engine: padded single-block bitmaps, row-tiled bitmaps of at most
// 10 MiB per tile, a bounds-checked copy and guard bytes for debugging.
#pragma once

namespace TmEngine {

class cMemUtils {
 public:
  // Largest single tile of a tiled bitmap, in bytes.
  static const int kMaxTileBytes = 10485760;
  // Guard pattern; byte (address mod 4) of it, little-endian, guards an address.
  static const unsigned int kGuardPattern = 0xFAEF15BCu;

  // Blocks of several MiB are offered to the kernel for transparent huge pages: a 24-megapixel
  // render touches about a gigabyte of fresh memory, and with 4 KiB pages the page faults alone
  // cost more than the rendering.
  static void* Malloc(unsigned long pSize);
  static void* Calloc(unsigned long pCount, unsigned long pSize);
  static void Free(void* pBlock);
  // Marks the 2 MiB-aligned part of a large block as fit for huge pages (no-op for small blocks
  // or where the system has no such pages).
  static void AdviseHugePages(void* pBlock, unsigned long pSize);

  // Row-aligned block of H4 rows of W4 * pPixelByteSize bytes (W4, H4: width and height rounded
  // up to a multiple of 4). Writes the stride first, then allocates; null when memory is short.
  // A row too long for an int stride raises cArgumentException instead of allocating a wrapped
  // size.
  static void* BitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride);
  static void BitmapFree(void* pBlock);
  static int GetBitmapStride(int pWidth, int pPixelByteSize);

  // Tiled block: tiles of pTileHeight rows (the last one shorter) covering H4 rows. Returns the
  // tile array, or null (out-arguments unchanged, nothing left allocated) when memory is short.
  static void** TiledBitmapAlloc(int pWidth, int pHeight, int pPixelByteSize, int& pStride, int& pTileCount,
                                 int& pTileHeight);
  static void TiledBitmapFree(void** pTiles, int pTileCount, int pTileHeight);

  static void SafeMemCopy(void* pDst, const void* pSrc, unsigned int pByteCount, void* pBlockStart,
                          unsigned int pBlockLength);

  static void MarkBounds(char* pBlock, unsigned long pLength);
  static void CheckBounds(char* pBlock);
  static void MarkByte(char* p);
  static void CheckByte(char* p);

  // Test hook: the pCount-th following Malloc or Calloc (0 = the very next one) reports
  // exhaustion; a negative count switches the hook off.
  static void FailAllocationAfter(long pCount);

 private:
  cMemUtils() = delete;
};

}  // namespace TmEngine
