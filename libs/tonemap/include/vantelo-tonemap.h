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

/* ---- Records, settings blocks and input conversion ----
 *
 * tmParam: blocks of 60 floats. Block 0 holds the method's settings; with a selection map
 * (localAdjustmentMap: two bytes per pixel in row order, the weight 0..255 then the selection
 * index, 255 = none) blocks 1..[55] hold the settings of the selections. Only the blocks up to
 * the largest selection index the map uses (and at most 255) are read. [56]/[57] restrict the
 * rendering to columns [56] .. [57]-1 (other output pixels are left as they are).
 * nbProc of optim_param_struct is held to 1..32 by every entry.
 * Planar output (dim colorPlanes 3): three tightly packed w x h planes, red, green, blue; the
 * output buffer must then hold w * h * spp samples. */

/* Reset the records: all zero / NULL, except dim spp = 3 and bpsIn = bpsOut = 8. */
VL_EXPORT void init_optim_param(optim_param_struct *optimParam);
VL_EXPORT void init_dim_param(dim_param_struct *dimParam);

/* Default settings of a method (1..4 tone mapping, 10..15 fusion) into 60 floats; docType 0
 * for an HDR source, 1 or 2 for a 16- or 8-bit photograph. Returns 0 (-1 for NULL). */
VL_EXPORT int tmparam_default(int tmMethod, int docType, float *tmParam);

/* Linearisation curve of taille entries (256 for 8-bit, 65536 for 16-bit samples): gamma 2.2
 * when linear <= 0, else 1; values on the 0..taille-1 scale, courbe[0] = courbe[1].
 * Returns taille (0 when taille < 2). */
VL_EXPORT int camcurve(int linear, int taille, float *courbe);

/* 8/16-bit interleaved photograph (rowStride in samples) into row-planar RGBE (4*w*h bytes)
 * through courbe; near-black and near-white pixels become greys of the darkest and brightest
 * mid-range luminance. Returns hImage, -1 bad argument. */
VL_EXPORT int convert_to_rgbe(int bpsIn, int wImage, int hImage, int spp, int rowStride, int isBGR,
                              float *courbe, unsigned char *image, unsigned char *rgbe);

/* Reads a Radiance file of infos[0] x infos[1] pixels into row-planar RGBE; returns the rows
 * read or the reader's negative code. */
VL_EXPORT int decomp_rle(const char *filename, int *infos, unsigned char *rgbe);

/* Interleaved 8/16-bit output (rows packed at w*spp samples) rearranged in place into three
 * planes, using work (w*h*spp samples) as scratch. Returns hImage, 0 for other depths. */
VL_EXPORT int rgb_interleaved2color_planes(dim_param_struct dimParam, char *work, unsigned char *outImage);

/* Natural log of the Rec. 709 luminance of every pixel into outLogLum (w*h floats); docType 0
 * float, 1 16-bit, 2 8-bit samples (the latter through camCurve). lumParam[0] geometric mean,
 * [1] maximum / [0], [2] minimum. Returns the count of pixels with positive luminance (with
 * none the record is left as it was). */
VL_EXPORT int get_log_lum(int docType, int wImage, int hImage, int spp, int rowStride, float *lumParam,
                          float *camCurve, float *inImage, float *outLogLum);

/* Slider position <-> parameter: round(100 (fparam/200000)^invPower) and
 * round(200000 (valClip/100)^valPower); a fraction of exactly .5 rounds down. */
VL_EXPORT int param2slider(float fparam, double invPower);
VL_EXPORT int slider2param(int valClip, double valPower);

/* Nearest-sample quick view (qvW x qvH) of a row-planar RGBE (docType 0) or 16-bit interleaved
 * (docType 1) image; extract_zoom copies the qvW x qvH window at (iPosit, jPosit) one to one,
 * writing black where the window leaves the image. Return qvH; -1 a size below 5; 0 other
 * docTypes. */
VL_EXPORT int extract_qv(int docType, int w, int h, int spp, int rowIn, int rowOut, int qvW, int qvH,
                         unsigned char *image, unsigned char *qvImage);
VL_EXPORT int extract_zoom(int docType, int w, int h, int spp, int rowIn, int rowOut, int qvW, int qvH,
                           int iPosit, int jPosit, unsigned char *image, unsigned char *zoomImage);

