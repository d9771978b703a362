// The GUI's in-memory photo: one image file's properties, camera metadata and pixels, or an
// image made by a processing step. Held by std::shared_ptr; copies share the pixel buffers.
#pragma once
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Vantelo {

// Positive values are colour temperatures in kelvin, while zero and the negative ones name modes.
// Code that does arithmetic on a value has to sort out the modes first.
enum EWhiteBalance {
  WBAsShot = 0,
  WBAuto = -1,
  WBDaylight = 5500,
  WBCloudy = 6500,
  WBShade = 7500,
  WBTungsten = 2850,
  WBFluorescent = 3800,
  WBCustom = -2
};

}  // namespace Vantelo

namespace VanteloImaging {

// GetSerializedMetadata stores the number as a plain int and RestoreSerializedMetadata casts it
// back unchecked, so renumbering an entry changes what existing records mean.
enum EImageFormatType { Unknown = 0, Jpeg = 1, Tiff = 2, Exr = 4, Hdr = 5, Raw = 6, Psd = 7 };
enum EColorProfile { sRgb = 0, AdobeRgb = 1, ProPhotoRgb = 2 };

// True when s equals one of the list's elements (whole strings).
bool StringContainsAnyOf(const std::string &s, const std::vector<std::string> &list);

// Metadata lives in plain members and can travel through the serialized record; pixels hang on two
// shared pointers and are left out of that record. Width, height, samples and depth describe the
// pixels but are not tied to them, so code that changes one side has to update the other.
class PhotoImage {
public:
  PhotoImage();
  PhotoImage(unsigned width, unsigned height, unsigned samplesPerPixel, unsigned bitsPerSample,
             EImageFormatType imageFormat);
  // Reads the file's header and metadata; with loadBuffer also its pixels for display.
  PhotoImage(const std::string &photoFileName, bool loadBuffer);
  PhotoImage(const std::string &photoFileName, bool loadBuffer, int colorSpace,
             int colorTemperature);
  // The metadata vectors are duplicated but the pixel pointers are shared, so writing into the
  // bytes through one copy shows in the others. To change one photo alone, build a new vector and
  // swap the pointer, as ReduceBitDepthFrom16to8 does.
  PhotoImage(const PhotoImage &) = default;
  PhotoImage &operator=(const PhotoImage &) = default;

  static EImageFormatType GetProbableFileFormat(const std::string &photoFileName);

  // Metadata readers (run at construction).
  void SetFileInfo();
  void SetExifData();
  void SetXMPData();
  void SetIccProfile();
  void SetIptcInfo(int iptcOffset, int iptcLen);

  // Pixel loading. isBatch: packed rows, red first (into the slot of a processor's buffer when
  // one is set); otherwise display rows of GetRowStride() samples, blue first. Portraits are
  // turned upright on the way. An unreadable or damaged file raises CantOpenImageException.
  void LoadBuffer(bool isBatch, unsigned imagesCount);
  void ImportFromJpeg(bool isBatch);
  void ImportFromTiff(bool isBatch);
  void ImportFromPsd(bool isBatch);
  void ImportFromRaw(bool isBatch);
  void ImportFromHdr();
  static std::shared_ptr<std::vector<uint8_t>> AllocateImageBuffer(bool isBatch, int width,
                                                                   int height, int rowStride,
                                                                   int samplesPerPixel,
                                                                   int bytesCount);
  void SetHDRPixelDimensions();
  // Drops this photo's reference only. The memory is freed when the last copy sharing it lets go,
  // and globalImageBuffer stays set.
  void RemoveBuffer() { imageBuffer.reset(); }

  // Derived images and metadata export.
  std::shared_ptr<PhotoImage> GetThumbnailImage();
  std::shared_ptr<PhotoImage> GetDownsampledImage(int newWidth, int newHeight, int newBps);
  // The noise methods replace the pixels in place and report no failure. A caller who must know
  // can keep the pointer from GetImageBuffer and compare it afterwards: the same pointer means
  // nothing was changed.
  void ReduceNoise(int noiseStrength);
  void ReduceNoiseHDR(int strength);
  void ReduceNoiseLDR(float strengthFactor);
  void ReduceBitDepthFrom16to8();
  std::vector<int> GetSaveInfoBuffer();
  std::vector<char> GetBinaryMetadata();
  std::string GetSerializedMetadata() const;
  void RestoreSerializedMetadata(const std::string &data);
  int ReduceChromaticAberrations(int realBps) { return 0; }

  template <class Container> static void exportContainer(std::ostringstream &out, const Container &c);
  template <class Container> static Container importContainer(std::istringstream &in);

