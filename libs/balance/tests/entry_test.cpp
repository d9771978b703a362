// The library entry cpp_tm_balancer: input layouts, request types, failures and result codes,
// and renders of real HDR panoramas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "TmEngine.h"
#include "balance_test_support.h"
#include "testdata.h"
#include "tmlib3.h"
#include "vantelo-balance.h"

namespace {

using namespace TmEngine;
using balance_test::Rng;

dim_param_struct Dim(int w, int h, int bpsIn, int bpsOut, bool bgr = false) {
  dim_param_struct d;
  std::memset(&d, 0, sizeof d);
  d.wImage = w;
  d.hImage = h;
  d.spp = 3;
  d.bpsIn = bpsIn;
  d.bpsOut = bpsOut;
  d.rowIn = d.rowOut = 3 * w;
  d.isBGR = bgr ? 1 : 0;
  return d;
}

optim_param_struct Optim(int threads, int methodType) {
  optim_param_struct o;
  std::memset(&o, 0, sizeof o);
  o.nbProc = threads;
  o.methodType = methodType;
  return o;
}

// Settings of a fresh panel: strength 50, white point slider 4.
std::vector<float> Defaults() {
  std::vector<float> p(60, 0.0f);
  p[0] = 50.0f;
  p[3] = 0.6035908f;
  return p;
}

// A row-planar RGBE scene: luminance over four decades, hue by row, grey in row 0.
std::vector<unsigned char> SceneRGBE(int w, int h, uint64_t seed = 1) {
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h);
  Rng rng(seed);
  for (int y = 0; y < h; ++y) {
    unsigned char* row = &img[4 * static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      const float lum = std::pow(10.0f, -2.5f + 4.0f * x / w) * rng.Uniform(0.7f, 1.3f);
      float c[3] = {1.0f, 1.0f, 1.0f};
      if (y > 0) cYHMVColorSpace::HMVToRGB(static_cast<float>(y) / h, 0.2f, 1.0f, c[0], c[1], c[2]);
      int e;
      std::frexp(lum, &e);  // largest component is lum
      for (int k = 0; k < 3; ++k)
        row[k * w + x] = static_cast<unsigned char>(std::min(255.0f, std::ldexp(c[k] * lum, 8 - e)));
      row[3 * w + x] = static_cast<unsigned char>(e + 128);
    }
  }
  return img;
}

// An 8- or 16-bit interleaved RGB gradient with colour.
std::vector<unsigned char> SceneLDR(int w, int h, int bytes, bool bgr) {
  std::vector<unsigned char> img(static_cast<size_t>(w) * h * 3 * bytes);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned v[3] = {static_cast<unsigned>(x * 65535 / (w - 1)), static_cast<unsigned>(y * 65535 / (h - 1)),
                             static_cast<unsigned>((x + y) * 65535 / (w + h - 2))};
      for (int k = 0; k < 3; ++k) {
        const int pos = bgr ? 2 - k : k;
        const size_t at = (static_cast<size_t>(y) * w + x) * 3 + pos;
        if (bytes == 1) {
          img[at] = static_cast<unsigned char>(v[k] >> 8);
        } else {
          const unsigned short s = static_cast<unsigned short>(v[k]);
          std::memcpy(&img[2 * at], &s, 2);
        }
      }
    }
  return img;
}

