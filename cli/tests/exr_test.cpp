// OpenEXR files as row-planar RGBE images, checked against OpenEXR's own tools and an
// independent reader built on OpenEXR's general (non-RGBA) interface; and half floats.
#include "cli_test_util.h"
#include "half.h"
#include "vantelo-exr.h"

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

using clitest::ScratchFolder;

namespace {

// ---- half floats ----

float FromBits(uint32_t b) {
  // Copying the bytes reinterprets the bits without breaking the aliasing rules, which a pointer
  // cast would.
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// The table holds the edges of the format. 65504 is the largest finite half, and 65520 lies midway
// to 65536, so the tie goes to infinity. 2^-25 is half of the smallest subnormal and ties to the
// even 0, while 3 * 2^-25 is one and a half of it and ties to the even 2. 2^-14 is the smallest
// normal half.
TEST(HalfFloat, KnownAnswers) {
  struct Case {
    float f;
    unsigned short h;
  } cases[] = {
      {1.0f, 0x3C00},           {65504.0f, 0x7BFF},          {65520.0f, 0x7C00},
      {std::ldexp(1.0f, -25), 0}, {3 * std::ldexp(1.0f, -25), 0x0002}, {-0.0f, 0x8000},
      {0.0f, 0},                {-2.0f, 0xC000},             {std::ldexp(1.0f, -14), 0x0400},
      {std::numeric_limits<float>::infinity(), 0x7C00},      {1e30f, 0x7C00},
  };
  for (const Case &c : cases) EXPECT_EQ(floatToHalf(c.f), c.h) << c.f;
  // Only the class is fixed for a NaN: exponent bits all set and a mantissa that is not zero,
  // since a zero mantissa would mean infinity.
  const unsigned short nan = floatToHalf(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan & 0x7C00, 0x7C00);
  EXPECT_NE(nan & 0x03FF, 0);
  // A NaN whose payload lies only in the low bits stays a NaN.
  EXPECT_NE(floatToHalf(FromBits(0x7F800001u)) & 0x03FF, 0);
}

// Every sampled float converts as OpenEXR's own half type converts it (round to nearest even).
TEST(HalfFloat, MatchesImathAcrossTheFloatRange) {
  long mismatches = 0;
  // The 64-bit counter lets the loop end; a 32-bit one would wrap before it passed the limit. The
  // odd step makes the low mantissa bits run through all their patterns, over about 4.2 million
  // samples.
  for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 1021) {
    const float f = FromBits(uint32_t(b));
    const unsigned short ours = floatToHalf(f);
    const unsigned short theirs = half(f).bits();
    // The payload of a NaN may differ between the two conversions, so only being a NaN is
    // compared.
    if (std::isnan(f)) {
      if ((ours & 0x7C00) != 0x7C00 || (ours & 0x03FF) == 0) ++mismatches;
    } else if (ours != theirs) {
      // The first four mismatches are printed and the rest only counted, which keeps a broken
      // conversion from flooding the log.
      if (++mismatches < 5) ADD_FAILURE() << std::hex << b << ": " << ours << " vs " << theirs;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Every rounding boundary between two neighbouring halves, on both sides.
  for (unsigned h = 0; h < 0x7BFF; h += 7) {
    half lo, hi;
    lo.setBits((unsigned short)h);
    hi.setBits((unsigned short)(h + 1));
    // A half has 11 significant bits and the midpoint needs one more, well within the 24 of a
    // float.
    const float mid = (float(lo) + float(hi)) / 2;  // exact in float
    for (float f : {std::nextafter(mid, 0.0f), mid, std::nextafter(mid, 1e9f)})
      ASSERT_EQ(floatToHalf(f), half(f).bits()) << f;
  }
}

// ---- an independent reader ----

struct Image {
  // Each channel holds width * height values, row after row from the top left of the data window.
  int width = 0, height = 0;
  std::vector<half> r, g, b;
};

// R, G and B (or Y into all three) as halves through OpenEXR's general interface.
Image ReadIndependently(const std::string &path) {
  Imf::InputFile in(path.c_str());
  // Both corners of the window belong to it, hence the + 1 in the sizes.
  const Imath::Box2i dw = in.header().dataWindow();
  Image im;
  im.width = dw.max.x - dw.min.x + 1;
  im.height = dw.max.y - dw.min.y + 1;
  const size_t n = size_t(im.width) * im.height;
  im.r.assign(n, half(0.0f));
  im.g.assign(n, half(0.0f));
  im.b.assign(n, half(0.0f));
  // Y counts only when there is no R, so a file that holds both is read as colour.
  const bool luminance = in.header().channels().findChannel("R") == nullptr &&
                         in.header().channels().findChannel("Y") != nullptr;
  Imf::FrameBuffer fb;
  const size_t xs = sizeof(half), ys = sizeof(half) * im.width;
  // OpenEXR finds a pixel at base + x * xs + y * ys with the file's own coordinates, so the base
  // is moved back by the window's origin. For a window 2 wide that starts at (10, 20) this is 10 +
  // 20 * 2 = 50 halves.
  auto base = [&](std::vector<half> &v) { return (char *)(v.data() - dw.min.x - size_t(dw.min.y) * im.width); };
  if (luminance) {
    fb.insert("Y", Imf::Slice(Imf::HALF, base(im.r), xs, ys));
  } else {
    fb.insert("R", Imf::Slice(Imf::HALF, base(im.r), xs, ys));
    fb.insert("G", Imf::Slice(Imf::HALF, base(im.g), xs, ys));
    fb.insert("B", Imf::Slice(Imf::HALF, base(im.b), xs, ys));
  }
  in.setFrameBuffer(fb);
  in.readPixels(dw.min.y, dw.max.y);
  if (luminance) im.g = im.b = im.r;
  return im;
}

float Clean(half h) {
  const float v = h;
  // Written as a negated comparison so that a NaN, for which every ordering test is false, becomes
  // 0 along with the negative values.
  if (!(v > 0.0f)) return 0.0f;
  return std::isinf(v) ? 65504.0f : v;
}

// Checks one row-planar RGBE image against the values it was made from: each channel c is
// m 2^(E-136) <= c < (m+1) 2^(E-136) with E the exponent of the largest channel, black below
// 1e-32; and the luminance statistics. Returns the number of pixels that differ.
long CheckAgainst(const Image &im, const std::vector<unsigned char> &rgbe, const float pixDim[3]) {
  long bad = 0;
  // minL starts above any luminance the cleaned halves can give, the largest being about 65504.
  double maxL = 0, minL = 1e8, sumL = 0;
  for (int j = 0; j < im.height; ++j) {
    // A row takes 4 * width bytes: all its R mantissas, then all G, all B and all exponents.
    const unsigned char *row = rgbe.data() + size_t(j) * im.width * 4;
    for (int i = 0; i < im.width; ++i) {
      const size_t k = size_t(j) * im.width + i;
      const float c[3] = {Clean(im.r[k]), Clean(im.g[k]), Clean(im.b[k])};
      const double L = 0.3 * c[0] + 0.6 * c[1] + 0.1 * c[2];
      maxL = std::max(maxL, L);
      // Black pixels are left out of the minimum but still count in the mean.
      if (L > 0 && L < minL) minL = L;
      sumL += L;
      const float v = std::max(c[0], std::max(c[1], c[2]));
      const int E = row[3 * im.width + i];
      bool ok;
      if (v <= 1e-32f) {
        ok = E == 0 && row[i] == 0 && row[im.width + i] == 0 && row[2 * im.width + i] == 0;
      } else {
        // For v = 1 this demands E = 129, as 2^0 <= 1 < 2^1. One mantissa step is then 2^-7, and m
        // = 128 gives exactly 1.
        ok = std::ldexp(1.0, E - 129) <= v && v < std::ldexp(1.0, E - 128);
        const double unit = std::ldexp(1.0, E - 136);
        for (int ch = 0; ch < 3; ++ch) {
          const int m = row[ch * im.width + i];
          // The range is open only at the top, so the mantissa must be cut down and not rounded: a
          // channel worth 127.9 steps has to be stored as 127.
          ok = ok && m * unit <= c[ch] && c[ch] < (m + 1) * unit;
        }
      }
      // bad grows only for a pixel that fails, and the first three are printed.
      if (!ok && ++bad < 4)
        ADD_FAILURE() << "pixel " << i << "," << j << ": " << c[0] << " " << c[1] << " " << c[2] << " -> "
                      << int(row[i]) << " " << int(row[im.width + i]) << " " << int(row[2 * im.width + i]) << " "
                      << E;
    }
  }
  // pixDim holds the minimum, maximum and mean luminance, each times 256. The mean gets a wider
  // tolerance because its sum gathers rounding over all pixels.
  EXPECT_NEAR(pixDim[0], 256 * minL, 256 * minL * 1e-6);
  EXPECT_NEAR(pixDim[1], 256 * maxL, 256 * maxL * 1e-6);
  EXPECT_NEAR(pixDim[2], 256 * sumL / (double(im.width) * im.height), 256 * sumL / (double(im.width) * im.height) * 1e-5);
  return bad;
}

// Width and height as exrheader prints the data window.
bool ExrheaderSize(const std::string &path, int *w, int *h, std::string *text = nullptr) {
  // The folder only receives the captured output of exrheader and goes when the function returns.
  ScratchFolder dir;
  const clitest::Run r = clitest::RunIn(dir.path(), "/usr/bin/exrheader", {path});
  // Filled before the checks, so that a caller can show the tool's output when this returns false;
  // w and h are written only on success.
  if (text) *text = r.out;
  const size_t at = r.out.find("dataWindow (type box2i): ");
  if (r.status != 0 || at == std::string::npos) return false;
  int x0, y0, x1, y1;
  if (std::sscanf(r.out.c_str() + at, "dataWindow (type box2i): (%d %d) - (%d %d)", &x0, &y0, &x1, &y1) != 4) return false;
  *w = x1 - x0 + 1;
  *h = y1 - y0 + 1;
  return true;
}

// Quiet calls: the wrapper's trace lines go to standard output.
template <class F>
// The wrapper's traces go to standard error; standard output stays empty.
std::string Traced(F f) {
  // f runs with both streams captured. The flushes push buffered text into the capture before it
  // is read; without them it could turn up in a later one.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  fflush(stdout);
  fflush(stderr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return err;
}

TEST(ExrRead, SharedHdrFilesMatchOpenExrsOwnReading) {
  const char *files[] = {"hdr/openexr-images/Cannon.exr", "hdr/openexr-images/Desk.exr",
                         "hdr/openexr-images/GrayRampsHorizontal.exr", "hdr/blender-studiolights/sunset.exr",
                         "hdr/blender-studiolights/interior.exr"};
  if (access("/usr/bin/exrheader", X_OK) != 0) GTEST_SKIP() << "exrheader not installed";
  for (const char *rel : files) {
    VANTELO_REQUIRE_DATA(rel);
    const std::string path = vantelo_test::DataPath(rel);
    int info[2] = {0, 0}, w = 0, h = 0;
    ASSERT_TRUE(ExrheaderSize(path, &w, &h)) << rel;
    // The result is carried out of the lambda and asserted here, because an ASSERT inside would
    // leave only the lambda and not the test.
    int dimResult = 0;
    // The trace is compared to the letter, trailing space included, so a change to the wrapper's
    // messages has to be made here too.
    EXPECT_EQ(Traced([&] { dimResult = vlexr_dim(path.c_str(), info); }), "apres OpenIn \n");
    ASSERT_EQ(dimResult, 32) << rel;
    EXPECT_EQ(info[0], w) << rel;
    EXPECT_EQ(info[1], h) << rel;

    // The filler differs from the zeros of a black pixel, so bytes the reader skips there are
    // noticed.
    std::vector<unsigned char> rgbe(size_t(w) * h * 4, 0xAB);
    float pixDim[3] = {0, 0, 0};
    int readResult = 0;
    const std::string trace = Traced([&] { readResult = vlexr_read_checked(path.c_str(), w, h, pixDim, rgbe.data()); });
    ASSERT_EQ(readResult, 1) << rel;
    EXPECT_EQ(trace, "apres OpenIn \nretour SetFrameBuffer 1\nretour Read 1\n");
    const Image im = ReadIndependently(path);
    EXPECT_EQ(CheckAgainst(im, rgbe, pixDim), 0) << rel;
  }
}

// A small RGBE image with normalised pixels (largest mantissa 128..255), black pixels, and
// exponents from 115 to 143 (values a half holds exactly).
std::vector<unsigned char> TestRgbe(int w, int h) {
  std::vector<unsigned char> rgbe(size_t(w) * h * 4);
  for (int j = 0; j < h; ++j) {
    unsigned char *row = rgbe.data() + size_t(j) * w * 4;
    for (int i = 0; i < w; ++i) {
      const int k = j * w + i;
      // One pixel in eleven is black, stored as four zero bytes, the one form the reader gives for
      // black.
      if (k % 11 == 5) {
        row[i] = row[w + i] = row[2 * w + i] = row[3 * w + i] = 0;
        continue;
      }
      // R is at least 128, which keeps each pixel normalised whatever G and B are; otherwise
      // reading would choose a smaller exponent and return other bytes. For k = 1 the pixel is
      // 165, 53, 91 with exponent 116.
      row[i] = (unsigned char)(128 + (k * 37) % 128);
      row[w + i] = (unsigned char)((k * 53) % 256 & (k % 3 ? 0xFF : 0x7F));
      row[2 * w + i] = (unsigned char)((k * 91) % 129);
      // With exponent 115 a mantissa step is 2^-21, above the smallest half of 2^-24, and with 143
      // the largest value is 255 * 128 = 32640, below 65504. Nothing is rounded on the way to the
      // file.
      row[3 * w + i] = (unsigned char)(115 + k % 29);
    }
  }
  return rgbe;
}

TEST(ExrSave, PassesExrheaderAndReadsBack) {
  if (access("/usr/bin/exrheader", X_OK) != 0) GTEST_SKIP() << "exrheader not installed";
  ScratchFolder dir;
  const int w = 37, h = 150;  // more rows than one band
  const std::vector<unsigned char> rgbe = TestRgbe(w, h);
  struct Case {
    int compType;
    const char *compression;
  } cases[] = {{3, "compression (type compression): zip, multi-scanline blocks\n"}, {4, "compression (type compression): piz\n"}};
  for (const Case &c : cases) {
    const std::string path = dir / ("out" + std::to_string(c.compType) + ".exr");
    int saved = 0;
    Traced([&] { saved = vlexr_save(path.c_str(), w, h, c.compType, rgbe.data()); });
    ASSERT_EQ(saved, 1);
    std::string header;
    int fw, fh;
    ASSERT_TRUE(ExrheaderSize(path, &fw, &fh, &header)) << header;
    EXPECT_EQ(fw, w);
    EXPECT_EQ(fh, h);
    EXPECT_NE(header.find(c.compression), std::string::npos) << header;
    // The word "compression" right after R shows that the list ends there, with no alpha or other
    // channel.
    EXPECT_NE(header.find("channels (type chlist):\n    B, 16-bit floating-point, sampling 1 1\n"
                          "    G, 16-bit floating-point, sampling 1 1\n    R, 16-bit floating-point, sampling 1 1\n"
                          "compression"),
              std::string::npos)
        << header;
    // The window names its last pixel, so 37 x 150 ends at (36 149).
    EXPECT_NE(header.find("displayWindow (type box2i): (0 0) - (36 149)"), std::string::npos);

    std::vector<unsigned char> back(rgbe.size(), 0xCD);
    float pixDim[3];
    int readResult = 0;
    Traced([&] { readResult = vlexr_read(path.c_str(), pixDim, back.data()); });
    ASSERT_EQ(readResult, 1);
    // Both compressions are lossless and the pixels fit a half exactly, so equality byte for byte
    // can be asked.
    EXPECT_EQ(back, rgbe);
  }
}

TEST(ExrSave, OnePixelOfOne) {
  ScratchFolder dir;
  const std::string path = dir / "one.exr";
  // 128 * 2^(129 - 136) = 1, so the pixel is white at 1.0. Its luminance 0.3 + 0.6 + 0.1 makes
  // minimum, maximum and mean all 256.
  const unsigned char one[4] = {128, 128, 128, 129};
  Traced([&] { ASSERT_EQ(vlexr_save(path.c_str(), 1, 1, 3, one), 1); });
  const Image im = ReadIndependently(path);
  EXPECT_EQ(float(im.r[0]), 1.0f);
  EXPECT_EQ(float(im.g[0]), 1.0f);
  EXPECT_EQ(float(im.b[0]), 1.0f);
  unsigned char back[4];
  float pixDim[3];
  Traced([&] { ASSERT_EQ(vlexr_read(path.c_str(), pixDim, back), 1); });
  EXPECT_EQ(std::vector<unsigned char>(back, back + 4), std::vector<unsigned char>(one, one + 4));
  EXPECT_FLOAT_EQ(pixDim[0], 256.0f);
  EXPECT_FLOAT_EQ(pixDim[1], 256.0f);
  EXPECT_FLOAT_EQ(pixDim[2], 256.0f);
}

// A file written by OpenEXR itself, with the given data window and float pixels.
void WriteFloatFile(const std::string &path, Imath::Box2i dw, const std::vector<float> &rgb) {
  // The display window stays at 64 x 64 whatever dw is, so a reader that took its size from the
  // wrong window would be caught.
  Imf::Header header(Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 63)), dw);
  for (const char *c : {"R", "G", "B"}) header.channels().insert(c, Imf::Channel(Imf::FLOAT));
  Imf::OutputFile out(path.c_str(), header);
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  Imf::FrameBuffer fb;
  const char *names[] = {"R", "G", "B"};
  // The pixels are interleaved, three floats each. The base starts at float c of the first pixel
  // and is moved back by the window's origin, as OpenEXR adds the absolute coordinates.
  for (int c = 0; c < 3; ++c)
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, (char *)(rgb.data() + c - 3 * (dw.min.x + size_t(dw.min.y) * w)),
                                   3 * sizeof(float), 3 * sizeof(float) * w));
  out.setFrameBuffer(fb);
  out.writePixels(h);
}

