// A thin guard around one libjpeg decompression: libjpeg reports failures by calling an
// error hook that must not return, so every call into it goes through a member function that
// sets the jump point first. Messages are kept quiet; damage in the entropy-coded data is a
// failure, not a grey patch.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// libjpeg's headers need FILE and size_t declared first.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace vljpeg {

struct ErrorManager {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  std::jmp_buf jump;
  int code;
  bool inScan;
  bool sawEnd;  // the data ran out and libjpeg supplied an end marker itself
};

struct HeaderInfo {
  int width = 0;
  int height = 0;
  int samples = 0;  // 1 or 3
  int xDpi = 0;
  int yDpi = 0;
  int iccLength = 0;
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // 0 or a negative vljpeg_result.
  int OpenFile(const char *path);
  int OpenMemory(const unsigned char *data, size_t length);

  // Reads the header and checks the layout (8-bit, grey or three components, size within
  // 2^31 - 1 bytes). With wantIcc the APP2 chunks are kept so that ReadIcc can gather them.
  int ReadHeader(bool wantIcc, HeaderInfo *info);

  // After ReadHeader(true): a malloc'ed copy of the profile in *data (free() it) and its
  // length; *data stays null when the file has none.
  int ReadIcc(unsigned char **data, unsigned *length);

  // Decodes every row into dest, row r at dest + r * rowBytes: greyscale files as one sample
  // (or as three equal ones with forceColour), colour files as RGB or BGR. Result: the number
  // of rows, or a negative vljpeg_result.
  int Decode(unsigned char *dest, size_t rowBytes, bool blueFirst, bool forceColour = false);

 private:
  jpeg_decompress_struct cinfo_;
  ErrorManager err_;
  jpeg_progress_mgr progress_;
  std::FILE *file_ = nullptr;
  bool created_ = false;
  bool headerRead_ = false;
};

}  // namespace vljpeg
