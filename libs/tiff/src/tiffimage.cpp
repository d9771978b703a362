/*
 * Opens one page of a TIFF through libtiff, settles how its samples are delivered, and decodes
 * bands of rows into a caller's buffer. Open fills layout_, from which the readers and EmitRow
 * take sizes and conversions, so it must succeed before ReadRows. ReadRows picks a reader by
 * storage; each gathers a strip or a row of tiles into an interleaved band and sends the wanted
 * rows through EmitRow, though chunky strips needing no conversion may go straight to the target.
 * OnError sets failed_, which Open and ReadRows turn into a failure code.
 */
#include "tiffimage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <new>

#include "vantelo-tiff.h"

namespace vltiff {
namespace {

// No single buffer of libtiff's or ours may exceed this: a hostile header can ask for tiles
// or strips far larger than its image, which must fail rather than exhaust memory.
constexpr uint64_t kMaxBuffer = 1ull << 30;

// libtiff's messages go nowhere; an error marks the page as failed.
int OnError(TIFF *, void *userData, const char *, const char *, va_list) {
  *static_cast<bool *>(userData) = true;
  // A nonzero result tells libtiff the message is dealt with, so its global handler is not called
  // as well.
  return 1;
}

int OnWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

int ToDpi(float resolution, uint16_t unit) {
  // Written as a negated comparison so that NaN is refused too; the upper bound keeps the rounded
  // value well inside int.
  if (!(resolution > 0.0f) || resolution > 1.0e6f) return 0;
  if (unit == RESUNIT_INCH) return static_cast<int>(std::lround(resolution));
  // Dots per centimetre to dots per inch: 118.11 x 2.54 = 299.9994, which rounds to 300.
  if (unit == RESUNIT_CENTIMETER) return static_cast<int>(std::lround(resolution * 2.54));
  return 0;
}

// A colour-map entry as an 8-bit sample: its high byte, as libtiff's own RGBA reader and this
// system's 16-to-8-bit copies take it.
inline unsigned char PaletteTo8(uint16_t v, bool eightBit) {
  return static_cast<unsigned char>(eightBit ? v : v >> 8);
}

}  // namespace

// Closing the handle also frees the colour map and ICC profile that layout_ points to, so neither
// may be used after this object is gone. It also cleans up when Open failed halfway.
TiffImage::~TiffImage() {
  if (tif_) TIFFClose(tif_);
}

// Checks the cap before narrowing to size_t, and turns an allocation failure into false so the
// readers can return VLTIFF_ERR_MEMORY.
bool TiffImage::Allocate(std::vector<unsigned char> *buffer, uint64_t bytes) {
  if (bytes > kMaxBuffer) return false;
  try {
    buffer->resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

int TiffImage::Open(const char *path, int page) {
  if (!path || page < 0) return VLTIFF_ERR_ARG;
  struct stat st;
  // Only regular files go on to libtiff; opening a FIFO, for instance, could block.
  if (access(path, R_OK) != 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return VLTIFF_ERR_OPEN;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) return VLTIFF_ERR_MEMORY;
  // libtiff keeps the address of failed_ for as long as the file is open, so this object must stay
  // where it is; copying is deleted.
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &failed_);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxBuffer));
  tif_ = TIFFOpenExt(path, "r", options);
  TIFFOpenOptionsFree(options);
  if (!tif_) return VLTIFF_ERR_FORMAT;
  // Opening has already read the first directory, so page 0 needs no further step.
  if (page > 0 && !TIFFSetDirectory(tif_, static_cast<tdir_t>(page))) return VLTIFF_ERR_OPEN;

