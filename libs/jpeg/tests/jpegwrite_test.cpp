// The JPEG writer: what djpeg decodes from its files, what exiftool finds in them, the input
// layouts it accepts, what it refuses, and that a failed write leaves no file behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exif_test_util.h"
#include "imageio_test_util.h"
#include "testdata.h"
#include "vantelo-jpeg.h"

using namespace imageio_test;

namespace {

bool Djpeg(const std::string &path, Pnm *out) {
  int status = 0;
  std::vector<uint8_t> bytes = Capture("djpeg -pnm " + Quote(path) + " 2>/dev/null", &status);
  return status == 0 && ParsePnm(bytes, out);
}

// A smooth picture with some detail: what photographs look like to an encoder.
std::vector<uint8_t> Picture(int w, int h, int spp) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * spp);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < spp; ++c)
        px[(static_cast<size_t>(j) * w + i) * spp + c] = static_cast<uint8_t>(
            c == 3 ? 255 : 128 + 90 * std::sin(0.07 * i * (c + 1) + 0.05 * j) * std::cos(0.03 * (i - j) * (3 - c)));
  return px;
}

std::vector<int> Dims(int w, int h, int spp, int bits = 8, int to8 = 0) {
  std::vector<int> d(72, 0);
  d[0] = w, d[1] = h, d[2] = spp, d[3] = bits, d[4] = 300, d[5] = 300, d[7] = to8, d[10] = 1;
  return d;
}

class JpegWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("djpeg") || !HaveTool("exiftool")) GTEST_SKIP() << "djpeg or exiftool not installed";
    dir_ = vantelo_test::ScratchDir();
  }
  void TearDown() override {
    if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
  }
  std::string Scratch(const std::string &name) const { return dir_ + "/" + name; }
  // Names in the scratch folder other than the given one (temporary files left behind).
  std::string Others(const std::string &keep) const { return exif_test::OtherFiles(dir_, keep); }
  std::string dir_;
};

int Write(const std::string &path, int quality, const std::vector<int> &dims, int stride, const uint8_t *image,
          const exif_test::Records *r = nullptr, const std::vector<uint8_t> &icc = {},
          const std::vector<uint8_t> &iptc = {}, int method = 0, const float *params = nullptr) {
  std::vector<int> d = dims;
  d[6] = static_cast<int>(icc.size());
  return VLwritejpg(path.c_str(), quality, d.data(), stride, icc.empty() ? nullptr : icc.data(),
                    r ? r->exif : nullptr, r ? r->gps : nullptr, static_cast<int>(iptc.size()),
                    iptc.empty() ? nullptr : iptc.data(), method, params, image);
}

// Mean and largest absolute difference between two equally long sample runs.
void Difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, double *mean, int *largest) {
  ASSERT_EQ(a.size(), b.size());
  double sum = 0;
  *largest = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    const int d = std::abs(a[k] - b[k]);
    sum += d;
    *largest = std::max(*largest, d);
  }
  *mean = sum / static_cast<double>(a.size());
}

TEST_F(JpegWrite, DecodesToTheGivenPixelsWithinTheLossOfTheQuality) {
  const int w = 97, h = 61;
  struct Case {
    int spp, quality;
    double mean;
    int largest;
  } cases[] = {{3, 95, 1.5, 16}, {3, 75, 3.0, 40}, {1, 90, 1.5, 16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.spp << " samples at quality " << c.quality);
    const std::vector<uint8_t> px = Picture(w, h, c.spp);
    const std::string path = Scratch("q.jpg");
    ASSERT_EQ(Write(path, c.quality, Dims(w, h, c.spp), w * c.spp, px.data()), h);
    Pnm got;
    ASSERT_TRUE(Djpeg(path, &got));
    EXPECT_EQ(got.width, w);
    EXPECT_EQ(got.height, h);
    EXPECT_EQ(got.channels, c.spp);
    double mean;
    int largest;
    Difference(got.bytes, px, &mean, &largest);
    EXPECT_LT(mean, c.mean);
    EXPECT_LE(largest, c.largest);
  }
}

