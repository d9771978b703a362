#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rgbe_tools.h"
#include "testdata.h"
#include "vantelo-core.h"

namespace {

using rgbe_test::ReadBytes;
using rgbe_test::WriteBytes;
using Bytes = std::vector<unsigned char>;

class RadianceRead : public testing::Test {
 protected:
  rgbe_test::Scratch scratch_;
  std::string dir_ = scratch_.path;
  std::string Path(const char *name) const { return dir_ + "/" + name; }

  // Writes a file of header text plus pixel bytes and reads it with vl_io_read_rgbe.
  int ReadFile(const std::string &text, const Bytes &pixels, int w, int h, Bytes &out,
               std::string *err = nullptr) {
    const std::string p = Path("f.hdr");
    WriteBytes(p, text, pixels);
    out.assign(static_cast<size_t>(w) * h * 4, 0xAB);
    testing::internal::CaptureStderr();
    const int rc = vl_io_read_rgbe(w, h, p.c_str(), out.data());
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return rc;
  }
};

// One run-length row of width w coding each plane as one literal (w <= 128).
Bytes LiteralRow(int w, const Bytes &planes) {
  Bytes b = {2, 2, static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w & 255)};
  for (int c = 0; c < 4; ++c) {
    b.push_back(static_cast<unsigned char>(w));
    b.insert(b.end(), planes.begin() + c * w, planes.begin() + (c + 1) * w);
  }
  return b;
}

