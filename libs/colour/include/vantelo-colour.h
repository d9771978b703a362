/*
 * vantelo-colour: colour-managed 24-bit display bitmaps of image regions, for the image views.
 *
 * Flat C interface: sizes, strides and origins are separate ints, results are int codes (see
 * vantelo-core.h), nothing is thrown, and the caller owns every buffer it passes.
 *
 * Display bitmap: viewHeight rows of bitmapRowStride bytes, 3 bytes per pixel from the row start;
 * the background is 196 in every byte. Byte order: blue, green, red for RGBE images; for
 * interleaved images the image's first three samples in their own order (a fourth sample, alpha,
 * is dropped), or the one grey sample repeated three times.
 *
 * Images:
 *  - interleaved 8-bit: imageRowStride in bytes; interleaved 16-bit: imageRowStride in samples,
 *    samples little-endian, only the high byte is shown. 1, 3 or 4 samples per pixel.
 *  - row-planar RGBE (selected by a non-null expLUT): rows of 4 * imageWidth bytes (all red
 *    mantissas, then green, blue and the exponents); imageRowStride is not used. A channel shows
 *    mantissa * expLUT[exponent] * 128 / exposure (factor 1 when exposure <= 0), clamped to
 *    0..255 and truncated, so a pixel whose value equals exposure shows as 128 exactly; exponent
 *    0 is black.
 *  - multiplyTable: 65536 bytes, entry a * 256 + b = (a * b) >> 8; every scaled copy mixes through
 *    it (8-bit bilinear weights).
 *  - expLUT: 256 floats (callers pass 2^(i - 128)).
 *
 * View geometry: the view is viewWidth x viewHeight bitmap pixels whose top left shows the point
 * (viewX, viewY) of the image scaled by `scale` (bitmap pixels per image pixel); image pixels
 * outside the image are not drawn. Origins are not negative.
 *
 * Colour management: profileData/profileLength is the image's embedded ICC profile and
 * outputProfilePath the display profile file; the bitmap is converted in place, blue-green-red
 * to blue-green-red, relative colorimetric, through LittleCMS 2. No conversion is asked for (and
 * none is done) unless profileData is not null, profileLength > 0 and the path is not empty.
 *
 * Results: 1 on success;
 *   -1  a null buffer, a negative origin, or a scale that is not a finite positive number with a
 *       finite inverse;
 *   -2  samples per pixel other than 1, 3 or 4, bits per sample other than 8 or 16; or the
 *       colour conversion could not be made (a profile unreadable, no transform between them):
 *       the bitmap then holds the region drawn but not converted;
 *   -3  a negative view size, an image side not in 1 .. 2^24, bitmapRowStride below
 *       3 * viewWidth, imageRowStride below samplesPerPixel * imageWidth;
 *   -4  out of memory.
 * A call refused for its arguments (-1, -3, or -2 for the sample layout) leaves the bitmap
 * untouched.
 *
 * Some routines print a trace line on standard output (the scaled 8-bit copy, the colour
 * conversion); see each routine.
 */
#ifndef VANTELO_COLOUR_H
#define VANTELO_COLOUR_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION display (display bitmaps: 1:1 and scaled copies, RGBE exposure, colour management) */

/* Draws the view into bitmap, reusing what an earlier call left there when the view scrolled.
 * scale 1: a 1:1 copy of the whole view (RGBE when expLUT is not null, otherwise interleaved and
 * colour managed); the bitmap is cleared first and the previous origin plays no part.
 * Other scales: when the origin moved from (previousX, previousY) by less than the view along y
 * (or, with no vertical move, along x), the rows (columns) that stay visible are moved and only
 * the uncovered strip is cleared and drawn; a move along both axes applies the vertical one only.
 * Otherwise the whole bitmap is cleared and drawn. multiplyTable is needed for scales other
 * than 1. Returns 1 or a negative code (see above). */
VL_EXPORT int copyScaledBitmapFromBufferOptimized(
    int viewWidth, int viewHeight, int imageWidth, int imageHeight, int bitmapRowStride,
    int imageRowStride, float scale, float exposure, int samplesPerPixel, int bitsPerSample,
    int previousX, int previousY, int viewX, int viewY, unsigned char *bitmap,
    const unsigned char *image, const unsigned char *multiplyTable, const float *expLUT,
    const unsigned char *profileData, int profileLength, const char *outputProfilePath);

