// Lateral chromatic-aberration correction: red and blue are each matched to green (their edge
// images against green's edge mask) and resampled through the displacement field found; green,
// and the exponents of an RGBE image, pass through untouched.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "defringe_internal.h"
#include "vantelo-defringe.h"

using vl_ca::Owned;
using vl_ca::Pixels;

namespace {

// memcpy lets p sit at an odd address; the sample is read in the machine's own byte order.
inline uint16_t Get16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Put16(unsigned char *p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

// Compression of channel values into the 0..16 scale on which edges are measured. RGBE values
// are placed in the green range and raised to a quarter of the display gamma; 8/16-bit samples
// are raised to 1/2 or 1/4 (through a table, since they are whole numbers).
class Compressor {
 public:
  // False when the table cannot be allocated.
  bool Init(int bps, const float *hdrStats) {
    bps_ = bps;
    if (bps_ == 32) {
      // Element 0 is green's minimum and element 3 the factor that stretches green's range to
      // 65536. Red and blue are placed on that same scale, so values outside green's range are
      // clamped in Apply.
      hdrMin_ = hdrStats ? hdrStats[0] : 0.0f;
      hdrEch_ = hdrStats ? hdrStats[3] : 1.0f;
      return true;
    }
    // The square root takes 255 to about 15.97 and the fourth root takes 65535 to just under 16,
    // so both depths end on one scale and can share the noise threshold in AbsGradient.
    power_ = bps_ == 8 ? 0.5f : 0.25f;
    size_ = bps_ == 8 ? 256 : 65536;
    if (!table_.Alloc(size_)) return false;
    float *t = table_.get();
    for (size_t i = 0; i < size_; ++i) t[i] = i == 0 ? 0.0f : std::pow(static_cast<float>(i), power_);
    return true;
  }

  void Apply(float *v, size_t n) const {
    if (bps_ == 32) {
      const float gammaAlpha = 0.25f * kGamma;
      for (size_t i = 0; i < n; ++i) {
        const float x = (v[i] - hdrMin_) * hdrEch_;
        // Green's own maximum is stretched to about 65536 and so is caught here. The negated test
        // that follows sends NaN to 0 together with the negatives.
        if (x > kLdrMax)
          v[i] = kMaxVal;
        else if (!(x >= 0.0f))
          v[i] = 0.0f;
        else
          v[i] = std::pow(x / kLdrMax, gammaAlpha) * kMaxVal;
      }
      return;
    }
    const float top = static_cast<float>(size_ - 1);
    const float *table = table_.get();
    for (size_t i = 0; i < n; ++i) {
      const float x = v[i];
      // NaN fails this comparison too and becomes 0 before a table index or a root is formed from
      // it.
      if (!(x > 0.0f)) {
        v[i] = 0.0f;
      } else if (x <= top && x == static_cast<float>(static_cast<int>(x))) {
        // The upper bound was tested before the conversion to int, so the index is known to fit
        // the table.
        v[i] = table[static_cast<size_t>(x)];
      } else {
        // Fractions and values beyond the table are computed directly: 300 at 8 bits gives about
        // 17.32.
        v[i] = std::pow(x, power_);
      }
    }
  }

 private:
  static constexpr float kGamma = 0.45454547f;
  static constexpr float kLdrMax = 65535.0f;
  static constexpr float kMaxVal = 15.99993896484375f;  // 65535^(1/4)
  int bps_ = 8;
  float hdrMin_ = 0.0f, hdrEch_ = 1.0f, power_ = 0.5f;
  size_t size_ = 0;
  Owned<float> table_;
};

// Edge image of a channel into im: compressed copy in temp, blurred, gated gradient magnitude,
// border tapered. energy receives 1e-10 + the sum of the squared gradients.
int EdgeImage(const float *src, const Compressor &comp, int Sx, int Sy, float *temp, float *im,
              float *subWork2, float *energy) {
  const size_t n = Pixels(Sx, Sy);
  // The compressor works in place, so it gets a copy and src keeps its raw values.
  std::memcpy(temp, src, n * sizeof(float));
  comp.Apply(temp, n);
  // A width of 4 makes FilterImage run three box passes of 3 samples each.
  const int rc = FilterImage(temp, im, subWork2, Sx, Sy, 4);
  if (rc < 0) return rc;
  // The gradient reads neighbours of the pixel it writes, so it needs two separate planes; the
  // blurred image goes back to temp to free im for the result.
  std::memcpy(temp, im, n * sizeof(float));
  AbsGradient(temp, im, Sx, Sy);
  // Summed in double because a float total over millions of pixels would swallow the small terms.
  // The 1e-10 keeps the division by the energy's root in ChannelMatch finite when there are no
  // edges.
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(im[i]) * static_cast<double>(im[i]);
  *energy = 1e-10f + static_cast<float>(sum);
  // The energy is taken before this taper. A width of 2 multiplies the outermost pixels by 0 and
  // those next to them by one half.
  WindowImage(im, Sx, Sy, 2);
  return 1;
}

// Channel 0 must be matched first: that call builds the mask from Ref and fills RefValues, the
// mask arrays, imp[0] and RefMaskPts. A call for another channel reads them back and does not look
// at Ref, so the caller has to keep them between calls. Points receives the displacement record.
int ChannelMatch(int curChannel, int Sx, int Sy, int bps, const float *hdrStats, const float *Ref,
                 const float *Fit, float *Temp, float *subWork1, float *RefValues, int16_t *MaskX,
                 int16_t *MaskY, uint8_t *MaskX0, uint8_t *MaskY0, float *imp, int *RefMaskPts,
                 float *Points) {
  const size_t n = Pixels(Sx, Sy);
  Owned<float> ownIm;
  float *im = subWork1, *subWork2 = nullptr;
  // A caller's buffer holds the edge image in its first n floats and scratch after it. The scratch
  // needs Sx + n floats for FilterImage, and n floats plus n bytes for constructMask. Without a
  // buffer subWork2 stays null and those two allocate their own.
  if (im) {
    std::memset(im, 0, n * sizeof(float));
    subWork2 = im + n;
  } else {
    if (!ownIm.Alloc(n, true)) return VL_ERR_MEMORY;
    im = ownIm.get();
  }
  std::memset(Points, 0, LenOptimElastic * sizeof(float));
  Compressor comp;
  if (!comp.Init(bps, hdrStats)) return VL_ERR_MEMORY;

  if (curChannel == 0) {
    const int rc = EdgeImage(Ref, comp, Sx, Sy, Temp, im, subWork2, &imp[0]);
    if (rc < 0) return rc;
    // The mask keeps copies of the edge values, so im is free to be overwritten by the edge image
    // of Fit below.
    const int count = constructMask(Sx, Sy, im, subWork2, RefValues, MaskX0, MaskY0, MaskX, MaskY);
    if (count < 0) return count;
    *RefMaskPts = count;
  }
  // For a channel other than 0 the count comes from the caller, and it bounds the loops over
  // arrays of that capacity.
  if (*RefMaskPts < 0 || *RefMaskPts > VL_CA_MASK_CAPACITY) return VL_ERR_ARG;
  const int rc = EdgeImage(Fit, comp, Sx, Sy, Temp, im, subWork2, &imp[1]);
  if (rc < 0) return rc;

  // Both edge images at the same energy, so that channels of different brightness compare.
  const float area = static_cast<float>(n);
  // Multiplying by area / sqrt(energy) brings the sum of squares to area squared. With 10000
  // pixels and an energy of 4000000 the factor is 5, and the sum becomes 100000000.
  const float padj1 = area / std::sqrt(imp[0]), padj2 = area / std::sqrt(imp[1]);
  for (size_t i = 0; i < n; ++i) im[i] *= padj2;
  for (int i = 0; i < *RefMaskPts; ++i) RefValues[i] *= padj1;
  return optimElastic(Sx, Sy, Points, im, RefValues, MaskX0, MaskY0, MaskX, MaskY, *RefMaskPts);
}

// The edge mask as a 16-bit RGB picture: white, with each mask point darker by twice its value.
void DrawMask(int w, int h, const float *values, const uint8_t *x0, const uint8_t *y0, const int16_t *mx,
              const int16_t *my, int count, unsigned char *out) {
  const size_t samples = Pixels(w, h) * 3;
  for (size_t i = 0; i < samples; ++i) Put16(out + 2 * i, 65535);
  // The cell size must be computed as in constructMask, since mask positions are stored as a cell
  // number plus an offset inside that cell.
  const int xstep = (w - 1) / 4, ystep = (h - 1) / 4;
  for (int i = 0; i < count; ++i) {
    const int x = x0[i] * xstep + mx[i], y = y0[i] * ystep + my[i];
    if (x < 0 || y < 0 || x >= w || y >= h) continue;
    float dark = 2.0f * values[i];
    // Clamped before the conversion to an integer; NaN also ends up fully dark. A value of 100
    // gives a darkening of 200 and a sample of 65335.
    if (!(dark < 65535.0f)) dark = 65535.0f;
    const uint16_t v = static_cast<uint16_t>(std::min(65535, static_cast<int>(65535.0f - dark)));
    unsigned char *p = out + 2 * 3 * (static_cast<size_t>(y) * w + x);
    for (int c = 0; c < 3; ++c) Put16(p + 2 * c, v);
  }
}

void PrintChannel(int ch) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // asctime_r ends its text with a newline, so the format string has none. The initial "\n" ends
  // the line when the time cannot be converted.
  char text[64] = "\n";
  if (localtime_r(&now, &local)) asctime_r(&local, text);
  // A trace for people: standard output may carry a caller's protocol (the command line's
  // driven mode), so it goes to standard error.
  std::fprintf(stderr, "Correction CA channel: %d   %s", ch, text);
}

// Copies sample ch of every pixel (for RGBE: plane ch of every row) unchanged.
void CopyChannel(int ch, int w, int h, int bpr, int bps, const unsigned char *in, unsigned char *out) {
  for (int y = 0; y < h; ++y) {
    if (bps == 32) {
      // An RGBE row is four runs of w bytes: red, green, blue, then exponents. Rows follow each
      // other without padding, so bpr plays no part.
      const size_t off = static_cast<size_t>(y) * 4 * w + static_cast<size_t>(ch) * w;
      std::memcpy(out + off, in + off, static_cast<size_t>(w));
      continue;
    }
    const size_t bytes = bps == 16 ? 2 : 1;
    // An odd byte count per row is rounded down at 16 bits, which gives the same row starts as
    // load_channel and save_channel.
    const size_t rowOff = static_cast<size_t>(y) * static_cast<size_t>(bps == 16 ? bpr / 2 * 2 : bpr);
    for (int x = 0; x < w; ++x) {
      const size_t off = rowOff + (3 * static_cast<size_t>(x) + ch) * bytes;
      std::memcpy(out + off, in + off, bytes);
    }
  }
}

// Green is loaded once, red and blue are matched to it one after the other, and then each is
// reloaded, resampled and written. The buffers in and out must not overlap, because out serves as
// scratch while in is still being read. It therefore needs 4 bytes a pixel even for 8-bit images.
int Correct(int w, int h, int bpr, int bps, char *workBuf, const unsigned char *in, int debugMode,
            unsigned char *out) {
  const size_t n = Pixels(w, h);
  // save_channel counts its row stride in samples, while bpr is in bytes.
  const int stride = bps == 16 ? bpr / 2 : bpr;
  float records[2][LenOptimElastic] = {};

  Owned<float> ownPlanes;
  float *refPlane, *chPlane, *subWork = nullptr;
  // The caller's buffer is cut into green's plane, the channel's plane and ChannelMatch's work
  // area, so it must hold 4n floats plus the larger of w floats and n bytes.
  if (workBuf) {
    refPlane = reinterpret_cast<float *>(workBuf);
    chPlane = refPlane + n;
    subWork = chPlane + n;
  } else {
    if (!ownPlanes.Alloc(2 * n, true)) return VL_ERR_MEMORY;
    refPlane = ownPlanes.get();
    chPlane = refPlane + n;
  }

  int scaledTo15 = 0;
  if (bps == 32) {
    int c3Max = 0;
    for (int y = 0; y < h; ++y) {
      const unsigned char *e = in + static_cast<size_t>(y) * 4 * w + 3 * static_cast<size_t>(w);
      for (int x = 0; x < w; ++x) c3Max = std::max(c3Max, static_cast<int>(e[x]));
    }
    // The brightest exponent maps mantissas onto 0 .. 255 * 256.
    scaledTo15 = 136 - c3Max;
  }
  // Elements 0 and 1 take green's minimum and maximum, element 3 the stretch factor. The factor
  // stays 1 for a flat green plane, which avoids a division by zero.
  float hdrStats[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  int rc = load_channel(1, w, h, bpr, bps, scaledTo15, 1, in, hdrStats, refPlane);
  if (rc < 0) return rc;
  if (bps != 32) hdrStats[0] = hdrStats[1] = 0.0f;
  // A green range of 16384 gives a factor of 4. The cap keeps a tiny range from producing
  // infinity.
  if (hdrStats[1] > hdrStats[0]) hdrStats[3] = std::min(65536.0f / (hdrStats[1] - hdrStats[0]), FLT_MAX);

  {
    // The mask arrays outlive the loop's first pass because blue reuses red's mask. The block
    // frees them before BicubMatcher allocates its own memory.
    Owned<float> values;
    Owned<int16_t> maskX, maskY;
    Owned<uint8_t> maskX0, maskY0;
    if (!values.Alloc(VL_CA_MASK_CAPACITY) || !maskX.Alloc(VL_CA_MASK_CAPACITY) ||
        !maskY.Alloc(VL_CA_MASK_CAPACITY) || !maskX0.Alloc(VL_CA_MASK_CAPACITY) ||
        !maskY0.Alloc(VL_CA_MASK_CAPACITY))
      return VL_ERR_MEMORY;
    float imp[2] = {0.0f, 0.0f};
    int maskPts = 0;
    // The output doubles as the scratch plane of the compressed channel.
    float *temp = reinterpret_cast<float *>(out);
    for (int k = 0; k < 2; ++k) {
      // The channels run 0, then 2; the mask depends on 0 being first.
      const int ch = 2 * k;
      rc = load_channel(ch, w, h, bpr, bps, scaledTo15, 1, in, hdrStats, chPlane);
      if (rc < 0) return rc;
      PrintChannel(ch);
      rc = ChannelMatch(ch, w, h, bps, hdrStats, refPlane, chPlane, temp, subWork, values.get(), maskX.get(),
                        maskY.get(), maskX0.get(), maskY0.get(), imp, &maskPts, records[k]);
      if (rc < 0) return rc;
      // The mask is complete after red, so the picture replaces the output and no correction is
      // made.
      if (debugMode == 1) {
        DrawMask(w, h, values.get(), maskX0.get(), maskY0.get(), maskX.get(), maskY.get(), maskPts, out);
        return 1;
      }
    }
  }

  // Nothing final may be written to out before this point, since matching used it as scratch.
  CopyChannel(1, w, h, bpr, bps, in, out);
  // The exponents have to be in place before save_channel runs, because it reads them from the
  // output to turn values back into mantissas.
  if (bps == 32) CopyChannel(3, w, h, bpr, bps, in, out);
  for (int k = 0; k < 2; ++k) {
    const int ch = 2 * k;
    // A zero field would reproduce the channel anyway; copying the bytes avoids a round trip
    // through float.
    if (vl_ca::RecordIsZero(records[k])) {
      CopyChannel(ch, w, h, bpr, bps, in, out);
      continue;
    }
    // Green's plane is no longer needed and takes the raw channel, leaving chPlane for the result;
    // BicubMatcher refuses to work in place.
    rc = load_channel(ch, w, h, bpr, bps, scaledTo15, 2, in, hdrStats, refPlane);
    if (rc < 0) return rc;
    rc = BicubMatcher(refPlane, chPlane, records[k], w, h);
    if (rc < 0) return rc;
    save_channel(ch, w, h, stride, bps, scaledTo15, chPlane, out);
  }
  return 1;
}

inline bool Aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % alignof(float) == 0; }

}  // namespace

