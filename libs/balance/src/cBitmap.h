// Base classes of the engine's images. Rows are padded to a multiple of 4 pixels and blocks to a
// multiple of 4 rows; strides are in bytes; every bitmap owns its pixels.
#pragma once

#include "cColorSpace.h"
#include "cException.h"

namespace TmEngine {

class cBitmapXYZ32;
class cImageUtils;

class cBitmap {
 public:
  cBitmap() {}  // subclasses set width, height and stride before anything uses them
  virtual ~cBitmap();
  virtual int GetStride() const;
  // The size of a bitmap never changes: raises cInvalidOperationException for every class.
  virtual void SwapWidthHeight();

  int GetWidth() const { return fWidth; }
  int GetHeight() const { return fHeight; }

 protected:
  int fWidth;
  int fHeight;
  int fStride;

  friend class cImageUtils;

 private:
  cBitmap(const cBitmap&) = delete;
  cBitmap& operator=(const cBitmap&) = delete;
};

// A bitmap of 8- or 16-bit encoded samples that carries (and owns) its RGB colour space.
class cBitmapLDR : public cBitmap {
 public:
  cBitmapLDR() : fColorSpace(nullptr) {}
  virtual ~cBitmapLDR();

  virtual void ToXYZ32(cBitmapXYZ32* pToXYZ32) = 0;
  virtual void ToBGR32Linear(cBitmapXYZ32* pToBGR32) = 0;
  virtual int GetBitsPerChannel() const = 0;
  virtual void* GetBitmapArray() = 0;

  cColorSpace* GetColorSpace() const { return fColorSpace; }
  // Stores a clone of pColorSpace (the caller keeps its object) in place of the current space.
  void AssignColorSpace(cColorSpace* pColorSpace);
  // Replaces the colour space by the standard one of pID; an unknown id changes nothing.
  void AssignColorSpace(eColorSpaceID pID);
  void GetWhiteBalance(float* pX, float* pY);

 protected:
  cColorSpace* fColorSpace;
};

}  // namespace TmEngine

// Inside a bitmap member: null, width and height checks of a bitmap argument against this
// bitmap, each raised with the member's own site and the argument's own name.
#define TM_CHECK_SAME_SIZE(pOther)                                                                              \
  do {                                                                                                          \
    if ((pOther) == nullptr) TM_THROW(cArgumentNullException, "Argument " #pOther " cannot be null.");          \
    if ((pOther)->GetWidth() != fWidth)                                                                         \
      TM_THROW(cArgumentException, "Argument " #pOther "->fWidth must be equal to this->fWidth.");              \
    if ((pOther)->GetHeight() != fHeight)                                                                       \
      TM_THROW(cArgumentException, "Argument " #pOther "->fHeight must be equal to this->fHeight.");            \
  } while (0)
