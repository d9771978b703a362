#include "cBitmapU16T.h"

#include "cException.h"
#include "cMemUtils.h"

namespace TmEngine {

cBitmapU16T::cBitmapU16T(int pWidth, int pHeight, int pPlane)
    : fPlaneCount(0), fTiles(nullptr), fTileCount(0), fTileHeight(0) {
  if (pWidth < 1) TM_THROW(cArgumentException, "Argument pWidth must be greater than zero.");
  if (pHeight < 1) TM_THROW(cArgumentException, "Argument pHeight must be greater than zero.");
  if (pPlane < 1) TM_THROW(cArgumentException, "Argument pPlane must be greater than zero.");
  // 2 * pPlane must not wrap: a pixel that large cannot fit a tile row anyway.
  if (pPlane > cMemUtils::kMaxTileBytes / 2)
    TM_THROW(cInvalidOperationException, "Scanline width exceeds max tile size.");
  fWidth = pWidth;
  fHeight = pHeight;
  fPlaneCount = pPlane;
  fTiles = cMemUtils::TiledBitmapAlloc(pWidth, pHeight, 2 * pPlane, fStride, fTileCount, fTileHeight);
  if (fTiles == nullptr) TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap tiles.");
}

cBitmapU16T::~cBitmapU16T() {
  if (fTiles != nullptr) {
    try {
      cMemUtils::TiledBitmapFree(fTiles, fTileCount, fTileHeight);
    } catch (...) {
      // Every tile and the array are released before the complaint; nothing is left to do.
    }
    fTiles = nullptr;
  }
}

}  // namespace TmEngine
