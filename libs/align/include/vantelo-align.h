/*
 * vantelo-align: registration of a bracketed set held back to back in one buffer.
 *
 * Flat C interface: sizes, strides, sample counts and bit depths are separate ints, results are
 * int codes (see vantelo-core.h), nothing is thrown, and the caller owns every buffer it passes.
 *
 * Transforms map a point (x, y) of the reference exposure to the point (x', y') of another
 * exposure, in pixels, x to the right, y downwards, origin at the top-left pixel:
 *  - affine, 6 floats: x' = t0 x + t1 y + t2, y' = t3 x + t4 y + t5;
 *  - perspective, 8 floats: x' = (t0 x + t1 y + t2) / d, y' = (t3 x + t4 y + t5) / d with
 *    d = (t6 / 100000) x + (t7 / 100000) y + 1. The two denominator coefficients are stored
 *    multiplied by 100000; an affine transform widened to 8 floats has t6 = t7 = 0.
 */
#ifndef VANTELO_ALIGN_H
#define VANTELO_ALIGN_H

#include "vantelo-core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* @@SECTION shift (whole-pixel alignment on threshold-bitmap pyramids) */

/* Aligns kMax exposures of iMax0 x jMax0 pixels (spp0 >= 3 interleaved samples, red, green and
 * blue first; bps 8 or 16; rows packed, exposure k at sample k * iMax0 * jMax0 * spp0) by
 * whole-pixel shifts, in place. maxShift is the largest expected shift as a fraction of the
 * width; it sets how many pyramid levels are searched (each level doubles the reach, so shifts
 * up to 2^levels - 1 pixels are found). A value of 0 or below (or NaN) searches no level; very
 * large values are limited to the levels the image has.
 *
 * dimRes[0] == 1 on entry keeps the full size (the shifted-in border is white); any other value
 * crops every exposure to the area all of them cover. On return dimRes holds the width and the
 * height of every aligned exposure, packed back to back from the start of imagesBuf. Samples
 * beyond the third come back as 0. callback is accepted and never called.
 *
 * Returns the horizontal plus the vertical spread of the shifts (largest minus smallest, the
 * reference counting as 0), -4 when memory runs out (imagesBuf and dimRes untouched), -1 for a
 * bad argument (NULL buffer, size not positive, fewer than 3 samples, bps neither 8 nor 16;
 * imagesBuf untouched, dimRes = the input size when it can be written). One exposure is
 * aligned already: 0, size unchanged. */
VL_EXPORT int tr_align(float maxShift, int kMax, int iMax0, int jMax0, int spp0, int bps,
                       int *dimRes, unsigned char *imagesBuf, ProgressCallback callback);

/* tr_align with one more output: *minDiff receives the lowest bitmap difference found at the
 * finest level of the last comparison (0 when no comparison ran). */
VL_EXPORT int tr_align_impl(float maxShift, int kMax, int iMax0, int jMax0, int spp0, int bps,
                            int *dimRes, int *minDiff, unsigned char *imagesBuf,
                            ProgressCallback callback);

/* Adjusts the pixel count percVal against the 256-bin histogram imageIndex of origHisto (256
 * ints per exposure) until the bin where the running count first exceeds it lies in 15..235:
 * times 0.95 while the bin is above 235 (or no bin is reached), times 1.05 while it is below 15,
 * at most 40 adjustments in all, GlobalCntAdjust of which count as made already. Returns the
 * adjusted count. */
VL_EXPORT int verifPercentile2(const int *origHisto, int imageIndex, int GlobalCntAdjust,
                               int percVal);

/* Builds the threshold-bitmap pyramid (cntNivo levels, full size first, ceil(W/8) bytes per row
 * with the first pixel in bit 0x80; a bit is set where the luminance exceeds the bin of percVal)
 * of the exposure starting at sample depl of imagesBuf into mtbPyram, which must be zero on
 * entry. lumHisto (256 ints) receives the exposure's histogram; lumin and lumTemp are scratch
 * of iMax0 * jMax0 bytes each. Returns the threshold bin, -1 for a bad argument. */
