/*
 * vantelo-deghost: removes moving-object ghosts from a merged HDR image by blending chosen
 * reference exposures back in with weighted Laplacian pyramids.
 *
 * Flat C interface: sizes, strides, sample counts and bit depths are separate ints, results are
 * int codes (see vantelo-core.h), nothing is thrown, and the caller owns every buffer it passes.
 * The library works at a scale 256 times larger than the Radiance files' (decoding with
 * exp_lut(table, 0)); it reads and writes the same bytes.
 */
#ifndef VANTELO_DEGHOST_H
#define VANTELO_DEGHOST_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blends kMax - 1 reference exposures and the merged image (the last of imagesBuffer) by the ghost
 * mask: plane k of ghostMask (w x h bits, see vantelo-core.h; NULL for none) marks the pixels that
 * reference k supplies (the first marked reference wins); the merged image keeps the rest. The
 * weight maps are box-smoothed (radius 30 when adjustParam[0] > 0, else 10); adjustParam[1] > 0
 * uses one pyramid level fewer.
 *
 * imagesBuffer: bpsIn 32: 8-bit interleaved references of w x h x spp0 bytes, then the merged
 * image as row-planar RGBE, with exposureTimes[k] the relative exposure of reference k (positive);
 * requires bpsOut and bitDepthFusion 32 and runs the pyramids at 16 bits in memory. bpsIn 8 or 16:
 * every image at that depth, or with bpsIn 8 and bpsOut 16, 8-bit references and a 16-bit merged
 * image; bitDepthFusion 16. bitDepthPoids: 8 or 16. lenPyram: element count of one pyramid plane
 * (at least the sum of its levels). Out of core (readFromDisk with sourceFile, tempFile1 and
 * tempFile2 set, and more than two images or 16-bit data) the three files are created, used and
 * closed but not deleted, and imagesBuffer is overwritten; a file that cannot be created or the
 * copy of the images that cannot be written keeps the work in memory.
 *
 * resImage (at least 2 x spp0 x lenPyram bytes) receives the result: 8/16-bit interleaved rows of
 * rowOut samples (red last with rgb2bgr), or row-planar RGBE for bpsOut 32; minMaxMoy receives the
 * output's minimum, maximum and mean luminance. nbProc, evSpacing and indexFixedExpo are not read.
 *
 * Returns w x h x spp0; 0 when the image is too small for one pyramid level (nothing written);
 * -1 bad argument, an exposure time that is not a positive number, a merged image without usable
 * luminance (no pixel of ordinary brightness, or one value everywhere); -2 unsupported weight or
 * pyramid depth, out of core a short write of the weights; -3 out of core a failed seek or short
 * read; -4 out of memory; -5 unsupported bpsIn/bpsOut pair; -16 from the pyramid steps. */
VL_EXPORT int vl_deghost(optim_param_struct optimParam, ProgressCallback callback, float *adjustParam, int kMax,
                         int iMax, int jMax, int rowOut, int rgb2bgr, int spp0, int bpsIn, int bpsOut,
                         int bitDepthPoids, int bitDepthFusion, size_t lenPyram, int is360, float evSpacing,
                         float *exposureTimes, unsigned char *imagesBuffer, int *indexFixedExpo, char *ghostMask,
                         float *minMaxMoy, unsigned char *resImage);

/* Weight maps, cntExpo planes of w x h values of bitDepthPoids bits (8 or 16): at each pixel the
 * first exposure whose mask plane has the pixel's bit set gets full scale (2^bits - 1); later maps
 * are not written there. Returns jMax (0 and nothing written for another depth). */
VL_EXPORT int adj1_32(int iMax, int jMax, int bitDepthPoids, int cntExpo, const char *ghostMask,
                      unsigned char *poidsBuffer);

/* Map kMax - 1 = full scale minus the sum of maps 0..kMax-2 (the sum capped at full scale).
 * Returns w x h; 0 for another depth (nothing written). */
VL_EXPORT int final_poids32(int iMax, int jMax, int bitDepthPoids, int kMax, unsigned char *poidsBuffer);