// 16-bit samples reduced to their high byte, alpha samples dropped and padded rows give the
// very file of the plain 8-bit image.
TEST_F(JpegWrite, InputLayoutsGiveTheSameFile) {
  const int w = 40, h = 30;
  const std::vector<uint8_t> rgba = Picture(w, h, 4);
  std::vector<uint8_t> rgb, rgb16, padded(static_cast<size_t>(w * 3 + 5) * h, 0xCC), grey, greyAlpha;
  for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
    for (int c = 0; c < 3; ++c) {
      rgb.push_back(rgba[4 * p + c]);
      rgb16.push_back(static_cast<uint8_t>(p * 7 + c));  // low byte: anything
      rgb16.push_back(rgba[4 * p + c]);
      padded[(p / w) * (w * 3 + 5) + (p % w) * 3 + c] = rgba[4 * p + c];
    }
    grey.push_back(rgba[4 * p]);
    greyAlpha.push_back(rgba[4 * p]);
    greyAlpha.push_back(17);
  }
  ASSERT_EQ(Write(Scratch("rgb.jpg"), 92, Dims(w, h, 3), w * 3, rgb.data()), h);
  ASSERT_EQ(Write(Scratch("rgba.jpg"), 92, Dims(w, h, 4), w * 4, rgba.data()), h);
  ASSERT_EQ(Write(Scratch("pad.jpg"), 92, Dims(w, h, 3), w * 3 + 5, padded.data()), h);
  ASSERT_EQ(Write(Scratch("to8.jpg"), 92, Dims(w, h, 3, 8, 1), w * 3, rgb16.data()), h);
  ASSERT_EQ(Write(Scratch("16.jpg"), 92, Dims(w, h, 3, 16, 0), w * 3, rgb16.data()), h);
  const std::vector<uint8_t> ref = ReadBytes(Scratch("rgb.jpg"));
  for (const char *name : {"rgba.jpg", "pad.jpg", "to8.jpg", "16.jpg"}) EXPECT_EQ(ReadBytes(Scratch(name)), ref) << name;
  ASSERT_EQ(Write(Scratch("grey.jpg"), 92, Dims(w, h, 1), w, grey.data()), h);
  ASSERT_EQ(Write(Scratch("greya.jpg"), 92, Dims(w, h, 2), w * 2, greyAlpha.data()), h);
  EXPECT_EQ(ReadBytes(Scratch("greya.jpg")), ReadBytes(Scratch("grey.jpg")));
  Pnm g;
  ASSERT_TRUE(Djpeg(Scratch("greya.jpg"), &g));
  EXPECT_EQ(g.channels, 1);
}

// A ready-made IPTC block: record version and one keyword.
std::vector<uint8_t> IptcBlock() {
  return {0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 25, 0, 4, 'd', 'u', 's', 'k'};
}

TEST_F(JpegWrite, ExifToolFindsEveryMetadataGroup) {
  VANTELO_REQUIRE_DATA("metadata/exiftool/XMP.jpg");
  const std::vector<uint8_t> icc = exif_test::ProfileOf("metadata/exiftool/XMP.jpg");
  ASSERT_GT(icc.size(), 128u);
  exif_test::Records r = exif_test::NikonPhoto();
  r.Lens("EF24-70mm <L> & f/2.8");  // characters that must not break the packet
  float params[60] = {};
  params[1] = 4.5f;  // Vedu Veduvivodu compression
  params[2] = 6.0f;
  const int w = 48, h = 32;
  const std::vector<uint8_t> px = Picture(w, h, 3);
  std::vector<int> dims = Dims(w, h, 3);
  dims[10] = 6;
  const std::string path = Scratch("meta.jpg");
  ASSERT_EQ(Write(path, 90, dims, w * 3, px.data(), &r, icc, IptcBlock(), 2, params), h);

  auto tags = exif_test::ExifTool(path);
  EXPECT_EQ(tags["ICC-header:ColorSpaceData"], "RGB");
  EXPECT_EQ(tags["ICC_Profile:ProfileDescription"], "sRGB IEC61966-2.1");
  exif_test::ExpectNikonPhotoTags(tags);
  EXPECT_EQ(tags["IPTC:Keywords"], "dusk");
  EXPECT_EQ(tags["XMP-aux:Lens"], "EF24-70mm <L> & f/2.8");
  EXPECT_EQ(tags["XMP-vltm:Method"], "Vedu Veduvivodu");
  EXPECT_EQ(tags["XMP-vltm:Compression"], "4.5");
  EXPECT_EQ(tags["JFIF:XResolution"], "300");
  // The pixels are those of a file without metadata.
  Pnm got;
  ASSERT_TRUE(Djpeg(path, &got));
  ASSERT_EQ(Write(Scratch("plain.jpg"), 90, dims, w * 3, px.data()), h);
  Pnm plain;
  ASSERT_TRUE(Djpeg(Scratch("plain.jpg"), &plain));
  EXPECT_EQ(got.bytes, plain.bytes);
  // The library's own reader finds the profile again.
  int info[72];
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  EXPECT_EQ(info[6], static_cast<int>(icc.size()));
  std::vector<uint8_t> back(icc.size());
  EXPECT_EQ(jpg_profile(path.c_str(), back.data()), static_cast<int>(icc.size()));
  EXPECT_EQ(back, icc);

  // A grey file gets no RGB profile; the rest stays.
  const std::vector<uint8_t> grey = Picture(w, h, 1);
  ASSERT_EQ(Write(Scratch("grey.jpg"), 90, Dims(w, h, 1), w, grey.data(), &r, icc, IptcBlock()), h);
  auto greyTags = exif_test::ExifTool(Scratch("grey.jpg"));
  EXPECT_EQ(greyTags.count("ICC_Profile:ProfileDescription"), 0u);
  EXPECT_EQ(greyTags["IPTC:Keywords"], "dusk");
  EXPECT_EQ(greyTags["XMP-aux:Lens"], "EF24-70mm <L> & f/2.8");
  EXPECT_EQ(greyTags.count("XMP-vltm:Method"), 0u);
}

