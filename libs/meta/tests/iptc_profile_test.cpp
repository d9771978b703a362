// IPTC blocks read from files and extended by a keyword, colour-space names of ICC profiles
// (real ones from the shared photographs and made-up descriptions), and the RGBE luminance range.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exif_test_util.h"
#include "testdata.h"
#include "vantelo-meta.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length field is 16 bits, big-endian, behind a five-byte header, so data must stay under
// 65536 bytes for the header to describe it.
Bytes Dataset(int record, int number, const std::string &data) {
  Bytes d = {0x1C, static_cast<uint8_t>(record), static_cast<uint8_t>(number), static_cast<uint8_t>(data.size() >> 8),
             static_cast<uint8_t>(data.size())};
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Sizes the output for what the call may add: five header bytes plus the keyword, and seven more
// for the version dataset that an empty block gains. Sixteen guard bytes of 0xEE follow; they are
// checked, then cut off. After a refusal the caller still gets a buffer of the full size, so it
// has to look at *result first.
Bytes AddKeyword(const Bytes &in, const std::string &keyword, int *result) {
  Bytes out(in.size() + 5 + keyword.size() + (in.empty() ? 7 : 0) + 16, 0xEE);
  *result = add_iptc_keyword(static_cast<int>(in.size()), in.data(), static_cast<int>(keyword.size()),
                             reinterpret_cast<const unsigned char *>(keyword.data()), out.data());
  for (size_t k = out.size() - 16; k < out.size(); ++k) EXPECT_EQ(out[k], 0xEE) << "written past the block";
  out.resize(out.size() - 16);
  return out;
}

TEST(IptcTest, KeywordIntoAnEmptyBlock) {
  int at = 0;
  const Bytes out = AddKeyword({}, "abc", &at);
  // The result is the offset of the new keyword dataset: the seven-byte version dataset comes
  // first, so the keyword's marker stands at 7.
  EXPECT_EQ(at, 7);
  EXPECT_EQ(out, (Bytes{0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02, 0x1C, 0x02, 0x19, 0x00, 0x03, 'a', 'b', 'c'}));
}

// The three cases are fallbacks in order: behind the last 2:25 dataset, else behind the last
// dataset of record 2, else behind the first dataset whatever its record.
TEST(IptcTest, KeywordGoesBehindTheLastKeyword) {
  const Bytes version = Dataset(2, 0, std::string("\0\2", 2));
  const Bytes k1 = Dataset(2, 25, "sea"), k2 = Dataset(2, 25, "rock"), caption = Dataset(2, 120, "A caption");
  const Bytes envelope = Dataset(1, 90, "\x1b%G");
  struct Case {
    const char *name;
    Bytes in, expected;
  } cases[] = {
      {"after the second keyword", Cat({version, k1, k2, caption}),
       Cat({version, k1, k2, Dataset(2, 25, "dusk"), caption})},
      {"after the last record-2 dataset", Cat({envelope, version, caption}),
       Cat({envelope, version, caption, Dataset(2, 25, "dusk")})},
      {"after the first dataset", Cat({envelope, Dataset(1, 20, "x")}),
       Cat({envelope, Dataset(2, 25, "dusk"), Dataset(1, 20, "x")})},
  };
  for (const Case &c : cases) {
    int at = 0;
    EXPECT_EQ(AddKeyword(c.in, "dusk", &at), c.expected) << c.name;
    // At least one dataset precedes the keyword here, and a dataset is no shorter than its
    // five-byte header.
    EXPECT_GE(at, 5) << c.name;
  }
}

TEST(IptcTest, MalformedBlocksAreRefused) {
  Bytes runsPast = Cat({Dataset(2, 0, std::string("\0\2", 2)), Dataset(2, 25, "long")});
  runsPast[runsPast.size() - 5] = 0x40;  // the keyword claims 16 KB
  // Three bytes cannot hold a five-byte dataset header.
  const Bytes tooShort = {0x1C, 0x02, 0x19};
  for (const Bytes &in : {runsPast, tooShort}) {
    Bytes out(in.size() + 16, 0xEE);
    EXPECT_EQ(add_iptc_keyword(static_cast<int>(in.size()), in.data(), 3,
                               reinterpret_cast<const unsigned char *>("abc"), out.data()),
              -1);
    // A refusal leaves the output untouched, so nothing may be copied before the whole input has
    // been accepted.
    EXPECT_EQ(out, Bytes(in.size() + 16, 0xEE));
  }
  // A keyword longer than the 16-bit length field.
  const std::string huge(70000, 'k');
  Bytes out(70016, 0xEE);
  EXPECT_EQ(add_iptc_keyword(0, nullptr, static_cast<int>(huge.size()),
                             reinterpret_cast<const unsigned char *>(huge.data()), out.data()),
            -1);
}

// Arbitrary bytes, with dataset markers sown in, never make the keyword step write past the
// stated output length or read past the input (the sanitizer build checks the reads).
TEST(IptcTest, ArbitraryBlocksStayInBounds) {
  // The fixed seed makes each run produce the same blocks, so a failing round can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    const size_t n = next() % 40;
    Bytes in(n);
    for (uint8_t &b : in) b = static_cast<uint8_t>(next() >> 24);
    // The bound k + 3 <= n keeps all three sown bytes inside the block; blocks of fewer than three
    // bytes get none.
    for (size_t k = 0; k + 3 <= n; k += 1 + next() % 6)
      if (next() % 3 == 0) in[k] = 0x1C, in[k + 1] = 2, in[k + 2] = next() % 2 ? 25 : 0;
    Bytes exact(in.begin(), in.end());  // an allocation of exactly the input's length
    int at = 0;
    const Bytes out = AddKeyword(exact, "kw", &at);
    // Refused blocks are fine here, as AddKeyword has already checked their guard bytes.
    if (at < 0) continue;
    ASSERT_GE(at, 5);
    // The keyword may at most be appended, at offset n. With an empty input it follows the version
    // dataset, at 7.
    ASSERT_LE(at, static_cast<int>(n == 0 ? 7 : n));
    EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 7), (Bytes{0x1C, 2, 25, 0, 2, 'k', 'w'}));
  }
}

