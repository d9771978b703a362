// PSD reading: real documents and ImageMagick-made ones compared with ImageMagick's own
// decoding, small built documents for the known answers, and truncated or crafted files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "buffers_testtools.h"
#include "testdata.h"
#include "vantelo-core.h"

// PackBits decoder of the PSD reader (library internal).
bool vl_psd_unpackbits(const unsigned char *in, size_t inSize, unsigned char *dst, size_t size, size_t *used);

namespace {

using vl_testtools::ReadFile;
using vl_testtools::RunTool;
using vl_testtools::WriteFile;

// ---- Building small documents -------------------------------------------------------------

void Put16(std::vector<unsigned char> &b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}
void Put32(std::vector<unsigned char> &b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}

struct Resource {
  int id;
  std::vector<unsigned char> data;
};

struct PsdDoc {
  int version = 1, channels = 3, height = 2, width = 3, depth = 8, mode = 3;
  std::vector<Resource> resources;
  std::vector<unsigned char> layers;  // content of the layer and mask section
  int compression = 0;
  std::vector<unsigned char> data;  // image data after the compression word
  // Overrides of the stored lengths, for crafted files.
  int64_t resourceLength = -1;

  std::vector<unsigned char> Bytes() const {
    std::vector<unsigned char> b = {'8', 'B', 'P', 'S'};
    Put16(b, version);
    b.insert(b.end(), 6, 0);
    Put16(b, channels);
    Put32(b, height);
    Put32(b, width);
    Put16(b, depth);
    Put16(b, mode);
    Put32(b, 0);  // colour-mode data
    std::vector<unsigned char> res;
    for (const Resource &r : resources) {
      res.insert(res.end(), {'8', 'B', 'I', 'M'});
      Put16(res, r.id);
      Put16(res, 0);  // empty name
      Put32(res, static_cast<uint32_t>(r.data.size()));
      res.insert(res.end(), r.data.begin(), r.data.end());
      if (r.data.size() & 1) res.push_back(0);
    }
    Put32(b, resourceLength >= 0 ? static_cast<uint32_t>(resourceLength) : static_cast<uint32_t>(res.size()));
    b.insert(b.end(), res.begin(), res.end());
    if (version == 2) Put32(b, 0);  // a large document's section length is 8 bytes wide
    Put32(b, static_cast<uint32_t>(layers.size()));
    b.insert(b.end(), layers.begin(), layers.end());
    Put16(b, compression);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// Raw planes of a w x h image whose sample (x, y, channel c) is Sample(x, y, c).
unsigned Sample(int x, int y, int c, int depth) {
  const unsigned v = static_cast<unsigned>(x * 37 + y * 91 + c * 53 + 11);
  return depth == 8 ? (v & 0xFF) : ((v * 257u + static_cast<unsigned>(c)) & 0xFFFF);
}
std::vector<unsigned char> RawPlanes(int w, int h, int channels, int depth) {
  std::vector<unsigned char> d;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned v = Sample(x, y, c, depth);
        if (depth == 8)
          d.push_back(static_cast<unsigned char>(v));
        else
          Put16(d, v);
      }
  return d;
}
// PackBits of each row as one literal run, with the table of row byte counts in front (4 bytes
// each in a large document).
std::vector<unsigned char> RlePlanes(int w, int h, int channels, bool large = false) {
  std::vector<unsigned char> table, rows;
  for (int c = 0; c < channels; ++c)
    for (int y = 0; y < h; ++y) {
      if (large)
        Put32(table, static_cast<uint32_t>(w + 1));
      else
        Put16(table, static_cast<unsigned>(w + 1));
      rows.push_back(static_cast<unsigned char>(w - 1));
      for (int x = 0; x < w; ++x) rows.push_back(static_cast<unsigned char>(Sample(x, y, c, 8)));
    }
  table.insert(table.end(), rows.begin(), rows.end());
  return table;
}

std::string Scratch(const std::string &name) {
  static const std::string dir = vantelo_test::ScratchDir();
  return dir + "/" + name;
}

std::string WriteDoc(const std::string &name, const PsdDoc &doc) {
  const std::string path = Scratch(name);
  EXPECT_TRUE(WriteFile(path, doc.Bytes()));
  return path;
}

// ---- ImageMagick as the reference decoder --------------------------------------------------

bool HaveConvert() { return vl_testtools::Have("convert"); }

// Interleaved RGB samples of the composite image as ImageMagick decodes it. The decoded
// samples go to the private scratch folder, never beside the document (which may be shared
// data).
std::vector<uint16_t> MagickRgb(const std::string &psd, int depth) {
  static int calls = 0;
  const std::string raw = Scratch("magick-" + std::to_string(calls++) + ".rgb");
  EXPECT_EQ(RunTool({"convert", psd + "[0]", "-alpha", "off", "-depth", std::to_string(depth), "-endian", "LSB",
                 "rgb:" + raw}),
            0);
  const std::vector<unsigned char> b = ReadFile(raw);
  std::vector<uint16_t> v;
  if (depth == 8)
    v.assign(b.begin(), b.end());
  else
    for (size_t i = 0; i + 1 < b.size(); i += 2) v.push_back(static_cast<uint16_t>(b[i] | b[i + 1] << 8));
  return v;
}

// Loads with order 1 and 0 into rows with 5 spare samples, checks the spare samples are kept
// and that both orders agree with ImageMagick's decoding of `reference` (the document itself
// unless given).
void ExpectPixelsLikeMagick(const std::string &psd, std::string reference = "") {
  if (reference.empty()) reference = psd;
  int info[72] = {};
  ASSERT_GE(getPsdInfo(psd.c_str(), info), 0) << psd;
  const int w = info[0], h = info[1], depth = info[2];
  ASSERT_TRUE(depth == 8 || depth == 16) << psd;
  const std::vector<uint16_t> want = MagickRgb(reference, depth);
  ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * 3) << psd;
  const int rowLength = 3 * w + 5;
  for (int order : {1, 0}) {
    std::vector<unsigned char> out(static_cast<size_t>(h) * rowLength * (depth / 8), 0xEE);
    ASSERT_EQ(load_psd(order, psd.c_str(), info, rowLength, out.data()), h) << psd;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const int s = order > 0 ? c : 2 - c;
          const size_t at = static_cast<size_t>(y) * rowLength + 3 * x + s;
          const unsigned got = depth == 8 ? out[at] : reinterpret_cast<const uint16_t *>(out.data())[at];
          ASSERT_EQ(got, want[(static_cast<size_t>(y) * w + x) * 3 + c])
              << psd << " order " << order << " at " << x << "," << y << " channel " << c;
        }
      for (int k = 3 * w; k < rowLength; ++k) {
        const size_t at = static_cast<size_t>(y) * rowLength + k;
        const unsigned got = depth == 8 ? out[at] : reinterpret_cast<const uint16_t *>(out.data())[at];
        ASSERT_EQ(got, depth == 8 ? 0xEEu : 0xEEEEu) << "spare sample after row " << y;
      }
    }
  }
}

