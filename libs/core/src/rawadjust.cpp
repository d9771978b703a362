// Adjustments for photos that come from RAW conversion or that stand alone: the tone curve
// after conversion, exposure in CIE lightness, levels, and the four pseudo-exposures that turn
// one photo into a bracketed set.
#include "vantelo-core.h"
#include "scratch_internal.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// 1/2.2 and 1/2.4 as single-precision values.
constexpr float kInvGamma22 = 0.45454543828964233f;
// The enhancement curve uses this exponent when its scaling differs from 1; the unscaled curve and
// the exposure table use 1/2.2.
constexpr float kInvGamma24 = 0.4166666567325592f;
// One seventh of the progress range: createFakeExposures reports once before its first pass and
// once after each of its six passes.
constexpr float kSeventh = 0.14285715f;

struct Rgb3 {
  int r, b;  // sample positions of red and blue; green is always 1
};
Rgb3 Order(int isBGR) { return isBGR ? Rgb3{2, 0} : Rgb3{0, 2}; }

// The depth pairs the levels and pseudo-exposure passes handle.
bool DepthPairOk(int bpsIn, int bpsOut) {
  // Accepts 8 to 8, 16 to 8 and 16 to 16, and refuses 8 to 16. The type dispatch below relies on
  // this: once the input is known to be 8-bit, the output is taken as 8-bit without a test.
  return bpsIn >= bpsOut && (bpsIn == 8 || bpsIn == 16) && (bpsOut == 8 || bpsOut == 16);
}

// A value held to 0..maxV; not-a-number reads as 0.
float Hold(float v, float maxV) { return v > 0.0f ? (v < maxV ? v : maxV) : 0.0f; }

// Index of a sample value in a table of maxIndex + 1 entries.
int TableIndex(float c, int maxIndex) {
  // Adding 0.5 before truncation rounds to the nearest entry: 0.5 with maxIndex 255 gives 128. The
  // negated test also catches not-a-number, and both limits are applied before the cast because
  // converting an out-of-range double to int is undefined.
  const double v = static_cast<double>(c * static_cast<float>(maxIndex)) + 0.5;
  if (!(v > 0.0)) return 0;
  return v >= maxIndex ? maxIndex : static_cast<int>(v);
}

// Near-cube-root with a straight segment close to black. At t = 0 it gives 16 / 116, which the
// lightness formula 116 f - 16 turns into 0.
double LabF(double t) { return t > 0.008856 ? std::pow(t, 0.33333) : (903.3 * t + 16.0) / 116.0; }

// Inverse of LabF for x and z.
float LabFInv(float f) {
  // The branch is chosen by the cube, that is by the value about to be returned, so it switches at
  // the same 0.008856 as the forward function.
  const float f3 = f * f * f;
  return f3 > 0.008856f ? f3 : static_cast<float>((116.0 * f - 16.0) / 903.3);
}

// Strides count samples of In and Out, not bytes, and the row range excludes endRow. The table is
// indexed directly by the input sample, so it needs 256 entries for 8-bit input and 65536 for
// 16-bit input.
template <typename In, typename Out>
void ExposureRows(int firstRow, int endRow, int width, double factor, long strideIn, long strideOut, Rgb3 oi,
                  Rgb3 oo, const float *table, const In *in, Out *out, float maxOut) {
  for (int y = firstRow; y < endRow; ++y) {
    const In *s = in + static_cast<size_t>(y) * strideIn;
    Out *d = out + static_cast<size_t>(y) * strideOut;
    for (int x = 0; x < width; ++x, s += 3, d += 3) {
      float rgb[3] = {table[s[oi.r]], table[s[1]], table[s[oi.b]]};
      float lab[3];
      rgb2Lab(1, rgb, nullptr, nullptr, lab);
      // Only lightness is scaled; the two colour axes keep their values. With factor 1.414 a
      // lightness of 80 would become 113 and is cut to 100. A coloured pixel can still leave the
      // 0..1 range when converted back, which the roll-over below deals with.
      const double l = static_cast<double>(lab[0]) * factor;
      lab[0] = static_cast<float>(l < 100.0 ? l : 100.0);
      Lab2rgb(1, lab, rgb, 0, nullptr, nullptr);
      float v[3] = {rgb[0] * maxOut, rgb[1] * maxOut, rgb[2] * maxOut};
      // Highlight roll-over, red then green then blue: half of what a channel cannot hold
      // brightens each of the other two; a channel already settled stays at most the maximum.
      for (int c = 0; c < 3; ++c) {
        // With a maximum of 255, (275, 250, 100) has a red excess of 20, so green and blue gain 10
        // and become 260 and 110. Green then exceeds by 5 and gives 2.5 to blue, while red stays
        // at 255. The result is (255, 255, 112.5).
        if (v[c] > maxOut) {
          const float e = (v[c] - maxOut) * 0.5f;
          for (int o = 0; o < 3; ++o) {
            if (o == c) continue;
            v[o] += e;
            // Channels before c have had their turn and would not be checked again, so they are
            // capped here. Later ones may exceed the maximum for now, since their own turn passes
            // the excess on.
            if (o < c) v[o] = std::fmin(v[o], maxOut);
          }
          v[c] = maxOut;
        } else if (v[c] < 0.0f) {
          v[c] = 0.0f;
        }
      }
      const float r = v[0], g = v[1], b = v[2];
      // After the loop a numeric channel is already in range, so Hold matters for not-a-number,
      // which must not reach the integer cast. The cast drops the fraction: 112.5 is stored as
      // 112.
      d[oo.r] = static_cast<Out>(Hold(r, maxOut));
      d[1] = static_cast<Out>(Hold(g, maxOut));
      d[oo.b] = static_cast<Out>(Hold(b, maxOut));
    }
  }
}