TEST(ProfileNameTest, ArbitraryProfilesStayInBounds) {
  uint32_t seed = 777;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 2000; ++round) {
    const size_t n = next() % 64;
    Bytes p(n);
    for (uint8_t &b : p) b = static_cast<uint8_t>(next() >> 24);
    if (n > 16 && next() % 2) {
      const size_t at = next() % (n - 16);
      // Eleven bytes cover the type, four zero bytes and the upper three bytes of the big-endian
      // text length. The lowest length byte stays random, so the claimed length is below 256 but
      // often more than the profile holds.
      std::memcpy(&p[at], "desc\0\0\0\0\0\0\0", 11);
    }
    char name[33] = {};
    const int r = get_profile_name(static_cast<int>(n), p.data(), name);
    // The result names the kind of profile: -1 for no description, 4 sRGB, 9 Adobe RGB, 12
    // ProPhoto RGB, 32 any other text.
    ASSERT_TRUE(r == -1 || r == 4 || r == 9 || r == 12 || r == 32) << r;
  }
}

TEST(IptcTest, ReadIptcFromAFile) {
  const std::string dir = vantelo_test::ScratchDir();
  // The block is 7 + 8 = 15 bytes at offset 100, and the trailing 't' makes the file 116 bytes
  // long. A read of 15 thus ends one byte before the end of the file, while a read of 16 reaches
  // it.
  const Bytes block = Cat({Dataset(2, 0, std::string("\0\2", 2)), Dataset(2, 25, "sea")});
  const Bytes file = Cat({Bytes(100, 'h'), block, Bytes{'t'}});
  const std::string path = dir + "/iptc.bin";
  ASSERT_TRUE(imageio_test::WriteBytes(path, file));
  const int len = static_cast<int>(block.size());

  Bytes got(block.size(), 0);
  EXPECT_EQ(read_iptc(path.c_str(), len, 100, got.data()), len);
  EXPECT_EQ(got, block);
  // The block reaching the end of the file exactly is not read (kept behaviour).
  Bytes untouched(block.size() + 1, 0x77);
  EXPECT_EQ(read_iptc(path.c_str(), len + 1, 100, untouched.data()), 0);
  EXPECT_EQ(untouched, Bytes(block.size() + 1, 0x77));
  // An offset far beyond the end of the file gives 0, like a block that does not fit, and not the
  // -1 of a file that cannot be opened.
  EXPECT_EQ(read_iptc(path.c_str(), len, 0x7fffff00, got.data()), 0);
  // Read, but not an IPTC block.
  EXPECT_EQ(read_iptc(path.c_str(), 8, 10, got.data()), -2);
  EXPECT_EQ(read_iptc((dir + "/missing").c_str(), len, 0, got.data()), -1);
  EXPECT_EQ(read_iptc(path.c_str(), -4, 0, got.data()), -1);
  const std::string empty = dir + "/empty";
  ASSERT_TRUE(imageio_test::WriteBytes(empty, {}));
  EXPECT_EQ(read_iptc(empty.c_str(), 1, 0, got.data()), -1);
  imageio_test::Shell("rm -rf " + imageio_test::Quote(dir));
}

// The ICC profile embedded in a shared photograph, as exiftool extracts it.
// A made-up profile: a 128-byte header and a version-2 description tag with the given text.
Bytes DescribedProfile(const std::string &text, const char *type = "desc") {
  // The eight bytes behind the header are the type and four zeros; the text length follows at 136
  // and the text at 140. The length counts the closing zero, so "sRGB" is stored as 5.
  Bytes p(128 + 8, 0);
  std::memcpy(p.data() + 128, type, 4);
  const uint32_t n = static_cast<uint32_t>(text.size() + 1);
  for (int k = 3; k >= 0; --k) p.push_back(static_cast<uint8_t>(n >> (8 * k)));
  p.insert(p.end(), text.begin(), text.end());
  p.push_back(0);
  p.insert(p.end(), 20, 0);
  return p;
}