  Layout &L = layout_;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0)
    return VLTIFF_ERR_FORMAT;
  uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  uint16_t photometric = 0, compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
  // libtiff has no default for a missing photometric tag, so the sample count decides: three or
  // more are taken as RGB, fewer as grey.
  if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;

  if (format != SAMPLEFORMAT_UINT) return VLTIFF_ERR_UNSUPPORTED;
  if (!TIFFIsCODECConfigured(compression)) return VLTIFF_ERR_UNSUPPORTED;
  if (bits != 8 && bits != 16) return VLTIFF_ERR_UNSUPPORTED;
  if (samples < 1) return VLTIFF_ERR_FORMAT;

  L.width = width;
  L.height = height;
  L.fileSamples = samples;
  L.bytesPerSample = bits / 8;
  // With a single sample the two arrangements are identical, so such a file takes the chunky path.
  L.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
  L.tiled = TIFFIsTiled(tif_) != 0;
  L.compression = compression;
  L.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
      L.minIsWhite = true;
      [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
      L.colours = 1;
      L.outSamples = 1;
      L.outBits = bits;
      break;
    case PHOTOMETRIC_YCBCR:
      // Only the JPEG codec turns YCbCr into RGB on its own; other YCbCr files are rare.
      if (compression != COMPRESSION_JPEG || L.planar || samples != 3 || bits != 8)
        return VLTIFF_ERR_UNSUPPORTED;
      // Must come before the row size check below: in RGB mode the codec also upsamples the
      // chroma, so a row is three full samples per pixel.
      if (!TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        return VLTIFF_ERR_UNSUPPORTED;
      [[fallthrough]];
    case PHOTOMETRIC_RGB:
      if (samples < 3) return VLTIFF_ERR_FORMAT;
      L.colours = 3;
      L.outSamples = 3;
      L.outBits = bits;
      break;
    case PHOTOMETRIC_PALETTE: {
      if (bits != 8) return VLTIFF_ERR_UNSUPPORTED;
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (!TIFFGetField(tif_, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
        return VLTIFF_ERR_FORMAT;
      L.palette = true;
      L.map[0] = r;
      L.map[1] = g;
      L.map[2] = b;
      // The map counts as 8-bit only if none of its 768 values exceeds 255. An entry of 200 is
      // then used as it is, where taking the high byte would give 0; a single larger value selects
      // the high byte for the whole map.
      L.palette8 = true;
      for (int i = 0; i < 256 && L.palette8; ++i)
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) L.palette8 = false;
      // One stored sample, the index, is read per pixel although three are delivered; EmitRow does
      // the expansion.
      L.colours = 1;
      L.outSamples = 3;
      L.outBits = 8;
      break;
    }
    default:  // CMYK, CIE L*a*b*, LogLuv, colour filter arrays ...
      return VLTIFF_ERR_UNSUPPORTED;
  }

  // The delivered size counts here, not the stored one: 40000 x 20000 RGB at 8 bits is
  // 2,400,000,000 bytes, above 2,147,483,647, and is refused.
  const uint64_t outBytes = uint64_t(width) * height * L.outSamples * (L.outBits / 8);
  if (outBytes > static_cast<uint64_t>(INT_MAX)) return VLTIFF_ERR_SIZE;
  // The codec must agree on the row size; anything else is a layout this reader misreads.
  const uint64_t rowBytes = uint64_t(width) * (L.planar ? 1 : samples) * L.bytesPerSample;
  // For 100 pixels of four 16-bit samples this expects 800 bytes chunky, or 200 per plane when
  // planar. The strip readers step through decoded data by this size.
  if (static_cast<uint64_t>(TIFFScanlineSize64(tif_)) != rowBytes) return VLTIFF_ERR_FORMAT;

  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif_, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tif_, TIFFTAG_XRESOLUTION, &xres)) L.xDpi = ToDpi(xres, unit);
  if (TIFFGetField(tif_, TIFFTAG_YRESOLUTION, &yres)) L.yDpi = ToDpi(yres, unit);
  uint32_t iccLength = 0;
  void *icc = nullptr;
  if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc &&
      iccLength <= static_cast<uint32_t>(INT_MAX)) {
    L.iccLength = iccLength;
    L.icc = icc;
  }
  // Catches errors libtiff reported through the handler while the calls above still appeared to
  // succeed.
  return failed_ ? VLTIFF_ERR_FORMAT : 0;
}