/* Copies taille bytes; returns 1. */
VL_EXPORT int copie_mem(unsigned char *source, int taille, unsigned char *dest);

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
/* Vedu Veduvivodu. Settings: [0] brightness, [1] tonal range compression, [2] contrast
 * adaptation, [12] colour temperature, [13] saturation (each -10..10), [3] white point and [4]
 * black point (0..10); selections: [0], [12], [13] of their blocks. lumParam from logMinMaxMoy.
 * Input: row-planar RGBE with expLUT = exp_lut(table, -8), or interleaved floats (w*spp per
 * row) when dimParam.pluginPS is 10. Output: bpsOut 8 or 16, rowOut samples per row.
 * Returns the rows rendered; -5 lumParam[0] >= lumParam[1]; -4 out of memory; -2 a thread could
 * not start; -1 bad argument. */
VL_EXPORT int tm_simple(dim_param_struct dimParam, float *tmParam, unsigned char *localAdjustmentMap,
                        float *lumParam, float *expLUT, optim_param_struct optimParam, unsigned char *inImage,
                        unsigned char *outImage);
/* @@END vedu */

/* @@SECTION revi (front of the balance engine) */
/* Revi Ruzavivu through the balance engine (vantelo-balance). inImage: 8/16-bit interleaved or
 * row-planar RGBE (bpsIn 32); outImage: 8/16-bit interleaved (bpsOut, rowOut). colorSpace 0 sRGB,
 * 1 AdobeRGB98, 2 ProPhotoRGB. optimParam.methodType: 0 render (images whose major side exceeds
 * 2048 are first measured on a copy reduced to 1024 pixels on that side), 1 render with the
 * tonal floor and ceiling in tmParam[17]/[18], 9 measure only (writes [17]/[18], not outImage).
 * memProcessingWork (NULL, or hImage * rowOut bytes) keeps an 8-bit render for reuse:
 * tmParam[19] = 2 fills it, 1 skips the engine and reuses it (8-bit output only). The colour
 * settings ([8], [12], [13], per-colour slots, selections of localAdjustmentMap) are applied last.
 * Returns 1 after a render, 9 after a measure-only call; the engine's code (-1, -2, -4) when
 * measuring or rendering fails (a failed measurement leaves [17]/[18] as they were); -1 bad
 * argument; -4 out of memory in the colour stage. */
VL_EXPORT int vl_tm_balancer(dim_param_struct dimParamOrig, optim_param_struct optimParamOrig, int colorSpace,
                             float *tmParam, unsigned char *localAdjustmentMap, char *memProcessingWork,
                             unsigned char *inImage, unsigned char *outImage);
/* @@END revi */

/* @@SECTION dozevev (gradient-domain operator) */
/* Dozevev Urudiruz (method 1): large log-luminance gradients are attenuated over a Gaussian
 * pyramid, a Poisson equation is solved for the compressed luminance (conjugate gradients coarse
 * to fine in the slider lighting mode, [16] != 0; multigrid relaxation with the lighting-effect
 * buttons, [16] = 0, [5] the lighting level), and the result is mapped to 8 or 16 bits.
 *
 * Settings read (block 0): [0] luminosity, [1] strength, [2] saturation, [3] white point and
 * [4] black point (percent clipped, 0..10), [5] lighting level, [6] detail contrast, [7] micro
 * smoothing, [8] gamma, [9] highlights smoothing, [10] shadows smoothness, [11] shadows clipping,
 * [12] colour temperature, [13] highlights saturation, [14] shadows saturation, [15] 360 degree
 * panorama (left and right edges meet), [16] lighting mode, [17] smoothing (-10..10, iterations
 * of the solve), [18] solve precision, [19] reuse flag (1 redo only the colour stage from the map
 * kept by an earlier run with 2), [55]..[57] selections and column range; selections: [2], [8],
 * [12] of their blocks.
 *
 * docType: 0 row-planar RGBE (expLUT = exp_lut(table, -8)), or interleaved floats (rowIn floats
 * per row) when dimParam.pluginPS is 10; 1 16-bit and 2 8-bit interleaved photographs (camCurve of
 * camcurve(0, 65536 or 256)). Output: bpsOut 8 or 16 with rowOut samples per row.
 * lumParam: 11 floats, filled with the luminance statistics ([0] geometric mean, [1] maximum / [0],
 * [2] minimum, [3]..[6] log luminance at the median, quartile-like and white-point percentiles).
 * Any other non-zero pluginPS means the caller has put the log-luminance grid (w*h floats of ln
 * luminance, e.g. from get_log_lum) at tmWork + lenInternal[0] and lumParam[0..2] in place. */