// DivideWork record of the exposure pass.
struct exposure_tile_data {
  // DivideWork receives just an address and a size, so it cannot know this type. Both records in
  // this file open with the same four fields, which the callers leave at zero and the workers read
  // for their row range. Keep the two layouts in step.
  int32_t slice, ownThread, firstRow, endRow;
  double factor;
  int width, bpsIn, bpsOut, spp;
  int64_t rowStrideIn, rowStrideOut;
  int isBGRIn, isBGROut;
  const float *table;
  const void *in;
  void *out;
};

// Adapts the tile function to the void pointer signature that DivideWork takes. The null result
// carries no status.
void *adjustImageExposure_tile_threaded(void *arg) {
  const exposure_tile_data *d = static_cast<const exposure_tile_data *>(arg);
  adjustImageExposure_tile(d->slice, d->firstRow, d->endRow, d->width, d->bpsIn, d->bpsOut, d->factor, d->spp,
                           static_cast<long>(d->rowStrideIn), static_cast<long>(d->rowStrideOut), d->isBGRIn,
                           d->isBGROut, d->table, d->in, d->out);
  return nullptr;
}

// DivideWork record of the levels pass.
struct levels_tile_data {
  int32_t slice, ownThread, firstRow, endRow;
  // Number of table entries, 256 or 65536 by input depth; the largest sample value is one less.
  int tableSize;
  float saturationPercent;
  const float *table;
  int width, spp, bpsIn, bpsOut, isBGRIn, isBGROut;
  int64_t rowStrideIn, rowStrideOut;
  const void *in;
  void *out;
};

// The table works in the input's range, so narrowing happens last: a 16-bit result of 40000
// shifted by 8 is stored as 156.
template <typename In, typename Out>
void LevelsRows(const levels_tile_data &d, int shift) {
  const Rgb3 oi = Order(d.isBGRIn), oo = Order(d.isBGROut);
  const int maxV = d.tableSize - 1;
  const float fmax = static_cast<float>(maxV);
  // At exactly 100 percent the HSL round trip is skipped, which saves its cost and its rounding.
  const bool saturate = d.saturationPercent != 100.0f;
  const float satScale = d.saturationPercent * 0.01f;
  for (int y = d.firstRow; y < d.endRow; ++y) {
    const In *s = static_cast<const In *>(d.in) + static_cast<size_t>(y) * d.rowStrideIn;
    Out *o = static_cast<Out *>(d.out) + static_cast<size_t>(y) * d.rowStrideOut;
    for (int x = 0; x < d.width; ++x, s += 3, o += 3) {
      // All three samples are read before any is written, so input and output may be the same
      // buffer with the same stride and depth, even when the channel order changes.
      // createFakeExposures depends on this.
      float c[3] = {d.table[s[oi.r]], d.table[s[1]], d.table[s[oi.b]]};
      if (saturate) {
        float hsl[3];
        rgb2hsl(maxV, c, hsl);
        hsl[1] *= satScale;
        hsl2rgb(maxV, hsl, c);
        // Raised saturation can push a channel outside the range. Without this limit the narrowing
        // cast would wrap, so that 270 would be stored as 14 in 8 bits.
        for (float &v : c) v = Hold(v, fmax);
      }
      const int r = static_cast<int>(c[0] + 0.5f), g = static_cast<int>(c[1] + 0.5f),
                b = static_cast<int>(c[2] + 0.5f);
      o[oo.r] = static_cast<Out>(r >> shift);
      o[1] = static_cast<Out>(g >> shift);
      o[oo.b] = static_cast<Out>(b >> shift);
    }
  }
}

