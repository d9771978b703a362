// Float TIFF: what fp_save writes is read by libtiff, tiffinfo, tiffdump and ImageMagick with
// the same values and comes back through getTiffInfo and fp2rgbe; directory walking and the
// reader's refusals on crafted files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "buffers_testtools.h"
#include "testdata.h"
#include "vantelo-core.h"

// Log-luminance statistics of the tone-mapping library, which fp_save uses to normalise.
extern "C" int logMinMaxMoy(int iMax0, int jMax0, float *lutE, unsigned char *bufHDR, float *lumParam);

namespace {

using vl_testtools::ReadFile;
using vl_testtools::RunTool;
using vl_testtools::WriteFile;

std::string Scratch(const std::string &name) {
  static const std::string dir = vantelo_test::ScratchDir();
  return dir + "/" + name;
}

// A row-planar RGBE test image: normalised mantissas (largest >= 128) over a range of
// exponents, values above 1 included, and black pixels of four zero bytes.
std::vector<unsigned char> TestImage(int w, int h) {
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char *r = img.data() + 4 * static_cast<size_t>(w) * y;
      if ((x + y) % 7 == 3) continue;  // black
      const int i = y * w + x;
      r[x] = static_cast<unsigned char>(128 + (i * 37) % 128);
      r[w + x] = static_cast<unsigned char>((i * 53) % 256);
      r[2 * w + x] = static_cast<unsigned char>((i * 11) % (r[x] + 1));
      r[3 * w + x] = static_cast<unsigned char>(120 + (i % 14));  // 2^-16 .. 2^-3 per unit
    }
  return img;
}

float Decoded(const std::vector<unsigned char> &img, int w, int x, int y, int c) {
  const unsigned char *r = img.data() + 4 * static_cast<size_t>(w) * y;
  const int e = r[3 * w + x];
  return e == 0 ? 0.0f : static_cast<float>(r[c * w + x]) * std::ldexp(1.0f, e - 136);
}

// Pixels of a float RGB TIFF read by libtiff.
std::vector<float> LibtiffPixels(const std::string &path, int *w, int *h) {
  std::vector<float> px;
  TIFFSetWarningHandler(nullptr);
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return px;
  uint32_t tw = 0, th = 0;
  uint16_t spp = 0, bps = 0, fmt = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_SAMPLEFORMAT, &fmt);
  EXPECT_EQ(bps, 32);
  EXPECT_EQ(fmt, SAMPLEFORMAT_IEEEFP);
  *w = static_cast<int>(tw);
  *h = static_cast<int>(th);
  px.resize(static_cast<size_t>(tw) * th * spp);
  for (uint32_t y = 0; y < th; ++y)
    if (TIFFReadScanline(t, px.data() + static_cast<size_t>(y) * tw * spp, y, 0) < 0) px.clear();
  TIFFClose(t);
  return px;
}