VL_EXPORT int remplPyram(int iMax0, int jMax0, int spp, int bps, size_t depl, int *lumHisto,
                         unsigned char *lumin, unsigned char *lumTemp,
                         const unsigned char *imagesBuf, unsigned char *mtbPyram, int cntNivo,
                         int percVal);

/* @@END shift */

/* @@SECTION transform (transform model and algebra) */

/* A point, passed by value to the solvers. */
typedef struct Punt {
  float x;
  float y;
} Punt;

/* Points handed to the least-squares residual functions. */
typedef struct AllPoints {
  int *xRef;
  int *yRef;
  int *xCur;
  int *yCur;
  float *sampleTransform; /* 8 floats, or NULL: a guide transform */
  int iMax;
  int jMax;
  float maxShear;         /* degrees */
  int minimiseShear;
} AllPoints;

/* The identity: t0 = t4 = 1, the others 0; t6, t7 only when atmax is 8. */
VL_EXPORT void make_identity(float *trans, int atmax);
/* trans8 = trans6 widened with t6 = t7 = 0. */
VL_EXPORT void convert_trans_6to8(const float *trans6, float *trans8);
/* mtrRes = mtr1 x mtr2 of dim x dim row-major floats (mtrRes distinct from both); returns dim. */
VL_EXPORT int matrix_mult(int dim, const float *mtr1, const float *mtr2, float *mtrRes);
/* 3 x 3 row-major doubles: adjugate (transposed cofactors), matrix x vector, matrix x matrix.
 * The outputs must not overlap the inputs. */
VL_EXPORT void calcAdj(const double *src, double *dest);
VL_EXPORT void MultMatrixVector(const double *srcMat, const double *srcVec, double *destVec);
VL_EXPORT void MultMatrixMatrix(const double *srcMat1, const double *srcMat2, double *destMat);

/* Solves pfMatr x = pfVect (nDim x nDim row-major) by elimination with partial pivoting;
 * pfMatr and pfVect are overwritten. Returns 1, or -1 when a pivot is 0 or the solution is not
 * finite (pfSolution then holds nothing meaningful). */
VL_EXPORT int gauss_elim(int nDim, double *pfMatr, double *pfVect, double *pfSolution);

/* Affine transform taking Ai to Bi; 1, or -1 (collinear points: trans untouched). */
VL_EXPORT int calc_transform3(Punt A1, Punt B1, Punt A2, Punt B2, Punt A3, Punt B3,
                              float *trans);
/* Perspective transform taking Refi to Curi; 1, or -1 when three of either four points are
 * collinear or the result is not finite (trans untouched). */
VL_EXPORT int calc_transform4(Punt Ref1, Punt Cur1, Punt Ref2, Punt Cur2, Punt Ref3, Punt Cur3,
                              Punt Ref4, Punt Cur4, float *trans);
/* As calc_transform4, from the affine transform of the first three pairs refined by least
 * squares over all four (coordinates truncated to whole pixels); -1 when the affine start has
 * no solution or the residual norm exceeds 10 (trans written in that case too). */
VL_EXPORT int calc_transform4_old(Punt Ref1, Punt Cur1, Punt Ref2, Punt Cur2, Punt Ref3,
                                  Punt Cur3, Punt Ref4, Punt Cur4, float *trans);
/* Inverse of a perspective transform (8 floats); the result of calc_transform4. */
VL_EXPORT int inverse_transform_perspect(const float *trans, float *inverseTrans);
/* Rotation plus translation from two pairs (6 floats); -1 when the reference pair lies on one
 * vertical or horizontal line or no rotation fits. */
VL_EXPORT int trRot(Punt Ref1, Punt Ref2, Punt Cur1, Punt Cur2, float *trans);

