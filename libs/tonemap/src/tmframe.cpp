// Frame of the tone-mapping library: records, per-method defaults, linearisation, conversion
// of 8/16-bit photographs into row-planar RGBE, planar output and small image helpers.
#include "tmframe.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

// The zeros here are working values: vl_tm_balancer passes nbProc through tm_clamp_threads, so 0
// renders on one thread, and methodType 0 lets it measure large images on a reduced copy first. A
// null p is ignored.
extern "C" VL_EXPORT void init_optim_param(optim_param_struct *p) {
  if (!p) return;
  p->nbProc = 0;
  p->readFromDisk = 0;
  p->methodType = 0;
  p->sourceFile = nullptr;
  p->tempFile0 = nullptr;
  p->tempFile1 = nullptr;
  p->tempFile2 = nullptr;
  p->tempFile3 = nullptr;
  p->tempFile4 = nullptr;
  p->tempFile5 = nullptr;
}

// Leaves an interleaved 8-bit RGB layout without a size. The caller has to fill in both sides and
// the strides, since vl_tm_balancer refuses zero sides and convert_to_rgbe refuses a stride
// shorter than a row.
extern "C" VL_EXPORT void init_dim_param(dim_param_struct *p) {
  if (!p) return;
  p->wImage = 0;
  p->hImage = 0;
  p->spp = 3;
  p->bpsIn = 8;
  p->bpsOut = 8;
  p->rowIn = 0;
  p->rowOut = 0;
  p->isBGR = 0;
  p->colorPlanes = 0;
  p->pluginPS = 0;
}

// tmParam must hold kTmParamCount floats. The whole block is cleared before the method's slots are
// set, so calling this on a block in use also drops the floor and ceiling in [17] and [18] and the
// reuse mode in [19]. A method without a case gets an all-zero block and still returns 0.
extern "C" VL_EXPORT int tmparam_default(int tmMethod, int docType, float *tmParam) {
  if (!tmParam) return -1;
  for (int k = 0; k < kTmParamCount; ++k) tmParam[k] = 0.0f;
  switch (tmMethod) {
    case 1:
      tmParam[1] = docType <= 0 ? 70.0f : 40.0f;
      tmParam[2] = 46.0f;
      tmParam[3] = 0.25f;
      tmParam[5] = 1.0f;
      tmParam[7] = 2.0f;
      tmParam[8] = 50.0f;
      tmParam[16] = 1.0f;
      break;
    case 3:
      tmParam[0] = 50.0f;
      tmParam[2] = 20.0f;
      tmParam[3] = 0.6f;
      tmParam[4] = 0.25f;
      break;
    case 10:
      tmParam[8] = 2.0f;
      break;
    case 11:
      tmParam[2] = 70.0f;
      break;
    case 12:
    case 15:
      tmParam[8] = 2.0f;
      tmParam[9] = 1.0f;
      break;
    default:
      break;
  }
  return 0;
}

// Fills courbe[i] with (i / (taille - 1))^g * (taille - 1), so the table keeps the range of its
// index. With taille 256 and g 2.2, entry 128 becomes about 56 and entry 255 stays 255. Callers
// index the table with raw samples and no bounds check, so it needs 256 entries for 8-bit and
// 65536 for 16-bit input. Returns taille, or 0 when refused.
extern "C" VL_EXPORT int camcurve(int linear, int taille, float *courbe) {
  if (taille < 2 || !courbe) return 0;
  const double g = linear <= 0 ? 2.2 : 1.0;
  const float inv = 1.0f / static_cast<float>(taille - 1);
  const double top = static_cast<double>(taille - 1);
  // Entry 0 is skipped because it is copied from entry 1 afterwards; the taille < 2 test
  // guarantees that entry 1 exists.
  for (int i = 1; i < taille; ++i)
    courbe[i] = static_cast<float>(std::pow(static_cast<float>(i) * inv, g) * top);
  // Black maps to the first step, not to 0, so that every linear value has a logarithm.
  courbe[0] = courbe[1];
  return taille;
}

