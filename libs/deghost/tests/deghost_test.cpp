// Deghosting on small fixtures: the refused calls of the entry, the weight maps and their
// smoothing, the RGBE pixel conversions, and the collapse into its three output depths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deghost_internal.h"
#include "deghost_test_util.h"
#include "testdata.h"
#include "vantelo-core.h"
#include "vantelo-deghost.h"

namespace {

using deghost_test::Bit;
using deghost_test::SetBit;

// A w x h merged RGBE image with a horizontal ramp of ordinary brightness, and one 8-bit
// reference that agrees with it.
struct Fixture {
  int w, h;
  std::vector<unsigned char> images;
  std::vector<unsigned char> mask;
  Fixture(int w_, int h_) : w(w_), h(h_) {
    images.assign(static_cast<size_t>(w) * h * 3, 0);
    std::vector<unsigned char> rgbe(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int v = 40 + (200 * x) / w;
        for (int c = 0; c < 3; ++c) images[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<unsigned char>(v);
        const float lin = static_cast<float>(std::pow(v / 256.0, 2.2));
        unsigned char *row = rgbe.data() + static_cast<size_t>(y) * 4 * w;
        const float f[3] = {lin * 256, lin * 256, lin * 256};
        pix96to32(f, w, 2 * w, 3 * w, x, row);
      }
    images.insert(images.end(), rgbe.begin(), rgbe.end());
    mask.assign((static_cast<size_t>(w) * h + 7) / 8, 0);
  }
  unsigned char *Merged() { return images.data() + static_cast<size_t>(w) * h * 3; }
};

int Call(Fixture &f, int bpsIn, int bpsOut, int fusionDepth, std::vector<float> times, size_t len = 0,
         std::vector<unsigned char> *out = nullptr, float *mmm = nullptr) {
  if (len == 0) len = deghost_test::PyramidPixels(f.w, f.h);
  std::vector<unsigned char> local(2 * 3 * deghost_test::PyramidPixels(f.w, f.h, false) + 16, 0x5A);
  if (!out) out = &local;
  float m[3] = {0, 0, 0};
  float adjust[20] = {0};
  optim_param_struct opt{};
  return vl_deghost(opt, nullptr, adjust, 2, f.w, f.h, 3 * f.w, 0, 3, bpsIn, bpsOut, 16, fusionDepth, len, 0, 0.0f,
                    times.data(), f.images.data(), nullptr, reinterpret_cast<char *>(f.mask.data()), mmm ? mmm : m,
                    out->data());
}

TEST(Deghost, RefusedCalls) {
  Fixture f(40, 32);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Call(f, 16, 8, 16, {1.0f}), -5);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("bpsIn=16  and bpsOut=8 is not a supported case"),
            std::string::npos);
  struct Case {
    int bpsIn, bpsOut, depth;
    float time;
    int rc;
  };
  const Case cases[] = {
      {32, 16, 32, 1.0f, -2},       // RGBE input needs RGBE output
      {32, 32, 16, 1.0f, -2},       // and the 32-bit pyramid setting
      {8, 32, 16, 1.0f, -5},        // RGBE output needs the luminance range of an RGBE input
      {8, 8, 32, 1.0f, -2},         // 8/16-bit data blends at 16 bits only
      {12, 8, 16, 1.0f, -5},        // no such depth
      {32, 32, 32, 0.0f, -1},       // an exposure time of 0 would divide by zero
      {32, 32, 32, -1.0f, -1},      // negative
      {32, 32, 32, NAN, -1},        // not a number
      {32, 32, 32, INFINITY, -1},   // infinite
  };
  testing::internal::CaptureStderr();
  for (const Case &c : cases) EXPECT_EQ(Call(f, c.bpsIn, c.bpsOut, c.depth, {c.time}), c.rc) << c.bpsIn << " " << c.time;
  testing::internal::GetCapturedStderr();
  // A pyramid length below the sum of the levels would be overrun.
  EXPECT_EQ(Call(f, 32, 32, 32, {1.0f}, deghost_test::PyramidPixels(f.w, f.h) - 1), -1);
}

