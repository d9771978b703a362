// Measures of images: luminance range and mean of a row-planar RGBE image, its logarithmic
// luminance histogram and what can be read from such a histogram, linear and auto-exposed 8-bit
// renderings of RGBE pixels, and colour and luminance histograms of interleaved images.
//
// The RGBE luminance here is ((54 R + 183 G + 19 B) >> 8) x 2^(E - 128) of the mantissas: 256
// times the pixel's luminance. The range that getHisto32 takes and the key of rgbe_rep are on
// the same scale, so the three work together.
#include "vantelo-core.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "nothrow.h"

namespace {

// 2^(e - 128) for every exponent byte, on the heap as the callers' failure codes expect.
std::unique_ptr<float[]> ExponentTable() {
  std::unique_ptr<float[]> lut(new float[256]);
  exp_lut(lut.get(), 0);
  return lut;
}

// Luminance of pixel x of a row-planar RGBE row (width w), before the exponent-0 test.
inline float RgbeLum(const unsigned char *row, size_t w, size_t x, const float *lut) {
  const int sum = 54 * row[x] + 183 * row[w + x] + 19 * row[2 * w + x];
  return static_cast<float>(sum >> 8) * lut[row[3 * w + x]];
}

// A value as a byte: limited to 255, then to 0 (not-a-number gives 0), truncated.
inline unsigned char ToByte(float v) {
  if (v > 255.0f) v = 255.0f;
  if (!(v > 0.0f)) return 0;
  return static_cast<unsigned char>(v);
}

// Visits every pixel of an interleaved 8- or 16-bit image as three 8-bit samples s0, s1, s2
// (the high bytes of 16-bit samples; sample 0 three times for one sample per pixel). False,
// with nothing visited, for a layout the image cannot have.
template <typename Fn>
bool ForEachPixel8(int width, int height, int stride, int spp, int depth, const void *image, Fn fn) {
  if (!image || width < 0 || height < 0 || (spp != 1 && spp < 3) || (depth != 8 && depth != 16)) return false;
  if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * spp) return false;
  const int k1 = spp == 1 ? 0 : 1, k2 = spp == 1 ? 0 : 2;
  for (int y = 0; y < height; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(stride);
    if (depth == 8) {
      const unsigned char *p = static_cast<const unsigned char *>(image) + at;
      for (int x = 0; x < width; ++x, p += spp) fn(p[0], p[k1], p[k2]);
    } else {
      const uint16_t *p = static_cast<const uint16_t *>(image) + at;
      for (int x = 0; x < width; ++x, p += spp) fn(p[0] >> 8, p[k1] >> 8, p[k2] >> 8);
    }
  }
  return true;
}

}  // namespace

extern "C" {

VL_EXPORT int hdrMinMaxNew(int width, int height, const unsigned char *rgbe, float *minimum, float *maximum,
                           float *mean) {
  if (!minimum || !maximum || !mean) return VL_ERR_ARG;
  if (height <= 0) {
    *minimum = 1e11f;
    *maximum = 0.0f;
    *mean = 0.0f;
    return 0;
  }
  if (!rgbe || width < 0) return VL_ERR_ARG;
  return NoThrow([&]() -> int {
    std::unique_ptr<float[]> lut = ExponentTable();
    const size_t w = static_cast<size_t>(width);
    float lo = 1e11f, hi = 0.0f;
    double sum = 0.0;
    uint64_t count = 0;
    for (int y = 0; y < height; ++y) {
      const unsigned char *row = rgbe + static_cast<size_t>(y) * 4 * w;
      for (size_t x = 0; x < w; ++x) {
        const int E = row[3 * w + x];
        if (E == 0) continue;
        const float L = RgbeLum(row, w, x, lut.get());
        sum += L;
        ++count;
        // Exponents near either end of the byte are outliers, left out of the extremes.
        if (E < 51 || E > 199) continue;
        if (L > hi) hi = L;
        if (L > 1e-7f && L < lo) lo = L;
      }
    }
    *minimum = lo;
    *maximum = hi;
    *mean = count ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
    return height;
  });
}

VL_EXPORT int getHisto32(int width, int height, const unsigned char *rgbe, const float *range, int *histogram) {
  if (height <= 0) return 0;
  if (!rgbe || !range || !histogram || width < 0) return VL_ERR_ARG;
  const float a = std::log(range[0]), b = std::log(range[1]);
  // An empty, reversed or unbounded range (a minimum of 0 has no logarithm) maps nothing.
  if (!(a < b) || !std::isfinite(a) || !std::isfinite(b)) return VL_ERR_ARG;
  const float k = 65535.0f / (b - a);
  return NoThrow([&]() -> int {
    std::unique_ptr<float[]> lut = ExponentTable();
    const size_t w = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
      const unsigned char *row = rgbe + static_cast<size_t>(y) * 4 * w;
      for (size_t x = 0; x < w; ++x) {
        if (row[3 * w + x] == 0) continue;
        const double pos = (std::log(static_cast<double>(RgbeLum(row, w, x, lut.get()))) - a) * k;
        int bin = 0;
        if (pos >= 65535.0)
          bin = 65535;
        else if (pos > 0.0)
          bin = static_cast<int>(pos);
        ++histogram[bin];
      }
    }
    return height;
  });
}