TEST(ExrRead, OutOfRangeChannelsAndOffsetWindow) {
  ScratchFolder dir;
  const std::string path = dir / "odd.exr";
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Four pixels in a window at (10, 20), 2 x 2.
  const std::vector<float> rgb = {-0.1f, 0.5f, 0.25f,   // a negative channel (real files have some)
                                  nan,   1.0f, 1.0f,    // not a number
                                  inf,   1.0f, 0.0f,    // infinity
                                  1e-33f, 1e-33f, 0.0f};  // far below the smallest half: black
  WriteFloatFile(path, Imath::Box2i(Imath::V2i(10, 20), Imath::V2i(11, 21)), rgb);
  int info[2];
  Traced([&] { ASSERT_EQ(vlexr_dim(path.c_str(), info), 32); });
  EXPECT_EQ(info[0], 2);
  EXPECT_EQ(info[1], 2);
  std::vector<unsigned char> rgbe(16, 0xEE);
  float pixDim[3];
  Traced([&] { ASSERT_EQ(vlexr_read(path.c_str(), pixDim, rgbe.data()), 1); });
  // Row 0: pixels (-0.1, .5, .25) and (NaN, 1, 1); row 1: (inf, 1, 0) and black.
  const unsigned char expected[16] = {0, 0, 128, 128, 64, 128, 128, 129,  // row 0: R R G G B B E E
                                      255, 0, 0, 0, 0, 0, 144, 0};        // row 1
  // In the first pixel 0.5 is the largest, so the exponent is 128 and a step 2^-8: G is 128 and B
  // 64. Infinity counts as 65504, with exponent 144 and a step of 256: R is cut from 255.875 to
  // 255, and the 1 beside it falls to 0.
  EXPECT_EQ(std::vector<unsigned char>(rgbe.begin(), rgbe.end()), std::vector<unsigned char>(expected, expected + 16));
  EXPECT_TRUE(std::isfinite(pixDim[1]));
  // The brightest pixel is the clamped infinity with G = 1; unclamped, it would make the maximum
  // and the mean infinite.
  EXPECT_FLOAT_EQ(pixDim[1], float(256 * 0.3 * 65504.0 + 256 * 0.6));
}