  // Accessors.
  unsigned GetWidth() const { return width; }
  void SetWidth(unsigned w) { width = w; }
  unsigned GetHeight() const { return height; }
  void SetHeight(unsigned h) { height = h; }
  // Changes the numbers only and does not resize the buffer. Pair it with SetImageBuffer, as
  // GetDownsampledImage does, or the row arithmetic will no longer fit the pixels.
  void SetSize(unsigned w, unsigned h) { width = w; height = h; }
  unsigned GetSamplesPerPixel() const { return samplesPerPixel; }
  unsigned GetBitsPerSample() const { return bitsPerSample; }
  void SetBitsPerSample(unsigned bps) { bitsPerSample = bps; }
  // Counts the bytes of one sample, not of a whole pixel: 16 bits give 2 whatever samplesPerPixel
  // is. Multiply by samplesPerPixel for the pixel size.
  unsigned GetBytesPerPixel() const { return bitsPerSample / 8; }
  // Goes by the format and not by the depth, whereas ReduceNoise picks its routine from
  // bitsPerSample. The two tests can therefore disagree, for instance on a 32-bit Exr photo.
  bool IsHDR() const { return imageFormat == Hdr; }
  EImageFormatType GetImageFormat() const { return imageFormat; }
  void SetImageFormat(EImageFormatType f) { imageFormat = f; }
  unsigned GetFlip() const { return flip; }
  void SetFlip(unsigned f) { flip = f; }
  unsigned GetOrientation() const { return orientation; }
  void SetOrientation(unsigned o) { orientation = o; }
  unsigned GetDPI() const { return static_cast<unsigned>(DPI); }
  void SetDPI(unsigned dpi) { DPI = static_cast<int>(dpi); }
  // Slots 4 and 5 are the same ones GetSaveInfoBuffer fills with the DPI. A record too short to
  // hold them reads as 0.
  int GetXResolution() const { return infoBuffer.size() > 4 ? infoBuffer[4] : 0; }
  int GetYResolution() const { return infoBuffer.size() > 5 ? infoBuffer[5] : 0; }
  int GetColorTemperature() const { return colorTemperature; }
  void SetColorTemperature(int t) { colorTemperature = t; }
  int GetColorSpace() const { return colorSpace; }
  void SetColorSpace(int c) { colorSpace = c; }
  int GetProcessingMethod() const { return processingMethod; }
  bool IsZipCompressed() const { return isZipCompressed; }
  std::shared_ptr<std::vector<uint8_t>> GetImageBuffer() const { return imageBuffer; }
  void SetImageBuffer(std::shared_ptr<std::vector<uint8_t>> b) { imageBuffer = std::move(b); }
  // Looks at the photo's own buffer only; pixels in globalImageBuffer do not count.
  bool HasBuffer() const { return imageBuffer && !imageBuffer->empty(); }
  void SetGlobalImageBuffer(std::shared_ptr<std::vector<uint8_t>> b) { globalImageBuffer = std::move(b); }
  void SetGlobalBufferIndex(unsigned n) { globalImageBufferIndex = static_cast<int>(n); }
  // GetDownsampledImage sets -1 in its result, together with a null global buffer, to mark a photo
  // without a slot.
  int GetGlobalBufferIndex() const { return globalImageBufferIndex; }
  // Size of packed rows without padding: 4000 x 3000 with 3 samples of 16 bits gives 72,000,000
  // bytes. Widening width first keeps the product from being computed in unsigned. Display layout
  // yields 0 here.
  size_t GetBoundedImageBufferSize(bool isBatch) const {
    return isBatch ? size_t(width) * height * samplesPerPixel * GetBytesPerPixel() : 0;
  }
  // These getters hand out the member itself, so a change through the reference alters the photo,
  // and the reference must not outlive it.
  std::vector<int> &GetInfoBuffer() { return infoBuffer; }
  std::vector<int> &GetExifBuffer() { return exifBuffer; }
  std::vector<int> &GetGpsBuffer() { return gpsBuffer; }
  std::vector<uint8_t> &GetIptcBuffer() { return iptcBuffer; }
  std::vector<char> &GetXMPBuffer() { return xmpBuffer; }
  std::vector<char> &GetLensBuffer() { return lensBuffer; }
  std::vector<uint8_t> &GetIccProfile() { return iccProfile; }
  std::vector<float> &GetRgbwCoords() { return rgbwCoords; }
  std::vector<float> &GetPixelDimensions() { return pixelDimensions; }
  void SetExifBuffer(const std::vector<int> &v) { exifBuffer = v; }
  void SetGpsBuffer(const std::vector<int> &v) { gpsBuffer = v; }
  void SetIptcBuffer(const std::vector<uint8_t> &v) { iptcBuffer = v; }
  void SetXmpBuffer(const std::vector<char> &v) { xmpBuffer = v; }
  void SetLensBuffer(const std::vector<char> &v) { lensBuffer = v; }
  void SetIccProfile(const std::vector<uint8_t> &v) { iccProfile = v; }
  const std::string &GetFileName() const { return photoFileName; }
  void SetFileName(const std::string &name) { photoFileName = name; }
  float GetPixelAverage() const { return pixelDimensions.size() > 2 ? pixelDimensions[2] : 0.0f; }

