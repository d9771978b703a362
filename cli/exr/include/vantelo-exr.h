/*
 * vantelo-exr: OpenEXR files as the system's row-planar RGBE images (half-float R, G, B).
 *
 * Flat C interface over OpenEXR's RGBA interface: the caller owns every buffer, nothing is thrown.
 * Row-planar RGBE: each row holds all red mantissas, then green, blue and the exponents.
 *
 * Sizes: a file is accepted when its data window is at most VLEXR_MAX_SIDE pixels on a side and
 * VLEXR_MAX_PIXELS pixels in all; larger or inverted windows are refused as bad dimensions (-3).
 */
#ifndef VANTELO_EXR_H
#define VANTELO_EXR_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VLEXR_MAX_SIDE 1048576
#define VLEXR_MAX_PIXELS 268435456L

/* info[0], info[1]: width and height of the file's data window. Returns 32 (bits per sample),
 * 0 when the file cannot be opened or is not OpenEXR, -3 for a window outside the limits.
 * Prints "apres OpenIn " on standard error once the file is open. */
VL_EXPORT int vlexr_dim(const char *nomfic, int *info);

/* Reads the file into rgbe (width x height x 4 bytes as vlexr_dim reported them) and pixDim:
 * [0] 256 x the smallest positive luminance, [1] 256 x the largest, [2] 256 x the mean
 * (luminance 0.3 R + 0.6 G + 0.1 B). Negative and not-a-number channels count as 0, infinite
 * ones as the largest half (65504). Returns 1 when read, 0 when the file cannot be opened or
 * its pixels cannot be decoded (rgbe then holds what was decoded), -3 for a window outside the
 * limits. Trace lines on standard error: "apres OpenIn ", "retour SetFrameBuffer %d",
 * "retour Read %d". */
VL_EXPORT int vlexr_read(const char *nomfic, float *pixDim, unsigned char *rgbe);

/* vlexr_read for a caller that allocated rgbe for width x height pixels: -3 (nothing written)
 * when the file's data window is not exactly that size, which guards against a file replaced
 * between vlexr_dim and the read. */
VL_EXPORT int vlexr_read_checked(const char *nomfic, int width, int height, float *pixDim,
                                 unsigned char *rgbe);

/* Writes the row-planar RGBE image (iMax0 x jMax0) as half-float R, G and B channels with PIZ
 * compression when compType is 4, else ZIP. Returns 1 when written; 0 when the file cannot be
 * created or written (a partly written file is removed); -1 for a bad argument; -3 for a size
 * outside the limits. */
VL_EXPORT int vlexr_save(const char *nomfic, int iMax0, int jMax0, int compType,
                         const unsigned char *rgbeIn);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_EXR_H */
