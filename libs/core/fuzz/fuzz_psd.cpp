// libFuzzer target: the PSD reader on arbitrary bytes (header and resources, ICC profile, pixels).
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-core.h"

namespace {

// Pixels are only read for images of reasonable size, so that the fuzzer spends its time on
// parsing rather than on filling huge buffers.
constexpr long long kMaxPixels = 4 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = vantelo_fuzz::InputFile("psd", data, size);
  if (!path) return 0;

  int info[72] = {};
  if (getPsdInfo(path, info) < 0) return 0;
  std::vector<unsigned char> icc(info[6] > 0 ? static_cast<size_t>(info[6]) : 1);
  psd_profile(path, icc.data());

  const int w = info[0], h = info[1], depth = info[2];
  if (1LL * w * h > kMaxPixels) return 0;
  if (depth == 32) {
    std::vector<unsigned char> rgbe(static_cast<size_t>(w) * h * 4);
    load_psd(1, path, info, 4 * w, rgbe.data());
  } else if (depth == 8 || depth == 16) {
    // Rows with a few spare samples at the end, in both channel orders.
    const int rowLength = 3 * w + static_cast<int>(size % 3);
    std::vector<unsigned char> rgb(static_cast<size_t>(rowLength) * h * (depth / 8));
    load_psd(1, path, info, rowLength, rgb.data());
    load_psd(0, path, info, rowLength, rgb.data());
  }
  return 0;
}