TEST(ProfileNameTest, NamesOfRealAndMadeUpProfiles) {
  if (!imageio_test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  VANTELO_REQUIRE_DATA("metadata/exiftool/ExifTool.jpg");
  struct Case {
    const char *name;
    Bytes profile;
    int result;
    std::string text;
  } cases[] = {
      {"sRGB photo", exif_test::ProfileOf("metadata/exiftool/XMP.jpg"), 4, "sRGB"},
      {"Adobe RGB photo", exif_test::ProfileOf("metadata/exiftool/ExifTool.jpg"), 9, "Adobe RGB"},
      {"ProPhoto", DescribedProfile("Kodak ProPhoto RGB"), 12, "ProPhoto RGB"},
      {"other", DescribedProfile("Wide Gamut RGB of a monitor calibrated yesterday"), 32,
       "Wide Gamut RGB of a monitor cali"},
      {"short other", DescribedProfile("Grey"), 32, "Grey"},
      {"version 4", DescribedProfile("sRGB", "mluc"), -1, ""},
  };
  for (const Case &c : cases) {
    // ProfileOf returns an empty vector when exiftool fails, which would otherwise show up as a
    // wrong name.
    ASSERT_GT(c.profile.size(), 128u) << c.name;
    char name[33];
    // The filler shows whether the name gets terminated: "Grey" must end after four characters,
    // and the refused profile must still leave an empty name. The last byte is set to zero because
    // a 32-character name fills all the others.
    std::memset(name, 'z', sizeof name);
    name[32] = 0;
    EXPECT_EQ(get_profile_name(static_cast<int>(c.profile.size()), c.profile.data(), name), c.result) << c.name;
    EXPECT_EQ(std::string(name, strnlen(name, 32)), c.text) << c.name;
  }
  // A description cut off by the end of the profile reads nothing beyond it.
  Bytes cut = DescribedProfile("Adobe RGB (1998)");
  // This keeps the header, the 12 bytes before the text and "Adobe", while the length field still
  // says 17. Without " RGB" the name is no longer recognised, hence 32.
  cut.resize(128 + 12 + 5);
  char name[33] = {};
  EXPECT_EQ(get_profile_name(static_cast<int>(cut.size()), cut.data(), name), 32);
  EXPECT_EQ(std::string(name), "Adobe");
}

// One row-planar RGBE row of pixels given as {r, g, b, e}.
Bytes RgbeRow(const std::vector<std::array<uint8_t, 4>> &px) {
  const size_t w = px.size();
  Bytes row(4 * w);
  for (size_t i = 0; i < w; ++i)
    for (int c = 0; c < 4; ++c) row[c * w + i] = px[i][c];
  return row;
}

TEST(HdrRangeTest, MinimumMaximumAndMean) {
  float dim[3];
  const Bytes red = RgbeRow({{255, 0, 0, 129}});
  EXPECT_EQ(hdrMinMax(1, 1, red.data(), dim), 1);
  // A pixel scales by 2^(e - 128): grey 128 gives 128 at exponent 128 and 512 at 130. Red 255
  // weighs in at 53, doubled by exponent 129 to 106.
  EXPECT_FLOAT_EQ(dim[0], 106.0f);
  EXPECT_FLOAT_EQ(dim[1], 106.0f);
  EXPECT_FLOAT_EQ(dim[2], 106.0f);

  const Bytes black = RgbeRow({{10, 10, 10, 0}, {200, 200, 200, 0}});
  EXPECT_EQ(hdrMinMax(2, 1, black.data(), dim), 1);
  // Pixels with exponent 0 are skipped, whatever their colour. With none left the minimum keeps
  // its start value, 1e11 as a float, and so lies above the maximum.
  EXPECT_FLOAT_EQ(dim[0], 99999997952.0f);
  EXPECT_EQ(dim[1], 0.0f);
  EXPECT_EQ(dim[2], 0.0f);

  // Two rows: a pixel whose weighted sum shifts to 0 counts in the mean only.
  Bytes img = RgbeRow({{0, 1, 0, 200}, {128, 128, 128, 128}});
  const Bytes row2 = RgbeRow({{128, 128, 128, 130}, {0, 0, 0, 0}});
  // Planes are laid out per row, so a second row is appended whole.
  img.insert(img.end(), row2.begin(), row2.end());
  EXPECT_EQ(hdrMinMax(2, 2, img.data(), dim), 2);
  EXPECT_FLOAT_EQ(dim[0], 128.0f);
  EXPECT_FLOAT_EQ(dim[1], 512.0f);
  // The divisor is 3, not 4, because the pixel with exponent 0 is left out of the mean as well.
  EXPECT_FLOAT_EQ(dim[2], (0.0f + 128.0f + 512.0f) / 3.0f);
}

}  // namespace
