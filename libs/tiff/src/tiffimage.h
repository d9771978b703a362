// One page of a TIFF file opened for reading: its layout as this library delivers it, and
// row-band decoding from strips or tiles, chunky or planar, into the caller's rows.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vltiff {

struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  int fileSamples = 0;     // samples per pixel stored
  int bytesPerSample = 0;  // 1 or 2, as stored (palette: the 8-bit index)
  int colours = 0;         // 1 (grey, or palette index) or 3 (RGB): the stored samples used
  int outSamples = 0;      // delivered: 1 or 3
  int outBits = 0;         // delivered: 8 or 16
  bool planar = false;     // one plane per sample
  bool tiled = false;
  bool minIsWhite = false;
  bool palette = false;
  bool palette8 = false;  // a colour map holding 8-bit values (some writers store them so)
  const uint16_t *map[3] = {nullptr, nullptr, nullptr};
  uint16_t compression = 1;
  uint16_t orientation = 1;
  int xDpi = 0;
  int yDpi = 0;
  uint32_t iccLength = 0;
  const void *icc = nullptr;
};

// Where decoded rows go: row y of the band [first, last) at dest + (y - first) * rowBytes,
// as outSamples samples of outBits each, RGB or BGR.
struct Target {
  unsigned char *dest = nullptr;
  size_t rowBytes = 0;
  bool blueFirst = false;
};

class TiffImage {
 public:
  TiffImage() = default;
  ~TiffImage();
  TiffImage(const TiffImage &) = delete;
  TiffImage &operator=(const TiffImage &) = delete;

  // 0 or a negative vltiff_result. Reads the page's directory and checks that this library
  // can deliver it (see vantelo-tiff.h).
  int Open(const char *path, int page);
  const Layout &layout() const { return layout_; }

  // Decodes rows [first, last) into target. 0 or a negative vltiff_result.
  int ReadRows(uint32_t first, uint32_t last, const Target &target);

 private:
  int ReadStripsChunky(uint32_t first, uint32_t last, const Target &target);
  int ReadStripsPlanar(uint32_t first, uint32_t last, const Target &target);
  int ReadTiles(uint32_t first, uint32_t last, const Target &target);
  void EmitRow(const unsigned char *src, int srcSamples, unsigned char *dst, bool blueFirst) const;
  bool Allocate(std::vector<unsigned char> *buffer, uint64_t bytes);

  TIFF *tif_ = nullptr;
  Layout layout_;
  bool failed_ = false;  // libtiff reported an error through this page's handler
};

}  // namespace vltiff