/* Work memory of vl_tm_enhancer: *totalMemNeeded bytes (the caller allocates tmWork of that size,
 * zero-filled); lenInternal[0] = bytes of the first part, which is also all the work buffer a
 * disk-mode render needs (at least 6*w*h); lenInternal[1] = floats of the solve's pyramid.
 * lenInternal and totalMemNeeded may be NULL. Returns the number of levels of the solve (>= 1),
 * -1 for a bad argument. */
VL_EXPORT int mem4enhancer(int docType, dim_param_struct dim, float *tmParam, size_t *lenInternal,
                           size_t *totalMemNeeded);

/* Renders pSource (or, when pSource is NULL, the Radiance file optimParam.sourceFile) into the
 * first bytes of tmWork (bpsOut/8 * rowOut * h bytes). optimParam: nbProc threads (held to
 * 1..32); methodType 0 full resolution, 1 solve on a reduced image and refine (lighting-effect
 * buttons only; the slider mode always solves at full size), 9 size query (the reduced width and
 * height go to the first two ints of tmWork, the result is the number of reduced levels);
 * readFromDisk keeps the intermediate data in the caller's temporary files tempFile0..tempFile5
 * (opened "wb+"/"wb", left on disk: the caller creates them privately and removes them) and needs
 * the Radiance file, docType 0 and 16-bit three-sample output with rowOut = 3*w. callback gets
 * progress 0..1 (its cancel answer is not acted upon).
 * Returns the rows written (or the level count of a size query); -1 bad argument or temporary
 * file; -2 unsupported output format or thread failure; -4 out of memory; -5 empty clipped range;
 * -10 no input buffer and no source file; -11 source file without the .hdr extension; -12 work
 * too small for a file source; -400 tmWork NULL; the Radiance reader's code - 100; -150, -151,
 * -201, -202 temporary map file; -304, -305 map copies not allocated; other negative codes of the
 * stages. */
VL_EXPORT int vl_tm_enhancer(int docType, dim_param_struct dimParam, optim_param_struct optimParam,
                             float *tmParam, unsigned char *localAdjustmentMap, float *lumParam,
                             float *expLUT, float *camCurve, ProgressCallback callback, char *pSource,
                             char *tmWork);

/* Sizes of the stage pyramids of an iMax x jMax image for the settings tmParam (int64 dims[13];
 * [0] untouched): [1]..[4] the image size, [5] floats of the solve's pyramid with [7] x [8] its
 * coarsest level, [6] floats of the attenuation pyramid with [9] x [10] its coarsest level, [11]
 * the solve's levels, [12] the attenuation pyramid's further levels. Returns [11]; -1 when a side
 * is 9 or less (dims untouched). */
VL_EXPORT int tm_dim(int iMax, int jMax, float *tmParam, int64_t *dims);
/* @@END dozevev */

/* @@SECTION vavovave (local Laplacian operator) */
/* Vavovave Vavidavod (method 3): local contrast on the natural logarithm of luminance. Every
 * coefficient of a Laplacian pyramid of ln L is replaced by that of the image remapped around the
 * pixel's local mean (values within sigma of the mean kept, the others pulled towards it), taken
 * by interpolation between up to 8 pyramids precomputed around sampled intensities, or computed
 * directly on the coefficient's full-resolution footprint. The collapsed result is scaled between
 * a black and a white clip and rendered in colour.
 *
 * Settings (block 0): [0] strength, [1] tone compression, [2] lighting effect, [3] white clip and
 * [4] black clip (per cent of the pixels), [8] midtone, [9] luminance, [12] colour temperature,
 * [13] saturation, [15] 360 degree panorama (rows wrap), per-colour slots; [55]..[57] selections
 * and column range; selections: [8], [9], [12], [13] and per-colour slots of their blocks.
 * Working cells written back: [5], [7] (level weights of the last level), [10] (the sampling
 * interval control 0, 2 or 4; a negative [10] on entry asks for the direct computation of every
 * coefficient and is left as -1), [11] (scale of the 16-bit sampled pyramids) and [18] (estimated
 * dynamic range, read by the colour rendering; written by the sampled runs, kept by the caller
 * for direct and reuse runs). A run that cannot use sampled pyramids computes its coefficients
 * directly for that run only. Two concurrent calls need separate tmParam, tmWork and outImage. */

/* Rows of one reduce band (co_down_threaded): hCoarse is the band's coarse rows, hFine the whole
 * fine level's height, initFine/initCoarse the offsets of the band's first rows; the band's
 * border status follows from idxProc of nbProc bands. */
typedef struct co_down_data {
  int wFine, hFine, wCoarse, hCoarse, is360;
  size_t initFine, initCoarse;
  float *p32pyram;
  int idxProc, nbProc, retour;
} co_down_data;