TEST(Deghost, MergedImageWithoutUsableLuminanceIsRefused) {
  // All black, one value everywhere, and only clipped-bright pixels: no luminance range to
  // normalise by. The output buffer is left alone.
  Fixture black(40, 32), flat(40, 32), bright(40, 32);
  std::memset(black.Merged(), 0, static_cast<size_t>(40) * 32 * 4);
  for (Fixture *f : {&flat, &bright}) {
    unsigned char *m = f->Merged();
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 40; ++x) {
        unsigned char *row = m + static_cast<size_t>(y) * 160;
        row[x] = row[40 + x] = row[80 + x] = 128;
        row[120 + x] = f == &flat ? 128 : 210;  // exponent 210 lies above the range the statistics use
      }
  }
  for (Fixture *f : {&black, &flat, &bright}) {
    std::vector<unsigned char> out(2 * 3 * deghost_test::PyramidPixels(40, 32), 0x5A);
    EXPECT_EQ(Call(*f, 32, 32, 32, {1.0f}, 0, &out), -1);
    EXPECT_EQ(out[0], 0x5A);
  }
}

TEST(Deghost, TooSmallForOneLevelWritesNothing) {
  Fixture f(40, 3);
  std::vector<unsigned char> out(2 * 3 * 40 * 3 * 2, 0x5A);
  EXPECT_EQ(Call(f, 32, 32, 32, {1.0f}, 200, &out), 0);
  for (unsigned char b : out) ASSERT_EQ(b, 0x5A);
}

TEST(Deghost, ProgressIsReportedButCannotStopTheRun) {
  Fixture f(40, 32);
  static std::vector<float> seen;
  seen.clear();
  const ProgressCallback cb = [](float v, int *cancel) {
    seen.push_back(v);
    *cancel = 1;
  };
  std::vector<unsigned char> out(2 * 3 * deghost_test::PyramidPixels(40, 32));
  float adjust[20] = {0}, mmm[3];
  float times[1] = {1.0f};
  optim_param_struct opt{};
  EXPECT_EQ(vl_deghost(opt, cb, adjust, 2, 40, 32, 0, 0, 3, 32, 32, 16, 32, deghost_test::PyramidPixels(40, 32), 0,
                       0.0f, times, f.images.data(), nullptr, reinterpret_cast<char *>(f.mask.data()), mmm, out.data()),
            40 * 32 * 3);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FLOAT_EQ(seen[0], 0.1f);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_FLOAT_EQ(seen.back(), 0.95f);
}

TEST(Deghost, TemporaryFilesThatFailKeepTheWorkInMemoryOrReportTheWrite) {
  // Three 8-bit images (out of core is possible): a source copy that cannot be created or written
  // keeps the work in memory with the same result; weight maps that cannot be written are an
  // error.
  const int w = 64, h = 48;
  const size_t n = static_cast<size_t>(w) * h * 3, len = deghost_test::PyramidPixels(w, h, false);
  std::vector<unsigned char> images(3 * n);
  for (size_t i = 0; i < images.size(); ++i) images[i] = static_cast<unsigned char>((i * 7 + i / 97) % 251);
  std::vector<unsigned char> mask((2 * w * h + 7) / 8, 0);
  for (size_t b = 0; b < mask.size(); b += 5) mask[b] = 0xF0;
  auto run = [&](const char *src, const char *t1, const char *t2, std::vector<unsigned char> *out) {
    std::vector<unsigned char> buffer = images;
    out->assign(2 * 3 * len, 0);
    float adjust[20] = {0}, mmm[3];
    optim_param_struct opt{};
    std::string a = src ? src : "", b = t1 ? t1 : "", c = t2 ? t2 : "";
    opt.readFromDisk = src != nullptr;
    opt.sourceFile = src ? &a[0] : nullptr;
    opt.tempFile1 = t1 ? &b[0] : nullptr;
    opt.tempFile2 = t2 ? &c[0] : nullptr;
    return vl_deghost(opt, nullptr, adjust, 3, w, h, 3 * w, 0, 3, 8, 8, 16, 16, len, 0, 0.0f, nullptr, buffer.data(),
                      nullptr, reinterpret_cast<char *>(mask.data()), mmm, out->data());
  };
  std::vector<unsigned char> mem, other;
  ASSERT_EQ(run(nullptr, nullptr, nullptr, &mem), w * h * 3);
  const std::string dir = vantelo_test::ScratchDir();
  const std::string t1 = dir + "/w", t2 = dir + "/p";
  EXPECT_EQ(run("/nonexistent-folder/src", t1.c_str(), t2.c_str(), &other), w * h * 3);
  EXPECT_EQ(0, std::memcmp(mem.data(), other.data(), n));
  EXPECT_EQ(run("/dev/full", t1.c_str(), t2.c_str(), &other), w * h * 3);
  EXPECT_EQ(0, std::memcmp(mem.data(), other.data(), n));
  const std::string src = dir + "/s";
  EXPECT_EQ(run(src.c_str(), "/dev/full", t2.c_str(), &other), -2);
  std::remove(src.c_str());
  std::remove(t1.c_str());
  std::remove(t2.c_str());
  std::remove(dir.c_str());
}

