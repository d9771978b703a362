// Inside the lens-correction unit: the resampling and crop step apart from lensfun, so that it
// can be driven by any mapping of output pixels to source positions.
#pragma once

#include <lensfun.h>

#include <functional>
#include <memory>

struct LensDatabaseDeleter {
  void operator()(lfDatabase *db) const { lf_db_destroy(db); }
};
using LensDatabase = std::unique_ptr<lfDatabase, LensDatabaseDeleter>;

// The lens database the settings name (the installed one unless a folder is given); null when
// none could be loaded.
LensDatabase loadLensDatabase();

// Fills coords with the source position (x, y pairs, width of them) of each pixel of output row y.
using LensRowMap = std::function<void(int y, float *coords)>;

// Whether an interleaved RGB image of *w x *h pixels, row stride *row samples and bps bits per
// sample can be corrected from in into out (distinct buffers of the input's size and stride).
bool lensImageUsable(const int *w, const int *h, const int *row, int bps, const void *in, const void *out);

// Resamples in through map into out (bilinear; white where the source lies outside), crops the
// white border and packs the rows at the new stride (3 x width, rounded up to a multiple of 4
// samples when alignRowStride is set). 1 with the new size and stride in *w, *h, *row; -4 or
// -106 (unusable image) otherwise.
int correctThroughMap(const LensRowMap &map, int *w, int *h, int *row, int alignRowStride, int bps, const void *in,
                      void *out);