namespace {

// Encodes three linear values into the four bytes of row-planar pixel i of a row.
inline void EncodeRgbe(float r, float g, float b, unsigned char *row, int w, int i) {
  float emax = r;
  if (g > emax) emax = g;
  if (b > emax) emax = b;
  // Written as a negated comparison so that a NaN maximum also ends here. frexp gives 0 for a zero
  // maximum, and the scale below would then divide 0 by 0.
  if (!(emax > 0.0f)) {
    row[i] = row[w + i] = row[2 * w + i] = row[3 * w + i] = 0;
    return;
  }
  int e;
  // frexp splits emax into frac * 2^e with frac in 0.5..1, so f equals 256 / 2^e and the largest
  // channel uses the top half of the byte. For emax 100, frac is 0.78125 and e is 7; f is 2, the
  // mantissa 200 and the exponent byte 135.
  const double frac = std::frexp(static_cast<double>(emax), &e);
  const double f = 256.0 * frac / emax;
  auto mant = [f](float v) -> unsigned char {
    int m = static_cast<int>(v * f);
    if (m > 255) m = 255;
    if (m < 0) m = 0;
    return static_cast<unsigned char>(m);
  };
  // The exponent is stored with a bias of 128. The largest floats would give 256 and the tiniest
  // ones a negative number, and either would wrap in the byte without these limits.
  int eb = e + 128;
  if (eb < 0) eb = 0;
  if (eb > 255) eb = 255;
  row[i] = mant(r);
  row[w + i] = mant(g);
  row[2 * w + i] = mant(b);
  row[3 * w + i] = static_cast<unsigned char>(eb);
}

// 8-bit value of each channel of a pixel (the high byte of 16-bit samples) and its full-depth
// sample, at the library's channel positions.
struct PixelReader {
  int bps, spp, rpos, gpos, bpos;
  // sampleIndex counts samples, not bytes, so the same index works at both depths. With spp 1 the
  // three positions coincide and a grey sample is read as all three channels.
  inline void Read(const unsigned char *img, int64_t sampleIndex, int full[3], int byte8[3]) const {
    const int pos[3] = {rpos, gpos, bpos};
    if (bps == 16) {
      const uint16_t *s = reinterpret_cast<const uint16_t *>(img) + sampleIndex;
      for (int c = 0; c < 3; ++c) {
        full[c] = s[pos[c]];
        // Reducing to the high byte lets the caller use one set of thresholds for both depths: a
        // 16-bit sample of 51400 counts as 200.
        byte8[c] = full[c] >> 8;
      }
    } else {
      const unsigned char *s = img + sampleIndex;
      for (int c = 0; c < 3; ++c) full[c] = byte8[c] = s[pos[c]];
    }
  }
};

}  // namespace

// Works in two passes: the first encodes mid-range pixels and finds their luminance extremes, the
// second fills in the near-black and near-white pixels, which need the final extremes. The source
// is read again in the second pass, so rgbe must not overlap image. rowStride is in samples, and
// rgbe takes 4 * wImage * hImage bytes. Returns hImage, or -1 when refused.
extern "C" VL_EXPORT int convert_to_rgbe(int bpsIn, int wImage, int hImage, int spp, int rowStride,
                                         int isBGR, float *courbe, unsigned char *image,
                                         unsigned char *rgbe) {
  if ((bpsIn != 8 && bpsIn != 16) || wImage <= 0 || hImage <= 0 || spp < 1 || rowStride < wImage * spp ||
      !courbe || !image || !rgbe)
    return -1;
  PixelReader rd{bpsIn, spp, isBGR ? spp - 1 : 0, (spp - 1) / 2, isBGR ? 0 : spp - 1};
  const int w = wImage;
  // These start values mean that nothing was found yet, and the tests before the second pass rely
  // on them.
  float imMax = 0.0f;
  float imMin = 1e11f;

  // Returns the luminance and also leaves the three linearised channels in out, which the first
  // pass encodes.
  auto lumOf = [&](const int full[3], float out[3]) {
    out[0] = courbe[full[0]];
    out[1] = courbe[full[1]];
    out[2] = courbe[full[2]];
    return static_cast<float>(0.3 * out[0] + 0.6 * out[1] + 0.1 * out[2]);
  };

  for (int j = 0; j < hImage; ++j) {
    unsigned char *row = rgbe + 4 * static_cast<int64_t>(w) * j;
    const int64_t rowStart = static_cast<int64_t>(j) * rowStride;
    for (int i = 0; i < w; ++i) {
      int full[3], b8[3];
      rd.Read(image, rowStart + static_cast<int64_t>(i) * spp, full, b8);
      // The weights add up to 256, so the shift keeps s in 0..255. An 8-bit pixel of 200, 100, 50
      // gives 30050 >> 8 = 117.
      const int s = (54 * b8[0] + 183 * b8[1] + 19 * b8[2]) >> 8;
      if (s <= 4 || s >= 254) {
        // The mark is only a placeholder. The second pass recomputes s from the source instead of
        // reading it, and overwrites it.
        const unsigned char mark = s <= 4 ? 0 : 255;
        row[i] = row[w + i] = row[2 * w + i] = row[3 * w + i] = mark;
        continue;
      }
      float e[3];
      const float ei = lumOf(full, e);
      if (ei > imMax) imMax = ei;
      if (ei > 0.0f && ei < imMin) imMin = ei;
      EncodeRgbe(e[0], e[1], e[2], row, w, i);
    }
  }

  // Near-black and near-white pixels become greys of the darkest and brightest mid-range
  // luminance. Without any mid-range pixel those do not exist; each marker then keeps the
  // grey of its own linearised luminance.
  const bool haveMax = imMax > 0.0f;
  const bool haveMin = imMin < 1e11f;
  for (int j = 0; j < hImage; ++j) {
    unsigned char *row = rgbe + 4 * static_cast<int64_t>(w) * j;
    const int64_t rowStart = static_cast<int64_t>(j) * rowStride;
    for (int i = 0; i < w; ++i) {
      int full[3], b8[3];
      rd.Read(image, rowStart + static_cast<int64_t>(i) * spp, full, b8);
      const int s = (54 * b8[0] + 183 * b8[1] + 19 * b8[2]) >> 8;
      // This must stay the exact complement of the first pass's test; otherwise marks would remain
      // in the output or encoded colours would be turned grey.
      if (s > 4 && s < 254) continue;
      float v;
      if (s >= 254 && haveMax) {
        v = imMax;
      } else if (s <= 4 && haveMin) {
        v = imMin;
      } else {
        float e[3];
        v = lumOf(full, e);
      }
      EncodeRgbe(v, v, v, row, w, i);
    }
  }
  return hImage;
}