TEST(FpTiffTest, WrittenFileReadsBackEverywhere) {
  const int w = 37, h = 23;
  const std::vector<unsigned char> img = TestImage(w, h);
  const std::string path = Scratch("float.tif");
  ASSERT_EQ(fp_save(path.c_str(), w, h, 0, img.data()), h);

  // libtiff: exactly mantissa x 2^(e - 136).
  int tw = 0, th = 0;
  const std::vector<float> px = LibtiffPixels(path, &tw, &th);
  ASSERT_EQ(tw, w);
  ASSERT_EQ(th, h);
  ASSERT_EQ(px.size(), static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(px[(y * w + x) * 3 + c], Decoded(img, w, x, y, c)) << x << "," << y;

  // tiffinfo and tiffdump accept it without a complaint.
  if (vl_testtools::Have("tiffinfo", "-h")) {
    std::string out, err;
    EXPECT_EQ(RunTool({"tiffinfo", path}, &out, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("Image Width: 37 Image Length: 23"), std::string::npos) << out;
    EXPECT_NE(out.find("Bits/Sample: 32"), std::string::npos);
    EXPECT_NE(out.find("Sample Format: IEEE floating point"), std::string::npos);
    EXPECT_NE(out.find("Samples/Pixel: 3"), std::string::npos);
    EXPECT_NE(out.find("Compression Scheme: None"), std::string::npos);
    EXPECT_EQ(RunTool({"tiffdump", path}, &out, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_NE(out.find("ImageWidth (256) LONG (4) 1<37>"), std::string::npos) << out;
  }

  // ImageMagick (16-bit quantum): the same values, clipped to 0..1.
  if (vl_testtools::Have("convert")) {
    const std::string raw = Scratch("float.rgb");
    ASSERT_EQ(RunTool({"convert", path, "-depth", "16", "-endian", "LSB", "rgb:" + raw}), 0);
    const std::vector<unsigned char> b = ReadFile(raw);
    ASSERT_EQ(b.size(), static_cast<size_t>(w) * h * 6);
    for (int i = 0; i < w * h * 3; ++i) {
      const float v = std::min(std::max(px[i], 0.0f), 1.0f);
      const int got = b[2 * i] | b[2 * i + 1] << 8;
      ASSERT_NEAR(got, v * 65535.0f, 1.0) << "sample " << i;
    }
  }

  // getTiffInfo and fp2rgbe: the same RGBE bytes, and the luminance statistics.
  int info[72] = {};
  ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
  EXPECT_EQ(info[0], w);
  EXPECT_EQ(info[1], h);
  EXPECT_EQ(info[2], 32);
  EXPECT_EQ(info[3], 3);
  EXPECT_EQ(info[5], 8);
  EXPECT_EQ(info[7], h);
  EXPECT_EQ(info[8], w * h * 12);
  EXPECT_EQ(info[9], 1);
  EXPECT_EQ(info[11], 1);
  EXPECT_EQ(info[12], 3);
  std::vector<unsigned char> back(img.size(), 0xEE);
  float mn = 0, mx = 0, mean = 0;
  ASSERT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, back.data()), 1);
  EXPECT_EQ(back, img);
  float smallest = 1e11f, largest = 0.0f;
  double sum = 0.0;
  for (int i = 0; i < w * h; ++i) {
    const float Y = 0.3f * px[3 * i] + 0.6f * px[3 * i + 1] + 0.1f * px[3 * i + 2];
    if (Y > 0.0f) smallest = std::min(smallest, Y);
    largest = std::max(largest, Y);
    sum += Y;
  }
  EXPECT_FLOAT_EQ(mn, smallest * 256.0f);
  EXPECT_FLOAT_EQ(mx, largest * 256.0f);
  EXPECT_NEAR(mean, sum * 256.0 / (w * h), 1e-4 * mean);
}

TEST(FpTiffTest, WidthAboveSixteenBits) {
  // Width and height are LONG entries: 70000 columns survive.
  const int w = 70000, h = 2;
  std::vector<unsigned char> img(4 * static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    img[4 * static_cast<size_t>(w) * y + w - 1] = 200;      // red of the last column
    img[4 * static_cast<size_t>(w) * y + 4 * w - 1] = 130;  // its exponent
  }
  const std::string path = Scratch("wide.tif");
  ASSERT_EQ(fp_save(path.c_str(), w, h, 0, img.data()), h);
  int info[72] = {};
  ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
  EXPECT_EQ(info[0], w);
  std::vector<unsigned char> back(img.size());
  float mn, mx, mean;
  ASSERT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, back.data()), 1);
  EXPECT_EQ(back, img);
  if (vl_testtools::Have("tiffinfo", "-h")) {
    std::string out;
    EXPECT_EQ(RunTool({"tiffinfo", path}, &out), 0);
    EXPECT_NE(out.find("Image Width: 70000 Image Length: 2"), std::string::npos) << out;
  }
}

