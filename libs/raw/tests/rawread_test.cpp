// The RAW library on DNG files the tests write themselves (a colour-filter mosaic with known
// scene colours, white balance, colour matrix and EXIF record), on real camera files whose
// image data was stripped, and on damaged and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio_test_util.h"
#include "testdata.h"
#include "dng_fixture.h"
#include "tiff_builder.h"
#include "vantelo-raw.h"
#include "whitebalance.h"

using namespace imageio_test;
using namespace dng_fixture;

namespace {

constexpr uint8_t kSentinel = 0xA5;

class RawRead : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vantelo_test::ScratchDir(); }
  void TearDown() override {
    if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
  }
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  }
  std::string dir_;
};

struct Converted {
  int rc = 0;
  int info[72] = {0};
  std::vector<uint16_t> pixels;  // packed RGB or BGR
};

Converted Convert(const std::string &path, int type, int colourSpace, int whiteBalance) {
  Converted out;
  float rgbw[12];
  EXPECT_EQ(get_raw_info(path.c_str(), rgbw, out.info), 16);
  out.pixels.assign(static_cast<size_t>(out.info[0]) * out.info[1] * 3 + 8, 0xA5A5);
  const int conv[4] = {type, colourSpace, whiteBalance, 0};
  out.rc = raw_convert(2, path.c_str(), conv, out.info, 0, 0, 1,
                       reinterpret_cast<unsigned char *>(out.pixels.data()));
  EXPECT_TRUE(
      std::all_of(out.pixels.end() - 8, out.pixels.end(), [](uint16_t v) { return v == 0xA5A5; }));
  return out;
}

// Mean of the central 8 x 8 pixels of a quadrant, as linear values 0..1 (the output is
// encoded with a pure 2.2 power).
Rgb QuadrantMean(const Converted &c, int quadrant, bool blueFirst = false) {
  const int w = c.info[0];
  const int cx = (quadrant % 2) * (kWidth / 2) + kWidth / 4;
  const int cy = (quadrant / 2) * (kHeight / 2) + kHeight / 4;
  double sum[3] = {0, 0, 0};
  for (int y = cy - 4; y < cy + 4; ++y)
    for (int x = cx - 4; x < cx + 4; ++x)
      for (int k = 0; k < 3; ++k) sum[k] += c.pixels[(static_cast<size_t>(y) * w + x) * 3 + k];
  Rgb m;
  double *dst[3] = {&m.r, &m.g, &m.b};
  for (int k = 0; k < 3; ++k) *dst[blueFirst ? 2 - k : k] = std::pow(sum[k] / 64.0 / 65535.0, 2.2);
  return m;
}

void ExpectNear(const Rgb &got, const Rgb &want, double tolerance, const std::string &what) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what << " red";
  EXPECT_NEAR(got.g, want.g, tolerance) << what << " green";
  EXPECT_NEAR(got.b, want.b, tolerance) << what << " blue";
}

TEST_F(RawRead, InfoDescribesTheDngAndItsExposure) {
  const std::string path = Write("test.dng", MakeDng({}));
  int info[72];
  float rgbw[12];
  std::fill(info, info + 72, 77);
  std::fill(rgbw, rgbw + 12, 5.0f);
  ASSERT_EQ(get_raw_info(path.c_str(), rgbw, info), 16);
  EXPECT_EQ(info[0], kWidth);
  EXPECT_EQ(info[1], kHeight);
  EXPECT_EQ(info[2], 3);
  EXPECT_EQ(info[3], 16);
  EXPECT_GE(8LL * info[4] * info[5], 6LL * info[0] * info[1]);
  EXPECT_EQ(info[6], 0);
  EXPECT_EQ(info[7], 800);     // 1/125 s
  EXPECT_EQ(info[8], 560000);  // f/5.6
  EXPECT_EQ(info[9], 200);
  EXPECT_EQ(info[10], 0);
  EXPECT_EQ(info[11], 5000000);  // 50 mm
  EXPECT_EQ(info[12], 75);
  EXPECT_EQ(info[13], 400000000);  // 4000 per inch
  EXPECT_EQ(info[14], 2);
  EXPECT_EQ(info[18], 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(info + 35), "Test Camera X1");
  EXPECT_STREQ(reinterpret_cast<const char *>(info + 51), "2023:04:05 06:07:08");
  EXPECT_STREQ(reinterpret_cast<const char *>(info + 56), "Vantelo 50mm F1.8");
  EXPECT_TRUE(std::all_of(rgbw, rgbw + 12, [](float v) { return v == 0.0f; }));
  for (int i : {15, 19, 20, 30, 34}) EXPECT_EQ(info[i], 0) << "cell " << i;

  // The same file named as a TIFF is marked as a TIFF to be handled as RAW.
  const std::string tif = Write("test.TIF", MakeDng({}));
  ASSERT_EQ(get_raw_info(tif.c_str(), nullptr, info), 16);
  EXPECT_EQ(info[10], 45);
}