TEST(DeghostWeights, FirstMarkedReferenceWinsAndTheMergedImageTakesTheRest) {
  const int w = 5, h = 2, plane = w * h;
  std::vector<unsigned char> mask((3 * plane + 7) / 8, 0);
  SetBit(mask, 3);              // pixel 3 in plane 0
  SetBit(mask, plane + 3);      // and in plane 1
  SetBit(mask, plane + 7);      // pixel 7 in plane 1 only
  SetBit(mask, 2 * plane + 9);  // plane 2 is not a reference here
  for (int bits : {8, 16}) {
    const int full = bits == 8 ? 255 : 65535;
    std::vector<unsigned char> maps(3 * plane * (bits / 8), 0xAA);
    auto at = [&](int k, int p) {
      const size_t i = static_cast<size_t>(k) * plane + p;
      if (bits == 8) return static_cast<int>(maps[i]);
      uint16_t v;
      std::memcpy(&v, &maps[2 * i], 2);
      return static_cast<int>(v);
    };
    EXPECT_EQ(adj1_32(w, h, bits, 2, reinterpret_cast<char *>(mask.data()), maps.data()), h);
    EXPECT_EQ(at(0, 3), full);
    EXPECT_EQ(at(1, 3), bits == 8 ? 0xAA : 0xAAAA);  // not written after the winner
    EXPECT_EQ(at(0, 7), 0);
    EXPECT_EQ(at(1, 7), full);
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(1, 0), 0);
    EXPECT_EQ(final_poids32(w, h, bits, 3, maps.data()), plane);
    // Pixel 3: map 1 still holds the untouched 0xAA.. pattern, the sum is capped at full scale.
    EXPECT_EQ(at(2, 3), 0);
    EXPECT_EQ(at(2, 7), 0);
    EXPECT_EQ(at(2, 0), full);
  }
  // Two images, 16-bit weights: the merged image's map is the exact complement.
  std::vector<unsigned char> two(2 * plane * 2);
  for (int p = 0; p < plane; ++p) {
    const uint16_t v = static_cast<uint16_t>(p * 6007);
    std::memcpy(&two[2 * p], &v, 2);
  }
  final_poids32(w, h, 16, 2, two.data());
  for (int p = 0; p < plane; ++p) {
    uint16_t a, b;
    std::memcpy(&a, &two[2 * p], 2);
    std::memcpy(&b, &two[2 * (plane + p)], 2);
    EXPECT_EQ(a + b, 65535);
  }
  EXPECT_EQ(adj1_32(w, h, 32, 1, reinterpret_cast<char *>(mask.data()), two.data()), 0);
  EXPECT_EQ(final_poids32(w, h, 12, 2, two.data()), 0);
}

// Box mean of radius r at (x, y), from the map itself (two-dimensional, truncated twice as the
// separable passes are).
template <typename T>
std::vector<T> BoxMean(const std::vector<T> &m, int w, int h, int r) {
  const float factor = 1.0f / static_cast<float>(2 * r + 1);
  std::vector<T> rows(m), out(m);
  for (int y = 0; y < h; ++y)
    for (int x = r; x < w - r; ++x) {
      long s = 0;
      for (int d = -r; d <= r; ++d) s += m[static_cast<size_t>(y) * w + x + d];
      rows[static_cast<size_t>(y) * w + x] = static_cast<T>(static_cast<int>(static_cast<float>(s) * factor));
    }
  for (int y = r; y < h - r; ++y)
    for (int x = r; x < w - r; ++x) {
      long s = 0;
      for (int d = -r; d <= r; ++d) s += rows[static_cast<size_t>(y + d) * w + x];
      out[static_cast<size_t>(y) * w + x] = static_cast<T>(static_cast<int>(static_cast<float>(s) * factor));
    }
  return out;
}

