// Exported RAW functions: identification with the exposure record, and conversion to packed
// 16-bit RGB, both over LibRaw.
#include <libraw/libraw.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "vantelo-raw.h"
#include "whitebalance.h"

namespace {

constexpr int kInfoCells = 72;
constexpr int kModelCell = 35, kDateCell = 51, kLensCell = 56;
constexpr int kModelBytes = 64, kDateBytes = 20, kLensBytes = 64;

constexpr int kDirectories = 16;

// How a TIFF directory of the file lays out its image: size, and how many strips or tiles it
// lists for it.
struct ImageLayout {
  uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
  uint32_t strips = 0, tiles = 0;
};

// A few EXIF values LibRaw reads but does not keep, caught while it parses the file, and the
// layout of the images of its first TIFF directories.
struct ExifNotes {
  char model[kModelBytes] = {0};
  bool haveModel = false;
  double focalPlaneX = 0;
  int focalPlaneUnit = 0;
  int focal35 = 0;
  ImageLayout layouts[kDirectories];
};

// LibRaw with access to two positions it keeps internally: the embedded preview and the raw
// data.
class RawFile : public LibRaw {
 public:
  INT64 PreviewOffset() const { return libraw_internal_data.internal_data.toffset; }
  INT64 DataOffset() const { return libraw_internal_data.unpacker_data.data_offset; }
  // 0 for formats whose loader does not record it.
  unsigned DataSize() const { return libraw_internal_data.unpacker_data.data_size; }
};

uint32_t Read32(const unsigned char *b, bool little) {
  return little
             ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
             : uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
}

void OnExifTag(void *context, int tag, int type, int len, unsigned order, void *stream, INT64) {
  ExifNotes *notes = static_cast<ExifNotes *>(context);
  LibRaw_abstract_datastream *in = static_cast<LibRaw_abstract_datastream *>(stream);
  const bool little = order == 0x4949;
  unsigned char b[8];
  // Tags of TIFF directories come numbered by directory (from 1) above bit 20.
  const int directory = (tag >> 20) & 0xFFF;
  if (directory >= 1 && directory <= kDirectories) {
    ImageLayout &l = notes->layouts[directory - 1];
    uint32_t *field = nullptr;
    switch (tag & 0xFFFF) {
      case 0x0100: field = &l.width; break;
      case 0x0101: field = &l.height; break;
      case 0x0116: field = &l.rowsPerStrip; break;
      case 0x0142: field = &l.tileWidth; break;
      case 0x0143: field = &l.tileLength; break;
      case 0x0111: l.strips = len > 0 ? static_cast<uint32_t>(len) : 0; break;
      case 0x0144: l.tiles = len > 0 ? static_cast<uint32_t>(len) : 0; break;
      default: break;
    }
    if (field && len == 1) {
      if (type == 3 && in->read(b, 1, 2) == 2)
        *field = little ? b[0] | b[1] << 8 : b[1] | b[0] << 8;
      else if (type == 4 && in->read(b, 1, 4) == 4)
        *field = Read32(b, little);
    }
  }
  switch (tag & 0xFFFF) {
    case 0x0110:  // Model, as the camera writes it (LibRaw keeps a shortened form)
      if (!notes->haveModel && type == 2 && len > 0) {
        const int n = std::min(len, kModelBytes - 1);
        if (in->read(notes->model, 1, n) == n) {
          notes->model[n] = 0;
          notes->haveModel = notes->model[0] != 0;
        } else {
          notes->model[0] = 0;
        }
      }
      break;
    case 0xA20E:  // FocalPlaneXResolution
      if (notes->focalPlaneX == 0 && (type == 5 || type == 10) && len >= 1 &&
          in->read(b, 1, 8) == 8) {
        const uint32_t num = Read32(b, little), den = Read32(b + 4, little);
        if (den != 0) notes->focalPlaneX = double(num) / den;
      }
      break;
    case 0xA210:  // FocalPlaneResolutionUnit
      if (notes->focalPlaneUnit == 0 && type == 3 && len >= 1 && in->read(b, 1, 2) == 2)
        notes->focalPlaneUnit = little ? b[0] | b[1] << 8 : b[1] | b[0] << 8;
      break;
    case 0xA405:  // FocalLengthIn35mmFilm
      if (notes->focal35 == 0 && type == 3 && len >= 1 && in->read(b, 1, 2) == 2)
        notes->focal35 = little ? b[0] | b[1] << 8 : b[1] | b[0] << 8;
      break;
    default:
      break;
  }
}

void OnDataError(void *context, const char *, const int) { ++*static_cast<int *>(context); }
void OnMemoryError(void *context, const char *, const char *) { ++*static_cast<int *>(context); }

// value x scale as an int, clamped; 0 for values that are not positive.
int Fixed(double value, double scale) {
  const double v = value * scale;
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(std::lround(v));
}

void PutText(int *cells, int firstCell, int bytes, const char *text) {
  char *dst = reinterpret_cast<char *>(cells + firstCell);
  std::memset(dst, 0, bytes);
  if (text) std::memcpy(dst, text, strnlen(text, bytes - 1));  // the last byte stays 0
}

int FromLibRaw(int rc) {
  switch (rc) {
    case LIBRAW_UNSUFFICIENT_MEMORY:
      return VLRAW_ERR_MEMORY;
    case LIBRAW_TOO_BIG:
    case LIBRAW_MEMPOOL_OVERFLOW:
      return VLRAW_ERR_SIZE;
    case LIBRAW_DATA_ERROR:
    case LIBRAW_IO_ERROR:
      return VLRAW_ERR_DATA;
    default:
      return VLRAW_ERR_REFUSED;
  }
}

bool NamedAsTiff(const char *path) {
  const char *dot = std::strrchr(path, '.');
  return dot && (strcasecmp(dot, ".tif") == 0 || strcasecmp(dot, ".tiff") == 0);
}

// True when a directory that describes an image of the raw size lists fewer strips or tiles
// than that size needs: the file was cut down to its metadata but still names its data.
bool RawDataIncomplete(const ExifNotes &notes, uint32_t width, uint32_t height) {
  for (const ImageLayout &l : notes.layouts) {
    if (l.width != width || l.height != height || width == 0 || height == 0) continue;
    uint64_t needed = 0, listed = 0;
    if (l.tiles > 0 && l.tileWidth > 0 && l.tileLength > 0) {
      needed = (uint64_t(width) + l.tileWidth - 1) / l.tileWidth *
               ((uint64_t(height) + l.tileLength - 1) / l.tileLength);
      listed = l.tiles;
    } else if (l.strips > 0) {
      const uint64_t rows = l.rowsPerStrip ? l.rowsPerStrip : height;
      needed = (height + rows - 1) / rows;
      listed = l.strips;
    }
    if (listed < needed) return true;
  }
  return false;
}

struct Opened {
  std::unique_ptr<RawFile> raw;
  ExifNotes notes;
  int dataErrors = 0;
  int memoryErrors = 0;
  long long fileSize = 0;
};

// Opens path with LibRaw. flipFromFile: keep the camera's turn (identification) or ask for
// none (conversion, which must not turn the image).
int Open(const char *path, bool flipFromFile, Opened *o) {
  struct stat st;
  if (access(path, R_OK) != 0 || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
    return VLRAW_ERR_OPEN;
  o->fileSize = st.st_size;
  o->raw.reset(new (std::nothrow) RawFile());
  if (!o->raw) return VLRAW_ERR_MEMORY;
  RawFile &r = *o->raw;
  r.set_exifparser_handler(OnExifTag, &o->notes);
  r.set_dataerror_handler(OnDataError, &o->dataErrors);
  r.set_memerror_handler(OnMemoryError, &o->memoryErrors);
  r.imgdata.params.user_flip = flipFromFile ? -1 : 0;
  const int rc = r.open_file(path);
  if (rc != LIBRAW_SUCCESS) return FromLibRaw(rc);
  if (o->memoryErrors) return VLRAW_ERR_MEMORY;
  // Monochrome sensors would give one sample per pixel; callers need three.
  if (r.imgdata.idata.colors < 3) return VLRAW_ERR_REFUSED;
  return 0;
}

// The size of the converted image, unturned.
int OutputSize(RawFile &r, int *width, int *height) {
  int w = 0, h = 0, colors = 0, bits = 0;
  r.get_mem_image_format(&w, &h, &colors, &bits);
  if (r.imgdata.sizes.flip & 4) std::swap(w, h);
  if (w <= 0 || h <= 0) return VLRAW_ERR_REFUSED;
  // The image, and the working reserve some callers compute from [4] and [5] in int, must
  // stay within 2^31 - 1 bytes.
  if (6ull * w * h + 8ull * w > static_cast<unsigned long long>(INT_MAX)) return VLRAW_ERR_SIZE;
  *width = w;
  *height = h;
  return 0;
}

// Offset and length of the embedded JPEG preview, when it lies inside the file.
void PreviewCells(const char *path, RawFile &r, long long fileSize, int *offset, int *length) {
  *offset = *length = 0;
  const INT64 at = r.PreviewOffset();
  const unsigned len = r.imgdata.thumbnail.tlength;
  if (at <= 0 || len < 2 || at + static_cast<INT64>(len) > fileSize || at > INT_MAX ||
      len > static_cast<unsigned>(INT_MAX))
    return;
  FILE *f = std::fopen(path, "rb");
  if (!f) return;
  unsigned char soi[2] = {0, 0};
  const bool jpeg = fseeko(f, at, SEEK_SET) == 0 && std::fread(soi, 1, 2, f) == 2 &&
                    soi[0] == 0xFF && soi[1] == 0xD8;
  std::fclose(f);
  if (!jpeg) return;
  *offset = static_cast<int>(at);
  *length = static_cast<int>(len);
}

int RawInfo(const char *path, int *info) {
  Opened o;
  int rc = Open(path, true, &o);
  if (rc < 0) return rc;
  RawFile &r = *o.raw;
  int width = 0, height = 0;
  rc = OutputSize(r, &width, &height);
  if (rc < 0) return rc;

  const libraw_imgother_t &other = r.imgdata.other;
  info[0] = width;
  info[1] = height;
  info[2] = 3;
  info[3] = 16;
  info[4] = width;
  info[5] = (3 * height + 3) / 4;  // 8 x [4] x [5] >= 6 x width x height
  info[6] = 0;
  info[7] = Fixed(other.shutter, 100000);
  info[8] = Fixed(other.aperture, 100000);
  info[9] = Fixed(other.iso_speed, 1);
  info[10] = NamedAsTiff(path) ? 45 : 0;
  info[11] = Fixed(other.focal_len, 100000);
  info[12] =
      o.notes.focal35 > 0 ? o.notes.focal35 : Fixed(r.imgdata.lens.FocalLengthIn35mmFormat, 1);
  info[13] = Fixed(o.notes.focalPlaneX, 100000);
  info[14] = info[13] > 0 ? o.notes.focalPlaneUnit : 0;
  PreviewCells(path, r, o.fileSize, &info[16], &info[17]);
  const int flip = r.imgdata.sizes.flip;
  info[18] = flip == 3 || flip == 5 || flip == 6 ? flip : 0;

  // The model as the camera names itself; LibRaw's own split into maker and model otherwise.
  std::string model = o.notes.haveModel ? std::string(o.notes.model) : std::string();
  while (!model.empty() && (model.back() == ' ' || model.back() == '\0')) model.pop_back();
  if (model.empty()) {
    model = r.imgdata.idata.make;
    if (r.imgdata.idata.model[0])
      model += (model.empty() ? "" : " ") + std::string(r.imgdata.idata.model);
  }
  PutText(info, kModelCell, kModelBytes, model.c_str());
  char date[kDateBytes] = {0};
  if (other.timestamp > 0) {
    std::tm when;
    const std::time_t t = other.timestamp;
    if (localtime_r(&t, &when)) std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &when);
  }
  PutText(info, kDateCell, kDateBytes, date);
  const char *lens = r.imgdata.lens.Lens[0] ? r.imgdata.lens.Lens : r.imgdata.lens.makernotes.Lens;
  PutText(info, kLensCell, kLensBytes, lens);
  return 16;
}

// The camera's XYZ-to-camera matrix: LibRaw's own table for cameras it knows, else the
// DNG colour matrix of the file (the one calibrated under D65 when there are two; LibRaw uses
// it without keeping it). False when neither exists.
bool CameraMatrix(const libraw_colordata_t &color, float m[4][3]) {
  auto empty = [](const float(*rows)[3], int n) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < 3; ++j)
        if (rows[i][j] != 0.0f) return false;
    return true;
  };
  if (!empty(color.cam_xyz, 3)) {
    std::memcpy(m, color.cam_xyz, sizeof(float) * 12);
    return true;
  }
  int pick = -1;
  for (int k = 0; k < 2; ++k) {
    if (empty(color.dng_color[k].colormatrix, 3)) continue;
    if (pick < 0 || color.dng_color[k].illuminant == 21) pick = k;  // 21: D65
  }
  if (pick < 0) return false;
  std::memcpy(m, color.dng_color[pick].colormatrix, sizeof(float) * 12);
  return true;
}

