// Pixel-block chores shared by the bitmaps that keep their pixels in one block. Argument checks
// stay in each bitmap's own members, so that a complaint names the member that was called.
#pragma once

#include <cstddef>
#include <cstring>

#include "cMemUtils.h"

namespace TmEngine {
namespace pixels {

// Runs pWork (the rest of a constructor, after the pixels are allocated); if it throws, the
// pixels are freed before the exception goes on, since a throwing constructor runs no destructor
// of its own class.
template <typename T, typename TWork>
void DoOrFree(T*& pData, void (*pFree)(T*), TWork pWork) {
  try {
    pWork();
  } catch (...) {
    pFree(pData);
    pData = nullptr;
    throw;
  }
}

template <typename T>
void Release(T*& pData) {
  if (pData != nullptr) {
    cMemUtils::BitmapFree(pData);
    pData = nullptr;
  }
}

// Copies pRows rows of pRowBytes from pSrc (rows pSrcStep bytes apart) to pDst (rows pDstStride
// bytes apart). Equal strides make it one copy; it ends with the last row's pixels, since the
// caller's buffer need not hold the padding of its last row.
inline void CopyRows(void* pDst, int pDstStride, const void* pSrc, int pSrcStride, size_t pSrcStep, int pRows,
                     size_t pRowBytes) {
  unsigned char* dst = static_cast<unsigned char*>(pDst);
  const unsigned char* src = static_cast<const unsigned char*>(pSrc);
  if (pSrcStride == pDstStride) {
    std::memcpy(dst, src, static_cast<size_t>(pSrcStride) * static_cast<size_t>(pRows - 1) + pRowBytes);
    return;
  }
  for (int y = 0; y < pRows; ++y)
    std::memcpy(dst + static_cast<size_t>(y) * pDstStride, src + static_cast<size_t>(y) * pSrcStep, pRowBytes);
}

}  // namespace pixels
}  // namespace TmEngine
