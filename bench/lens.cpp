// Lens geometry correction of a 6000x4000 16-bit photo with the Nikon 18-70 mm at 18 mm from
// the installed lens database: the correction alone (camera and lens already looked up), and the
// whole entry as the set pipeline calls it (database load, lookup by the lens text, correction).
//   bench_lens photo-16bit.ppm
#include <cstdio>
#include <cstring>
#include <vector>

#include "benchutil.h"
#include "lenscorrection.h"
#include "lenscorrection_internal.h"

namespace {

// A binary 16-bit PPM (big-endian samples) into machine-order samples.
bool ReadPpm16(const char *path, int *w, int *h, std::vector<uint16_t> *px) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  int maxval = 0;
  const bool head = std::fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && std::fgetc(f) != EOF;
  if (!head || maxval != 65535 || *w < 1 || *h < 1) {
    std::fclose(f);
    return false;
  }
  const size_t n = 3 * static_cast<size_t>(*w) * *h;
  std::vector<unsigned char> raw(2 * n);
  const bool ok = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
  std::fclose(f);
  px->resize(n);
  for (size_t i = 0; i < n; ++i) (*px)[i] = static_cast<uint16_t>(raw[2 * i] << 8 | raw[2 * i + 1]);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_lens photo-16bit.ppm\n");
    return 2;
  }
  int w = 0, h = 0;
  std::vector<uint16_t> in;
  if (!ReadPpm16(argv[1], &w, &h, &in)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint16_t> out(in.size());
  const float focal = 18.0f, aperture = 3.5f;
  std::printf("image %d x %d, 16 bits per sample\n", w, h);

  const LensDatabase db = loadLensDatabase();
  const lfCamera **cams = db ? lf_db_find_cameras_ext(db.get(), nullptr, "NIKON D70", LF_SEARCH_SORT_AND_UNIQUIFY) : nullptr;
  const lfLens **lenses = cams ? lf_db_find_lenses_hd(db.get(), cams[0], nullptr, "18-70mm f/3.5-4.5", 0) : nullptr;
  if (!lenses || !lenses[0]) {
    std::fprintf(stderr, "the Nikon D70 and its 18-70 mm lens are not in the installed database\n");
    return 1;
  }
  int size[3] = {0, 0, 0};
  bench::Time("processImage (correction and crop)", 3, [&] {
    size[0] = w, size[1] = h, size[2] = 3 * w;
    return processImage(cams[0], lenses[0], &size[0], &size[1], &size[2], 0, 3, 16, aperture, focal, in.data(),
                        out.data()) == 1;
  });
  std::printf("     result %d x %d\n", size[0], size[1]);
  bench::Time("lensCorrectionWithLens (with lookup)", 3, [&] {
    int dims[3] = {w, h, 3 * w};
    return lensCorrectionWithLens("", "NIKON D70", "18-70mm f/3.5-4.5", aperture, focal, 0, dims, 0, 3, 16, in.data(),
                                  out.data()) == 1;
  });
  std::printf("ours peak memory %ld MB (input and output buffers: %zu MB)\n", bench::PeakMb(),
              (in.size() + out.size()) * sizeof(uint16_t) >> 20);
  lf_free(lenses);
  lf_free(cams);
  return 0;
}