// A photo without camera metadata still has its orientation: the file must carry it alone,
// and carry nothing for the upright value.
TEST_F(JpegWrite, OrientationAloneIsWritten) {
  const int w = 16, h = 8;
  const std::vector<uint8_t> px = Picture(w, h, 3);
  for (int orientation : {1, 3, 6, 8}) {
    std::vector<int> dims = Dims(w, h, 3);
    dims[10] = orientation;
    const std::string path = Scratch("o" + std::to_string(orientation) + ".jpg");
    ASSERT_EQ(Write(path, 90, dims, w * 3, px.data()), h);
    auto tags = exif_test::ExifTool(path);
    if (orientation == 1) {
      EXPECT_EQ(tags.count("IFD0:Orientation"), 0u);
    } else {
      EXPECT_EQ(tags["IFD0:Orientation"], std::to_string(orientation)) << orientation;
      // A viewer turns it: a quarter turn swaps the sides.
      const std::vector<uint8_t> size = imageio_test::Capture(
          "convert " + imageio_test::Quote(path) + " -auto-orient -format '%w %h' info:", nullptr);
      EXPECT_EQ(std::string(size.begin(), size.end()), orientation == 3 ? "16 8" : "8 16") << orientation;
    }
  }
}

TEST_F(JpegWrite, BadArgumentsWriteNothing) {
  const std::vector<uint8_t> px = Picture(8, 8, 3);
  const std::string path = Scratch("bad.jpg");
  struct Case {
    const char *name;
    std::vector<int> dims;
    int stride, result;
  } cases[] = {
      {"no width", Dims(0, 8, 3), 24, VLJPEG_ERR_ARG},
      {"five samples", Dims(8, 8, 5), 40, VLJPEG_ERR_ARG},
      {"float samples", Dims(8, 8, 3, 32), 24, VLJPEG_ERR_UNSUPPORTED},
      {"16-to-8 flag with 16 bits", Dims(8, 8, 3, 16, 1), 24, VLJPEG_ERR_ARG},
      {"flag 2", Dims(8, 8, 3, 8, 2), 24, VLJPEG_ERR_ARG},
      {"short rows", Dims(8, 8, 3), 23, VLJPEG_ERR_ARG},
      {"too wide", Dims(70000, 1, 3), 210000, VLJPEG_ERR_SIZE},
  };
  for (const Case &c : cases) EXPECT_EQ(Write(path, 90, c.dims, c.stride, px.data()), c.result) << c.name;
  std::vector<int> d = Dims(8, 8, 3);
  EXPECT_EQ(VLwritejpg(path.c_str(), 90, d.data(), 24, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
            VLJPEG_ERR_ARG);
  EXPECT_EQ(VLwritejpg(path.c_str(), 90, d.data(), 24, nullptr, nullptr, nullptr, 0, nullptr, 2, nullptr, px.data()),
            VLJPEG_ERR_ARG);
  EXPECT_EQ(Write(Scratch("no/such/folder.jpg"), 90, d, 24, px.data()), VLJPEG_ERR_OPEN);
  EXPECT_EQ(Others(""), "");
}

// A write that fails part way (here: the file size limit) leaves the earlier file under the
// name as it was, and no temporary file.
TEST_F(JpegWrite, FailedWriteKeepsTheOldFile) {
  const std::string path = Scratch("keep.jpg");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteBytes(path, old));
  const int w = 600, h = 400;
  const std::vector<uint8_t> px = Picture(w, h, 3);
  const std::vector<int> dims = Dims(w, h, 3);
  const int result = exif_test::WithFileSizeLimit(20000, [&] { return Write(path, 100, dims, w * 3, px.data()); });
  EXPECT_EQ(result, VLJPEG_ERR_WRITE);
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(Others("keep.jpg"), "");
  // Without the limit the file is replaced.
  EXPECT_EQ(Write(path, 100, dims, w * 3, px.data()), h);
  EXPECT_GT(ReadBytes(path).size(), 20000u);
  EXPECT_EQ(Others("keep.jpg"), "");
}

}  // namespace
