// Log-luminance grid of the gradient-domain operator, in memory and out of core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dozevev_internal.h"
#include "testdata.h"
#include "testjpeg.h"
#include "tonemap_testutil.h"

using namespace tm_test;

namespace {

// Luminance as the grid takes it from the mantissas of an encoded pixel.
float GridValue(const std::vector<unsigned char> &rgbe, int w, int x, int y, const std::vector<float> &lut) {
  const unsigned char *row = rgbe.data() + 4 * static_cast<size_t>(w) * y;
  const float l = 0.2126f * row[x] + 0.7152f * row[w + x] + 0.0722f * row[2 * w + x];
  return std::log(l * lut[row[3 * w + x]]);
}

struct Grid {
  std::vector<float> g;
  float lum[11] = {};
  int rc = 0;
};

Grid InMemory(int w, int h, const std::vector<unsigned char> &rgbe) {
  Grid r;
  r.g.assign(static_cast<size_t>(w) * h, 0.f);
  std::vector<float> lut = ExpLut();
  r.rc = calc_tm0(0, 3, w, h, 3 * w, w, h, w, h, r.lum, lut.data(), nullptr,
                  const_cast<unsigned char *>(rgbe.data()), r.g.data());
  return r;
}

Grid OutOfCore(int w, int h, const std::vector<unsigned char> &rgbe, TempFiles &tf) {
  Grid r;
  EXPECT_TRUE(WriteHdr(tf.Source(), w, h, rgbe));
  r.g.assign(static_cast<size_t>(w) * h, 0.f);
  std::vector<float> lut = ExpLut();
  std::string src = tf.Source();
  r.rc = calc_tm0s(0, w, h, r.lum, lut.data(), &src[0], &tf.p[0][0], r.g.data());
  return r;
}

}  // namespace

TEST(LogGrid, ValuesAndStatistics) {
  const int w = 12, h = 10;
  // Two luminances, half the pixels each: the geometric mean is their geometric mean.
  auto img = EncodeRgbe(w, h, [](int x, int) { return x < 6 ? Rgb{2, 2, 2} : Rgb{8, 8, 8}; });
  Grid m = InMemory(w, h, img);
  ASSERT_EQ(m.rc, h);
  std::vector<float> lut = ExpLut();
  EXPECT_FLOAT_EQ(m.g[0], GridValue(img, w, 0, 0, lut));
  EXPECT_NEAR(m.g[0], std::log(2.f), 1e-2f);
  EXPECT_NEAR(m.lum[0], 4.f, 4e-2f);
  EXPECT_NEAR(m.lum[1], 2.f, 2e-2f);
  EXPECT_NEAR(m.lum[2], 2.f, 2e-2f);
  TempFiles tf;
  Grid d = OutOfCore(w, h, img, tf);
  ASSERT_EQ(d.rc, h);
  EXPECT_EQ(m.g, d.g);
  EXPECT_EQ(0, std::memcmp(m.lum, d.lum, 3 * sizeof(float)));
}

TEST(LogGrid, BlackPixelsTakeTheMeanInMemoryAndTheMinimumOutOfCore) {
  const int w = 12, h = 10;
  auto img = EncodeRgbe(w, h, [](int x, int y) {
    if (x == 3 && y == 4) return Rgb{0, 0, 0};
    return x < 6 ? Rgb{1, 1, 1} : Rgb{16, 16, 16};
  });
  Grid m = InMemory(w, h, img);
  TempFiles tf;
  Grid d = OutOfCore(w, h, img, tf);
  const float lo = m.g[0], hi = m.g[11];
  const float mean = (59 * lo + 60 * hi) / 119;  // over the counted pixels
  EXPECT_NEAR(m.g[4 * w + 3], mean, 1e-4f);
  EXPECT_EQ(d.g[4 * w + 3], lo);
  // Everything else is the same in both forms.
  m.g[4 * w + 3] = d.g[4 * w + 3];
  EXPECT_EQ(m.g, d.g);
}

