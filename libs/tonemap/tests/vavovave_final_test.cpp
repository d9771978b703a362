// Local Laplacian operator, colour rendering: gamma and saturation of the mapped luminance,
// temperature, Luminance and per-colour tables, selections, column range, bands and progress.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vavovave.h"

namespace {

struct Picture {
  int w = 0, h = 0, bpsIn = 8;
  std::vector<unsigned char> in;  // 8/16-bit interleaved RGB, or row-planar RGBE
};

Picture Rgb8(int w, int h, const std::vector<int> &rgb) {
  Picture p;
  p.w = w;
  p.h = h;
  p.in.assign(rgb.begin(), rgb.end());
  return p;
}

struct Result {
  int code = 0;
  std::vector<unsigned char> out;
  int At(int i, int c) const { return out[3 * i + c]; }
  int At16(int i, int c) const { return reinterpret_cast<const uint16_t *>(out.data())[3 * i + c]; }
};

Result Render(const Picture &pic, const std::vector<float> &map, std::vector<float> params, int bpsOut = 8,
              const std::vector<unsigned char> *sel = nullptr, int threads = 1, ProgressCallback cb = nullptr,
              float progressInit = 0.0f, unsigned char fill = 0) {
  dim_param_struct d;
  init_dim_param(&d);
  d.wImage = pic.w;
  d.hImage = pic.h;
  d.bpsIn = pic.bpsIn;
  d.bpsOut = bpsOut;
  d.rowIn = d.rowOut = 3 * pic.w;
  optim_param_struct o;
  init_optim_param(&o);
  o.nbProc = threads;
  params.resize(60 * 8, 0.0f);
  Result r;
  r.out.assign(3 * static_cast<size_t>(pic.w) * pic.h * bpsOut / 8, fill);
  std::vector<unsigned char> in(pic.in);
  std::vector<float> m(map);
  std::vector<unsigned char> selMap = sel ? *sel : std::vector<unsigned char>();
  r.code =
      co_final(d, o, cb, progressInit, params.data(), sel ? selMap.data() : nullptr, in.data(), m.data(), r.out.data());
  return r;
}

std::vector<float> Params(float midtone = 0, float dynRange = 2.5f) {
  std::vector<float> p(60, 0.0f);
  p[8] = midtone;
  p[18] = dynRange;
  return p;
}

// The exponent of the mapped luminance for midtone + dynamic range x.
double GammaExp(double x) {
  const double g = static_cast<float>((x - 5.0) * 0.045 + 0.8);
  return (g > 0.2 && g < 1.41) ? 1.0 / (2.2 * g) : 1.0 / 2.2;
}

double Lin8(int v) { return v == 0 ? 0.0 : std::pow(v / 255.0, 2.2) * 255.0; }

}  // namespace

TEST(VavovaveColour, LuminanceGammaAndSaturationKnownAnswers) {
  // Each case: one 8-bit pixel, a map value, midtone + range, saturation: the expected channel
  // L (c / Y)^s with L = m^gamma.
  struct Case {
    int r, g, b;
    float m, midtone, range, saturation;
  } cases[] = {
      {128, 128, 128, 0.5f, 0, 2.5f, 0},      // g = 0.6875
      {128, 128, 128, 0.5f, 20, 2.5f, 0},     // g >= 1.41: 1/2.2
      {128, 128, 128, 0.5f, 2.5f, 2.5f, 0},   // g = 0.8: 1/1.76
      {128, 128, 128, 0.5f, 6.94f, 2.5f, 0},  // g close to 1
      {128, 128, 128, 0.3f, -30, 2.5f, 0},    // g <= 0.2: 1/2.2
      {200, 100, 50, 0.6f, 0, 4, 10},         // saturation 10: the input ratios
      {200, 100, 50, 0.6f, 0, 4, -10},        // saturation -10: grey
      {200, 100, 50, 0.6f, 0, 4, 0},          // ratios to the power 0.5
      {255, 128, 0, 1.2f, 0, 4, 0},           // above the white clip: held to 255
  };
  for (const Case &c : cases) {
    std::vector<float> P = Params(c.midtone, c.range);
    P[13] = c.saturation;
    const Result r = Render(Rgb8(1, 1, {c.r, c.g, c.b}), {c.m}, P);
    ASSERT_EQ(r.code, 1);
    const double lin[3] = {Lin8(c.r), Lin8(c.g), Lin8(c.b)};
    const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
    const double L = std::pow(c.m, GammaExp(c.midtone + c.range));
    const double s = (c.saturation + 10.0) / 20.0;
    for (int ch = 0; ch < 3; ++ch) {
      double v = L * std::pow(lin[ch] / y, s) * 255.0;
      v = v > 255 ? 255 : v;
      EXPECT_NEAR(r.At(0, ch), std::floor(v), 1.0) << c.r << "," << c.g << "," << c.b << " ch " << ch;
    }
  }
}

