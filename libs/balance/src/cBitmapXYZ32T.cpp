/*
 * Stores three floats per pixel in several separately allocated row tiles and fills them from a
 * single-block buffer. The allocator reports the stride, tile count and tile height together;
 * GetScanline needs the stride and height to find a row, and freeing needs the count and height.
 * Rows are contiguous only within a tile, so copying goes one scanline at a time.
 */
#include "cBitmapXYZ32T.h"

#include <cstring>

#include "cBitmapXYZ32.h"
#include "cException.h"
#include "cMemUtils.h"

namespace TmEngine {

cBitmapXYZ32T::cBitmapXYZ32T(int pWidth, int pHeight) : fTiles(nullptr), fTileCount(0), fTileHeight(0) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  fWidth = pWidth;
  fHeight = pHeight;
  // The last three arguments are outputs. They must stay as the allocator set them for as long as
  // fTiles is held.
  fTiles = cMemUtils::TiledBitmapAlloc(pWidth, pHeight, 12, fStride, fTileCount, fTileHeight);
  if (fTiles == nullptr) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
}

cBitmapXYZ32T::cBitmapXYZ32T(const cBitmapXYZ32* pFrom) : fTiles(nullptr), fTileCount(0), fTileHeight(0) {
  if (pFrom == nullptr) TM_THROW(cArgumentNullException, "Argument pFrom cannot be null.");
  fWidth = pFrom->GetWidth();
  fHeight = pFrom->GetHeight();
  fTiles = cMemUtils::TiledBitmapAlloc(fWidth, fHeight, 12, fStride, fTileCount, fTileHeight);
  if (fTiles == nullptr) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
  // The destructor does not run when a constructor throws, so the tiles are released here before
  // the exception goes on.
  try {
    CopyFromXYZ32(pFrom->GetWidth(), pFrom->GetHeight(), pFrom->GetStride(), pFrom->GetImageData());
  } catch (...) {
    cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
    fTiles = nullptr;
    throw;
  }
}

cBitmapXYZ32T::~cBitmapXYZ32T() {
  if (fTiles != nullptr) {
    // An exception leaving a destructor would end the program, so it is stopped here.
    try {
      cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
    } catch (...) {
      // Every tile and the array are released before the complaint; nothing is left to do.
    }
    fTiles = nullptr;
  }
}

void cBitmapXYZ32T::CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float* pFromXYZ32) {
  if (pFromWidth != fWidth)
    TM_THROW(cArgumentException, "Argument pFromWidth must be equal to this->fWidth.");
  if (pFromHeight != fHeight)
    TM_THROW(cArgumentException, "Argument pFromHeight must be equal to this->fHeight.");
  if (pFromStride < 12 * fWidth)
    TM_THROW(cArgumentException, "Argument pFromStride must be greater than or equal to 12*this->fWidth.");
  if (pFromXYZ32 == nullptr) TM_THROW(cArgumentNullException, "Argument pFromXYZ32 cannot be null.");
  const size_t srcStep = static_cast<size_t>(pFromStride / 4);
  const size_t rowBytes = 12 * static_cast<size_t>(fWidth);
  // One large copy would run past the end of a tile. If tiles held 100 rows, row 250 would be row
  // 50 of tile 2, which GetScanline works out for each y.
  for (int y = 0; y < fHeight; ++y)
    std::memcpy(GetScanline(y), pFromXYZ32 + static_cast<size_t>(y) * srcStep, rowBytes);
}

}  // namespace TmEngine
