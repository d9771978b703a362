/*
 * Represents one photo: guesses the format from the file extension, reads header and metadata, and
 * decodes the pixels on request into the photo's own buffer or a slot of a shared one. SetFileInfo
 * must come before LoadBuffer, because infoBuffer supplies the geometry used for allocation and
 * decoding. Turning an image swaps width and height, so each load first restores the file's own
 * size. A negative globalImageBufferIndex selects the own buffer, and isBatch selects packed rows
 * over padded display rows.
 */
#include "photoimage.h"

#include "metadatareader.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/vanteloconstants.h"

#include "vantelo-core.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"
#include "vantelo-raw.h"
#include "vantelo-tiff.h"
#include "vantelo-tonemap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>

namespace VanteloImaging {

using namespace VanteloMisc;

namespace {

const char *const RawNotSupported =
    "You have selected a RAW image from a camera not yet supported by Vantelo.  Please check "
    "whether a Vantelo update is available to add support for your camera.";

// Quarter-turn angle of a flip code: 6 clockwise, 5 counter-clockwise, 3 half a turn.
int TurnAngle(unsigned flip) { return flip == 6 ? 90 : flip == 5 ? 270 : flip == 3 ? 180 : 0; }

// Half a turn of interleaved rows: pixel (x, y) goes to (w-1-x, h-1-y).
template <class T>
void TurnHalf(int w, int h, int spp, size_t srcStride, size_t dstStride, const T *src, T *dst) {
  // Strides count samples of T, not bytes. Writing starts at the last pixel of the mirrored row
  // and walks left. For 3 x 2 pixels of three samples at stride 9, pixel (0, 0) goes to sample 9 +
  // 6 = 15, while samples inside a pixel keep their order.
  for (int y = 0; y < h; ++y) {
    const T *s = src + size_t(y) * srcStride;
    T *d = dst + size_t(h - 1 - y) * dstStride + size_t(w - 1) * spp;
    for (int x = 0; x < w; ++x, s += spp, d -= spp)
      std::copy(s, s + spp, d);
  }
}

}  // namespace

bool StringContainsAnyOf(const std::string &s, const std::vector<std::string> &list) {
  // Whole strings are compared with case respected, so the caller lowers the case first.
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The index of -1 directs pixels to the photo's own buffer, and the Unknown format makes both
// SetFileInfo and LoadBuffer read nothing.
PhotoImage::PhotoImage()
    : width(0), height(0), samplesPerPixel(0), bitsPerSample(0), flip(0), orientation(0),
      colorTemperature(0), colorSpace(0), DPI(0), processingMethod(0), globalImageBufferIndex(-1),
      imageFormat(Unknown), isZipCompressed(false) {}

// For images made in memory: no file is read, and the caller supplies the pixel buffer later.
PhotoImage::PhotoImage(unsigned w, unsigned h, unsigned spp, unsigned bps, EImageFormatType format)
    : PhotoImage() {
  width = w;
  height = h;
  samplesPerPixel = spp;
  bitsPerSample = bps;
  imageFormat = format;
}

PhotoImage::PhotoImage(const std::string &name, bool loadBuffer) : PhotoImage() {
  // Format and name must be set before SetFileInfo, which picks its reader by the one and opens
  // the other.
  imageFormat = GetProbableFileFormat(name);
  photoFileName = name;
  SetFileInfo();
  if (loadBuffer)
    LoadBuffer(false, 1);
}

PhotoImage::PhotoImage(const std::string &name, bool loadBuffer, int space, int temperature)
    : PhotoImage() {
  imageFormat = GetProbableFileFormat(name);
  photoFileName = name;
  // Stored before loading, since ImportFromRaw hands both values to the converter.
  colorSpace = space;
  colorTemperature = temperature;
  SetFileInfo();
  if (loadBuffer)
    LoadBuffer(false, 1);
}

// Judges by the name alone and never opens the file. "IMG.1.JPG" yields "jpg"; a name without a
// dot is itself taken as the extension, so "tif" counts as a TIFF. Extensions of fewer than two
// characters are Unknown.
EImageFormatType PhotoImage::GetProbableFileFormat(const std::string &name) {
  std::string::size_type dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
  if (ext.size() <= 1)
    return Unknown;
  for (char &c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (StringContainsAnyOf(ext, JpegExtensions))
    return Jpeg;
  if (StringContainsAnyOf(ext, TiffExtensions))
    return Tiff;
  if (StringContainsAnyOf(ext, RawExtensions))
    return Raw;
  if (StringContainsAnyOf(ext, PsdExtensions))
    return Psd;
  if (StringContainsAnyOf(ext, HdrExtensions))
    return Hdr;
  return Unknown;
}

// ---------------------------------------------------------------------------------------------
// Header and metadata

void PhotoImage::SetFileInfo() {
  // The readers write through raw pointers, so these buffers must have their full length before
  // any of them runs.
  rgbwCoords.resize(12);
  infoBuffer.resize(ImageInfoLength);
  gpsBuffer.resize(GpsLength);
  const char *path = photoFileName.c_str();
  int *info = infoBuffer.data();
  int status = -1;
  switch (imageFormat) {
  case Jpeg: status = infojpg(path, info); break;
  case Tiff: status = infotif(path, 0, info); break;
  case Hdr:
    status = rgbe_dim(path, rgbwCoords.data(), info);
    // Samples and depth are filled in here for RestoreFileGeometry, which reads them from these
    // two cells.
    info[2] = 3;
    info[3] = 32;
    break;
  case Raw: status = get_raw_info(path, rgbwCoords.data(), info); break;
  case Psd: status = getPsdInfo(path, info); break;
  default: break;
  }
  // The TIFF library reports Deflate under both of its codes.
  isZipCompressed = imageFormat == Tiff && status >= 1 && (info[7] == 8 || info[7] == 32946);
  // An empty infoBuffer is the mark of an unusable header, which later steps test for. Unknown
  // formats keep status -1 and end here too, with width and height left at 0.
  if (status < 0 || isZipCompressed) {
    infoBuffer.clear();
    return;
  }
  // The order matters: SetExifData compares width with height and may replace flip, SetXMPData
  // needs the offset and length found by SetExifData, and SetIccProfile uses the profile code and
  // length it leaves for HDR files.
  RestoreFileGeometry();
  flip = static_cast<unsigned>(info[18]);
  DPI = imageFormat == Raw ? 300 : info[4];
  SetExifData();
  SetXMPData();
  SetIccProfile();
}

// Size and sample format as the file states them. A PSD is always read as three samples (its
// reader drops any alpha channel), and a TIFF's readers likewise deliver 3 or 1.
void PhotoImage::RestoreFileGeometry() {
  // Without a header the present size stays untouched.
  if (infoBuffer.size() < size_t(ImageInfoLength))
    return;
  const int *info = infoBuffer.data();
  width = static_cast<unsigned>(info[0]);
  height = static_cast<unsigned>(info[1]);
  // A PSD header record holds its bit depth in cell 2, where the other formats hold the sample
  // count.
  if (imageFormat == Psd) {
    samplesPerPixel = 3;
    bitsPerSample = static_cast<unsigned>(info[2]);
  } else {
    samplesPerPixel = static_cast<unsigned>(info[2]);
    bitsPerSample = static_cast<unsigned>(info[3]);
  }
}

void PhotoImage::SetExifData() {
  if (infoBuffer.size() < size_t(ImageInfoLength)) {
    exifBuffer.clear();  // no header was read
    return;
  }
  exifBuffer.resize(ExifLength);
  int *exif = exifBuffer.data();
  int *info = infoBuffer.data();
  const char *path = photoFileName.c_str();
  int status = -1;
  switch (imageFormat) {
  case Raw:
    // RAW metadata was already delivered with the header, so it is only rearranged into the EXIF
    // record and counts as read.
    status = 0;
    exif[0] = info[7];
    if (exif[0] > 0) exif[1] = 100000;
    exif[2] = info[8];
    if (exif[2] > 0) exif[3] = 100000;
    exif[5] = info[9];
    exif[6] = 0;
    exif[4] = 0;
    exif[10] = info[11];
    if (exif[10] > 0) exif[11] = 100000;
    exif[12] = info[12];
    exif[13] = info[13];
    if (exif[13] > 0) exif[14] = 100000;
    exif[15] = info[14];
    exif[16] = info[16];
    exif[17] = info[17];
    // Sixteen cells go to 23 through 38 and the next five to 39 through 43, so the two blocks join
    // without a gap.
    std::copy(info + RawInfo0Length, info + RawInfo0Length + 16, exif + 23);
    std::copy(info + RawInfo0Length + 16, info + RawInfo0Length + 21, exif + 39);
    break;
  case Jpeg:
  case Tiff:
  case Psd: {
    const int type = imageFormat == Jpeg ? 1 : imageFormat == Tiff ? 0 : 2;
    status = ReadCameraMetadata(path, type, exif, gpsBuffer.data());
    orientation = static_cast<unsigned>(exif[20]);
    // A TIFF whose metadata gives no orientation falls back to the one in its header.
    if (orientation == 0 && imageFormat == Tiff)
      orientation = static_cast<unsigned>(info[10]);
    // A portrait whose pixels the camera stored unturned is turned when it is loaded.
    if ((orientation == 6 || orientation == 8) && width > height) {
      // Orientation 6 becomes a 90 degree turn and 8 a 270 degree one. The tag is then reset to 1
      // so the turn is not applied twice: a 6000 x 4000 file tagged 6 loads as 4000 x 6000. Files
      // already taller than wide keep their tag.
      flip = orientation == 6 ? 6 : 5;
      orientation = 1;
    }
    break;
  }
  case Hdr: status = extract_rgbe_exif(path, exif); break;
  default: break;
  }
  if (orientation == 0)
    orientation = 1;
  // IPTC is read only with valid metadata. On failure the cleared exifBuffer also makes SetXMPData
  // return at once.
  if (status >= 0) {
    SetIptcInfo(exif[18], exif[19]);
    // This cell is the profile length from which SetIccProfile sizes its buffer. Code 0 gives 1076
    // bytes, while a code above 2 gives 0 and therefore no profile; a negative code leaves the
    // cell alone.
    if (imageFormat == Hdr && exif[7] >= 0)
      info[6] = exif[7] == 0 ? 1076 : exif[7] == 1 ? 560 : exif[7] == 2 ? 940 : 0;
  } else {
    exifBuffer.clear();
  }
}

void PhotoImage::SetXMPData() {
  if (exifBuffer.size() < size_t(ExifLength) || exifBuffer[22] <= 0)
    return;
  const int len = exifBuffer[22];
  // One byte more than the packet, so the text stays zero-terminated: a packet of 500 bytes gets
  // 501.
  xmpBuffer.assign(size_t(len) + 1, 0);
  int result = extract_xmp(photoFileName.c_str(), len, exifBuffer[21],
                           reinterpret_cast<unsigned char *>(xmpBuffer.data()));
  // Only these results name a processing method; other values leave processingMethod as it was.
  if (result == 1 || result == 2 || result == 10 || result == 11 || result == 12)
    processingMethod = result;
  if (result >= 0) {
    lensBuffer.assign(LensBufferLength, 0);
    // The lens settings are kept only when the packet really yields some; otherwise the buffer is
    // emptied, so empty means none.
    if (get_settings_from_xmp(100, static_cast<int>(xmpBuffer.size()),
                              reinterpret_cast<const unsigned char *>(xmpBuffer.data()),
                              lensBuffer.data(), nullptr) <= 0)
      lensBuffer.clear();
  } else {
    xmpBuffer.clear();
  }
}

void PhotoImage::SetIccProfile() {
  const int len = infoBuffer.size() > 6 ? infoBuffer[6] : 0;
  int result = 0;
  // Floating-point images other than HDR carry no profile here, and a length of zero or less
  // leaves nothing to read.
  if ((bitsPerSample == 32 && imageFormat != Hdr) || len <= 0) {
    iccProfile.clear();
    return;
  }
  iccProfile.assign(size_t(len), 0);
  if (imageFormat == Jpeg) {
    result = jpg_profile(photoFileName.c_str(), iccProfile.data());
  } else if (imageFormat == Hdr) {
    const int code = exifBuffer.size() > 7 ? exifBuffer[7] : -1;
    // The name follows the same code from which SetExifData chose the length, so both tables must
    // change together or the buffer no longer fits the profile.
    const char *name = code == 0 ? "sRGB Profile.icc" : code == 1 ? "AdobeRGB1998.icc" : "ProPhoto.icm";
    result = extract_profile(name, iccProfile.data());
  }
  if (result < 1)
    iccProfile.clear();
}

void PhotoImage::SetIptcInfo(int iptcOffset, int iptcLen) {
  // A file without IPTC gets a single zero byte, while a failed read leaves the buffer empty; the
  // two cases stay distinguishable.
  if (iptcLen < 1) {
    iptcBuffer.assign(1, 0);
    return;
  }
  iptcBuffer.assign(size_t(iptcLen), 0);
  if (read_iptc(photoFileName.c_str(), iptcLen, iptcOffset, iptcBuffer.data()) < 0)
    iptcBuffer.clear();
}

// ---------------------------------------------------------------------------------------------
// Pixels

void PhotoImage::LoadBuffer(bool isBatch, unsigned) {
  // An Unknown format loads nothing and raises no error.
  switch (imageFormat) {
  case Jpeg: ImportFromJpeg(isBatch); break;
  case Tiff: ImportFromTiff(isBatch); break;
  case Hdr: ImportFromHdr(); break;
  case Raw: ImportFromRaw(isBatch); break;
  case Psd: ImportFromPsd(isBatch); break;
  default: break;
  }
}

std::shared_ptr<std::vector<uint8_t>> PhotoImage::AllocateImageBuffer(bool isBatch, int w, int h,
                                                                      int rowStride, int spp,
                                                                      int bytesCount) {
  // The row stride already counts samples, so spp is not multiplied in again. An 8-bit RGB image
  // of 101 x 10 needs 3030 bytes packed, but 304 x 10 = 3040 for display.
  size_t n = isBatch ? size_t(w) * size_t(h) * size_t(spp) * size_t(bytesCount)
                     : size_t(rowStride) * size_t(h) * size_t(bytesCount);
  return std::make_shared<std::vector<uint8_t>>(n, 0);
}

void PhotoImage::FailToRead() const {
  throw Vantelo::CantOpenImageException("Cannot read the image file " + photoFileName);
}

void PhotoImage::PrepareTarget(bool isBatch, long &offset) {
  // Loading again starts from the file's own size: an earlier load may have turned the photo.
  RestoreFileGeometry();
  // The own buffer is released before its successor is allocated, so the two are not held
  // together. A slot is only located: index times slot size.
  if (globalImageBufferIndex < 0) {
    if (HasBuffer())
      RemoveBuffer();
    offset = 0;
  } else {
    offset = static_cast<long>(globalImageBufferIndex) * static_cast<long>(GetBoundedImageBufferSize(isBatch));
  }
}

uint8_t *PhotoImage::Target(long offset) {
  // Asked for again after each allocation, because the own buffer is replaced on load. Null means
  // there is no buffer, which callers must test.
  std::vector<uint8_t> *buf = globalImageBufferIndex < 0 ? imageBuffer.get() : globalImageBuffer.get();
  return buf ? buf->data() + offset : nullptr;
}

void PhotoImage::ImportFromJpeg(bool isBatch) {
  long offset = 0;
  PrepareTarget(isBatch, offset);
  ReadJpegFile(isBatch, offset);
}

void PhotoImage::ImportFromTiff(bool isBatch) {
  if (isZipCompressed)
    return;  // such files are not read
  long offset = 0;
  if (samplesPerPixel == 4)
    samplesPerPixel = 3;
  else if (samplesPerPixel == 2)
    samplesPerPixel = 1;
  PrepareTarget(isBatch, offset);
  ReadTiffFile(isBatch, offset);
}

void PhotoImage::ImportFromPsd(bool isBatch) {
  long offset = 0;
  PrepareTarget(isBatch, offset);
  ReadPsdFile(isBatch, offset);
}

void PhotoImage::ReadJpegFile(bool isBatch, long offset) {
  // JPEG samples are one byte each. In slot mode nothing is allocated, as the shared buffer must
  // already exist.
  if (globalImageBufferIndex < 0)
    imageBuffer = AllocateImageBuffer(isBatch, width, height, GetRowStride(), samplesPerPixel, 1);
  uint8_t *target = Target(offset);
  if (!target)
    FailToRead();
  // The flat reader writes rows without padding; the other needs the stride to place each row.
  int rc = isBatch ? VLreadjpgflat(photoFileName.c_str(), target)
                   : VLreadjpg4dib(photoFileName.c_str(), static_cast<int>(GetRowStride()), target);
  if (rc < 0)
    FailToRead();
  TurnUpright(isBatch, offset);
}

void PhotoImage::ReadTiffFile(bool isBatch, long offset) {
  // GetBytesPerPixel multiplies a count of samples here, so it acts as the bytes of one sample.
  if (globalImageBufferIndex < 0)
    imageBuffer = AllocateImageBuffer(isBatch, width, height, GetRowStride(), samplesPerPixel,
                                      GetBytesPerPixel());
  uint8_t *target = Target(offset);
  if (!target)
    FailToRead();
  const char *path = photoFileName.c_str();
  int rc = isBatch ? VLreadtifflat(path, 0, width, height, samplesPerPixel, bitsPerSample, target)
                   : VLreadtif4dib(path, 0, width, height, GetRowStride(), samplesPerPixel,
                                   bitsPerSample, target);
  if (rc < 0)
    FailToRead();
  TurnUpright(isBatch, offset);
}

void PhotoImage::ReadPsdFile(bool isBatch, long offset) {
  const bool rgbe = bitsPerSample == 32;
  if (globalImageBufferIndex < 0) {
    // 32-bit PSD pixels arrive as row-planar RGBE, 4 bytes per pixel without row padding.
    imageBuffer = rgbe ? AllocateImageBuffer(true, width, height, 0, 4, 1)
                       : AllocateImageBuffer(isBatch, width, height, GetRowStride(),
                                             samplesPerPixel, GetBytesPerPixel());
  }
  uint8_t *target = Target(offset);
  // The reader takes the header record as input, so a missing header has to stop the load before
  // the call.
  if (!target || infoBuffer.size() < size_t(ImageInfoLength))
    FailToRead();
  // The reader's order 1 gives red first (slots), 0 blue first (display).
  int rowSamples = isBatch ? static_cast<int>(width * samplesPerPixel) : static_cast<int>(GetRowStride());
  if (load_psd(isBatch ? 1 : 0, photoFileName.c_str(), infoBuffer.data(), rowSamples, target) < 0)
    FailToRead();
  // RGBE rows have no padding in either mode, so they are turned as packed.
  TurnUpright(isBatch || rgbe, offset);
  // The range is computed after the turn, when width and height match the stored pixels.
  if (rgbe)
    SetHDRPixelDimensions();
}

void PhotoImage::ImportFromHdr() {
  RestoreFileGeometry();
  // The packed mode ignores the stride of 0 and gives 4 bytes a pixel.
  imageBuffer = AllocateImageBuffer(true, width, height, 0, 4, 1);
  int size[2] = {static_cast<int>(width), static_cast<int>(height)};
  if (infoBuffer.empty() || decomp_rle(photoFileName.c_str(), size, imageBuffer->data()) < 0)
    FailToRead();
  SetHDRPixelDimensions();
}

void PhotoImage::ImportFromRaw(bool isBatch) {
  // A file the RAW library could not describe is refused as a camera it does not know.
  if (infoBuffer.size() < size_t(ImageInfoLength))
    throw Vantelo::CantOpenImageException(RawNotSupported);
  RestoreFileGeometry();
  const bool slot = globalImageBufferIndex >= 0;
  // Red first in both modes: every consumer of a converted RAW image takes it so.
  int convParam[4] = {VLRAW_PACKED_RGB, colorSpace, colorTemperature, 0};
  long offset = 0;
  uint8_t *packed = nullptr;
  if (slot) {
    // Slots hold packed rows whatever isBatch says, hence the fixed true for the slot size.
    offset = static_cast<long>(globalImageBufferIndex) * static_cast<long>(GetBoundedImageBufferSize(true));
    packed = Target(offset);
  } else {
    if (HasBuffer())
      RemoveBuffer();
    // The converter writes packed rows, which fit even when this buffer has display size: a
    // 101-pixel RGB row fills 303 of 304 samples.
    imageBuffer = AllocateImageBuffer(isBatch, width, height, GetRowStride(), samplesPerPixel,
                                      GetBytesPerPixel());
    packed = imageBuffer->data();
  }
  if (!packed)
    throw Vantelo::CantOpenImageException(RawNotSupported);
  int result = raw_convert(AppProperties::GetNumberOfProcessors(), photoFileName.c_str(), convParam,
                           infoBuffer.data(), 0, 0, 1, packed);
  if (result < 0)
    throw Vantelo::CantOpenImageException(RawNotSupported);
  // The size is taken again from the record that was handed to the converter, before turning and
  // padding depend on it.
  width = static_cast<unsigned>(infoBuffer[0]);
  height = static_cast<unsigned>(infoBuffer[1]);
  TurnUpright(true, offset);
  if (!slot && !isBatch) {
    const int stride = static_cast<int>(GetRowStride());
    // Padding is needed only when a row is not a multiple of four samples, judged by the width
    // after turning: 4000 pixels of RGB give 12000 and need no copy, 4001 give 12003 and are
    // spread to 12004.
    if (static_cast<int>(width * samplesPerPixel) != stride) {
      auto display = AllocateImageBuffer(false, width, height, stride, samplesPerPixel, GetBytesPerPixel());
      copyAndConvertImageRows(width, height, width * 3, stride, samplesPerPixel, bitsPerSample, 0,
                              imageBuffer->data(), display->data());
      imageBuffer = display;
    }
  }
}

// Turns the pixels just read by flip (6 a quarter turn clockwise, 5 counter-clockwise, 3 half a
// turn) and gives the photo the turned size. packed: rows of width x samples (slots, RAW output,
// RGBE); otherwise display rows of GetRowStride() samples. A slot is turned in place; the own
// buffer is replaced by the turned image at the stride of its new width.
void PhotoImage::TurnUpright(bool packed, long offset) {
  const int angle = TurnAngle(flip);
  if (angle == 0 || width == 0 || height == 0)
    return;
  const bool slot = globalImageBufferIndex >= 0;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int spp = static_cast<int>(samplesPerPixel);
  const bool rgbe = bitsPerSample == 32;
  // Quarter turns swap the sides; half a turn keeps them.
  const int newW = angle == 180 ? w : h, newH = angle == 180 ? h : w;
  const size_t bytes = rgbe ? 1 : GetBytesPerPixel();
  const size_t srcStride = packed ? size_t(w) * spp : GetRowStride();
  // A 101 x 50 RGB display image turned by a quarter goes from a stride of 304 to one of 152,
  // since its new rows hold 150 samples.
  const size_t dstStride = packed || slot ? size_t(newW) * spp : size_t(CalculateRowStride(newW, spp));
  std::shared_ptr<std::vector<uint8_t>> turned;
  try {
    // The turn needs a second buffer, because source pixels would be overwritten before they were
    // read.
    turned = std::make_shared<std::vector<uint8_t>>(rgbe ? size_t(w) * h * 4 : dstStride * newH * bytes, 0);
  } catch (const std::bad_alloc &) {
    throw Vantelo::OutOfMemoryException("Not enough memory to rotate image");
  }
  const uint8_t *src = Target(offset);
  int rc = -1;
  if (rgbe) {
    // No half turn is made for RGBE, so -1 leads to the return below with pixels and size
    // unchanged.
    rc = angle == 180 ? -1 : vl_rotate(angle, w, h, 3, 32, src, turned->data());
  } else if (angle == 180) {
    if (bytes == 1)
      TurnHalf(w, h, spp, srcStride, dstStride, src, turned->data());
    else
      TurnHalf(w, h, spp, srcStride, dstStride, reinterpret_cast<const uint16_t *>(src),
               reinterpret_cast<uint16_t *>(turned->data()));
    // A positive value marks success, as the check after the branches expects.
    rc = w;
  } else {
    rc = rot_ldr(angle, static_cast<int>(bitsPerSample), w, h, static_cast<int>(srcStride), spp,
                 static_cast<int>(dstStride), src, turned->data());
  }
  if (rc <= 0)
    return;  // a layout no turn exists for: the photo stays as stored
  // The copy fits its slot because packed rows take the same total size after swapping the sides.
  if (slot)
    std::copy(turned->begin(), turned->end(), globalImageBuffer->begin() + offset);
  else
    imageBuffer = turned;
  // Changed only after a successful turn. flip stays set, so a later load, starting again from the
  // file's size, turns the image again.
  width = static_cast<unsigned>(newW);
  height = static_cast<unsigned>(newH);
}

void PhotoImage::SetHDRPixelDimensions() {
  // hdrMinMax writes through a raw pointer, so its three results need room first.
  if (pixelDimensions.empty())
    pixelDimensions.resize(3);
  const uint8_t *pixels = globalImageBufferIndex >= 0
                              ? Target(static_cast<long>(globalImageBufferIndex) *
                                       static_cast<long>(GetBoundedImageBufferSize(true)))
                              : (imageBuffer ? imageBuffer->data() : nullptr);
  if (pixels)
    hdrMinMax(static_cast<int>(width), static_cast<int>(height), pixels, pixelDimensions.data());
}

// ---------------------------------------------------------------------------------------------
// Helpers

int PhotoImage::CalculateRowStride(int w, int spp) {
  // Rounds a row up to a multiple of four samples: 101 pixels of RGB are 303 samples, 75.75
  // groups, hence 304. With 16-bit samples such a row takes 608 bytes.
  return 4 * static_cast<int>(std::ceil(static_cast<double>(w) * spp / 4.0));
}

void PhotoImage::GetProportionalSize(int fitInWidth, int fitInHeight, int &outWidth,
                                     int &outHeight) const {
  GetProportionalSize(fitInWidth, fitInHeight, static_cast<int>(width), static_cast<int>(height),
                      outWidth, outHeight);
}

void PhotoImage::GetProportionalSize(int fitInWidth, int fitInHeight, int inWidth, int inHeight,
                                     int &outWidth, int &outHeight) {
  // The longer input side selects which fit value applies, and the other side follows from the
  // aspect ratio. Fitting 4000 x 2000 into 300 x 300 gives 300 x 150, and 2000 x 4000 gives 150 x
  // 300. Fractions are cut off.
  const int dimension = inWidth > inHeight ? fitInWidth : fitInHeight;
  outWidth = outHeight = dimension;
  // An empty input returns the square set above and avoids dividing by zero.
  if (inWidth <= 0 || inHeight <= 0)
    return;
  const float aspect = static_cast<float>(inHeight) / static_cast<float>(inWidth);
  if (aspect < 1.0f)
    outHeight = static_cast<int>(dimension * aspect);
  else
    outWidth = static_cast<int>(dimension * (1 / aspect));
}

std::string PhotoImage::GetFileNameShort() const {
  std::string::size_type at = photoFileName.rfind('\\');
  // The forward slash is looked for only when no backslash occurs. A name without either is
  // returned whole.
  if (at == std::string::npos)
    at = photoFileName.rfind('/');
  return at == std::string::npos ? photoFileName : photoFileName.substr(at + 1);
}

std::string PhotoImage::GetFileNameShortNoExtension() const {
  std::string name = GetFileNameShort();
  // Only the last extension goes: "a.b.tif" becomes "a.b".
  std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace VanteloImaging