TEST(RgbeEndOfHeader, BlankLines) {
  struct {
    const char *line;
    int expected;
  } cases[] = {
      {"\n", 1},      {"", 1},        {"  \t\n", 1}, {" ", 1},       {"\t", 1},
      {" \r\n", 0},   {"\r\n", 0},    {"x\n", 0},    {" x\n", 0},    {"FORMAT=32-bit_rle_rgbe\n", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(rgbe_end_of_header(c.line, static_cast<int>(std::strlen(c.line))), c.expected) << '"' << c.line << '"';
}

TEST_F(RadianceRead, DimReadsSizeFileSizeAndPrimaries) {
  struct Case {
    const char *header;
    int infos6In;
    int rc;
    int infos6Out;
    float p0, p7;  // first and last primaries returned
  } cases[] = {
      // No PRIMARIES= line: zeros, unless the caller already flagged a profile.
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", 0, 3, 0, 0.0f, 0.0f},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n", 7, 3, 7, 0.648431f, 0.3162f},
      // A full line flags the profile and its numbers come back.
      {"PRIMARIES= 0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329\n\n", 0, 2, 32, 0.64f, 0.329f},
      // No "#?RADIANCE" and no FORMAT line: read like any other.
      {"\n", 0, 1, 0, 0.0f, 0.0f},
      // Fewer than eight numbers overwrite only those, and flag nothing.
      {"PRIMARIES= 0.5 0.25\n\n", 1, 2, 1, 0.5f, 0.3162f},
      // A header that ends with a line of blanks.
      {"#?RADIANCE\n  \t \n", 0, 2, 0, 0.0f, 0.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    const std::string text = std::string(c.header) + "-Y 2 +X 3\n";
    WriteBytes(Path("d.hdr"), text, Bytes(24, 9));
    int infos[72] = {};
    infos[6] = c.infos6In;
    float prim[8];
    std::memset(prim, 0x55, sizeof prim);
    EXPECT_EQ(rgbe_dim(Path("d.hdr").c_str(), prim, infos), c.rc);
    EXPECT_EQ(infos[0], 3);
    EXPECT_EQ(infos[1], 2);
    EXPECT_EQ(infos[2], static_cast<int>(text.size() + 24));
    EXPECT_EQ(infos[6], c.infos6Out);
    EXPECT_FLOAT_EQ(prim[0], c.p0);
    EXPECT_FLOAT_EQ(prim[7], c.p7);
  }
}

TEST_F(RadianceRead, DimRejectsBadSizes) {
  struct Case {
    const char *res;
    size_t dataBytes;
    int rc;
  } cases[] = {
      {"+Y 2 +X 3\n", 24, -3},             // another orientation reads as 0 x 0
      {"-Y 0 +X 3\n", 24, -3},
      {"-Y 2 +X 0\n", 24, -3},
      {"-Y -2 +X 3\n", 24, -3},            // negative sizes
      {"-Y 2 +X -3\n", 24, -3},
      {"-Y 99999999999 +X 3\n", 24, -3},   // does not fit an int
      {"-Y 2 +X 4294967299\n", 24, -3},
      {"-Y 100000 +X 100000\n", 64, -3},   // 40 GB of pixels promised by 64 bytes
      {"-Y 1000 +X 30000\n", 100, -3},     // even run-length rows need bytes
      {"-Y 2 +X 3\n", 23, -3},             // flat rows of 12 bytes do not fit in 23
      {"-Y 2 +X 3\n", 24, 2},
      {"-Y 1 +X 1000\n", 4 + 8 * 8, 2},    // smallest run-length row of 1000 pixels fits
      {"-Y 1 +X 1000\n", 4 + 8 * 8 - 1, -3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.res);
    WriteBytes(Path("d.hdr"), std::string("#?RADIANCE\n\n") + c.res, Bytes(c.dataBytes, 0));
    int infos[72] = {};
    float prim[8];
    EXPECT_EQ(rgbe_dim(Path("d.hdr").c_str(), prim, infos), c.rc);
  }
  // The header never ends: -2; the file is absent: -1.
  WriteBytes(Path("d.hdr"), "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n");
  int infos[72] = {};
  float prim[8];
  EXPECT_EQ(rgbe_dim(Path("d.hdr").c_str(), prim, infos), -2);
  EXPECT_EQ(rgbe_dim(Path("absent.hdr").c_str(), prim, infos), -1);
  // An endless stream without line feeds ends the scan instead of hanging.
  EXPECT_EQ(rgbe_dim("/dev/zero", prim, infos), -2);
  int exif[60] = {};
  EXPECT_EQ(extract_rgbe_exif("/dev/zero", exif), -1);
  Bytes out(16);
  EXPECT_EQ(vl_io_read_rgbe(2, 2, "/dev/zero", out.data()), -1);
}

TEST_F(RadianceRead, LongHeaderLinesAreOneLine) {
  // A line of exactly 127 characters used to be read as two pieces, the second (a lone line
  // feed) ending the header before the real blank line.
  for (size_t len : {126u, 127u, 128u, 254u, 255u, 1000u, 10000u}) {
    SCOPED_TRACE(len);
    const std::string text = "#?RADIANCE\n" + std::string(len, 'c') + "\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n";
    const Bytes px = {10, 20, 30, 130, 11, 21, 31, 131};
    WriteBytes(Path("l.hdr"), text, px);
    int infos[72] = {};
    float prim[8];
    EXPECT_EQ(rgbe_dim(Path("l.hdr").c_str(), prim, infos), 4);
    EXPECT_EQ(infos[0], 2);
    EXPECT_EQ(infos[1], 1);
    Bytes out;
    EXPECT_EQ(ReadFile(text, px, 2, 1, out), 1);
    EXPECT_EQ(out, (Bytes{10, 11, 20, 21, 30, 31, 130, 131}));
  }
}

TEST_F(RadianceRead, ThirdPartyFileWithLongHeaderLine) {
  const std::string rel = "hdr/exiftool/Radiance.hdr";
  VANTELO_REQUIRE_DATA(rel);
  const std::string path = vantelo_test::DataPath(rel);
  int infos[72] = {};
  float prim[8];
  // Ten header lines (one of them far longer than 127 characters), then "-Y 1 +X 1".
  EXPECT_EQ(rgbe_dim(path.c_str(), prim, infos), 10);
  EXPECT_EQ(infos[0], 1);
  EXPECT_EQ(infos[1], 1);
  EXPECT_EQ(infos[2], static_cast<int>(ReadBytes(path).size()));
  int exif[60] = {};
  EXPECT_EQ(extract_rgbe_exif(path.c_str(), exif), 10);
  EXPECT_EQ(exif[7], -1);
  Bytes out(4, 0xAB);
  EXPECT_EQ(vl_io_read_rgbe(1, 1, path.c_str(), out.data()), 1);
  EXPECT_EQ(out, Bytes(4, 0));  // a flat black pixel
}

TEST_F(RadianceRead, CameraKeys) {
  const std::string camera70(70, 'K');
  const std::string text = "#?RADIANCE\nCAMERA=" + camera70 + "\nCAPDATE=2023:04:05 06:07:08 and more\n" +
                           "ICC_PROFILE=Adobe RGB (1998)\nSHUTTER=0.004\nAPERTURE=5.6\nISO=400\n" +
                           "FOCAL_LENGTH=0.125\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n";
  WriteBytes(Path("e.hdr"), text, Bytes(4, 0));
  int exif[60];
  for (int &v : exif) v = 0x11111111;
  EXPECT_EQ(extract_rgbe_exif(Path("e.hdr").c_str(), exif), 10);
  EXPECT_EQ(exif[0], 100);
  EXPECT_EQ(exif[1], 24999);  // single-precision 0.004 lies a little above 0.004
  EXPECT_EQ(exif[2], 560);
  EXPECT_EQ(exif[3], 100);
  EXPECT_EQ(exif[4], 0x11111111);
  EXPECT_EQ(exif[5], 400);
  EXPECT_EQ(exif[7], 1);
  EXPECT_EQ(exif[10], 100);
  EXPECT_EQ(exif[11], 800);
  // Texts fill their 64 and 20 bytes without a terminating zero: the first 64 of the 70
  // characters, the first 20 of the date line; the cells after them are untouched.
  const char *cam = reinterpret_cast<const char *>(exif + 23);
  const char *date = reinterpret_cast<const char *>(exif + 39);
  EXPECT_EQ(std::string(cam, 64), camera70.substr(0, 64));
  EXPECT_EQ(std::string(date, 20), "2023:04:05 06:07:08 ");
  EXPECT_EQ(exif[44], 0x11111111);
}

TEST_F(RadianceRead, ExposureFractionsAndProfiles) {
  struct Case {
    const char *line;
    int cell;
    int num, den;  // -1: untouched
  } cases[] = {
      {"SHUTTER=0.125\n", 0, 100, 800},      {"SHUTTER=2\n", 0, 200, 100},
      {"SHUTTER=0\n", 0, -1, -1},            {"SHUTTER=-1\n", 0, -1, -1},
      {"SHUTTER=1e-30\n", 0, -1, -1},        {"SHUTTER=1e30\n", 0, -1, -1},  // no float-to-int overflow
      {"SHUTTER=nonsense\n", 0, -1, -1},     {"APERTURE=2.8\n", 2, 280, 100},
      {"FOCAL_LENGTH=50\n", 10, 5000, 100},  {"  SHUTTER=2\n", 0, -1, -1},    // keys at the line start only
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    WriteBytes(Path("e.hdr"), std::string(c.line) + "\n-Y 1 +X 1\n", Bytes(4, 0));
    int exif[60];
    for (int &v : exif) v = -1;
    EXPECT_EQ(extract_rgbe_exif(Path("e.hdr").c_str(), exif), 2);
    EXPECT_EQ(exif[c.cell], c.num);
    EXPECT_EQ(exif[c.cell + 1], c.den);
  }
  struct Profile {
    const char *value;
    int code;
  } profiles[] = {{"sRGB", 0}, {"sRGB IEC61966-2.1", 0}, {"Adobe RGB", 1}, {"ProPhoto RGB", 2},
                  {"ProPhoto", -1}, {"Display P3", -1}};
  for (const Profile &p : profiles) {
    WriteBytes(Path("e.hdr"), std::string("ICC_PROFILE=") + p.value + "\n\n-Y 1 +X 1\n", Bytes(4, 0));
    int exif[60] = {};
    exif[7] = 9;
    extract_rgbe_exif(Path("e.hdr").c_str(), exif);
    EXPECT_EQ(exif[7], p.code) << p.value;
  }
  // An empty camera text leaves the cells alone; no resolution line is -1.
  WriteBytes(Path("e.hdr"), "CAMERA=\n\n-Y 1 +X 1\n", Bytes(4, 0));
  int exif[60];
  for (int &v : exif) v = 0x22222222;
  EXPECT_EQ(extract_rgbe_exif(Path("e.hdr").c_str(), exif), 2);
  EXPECT_EQ(exif[23], 0x22222222);
  WriteBytes(Path("e.hdr"), "CAMERA=x\n");
  EXPECT_EQ(extract_rgbe_exif(Path("e.hdr").c_str(), exif), -1);
  EXPECT_EQ(extract_rgbe_exif(Path("absent.hdr").c_str(), exif), -1);
}

TEST_F(RadianceRead, FlatAndRunLengthRows) {
  const int w = 3, h = 2;
  const Bytes planes0 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 130, 131, 132};
  const Bytes planes1 = {11, 12, 13, 14, 15, 16, 17, 18, 19, 140, 141, 142};
  Bytes rle = LiteralRow(w, planes0);
  Bytes row1 = LiteralRow(w, planes1);
  rle.insert(rle.end(), row1.begin(), row1.end());
  Bytes expected = planes0;
  expected.insert(expected.end(), planes1.begin(), planes1.end());
  Bytes out;
  EXPECT_EQ(ReadFile("\n-Y 2 +X 3\n", rle, w, h, out), 2);
  EXPECT_EQ(out, expected);

  Bytes flat;
  for (const Bytes *p : {&planes0, &planes1})
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) flat.push_back((*p)[c * w + x]);
  EXPECT_EQ(ReadFile("\n-Y 2 +X 3\n", flat, w, h, out), 2);
  EXPECT_EQ(out, expected);

  // Runs: a run of 127 that ends a component exactly decodes; one byte more is refused.
  const int W = 127;
  Bytes runs = {2, 2, 0, W};
  for (int c = 0; c < 4; ++c) runs.insert(runs.end(), {255, static_cast<unsigned char>(c + 1)});
  out.clear();
  EXPECT_EQ(ReadFile("\n-Y 1 +X 127\n", runs, W, 1, out), 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Bytes(out.begin() + c * W, out.begin() + (c + 1) * W), Bytes(W, c + 1));
  runs[3] = W - 1;
  EXPECT_EQ(ReadFile("\n-Y 1 +X 126\n", runs, W - 1, 1, out), -202);
}