/* Downhill-simplex fits of an affine (find_affine, cost calc_diff4trans) or perspective
 * (find_transform, cost calc_diff8trans) transform of nDim coefficients to cntMatch point pairs,
 * from the nDim + 1 start vertices of initTransArr (vertex after vertex). resTrans receives the
 * best vertex. Returns 1, -1 for a bad argument, -4 out of memory. */
VL_EXPORT int find_affine(int nDim, int cntMatch, const int *keyXref, const int *keyYref,
                          const int *keyXcur, const int *keyYcur, const float *initTransArr,
                          float *resTrans);
VL_EXPORT int find_transform(int nDim, int cntMatch, const int *keyXref, const int *keyYref,
                             const int *keyXcur, const int *keyYcur, const float *initTransArr,
                             float *resTrans);
/* Sum over the pairs of |xc - x'| + |yc - y'| for the transform starting at trans[positTrans],
 * truncated to an int (INT_MAX when it does not fit). */
VL_EXPORT int calc_diff4trans(int nDim, int cntMatch, const float *trans, int positTrans,
                              const int *keyXref, const int *keyYref, const int *keyXcur,
                              const int *keyYcur);
VL_EXPORT int calc_diff8trans(int nDim, int cntMatch, const float *trans, int positTrans,
                              const int *keyXref, const int *keyYref, const int *keyXcur,
                              const int *keyYcur);

/* The corners of the frame (xMin, yMin)-(xMax, yMax) mapped through a perspective transform of
 * 8 floats or 8 doubles. */
VL_EXPORT void transformRectPerspectF(float xMin, float yMin, float xMax, float yMax,
                                      const float *trans, float *topLeftX, float *topLeftY,
                                      float *topRightX, float *topRightY, float *bottomLeftX,
                                      float *bottomLeftY, float *bottomRightX,
                                      float *bottomRightY);
VL_EXPORT void transformRectPerspectD(float xMin, float yMin, float xMax, float yMax,
                                      const double *trans, float *topLeftX, float *topLeftY,
                                      float *topRightX, float *topRightY, float *bottomLeftX,
                                      float *bottomLeftY, float *bottomRightX,
                                      float *bottomRightY);
/* Angle in degrees (0..180) at (x1, y1) between the directions to (x2, y2) and (x3, y3); 0 when
 * either direction has no length or a coordinate is not finite. */
VL_EXPORT float angleBetweenVectors(float x1, float y1, float x2, float y2, float x3, float y3);
/* How the frame (0,0)-(iMax,jMax) mapped through transform2 (8 doubles) differs from the frame
 * mapped through transform1 (8 floats, or NULL for the frame itself): squared corner distances,
 * side-angle differences and the derived corner angles of transform2's frame (the last four
 * outputs may be NULL). */
VL_EXPORT void getPerspectTransformDiff(int iMax, int jMax, const float *transform1,
                                        const double *transform2, float *distTopLeft,
                                        float *distTopRight, float *distBottomLeft,
                                        float *distBottomRight, float *angleDiffTop,
                                        float *angleDiffBottom, float *angleDiffLeft,
                                        float *angleDiffRight, float *angleTopLeft2,
                                        float *angleTopRight2, float *angleBottomRight2,
                                        float *angleBottomLeft2);
/* 0 when every corner lies within maxCornerDistance and every side angle within
 * maxAngleDifference degrees; else the squared distance beyond plus 30000 per degree beyond.
 * A frame that cannot be measured (not finite) gives FLT_MAX. */
VL_EXPORT float perspectTransformTooDifferentAmount(int iMax, int jMax, const float *transform1,
                                                    const double *transform2,
                                                    float maxCornerDistance,
                                                    float maxAngleDifference);
/* Least-squares residual functions over an AllPoints record (data). evaluate_single_transform8:
 * 8 doubles in par (denominator coefficients unscaled), two residuals per point, xc - x' and
 * yc - y'. evaluate_transform6: 6 doubles, one residual per point, (|yc - y'| + |xc - x'|) / 1000.
 * info is not used. */