// Converts one row of interleaved pixels to the delivered form. srcSamples is the step between
// source pixels and may exceed the samples used, which is how alpha is dropped: with four stored
// samples, s[3] is skipped. src and dst must not overlap.
void TiffImage::EmitRow(const unsigned char *src, int srcSamples, unsigned char *dst,
                        bool blueFirst) const {
  const Layout &L = layout_;
  const uint32_t w = L.width;
  if (L.palette) {
    const int r = blueFirst ? 2 : 0, b = blueFirst ? 0 : 2;
    for (uint32_t x = 0; x < w; ++x) {
      // An 8-bit index cannot pass 255, so it stays within the 256 entries of each map.
      const unsigned index = src[size_t(x) * srcSamples];
      dst[3 * x + r] = PaletteTo8(L.map[0][index], L.palette8);
      dst[3 * x + 1] = PaletteTo8(L.map[1][index], L.palette8);
      dst[3 * x + b] = PaletteTo8(L.map[2][index], L.palette8);
    }
    return;
  }
  if (L.bytesPerSample == 1) {
    if (L.colours == 1) {
      for (uint32_t x = 0; x < w; ++x) {
        const unsigned char v = src[size_t(x) * srcSamples];
        // Min-is-white is inverted so that 0 is delivered as 255; the 16-bit branch does the same
        // against 65535.
        dst[x] = L.minIsWhite ? static_cast<unsigned char>(255 - v) : v;
      }
    } else if (srcSamples == 3 && !blueFirst) {
      std::memcpy(dst, src, size_t(w) * 3);
    } else {
      const int r = blueFirst ? 2 : 0, b = blueFirst ? 0 : 2;
      for (uint32_t x = 0; x < w; ++x) {
        const unsigned char *s = src + size_t(x) * srcSamples;
        dst[3 * size_t(x) + r] = s[0];
        dst[3 * size_t(x) + 1] = s[1];
        dst[3 * size_t(x) + b] = s[2];
      }
    }
    return;
  }
  // 16 bits, already in the machine's byte order (libtiff swaps them while decoding).
  const uint16_t *s16 = reinterpret_cast<const uint16_t *>(src);
  uint16_t *d16 = reinterpret_cast<uint16_t *>(dst);
  if (L.colours == 1) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t v = s16[size_t(x) * srcSamples];
      d16[x] = L.minIsWhite ? static_cast<uint16_t>(65535 - v) : v;
    }
  } else if (srcSamples == 3 && !blueFirst) {
    std::memcpy(dst, src, size_t(w) * 6);
  } else {
    const int r = blueFirst ? 2 : 0, b = blueFirst ? 0 : 2;
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t *s = s16 + size_t(x) * srcSamples;
      d16[3 * size_t(x) + r] = s[0];
      d16[3 * size_t(x) + 1] = s[1];
      d16[3 * size_t(x) + b] = s[2];
    }
  }
}

// Checks the band and row size, then picks the reader. Tiles are tested first because ReadTiles
// handles both planar and chunky data. The size of dest cannot be checked: it must hold last -
// first rows at rowBytes apart. Bytes beyond the delivered samples of a row are left untouched.
int TiffImage::ReadRows(uint32_t first, uint32_t last, const Target &target) {
  if (!tif_ || first >= last || last > layout_.height || !target.dest) return VLTIFF_ERR_ARG;
  const size_t need = size_t(layout_.width) * layout_.outSamples * (layout_.outBits / 8);
  if (target.rowBytes < need) return VLTIFF_ERR_ARG;
  int rc;
  if (layout_.tiled)
    rc = ReadTiles(first, last, target);
  else if (layout_.planar)
    rc = ReadStripsPlanar(first, last, target);
  else
    rc = ReadStripsChunky(first, last, target);
  // Nothing clears failed_, so after one reported error later calls on this object fail as well.
  if (rc == 0 && failed_) rc = VLTIFF_ERR_DATA;
  return rc;
}

