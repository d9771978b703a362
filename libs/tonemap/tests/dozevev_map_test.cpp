// Final mapping of the gradient-domain operator: map normalisation, the transition cubics, and
// the pixel stage (gamma, saturation, selections, columns, bands, out-of-core placement).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dozevev_internal.h"
#include "testdata.h"
#include "tonemap_testutil.h"

using namespace tm_test;

// The table of pixel-only terms of the pixel stage on or off (internal to the library).
void tm31_set_pixel_cache(bool on);

namespace {

std::vector<float> Params() {
  std::vector<float> p(60, 0.f);
  tmparam_default(1, 0, p.data());
  return p;
}

// Runs the pixel stage on a map used as it is ([19] = 1 skips the normalisation).
struct MapRun {
  int w, h;
  std::vector<unsigned char> rgbe;
  std::vector<float> map;
  std::vector<float> tm = Params();
  float lum[11] = {1.f, 10.f, 0.1f, 0.f, -1.f, 1.f, 2.f};
  dim_param_struct dim;
  MapRun(int w_, int h_, const std::function<Rgb(int, int)> &f, const std::function<float(int, int)> &m, int bpsOut = 8)
      : w(w_), h(h_), rgbe(EncodeRgbe(w_, h_, f)), map(static_cast<size_t>(w_) * h_), dim(Dim(w_, h_, 32, bpsOut)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) map[static_cast<size_t>(y) * w + x] = m(x, y);
    tm[19] = 1;
  }
  std::vector<unsigned char> Run(int nbProc = 1, unsigned char *sel = nullptr, ProgressCallback cb = nullptr,
                                 std::vector<unsigned char> out = {}) {
    if (out.empty()) out.assign(static_cast<size_t>(dim.rowOut) * h * (dim.bpsOut / 8), 0);
    std::vector<float> lut = ExpLut();
    std::vector<float> m = map;
    const int rc = calc_tm3(0, dim, tm.data(), sel, lum, lut.data(), nullptr, Opt(nbProc), cb, 0, nullptr, rgbe.data(),
                            m.data(), out.data());
    EXPECT_EQ(rc, h);
    return out;
  }
};

Rgb Grey(int, int) { return {4.f, 4.f, 4.f}; }
float Ramp(int x, int) { return 0.05f + 0.05f * x; }

}  // namespace

// ---- Normalisation -----------------------------------------------------------------------------

TEST(DozevevMap, NormalisationKeepsTheFullRangeWithoutClipping) {
  const int w = 1000, h = 100;
  std::vector<float> map(w * h);
  for (size_t i = 0; i < map.size(); ++i) map[i] = 0.5f + static_cast<float>(i) / map.size();
  std::vector<float> tm = Params();
  tm[3] = 0;
  tm[4] = 0;
  ASSERT_EQ(tm30(Dim(w, h), tm.data(), nullptr, map.data()), h);
  EXPECT_EQ(*std::min_element(map.begin(), map.end()), 0.f);
  // About one value in a million lies above the white clip.
  EXPECT_NEAR(*std::max_element(map.begin(), map.end()), 1.f, 1e-3f);
  EXPECT_TRUE(std::is_sorted(map.begin(), map.end()));
}

TEST(DozevevMap, NormalisationClipsWhiteAndBlackPoints) {
  const int w = 100, h = 100;
  std::vector<float> map(w * h);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<float>(i) / map.size();
  std::vector<float> tm = Params();
  tm[3] = 10;  // 10 % clipped white
  tm[4] = 10;  // 5 % clipped black (half the setting)
  ASSERT_EQ(tm30(Dim(w, h), tm.data(), nullptr, map.data()), h);
  const size_t above = std::count_if(map.begin(), map.end(), [](float v) { return v > 1.0f + 1e-4f; });
  const size_t zero = std::count(map.begin(), map.end(), 0.f);
  EXPECT_NEAR(static_cast<double>(above), 0.10 * map.size(), 0.01 * map.size());
  EXPECT_NEAR(static_cast<double>(zero), 0.05 * map.size(), 0.01 * map.size());
  // Values above 5 are held at 5 first.
  std::vector<float> big(w * h, 1.f);
  big[0] = 1e6f;
  big[1] = 0.f;
  tm[3] = tm[4] = 0;
  ASSERT_EQ(tm30(Dim(w, h), tm.data(), nullptr, big.data()), h);
  EXPECT_NEAR(big[0], 1.f, 1e-3f);
  EXPECT_NEAR(big[2], 0.2f, 1e-3f);
}