/* The whole image at scale 1 into a bottom-up bitmap (width x height view and image): the
 * 1:1 copy above, then rows i and height - 1 - i swapped. Returns height / 2; a negative code
 * from the copy (the bitmap is then not flipped); -4 when the row for the swap cannot be
 * allocated (the bitmap is drawn but not flipped). */
VL_EXPORT int createDibDrawableBitmap(int width, int height, int imageRowStride,
                                      int bitmapRowStride, int samplesPerPixel, int bitsPerSample,
                                      float exposure, const unsigned char *multiplyTable,
                                      const float *expLUT, const unsigned char *profileData,
                                      int profileLength, const char *outputProfilePath,
                                      const unsigned char *image, unsigned char *bitmap);

/* ---- 1:1 copies: the bitmap (viewHeight x bitmapRowStride bytes) is cleared, then the region
 * from (viewX, viewY) is copied. Return 1 or a negative code. */

/* Interleaved 8- or 16-bit image (bitsPerSample 16 selects 16-bit). */
VL_EXPORT int copyBitmapParts(int viewWidth, int viewHeight, int imageWidth, int imageHeight,
                              int viewX, int viewY, int bitmapRowStride, int imageRowStride,
                              int samplesPerPixel, int bitsPerSample, unsigned char *bitmap,
                              const unsigned char *image);
VL_EXPORT int copyBitmapParts8Bits(int viewWidth, int viewHeight, int imageWidth,
                                   int imageHeight, int viewX, int viewY, int bitmapRowStride,
                                   int imageRowStride, int samplesPerPixel, unsigned char *bitmap,
                                   const unsigned char *image);
VL_EXPORT int copyBitmapParts16Bits(int viewWidth, int viewHeight, int imageWidth,
                                    int imageHeight, int viewX, int viewY, int bitmapRowStride,
                                    int imageRowStride, int samplesPerPixel,
                                    unsigned char *bitmap, const unsigned char *image);
/* copyBitmapParts, then the whole view converted through the profiles. */
VL_EXPORT int copyBitmapPartsColorManaged(int viewWidth, int viewHeight, int imageWidth,
                                          int imageHeight, int viewX, int viewY,
                                          int bitmapRowStride, int imageRowStride,
                                          int samplesPerPixel, int bitsPerSample,
                                          unsigned char *bitmap, const unsigned char *image,
                                          const unsigned char *profileData, int profileLength,
                                          const char *outputProfilePath);
/* Row-planar RGBE image shown with the exposure. */
VL_EXPORT int copyBitmapPartsHdr(int viewWidth, int viewHeight, int imageWidth, int imageHeight,
                                 int viewX, int viewY, float exposure, int bitmapRowStride,
                                 int imageRowStride, unsigned char *bitmap,
                                 const unsigned char *image, const float *expLUT);

/* ---- Scaled copies: bilinear in 8-bit fixed point through multiplyTable. They draw
 * min(imageWidth * scale - viewX, viewWidth) columns and the like number of rows and do not
 * clear the bitmap. Return 1 or a negative code. */

VL_EXPORT int copyScaledBitmapFromBuffer(int viewWidth, int viewHeight, int imageWidth,
                                         int imageHeight, int bitmapRowStride,
                                         int imageRowStride, float scale, int samplesPerPixel,
                                         int bitsPerSample, int viewX, int viewY,
                                         unsigned char *bitmap, const unsigned char *image,
                                         const unsigned char *multiplyTable);
/* Prints "bm=<bitmapRowStride>,bf=<imageRowStride>,spp=<samplesPerPixel>" on standard output. */
VL_EXPORT int copyScaledBitmapFromBuffer8bits(int viewWidth, int viewHeight, int imageWidth,
                                              int imageHeight, int bitmapRowStride,
                                              int imageRowStride, float scale,
                                              int samplesPerPixel, int viewX, int viewY,
                                              unsigned char *bitmap, const unsigned char *image,
                                              const unsigned char *multiplyTable);
VL_EXPORT int copyScaledBitmapFromBuffer16bits(int viewWidth, int viewHeight, int imageWidth,
                                               int imageHeight, int bitmapRowStride,
                                               int imageRowStride, float scale,
                                               int samplesPerPixel, int viewX, int viewY,
                                               unsigned char *bitmap, const unsigned char *image,
                                               const unsigned char *multiplyTable);
