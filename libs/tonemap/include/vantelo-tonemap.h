/*
 * vantelo-tonemap: renders a row-planar RGBE HDR image (or an interleaved 8/16-bit or float
 * image) into an 8- or 16-bit picture. Geometry and options come as by-value records
 * (dim_param_struct, optim_param_struct of vantelo-core.h) and the settings as blocks of 60 floats.
 */
#ifndef VANTELO_TONEMAP_H
#define VANTELO_TONEMAP_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION frame (records, defaults, input conversion, statistics, shared stages) */

/* ---- Log-luminance statistics and histograms ---- */

/* Log-luminance statistics of a whole HDR image (natural logarithms of luminance):
 * lumParam[0] minimum, [1] maximum, [2] mean, [3] median, [4] 99.5th and [5] 33.3rd percentile,
 * the percentiles taken from at most 40000 evenly spaced pixels. The image is row-planar RGBE
 * (lutE: the 256-entry exponent table, exp_lut power -8) unless lumParam[0] is 32 and
 * lumParam[1] is 1 or 3 on entry, which marks interleaved floats with that many samples per
 * pixel. Black pixels are skipped; with nothing kept [0] = 1e11 and [1] = [2] = [3] = [4] = 0.
 * Returns the number of rows (jMax0), -4 out of memory (record untouched), -1 bad argument. */
VL_EXPORT int logMinMaxMoy(int iMax0, int jMax0, float *lutE, unsigned char *bufHDR, float *lumParam);

/* Adds imageSize values of vectI to histo (histoLen bins spread over minL..maxL, outliers in the
 * end bins). Returns 1, or -1 (histogram untouched) when minL >= maxL or histoLen <= 0. */
VL_EXPORT int log_histo(size_t imageSize, int histoLen, float minL, float maxL, float *vectI, int *histo);

/* The first bin at which the running count exceeds perc * imageSize; histoLen when none does. */
VL_EXPORT int percentile(float perc, size_t imageSize, int histoLen, int *histo);

/* Counts an 8-bit interleaved image (rows rowStride bytes apart) into 1024 bins: 0-255
 * luminance, 256-511 red, 512-767 green, 768-1023 blue. Returns imH (0 when imH <= 0). */
VL_EXPORT int histo4preview(int imW, int imH, int spp, int isBgr, int rowStride, unsigned char *dest8,
                            int *histo);
/* @@END frame */

/* @@SECTION vedu (global photoreceptor operator) */
/* @@END vedu */

/* @@SECTION revi (front of the balance engine) */
/* @@END revi */

/* @@SECTION dozevev (gradient-domain operator) */
/* @@END dozevev */

/* @@SECTION vavovave (local Laplacian operator) */
/* @@END vavovave */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_TONEMAP_H */
