#include "jpegdecoder.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdlib>

#include "vantelo-jpeg.h"

namespace vljpeg {
namespace {

// A progressive file may carry any number of scans, each of which costs a pass over the
// coefficients; real encoders use a dozen at most.
constexpr int kMaxScans = 500;

// Coefficient buffers of progressive and multi-scan files are the only large allocation
// inside libjpeg; a 24-megapixel progressive photo needs about 75 MB.
constexpr long kMaxCoefficientMemory = 1024L * 1024 * 1024;

int Classify(int msgCode, bool inScan) {
  switch (msgCode) {
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_IN_COLORSPACE:
      return VLJPEG_ERR_UNSUPPORTED;
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_TFILE_CREATE:
      return VLJPEG_ERR_MEMORY;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return VLJPEG_ERR_SIZE;
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
      return inScan ? VLJPEG_ERR_DATA : VLJPEG_ERR_FORMAT;
    default:
      return inScan ? VLJPEG_ERR_DATA : VLJPEG_ERR_FORMAT;
  }
}

// Warnings that mean pixels are missing or made up. Others (extra bytes before a marker, an
// odd progression, a damaged ICC chunk) leave a usable image. The end of the file alone is
// not damage: the entropy decoder reads ahead, so a file that lacks only its end marker ends
// early without any row being short of data (see Decode for files of several scans).
bool IsDamage(int msgCode) {
  switch (msgCode) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      return true;
    default:
      return false;
  }
}

void OnError(j_common_ptr cinfo) {
  ErrorManager *err = reinterpret_cast<ErrorManager *>(cinfo->err);
  err->code = Classify(cinfo->err->msg_code, err->inScan);
  std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  ErrorManager *err = reinterpret_cast<ErrorManager *>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) err->sawEnd = true;
  if (IsDamage(cinfo->err->msg_code)) {
    err->code = err->inScan ? VLJPEG_ERR_DATA : VLJPEG_ERR_FORMAT;
    std::longjmp(err->jump, 1);
  }
  cinfo->err->num_warnings++;
}

void OnProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) {
    ErrorManager *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    err->code = VLJPEG_ERR_DATA;
    std::longjmp(err->jump, 1);
  }
}

int DensityToDpi(int density, int unit) {
  if (unit == 1) return density;
  if (unit == 2) return static_cast<int>(std::lround(density * 2.54));
  return 0;
}

}  // namespace

Decoder::Decoder() {
  cinfo_.err = jpeg_std_error(&err_.pub);
  err_.pub.error_exit = OnError;
  err_.pub.emit_message = OnMessage;
  err_.code = 0;
  err_.inScan = false;
  err_.sawEnd = false;
  progress_.progress_monitor = OnProgress;
}

Decoder::~Decoder() {
  if (created_) jpeg_destroy_decompress(&cinfo_);
  if (file_) std::fclose(file_);
}

int Decoder::OpenFile(const char *path) {
  if (!path) return VLJPEG_ERR_ARG;
  file_ = std::fopen(path, "rb");
  if (!file_) return VLJPEG_ERR_OPEN;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return VLJPEG_ERR_OPEN;
  if (setjmp(err_.jump)) return err_.code;
  jpeg_create_decompress(&cinfo_);
  created_ = true;
  cinfo_.mem->max_memory_to_use = kMaxCoefficientMemory;
  cinfo_.progress = &progress_;
  jpeg_stdio_src(&cinfo_, file_);
  return 0;
}

int Decoder::OpenMemory(const unsigned char *data, size_t length) {
  if (!data || length == 0) return VLJPEG_ERR_ARG;
  if (setjmp(err_.jump)) return err_.code;
  jpeg_create_decompress(&cinfo_);
  created_ = true;
  cinfo_.mem->max_memory_to_use = kMaxCoefficientMemory;
  cinfo_.progress = &progress_;
  jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(length));
  return 0;
}

