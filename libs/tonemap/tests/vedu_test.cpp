// Vedu Veduvivodu: statistics-driven global curve, colour stages, selections and row bands.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "testdata.h"
#include "tonemap_testutil.h"
#include "vedu.h"

// Pictures are rendered through the tone mapper and checked on return codes and output samples,
// with several tests comparing against a second, simpler render instead of stored bytes. Synthetic
// ramps or files become an Hdr, Render1 gathers its luminance statistics and hands them with the
// settings to tm_simple, and a Render carries the outcome back. Settings are blocks of 60 floats:
// the global block first, then one per selection, with [55] of the global block giving the
// selection count. The band tests swap the shared tm_thread_start hook and must put it back, since
// later tests render through it too.
extern char **environ;

using tm_test::ExpLut;
using tm_test::Hdr;
using tm_test::MakeHdr;
using tm_test::ReadRadiance;

namespace {

// A smooth scene: a luminance ramp over four decades with coloured and grey columns.
Hdr Scene(int w, int h) {
  std::vector<float> rgb(3 * static_cast<size_t>(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // The exponent grows with the pixel index: the first pixel gets 10^-2 = 0.01, the middle one
      // 1, and the last stays just below 100.
      const float l = static_cast<float>(std::pow(10.0, -2.0 + 4.0 * (j * w + i) / double(w * h)));
      float *p = &rgb[3 * (static_cast<size_t>(j) * w + i)];
      // Columns 0, 4, 8 and so on are grey, and the tests that pick grey pixels by position depend
      // on that.
      switch (i % 4) {
        case 0: p[0] = p[1] = p[2] = l; break;
        case 1: p[0] = l; p[1] = 0.5f * l; p[2] = 0.2f * l; break;
        case 2: p[0] = 0.1f * l; p[1] = 0.6f * l; p[2] = l; break;
        default: p[0] = 0.3f * l; p[1] = l; p[2] = 0.3f * l; break;
      }
    }
  return MakeHdr(w, h, rgb);
}

// result is the return value of tm_simple: the number of rows written or a negative error. out
// holds raw bytes, two per sample at 16 bits, so such output is read through a uint16_t pointer.
struct Render {
  int result = 0;
  std::vector<unsigned char> out;
};

// The row strides are given in samples, not bytes, so rowOut is the same for 8 and 16 bits: 24 for
// a picture 8 pixels wide.
dim_param_struct Dim(int w, int h, int bpsOut, int spp = 3) {
  dim_param_struct d;
  init_dim_param(&d);
  d.wImage = w;
  d.hImage = h;
  d.spp = spp;
  d.bpsIn = 32;
  d.bpsOut = bpsOut;
  d.rowIn = w * spp;
  d.rowOut = w * spp;
  return d;
}

// The settings are taken by value, so a caller can reuse its vector for further renders. fill
// presets the output with a recognisable byte, which lets a test tell samples that were written
// from those left alone.
Render Render1(const Hdr &img, std::vector<float> p, int bpsOut = 8, int nbProc = 1, const unsigned char *map = nullptr,
           int colorPlanes = 0, unsigned char fill = 0) {
  auto lut = ExpLut();
  float lum[11] = {};
  // The statistics have to be gathered first, because tm_simple takes its range from lum, which
  // holds nothing but zeros until then. They cover the whole picture, whatever the settings, the
  // selection map or the column range say.
  logMinMaxMoy(img.w, img.h, lut.data(), const_cast<unsigned char *>(img.rgbe.data()), lum);
  dim_param_struct d = Dim(img.w, img.h, bpsOut);
  d.colorPlanes = colorPlanes;
  optim_param_struct o;
  init_optim_param(&o);
  o.nbProc = nbProc;
  Render r;
  // Three samples per pixel, one or two bytes each: 64 x 48 at 16 bits needs 18432 bytes.
  r.out.assign(static_cast<size_t>(img.w) * img.h * 3 * (bpsOut / 8), fill);
  r.result = tm_simple(d, p.data(), const_cast<unsigned char *>(map), lum, lut.data(), o,
                       const_cast<unsigned char *>(img.rgbe.data()), r.out.data());
  return r;
}

// One global block with everything at zero is the neutral render: no selections and no column
// limits.
std::vector<float> Params() { return std::vector<float>(60, 0.0f); }

// Each row of the table sets a few inputs and names the one derived value it checks; the others
// are NAN and skipped. The brightness factor is asked from its own function, the rest is read from
// the curve that vedu_curve returns.
TEST(VeduConstants, KnownAnswers) {
  struct Case {
    const char *what;
    float brightness;
    float compression, contrast;
    float median, p995;  // lumParam[3], [4]
    double exponent, factor, valAdapt, targetMid;  // NAN: not checked
  } cases[] = {
      {"compression 10", 0, 10, 0, 0, 1, 0.9, NAN, NAN, NAN},
      {"compression -10", 0, -10, 0, 0, 1, 0.01, NAN, NAN, NAN},
      {"brightness 10", 10, 0, 0, 0, 1, NAN, 3.0, NAN, NAN},
      {"brightness -6", -6, 0, 0, 0, 1, NAN, -3.0, NAN, NAN},
      {"brightness -10", -10, 0, 0, 0, 1, NAN, -9.0, NAN, NAN},
      {"neutral adaptation", 0, 0, 0, 0, 1, NAN, NAN, 0.5, NAN},
      {"contrast 10 with compression 10", 0, 10, 10, 0, 1, NAN, NAN, 0.75, NAN},
      {"wide upper range", 0, 0, 0, 1, 7, NAN, NAN, NAN, -2.5},
      {"narrow upper range", 0, 0, 0, 1, 3, NAN, NAN, NAN, -1.5},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<float> p(60, 0.0f);
    p[0] = c.brightness;
    p[1] = c.compression;
    p[2] = c.contrast;
    // The log range is fixed at -4 to 6, so just the median and the upper percentile vary between
    // the rows.
    float lum[6] = {-4.0f, 6.0f, 0.0f, c.median, c.p995, 0.0f};
    const VeduCurve cv = vedu_curve(p.data(), lum, 8);
    if (!std::isnan(c.exponent)) {
      EXPECT_NEAR(cv.exponent, c.exponent, 1e-6);
    }
    if (!std::isnan(c.factor)) {
      EXPECT_NEAR(vedu_brightness_factor(c.brightness), c.factor, 1e-6);
    }
    if (!std::isnan(c.valAdapt)) {
      EXPECT_NEAR(cv.f2, c.valAdapt, 1e-6);
    }
    if (!std::isnan(c.targetMid)) {
      // lumAv is a linear luminance, so its logarithm is compared: with the median at 1, an upper
      // percentile of 7 must give -2.5 and one of 3 must give -1.5.
      EXPECT_NEAR(std::log(cv.lumAv), c.targetMid, 1e-5);
    }
  }
  // Values beyond the panel's range are held to it instead of turning the exponent negative.
  std::vector<float> p(60, 0.0f);
  // -50 has to give the same 0.01 as the row with compression -10.
  p[1] = -50.0f;
  float lum[6] = {-4.0f, 6.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  EXPECT_NEAR(vedu_curve(p.data(), lum, 8).exponent, 0.01, 1e-6);
}

TEST(Vedu, DegenerateStatisticsAreRefused) {
  Hdr img = MakeHdr(4, 2, std::vector<float>(24, 3.0f));  // uniform: minimum = maximum
  // 77 is the sentinel: if it survives in the whole buffer, the refusal came before any output.
  Render r = Render1(img, Params(), 8, 1, nullptr, 0, 77);
  EXPECT_EQ(r.result, -5);
  for (unsigned char b : r.out) ASSERT_EQ(b, 77);  // nothing written
  // Uniform but darker than 1: the maximum log luminance stays at its start, 0, above the
  // minimum, so the picture is made, one grey everywhere.
  Hdr dark = MakeHdr(4, 2, std::vector<float>(24, 0.7f));
  Render d = Render1(dark, Params(), 8, 1, nullptr, 0, 77);
  EXPECT_EQ(d.result, 2);
  for (unsigned char b : d.out) ASSERT_EQ(b, d.out[0]);
  // Equal bytes alone would also pass on an untouched buffer, so the grey must differ from the
  // fill.
  EXPECT_NE(d.out[0], 77);
}

TEST(Vedu, GreyStaysGreyAndTheRangeIsUsed) {
  Hdr img = Scene(64, 48);
  for (int bps : {8, 16}) {
    Render r = Render1(img, Params(), bps);
    ASSERT_EQ(r.result, 48);
    // Both start outside the 16-bit range, so the first grey sample replaces them.
    int lo = 70000, hi = -1;
    for (int k = 0; k < 64 * 48; ++k) {
      int v[3];
      for (int c = 0; c < 3; ++c)
        v[c] = bps == 8 ? r.out[3 * k + c] : reinterpret_cast<const uint16_t *>(r.out.data())[3 * k + c];
      // The width of 64 is a multiple of 4, so the running index k selects the same grey columns
      // as i % 4 in Scene.
      if (k % 4 == 0) {
        ASSERT_EQ(v[0], v[1]) << k;
        ASSERT_EQ(v[1], v[2]) << k;
        lo = std::min(lo, v[1]);
        hi = std::max(hi, v[1]);
      }
    }
    const int top = bps == 8 ? 255 : 65535;
    // At 8 bits the darkest grey must be below 5 and the brightest above 229.
    EXPECT_LT(lo, top / 50) << bps;
    EXPECT_GT(hi, top * 9 / 10) << bps;
  }
}

TEST(Vedu, ExtremeGreysMapToBlackAndWhite) {
  // Float input (pluginPS 10) with statistics chosen so that the image scale is 1: a grey at
  // e^lumParam[1] is written as white, one at e^lumParam[0] as black.
  float lum[11] = {-3.0f, 2.0f, 0.0f, -1.5f, 0.0f};
  const float xmax = static_cast<float>(std::exp(2.0)), xmin = static_cast<float>(std::exp(-3.0));
  std::vector<float> in = {xmax, xmax, xmax, xmin, xmin, xmin};
  for (int bps : {8, 16}) {
    for (float contrast : {-10.0f, 0.0f, 4.0f}) {
      dim_param_struct d = Dim(2, 1, bps);
      d.pluginPS = 10;
      optim_param_struct o;
      init_optim_param(&o);
      auto p = Params();
      p[2] = contrast;
      // The fill of 9 is neither black nor white, so a sample that was not written fails both
      // checks.
      std::vector<unsigned char> out(6 * (bps / 8), 9);
      // The exponent table may be null here because the input is float; the same null is refused
      // for RGBE input in RejectsBadArguments. One row is written, hence the result 1.
      ASSERT_EQ(tm_simple(d, p.data(), nullptr, lum, nullptr, o, reinterpret_cast<unsigned char *>(in.data()),
                          out.data()),
                1);
      const int top = bps == 8 ? 255 : 65535;
      auto at = [&](int k) { return bps == 8 ? out[k] : reinterpret_cast<uint16_t *>(out.data())[k]; };
      // Sample 0 is the red of the bright pixel and sample 3 the red of the dark one. Both ends
      // must hold at each contrast, so contrast may bend the curve between them but not move them.
      EXPECT_EQ(at(0), top) << bps << " " << contrast;
      EXPECT_EQ(at(3), 0) << bps << " " << contrast;
    }
  }
}

TEST(Vedu, SettingsMoveTheResultTheExpectedWay) {
  Hdr img = Scene(32, 16);
  auto mean = [](const Render &r) {
    double s = 0;
    for (unsigned char b : r.out) s += b;
    return s / r.out.size();
  };
  const Render base = Render1(img, Params());
  auto bright = Params();
  bright[0] = 6.0f;
  // The margin of 5 levels in the mean keeps a mere rounding difference from passing as an effect.
  EXPECT_GT(mean(Render1(img, bright)), mean(base) + 5);
  auto dark = Params();
  dark[0] = -6.0f;
  EXPECT_LT(mean(Render1(img, dark)), mean(base) - 5);

  // Whole steps of the temperature only: 0.7 renders like 0; a positive value warms a grey.
  auto t07 = Params();
  t07[12] = 0.7f;
  EXPECT_EQ(Render1(img, t07).out, base.out);
  auto warm = Params();
  warm[12] = 5.0f;
  const Render w = Render1(img, warm);
  // Column 8 is a multiple of 4, hence grey, and row 8 of 16 puts it mid-range, where neither
  // channel is likely to be clipped and hide the shift between red and blue.
  const int k = 3 * (8 * 32 + 8);  // a grey pixel in the middle
  EXPECT_GT(w.out[k], w.out[k + 2] + 3);

  // Saturation -10 leaves no colour.
  auto grey = Params();
  grey[13] = -10.0f;
  const Render g = Render1(img, grey);
  for (size_t q = 0; q < g.out.size(); q += 3) {
    // One level of difference is allowed for rounding in the separate channels.
    ASSERT_NEAR(g.out[q], g.out[q + 1], 1) << q;
    ASSERT_NEAR(g.out[q + 1], g.out[q + 2], 1) << q;
  }
}

TEST(Vedu, BlackPixelsStayBlackInsideASelection) {
  std::vector<float> rgb = {0, 0, 0, 1, 1, 1, 4, 2, 1, 0.1f, 0.1f, 0.1f};
  Hdr img = MakeHdr(4, 1, rgb);
  std::vector<float> p(120, 0.0f);
  // One selection, described by the second block, which raises the brightness; the map puts all
  // four pixels fully inside it. The fill of 50 shows that the black was really written.
  p[55] = 1.0f;
  p[60 + 0] = 5.0f;
  const unsigned char map[8] = {255, 0, 255, 0, 255, 0, 255, 0};
  Render r = Render1(img, p, 8, 1, map, 0, 50);
  ASSERT_EQ(r.result, 1);
  EXPECT_EQ(r.out[0], 0);
  EXPECT_EQ(r.out[1], 0);
  EXPECT_EQ(r.out[2], 0);
}

TEST(Vedu, SelectionsWeightsAndIndices) {
  Hdr img = Scene(16, 8);
  const int n = 16 * 8;
  // Three blocks: global neutral, selection 0 brighter, selection 1 desaturated.
  std::vector<float> p(180, 0.0f);
  p[55] = 2.0f;
  p[60 + 0] = 6.0f;
  p[120 + 13] = -10.0f;
  // Renders one block as if it were the global one, which is what a pixel at full weight must look
  // like. Block 1 is copied from offsets 60 to 119. The count in [55] is cleared because the copy
  // has no selection blocks behind it.
  auto selAsGlobal = [&](int block) {
    std::vector<float> q(60, 0.0f);
    std::copy(p.begin() + 60 * block, p.begin() + 60 * block + 60, q.begin());
    q[55] = 0;
    return Render1(img, q).out;
  };
  const auto global = Render1(img, Params()).out;
  const auto sel0 = selAsGlobal(1);
  const auto sel1 = selAsGlobal(2);

  struct Case { unsigned char weight, index; const std::vector<unsigned char> *expect; } cases[] = {
      {0, 1, &global},    // weight byte 0: the base result even with a valid index
      {255, 0, &sel0},    // weight 256: the selection alone
      {255, 1, &sel1},
      {255, 7, &sel1},    // an index beyond the selections uses the last one
      {100, 255, &global} // index 255: no selection
  };
  for (auto &c : cases) {
    std::vector<unsigned char> map(2 * n);
    for (int q = 0; q < n; ++q) {
      // The map holds two bytes per pixel, the weight and then the selection index.
      map[2 * q] = c.weight;
      map[2 * q + 1] = c.index;
    }
    Render r = Render1(img, p, 8, 1, map.data());
    ASSERT_EQ(r.result, 8);
    EXPECT_EQ(r.out, *c.expect) << int(c.weight) << " " << int(c.index);
  }

  // Weight byte 127: halfway between the base and the selection.
  std::vector<unsigned char> map(2 * n);
  // The odd bytes stay 0, so all pixels name selection 0. Byte 127 counts as 128 of 256: a base of
  // 100 and a selection of 140 should give 120, and 119 to 121 is accepted.
  for (int q = 0; q < n; ++q) map[2 * q] = 127;
  Render r = Render1(img, p, 8, 1, map.data());
  for (int q = 0; q < 3 * n; ++q) ASSERT_NEAR(r.out[q], (global[q] + sel0[q]) / 2.0, 1.0) << q;
}

TEST(Vedu, SelectionCountComesFromTheMapNotJustTheSettings) {
  // [55] says 200 selections, but only two blocks exist and the map names index 0 alone: no
  // block past the second may be read (checked by the sanitizer build), and a NaN count is none.
  Hdr img = Scene(8, 4);
  auto p = std::vector<float>(120, 0.0f);
  p[60 + 0] = 4.0f;
  std::vector<unsigned char> map(2 * 32, 0);
  for (int q = 0; q < 32; ++q) map[2 * q] = 255;
  // The reference is rendered at once with an honest count of 1, before p[55] is changed below;
  // the lambda works on p itself, not on a copy.
  const auto one = [&] {
    p[55] = 1.0f;
    return Render1(img, p, 8, 1, map.data()).out;
  }();
  p[55] = 200.0f;
  EXPECT_EQ(Render1(img, p, 8, 3, map.data()).out, one);
  p[55] = NAN;
  // The map still asks for full weight, yet without a usable count the result must equal the
  // neutral render.
  EXPECT_EQ(Render1(img, p, 8, 1, map.data()).out, Render1(img, Params()).out);
}

TEST(Vedu, ColumnRangeLeavesOtherColumnsAlone) {
  Hdr img = Scene(20, 6);
  auto p = Params();
  // The range includes its first column and excludes its end: columns 5 to 11 are written and the
  // others keep the fill of 33. Inside it the samples must match the full render exactly, since
  // the statistics ignore the range.
  p[56] = 5.0f;
  p[57] = 12.0f;
  Render r = Render1(img, p, 8, 2, nullptr, 0, 33);
  const auto full = Render1(img, Params()).out;
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 20; ++i)
      for (int c = 0; c < 3; ++c) {
        const size_t k = 3 * (j * 20 + i) + c;
        EXPECT_EQ(r.out[k], (i >= 5 && i < 12) ? full[k] : 33) << i << "," << j;
      }
}

TEST(Vedu, BandsGiveIdenticalBytes) {
  Hdr img = Scene(37, 23);
  auto p = Params();
  p[13] = 3.0f;
  p[12] = -2.0f;
  p[21] = 40.0f;  // a per-colour setting: tables in every band
  std::vector<unsigned char> map(2 * 37 * 23);
  for (size_t q = 0; q < map.size() / 2; ++q) {
    // The cast wraps modulo 256, so pixel 37 gets 259 - 256 = 3 and the weights run through many
    // values. Every third pixel has no selection and the others name selection 0 or 1, so the
    // bands meet mixed neighbours.
    map[2 * q] = static_cast<unsigned char>(q * 7);
    map[2 * q + 1] = static_cast<unsigned char>(q % 3 == 0 ? 255 : q % 2);
  }
  std::vector<float> blocks(180, 0.0f);
  std::copy(p.begin(), p.end(), blocks.begin());
  blocks[55] = 2.0f;
  blocks[60 + 12] = 4.0f;
  blocks[120 + 0] = -3.0f;
  for (int bps : {8, 16}) {
    const auto one = Render1(img, blocks, bps, 1, map.data()).out;
    // The counts include ones that do not divide the 23 rows, ones larger than the number of rows,
    // and a negative one. The result stays 23 because the rows of the bands are added up.
    for (int n : {3, 8, 23, 40, 1000, -2}) {
      Render r = Render1(img, blocks, bps, n, map.data());
      EXPECT_EQ(r.result, 23) << n;
      EXPECT_EQ(r.out, one) << bps << " bits, " << n << " threads";
    }
  }
}

TEST(Vedu, PlanarOutputIsTheSameForOneAndManyThreads) {
  Hdr img = Scene(9, 7);
  const auto interleaved = Render1(img, Params()).out;
  for (int n : {1, 3}) {
    Render r = Render1(img, Params(), 8, n, nullptr, 3);
    ASSERT_EQ(r.result, 7);
    for (int k = 0; k < 63; ++k)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(r.out[c * 63 + k], interleaved[3 * k + c]) << n << " " << k;
  }
}

TEST(Vedu, RejectsBadArguments) {
  Hdr img = Scene(8, 4);
  auto lut = ExpLut();
  float lum[11] = {-1, 1, 0, 0, 0.5f};
  auto p = Params();
  std::vector<unsigned char> out(96);
  optim_param_struct o;
  init_optim_param(&o);
  dim_param_struct d = Dim(8, 4, 8);
  // Each call spoils one argument and leaves the rest valid, so the code returned belongs to that
  // argument.
  EXPECT_EQ(tm_simple(d, nullptr, nullptr, lum, lut.data(), o, img.rgbe.data(), out.data()), -1);
  EXPECT_EQ(tm_simple(d, p.data(), nullptr, lum, nullptr, o, img.rgbe.data(), out.data()), -1);
  dim_param_struct bad = d;
  // A row needs 8 * 3 = 24 samples, so a stride of 5 would make rows overlap.
  bad.rowOut = 5;
  EXPECT_EQ(tm_simple(bad, p.data(), nullptr, lum, lut.data(), o, img.rgbe.data(), out.data()), -1);
  bad = d;
  bad.hImage = 0;
  EXPECT_EQ(tm_simple(bad, p.data(), nullptr, lum, lut.data(), o, img.rgbe.data(), out.data()), -1);
  // A NaN minimum is reported as unusable statistics, -5 like an empty range, not as a bad
  // argument.
  float nanLum[11] = {NAN, 1, 0, 0, 0};
  EXPECT_EQ(tm_simple(d, p.data(), nullptr, nanLum, lut.data(), o, img.rgbe.data(), out.data()), -5);
}

// ---- Band results ----

struct FakeBand {
  // What the band is meant to report. It reaches retour when the body runs, so a band that never
  // ran keeps retour at 0.
  int result;
  int retour;
};

void *FakeBody(void *p) {
  FakeBand *b = static_cast<FakeBand *>(p);
  b->retour = b->result;
  return nullptr;
}

// Has the signature of pthread_create and returns a nonzero error number without creating a
// thread.
int FailingStart(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return 11; }

// Counts the start attempts; it must be zeroed before SecondStartFails is installed, or the wrong
// attempt fails.
int g_starts = 0;
// The other attempts start real threads, so the runner meets the failure while an earlier band may
// still be running.
int SecondStartFails(pthread_t *t, const pthread_attr_t *a, void *(*f)(void *), void *r) {
  return ++g_starts == 2 ? 11 : pthread_create(t, a, f, r);
}

TEST(Bands, FirstFailureWinsAndThreadStartFailures) {
  FakeBand ok[3] = {{4, 0}, {4, 0}, {5, 0}};
  // Successful bands add up their rows: 4 + 4 + 5 = 13.
  EXPECT_EQ(tm_run_band_threads(ok, 3, FakeBody), 13);
  FakeBand mid[3] = {{4, 0}, {-4, 0}, {5, 0}};  // the last band succeeding must not hide it
  EXPECT_EQ(tm_run_band_threads(mid, 3, FakeBody), -4);
  // Of two failures the one from the earlier band is returned, -4 and not -1.
  FakeBand two[3] = {{4, 0}, {-4, 0}, {-1, 0}};
  EXPECT_EQ(tm_run_band_threads(two, 3, FakeBody), -4);

  // The checks up to the restore are EXPECTs, which do not leave the test on failure, so the hook
  // is put back in either case.
  auto saved = tm_thread_start;
  g_starts = 0;
  tm_thread_start = SecondStartFails;
  FakeBand b[3] = {{4, 0}, {4, 0}, {5, 0}};
  EXPECT_EQ(tm_run_band_threads(b, 3, FakeBody), -2);
  tm_thread_start = FailingStart;
  Hdr img = Scene(8, 8);
  // With no thread able to start, the error must come out of tm_simple itself as -2 and not as a
  // partial row count.
  Render r = Render1(img, Params(), 8, 4, nullptr, 0, 21);
  EXPECT_EQ(r.result, -2);
  tm_thread_start = saved;
}

TEST(Bands, RowSplit) {
  int row0, rows;
  // Ten rows in three bands start at 0, 3 and 6, and the last band takes the remaining 4, so the
  // bands adjoin and no row is lost.
  struct Case { int h, n, b, row0, rows; } cases[] = {{10, 3, 0, 0, 3}, {10, 3, 1, 3, 3}, {10, 3, 2, 6, 4}, {5, 5, 4, 4, 1}};
  for (auto c : cases) {
    tm_band_rows(c.h, c.n, c.b, &row0, &rows);
    EXPECT_EQ(row0, c.row0);
    EXPECT_EQ(rows, c.rows);
  }
  EXPECT_EQ(tm_clamp_threads(0), 1);
  EXPECT_EQ(tm_clamp_threads(-7), 1);
  EXPECT_EQ(tm_clamp_threads(33), 32);
  EXPECT_EQ(tm_clamp_threads(8), 8);
}

// ---- Real images ----

TEST(VeduRealImages, RadianceFilesUseTheRangeAndKeepGrey) {
  for (const char *f : tm_test::kPanoramas) {
    SCOPED_TRACE(f);
    VANTELO_REQUIRE_DATA(f);
    Hdr img = ReadRadiance(vantelo_test::DataPath(f));
    ASSERT_GT(img.w, 0);
    // Grey pixels of the file (equal mantissas) must come out grey.
    std::vector<int> greys;
    // The search stops at 2000 grey pixels, enough for the check without keeping a list for a
    // whole panorama.
    for (int k = 0; k < img.w * img.h && greys.size() < 2000; ++k) {
      const int j = k / img.w, i = k % img.w;
      // Each row is stored by component: w red bytes, then w green, w blue and w exponents, so a
      // pixel's bytes lie w apart.
      const unsigned char *row = &img.rgbe[4 * static_cast<size_t>(j) * img.w];
      // The three mantissas share one exponent, so equal mantissas mean equal channels. A zero
      // exponent marks a black pixel, which would say nothing about colour.
      if (row[3 * img.w + i] && row[i] == row[img.w + i] && row[i] == row[2 * img.w + i]) greys.push_back(k);
    }
    Render r8 = Render1(img, Params(), 8, 2);
    Render r16 = Render1(img, Params(), 16, 2);
    ASSERT_EQ(r8.result, img.h);
    ASSERT_EQ(r16.result, img.h);
    std::vector<int> hist(256, 0);
    int top = 0;  // the brightest channel anywhere
    for (int k = 0; k < img.w * img.h; ++k) {
      const unsigned char *px = &r8.out[3 * k];
      top = std::max({top, int(px[0]), int(px[1]), int(px[2])});
      // The weights add up to 256, so white gives 255 * 256 >> 8 = 255 and the index stays inside
      // the histogram.
      ++hist[(54 * px[0] + 183 * px[1] + 19 * px[2]) >> 8];
      const uint16_t *p16 = reinterpret_cast<const uint16_t *>(r16.out.data()) + 3 * k;
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(p16[c] >> 8, px[c], 1) << k;  // 16 bits refine 8
    }
    for (int k : greys) {
      ASSERT_EQ(r8.out[3 * k], r8.out[3 * k + 1]);
      ASSERT_EQ(r8.out[3 * k + 1], r8.out[3 * k + 2]);
    }
    // The tonal range is used: deep shadows, bright tones and the lights at white.
    int n = 0, p1 = -1, p99 = -1;
    const int total = img.w * img.h;
    for (int v = 0; v < 256; ++v) {
      n += hist[v];
      if (p1 < 0 && n > total / 100) p1 = v;
      if (p99 < 0 && n > total * 99 / 100) p99 = v;
    }
    EXPECT_LT(p1, 40);
    EXPECT_GT(p99, 128);
    EXPECT_GE(top, 250);
  }
}

TEST(VeduRealImages, UniformOnePixelFileIsRefused) {
  VANTELO_REQUIRE_DATA("hdr/exiftool/Radiance.hdr");
  Hdr img = ReadRadiance(vantelo_test::DataPath("hdr/exiftool/Radiance.hdr"));
  ASSERT_EQ(img.w, 1);
  EXPECT_EQ(Render1(img, Params()).result, -5);  // one luminance: no range to map
}

// Runs a tool with an argument vector (no shell); its exit status, or -1.
int RunTool(std::vector<std::string> args) {
  // The pointers refer to the strings in args, which is a copy owned by this call and lives until
  // the tool has ended. The list has to end with a null pointer.
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  // The tool is looked up in PATH. A failure is returned as an error number, not through errno, so
  // anything but 0 means that there is no child to wait for.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A tool ended by a signal has no exit status and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads a binary PPM (P6, maxval 255).
bool ReadPpm(const std::string &path, int *w, int *h, std::vector<unsigned char> *rgb) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxv;
  f >> magic >> *w >> *h >> maxv;
  // Exactly one whitespace byte separates the header from the pixels. Left in place it would shift
  // all samples by one, while skipping whitespace freely could swallow pixel bytes.
  f.get();
  if (!f || magic != "P6" || maxv != 255) return false;
  rgb->resize(static_cast<size_t>(*w) * *h * 3);
  f.read(reinterpret_cast<char *>(rgb->data()), rgb->size());
  // A file that ends early sets the fail state during the read, so a truncated picture is reported
  // as false.
  return static_cast<bool>(f);
}

TEST(VeduRealImages, PhotographThroughTheWholeFrameStaysClose) {
  const std::string rel = "brackets/merianos/OldHouse/OldHouse2.jpg";
  VANTELO_REQUIRE_DATA(rel);
  const std::string ppm = vantelo_test::ScratchDir() + "/src.ppm";
  // The exclamation mark forces exactly 360 x 240, whatever the proportions of the photograph.
  ASSERT_EQ(RunTool({"convert", vantelo_test::DataPath(rel), "-resize", "360x240!", ppm}), 0);
  int w, h;
  std::vector<unsigned char> src;
  ASSERT_TRUE(ReadPpm(ppm, &w, &h, &src));
  std::vector<float> curve(256);
  // The curve has one entry for each 8-bit level and is needed before convert_to_rgbe, which turns
  // the photograph into the RGBE layout that Render1 expects.
  camcurve(0, 256, curve.data());
  Hdr img;
  img.w = w;
  img.h = h;
  img.rgbe.resize(4 * static_cast<size_t>(w) * h);
  ASSERT_EQ(convert_to_rgbe(8, w, h, 3, 3 * w, 0, curve.data(), src.data(), img.rgbe.data()), h);
  Render r = Render1(img, Params(), 8, 3);
  ASSERT_EQ(r.result, h);
  // Same scene: luminances strongly correlated, colours on the same side of grey.
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  const int n = w * h;
  int hueAgree = 0, coloured = 0;
  for (int k = 0; k < n; ++k) {
    const unsigned char *a = &src[3 * k], *b = &r.out[3 * k];
    const double x = 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
    const double y = 0.2126 * b[0] + 0.7152 * b[1] + 0.0722 * b[2];
    sx += x; sy += y; sxx += x * x; syy += y * y; sxy += x * y;
    // Near grey, a change of one or two levels can swap red and blue, so pixels count as coloured
    // when the two differ by more than 30.
    if (std::abs(a[0] - a[2]) > 30) {
      ++coloured;
      if ((a[0] > a[2]) == (b[0] > b[2])) ++hueAgree;
    }
  }
  // Pearson's correlation from the running sums. It ignores overall brightness and contrast, which
  // tone mapping is free to change, and falls when the order of light and dark is disturbed.
  const double corr = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
  EXPECT_GT(corr, 0.9);
  // Without enough coloured pixels the share below would mean little; with 1000 of them more than
  // 950 have to agree.
  ASSERT_GT(coloured, 100);
  EXPECT_GT(hueAgree, coloured * 95 / 100);
}

}  // namespace
