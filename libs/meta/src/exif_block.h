// The EXIF block's pieces shared by its two writers: the block of a JPEG file (write_exif_buf)
// and the TIFF writer, which places the same Exif and GPS sub-directories inside its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vlmeta {

inline void PutLe16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLe32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// TIFF field types used by the writers.
enum FieldType : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

// Directory entries written one after the other from a start position: tag, type, count, and
// a value that stands in the first bytes of the 4-byte field (the rest stays zero; the block is
// zero-filled) or an offset.
class EntryWriter {
 public:
  explicit EntryWriter(unsigned char *at) : p_(at) {}
  void Short(uint16_t tag, uint16_t value) { Put(tag, kShort, 1, value, 2); }
  void Long(uint16_t tag, uint32_t value) { Put(tag, kLong, 1, value, 4); }
  // SHORT when the value fits in 16 bits, else LONG.
  void ShortOrLong(uint16_t tag, uint32_t value) {
    if (value > 65535)
      Long(tag, value);
    else
      Short(tag, static_cast<uint16_t>(value));
  }
  void Offset(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) { Put(tag, type, count, offset, 4); }
  // Up to four bytes stored inline.
  void Inline(uint16_t tag, uint16_t type, uint32_t count, const unsigned char *bytes, int n) {
    PutHead(tag, type, count);
    std::memcpy(p_ + 8, bytes, static_cast<size_t>(n));
    p_ += 12;
  }
  unsigned char *end() const { return p_; }

 private:
  void PutHead(uint16_t tag, uint16_t type, uint32_t count) {
    PutLe16(p_, tag);
    PutLe16(p_ + 2, type);
    PutLe32(p_ + 4, count);
  }
  void Put(uint16_t tag, uint16_t type, uint32_t count, uint32_t value, int bytes) {
    PutHead(tag, type, count);
    if (bytes == 2)
      PutLe16(p_ + 8, value);
    else
      PutLe32(p_ + 8, value);
    p_ += 12;
  }
  unsigned char *p_;
};

// What get_exif_count measures.
struct ExifLayout {
  int exifCount = 0;
  int exifDataLen = 0;
  int gpsCount = 0;
  int gpsDataLen = 0;
  int modelLen = 0;
  int makeLen = 0;
  int datetimeLen = 0;
  int gpsDateLen = 0;
  int lensInfoLen = 0;
  char make[64] = {};
};

void MeasureExif(const int *exifBuf, const int *gpsBuf, ExifLayout *out);

// Bytes of the Exif (GPS) sub-directory with its data; 0 when it has no entry.
inline size_t ExifPartLength(const ExifLayout &l) {
  return l.exifCount > 0 ? 12u * static_cast<size_t>(l.exifCount) + 6 + static_cast<size_t>(l.exifDataLen) : 0;
}
inline size_t GpsPartLength(const ExifLayout &l) {
  return l.gpsCount > 0 ? 12u * static_cast<size_t>(l.gpsCount) + 6 + static_cast<size_t>(l.gpsDataLen) : 0;
}

// Write the sub-directory with its data at block + pos, which lies at position base + pos of
// the file (offsets in entries are file positions). Nothing is written without entries.
void WriteExifPart(const int *exifBuf, const ExifLayout &l, unsigned char *block, size_t pos, uint32_t base);
void WriteGpsPart(const int *gpsBuf, const ExifLayout &l, unsigned char *block, size_t pos, uint32_t base);

// The model text of exifBuf: its first 64 bytes and a zero.
void ModelText(const int *exifBuf, char out[65]);
// The lens text of exifBuf: its first 64 bytes and a zero.
void LensText(const int *exifBuf, char out[65]);

}  // namespace vlmeta