TEST(PsdTest, RealDocumentsMatchImageMagick) {
  VANTELO_REQUIRE_DATA("psd/pillow/hopper.psd");
  VANTELO_REQUIRE_DATA("metadata/exiftool/Photoshop.psd");
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  struct Case {
    const char *path;
    int width, height, dpi;
  };
  for (const Case &c : {Case{"psd/pillow/hopper.psd", 128, 128, 96}, Case{"metadata/exiftool/Photoshop.psd", 8, 8, 72}}) {
    const std::string path = vantelo_test::DataPath(c.path);
    int info[72] = {};
    info[8] = -7;
    const int rc = getPsdInfo(path.c_str(), info);
    ASSERT_GT(rc, 0) << c.path;
    EXPECT_EQ(rc, info[7]);
    EXPECT_EQ(info[0], c.width);
    EXPECT_EQ(info[1], c.height);
    EXPECT_EQ(info[2], 8);
    EXPECT_EQ(info[3], 3);
    EXPECT_EQ(info[4], c.dpi);
    EXPECT_EQ(info[5], c.dpi);

    // The EXIF resource starts with a TIFF header at the offset given in [8].
    const std::vector<unsigned char> file = ReadFile(path);
    ASSERT_GT(info[8], 0);
    ASSERT_LT(static_cast<size_t>(info[8]) + 4, file.size());
    const unsigned char *exif = file.data() + info[8];
    EXPECT_TRUE(std::memcmp(exif, "MM\0*", 4) == 0 || std::memcmp(exif, "II*\0", 4) == 0) << c.path;

    // The ICC profile: the size in [6] is what psd_profile copies, byte for byte what
    // ImageMagick extracts.
    ASSERT_GT(info[6], 0);
    std::vector<unsigned char> icc(static_cast<size_t>(info[6]));
    EXPECT_EQ(psd_profile(path.c_str(), icc.data()), info[6]);
    const std::string iccFile = Scratch(std::string("profile-") + std::to_string(c.width) + ".icc");
    ASSERT_EQ(RunTool({"convert", path + "[0]", "icc:" + iccFile}), 0);
    EXPECT_EQ(icc, ReadFile(iccFile)) << c.path;

    ExpectPixelsLikeMagick(path);
  }
}