TEST_F(RawRead, ConversionGivesTheSceneColoursAsShot) {
  const std::string path = Write("test.dng", MakeDng({}));
  const Converted rgb = Convert(path, VLRAW_PACKED_RGB, 0, VLRAW_WB_AS_SHOT);
  ASSERT_EQ(rgb.rc, kHeight);
  EXPECT_EQ(rgb.info[0], kWidth);
  EXPECT_EQ(rgb.info[1], kHeight);
  EXPECT_EQ(rgb.info[19], 1000);
  for (int q = 0; q < 4; ++q)
    ExpectNear(QuadrantMean(rgb, q), kFourPatches.quadrant[q], 0.012,
               "quadrant " + std::to_string(q));

  // Display order: the same samples, blue first.
  const Converted bgr = Convert(path, VLRAW_PACKED_BGR, 0, VLRAW_WB_AS_SHOT);
  ASSERT_EQ(bgr.rc, kHeight);
  for (size_t i = 0; i + 2 < static_cast<size_t>(kWidth) * kHeight * 3; i += 3) {
    ASSERT_EQ(bgr.pixels[i], rgb.pixels[i + 2]);
    ASSERT_EQ(bgr.pixels[i + 1], rgb.pixels[i + 1]);
    ASSERT_EQ(bgr.pixels[i + 2], rgb.pixels[i]);
  }
}

TEST_F(RawRead, PortraitFileIsReportedButNotTurned) {
  DngOptions o;
  o.orientation = 6;
  const std::string path = Write("portrait.dng", MakeDng(o));
  const Converted c = Convert(path, VLRAW_PACKED_RGB, 0, VLRAW_WB_AS_SHOT);
  EXPECT_EQ(c.info[18], 6);
  ASSERT_EQ(c.rc, kHeight);
  EXPECT_EQ(c.info[0], kWidth);
  EXPECT_EQ(c.info[1], kHeight);
  // The red patch is still top right, where the sensor recorded it.
  ExpectNear(QuadrantMean(c, 1), kFourPatches.quadrant[1], 0.012, "red");
}

TEST_F(RawRead, WhiteBalanceFollowsTheRecord) {
  DngOptions o;
  o.scene = kAllGrey;
  const std::string path = Write("grey.dng", MakeDng(o));
  const Rgb grey = kAllGrey.quadrant[0];
  // As shot and auto both make the grey scene grey again.
  ExpectNear(QuadrantMean(Convert(path, VLRAW_PACKED_RGB, 0, VLRAW_WB_AS_SHOT), 0), grey, 0.01,
             "as shot");
  ExpectNear(QuadrantMean(Convert(path, VLRAW_PACKED_RGB, 0, VLRAW_WB_CUSTOM), 0), grey, 0.01,
             "custom");
  const Rgb autoWb = QuadrantMean(Convert(path, VLRAW_PACKED_RGB, 0, VLRAW_WB_AUTO), 0);
  EXPECT_NEAR(autoWb.r / autoWb.g, 1.0, 0.02);
  EXPECT_NEAR(autoWb.b / autoWb.g, 1.0, 0.02);

  // A temperature: with the camera matrix equal to sRGB, daylight of 6504 K (D65) needs no
  // correction, so the camera's own tint (0.5, 1, 0.8) shows.
  const Rgb d65 = QuadrantMean(Convert(path, VLRAW_PACKED_RGB, 0, 6504), 0);
  EXPECT_NEAR(d65.r / d65.g, 0.5, 0.02);
  EXPECT_NEAR(d65.b / d65.g, 0.8, 0.02);
  // Lower temperatures make the correction bluer, higher ones redder.
  double lastBlueOverRed = 1e9;
  for (int kelvin : {2800, 4000, 5500, 7500, 12000}) {
    const Rgb m = QuadrantMean(Convert(path, VLRAW_PACKED_RGB, 0, kelvin), 0);
    EXPECT_LT(m.b / m.r, lastBlueOverRed) << kelvin;
    lastBlueOverRed = m.b / m.r;
  }
}