VL_EXPORT void evaluate_single_transform8(const double *par, int m_dat, const void *data,
                                          double *fvec, int *info);
VL_EXPORT void evaluate_transform6(const double *par, int m_dat, const void *data, double *fvec,
                                   int *info);

/* @@END transform */

/* @@SECTION keypoints (detection, description and matching) */

/* iMax * jMax interleaved pixels from sample positBuffer of imagesBuf into 8-bit luminance
 * (54 R + 183 G + 19 B) >> 8 (high bytes of 16-bit samples). Returns jMax, 0 for bps other than
 * 8 or 16. */
VL_EXPORT int greyscale(int iMax, int jMax, int spp, int bps, int positBuffer,
                        const unsigned char *imagesBuf, unsigned char *lumin);
/* Box sum of the grey values at columns x + x1 .. x + x2 and rows y + y1 .. y + y2 around index
 * posit = y * wImage + x of an inclusive integral image; every corner must lie inside it. */
VL_EXPORT int vlsubcalc(int x1, int y1, int x2, int y2, int posit, int wImage,
                        const int *inImage);
/* Hessian keypoints of the wImage x hImage grey tile p8, at most max_key + 1 of them, in raster
 * order: whole-pixel positions, signed scale values and 64 descriptor floats per key (every
 * array at least max_key + 1 keys long). maxOctave must be 1; iStart, jStart, outBuffer and
 * keypointImage are not used. Returns the key count, -1 for a bad argument, -4 out of memory. */
VL_EXPORT int vldetect(int maxOctave, int wImage, int hImage, int max_key, int iStart, int jStart,
                       const unsigned char *p8, unsigned char *outBuffer, int *keyX, int *keyY,
                       int *keyS, float *keyDescr, unsigned char *keypointImage);
/* Laplacian sign of keyS and the 64 normalised gradient sums of keys 0 .. cntKey - 1 (each at
 * least 17 pixels from the left and top and 16 from the right and bottom edge). Returns cntKey. */
VL_EXPORT int vldescriptor(int cntKey, int wImage, const int *keyX, const int *keyY, int *keyS,
                           const int *inImage, float *keyDescr);
/* Pairs reference keys with current keys within +-maxShiftX, +-maxShiftY pixels and 50 scale
 * units, by the squared distance of their descriptors with a ratio test, one pair per current
 * key; the current keys must be in raster order. Writes the best min(maxMatches, pairs found)
 * pairs, best first, and returns their count; -4 out of memory. */
VL_EXPORT int find_paires(int maxMatches, int maxShiftX, int maxShiftY, int cntKeyRef,
                          const int *keyXref, const int *keyYref, const int *keySref,
                          const float *keyDref, int cntKeyCur, const int *keyXcur,
                          const int *keyYcur, const int *keyScur, const float *keyDcur,
                          int *matchXref, int *matchYref, int *matchXcur, int *matchYcur,
                          float *tileMatchDiff);
/* *matchDiff = squared distance of dim floats at pDescr1 + posit1 and pDescr2 + posit2;
 * returns dim. */
VL_EXPORT int descr_diff5(const float *pDescr1, int posit1, const float *pDescr2, int posit2,
                          int dim, float *matchDiff);

/* @@END keypoints */

/* @@SECTION estimate (robust and affine estimation of a pairwise transform) */

/* What the feature-based driver keeps per rank of its exposure order while it estimates; the
 * robust estimator reads the other ranks' records. Zero-initialised by the driver. */
typedef struct FindTransformData {
  int cntMatch;     /* matches kept for a later retry */
  int *matchXref;   /* kept matches in the predecessor exposure */
  int *matchYref;
  int *matchXcur;   /* kept matches in this exposure; non-NULL: the transform is not final */
  int *matchYcur;
  float *matchDiff; /* descriptor distances of the kept matches */
  float transform[8];   /* best pairwise transform so far */
  float transformError; /* its error; -1: no transform found */
  int lastGuidingTransformIdx; /* rank whose transform guided the last improvement, 0 none */
} FindTransformData;

