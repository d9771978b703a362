// Similarity-weighted noise reduction of one pyramid level, and the lift, edge-aware
// reconstruction and difference steps that carry changes between levels. Float images, three
// samples per pixel on the 0..255 scale, rows back to back.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "denoise_internal.h"
#include "nr_simd.h"

namespace vlnr {

// Indexed as [dy + 2][dx + 2] by the noise-reduction and the sharpening loops of the pixel
// kernels. Those loops skip the centre, and the other 24 entries add up to 11.6, which bounds the
// total weight a sharpened pixel can collect.
const float kSpatialCoef[5][5] = {
    {0.1f, 0.3f, 0.5f, 0.3f, 0.1f},
    {0.3f, 0.7f, 1.0f, 0.7f, 0.3f},
    {0.5f, 1.0f, 0.0f, 1.0f, 0.5f},
    {0.3f, 0.7f, 1.0f, 0.7f, 0.3f},
    {0.1f, 0.3f, 0.5f, 0.3f, 0.1f},
};

namespace {
// Kernels read the switch once per call, so a change takes effect at the next call or band, not in
// the middle of one. It guards no other data, which is why a relaxed load is enough.
std::atomic<bool> g_simd{true};
// Both values are sums of three channel differences, so they live on a 0..765 scale.
constexpr float kReconSimilarityThreshold = 10.0f;
constexpr float kReconSimilarityRolloff = 50.0f;
// Floor for the left and right similarities in even rows; it keeps their sum, the divisor there,
// above zero.
constexpr float kMinimumSimilarity = 0.01f;
}  // namespace

void set_simd(bool on) { g_simd.store(on); }
bool UseSimd() { return g_simd.load(std::memory_order_relaxed); }

// The processor is asked once and the answer kept in a static, whose initialisation C++ makes safe
// for concurrent first calls. On other architectures the answer is false, so the eight-lane path
// is not taken.
bool HaveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}

// Scales threshold and rolloff by one factor that falls linearly with brightness: 1 at black, 1 -
// highnoiseLevelReduce at white. With a reduction of 0.8, white keeps 0.2 of both values and
// mid-grey, a sum of 382.5, keeps 0.6.
void noiseTransferFunction(float r, float g, float b, float inThreshold, float inRolloff,
                           float *newThreshold, float *newRolloff, const nr_tuning *tuning) {
  float combined = r + g + b;
  // 765 is 3 * 255. Float samples can leave the 0..255 range, and without the clamp a large sum
  // could turn the factor negative, a negative one lift it above 1.
  combined = std::min(std::max(combined, 0.0f), 765.0f);
  const float multiplier = 1.0f - combined / 765.0f * tuning->highnoiseLevelReduce;
  *newThreshold = inThreshold * multiplier;
  *newRolloff = inRolloff * multiplier;
}

namespace {

struct LevelSettings {
  float inThreshold, inRolloff, inNRamount;
};

// Levels outside 0..3 use the nearest valid entry. The base threshold doubles per level, from
// 0.00001 at level 0 to 0.00008 at level 3, and the floor on the rolloff keeps its reciprocal
// finite.
LevelSettings SettingsOf(int rang, const nr_tuning *tuning) {
  rang = std::min(std::max(rang, 0), 3);
  return {0.00001f * (float)(1 << rang), std::max(tuning->levelNoiseLevel[rang], 0.00001f),
          tuning->levelNR[rang]};
}

// Blends one pixel towards the weighted average of its 24 neighbours. dest must already hold the
// pixel to blend from, and the pixel must lie at least two rows and two columns inside the image,
// since nothing here checks the borders. NRamounts receives three values per pixel: blend amount,
// threshold and rolloff.
void NoiseReducePixel(const LevelSettings &s, int wImage, size_t p, const float *img,
                      const float *YCbCr_img, float *NRamounts, float *dest,
                      const nr_tuning *tuning) {
  // Signed, because dy is negative for the rows above. The later cast to size_t wraps, and adding
  // p wraps back to the right index.
  const ptrdiff_t row = (ptrdiff_t)wImage * 3;
  float threshold, rolloff;
  noiseTransferFunction(img[p], img[p + 1], img[p + 2], s.inThreshold, s.inRolloff, &threshold,
                        &rolloff, tuning);
  const float inverseRolloff = rolloff > 0 ? 1.0f / rolloff : 0.0f;
  const float cY = YCbCr_img[p], cB = YCbCr_img[p + 1], cR = YCbCr_img[p + 2];
  float sum[3] = {0, 0, 0};
  float weight = 0;
  for (int dy = -2; dy <= 2; dy++) {
    for (int dx = -2; dx <= 2; dx++) {
      if (dy == 0 && dx == 0) continue;
      kx_NRgetSimilarity(cY, cB, cR, threshold, rolloff, inverseRolloff, sum, &weight,
                         p + (size_t)(dy * row + dx * 3), YCbCr_img, img,
                         kSpatialCoef[dy + 2][dx + 2]);
    }
  }
  // No neighbour was similar enough, so there is no average to divide out. An amount of 0 also
  // makes SharpenPixel leave this pixel's values unsharpened.
  if (weight == 0) {
    dest[p] = img[p];
    dest[p + 1] = img[p + 1];
    dest[p + 2] = img[p + 2];
    NRamounts[p] = 0;
  } else {
    const float centerWeight = 1.0f;
    // Equals weight / (1 + weight) * inNRamount: a weight of 3 at full strength gives 0.75. The
    // pixel itself counts as weight 1, so the result stays below inNRamount however many
    // neighbours agree.
    const float amount = (1.0f - centerWeight / (centerWeight + weight)) * s.inNRamount;
    for (int c = 0; c < 3; c++) {
      const float average = sum[c] / weight;
      // Mixes into the value already in dest, so running the kernel twice over a pixel would blend
      // it twice.
      dest[p + c] = dest[p + c] * (1.0f - amount) + amount * average;
    }
    NRamounts[p] = amount;
  }
  // Written in both branches, since SharpenPixel divides by the rolloff stored here even where
  // nothing was blended.
  NRamounts[p + 1] = threshold;
  NRamounts[p + 2] = rolloff;
}

}  // namespace