TEST(FpTiffTest, NormalisingIsOneAffineMapFromTheDarkestPixel) {
  // Grey pixels (luminance = value) from 1/16 to 4 and one black pixel; normalised output is
  // max((v - lo) * s, 0) with lo the darkest non-black value, the same lo and s everywhere.
  const int w = 40, h = 3;
  std::vector<unsigned char> img(4 * w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 1; x < w; ++x) {
      unsigned char *r = img.data() + 4 * w * y;
      r[x] = r[w + x] = r[2 * w + x] = static_cast<unsigned char>(128 + 3 * x);
      r[3 * w + x] = static_cast<unsigned char>(125 + (x + y) % 6);
    }
  const std::string plain = Scratch("plain.tif"), norm = Scratch("norm.tif");
  ASSERT_EQ(fp_save(plain.c_str(), w, h, 0, img.data()), h);
  ASSERT_EQ(fp_save(norm.c_str(), w, h, 1, img.data()), h);
  int pw, ph, nw, nh;
  const std::vector<float> p = LibtiffPixels(plain, &pw, &ph), n = LibtiffPixels(norm, &nw, &nh);
  ASSERT_EQ(p.size(), n.size());
  ASSERT_FALSE(p.empty());
  float darkest = 1e30f;
  for (float v : p)
    if (v > 0.0f) darkest = std::min(darkest, v);
  // The darkest grey is the smallest luminance the statistics find.
  std::vector<float> lut(256);
  exp_lut_old(lut.data());
  float stats[6] = {};
  ASSERT_EQ(logMinMaxMoy(w, h, lut.data(), img.data(), stats), h);
  EXPECT_NEAR(std::exp(stats[0]), darkest, 1e-5 * darkest);
  // Scale from the brightest sample, whose normalised value is positive.
  size_t top = 0;
  for (size_t i = 0; i < p.size(); ++i)
    if (p[i] > p[top]) top = i;
  const double s = n[top] / (p[top] - darkest);
  ASSERT_GT(s, 0.0);
  for (size_t i = 0; i < p.size(); ++i) {
    const double want = p[i] == 0.0f ? 0.0 : std::max((p[i] - darkest) * s, 0.0);
    ASSERT_NEAR(n[i], want, 1e-4 * (1.0 + want)) << "sample " << i;
  }
  EXPECT_EQ(n[0], 0.0f);  // the black pixel stays black
}