int Decoder::ReadHeader(bool wantIcc, HeaderInfo *info) {
  if (!created_) return VLJPEG_ERR_ARG;
  if (setjmp(err_.jump)) return err_.code;
  err_.inScan = false;
  if (wantIcc) jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) return VLJPEG_ERR_FORMAT;
  headerRead_ = true;

  if (cinfo_.data_precision != 8) return VLJPEG_ERR_UNSUPPORTED;
  int samples = 0;
  if (cinfo_.num_components == 1 && cinfo_.jpeg_color_space == JCS_GRAYSCALE)
    samples = 1;
  else if (cinfo_.num_components == 3 &&
           (cinfo_.jpeg_color_space == JCS_YCbCr || cinfo_.jpeg_color_space == JCS_RGB))
    samples = 3;
  else
    return VLJPEG_ERR_UNSUPPORTED;  // CMYK, YCCK and anything else

  const uint64_t width = cinfo_.image_width, height = cinfo_.image_height;
  if (width == 0 || height == 0) return VLJPEG_ERR_FORMAT;
  if (width * height * samples > static_cast<uint64_t>(INT_MAX)) return VLJPEG_ERR_SIZE;

  info->width = static_cast<int>(width);
  info->height = static_cast<int>(height);
  info->samples = samples;
  info->xDpi = info->yDpi = 0;
  if (cinfo_.saw_JFIF_marker) {
    info->xDpi = DensityToDpi(cinfo_.X_density, cinfo_.density_unit);
    info->yDpi = DensityToDpi(cinfo_.Y_density, cinfo_.density_unit);
  }
  info->iccLength = 0;
  if (wantIcc) {
    JOCTET *icc = nullptr;
    unsigned length = 0;
    if (jpeg_read_icc_profile(&cinfo_, &icc, &length) && icc) {
      if (length <= static_cast<unsigned>(INT_MAX)) info->iccLength = static_cast<int>(length);
      std::free(icc);
    }
  }
  return 0;
}

int Decoder::ReadIcc(unsigned char **data, unsigned *length) {
  *data = nullptr;
  *length = 0;
  if (!headerRead_) return VLJPEG_ERR_ARG;
  if (setjmp(err_.jump)) return err_.code;
  JOCTET *icc = nullptr;
  unsigned len = 0;
  if (jpeg_read_icc_profile(&cinfo_, &icc, &len) && icc) {
    *data = icc;
    *length = len;
  }
  return 0;
}

int Decoder::Decode(unsigned char *dest, size_t rowBytes, bool blueFirst, bool forceColour) {
  if (!headerRead_ || !dest) return VLJPEG_ERR_ARG;
  if (setjmp(err_.jump)) return err_.code;
  const bool grey = cinfo_.num_components == 1 && !forceColour;
  cinfo_.out_color_space = grey ? JCS_GRAYSCALE : (blueFirst ? JCS_EXT_BGR : JCS_RGB);
  const unsigned expectWidth = cinfo_.image_width, expectHeight = cinfo_.image_height;
  err_.inScan = true;
  jpeg_start_decompress(&cinfo_);
  if (cinfo_.output_width != expectWidth || cinfo_.output_height != expectHeight ||
      cinfo_.output_components != (grey ? 1 : 3))
    return VLJPEG_ERR_FORMAT;
  if (static_cast<size_t>(cinfo_.output_width) * cinfo_.output_components > rowBytes)
    return VLJPEG_ERR_ARG;

  constexpr int kBatch = 16;
  JSAMPROW rows[kBatch];
  while (cinfo_.output_scanline < cinfo_.output_height) {
    const unsigned first = cinfo_.output_scanline;
    unsigned n = cinfo_.output_height - first;
    if (n > kBatch) n = kBatch;
    for (unsigned i = 0; i < n; ++i) rows[i] = dest + static_cast<size_t>(first + i) * rowBytes;
    if (jpeg_read_scanlines(&cinfo_, rows, n) == 0) return VLJPEG_ERR_DATA;
  }
  // A file of several scans (progressive, or one scan per component) that ended early has
  // lost whole scans: its rows were made from partial coefficients. A single-scan file that
  // ran into its end without missing data has every row.
  if (err_.sawEnd && jpeg_has_multiple_scans(&cinfo_)) return VLJPEG_ERR_DATA;
  // Whatever follows the last scan (a missing end marker, trailing bytes) does not matter,
  // so the decompression is dropped rather than finished.
  jpeg_abort_decompress(&cinfo_);
  err_.inScan = false;
  return static_cast<int>(expectHeight);
}

}  // namespace vljpeg