// startCoord holds x0, x1, y0, y1 with the ends excluded. The rectangle must keep two pixels away
// from the image edges. Returns the number of pixels covered, 0 for an empty rectangle.
int noiseReduce_orig(int rang, int wImage, int hImage, const int *startCoord, int spp,
                     const float *img, const float *YCbCr_img, float *NRamounts, float *dest,
                     const nr_tuning *tuning) {
  (void)hImage;
  (void)spp;
  const LevelSettings s = SettingsOf(rang, tuning);
  const bool vector = UseSimd(), wide = vector && HaveAvx2();
  // Same order as the fields of LevelSettings; the span kernels take them as a plain array.
  const float settings[3] = {s.inThreshold, s.inRolloff, s.inNRamount};
  int count = 0;
  for (int y = startCoord[2]; y < startCoord[3]; y++) {
    // x is handed from the eight-lane form to the four-lane form to the scalar loop. Each takes
    // over at the column the one before returned, so the scalar loop finishes what is left, or
    // does the whole row when SIMD is off.
    int x = startCoord[0];
    if (wide)
      x = NoiseReduceSpan8(settings, tuning->highnoiseLevelReduce, wImage, y, x, startCoord[1], img, YCbCr_img,
                           NRamounts, dest);
#if defined(__SSE2__)
    if (vector)
      x = simd::NoiseReduceSpan<simd::Sse>(settings, tuning->highnoiseLevelReduce, wImage, y, x, startCoord[1], img,
                                           YCbCr_img, NRamounts, dest);
#endif
    for (; x < startCoord[1]; x++)
      NoiseReducePixel(s, wImage, ((size_t)y * wImage + x) * 3, img, YCbCr_img, NRamounts, dest, tuning);
    count += std::max(startCoord[1] - startCoord[0], 0);
  }
  return count;
}

// Keeps every second sample of every second row without averaging. A width of 5 gives 3 coarse
// columns, taken from columns 0, 2 and 4; similarityReconstructRows relies on that placement.
int similarityLift(int wFine, int hFine, int wCoarse, int hCoarse, const float *img,
                   float *returnImg) {
  (void)hFine;
  for (int i = 0; i < hCoarse; i++) {
    const float *src = img + (size_t)(2 * i) * wFine * 3;
    float *dst = returnImg + (size_t)i * wCoarse * 3;
    for (int j = 0; j < wCoarse; j++) {
      dst[3 * j] = src[6 * j];
      dst[3 * j + 1] = src[6 * j + 1];
      dst[3 * j + 2] = src[6 * j + 2];
    }
  }
  return hCoarse;
}

// A summed difference of 35 gives 1 - 25 / 50 = 0.5.
float reconDistanceSimilarity(float aR, float aG, float aB, float bR, float bG, float bB) {
  const float d = (float)((double)std::fabs(aR - bR) + (double)std::fabs(aG - bG) +
                          (double)std::fabs(aB - bB));
  // 1 up to the threshold, 0 beyond threshold + rolloff, linear between; without branches,
  // max(d - threshold, 0) being 0 exactly where the similarity is 1.
  const float s = 1.0f - std::max(d - kReconSimilarityThreshold, 0.0f) / kReconSimilarityRolloff;
  // Past 60 the linear formula would go negative, for example -1 at 110, so it is replaced by 0.
  return d > kReconSimilarityThreshold + kReconSimilarityRolloff ? 0.0f : s;
}

namespace {
inline float Sim(const float *p, const float *q) {
  return reconDistanceSimilarity(p[0], p[1], p[2], q[0], q[1], q[2]);
}
}  // namespace

