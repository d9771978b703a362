// Exported JPEG writer: an 8-bit image (or 16-bit samples reduced to their high byte) encoded
// with the ICC profile, the EXIF block with its GPS part, the IPTC block and the processing
// settings packet. The file is written under a temporary name beside the target and renamed
// into place only when complete.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "replace_file.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"

namespace {

constexpr int kMaxMarkerData = 65533;  // bytes after the length field of one marker segment
constexpr int kMaxDimension = JPEG_MAX_DIMENSION;
const char kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its zero: 29 bytes
const char kPhotoshopId[] = "Photoshop 3.0";             // with its zero: 14 bytes

struct Layout {
  int w = 0, h = 0;
  int sppIn = 0, sppOut = 0;
  bool sixteen = false;  // input samples of 16 bits, written as their high byte
  size_t strideBytes = 0;
  int dpi = 0;
};

// The application segments, each with its identifier; empty ones are not written.
struct Segments {
  std::vector<unsigned char> exif, xmp, iptc;
  const unsigned char *icc = nullptr;
  unsigned iccLength = 0;
};

struct WriterError {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  int code;
};

void OnWriteError(j_common_ptr cinfo) {
  WriterError *err = reinterpret_cast<WriterError *>(cinfo->err);
  switch (cinfo->err->msg_code) {
    case JERR_OUT_OF_MEMORY:
      err->code = VLJPEG_ERR_MEMORY;
      break;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      err->code = VLJPEG_ERR_SIZE;
      break;
    default:
      err->code = VLJPEG_ERR_WRITE;
  }
  std::longjmp(err->jump, 1);
}

void Quiet(j_common_ptr) {}

// Reads the geometry; 0 or a negative code for what cannot be written as a JPEG.
int ReadLayout(const int *dim, int rowStride, Layout *l) {
  l->w = dim[0];
  l->h = dim[1];
  l->sppIn = dim[2];
  if (l->w < 1 || l->h < 1 || l->sppIn < 1 || l->sppIn > 4) return VLJPEG_ERR_ARG;
  if (dim[7] != 0 && dim[7] != 1) return VLJPEG_ERR_ARG;
  if (dim[3] != 8 && dim[3] != 16) return VLJPEG_ERR_UNSUPPORTED;  // float images are not JPEG
  if (dim[7] == 1 && dim[3] != 8) return VLJPEG_ERR_ARG;
  if (l->w > kMaxDimension || l->h > kMaxDimension) return VLJPEG_ERR_SIZE;
  l->sixteen = dim[7] == 1 || dim[3] == 16;
  l->sppOut = l->sppIn >= 3 ? 3 : 1;  // an alpha sample is dropped
  // The row stride counts input samples (bytes for 8-bit images).
  if (rowStride < static_cast<int64_t>(l->w) * l->sppIn) return VLJPEG_ERR_ARG;
  l->strideBytes = static_cast<size_t>(rowStride) * (l->sixteen ? 2 : 1);
  l->dpi = dim[4] >= 1 && dim[4] <= 65535 ? dim[4] : 0;
  return 0;
}

std::vector<unsigned char> WithId(const char *id, size_t idLength, const unsigned char *data, size_t n) {
  std::vector<unsigned char> seg(id, id + idLength);
  seg.insert(seg.end(), data, data + n);
  return seg;
}

// The EXIF block with its identifier, empty when the records hold nothing to write.
std::vector<unsigned char> ExifSegment(const int *exifBuf, const int *gpsBuf, int orientation, int *lensLen) {
  int exifCount, exifDataLen, gpsCount, gpsDataLen, modelLen, makeLen, dateLen, gpsDateLen;
  char make[64];
  get_exif_count(exifBuf, &exifCount, &exifDataLen, gpsBuf, &gpsCount, &gpsDataLen, &modelLen, &makeLen, &dateLen,
                 &gpsDateLen, lensLen, make);
  std::vector<unsigned char> block(1024, 0);  // the largest block has under 500 bytes
  const int n = write_exif_buf(exifCount, exifDataLen, gpsCount, gpsDataLen, modelLen, makeLen, dateLen, gpsDateLen,
                               orientation, exifBuf, gpsBuf, make, block.data());
  if (n > 0 && n + static_cast<int>(sizeof kExifId) <= kMaxMarkerData)
    return WithId(kExifId, sizeof kExifId, block.data(), static_cast<size_t>(n));
  if (n > 0 || orientation < 2 || orientation > 8) return {};
  // Nothing but the orientation: the block writer declines that, yet a viewer needs it to show
  // the pixels the right way up. A little-endian TIFF header and one directory of one entry.
  const unsigned char alone[26] = {0x49, 0x49, 42, 0, 8, 0, 0, 0,               // header, IFD0 at 8
                                   1,    0,                                     // one entry
                                   0x12, 0x01, 3, 0, 1, 0, 0, 0,                // 274, SHORT, 1 value
                                   static_cast<unsigned char>(orientation), 0, 0, 0,  // the value
                                   0,    0,    0, 0};                           // no next directory
  return WithId(kExifId, sizeof kExifId, alone, sizeof alone);
}

// The settings packet of the method, with the lens of the photo, and its identifier; empty
// when there is neither.
std::vector<unsigned char> XmpSegment(const int *exifBuf, int lensLen, int tmMethod, const float *tmParam) {
  if (tmMethod <= 0 && lensLen <= 0) return {};
  char lens[65] = {};
  if (lensLen > 0) std::memcpy(lens, exifBuf + 44, static_cast<size_t>(lensLen));
  static const float kNoParams[60] = {};
  const float *params = tmParam ? tmParam : kNoParams;
  const int n = embed_xmp(0, tmMethod, params, lensLen, lens, nullptr);
  if (n <= 0 || n + static_cast<int>(sizeof kXmpId) > kMaxMarkerData) return {};
  std::vector<unsigned char> seg(kXmpId, kXmpId + sizeof kXmpId);
  seg.resize(seg.size() + static_cast<size_t>(n));
  embed_xmp(1, tmMethod, params, lensLen, lens, seg.data() + sizeof kXmpId);
  return seg;
}

// The IPTC block as the IPTC resource of a Photoshop segment; empty when it does not fit in one.
std::vector<unsigned char> IptcSegment(int iptcLen, const unsigned char *iptcBuf) {
  if (iptcLen <= 0 || !iptcBuf) return {};
  const size_t padded = (static_cast<size_t>(iptcLen) + 1) / 2 * 2;
  if (sizeof kPhotoshopId + 12 + padded > static_cast<size_t>(kMaxMarkerData)) return {};
  std::vector<unsigned char> seg(kPhotoshopId, kPhotoshopId + sizeof kPhotoshopId);
  const unsigned char resource[12] = {'8',
                                      'B',
                                      'I',
                                      'M',
                                      0x04,
                                      0x04,  // resource 1028, IPTC-NAA
                                      0,
                                      0,  // empty name, padded to even
                                      static_cast<unsigned char>(iptcLen >> 24),
                                      static_cast<unsigned char>(iptcLen >> 16),
                                      static_cast<unsigned char>(iptcLen >> 8),
                                      static_cast<unsigned char>(iptcLen)};
  seg.insert(seg.end(), resource, resource + sizeof resource);
  seg.insert(seg.end(), iptcBuf, iptcBuf + iptcLen);
  seg.resize(sizeof kPhotoshopId + 12 + padded, 0);
  return seg;
}

// A profile is embedded when it describes the colour space of the written samples.
bool ProfileFits(const unsigned char *icc, int length, int sppOut) {
  if (!icc || length < 128) return false;
  return std::memcmp(icc + 16, sppOut == 3 ? "RGB " : "GRAY", 4) == 0;
}

// One input row as 8-bit samples, sppOut per pixel.
void ConvertRow(const Layout &l, const unsigned char *src, unsigned char *dst) {
  if (!l.sixteen && l.sppIn == l.sppOut) {
    std::memcpy(dst, src, static_cast<size_t>(l.w) * l.sppOut);
    return;
  }
  const int inBytes = l.sixteen ? 2 : 1;
  for (int i = 0; i < l.w; ++i, src += l.sppIn * inBytes)
    for (int c = 0; c < l.sppOut; ++c) {
      if (l.sixteen) {
        uint16_t v;
        std::memcpy(&v, src + 2 * c, 2);
        *dst++ = static_cast<unsigned char>(v >> 8);
      } else {
        *dst++ = src[c];
      }
    }
}

// Encodes into out; 0 or a negative code. Only plain data lives in this frame, as libjpeg
// leaves it by longjmp on failure.
int Compress(std::FILE *out, const Layout &l, int quality, const Segments &segs, const unsigned char *image,
             unsigned char *rowBuf) {
  jpeg_compress_struct cinfo;
  WriterError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnWriteError;
  err.pub.output_message = Quiet;
  err.code = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return err.code;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(l.w);
  cinfo.image_height = static_cast<JDIMENSION>(l.h);
  cinfo.input_components = l.sppOut;
  cinfo.in_color_space = l.sppOut == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Standard Huffman tables: optimised ones would hold the whole image's coefficients in
  // memory (about 140 MB for 24 megapixels) to save a few per cent of the file.
  cinfo.optimize_coding = FALSE;
  if (l.dpi > 0) {
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(l.dpi);
  }
  // Full colour resolution at high qualities, where halved chroma would be the largest loss.
  if (l.sppOut == 3 && quality >= 90) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  if (!segs.exif.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segs.exif.data(), static_cast<unsigned>(segs.exif.size()));
  if (!segs.xmp.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segs.xmp.data(), static_cast<unsigned>(segs.xmp.size()));
  if (segs.iccLength > 0) jpeg_write_icc_profile(&cinfo, segs.icc, segs.iccLength);
  if (!segs.iptc.empty())
    jpeg_write_marker(&cinfo, JPEG_APP0 + 13, segs.iptc.data(), static_cast<unsigned>(segs.iptc.size()));
  for (int j = 0; j < l.h; ++j) {
    ConvertRow(l, image + static_cast<size_t>(j) * l.strideBytes, rowBuf);
    JSAMPROW row = rowBuf;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

extern "C" {

VLJPEG_API int VLwritejpg(const char *path, int quality, const int *dimInfos, int rowStride,
                          const unsigned char *profile, const int *exifBuf, const int *gpsBuf, int iptcLen,
                          const unsigned char *iptcBuf, int tmMethod, const float *tmParam,
                          const unsigned char *image) {
  if (!path || !dimInfos || !image) return VLJPEG_ERR_ARG;
  Layout l;
  int rc = ReadLayout(dimInfos, rowStride, &l);
  if (rc < 0) return rc;
  if (tmMethod > 0 && !tmParam) return VLJPEG_ERR_ARG;
  quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  static const int kNoExif[60] = {}, kNoGps[24] = {};
  if (!exifBuf) exifBuf = kNoExif;
  if (!gpsBuf) gpsBuf = kNoGps;
  try {
    Segments segs;
    int lensLen = 0;
    segs.exif = ExifSegment(exifBuf, gpsBuf, dimInfos[10], &lensLen);
    segs.xmp = XmpSegment(exifBuf, lensLen, tmMethod, tmParam);
    segs.iptc = IptcSegment(iptcLen, iptcBuf);
    if (ProfileFits(profile, dimInfos[6], l.sppOut)) {
      segs.icc = profile;
      segs.iccLength = static_cast<unsigned>(dimInfos[6]);
    }
    std::vector<unsigned char> row(static_cast<size_t>(l.w) * l.sppOut);

    vantelo_common::ReplacingFile file;
    if (!file.Open(path)) return VLJPEG_ERR_OPEN;
    rc = Compress(file.Stream(), l, quality, segs, image, row.data());
    if (rc < 0) return rc;
    if (!file.Commit()) return VLJPEG_ERR_WRITE;
    return l.h;
  } catch (const std::bad_alloc &) {
    return VLJPEG_ERR_MEMORY;
  }
}

}  // extern "C"
