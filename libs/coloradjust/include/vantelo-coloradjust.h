/*
 * vantelo-coloradjust: per-colour adjustments of rendered pictures and the blend of a result with
 * its source exposures.
 *
 * Settings come as blocks of 60 floats laid out as the tone-mapping settings (tmParam). This
 * library reads these slots of a block, all neutral at 0:
 *
 *   [21]..[28]  saturation of the colours red, orange, yellow, green, aqua, blue, purple,
 *               magenta (hue centres 0, 30, 60, 120, 180, 240, 270, 300 degrees): -100 turns that
 *               colour grey, +100 doubles its distance from grey. Between two centres a setting
 *               fades smoothly into its neighbour's.
 *   [31]..[38]  warmth of the same eight colours: positive values turn the hue towards orange
 *               (30 degrees), negative values towards azure (210 degrees), by up to 30 degrees at
 *               +-100 and never past that pole.
 *   [41]..[48]  brightness of the same eight colours: the colour's value is multiplied by
 *               1 + 0.5 * v / 100 (0.5 .. 1.5), in proportion to its saturation, so greys never
 *               change.
 *   [51]        blending opacity, 0..100 %: how much of the source exposures replaces the
 *               result in vl_blend (0 or less: no blending).
 *   [52]        blend with EV: the exposure, in EV relative to the sources' reference, that
 *               vl_blend mixes in; between two sources it mixes both by distance.
 *   [55]        number of selection blocks that follow block 0 (only with a selection map).
 * and for the global colour finish of vl_adjust_colors with method 4 (range -10..10):
 *   [8] brightness (a tone curve x^(2^(-b/20)) on each channel: positive brightens the midtones),
 *   [12] colour temperature (the daylight colour of 6500 - 260 t kelvin, luminance kept),
 *   [13] saturation (distance from grey times 1 + 0.1 s).
 * Values outside the ranges are held to them; NaN counts as 0.
 *
 * Selection map (localAdjustmentMap): two bytes per pixel in row order, the weight (0..255) and
 * the selection index (255: none). A pixel with weight byte w > 0 and index k takes the result of
 * block k+1 by (w + 1)/256 and the result of block 0 by the rest; an index beyond the last
 * selection uses the last one. Only the blocks up to the largest index used in the map are read.
 */
#ifndef VANTELO_COLORADJUST_H
#define VANTELO_COLORADJUST_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 2 when the block asks for a per-colour adjustment (any of [21]..[28], [31]..[38], [41]..[48]
 * non-zero); 1 when it asks only for the method's global colour settings (method 1: [2], [8],
 * [12]; 2: [0], [12], [13]; 3 and 4: [8], [12], [13]); 0 otherwise, or for a NULL block. */
VL_EXPORT int has_color_param(int method, float *params);

/* Per-hue tables of one block for lutSize hue steps (hue index h stands for hue h / (lutSize - 1),
 * the scale of rgb2hsv_norm; callers index with (int)(hue * (lutSize - 1))):
 *   saturationAndHueAdjustmentLUT: lutSize * 3 floats, for each hue index the positions (0..1
 *     before a saturation boost) of red, green and blue between the smallest and largest channel
 *     of the adjusted colour; with neutral settings the positions of that hue itself;
 *   brightnessAdjustmentsCurve: lutSize floats, half of the brightness factor (0.5: none).
 * Both are always filled. nbColours must be 8. globalSaturation, globalTemperature and
 * globalBrightness (each may be NULL) receive the block's global colour slots of the method.
 * Returns 1 when the brightness curve is not neutral, 0 when it is, -1 on a bad argument. */
VL_EXPORT int getColorAdjustmentLUTs(int method, float *params, int lutSize, int nbColours,
                                     float *globalSaturation, float *globalTemperature,
                                     float *globalBrightness, float *saturationAndHueAdjustmentLUT,
                                     float *brightnessAdjustmentsCurve);

/* Red, green, blue in 0..1 to hue (0..1, 1 = 360 degrees, red 0), saturation (max - min)/max
 * (0 for black) and value max. Returns 1. */
VL_EXPORT int rgb2hsv_norm(float *rgb, float *hsv);

/* Applies in place to an interleaved 8- or 16-bit picture (dim: wImage, hImage, spp >= 3,
 * bpsOut, rowOut in samples, isBGR) the colour settings of block 0 of tmParam, and of the
 * selection blocks where localAdjustmentMap (or NULL) names them: for method 4 the global
 * brightness, temperature and saturation ([8], [12], [13]) and the per-colour slots; for the
 * other methods, whose renderers apply their own global colour settings, the per-colour slots
 * only. reserved must be 0. Runs on nbProc threads (held to 1..32).
 * Returns hImage, -1 bad argument, -2 bpsOut not 8 or 16, -4 out of memory (image unchanged). */
VL_EXPORT int vl_adjust_colors(int nbProc, dim_param_struct dim, int reserved, int method,
                               float *tmParam, unsigned char *localAdjustmentMap, unsigned char *image);

/* Blends the result picture in place with its numSources source exposures as tmParam [51] and
 * [52] ask (see above): result = (1 - o) * result + o * source mix, o = [51] / 100.
 * sources: numSources images back to back, each hImage rows of rowIn samples at bpsIn (8/16)
 * bits; result: hImage rows of rowOut samples at bpsOut (8/16) bits; both spp samples per pixel
 * (isBGR only needs to agree between the two). photoEVs: the sources' EVs, or NULL (then the
 * middle source is used). map is not read (callers pass NULL). Runs on nbProc threads.
 * Returns 1 when blended, 0 when [51] asks for no blending (result unchanged), -1 bad argument,
 * -2 unsupported depth. */
VL_EXPORT int vl_blend(int nbProc, int numSources, float *tmParam, float *photoEVs, unsigned char *map,
                       unsigned char *sources, dim_param_struct dim, unsigned char *result);

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_COLORADJUST_H */
