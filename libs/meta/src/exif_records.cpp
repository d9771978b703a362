// The flattened metadata records (exifBuf, gpsBuf) and the EXIF block built from them: the
// reader's record flattened into the cells, the block measured, and the block written.
#include <climits>
#include <cstring>

#include "exif_block.h"
#include "vantelo-meta.h"

namespace vlmeta {
namespace {

// Cell positions in exifBuf.
constexpr int kModelCell = 23;  // 64 bytes
constexpr int kDateCell = 39;   // 20 bytes
constexpr int kLensCell = 44;   // 64 bytes
// Cell positions in gpsBuf.
constexpr int kLatCell = 0, kLongCell = 6, kAltCell = 12, kTimeCell = 14, kRefCell = 20, kGpsDateCell = 21;

const unsigned char *Bytes(const int *cells, int at) { return reinterpret_cast<const unsigned char *>(cells + at); }

// Truncation toward zero of a non-negative product or quotient, kept inside the int range
// (a tiny exposure time of a damaged file would otherwise overflow 100 / v).
int TruncClamp(double x) {
  if (!(x < static_cast<double>(INT_MAX))) return INT_MAX;
  return static_cast<int>(x);
}

// A float value as a rational of the records; non-positive and undefined values leave the
// cells as they are.
void ToRational(float v, int *cells) {
  const double d = v;
  if (d >= 1) {
    cells[0] = TruncClamp(d * 100.0);
    cells[1] = 100;
  } else if (d > 0) {
    cells[0] = 100;
    cells[1] = TruncClamp(100.0 / d);
  }
}

bool ExifRational(const int *cells) { return cells[0] > 0 && cells[1] > 0; }
// A GPS rational counts when its denominator is positive: a zero numerator is a real value
// (hour 00, sea level, a position under one degree), while the cleared record has 0/0.
bool GpsRational(const int *cells) { return cells[1] > 0; }
bool RefByte(unsigned char b) { return b >= 1 && b <= 127; }

// Bytes before the first zero among n, n when none is zero.
int TextLength(const unsigned char *p, int n) {
  int k = 0;
  while (k < n && p[k] != 0) ++k;
  return k;
}

struct MakeRule {
  const char *prefix;
  const char *make;
  int minModelLen;  // tested when modelLen is more than this
};

// Later matches overwrite earlier ones.
const MakeRule kMakes[] = {
    {"Canon", "Canon", 5},       {"NIKON", "NIKON CORPORATION", 5}, {"SLT-A", "SONY", 5},
    {"SONY", "SONY", 4},         {"DMC-", "Panasonic", 4},          {"NEX-", "SONY", 4},
    {"X10 ", "FUJIFILM", 4},     {"PENTAX", "PENTAX", 6},           {"DSLR-A", "SONY", 6},
    {"E-1", "OLYMPUS", 3},       {"E-2", "OLYMPUS", 3},             {"E-3", "OLYMPUS", 3},
    {"E-4", "OLYMPUS", 3},       {"E-5", "OLYMPUS", 3},             {"E-6", "OLYMPUS", 3},
    {"E-7", "OLYMPUS", 3},       {"E-P", "OLYMPUS", 3},             {"E-M", "OLYMPUS", 3},
    {"SP3", "OLYMPUS", 3},       {"SP5", "OLYMPUS", 3},             {"OLYMPUS", "OLYMPUS", 7},
    {"FinePix", "FUJIFILM", 7},  {"FUJIFILM", "FUJIFILM", 8},       {"Panasonic", "Panasonic", 9},
};

// Length with the terminating zero of a text of at most n bytes: n - 1 when all n are used
// (the text is then cut by one byte and has no terminating zero in the block).
int TextLenWithZero(const unsigned char *p, int n) {
  const int k = TextLength(p, n);
  if (k == 0) return 0;
  return k < n ? k + 1 : n - 1;
}

}  // namespace

void ModelText(const int *exifBuf, char out[65]) {
  std::memcpy(out, Bytes(exifBuf, kModelCell), 64);
  out[64] = 0;
}

void LensText(const int *exifBuf, char out[65]) {
  std::memcpy(out, Bytes(exifBuf, kLensCell), 64);
  out[64] = 0;
}

void MeasureExif(const int *exifBuf, const int *gpsBuf, ExifLayout *out) {
  ExifLayout l;
  // Exif sub-directory.
  if (ExifRational(exifBuf + 0)) ++l.exifCount, l.exifDataLen += 8;
  if (ExifRational(exifBuf + 2)) ++l.exifCount, l.exifDataLen += 8;
  if (exifBuf[5] > 0) ++l.exifCount;
  const int dateChars = TextLength(Bytes(exifBuf, kDateCell), 20);
  l.datetimeLen = dateChars > 0 ? dateChars + 1 : 0;
  if (l.datetimeLen > 0) ++l.exifCount, l.exifDataLen += l.datetimeLen;
  if (ExifRational(exifBuf + 10)) ++l.exifCount, l.exifDataLen += 8;

  l.modelLen = TextLenWithZero(Bytes(exifBuf, kModelCell), 64);
  l.lensInfoLen = TextLenWithZero(Bytes(exifBuf, kLensCell), 64);
  if (l.modelLen > 0) {
    const char *model = reinterpret_cast<const char *>(Bytes(exifBuf, kModelCell));
    for (const MakeRule &r : kMakes) {
      if (l.modelLen > r.minModelLen && std::strncmp(model, r.prefix, std::strlen(r.prefix)) == 0) {
        std::memset(l.make, 0, sizeof l.make);
        std::strcpy(l.make, r.make);
      }
    }
    if (l.make[0]) l.makeLen = static_cast<int>(std::strlen(l.make)) + 1;
  }

  // GPS sub-directory.
  const unsigned char *refs = Bytes(gpsBuf, kRefCell);
  if (GpsRational(gpsBuf + kLatCell)) ++l.gpsCount, l.gpsDataLen += 24;
  if (GpsRational(gpsBuf + kLongCell)) ++l.gpsCount, l.gpsDataLen += 24;
  if (GpsRational(gpsBuf + kAltCell)) ++l.gpsCount, l.gpsDataLen += 8;
  if (GpsRational(gpsBuf + kTimeCell)) ++l.gpsCount, l.gpsDataLen += 24;
  for (int k = 0; k < 3; ++k)
    if (RefByte(refs[k])) ++l.gpsCount;
  if (Bytes(gpsBuf, kGpsDateCell)[0] != 0) {
    ++l.gpsCount;
    l.gpsDataLen += 11;
    l.gpsDateLen = 11;
  }
  if (l.gpsCount > 0) ++l.gpsCount;  // the version entry
  *out = l;
}

void WriteExifPart(const int *exifBuf, const ExifLayout &l, unsigned char *block, size_t pos, uint32_t base) {
  if (l.exifCount <= 0) return;
  unsigned char *dir = block + pos;
  PutLe16(dir, static_cast<uint32_t>(l.exifCount));
  EntryWriter e(dir + 2);
  size_t data = pos + 12u * static_cast<size_t>(l.exifCount) + 6;  // next-directory offset stays 0
  auto rational = [&](uint16_t tag, const int *cells) {
    e.Offset(tag, kRational, 1, base + static_cast<uint32_t>(data));
    PutLe32(block + data, static_cast<uint32_t>(cells[0]));
    PutLe32(block + data + 4, static_cast<uint32_t>(cells[1]));
    data += 8;
  };
  if (ExifRational(exifBuf + 0)) rational(33434, exifBuf + 0);
  if (ExifRational(exifBuf + 2)) rational(33437, exifBuf + 2);
  if (exifBuf[5] > 0) e.Short(34855, static_cast<uint16_t>(exifBuf[5]));
  if (l.datetimeLen > 0) {
    unsigned char date[21] = {};
    std::memcpy(date, Bytes(exifBuf, kDateCell), 20);
    e.Offset(36867, kAscii, static_cast<uint32_t>(l.datetimeLen), base + static_cast<uint32_t>(data));
    std::memcpy(block + data, date, static_cast<size_t>(l.datetimeLen));
    data += static_cast<size_t>(l.datetimeLen);
  }
  if (ExifRational(exifBuf + 10)) rational(37386, exifBuf + 10);
}

void WriteGpsPart(const int *gpsBuf, const ExifLayout &l, unsigned char *block, size_t pos, uint32_t base) {
  if (l.gpsCount <= 0) return;
  unsigned char *dir = block + pos;
  PutLe16(dir, static_cast<uint32_t>(l.gpsCount));
  EntryWriter e(dir + 2);
  size_t data = pos + 12u * static_cast<size_t>(l.gpsCount) + 6;
  auto rationals = [&](uint16_t tag, const int *cells, int n) {
    e.Offset(tag, kRational, static_cast<uint32_t>(n), base + static_cast<uint32_t>(data));
    for (int k = 0; k < 2 * n; ++k) PutLe32(block + data + 4u * k, static_cast<uint32_t>(cells[k]));
    data += 8u * static_cast<size_t>(n);
  };
  // References are written as ASCII like the two others, also the altitude's (readers accept
  // it and files written so far carry it).
  auto ref = [&](uint16_t tag, unsigned char b) {
    const unsigned char v[2] = {b, 0};
    e.Inline(tag, kAscii, 2, v, 2);
  };
  const unsigned char version[4] = {2, 2, 0, 0};
  e.Inline(0, kByte, 4, version, 4);
  const unsigned char *refs = Bytes(gpsBuf, kRefCell);
  if (RefByte(refs[0])) ref(1, refs[0]);
  if (GpsRational(gpsBuf + kLatCell)) rationals(2, gpsBuf + kLatCell, 3);
  if (RefByte(refs[1])) ref(3, refs[1]);
  if (GpsRational(gpsBuf + kLongCell)) rationals(4, gpsBuf + kLongCell, 3);
  if (RefByte(refs[2])) ref(5, refs[2]);
  if (GpsRational(gpsBuf + kAltCell)) rationals(6, gpsBuf + kAltCell, 1);
  if (GpsRational(gpsBuf + kTimeCell)) rationals(7, gpsBuf + kTimeCell, 3);
  if (l.gpsDateLen > 0) {
    e.Offset(29, kAscii, 11, base + static_cast<uint32_t>(data));
    std::memcpy(block + data, Bytes(gpsBuf, kGpsDateCell), 11);
    data += 11;
  }
}

}  // namespace vlmeta