// A little-endian TIFF built from directories of (tag, type, count, value) entries.
struct Ifd {
  std::vector<std::array<uint32_t, 4>> entries;
  uint32_t next = 0;
};
void Le16(std::vector<unsigned char> &b, size_t at, uint32_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Le32(std::vector<unsigned char> &b, size_t at, uint32_t v) {
  Le16(b, at, v & 0xFFFF);
  Le16(b, at + 2, v >> 16);
}
// Places each directory at the given offset; the file is `size` bytes long.
std::vector<unsigned char> BuildTiff(uint32_t first, const std::vector<std::pair<uint32_t, Ifd>> &dirs, size_t size) {
  std::vector<unsigned char> b(size, 0);
  b[0] = b[1] = 'I';
  Le16(b, 2, 42);
  Le32(b, 4, first);
  for (const auto &[off, ifd] : dirs) {
    Le16(b, off, static_cast<uint32_t>(ifd.entries.size()));
    size_t at = off + 2;
    for (const auto &e : ifd.entries) {
      Le16(b, at, e[0]);
      Le16(b, at + 2, e[1]);
      Le32(b, at + 4, e[2]);
      if (e[1] == 3 && e[2] <= 2)
        Le16(b, at + 8, e[3]);
      else
        Le32(b, at + 8, e[3]);
      at += 12;
    }
    Le32(b, at, ifd.next);
  }
  return b;
}

TEST(FpTiffTest, DirectoryWalkIsGuarded) {
  // A directory whose next offset points back at itself, then one pointing into another that
  // points back: both walks end, first values win.
  Ifd self;
  self.entries = {{256, 3, 1, 17}, {257, 4, 1, 9}, {282, 5, 1, 200}, {258, 3, 3, 300}};
  self.next = 100;
  std::vector<unsigned char> b = BuildTiff(100, {{100, self}}, 400);
  Le32(b, 200, 300);  // resolution 300 / 1
  Le32(b, 204, 1);
  Le16(b, 300, 32);
  ASSERT_TRUE(WriteFile(Scratch("loop.tif"), b));
  int info[72] = {};
  EXPECT_EQ(getTiffInfo(Scratch("loop.tif").c_str(), info), 2);
  EXPECT_EQ(info[0], 17);
  EXPECT_EQ(info[1], 9);
  EXPECT_EQ(info[2], 32);
  EXPECT_EQ(info[4], 300);

  Ifd a, c;
  a.entries = {{256, 4, 1, 5}};
  a.next = 200;
  c.entries = {{256, 4, 1, 6}, {257, 4, 1, 7}};
  c.next = 50;
  ASSERT_TRUE(WriteFile(Scratch("cycle.tif"), BuildTiff(50, {{50, a}, {200, c}}, 300)));
  int cinfo[72] = {};
  EXPECT_EQ(getTiffInfo(Scratch("cycle.tif").c_str(), cinfo), 2);
  EXPECT_EQ(cinfo[0], 5);
  EXPECT_EQ(cinfo[1], 7);

  // Offsets outside the file: a directory past the end, a rational and a bits-per-sample
  // array past the end, a next offset past the end, a directory cut by the end of the file.
  Ifd out;
  out.entries = {{282, 5, 1, 100000}, {258, 3, 3, 100000}, {277, 3, 1, 3}};
  out.next = 0xFFFFFFF0u;
  ASSERT_TRUE(WriteFile(Scratch("outside.tif"), BuildTiff(8, {{8, out}}, 64)));
  int oinfo[72] = {};
  EXPECT_EQ(getTiffInfo(Scratch("outside.tif").c_str(), oinfo), 2);
  EXPECT_EQ(oinfo[3], 3);
  EXPECT_EQ(oinfo[4], 0);
  EXPECT_EQ(oinfo[2], 0);
  ASSERT_TRUE(WriteFile(Scratch("nodir.tif"), BuildTiff(5000, {}, 16)));
  EXPECT_EQ(getTiffInfo(Scratch("nodir.tif").c_str(), oinfo), 2);
  std::vector<unsigned char> cut = BuildTiff(8, {{8, out}}, 64);
  cut.resize(8 + 2 + 12 + 5);  // the second entry is incomplete
  ASSERT_TRUE(WriteFile(Scratch("cut.tif"), cut));
  int kinfo[72] = {};
  EXPECT_EQ(getTiffInfo(Scratch("cut.tif").c_str(), kinfo), 2);
  EXPECT_EQ(kinfo[3], 0);

  // Byte order and magic.
  ASSERT_TRUE(WriteFile(Scratch("mm.tif"), {'M', 'M', 0, 42, 0, 0, 0, 8}));
  ASSERT_TRUE(WriteFile(Scratch("gif.tif"), {'G', 'I', 'F', '8'}));
  ASSERT_TRUE(WriteFile(Scratch("one.tif"), {'I'}));
  ASSERT_TRUE(WriteFile(Scratch("magic.tif"), {'I', 'I', 43, 0, 8, 0, 0, 0}));
  EXPECT_EQ(getTiffInfo(Scratch("mm.tif").c_str(), info), -3);
  EXPECT_EQ(getTiffInfo(Scratch("magic.tif").c_str(), info), -3);
  EXPECT_EQ(getTiffInfo(Scratch("gif.tif").c_str(), info), -2);
  EXPECT_EQ(getTiffInfo(Scratch("one.tif").c_str(), info), -2);
  EXPECT_EQ(getTiffInfo(Scratch("none.tif").c_str(), info), -1);
}

TEST(FpTiffTest, ReaderRefusesWhatItCannotRead) {
  const int w = 6, h = 4;
  const std::vector<unsigned char> img = TestImage(w, h);
  const std::string path = Scratch("small.tif");
  ASSERT_EQ(fp_save(path.c_str(), w, h, 0, img.data()), h);
  int good[72] = {};
  ASSERT_EQ(getTiffInfo(path.c_str(), good), 2);
  struct Case {
    const char *what;
    int cell, value, want;
  };
  for (const Case &c : {Case{"height 0", 1, 0, -3}, Case{"negative width", 0, -6, -3},
                        Case{"LZW", 11, 5, -2}, Case{"16 bits", 2, 16, -2}, Case{"several strips", 7, 2, -2},
                        Case{"planar", 9, 2, -2}, Case{"integer samples", 12, 1, -2},
                        Case{"data past the end", 5, 200, -2}}) {
    int info[72];
    std::memcpy(info, good, sizeof info);
    info[c.cell] = c.value;
    std::vector<unsigned char> out(4 * w * 5, 0xEE);
    float mn = -1, mx = -1, mean = -1;
    EXPECT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, out.data()), c.want) << c.what;
    EXPECT_EQ(out, std::vector<unsigned char>(4 * w * 5, 0xEE)) << c.what;
  }
  // A size whose byte count (2^30 x 2^30 pixels of four floats) is 2^64: refused as data past
  // the end before any row buffer is allocated.
  {
    int info[72];
    std::memcpy(info, good, sizeof info);
    info[0] = info[1] = 1 << 30;
    info[3] = 4;
    info[7] = 0;
    std::vector<unsigned char> out(16, 0xEE);
    float mn = -1, mx = -1, mean = -1;
    EXPECT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, out.data()), -2);
    EXPECT_EQ(out, std::vector<unsigned char>(16, 0xEE));
  }
  // A file cut inside its pixel data.
  std::vector<unsigned char> bytes = ReadFile(path);
  bytes.resize(100);
  ASSERT_TRUE(WriteFile(Scratch("cut.tif"), bytes));
  std::vector<unsigned char> cutOut(4 * w * h, 0xEE);
  float a, b, c;
  EXPECT_EQ(fp2rgbe(Scratch("cut.tif").c_str(), good, &a, &b, &c, cutOut.data()), -2);
  EXPECT_EQ(cutOut, std::vector<unsigned char>(4 * w * h, 0xEE));

  // Neither "II" nor "MM": -2 with the empty statistics.
  ASSERT_TRUE(WriteFile(Scratch("xx.tif"), std::vector<unsigned char>(400, 'X')));
  float mn = -1, mx = -1, mean = -1;
  std::vector<unsigned char> out(4 * w * h);
  EXPECT_EQ(fp2rgbe(Scratch("xx.tif").c_str(), good, &mn, &mx, &mean, out.data()), -2);
  EXPECT_EQ(mn, 2.56e13f);
  EXPECT_EQ(mx, 0.0f);
  EXPECT_EQ(fp2rgbe(Scratch("none.tif").c_str(), good, &mn, &mx, &mean, out.data()), -1);
}