TEST(VavovaveColour, BlackGreyRgbeAndSixteenBits) {
  // Black input stays black whatever the map says.
  Result r = Render(Rgb8(1, 1, {0, 0, 0}), {0.9f}, Params());
  EXPECT_EQ(r.out, std::vector<unsigned char>(3, 0));
  // Greys stay grey.
  for (int v : {1, 17, 128, 254}) {
    r = Render(Rgb8(1, 1, {v, v, v}), {0.37f}, Params());
    EXPECT_EQ(r.At(0, 0), r.At(0, 1));
    EXPECT_EQ(r.At(0, 1), r.At(0, 2));
  }
  // RGBE mantissas render like 8-bit samples with the same linear values: only ratios count.
  Picture rgbe;
  rgbe.w = rgbe.h = 1;
  rgbe.bpsIn = 32;
  rgbe.in = {255, 56, 0, 140};
  const Result a = Render(rgbe, {0.6f}, Params());
  const Result b = Render(Rgb8(1, 1, {255, 128, 0}), {0.6f}, Params());
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(a.At(0, ch), b.At(0, ch), 1) << ch;
  rgbe.in = {200, 100, 50, 0};  // exponent 0: black, whatever the mantissas
  EXPECT_EQ(Render(rgbe, {0.6f}, Params()).out, std::vector<unsigned char>(3, 0));
  // 16-bit output: 65535 at the white clip and beyond.
  const Result w16 = Render(Rgb8(2, 1, {128, 128, 128, 255, 0, 0}), {1.0f, 1.3f}, Params(), 16);
  EXPECT_EQ(w16.At16(0, 0), 65535);
  EXPECT_EQ(w16.At16(1, 0), 65535);
  EXPECT_EQ(w16.At16(1, 1), 0);
}

TEST(VavovaveColour, TemperatureLuminanceAndPerColourTables) {
  const Picture grey = Rgb8(1, 1, {128, 128, 128});
  std::vector<float> P = Params();
  P[12] = 5;  // 5200 K: warmer
  Result r = Render(grey, {0.5f}, P);
  EXPECT_GT(r.At(0, 0), r.At(0, 2));
  P[12] = -5;  // 7800 K: cooler
  r = Render(grey, {0.5f}, P);
  EXPECT_LT(r.At(0, 0), r.At(0, 2));

  // Luminance brightens saturated colours, never greys.
  const Picture two = Rgb8(2, 1, {200, 40, 40, 128, 128, 128});
  const std::vector<float> map = {0.15f, 0.5f};
  const Result plain = Render(two, map, Params());
  P = Params();
  P[9] = 5;
  const Result brighter = Render(two, map, P);
  ASSERT_EQ(brighter.code, 1);
  EXPECT_GT(brighter.At(0, 0), plain.At(0, 0) + 20);
  EXPECT_GT(brighter.At(0, 0), brighter.At(0, 1) + 40);  // still red, not grey
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(brighter.At(1, ch), plain.At(1, ch), 1);

  // A per-colour slot: red saturation -100 turns the red pixel grey, leaves the grey one.
  P = Params();
  P[21] = -100;
  const Result desat = Render(two, map, P);
  EXPECT_LE(std::abs(desat.At(0, 0) - desat.At(0, 2)), 2);
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(desat.At(1, ch), plain.At(1, ch), 1);
}

namespace {

// Builds the tables, then reports block `g_failBlock` as one whose build failed.
int g_failBlock = -1;
int FailingBuild(TmColourTables *t, int method, const float *tmParam, int nBlocks) {
  const int r = tm_colour_tables_build(t, method, tmParam, nBlocks);
  if (r == 0 && g_failBlock >= 0 && g_failBlock < nBlocks)
    t->needsSatHue[g_failBlock] = t->needsBright[g_failBlock] = 0;
  return r;
}

}  // namespace