TEST(LogGrid, ImageWithoutAValidPixel) {
  const int w = 10, h = 10;
  std::vector<unsigned char> black(4 * w * h, 0);
  Grid m;
  m.g.assign(w * h, 0.f);
  m.lum[0] = 123.f;
  std::vector<float> lut = ExpLut();
  EXPECT_EQ(calc_tm0(0, 3, w, h, 3 * w, w, h, w, h, m.lum, lut.data(), nullptr, black.data(), m.g.data()), h);
  EXPECT_EQ(m.lum[0], 123.f);
  EXPECT_EQ(m.lum[2], std::numeric_limits<float>::infinity());
  for (float v : m.g) ASSERT_EQ(v, 1e9f);
}

TEST(LogGrid, EightAndSixteenBitFloor) {
  // A table that maps 0 to 0: black pixels take one 2.2-gamma step above zero.
  struct Case {
    int docType;
    double expected;
  } cases[] = {{2, std::log(255.0 * std::pow(1.0 / 255.0, 2.2))}, {1, std::log(65535.0 * std::pow(1.0 / 65535.0, 2.2))}};
  for (const Case &c : cases) {
    const int w = 10, h = 10;
    std::vector<float> curve(c.docType == 1 ? 65536 : 256);
    for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<float>(i);
    std::vector<uint16_t> img(3 * w * h, 0);
    std::vector<float> g(w * h);
    float lum[11] = {};
    ASSERT_EQ(calc_tm0(c.docType, 3, w, h, 3 * w, w, h, w, h, lum, nullptr, curve.data(),
                       reinterpret_cast<unsigned char *>(img.data()), g.data()),
              h);
    EXPECT_NEAR(g[0], c.expected, 1e-4) << c.docType;
  }
  EXPECT_NEAR(std::log(255.0 * std::pow(1.0 / 255.0, 2.2)), -6.65, 0.01);
  EXPECT_NEAR(std::log(65535.0 * std::pow(1.0 / 65535.0, 2.2)), -13.31, 0.01);
}

// The logarithms run in row bands on the given threads: the grid, the invalid pixels' stand-in
// (the mean of the others) and the statistics are those of one thread, on a real HDR image with
// black pixels put in (and on a synthetic one when the data is absent), also when the grid is
// wider and taller than the image.
TEST(LogGrid, ThreadsGiveTheOneThreadGridAndStatistics) {
  const int w = 240, h = 180;
  std::vector<unsigned char> rgbe = LoadHdr(kPanoramas[1], w, h);
  if (rgbe.empty())
    rgbe = EncodeRgbe(w, h, [](int x, int y) {
      return Rgb{0.01f * (x % 17 + 1), 0.02f * (y % 11 + 1), 3.f * ((x * y) % 5)};
    });
  // Black pixels (exponent 0) scattered over every band.
  for (int k = 0; k < 40; ++k) rgbe[4 * static_cast<size_t>(w) * ((k * 37) % h) + 3 * w + (k * 53) % w] = 0;
  std::vector<float> lut = ExpLut();
  const struct {
    int gridW, gridH;
  } grids[] = {{w, h}, {w + 3, h + 2}};
  for (const auto &g : grids) {
    const size_t n = static_cast<size_t>(g.gridW) * g.gridH;
    std::vector<float> ref(n);
    float refLum[11] = {};
    ASSERT_EQ(calc_tm0(0, 3, w, h, 3 * w, w, h, g.gridW, g.gridH, refLum, lut.data(), nullptr, rgbe.data(),
                       ref.data(), 1),
              std::max(h, g.gridH));
    for (int threads : {3, 8}) {
      std::vector<float> got(n, -7.f);
      float lum[11] = {};
      calc_tm0(0, 3, w, h, 3 * w, w, h, g.gridW, g.gridH, lum, lut.data(), nullptr, rgbe.data(), got.data(),
               threads);
      EXPECT_EQ(0, std::memcmp(ref.data(), got.data(), n * sizeof(float))) << g.gridW << " threads=" << threads;
      EXPECT_EQ(0, std::memcmp(refLum, lum, sizeof lum)) << g.gridW << " threads=" << threads;
    }
  }
}