/* A match index and its error, for sorting. */
typedef struct ErrorRec {
  int index;
  float error;
} ErrorRec;

/* Robust perspective transform (8 floats, reference point to current point) from cntMatch2
 * matched pairs: random minimal-sample hypotheses scored by inliers on nbProc threads (1..32),
 * refined by Levenberg-Marquardt least squares while points that spoil the fit are removed.
 * transformData (kMax records, imgNum the rank of this exposure) gives the transforms already
 * found for other ranks; luminosity is this exposure's mean luminance (0..255). A non-NULL
 * bestOtherTransform guides the search; forceTransform 1 is the last-attempt mode.
 * Returns the mean squared residual in square pixels, -1 when no acceptable transform was found
 * (subTrans = the identity), -4 out of memory (subTrans untouched). *retryTransform is set to 1
 * when the result should be tried again with a guide. For one nbProc the result repeats. */
VL_EXPORT float find_at9(int iMax, int jMax, int cntMatch2, const int *keyXref,
                         const int *keyYref, const int *keyXcur, const int *keyYcur,
                         const float *matchDiff, float *subTrans, int nbProc,
                         const FindTransformData *transformData, int imgNum, int kMax,
                         float luminosity, int forceTransform, const float *bestOtherTransform,
                         int *retryTransform);
/* The rank (1..kMax-1, not currImage) whose final transform best predicts the matches (mean of
 * the five smallest squared distances), or -1 when there is none. */
VL_EXPORT int mostSuitableTransform(int kMax, const FindTransformData *transformData,
                                    int currImage, int cntMatch2, const int *keyXref,
                                    const int *keyYref, const int *keyXcur, const int *keyYcur);
/* Least-squares residuals of a perspective transform (8 doubles, denominator coefficients
 * x 100000) over the m_dat / 2 points of an AllPoints record: two per point, divided by 1000,
 * raised when the transform strays from sampleTransform or shears the frame beyond maxShear. */
VL_EXPORT void evaluate_transform(const double *par, int m_dat, const void *data, double *fvec,
                                  int *info);
/* Sort order of ErrorRec records: larger error first. */
VL_EXPORT int compareErrorRec(const void *p1, const void *p2);

/* Affine transform (6 floats) from cntMatch2 matched pairs: random three-point hypotheses drawn
 * with rand() (the caller seeds it), scored by inliers, refined by a simplex fit. subAffTrans is
 * the identity when no transform is found. Returns the number of hypothesis slots whether or not
 * a transform was found (0 for fewer than two matches), -4 out of memory (subAffTrans
 * untouched). */
VL_EXPORT int find_at7(int iMax, int jMax, int cntMatch2, const int *keyXref, const int *keyYref,
                       const int *keyXcur, const int *keyYcur, const float *matchDiff,
                       float *subAffTrans);

/* @@END estimate */

/* @@SECTION warp (warping into the common area) */

/* The crop fit's data (evaluate_resize): the pairwise perspective blocks of the driver, its
 * exposure order and its corner arrays (carried, not read). */
typedef struct ResizeData {
  int iMax, jMax, kMax;
  float *trans;
  int *rang;
  float *topLeftX, *topRightX, *topLeftY, *topRightY;
  float *bottomLeftX, *bottomLeftY, *bottomRightX, *bottomRightY;
} ResizeData;

/* Warps output rows yStart .. yEnd - 1 of one exposure into tempBuf (from its start, wRes pixels
 * of spp samples per row, bps 8 or 16): output pixel (i, j) shows the reference point
 * (i - minShiftX, j - minShiftY), sampled bilinearly from the exposure at sample
 * positInImageArray of imagesBuf (iMax x jMax pixels, rows rowStrideIn samples apart) through
 * the block at affTrans + rang[k] * 8 (perspectiveCorrection) or affTrans + k * 6. Points whose
 * four neighbours are not all inside (the last column and row included) become white. Returns
 * yEnd, 0 for bps other than 8 or 16. */
