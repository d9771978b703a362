/*
 * Checks the writer of Radiance RGBE pictures, from its run-length coder up to whole files. The
 * coder is first compared with hand-worked codes and a size bound. The file tests then write a
 * synthetic image into a scratch folder, in one call or strip by strip from strip 0 upwards, and
 * check the header text, the raw pixel bytes and the samples read back. Images are held row by
 * row, each row as four planes of w bytes: red, green, blue, exponent. The writers' thread count
 * is process-wide, so tests that change it set it back to 0.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rgbe_tools.h"
#include "testdata.h"
#include "vantelo-core.h"

// The run-length coder of one plane (internal to the library).
size_t vl_rgbe_encode_plane(const unsigned char *plane, int n, unsigned char *out);
// The writers' thread count in place of the library's (0: the library's).
void vl_set_rgbe_writer_threads(int n);

namespace {

using rgbe_test::ReadBytes;
using rgbe_test::TestImage;
using rgbe_test::WriteBytes;
using Bytes = std::vector<unsigned char>;

Bytes Encode(const Bytes &plane) {
  Bytes out(2 * plane.size() + 2, 0xEE);
  out.resize(vl_rgbe_encode_plane(plane.data(), static_cast<int>(plane.size()), out.data()));
  return out;
}

// Steps by 37 modulo the prime 251, so no value returns within 251 bytes: 0, 37, 74, 111, 148,
// 185, 222, 8. Such a plane holds no run and forces the coder into literals.
Bytes Distinct(int n, int from = 0) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((from + i) * 37 % 251);  // neighbours differ
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The expected codes follow one scheme. A count byte above 128 means a run: 128 plus the length,
// then the value, so ten 9s become 138, 9. A count up to 128 means that many literal bytes follow.
// Runs shorter than 5 stay literal, and a run stops at 127, so 128 equal bytes leave one over as
// the literal 1, 9.
TEST(RunLengthCoder, KnownCodes) {
  const Bytes d127 = Distinct(127), d128 = Distinct(128), d300 = Distinct(300);
  // In these cases a long literal is cut after 127 bytes, so 300 different bytes become 127 + 127
  // + 46, while a plane of exactly 128 different bytes goes out as a single literal.
  struct Case {
    const char *what;
    Bytes plane, code;
  } cases[] = {
      {"10 equal", Bytes(10, 9), {138, 9}},
      {"4 equal", Bytes(4, 9), {4, 9, 9, 9, 9}},
      {"5 equal", Bytes(5, 9), {133, 9}},
      {"127 equal", Bytes(127, 9), {255, 9}},
      {"128 equal", Bytes(128, 9), {255, 9, 1, 9}},
      {"one byte", {7}, {1, 7}},
      {"300 different", d300,
       Cat({{127}, Bytes(d300.begin(), d300.begin() + 127), {127}, Bytes(d300.begin() + 127, d300.begin() + 254),
            {46}, Bytes(d300.begin() + 254, d300.end())})},
      {"128 different", d128, Cat({{128}, d128})},
      {"127 different then 2 equal", Cat({d127, {200, 200}}), Cat({{127}, d127, {2, 200, 200}})},
      {"literal then a run of 5", Cat({{1, 2, 3}, Bytes(5, 8)}), {3, 1, 2, 3, 133, 8}},
      {"short runs inside a literal", {1, 1, 2, 2, 2, 3}, {6, 1, 1, 2, 2, 2, 3}},
      {"run then literal", Cat({Bytes(6, 4), {5, 6}}), {134, 4, 2, 5, 6}},
  };
  for (const Case &c : cases) EXPECT_EQ(Encode(c.plane), c.code) << c.what;
}

// A single byte costs two, its count and itself, so n = 1 already meets the bound and longer
// planes must do no worse per byte. Encode sizes its buffer on this bound.
TEST(RunLengthCoder, NeverExceedsTwiceTheInput) {
  std::mt19937 rng(1);
  for (int n = 1; n < 700; n += 13) {
    Bytes plane(n);
    for (int pattern = 0; pattern < 4; ++pattern) {
      for (int i = 0; i < n; ++i) {
        switch (pattern) {
          case 0: plane[i] = static_cast<unsigned char>(rng()); break;
          case 1: plane[i] = static_cast<unsigned char>((i / 4) & 1); break;  // runs of 4: all literal
          case 2: plane[i] = static_cast<unsigned char>((i / 5) & 1); break;  // runs of 5
          default: plane[i] = static_cast<unsigned char>(rng() % 2); break;
        }
      }
      EXPECT_LE(Encode(plane).size(), 2u * n) << n << " " << pattern;
    }
  }
}

class RadianceWrite : public testing::Test {
 protected:
  // Must stay declared before dir_, which takes its path: members are built in declaration order.
  rgbe_test::Scratch scratch_;
  std::string dir_ = scratch_.path;
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  Bytes ReadBack(const std::string &path, int w, int h) {
    Bytes out(static_cast<size_t>(w) * h * 4, 0xAB);
    EXPECT_EQ(vl_io_read_rgbe(w, h, path.c_str(), out.data()), h);
    return out;
  }
  // Everything after the resolution line.
  static Bytes PixelBytes(const Bytes &file) {
    const std::string s(file.begin(), file.end());
    const size_t res = s.find("\n-Y ");
    const size_t end = s.find('\n', res + 1);
    return Bytes(file.begin() + static_cast<long>(end) + 1, file.end());
  }
  static std::string Header(const Bytes &file) {
    const std::string s(file.begin(), file.end());
    return s.substr(0, s.find('\n', s.find("\n-Y ") + 1) + 1);
  }
};

TEST_F(RadianceWrite, HeaderWithoutMetadata) {
  const Bytes img = TestImage(8, 2, 1);
  int exif[60] = {};
  ASSERT_EQ(vl_io_rgbe_write(Path("a.hdr").c_str(), 8, 2, exif, nullptr, "", img.data()), 2);
  EXPECT_EQ(Header(ReadBytes(Path("a.hdr"))),
            "#?RADIANCE\nGenerated with Vantelo Studio 4.1 for Mac OS X\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n");
}

// The cell counts ints and cap counts bytes: the 64-byte text at cell 23 ends where cell 39 begins
// (23 + 64 / 4), and the 20 bytes there end at cell 44. A text of cap bytes or more fills its
// field with no terminating zero; a shorter one is padded with zeros.
void SetText(int *exif, int cell, const std::string &text, size_t cap) {
  char *p = reinterpret_cast<char *>(exif + cell);
  std::memset(p, 0, cap);
  std::memcpy(p, text.data(), std::min(cap, text.size()));
}

TEST_F(RadianceWrite, MetadataHeaderAndItsReadBack) {
  int exif[60] = {};
  // Fractions sit in pairs of cells, numerator first: 1 / 250 becomes SHUTTER=0.004000, 56 / 10
  // becomes APERTURE=5.60, 24 / 1 the focal length and 5000 / 3 the resolution 1666.67.
  exif[0] = 1;
  exif[1] = 250;
  exif[2] = 56;
  exif[3] = 10;
  exif[5] = 400;
  exif[10] = 24;
  exif[11] = 1;
  exif[12] = 36;
  exif[13] = 5000;
  exif[14] = 3;
  exif[15] = 2;
  SetText(exif, 23, "Camera Model X", 64);
  SetText(exif, 39, "2024:01:02 03:04:05", 20);
  const Bytes img = TestImage(9, 3, 2);
  ASSERT_EQ(vl_io_rgbe_write(Path("m.hdr").c_str(), 9, 3, exif, nullptr, "Adobe RGB", img.data()), 3);
  EXPECT_EQ(Header(ReadBytes(Path("m.hdr"))),
            "#?RADIANCE\nCAMERA=Camera Model X\nCAPDATE=2024:01:02 03:04:05\nICC_PROFILE=Adobe RGB\n"
            "SHUTTER=0.004000\nAPERTURE=5.60\nISO=400\nFOCAL_LENGTH=24.00\n35MM_EQUIV=36\n"
            "FOCAL_PLANE_XRESOLUTION=1666.67\nFOCAL_PLANE_RESOLUTIONUNIT=2\n"
            "Generated with Vantelo Studio 4.1 for Mac OS X\nFORMAT=32-bit_rle_rgbe\n\n-Y 3 +X 9\n");
  int back[60] = {};
  // The result matches the number of header lines before the resolution line, the blank one
  // included: eleven from #?RADIANCE to FOCAL_PLANE_RESOLUTIONUNIT, then Generated, FORMAT and the
  // blank line make 14.
  EXPECT_EQ(extract_rgbe_exif(Path("m.hdr").c_str(), back), 14);
  // Fractions come back over 100, not as the pairs that went in: 5.60 returns as 560 / 100. The
  // shutter returns as 100 / 24999, one below the exact 100 / 0.004 = 25000, a step that
  // floating-point truncation can cause.
  EXPECT_EQ(back[0], 100);
  EXPECT_EQ(back[1], 24999);
  EXPECT_EQ(back[2], 560);
  EXPECT_EQ(back[3], 100);
  EXPECT_EQ(back[5], 400);
  // Cell 7 reports the colour profile: 1 here for Adobe RGB, while tests below expect 0 for a name
  // starting with sRGB and -1 when the header has no ICC_PROFILE line.
  EXPECT_EQ(back[7], 1);
  EXPECT_EQ(back[10], 2400);
  EXPECT_EQ(back[11], 100);
  EXPECT_STREQ(reinterpret_cast<char *>(back + 23), "Camera Model X");
  EXPECT_STREQ(reinterpret_cast<char *>(back + 39), "2024:01:02 03:04:05");
  EXPECT_EQ(ReadBack(Path("m.hdr"), 9, 3), img);
}

// Texts that fill their cells exactly (a 64-character camera model, a 20-character date) come
// back whole, and shorter ones with the rest of their cells zero.
TEST_F(RadianceWrite, CameraAndDateTextsOfFullLengthRoundTrip) {
  struct Case {
    std::string camera, date;
  } cases[] = {{std::string(60, 'M') + "-X64", "2024:01:02 03:04:05Z"}, {"Short camera", "2024:01:02"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.camera);
    ASSERT_LE(c.camera.size(), 64u);
    ASSERT_LE(c.date.size(), 20u);
    int exif[60] = {};
    for (int k = 44; k < 60; ++k) exif[k] = 0x5A5A5A5A;  // a neighbour the texts must not spill into
    SetText(exif, 23, c.camera, 64);
    SetText(exif, 39, c.date, 20);
    const Bytes img = TestImage(4, 2, 5);
    ASSERT_EQ(vl_io_rgbe_write(Path("full.hdr").c_str(), 4, 2, exif, nullptr, nullptr, img.data()), 2);
    const std::string header = Header(ReadBytes(Path("full.hdr")));
    EXPECT_NE(header.find("CAMERA=" + c.camera + "\nCAPDATE=" + c.date + "\n"), std::string::npos) << header;
    int back[60];
    for (int &v : back) v = 0x11111111;
    extract_rgbe_exif(Path("full.hdr").c_str(), back);
    EXPECT_EQ(std::memcmp(back + 23, exif + 23, 64), 0);
    EXPECT_EQ(std::memcmp(back + 39, exif + 39, 20), 0);
    EXPECT_EQ(back[44], 0x11111111);
    // Written again from what was read, the header is the same.
    ASSERT_EQ(vl_io_rgbe_write(Path("again.hdr").c_str(), 4, 2, back, nullptr, nullptr, img.data()), 2);
    const std::string again = Header(ReadBytes(Path("again.hdr")));
    // The first header has no number lines, as those cells were zero, but back was preset with a
    // filler, so the second header has a SHUTTER line. Only the part before it, with the two
    // texts, can be compared.
    EXPECT_EQ(again.substr(0, again.find("SHUTTER")), header.substr(0, header.find("Generated")));
  }
}

TEST_F(RadianceWrite, SourceTextsCannotBreakTheHeader) {
  int exif[60] = {};
  // A line feed, carriage return or other control byte in a camera name would end the line
  // (and a blank line the header); texts filling their cells have no terminating zero.
  SetText(exif, 23, std::string("Evil\n\nFORMAT=x\r\x01") + std::string(60, 'c'), 64);
  SetText(exif, 39, "2024:01:02 03:04:05\n", 20);
  const std::string profile = "sRGB\n\n-Y 1 +X 1\n";
  const Bytes img = TestImage(8, 2, 3);
  ASSERT_EQ(vl_io_rgbe_write(Path("t.hdr").c_str(), 8, 2, exif, nullptr, profile.c_str(), img.data()), 2);
  const std::string header = Header(ReadBytes(Path("t.hdr")));
  // Control bytes are dropped, not replaced. The camera text opens with 16 bytes, 4 of them
  // controls, so 48 of the 60 letters fit into the 64-byte field and the other 12 leading bytes
  // remain as EvilFORMAT=x.
  EXPECT_EQ(header.substr(0, header.find("Generated")),
            "#?RADIANCE\nCAMERA=EvilFORMAT=x" + std::string(48, 'c') +
                "\nCAPDATE=2024:01:02 03:04:05\nICC_PROFILE=sRGB-Y 1 +X 1\n");
  int infos[72] = {};
  float prim[8];
  EXPECT_EQ(rgbe_dim(Path("t.hdr").c_str(), prim, infos), 7);
  EXPECT_EQ(infos[0], 8);
  EXPECT_EQ(infos[1], 2);
  EXPECT_EQ(ReadBack(Path("t.hdr"), 8, 2), img);
  int back[60] = {};
  extract_rgbe_exif(Path("t.hdr").c_str(), back);
  EXPECT_EQ(back[7], 0);
}

TEST_F(RadianceWrite, NumbersIgnoreTheProcessLocale) {
  // From here until the setlocale call below the whole process uses the decimal comma, so the
  // writing and the parsing both happen in between and their results are merely stored.
  const std::string previous = rgbe_test::UseCommaLocale(dir_);
  if (previous.empty()) {
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
      FAIL() << "no locale with a decimal comma could be made under CI (package locales)";
    GTEST_SKIP() << "no locale with a decimal comma could be made";
  }
  int exif[60] = {};
  exif[0] = 1;
  exif[1] = 8;
  exif[2] = 28;
  exif[3] = 10;
  const Bytes img = TestImage(8, 1, 4);
  const int rc = vl_io_rgbe_write(Path("l.hdr").c_str(), 8, 1, exif, nullptr, "", img.data());
  int back[60] = {};
  const int lines = extract_rgbe_exif(Path("l.hdr").c_str(), back);
  WriteBytes(Path("p.hdr"), "PRIMARIES=0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329\n\n-Y 1 +X 1\n", Bytes(4, 0));
  int infos[72] = {};
  float prim[8] = {};
  const int dim = rgbe_dim(Path("p.hdr").c_str(), prim, infos);
  // Restored before the first ASSERT on the results: a fatal assertion leaves the test at once and
  // would hand the comma locale on to the tests after it.
  std::setlocale(LC_ALL, previous.c_str());

  ASSERT_EQ(rc, 1);
  const std::string header = Header(ReadBytes(Path("l.hdr")));
  EXPECT_NE(header.find("SHUTTER=0.125000\nAPERTURE=2.80\n"), std::string::npos) << header;
  EXPECT_EQ(lines, 6);
  EXPECT_EQ(back[0], 100);
  // 1 / 8 is written as 0.125000 and returns as 100 / 800, and 28 / 10 returns as 280 / 100. A
  // parser that stopped at the point would see 0 and 2 instead.
  EXPECT_EQ(back[1], 800);
  EXPECT_EQ(back[2], 280);
  EXPECT_EQ(dim, 2);
  EXPECT_EQ(infos[6], 32);
  EXPECT_FLOAT_EQ(prim[0], 0.64f);
  EXPECT_FLOAT_EQ(prim[7], 0.329f);
}

TEST_F(RadianceWrite, WriteThenReadIsByteExact) {
  // The widths sit around the places where coding can change: 8, the 127 and 128 limits of one
  // code, and 255 to 300, where the width starts to need its high byte.
  for (int w : {1, 2, 5, 7, 8, 9, 127, 128, 129, 255, 300, 1000}) {
    SCOPED_TRACE(w);
    const int h = 5;
    Bytes img = TestImage(w, h, static_cast<unsigned>(w));
    // Bytes the RGBE encoding never produces must survive too (mantissas under exponent 0).
    img[3 * w] = 0;
    img[0] = 77;
    const std::string p = Path("rt.hdr");
    ASSERT_EQ(vl_io_rgbe_write(p.c_str(), w, h, nullptr, nullptr, nullptr, img.data()), h);
    EXPECT_EQ(ReadBack(p, w, h), img);
    // Run-length rows for every width up to 32767, also below 8.
    const Bytes px = PixelBytes(ReadBytes(p));
    ASSERT_GE(px.size(), 4u);
    // A run-length row opens with 2, 2 and the width, high byte first: 300 gives 2, 2, 1, 44.
    EXPECT_EQ(Bytes(px.begin(), px.begin() + 4), (Bytes{2, 2, static_cast<unsigned char>(w >> 8),
                                                        static_cast<unsigned char>(w & 255)}));
  }
}

TEST_F(RadianceWrite, WideRowsGoFlatAndReadBack) {
  // 32767 is 0x7FFF, the largest width whose high byte stays below 128, and the last one written
  // as run-length rows; 32768 and 40000 go out flat, at 4 bytes per pixel.
  for (int w : {32767, 32768, 40000}) {
    SCOPED_TRACE(w);
    Bytes img = TestImage(w, 2, 9);
    // First pixel 2, 2, 5 (exponent 130): in a flat row it looks like a run-length row header.
    img[0] = 2;
    img[w] = 2;
    img[2 * w] = 5;
    // Read as a row header, 2, 2, 5, 130 would announce a width of 5 x 256 + 130 = 1410. That
    // differs from the image width, which lets a reader tell this pixel from a header.
    img[3 * w] = 130;
    const std::string p = Path("wide.hdr");
    ASSERT_EQ(vl_io_rgbe_write(p.c_str(), w, 2, nullptr, nullptr, "", img.data()), 2);
    const Bytes px = PixelBytes(ReadBytes(p));
    if (w <= 32767) {
      EXPECT_EQ(Bytes(px.begin(), px.begin() + 4), (Bytes{2, 2, 0x7F, 0xFF}));
    } else {
      EXPECT_EQ(px.size(), static_cast<size_t>(w) * 2 * 4);
      EXPECT_EQ(Bytes(px.begin(), px.begin() + 4), (Bytes{2, 2, 5, 130}));
    }
    EXPECT_EQ(ReadBack(p, w, 2), img);
    Bytes prev(static_cast<size_t>(w) * 4);
    EXPECT_EQ(vl_io_read_preview_rgbe(w, 2, w, 1, p.c_str(), prev.data()), 3);
    EXPECT_EQ(prev, Bytes(img.begin(), img.begin() + 4 * w));
  }
}

TEST_F(RadianceWrite, StripsMakeTheSameFileAsAWholeWrite) {
  const int w = 23, h = 10, strip = 4;
  const Bytes img = TestImage(w, h, 11);
  const std::string whole = Path("whole.hdr"), strips = Path("strips.hdr");
  ASSERT_EQ(vl_io_rgbe_write(whole.c_str(), w, h, nullptr, nullptr, "", img.data()), h);
  int rows = 0;
  // Strips go in ascending order, as the first one brings the header and later ones add rows
  // behind it. With 10 rows in strips of 4 the calls return 4, 4 and 2, and each starts 4 x 4 x 23
  // = 368 bytes further into the image.
  for (int s = 0; s * strip < h; ++s) {
    // The last strip is given the full strip height and cut to the image.
    const int rc = vl_write_strip_rgbe(strips.c_str(), s, strip, w, h, nullptr,
                                       img.data() + static_cast<size_t>(s) * strip * 4 * w);
    EXPECT_EQ(rc, std::min(strip, h - s * strip));
    rows += rc;
  }
  EXPECT_EQ(rows, h);
  const Bytes file = ReadBytes(strips);
  EXPECT_EQ(Header(file), "#?RADIANCE\n# Generated by Vantelo Studio v4.0\nFORMAT=32-bit_rle_rgbe\n\n-Y 10 +X 23\n");
  EXPECT_EQ(PixelBytes(file), PixelBytes(ReadBytes(whole)));
  EXPECT_EQ(ReadBack(strips, w, h), img);
  int exif[60] = {};
  EXPECT_EQ(extract_rgbe_exif(strips.c_str(), exif), 4);
  EXPECT_EQ(exif[7], -1);
}

// The rows are coded on several threads: every count writes the same file, whole or in strips,
// on real HDR images and on small images of odd sizes (fewer rows than threads included).
TEST_F(RadianceWrite, SameFileForEveryThreadCount) {
  struct Case {
    std::string name;
    int w, h;
    Bytes img;
  };
  std::vector<Case> cases = {{"1x1", 1, 1, TestImage(1, 1, 3)},
                             {"7x2", 7, 2, TestImage(7, 2, 4)},
                             {"129x37", 129, 37, TestImage(129, 37, 5)},
                             {"1001x131", 1001, 131, TestImage(1001, 131, 6)}};
  for (const char *rel : {"hdr/polyhaven/st_fagans_interior_1k.hdr", "hdr/polyhaven/venice_sunset_1k.hdr"}) {
    if (!vantelo_test::HaveData(rel)) continue;
    const std::string src = vantelo_test::DataPath(rel);
    int info[8] = {};
    float primaries[8];
    ASSERT_GT(rgbe_dim(src.c_str(), primaries, info), 0) << rel;
    Case c{rel, info[0], info[1], Bytes(static_cast<size_t>(info[0]) * info[1] * 4)};
    ASSERT_EQ(vl_io_read_rgbe(c.w, c.h, src.c_str(), c.img.data()), c.h);
    cases.push_back(c);
  }
  for (const Case &c : cases) {
    Bytes first, firstStrips;
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(c.name + " threads " + std::to_string(threads));
      vl_set_rgbe_writer_threads(threads);
      // The same two names serve each case and thread count, so strip 0 must start the file
      // afresh; rows left from the round before would make the comparison fail.
      const std::string whole = Path("t.hdr"), strips = Path("ts.hdr");
      ASSERT_EQ(vl_io_rgbe_write(whole.c_str(), c.w, c.h, nullptr, nullptr, "", c.img.data()), c.h);
      // At most three strips cover an image this way: 37 rows give 13, 13 and 11, 131 rows give
      // 44, 44 and 43, and a single row gives one strip.
      const int strip = c.h / 3 + 1;
      for (int s = 0; s * strip < c.h; ++s)
        ASSERT_EQ(vl_write_strip_rgbe(strips.c_str(), s, strip, c.w, c.h, nullptr,
                                      c.img.data() + static_cast<size_t>(s) * strip * 4 * c.w),
                  std::min(strip, c.h - s * strip));
      const Bytes file = ReadBytes(whole), stripFile = ReadBytes(strips);
      if (threads == 1) {
        first = file;
        firstStrips = stripFile;
        EXPECT_EQ(ReadBack(whole, c.w, c.h), c.img);
      } else {
        EXPECT_TRUE(file == first);
        EXPECT_TRUE(stripFile == firstStrips);
      }
    }
  }
  vl_set_rgbe_writer_threads(0);
}

TEST_F(RadianceWrite, StripRowCountsAndBadArguments) {
  const int w = 8;
  const Bytes img = TestImage(w, 300, 12);
  const std::string p = Path("s.hdr");
  ASSERT_EQ(vl_write_strip_rgbe(p.c_str(), 0, 300, w, 1000, nullptr, img.data()), 300);
  // Strip 3 of 300 rows starts at row 900, so 100 rows are left. With 100 rows per strip, strip 3
  // covers rows 300 to 399, while strip 12 would start at 1200, past the end, and returns 0 rather
  // than an error.
  EXPECT_EQ(vl_write_strip_rgbe(p.c_str(), 3, 300, w, 1000, nullptr, img.data()), 100);
  EXPECT_EQ(vl_write_strip_rgbe(p.c_str(), 3, 100, w, 1000, nullptr, img.data()), 100);
  EXPECT_EQ(vl_write_strip_rgbe(p.c_str(), 12, 100, w, 1000, nullptr, img.data()), 0);
  EXPECT_EQ(vl_write_strip_rgbe(p.c_str(), -1, 100, w, 1000, nullptr, img.data()), -1);
  EXPECT_EQ(vl_write_strip_rgbe(p.c_str(), 1, 100, 0, 1000, nullptr, img.data()), -1);
  EXPECT_EQ(vl_write_strip_rgbe(Path("absent/s.hdr").c_str(), 1, 100, w, 1000, nullptr, img.data()), -1);
  // Strip numbers whose product overflows an int write nothing rather than garbage.
  EXPECT_EQ(vl_write_strip_rgbe(p.c_str(), 1 << 20, 1 << 20, w, 1000, nullptr, img.data()), 0);
}

TEST_F(RadianceWrite, FailuresLeaveNoSuccess) {
  const Bytes img = TestImage(8, 2, 13);
  // Height 0: the header alone.
  EXPECT_EQ(vl_io_rgbe_write(Path("h0.hdr").c_str(), 8, 0, nullptr, nullptr, "", nullptr), 0);
  EXPECT_EQ(Header(ReadBytes(Path("h0.hdr"))).substr(0, 11), "#?RADIANCE\n");
  // Bad arguments create no file.
  for (int w : {0, -5}) {
    EXPECT_EQ(vl_io_rgbe_write(Path("bad.hdr").c_str(), w, 2, nullptr, nullptr, "", img.data()), -1);
    EXPECT_NE(access(Path("bad.hdr").c_str(), F_OK), 0);
  }
  EXPECT_EQ(vl_io_rgbe_write(Path("bad.hdr").c_str(), 8, -1, nullptr, nullptr, "", img.data()), -1);
  EXPECT_EQ(vl_io_rgbe_write(Path("bad.hdr").c_str(), 8, 2, nullptr, nullptr, "", nullptr), -1);
  EXPECT_EQ(vl_io_rgbe_write(Path("absent/x.hdr").c_str(), 8, 2, nullptr, nullptr, "", img.data()), -1);
  // A full disk is reported, also when the last bytes only fail as the file is closed.
  if (access("/dev/full", W_OK) == 0) {
    // This device opens normally and refuses the data with "no space left", so success can be
    // reported only after the buffered bytes have been flushed.
    EXPECT_EQ(vl_io_rgbe_write("/dev/full", 8, 2, nullptr, nullptr, "", img.data()), -1);
    EXPECT_EQ(vl_write_strip_rgbe("/dev/full", 0, 2, 8, 2, nullptr, img.data()), -1);
    // A write that fails part way, while other threads are still coding rows, ends the write.
    const int bw = 3001, bh = 700;
    const Bytes big = TestImage(bw, bh, 13);
    for (int threads : {1, 8}) {
      vl_set_rgbe_writer_threads(threads);
      EXPECT_EQ(vl_io_rgbe_write("/dev/full", bw, bh, nullptr, nullptr, "", big.data()), -1) << threads;
    }
    vl_set_rgbe_writer_threads(0);
  }
}

// Files we write, as the independent readers see them.
TEST_F(RadianceWrite, IndependentReadersAgree) {
  RGBE_REQUIRE_TOOL("pfsin");
  RGBE_REQUIRE_TOOL("convert");
  const int w = 61, h = 17;
  const Bytes img = TestImage(w, h, 21);
  const std::string whole = Path("whole.hdr"), strips = Path("strips.hdr");
  int exif[60] = {};
  exif[0] = 1;
  exif[1] = 60;
  SetText(exif, 23, "Camera", 64);
  ASSERT_EQ(vl_io_rgbe_write(whole.c_str(), w, h, exif, nullptr, "sRGB", img.data()), h);
  // 17 rows in strips of 5 take four calls, the last one holding 2 rows.
  for (int s = 0; s * 5 < h; ++s)
    ASSERT_GT(vl_write_strip_rgbe(strips.c_str(), s, 5, w, h, nullptr, img.data() + static_cast<size_t>(s) * 5 * 4 * w),
              0);
  for (const std::string &p : {whole, strips}) {
    SCOPED_TRACE(p);
    rgbe_test::ExpectMatchesPfstools(img, w, h, rgbe_test::ReadWithPfstools(p, dir_));
    rgbe_test::ExpectMatchesImageMagick(img, w, h, rgbe_test::ReadWithImageMagick(p, dir_));
  }
  // The wide flat form too (one row keeps it small).
  const int ww = 33000;
  const Bytes wide = TestImage(ww, 1, 22);
  ASSERT_EQ(vl_io_rgbe_write(Path("wide.hdr").c_str(), ww, 1, nullptr, nullptr, "", wide.data()), 1);
  rgbe_test::ExpectMatchesPfstools(wide, ww, 1, rgbe_test::ReadWithPfstools(Path("wide.hdr"), dir_));
}

}  // namespace
