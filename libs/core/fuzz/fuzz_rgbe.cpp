// libFuzzer target: the Radiance reader on arbitrary bytes (header, camera keys, pixels, previews).
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-core.h"
#include "vantelo-tonemap.h"

namespace {

// Pixels are only read for images of reasonable size, so that the fuzzer spends its time on
// parsing rather than on filling huge buffers.
constexpr long long kMaxPixels = 4 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  rgbe_end_of_header(reinterpret_cast<const char *>(data), static_cast<int>(size < 4096 ? size : 4096));
  const char *path = vantelo_fuzz::InputFile("rgbe", data, size);
  if (!path) return 0;

  int exif[72] = {};
  extract_rgbe_exif(path, exif);

  int info[72] = {};
  float primaries[8];
  if (rgbe_dim(path, primaries, info) < 0) return 0;
  const int w = info[0], h = info[1];
  if (1LL * w * h > kMaxPixels) return 0;
  std::vector<unsigned char> rgbe(static_cast<size_t>(w) * h * 4);
  decomp_rle(path, info, rgbe.data());

  // A preview of a size picked from the input: a few pixels, the whole image, or a little more
  // than the image (the reader then runs out of rows first).
  const int div = 1 + static_cast<int>(size % 5);
  int pw = w / div > 0 ? w / div : 1, ph = h / div > 0 ? h / div : 1;
  if (size % 7 == 0) pw = w + 3, ph = h + 2;
  std::vector<unsigned char> preview(static_cast<size_t>(pw) * ph * 4);
  vl_io_read_preview_rgbe(w, h, pw, ph, path, preview.data());
  return 0;
}