TEST(PsdTest, ImageMagickDocumentsAtEightAndSixteenBits) {
  VANTELO_REQUIRE_DATA("psd/pillow/hopper.psd");
  VANTELO_REQUIRE_DATA("tiff/pillow/tiff_16bit_RGB.tiff");
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  // An 8-bit photo crop and a real 16-bit photo (samples not multiples of 257), run-length
  // coded and raw, and an RGBA document whose count table covers four channels. The merged
  // planes of the RGBA document hold the source's colours unblended; ImageMagick blends them
  // when it reads the document back, so that case is compared with the source image.
  const std::string src8 = Scratch("src8.png");
  ASSERT_EQ(RunTool({"convert", vantelo_test::DataPath("psd/pillow/hopper.psd") + "[0]", "-crop", "41x29+10+20",
                 "+repage", src8}),
            0);
  const std::string src16 = vantelo_test::DataPath("tiff/pillow/tiff_16bit_RGB.tiff");
  struct Case {
    std::string src, name;
    std::vector<std::string> opts;
    int depth, channels;
    bool compareWithSource = false;
  };
  const std::vector<Case> cases = {
      {src8, "im8rle.psd", {"-depth", "8", "-compress", "RLE"}, 8, 3},
      {src8, "im8raw.psd", {"-depth", "8", "-compress", "None"}, 8, 3},
      {src16, "im16rle.psd", {"-depth", "16", "-compress", "RLE"}, 16, 3},
      {src16, "im16raw.psd", {"-depth", "16", "-compress", "None"}, 16, 3},
      {src8, "im8rgba.psd", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel", "-depth", "8",
                             "-compress", "RLE"}, 8, 4, true},
  };
  for (const Case &c : cases) {
    const std::string out = Scratch(c.name);
    std::vector<std::string> argv = {"convert", c.src};
    argv.insert(argv.end(), c.opts.begin(), c.opts.end());
    argv.push_back(out);
    ASSERT_EQ(RunTool(argv), 0) << c.name;
    int info[72] = {};
    ASSERT_GE(getPsdInfo(out.c_str(), info), 0) << c.name;
    EXPECT_EQ(info[2], c.depth) << c.name;
    EXPECT_EQ(info[3], c.channels) << c.name;
    ExpectPixelsLikeMagick(out, c.compareWithSource ? c.src : "");
  }
}

// The position and value of the compression word of a document described by getPsdInfo.
int CompressionOf(const std::string &path, const int *info) {
  const std::vector<unsigned char> b = ReadFile(path);
  size_t at = static_cast<size_t>(info[7]);
  uint64_t len = 0;
  const size_t width = info[10] == 64 ? 8 : 4;
  if (at + width > b.size()) return -1;
  for (size_t k = 0; k < width; ++k) len = len << 8 | b[at + k];
  at += width + len;
  return at + 2 <= b.size() ? (b[at] << 8 | b[at + 1]) : -1;
}

