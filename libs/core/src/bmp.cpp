// Size and depth of a BMP file, read from its headers.
#include "vantelo-core.h"

#include <cstdio>
#include <cstring>

extern "C" VL_EXPORT int vlbmp_dim(const char *path, int *imageInfos) {
  FILE *f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return -1;
  unsigned char h[30];
  if (std::fread(h, 1, 2, f) != 2) {
    std::fclose(f);
    return -1;
  }
  if (h[0] != 'B' || h[1] != 'M') {
    std::fclose(f);
    return -2;
  }
  // Width at byte 18, height at 22 (signed: negative for a top-down bitmap), bit count at 28.
  const bool ok = std::fread(h + 2, 1, 28, f) == 28;
  std::fclose(f);
  if (!ok || !imageInfos) return -1;
  auto le32 = [&](int at) {
    const uint32_t u = static_cast<uint32_t>(h[at]) | (static_cast<uint32_t>(h[at + 1]) << 8) |
                       (static_cast<uint32_t>(h[at + 2]) << 16) | (static_cast<uint32_t>(h[at + 3]) << 24);
    int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
  };
  const int bits = h[28] | (h[29] << 8);
  imageInfos[0] = le32(18);
  imageInfos[1] = le32(22);
  if (bits == 24) {
    imageInfos[2] = 3;
  } else if (bits == 8) {
    imageInfos[2] = 1;
  } else {
    return -3;
  }
  return 8;
}
