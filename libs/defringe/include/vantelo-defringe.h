/*
 * vantelo-defringe: reduction of lateral chromatic aberration. Red and blue are matched to green
 * by a smooth radial displacement field over a 5 x 5 grid of control points, found by comparing
 * their edges with green's on a sparse edge mask, and resampled through it bicubically.
 *
 * Flat C interface: sizes and strides are separate ints, results are int codes (see
 * vantelo-core.h), nothing is thrown, the caller owns every buffer. Single-threaded, no callback,
 * no state kept between calls.
 *
 * Float planes ("planes") hold Sx * Sy floats, rows back to back. Every matching function needs
 * planes of at least VL_CA_MIN_SIDE pixels in each direction (the control grid must have cells of
 * 4 pixels or more) and at most VL_CA_MAX_SIDE (mask offsets are 16-bit): smaller planes are
 * refused with -5, larger with -1.
 */
#ifndef VANTELO_DEFRINGE_H
#define VANTELO_DEFRINGE_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VL_CA_MIN_SIDE 17
#define VL_CA_MAX_SIDE 131072
/* Floats of a displacement record: (dx, dy) of the 5 x 5 control points, point (gx, gy) at
 * 2 * (gy * 5 + gx). (dx, dy) at an output pixel p means the value at p comes from p + (dx, dy). */
#define LenOptimElastic 50
/* Largest number of records that BicubDiffer scores in one call. */
#define VL_CA_MAX_SETS 39
/* Capacity of the edge mask that ca_correct keeps. */
#define VL_CA_MASK_CAPACITY 100000
/* Counters of the edge histogram (64 bins per unit of ln(v + 1), index taken modulo 2048). */
#define VL_CA_HIST_BINS 2048

/* @@SECTION defringe (chromatic-aberration correction) */

/* Corrects the lateral chromatic aberration of an image: green is left as it is, red and blue
 * are matched to it and resampled. bps 8 or 16: interleaved RGB, bpr bytes per row (at least 3 or
 * 6 * wImage). bps 32: row-planar RGBE (rows of 4 * wImage bytes; bpr is not used for
 * addressing). inImage is only read.
 *
 * outImage (same layout) must hold the larger of bpr * hImage and 4 * wImage * hImage bytes,
 * 4-byte aligned: it also serves as a float scratch plane, so its former contents are lost. Green
 * samples (and, for RGBE, the exponents) of the result equal the input's bit for bit. A channel
 * for which no displacement was found (no edges, or no candidate correlates at all) is copied
 * unchanged.
 *
 * workBuf: NULL, or 4-byte aligned scratch of
 *   2 * wImage * hImage floats (reference and channel planes) + wImage * hImage floats
 *   + the larger of (wImage + wImage * hImage) floats and (wImage * hImage floats + wImage *
 *   hImage bytes)
 * which saves every large allocation.
 *
 * debugMode 1: instead of correcting, draws the edge mask of green into outImage as 16-bit RGB
 * (3 * wImage * hImage samples, white background, strong edges dark). The picture needs
 * 6 * wImage * hImage bytes; since outImage is only known to hold max(bpr, 4 * wImage) * hImage
 * bytes, the mode is refused (-1, nothing written) unless bpr >= 6 * wImage.
 *
 * Prints "Correction CA channel: <n>   <local time>" for each matched channel on the standard
 * error. Returns 1; -1 bad argument (NULL image, size not positive or above VL_CA_MAX_SIDE, bpr
 * too small, debug picture that does not fit); -2 bps other than 8, 16, 32; -4 out of memory;
 * -5 image below VL_CA_MIN_SIDE in width or height. Nothing is written to outImage before the
 * arguments are checked. */
VL_EXPORT int ca_correct(int wImage, int hImage, int bpr, int bps, char *workBuf,
                         const unsigned char *inImage, int debugMode, unsigned char *outImage);

/* Channel ch (0..2) of the image into a plane. 8/16 bits: the raw samples (16-bit: row stride of
 * bpr / 2 samples). 32 bits: mantissa * 2^(exponent - 128 + scaledTo15); for ch 1 the smallest
 * and largest value are also written to hdrStats[0] and [1] (hdrStats may be NULL otherwise).
 * loadType is accepted and not used. Returns hImage; 0 for another bps (nothing loaded); -1 bad
 * argument. */
VL_EXPORT int load_channel(int ch, int wImage, int hImage, int bpr, int bps, int scaledTo15,
                           int loadType, const unsigned char *inImage, float *hdrStats,
                           float *outChannel);

/* Channel ch of Out from the plane In, rounded and clamped. 8 bits: rowStride bytes per row;
 * 16 bits: rowStride samples per row; 32 bits: each pixel keeps the exponent already in Out and
 * its mantissa becomes (int)(0.5 + v / f) in 0..255, f = 2^(exponent - 128 + scaledTo15) (0 when
 * f is 0). Other depths or NULL pointers: nothing written. */
VL_EXPORT void save_channel(int ch, int wImage, int hImage, int rowStride, int bps, int scaledTo15,
                            const float *In, unsigned char *Out);

/* Displacement record Points (50 floats) of the channel plane Fit against the reference plane
 * Ref. curChannel 0 also builds the edge mask of the reference (RefValues .. MaskY0, capacity
 * min(VL_CA_MASK_CAPACITY, Sx * Sy)) and its size *RefMaskPts, and imp[0]; other channels reuse
 * them and scale RefValues again by the reference's energy factor. hdrStats: green minimum [0]
 * and scale [3] (32 bits). Temp: scratch plane. subWork1: NULL or Sx * Sy floats followed by the
 * sub-work area of FilterImage / constructMask. Returns 1; a negative code of a step. */
