/*
 * vantelo-denoise: noise reduction of 8/16-bit exposures and of merged RGBE HDR images.
 *
 * Flat C interface: sizes, strides, sample counts and bit depths are separate ints, results are
 * int codes (see vantelo-core.h), nothing is thrown, and the caller owns every buffer it passes.
 */
#ifndef VANTELO_DENOISE_H
#define VANTELO_DENOISE_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of floats in the parameter array of denoise2. */
#define VL_NR_PARAM_COUNT 21

/* Fills the 21 noise-reduction parameters with their defaults; returns 1. The callers then put
 * their strength factor (strength in percent / 100; applied only within 0.5 .. 1.5) in
 * nrParams[0]. */
VL_EXPORT int nr_def(float *nrParams);

/* Tile grid of the tiled exposure noise reduction (also used with other Padding and Overlap
 * values by the tiled smoothing of the fusion blends). Outputs, in order: tile columns and rows,
 * core size of a tile, largest tile width and height, padded image width and height. Writes
 * zeros when the image or the tile edge is not positive. */
VL_EXPORT void getDenoiseTileInfo(int wOrig, int hOrig, int BaseUnitTile, int nbProc, int Padding,
                                  int Overlap, int *outNumTileX, int *outNumTileY,
                                  int *outUnitTileX, int *outUnitTileY, int *outLargestTileX,
                                  int *outLargestTileY, int *outExtendedWImage,
                                  int *outExtendedHImage);

/* Bytes of the work buffer of denoise2 for this image, tile edge and thread count (nbProc is
 * clamped to 1..32, as denoise2 does). A 24-megapixel image on 8 threads needs several GB, so
 * the size is a size_t. Returns 0 for sizes that denoise2 refuses (see below). */
VL_EXPORT size_t mem4denoise(int wOrig, int hOrig, int BaseUnitTile, int nbProc);

/* Noise reduction of one interleaved RGB exposure (sppIn 3, bps 8 or 16, rowStride in samples,
 * at least 3 * wOrig) into outImage, on nbProc threads (clamped to 1..32). BaseUnitTile is the
 * tile edge (callers use 2048 with one thread, 512 otherwise; at least 64). work is NULL (the
 * call allocates it) or at least mem4denoise(wOrig, hOrig, BaseUnitTile, nbProc) bytes.
 *
 * Left to callers:
 *  - outImage serves as scratch of the noise profile before it receives the result, so inImage
 *    and outImage must be different buffers (the same pointer is refused with -1).
 *  - nrParams[0] is the strength factor on entry and comes back as the measured noise level;
 *    reset it (nr_def, then the factor) before each exposure, otherwise later calls apply no
 *    strength factor.
 *  - The tile grid depends on whether more than one thread runs, so one thread and several
 *    threads may give slightly different results; any two thread counts above one give the
 *    same bytes.
 *
 * Returns 1; -1 for a bad argument (NULL buffer, size not positive or above 2^24, rowStride
 * below 3 * wOrig, BaseUnitTile below 64, inImage == outImage); -2 when sppIn is not 3 or bps
 * neither 8 nor 16; -4 when memory cannot be obtained. On a negative result outImage and
 * nrParams are untouched. */
VL_EXPORT int denoise2(int wOrig, int hOrig, int sppIn, int rowStride, int bps, int BaseUnitTile,
                       int nbProc, float *nrParams, unsigned char *work,
                       const unsigned char *inImage, unsigned char *outImage);

/* Noise reduction of a row-planar RGBE image (per row iMax red mantissas, then green, blue and
 * exponents) of iMax x jMax pixels into resBuf (4 * iMax * jMax bytes). bpsImage must be 32;
 * rowStride and spp do not change the layout. denoisingStrength 50..150 (other values mean 100):
 * below 100 only the chroma pass runs and pImage is untouched; at 100 and above both passes run
 * and pImage is OVERWRITTEN with the chroma-pass result. Black pixels stay black.
 *
 * Returns jMax on success; -1 for a bad argument (NULL buffer, size not positive or above
 * 2^24); -2 when bpsImage is not 32 (both buffers untouched); -3 for an image without any spread
 * of brightness (resBuf untouched); -4 out of memory. */
VL_EXPORT int denoise1(int denoisingStrength, int iMax, int jMax, int rowStride, int spp,
                       int bpsImage, unsigned char *pImage, unsigned char *resBuf);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_DENOISE_H */
