// Samples of results read back for comparison, from TIFF files and from photos in memory, and
// 8-bit samples compared with the high bytes of 16-bit ones.
#pragma once
#include "VanteloImaging/photoimage.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace road_test {

// The samples of a TIFF (8-bit files widened), rows packed; empty when it cannot be read.
// Its size and depth go to *info when given.
struct TiffInfo {
  int width = 0, height = 0, bits = 0;
};
inline std::vector<uint32_t> TiffSamples(const std::string &path, TiffInfo *info = nullptr) {
  std::vector<uint32_t> out;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t)
    return out;
  uint32_t w = 0, h = 0;
  uint16_t bps = 0, spp = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  if (info)
    *info = {int(w), int(h), int(bps)};
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  for (uint32_t y = 0; y < h && TIFFReadScanline(t, line.data(), y, 0) >= 0; ++y)
    for (uint32_t i = 0; i < w * spp; ++i)
      out.push_back(bps == 16 ? reinterpret_cast<uint16_t *>(line.data())[i] : line[i]);
  TIFFClose(t);
  return out;
}

// The samples of a photo in memory, rows packed (its rows are GetRowStride() samples apart).
inline std::vector<uint32_t> PhotoSamples(const VanteloImaging::PhotoImage &photo) {
  std::vector<uint32_t> out;
  const auto buffer = photo.GetImageBuffer();
  if (!buffer)
    return out;
  const size_t row = size_t(photo.GetWidth()) * photo.GetSamplesPerPixel(), stride = photo.GetRowStride();
  const bool wide = photo.GetBitsPerSample() == 16;
  if (stride * photo.GetHeight() * (wide ? 2 : 1) > buffer->size())
    return out;
  out.reserve(row * photo.GetHeight());
  for (size_t y = 0; y < photo.GetHeight(); ++y)
    for (size_t i = 0; i < row; ++i)
      out.push_back(wide ? reinterpret_cast<const uint16_t *>(buffer->data())[y * stride + i]
                         : (*buffer)[y * stride + i]);
  return out;
}

// Where 8-bit samples differ from the high bytes of the matching 16-bit ones (both rows packed,
// rowSamples a row): in all, and in the last row. Different sizes count every sample.
struct HighByteMismatches {
  size_t all = 0, lastRow = 0;
};
inline HighByteMismatches CompareHighBytes(const std::vector<uint32_t> &eight,
                                           const std::vector<uint32_t> &sixteen, size_t rowSamples) {
  HighByteMismatches m;
  if (eight.size() != sixteen.size() || eight.empty()) {
    m.all = m.lastRow = std::max(eight.size(), sixteen.size());
    return m;
  }
  for (size_t i = 0; i < eight.size(); ++i)
    if (eight[i] != (sixteen[i] >> 8)) {
      ++m.all;
      m.lastRow += i + rowSamples >= eight.size();
    }
  return m;
}

}  // namespace road_test
