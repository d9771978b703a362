// What every reader's fuzz target does before calling the reader: the readers take file paths,
// so each input is written to one scratch file per process, made on the first input and removed
// at exit. Shared by every reader's target: JPEG, TIFF, RAW, and the core library's Radiance,
// PSD and float-TIFF readers (VanteloFuzz.cmake puts this folder on their include path).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantelo_fuzz {

// The scratch file holding data, named /tmp/vantelo-fuzz-<kind>-XXXXXX; nullptr when it cannot
// be written.
inline const char *InputFile(const char *kind, const uint8_t *data, size_t size) {
  static std::string path;
  if (path.empty()) {
    std::string tmpl = std::string("/tmp/vantelo-fuzz-") + kind + "-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    close(fd);
    path = tmpl;
    std::atexit([] { unlink(path.c_str()); });
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return nullptr;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path.c_str();
}

}  // namespace vantelo_fuzz