TEST_F(RadianceRead, DamagedPixelDataGivesItsCode) {
  const Bytes planes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 130, 131, 132};
  const Bytes good = LiteralRow(3, planes);
  struct Case {
    const char *what;
    Bytes data;
    int rc;
  } cases[] = {
      {"no pixels", {}, -1},
      {"fewer than four bytes", {2, 2, 0}, -1},
      {"truncated literal", Bytes(good.begin(), good.end() - 1), -1},
      {"truncated before a run value", {2, 2, 0, 3, 131}, -1},
      {"literal of length 0", {2, 2, 0, 3, 0, 1, 2, 3}, -202},
      {"literal past the width", {2, 2, 0, 3, 4, 1, 2, 3, 4}, -202},
      {"run past the width", {2, 2, 0, 3, 132, 7}, -202},
      // A row that states another width is damaged data, not a memory shortage.
      {"row states another width", {2, 2, 0, 4, 3, 1, 2, 3}, -2},
      // A flat file whose first pixel looks like a row header is taken as run-length coded.
      {"flat pixel 2,2,0,9", {2, 2, 0, 9, 5, 5, 5, 5, 6, 6, 6, 6}, -2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out;
    EXPECT_EQ(ReadFile("\n-Y 1 +X 3\n", c.data, 3, 1, out), c.rc);
  }
  // Second row: bad marker. The first row's pixels stay decoded.
  Bytes two = good;
  two.insert(two.end(), {2, 2, 200, 3});
  Bytes out;
  EXPECT_EQ(ReadFile("\n-Y 2 +X 3\n", two, 3, 2, out), -201);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), planes);
  EXPECT_EQ(out[12], 0xAB);
  two[good.size()] = 1;  // not a row header at all
  EXPECT_EQ(ReadFile("\n-Y 2 +X 3\n", two, 3, 2, out), -201);

  // Size mismatch: -200 and the fixed message; the header never ending: -1.
  std::string err;
  EXPECT_EQ(ReadFile("\n-Y 1 +X 3\n", good, 4, 1, out, &err), -200);
  EXPECT_EQ(err, "vl_io_read_rgbe - dim found in Radiance file is 3 x 1  while should be 4 x 1\n");
  EXPECT_EQ(ReadFile("\n+Y 1 +X 3\n", good, 3, 1, out, &err), -200);
  EXPECT_EQ(err, "vl_io_read_rgbe - dim found in Radiance file is 0 x 0  while should be 3 x 1\n");
  EXPECT_EQ(ReadFile("#?RADIANCE\n", {}, 3, 1, out), -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vl_io_read_rgbe(3, 1, Path("absent.hdr").c_str(), out.data()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vl_io_read_rgbe - could not open input Radiance file\n");
  int dims[2] = {3, 1};
  WriteBytes(Path("g.hdr"), "\n-Y 1 +X 3\n", good);
  EXPECT_EQ(decomp2(Path("g.hdr").c_str(), dims, out.data()), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), planes);
}