/* One sampled pyramid computed on its own thread (co_precalculate_threaded). */
typedef struct co_precalculate_data {
  int wOrigImage, hOrigImage, levelMax;
  float *tmParam;
  int nb_proc_down;
  char *subPyramWork;
  float *origImage;
  float sampledG0;
  short *sampledLaplPyram;
  int idxProc, nbProc, retour;
} co_precalculate_data;

/* One row band of the colour rendering (co_final_threaded). */
typedef struct co_final_data {
  dim_param_struct dimParam;
  optim_param_struct optimParam;
  ProgressCallback co_finalCallback;
  float curProgressInit;
  int *arrNeedsSaturationOrHueAdjustment, *arrNeedsBrightnessAdjustment;
  float *saturationAndHueAdjustmentLUT, *brightnessAdjustmentsCurve;
  float *tmParam;
  unsigned char *localAdjustmentMap, *inImage;
  float *scaledMap;
  unsigned char *outImage;
  int idxProc, nbProc, retour;
} co_final_data;

/* Renders inImage (bpsIn 32: row-planar RGBE; 8 or 16: interleaved, rowIn samples per row) into
 * outImage (bpsOut 8 or 16, rowOut >= spp * w samples per row; only the three colour samples of a
 * pixel are written). Both sides of the image must be at least 2.
 * outImage must hold max(4 * w * h, rowOut * h * bpsOut / 8) bytes, plus lenPreallocatedMemory:
 * its first 4 * w * h bytes keep a float copy of ln L during the run, and the bytes behind the
 * output area (from that offset rounded up to 16) may lend the run its scratch
 * (mem4vavovave_vavidavod). tmWork (may be NULL): at least 4 * pyram_len2(w, h) bytes; the
 * pyramid of the run (unless the image is so small that its pyramid is longer), afterwards the
 * scaled map (w * h floats) at its start. isAlreadyMapped != 0 with tmWork: only the colour
 * rendering runs, from that map (same image, [18] of the run that made it).
 * optimParam.nbProc: threads (held to 1..32; readFromDisk != 0 runs on the calling thread).
 * callback gets progress 0..1 (a cancel answer is not acted upon).
 * Returns the rows rendered; -1 bad argument (or per-colour settings the colour tables refuse);
 * -2 bpsIn or bpsOut unsupported, -4 out of memory; -5 a side below 2; -101/-102 no usable
 * luminance. Besides the region and tmWork, a run allocates up to 8 sampled 16-bit pyramids
 * (2 * pyram_len2 bytes each) and, with several threads, one float pyramid per further
 * precalculation thread (4 * pyram_len2 bytes each, at most 7). */
VL_EXPORT int vl_tm_optimizer(dim_param_struct dimParam, optim_param_struct optimParam, ProgressCallback callback,
                              float *tmParam, unsigned char *localAdjustmentMap, int isAlreadyMapped, char *tmWork,
                              unsigned char *inImage, size_t lenPreallocatedMemory, unsigned char *outImage);

/* Bytes of the scratch region that vl_tm_optimizer can take from behind the output area (the
 * level image, the pyramid when tmWork is NULL, and the work pyramid). Returns 1; -1 for a NULL
 * pointer or a bad size (*lenMemToPreallocate = 0). nbProc is not read. */
VL_EXPORT int mem4vavovave_vavidavod(int nbProc, dim_param_struct dimParam, size_t *lenMemToPreallocate);

/* ln L (Rec. 709 luminance of the linearised input; RGBE through expLUT = exp_lut(t, -8)) of
 * every pixel with positive luminance into inPyram[j * w + i]; other values are left as they
 * are. Returns h; 0 for another bpsIn; -4 out of memory; -1 bad argument. */
VL_EXPORT int co_acquistion(dim_param_struct dimParam, float *expLUT, unsigned char *inImage, float *inPyram);

/* Pyramid steps on float levels stored back to back (level k + 1 of ceil(w/2) x ceil(h/2)).
 * co_down reduces the fine level at initFine into the coarse level at initCoarse (3 x 3
 * binomial kernel, missing taps dropped and the rest renormalised; is360 joins the left and
 * right edges) in up to nb_proc_down row bands of at least 100 rows. The coarse size must be the
 * halved fine size. Returns a row count (-1 bad argument). */
VL_EXPORT int co_down(int wFine, int hFine, int wCoarse, int hCoarse, int is360, int initFine, int initCoarse,
                      int nb_proc_down, float *p32pyram);
/* Band kernel: BorderStatus 0 first band, 1 last band of an odd fine height, 2 whole level,
 * 10 neither; hCoarse the band's rows, initFine/initCoarse the band's first rows. */