  // Helpers.
  unsigned GetRowStride() const { return static_cast<unsigned>(CalculateRowStride(width, samplesPerPixel)); }
  // The result is in samples, not bytes. Callers multiply by the sample size, as
  // GetDownsampledImage does with newBps / 8.
  static int CalculateRowStride(int width, int samplesPerPixel);
  void GetProportionalSize(int fitInWidth, int fitInHeight, int &outWidth, int &outHeight) const;
  static void GetProportionalSize(int fitInWidth, int fitInHeight, int inWidth, int inHeight,
                                  int &outWidth, int &outHeight);
  std::string GetFileNameShort() const;
  std::string GetFileNameShortNoExtension() const;

private:
  void ReadJpegFile(bool isBatch, long offset);
  void ReadTiffFile(bool isBatch, long offset);
  void ReadPsdFile(bool isBatch, long offset);
  void PrepareTarget(bool isBatch, long &offset);
  void RestoreFileGeometry();
  uint8_t *Target(long offset);
  void TurnUpright(bool packed, long offset);
  [[noreturn]] void FailToRead() const;

  // The thirteen fields from here to isZipCompressed form the fixed head of the serialized record.
  // A new one has to be added to both GetSerializedMetadata and RestoreSerializedMetadata, in the
  // same position.
  unsigned width;
  unsigned height;
  unsigned samplesPerPixel;
  unsigned bitsPerSample;
  unsigned flip;
  // Zero means not set; the export methods write 1 in its place.
  unsigned orientation;
  int colorTemperature;
  int colorSpace;
  int DPI;
  int processingMethod;
  int globalImageBufferIndex;
  EImageFormatType imageFormat;
  bool isZipCompressed;
  // Raw bytes whatever the sample depth. Null and empty both mean no pixels, which is why
  // HasBuffer tests for both.
  std::shared_ptr<std::vector<uint8_t>> imageBuffer;
  std::shared_ptr<std::vector<uint8_t>> globalImageBuffer;
  std::vector<int> infoBuffer;
  std::vector<int> exifBuffer;
  std::vector<int> gpsBuffer;
  std::vector<float> rgbwCoords;
  std::vector<char> xmpBuffer;
  std::vector<char> lensBuffer;
  std::vector<uint8_t> iccProfile;
  std::vector<float> pixelDimensions;
  std::vector<uint8_t> iptcBuffer;
  std::string photoFileName;
};

// Element count as a 4-byte int, then each element with its own size.
template <class Container>
void PhotoImage::exportContainer(std::ostringstream &out, const Container &c) {
  // Fixed at 32 bits so that the reader knows how much to take. Two ints become 4 + 8 = 12 bytes,
  // and an empty container just the 4 bytes of its count. Elements are written as raw memory, so
  // they must be trivially copyable.
  uint32_t count = static_cast<uint32_t>(c.size());
  out.write(reinterpret_cast<const char *>(&count), sizeof count);
  if (count)
    out.write(reinterpret_cast<const char *>(c.data()),
              static_cast<std::streamsize>(count * sizeof(typename Container::value_type)));
}

// Reads what exportContainer wrote. A count larger than the rest of the stream yields the
// elements that are there, never an allocation of the count.
template <class Container> Container PhotoImage::importContainer(std::istringstream &in) {
  Container c;
  uint32_t count = 0;
  // A stream that has already failed ends here too, so after one cut-off container the following
  // ones come back empty.
  if (!in.read(reinterpret_cast<char *>(&count), sizeof count))
    return c;
  typename Container::value_type element{};
  for (uint32_t i = 0; i < count; ++i) {
    // An element that is only partly there is dropped: a count of 5 ints followed by 14 bytes
    // yields 3.
    if (!in.read(reinterpret_cast<char *>(&element), sizeof element))
      break;
    c.push_back(element);
  }
  return c;
}

}  // namespace VanteloImaging
