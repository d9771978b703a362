// The level pass (guide, similarity noise reduction, then sharpening) and the sharpening kernel,
// optionally cut into row bands on joinable threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "denoise_internal.h"
#include "nr_simd.h"

namespace vlnr {

namespace {
// Peak of the sharpening weight curve, before the spatial coefficient scales it.
constexpr float FULL_SIMILARITY = 1.0f;
// Null selects pthread_create.
std::atomic<ThreadStarter> g_starter{nullptr};

// Follows the pthread_create convention: 0 means the thread runs and must be joined, anything else
// means arg was not taken up and the caller has to do that work itself.
int StartThread(pthread_t *t, void *(*fn)(void *), void *arg) {
  ThreadStarter s = g_starter.load(std::memory_order_relaxed);
  return s ? s(t, nullptr, fn, arg) : pthread_create(t, nullptr, fn, arg);
}
}  // namespace

// The starter has to fill in the pthread_t and create a joinable thread, because both band runners
// call pthread_join on it.
void set_thread_starter(ThreadStarter fn) { g_starter.store(fn); }

// Adds one neighbour to the running sum and weight. The caller passes the inverses already
// multiplied by the spatial coefficient. With threshold 40, rolloff 10 and coefficient 1,
// differences of 20, 40, 45 and 50 weigh 0.5, 1, 0.5 and 0: identical neighbours and very
// different ones both add nothing.
void sharpSimilarityFromSimPixel(float simThreshold, float simRolloff, float simInverseThreshold,
                                 float simInverseRolloff, float *convolution, float *finalWeight,
                                 size_t positCenter, size_t positCur, const float *img, float coef,
                                 float coefSimInverseThreshold, float coefSimInverseRolloff,
                                 float coefFULL_SIMILARITY) {
  (void)simInverseThreshold;
  (void)simInverseRolloff;
  (void)coef;
  const float *c = img + positCenter, *n = img + positCur;
  const float d = (float)((double)std::fabs(c[0] - n[0]) + (double)std::fabs(c[1] - n[1]) +
                          (double)std::fabs(c[2] - n[2]));
  // Rising from 0 to coef up to the threshold, falling back to 0 over the rolloff, nothing
  // beyond; selected without branches, which noise would make unpredictable.
  const float rising = d * coefSimInverseThreshold;
  const float falling = (simThreshold - d) * coefSimInverseRolloff + coefFULL_SIMILARITY;
  float weight = d <= simThreshold ? rising : falling;
  // Has to come after the choice above, since the falling line would go negative beyond the end of
  // the rolloff.
  weight = d >= simThreshold + simRolloff ? 0.0f : weight;
  *finalWeight += weight;
  convolution[0] += weight * n[0];
  convolution[1] += weight * n[1];
  convolution[2] += weight * n[2];
}

namespace {

// Pushes one pixel away from the weighted average of its neighbours, in YCbCr so that luma and
// chroma get separate strengths. Reads the amounts that noise reduction left for the same pixel,
// so that pass must have finished here. img and dest must be different buffers, because later
// pixels still need the unsharpened neighbours.
void SharpenPixel(float inSharpeningAmount, float chromaSharpeningAmount, int wImage, size_t p,
                  const float *img, const float *NRamounts, float *dest) {
  const ptrdiff_t row = (ptrdiff_t)wImage * 3;
  const float a = std::max(NRamounts[p], 0.0f);
  // Slot 2 is the rolloff of the noise reduction, used here as the threshold. It is positive as
  // written there, which the divisions below depend on.
  const float sT = NRamounts[p + 2];
  // The weight dies out over a further quarter: a threshold of 40 ends at 50.
  const float sR = 0.25f * sT;
  const float sIT = 1.0f / sT, sIR = 1.0f / sR;
  // Scaled by the blend amount, so pixels that were smoothed more are sharpened more, and
  // untouched ones not at all.
  const float sharpenMix = a * inSharpeningAmount;
  const float chromaSharpenMix = a * chromaSharpeningAmount;
  float sum[3] = {0, 0, 0};
  float weight = 0;
  for (int dy = -2; dy <= 2; dy++) {
    for (int dx = -2; dx <= 2; dx++) {
      if (dy == 0 && dx == 0) continue;
      const float c = kSpatialCoef[dy + 2][dx + 2];
      const size_t q = p + (size_t)(dy * row + dx * 3);
      sharpSimilarityFromSimPixel(sT, sR, sIT, sIR, sum, &weight, p, q, img, c, c * sIT, c * sIR,
                                  c * FULL_SIMILARITY);
    }
  }
  // Happens in perfectly flat areas, where every difference is 0, and where all neighbours differ
  // too much. The average would be 0 / 0.
  if (weight == 0) {
    dest[p] = img[p];
    dest[p + 1] = img[p + 1];
    dest[p + 2] = img[p + 2];
    return;
  }
  float aY, aB, aR, cY, cB, cR;
  RGBtoYCbCr(sum[0] / weight, sum[1] / weight, sum[2] / weight, &aY, &aB, &aR);
  RGBtoYCbCr(img[p], img[p + 1], img[p + 2], &cY, &cB, &cR);
  // The weight is a sum, not normalised, so it adds to the strength: centre 100, average 90,
  // weight 2 and mix 0.1 give 102.
  const float mixedY = cY + (cY - aY) * weight * sharpenMix;
  const float mixedB = cB + (cB - aB) * weight * chromaSharpenMix;
  const float mixedR = cR + (cR - aR) * weight * chromaSharpenMix;
  YCbCrToRGB(&dest[p], &dest[p + 1], &dest[p + 2], mixedY, mixedB, mixedR);
}

}  // namespace

// Covers the same kind of half-open rectangle as noiseReduce_orig, with the same two-pixel margin.
// The luma amount depends on the level, the chroma amount does not.
int sharpen_orig(int rang, int wImage, int hImage, const int *startCoord, int spp,
                 const float *img, const float *NRamounts, float *dest, const nr_tuning *tuning) {
  (void)hImage;
  (void)spp;
  rang = std::min(std::max(rang, 0), 3);
  const float inSharpeningAmount = tuning->levelSharpAmount[rang];
  const float chromaSharpeningAmount = tuning->chromaSharpeningAmount;
  const bool vector = UseSimd(), wide = vector && HaveAvx2();
  int count = 0;
  for (int y = startCoord[2]; y < startCoord[3]; y++) {
    int x = startCoord[0];
    if (wide)
      x = SharpenSpan8(inSharpeningAmount, chromaSharpeningAmount, wImage, y, x, startCoord[1], img, NRamounts,
                       dest);
#if defined(__SSE2__)
    if (vector)
      x = simd::SharpenSpan<simd::Sse>(inSharpeningAmount, chromaSharpeningAmount, wImage, y, x, startCoord[1], img,
                                       NRamounts, dest);
#endif
    for (; x < startCoord[1]; x++)
      SharpenPixel(inSharpeningAmount, chromaSharpeningAmount, wImage, ((size_t)y * wImage + x) * 3,
                   img, NRamounts, dest);
    count += std::max(startCoord[1] - startCoord[0], 0);
  }
  return count;
}

// Gives the kernel the signature a thread needs. RunBanded also calls it directly for bands
// without a thread.
void *nr_threaded(void *threadData) {
  nr_data *d = static_cast<nr_data *>(threadData);
  d->retour = noiseReduce_orig(d->rang, d->width, d->height, d->startCoord, d->spp, d->inImage,
                               d->inYCbCr, d->nr_amounts, d->outImage, d->tuning);
  return nullptr;
}

void *sharpen_threaded(void *threadData) {
  nr_data *d = static_cast<nr_data *>(threadData);
  d->retour = sharpen_orig(d->rang, d->width, d->height, d->startCoord, d->spp, d->inImage,
                           d->nr_amounts, d->outImage, d->tuning);
  return nullptr;
}

// The last band takes the remainder: 10 rows in 4 bands give 0..2, 2..4, 4..6 and 6..10. With more
// bands than rows all but the last are empty. nbProc must be at least 1.
void BandRows(int yStart, int yEnd, int nbProc, int i, int *y0, int *y1) {
  const int b = (yEnd - yStart) / nbProc;
  *y0 = yStart + i * b;
  *y1 = i == nbProc - 1 ? yEnd : yStart + (i + 1) * b;
}

namespace {
// Lives on the stack of RunRowBands, which joins every started thread before it returns.
struct RowBand {
  void (*fn)(void *, int, int);
  void *ctx;
  int y0, y1;
};
void *RowBandBody(void *arg) {
  RowBand *b = static_cast<RowBand *>(arg);
  b->fn(b->ctx, b->y0, b->y1);
  return nullptr;
}
}  // namespace

// Returns once all rows are done. fn may run on several threads at once with the same ctx, so it
// should write only what belongs to its own rows.
void RunRowBands(int nbProc, int rows, void (*fn)(void *ctx, int y0, int y1), void *ctx) {
  // No more bands than rows. The lower limit of 1 keeps an empty image valid: fn is then called
  // once with the range 0..0.
  nbProc = std::min(ClampThreads(nbProc), std::max(rows, 1));
  if (nbProc < 2) {
    fn(ctx, 0, rows);
    return;
  }
  RowBand bands[MaxThreads];
  pthread_t threads[MaxThreads];
  // All bands are laid out before the first thread starts, so those that get no thread are ready
  // for the fallback loop.
  for (int i = 0; i < nbProc; i++) {
    bands[i] = RowBand{fn, ctx, 0, 0};
    BandRows(0, rows, nbProc, i, &bands[i].y0, &bands[i].y1);
  }
  int started = 0;
  // Stops at the first failure; the bands from started onward have not been touched by then.
  while (started < nbProc && StartThread(&threads[started], RowBandBody, &bands[started]) == 0)
    started++;
  for (int i = 0; i < started; i++) pthread_join(threads[i], nullptr);
  for (int i = started; i < nbProc; i++) RowBandBody(&bands[i]);
}

namespace {

// Runs one kernel over startCoord in nbProc row bands, each on its own thread. When a thread
// cannot be started, the started ones are joined and the bands left over run on the calling
// thread. (Running the whole rectangle again instead would blend the noise-reduced bands a
// second time: the noise-reduction kernel mixes into what its destination already holds.)
void RunBanded(void *(*kernel)(void *), const nr_data &proto, int nbProc) {
  nr_data records[MaxThreads];
  pthread_t threads[MaxThreads];
  int started = 0;
  for (int i = 0; i < nbProc; i++) {
    // Every thread gets its own record, as each writes its result into it and has its own rows.
    // The image and tuning pointers are shared.
    records[i] = proto;
    records[i].idxProc = i;
    records[i].nbProc = nbProc;
    BandRows(proto.startCoord[2], proto.startCoord[3], nbProc, i, &records[i].startCoord[2],
             &records[i].startCoord[3]);
  }
  while (started < nbProc && StartThread(&threads[started], kernel, &records[started]) == 0)
    started++;
  // One call covers all remaining bands: with rows 2..42 in 4 bands and 2 threads started, it runs
  // 22..42 while those threads are still working on rows above.
  if (started < nbProc) {
    nr_data rest = proto;
    rest.startCoord[2] = records[started].startCoord[2];
    kernel(&rest);
  }
  // Must precede the return, as the threads use records on this stack. It also makes the call a
  // barrier between two passes.
  for (int i = 0; i < started; i++) pthread_join(threads[i], nullptr);
}

}  // namespace

// Works on one level and leaves the result in inImg. workTemp receives the YCbCr guide, workDest
// the noise-reduced image and workDiff the amounts per pixel; each needs three floats per pixel.
// Returns 0 for an empty rectangle, the pixel count on one thread and 1 when run in bands.
int noiseReduce_set(int rang, int wImage, int hImage, const int *startCoord, int spp, int nbProc,
                    float *workDiff, float *workDest, float *workTemp, float *inImg,
                    const nr_tuning *tuning) {
  // Guide and copy of the whole level, by rows.
  struct Prepare {
    // A lambda that captures nothing converts to the plain function pointer RunRowBands takes, so
    // its inputs travel in this struct.
    int w;
    const float *in;
    float *guide, *copy;
  } prep{wImage, inImg, workTemp, workDest};
  nbProc = ClampThreads(nbProc);
  RunRowBands(nbProc, hImage, [](void *c, int y0, int y1) {
    const Prepare &p = *static_cast<const Prepare *>(c);
    const size_t i0 = (size_t)y0 * p.w, i1 = (size_t)y1 * p.w;
    for (size_t i = i0; i < i1; i++)
      RGBtoYCbCr(p.in[3 * i], p.in[3 * i + 1], p.in[3 * i + 2], &p.guide[3 * i],
                 &p.guide[3 * i + 1], &p.guide[3 * i + 2]);
    // The copy is needed twice: noise reduction blends into workDest, and sharpening reads up to
    // two pixels outside the rectangle, where only this copy has written.
    std::memcpy(p.copy + 3 * i0, p.in + 3 * i0, (i1 - i0) * 3 * sizeof(float));
  }, &prep);
  if (startCoord[0] >= startCoord[1] || startCoord[2] >= startCoord[3]) return 0;

  if (nbProc < 2) {
    noiseReduce_orig(rang, wImage, hImage, startCoord, spp, inImg, workTemp, workDiff, workDest,
                     tuning);
    // The buffers swap roles: the noise-reduced copy is now the source, and the sharpened pixels
    // overwrite the level itself.
    return sharpen_orig(rang, wImage, hImage, startCoord, spp, workDest, workDiff, inImg, tuning);
  }
  nr_data proto{};
  proto.width = wImage;
  proto.height = hImage;
  proto.spp = spp;
  std::copy(startCoord, startCoord + 4, proto.startCoord);
  proto.rang = rang;
  proto.tuning = tuning;
  proto.inImage = inImg;
  proto.inYCbCr = workTemp;
  proto.nr_amounts = workDiff;
  proto.outImage = workDest;
  // All bands must be finished before sharpening starts, since a sharpening band reads two rows
  // into its neighbours' noise-reduced output.
  RunBanded(nr_threaded, proto, nbProc);
  proto.inImage = workDest;
  proto.outImage = inImg;
  RunBanded(sharpen_threaded, proto, nbProc);
  return 1;
}

}  // namespace vlnr