TEST(DozevevMap, NormalisationOfAConstantMap) {
  std::vector<float> tm = Params();
  tm[3] = 0;
  tm[4] = 0;
  std::vector<float> map(64 * 64, 0.7f);
  ASSERT_EQ(tm30(Dim(64, 64), tm.data(), nullptr, map.data()), 64);
  for (float v : map) ASSERT_NEAR(v, 1.f, 1e-4f);
  // With a black point the clipped range is empty.
  tm[4] = 1;
  std::fill(map.begin(), map.end(), 0.7f);
  EXPECT_EQ(tm30(Dim(64, 64), tm.data(), nullptr, map.data()), -5);
}

TEST(DozevevMap, TransitionCubic) {
  const struct {
    float x0, y0, x1, y1;
  } cases[] = {{1, 1, 2, 0.5f}, {-3, 0, -1, 0.5f}, {0.5f, 0.2f, 3, 0}};
  for (const auto &c : cases) {
    float A, B, C, D;
    coeffPoly3(c.x0, c.y0, c.x1, c.y1, &A, &B, &C, &D);
    auto p = [&](double x) { return A * x * x * x + B * x * x + C * x + D; };
    EXPECT_NEAR(p(c.x0), c.y0, 1e-4);
    EXPECT_NEAR(p(c.x1), c.y1, 1e-4);
    EXPECT_NEAR(3 * A * c.x0 * c.x0 + 2 * B * c.x0 + C, 0, 1e-4);  // flat at x0
    EXPECT_NEAR(6 * A * c.x1 + 2 * B, 0, 1e-4);                      // inflection at x1
  }
  float A = 1, B = 1, C = 1, D = 1;
  coeffPoly3(0, 1, 0, 2, &A, &B, &C, &D);
  EXPECT_EQ(A + B + C + D, 0.f);
}

// ---- Pixel stage -------------------------------------------------------------------------------

TEST(DozevevMap, GammaOfTheMap) {
  // Grey pixels with strength 100 (no global curve): the output is the map raised to the gamma.
  const struct {
    float slot8;
    double gamma;
  } cases[] = {{-10, 2.0}, {10, std::pow(2.0, -1.5)}, {0, 1.0}, {50, 1.0}, {-20, 1.0}};
  for (const auto &c : cases) {
    MapRun r(16, 10, Grey, Ramp);
    r.tm[1] = 100;
    r.tm[8] = c.slot8;
    std::vector<unsigned char> out = r.Run();
    for (int x = 0; x < 16; ++x) {
      const double expect = std::pow(Ramp(x, 0), c.gamma) * 255;
      EXPECT_NEAR(out[3 * x], std::min(255.0, expect), 1.01) << c.slot8 << " x=" << x;
      EXPECT_EQ(out[3 * x], out[3 * x + 1]);
    }
  }
}

TEST(DozevevMap, SaturationFollowsTheSlider) {
  // (c / L)^s per channel: s = [2] / 100 above 10, ([2] + 10) / 20 otherwise.
  const struct {
    float slot2;
    double s;
  } cases[] = {{46, 0.46}, {10, 1.0}, {11, 0.11}, {-10, 0.0}};
  for (const auto &c : cases) {
    MapRun r(8, 8, [](int, int) { return Rgb{8.f, 4.f, 2.f}; }, [](int, int) { return 0.5f; }, 16);
    r.tm[1] = 100;
    r.tm[2] = c.slot2;
    r.tm[8] = 0;
    std::vector<unsigned char> out = r.Run();
    const uint16_t *px = reinterpret_cast<const uint16_t *>(out.data());
    const unsigned char *m = r.rgbe.data();  // the encoded mantissas of pixel 0
    const double L = 0.2126 * m[0] + 0.7152 * m[8] + 0.0722 * m[16];
    const double red = 0.5 * std::pow(m[0] / L, c.s) * 65535;
    EXPECT_NEAR(px[0], std::min(65535.0, red), 65535 * 2e-4) << c.slot2;
  }
}