VL_EXPORT int hist32info(const float *range, int mode, const int *histogram, float *info) {
  if (!range || !histogram || !info) return VL_ERR_ARG;
  const bool logarithmic = mode != 16;
  const float lo = logarithmic ? std::log(range[0]) : range[0];
  const float hi = logarithmic ? std::log(range[1]) : range[1];
  const float step = (hi - lo) / 65536.0f;
  auto value = [&](double position) -> float {
    const float v = lo + static_cast<float>(position) * step;
    return mode == 32 ? std::exp(v) : v;
  };
  const float lowPercent = info[0] > 0.0f && info[0] < 100.1f ? info[0] : 0.3f;
  const float highPercent = info[1] > 0.0f && info[1] < 100.1f ? info[1] : 100.0f;

  int64_t total = 0;
  float weighted = 0.0f;
  int largest = 0;
  for (int i = 0; i < 65536; ++i) {
    total += histogram[i];
    weighted += static_cast<float>(static_cast<int64_t>(i) * histogram[i]);
    if (histogram[i] > largest) largest = histogram[i];
  }
  // First bin whose running total exceeds the target; 65536 when none does.
  auto firstAbove = [&](int64_t target) -> int {
    int64_t run = 0;
    for (int i = 0; i < 65536; ++i) {
      run += histogram[i];
      if (run > target) return i;
    }
    return 65536;
  };
  const float n = static_cast<float>(total);
  info[0] = value(16384);
  info[1] = value(32768);
  info[2] = value(49152);
  info[3] = value(65536);
  info[4] = total ? value(weighted / n) : 0.0f;
  info[5] = value(firstAbove(total / 2));
  info[6] = value(firstAbove(static_cast<int64_t>(static_cast<double>(lowPercent * n) * 0.01)));
  info[7] = value(firstAbove(static_cast<int64_t>(static_cast<double>(highPercent * n) * 0.01)));
  info[8] = static_cast<float>(largest);
  info[9] = static_cast<float>(static_cast<double>(hi - lo) * 1.4426950408889634);
  return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

VL_EXPORT int hdr_display(int width, int height, int depth, int centreX, int centreY, int windowWidth,
                          int windowHeight, float *table, const unsigned char *rgbe, unsigned char *out) {
  if (depth != 32) return VL_ERR_ARG;
  // The window is placed inside the image, so it must be no larger than the image.
  if (!table || !rgbe || !out || windowWidth < 1 || windowHeight < 1 || windowWidth > width ||
      windowHeight > height)
    return VL_ERR_ARG;
  return NoThrow([&]() -> int {
    auto place = [](int centre, int size, int limit) {
      int start = centre - size / 2;
      if (start < 0) start = 0;
      if (static_cast<int64_t>(start) + size > limit) start = limit - size;
      return start;
    };
    const int left = place(centreX, windowWidth, width);
    const int top = place(centreY, windowHeight, height);
    const size_t w = static_cast<size_t>(width);
    auto rowAt = [&](int y) { return rgbe + static_cast<size_t>(y) * 4 * w; };

    // Metering: the window without a quarter of its size on each side.
    const int mTop = top + windowHeight / 4, mBottom = top + windowHeight - windowHeight / 4;
    const int mLeft = left + windowWidth / 4, mRight = left + windowWidth - windowWidth / 4;
    float vMin = 9999999.0f, vMax = 0.0f, sum = 0.0f;
    int count = 0;
    for (int y = mTop; y < mBottom; ++y) {
      const unsigned char *row = rowAt(y);
      for (int x = mLeft; x < mRight; ++x) {
        const float V = static_cast<float>(54 * row[x] + 183 * row[w + x] + 19 * row[2 * w + x]) * table[row[3 * w + x]];
        if (V < vMin) vMin = V;
        if (V > vMax) vMax = V;
        sum += V;
        ++count;
      }
    }
    const float mean = sum / static_cast<float>(count);
    const float spread = static_cast<float>((1.0 - static_cast<double>(vMin / vMax)) * 0.333);
    float d;
    if (vMax > vMin) {
      const float f = 255.0f / (vMax - vMin);
      const float m = mean * f;
      d = ((spread * (m - 68.0f) + 68.0f) / m) * f;
    } else {
      d = (spread * (mean - 68.0f) + 68.0f) / mean;
    }
    if (static_cast<double>(d) < 0.0) d = 0.0f;
    const float gain = static_cast<float>(255.0 * std::pow(static_cast<double>(d), 0.6));

    // Readout of the pixel at the window's centre.
    float readout[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    {
      const unsigned char *row = rowAt(top + windowHeight / 2);
      const size_t x = static_cast<size_t>(left + windowWidth / 2);
      const int E = row[3 * w + x];
      if (E != 0) {
        for (int c = 0; c < 3; ++c)
          readout[c + 1] = static_cast<float>(static_cast<double>(row[c * w + x]) * 255.0 * table[E]);
        readout[0] = static_cast<float>(0.21 * readout[1] + 0.71 * readout[2] + 0.07 * readout[3]);
      }
    }

    // Rendering: v^0.6 of mantissa x table[E], through one power table per exponent in use.
    std::unique_ptr<double[]> powers(new double[256 * 256]);
    bool filled[256] = {false};
    auto power = [&](int mantissa, int E) -> double {
      double *rowPow = powers.get() + 256 * E;
      if (!filled[E]) {
        for (int m = 0; m < 256; ++m) {
          const float v = static_cast<float>(m) * table[E];
          rowPow[m] = std::pow(v > 0.0f ? static_cast<double>(v) : 0.0, 0.6);
        }
        filled[E] = true;
      }
      return rowPow[mantissa];
    };
    for (int r = 0; r < windowHeight; ++r) {
      const unsigned char *row = rowAt(top + r);
      unsigned char *o = out + static_cast<size_t>(r) * 3 * static_cast<size_t>(windowWidth);
      for (int i = 0; i < windowWidth; ++i, o += 3) {
        const size_t x = static_cast<size_t>(left + i);
        const int E = row[3 * w + x];
        if (E == 0) {
          o[0] = o[1] = o[2] = 0;
          continue;
        }
        for (int c = 0; c < 3; ++c)
          o[2 - c] = ToByte(static_cast<float>(power(row[c * w + x], E) * static_cast<double>(gain)));
      }
    }
    std::memcpy(table, readout, sizeof readout);
    return mTop;
  });
}

VL_EXPORT int rgbe_rep(int width, int height, int outStride, const unsigned char *rgbe, unsigned char *out, float key) {
  if (height <= 0) return 0;
  if (!rgbe || !out || width < 0 || static_cast<int64_t>(outStride) < 3 * static_cast<int64_t>(width))
    return VL_ERR_ARG;
  const float scale = key > 0.0f ? 128.0f / key : 1.0f;
  return NoThrow([&]() -> int {
    std::unique_ptr<float[]> lut = ExponentTable();
    const size_t w = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
      const unsigned char *row = rgbe + static_cast<size_t>(y) * 4 * w;
      unsigned char *o = out + static_cast<size_t>(y) * static_cast<size_t>(outStride);
      for (size_t x = 0; x < w; ++x, o += 3) {
        const int E = row[3 * w + x];
        if (E == 0) {
          o[0] = o[1] = o[2] = 0;
          continue;
        }
        const float f = lut[E] * scale;
        for (size_t c = 0; c < 3; ++c) o[2 - c] = ToByte(static_cast<float>(row[c * w + x]) * f);
      }
    }
    return height;
  });
}

VL_EXPORT void histcolors(int width, int height, int stride, int spp, int depth, const void *image, int *histRed,
                          int *histGreen, int *histBlue) {
  if (!histRed || !histGreen || !histBlue) return;
  ForEachPixel8(width, height, stride, spp, depth, image, [&](int s0, int s1, int s2) {
    ++histRed[s2];
    ++histGreen[s1];
    ++histBlue[s0];
  });
}

VL_EXPORT int histlum(int width, int height, int stride, int spp, int depth, const void *image, int *histogram) {
  if (depth != 8 && depth != 16) return 0;
  if (!histogram) return VL_ERR_ARG;
  const bool ok = ForEachPixel8(width, height, stride, spp, depth, image,
                                [&](int s0, int s1, int s2) { ++histogram[(54 * s2 + 183 * s1 + 19 * s0) >> 8]; });
  return ok ? height : VL_ERR_ARG;
}

VL_EXPORT int hist16(int width, int height, int stride, int spp, const uint16_t *image, float *minmax,
                     int *histogram) {
  if (!minmax || !histogram || width < 0 || height < 0 || (spp != 1 && spp < 3) ||
      static_cast<int64_t>(stride) < static_cast<int64_t>(width) * spp || (height > 0 && !image))
    return VL_ERR_ARG;
  const int k1 = spp == 1 ? 0 : 1, k2 = spp == 1 ? 0 : 2;
  int lo = 65535, hi = 0;
  for (int y = 0; y < height; ++y) {
    const uint16_t *p = image + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 0; x < width; ++x, p += spp) {
      const int s = 19 * p[0] + 183 * p[k1] + 54 * p[k2];
      ++histogram[s >> 15];
      const int L = s >> 8;
      if (L < lo) lo = L;
      if (L > hi) hi = L;
    }
  }
  minmax[0] = static_cast<float>(lo);
  minmax[1] = static_cast<float>(hi);
  return height;
}

VL_EXPORT int test_overexposureLevel(int count, int width, int height, int spp, int depth, const unsigned char *data,
                                     int *counts) {
  return overexposureLevel(count, width, height, spp, depth, data, counts);
}

}  // extern "C"