// Large documents (version 2) written by ImageMagick give the same pixels as the version-1
// document of the same image; getPsdInfo marks them in [10] and leaves [10] of a version-1
// document as the caller set it.
TEST(PsdTest, LargeDocumentsGiveThePixelsOfVersionOne) {
  VANTELO_REQUIRE_DATA("psd/pillow/hopper.psd");
  VANTELO_REQUIRE_DATA("tiff/pillow/tiff_16bit_RGB.tiff");
  if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string src8 = Scratch("psb-src8.png");
  ASSERT_EQ(RunTool({"convert", vantelo_test::DataPath("psd/pillow/hopper.psd") + "[0]", "-crop", "41x29+10+20",
                 "+repage", src8}),
            0);
  const std::string src16 = vantelo_test::DataPath("tiff/pillow/tiff_16bit_RGB.tiff");
  struct Case {
    std::string src;
    const char *depth, *compress;
    int compression;
  };
  const Case cases[] = {{src8, "8", "RLE", 1}, {src8, "8", "None", 0}, {src16, "16", "RLE", 1}, {src16, "16", "None", 0}};
  for (const Case &c : cases) {
    const std::string name = std::string("im") + c.depth + c.compress;
    SCOPED_TRACE(name);
    const std::string v1 = Scratch(name + ".psd"), v2 = Scratch(name + ".psb");
    ASSERT_EQ(RunTool({"convert", c.src, "-depth", c.depth, "-compress", c.compress, "PSD:" + v1}), 0);
    ASSERT_EQ(RunTool({"convert", c.src, "-depth", c.depth, "-compress", c.compress, "PSB:" + v2}), 0);
    const std::vector<unsigned char> head = ReadFile(v2);
    ASSERT_GE(head.size(), 6u);
    ASSERT_EQ(head[4] << 8 | head[5], 2) << "ImageMagick wrote no large document";

    int i1[72] = {}, i2[72] = {};
    i1[10] = 7;
    ASSERT_GE(getPsdInfo(v1.c_str(), i1), 0);
    ASSERT_GE(getPsdInfo(v2.c_str(), i2), 0);
    EXPECT_EQ(i1[10], 7);
    EXPECT_EQ(i2[10], 64);
    i1[10] = 0;
    for (int k : {0, 1, 2, 3}) EXPECT_EQ(i1[k], i2[k]) << "cell " << k;
    EXPECT_EQ(CompressionOf(v1, i1), c.compression);
    EXPECT_EQ(CompressionOf(v2, i2), c.compression);

    const int w = i2[0], h = i2[1], bytes = i2[2] / 8;
    for (int order : {1, 0}) {
      std::vector<unsigned char> a(static_cast<size_t>(w) * h * 3 * bytes, 0x11), b(a.size(), 0x22);
      ASSERT_EQ(load_psd(order, v1.c_str(), i1, 3 * w, a.data()), h);
      ASSERT_EQ(load_psd(order, v2.c_str(), i2, 3 * w, b.data()), h);
      EXPECT_TRUE(a == b) << "order " << order;
    }
    ExpectPixelsLikeMagick(v2, v1);
  }
}

// ---- Built documents: known answers --------------------------------------------------------

TEST(PsdTest, OrderRowLengthAndAlpha) {
  // 3 x 2 RGBA, run-length coded: the count table of all four channels is skipped and alpha is
  // not read; order 0 puts the file's red in sample 2, order 1 in sample 0.
  PsdDoc doc;
  doc.channels = 4;
  doc.compression = 1;
  doc.data = RlePlanes(3, 2, 4);
  const std::string path = WriteDoc("rgba.psd", doc);
  int info[72] = {};
  ASSERT_GE(getPsdInfo(path.c_str(), info), 0);
  for (int order : {0, 1}) {
    std::vector<unsigned char> out(2 * 14, 0xEE);
    ASSERT_EQ(load_psd(order, path.c_str(), info, 14, out.data()), 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(out[y * 14 + 3 * x + (order ? 0 : 2)], Sample(x, y, 0, 8));
        EXPECT_EQ(out[y * 14 + 3 * x + 1], Sample(x, y, 1, 8));
        EXPECT_EQ(out[y * 14 + 3 * x + (order ? 2 : 0)], Sample(x, y, 2, 8));
      }
      for (int k = 9; k < 14; ++k) EXPECT_EQ(out[y * 14 + k], 0xEE);
    }
  }

  // 16-bit raw planes: samples assembled from their big-endian bytes.
  PsdDoc d16;
  d16.depth = 16;
  d16.data = RawPlanes(3, 2, 3, 16);
  const std::string p16 = WriteDoc("raw16.psd", d16);
  ASSERT_GE(getPsdInfo(p16.c_str(), info), 0);
  std::vector<uint16_t> o16(2 * 9);
  ASSERT_EQ(load_psd(1, p16.c_str(), info, 9, o16.data()), 2);
  EXPECT_EQ(o16[9 + 3 * 2 + 1], Sample(2, 1, 1, 16));
}

