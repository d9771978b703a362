// Lens geometry correction of the command-line program: looks a photo's camera and lens up in
// the lensfun database, lists candidate lenses, and corrects barrel and pincushion distortion of
// an interleaved RGB image with one of them, cropping away the white border the correction
// leaves.
//
// Outcomes travel as text lines: "OK..." or "ERR: <code> ...". The codes:
//   1 done; -4 out of memory; -100 lensfun made no modifier; -101 not 3 samples per pixel;
//   -102 the position names the separator; -103 no lens database; -104 unknown camera;
//   -105 position beyond the list; -106 unusable image or position (size, stride, depth, buffers).
#pragma once

#include <string>
#include <vector>

struct lfCamera;
struct lfLens;

// Settings of the unit, shared by the whole process (the program runs one lookup at a time).
struct LensCorrectionSettings {
  // The metadata tool asked for the lens identification when the camera's lens text names no
  // calibrated lens. Empty: never asked.
  std::string exifToolPath = "/usr/bin/exiftool";
  // Longest wait for the tool, in milliseconds; a tool still running then is stopped and its
  // answer ignored.
  int exifToolTimeoutMs = 30000;
  // Folder of lensfun XML files to load instead of the installed database (empty: installed).
  std::string databaseDir;
};
LensCorrectionSettings &lensCorrectionSettings();

enum {
  kLensErrNoMemory = -4,
  kLensErrNoModifier = -100,
  kLensErrSamplesPerPixel = -101,
  kLensErrSeparator = -102,
  kLensErrNoDatabase = -103,
  kLensErrNoCamera = -104,
  kLensErrBeyondList = -105,
  kLensErrBadArguments = -106,
};

// The candidate list of a photo written into lensStrings: every line as two lower-case hex
// digits per byte and a NUL, then one more NUL. *lensStringLen is the capacity in bytes on entry
// and the number of bytes written on return. Entries that do not fit are written empty (one
// NUL); when not even that fits the list is cut short, so nothing is written beyond the capacity
// and the closing NUL always lies inside it. Returns 1, 0 when the capacity is 2 bytes or less
// (the buffer is then zero-filled) or the buffer is missing, -4 when memory ran out (the buffer
// is then zero-filled over its capacity).
int getMatchingLenses(const char *fileName, const char *model, const char *lensInfo, float aperture,
                      float focalLength, char *lensStrings, int *lensStringLen);

// Corrects imageIn into imageOut (same size and stride as the input) with the lens at list
// position lensNum. dimensions: {width, height, row stride in samples} in, the cropped result's
// on success (unchanged on failure). Returns 1 on success or a negative code above.
int lensCorrectionWithLens(const char *fileName, const char *model, const char *lensInfo, float aperture,
                           float focalLength, int lensNum, int *dimensions, int alignRowStride, int spp, int bps,
                           const void *imageIn, void *imageOut);

// The shared lookup. lensNum < 0: the candidate list (status line, exact matches, "-", the
// compatible lenses). Otherwise the one outcome line of correcting with lens lensNum.
std::vector<std::string> getOrProcessWithMatchingLensesImpl(const char *fileName, const char *model,
                                                            const char *lensInfo, float aperture, float focalLength,
                                                            int lensNum, int *width, int *height, int *row,
                                                            int alignRowStride, int spp, int bps, const void *imageIn,
                                                            void *imageOut);

// Corrects with one camera and lens: 1, -4, -100, -101 or -106. On success *w, *h, *row hold the
// cropped size and its packed stride.
int processImage(const lfCamera *cam, const lfLens *lens, int *w, int *h, int *row, int alignRowStride, int spp,
                 int bps, float photoAperture, float photoFocalLen, const void *inImage, void *outImage);

// The lens identification the metadata tool reports for fileName (its last "Lens ID" line),
// copied into lensName (at most lensNameLen - 1 characters, NUL-terminated). 1 when found, else 0.
int getLensName(const char *fileName, char *lensName, int lensNameLen);

// Two lower-case hex digits per byte of srcPtr and a NUL. limit < 0: no limit; otherwise at most
// limit bytes are written, the NUL included (whole digit pairs only).
void copyToHexBytes(char *destPtr, const char *srcPtr, int limit);

// One pixel of a row-planar RGBE row: the mantissas at posit, t1 + posit and t2 + posit scaled by
// lutE[e], e being the exponent at t3 + posit (all 0 when e is 0). Returns e.
int rgbe2float(const unsigned char *rgbe, const float *lutE, int t1, int t2, int t3, int posit, float *frgb);