TEST_F(RawRead, ColourSpacesKeepGreyAndWidenTheGamut) {
  const std::string path = Write("test.dng", MakeDng({}));
  double lastRedMinusGreen = 1e9;
  for (int space : {0, 1, 2}) {
    const Converted c = Convert(path, VLRAW_PACKED_RGB, space, VLRAW_WB_AS_SHOT);
    ASSERT_EQ(c.rc, kHeight);
    const Rgb grey = QuadrantMean(c, 0);
    EXPECT_NEAR(grey.r, grey.g, 0.006) << space;
    EXPECT_NEAR(grey.b, grey.g, 0.006) << space;
    // The same red needs smaller excursions in a wider space.
    const Rgb red = QuadrantMean(c, 1);
    EXPECT_LT(red.r - red.g, lastRedMinusGreen) << space;
    lastRedMinusGreen = red.r - red.g;
  }
}

TEST_F(RawRead, ConversionNeverExceedsTheSizeItWasGiven) {
  const std::string path = Write("test.dng", MakeDng({}));
  int info[72];
  ASSERT_EQ(get_raw_info(path.c_str(), nullptr, info), 16);
  std::vector<uint8_t> buf(static_cast<size_t>(kWidth) * kHeight * 6, kSentinel);
  const int conv[4] = {VLRAW_PACKED_RGB, 0, 0, 0};
  const struct {
    int w, h, code;
  } cases[] = {{kWidth - 1, kHeight, VLRAW_ERR_SIZE},
               {kWidth, kHeight - 1, VLRAW_ERR_SIZE},
               {0, kHeight, VLRAW_ERR_ARG},
               {kWidth, -3, VLRAW_ERR_ARG}};
  for (const auto &c : cases) {
    info[0] = c.w;
    info[1] = c.h;
    EXPECT_EQ(raw_convert(1, path.c_str(), conv, info, 0, 0, 1, buf.data()), c.code);
  }
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == kSentinel; }));
  EXPECT_EQ(raw_convert(1, path.c_str(), nullptr, info, 0, 0, 1, buf.data()), VLRAW_ERR_ARG);
  EXPECT_EQ(raw_convert(1, path.c_str(), conv, nullptr, 0, 0, 1, buf.data()), VLRAW_ERR_ARG);

  // 8 bits on request: half the bytes, the same picture.
  info[0] = kWidth;
  info[1] = kHeight;
  info[3] = 8;
  std::fill(buf.begin(), buf.end(), kSentinel);
  ASSERT_EQ(raw_convert(1, path.c_str(), conv, info, 0, 0, 1, buf.data()), kHeight);
  EXPECT_EQ(info[3], 8);
  const size_t bytes8 = static_cast<size_t>(kWidth) * kHeight * 3;
  EXPECT_TRUE(
      std::all_of(buf.begin() + bytes8, buf.end(), [](uint8_t v) { return v == kSentinel; }));
  const size_t topRightRed = (static_cast<size_t>(kHeight / 4) * kWidth + 3 * kWidth / 4) * 3;
  EXPECT_NEAR(std::pow(buf[topRightRed] / 255.0, 2.2), 0.60, 0.02);
}

