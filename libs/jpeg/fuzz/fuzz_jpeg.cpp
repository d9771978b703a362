// libFuzzer target: every JPEG entry point on arbitrary bytes, as a file and from memory.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-jpeg.h"

namespace {

// Decoding is only attempted for images of reasonable size, so that the fuzzer spends its
// time on parsing rather than on filling huge buffers.
constexpr long long kMaxPixels = 4 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = vantelo_fuzz::InputFile("jpeg", data, size);
  if (!path) return 0;

  int info[72];
  if (infojpg(path, info) > 0) {
    const long long pixels = 1LL * info[0] * info[1];
    if (pixels <= kMaxPixels) {
      std::vector<unsigned char> icc(info[6] > 0 ? info[6] : 1);
      jpg_profile(path, icc.data());
      std::vector<unsigned char> flat(static_cast<size_t>(pixels) * info[2]);
      VLreadjpgflat(path, flat.data());
      const int stride = (info[0] * info[2] + 3) / 4 * 4;
      std::vector<unsigned char> dib(static_cast<size_t>(stride) * info[1]);
      VLreadjpg4dib(path, stride, dib.data());
    }
  }

  if (size > 0 && size < (1u << 30)) {
    int w = 0, h = 0, extra = 0, stride = 0;
    if (vlread_jpg_thumbnail(data, static_cast<int>(size), 1, &w, &h, &extra, &stride, nullptr) >
            0 &&
        1LL * w * h <= kMaxPixels) {
      std::vector<unsigned char> thumb(static_cast<size_t>(stride) * h);
      vlread_jpg_thumbnail(data, static_cast<int>(size), 2, &w, &h, &extra, &stride, thumb.data());
    }
  }
  return 0;
}
