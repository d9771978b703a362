/*
 * vantelo-balance: the Revi Ruzavivu rendering engine of Vantelo.
 *
 * The engine splits the log luminance of an HDR image into base and detail with an
 * edge-preserving filter, maps global contrast and detail, and renders colour through curves,
 * lookup tables and colour-space transforms into an 8- or 16-bit picture.
 *
 * Its whole interface is one flat function, cpp_tm_balancer, called by the tone-mapping library
 * (vantelo-tonemap) once or twice per render. It takes the caller's pixel buffer, the 60-float
 * settings block of the method (tmParam), the geometry record (dim_param_struct) and the
 * threading record (optim_param_struct) of vantelo-core.h, renders into the caller's output
 * buffer and returns an int result code; no exception crosses this interface, and nothing
 * allocated by a call outlives it.
 *
 * Result codes of cpp_tm_balancer:
 *    1  success (also for a statistics request);
 *   -1  the engine reported a failure (one diagnostic line on the standard error stream);
 *   -2  unsupported input depth; nothing was read or written;
 *   -4  out of memory.
 *
 * The engine's classes (namespace TmEngine) are internal to the library and not exported.
 */
#ifndef VANTELO_BALANCE_H
#define VANTELO_BALANCE_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION entry (cpp_tm_balancer) */
/*
 * Renders the Revi Ruzavivu of inImage into outImage.
 *
 * colorSpace: 0 sRGB, 1 Adobe RGB (1998), 2 ProPhoto RGB; the input's encoding (8/16-bit input is
 *   linearised with a pure power 2.2, or 1.8 for ProPhoto) and the output's.
 * tmParam: the 60-float settings block. Read: [0] strength, [1] lighting (-10..10), [2] brightness
 *   boost, [3] white point, [4] black point, [5] micro-contrast (-10..10), [11] and [15] flags
 *   (on when exactly 1; [15] wraps the filter around a 360-degree panorama); [17] tonal floor and
 *   [18] tonal ceiling when methodType is 1. Lighting and micro-contrast outside -10..10 are held
 *   to that range. Written: [17] and [18], the black and white points found, unless methodType is 1.
 * inImage: bpsIn 8 or 16: interleaved 3-sample pixels (host byte order), row y at sample
 *   y * rowIn, RGB order, or BGR when isBGR is non-zero; bpsIn 32: row-planar RGBE, rows of
 *   4 * wImage bytes without gaps (rowIn, spp and isBGR not read).
 * outImage: hImage rows of 3 samples per pixel, 8 or 16 bits (bpsOut), row y at sample
 *   y * rowOut, in the order of isBGR. Not written when methodType is 9.
 * dimParam: wImage, hImage, spp (3 for 8/16-bit input), bpsIn, bpsOut, rowIn, rowOut, isBGR.
 * optimParam: nbProc (threads, held to 1..32) and methodType: 9 measures [17]/[18] only, 1 uses
 *   the given [17]/[18] when 0 < [18] and [17] <= [18], any other value finds them.
 *
 * Returns 1, -1 (engine failure, one line on stderr), -2 (bpsIn not 8, 16 or 32) or -4 (memory).
 */
VL_EXPORT int cpp_tm_balancer(int colorSpace, float *tmParam, unsigned char *inImage, unsigned char *outImage,
                              dim_param_struct dimParam, optim_param_struct optimParam);
/* @@END entry */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_BALANCE_H */