TEST(DeghostWeights, SmoothingWithSeparateScratchIsTheBoxMeanWhateverTheScratchHeld) {
  const int w = 37, h = 29, r = 4;
  std::mt19937 rng(7);
  std::vector<uint16_t> map(static_cast<size_t>(w) * h);
  for (auto &v : map) v = static_cast<uint16_t>(rng() % 65536);
  const std::vector<uint16_t> expect = BoxMean(map, w, h, r);
  for (unsigned char fill : {0x00, 0xFF, 0x5A}) {
    std::vector<uint16_t> m = map;
    std::vector<char> scratch(map.size() * 2, static_cast<char>(fill));
    EXPECT_EQ(smooth_nosubsample(r, w, h, 16, 0, scratch.data(), reinterpret_cast<unsigned char *>(m.data())), w - r);
    EXPECT_EQ(m, expect) << int(fill);
  }
  // The map may start anywhere in the buffer (8-bit maps, the second of two).
  std::vector<unsigned char> two(2 * w * h);
  for (size_t i = 0; i < two.size(); ++i) two[i] = static_cast<unsigned char>(rng());
  std::vector<unsigned char> second(two.begin() + w * h, two.end());
  const std::vector<unsigned char> expect8 = BoxMean(second, w, h, r);
  std::vector<char> scratch(w * h);
  const std::vector<unsigned char> first(two.begin(), two.begin() + w * h);
  smooth_nosubsample(r, w, h, 8, w * h, scratch.data(), two.data());
  EXPECT_EQ(std::vector<unsigned char>(two.begin() + w * h, two.end()), expect8);
  EXPECT_EQ(std::vector<unsigned char>(two.begin(), two.begin() + w * h), first);
}

TEST(DeghostWeights, InPlaceSmoothingSeesTheValuesAlreadyWritten) {
  const int w = 23, h = 19, r = 3;
  std::mt19937 rng(11);
  std::vector<unsigned char> map(static_cast<size_t>(w) * h);
  for (auto &v : map) v = static_cast<unsigned char>(rng());
  // The passes as written: rows radius..h-radius-1 along x, then columns along y, in place.
  std::vector<unsigned char> expect = map;
  const float factor = 1.0f / 7;
  for (int y = r; y < h - r; ++y)
    for (int x = r; x < w - r; ++x) {
      long s = 0;
      for (int d = -r; d <= r; ++d) s += expect[y * w + x + d];
      expect[y * w + x] = static_cast<unsigned char>(static_cast<int>(static_cast<float>(s) * factor));
    }
  for (int x = r; x < w - r; ++x)
    for (int y = r; y < h - r; ++y) {
      long s = 0;
      for (int d = -r; d <= r; ++d) s += expect[(y + d) * w + x];
      expect[y * w + x] = static_cast<unsigned char>(static_cast<int>(static_cast<float>(s) * factor));
    }
  smooth_nosubsample(r, w, h, 8, 0, reinterpret_cast<char *>(map.data()), map.data());
  EXPECT_EQ(map, expect);
}

TEST(DeghostWeights, SmoothingEdgeCases) {
  // Radius 30 on a map narrower than 61 pixels: nothing changes.
  std::vector<unsigned char> map(60 * 80), scratch(60 * 80);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<unsigned char>(i * 7);
  const std::vector<unsigned char> before = map;
  EXPECT_EQ(smooth_nosubsample(30, 60, 80, 8, 0, reinterpret_cast<char *>(scratch.data()), map.data()), 30);
  EXPECT_EQ(map, before);
  EXPECT_EQ(smooth_nosubsample(3, 60, 80, 32, 0, reinterpret_cast<char *>(scratch.data()), map.data()), 0);
  EXPECT_EQ(smooth_nosubsample(-1, 60, 80, 8, 0, reinterpret_cast<char *>(scratch.data()), map.data()), -1);
  EXPECT_EQ(map, before);
}

TEST(DeghostPixels, RgbeEncodingKnownValuesAndRoundTrip) {
  float lut[256];
  exp_lut(lut, 0);
  unsigned char px[4];
  const float zero[3] = {0, 0, 0};
  pix96to32(zero, 1, 2, 3, 0, px);
  EXPECT_EQ(std::vector<unsigned char>(px, px + 4), std::vector<unsigned char>({0, 0, 0, 0}));
  const float v[3] = {1.0f, 0.5f, 0.25f};
  pix96to32(v, 1, 2, 3, 0, px);
  EXPECT_EQ(std::vector<unsigned char>(px, px + 4), std::vector<unsigned char>({128, 64, 32, 121}));
  float back[3];
  EXPECT_EQ(pix32to96(px, lut, 1, 2, 3, 0, back), 121);
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[1], 0.5f);
  EXPECT_EQ(back[2], 0.25f);
  const float huge[3] = {1e9f, 1.0f, 0.0f};
  pix96to32(huge, 1, 2, 3, 0, px);
  EXPECT_EQ(std::vector<unsigned char>(px, px + 4), std::vector<unsigned char>({255, 255, 255, 255}));
  // Round trip within one mantissa step of the largest colour, at every scale.
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const float s = std::ldexp(1.0f, static_cast<int>(rng() % 60) - 30);
    const float c[3] = {s * (rng() % 1000) / 999.0f, s * (rng() % 1000) / 999.0f, s};
    pix96to32(c, 1, 2, 3, 0, px);
    pix32to96(px, lut, 1, 2, 3, 0, back);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], c[k], s / 128) << s;
  }
}