void *adjustImageLevels_tile_threaded(void *arg) {
  const levels_tile_data &d = *static_cast<const levels_tile_data *>(arg);
  // The table built by adjustImageLevels has 256 entries in the first case and 65536 in the other
  // two. Only the 16 to 8 case needs the shift.
  if (d.bpsIn == 8)
    LevelsRows<unsigned char, unsigned char>(d, 0);
  else if (d.bpsOut == 8)
    LevelsRows<uint16_t, unsigned char>(d, 8);
  else
    LevelsRows<uint16_t, uint16_t>(d, 0);
  return nullptr;
}

// Strides are in samples and may exceed the packed row, which allows padding. The 64-bit product
// keeps a large width from overflowing the comparison.
bool BadFrame(int width, int height, int64_t strideIn, int64_t strideOut, const void *in, const void *out) {
  const int64_t row = static_cast<int64_t>(width) * 3;
  return !in || !out || width < 1 || height < 1 || strideIn < row || strideOut < row;
}

// Slot of createFakeExposures through the exposure pass: the input with its CIE lightness
// scaled by factor. Returns 0, or -4 when its table cannot be allocated.
int ExposurePass(double factor, int nbProc, int width, int height, int isBGR, int rowStrideIn, int bpsIn,
                 int bpsOut, const void *in, void *out) {
  const int n = bpsIn == 8 ? 256 : 65536;
  float *table = static_cast<float *>(vl_scratch_alloc(n * sizeof(float)));
  if (!table) return -4;
  for (int j = 0; j < n; ++j) {
    // Sample 128 of 256 becomes 0.5 to the power 1/2.2, about 0.73. Nothing later undoes this
    // power, so a grey of 128 comes out near 186 even with a factor of 1, and larger factors
    // brighten from there.
    const float v = static_cast<float>(std::pow(static_cast<double>(j) / n, static_cast<double>(kInvGamma22)));
    table[j] = v < 1.0f ? v : 1.0f;
  }
  exposure_tile_data rec{};
  rec.factor = factor;
  rec.width = width;
  rec.bpsIn = bpsIn;
  rec.bpsOut = bpsOut;
  rec.spp = 3;
  rec.rowStrideIn = rowStrideIn;
  rec.rowStrideOut = static_cast<int64_t>(width) * 3;
  // The pass keeps the input's channel order. In createFakeExposures the levels pass that follows
  // turns the slot into red-first order.
  rec.isBGRIn = rec.isBGROut = isBGR;
  rec.table = table;
  rec.in = in;
  rec.out = out;
  // The record points to the table, which is freed on the next line, so all slices must have
  // finished when this call returns.
  DivideWork(0, height, nbProc, adjustImageExposure_tile_threaded, &rec, sizeof rec);
  std::free(table);
  return 0;
}

}  // namespace