TEST(VavovaveColour, LuminanceWithoutTablesIsReportedNotRenderedGrey) {
  const Picture two = Rgb8(2, 1, {200, 40, 40, 30, 90, 200});
  std::vector<float> P = Params();
  P[9] = 5;
  vv_colour_tables_build = FailingBuild;
  g_failBlock = 0;
  const Result failed = Render(two, {0.5f, 0.5f}, P, 8, nullptr, 1, nullptr, 0.0f, 77);
  // A failed table build for a block without a Luminance setting goes on without tables.
  P[9] = 0;
  P[25] = 30;  // aqua saturation: asks for tables
  const Result goesOn = Render(two, {0.5f, 0.5f}, P);
  vv_colour_tables_build = tm_colour_tables_build;
  g_failBlock = -1;
  EXPECT_EQ(failed.code, -1);
  EXPECT_EQ(failed.out, std::vector<unsigned char>(6, 77));  // nothing written
  EXPECT_EQ(goesOn.code, 1);
  EXPECT_EQ(goesOn.out, Render(two, {0.5f, 0.5f}, Params()).out);
}

TEST(VavovaveColour, SelectionsByWeightAndIndex) {
  // Six pixels of one colour; block 0 keeps the ratios (saturation 10), selection 0 is grey
  // (saturation -10), selection 1 has a brighter midtone and a Luminance of its own.
  const int n = 6;
  std::vector<int> rgb;
  for (int i = 0; i < n; ++i) rgb.insert(rgb.end(), {200, 100, 50});
  const Picture pic = Rgb8(n, 1, rgb);
  const std::vector<float> map(n, 0.2f);  // dark enough that no channel clips before the blend
  std::vector<float> P = Params();
  P[13] = 10;
  P[55] = 2;
  std::vector<float> sel0 = Params(), sel1 = Params(20);
  sel0[13] = -10;
  sel1[9] = 4;
  P.insert(P.end(), sel0.begin(), sel0.end());
  P.insert(P.end(), sel1.begin(), sel1.end());
  const std::vector<unsigned char> selMap = {0, 1, 255, 0, 127, 0, 200, 7, 50, 255, 255, 1};
  const Result r = Render(pic, map, P, 8, &selMap);
  ASSERT_EQ(r.code, 1);

  auto alone = [&](std::vector<float> block) {
    block[18] = 2.5f;
    return Render(Rgb8(1, 1, {200, 100, 50}), {0.2f}, block);
  };
  std::vector<float> base(P.begin(), P.begin() + 60);
  base[55] = 0;
  const Result b = alone(base), s0 = alone(sel0), s1 = alone(sel1);
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(r.At(0, ch), b.At(0, ch));                                             // weight byte 0: global only
    EXPECT_EQ(r.At(1, ch), s0.At(0, ch));                                            // weight 255: selection only
    EXPECT_NEAR(r.At(2, ch), (b.At(0, ch) + s0.At(0, ch)) / 2.0, 1.0);               // weight 127: half each
    EXPECT_NEAR(r.At(3, ch), (55 * b.At(0, ch) + 201 * s1.At(0, ch)) / 256.0, 1.0);  // index 7: the last
    EXPECT_EQ(r.At(4, ch), b.At(0, ch));                                             // index 255: global only
    EXPECT_EQ(r.At(5, ch), s1.At(0, ch));
  }
  EXPECT_EQ(s0.At(0, 0), s0.At(0, 2));  // the grey selection
}

TEST(VavovaveColour, SelectionTemperatureStartsFromTheRightColour) {
  // Global temperature 5; a selection identical but for temperature 0. Fully selected pixels
  // render from the unshifted input, partly selected ones from the shifted colour.
  const Picture pic = Rgb8(2, 1, {90, 140, 200, 90, 140, 200});
  std::vector<float> P = Params();
  P[12] = 5;
  P[55] = 1;
  std::vector<float> sel = Params();
  P.insert(P.end(), sel.begin(), sel.end());
  const std::vector<unsigned char> selMap = {255, 0, 100, 0};
  const Result r = Render(pic, {0.5f, 0.5f}, P, 8, &selMap);
  std::vector<float> warm(P.begin(), P.begin() + 60);
  warm[55] = 0;
  const Result shifted = Render(Rgb8(1, 1, {90, 140, 200}), {0.5f}, warm);
  const Result unshifted = Render(Rgb8(1, 1, {90, 140, 200}), {0.5f}, Params());
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(r.At(0, ch), unshifted.At(0, ch));
    EXPECT_NEAR(r.At(1, ch), shifted.At(0, ch), 1);
  }
  EXPECT_NE(shifted.out, unshifted.out);
}