TEST(ExrRead, SizesAreChecked) {
  ScratchFolder dir;
  const std::string path = dir / "small.exr";
  const std::vector<unsigned char> rgbe = TestRgbe(8, 4);
  Traced([&] { ASSERT_EQ(vlexr_save(path.c_str(), 8, 4, 3, rgbe.data()), 1); });

  // A caller that allocated for another size gets nothing written.
  std::vector<unsigned char> buffer(4 * 4 * 4, 0x5A);
  float pixDim[3] = {-1, -1, -1};
  // The file is 8 x 4 and the buffer has room for 4 x 4, so the reader must refuse before it
  // writes a byte, the statistics included.
  Traced([&] { EXPECT_EQ(vlexr_read_checked(path.c_str(), 4, 4, pixDim, buffer.data()), -3); });
  EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0x5A));
  EXPECT_EQ(pixDim[0], -1);

  // A header whose data window claims 2000001 x 2000001 pixels.
  std::string bytes = clitest::ReadWhole(path);
  // The length is given because the text holds NULs, at which the plain constructor would stop: 11
  // bytes for the name and 6 for the type.
  const std::string key = std::string("dataWindow\0box2i\0", 17);
  const size_t at = bytes.find(key);
  ASSERT_NE(at, std::string::npos);
  const int32_t window[4] = {0, 0, 2000000, 2000000};
  // The 4 skips the attribute's size field, which stands between its type and its value. The four
  // integers are the smallest x and y, then the largest.
  std::memcpy(&bytes[at + key.size() + 4], window, sizeof window);
  const std::string huge = dir / "huge.exr";
  clitest::WriteFile(huge, bytes);
  int info[2] = {7, 7};
  int r = 1;
  Traced([&] { r = vlexr_dim(huge.c_str(), info); });
  EXPECT_LE(r, 0);
  // A refused header leaves the caller's sizes as they were.
  EXPECT_EQ(info[0], 7);
  Traced([&] { r = vlexr_read(huge.c_str(), pixDim, buffer.data()); });
  EXPECT_LE(r, 0);
  EXPECT_EQ(buffer, std::vector<unsigned char>(64, 0x5A));

  // Not OpenEXR at all, and no file.
  clitest::WriteFile(dir / "text.exr", "just text");
  EXPECT_EQ(vlexr_dim((dir / "text.exr").c_str(), info), 0);
  EXPECT_EQ(vlexr_read((dir / "none.exr").c_str(), pixDim, buffer.data()), 0);
  EXPECT_EQ(vlexr_dim(nullptr, info), 0);
}