using vlmeta::ExifLayout;

extern "C" {

VL_EXPORT int metadataBufFromExifInfo(const ExifInfo2 *info, int *exifBuf, int *gpsBuf) {
  if (!info || !exifBuf || !gpsBuf) return -1;
  vlmeta::ToRational(info->exposure, exifBuf + 0);
  vlmeta::ToRational(info->aperture, exifBuf + 2);
  exifBuf[5] = info->iso;
  exifBuf[6] = info->camera;
  vlmeta::ToRational(info->focalLength, exifBuf + 10);
  exifBuf[12] = info->focal35;
  vlmeta::ToRational(info->fpxRes, exifBuf + 13);
  exifBuf[15] = info->fpUnit;
  exifBuf[16] = info->thumb_offset;
  exifBuf[17] = info->thumb_datalen;
  exifBuf[18] = info->iptc_offset;
  exifBuf[19] = info->iptc_len;
  exifBuf[20] = info->orientation;
  exifBuf[21] = info->embeddedXmp_offset;
  exifBuf[22] = info->embeddedXmp_len;
  std::memcpy(exifBuf + 23, info->model, 64);
  std::memcpy(exifBuf + 39, info->date_time, 20);
  std::memcpy(exifBuf + 44, info->lens, 64);

  std::memcpy(gpsBuf + 0, info->lat_val, sizeof info->lat_val);
  std::memcpy(gpsBuf + 6, info->long_val, sizeof info->long_val);
  std::memcpy(gpsBuf + 12, info->alt_val, sizeof info->alt_val);
  std::memcpy(gpsBuf + 14, info->gps_timestamp, sizeof info->gps_timestamp);
  unsigned char *refs = reinterpret_cast<unsigned char *>(gpsBuf + 20);
  refs[0] = static_cast<unsigned char>(info->lat_ref);
  refs[1] = static_cast<unsigned char>(info->long_ref);
  refs[2] = static_cast<unsigned char>(info->alt_ref);
  std::memcpy(gpsBuf + 21, info->gps_datestamp, 11);
  return exifBuf[0];
}

VL_EXPORT int get_exif_count(const int *exifBuf, int *pExifCount, int *pExifDataLen, const int *gpsBuf,
                             int *pGpsCount, int *pGpsDataLen, int *pModelLen, int *pMakeLen, int *pDatetimeLen,
                             int *pGpsDateLen, int *pLensInfoLen, char *pMakeInfo) {
  if (!exifBuf || !gpsBuf || !pExifCount || !pExifDataLen || !pGpsCount || !pGpsDataLen || !pModelLen ||
      !pMakeLen || !pDatetimeLen || !pGpsDateLen || !pLensInfoLen || !pMakeInfo)
    return -1;
  ExifLayout l;
  vlmeta::MeasureExif(exifBuf, gpsBuf, &l);
  *pExifCount = l.exifCount;
  *pExifDataLen = l.exifDataLen;
  *pGpsCount = l.gpsCount;
  *pGpsDataLen = l.gpsDataLen;
  *pModelLen = l.modelLen;
  *pMakeLen = l.makeLen;
  *pDatetimeLen = l.datetimeLen;
  *pGpsDateLen = l.gpsDateLen;
  *pLensInfoLen = l.lensInfoLen;
  std::memcpy(pMakeInfo, l.make, 64);
  return l.exifCount + l.gpsCount;
}

VL_EXPORT int write_exif_buf(int exifCount, int exifDataLen, int gpsCount, int gpsDataLen, int modelLen,
                             int makeLen, int datetimeLen, int gpsDatestampLen, int orientationVal,
                             const int *exifBuf, const int *gpsBuf, const char *pMakeInfo,
                             unsigned char *exif_data_ptr) {
  if (!exifBuf || !gpsBuf || !pMakeInfo || !exif_data_ptr) return -1;
  // The caller sized the block from these numbers: a set that does not describe these records
  // would write past it, so it is refused.
  ExifLayout l;
  vlmeta::MeasureExif(exifBuf, gpsBuf, &l);
  if (exifCount != l.exifCount || exifDataLen != l.exifDataLen || gpsCount != l.gpsCount ||
      gpsDataLen != l.gpsDataLen || modelLen != l.modelLen || datetimeLen != l.datetimeLen ||
      gpsDatestampLen != l.gpsDateLen)
    return -1;
  // The make is the caller's (normally what get_exif_count recognised); makeLen bytes of it.
  if (makeLen < 0 || makeLen > 64 || (makeLen > 0 && strnlen(pMakeInfo, 64) + 1 < static_cast<size_t>(makeLen)))
    return -1;
  l.makeLen = makeLen;
  if (l.makeLen == 0 && l.modelLen == 0 && l.exifCount == 0 && l.gpsCount == 0) return -1;

  const int n0 = 1 + (l.makeLen > 0) + (l.modelLen > 0) + (l.exifCount > 0) + (l.gpsCount > 0);
  const uint32_t l0 = 12u * n0 + 6;
  const uint32_t texts = 8 + l0;                                      // make, then model
  const uint32_t exifAt = texts + l.makeLen + l.modelLen;             // Exif sub-directory
  const uint32_t gpsAt = exifAt + static_cast<uint32_t>(vlmeta::ExifPartLength(l));
  const uint32_t total = gpsAt + static_cast<uint32_t>(vlmeta::GpsPartLength(l));
  std::memset(exif_data_ptr, 0, total);

  unsigned char *b = exif_data_ptr;
  b[0] = b[1] = 0x49;
  vlmeta::PutLe16(b + 2, 42);
  vlmeta::PutLe32(b + 4, 8);
  vlmeta::PutLe16(b + 8, static_cast<uint32_t>(n0));
  vlmeta::EntryWriter e(b + 10);
  if (l.makeLen > 0) e.Offset(271, vlmeta::kAscii, static_cast<uint32_t>(l.makeLen), texts);
  if (l.modelLen > 0) e.Offset(272, vlmeta::kAscii, static_cast<uint32_t>(l.modelLen), texts + l.makeLen);
  e.Short(274, static_cast<uint16_t>(orientationVal >= 1 && orientationVal <= 8 ? orientationVal : 1));
  if (l.exifCount > 0) e.Long(34665, exifAt);
  if (l.gpsCount > 0) e.Long(34853, gpsAt);

  std::memcpy(b + texts, pMakeInfo, static_cast<size_t>(l.makeLen));
  char model[65];
  vlmeta::ModelText(exifBuf, model);
  std::memcpy(b + texts + l.makeLen, model, static_cast<size_t>(l.modelLen));
  vlmeta::WriteExifPart(exifBuf, l, b, exifAt, 0);
  vlmeta::WriteGpsPart(gpsBuf, l, b, gpsAt, 0);
  return static_cast<int>(total);
}

}  // extern "C"