VL_EXPORT int ch_match(int curChannel, int Sx, int Sy, int bps, const float *hdrStats,
                       const float *Ref, const float *Fit, float *Temp, float *subWork1,
                       float *RefValues, int16_t *MaskX, int16_t *MaskY, uint8_t *MaskX0,
                       uint8_t *MaskY0, float *imp, int *RefMaskPts, float *Points);

/* @@SECTION matching (edge images, edge mask, radial search, bicubic resampling) */

/* Blurs from into to with three box passes derived from D (3, 3, 3 for D = 4), indices clamped at
 * the borders. subWork2: NULL or Sx + Sx * Sy floats. Returns 1; -1 bad argument; -2 D < 4; -4. */
VL_EXPORT int FilterImage(const float *from, float *to, float *subWork2, int Sx, int Sy, int D);

/* Tapers a border of wd pixels in place (the outer ring becomes 0 for wd 2, the next halved). */
VL_EXPORT void WindowImage(float *in, int Sx, int Sy, int wd);

/* Sobel gradient magnitude of In into Out where all eight neighbours exceed the noise threshold
 * 6 (compressed scale), else 0; first and last rows and columns 0. */
VL_EXPORT void AbsGradient(const float *In, float *Out, int sx, int sy);

/* Edge histogram of VL_CA_HIST_BINS unsigned counters. ThrFromHist: value above which about
 * `total` counted values lie; the number of values above the threshold bin goes to *count when
 * count is not NULL. Values whose bin cannot be computed (NaN, infinite) count in bin 0. */
VL_EXPORT void InitHist(uint32_t *hist);
VL_EXPORT void UpdateHist(float val, uint32_t *hist);
VL_EXPORT float ThrFromHist(const uint32_t *hist, int total, int *count);

/* Edge mask of the edge image Ref, built cell by cell over the 4 x 4 cells of the control grid:
 * the strongest points of each cell with their four neighbours. The arrays hold
 * min(VL_CA_MASK_CAPACITY, Sx * Sy) points; every point and its neighbours lie inside the plane.
 * subWork2: NULL or Sx * Sy floats followed by Sx * Sy bytes. Returns the number of points; -1,
 * -4, -5. */
VL_EXPORT int constructMask(int Sx, int Sy, const float *Ref, float *subWork2, float *RefValues,
                            uint8_t *MaskX0, uint8_t *MaskY0, int16_t *MaskX, int16_t *MaskY);

/* Searches the radial displacement (amount in pixels at the corners times r^p) that best brings
 * the channel's edge image Fit onto the mask, in two rounds of 39 candidates, and writes it into
 * Points. With an empty mask, or when no candidate of the first round scores below 0 (nothing
 * correlates), Points is all zeros. Returns 1; -1, -4, -5, or a code of BicubDiffer. */
VL_EXPORT int optimElastic(int Sx, int Sy, float *Points, const float *Fit, const float *RefValues,
                           const uint8_t *MaskX0, const uint8_t *MaskY0, const int16_t *MaskX,
                           const int16_t *MaskY, int MaskPts);

/* Scores Sets (1..VL_CA_MAX_SETS) records stored back to back in inp_deltas: Res[s] = minus the
 * sum of the mask values times the bicubic value of inpImg at the displaced mask points (points
 * displaced out of the interior add nothing). Mask cell indices must be 0..4. Returns 1; -1 bad
 * argument; -4; -5. */
VL_EXPORT int BicubDiffer(float *Res, const float *inpImg, const float *refValues,
                          const float *inp_deltas, int Sx, int Sy, const uint8_t *MaskX0,
                          const uint8_t *MaskY0, const int16_t *MaskX, const int16_t *MaskY,
                          int MaskPts, int Sets);

/* A record of DX x DY points (2..18 each) into the padded grid deltas[column][row][component]
 * (point (x, y) at [x + 1][y + 1], one extrapolated column and row below, two above). Other
 * sizes: nothing written. */
VL_EXPORT void PadDeltas(const float *inp_deltas, float deltas[21][21][2], int DX, int DY);

/* Resamples inpImg through the record into outImg (a different plane); positions outside the
 * image take the smoothed border. Returns 1; -1, -4, -5. */
VL_EXPORT int BicubMatcher(const float *inpImg, float *outImg, const float *inp_deltas, int Sx,
                           int Sy);

/* The resampling of BicubMatcher with its smoothed perimeter (2 * (Sx + Sy) floats) and padded
 * grid; does nothing for a plane outside the size limits. */
VL_EXPORT void BicubMatchInner(const float *LPFperimeter, const float *inpImg, float *outImg,
                               float deltas[21][21][2], int Sx, int Sy);

/* Catmull-Rom curve through x0 (t = 0) and x1 (t = 1). */
VL_EXPORT float hermite4(float frac_pos, float xm1, float x0, float x1, float x2);

/* Bicubic value at Pixels + (offsx, offsy) from the 4 x 4 neighbourhood (rows and columns -1..2,
 * row stride Sxd). */
VL_EXPORT float pixelBicubInterp(const float *Pixels, float offsx, float offsy, int Sxd);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_DEFRINGE_H */