// Rearranges outImage in place, using work as the copy to read from. work needs wImage * hImage *
// spp samples of the output depth, and outImage needs room for three planes even when spp is 1.
// Rows are taken as tightly packed because rowOut is not used. Planes come out as red, green, blue
// whatever isBGR says. Returns 0 when nothing was done.
extern "C" VL_EXPORT int rgb_interleaved2color_planes(dim_param_struct dimParam, char *work,
                                                      unsigned char *outImage) {
  const int bps = dimParam.bpsOut;
  if (bps != 8 && bps != 16) return 0;
  if (!work || !outImage || dimParam.wImage <= 0 || dimParam.hImage <= 0 || dimParam.spp < 1) return 0;
  const int64_t n = static_cast<int64_t>(dimParam.wImage) * dimParam.hImage;
  const int spp = dimParam.spp;
  const int rpos = dimParam.isBGR ? spp - 1 : 0;
  const int gpos = (spp - 1) / 2;
  const int bpos = dimParam.isBGR ? 0 : spp - 1;
  // Plane writes land on pixels not yet read, so the interleaved data must be copied out first.
  std::memcpy(work, outImage, static_cast<size_t>(n) * spp * (bps / 8));
  if (bps == 8) {
    const unsigned char *src = reinterpret_cast<const unsigned char *>(work);
    for (int64_t k = 0; k < n; ++k) {
      const unsigned char *px = src + k * spp;
      // With n = 6, the green sample of pixel 4 goes to index 10.
      outImage[k] = px[rpos];
      outImage[n + k] = px[gpos];
      outImage[2 * n + k] = px[bpos];
    }
  } else {
    const uint16_t *src = reinterpret_cast<const uint16_t *>(work);
    uint16_t *dst = reinterpret_cast<uint16_t *>(outImage);
    for (int64_t k = 0; k < n; ++k) {
      const uint16_t *px = src + k * spp;
      dst[k] = px[rpos];
      dst[n + k] = px[gpos];
      dst[2 * n + k] = px[bpos];
    }
  }
  return dimParam.hImage;
}