TEST(FpTiffTest, RealOneChannelFloatFile) {
  VANTELO_REQUIRE_DATA("tiff/pillow/10ct_32bit_128.tiff");
  const std::string path = vantelo_test::DataPath("tiff/pillow/10ct_32bit_128.tiff");
  int info[72] = {};
  ASSERT_EQ(getTiffInfo(path.c_str(), info), 2);
  EXPECT_EQ(info[0], 128);
  EXPECT_EQ(info[1], 128);
  EXPECT_EQ(info[2], 32);
  EXPECT_EQ(info[12], 3);
  std::vector<unsigned char> rgbe(4 * 128 * 128);
  float mn, mx, mean;
  ASSERT_EQ(fp2rgbe(path.c_str(), info, &mn, &mx, &mean, rgbe.data()), 1);
  // Grey pixels: the three mantissas agree and decode to libtiff's value (negative ones are 0).
  TIFFSetWarningHandler(nullptr);
  TIFF *t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  std::vector<float> row(128);
  for (int y = 0; y < 128; ++y) {
    ASSERT_GE(TIFFReadScanline(t, row.data(), y, 0), 0);
    for (int x = 0; x < 128; ++x) {
      const unsigned char *r = rgbe.data() + 4 * 128 * y;
      ASSERT_EQ(r[x], r[128 + x]);
      ASSERT_EQ(r[x], r[256 + x]);
      const float v = r[384 + x] ? r[x] * std::ldexp(1.0f, r[384 + x] - 136) : 0.0f;
      const float want = std::max(row[x], 0.0f);
      ASSERT_NEAR(v, want, want / 128.0f + 1e-30f) << x << "," << y;
    }
  }
  TIFFClose(t);
}

TEST(FpTiffTest, WriterFailuresLeaveNoFile) {
  const std::vector<unsigned char> img = TestImage(64, 64);
  EXPECT_EQ(fp_save(Scratch("no/such/folder.tif").c_str(), 64, 64, 0, img.data()), -2);
  EXPECT_EQ(fp_save(Scratch("zero.tif").c_str(), 0, 64, 0, img.data()), -3);
  EXPECT_FALSE(vl_testtools::FileExists(Scratch("zero.tif")));
  EXPECT_EQ(fp_save(Scratch("huge.tif").c_str(), 40000, 40000, 0, img.data()), -3);  // past 4 GiB
  EXPECT_FALSE(vl_testtools::FileExists(Scratch("huge.tif")));

  // A write that fails part way (file size limit in a child process): -2 and the partial file
  // is removed.
  const std::string path = Scratch("limited.tif");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    const int rc = fp_save(path.c_str(), 64, 64, 0, img.data());
    _exit(rc == -2 && !vl_testtools::FileExists(path) ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