/* copyScaledBitmapFromBuffer, then the view it was given converted through the profiles. */
VL_EXPORT int copyScaledBitmapFromBufferColorManaged(
    int viewWidth, int viewHeight, int imageWidth, int imageHeight, int bitmapRowStride,
    int imageRowStride, float scale, int samplesPerPixel, int bitsPerSample, int viewX, int viewY,
    unsigned char *bitmap, const unsigned char *image, const unsigned char *multiplyTable,
    const unsigned char *profileData, int profileLength, const char *outputProfilePath);
/* Row-planar RGBE image shown with the exposure, mixed like an 8-bit image of its display
 * values. */
VL_EXPORT int copyScaledBitmapFromBufferHdr(int viewWidth, int viewHeight, int imageWidth,
                                            int imageHeight, int bitmapRowStride,
                                            int imageRowStride, float scale, float exposure,
                                            int viewX, int viewY, unsigned char *bitmap,
                                            const unsigned char *image,
                                            const unsigned char *multiplyTable,
                                            const float *expLUT);

/* Older scaled copies of 3-sample 8-bit images, kept for comparison: the bitmap cleared first
 * (all but SlightlyOptimized); weights as double fractions (UnOptimized, SlightlyOptimized),
 * 8-bit weights with products shifted right by 8 (Test) or through multiplyTable (Test2); the
 * lower (right) neighbour is used only while the row (column) is below the number drawn and
 * inside the image. */
VL_EXPORT int copyScaledBitmapFromBufferUnOptimized(int viewWidth, int viewHeight,
                                                    int imageWidth, int imageHeight,
                                                    int bitmapRowStride, int imageRowStride,
                                                    float scale, int viewX, int viewY,
                                                    unsigned char *bitmap,
                                                    const unsigned char *image);
VL_EXPORT int copyScaledBitmapFromBufferTest(int viewWidth, int viewHeight, int imageWidth,
                                             int imageHeight, int bitmapRowStride,
                                             int imageRowStride, float scale, int viewX,
                                             int viewY, unsigned char *bitmap,
                                             const unsigned char *image);
VL_EXPORT int copyScaledBitmapFromBufferTest2(int viewWidth, int viewHeight, int imageWidth,
                                              int imageHeight, int bitmapRowStride,
                                              int imageRowStride, float scale, int viewX,
                                              int viewY, unsigned char *bitmap,
                                              const unsigned char *image,
                                              const unsigned char *multiplyTable);
VL_EXPORT int copyScaledBitmapFromBufferSlightlyOptimized(int viewWidth, int viewHeight,
                                                          int imageWidth, int imageHeight,
                                                          int bitmapRowStride, int imageRowStride,
                                                          float scale, int viewX, int viewY,
                                                          unsigned char *bitmap,
                                                          const unsigned char *image);

/* ---- Pieces ---- */

/* The display values of the RGBE pixel whose red mantissa is at rgbe + position (green, blue
 * and exponent at the given offsets from it), packed as red << 24 | green << 16 | blue << 8
 * (read it back as an unsigned 32-bit value); 0 for exponent 0 or a null pointer. */
VL_EXPORT int getHdrPixels(int position, int greenOffset, int blueOffset, int exponentOffset,
                           float exposure, const unsigned char *rgbe, const float *expLUT);

/* Converts rows x width 3-byte blue-green-red pixels (rows rowStride bytes apart) from input to
 * output (may be the same buffer) through the embedded profile and the display profile file.
 * Nothing is done, and 1 returned, when no conversion is asked for or samplesPerPixel is not 3.
 * Prints "In profile auth for" (no newline) on standard output when it converts. Returns 1;
 * -1 / -3 for bad buffers or sizes; -2 when a profile cannot be read or no transform links them
 * (output untouched). */
VL_EXPORT int transformThruColorProfile(int width, int rows, int samplesPerPixel, int rowStride,
                                        unsigned char *output, const unsigned char *input,
                                        const unsigned char *profileData, int profileLength,
                                        const char *outputProfilePath);

/* Sets rows * rowStride bytes of bitmap to 196 (nothing for a null bitmap or a size <= 0). */
VL_EXPORT void clearBitmap(int rows, int rowStride, unsigned char *bitmap);

/* Trace hook of the routines: prints nothing. */
VL_EXPORT void printfj(const char *format, ...);

/* @@END display */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_COLOUR_H */