extern "C" {

// Returns the number of rows on success and a negative code for bad arguments. An unsupported
// depth returns 0 and leaves outChannel unwritten.
VL_EXPORT int load_channel(int ch, int wImage, int hImage, int bpr, int bps, int scaledTo15,
                           int loadType, const unsigned char *inImage, float *hdrStats,
                           float *outChannel) {
  (void)loadType;
  if (!inImage || !outChannel || wImage <= 0 || hImage <= 0 || ch < 0 || ch > 2) return VL_ERR_ARG;
  const size_t w = static_cast<size_t>(wImage);
  switch (bps) {
    case 8:
      // The product is formed in 64 bits so that a large width cannot overflow int.
      if (static_cast<long long>(bpr) < 3LL * wImage) return VL_ERR_ARG;
      for (int y = 0; y < hImage; ++y) {
        const unsigned char *row = inImage + static_cast<size_t>(y) * static_cast<size_t>(bpr);
        float *o = outChannel + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) o[x] = static_cast<float>(row[3 * x + ch]);
      }
      return hImage;
    case 16: {
      const long long stride = bpr / 2;
      if (stride < 3LL * wImage) return VL_ERR_ARG;
      for (int y = 0; y < hImage; ++y) {
        const unsigned char *row = inImage + 2 * static_cast<size_t>(y) * static_cast<size_t>(stride);
        float *o = outChannel + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) o[x] = static_cast<float>(Get16(row + 2 * (3 * x + ch)));
      }
      return hImage;
    }
    case 32: {
      float lut[256];
      exp_lut(lut, scaledTo15);
      float lo = 1e10f, hi = 0.0f;
      for (int y = 0; y < hImage; ++y) {
        const unsigned char *row = inImage + static_cast<size_t>(y) * 4 * w;
        const unsigned char *m = row + static_cast<size_t>(ch) * w, *e = row + 3 * w;
        float *o = outChannel + static_cast<size_t>(y) * w;
        for (size_t x = 0; x < w; ++x) {
          // The value is the mantissa times the table entry of the pixel's shared exponent.
          const float v = static_cast<float>(m[x]) * lut[e[x]];
          o[x] = v;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      }
      // Just green records its range, as the other channels are compressed on green's scale.
      if (ch == 1 && hdrStats) {
        hdrStats[0] = lo;
        hdrStats[1] = hi;
      }
      return hImage;
    }
    default:
      return 0;
  }
}

