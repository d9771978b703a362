// The complete TIFF writer: one uncompressed strip with every pixel, then one directory whose
// data area carries the resolution, make and model, ICC profile, settings packet, IPTC block and
// the Exif and GPS sub-directories. The file is assembled under a temporary name beside the
// target and renamed into place once complete.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "exif_block.h"
#include "replace_file.h"
#include "vantelo-meta.h"

namespace {

using vlmeta::ExifLayout;
using vlmeta::PutLe16;
using vlmeta::PutLe32;

constexpr char kSoftware[] = "Vantelo Stackwell";
constexpr size_t kBlockBytes = 1048576;  // input bytes per block of rows

struct Geometry {
  int w = 0, h = 0;
  int sppIn = 0, sppOut = 0;
  int bpsIn = 0, bpsOut = 0;
  int n = 0;          // bytes per output sample
  int inSample = 0;   // bytes per input sample
  bool to8 = false;   // 16-bit input written as 8-bit
  int orientation = 1;
  uint32_t dpi = 0;
};

// Reads and checks the caller's image description; false for anything the writer cannot
// describe in a TIFF file or that would not match a buffer of this row pitch.
bool ReadGeometry(const int *dim, int bpr, Geometry *g) {
  g->w = dim[0];
  g->h = dim[1];
  g->sppIn = dim[2];
  if (g->w < 1 || g->h < 1 || g->sppIn < 1 || g->sppIn > 4) return false;
  if (dim[7] != 0 && dim[7] != 1) return false;
  g->to8 = dim[7] == 1;
  switch (dim[3]) {
    case 8:
    case 16:
    case 32:
      g->bpsIn = g->bpsOut = dim[3];
      break;
    case 3216:
      g->bpsIn = 32;
      g->bpsOut = 16;
      break;
    default:
      return false;
  }
  if (g->to8 && g->bpsOut != 8) return false;
  g->n = g->bpsOut / 8;
  g->inSample = g->to8 ? 2 : g->n;
  g->sppOut = g->sppIn == 4 ? 3 : g->sppIn == 2 ? 1 : g->sppIn;
  g->orientation = dim[10] >= 1 && dim[10] <= 8 ? dim[10] : 1;
  g->dpi = dim[4] <= 0 ? 0u : dim[4] > 4294967 ? 4294967u : static_cast<uint32_t>(dim[4]);
  // bpr counts bytes, or 16-bit samples in the 16-to-8 mode.
  const int64_t rowIn = static_cast<int64_t>(g->w) * g->sppIn * (g->to8 ? 1 : g->inSample);
  return bpr >= rowIn;
}

bool IsMethodWithSettings(int code) {
  return code == 1 || code == 2 || code == 3 || code == 10 || code == 11 || code == 15;
}

// The settings packet the file carries (empty for none): a packet the caller has, when it holds
// settings of its own or no method is asked for; else one made from the method's settings and
// the lens text, padded with one space.
std::vector<unsigned char> SettingsPacket(const int *exifBuf, int lensInfoLen, int tmMethod, const float *tmParam,
                                          int xmp_len, const unsigned char *xmp_buf) {
  std::vector<unsigned char> out;
  if (xmp_len > 0 && xmp_buf) {
    std::vector<unsigned char> given(xmp_buf, xmp_buf + xmp_len);
    if (given.back() != 0 && tmMethod == 0) given.push_back(0);
    const int code =
        get_settings_from_xmp(-1, static_cast<int>(given.size()), given.data(), nullptr, nullptr);
    if (IsMethodWithSettings(code)) {
      tmMethod = 0;
      lensInfoLen = 0;
    } else if (tmMethod > 0) {
      given.clear();
    }
    if (!given.empty()) {
      given.pop_back();  // its final zero byte is not written
      return given;
    }
  }
  if (tmMethod <= 0 && lensInfoLen <= 0) return out;
  char lens[65];
  vlmeta::LensText(exifBuf, lens);
  std::memset(lens + lensInfoLen, 0, sizeof lens - static_cast<size_t>(lensInfoLen));
  static const float kNoParams[60] = {};
  const float *params = tmParam ? tmParam : kNoParams;
  const int p = embed_xmp(0, tmMethod, params, lensInfoLen, lens, nullptr);
  if (p <= 0) return out;
  out.assign(static_cast<size_t>(p) + 1, 0);
  embed_xmp(1, tmMethod, params, lensInfoLen, lens, out.data());
  std::memset(out.data() + p, ' ', out.size() - static_cast<size_t>(p));
  return out;
}

// One block of output rows from the input rows starting at row j0.
void CopyRows(const Geometry &g, const unsigned char *in, size_t bprBytes, int j0, int rows, unsigned char *out) {
  const size_t outRow = static_cast<size_t>(g.w) * g.sppOut * g.n;
  for (int r = 0; r < rows; ++r) {
    const unsigned char *src = in + static_cast<size_t>(j0 + r) * bprBytes;
    unsigned char *dst = out + static_cast<size_t>(r) * outRow;
    if (g.to8) {
      for (int i = 0; i < g.w; ++i, src += 2 * g.sppIn)
        for (int c = 0; c < g.sppOut; ++c) {
          uint16_t v;
          std::memcpy(&v, src + 2 * c, 2);
          *dst++ = static_cast<unsigned char>(v >> 8);
        }
    } else if (g.sppIn == g.sppOut) {
      std::memcpy(dst, src, outRow);
    } else {
      const size_t keep = static_cast<size_t>(g.sppOut) * g.n, step = static_cast<size_t>(g.sppIn) * g.n;
      for (int i = 0; i < g.w; ++i, src += step, dst += keep) std::memcpy(dst, src, keep);
    }
  }
}

}  // namespace

