// Exposure noise reduction on a 6000x4000 photograph with added Gaussian noise, 8-bit and 16-bit,
// with the time and the PSNR against the clean image; the peer's result is scored the same way.
// Usage: bench_denoise run CLEAN.ppm NOISY_OUT.ppm [SIGMA] [THREADS] [TILE]
//        bench_denoise psnr CLEAN.ppm IMAGE.ppm...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchutil.h"
#include "vantelo-denoise.h"

namespace {

// Interleaved 8-bit RGB without row padding, 3 * w * h bytes once loaded.
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
};

// The fgetc takes the one whitespace byte after the maximum value, so the samples start at the
// right offset. A short file is refused, though w, h and px may have changed by then.
bool ReadPpm(const char *path, Image *img) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  int maxval = 0;
  bool ok = std::fscanf(f, "P6 %d %d %d", &img->w, &img->h, &maxval) == 3 && maxval == 255 &&
            img->w > 0 && img->h > 0 && std::fgetc(f) != EOF;
  if (ok) {
    img->px.resize((size_t)img->w * img->h * 3);
    ok = std::fread(img->px.data(), 1, img->px.size(), f) == img->px.size();
  }
  std::fclose(f);
  return ok;
}

// Peak signal-to-noise ratio over all channel samples together. b must be at least as long as a.
// If every sample is off by 10 at a maximum of 255, the mean square is 100 and the result 10 *
// log10(650.25), about 28.13 dB; identical images give infinity.
template <typename T>
double Psnr(const std::vector<T> &a, const std::vector<T> &b, double maxValue) {
  double se = 0;
  for (size_t i = 0; i < a.size(); i++) {
    const double d = (double)a[i] - (double)b[i];
    se += d * d;
  }
  return 10.0 * std::log10(maxValue * maxValue / (se / (double)a.size()));
}

// Best of `repeats` runs of denoise2; the parameters are reset for every run.
double TimeDenoise(const Image &img, int bps, int threads, int tile, const unsigned char *in,
                   unsigned char *out, unsigned char *work, int repeats, float *level) {
  double best = 1e30;
  for (int r = 0; r < repeats; r++) {
    float params[VL_NR_PARAM_COUNT];
    nr_def(params);
    params[0] = 1.0f;
    const auto t0 = bench::Clock::now();
    const int code = denoise2(img.w, img.h, 3, img.w * 3, bps, tile, threads, params, work, in, out);
    const double s = bench::Since(t0);
    // A failure ends the whole process, so callers get a time only from successful runs.
    if (code != 1) {
      std::fprintf(stderr, "denoise2 failed: %d\n", code);
      std::exit(1);
    }
    // The time is the smallest of the runs, while *level is what the last run left in params[0].
    best = std::min(best, s);
    *level = params[0];
  }
  return best;
}