// Writes a tightly packed map of natural-log luminance and summarises it in lumParam: [0] the
// geometric mean, [1] the maximum divided by that mean, [2] the minimum. Luminances 1, 4 and 16
// give 4, 4 and 1. docType tells how inImage is really stored: 0 float, 1 16-bit, 2 8-bit, the
// last two linearised through camCurve. Returns the number of positive pixels, or 0 on refusal.
extern "C" VL_EXPORT int get_log_lum(int docType, int wImage, int hImage, int spp, int rowStride,
                                     float *lumParam, float *camCurve, float *inImage, float *outLogLum) {
  if (docType != 0 && docType != 1 && docType != 2) return 0;
  if (wImage <= 0 || hImage <= 0 || spp < 1 || !lumParam || !inImage || !outLogLum) return 0;
  if (docType != 0 && !camCurve) return 0;
  const int gpos = (spp - 1) / 2;
  const int bpos = spp - 1;
  int64_t count = 0;
  double sum = 0.0;
  // Logarithms of positive floats lie roughly within -104..89, so the first one replaces both
  // start values.
  float vMin = 1e9f;
  float vMax = -1e9f;
  float *out = outLogLum;
  for (int j = 0; j < hImage; ++j) {
    const int64_t rowStart = static_cast<int64_t>(j) * rowStride;
    for (int i = 0; i < wImage; ++i) {
      const int64_t s = rowStart + static_cast<int64_t>(i) * spp;
      float r, g, b;
      if (docType == 0) {
        const float *px = inImage + s;
        r = px[0];
        g = px[gpos];
        b = px[bpos];
      } else if (docType == 1) {
        const uint16_t *px = reinterpret_cast<const uint16_t *>(inImage) + s;
        r = camCurve[px[0]];
        g = camCurve[px[gpos]];
        b = camCurve[px[bpos]];
      } else {
        const unsigned char *px = reinterpret_cast<const unsigned char *>(inImage) + s;
        r = camCurve[px[0]];
        g = camCurve[px[gpos]];
        b = camCurve[px[bpos]];
      }
      const float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      // Zero, negative and NaN luminances have no usable logarithm; they get a marker and stay out
      // of the statistics.
      if (l > 0.0f) {
        const float lg = static_cast<float>(std::log(static_cast<double>(l)));
        *out++ = lg;
        ++count;
        sum += lg;
        if (lg < vMin) vMin = lg;
        if (lg > vMax) vMax = lg;
      } else {
        *out++ = -1e9f;
      }
    }
  }
  // With no positive pixel there is no minimum to stand in for the dark ones: the map keeps its
  // markers and the record is left as it was.
  if (count == 0) return 0;
  const int64_t n = static_cast<int64_t>(wImage) * hImage;
  // Markers can be replaced only now that the minimum over the whole image is known. The threshold
  // is far below any real logarithm, so no measured pixel is changed.
  for (int64_t k = 0; k < n; ++k)
    if (outLogLum[k] < -99999999.0f) outLogLum[k] = vMin;
  lumParam[0] = static_cast<float>(std::exp(sum / static_cast<double>(count)));
  // The mean can underflow to 0 for extremely dark data; [1] then keeps its earlier value instead
  // of being divided by zero.
  if (lumParam[0] > 0.0f) lumParam[1] = static_cast<float>(std::exp(static_cast<double>(vMax)) / lumParam[0]);
  lumParam[2] = static_cast<float>(std::exp(static_cast<double>(vMin)));
  return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(count);
}

namespace {

// Truncates towards zero and adds 1 when the part cut off exceeds one half; negative values
// are only truncated. Out-of-range and NaN values are held inside int.
int RoundSlider(double v) {
  if (!(v == v)) return 0;
  // Both limits are tested before the cast, because converting an out-of-range double to int is
  // undefined. They also leave room for the + 1 below.
  if (v >= 2147483647.0) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int>::min();
  const int t = static_cast<int>(v);
  // 2.5 stays 2, 2.6 becomes 3 and -2.7 becomes -2.
  if (v - t > 0.5) return t + 1;
  return t;
}

}  // namespace

// Maps 0..200000 to slider positions 0..100 along a power curve: 50000 with invPower 0.5 gives 50.
// A negative fparam with a fractional power yields NaN, which RoundSlider turns into 0.
extern "C" VL_EXPORT int param2slider(float fparam, double invPower) {
  return RoundSlider(100.0 * std::pow(fparam / 200000.0, invPower));
}

// Undoes param2slider when valPower is the reciprocal of invPower: 50 with power 2 gives 50000.
// The slider holds whole numbers, so a value sent through both is only approximately restored.
extern "C" VL_EXPORT int slider2param(int valClip, double valPower) {
  return RoundSlider(200000.0 * std::pow(valClip / 100.0, valPower));
}

