// libFuzzer target: the float-TIFF reader on arbitrary bytes (directory walk, float pixels).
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
  const char *path = vantelo_fuzz::InputFile("fptiff", data, size);
  if (!path) return 0;

  int info[72] = {};
  if (getTiffInfo(path, info) < 0) return 0;
  const int w = info[0], h = info[1];
  if (1LL * w * h > kMaxPixels) return 0;
  // A size of 0 still goes in: the reader must refuse it before storing anything.
  std::vector<unsigned char> rgbe(static_cast<size_t>(w) * h * 4 + 1);
  float lo = 0, hi = 0, mean = 0;
  fp2rgbe(path, info, &lo, &hi, &mean, rgbe.data());
  return 0;
}