int Run(int argc, char **argv) {
  Image clean;
  if (argc < 4 || !ReadPpm(argv[2], &clean)) {
    std::fprintf(stderr, "cannot read %s\n", argc > 2 ? argv[2] : "(nothing)");
    return 1;
  }
  const double sigma = argc > 4 ? std::atof(argv[4]) : 10.0;
  const int threads = argc > 5 ? std::atoi(argv[5]) : 8;
  // Without an explicit tile size, several threads get tiles of 512 and a single thread gets 2048.
  const int tile = argc > 6 ? std::atoi(argv[6]) : (threads > 1 ? 512 : 2048);
  const int repeats = std::getenv("BENCH_REPEATS") ? std::atoi(std::getenv("BENCH_REPEATS")) : 2;
  const size_t n = clean.px.size();

  // The same noise field for both depths, in 8-bit units.
  std::mt19937 rng(12345);
  // The generator has a fixed seed, so runs with the same build, image and sigma see the same
  // noise and their PSNR figures can be compared.
  std::normal_distribution<float> noise(0.0f, (float)sigma);
  std::vector<float> field(n);
  for (float &v : field) v = noise(rng);

  Image noisy8 = clean;
  std::vector<uint16_t> clean16(n), noisy16(n);
  // Multiplying by 257 maps 0..255 exactly onto 0..65535 (255 * 257 = 65535), and the noise is
  // scaled alike: 100 with noise 10 becomes 110 in 8 bits and 28270 in 16. Clamping comes before
  // the cast, which would otherwise wrap 262 round to 6.
  for (size_t i = 0; i < n; i++) {
    noisy8.px[i] = (unsigned char)std::lround(std::min(255.0f, std::max(0.0f, clean.px[i] + field[i])));
    clean16[i] = (uint16_t)(clean.px[i] * 257);
    noisy16[i] = (uint16_t)std::lround(std::min(65535.0f, std::max(0.0f, clean16[i] + field[i] * 257.0f)));
  }
  // Saved before any timing, so that another denoiser can be given the same 8-bit input.
  if (!bench::WritePpm(argv[3], noisy8.w, noisy8.h, noisy8.px.data())) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }

  // One buffer, sized for this tile and thread count, serves both depths in turn; changing either
  // value for a run means asking for the size again.
  const size_t workBytes = mem4denoise(clean.w, clean.h, tile, threads);
  std::vector<unsigned char> work(workBytes), out8(n), out16(n * 2);
  std::printf("%dx%d, Gaussian noise sigma %.1f (8-bit units), %d threads, tile %d, work buffer %.0f MB\n",
              clean.w, clean.h, sigma, threads, tile, workBytes / 1048576.0);
  float level8 = 0, level16 = 0;
  const double t8 = TimeDenoise(clean, 8, threads, tile, noisy8.px.data(), out8.data(), work.data(), repeats, &level8);
  const double t16 = TimeDenoise(clean, 16, threads, tile, reinterpret_cast<unsigned char *>(noisy16.data()),
                                 out16.data(), work.data(), repeats, &level16);
  // Copies the output bytes into real 16-bit samples so that Psnr can compare them by value.
  std::vector<uint16_t> res16(n);
  std::memcpy(res16.data(), out16.data(), n * 2);
  std::printf("ours  8-bit: %.2f s (best of %d), noise level %.0f, PSNR %.2f dB -> %.2f dB\n", t8,
              repeats, level8, Psnr(clean.px, noisy8.px, 255), Psnr(clean.px, out8, 255));
  // Signal, noise and peak all grow by 257, so these decibels compare directly with the 8-bit
  // line.
  std::printf("ours 16-bit: %.2f s (best of %d), noise level %.0f, PSNR %.2f dB -> %.2f dB\n", t16,
              repeats, level16, Psnr(clean16, noisy16, 65535), Psnr(clean16, res16, 65535));
  std::printf("ours: %.0f MB peak for the whole process (images, noise field and work buffer)\n",
              bench::PeakKb() / 1024.0);
  return 0;
}

// Sizes must match because Psnr indexes both images by the length of the first. The first
// unsuitable file stops the run with 1; scores printed before it stand.
int Score(int argc, char **argv) {
  Image clean;
  if (argc < 4 || !ReadPpm(argv[2], &clean)) return 1;
  for (int i = 3; i < argc; i++) {
    Image img;
    if (!ReadPpm(argv[i], &img) || img.w != clean.w || img.h != clean.h) {
      std::fprintf(stderr, "cannot read %s as a %dx%d image\n", argv[i], clean.w, clean.h);
      return 1;
    }
    std::printf("PSNR of %s: %.2f dB\n", argv[i], Psnr(clean.px, img.px, 255));
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run") return Run(argc, argv);
  if (mode == "psnr") return Score(argc, argv);
  std::fprintf(stderr,
               "usage: %s run CLEAN.ppm NOISY_OUT.ppm [SIGMA] [THREADS] [TILE]\n"
               "       %s psnr CLEAN.ppm IMAGE.ppm...\n",
               argv[0], argv[0]);
  return 2;
}