int TiffImage::ReadStripsChunky(uint32_t first, uint32_t last, const Target &target) {
  const Layout &L = layout_;
  uint32_t rowsPerStrip = L.height;
  TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // A missing tag defaults to a huge value meaning one strip for the whole image; clamping to the
  // height gives usable strip arithmetic and buffer sizes.
  if (rowsPerStrip == 0 || rowsPerStrip > L.height) rowsPerStrip = L.height;
  const uint64_t rowBytes = uint64_t(L.width) * L.fileSamples * L.bytesPerSample;
  const uint32_t strips = TIFFNumberOfStrips(tif_);
  // Rows that need no conversion are decoded straight into the caller's rows.
  const bool direct = L.fileSamples == L.outSamples && !L.minIsWhite && !L.palette &&
                      !(L.colours == 3 && target.blueFirst) && target.rowBytes == rowBytes;
  std::vector<unsigned char> band;
  // last is exclusive, hence last - 1: rows 10 to 31 (last = 32) at 16 per strip touch strips 0
  // and 1, while 32 / 16 would add strip 2.
  for (uint32_t s = first / rowsPerStrip; s <= (last - 1) / rowsPerStrip; ++s) {
    if (s >= strips) return VLTIFF_ERR_FORMAT;
    const uint32_t top = s * rowsPerStrip;
    // The final strip may be short: with height 100 and 16 rows per strip, strip 6 starts at 96
    // and has 4 rows.
    const uint32_t rows = std::min(rowsPerStrip, L.height - top);
    const uint64_t bytes = rowBytes * rows;
    // A strip that is only partly wanted must use the band, since decoding it in place would write
    // outside the caller's rows.
    if (direct && top >= first && top + rows <= last) {
      unsigned char *dst = target.dest + (top - first) * target.rowBytes;
      if (TIFFReadEncodedStrip(tif_, s, dst, static_cast<tmsize_t>(bytes)) !=
          static_cast<tmsize_t>(bytes))
        return VLTIFF_ERR_DATA;
      continue;
    }
    if (band.size() < bytes && !Allocate(&band, bytes)) return VLTIFF_ERR_MEMORY;
    if (TIFFReadEncodedStrip(tif_, s, band.data(), static_cast<tmsize_t>(bytes)) !=
        static_cast<tmsize_t>(bytes))
      return VLTIFF_ERR_DATA;
    // Keeps the overlap of strip and request: with first = 10, strip 0 yields rows 10 to 15, and
    // row 10 lands at the start of dest.
    for (uint32_t y = std::max(top, first); y < std::min(top + rows, last); ++y)
      EmitRow(band.data() + (y - top) * rowBytes, L.fileSamples,
              target.dest + (y - first) * target.rowBytes, target.blueFirst);
  }
  return 0;
}

int TiffImage::ReadStripsPlanar(uint32_t first, uint32_t last, const Target &target) {
  const Layout &L = layout_;
  uint32_t rowsPerStrip = L.height;
  TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > L.height) rowsPerStrip = L.height;
  // Strips are numbered plane after plane. Height 100 at 16 rows gives 7 per plane, so strip 3 of
  // plane 2 is 2 x 7 + 3 = 17.
  const uint32_t perPlane = (L.height + rowsPerStrip - 1) / rowsPerStrip;
  if (uint64_t(perPlane) * L.fileSamples > TIFFNumberOfStrips(tif_)) return VLTIFF_ERR_FORMAT;
  const uint64_t planeRow = uint64_t(L.width) * L.bytesPerSample;
  const size_t bs = L.bytesPerSample;
  std::vector<unsigned char> plane, band;
  if (!Allocate(&plane, planeRow * rowsPerStrip) ||
      !Allocate(&band, planeRow * L.colours * rowsPerStrip))
    return VLTIFF_ERR_MEMORY;
  for (uint32_t s = first / rowsPerStrip; s <= (last - 1) / rowsPerStrip; ++s) {
    const uint32_t top = s * rowsPerStrip;
    const uint32_t rows = std::min(rowsPerStrip, L.height - top);
    const uint64_t bytes = planeRow * rows;
    // Only the planes that are delivered get decoded; extra ones such as alpha are not read.
    for (int p = 0; p < L.colours; ++p) {
      if (TIFFReadEncodedStrip(tif_, p * perPlane + s, plane.data(),
                               static_cast<tmsize_t>(bytes)) != static_cast<tmsize_t>(bytes))
        return VLTIFF_ERR_DATA;
      // Interleave this plane into the band: sample p of every pixel.
      const size_t pixels = size_t(L.width) * rows;
      for (size_t i = 0; i < pixels; ++i)
        std::memcpy(&band[(i * L.colours + p) * bs], &plane[i * bs], bs);
    }
    for (uint32_t y = std::max(top, first); y < std::min(top + rows, last); ++y)
      EmitRow(band.data() + size_t(y - top) * planeRow * L.colours, L.colours,
              target.dest + (y - first) * target.rowBytes, target.blueFirst);
  }
  return 0;
}