TEST(BalancerEntry, RendererValuesFromTheSettings) {
  struct Case {
    float strength, lighting, micro;  // tmParam [0], [1], [5]
    float wantStrength, wantLighting, wantMicro;
  } cases[] = {
      {-100, 0, 0, 0, 60, 100},        {100, 5, -5, 73, 30, 145},      {50, -10, 10, 60, 160, 30},
      {0, 10, -10, 47, 0, 190},
      // Settings files beyond the panel's sliders are held to them: the grid stays sized.
      {20, 1e30f, -1e30f, 52.2f, 0, 190}, {20, -11, 50, 52.2f, 160, 30}, {20, INFINITY, -INFINITY, 52.2f, 0, 190},
  };
  for (const Case& c : cases) {
    std::vector<float> p(60, 0.0f);
    p[0] = c.strength;
    p[1] = c.lighting;
    p[5] = c.micro;
    const sBalancerValues v = BalancerValues(p.data(), 0);
    EXPECT_FLOAT_EQ(v.fStrength, c.wantStrength) << c.strength;
    EXPECT_FLOAT_EQ(v.fLighting, c.wantLighting) << c.lighting;
    EXPECT_FLOAT_EQ(v.fMicroContrast, c.wantMicro) << c.micro;
  }
  std::vector<float> p(60, 0.0f);
  p[17] = 0.2f;
  p[18] = 0.9f;
  EXPECT_EQ(BalancerValues(p.data(), 1).fCeiling, 0.9f);
  EXPECT_EQ(BalancerValues(p.data(), 0).fCeiling, 0.0f);
  p[17] = 1.0f;  // floor above the ceiling: not used
  EXPECT_EQ(BalancerValues(p.data(), 1).fFloor, 0.0f);
  p[5] = std::nanf("");
  EXPECT_TM_THROW(BalancerValues(p.data(), 0), cArgumentException, "Argument tmParam[5] must be a number.");
  p[0] = std::nanf("");
  EXPECT_TM_THROW(BalancerValues(p.data(), 0), cArgumentException, "Argument tmParam[0] must be a number.");
}

TEST(BalancerEntry, InputDecoding) {
  std::vector<float> t8(256), t16(65536), pro(256);
  BuildLinearisingTable(8, 2.2f, t8.data());
  BuildLinearisingTable(16, 2.2f, t16.data());
  BuildLinearisingTable(8, 1.8f, pro.data());
  EXPECT_EQ(t8[0], 0.0f);
  EXPECT_NEAR(t8[255], 0.99143f, 1e-5f);  // (255/256)^2.2, not 1
  EXPECT_NEAR(pro[255], 0.99298f, 1e-5f);
  EXPECT_NEAR(t8[128], std::pow(0.5, 2.2), 1e-7);
  EXPECT_NEAR(t16[65535], std::pow(65535.0 / 65536.0, 2.2), 1e-7);

  // BGR order and rows longer than the pixels.
  const unsigned char bgr[2 * 9] = {0, 128, 255, 10, 20, 30, 99, 99, 99, 255, 0, 128, 1, 2, 3, 99, 99, 99};
  cBitmapXYZ32 bmp(2, 2);
  FillFromInterleaved(&bmp, bgr, 1, 9, true, t8.data());
  const float* row1 = bmp.GetImageData() + bmp.GetStride() / 4;
  EXPECT_EQ(bmp.GetImageData()[0], t8[255]);
  EXPECT_EQ(bmp.GetImageData()[2], t8[0]);
  EXPECT_EQ(row1[0], t8[128]);
  EXPECT_EQ(row1[5], t8[1]);

  // Row-planar RGBE: mantissa * 2^(E - 136); exponent 0 is black whatever the mantissas.
  const unsigned char rgbe[2 * 8] = {128, 200, 64, 200, 255, 200, 129, 0,   // row 0: R R G G B B E E
                                     1, 2, 3, 4, 5, 6, 136, 120};
  FillFromRGBE(&bmp, rgbe);
  EXPECT_EQ(bmp.GetImageData()[0], 1.0f);
  EXPECT_EQ(bmp.GetImageData()[1], 0.5f);
  EXPECT_EQ(bmp.GetImageData()[2], 255.0f / 128.0f);
  EXPECT_EQ(bmp.GetImageData()[3], 0.0f);
  EXPECT_EQ(bmp.GetImageData()[5], 0.0f);
  EXPECT_EQ(row1[0], 1.0f);
  EXPECT_EQ(row1[2], 5.0f);
  EXPECT_EQ(row1[5], 6.0f / 65536.0f);
}