TEST_F(RawRead, StrippedCameraFilesAreIdentifiedOrRefused) {
  const struct {
    const char *rel;
    const char *model;  // nullptr: refused
  } cases[] = {{"raw-metadata-only/Nikon.nef", "NIKON D70"},
               {"raw-metadata-only/DNG.dng", "Canon EOS 350D DIGITAL"},
               {"raw-metadata-only/Panasonic.rw2", "DMC-LX3"},
               {"raw-metadata-only/FujiFilm.raf", "FinePix S5Pro"},
               {"raw-metadata-only/CanonRaw.cr2", nullptr}};
  for (const auto &c : cases) {
    VANTELO_REQUIRE_DATA(c.rel);
    const std::string path = vantelo_test::DataPath(c.rel);
    SCOPED_TRACE(c.rel);
    int info[72];
    float rgbw[12];
    const int rc = get_raw_info(path.c_str(), rgbw, info);
    if (!c.model) {
      EXPECT_EQ(rc, VLRAW_ERR_REFUSED);
      EXPECT_TRUE(std::all_of(info, info + 72, [](int v) { return v == 0; }));
      continue;
    }
    ASSERT_EQ(rc, 16);
    EXPECT_STREQ(reinterpret_cast<const char *>(info + 35), c.model);
    // exiftool reads the same exposure.
    const std::vector<uint8_t> iso =
        Capture("exiftool -s3 -n -ISO " + Quote(path) + " 2>/dev/null");
    EXPECT_EQ(info[9], std::atoi(std::string(iso.begin(), iso.end()).c_str()));
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(info + 51)), 19u);
    // Data that lies beyond the end of the file or fails to decode is an error, and nothing
    // is written past the described size; so is a raw image that lists one tile of the 140
    // its size needs (the stripped DNG).
    std::vector<uint8_t> exact(static_cast<size_t>(info[0]) * info[1] * 6);
    const int conv[4] = {VLRAW_PACKED_RGB, 0, 0, 0};
    EXPECT_LT(raw_convert(1, path.c_str(), conv, info, 0, 0, 1, exact.data()), 0);
  }
}

TEST_F(RawRead, ARawImageListingTooFewStripsIsNotConverted) {
  // One strip listed where rows per strip 8 needs six: the file names less data than its size.
  DngOptions o;
  o.rowsPerStrip = 8;
  const std::string path = Write("fewstrips.dng", MakeDng(o));
  int info[72];
  float rgbw[12];
  ASSERT_EQ(get_raw_info(path.c_str(), rgbw, info), 16);
  std::vector<uint8_t> dest(static_cast<size_t>(info[0]) * info[1] * 6);
  const int conv[4] = {VLRAW_PACKED_RGB, 0, 0, 0};
  EXPECT_EQ(raw_convert(1, path.c_str(), conv, info, 0, 0, 1, dest.data()), VLRAW_ERR_DATA);
  // Rows per strip covering the image: converted.
  o.rowsPerStrip = kHeight;
  const std::string whole = Write("onestrip.dng", MakeDng(o));
  ASSERT_EQ(get_raw_info(whole.c_str(), rgbw, info), 16);
  EXPECT_GE(raw_convert(1, whole.c_str(), conv, info, 0, 0, 1, dest.data()), 0);
}

