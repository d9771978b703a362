// Internals of vantelo-denoise shared between its units and reachable by the tests through the
// object library. Nothing here is exported from the shared library.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cmath>

namespace vlnr {

// Tiling of the exposure noise reduction.
constexpr int LevelMax = 3;         // pyramid levels below full resolution
constexpr int RadiusDenoising = 2;  // kernel radius the padding is derived from
constexpr int Padding = RadiusDenoising * (1 << (LevelMax - 1));  // zero border on outer edges
constexpr int Overlap = 32;         // pixels a tile reaches past its core on inner edges
constexpr int sppNR = 3;            // samples per pixel inside the tiles
constexpr int MaxThreads = 32;      // record tables hold 32 entries
constexpr int MinBaseUnitTile = 64; // smaller tile edges would read outside the image
constexpr int MaxSide = 1 << 24;    // larger images are refused as absurd

static_assert(Padding == 8, "tile padding");

int ClampThreads(int nbProc);

// Allocation used by every scratch buffer of the library; tests swap it to exercise the
// out-of-memory paths. A null function restores malloc.
void *nr_malloc(size_t bytes);
void nr_free(void *p);
void set_allocator(void *(*fn)(size_t));

// The level kernels work on four pixels at once where the processor allows; tests switch that
// off to compare with the one-pixel code, which must give the same bits.
void set_simd(bool on);
bool UseSimd();
// Whether the processor runs AVX2, which the eight-pixel kernels need.
bool HaveAvx2();

// The eight-pixel kernels over row y from x0 on, while eight pixels fit before x1; they return
// where they stopped. settings: the level's threshold, rolloff and noise-reduction amount.
int NoiseReduceSpan8(const float *settings, float highnoiseLevelReduce, int wImage, int y, int x0, int x1,
                     const float *img, const float *YCbCr_img, float *NRamounts, float *dest);
int SharpenSpan8(float inSharpeningAmount, float chromaSharpeningAmount, int wImage, int y, int x0, int x1,
                 const float *img, const float *NRamounts, float *dest);

// Thread start of the banded level pass; tests swap it to exercise the fallback.
using ThreadStarter = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
void set_thread_starter(ThreadStarter fn);

// Tuning values of one denoise2 call, derived from the 21 parameters and read by the kernels.
struct nr_tuning {
  float NRsimilarityRolloff;
  float highnoiseLevelReduce;
  float levelNoiseLevel[4];
  float levelNR[4];
  float sharpeningAmount;
  float levelSharpAmount[4];
  float chromaSharpeningAmount;
  float lumaMix, chromaMix;
  float highlightNRlowThreshold, highlightNRhighThreshold;
  float highlightNRslope, highlightNRintercept;
  float highlightNRbelowThreshold, highlightNRaboveThreshold;
};

void calcParams(const float *nrParams, nr_tuning *tuning);

// Pixel count of a tile and its LevelMax coarser levels (each side halved, odd sizes up).
size_t len_pyram(int levelMax, int wTile, int hTile);

struct TileGrid {
  int numTileX, numTileY, unitTileX, unitTileY, largestTileX, largestTileY, extW, extH;
};
TileGrid TileGridOf(int wOrig, int hOrig, int baseUnitTile, int nbProc, int padding, int overlap);

// One axis of one tile of the denoise2 grid: the source range in image pixels, the padding added
// before and after it, and the core (written to the output) in image and in tile coordinates.
struct TileSpan {
  int src0, src1;           // [src0, src1) in the image
  int padBefore, padAfter;  // zero border in the tile buffer
  int size;                 // tile size along the axis
  int core0, core1;         // [core0, core1) in the image
  int coreInTile;           // start of the core in the tile buffer
};
TileSpan TileSpanOf(int numTiles, int index, int unitTile, int orig);

// ---- Automatic noise profile ------------------------------------------------------------------

// Bytes of scratch that auto_profile carves from its work buffer for this image size.
size_t auto_profile_scratch(int wImage, int hImage);
int auto_profile(int wImage, int hImage, int rowStride, float *nrParams, char *work,
                 const unsigned char *inImage);
float recalcDeviations(int wImage, int hImage, int rowStride, int blockSize, size_t positBlock,
                       const unsigned char *inImage);
// Indices 0..kMax-1 ordered by ascending value (ties by index, non-finite values last).
// Return 0, or -4 when the pair array cannot be allocated.
int iclassement2(int kMax, const int *moy, int *ordre);
int fClassementCroissant2(int kMax, const float *moy, int *ordre);

// ---- Similarity pyramid kernels ---------------------------------------------------------------

inline void RGBtoYCbCr(float r, float g, float b, float *Y, float *Cb, float *Cr) {
  const float y = 0.299f * r + 0.587f * g + 0.114f * b;
  *Y = y;
  *Cb = b - y;
  *Cr = r - y;
}

inline void YCbCrToRGB(float *r, float *g, float *b, float Y, float Cb, float Cr) {
  const float rr = Cr + Y, bb = Cb + Y;
  *r = rr;
  *b = bb;
  *g = (Y - 0.299f * rr - 0.114f * bb) * 1.7035775f;
}
void noiseTransferFunction(float r, float g, float b, float inThreshold, float inRolloff,
                           float *newThreshold, float *newRolloff, const nr_tuning *tuning);
extern const float kSpatialCoef[5][5];

inline void kx_NRgetSimilarity(float centerY, float centerBY, float centerRY, float simThreshold,
                               float simRolloff, float simInverseRolloff, float *cnv,
                               float *finalWeight, size_t posit, const float *img_Ybr,
                               const float *img_rgb, float coef) {
  const float *g = img_Ybr + posit;
  const float dY = std::fabs(centerY - g[0]), dB = std::fabs(centerBY - g[1]),
              dR = std::fabs(centerRY - g[2]);
  const float distance = (float)((double)(2.0f * dY) + (double)(0.5f * dB) + (double)(0.5f * dR));
  // 1 up to the threshold, then falling over the rolloff; written without branches (noise makes
  // them unpredictable): max(distance - threshold, 0) is 0 exactly where the weight is 1.
  float weight = 1.0f - std::max(distance - simThreshold, 0.0f) * simInverseRolloff;
  weight = distance > simThreshold + simRolloff ? 0.0f : weight;
  weight = weight * coef;
  *finalWeight += weight;
  const float *p = img_rgb + posit;
  cnv[0] += weight * p[0];
  cnv[1] += weight * p[1];
  cnv[2] += weight * p[2];
}

int noiseReduce_orig(int rang, int wImage, int hImage, const int *startCoord, int spp,
                     const float *img, const float *YCbCr_img, float *NRamounts, float *dest,
                     const nr_tuning *tuning);
int similarityLift(int wFine, int hFine, int wCoarse, int hCoarse, const float *img,
                   float *returnImg);
float reconDistanceSimilarity(float aR, float aG, float aB, float bR, float bG, float bB);
int similarityReconstruct(int wFine, int hFine, const float *lifted, const float *original,
                          float *recon);
// Rows [y0, y1) of the reconstruction (the outer ring still left alone).
void similarityReconstructRows(int wFine, int hFine, int y0, int y1, const float *lifted,
                               const float *original, float *recon);
int differencePass(int wFine, int hFine, const float *original, const float *recon,
                   float *highPass);
int unDifferencePass(int wFine, int hFine, const float *recon, const float *highPass,
                     float *composite);

// ---- Sharpening and the level pass ------------------------------------------------------------

void sharpSimilarityFromSimPixel(float simThreshold, float simRolloff, float simInverseThreshold,
                                 float simInverseRolloff, float *convolution, float *finalWeight,
                                 size_t positCenter, size_t positCur, const float *img, float coef,
                                 float coefSimInverseThreshold, float coefSimInverseRolloff,
                                 float coefFULL_SIMILARITY);
int sharpen_orig(int rang, int wImage, int hImage, const int *startCoord, int spp,
                 const float *img, const float *NRamounts, float *dest, const nr_tuning *tuning);

struct nr_data {
  int width, height, spp;
  int startCoord[4];
  int rang;
  const float *inImage;
  const float *inYCbCr;
  float *nr_amounts;
  float *outImage;
  int idxProc, nbProc;
  int retour;
  const nr_tuning *tuning;
};
void *nr_threaded(void *threadData);
void *sharpen_threaded(void *threadData);

// Rows [*y0, *y1) of band i when rows [yStart, yEnd) are cut into nbProc bands.
void BandRows(int yStart, int yEnd, int nbProc, int i, int *y0, int *y1);

// fn(ctx, y0, y1) over rows [0, rows) in nbProc bands on joinable threads (through the same
// starter as the kernels' bands); bands whose thread cannot start run on the caller once the
// started ones are joined. One band runs on the caller.
void RunRowBands(int nbProc, int rows, void (*fn)(void *ctx, int y0, int y1), void *ctx);

int noiseReduce_set(int rang, int wImage, int hImage, const int *startCoord, int spp, int nbProc,
                    float *workDiff, float *workDest, float *workTemp, float *inImg,
                    const nr_tuning *tuning);

// The mix of the denoised rows [y0, y1) of outImage with the input, in place.
void mixPass(int wOrig, int y0, int y1, int rowStride, int bps, const nr_tuning *tuning,
             const unsigned char *inImage, unsigned char *outImage);

void denoise_tile(int wTile, int hTile, int *startCoord, int spp, int nbProc, float *workDiff,
                  float *workDest, float *workTemp, float *inOutTile, const nr_tuning *tuning);

// ---- HDR noise reduction ----------------------------------------------------------------------

int rgb2ybr(float r, float g, float b, float *Y, float *Cb, float *Cr);
int ybr2rgb(float Y, float Cb, float Cr, float *r, float *g, float *b);
void EncodeRGBE(float r, float g, float b, unsigned char *R, unsigned char *G, unsigned char *B,
                unsigned char *E);
float noiseCoeff(int lev);
int hdr_stats(int denoisingProc, int iMax, int jMax, int rowStride, int spp, int bpsImage,
              float initialSeuil, const unsigned char *pImage, float *hdrStats);
int denoise_chroma(int reductionStrength, float seuil, int iMax, int jMax, int rowStride, int spp,
                   int bpsImage, float shadowsLevel, float satLevel, float *work,
                   const unsigned char *pImage, unsigned char *resImage);
int denoise_lumin(int reductionStrength, int iMax, int jMax, int rowStride, int spp, int bpsImage,
                  float shadowsLevel, float medY, float satY, float seuil, float *work,
                  const unsigned char *pImage, unsigned char *resImage);
int percentileD(float perc, size_t imageSize, int histoLen, const int *histo);
// Index k of a line of `size` samples reflected into 0..size-1 without repeating the edge.
int ReflectIndex(int k, int size);
void smooth_line(float *temp, const float *base, int st, int size, int sc);

}  // namespace vlnr