VL_EXPORT int align_with_transf_orig(int iMax, int jMax, int rowStrideIn, int wRes, int yStart,
                                     int yEnd, size_t spp, size_t bps, int minShiftX,
                                     int minShiftY, int perspectiveCorrection, const int *rang,
                                     const float *affTrans, int k, size_t positInImageArray,
                                     const unsigned char *imagesBuf, unsigned char *tempBuf);
/* align_with_transf_orig with the rows split over nbProc (1..32) threads; the same bytes for any
 * thread count. */
VL_EXPORT int align_with_transf(int nbProc, int iMax, int jMax, int rowStrideIn, int wRes,
                                int yStart, int yEnd, size_t spp, size_t bps, int minShiftX,
                                int minShiftY, int perspectiveCorrection, const int *rang,
                                const float *affTrans, int k, size_t positInImageArray,
                                const unsigned char *imagesBuf, unsigned char *tempBuf);
/* (x, y) of the reference frame through the pairwise perspective blocks of rang[1] .. rang[k]
 * (rank 0: the block of rang[0]). */
VL_EXPORT void multi_transform_point_perspect(int k, float x, float y, const float *affTrans,
                                              const int *rang, float *outX, float *outY);
/* Residuals of the crop fit (4 * kMax + 1 of them, data a ResizeData) for the rectangle par =
 * (-left, -top, width, height) of the reference frame: how far each corner falls outside each
 * exposure, then the area still missing. */
VL_EXPORT void evaluate_resize(const double *par, int m_dat, const void *data, double *fvec,
                               int *info);
/* Smallest and largest xCur and yCur of the first count points (all 0 when count is 0). */
VL_EXPORT void getCurPointsBoundingRect(AllPoints pts, int count, int *outXMin, int *outYMin,
                                        int *outXMax, int *outYMax);
/* Sort order of ints, larger first. */
VL_EXPORT int compareIntRev(const void *p1, const void *p2);
/* Debug prints of a transform of atmax (6 or 8) coefficients on standard error. */
VL_EXPORT void print_transform(const float *transform, int atmax);
VL_EXPORT void print_transform_dbl(const double *transform, int atmax);

/* @@END warp */

/* @@SECTION rtalign (feature-based alignment) */

/* Aligns kMax exposures of iMax x jMax pixels (spp0 >= 3 samples, bps0 8 or 16, rows packed,
 * back to back) by matched keypoints and one affine (perspectiveCorrection 0) or perspective
 * transform per exposure, relative to the brightest one, in place. shiftMaxX and shiftMaxY are
 * the largest expected displacements in pixels. dimRes[0] == 1 on entry keeps the full size
 * (pixels without a source are white), any other value crops to the common area. nbProc (1..32)
 * threads match and warp. On success the aligned exposures lie packed in input order from the
 * start of imagesBuf, dimRes holds their size, the line "rt_align: RESULT  from W x H  to  W' x
 * H'" goes to standard error, and the result is the horizontal plus the vertical extent of the
 * shifts. Failures: -1 bad argument, -4 out of memory, -1000 cancelled through callback (during
 * matching the set is then untouched; during warping it is partly warped), or a detector or
 * matcher code; dimRes is written only on success. The last source column and row count as
 * outside, so a full-size warp has a white last column and row. */
VL_EXPORT int rt_align(int nbProc, int shiftMaxX, int shiftMaxY, int perspectiveCorrection,
                       int kMax, int iMax, int jMax, int spp0, int bps0, int *dimRes,
                       unsigned char *imagesBuf, ProgressCallback callback);
/* @@END rtalign */

#ifdef __cplusplus
}
#endif

#endif /* VANTELO_ALIGN_H */