TEST(VavovaveColour, ColumnRangeLeavesTheOtherColumnsAlone) {
  const int w = 400, h = 3;
  std::vector<int> rgb(3 * w * h, 150);
  const Picture pic = Rgb8(w, h, rgb);
  std::vector<float> P = Params();
  P[56] = 100;
  P[57] = 200;
  const Result r = Render(pic, std::vector<float>(w * h, 0.5f), P, 8, nullptr, 3, nullptr, 0.0f, 9);
  ASSERT_EQ(r.code, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const bool inside = i >= 100 && i < 200;
      EXPECT_EQ(r.At(j * w + i, 1) != 9, inside) << i;
    }
}

namespace {

std::atomic<int> g_starts{0};
int g_failAt = -1;
int CountingStart(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
  const int k = g_starts++;
  if (k == g_failAt) return 11;
  return pthread_create(t, a, fn, arg);
}

std::vector<float> g_reports;
void Record(float f, int *cancel) {
  g_reports.push_back(f);
  *cancel = 1;  // asking to stop changes nothing: the rendering completes
}

}  // namespace

TEST(VavovaveColour, BandsCombineTheirRowsAndGiveTheSameBytes) {
  const int w = 23, h = 37;
  std::vector<int> rgb(3 * w * h);
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<int>((k * 37) % 256);
  const Picture pic = Rgb8(w, h, rgb);
  std::vector<float> map(w * h);
  for (size_t k = 0; k < map.size(); ++k) map[k] = static_cast<float>(k % 97) / 80.0f;
  std::vector<float> P = Params(3);
  P[13] = 3;
  P[9] = -2;
  const Result one = Render(pic, map, P, 16, nullptr, 1);
  ASSERT_EQ(one.code, h);
  for (int threads : {2, 3, 8, 37, 40, -5}) {
    const Result r = Render(pic, map, P, 16, nullptr, threads);
    EXPECT_EQ(r.code, h) << threads;  // the rows of all bands, not those of the last one
    EXPECT_EQ(r.out, one.out) << threads;
  }
  g_starts = 0;
  g_failAt = 2;
  tm_thread_start = CountingStart;
  const Result failed = Render(pic, map, P, 16, nullptr, 4);
  tm_thread_start = pthread_create;
  g_failAt = -1;
  EXPECT_EQ(failed.code, h);
  EXPECT_EQ(failed.out, one.out);

  // Progress: only band 0 reports, from the fraction already reached up to at most 1.
  g_reports.clear();
  Render(pic, map, P, 8, nullptr, 4, Record, 0.6f);
  ASSERT_FALSE(g_reports.empty());
  EXPECT_GT(g_reports.front(), 0.6f);
  EXPECT_LE(g_reports.back(), 1.0f + 1e-6f);
  for (size_t k = 1; k < g_reports.size(); ++k) EXPECT_GT(g_reports[k], g_reports[k - 1]);
  g_reports.clear();
  Render(Rgb8(1, 4, std::vector<int>(12, 100)), std::vector<float>(4, 0.5f), Params(), 8, nullptr, 4, Record);
  EXPECT_EQ(g_reports.size(), 1u);  // 4 rows on 4 threads: band 0 has one row
}

TEST(VavovaveColour, RejectsWhatItCannotRender) {
  Picture p = Rgb8(2, 1, {1, 2, 3, 4, 5, 6});
  p.bpsIn = 12;
  EXPECT_EQ(Render(p, {0.5f, 0.5f}, Params()).code, -2);
  dim_param_struct d;
  init_dim_param(&d);
  d.wImage = 2;
  d.hImage = 1;
  d.rowIn = d.rowOut = 6;
  optim_param_struct o;
  init_optim_param(&o);
  std::vector<float> P = Params(), map(2, 0.5f);
  std::vector<unsigned char> in(6, 9), out(6, 0);
  EXPECT_EQ(co_final(d, o, nullptr, 0, nullptr, nullptr, in.data(), map.data(), out.data()), -1);
  EXPECT_EQ(co_final(d, o, nullptr, 0, P.data(), nullptr, in.data(), nullptr, out.data()), -1);
  d.rowOut = 5;
  EXPECT_EQ(co_final(d, o, nullptr, 0, P.data(), nullptr, in.data(), map.data(), out.data()), -1);
}