TEST_F(RawRead, DamagedAndHostileFilesFailCleanly) {
  const std::vector<uint8_t> whole = MakeDng({});
  const size_t pixelBytes = static_cast<size_t>(kWidth) * kHeight * 2;
  const size_t dataStart = whole.size() - pixelBytes;
  const int conv[4] = {VLRAW_PACKED_RGB, 0, 0, 0};
  for (size_t cut : {size_t(4), size_t(100), dataStart / 2, dataStart + 10,
                     dataStart + pixelBytes / 2, whole.size() - 2}) {
    SCOPED_TRACE(cut);
    const std::string path =
        Write("cut.dng", std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    int info[72];
    const int rc = get_raw_info(path.c_str(), nullptr, info);
    if (cut < dataStart) {
      if (rc < 0) continue;
    }
    ASSERT_EQ(rc, 16);
    std::vector<uint8_t> exact(static_cast<size_t>(info[0]) * info[1] * 6);
    EXPECT_EQ(raw_convert(1, path.c_str(), conv, info, 0, 0, 1, exact.data()), VLRAW_ERR_DATA);
  }

  // A header that claims a huge sensor over a few bytes of data.
  std::vector<uint8_t> hostile = whole;
  auto patchLong = [&](uint16_t tag, uint32_t value) {
    const size_t ifd = 8;
    const int n = hostile[ifd] | hostile[ifd + 1] << 8;
    for (int i = 0; i < n; ++i) {
      uint8_t *e = &hostile[ifd + 2 + 12 * i];
      if ((e[0] | e[1] << 8) == tag) std::memcpy(e + 8, &value, 4);
    }
  };
  patchLong(256, 60000);
  patchLong(257, 40000);
  const std::string big = Write("big.dng", hostile);
  int info[72];
  const int rc = get_raw_info(big.c_str(), nullptr, info);
  if (rc > 0) {
    // Described (2.4 gigapixels would exceed the limit, so this is a smaller claim LibRaw
    // accepted): the missing data must make the conversion fail quickly.
    EXPECT_LE(6LL * info[0] * info[1], 2147483647LL);
    std::vector<uint8_t> exact(static_cast<size_t>(info[0]) * info[1] * 6);
    EXPECT_LT(raw_convert(1, big.c_str(), conv, info, 0, 0, 1, exact.data()), 0);
  } else {
    EXPECT_TRUE(rc == VLRAW_ERR_SIZE || rc == VLRAW_ERR_REFUSED) << rc;
  }

  // Missing, unreadable and non-RAW files, and null arguments.
  EXPECT_EQ(get_raw_info((dir_ + "/missing.nef").c_str(), nullptr, info), VLRAW_ERR_OPEN);
  EXPECT_EQ(get_raw_info(dir_.c_str(), nullptr, info), VLRAW_ERR_OPEN);
  const std::string text = Write("text.nef", std::vector<uint8_t>(5000, 'x'));
  EXPECT_EQ(get_raw_info(text.c_str(), nullptr, info), VLRAW_ERR_REFUSED);
  EXPECT_EQ(get_raw_info(nullptr, nullptr, info), VLRAW_ERR_ARG);
  EXPECT_EQ(get_raw_info(text.c_str(), nullptr, nullptr), VLRAW_ERR_ARG);
}

TEST(RawWhiteBalance, TemperaturesGiveTheStandardIlluminants) {
  const struct {
    double kelvin, x, y, tolerance;
  } cases[] = {{6504, 0.3127, 0.3290, 0.0005},   // D65
               {5003, 0.3457, 0.3585, 0.0005},   // D50
               {2856, 0.4476, 0.4074, 0.0010},   // illuminant A, a black body
               {1000, 0.5267, 0.4133, 0.0020}};  // clamped to 2000 K
  for (const auto &c : cases) {
    double x, y;
    vlraw::KelvinToXy(c.kelvin, &x, &y);
    EXPECT_NEAR(x, c.x, c.tolerance) << c.kelvin;
    EXPECT_NEAR(y, c.y, c.tolerance) << c.kelvin;
  }
  // A camera whose channels are linear sRGB needs no correction under D65, and no
  // multipliers can be made from an empty matrix.
  float camXyz[4][3] = {{0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) camXyz[i][j] = static_cast<float>(kXyzToSrgb[i][j]);
  float mul[4];
  ASSERT_TRUE(vlraw::KelvinMultipliers(camXyz, 3, 6504, mul));
  EXPECT_NEAR(mul[0], 1.0, 0.01);
  EXPECT_NEAR(mul[2], 1.0, 0.01);
  EXPECT_EQ(mul[1], 1.0f);
  EXPECT_EQ(mul[3], 1.0f);
  float none[4][3] = {{0}};
  EXPECT_FALSE(vlraw::KelvinMultipliers(none, 3, 5000, mul));
}

}  // namespace
