/*
 * Reads a JPEG file into a packed RGB buffer through libjpeg and turns the library's fatal errors
 * into a false return. DecodeJpegRgb owns the file handle and closes it on either outcome of
 * Decode, whose setjmp point receives the jump made by OnJpegError.
 */
#include "testjpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>  // needs size_t and FILE declared first

namespace vantelo_test {

namespace {

// libjpeg's default error handler exits the process; a broken file must fail one test instead.
struct JpegError {
  // Must stay the first member: OnJpegError casts the jpeg_error_mgr pointer in cinfo->err back to
  // JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1); }

bool Decode(FILE *f, int *w, int *h, std::vector<unsigned char> *rgb) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  // Set before the first libjpeg call that can fail; after a jump here, the outputs may already
  // hold the size and some rows.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *w = static_cast<int>(cinfo.output_width);
  *h = static_cast<int>(cinfo.output_height);
  const size_t row = static_cast<size_t>(*w) * 3;
  rgb->assign(row * *h, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW line = rgb->data() + row * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

bool DecodeJpegRgb(const std::string &path, int *w, int *h, std::vector<unsigned char> *rgb) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  const bool ok = Decode(f, w, h, rgb);
  std::fclose(f);
  return ok;
}

}  // namespace vantelo_test
