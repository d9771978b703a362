// BMP size reading: hand-built headers of every outcome, and a file ImageMagick writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "buffers_testtools.h"
#include "testdata.h"
#include "vantelo-core.h"

namespace {

// Writes BMP files into a scratch directory, passes their paths to vlbmp_dim and compares its
// return code and the first three info entries: width, height and samples per pixel. The directory
// is a function-local static, so ScratchDir runs once and both BMP tests share the result. A last
// test pins the return value of extract_profile.
std::string Scratch(const std::string &name) {
  static const std::string dir = vantelo_test::ScratchDir();
  return dir + "/" + name;
}

// The first 54 bytes of a BMP with the given size and bit count.
std::vector<unsigned char> Header(int32_t w, int32_t h, int bits) {
  std::vector<unsigned char> b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  auto le32 = [&](int at, uint32_t v) {
    // Lowest byte first: 640 (0x280) is stored as 80 02 00 00, and a height of -20 as EC FF FF FF.
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
  };
  le32(14, 40);
  le32(18, static_cast<uint32_t>(w));
  le32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = static_cast<unsigned char>(bits);
  b[29] = static_cast<unsigned char>(bits >> 8);
  return b;
}

TEST(BmpTest, HeaderOutcomes) {
  struct Case {
    const char *name;
    std::vector<unsigned char> bytes;
    int want, w, h, spp;
  };
  std::vector<unsigned char> notBm = Header(4, 4, 24);
  // Named because both iterators of the cut header must come from the same vector.
  const std::vector<unsigned char> whole = Header(5, 5, 24);
  notBm[1] = 'X';
  const std::vector<Case> cases = {
      {"24-bit", Header(640, 480, 24), 8, 640, 480, 3},
      {"8-bit", Header(33, 7, 8), 8, 33, 7, 1},
      {"top-down", Header(10, -20, 24), 8, 10, -20, 3},
      {"32-bit", Header(640, 480, 32), -3, 640, 480, -9},
      {"not BM", notBm, -2, -9, -9, -9},
      {"one byte", {'B'}, -1, -9, -9, -9},
      {"cut header", std::vector<unsigned char>(whole.begin(), whole.begin() + 20), -1, -9, -9, -9},
  };
  for (const Case &c : cases) {
    const std::string path = Scratch("t.bmp");
    // Each case overwrites the same file; truncation keeps a longer predecessor's bytes out of the
    // one-byte case.
    ASSERT_TRUE(vl_testtools::WriteFile(path, c.bytes));
    int info[72];
    // -9 marks entries left unwritten: the 32-bit case expects width and height filled in but
    // info[2] still -9.
    std::fill(info, info + 72, -9);
    EXPECT_EQ(vlbmp_dim(path.c_str(), info), c.want) << c.name;
    EXPECT_EQ(info[0], c.w) << c.name;
    EXPECT_EQ(info[1], c.h) << c.name;
    EXPECT_EQ(info[2], c.spp) << c.name;
  }
  int info[72] = {};
  EXPECT_EQ(vlbmp_dim(Scratch("missing.bmp").c_str(), info), -1);
}

TEST(BmpTest, ImageMagickBitmap) {
  if (!vl_testtools::Have("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string path = Scratch("im.bmp");
  // TrueColor keeps this single-colour image from being written with a palette, which would not
  // give 3 samples.
  ASSERT_EQ(vl_testtools::RunTool({"convert", "-size", "640x480", "xc:orange", "-type", "TrueColor", "BMP3:" + path}), 0);
  int info[72] = {};
  EXPECT_EQ(vlbmp_dim(path.c_str(), info), 8);
  EXPECT_EQ(info[0], 640);
  EXPECT_EQ(info[1], 480);
  EXPECT_EQ(info[2], 3);
}

TEST(ProfileTest, ExtractProfileIsAStub) {
  unsigned char buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(extract_profile("sRGB Profile.icc", buf), -2);
  EXPECT_EQ(buf[0], 1);
}

}  // namespace