// rowStride counts samples, not bytes. One channel is written and the interleaved neighbours are
// left alone, so the channels can be saved in any order.
VL_EXPORT void save_channel(int ch, int wImage, int hImage, int rowStride, int bps, int scaledTo15,
                            const float *In, unsigned char *Out) {
  if (!In || !Out || wImage <= 0 || hImage <= 0 || ch < 0 || ch > 2) return;
  const size_t w = static_cast<size_t>(wImage);
  if ((bps == 8 || bps == 16) && static_cast<long long>(rowStride) < 3LL * wImage) return;
  float lut[256];
  exp_lut(lut, scaledTo15);
  for (int y = 0; y < hImage; ++y) {
    const float *v = In + static_cast<size_t>(y) * w;
    if (bps == 8) {
      unsigned char *row = Out + static_cast<size_t>(y) * static_cast<size_t>(rowStride);
      for (size_t x = 0; x < w; ++x) row[3 * x + ch] = static_cast<unsigned char>(vl_ca::RoundClamp(v[x], 255));
    } else if (bps == 16) {
      unsigned char *row = Out + 2 * static_cast<size_t>(y) * static_cast<size_t>(rowStride);
      for (size_t x = 0; x < w; ++x)
        Put16(row + 2 * (3 * x + ch), static_cast<uint16_t>(vl_ca::RoundClamp(v[x], 65535)));
    } else if (bps == 32) {
      unsigned char *row = Out + static_cast<size_t>(y) * 4 * w;
      unsigned char *m = row + static_cast<size_t>(ch) * w;
      // These exponents must already have been copied into Out.
      const unsigned char *e = row + 3 * w;
      for (size_t x = 0; x < w; ++x) {
        const float f = lut[e[x]];
        // With a table entry of 8, a value of 1004 becomes 125.5 and is stored as 126. A value too
        // bright for the pixel's exponent saturates at 255, and a zero entry gives 0 instead of a
        // division by zero.
        m[x] = f > 0.0f ? static_cast<unsigned char>(vl_ca::RoundClamp(v[x] / f, 255)) : 0;
      }
    } else {
      return;
    }
  }
}