TEST(DeghostPixels, MergedImageStatistics) {
  // Two pixels of ordinary exposure, one too bright for the range, one black.
  const int w = 4;
  unsigned char rgbe[16] = {0};
  const float a[3] = {256, 256, 256}, b[3] = {1024, 1024, 1024}, c[3] = {1e30f, 1e30f, 1e30f};
  pix96to32(a, w, 2 * w, 3 * w, 0, rgbe);
  pix96to32(b, w, 2 * w, 3 * w, 1, rgbe);
  pix96to32(c, w, 2 * w, 3 * w, 2, rgbe);
  float mn, mx, mean;
  hdrMinMax(w, 1, rgbe, &mn, &mx, &mean);
  // Mantissas 128 at exponents 129 and 131: (256 x 128 >> 8) x 2 and x 8.
  EXPECT_FLOAT_EQ(mn, 256.0f);
  EXPECT_FLOAT_EQ(mx, 1024.0f);
  EXPECT_GT(mean, mx);  // the bright pixel counts for the mean only
}

TEST(DeghostPixels, FloatHslRoundTrip) {
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) {
    const float c[3] = {(rng() % 256) / 255.0f, (rng() % 256) / 255.0f, (rng() % 256) / 255.0f};
    float hsl[3], back[3];
    EXPECT_EQ(d_frgb2hsl(c, hsl), 1);
    EXPECT_EQ(d_fhsl2rgb(hsl, back), 1);
    for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[k], c[k], 2e-5f);
  }
  EXPECT_FLOAT_EQ(d_fhue2rgb(0.0f, 1.0f, 0.1f), 0.6f);
}

// A collapse of a pyramid for 8 x 6 pixels with two levels (8x6, 4x3, 2x2).
struct Pyramid {
  int w = 8, h = 6, spp = 3, n = 2;
  std::vector<uint16_t> p = std::vector<uint16_t>((48 + 12 + 4) * 3, 0);
  void Laplacian(uint16_t v) { std::fill(p.begin(), p.begin() + (48 + 12) * 3, v); }
  void Residual(uint16_t v) { std::fill(p.begin() + (48 + 12) * 3, p.end(), v); }
};

TEST(DeghostCollapse, OutputDepths) {
  const float adjust[20] = {0};
  float mmm[3];
  {
    Pyramid py;  // as initialised: Laplacian zero, residual 0
    py.Laplacian(32767);
    std::vector<unsigned char> out(48 * 3, 0x5A);
    EXPECT_EQ(deghost3(adjust, py.n, py.w, py.h, 3, 8, 16, 24, 0, 0, py.p.data(), mmm, out.data()), 48 * 3);
    for (unsigned char b : out) ASSERT_EQ(b, 0);
  }
  {
    Pyramid py;  // level 0 holding 32767 everywhere after the collapse
    py.Laplacian(32767);
    py.Residual(32767);
    std::vector<unsigned char> out8(48 * 3), out16(48 * 3 * 2);
    EXPECT_EQ(deghost3(adjust, py.n, py.w, py.h, 3, 8, 16, 24, 0, 0, py.p.data(), mmm, out8.data()), 144);
    for (unsigned char b : out8) ASSERT_EQ(b, 255);
    Pyramid p2;
    p2.Laplacian(32767);
    p2.Residual(32767);
    EXPECT_EQ(deghost3(adjust, p2.n, p2.w, p2.h, 3, 16, 16, 24, 0, 0, p2.p.data(), mmm, out16.data()), 144);
    for (size_t i = 0; i < 144; ++i) {
      uint16_t v;
      std::memcpy(&v, &out16[2 * i], 2);
      ASSERT_EQ(v, 65534);
    }
    // RGBE with min 0 and max 1: (32767 / 32768)^2.2 in the library's scale; the statistics are
    // the output's.
    Pyramid p3;
    p3.Laplacian(32767);
    p3.Residual(32767);
    std::vector<unsigned char> rgbe(48 * 4);
    float range[3] = {0.0f, 1.0f, 0.5f};
    testing::internal::CaptureStderr();
    EXPECT_EQ(deghost3(adjust, p3.n, p3.w, p3.h, 3, 32, 16, 0, 1, 0, p3.p.data(), range, rgbe.data()), 144);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("-- deghost33 - hdrMinMaxMoy: "), std::string::npos);
    float lut[256], c[3];
    exp_lut(lut, 0);
    pix32to96(rgbe.data(), lut, 8, 16, 24, 5, c);
    const double expect = std::pow(32767.0 / 32768.0, 2.2);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], expect, expect / 128);
    EXPECT_NEAR(range[0], expect, 1e-5);
    EXPECT_NEAR(range[1], expect, 1e-5);
    EXPECT_NEAR(range[2], expect, 1e-5);
  }
}