int TiffImage::ReadTiles(uint32_t first, uint32_t last, const Target &target) {
  const Layout &L = layout_;
  uint32_t tileWidth = 0, tileHeight = 0;
  if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tileWidth) ||
      !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tileHeight) || tileWidth == 0 || tileHeight == 0)
    return VLTIFF_ERR_FORMAT;
  const size_t bs = L.bytesPerSample;
  const int tileSamples = L.planar ? 1 : L.fileSamples;
  const int bandSamples = L.planar ? L.colours : L.fileSamples;
  const uint64_t tileRow = uint64_t(tileWidth) * tileSamples * bs;
  const uint64_t tileBytes = tileRow * tileHeight;
  // The copy loops below step through a tile by tileRow, so libtiff's tile size must agree
  // exactly.
  if (static_cast<uint64_t>(TIFFTileSize64(tif_)) != tileBytes) return VLTIFF_ERR_FORMAT;
  const uint32_t bandRows = std::min(tileHeight, L.height);
  const uint64_t bandRow = uint64_t(L.width) * bandSamples * bs;
  std::vector<unsigned char> tile, band;
  if (!Allocate(&tile, tileBytes) || !Allocate(&band, bandRow * bandRows)) return VLTIFF_ERR_MEMORY;
  // Starts at the tile row holding first: 70 / 32 * 32 = 64. Each pass fills the band with one
  // full row of tiles before emitting.
  for (uint32_t top = first / tileHeight * tileHeight; top < last; top += tileHeight) {
    const uint32_t rows = std::min(tileHeight, L.height - top);
    for (uint32_t left = 0; left < L.width; left += tileWidth) {
      // Edge tiles are stored at full size, with padding: for width 100 and tiles of 64, the
      // second tile supplies 36 columns, yet its rows are still tileRow apart.
      const uint32_t cols = std::min(tileWidth, L.width - left);
      for (int p = 0; p < (L.planar ? L.colours : 1); ++p) {
        const ttile_t index = TIFFComputeTile(tif_, left, top, 0, static_cast<uint16_t>(p));
        if (index >= TIFFNumberOfTiles(tif_)) return VLTIFF_ERR_FORMAT;
        if (TIFFReadEncodedTile(tif_, index, tile.data(), static_cast<tmsize_t>(tileBytes)) !=
            static_cast<tmsize_t>(tileBytes))
          return VLTIFF_ERR_DATA;
        for (uint32_t r = 0; r < rows; ++r) {
          const unsigned char *src = tile.data() + r * tileRow;
          unsigned char *dst = band.data() + r * bandRow + size_t(left) * bandSamples * bs;
          if (!L.planar) {
            std::memcpy(dst, src, size_t(cols) * tileSamples * bs);
          } else {
            // Each planar tile holds one sample per pixel, so sample p is spread to every
            // bandSamples-th place in the band.
            for (uint32_t x = 0; x < cols; ++x)
              std::memcpy(dst + (size_t(x) * bandSamples + p) * bs, src + size_t(x) * bs, bs);
          }
        }
      }
    }
    for (uint32_t y = std::max(top, first); y < std::min(top + rows, last); ++y)
      EmitRow(band.data() + (y - top) * bandRow, bandSamples,
              target.dest + (y - first) * target.rowBytes, target.blueFirst);
  }
  return 0;
}

}  // namespace vltiff