TEST_F(RadianceRead, PreviewSamplesRowsAndColumns) {
  const int w = 37, h = 23;
  const Bytes img = rgbe_test::TestImage(w, h, 5);
  const std::string p = Path("p.hdr");
  ASSERT_EQ(vl_io_rgbe_write(p.c_str(), w, h, nullptr, nullptr, "", img.data()), h);

  // Full size: the same pixels as the reader, and height + 1.
  Bytes full(img.size());
  EXPECT_EQ(vl_io_read_preview_rgbe(w, h, w, h, p.c_str(), full.data()), h + 1);
  EXPECT_EQ(full, img);

  // The same image as flat pixels.
  Bytes flat;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) flat.push_back(img[(static_cast<size_t>(y) * 4 + c) * w + x]);
  ASSERT_NE(flat[0], 2);
  const std::string pf = Path("flat.hdr");
  WriteBytes(pf, "\n-Y 23 +X 37\n", flat);

  // Reduced: point samples at (int)(i * w / pw), (int)(k * h / ph), in both encodings.
  for (const std::string &file : {p, pf}) {
    for (int pw : {5, 12}) {
      const int ph = 7;
      Bytes prev(static_cast<size_t>(pw) * ph * 4);
      EXPECT_EQ(vl_io_read_preview_rgbe(w, h, pw, ph, file.c_str(), prev.data()), h + 1);
      const float xs = static_cast<float>(w) / pw, ys = static_cast<float>(h) / ph;
      for (int k = 0; k < ph; ++k)
        for (int c = 0; c < 4; ++c)
          for (int i = 0; i < pw; ++i)
            ASSERT_EQ(prev[(static_cast<size_t>(k) * 4 + c) * pw + i],
                      img[(static_cast<size_t>(static_cast<int>(k * ys)) * 4 + c) * w + static_cast<int>(i * xs)])
                << k << " " << c << " " << i;
    }
  }
  // More preview rows than file rows: each file row gives one, then the rows run out.
  Bytes tall(static_cast<size_t>(w) * (2 * h) * 4, 0xCD);
  EXPECT_EQ(vl_io_read_preview_rgbe(w, h, w, 2 * h, p.c_str(), tall.data()), h);
  EXPECT_EQ(Bytes(tall.begin(), tall.begin() + img.size()), img);
  EXPECT_EQ(tall.back(), 0xCD);

  Bytes small(4 * 4 * 4);
  EXPECT_EQ(vl_io_read_preview_rgbe(w + 1, h, 4, 4, p.c_str(), small.data()), -200);
  EXPECT_EQ(vl_io_read_preview_rgbe(w, h, 0, 4, p.c_str(), small.data()), -1);
}