TEST(DeghostCollapse, BlackBecomesGreyAtTheMinimumUnlessNothingIsPositive) {
  const float adjust[20] = {0};
  // Level 0 of one row: a black pixel and a grey one, written directly through deghost33.
  const uint16_t level0[6] = {0, 0, 0, 16384, 16384, 16384};
  unsigned char rgbe[8];
  float range[3] = {0.0f, 4.0f, 0.0f};
  testing::internal::CaptureStderr();
  EXPECT_EQ(deghost33(adjust, 2, 1, 3, 32, 16, 0, 0, level0, range, rgbe), 1);
  float lut[256], a[3], b[3];
  exp_lut(lut, 0);
  pix32to96(rgbe, lut, 2, 4, 6, 0, a);
  pix32to96(rgbe, lut, 2, 4, 6, 1, b);
  const float yb = 0.2f * b[0] + 0.7f * b[1] + 0.1f * b[2];
  EXPECT_GT(a[0], 0.0f);
  EXPECT_NEAR(a[0], yb, yb / 100);  // grey at the smallest positive luminance
  EXPECT_EQ(a[0], a[1]);
  // All black: no minimum to take; black stays black.
  const uint16_t dark[6] = {0, 0, 0, 0, 0, 0};
  float none[3] = {0.0f, 4.0f, 0.0f};
  EXPECT_EQ(deghost33(adjust, 2, 1, 3, 32, 16, 0, 0, dark, none, rgbe), 1);
  testing::internal::GetCapturedStderr();
  for (unsigned char v : rgbe) EXPECT_EQ(v, 0);
}

TEST(DeghostCollapse, LevelFailuresReachTheCaller) {
  const float adjust[20] = {0};
  float mmm[3] = {0, 1, 0};
  Pyramid py;
  std::vector<unsigned char> out(48 * 3 * 2, 0x5A);
  // A pyramid depth other than 16: the level steps refuse it and the collapse says so, writing
  // nothing.
  EXPECT_EQ(deghost31et32(8, 6, 4, 3, 3, 32, 0, 0, 144, py.p.data()), -16);
  EXPECT_EQ(deghost3(adjust, py.n, py.w, py.h, 3, 8, 32, 24, 0, 0, py.p.data(), mmm, out.data()), -16);
  EXPECT_EQ(deghost3(adjust, py.n, py.w, py.h, 3, 32, 32, 24, 0, 0, py.p.data(), mmm, out.data()), -16);
  for (unsigned char b : out) ASSERT_EQ(b, 0x5A);
  EXPECT_EQ(deghost3(adjust, py.n, py.w, py.h, 3, 12, 16, 24, 0, 0, py.p.data(), mmm, out.data()), -2);
  EXPECT_EQ(deghost3(adjust, 0, py.w, py.h, 3, 8, 16, 24, 0, 0, py.p.data(), mmm, out.data()), 0);
  std::vector<uint16_t> image(64 * 3), result(64 * 3);
  EXPECT_EQ(deghost22et23(8, 6, 4, 3, 3, 32, 16, 0, 0, nullptr, nullptr, 0, 0, 144, nullptr, image.data(),
                          result.data()),
            -16);
  std::vector<uint16_t> weights(64, 65535);
  EXPECT_EQ(deghost22(2, 8, 6, 3, 8, 32, 16, 0, weights.data(), nullptr, nullptr, image.data(), result.data()), -16);
  EXPECT_EQ(deghost22(2, 8, 6, 3, 8, 16, 16, 0, nullptr, nullptr, nullptr, image.data(), result.data()), -1);
}

}  // namespace
