// Internal to vantelo-deghost (not exported).
#pragma once

// Luminance statistics of a row-planar RGBE image at the library's scale (256 times the file's):
// per pixel with an exponent byte E > 0, Y = ((54 R + 183 G + 19 B) >> 8) x 2^(E - 128). The mean
// takes every such pixel; the maximum those with 51 <= E <= 199; the minimum those of them with
// Y > 1e-7. Start values: minimum 1e11, maximum 0; the mean is 0 without any such pixel.
void hdrMinMax(int iMax, int jMax, const unsigned char *rgbe, float *pixMin, float *pixMax, float *pixMoy);
