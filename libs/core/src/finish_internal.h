// Internal to vantelo-core: the band kernels, thread bodies and band records of the finishing
// touch (get_hsl, post_adj), visible to the tests.
#pragma once

// What every band record holds: the image's frame, the band's index among bandCount bands, and
// the band kernel's result (written by the thread body).
struct band_record {
  int width, height, spp, isBGR, rowStride, bps;
  int band, bandCount;
  int result;
};

// One band of get_hsl: the image and H,S,L pointers address the whole buffers; the thread body
// finds its rows from the band index and count.
struct get_hsl_data : band_record {
  unsigned char *hslMap;
  const void *image;
};

struct post_adj_data : band_record {
  const unsigned short *contrastLUT;
  const float *saturationLUT;
  const float *sharpenParams;
  unsigned char *hslMap;
  void *image;
};

// Rows a post_adj band reads (its tile: rowInImage .. rowInImage + hTile - 1) and writes (tile
// rows startRowInTile .. endRowInTile - 1). The tile reaches (int)(2 radius) + 1 rows beyond the
// written ones, cut at the image's first and last rows, so that the blur of every written row
// sees the same taps as in one band over the whole image.
struct PostAdjTile {
  int rowInImage, startRowInTile, endRowInTile, hTile;
};
PostAdjTile post_adj_tile(int height, float radius, int band, int bandCount);

// Band kernels; the pointers address the first row of the band or tile.
int get_hsl_orig(int width, int rows, int spp, int isBGR, int rowStride, int bps, const void *image,
                 unsigned char *hslMap);
int post_adj_orig(int width, int hTile, int startRowInTile, int endRowInTile, int spp, int isBGR,
                  int rowStride, int bps, const unsigned short *contrastLUT, const float *saturationLUT,
                  const float *sharpenParams, unsigned char *hslMap, void *image);
void *get_hsl_threaded(void *record);
void *post_adj_threaded(void *record);