TEST(ExrSave, FailuresLeaveNoFile) {
  ScratchFolder dir;
  const std::vector<unsigned char> rgbe = TestRgbe(64, 64);
  EXPECT_EQ(vlexr_save((dir / "x.exr").c_str(), 0, 4, 3, rgbe.data()), -1);
  EXPECT_EQ(vlexr_save((dir / "x.exr").c_str(), 4, 4, 3, nullptr), -1);
  // The sizes are refused before the pixels are touched, since rgbe holds only 64 x 64 of them.
  EXPECT_EQ(vlexr_save((dir / "x.exr").c_str(), 2000000, 2000000, 3, rgbe.data()), -3);
  EXPECT_EQ(vlexr_save((dir / "missing/x.exr").c_str(), 4, 4, 3, rgbe.data()), 0);
  EXPECT_EQ(access((dir / "x.exr").c_str(), F_OK), -1);

  // A disk that fills up while the file is written: the half-written file is removed.
  const std::string full = dir / "full.exr";
  // The limit and the ignored signal are set in a child process, as they would otherwise stay in
  // force for the tests that follow.
  const pid_t pid = fork();
  if (pid == 0) {
    // By default this signal ends the process at the limit; ignored, it lets the write fail with
    // an error that vlexr_save can report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {600, 600};
    setrlimit(RLIMIT_FSIZE, &lim);
    const int r = vlexr_save(full.c_str(), 64, 64, 3, rgbe.data());
    // _exit leaves without running exit handlers or flushing the stdio buffers copied from the
    // parent, which would print their text twice. Status 0 means that the save returned 0 as
    // expected.
    _exit(r == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal fails here too, because WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write failure is reported";
  EXPECT_EQ(access(full.c_str(), F_OK), -1);
}

}  // namespace