TEST(BalancerEntry, RequestTypes) {
  const int w = 64, h = 40;
  const std::vector<unsigned char> img = SceneRGBE(w, h);
  std::vector<unsigned char> in = img;
  const std::vector<unsigned char> untouched(3 * w * h, 0x5A);

  // Statistics only: points written, picture untouched.
  std::vector<float> stats = Defaults();
  std::vector<unsigned char> out = untouched;
  EXPECT_EQ(cpp_tm_balancer(0, stats.data(), in.data(), out.data(), Dim(w, h, 32, 8), Optim(2, 9)), 1);
  EXPECT_EQ(out, untouched);
  EXPECT_GT(stats[18], stats[17]);
  EXPECT_GT(stats[17], 0.0f);

  // A full render finds the same points.
  std::vector<float> full = Defaults();
  std::vector<unsigned char> out0(3 * w * h);
  EXPECT_EQ(cpp_tm_balancer(0, full.data(), in.data(), out0.data(), Dim(w, h, 32, 8), Optim(2, 0)), 1);
  EXPECT_EQ(full[17], stats[17]);
  EXPECT_EQ(full[18], stats[18]);

  // Request type 1 with those points renders the same picture and writes nothing back.
  std::vector<float> given = Defaults();
  given[17] = full[17];
  given[18] = full[18];
  std::vector<unsigned char> out1(3 * w * h);
  EXPECT_EQ(cpp_tm_balancer(0, given.data(), in.data(), out1.data(), Dim(w, h, 32, 8), Optim(2, 1)), 1);
  EXPECT_EQ(out1, out0);

  // Request type 1 with unusable points renders like type 0 and leaves them as they were.
  for (auto pts : {std::make_pair(0.1f, 0.0f), std::make_pair(0.5f, 0.4f)}) {
    std::vector<float> bad = Defaults();
    bad[17] = pts.first;
    bad[18] = pts.second;
    std::vector<unsigned char> outBad(3 * w * h);
    EXPECT_EQ(cpp_tm_balancer(0, bad.data(), in.data(), outBad.data(), Dim(w, h, 32, 8), Optim(2, 1)), 1);
    EXPECT_EQ(outBad, out0);
    EXPECT_EQ(bad[17], pts.first);
    EXPECT_EQ(bad[18], pts.second);
  }
  EXPECT_EQ(in, img);  // the input is only read
}

TEST(BalancerEntry, FlatImageWritesZeroPoints) {
  std::vector<unsigned char> flat(4 * 20 * 10);
  for (int y = 0; y < 10; ++y)
    for (int k = 0; k < 4; ++k) std::memset(&flat[4 * 20 * y + 20 * k], k < 3 ? 150 : 126, 20);
  std::vector<float> p = Defaults();
  p[17] = p[18] = 5.0f;
  std::vector<unsigned char> out(3 * 20 * 10);
  EXPECT_EQ(cpp_tm_balancer(1, p.data(), flat.data(), out.data(), Dim(20, 10, 32, 8), Optim(2, 0)), 1);
  EXPECT_EQ(p[17], 0.0f);
  EXPECT_EQ(p[18], 0.0f);
  // Rendered unscaled: one grey, neither black nor white.
  for (unsigned char v : out) ASSERT_EQ(v, out[0]);
  EXPECT_GT(out[0], 20);
  EXPECT_LT(out[0], 235);
}

TEST(BalancerEntry, ChannelOrderOnlySwapsSamples) {
  const int w = 50, h = 30;
  for (int bytes : {1, 2}) {
    SCOPED_TRACE(bytes);
    std::vector<unsigned char> rgb = SceneLDR(w, h, bytes, false), bgr = SceneLDR(w, h, bytes, true);
    std::vector<unsigned char> outRGB(6 * w * h), outBGR(6 * w * h);
    std::vector<float> p1 = Defaults(), p2 = Defaults();
    ASSERT_EQ(cpp_tm_balancer(2, p1.data(), rgb.data(), outRGB.data(), Dim(w, h, 8 * bytes, 16, false), Optim(3, 0)),
              1);
    ASSERT_EQ(cpp_tm_balancer(2, p2.data(), bgr.data(), outBGR.data(), Dim(w, h, 8 * bytes, 16, true), Optim(3, 0)), 1);
    for (size_t i = 0; i < outRGB.size(); i += 6) {
      ASSERT_EQ(0, std::memcmp(&outRGB[i], &outBGR[i + 4], 2)) << i;
      ASSERT_EQ(0, std::memcmp(&outRGB[i + 2], &outBGR[i + 2], 2)) << i;
      ASSERT_EQ(0, std::memcmp(&outRGB[i + 4], &outBGR[i], 2)) << i;
    }
    EXPECT_EQ(p1[17], p2[17]);
  }
}

