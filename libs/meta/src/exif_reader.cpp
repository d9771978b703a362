// The metadata reader: a photo's camera metadata (Exif, GPS, the places of its IPTC block,
// settings packet and thumbnail, the lens of an embedded settings packet) from a JPEG, TIFF or
// PSD file into an ExifInfo2 record, walking the file with plain stream reads and seeks.
//
// Every count, offset and length comes from the file and is distrusted: a location is recorded
// only when it lies inside the file (an XMP length is cut to the file), blocks are never read
// beyond the end of the file, directory entry counts are cut to what the rest of the file can
// hold, and the work of one call is bounded, so that a crafted file cannot make the reader
// allocate, loop or report lengths beyond its own size.
#include <sys/stat.h>
#include <sys/types.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "vantelo-meta.h"

namespace vlmeta {
namespace {

constexpr uint16_t kLittle = 0x4949;

// Directory entries one call may read in all (a real file has a few hundred), and Photoshop
// resource bytes it may scan: a crafted file that points every entry at the same large
// sub-directory or block ends early instead of taking minutes.
constexpr int64_t kEntryBudget = 1 << 17;
constexpr int64_t kScanBudget = 64 << 20;

// One walk over an open file.
struct Walk {
  FILE *f;
  int64_t size;          // bytes in the file
  uint16_t order;        // byte order of the TIFF structure
  int64_t start;         // file position of the TIFF header
  int64_t entriesLeft = kEntryBudget;
  int64_t scanLeft = kScanBudget;
};

int64_t FileSize(FILE *f) {
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  const off_t here = ftello(f);
  if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t end = ftello(f);
  fseeko(f, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

int64_t Tell(FILE *f) { return static_cast<int64_t>(ftello(f)); }
bool SeekTo(FILE *f, int64_t pos) { return pos >= 0 && fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0; }

// A byte of the stream; the end of the file reads as 0xFF.
unsigned Byte(FILE *f) { return static_cast<unsigned char>(std::fgetc(f)); }

uint32_t Read16(FILE *f, uint16_t order) {
  const uint32_t a = Byte(f), b = Byte(f);
  return order == kLittle ? (a | b << 8) : (a << 8 | b);
}
uint32_t Read32(FILE *f, uint16_t order) {
  const uint32_t a = Read16(f, order), b = Read16(f, order);
  return order == kLittle ? (a | b << 16) : (a << 16 | b);
}
int32_t Signed32(FILE *f, uint16_t order) { return static_cast<int32_t>(Read32(f, order)); }

// True when len bytes at pos lie inside the file and the position fits the record's cells.
bool Inside(const Walk &w, int64_t pos, int64_t len) {
  return pos >= 0 && len >= 0 && pos <= w.size && len <= w.size - pos && pos <= INT_MAX && len <= INT_MAX;
}

// The length recorded for an XMP packet of len bytes at pos: a length running past the end of
// the file is cut so that the packet ends before the file does, the place where extract_xmp
// reads a packet.
int64_t XmpLength(const Walk &w, int64_t pos, int64_t len) {
  if (len <= w.size - pos) return len;
  return w.size - pos - 1 > 0 ? w.size - pos - 1 : 0;
}

// A float cell from a double: finite values beyond the float range are held at its limits.
float ToFloat(double d) {
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

// One line of at most n - 1 bytes into out (n bytes), ended by a line feed (not stored) or the
// end of the file; out is always terminated.
void ReadLine(FILE *f, char *out, int n) {
  int k = 0;
  while (k < n - 1) {
    const int c = std::fgetc(f);
    if (c == EOF || c == '\n') break;
    out[k++] = static_cast<char>(c);
  }
  if (n > 0) out[k] = 0;
}

// A directory entry: the value is the first two bytes of the field for a SHORT of count 1 or 2,
// else all four; raw holds the field's bytes as they stand in the file.
struct Entry {
  uint32_t tag, type, count, value;
  unsigned char raw[4];
};

Entry ReadEntry(Walk &w, bool shortRule) {
  Entry e;
  e.tag = Read16(w.f, w.order);
  e.type = Read16(w.f, w.order);
  e.count = Read32(w.f, w.order);
  for (unsigned char &b : e.raw) b = static_cast<unsigned char>(Byte(w.f));
  const uint32_t a = e.raw[0], b = e.raw[1], c = e.raw[2], d = e.raw[3];
  if (shortRule && e.type == 3 && e.count <= 2)
    e.value = w.order == kLittle ? (a | b << 8) : (a << 8 | b);
  else
    e.value = w.order == kLittle ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
  return e;
}

// The entry count of the directory at the current position, cut to the entries that the rest
// of the file holds and to the call's budget. *declared gets the count as stored.
int EntryCount(Walk &w, uint32_t *declared = nullptr) {
  const uint32_t n = Read16(w.f, w.order);
  if (declared) *declared = n;
  const int64_t left = w.size - Tell(w.f);
  int64_t fit = left > 0 ? left / 12 : 0;
  if (fit > w.entriesLeft) fit = w.entriesLeft;
  const int64_t count = n < fit ? n : fit;
  w.entriesLeft -= count;
  return static_cast<int>(count);
}

// Walks the entries of the directory at the current position: for each, positions the stream
// at the entry's value taken as an offset, calls handle(entry, target), and returns behind the
// entry. Returns the stream position behind the last entry read.
template <typename Handle>
int64_t EachEntry(Walk &w, int count, bool shortRule, Handle handle) {
  for (int k = 0; k < count; ++k) {
    const Entry e = ReadEntry(w, shortRule);
    const int64_t behind = Tell(w.f);
    const int64_t target = w.start + e.value;
    if (SeekTo(w.f, target)) handle(e, target);
    if (!SeekTo(w.f, behind)) return behind;
  }
  return Tell(w.f);
}

// A rational at the current position when it lies inside the file.
bool Rational(Walk &w, int64_t at, int32_t *num, int32_t *den) {
  if (!Inside(w, at, 8)) return false;
  *num = Signed32(w.f, w.order);
  *den = Signed32(w.f, w.order);
  return true;
}

int ParseExif(Walk &w, ExifInfo2 *info) {
  const int count = EntryCount(w);
  double shutter = 0;
  EachEntry(w, count, true, [&](const Entry &e, int64_t at) {
    int32_t num = 0, den = 0;
    switch (e.tag) {
      case 33434:  // ExposureTime
        if (Rational(w, at, &num, &den) && den > 0) info->exposure = ToFloat(static_cast<double>(num) / den);
        break;
      case 33437:  // FNumber
        if (Rational(w, at, &num, &den) && den > 0) info->aperture = ToFloat(static_cast<double>(num) / den);
        break;
      case 34855:  // ISOSpeedRatings
        info->iso = static_cast<int32_t>(e.value);
        break;
      case 36867:  // DateTimeOriginal
        if (Inside(w, at, 1)) {
          std::memset(info->date_time, 0, sizeof info->date_time);
          ReadLine(w.f, info->date_time, 20);
        }
        break;
      case 37377:  // ShutterSpeedValue (APEX)
        if (Rational(w, at, &num, &den)) {
          double t = num;
          if (den != 0) t /= den;
          if (t != 0) shutter = 1.0 / std::exp(t * 0.6931471805599453);
        }
        break;
      case 37378:  // ApertureValue (APEX)
      case 37381:  // MaxApertureValue
        if (info->aperture == 0 && Rational(w, at, &num, &den) && den > 0)
          info->aperture = ToFloat(std::pow(2.0, static_cast<double>(num) / den / 2.0));
        break;
      case 37386:  // FocalLength
        if (Rational(w, at, &num, &den) && den > 0) info->focalLength = ToFloat(static_cast<double>(num) / den);
        break;
      case 41486:  // FocalPlaneXResolution
        if (Rational(w, at, &num, &den) && den > 0) info->fpxRes = ToFloat(static_cast<double>(num) / den);
        break;
      case 41488:  // FocalPlaneResolutionUnit
        info->fpUnit = static_cast<int32_t>(e.value);
        break;
      case 41493:  // ExposureIndex
        if (info->iso == 0 && Rational(w, at, &num, &den)) info->iso = den >= 1 ? num / den : num;
        break;
      case 41989:  // FocalLengthIn35mmFilm
        info->focal35 = static_cast<int32_t>(e.value);
        break;
      default:
        break;
    }
  });
  if (info->exposure == 0 && shutter > 0) info->exposure = ToFloat(shutter);
  return 1;
}

// min(count, 3) rationals at the current position into cells.
void Rationals(Walk &w, int64_t at, uint32_t count, int32_t *cells) {
  const int n = count < 3 ? static_cast<int>(count) : 3;
  for (int k = 0; k < n; ++k)
    if (!Rational(w, at + 8 * k, cells + 2 * k, cells + 2 * k + 1)) break;
}

int ParseGps(Walk &w, ExifInfo2 *info) {
  const int count = EntryCount(w);
  EachEntry(w, count, false, [&](const Entry &e, int64_t at) {
    switch (e.tag) {
      case 1: info->lat_ref = static_cast<char>(e.raw[0]); break;
      case 2: Rationals(w, at, e.count, info->lat_val); break;
      case 3: info->long_ref = static_cast<char>(e.raw[0]); break;
      case 4: Rationals(w, at, e.count, info->long_val); break;
      case 5: info->alt_ref = static_cast<char>(e.raw[0]); break;
      case 6: Rationals(w, at, e.count ? 1 : 0, info->alt_val); break;
      case 7: Rationals(w, at, e.count, info->gps_timestamp); break;
      case 29:  // GPSDateStamp
        if (e.count >= 6 && Inside(w, at, 1)) {
          std::memset(info->gps_datestamp, 0, sizeof info->gps_datestamp);
          ReadLine(w.f, info->gps_datestamp, e.count < 11 ? static_cast<int>(e.count) : 11);
        }
        break;
      default:
        break;
    }
  });
  return 1;
}

bool Big32At(Walk &w, int64_t pos, uint32_t *out) {
  if (!Inside(w, pos, 4) || !SeekTo(w.f, pos)) return false;
  *out = Read32(w.f, 0x4D4D);
  return true;
}

// Photoshop image resources: the IPTC record and the thumbnail resource, found by scanning the
// breed bytes at the current position for their signatures.
int ParsePhotoshop(Walk &w, int64_t breed, ExifInfo2 *info) {
  const int64_t base = Tell(w.f);
  if (base < 0) return 1;
  // A block never reaches beyond the file, whatever its stated size.
  if (breed > w.size - base) breed = w.size - base;
  if (breed > w.scanLeft) breed = w.scanLeft;
  if (breed <= 0) return 1;
  w.scanLeft -= breed;
  unsigned char *block = new (std::nothrow) unsigned char[static_cast<size_t>(breed) + 1]();
  if (!block) return -4;
  const size_t got = std::fread(block, 1, static_cast<size_t>(breed), w.f);
  (void)got;  // a short read leaves zeros, which match nothing
  int result = 1;
  for (int64_t p = 0; p + 8 <= breed; ++p) {
    if (std::memcmp(block + p, "8BIM", 4) != 0) continue;
    const unsigned char *id = block + p + 4;
    if (id[0] == 0x04 && id[1] == 0x04 && id[2] == 0 && id[3] == 0) {  // IPTC record
      uint32_t len = 0;
      const int64_t at = base + p + 12;
      if (Big32At(w, base + p + 8, &len) && Inside(w, at, len)) {
        info->iptc_len = static_cast<int32_t>(len);
        info->iptc_offset = static_cast<int32_t>(at);
      }
    } else if (id[0] == 0x04 && id[1] == 0x0C) {  // thumbnail
      uint32_t v[5] = {};
      const int64_t at = base + p + 16 + 24;
      if (!Inside(w, base + p + 16, 24) || !SeekTo(w.f, base + p + 16)) continue;
      for (uint32_t &x : v) x = Read32(w.f, 0x4D4D);
      info->thumb_width = static_cast<int32_t>(v[0]);
      info->thumb_height = static_cast<int32_t>(v[1]);
      info->thumb_row = static_cast<int32_t>(v[2]);
      if (Inside(w, at, v[4])) {
        info->thumb_datalen = static_cast<int32_t>(v[4]);
        info->thumb_offset = static_cast<int32_t>(at);
        result = info->thumb_datalen;
      }
    }
  }
  delete[] block;
  return result;
}

// Bytes per value of a TIFF field type.
int64_t UnitSize(uint32_t type) {
  static const int kUnit[14] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 8};
  return type <= 13 ? kUnit[type] : 1;
}

// The IFD chain of the TIFF structure at w.start (its header already checked).
void ReadIfdChain(Walk &w, int imageType, ExifInfo2 *info) {
  uint32_t offset = Read32(w.f, w.order);
  for (int ifd = 0; ifd < 3 && offset != 0; ++ifd) {
    if (!SeekTo(w.f, w.start + offset)) break;
    uint32_t declared = 0;
    const int count = EntryCount(w, &declared);
    const int64_t end = EachEntry(w, count, true, [&](const Entry &e, int64_t at) {
      switch (e.tag) {
        case 272: {  // Model
          const int64_t size = UnitSize(e.type) * static_cast<int64_t>(e.count);
          if (size <= 4) {
            std::memset(info->model, 0, sizeof info->model);
            std::memcpy(info->model, e.raw, 4);
            if (e.count == 4) info->model[3] = ' ';
            if (e.count == 3) info->model[2] = info->model[3] = ' ';
          } else if (e.count > 2 && Inside(w, at, 1)) {
            std::memset(info->model, 0, sizeof info->model);
            ReadLine(w.f, info->model, e.count < 64 ? static_cast<int>(e.count) : 64);
          }
          break;
        }
        case 274:  // Orientation
          if (e.type == 3) info->orientation = static_cast<int32_t>(e.value);
          break;
        case 513:  // thumbnail offset
          if (ifd > 0 && Inside(w, at, 0)) info->thumb_offset = static_cast<int32_t>(at);
          break;
        case 514:  // thumbnail length
          if (ifd > 0) info->thumb_datalen = static_cast<int32_t>(e.value > INT_MAX ? INT_MAX : e.value);
          break;
        case 700:  // XMP packet
          if (Inside(w, at, 0)) {
            info->embeddedXmp_len = static_cast<int32_t>(XmpLength(w, at, e.count));
            info->embeddedXmp_offset = static_cast<int32_t>(at);
          }
          break;
        case 33723: {  // IPTC block
          int64_t len = info->iptc_len;
          if (e.type == 4) len = 4 * static_cast<int64_t>(e.count);
          if (e.type == 7) len = e.count;
          if (Inside(w, at, len)) {
            info->iptc_len = static_cast<int32_t>(len);
            info->iptc_offset = static_cast<int32_t>(at);
          }
          break;
        }
        case 34377:  // Photoshop image resources
          if (imageType == 0) ParsePhotoshop(w, e.count, info);
          break;
        case 34665:  // Exif sub-directory
          ParseExif(w, info);
          break;
        case 34853:  // GPS sub-directory
          ParseGps(w, info);
          break;
        default:
          break;
      }
    });
    if (declared == 255 || !SeekTo(w.f, end)) break;
    offset = Read32(w.f, w.order);
  }
  // A thumbnail is kept only when it lies whole inside the file.
  if (!Inside(w, info->thumb_offset, info->thumb_datalen)) info->thumb_offset = info->thumb_datalen = 0;
}

// Reads the next marker of a segment walk: up to five bytes until one is not 0xFF. -1 when all
// five were 0xFF (the end of the file reads as 0xFF too).
int NextMarker(FILE *f) {
  for (int k = 0; k < 5; ++k) {
    const unsigned b = Byte(f);
    if (b != 0xFF) return static_cast<int>(b);
  }
  return -1;
}

int InvalidMarker() {
  std::fputs("invalid marker\n", stderr);
  return -1;
}

bool ReadIs(FILE *f, const char *want, size_t n) {
  char got[32];
  return n <= sizeof got && std::fread(got, 1, n, f) == n && std::memcmp(got, want, n) == 0;
}

// The system's settings methods whose packet the reader records.
bool RecordedMethod(int code) {
  return code == 1 || code == 2 || code == 3 || code == 10 || code == 11 || code == 12 || code == 15;
}

const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero: 29 bytes

// The XMP segment among the (at most 10) segments behind the Exif APP1: its place and, when it
// holds settings of one of the recorded methods, its length; the lens it names in any case.
void FindXmpSegment(Walk &w, ExifInfo2 *info) {
  bool found = false;
  for (int k = 0; k < 10 && !found; ++k) {
    const int marker = NextMarker(w.f);
    if (marker < 0 || marker == 0xDA || marker == 0xD9) return;
    const int64_t at = Tell(w.f);
    const int64_t len = Read16(w.f, 0x4D4D);
    if (len <= 1) return;
    if (marker == 0xE1 && ReadIs(w.f, kXmpId, sizeof kXmpId)) {
      info->embeddedXmp_len = static_cast<int32_t>(len);
      info->embeddedXmp_offset = static_cast<int32_t>(at + 2 + static_cast<int64_t>(sizeof kXmpId));
      found = true;
    } else if (!SeekTo(w.f, at + len)) {
      return;
    }
  }
  if (!found) return;
  // The recorded length runs 31 bytes past the packet, beyond the end of a cut file.
  const int64_t offset = info->embeddedXmp_offset;
  const int64_t len = XmpLength(w, offset, info->embeddedXmp_len);
  info->embeddedXmp_len = static_cast<int32_t>(len);
  if (len <= 0) {
    info->embeddedXmp_len = info->embeddedXmp_offset = 0;
    return;
  }
  unsigned char *packet = new (std::nothrow) unsigned char[static_cast<size_t>(len) + 1]();
  if (!packet) return;
  if (SeekTo(w.f, offset) && std::fread(packet, 1, static_cast<size_t>(len), w.f) == static_cast<size_t>(len)) {
    char lens[64] = {};
    const int n = static_cast<int>(len) + 1;
    get_settings_from_xmp(100, n, packet, lens, nullptr);
    std::memcpy(info->lens, lens, sizeof lens);
    info->lens[sizeof lens - 1] = 0;
    if (!RecordedMethod(get_settings_from_xmp(-1, n, packet, nullptr, nullptr)))
      info->embeddedXmp_len = info->embeddedXmp_offset = 0;
  }
  delete[] packet;
}

// JPEG: the TIFF structure of the first APP1 segment, which must be an Exif one.
int FindJpegExif(Walk &w, ExifInfo2 *info) {
  if (Byte(w.f) != 0xFF || Byte(w.f) != 0xD8) return -1;
  for (;;) {
    const int marker = NextMarker(w.f);
    if (marker < 0) {
      std::fputs("too many padding bytes\n", stderr);
      return -1;
    }
    if (marker == 0xDA || marker == 0xD9) return -2;
    const int64_t at = Tell(w.f);
    const int64_t len = Read16(w.f, 0x4D4D);
    if (len <= 1) return InvalidMarker();
    if (marker == 0xE1) {
      if (!ReadIs(w.f, "Exif\0\0", 6)) return -2;
      w.start = at + 8;
      if (!SeekTo(w.f, at + len)) return -2;
      FindXmpSegment(w, info);
      return 1;
    }
    if (!SeekTo(w.f, at + len)) return -2;
  }
}

// JPEG: the Photoshop block of the first APP13 segment, walking again from the start.
int ReadJpegApp13(Walk &w, ExifInfo2 *info) {
  if (!SeekTo(w.f, 0) || Byte(w.f) != 0xFF || Byte(w.f) != 0xD8) return -1;
  for (;;) {
    // The end of the file is no segment start either (a walk past it would never end).
    if (std::fgetc(w.f) != 0xFF) return -10;
    const int marker = std::fgetc(w.f);
    if (marker == EOF) return -10;
    if (marker == 0xDA || marker == 0xD9) return 1;
    const int64_t at = Tell(w.f);
    const int64_t len = Read16(w.f, 0x4D4D);
    if (len <= 1) return InvalidMarker();
    if (marker == 0xED) {
      if (ReadIs(w.f, "Photoshop 3.0\0", 14)) ParsePhotoshop(w, len, info);
      return 1;
    }
    if (!SeekTo(w.f, at + len)) return -10;
  }
}

// PSD: the start of the Exif resource among the image resources of an RGB file.
int FindPsdExif(Walk &w) {
  char sig[4];
  if (std::fread(sig, 1, 4, w.f) != 4) return -1;
  if (std::memcmp(sig, "8BPS", 4) != 0) return -2;
  Read16(w.f, 0x4D4D);  // version
  for (int k = 0; k < 6; ++k) Byte(w.f);
  if (Read16(w.f, 0x4D4D) <= 2) return -3;  // channels
  Read32(w.f, 0x4D4D);                      // height
  Read32(w.f, 0x4D4D);                      // width
  Read16(w.f, 0x4D4D);                      // depth
  if (Read16(w.f, 0x4D4D) != 3) return -3;  // colour mode
  const uint32_t modeData = Read32(w.f, 0x4D4D);
  if (!SeekTo(w.f, Tell(w.f) + modeData)) return -1;
  const int64_t total = Read32(w.f, 0x4D4D);
  int64_t walked = 0;
  while (walked < total) {
    const int64_t at = Tell(w.f);
    if (!ReadIs(w.f, "8BIM", 4)) break;
    const uint32_t id = Read16(w.f, 0x4D4D);
    Read16(w.f, 0x4D4D);  // an empty name
    const int64_t size = Read32(w.f, 0x4D4D);
    if (id == 1058) {
      w.start = Tell(w.f);
      return 1;
    }
    const int64_t step = ((size + 1) & ~int64_t{1}) + 12;
    walked += step;
    if (!SeekTo(w.f, at + step)) break;
  }
  return -1;
}

// The TIFF header at w.start and its IFD chain.
int ReadTiff(Walk &w, int imageType, ExifInfo2 *info) {
  if (!SeekTo(w.f, w.start)) return -2;
  const uint32_t order = Read16(w.f, 0x4D4D);
  if (order != 0x4949 && order != 0x4D4D) return -2;
  w.order = static_cast<uint16_t>(order);
  if (Read16(w.f, w.order) != 42) return -3;
  ReadIfdChain(w, imageType, info);
  return 1;
}

// A walk over an open stream for the exported sub-parsers.
Walk WalkOf(FILE *ifp, unsigned short order, int64_t startTiffHeader) {
  Walk w{ifp, FileSize(ifp), order, startTiffHeader};
  return w;
}

// Camera description text: a run of characters as a number, its digits read from the last to
// the first. In the exposure field a point stops the reading. *tooLong for a run above 6.
int RunValue(const char *s, size_t n, bool exposureField, bool *tooLong) {
  if (n > 6) {
    *tooLong = true;
    return 0;
  }
  int value = 0, scale = 1;
  for (size_t k = n; k-- > 0;) {
    if (exposureField && s[k] == '.') break;
    if (s[k] >= '0' && s[k] <= '9') {
      value += (s[k] - '0') * scale;
      scale *= 10;
    }
  }
  return value;
}

size_t RunEnd(const char *text, size_t from, size_t end, const char *stops) {
  while (from < end && !std::strchr(stops, text[from])) ++from;
  return from;
}

}  // namespace
}  // namespace vlmeta

using namespace vlmeta;

extern "C" {

VL_EXPORT void init_exifInfo(ExifInfo2 *exifInfo) {
  if (exifInfo) std::memset(exifInfo, 0, sizeof *exifInfo);
}

VL_EXPORT unsigned short fgetmi2(FILE *f, unsigned short order) { return static_cast<unsigned short>(Read16(f, order)); }
VL_EXPORT int fgetmi4(FILE *f, unsigned short order) { return static_cast<int>(Read32(f, order)); }
VL_EXPORT unsigned short fgetm2(FILE *f) { return static_cast<unsigned short>(Read16(f, 0x4D4D)); }
VL_EXPORT int fgetm4(FILE *f) { return static_cast<int>(Read32(f, 0x4D4D)); }

VL_EXPORT int parse_exif_data(FILE *ifp, int breed, unsigned short order, int startTiffHeader,
                              ExifInfo2 *exifInfo) {
  (void)breed;
  if (!ifp || !exifInfo) return -1;
  Walk w = WalkOf(ifp, order, startTiffHeader);
  return ParseExif(w, exifInfo);
}

VL_EXPORT int parse_gps_data(FILE *ifp, int breed, unsigned short order, int startTiffHeader,
                             ExifInfo2 *exifInfo) {
  (void)breed;
  if (!ifp || !exifInfo) return -1;
  Walk w = WalkOf(ifp, order, startTiffHeader);
  return ParseGps(w, exifInfo);
}

VL_EXPORT int parse_photoshop_data(FILE *ifp, int breed, ExifInfo2 *exifInfo) {
  if (!ifp || !exifInfo) return -1;
  Walk w = WalkOf(ifp, 0x4D4D, 0);
  return ParsePhotoshop(w, breed, exifInfo);
}

VL_EXPORT int getExifData(const char *nomfic, int imageType, ExifInfo2 *exifInfo) {
  if (!exifInfo) return -1;
  init_exifInfo(exifInfo);
  if (!nomfic) return -1;
  FILE *f = std::fopen(nomfic, "rb");
  if (!f) return -1;
  Walk w = WalkOf(f, 0x4D4D, 0);
  int result = 1;
  if (imageType == 1)
    result = FindJpegExif(w, exifInfo);
  else if (imageType == 2)
    result = FindPsdExif(w);
  if (result > 0) result = ReadTiff(w, imageType, exifInfo);
  if (result > 0 && imageType == 1) result = ReadJpegApp13(w, exifInfo);
  std::fclose(f);
  return result;
}

VL_EXPORT int get_exif_data(const char *nomfic, int imageType, int *exifBuf, int *gpsBuf) {
  if (!exifBuf || !gpsBuf) return -1;
  ExifInfo2 info;
  getExifData(nomfic, imageType, &info);
  return metadataBufFromExifInfo(&info, exifBuf, gpsBuf);
}

VL_EXPORT int parse_image_description(FILE *ifp, int breed, ExifInfo2 *exifInfo) {
  if (!ifp || !exifInfo || breed < 0) return -1;
  const int64_t here = Tell(ifp);
  if (here < 0 || breed > FileSize(ifp) - here) return -1;
  char *text = new (std::nothrow) char[static_cast<size_t>(breed) + 1]();
  if (!text) return -4;
  if (std::fread(text, 1, static_cast<size_t>(breed), ifp) != static_cast<size_t>(breed)) {
    delete[] text;
    return -1;
  }
  const size_t end = std::strlen(text);
  int separators = 0, last = 0, num = 0, den = 0;
  int channel[3] = {};
  bool have[3] = {false, false, false};
  bool stop = false;
  size_t i = 0;
  while (!stop && i + 1 < end) {
    if (!(text[i] == ',' && text[i + 1] == ' ')) {
      ++i;
      continue;
    }
    ++separators;
    i += 2;
    size_t fieldEnd = i;
    while (fieldEnd < end && !(text[fieldEnd] == ',' && fieldEnd + 1 < end && text[fieldEnd + 1] == ' ')) ++fieldEnd;
    bool tooLong = false;
    if (separators == 7) {  // exposure "n/d s" or "n s"
      size_t j = i;
      while (j < fieldEnd && text[j] == ' ') ++j;
      size_t e = RunEnd(text, j, fieldEnd, " /s");
      last = num = RunValue(text + j, e - j, true, &tooLong);
      if (!tooLong && e < fieldEnd && text[e] == '/') {
        const size_t d = e + 1;
        e = RunEnd(text, d, fieldEnd, " s");
        last = den = RunValue(text + d, e - d, true, &tooLong);
      }
    } else if (separators >= 8 && separators <= 10) {  // channel values "R123", "G45", "B67"
      for (size_t j = i; j < fieldEnd && !stop && !tooLong; ++j) {
        const char *letters = "RGB";
        const char *hit = text[j] ? std::strchr(letters, text[j]) : nullptr;
        if (!hit) continue;
        const size_t e = RunEnd(text, j + 1, end, " .,");
        const int c = static_cast<int>(hit - letters);
        last = channel[c] = RunValue(text + j + 1, e - j - 1, false, &tooLong);
        have[c] = !tooLong;
        if (c == 2) stop = true;
        j = e - 1 < j ? j : e - 1;
      }
      if (separators == 10) stop = true;
    }
    if (tooLong) stop = true;
    i = fieldEnd;
  }
  if (separators > 0 && have[0] && have[1] && have[2]) {
    if (den > 0) exifInfo->exposure = static_cast<float>(num) / den;
    int lo = channel[0], hi = channel[0];
    for (int c : channel) lo = c < lo ? c : lo, hi = c > hi ? c : hi;
    const double iso = 200.0 * std::trunc(std::pow(2.0, ((lo + hi) / 2) / 30.0));
    exifInfo->iso = iso < static_cast<double>(INT_MAX) ? static_cast<int32_t>(iso) : INT_MAX;
    const bool plausible = num >= 1 && num <= 99998 && den >= 1 && den <= 99998 && last >= 1 && last <= 99998;
    if (plausible) exifInfo->camera = 2;
  }
  delete[] text;
  return last;
}

VL_EXPORT int time_from_datetime(const char *date_time, time_t time_ref, float *timeInSeconds) {
  if (!date_time || !timeInSeconds) return -1;
  int v[6];
  if (std::sscanf(date_time, "%d:%d:%d %d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return -1;
  // Fields far outside a calendar are refused rather than overflowing the conversion.
  for (int x : v)
    if (x < -100000 || x > 100000) return -1;
  std::tm tm{};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return -1;
  *timeInSeconds = static_cast<float>(std::difftime(time_ref, t));
  return 1;
}

}  // extern "C"