TEST(ExpLut, PowersOfTwo) {
  float lut[256], old[256];
  EXPECT_EQ(exp_lut(lut, 0), 256);
  EXPECT_EQ(lut[128], 1.0f);
  EXPECT_EQ(lut[129], 2.0f);
  EXPECT_EQ(lut[0], std::ldexp(1.0f, -128));
  EXPECT_EQ(lut[255], std::ldexp(1.0f, 127));
  EXPECT_EQ(exp_lut(lut, -8), 256);
  EXPECT_EQ(lut[136], 1.0f);
  EXPECT_EQ(exp_lut_old(old), 256);
  EXPECT_EQ(std::memcmp(lut, old, sizeof lut), 0);
  EXPECT_GT(old[0], 0.0f);  // 2^-136: exponent 0 is not special in the table
  EXPECT_EQ(exp_lut(lut, INT_MIN), 256);
  EXPECT_EQ(lut[255], 0.0f);
}

// Damaged and hostile files: every reader answers with one of its codes, never writes outside
// the caller's buffer (guard bytes here, AddressSanitizer in the sanitizer build) and never hangs.
TEST_F(RadianceRead, MutatedFilesGiveCodesNotCrashes) {
  const int w = 40, h = 6;
  const Bytes img = rgbe_test::TestImage(w, h, 17);
  const std::string good = Path("good.hdr");
  int exif[60] = {};
  exif[0] = 1;
  exif[1] = 30;
  std::memcpy(exif + 23, "Cam", 4);
  ASSERT_EQ(vl_io_rgbe_write(good.c_str(), w, h, exif, nullptr, "sRGB", img.data()), h);
  const Bytes original = ReadBytes(good);
  std::mt19937 rng(99);
  const std::string p = Path("bad.hdr");
  const size_t guard = 64;
  for (int round = 0; round < 200; ++round) {
    Bytes file = original;
    const int kind = round % 4;
    if (kind == 0) {  // flipped bytes anywhere
      for (int k = 0; k < 3; ++k) file[rng() % file.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
    } else if (kind == 1) {  // cut short
      file.resize(rng() % file.size());
    } else if (kind == 2) {  // bytes of the pixel data replaced by codes and markers
      const size_t start = std::string(file.begin(), file.end()).find("+X") + 6;
      for (int k = 0; k < 4; ++k)
        file[start + rng() % (file.size() - start)] = static_cast<unsigned char>(rng() % 2 ? 0 : 128 + rng() % 128);
    } else {  // another size on the resolution line
      const std::string s(file.begin(), file.end());
      const size_t at = s.find("-Y ");
      const std::string res = "-Y " + std::to_string(static_cast<int>(rng() % 20) - 2) + " +X " +
                              std::to_string(static_cast<int>(rng() % 80) - 2) + "\n";
      std::string changed = s.substr(0, at) + res + s.substr(s.find('\n', at) + 1);
      file.assign(changed.begin(), changed.end());
    }
    WriteBytes(p, "", file);
    SCOPED_TRACE(round);

    int infos[72] = {};
    float prim[8];
    const int dim = rgbe_dim(p.c_str(), prim, infos);
    EXPECT_TRUE(dim >= -3) << dim;
    if (dim >= 0) {
      EXPECT_GT(infos[0], 0);
      EXPECT_GT(infos[1], 0);
    }
    int ex[60] = {};
    EXPECT_GE(extract_rgbe_exif(p.c_str(), ex), -1);
    EXPECT_LT(std::strlen(reinterpret_cast<char *>(ex + 23)), 64u);

    Bytes out(img.size() + guard, 0x5A);
    testing::internal::CaptureStderr();
    const int rc = vl_io_read_rgbe(w, h, p.c_str(), out.data());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rc == h || rc == -1 || rc == -2 || rc == -200 || rc == -201 || rc == -202) << rc;
    EXPECT_EQ(Bytes(out.end() - guard, out.end()), Bytes(guard, 0x5A));
    if (rc == h && kind == 3) {
      EXPECT_EQ(Bytes(out.begin(), out.end() - guard), img);
    }

    Bytes prev(10 * 3 * 4 + guard, 0x5A);
    const int prc = vl_io_read_preview_rgbe(w, h, 10, 3, p.c_str(), prev.data());
    EXPECT_TRUE(prc == h + 1 || prc == h || prc == -1 || prc == -2 || prc == -200 || prc == -201 || prc == -202)
        << prc;
    EXPECT_EQ(Bytes(prev.end() - guard, prev.end()), Bytes(guard, 0x5A));
  }
}