/* Box mean of radius `radius` (2 radius + 1 taps, truncated) of the w x h map of 8 or 16 bits at
 * element positImage of pImage: along rows into workSmoothing (one map of scratch), then along
 * columns back into the map. Pixels within radius of an edge keep their values. With workSmoothing
 * the map itself, both passes run in place, each sum seeing the values already written. Returns
 * w - radius when w > 2 radius, else radius; 0 for another depth; -1 bad argument; -4 out of
 * memory. */
VL_EXPORT int smooth_nosubsample(int radius, int iMax, int jMax, int bps, int positImage, char *workSmoothing,
                                 unsigned char *pImage);

/* One row-planar RGBE pixel (red mantissa at posit, green, blue and exponent t1, t2, t3 further)
 * to floats mantissa x lutE[E] (black for E = 0); returns E. */
VL_EXPORT int pix32to96(const unsigned char *rgbe, const float *lutE, size_t t1, size_t t2, size_t t3, size_t posit,
                        float *frgb);
/* Floats at the library's scale to the same four positions: four zeros for a largest component
 * of at most 1e-32, four 255s from 999999999 on. Returns 1. */
VL_EXPORT int pix96to32(const float *frgb, int t1, int t2, int t3, int posit, unsigned char *rgbe);

/* Float HSL (all 0..1); the saturation denominator for lightness 0.5 or more is 2 - (max + min). */
VL_EXPORT int d_frgb2hsl(const float *rgb, float *hsl);
VL_EXPORT float d_fhue2rgb(float m1, float m2, float h);
VL_EXPORT int d_fhsl2rgb(const float *hsl, float *rgb);

/* Pyramid blend and collapse stages (the same domain and layout as fusion22, fusion22et23,
 * fusion3 and fusion31et32 of vantelo-core, without the detail boost). */
VL_EXPORT int deghost22et23(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepthFusion,
                            int bitDepthPoids, int is360, int readRows, FILE *weightFile, void *rowBuffer,
                            int weightOffset, int fineOffset, int coarseOffset, const void *weightPyramid,
                            const uint16_t *imagePyramid, uint16_t *resultPyramid);
VL_EXPORT int deghost22(int nLevels, int w, int h, int spp, int bpsOut, int bitDepthFusion, int bitDepthPoids,
                        int is360, const void *weightPyramid, FILE *weightFile, void *rowBuffer,
                        uint16_t *imagePyramid, void *resultPyramid);
VL_EXPORT int deghost31et32(int wFine, int hFine, int wCoarse, int hCoarse, int spp, int bitDepthFusion,
                            int is360, int fineOffset, int coarseOffset, uint16_t *resultPyramid);
/* Level 0 to the output: 8-bit value >> 7, 16-bit value x 2 (clamped; red last with rgb2bgr), or
 * row-planar RGBE: (value / 32768)^2.2 x (max - min) + min with min and max from minMaxMoy, then
 * minMaxMoy = the output's minimum, maximum and mean luminance; saturated pixels become grey at
 * the maximum and black ones grey at the minimum (they stay black when no pixel is positive).
 * adjustParam is not read. Returns h; 0 for another output depth; -4 out of memory; -16 RGBE
 * output from a depth other than 16. */
VL_EXPORT int deghost33(const float *adjustParam, int iMax, int jMax, int spp, int bpsOut, int bitDepthFusion,
                        int rowOut, int rgb2bgr, const uint16_t *resultPyramid, float *minMaxMoy,
                        unsigned char *resImage);
/* Collapse then deghost33. Returns w x h x spp; 0 when nLevels < 1 (nothing written); the first
 * failure of a level or of the output; -2 for an output depth other than 8, 16 or 32. */
VL_EXPORT int deghost3(const float *adjustParam, int nLevels, int iMax, int jMax, int spp, int bpsOut,
                       int bitDepthFusion, int rowOut, int rgb2bgr, int is360, uint16_t *resultPyramid,
                       float *minMaxMoy, unsigned char *resImage);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_DEGHOST_H */