TEST(DozevevMap, StrengthBelowOneActsAsOne) {
  MapRun a(20, 12, [](int x, int) { return Rgb{0.1f + x, 0.2f + x, 0.3f}; }, Ramp);
  MapRun b = a;
  a.tm[1] = 0;
  b.tm[1] = 1;
  EXPECT_EQ(a.Run(), b.Run());
}

TEST(DozevevMap, SelectionsColumnsAndBlackPixels) {
  const int w = 10, h = 6;
  MapRun r(w, h, [](int x, int) { return x == 1 ? Rgb{0, 0, 0} : Rgb{4.f, 2.f, 1.f}; }, Ramp);
  r.tm.resize(60 * 4, 0.f);
  r.tm[1] = 100;  // the map unmixed
  r.tm[55] = 3;   // three selections
  float *sel2 = r.tm.data() + 60 * 3;
  sel2[8] = -10;  // gamma 2
  sel2[2] = 10;   // saturation 1
  std::vector<unsigned char> map(2 * w * h, 0);
  for (int p = 0; p < w * h; ++p) {
    map[2 * p] = 255;      // full weight
    map[2 * p + 1] = 255;  // no selection
  }
  for (int y = 0; y < h; ++y) {
    map[2 * (y * w + 1) + 1] = 2;  // the black column, inside selection 2
    map[2 * (y * w + 3) + 1] = 2;  // selection 2 alone
    map[2 * (y * w + 4)] = 0;      // weight 0: the base result
    map[2 * (y * w + 4) + 1] = 2;
    map[2 * (y * w + 5) + 1] = 9;  // beyond the count: the last selection
  }
  std::vector<unsigned char> plain = r.Run(1, nullptr);
  std::vector<unsigned char> out = r.Run(1, map.data());
  for (int y = 0; y < h; ++y) {
    const unsigned char *row = out.data() + 3 * w * y;
    const unsigned char *ref = plain.data() + 3 * w * y;
    EXPECT_EQ(row[3 * 1], 0);  // black even inside a selection
    EXPECT_EQ(row[3 * 1 + 1], 0);
    const double t = Ramp(3, 0);
    const unsigned char *m = r.rgbe.data() + 4 * w * y;  // mantissas of pixel 3
    const double L = 0.2126 * m[3] + 0.7152 * m[w + 3] + 0.0722 * m[2 * w + 3];
    EXPECT_NEAR(row[3 * 3 + 2], t * t * (m[2 * w + 3] / L) * 255, 1.01);
    EXPECT_EQ(std::memcmp(row + 3 * 4, ref + 3 * 4, 3), 0);
    EXPECT_EQ(std::memcmp(row + 3 * 0, ref + 3 * 0, 3), 0);
    EXPECT_NE(std::memcmp(row + 3 * 5, ref + 3 * 5, 3), 0);
  }
  // Columns [56] .. [57] - 1 only; the others keep what the buffer held.
  r.tm[55] = 0;
  r.tm[56] = 2;
  r.tm[57] = 7;
  std::vector<unsigned char> pre(3 * w * h, 77);
  std::vector<unsigned char> cols = r.Run(1, nullptr, nullptr, pre);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= 2 && x < 7;
      EXPECT_EQ(std::memcmp(&cols[3 * (y * w + x)], inside ? &plain[3 * (y * w + x)] : &pre[0], 3), 0) << x;
    }
}