extern "C" {

// Builds one 16-bit curve and applies it to the image in place. The stride counts samples.
// Failures give a negative code, and they are all detected before the first pixel is changed.
VL_EXPORT int enhanceRawConvertedImage(float rawColorScaling, float extraValue, int nbProc, int width, int height,
                                       int rowStride, int bps, unsigned char *image) {
  (void)extraValue;
  (void)nbProc;  // a table lookup per sample: threads would gain nothing over the memory traffic
  if (bps != 8 && bps != 16) return -2;
  // Writing the scaling test as a negated comparison rejects not-a-number along with negative
  // values; infinity needs the separate test.
  if (!image || width < 1 || height < 1 || static_cast<int64_t>(rowStride) < static_cast<int64_t>(width) * 3 ||
      !(rawColorScaling >= 0.0f) || !std::isfinite(rawColorScaling))
    return -1;
  int *table = static_cast<int *>(vl_scratch_alloc(65536 * sizeof(int)));
  if (!table) return -4;
  // A scaling of exactly 1 selects fixed black and white points and the 1/2.2 exponent. Any other
  // value scales the linear signal, keeps the full range and uses 1/2.4.
  const bool plain = rawColorScaling == 1.0f;
  const float black = plain ? 0.0028788275f : 0.0f;
  const float white = plain ? 0.7931102f : 1.0f;
  const float invRange = 1.0f / (plain ? 0.79023135f : 1.0f);
  const float exponent = plain ? kInvGamma22 : kInvGamma24;
  table[0] = 0;
  for (int i = 1; i < 65536; ++i) {
    // The index is brought to 0..1 and linearised with power 2.2 before scaling. With scaling 2,
    // index 32768 gives about 0.218, doubled to 0.435, and the 1/2.4 power brings it to 0.707, an
    // entry of about 46340.
    float f = static_cast<float>(std::pow(static_cast<double>(static_cast<float>(i) * 1.5259022e-05f), 2.2));
    if (!plain) f *= rawColorScaling;
    // With the fixed points, inputs below roughly 7 percent of the range become black and those
    // above roughly 90 percent become white.
    if (f < black) {
      table[i] = 0;
    } else if (f > white) {
      table[i] = 65535;
    } else {
      const double v = std::pow(static_cast<double>((f - black) * invRange), static_cast<double>(exponent)) * 65535.0;
      // The cap keeps entries within 16 bits; an entry of 65536 would wrap to black when stored in
      // a sample.
      table[i] = v < 65535.0 ? static_cast<int>(v) : 65535;
    }
  }
  const size_t samples = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    if (bps == 16) {
      uint16_t *p = reinterpret_cast<uint16_t *>(image) + static_cast<size_t>(y) * rowStride;
      for (size_t i = 0; i < samples; ++i) p[i] = static_cast<uint16_t>(table[p[i]]);
    } else {
      // 8-bit samples take the 16-bit curve at v x 256 and keep its high byte.
      unsigned char *p = image + static_cast<size_t>(y) * rowStride;
      // With scaling 1, sample 128 reads entry 32768, which holds about 36250, and its high byte
      // is 141.
      for (size_t i = 0; i < samples; ++i) p[i] = static_cast<unsigned char>(table[p[i] << 8] >> 8);
    }
  }
  std::free(table);
  // Success is reported as this fixed positive number, not as a row count.
  return 65536;
}

// In the float form rgb is read directly and table and samples may be null. Otherwise samples are
// indices into table, and no range check is made on them.
VL_EXPORT void rgb2Lab(int isFloat, const float *rgb, const float *table, const int *samples, float *lab) {
  float r, g, b;
  if (isFloat) {
    r = rgb[0];
    g = rgb[1];
    b = rgb[2];
  } else {
    r = table[samples[0]];
    g = table[samples[1]];
    b = table[samples[2]];
  }
  // The factors 1.0521111 and 0.91841704 are the reciprocals of the white point values 0.95047 and
  // 1.08883 used by Lab2rgb. Equal red, green and blue therefore give nearly equal x, y and z, and
  // colour axes near 0.
  const float x = static_cast<float>((0.5767309 * r + 0.185554 * g + 0.1881852 * b) * 1.0521111);
  const float y = static_cast<float>(0.2973769 * r + 0.6273491 * g + 0.0752741 * b);
  const float z = static_cast<float>((0.0270343 * r + 0.0706872 * g + 0.9911085 * b) * 0.91841704);
  const float fx = static_cast<float>(LabF(x)), fy = static_cast<float>(LabF(y)), fz = static_cast<float>(LabF(z));
  lab[0] = 116.0f * fy - 16.0f;
  lab[1] = 500.0f * (fx - fy);
  lab[2] = 200.0f * (fy - fz);
}