TEST(PsdTest, ThirtyTwoBitDocumentsBecomeRgbe) {
  // 2 x 1 float planes: (1, 0.5, 0.25) and a pixel whose largest component is 1e-33.
  PsdDoc doc;
  doc.width = 2;
  doc.height = 1;
  doc.depth = 32;
  const float planes[3][2] = {{1.0f, 1e-33f}, {0.5f, 0.0f}, {0.25f, 0.0f}};
  for (const auto &plane : planes)
    for (float v : plane) {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      Put32(doc.data, u);
    }
  const std::string path = WriteDoc("float.psd", doc);
  int info[72] = {};
  ASSERT_GE(getPsdInfo(path.c_str(), info), 0);
  std::vector<unsigned char> rgbe(8, 0xEE);
  ASSERT_EQ(load_psd(1, path.c_str(), info, 0, rgbe.data()), 1);
  EXPECT_EQ(rgbe, (std::vector<unsigned char>{128, 0, 64, 0, 32, 0, 129, 0}));

  // Compressed 32-bit data is refused with the message naming the compression.
  doc.compression = 1;
  const std::string rle = WriteDoc("float-rle.psd", doc);
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_psd(1, rle.c_str(), info, 0, rgbe.data()), -2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("load_psd rle 1 not supported for 32-bit PSD"),
            std::string::npos);
}

TEST(PsdTest, HeaderChecks) {
  struct Case {
    const char *name;
    int version, channels, mode, depth, width;
    int info, load;  // getPsdInfo and load_psd results (load_psd with the file's header values)
  };
  const Case cases[] = {
      {"grey", 1, 3, 1, 8, 3, -3, 2},         {"cmyk", 1, 4, 4, 8, 3, -3, 2},
      {"two channels", 1, 2, 3, 8, 3, -3, -1}, {"one channel", 1, 1, 3, 8, 3, -3, -1},
      // A large document read with the widths of version 1 (cell [10] not 64) is refused.
      {"large document", 2, 3, 3, 8, 3, 0, -2}, {"version 3", 3, 3, 3, 8, 3, -2, -2},
      {"version 0", 0, 3, 3, 8, 3, -2, -2},    {"zero width", 1, 3, 3, 8, 0, -2, -1},
      {"depth 1", 1, 3, 3, 1, 3, 0, -1},
  };
  for (const Case &c : cases) {
    PsdDoc doc;
    doc.version = c.version;
    doc.channels = c.channels;
    doc.mode = c.mode;
    doc.depth = c.depth;
    doc.width = c.width;
    doc.data = RawPlanes(3, 2, c.channels, 8);
    const std::string path = WriteDoc("header.psd", doc);
    int info[72] = {};
    const int rc = getPsdInfo(path.c_str(), info);
    if (c.info == 0)
      EXPECT_GE(rc, 0) << c.name;
    else
      EXPECT_EQ(rc, c.info) << c.name;
    // load_psd given the header's values (as a caller that trusted them would pass).
    int given[72] = {};
    given[0] = c.width, given[1] = 2, given[2] = c.depth, given[3] = c.channels, given[7] = 26 + 4 + 4;
    std::vector<unsigned char> out(64, 0);
    const int lr = load_psd(1, path.c_str(), given, 9, out.data());
    if (c.load == 2)
      EXPECT_EQ(lr, 2) << c.name;
    else
      EXPECT_EQ(lr, c.load) << c.name;
  }
  int info[72] = {};
  EXPECT_EQ(getPsdInfo(Scratch("missing.psd").c_str(), info), -1);
  ASSERT_TRUE(WriteFile(Scratch("notpsd.psd"), {'G', 'I', 'F', '8', '9', 'a'}));
  EXPECT_EQ(getPsdInfo(Scratch("notpsd.psd").c_str(), info), -2);
  EXPECT_EQ(psd_profile(Scratch("notpsd.psd").c_str(), nullptr), -2);
}

