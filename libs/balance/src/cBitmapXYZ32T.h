// Three-channel float bitmap held in row tiles of at most 10 MiB each.
#pragma once

#include <cstddef>

#include "cBitmap.h"

namespace TmEngine {

class cBitmapXYZ32T : public cBitmap {
 public:
  cBitmapXYZ32T(int pWidth, int pHeight);
  explicit cBitmapXYZ32T(const cBitmapXYZ32* pFrom);
  virtual ~cBitmapXYZ32T();

  // Start of row pY (0 <= pY < height; not checked).
  float* GetScanline(int pY) const {
    return static_cast<float*>(fTiles[pY / fTileHeight]) +
           static_cast<ptrdiff_t>(pY % fTileHeight) * (fStride / 4);
  }
  int GetTileCount() const { return fTileCount; }
  int GetTileHeight() const { return fTileHeight; }

  void CopyFromXYZ32(int pFromWidth, int pFromHeight, int pFromStride, const float* pFromXYZ32);

 protected:
  void** fTiles;
  int fTileCount;
  int fTileHeight;

  friend class cImageUtils;
};

}  // namespace TmEngine
