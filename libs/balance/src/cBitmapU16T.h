// Tiled bitmap of fPlaneCount interleaved 16-bit samples per pixel, in row tiles of at most
// 10 MiB each.
#pragma once

#include <cstddef>

#include "cBitmap.h"

namespace TmEngine {

class cBitmapU16T : public cBitmap {
 public:
  cBitmapU16T(int pWidth, int pHeight, int pPlane);
  virtual ~cBitmapU16T();

  // Start of row pY (0 <= pY < height; not checked).
  unsigned short* GetScanline(int pY) const {
    return static_cast<unsigned short*>(fTiles[pY / fTileHeight]) +
           static_cast<ptrdiff_t>(pY % fTileHeight) * (fStride / 2);
  }
  int GetPlaneCount() const { return fPlaneCount; }
  int GetTileCount() const { return fTileCount; }
  int GetTileHeight() const { return fTileHeight; }

 protected:
  int fPlaneCount;
  void** fTiles;
  int fTileCount;
  int fTileHeight;

  friend class cImageUtils;
};

}  // namespace TmEngine
