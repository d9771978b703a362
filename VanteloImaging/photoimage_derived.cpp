// Images and records derived from a loaded photo (its own buffer, display layout).
#include "photoimage.h"

#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/vanteloconstants.h"

#include "vantelo-core.h"
#include "vantelo-denoise.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"

#include <algorithm>
#include <fstream>
#include <new>

namespace VanteloImaging {

using namespace VanteloMisc;

namespace {

// Reads length bytes at offset of the file, or nothing when they do not all lie inside it.
std::vector<unsigned char> ReadFileBlock(const std::string &path, long offset, long length) {
  std::vector<unsigned char> bytes;
  std::ifstream in(path, std::ios::binary);
  if (!in || offset < 0 || length <= 0)
    return bytes;
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which the next test turns into an empty result.
  const long long size = static_cast<long long>(in.tellg());
  // The sum is taken in long long so that it cannot overflow a 32-bit long. In a file of 1000
  // bytes, offset 900 with length 100 passes and length 101 does not. Testing before the resize
  // keeps a damaged length from causing a huge allocation.
  if (size < 0 || static_cast<long long>(offset) + length > size)
    return bytes;
  bytes.resize(size_t(length));
  in.seekg(offset);
  if (!in.read(reinterpret_cast<char *>(bytes.data()), length))
    bytes.clear();
  return bytes;
}

// The embedded JPEG must start with SOI and end with EOI, or hold EOI from byte 99 on (cameras
// pad their thumbnail blocks).
bool LooksLikeJpeg(const std::vector<unsigned char> &b) {
  const size_t n = b.size();
  // The length test comes first because it also keeps n - 2 below from wrapping around.
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
    return false;
  if (b[n - 2] == 0xFF && b[n - 1] == 0xD9)
    return true;
  // An end marker in the first 99 bytes does not count unless it closes the block. Writing i + 1 <
  // n keeps b[i + 1] inside: with 200 bytes, i stops at 198.
  for (size_t i = 99; i + 1 < n; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD9)
      return true;
  return false;
}

}  // namespace

// Decodes the JPEG embedded in the photo's file in two passes, the first for its size and the
// second for its pixels. It reads the file again through photoFileName, so the file must still be
// there; callers have to expect nullptr when any step fails.
std::shared_ptr<PhotoImage> PhotoImage::GetThumbnailImage() {
  if (infoBuffer.empty() || exifBuffer.size() <= size_t(IndexExifThumbLength))
    return nullptr;
  const int offset = exifBuffer[IndexExifThumbOffset], length = exifBuffer[IndexExifThumbLength];
  if (offset < 1 || length < 33)
    return nullptr;
  std::vector<unsigned char> bytes = ReadFileBlock(photoFileName, offset, length);
  if (bytes.empty() || !LooksLikeJpeg(bytes))
    return nullptr;
  int w = 0, h = 0, extra = 0, rowStride = 0;
  // This pass gets no output buffer and supplies w and h, which must be known before the buffer
  // can be allocated.
  if (vlread_jpg_thumbnail(bytes.data(), length, 1, &w, &h, &extra, &rowStride, nullptr) <= 0 ||
      w <= 0 || h <= 0)
    return nullptr;
  // Replaces the stride from the first pass with the one GetRowStride() will compute for the new
  // photo, so that buffer and photo agree on where rows start.
  rowStride = CalculateRowStride(w, 3);
  auto buffer = std::make_shared<std::vector<uint8_t>>(size_t(h) * size_t(rowStride), 0);
  if (vlread_jpg_thumbnail(bytes.data(), length, 2, &w, &h, &extra, &rowStride, buffer->data()) <= 0)
    return nullptr;
  auto thumb = std::make_shared<PhotoImage>(w, h, 3, 8, Jpeg);
  thumb->SetImageBuffer(buffer);
  return thumb;
}

// Returns a new photo and leaves this one as it was; -1 for newBps keeps the depth. A size of zero
// or less, or a depth change other than 16 to 8, throws before anything is allocated.
std::shared_ptr<PhotoImage> PhotoImage::GetDownsampledImage(int newWidth, int newHeight, int newBps) {
  if (newBps == -1)
    newBps = static_cast<int>(bitsPerSample);
  const int oldBps = static_cast<int>(bitsPerSample);
  if (newWidth <= 0 || newHeight <= 0)
    throw Vantelo::VanteloException("Invalid size in GetDownsampledImage");
  if (!((oldBps == 16 && newBps == 8) || (oldBps == 8 && newBps == 8) ||
        (oldBps == 16 && newBps == 16) || (oldBps == 32 && newBps == 32)))
    throw Vantelo::VanteloException("Unsupported combination of old/new bps in GetDownsampledImage");
  const bool rgbe = oldBps == 32;
  const int spp = static_cast<int>(samplesPerPixel);
  // The new photo has display rows, so the resampler writes at its padded stride.
  const int newStride = rgbe ? newWidth * spp : CalculateRowStride(newWidth, spp);
  // 32-bit photos take 4 bytes per pixel in all, so 300 x 600 needs 720,000 bytes. Otherwise the
  // padded stride counts: 904 samples by 600 rows need 542,400 bytes at 8 bits and twice that at
  // 16.
  const size_t size = rgbe ? size_t(newWidth) * size_t(newHeight) * 4
                           : size_t(newStride) * size_t(newHeight) * size_t(newBps / 8);
  auto buffer = std::make_shared<std::vector<uint8_t>>(size, 0);
  // The request travels in the output buffer itself, so it has to be written before the call. The
  // other depth combinations leave this byte at zero.
  if (oldBps == 16 && newBps == 8 && !buffer->empty())
    (*buffer)[0] = 168;  // asks the resampler for 8-bit output
  if (HasBuffer())
    vl_downsample(static_cast<int>(width), static_cast<int>(height), static_cast<int>(GetRowStride()),
                  newWidth, newHeight, newStride, spp, oldBps, imageBuffer->data(), buffer->data());
  // The copy brings along the metadata but also the old size, depth and pixel pointers, so each of
  // those is replaced below. Only the pointer is swapped, and the source keeps its pixels.
  auto result = std::make_shared<PhotoImage>(*this);
  result->SetImageBuffer(buffer);
  // Detaches the result from the processor's buffer, whose slot belongs to the full-size photo.
  result->globalImageBufferIndex = -1;
  result->globalImageBuffer.reset();
  result->SetSize(static_cast<unsigned>(newWidth), static_cast<unsigned>(newHeight));
  result->SetBitsPerSample(static_cast<unsigned>(newBps));
  return result;
}

// Depths up to 16 bits take the LDR path, where the strength becomes a fraction: 50 turns into
// 0.5. Deeper photos pass the integer on unchanged.
void PhotoImage::ReduceNoise(int noiseStrength) {
  if (bitsPerSample >= 17)
    ReduceNoiseHDR(noiseStrength);
  else
    ReduceNoiseLDR(noiseStrength / 100.0f);
}

void PhotoImage::ReduceNoiseHDR(int strength) {
  if (!HasBuffer())
    return;
  try {
    // The output has 4 bytes per pixel, whatever samplesPerPixel says. A failed allocation here or
    // below ends in the catch, before imageBuffer has been touched.
    auto output = std::make_shared<std::vector<uint8_t>>(size_t(width) * height * 4, 0);
    // The routine overwrites its input with an intermediate result: give it a copy, so that a
    // failure leaves the photo as it was and photos sharing the buffer are not touched.
    std::vector<uint8_t> input(*imageBuffer);
    int result = denoise1(strength, static_cast<int>(width), static_cast<int>(height),
                          static_cast<int>(GetRowStride()), static_cast<int>(samplesPerPixel),
                          static_cast<int>(bitsPerSample), input.data(), output->data());
    // A negative result marks failure and the output is thrown away. On success only this photo's
    // pointer moves to the new pixels.
    if (result >= 0)
      imageBuffer = output;
  } catch (const std::exception &) {
    // the photo keeps its pixels
  }
}

void PhotoImage::ReduceNoiseLDR(float strengthFactor) {
  if (!HasBuffer())
    return;
  try {
    // Same size as the input, since depth and row layout stay as they are.
    auto output = std::make_shared<std::vector<uint8_t>>(imageBuffer->size(), 0);
    float params[21] = {};
    nr_def(params);
    // Set after nr_def, so that the defaults it fills in cannot overwrite the strength.
    params[0] = strengthFactor;
    const int nbProc = AppProperties::GetNumberOfProcessors();
    // The same tile size and processor count must go to both mem4denoise and denoise2, because the
    // first sizes the scratch memory that the second works in.
    const int tileBase = nbProc > 1 ? 512 : 2048;
    std::vector<unsigned char> scratch(
        mem4denoise(static_cast<int>(width), static_cast<int>(height), tileBase, nbProc));
    int result = denoise2(static_cast<int>(width), static_cast<int>(height),
                          static_cast<int>(samplesPerPixel), static_cast<int>(GetRowStride()),
                          static_cast<int>(bitsPerSample), tileBase, nbProc, params, scratch.data(),
                          imageBuffer->data(), output->data());
    if (result >= 0)
      imageBuffer = output;
  } catch (const std::exception &) {
    // the photo keeps its pixels
  }
}

void PhotoImage::ReduceBitDepthFrom16to8() {
  if (bitsPerSample != 16 || !HasBuffer())
    return;
  // A separate buffer, so photos sharing the 16-bit pixels keep them. Half the bytes hold the same
  // number of samples.
  auto output = std::make_shared<std::vector<uint8_t>>(imageBuffer->size() / 2, 0);
  // Whole padded rows, so every row keeps its place: the padding converts along with it.
  const int rowBytes = static_cast<int>(GetRowStride()) * 2;
  // Counted from the buffer and not taken from height. A stride of 3004 samples makes 6008 bytes
  // per row here and 3004 in the output, so GetRowStride() stays valid after the change.
  const int rows = static_cast<int>(imageBuffer->size() / size_t(rowBytes));
  from16to8copy(static_cast<int>(width), rows, 16, rowBytes, imageBuffer->data(), output->data());
  imageBuffer = output;
  // Must change together with the buffer, as later size arithmetic relies on the depth. It also
  // makes a second call return at once.
  bitsPerSample = 8;
}

std::vector<int> PhotoImage::GetSaveInfoBuffer() {
  // Corrects the photo itself and not just the record, which is why the method is not const. A DPI
  // of 0 or 71 becomes 300, while 72 stays.
  if (static_cast<unsigned>(DPI) < 72)
    DPI = 300;
  // Slots not assigned below stay zero.
  std::vector<int> record(ImageInfoLength, 0);
  record[0] = static_cast<int>(width);
  record[1] = static_cast<int>(height);
  record[2] = static_cast<int>(samplesPerPixel);
  record[3] = static_cast<int>(bitsPerSample);
  record[4] = record[5] = DPI;
  // A profile of a single byte counts as none.
  record[6] = iccProfile.size() > 1 ? static_cast<int>(iccProfile.size()) : 0;
  record[10] = orientation ? static_cast<int>(orientation) : 1;
  return record;
}

std::vector<char> PhotoImage::GetBinaryMetadata() {
  // Works on copies brought to full length, so the C routines can index any slot of a short or
  // empty record and the photo's own buffers stay unchanged.
  std::vector<int> exif = exifBuffer, gps = gpsBuffer;
  exif.resize(ExifLength);
  gps.resize(GpsLength);
  int exifCount = 0, exifDataLen = 0, gpsCount = 0, gpsDataLen = 0, modelLen = 0, makeLen = 0,
      datetimeLen = 0, gpsDatestampLen = 0, lensInfoLen = 0;
  char makeText[64] = {};
  get_exif_count(exif.data(), &exifCount, &exifDataLen, gps.data(), &gpsCount, &gpsDataLen,
                 &modelLen, &makeLen, &datetimeLen, &gpsDatestampLen, &lensInfoLen, makeText);
  // Counts the entries of the first directory: one fixed, plus one for each part that is present.
  int nifds = 1 + (modelLen > 0) + (makeLen > 0) + (exifCount > 0) + (gpsCount > 0);
  // A TIFF directory takes 12 bytes per entry plus 6 for its entry count and next-directory
  // offset. Ten entries with 100 bytes of data make 226; a directory without entries takes no
  // room.
  const int exifTotalLen = exifCount >= 1 ? exifCount * 12 + 6 + exifDataLen : 0;
  const int gpsTotalLen = gpsCount >= 1 ? gpsCount * 12 + 6 + gpsDataLen : 0;
  const int ifd0Len = nifds * 12 + 6;
  // The leading 8 bytes are the TIFF header. With a model of 8 bytes, a make of 6, the 226 bytes
  // above and no GPS, there are 4 entries, so the total is 8 + 54 + 8 + 6 + 226 = 302.
  const int total = 8 + ifd0Len + modelLen + makeLen + exifTotalLen + gpsTotalLen;
  std::vector<char> block(size_t(total), 0);
  const int written = write_exif_buf(exifCount, exifDataLen, gpsCount, gpsDataLen, modelLen, makeLen,
                                     datetimeLen, gpsDatestampLen,
                                     orientation ? static_cast<int>(orientation) : 1, exif.data(),
                                     gps.data(), makeText, reinterpret_cast<unsigned char *>(block.data()));
  // Nothing to carry (or a refused record): no block rather than a block of zeros.
  if (written <= 0)
    block.clear();
  else if (size_t(written) < block.size())
    block.resize(size_t(written));
  return block;
}

std::string PhotoImage::GetSerializedMetadata() const {
  std::ostringstream out;
  // The order is the format: RestoreSerializedMetadata reads these values back by position. They
  // are raw ints in the machine's own byte order, so the record suits only a reader with the same
  // layout.
  const int head[13] = {static_cast<int>(width), static_cast<int>(height),
                        static_cast<int>(samplesPerPixel), static_cast<int>(bitsPerSample),
                        static_cast<int>(flip), static_cast<int>(orientation), colorTemperature,
                        colorSpace, DPI, processingMethod, globalImageBufferIndex,
                        static_cast<int>(imageFormat), isZipCompressed ? 1 : 0};
  out.write(reinterpret_cast<const char *>(head), sizeof head);
  // The containers carry no tags, so their order and element types must match the import calls
  // exactly.
  exportContainer(out, infoBuffer);
  exportContainer(out, exifBuffer);
  exportContainer(out, gpsBuffer);
  exportContainer(out, rgbwCoords);
  exportContainer(out, xmpBuffer);
  exportContainer(out, lensBuffer);
  exportContainer(out, iccProfile);
  exportContainer(out, pixelDimensions);
  exportContainer(out, iptcBuffer);
  const int nameLength = static_cast<int>(photoFileName.size());
  out.write(reinterpret_cast<const char *>(&nameLength), sizeof nameLength);
  out.write(photoFileName.data(), nameLength);
  return out.str();
}

// Replaces the metadata but not the pixels, nor the pointer to the processor's buffer. Pixels held
// from before may no longer fit the restored size, so the caller has to load or set matching ones.
void PhotoImage::RestoreSerializedMetadata(const std::string &data) {
  std::istringstream in(data);
  // Starts from the present values so that a short record leaves the rest alone: 20 bytes replace
  // the first five fields and keep the other eight. The containers after such a cut come back
  // empty.
  int head[13] = {static_cast<int>(width), static_cast<int>(height),
                  static_cast<int>(samplesPerPixel), static_cast<int>(bitsPerSample),
                  static_cast<int>(flip), static_cast<int>(orientation), colorTemperature,
                  colorSpace, DPI, processingMethod, globalImageBufferIndex,
                  static_cast<int>(imageFormat), isZipCompressed ? 1 : 0};
  for (int &v : head)
    if (!in.read(reinterpret_cast<char *>(&v), sizeof v))
      break;
  width = static_cast<unsigned>(head[0]);
  height = static_cast<unsigned>(head[1]);
  samplesPerPixel = static_cast<unsigned>(head[2]);
  bitsPerSample = static_cast<unsigned>(head[3]);
  flip = static_cast<unsigned>(head[4]);
  orientation = static_cast<unsigned>(head[5]);
  colorTemperature = head[6];
  colorSpace = head[7];
  DPI = head[8];
  processingMethod = head[9];
  globalImageBufferIndex = head[10];
  imageFormat = static_cast<EImageFormatType>(head[11]);
  isZipCompressed = head[12] != 0;
  infoBuffer = importContainer<std::vector<int>>(in);
  exifBuffer = importContainer<std::vector<int>>(in);
  gpsBuffer = importContainer<std::vector<int>>(in);
  rgbwCoords = importContainer<std::vector<float>>(in);
  xmpBuffer = importContainer<std::vector<char>>(in);
  lensBuffer = importContainer<std::vector<char>>(in);
  iccProfile = importContainer<std::vector<uint8_t>>(in);
  pixelDimensions = importContainer<std::vector<float>>(in);
  iptcBuffer = importContainer<std::vector<uint8_t>>(in);
  int nameLength = 0;
  // A missing length, or one of zero or less, keeps the current file name.
  if (in.read(reinterpret_cast<char *>(&nameLength), sizeof nameLength) && nameLength > 0) {
    // Never more than the string holds, whatever its count says.
    std::string name(std::min(size_t(nameLength), data.size()), '\0');
    // May ask for more than name holds, but the stream has no more than data.size() bytes to give,
    // so the read stays inside. gcount then trims the name to what really arrived.
    in.read(&name[0], nameLength);
    name.resize(size_t(in.gcount()));
    photoFileName = name;
  }
}

}  // namespace VanteloImaging
