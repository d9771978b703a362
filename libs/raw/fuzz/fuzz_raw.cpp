// libFuzzer target: RAW identification and conversion on arbitrary bytes.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-raw.h"

namespace {

// Conversion is only attempted for small images, so that the fuzzer spends its time on
// parsing rather than on demosaicing.
constexpr long long kMaxPixels = 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = vantelo_fuzz::InputFile("raw", data, size);
  if (!path) return 0;

  int info[72];
  float rgbw[12];
  if (get_raw_info(path, rgbw, info) <= 0) return 0;
  const long long pixels = 1LL * info[0] * info[1];
  if (pixels > kMaxPixels) return 0;
  std::vector<unsigned char> image(static_cast<size_t>(pixels) * 3 * 2);
  const int conv[4] = {11, static_cast<int>(size % 3), size % 2 ? 5000 : 0, 0};
  raw_convert(1, path, conv, info, 0, 0, 1, image.data());
  return 0;
}