TEST(PsdTest, ProfileSizeAndCopyUseTheSameResource) {
  // Two ICC resources, the second larger: the size reported and the bytes copied are both the
  // first one's, so a buffer of [6] bytes is enough.
  PsdDoc doc;
  doc.resources = {{1005, {0, 150, 0, 0, 0, 1, 0, 1, 0, 150, 0, 0, 0, 1, 0, 1}},
                   {1039, std::vector<unsigned char>(11, 0xA1)},
                   {1039, std::vector<unsigned char>(40, 0xB2)}};
  doc.data = RawPlanes(3, 2, 3, 8);
  const std::string path = WriteDoc("twoicc.psd", doc);
  int info[72] = {};
  ASSERT_GE(getPsdInfo(path.c_str(), info), 0);
  EXPECT_EQ(info[6], 11);
  EXPECT_EQ(info[4], 150);
  EXPECT_EQ(info[5], 150);
  std::vector<unsigned char> icc(static_cast<size_t>(info[6]));
  EXPECT_EQ(psd_profile(path.c_str(), icc.data()), 11);
  EXPECT_EQ(icc, std::vector<unsigned char>(11, 0xA1));

  // No profile: 0 and [6] keeps its value.
  doc.resources.clear();
  const std::string none = WriteDoc("noicc.psd", doc);
  int keep[72] = {};
  keep[6] = 1234;
  ASSERT_GE(getPsdInfo(none.c_str(), keep), 0);
  EXPECT_EQ(keep[6], 1234);
  EXPECT_EQ(psd_profile(none.c_str(), nullptr), 0);
}

// ---- Truncated and crafted files -----------------------------------------------------------

TEST(PsdTest, TruncatedFilesGiveErrors) {
  PsdDoc doc;
  doc.width = 5;
  doc.height = 4;
  doc.resources = {{1039, std::vector<unsigned char>(9, 7)}, {1058, {'M', 'M', 0, 42}}};
  doc.layers = std::vector<unsigned char>(6, 0);
  for (int version : {1, 2})
  for (int compression : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "version " << version);
    doc.version = version;
    doc.compression = compression;
    doc.data = compression ? RlePlanes(5, 4, 3, version == 2) : RawPlanes(5, 4, 3, 8);
    const std::vector<unsigned char> full = doc.Bytes();
    int info[72] = {};
    const std::string whole = WriteDoc("whole.psd", doc);
    ASSERT_GE(getPsdInfo(whole.c_str(), info), 0);
    EXPECT_EQ(info[10], version == 2 ? 64 : 0);
    {
      std::vector<unsigned char> out(4 * 15, 0);
      ASSERT_EQ(load_psd(1, whole.c_str(), info, 15, out.data()), 4);
      EXPECT_EQ(out[15 * 3 + 3 * 2 + 1], Sample(2, 3, 1, 8));
    }
    for (size_t len = 0; len < full.size(); ++len) {
      const std::string cut = Scratch("cut.psd");
      ASSERT_TRUE(WriteFile(cut, std::vector<unsigned char>(full.begin(), full.begin() + len)));
      int cinfo[72] = {};
      const int rc = getPsdInfo(cut.c_str(), cinfo);
      // A cut into raw planes or into the run-length count table leaves too little for the
      // pixels the header declares: refused before any caller allocates. (Packed rows cut short
      // are found by load_psd.)
      const size_t packedRows = 3 * 4 * (5 + 1);
      if (compression == 0 || len < full.size() - packedRows) EXPECT_LT(rc, 0) << "cut at " << len;
      std::vector<unsigned char> icc(9);
      EXPECT_LE(psd_profile(cut.c_str(), icc.data()), 9);
      // The pixels with the whole file's description: every cut, down to the last byte of the
      // image data, fails.
      std::vector<unsigned char> out(4 * 15, 0);
      EXPECT_LT(load_psd(1, cut.c_str(), info, 15, out.data()), 0) << "compression " << compression << " cut at " << len;
    }
  }
}

