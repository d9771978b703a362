/*
 * vantelo-core: core imaging library of Vantelo.
 *
 * Flat C interface: sizes, strides, sample counts and bit depths are separate ints, results
 * are int codes, nothing is thrown, and the caller owns every buffer it passes.
 *
 * Result codes: >= 0 success (often a count, 1, or a row count); -1 cannot open, bad argument
 * or cancelled; -2 bad format, unsupported depth, write failure or thread start failure;
 * -3 bad dimensions or magic, temporary-file read failure; -4 out of memory; -5 image too small
 * or unsupported depth pair.
 */
#ifndef VANTELO_CORE_H
#define VANTELO_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(VANTELO_BUILDING_LIBRARY)
#define VL_EXPORT __attribute__((visibility("default")))
#else
#define VL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Shared types ------------------------------------------------------------------------ */

enum vl_result {
  VL_OK = 0,
  VL_ERR_ARG = -1,      /* cannot open, bad argument or cancelled */
  VL_ERR_FORMAT = -2,   /* bad format, unsupported depth, write or thread failure */
  VL_ERR_DIM = -3,      /* bad dimensions or magic, temporary-file read failure */
  VL_ERR_MEMORY = -4,   /* out of memory */
  VL_ERR_SMALL = -5     /* image too small or unsupported depth pair */
};

/* Progress of a long operation, 0..1; the callee sets *cancel non-zero to ask for a stop. */
typedef void (*ProgressCallback)(float fraction, int *cancel);

/* Geometry and depth of an image handed to a library (passed by value). Strides in samples. */
typedef struct dim_param_struct {
  int32_t wImage;
  int32_t hImage;
  int32_t spp;
  int32_t bpsIn;
  int32_t bpsOut;
  int32_t rowIn;
  int32_t rowOut;
  int32_t isBGR;
  int32_t colorPlanes;
  int32_t pluginPS;
} dim_param_struct;

/* Threading and out-of-core options (passed by value); the paths belong to the caller. */
typedef struct optim_param_struct {
  int32_t nbProc;
  int32_t readFromDisk;
  int32_t methodType;
  char *sourceFile;
  char *tempFile0;
  char *tempFile1;
  char *tempFile2;
  char *tempFile3;
  char *tempFile4;
  char *tempFile5;
} optim_param_struct;

/* ---- Library frame: progress, work division and utilities -------------------------------- */

/* 1 when there is no callback or the callee did not ask to stop, 0 when it did. */
VL_EXPORT int progress(ProgressCallback cb, float amount);

/* Cuts [start, end) into nThreads consecutive slices and runs fn once per slice on a copy of
 * templateRecord whose first four ints are (slice index, on-own-thread flag, slice start, slice
 * end); each slice on its own joinable thread, joined before return. nThreads <= 0 counts as 1
 * and more than 32 as 32. */
VL_EXPORT void DivideWork(int start, int end, int nThreads, void *(*fn)(void *),
                          void *templateRecord, size_t recordSize);

/* @@SECTION frame (utilities, byte order, buffers, files) */
/* @@END frame */

/* @@SECTION radiance (Radiance RGBE reading and writing, exp_lut) */
/* @@END radiance */

/* @@SECTION exposure (exposure values, bracket ordering, HDR merge, ghost detection) */
/* @@END exposure */

/* @@SECTION colour (Mersenne twister, kelvin2XYZ, HSL) */
/* @@END colour */

/* @@SECTION buffers (conversion, copying, resampling, pyramids, rotation, cropping) */
/* @@END buffers */

/* @@SECTION files (PSD, float TIFF, BMP) */
/* @@END files */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_CORE_H */