int OutputColour(int code) {
  switch (code) {
    case 1:
      return 2;  // Adobe RGB (1998)
    case 2:
      return 4;  // ProPhoto RGB
    default:
      return 1;  // sRGB
  }
}

int Convert(const char *path, const int *conv, int *info, unsigned char *dest) {
  const int capWidth = info[0], capHeight = info[1];
  if (capWidth <= 0 || capHeight <= 0) return VLRAW_ERR_ARG;
  const int bits = info[3] == 8 ? 8 : 16;
  const bool blueFirst = conv[0] == VLRAW_PACKED_BGR;

  Opened o;
  int rc = Open(path, false, &o);
  if (rc < 0) return rc;
  RawFile &r = *o.raw;
  // The raw data must lie inside the file (a file cut after its metadata can still be
  // identified, but not converted).
  const long long dataSize = r.DataSize();
  if (r.DataOffset() >= o.fileSize || r.DataOffset() + dataSize > o.fileSize) return VLRAW_ERR_DATA;
  if (RawDataIncomplete(o.notes, r.imgdata.sizes.raw_width, r.imgdata.sizes.raw_height))
    return VLRAW_ERR_DATA;
  libraw_output_params_t &p = r.imgdata.params;
  p.output_bps = bits;
  p.output_color = OutputColour(conv[1]);
  p.gamm[0] = 1.0 / 2.2;  // pure power: what the merge and the RAW tone curve undo
  p.gamm[1] = 0.0;
  p.no_auto_bright = 1;  // brightening per photo would break a bracket's exposure ratios
  p.bright = 1.0f;
  p.adjust_maximum_thr = 0.0f;  // the white level may not depend on a photo's content either
  p.highlight = 0;
  p.half_size = 0;
  p.use_camera_wb = 0;
  p.use_auto_wb = 0;
  const int wb = conv[2];
  float matrix[4][3], mul[4];
  if (wb > 0 && CameraMatrix(r.imgdata.color, matrix) &&
      vlraw::KelvinMultipliers(matrix, r.imgdata.idata.colors, wb, mul))
    std::copy(mul, mul + 4, p.user_mul);
  else if (wb == VLRAW_WB_AUTO)
    p.use_auto_wb = 1;
  else
    p.use_camera_wb = 1;  // as shot, custom, or a temperature the camera matrix cannot serve

  rc = r.unpack();
  if (rc != LIBRAW_SUCCESS) return FromLibRaw(rc);
  if (o.dataErrors) return VLRAW_ERR_DATA;
  rc = r.dcraw_process();
  if (rc != LIBRAW_SUCCESS) return FromLibRaw(rc);
  if (o.dataErrors) return VLRAW_ERR_DATA;
  if (o.memoryErrors) return VLRAW_ERR_MEMORY;

  int width = 0, height = 0, colors = 0, outBits = 0;
  r.get_mem_image_format(&width, &height, &colors, &outBits);
  if (colors != 3 || outBits != bits) return VLRAW_ERR_REFUSED;
  if (width <= 0 || height <= 0 || width > capWidth || height > capHeight) return VLRAW_ERR_SIZE;
  const int stride = width * 3 * (bits / 8);
  rc = r.copy_mem_image(dest, stride, blueFirst ? 1 : 0);
  if (rc != LIBRAW_SUCCESS) return FromLibRaw(rc);
  info[0] = width;
  info[1] = height;
  info[2] = 3;
  info[3] = bits;
  info[19] = 1000;  // no scaling of the colour values
  return height;
}

}  // namespace

extern "C" {

VLRAW_API int get_raw_info(const char *path, float *rgbwCoord, int *imageInfos) {
  if (rgbwCoord) std::fill(rgbwCoord, rgbwCoord + 12, 0.0f);
  if (!imageInfos) return VLRAW_ERR_ARG;
  std::memset(imageInfos, 0, kInfoCells * sizeof(int));
  if (!path) return VLRAW_ERR_ARG;
  int rc;
  try {
    rc = RawInfo(path, imageInfos);
  } catch (const std::bad_alloc &) {
    rc = VLRAW_ERR_MEMORY;
  }
  if (rc < 0) std::memset(imageInfos, 0, kInfoCells * sizeof(int));
  return rc;
}

VLRAW_API int raw_convert(int threads, const char *path, const int *convParam, int *imageInfos,
                          int reserved0, int reserved1, int reserved2, unsigned char *dest) {
  (void)threads;
  (void)reserved0;
  (void)reserved1;
  (void)reserved2;
  if (!path || !convParam || !imageInfos || !dest) return VLRAW_ERR_ARG;
  try {
    return Convert(path, convParam, imageInfos, dest);
  } catch (const std::bad_alloc &) {
    return VLRAW_ERR_MEMORY;
  }
}

}  // extern "C"