// Reverses rgb2Lab. The float form writes rgb unclamped, so colours outside the gamut yield values
// below 0 or above 1 that the caller must handle. The table form writes out through TableIndex,
// which limits the index, and needs maxIndex + 1 entries.
VL_EXPORT void Lab2rgb(int isFloat, const float *lab, float *rgb, int maxIndex, const int *table, int *out) {
  const float l = lab[0];
  const float fy = static_cast<float>((l + 16.0) * 0.008620689655172414);
  const float fx = static_cast<float>(lab[1] * 0.002 + fy);
  const float fz = static_cast<float>(fy - lab[2] * 0.005);
  const float fy3 = fy * fy * fy;
  // Dark values use the linear segment, lightness divided by 903.3. Lightness 5 has a cube of
  // about 0.0059, below the limit, so yr becomes about 0.0055.
  const float yr = fy3 > 0.008856f ? fy3 : static_cast<float>(l * 0.001107052);
  const double X = 0.95047 * LabFInv(fx), Y = yr, Z = 1.08883 * LabFInv(fz);
  const float c[3] = {static_cast<float>(2.041369 * X - 0.5649464 * Y - 0.3446944 * Z),
                      static_cast<float>(-0.969266 * X + 1.8760108 * Y + 0.041556 * Z),
                      static_cast<float>(0.0134474 * X - 0.1183897 * Y + 1.0154096 * Z)};
  for (int k = 0; k < 3; ++k) {
    if (isFloat)
      rgb[k] = c[k];
    else
      out[k] = table[TableIndex(c[k], maxIndex)];
  }
}

VL_EXPORT void adjustImageExposure_tile(int slice, int firstRow, int endRow, int width, int bpsIn, int bpsOut,
                                        double factor, int spp, long rowStrideIn, long rowStrideOut, int isBGRIn,
                                        int isBGROut, const float *table, const void *in, void *out) {
  (void)slice;
  (void)spp;  // 3 samples per pixel
  // The function has no return value, so unusable arguments leave the output untouched without any
  // signal to the caller.
  if (!table || !in || !out || !DepthPairOk(bpsIn, bpsOut)) return;
  const Rgb3 oi = Order(isBGRIn), oo = Order(isBGROut);
  // The table size follows the input depth and the final scale the output depth, so 16 to 8 bits
  // is scaled straight to 255 without a shift.
  if (bpsIn == 8)
    ExposureRows(firstRow, endRow, width, factor, rowStrideIn, rowStrideOut, oi, oo, table,
                 static_cast<const unsigned char *>(in), static_cast<unsigned char *>(out), 255.0f);
  else if (bpsOut == 8)
    ExposureRows(firstRow, endRow, width, factor, rowStrideIn, rowStrideOut, oi, oo, table,
                 static_cast<const uint16_t *>(in), static_cast<unsigned char *>(out), 255.0f);
  else
    ExposureRows(firstRow, endRow, width, factor, rowStrideIn, rowStrideOut, oi, oo, table,
                 static_cast<const uint16_t *>(in), static_cast<uint16_t *>(out), 65535.0f);
}

// Folds input gamma, black and white points and output gamma into one table, then lets the workers
// look samples up and adjust saturation per pixel. Returns the height on success, -1 for a bad
// frame, -5 for an unsupported depth pair and -4 when the table cannot be allocated.
VL_EXPORT int adjustImageLevels(float gammaIn, float blackPercent, float whitePercent, float gammaOut,
                                float saturationPercent, int nbProc, int width, int height, int spp, int isBGRIn,
                                int isBGROut, int rowStrideIn, int rowStrideOut, int bpsIn, int bpsOut,
                                const void *in, void *out) {
  (void)spp;  // 3 samples per pixel
  if (BadFrame(width, height, rowStrideIn, rowStrideOut, in, out)) return -1;
  if (!DepthPairOk(bpsIn, bpsOut)) return -5;
  const int n = bpsIn == 8 ? 256 : 65536;
  const int maxV = n - 1;
  const float fn = static_cast<float>(n), fmax = static_cast<float>(maxV);
  const float lo = blackPercent * 0.01f * fmax, hi = whitePercent * 0.01f * fmax;
  // With black at 20 percent and 8-bit input, lo is 51 and k is 256 / 204, about 1.255. Sample 153
  // then becomes 128, and an output gamma of 1.7 lifts it to about 170. The full range gets a
  // factor of exactly 1, so neutral settings leave samples unchanged.
  const float k = (lo <= 0.0f && hi >= fmax) ? 1.0f : fn / (hi - lo);
  float *table = static_cast<float *>(vl_scratch_alloc(n * sizeof(float)));
  if (!table) return -4;
  for (int i = 0; i < n; ++i) {
    const float v = gammaIn == 1.0f ? static_cast<float>(i)
                                    : static_cast<float>(fn * std::pow(static_cast<double>(i) / n, 1.0 / gammaIn));
    float w;
    if (v < lo) {
      w = 0.0f;
    } else if (v > hi) {
      w = fmax;
    } else {
      w = (v - lo) * k;  // not a number when the black and white points meet: held to 0 below
      if (gammaOut != 1.0f) w = static_cast<float>(fn * std::pow(static_cast<double>(w) / n, 1.0 / gammaOut));
      // The white point itself scales to 256, one above the largest 8-bit sample, and is brought
      // back to 255 here.
      w = Hold(w, fmax);
    }
    // The fraction is kept, so rounding happens once, after the saturation step.
    table[i] = w;
  }
  levels_tile_data rec{};
  rec.tableSize = n;
  rec.saturationPercent = saturationPercent;
  rec.table = table;
  rec.width = width;
  rec.spp = 3;
  rec.bpsIn = bpsIn;
  rec.bpsOut = bpsOut;
  rec.isBGRIn = isBGRIn;
  rec.isBGROut = isBGROut;
  rec.rowStrideIn = rowStrideIn;
  rec.rowStrideOut = rowStrideOut;
  rec.in = in;
  rec.out = out;
  DivideWork(0, height, nbProc, adjustImageLevels_tile_threaded, &rec, sizeof rec);
  std::free(table);
  return height;
}