// The logarithms of recent pixels are reused for repeated pixels: every grid value is still the
// very float of the pixel's own logarithm, on a real HDR image (many repeated pixels) and on a
// real 8-bit photograph through a camera curve.
TEST(LogGrid, EveryValueIsThePixelsOwnLogarithm) {
  std::vector<float> lut = ExpLut();
  const char *rel = "hdr/polyhaven/st_fagans_interior_1k.hdr";
  if (vantelo_test::HaveData(rel)) {
    float primaries[8];
    int infos[72] = {};
    ASSERT_GE(rgbe_dim(vantelo_test::DataPath(rel).c_str(), primaries, infos), 0);
    const int w = infos[0], h = infos[1];
    const std::vector<unsigned char> rgbe = LoadHdr(rel, w, h);
    ASSERT_FALSE(rgbe.empty());
    const Grid r = InMemory(w, h, rgbe);
    ASSERT_EQ(r.rc, h);
    size_t checked = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char *row = rgbe.data() + 4 * static_cast<size_t>(w) * y;
        if (row[3 * w + x] == 0 || !(0.2126f * row[x] + 0.7152f * row[w + x] + 0.0722f * row[2 * w + x] > 0.f)) continue;
        const float want = GridValue(rgbe, w, x, y, lut), got = r.g[static_cast<size_t>(y) * w + x];
        ASSERT_EQ(std::memcmp(&want, &got, 4), 0) << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, static_cast<size_t>(w) * h / 2);
  }
  const std::string jpg = "brackets/merianos/Flowers/Flowers2.jpg";
  if (vantelo_test::HaveData(jpg)) {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(jpg), &w, &h, &px));
    std::vector<float> curve(256);
    for (int i = 0; i < 256; ++i) curve[i] = static_cast<float>(255.0 * std::pow(i / 255.0, 2.2));
    std::vector<float> g(static_cast<size_t>(w) * h);
    float lum[11] = {};
    ASSERT_EQ(calc_tm0(2, 3, w, h, 3 * w, w, h, w, h, lum, nullptr, curve.data(), px.data(), g.data()), h);
    const float floorY = static_cast<float>(255.0 * std::pow(1.0 / 255.0, 2.2));
    for (size_t p = 0; p < g.size(); ++p) {
      float y = 0.2126f * curve[px[3 * p]] + 0.7152f * curve[px[3 * p + 1]] + 0.0722f * curve[px[3 * p + 2]];
      if (y < floorY) y = floorY;
      const float want = std::log(y);
      ASSERT_EQ(std::memcmp(&want, &g[p], 4), 0) << p;
    }
  }
}

TEST(LogGrid, RefusalsAndCodes) {
  std::vector<unsigned char> img(4 * 100 * 100, 0x80);
  std::vector<float> g(100 * 100, 5.f);
  float lum[11] = {};
  std::vector<float> lut = ExpLut();
  // A grid the caller has put in place: nothing is done.
  EXPECT_EQ(calc_tm0(-1, 3, 100, 100, 300, 100, 100, 100, 100, lum, lut.data(), nullptr, img.data(), g.data()), 1);
  EXPECT_EQ(g[0], 5.f);
  EXPECT_EQ(calc_tm0(0, 3, 9, 100, 27, 9, 100, 9, 100, lum, lut.data(), nullptr, img.data(), g.data()), -1);
  EXPECT_EQ(calc_tm0(3, 3, 100, 100, 300, 100, 100, 100, 100, lum, lut.data(), nullptr, img.data(), g.data()), 0);
  TempFiles tf;
  std::string missing = tf.dir + "/none.hdr";
  EXPECT_EQ(calc_tm0s(0, 9, 100, lum, lut.data(), &missing[0], &tf.p[0][0], g.data()), -1);
  EXPECT_EQ(calc_tm0s(1, 100, 100, lum, lut.data(), &missing[0], &tf.p[0][0], g.data()), -3);
  EXPECT_LT(calc_tm0s(0, 100, 100, lum, lut.data(), &missing[0], &tf.p[0][0], g.data()), 0);
  EXPECT_EQ(calc_tm0s(0, 100, 100, lum, lut.data(), nullptr, &tf.p[0][0], g.data()), -1);
  // A temporary file that cannot be created.
  auto small = EncodeRgbe(20, 20, [](int, int) { return Rgb{1, 1, 1}; });
  ASSERT_TRUE(WriteHdr(tf.Source(), 20, 20, small));
  std::string src = tf.Source(), bad = tf.dir + "/missing/t";
  EXPECT_EQ(calc_tm0s(0, 20, 20, lum, lut.data(), &src[0], &bad[0], g.data()), -1);
  // A file of another size.
  EXPECT_LT(calc_tm0s(0, 30, 20, lum, lut.data(), &src[0], &tf.p[0][0], g.data()), 0);
}
