// libFuzzer target: every TIFF entry point on arbitrary bytes.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-tiff.h"

namespace {

// Decoding is only attempted for images of reasonable size, so that the fuzzer spends its
// time on parsing rather than on filling huge buffers.
constexpr long long kMaxBytes = 16 * 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = vantelo_fuzz::InputFile("tiff", data, size);
  if (!path) return 0;

  for (int page = 0; page < 2; ++page) {
    int info[72];
    const int bits = infotif(path, page, info);
    if (bits <= 0) continue;
    const int w = info[0], h = info[1], spp = info[2], bytes = bits / 8;
    if (1LL * w * h * spp * bytes > kMaxBytes) continue;
    std::vector<unsigned char> icc(info[6] > 0 ? info[6] : 1);
    tif_profile(path, page, icc.data());
    std::vector<unsigned char> flat(static_cast<size_t>(w) * h * spp * bytes);
    VLreadtifflat(path, page, w, h, spp, bits, flat.data());
    const int stride = (w * spp + 3) / 4 * 4;
    std::vector<unsigned char> dib(static_cast<size_t>(stride) * h * bytes);
    VLreadtif4dib(path, page, w, h, stride, spp, bits, dib.data());
    if (h >= 3) vl_read_strip_tif(path, page, 1, h / 3, w, h / 3, spp, bits, flat.data());
  }
  return 0;
}