// Fills out with four packed images of the output depth, one after another, all red-first. The
// first two come straight from the levels pass; the last two are brightened by the exposure pass
// and then run through levels in place.
VL_EXPORT int createFakeExposures(int nbProc, int width, int height, int spp, int isBGR, int rowStrideIn,
                                  int bpsIn, int bpsOut, const void *in, void *out, ProgressCallback callback) {
  // The width limit is tested before the packed stride is formed as an int, so width * 3 cannot
  // overflow there.
  if (spp != 3 || width > INT32_MAX / 3 || BadFrame(width, height, rowStrideIn, int64_t{width} * 3, in, out))
    return -1;
  const int strideOut = width * 3;
  if (!DepthPairOk(bpsIn, bpsOut)) return -5;
  const size_t slotBytes = static_cast<size_t>(width) * height * 3 * (bpsOut / 8);
  unsigned char *slot[4];
  for (int k = 0; k < 4; ++k) slot[k] = static_cast<unsigned char *>(out) + k * slotBytes;

  auto level = [&](float gIn, float black, float gOut, float sat, int sIn, int bIn, const void *src, void *dst) {
    return adjustImageLevels(gIn, black, 100.0f, gOut, sat, nbProc, width, height, 3, isBGR, 0, sIn, strideOut,
                             bIn, bpsOut, src, dst);
  };
  auto expose = [&](double factor, void *dst) {
    return ExposurePass(factor, nbProc, width, height, isBGR, rowStrideIn, bpsIn, bpsOut, in, dst);
  };
  // After each step its progress is reported, and a cancel request stops the sequence. A slot
  // that could not be made stops it too: it must not pass for a finished pseudo-exposure.
  auto after = [&](int rc, int step) { return rc < 0 ? rc : (progress(callback, step * kSeventh) ? 0 : -1); };
  int rc;
  // A cancel returns -1, the same code as bad arguments, and leaves slots already written as they
  // are.
  if (!progress(callback, kSeventh)) return -1;
  // Output gamma 2 lifts the shadows: with 8-bit samples, 64 becomes 128.
  if ((rc = after(level(1.0f, 0.0f, 2.0f, 100.0f, rowStrideIn, bpsIn, in, slot[0]), 2)) != 0) return rc;
  if ((rc = after(level(2.2f, 20.0f, 1.7f, 130.0f, rowStrideIn, bpsIn, in, slot[1]), 3)) != 0) return rc;
  // The factors are 2 to the power 0.5 and 0.8, about 1.41 and 1.74, applied to lightness and not
  // to the linear signal.
  if ((rc = after(expose(1.4142135623730951, slot[2]), 4)) != 0) return rc;
  if ((rc = after(expose(std::pow(2.0, 0.8), slot[3]), 5)) != 0) return rc;
  // The source is now the slot itself, so its packed stride and the output depth describe the
  // input. Its samples are still in the caller's channel order, and running this step twice on a
  // slot would swap red and blue again for BGR input.
  if ((rc = after(level(1.0f, 20.0f, 1.7f, 130.0f, strideOut, bpsOut, slot[2], slot[2]), 6)) != 0) return rc;
  if ((rc = after(level(1.0f, 20.0f, 1.7f, 130.0f, strideOut, bpsOut, slot[3], slot[3]), 7)) != 0) return rc;
  // The input stride serves as the success value; BadFrame has ensured that it is at least 3, so
  // it cannot be mistaken for an error.
  return rowStrideIn;
}

}  // extern "C"
