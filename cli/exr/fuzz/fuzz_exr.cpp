// libFuzzer target: the OpenEXR wrapper's header and size checks on arbitrary bytes, then the
// pixels of an image of reasonable size read into a buffer of exactly the size it reported,
// and a read announcing another size refused before a pixel is written.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-exr.h"

namespace {

// Pixels are only read for images of reasonable size, so that the fuzzer spends its time on
// the checks rather than on filling huge buffers.
constexpr long long kMaxPixels = 4 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = vantelo_fuzz::InputFile("exr", data, size);
  if (!path) return 0;
  int info[72] = {};
  const int r = vlexr_dim(path, info);
  if (r != 32) return 0;
  const int w = info[0], h = info[1];
  if (w < 1 || h < 1 || w > VLEXR_MAX_SIDE || h > VLEXR_MAX_SIDE || 1LL * w * h > VLEXR_MAX_PIXELS)
    __builtin_trap();  // a size the checks promise never to report
  if (1LL * w * h > kMaxPixels) return 0;
  std::vector<unsigned char> rgbe(static_cast<size_t>(w) * h * 4);
  float pixDim[3];
  if (vlexr_read_checked(path, w + 1, h, pixDim, rgbe.data()) != VL_ERR_DIM) __builtin_trap();
  vlexr_read_checked(path, w, h, pixDim, rgbe.data());
  return 0;
}