int similarityReconstruct(int wFine, int hFine, const float *lifted, const float *original,
                          float *recon) {
  similarityReconstructRows(wFine, hFine, 0, hFine, lifted, original, recon);
  // The outermost ring is left to the caller.
  return hFine > 2 ? hFine - 2 : 0;
}

// Fills fine rows y0 to y1, cut to the interior, from the coarse image. Weights come from how
// alike the pixels are in original, so values do not bleed across edges. A row writes only itself
// and reads only the two inputs, so separate row ranges can run at the same time.
void similarityReconstructRows(int wFine, int hFine, int y0, int y1, const float *lifted,
                               const float *original, float *recon) {
  // Rounds up, as the coarse level must have been sized, or the row offsets into lifted would be
  // wrong.
  const int wCoarse = (wFine + 1) / 2;
  const size_t fr = (size_t)wFine * 3, cr = (size_t)wCoarse * 3;
  auto F = [&](int i, int j) { return original + i * fr + (size_t)j * 3; };
  auto C = [&](int i, int j) { return lifted + i * cr + (size_t)j * 3; };
  for (int i = std::max(y0, 1); i < std::min(y1, hFine - 1); i++) {
    float *out = recon + i * fr;
    if ((i & 1) == 0) {
      // The last column is excluded so that j + 1 stays inside both images: at width 5, j ends at
      // 3 and (j + 1) / 2 is 2, the last of 3 coarse columns.
      for (int j = 1; j < wFine - 1; j++) {
        const float *f = F(i, j);
        if ((j & 1) == 0) {
          // Even row and even column coincide with a coarse sample, which is taken as it is.
          const float *c = C(i / 2, j / 2);
          out[3 * j] = c[0];
          out[3 * j + 1] = c[1];
          out[3 * j + 2] = c[2];
        } else {
          // With similarities 1 and 0 the weights become 1 and 0.01, so the unlike side still
          // contributes about one percent.
          const float l = std::max(Sim(f, F(i, j - 1)), kMinimumSimilarity);
          const float r = std::max(Sim(f, F(i, j + 1)), kMinimumSimilarity);
          const float *cl = C(i / 2, (j - 1) / 2), *cr2 = C(i / 2, (j + 1) / 2);
          for (int c = 0; c < 3; c++) out[3 * j + c] = (l * cl[c] + r * cr2[c]) / (l + r);
        }
      }
    } else {
      for (int j = 1; j < wFine - 1; j++) {
        const float *f = F(i, j);
        if ((j & 1) == 0) {
          // No floor here, unlike the horizontal case: a side with similarity 0 is left out
          // completely, and only when both are 0 do they count equally.
          float t = Sim(f, F(i - 1, j)), b = Sim(f, F(i + 1, j));
          if (t == 0 && b == 0) {
            t = b = 0.5f;
          } else {
            const float s = t + b;
            t = t / s;
            b = b / s;
          }
          const float *ct = C((i - 1) / 2, j / 2), *cb = C((i + 1) / 2, j / 2);
          for (int c = 0; c < 3; c++) out[3 * j + c] = t * ct[c] + b * cb[c];
        } else {
          // Order is upper left, upper right, lower left, lower right, matching c0 to c3 below.
          float w[4] = {Sim(f, F(i - 1, j - 1)), Sim(f, F(i - 1, j + 1)), Sim(f, F(i + 1, j - 1)),
                        Sim(f, F(i + 1, j + 1))};
          // Summed before the loop, which overwrites the weights it is made of.
          const float s = w[0] + w[1] + w[2] + w[3];
          for (float &v : w) v = s == 0 ? 0.25f : v / s;
          const float *c0 = C((i - 1) / 2, (j - 1) / 2), *c1 = C((i - 1) / 2, (j + 1) / 2);
          const float *c2 = C((i + 1) / 2, (j - 1) / 2), *c3 = C((i + 1) / 2, (j + 1) / 2);
          for (int c = 0; c < 3; c++)
            out[3 * j + c] = w[0] * c0[c] + w[1] * c1[c] + w[2] * c2[c] + w[3] * c3[c];
        }
      }
    }
  }
}

// The sign is recon minus original, the negative of the detail. Every sample is read, so the outer
// ring that the reconstruction skips must have been filled before.
int differencePass(int wFine, int hFine, const float *original, const float *recon,
                   float *highPass) {
  const size_t n = (size_t)wFine * hFine * 3;
  for (size_t i = 0; i < n; i++) highPass[i] = recon[i] - original[i];
  return hFine;
}

// Undoes differencePass on a changed reconstruction. With original 100 and recon 90 the stored
// value is -10; if recon later becomes 92, the composite is 102, so the lost detail returns along
// with the change.
int unDifferencePass(int wFine, int hFine, const float *recon, const float *highPass,
                     float *composite) {
  const size_t n = (size_t)wFine * hFine * 3;
  for (size_t i = 0; i < n; i++) composite[i] = recon[i] - highPass[i];
  return hFine;
}

}  // namespace vlnr