TEST(DozevevMap, BandsMatchOneThreadAndReportProgress) {
  MapRun r(33, 41, [](int x, int y) { return Rgb{0.1f + x, 1.f + y, 2.f}; }, [](int x, int y) { return 0.01f * (x + y); });
  r.tm[9] = 5;   // highlights smoothing
  r.tm[10] = 5;  // shadows smoothness
  r.tm[11] = 30; // shadows clipping
  r.tm[12] = 3;  // temperature
  r.tm[13] = 4;
  r.tm[14] = -4;
  const std::vector<unsigned char> one = r.Run(1);
  for (int threads : {2, 7, 32, 100}) EXPECT_EQ(r.Run(threads), one) << threads;
  // Four rows: the interval is one row, a report after each.
  static std::vector<float> seen;
  seen.clear();
  MapRun small(10, 4, Grey, Ramp);
  small.Run(1, nullptr, [](float f, int *) { seen.push_back(f); });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_NEAR(seen[0], 0.82f, 1e-6f);
  EXPECT_NEAR(seen[3], 0.88f, 1e-6f);
}

TEST(DozevevMap, OutOfCoreMapInTheBackOfTheOutput) {
  const int w = 37, h = 23;  // w * h odd: the map sits two bytes off a float boundary
  MapRun r(w, h, [](int x, int y) { return Rgb{0.5f + x, 1.f + y, 3.f}; }, [](int x, int y) { return 0.2f + 0.03f * x + 0.01f * y; }, 16);
  r.tm[19] = 0;
  std::vector<float> lut = ExpLut();
  std::vector<unsigned char> mem(6 * w * h);
  std::vector<float> m = r.map;
  ASSERT_EQ(calc_tm3(0, r.dim, r.tm.data(), nullptr, r.lum, lut.data(), nullptr, Opt(1), nullptr, 0, nullptr,
                     r.rgbe.data(), m.data(), mem.data()),
            h);
  TempFiles tf;
  FILE *f = std::fopen(tf.p[0].c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(r.rgbe.data(), 1, r.rgbe.size(), f);
  std::fclose(f);
  optim_param_struct o = Opt(8);
  o.readFromDisk = 1;
  tf.Fill(&o);
  std::vector<unsigned char> disk(6 * w * h);
  std::memcpy(disk.data() + 2 * w * h, r.map.data(), 4 * w * h);
  ASSERT_EQ(calc_tm3(0, r.dim, r.tm.data(), nullptr, r.lum, lut.data(), nullptr, o, nullptr, 0, nullptr, nullptr,
                     nullptr, disk.data()),
            h);
  EXPECT_EQ(mem, disk);
  // Formats whose output would not leave the map room are refused.
  dim_param_struct d8 = r.dim;
  d8.bpsOut = 8;
  EXPECT_EQ(calc_tm3(0, d8, r.tm.data(), nullptr, r.lum, lut.data(), nullptr, o, nullptr, 0, nullptr, nullptr, nullptr,
                     disk.data()),
            -2);
  dim_param_struct d4 = r.dim;
  d4.spp = 4;
  d4.rowOut = 4 * w;
  EXPECT_EQ(calc_tm3(0, d4, r.tm.data(), nullptr, r.lum, lut.data(), nullptr, o, nullptr, 0, nullptr, nullptr, nullptr,
                     disk.data()),
            -2);
  // A missing input file.
  std::remove(tf.p[0].c_str());
  EXPECT_EQ(calc_tm3(0, r.dim, r.tm.data(), nullptr, r.lum, lut.data(), nullptr, o, nullptr, 0, nullptr, nullptr,
                     nullptr, disk.data()),
            -1);
}

// The pixel stage keeps the terms that depend on a pixel's RGBE bytes alone in a table: with and
// without it the output is the same to the byte, on real HDR images and a selection map, with
// every setting that takes part in those terms (global curve strength, saturation, highlight
// and shadow smoothing, the mask curve, temperature, highlight recovery and gamma), 8 and 16
// bits, one and three threads.
TEST(DozevevMap, PixelTermsTableGivesTheSameBytes) {
  struct Setting {
    const char *name;
    std::vector<std::pair<int, float>> set;
  };
  const Setting settings[] = {{"default", {}},
                              {"strength 20, saturation 6", {{1, 20.f}, {2, 6.f}}},
                              {"strength 100, saturation -8, gamma", {{1, 100.f}, {2, -8.f}, {8, 3.f}}},
                              {"highlights and shadows", {{13, 6.f}, {14, -4.f}, {11, 40.f}}},
                              {"shadows lifted, highlights down", {{13, -3.f}, {14, 5.f}}},
                              {"recovery and temperature", {{9, 60.f}, {10, 40.f}, {12, 25.f}, {2, -3.f}}},
                              {"recovery with saturation slot", {{9, 30.f}, {2, 25.f}, {12, -30.f}}}};
  int tested = 0;
  for (const char *rel : {"hdr/polyhaven/venice_sunset_1k.hdr", "hdr/polyhaven/st_fagans_interior_1k.hdr"}) {
    if (!vantelo_test::HaveData(rel)) continue;
    float primaries[8];
    int infos[72] = {};
    ASSERT_GE(rgbe_dim(vantelo_test::DataPath(rel).c_str(), primaries, infos), 0) << rel;
    const int w = std::min(infos[0], 601), h = std::min(infos[1], 307);
    std::vector<unsigned char> full = LoadHdr(rel, infos[0], infos[1]);
    ASSERT_FALSE(full.empty());
    // A crop of odd size, row-planar rows re-cut to its width.
    std::vector<unsigned char> rgbe(4 * static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < 4; ++k)
        std::memcpy(&rgbe[(static_cast<size_t>(y) * 4 + k) * w],
                    &full[static_cast<size_t>(y + 3) * 4 * infos[0] + static_cast<size_t>(k) * infos[0] + 5], w);
    std::vector<float> lut = ExpLut();
    // A map with the image's structure: its log luminance, scaled into 0..1.
    std::vector<float> map(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char *r = &rgbe[static_cast<size_t>(y) * 4 * w];
        const float L = (r[x] + r[w + x] + r[2 * w + x]) * lut[r[3 * w + x]] + 1e-6f;
        map[static_cast<size_t>(y) * w + x] = std::min(1.f, std::max(0.f, 0.5f + 0.05f * std::log(L)));
      }
    // Two selections over the left and right thirds, the second faded.
    std::vector<unsigned char> sel(2 * static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char *m = &sel[2 * (static_cast<size_t>(y) * w + x)];
        if (x < w / 3) m[0] = 1, m[1] = 255;
        else if (x > 2 * w / 3) m[0] = 2, m[1] = static_cast<unsigned char>(x % 256);
      }
    for (const Setting &st : settings)
      for (int bpsOut : {8, 16})
        for (int threads : {1, 3})
          for (bool withSel : {false, true}) {
            SCOPED_TRACE(std::string(rel) + " " + st.name + " bits " + std::to_string(bpsOut) + " threads " +
                         std::to_string(threads) + (withSel ? " selections" : ""));
            std::vector<float> tm = Params();
            for (const auto &kv : st.set) tm[kv.first] = kv.second;
            tm[19] = 1;
            if (withSel) {
              std::vector<float> blk = Params();
              blk[2] = 4.f;
              blk[8] = -2.f;
              for (int k = 1; k <= 2; ++k) std::copy(blk.begin(), blk.begin() + 20, tm.begin() + 20 * k);
            }
            float lum[11] = {0.3f, 40.f, 0.001f, -1.f, -3.f, 1.f, 1.5f};
            const dim_param_struct dim = Dim(w, h, 32, bpsOut);
            std::vector<unsigned char> out[2];
            for (int on = 0; on < 2; ++on) {
              tm31_set_pixel_cache(on == 1);
              out[on].assign(static_cast<size_t>(dim.rowOut) * h * (bpsOut / 8), 0xAB);
              std::vector<float> m = map;
              ASSERT_EQ(calc_tm3(0, dim, tm.data(), withSel ? sel.data() : nullptr, lum, lut.data(), nullptr,
                                 Opt(threads), nullptr, 0, nullptr, rgbe.data(), m.data(), out[on].data()),
                        h);
            }
            tm31_set_pixel_cache(true);
            ASSERT_TRUE(out[0] == out[1]);
            ++tested;
          }
  }
  if (tested == 0) GTEST_SKIP() << "no HDR test images";
}