// Resamples by picking one source pixel per output pixel, without averaging. docType 0 is
// row-planar RGBE, where the strides are ignored; docType 1 is interleaved 16-bit with rowIn and
// rowOut in samples. A side below 5 returns -1, even for an unknown docType, which otherwise
// returns 0.
extern "C" VL_EXPORT int extract_qv(int docType, int w, int h, int spp, int rowIn, int rowOut, int qvW,
                                    int qvH, unsigned char *image, unsigned char *qvImage) {
  if (w < 5 || h < 5 || qvW < 5 || qvH < 5) return -1;
  if (docType != 0 && docType != 1) return 0;
  if (!image || !qvImage || (docType == 1 && spp < 1)) return -1;
  const float ry = static_cast<float>(h) / static_cast<float>(qvH);
  const float rx = static_cast<float>(w) / static_cast<float>(qvW);
  for (int j = 0; j < qvH; ++j) {
    int sj = static_cast<int>(static_cast<float>(j) * ry);
    if (sj > h - 1) sj = h - 1;
    for (int i = 0; i < qvW; ++i) {
      // For w 1000 and qvW 300 the step is 3.33, so column 299 reads source column 996. The limit
      // below covers float rounding at the far edge.
      int si = static_cast<int>(static_cast<float>(i) * rx);
      if (si > w - 1) si = w - 1;
      if (docType == 0) {
        const unsigned char *src = image + 4 * static_cast<int64_t>(w) * sj;
        unsigned char *dst = qvImage + 4 * static_cast<int64_t>(qvW) * j;
        for (int c = 0; c < 4; ++c) dst[c * qvW + i] = src[static_cast<int64_t>(c) * w + si];
      } else {
        const uint16_t *src = reinterpret_cast<const uint16_t *>(image) + static_cast<int64_t>(sj) * rowIn +
                              static_cast<int64_t>(si) * spp;
        uint16_t *dst = reinterpret_cast<uint16_t *>(qvImage) + static_cast<int64_t>(j) * rowOut +
                        static_cast<int64_t>(i) * spp;
        const int pos[3] = {0, (spp - 1) / 2, spp - 1};
        for (int c = 0; c < 3; ++c) dst[pos[c]] = src[pos[c]];
      }
    }
  }
  return qvH;
}

// Copies a qvW by qvH window at full scale, with its top left corner at column iPosit and row
// jPosit. The corner may be negative: with iPosit -2 the first two columns are black. Formats,
// strides and return codes follow extract_qv.
extern "C" VL_EXPORT int extract_zoom(int docType, int w, int h, int spp, int rowIn, int rowOut, int qvW,
                                      int qvH, int iPosit, int jPosit, unsigned char *image,
                                      unsigned char *zoomImage) {
  if (w < 5 || h < 5 || qvW < 5 || qvH < 5) return -1;
  if (docType != 0 && docType != 1) return 0;
  if (!image || !zoomImage || (docType == 1 && spp < 1)) return -1;
  // The window is clipped to the image: window pixels outside it are written black instead of
  // being read from beyond the buffer.
  const int pos[3] = {0, (spp - 1) / 2, spp - 1};
  for (int j = 0; j < qvH; ++j) {
    // Widened before adding so that an extreme position cannot overflow int and pass the range
    // test.
    const int64_t sj = static_cast<int64_t>(jPosit) + j;
    const bool rowInside = sj >= 0 && sj < h;
    for (int i = 0; i < qvW; ++i) {
      const int64_t si = static_cast<int64_t>(iPosit) + i;
      const bool inside = rowInside && si >= 0 && si < w;
      if (docType == 0) {
        unsigned char *dst = zoomImage + 4 * static_cast<int64_t>(qvW) * j;
        if (inside) {
          const unsigned char *src = image + 4 * static_cast<int64_t>(w) * sj;
          for (int c = 0; c < 4; ++c) dst[c * qvW + i] = src[static_cast<int64_t>(c) * w + si];
        } else {
          // Four zero bytes are also what EncodeRgbe writes for black.
          for (int c = 0; c < 4; ++c) dst[c * qvW + i] = 0;
        }
      } else {
        uint16_t *dst = reinterpret_cast<uint16_t *>(zoomImage) + static_cast<int64_t>(j) * rowOut +
                        static_cast<int64_t>(i) * spp;
        if (inside) {
          const uint16_t *src = reinterpret_cast<const uint16_t *>(image) + sj * rowIn + si * spp;
          for (int c = 0; c < 3; ++c) dst[pos[c]] = src[pos[c]];
        } else {
          for (int c = 0; c < 3; ++c) dst[pos[c]] = 0;
        }
      }
    }
  }
  return qvH;
}

// memmove allows the two ranges to overlap. The result is 1 even when the arguments caused nothing
// to be copied.
extern "C" VL_EXPORT int copie_mem(unsigned char *source, int taille, unsigned char *dest) {
  if (taille > 0 && source && dest) std::memmove(dest, source, static_cast<size_t>(taille));
  return 1;
}

// infos is an input here: its first two entries go to the reader, whose result is returned
// unchanged.
extern "C" VL_EXPORT int decomp_rle(const char *filename, int *infos, unsigned char *rgbe) {
  if (!filename || !infos || !rgbe) return -1;
  return vl_io_read_rgbe(infos[0], infos[1], filename, rgbe);
}