// Call it for channel 0 before any other and pass the same mask arrays, imp and RefMaskPts again.
// The mask arrays need VL_CA_MASK_CAPACITY elements; subWork1 may be null.
VL_EXPORT int ch_match(int curChannel, int Sx, int Sy, int bps, const float *hdrStats,
                       const float *Ref, const float *Fit, float *Temp, float *subWork1,
                       float *RefValues, int16_t *MaskX, int16_t *MaskY, uint8_t *MaskX0,
                       uint8_t *MaskY0, float *imp, int *RefMaskPts, float *Points) {
  if (!Ref || !Fit || !Temp || !RefValues || !MaskX || !MaskY || !MaskX0 || !MaskY0 || !imp ||
      !RefMaskPts || !Points)
    return VL_ERR_ARG;
  if (bps == 32 && !hdrStats) return VL_ERR_ARG;
  if (bps != 8 && bps != 16 && bps != 32) return VL_ERR_FORMAT;
  if (const int bad = vl_ca::CheckSides(Sx, Sy)) return bad;
  return ChannelMatch(curChannel, Sx, Sy, bps, hdrStats, Ref, Fit, Temp, subWork1, RefValues, MaskX, MaskY,
                      MaskX0, MaskY0, imp, RefMaskPts, Points);
}

VL_EXPORT int ca_correct(int wImage, int hImage, int bpr, int bps, char *workBuf,
                         const unsigned char *inImage, int debugMode, unsigned char *outImage) {
  if (!inImage || !outImage) return VL_ERR_ARG;
  if (wImage <= 0 || hImage <= 0 || wImage > VL_CA_MAX_SIDE || hImage > VL_CA_MAX_SIDE) return VL_ERR_ARG;
  if (bps != 8 && bps != 16 && bps != 32) return VL_ERR_FORMAT;
  if (const int bad = vl_ca::CheckSides(wImage, hImage)) return bad;
  if (bps == 8 && static_cast<long long>(bpr) < 3LL * wImage) return VL_ERR_ARG;
  if (bps == 16 && static_cast<long long>(bpr / 2) < 3LL * wImage) return VL_ERR_ARG;
  // Both buffers are accessed as float arrays, which requires float alignment.
  if (!Aligned(outImage) || (workBuf && !Aligned(workBuf))) return VL_ERR_ARG;
  // The mask picture takes 6 bytes a pixel, more than the 4 the output is sized for unless its
  // rows are declared that wide.
  if (debugMode == 1 && static_cast<long long>(bpr) < 6LL * wImage) return VL_ERR_ARG;
  return Correct(wImage, hImage, bpr, bps, workBuf, inImage, debugMode, outImage);
}

}  // extern "C"