TEST(BalancerEntry, ThreadCountDoesNotChangeTheBytes) {
  const int w = 150, h = 70;
  std::vector<unsigned char> in = SceneRGBE(w, h, 3);
  std::vector<float> base = Defaults();
  base[2] = 40.0f;
  base[15] = 1.0f;  // wrapped around
  std::vector<unsigned char> ref(6 * w * h);
  std::vector<float> p = base;
  ASSERT_EQ(cpp_tm_balancer(1, p.data(), in.data(), ref.data(), Dim(w, h, 32, 16), Optim(1, 0)), 1);
  for (int threads : {2, 8, 0, -4, 1000}) {
    std::vector<unsigned char> out(6 * w * h);
    std::vector<float> q = base;
    ASSERT_EQ(cpp_tm_balancer(1, q.data(), in.data(), out.data(), Dim(w, h, 32, 16), Optim(threads, 0)), 1) << threads;
    EXPECT_EQ(out, ref) << threads;
    EXPECT_EQ(q[17], p[17]);
    EXPECT_EQ(q[18], p[18]);
  }
}

// Runs the entry with stderr captured; returns the code and the captured text.
int RunCaptured(int space, std::vector<float>& p, unsigned char* in, unsigned char* out, dim_param_struct d,
                optim_param_struct o, std::string& err) {
  testing::internal::CaptureStderr();
  const int r = cpp_tm_balancer(space, p.data(), in, out, d, o);
  err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(BalancerEntry, FailuresGiveResultCodes) {
  const int w = 16, h = 8;
  std::vector<unsigned char> in = SceneRGBE(w, h);
  std::vector<unsigned char> out(6 * w * h, 0x33);
  const std::vector<unsigned char> before = out;
  std::string err;

  // Unsupported input depth: -2, nothing read or written.
  std::vector<float> p = Defaults();
  p[17] = 0.5f;
  EXPECT_EQ(RunCaptured(0, p, in.data(), out.data(), Dim(w, h, 12, 8), Optim(1, 0), err), -2);
  EXPECT_EQ(out, before);
  EXPECT_EQ(p[17], 0.5f);
  EXPECT_EQ(err, "");

  // No output bitmap for 32 bits out: the renderer's complaint, one line.
  EXPECT_EQ(RunCaptured(0, p, in.data(), out.data(), Dim(w, h, 32, 32), Optim(1, 0), err), -1);
  EXPECT_EQ(err,
            std::string("Unexpected error with cpp_tm_balancer: Message=Output image is not set.  "
                        "Type=cInvalidOperationException  Description=Invalid Operation Error  "
                        "Function=void TmEngine::cTmRenderer::Render(bool*, bool*)  File=cTmRenderer.cpp  Line=") +
                err.substr(err.find("Line=") + 5, err.find("  Timestamp=") - err.find("Line=") - 5) +
                "  Timestamp=" + err.substr(err.find("Timestamp=") + 10));
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(RunCaptured(0, p, in.data(), out.data(), Dim(w, h, 32, 32), Optim(1, 9), err), -1);
  EXPECT_EQ(out, before);

  struct Case {
    const char* what;
    int space;
    dim_param_struct dim;
    optim_param_struct optim;
    bool nullIn, nullOut;
    float lighting;
    const char* message;
  } cases[] = {
      {"width 0", 0, Dim(0, h, 32, 8), Optim(1, 0), false, false, 0, "Argument pWidth must be greater than zero."},
      {"height -3", 0, Dim(w, -3, 32, 8), Optim(1, 0), false, false, 0, "Argument pHeight must be greater than zero."},
      {"space 3", 3, Dim(w, h, 32, 8), Optim(1, 0), false, false, 0, "Argument pID refers to an unknown color space."},
      {"space -1", -1, Dim(w, h, 32, 8), Optim(1, 0), false, false, 0,
       "Argument pID refers to an unknown color space."},
      {"no input", 0, Dim(w, h, 32, 8), Optim(1, 0), true, false, 0, "Argument inImage cannot be null."},
      {"no output", 0, Dim(w, h, 32, 8), Optim(1, 0), false, true, 0, "Argument outImage cannot be null."},
      {"short rows out", 0, [&] { auto d = Dim(w, h, 32, 8); d.rowOut = 3 * w - 1; return d; }(), Optim(1, 0), false,
       false, 0, "Argument dimParam.rowOut must be greater than or equal to 3*dimParam.wImage."},
      {"short rows in", 0, [&] { auto d = Dim(w, h, 8, 8); d.rowIn = 2 * w; return d; }(), Optim(1, 0), false, false,
       0, "Argument dimParam.rowIn must be greater than or equal to 3*dimParam.wImage."},
      {"four samples", 0, [&] { auto d = Dim(w, h, 16, 8); d.spp = 4; return d; }(), Optim(1, 0), false, false, 0,
       "Argument dimParam.spp must be 3 for 8- and 16-bit input."},
      {"lighting NaN", 0, Dim(w, h, 32, 8), Optim(1, 0), false, false, NAN, "Argument tmParam[1] must be a number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> q = Defaults();
    q[1] = c.lighting;
    const int r = RunCaptured(c.space, q, c.nullIn ? nullptr : in.data(), c.nullOut ? nullptr : out.data(), c.dim,
                              c.optim, err);
    EXPECT_EQ(r, -1);
    EXPECT_NE(err.find(std::string("Message=") + c.message + "  Type="), std::string::npos) << err;
    EXPECT_EQ(out, before);
    EXPECT_EQ(q[17], 0.0f);
  }
  // A statistics request needs no output buffer.
  std::vector<float> q = Defaults();
  EXPECT_EQ(cpp_tm_balancer(0, q.data(), in.data(), nullptr, Dim(w, h, 32, 8), Optim(1, 9)), 1);
  EXPECT_EQ(RunCaptured(0, q, in.data(), out.data(), Dim(w, h, 32, 8), Optim(1, 0), err), 1);
  q.clear();
  EXPECT_EQ(cpp_tm_balancer(0, nullptr, in.data(), out.data(), Dim(w, h, 32, 8), Optim(1, 0)), -1);

  // More pixels than memory: -4 before anything is read.
  std::vector<float> big = Defaults();
  EXPECT_EQ(cpp_tm_balancer(0, big.data(), in.data(), out.data(), Dim(200000, 200000, 32, 8), Optim(1, 0)), -4);
}

TEST(BalancerEntry, SettingsBeyondTheSlidersStayInsideTheGrid) {
  // A tall, narrow panorama with wrap-around and settings from a hostile file: the filter's
  // step is many times the width and the range step at its smallest.
  const int w = 3, h = 500;
  std::vector<unsigned char> in = SceneRGBE(w, h, 7);
  std::vector<unsigned char> out(3 * w * h);
  for (float micro : {-1e30f, 1e30f, -11.0f})
    for (float lighting : {-1e30f, 1e30f, 10.0f}) {
      std::vector<float> p = Defaults();
      p[5] = micro;
      p[1] = lighting;
      p[15] = 1.0f;
      ASSERT_EQ(cpp_tm_balancer(0, p.data(), in.data(), out.data(), Dim(w, h, 32, 8), Optim(4, 0)), 1);
      EXPECT_GT(p[18], p[17]);
    }
}

// Renders a real panorama and checks that the picture uses the tonal range and keeps greys grey.
void CheckPanorama(const std::string& rel, int space, int bpsOut) {
  const std::string path = vantelo_test::DataPath(rel);
  float primaries[8];
  int infos[72] = {};
  ASSERT_GE(rgbe_dim(path.c_str(), primaries, infos), 0);
  const int w = infos[0], h = infos[1];
  std::vector<unsigned char> rgbe(4 * static_cast<size_t>(w) * h);
  ASSERT_EQ(vl_io_read_rgbe(w, h, path.c_str(), rgbe.data()), h);
  // Make every 97th pixel grey (the green mantissa in all three channels).
  std::vector<size_t> greys;
  for (int y = 0; y < h; y += 7)
    for (int x = y % 97; x < w; x += 97) {
      unsigned char* row = &rgbe[4 * static_cast<size_t>(y) * w];
      if (row[3 * w + x] == 0 || row[w + x] < 32) continue;
      row[x] = row[2 * w + x] = row[w + x];
      greys.push_back(static_cast<size_t>(y) * w + x);
    }
  const int bytes = bpsOut / 8;
  std::vector<unsigned char> out(3 * static_cast<size_t>(w) * h * bytes);
  std::vector<float> p = Defaults();
  ASSERT_EQ(cpp_tm_balancer(space, p.data(), rgbe.data(), out.data(), Dim(w, h, 32, bpsOut), Optim(4, 0)), 1);
  EXPECT_GT(p[18], p[17]);

  auto sample = [&](size_t i) {
    if (bytes == 1) return static_cast<int>(out[i]) << 8;
    unsigned short s;
    std::memcpy(&s, &out[2 * i], 2);
    return static_cast<int>(s);
  };
  // Luminance of each output pixel, on the 8-bit scale.
  std::vector<int> hist(256, 0);
  const size_t pixels = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < pixels; ++i) {
    const double l = 0.2126 * sample(3 * i) + 0.7152 * sample(3 * i + 1) + 0.0722 * sample(3 * i + 2);
    ++hist[std::min(255, static_cast<int>(l / 256.0))];
  }
  const double n = static_cast<double>(pixels);
  // Neither crushed nor blown, and spread over the range: the darkest and brightest 0.1 % lie
  // near the ends, few pixels sit at the ends themselves, and nearly every level is used.
  int lo = 0, hi = 255;
  for (double acc = 0; acc + hist[lo] < 0.001 * n; ++lo) acc += hist[lo];
  for (double acc = 0; acc + hist[hi] < 0.001 * n; --hi) acc += hist[hi];
  EXPECT_LT(lo, 25) << rel;
  EXPECT_GT(hi, 230) << rel;
  EXPECT_LT(hist[0] / n, 0.01) << rel;
  EXPECT_LT(hist[255] / n, 0.01) << rel;
  int filled = 0;
  for (int v : hist) filled += v > 0;
  EXPECT_GT(filled, 240) << rel;
  int median = 0;
  for (double acc = 0; acc + hist[median] < 0.5 * n; ++median) acc += hist[median];
  EXPECT_GT(median, 40) << rel;
  EXPECT_LT(median, 200) << rel;

  // A grey input pixel stays grey: the colour matrices agree to float precision, so the
  // channels differ by at most one step of the 65536-entry tables (an 8-bit step at 8 bits; at
  // 16 bits the steepest step of the output curves, 13 at the foot of sRGB's).
  ASSERT_GT(greys.size(), 100u);
  const int tolerance = bytes == 1 ? 256 : 16;
  for (size_t g : greys) {
    const int r = sample(3 * g), gr = sample(3 * g + 1), b = sample(3 * g + 2);
    ASSERT_LE(std::abs(r - gr), tolerance) << rel << " pixel " << g;
    ASSERT_LE(std::abs(b - gr), tolerance) << rel << " pixel " << g;
  }
}

TEST(BalancerEntry, RealPanoramas) {
  VANTELO_REQUIRE_DATA("hdr/polyhaven/venice_sunset_1k.hdr");
  VANTELO_REQUIRE_DATA("hdr/polyhaven/st_fagans_interior_1k.hdr");
  CheckPanorama("hdr/polyhaven/venice_sunset_1k.hdr", 0, 8);
  CheckPanorama("hdr/polyhaven/st_fagans_interior_1k.hdr", 0, 16);
  CheckPanorama("hdr/polyhaven/venice_sunset_1k.hdr", 1, 16);
  CheckPanorama("hdr/polyhaven/st_fagans_interior_1k.hdr", 2, 8);
}

}  // namespace