// The real HDR panoramas as ImageMagick and pfstools see them.
class RealRadianceFiles : public testing::TestWithParam<const char *> {};

TEST_P(RealRadianceFiles, PixelsMatchIndependentReaders) {
  const std::string rel = GetParam();
  VANTELO_REQUIRE_DATA(rel);
  RGBE_REQUIRE_TOOL("pfsin");
  RGBE_REQUIRE_TOOL("convert");
  const std::string path = vantelo_test::DataPath(rel);
  int infos[72] = {};
  float prim[8];
  ASSERT_GT(rgbe_dim(path.c_str(), prim, infos), 0);
  const int w = infos[0], h = infos[1];
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 512);
  EXPECT_EQ(infos[6], 32);  // "PRIMARIES=0 0 0 0 0 0 0 0" holds eight numbers
  for (float p : prim) EXPECT_EQ(p, 0.0f);
  Bytes img(static_cast<size_t>(w) * h * 4);
  ASSERT_EQ(vl_io_read_rgbe(w, h, path.c_str(), img.data()), h);

  rgbe_test::Scratch tmp;
  const std::string scratch = tmp.path;
  rgbe_test::ExpectMatchesPfstools(img, w, h, rgbe_test::ReadWithPfstools(path, scratch));
  rgbe_test::ExpectMatchesImageMagick(img, w, h, rgbe_test::ReadWithImageMagick(path, scratch));

  // And what we read, written and read again, is the same bytes.
  const std::string copy = scratch + "/copy.hdr";
  ASSERT_EQ(vl_io_rgbe_write(copy.c_str(), w, h, nullptr, nullptr, "", img.data()), h);
  Bytes back(img.size());
  ASSERT_EQ(vl_io_read_rgbe(w, h, copy.c_str(), back.data()), h);
  EXPECT_EQ(back, img);
}

INSTANTIATE_TEST_SUITE_P(PolyHaven, RealRadianceFiles,
                         testing::Values("hdr/polyhaven/venice_sunset_1k.hdr",
                                         "hdr/polyhaven/st_fagans_interior_1k.hdr"));

}  // namespace
