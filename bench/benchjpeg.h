// JPEG decoding for the benchmarks that start from the rendered bracketed set (libjpeg directly,
// so that the figures do not depend on our own reader). Header-only; link with jpeg.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace bench {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
inline void OnJpegError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }

// Appends the RGB pixels of a JPEG file to dst.
inline bool ReadJpeg(const std::string &path, int *w, int *h, std::vector<unsigned char> &dst) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_RGB;
  jpeg_start_decompress(&c);
  *w = static_cast<int>(c.output_width);
  *h = static_cast<int>(c.output_height);
  const size_t start = dst.size(), row = static_cast<size_t>(*w) * 3;
  dst.resize(start + row * *h);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = dst.data() + start + row * c.output_scanline;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  std::fclose(f);
  return true;
}

}  // namespace bench