// A version-1 document whose version field was patched to 2 is read with the large widths: an
// error code, never a read outside the file or a buffer.
TEST(PsdTest, VersionOnePatchedToTwoEndsInAnError) {
  std::vector<std::vector<unsigned char>> files;
  for (int compression : {0, 1}) {
    PsdDoc doc;
    doc.width = 5;
    doc.height = 4;
    doc.compression = compression;
    doc.data = compression ? RlePlanes(5, 4, 3) : RawPlanes(5, 4, 3, 8);
    files.push_back(doc.Bytes());
    doc.layers = std::vector<unsigned char>(6, 0);
    files.push_back(doc.Bytes());
  }
  if (HaveConvert() && vantelo_test::HaveData("psd/pillow/hopper.psd")) {
    for (const char *compress : {"RLE", "None"}) {
      const std::string out = Scratch(std::string("patched-") + compress + ".psd");
      ASSERT_EQ(RunTool({"convert", vantelo_test::DataPath("psd/pillow/hopper.psd") + "[0]", "-compress", compress,
                     "PSD:" + out}),
                0);
      files.push_back(ReadFile(out));
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<unsigned char> b = files[i];
    b[5] = 2;
    const std::string path = Scratch("patched.psd");
    ASSERT_TRUE(WriteFile(path, b));
    int info[72] = {};
    const int rc = getPsdInfo(path.c_str(), info);
    // Whatever getPsdInfo says, load_psd given the large widths fails too.
    int given[72] = {};
    given[0] = 5, given[1] = 4, given[2] = 8, given[3] = 3, given[7] = rc >= 0 ? info[7] : 34, given[10] = 64;
    if (rc >= 0) std::memcpy(given, info, sizeof given);
    std::vector<unsigned char> out(static_cast<size_t>(given[0]) * given[1] * 3 * 2, 0);
    const int lr = load_psd(1, path.c_str(), given, 3 * given[0], out.data());
    EXPECT_TRUE(rc < 0 || lr < 0) << "file " << i << ": getPsdInfo " << rc << ", load_psd " << lr;
    EXPECT_LT(lr, 0) << "file " << i;
  }
}

// Declared sizes the file cannot hold are refused by getPsdInfo, before any caller allocates
// for them, and by load_psd before it allocates its plane buffer: raw planes must be present in
// full, a run-length count table must fit.
TEST(PsdTest, DeclaredSizesTheFileCannotHoldAreRefused) {
  struct Case {
    const char *name;
    int version, width, height, depth, compression;
  };
  const Case cases[] = {
      {"raw 8-bit", 1, 30000, 30000, 8, 0},     {"raw 16-bit", 1, 30000, 30000, 16, 0},
      {"run-length", 1, 30000, 30000, 8, 1},    {"raw 32-bit", 1, 30000, 30000, 32, 0},
      {"zip", 1, 30000, 30000, 8, 3},           {"large raw", 2, 300000, 300000, 16, 0},
      {"large run-length", 2, 300000, 300000, 8, 1}, {"one row short", 1, 40, 30, 8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PsdDoc doc;
    doc.version = c.version;
    doc.width = c.width;
    doc.height = c.height;
    doc.depth = c.depth;
    doc.compression = c.compression;
    // About a kilobyte of data: what a hostile file carries, or all rows but one.
    doc.data = c.width == 40 ? RawPlanes(40, 29, 3, 8) : std::vector<unsigned char>(1000, 0x81);
    const std::string path = WriteDoc("declared.psd", doc);
    int info[72] = {};
    EXPECT_EQ(getPsdInfo(path.c_str(), info), -2);
    // load_psd given the declaration: it refuses before taking memory. In a child under an
    // address-space limit far below the declared size, so an allocation would show as a
    // failure to return, not as a slow test.
    int given[72] = {};
    given[0] = c.width, given[1] = c.height, given[2] = c.depth, given[3] = 3, given[7] = 34;
    given[10] = c.version == 2 ? 64 : 0;
    const auto load = [&] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = rlim_t(1) << 30;
      setrlimit(RLIMIT_AS, &limit);
#endif
      // The output is never written when the file is refused; a small stand-in shows any write.
      static unsigned char out[16];
      std::exit(load_psd(1, path.c_str(), given, 3 * c.width, out) < 0 ? 0 : 1);
    };
    EXPECT_EXIT(load(), ::testing::ExitedWithCode(0), "");
  }
}

TEST(PsdTest, CraftedSizesAreRefused) {
  int info[72] = {};
  std::vector<unsigned char> out(64, 0);
  {
    // A resource claiming more bytes than its section holds.
    PsdDoc doc;
    doc.resources = {{1039, std::vector<unsigned char>(4, 1)}};
    doc.data = RawPlanes(3, 2, 3, 8);
    std::vector<unsigned char> b = doc.Bytes();
    b[26 + 4 + 4 + 4 + 2 + 2] = 0x7F;  // size 0x7F000004
    ASSERT_TRUE(WriteFile(Scratch("bigres.psd"), b));
    EXPECT_EQ(getPsdInfo(Scratch("bigres.psd").c_str(), info), -2);
    EXPECT_EQ(psd_profile(Scratch("bigres.psd").c_str(), out.data()), -2);
  }
  {
    // A resource section longer than the file, and a huge width.
    PsdDoc doc;
    doc.resourceLength = 1 << 30;
    ASSERT_TRUE(WriteFile(Scratch("biglen.psd"), doc.Bytes()));
    EXPECT_EQ(getPsdInfo(Scratch("biglen.psd").c_str(), info), -2);
    PsdDoc wide;
    wide.width = 0x7FFFFFFF;
    ASSERT_TRUE(WriteFile(Scratch("wide.psd"), wide.Bytes()));
    EXPECT_EQ(getPsdInfo(Scratch("wide.psd").c_str(), info), -2);
  }
  {
    // Run-length data: a count table larger than the file, packed data that ends before the
    // planes are full, and ZIP compression, which cannot be read as pixels.
    PsdDoc doc;
    doc.compression = 1;
    doc.data = RlePlanes(3, 2, 3);
    const std::string ok = WriteDoc("rle.psd", doc);
    ASSERT_GE(getPsdInfo(ok.c_str(), info), 0);
    ASSERT_EQ(load_psd(1, ok.c_str(), info, 9, out.data()), 2);

    int many[72];
    std::memcpy(many, info, sizeof many);
    many[3] = 56;
    EXPECT_EQ(load_psd(1, ok.c_str(), many, 9, out.data()), -1);

    PsdDoc shortRle = doc;
    shortRle.data.resize(shortRle.data.size() - 5);
    const std::string sr = WriteDoc("shortrle.psd", shortRle);
    EXPECT_EQ(load_psd(1, sr.c_str(), info, 9, out.data()), -2);

    PsdDoc zip = doc;
    zip.compression = 3;
    const std::string z = WriteDoc("zip.psd", zip);
    EXPECT_EQ(load_psd(1, z.c_str(), info, 9, out.data()), -2);

    // A row length below 3 x width would make rows overlap: refused.
    EXPECT_EQ(load_psd(1, ok.c_str(), info, 8, out.data()), -1);
    // A layer-section offset outside the file: the seek message and -1.
    int far[72];
    std::memcpy(far, info, sizeof far);
    far[7] = 1 << 30;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_psd(1, ok.c_str(), far, 9, out.data()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("load_psd fseek 1073741824 failed"), std::string::npos);
  }
}

TEST(PsdTest, PackBitsRuns) {
  struct Case {
    std::vector<unsigned char> in;
    size_t size;
    bool ok;
    std::vector<unsigned char> out;
    size_t used;
  };
  const std::vector<Case> cases = {
      {{0x80, 0x00, 0x41}, 1, true, {0x41}, 3},                 // -128 skipped, 0 copies one byte
      {{0xFE, 0x33}, 3, true, {0x33, 0x33, 0x33}, 2},           // -2 repeats three times
      {{0x02, 1, 2, 3, 0xFF, 9}, 5, true, {1, 2, 3, 9, 9}, 6},  // literal then repeat
      {{0xFD, 7}, 2, true, {7, 7}, 2},                          // a run longer than the plane is cut
      {{0x03, 1, 2}, 4, false, {}, 0},                          // literal run past the input end
      {{0xFE}, 3, false, {}, 0},                                // repeat with no byte to repeat
      {{0x00, 5}, 2, false, {}, 0},                             // input ends before the plane is full
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    std::vector<unsigned char> dst(c.size, 0xEE);
    size_t used = 0;
    EXPECT_EQ(vl_psd_unpackbits(c.in.data(), c.in.size(), dst.data(), dst.size(), &used), c.ok) << "case " << i;
    if (c.ok) {
      EXPECT_EQ(dst, c.out) << "case " << i;
      EXPECT_EQ(used, c.used) << "case " << i;
    }
  }
}

TEST(PsdTest, FloatByteOrders) {
  const unsigned char be[4] = {0x3F, 0x80, 0x00, 0x00};
  EXPECT_EQ(morder2float(be), 1.0f);
  const unsigned char be2[4] = {0xC0, 0x49, 0x0F, 0xDB};
  EXPECT_FLOAT_EQ(morder2float(be2), -3.14159274f);

  const std::string path = Scratch("floats.bin");
  ASSERT_TRUE(WriteFile(path, {0x00, 0x00, 0x80, 0x3F, 0x3F, 0x80, 0x00, 0x00}));
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(readfloat(0x4949, f), 1.0f);
  EXPECT_EQ(readfloat(0x4D4D, f), 1.0f);
  std::fclose(f);
}

}  // namespace