namespace {

// Sorts a directory's 12-byte entries by their tag (little-endian, first two bytes).
void SortEntries(unsigned char *first, int count) {
  std::vector<std::array<unsigned char, 12>> e(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) std::memcpy(e[i].data(), first + 12 * i, 12);
  std::stable_sort(e.begin(), e.end(), [](const auto &a, const auto &b) {
    return (a[0] | a[1] << 8) < (b[0] | b[1] << 8);
  });
  for (int i = 0; i < count; ++i) std::memcpy(first + 12 * i, e[i].data(), 12);
}

}  // namespace

extern "C" {

VL_EXPORT int buf2tif(const unsigned char *inBuf, const int *dimInfos, int bpr, const unsigned char *profileBuf,
                      const int *exifBuf, const int *gpsBuf, int iptc_len, const unsigned char *iptc_buf,
                      int tmMethod, const float *tmParam, int xmp_len, const unsigned char *xmp_buf,
                      const char *nomfic) {
  if (!inBuf || !dimInfos || !nomfic) return -1;
  Geometry g;
  if (!ReadGeometry(dimInfos, bpr, &g)) return -1;
  if (tmMethod > 0 && !tmParam) return -1;
  // Missing records count as cleared ones.
  static const int kNoExif[60] = {}, kNoGps[24] = {};
  if (!exifBuf) exifBuf = kNoExif;
  if (!gpsBuf) gpsBuf = kNoGps;

  try {
    ExifLayout l;
    vlmeta::MeasureExif(exifBuf, gpsBuf, &l);

    // An ICC profile of an RGB colour space only; a short block cannot be told and goes as is.
    int iccLen = profileBuf && dimInfos[6] > 0 ? dimInfos[6] : 0;
    if (iccLen > 20 && std::memcmp(profileBuf + 16, "RGB", 3) != 0) iccLen = 0;
    const int iptcLen = iptc_buf && iptc_len > 0 ? iptc_len : 0;
    const uint64_t iptcPadded = (static_cast<uint64_t>(iptcLen) + 3) / 4 * 4;
    const std::vector<unsigned char> xmp =
        SettingsPacket(exifBuf, l.lensInfoLen, tmMethod, tmParam, xmp_len, xmp_buf);
    const bool isFloat = g.bpsIn == 32;

    const int entries = 14 + (l.makeLen > 0) + (l.modelLen > 0) + (isFloat ? 2 : 0) + (iccLen > 0) +
                        (!xmp.empty()) + (iptcLen > 0) + (l.exifCount > 0) + (l.gpsCount > 0);
    const uint64_t stripBytes = static_cast<uint64_t>(g.h) * g.w * g.sppOut * g.n;
    const uint64_t ifdPos = 8 + stripBytes;
    const uint64_t dirLen = 2 + 12u * entries + 4;
    // Data area, in the order it is laid out.
    uint64_t at = ifdPos + dirLen;
    auto place = [&at](uint64_t len) {
      const uint64_t pos = at;
      at += len;
      return pos;
    };
    const uint64_t bpsAt = place(g.sppOut == 3 ? 6 : 0);
    const uint64_t makeAt = place(static_cast<uint64_t>(l.makeLen));
    const uint64_t modelAt = place(static_cast<uint64_t>(l.modelLen));
    const uint64_t xresAt = place(8), yresAt = place(8);
    const uint64_t softAt = place(isFloat ? sizeof kSoftware : 0);
    const uint64_t formatAt = place(isFloat ? 6 : 0);
    const uint64_t iccAt = place(static_cast<uint64_t>(iccLen));
    const uint64_t xmpAt = place(xmp.size());
    const uint64_t iptcAt = place(iptcPadded);
    const uint64_t exifAt = place(vlmeta::ExifPartLength(l));
    const uint64_t gpsAt = place(vlmeta::GpsPartLength(l));
    if (at > 0xFFFFFFFFull) return -1;  // beyond what 32-bit offsets reach

    std::vector<unsigned char> ifd;
    try {
      ifd.assign(static_cast<size_t>(at - ifdPos), 0);
    } catch (const std::bad_alloc &) {
      return -1;
    }
    auto atPos = [&](uint64_t filePos) { return ifd.data() + (filePos - ifdPos); };  // by file position
    auto pos32 = [](uint64_t p) { return static_cast<uint32_t>(p); };

    PutLe16(atPos(ifdPos), static_cast<uint32_t>(entries));
    vlmeta::EntryWriter e(atPos(ifdPos + 2));
    e.ShortOrLong(256, static_cast<uint32_t>(g.w));
    e.ShortOrLong(257, static_cast<uint32_t>(g.h));
    if (g.sppOut == 3) {
      e.Offset(258, vlmeta::kShort, 3, pos32(bpsAt));
      for (int k = 0; k < 3; ++k) PutLe16(atPos(bpsAt + 2 * k), static_cast<uint32_t>(g.bpsOut));
    } else {
      e.Short(258, static_cast<uint16_t>(g.bpsOut));
    }
    e.Short(259, 1);
    e.Short(262, g.sppOut == 1 ? 1 : 2);
    if (l.makeLen > 0) {
      e.Offset(271, vlmeta::kAscii, static_cast<uint32_t>(l.makeLen), pos32(makeAt));
      std::memcpy(atPos(makeAt), l.make, static_cast<size_t>(l.makeLen));
    }
    if (l.modelLen > 0) {
      char model[65];
      vlmeta::ModelText(exifBuf, model);
      e.Offset(272, vlmeta::kAscii, static_cast<uint32_t>(l.modelLen), pos32(modelAt));
      std::memcpy(atPos(modelAt), model, static_cast<size_t>(l.modelLen));
    }
    e.Long(273, 8);
    e.Short(274, static_cast<uint16_t>(g.orientation));
    e.Short(277, static_cast<uint16_t>(g.sppOut));
    e.ShortOrLong(278, static_cast<uint32_t>(g.h));
    e.Long(279, static_cast<uint32_t>(stripBytes));
    e.Offset(282, vlmeta::kRational, 1, pos32(xresAt));
    e.Offset(283, vlmeta::kRational, 1, pos32(yresAt));
    e.Short(284, 1);
    for (uint64_t r : {xresAt, yresAt}) {
      PutLe32(atPos(r), g.dpi * 1000u);
      PutLe32(atPos(r + 4), 1000);
    }
    e.Short(296, 2);
    if (isFloat) {
      e.Offset(305, vlmeta::kAscii, sizeof kSoftware, pos32(softAt));
      std::memcpy(atPos(softAt), kSoftware, sizeof kSoftware);
      e.Offset(339, vlmeta::kShort, 3, pos32(formatAt));
      for (int k = 0; k < 3; ++k) PutLe16(atPos(formatAt + 2 * k), 3);
    }
    if (iccLen > 0) {
      e.Offset(34675, vlmeta::kUndefined, static_cast<uint32_t>(iccLen), pos32(iccAt));
      std::memcpy(atPos(iccAt), profileBuf, static_cast<size_t>(iccLen));
    }
    if (!xmp.empty()) {
      e.Offset(700, vlmeta::kByte, static_cast<uint32_t>(xmp.size()), pos32(xmpAt));
      std::memcpy(atPos(xmpAt), xmp.data(), xmp.size());
    }
    if (iptcLen > 0) {
      e.Offset(33723, vlmeta::kLong, static_cast<uint32_t>(iptcPadded / 4), pos32(iptcAt));
      std::memcpy(atPos(iptcAt), iptc_buf, static_cast<size_t>(iptcLen));
    }
    if (l.exifCount > 0) e.Long(34665, pos32(exifAt));
    if (l.gpsCount > 0) e.Long(34853, pos32(gpsAt));
    // TIFF readers may expect the entries in ascending tag order (libtiff warns otherwise);
    // the entries are written in the order their data is laid out, then sorted in place.
    SortEntries(atPos(ifdPos + 2), entries);
    vlmeta::WriteExifPart(exifBuf, l, ifd.data(), static_cast<size_t>(exifAt - ifdPos), pos32(ifdPos));
    vlmeta::WriteGpsPart(gpsBuf, l, ifd.data(), static_cast<size_t>(gpsAt - ifdPos), pos32(ifdPos));

    vantelo_common::ReplacingFile file;
    if (!file.Open(nomfic)) {
      std::fprintf(stderr, "Could not open for writing file:  %s\n", nomfic);
      return -1;
    }
    unsigned char header[8] = {0x49, 0x49};
    PutLe16(header + 2, 42);
    PutLe32(header + 4, pos32(ifdPos));
    if (!file.Write(header, sizeof header)) return -2;

    const size_t outRow = static_cast<size_t>(g.w) * g.sppOut * g.n;
    const size_t bprBytes = g.to8 ? 2 * static_cast<size_t>(bpr) : static_cast<size_t>(bpr);
    const size_t perRow = static_cast<size_t>(g.w) * g.sppIn * (g.to8 ? 1 : g.n);
    const int rowsPerBlock = static_cast<int>(std::max<size_t>(1, kBlockBytes / perRow));
    std::vector<unsigned char> block;
    try {
      block.assign(static_cast<size_t>(std::min(rowsPerBlock, g.h)) * outRow, 0);
    } catch (const std::bad_alloc &) {
      return -4;
    }
    int rows = 0;
    for (int j = 0; j < g.h; j += rows) {
      rows = std::min(rowsPerBlock, g.h - j);
      CopyRows(g, inBuf, bprBytes, j, rows, block.data());
      if (!file.Write(block.data(), static_cast<size_t>(rows) * outRow)) return -3;
    }
    if (!file.Write(ifd.data(), ifd.size()) || !file.Commit()) return -12;
    return rows;
  } catch (const std::bad_alloc &) {
    return -4;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