VL_EXPORT int co_down_orig(int wFine, int hFine, int wCoarse, int hCoarse, const int BorderStatus, int is360,
                           size_t initFine, size_t initCoarse, float *p32pyram);
VL_EXPORT void *co_down_threaded(void *threadData);
/* Expansion of the coarse image into the fine one. Returns hFine0 (-1 bad argument). */
VL_EXPORT int co_up(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int is360, float *pfSmall, float *pfBig);
/* diffImage = fineImage - expansion of coarseImage: bpsOut 32 floats; 16 signed 16-bit values
 * of d * ScaleToShort (truncated, held to -32767..32767); -1 only the position positOnlyOutput
 * into diffImage[0] (returns its row). Returns hFine0 (-1 bad argument). */
VL_EXPORT int co_diff(int wFine0, int hFine0, int wCoarse0, int hCoarse0, int bpsOut, int is360,
                      const float ScaleToShort, size_t positOnlyOutput, float *coarseImage, float *fineImage,
                      float *diffImage);
/* The 16-bit Laplacian pyramid (levels 0..levelMax-1, value * tmParam[11] / 32767) of origImage
 * remapped around sampledG0; subPyramWork: a float scratch pyramid of the image. */
VL_EXPORT int co_precalculate(int wOrigImage, int hOrigImage, int levelMax, float *tmParam, int nb_proc_down,
                              char *subPyramWork, float *origImage, float sampledG0, short *sampledLaplPyram);
VL_EXPORT void *co_precalculate_threaded(void *threadData);
/* Output Laplacian level levelCur (wCur x hCur) into localLapl (which holds the input's level on
 * entry), from the sampled pyramids or directly; tmParam[5]/[7] hold the level's weights. */
VL_EXPORT int co_process_level(int wOrigImage, int hOrigImage, int wCur, int hCur, int levelCur, float *tmParam,
                               const int NbSampled, float *sampledIntensities, size_t *positSampledPyrams,
                               short *sampledLaplPyrams, int nb_proc_down, char *subPyramWork, float *origImage,
                               size_t initFineGaussianPyram, float *gaussiansLevelCur, float *localLapl);

/* Sampled intensities (at most 8, ascending, into sampledGaussians) chosen on the densest stretch
 * of the log-luminance histogram of levels 0..LevelMax-1 of the Gaussian pyramid; writes the
 * estimated dynamic range (2.5..8.5) into tmParam[18] when LevelMax >= 2. Returns their count,
 * 0 when the range is below one sampling interval (or out of memory). */
VL_EXPORT int tm_stats(int LevelMax, int w, int h, float *tmParam, float *gaussianPyram, float *sampledGaussians);

/* Linear map of the mapped luminance into scaledMap so that [4] % of the pixels fall to 0 and
 * [3] % reach 1 (no upper limit); clips that leave no range fall back to the full range, so a
 * flat image maps to 0.5. Returns h; -101 negative minimum, -102 negative maximum, -4 out of
 * memory, -1 bad argument. */
VL_EXPORT int co_map_scaling(dim_param_struct dimParam, optim_param_struct optimParam, float *tmParam,
                             float *mappedLum, float *scaledMap);

/* Colour rendering of the scaled map with the colours of inImage into outImage (interleaved),
 * on nbProc row bands; curProgressInit is the progress already reported. Returns the rows
 * rendered; -4 out of memory; -1 bad argument or per-colour settings the tables refuse (with a
 * non-zero [9] the rendering would otherwise collapse colours to grey). */
VL_EXPORT int co_final(dim_param_struct dimParam, optim_param_struct optimParam, ProgressCallback callback,
                       float curProgressInit, float *tmParam, unsigned char *localAdjustmentMap,
                       unsigned char *inImage, float *scaledMap, unsigned char *outImage);
/* Band kernel: renders the hImage rows of dimParam starting at the given pointers. */
VL_EXPORT int co_final_orig(dim_param_struct dimParam, optim_param_struct optimParam, ProgressCallback callback,
                            float curProgressInit, float *tmParam, unsigned char *localAdjustmentMap,
                            int *arrNeedsSaturationOrHueAdjustment, int *arrNeedsBrightnessAdjustment,
                            float *saturationAndHueAdjustmentLUT, float *brightnessAdjustmentsCurve,
                            unsigned char *inImage, float *scaledLumMap, unsigned char *outImage);
VL_EXPORT void *co_final_threaded(void *threadData);
/* @@END vavovave */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_TONEMAP_H */
