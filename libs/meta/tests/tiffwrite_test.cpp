// The TIFF writer: the file layout byte for byte where it is fixed, what tiffinfo, ImageMagick
// and exiftool read from its files, the choice of the settings packet, refused arguments and
// failed writes; and the two tools that work on existing files (entry lookup, profile update).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exif_test_util.h"
#include "testdata.h"
#include "vantelo-meta.h"

using namespace imageio_test;
using exif_test::Directory;
using exif_test::Entry;
using exif_test::Find;
using exif_test::Le16;
using exif_test::Le32;
using exif_test::Records;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the 72-int image record that buf2tif takes: width, height, samples per pixel and bits in
// slots 0 to 3, resolution in slot 4, the 16-to-8 flag in slot 7 and orientation in slot 10. Slot
// 6, the profile length, stays zero here because Write fills it from the profile it is given.
std::vector<int> Dims(int w, int h, int spp, int bits, int to8 = 0) {
  std::vector<int> d(72, 0);
  d[0] = w, d[1] = h, d[2] = spp, d[3] = bits, d[4] = 72, d[7] = to8, d[10] = 1;
  return d;
}

// Samples of `bytes` bytes each with distinct, reproducible values.
Bytes Samples(size_t count, int bytes) {
  Bytes b(count * bytes);
  // The k / 7 term breaks the 256-byte period that k * 37 alone would have: byte 0 is 0 while byte
  // 256 is 36. Data copied from a wrong offset is therefore unlikely to compare equal.
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>((k * 37 + k / 7) & 0xFF);
  return b;
}

// A written file together with its parsed first directory. The index operator takes a tag number,
// not a position, and gives null for an absent tag, which the tests use to show that an entry was
// not written.
struct Tiff {
  Bytes bytes;
  std::vector<Entry> ifd;
  const Entry *operator[](uint32_t tag) const { return Find(ifd, tag); }
};

Tiff Load(const std::string &path) {
  Tiff t;
  t.bytes = ReadBytes(path);
  // The directory offset sits in bytes 4 to 7, so a file shorter than the 8-byte header is left
  // with an empty directory and is not read past its end.
  if (t.bytes.size() >= 8) t.ifd = Directory(t.bytes, Le32(t.bytes, 4));
  return t;
}

class TiffWrite : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = vantelo_test::ScratchDir(); }
  void TearDown() override {
    // An empty name would mean that no folder was made, so the delete command is not run then.
    // GoogleTest calls TearDown after a failed ASSERT too, so files of a broken test are also
    // removed.
    if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
  }
  std::string Scratch(const std::string &name) const { return dir_ + "/" + name; }
  // Lists what the folder holds besides the named file. Tests expect an empty string, which proves
  // that a write left no temporary file behind.
  std::string Others(const std::string &keep) const { return exif_test::OtherFiles(dir_, keep); }
  std::string dir_;
};

// What tiffinfo finds wrong with a file (warnings and errors). Empty for a sound file.
std::string TiffinfoComplaints(const std::string &path) {
  int status = 0;
  // Standard error is merged into the captured output because the diagnostics have to be found in
  // the same text as the report.
  const Bytes out = Capture("tiffinfo -D " + Quote(path) + " 2>&1", &status);
  std::string complaints = status == 0 ? "" : "exit status " + std::to_string(status) + "\n";
  const std::string text(out.begin(), out.end());
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then becomes size + 1 and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Leaving out the first letter matches both the capitalised and the lower-case spelling of the
    // two words.
    if (line.find("arning") != std::string::npos || line.find("rror") != std::string::npos)
      complaints += line + "\n";
  }
  return complaints;
}

// Calls buf2tif with optional parts: an empty vector becomes a null pointer with length zero, and
// no Records means null EXIF and GPS buffers. The result is passed through unchanged; in these
// tests a success equals the image height and a refusal is negative.
int Write(const std::string &path, const Bytes &px, const std::vector<int> &dims, int bpr,
          const Records *r = nullptr, const Bytes &icc = {}, const Bytes &iptc = {}, int method = 0,
          const float *params = nullptr, const Bytes &xmp = {}) {
  std::vector<int> d = dims;
  // The profile length travels inside the dims array and not as an argument, so it is set on a
  // copy; whatever the caller had in slot 6 is overwritten.
  d[6] = static_cast<int>(icc.size());
  return buf2tif(px.data(), d.data(), bpr, icc.empty() ? nullptr : icc.data(), r ? r->exif : nullptr,
                 r ? r->gps : nullptr, static_cast<int>(iptc.size()), iptc.empty() ? nullptr : iptc.data(), method,
                 params, static_cast<int>(xmp.size()), xmp.empty() ? nullptr : xmp.data(), path.c_str());
}

// Pins the order header, strip, directory, data area. The strip takes 100 * 50 * 3 = 15000 bytes
// after the 8-byte header, so the directory starts at 15008. With 14 entries of 12 bytes, a 2-byte
// count and a 4-byte next offset, the data area starts at 15182.
TEST_F(TiffWrite, LayoutOfA100By50RgbaImage) {
  const Bytes px = Samples(100 * 50 * 4, 1);
  const std::string path = Scratch("rgba.tif");
  ASSERT_EQ(Write(path, px, Dims(100, 50, 4, 8), 400), 50);
  const Tiff t = Load(path);
  EXPECT_EQ(Le16(t.bytes, 0), 0x4949u);
  EXPECT_EQ(Le16(t.bytes, 2), 42u);
  EXPECT_EQ(Le32(t.bytes, 4), 15008u);
  std::vector<uint32_t> tags;
  for (const Entry &e : t.ifd) tags.push_back(e.tag);
  // Ascending tag order, as TIFF readers expect.
  EXPECT_EQ(tags, (std::vector<uint32_t>{256, 257, 258, 259, 262, 273, 274, 277, 278, 279, 282, 283, 284, 296}));
  EXPECT_EQ(t[279]->value, 15000u);
  EXPECT_EQ(t[273]->value, 8u);
  EXPECT_EQ(t[277]->value, 3u);
  EXPECT_EQ(t[262]->value, 2u);
  const uint32_t bpsAt = t[258]->value;
  EXPECT_EQ(t[258]->count, 3u);
  EXPECT_EQ(bpsAt, 15008u + 2 + 14 * 12 + 4);  // first item of the data area
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Le16(t.bytes, bpsAt + 2 * k), 8u);
  // Resolutions are stored as rationals over 1000, so 72 becomes 72000 / 1000.
  EXPECT_EQ(Le32(t.bytes, t[282]->value), 72000u);
  EXPECT_EQ(Le32(t.bytes, t[282]->value + 4), 1000u);
  // The data area holds three 2-byte depths and two 8-byte rationals, which makes the file 15182 +
  // 22 = 15204 bytes long.
  EXPECT_EQ(t.bytes.size(), bpsAt + 6 + 8 + 8u);
  // Input advances four bytes per pixel and output three: the alpha sample is dropped, not blended
  // into the colours.
  for (size_t p = 0; p < 5000; ++p)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(t.bytes[8 + 3 * p + c], px[4 * p + c]) << p;
}

TEST_F(TiffWrite, DepthsAndSampleCounts) {
  // One input format and the file expected from it. Two samples come out as one and four as three,
  // since alpha is not stored. The depth code 3216 takes 2-byte samples and yields 16-bit
  // floating-point output.
  struct Case {
    const char *name;
    int w, h, spp, bits, to8, inBytes;
    int padding;                          // extra input bytes per row (16-bit samples in the 16-to-8 mode)
    uint32_t sppOut, bpsOut, photometric;
    bool isFloat;
  } cases[] = {
      {"8-bit grey", 9, 7, 1, 8, 0, 1, 3, 1, 8, 1, false},
      {"16-bit grey and alpha", 9, 7, 2, 16, 0, 2, 2, 1, 16, 1, false},
      {"16-bit RGB", 9, 7, 3, 16, 0, 2, 0, 3, 16, 2, false},
      {"16-bit RGBA as 8-bit", 9, 7, 4, 8, 1, 2, 5, 3, 8, 2, false},
      {"32-bit float RGB", 9, 7, 3, 32, 0, 4, 4, 3, 32, 2, true},
      {"32-bit float grey", 9, 7, 1, 32, 0, 4, 0, 1, 32, 1, true},
      {"half floats", 9, 7, 3, 3216, 0, 2, 0, 3, 16, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Padding is counted in samples here: the grey and alpha case has 9 * 2 + 2 = 20 samples per
    // row, which is 40 bytes.
    const int rowSamples = c.w * c.spp + c.padding;
    const Bytes px = Samples(static_cast<size_t>(rowSamples) * c.h, c.inBytes);
    // In the 16-to-8 mode the row length is passed in samples, otherwise in bytes. The RGBA case
    // thus passes 9 * 4 + 5 = 41, although its rows occupy 82 bytes.
    const int bpr = c.to8 ? rowSamples : rowSamples * c.inBytes;
    const std::string path = Scratch("d.tif");
    ASSERT_EQ(Write(path, px, Dims(c.w, c.h, c.spp, c.bits, c.to8), bpr), c.h);
    const Tiff t = Load(path);
    const uint32_t n = c.bpsOut / 8;
    EXPECT_EQ(t[277]->value, c.sppOut);
    EXPECT_EQ(t[262]->value, c.photometric);
    EXPECT_EQ(t[279]->value, c.w * c.h * c.sppOut * n);
    // A TIFF entry holds values of up to four bytes itself. One 2-byte depth fits, while three
    // need six bytes, so the entry then holds an offset into the file.
    if (c.sppOut == 1) {
      EXPECT_EQ(t[258]->value, c.bpsOut);
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(Le16(t.bytes, t[258]->value + 2 * k), c.bpsOut);
    }
    // The sample format (339) and software (305) entries are expected in floating-point files and
    // must be absent from integer ones.
    ASSERT_EQ(t[339] != nullptr, c.isFloat);
    ASSERT_EQ(t[305] != nullptr, c.isFloat);
    if (c.isFloat) {
      EXPECT_EQ(t[339]->count, 3u);  // also for one sample
      for (int k = 0; k < 3; ++k) EXPECT_EQ(Le16(t.bytes, t[339]->value + 2 * k), 3u);
      // Building the string from a bare pointer relies on the zero byte that ends the text in the
      // file.
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(&t.bytes[t[305]->value])), "Vantelo Stackwell");
    }
    // The strip: the first sppOut samples of every pixel, high bytes in the 16-to-8 mode.
    for (int j = 0; j < c.h; ++j)
      for (int i = 0; i < c.w; ++i)
        for (uint32_t s = 0; s < c.sppOut; ++s)
          for (uint32_t b = 0; b < n; ++b) {
            // The input index steps over row padding and over the alpha sample, while the output
            // index below is fully packed. Both are scaled by their own sample size, which differs
            // in the 16-to-8 mode: two bytes in, one byte out.
            const size_t in = (static_cast<size_t>(j) * rowSamples + i * c.spp + s) * c.inBytes;
            const uint8_t want = c.to8 ? px[in + 1] : px[in + b];
            ASSERT_EQ(t.bytes[8 + ((static_cast<size_t>(j) * c.w + i) * c.sppOut + s) * n + b], want)
                << j << " " << i << " " << s;
          }
    // The comparison with tiffinfo is an extra; the byte checks above still count on a machine
    // without the tool.
    if (HaveTool("tiffinfo")) {
      EXPECT_EQ(TiffinfoComplaints(path), "");
    }
  }
}

TEST_F(TiffWrite, FieldTypesAndValuesAtTheirEdges) {
  const Bytes wide = Samples(70000, 1), tall = Samples(70000, 1);
  // 70000 exceeds 65535, the largest SHORT (type 3), so the long side must be stored as a LONG
  // (type 4) while the other side stays a SHORT. Rows per strip (278) follows the height, as the
  // whole image is one strip.
  ASSERT_EQ(Write(Scratch("w.tif"), wide, Dims(70000, 1, 1, 8), 70000), 1);
  Tiff t = Load(Scratch("w.tif"));
  EXPECT_EQ(t[256]->type, 4u);
  EXPECT_EQ(t[256]->value, 70000u);
  EXPECT_EQ(t[257]->type, 3u);
  EXPECT_EQ(t[278]->type, 3u);
  ASSERT_GT(Write(Scratch("t.tif"), tall, Dims(1, 70000, 1, 8), 1), 0);
  t = Load(Scratch("t.tif"));
  EXPECT_EQ(t[256]->type, 3u);
  EXPECT_EQ(t[257]->type, 4u);
  EXPECT_EQ(t[278]->type, 4u);
  EXPECT_EQ(t[278]->value, 70000u);

  std::vector<int> d = Dims(4, 4, 3, 8);
  d[4] = 300;
  // An orientation of zero must be written as 1, the normal position; 8 further down shows that a
  // valid value passes through.
  d[10] = 0;
  const Bytes px = Samples(48, 1);
  ASSERT_EQ(Write(Scratch("r.tif"), px, d, 12), 4);
  t = Load(Scratch("r.tif"));
  EXPECT_EQ(Le32(t.bytes, t[283]->value), 300000u);
  EXPECT_EQ(Le32(t.bytes, t[283]->value + 4), 1000u);
  EXPECT_EQ(t[274]->value, 1u);
  d[10] = 8;
  ASSERT_EQ(Write(Scratch("r.tif"), px, d, 12), 4);
  EXPECT_EQ(Load(Scratch("r.tif"))[274]->value, 8u);

  // Five IPTC bytes: two LONGs, the last three bytes zero.
  const Bytes iptc = {0x1C, 2, 0, 0, 0};
  ASSERT_EQ(Write(Scratch("i.tif"), px, Dims(4, 4, 3, 8), 12, nullptr, {}, iptc), 4);
  t = Load(Scratch("i.tif"));
  ASSERT_NE(t[33723], nullptr);
  EXPECT_EQ(t[33723]->type, 4u);
  EXPECT_EQ(t[33723]->count, 2u);
  EXPECT_EQ(Bytes(t.bytes.begin() + t[33723]->value, t.bytes.begin() + t[33723]->value + 8),
            (Bytes{0x1C, 2, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TiffWrite, OnlyRgbProfilesAreWritten) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  VANTELO_REQUIRE_DATA("metadata/exiftool/ExifTool.tif");
  const Bytes srgb = exif_test::ProfileOf("metadata/exiftool/ExifTool.tif");
  // Confirms that the profile was extracted before its length is used for the iterator range
  // below.
  ASSERT_EQ(srgb.size(), 3144u);
  Bytes grey(500, 0);
  // Bytes 16 to 19 of an ICC profile name its data colour space. With "GRAY" there the profile
  // must be left out silently: the write succeeds and the directory has just its 14 basic entries.
  std::memcpy(&grey[16], "GRAY", 4);
  const Bytes px = Samples(48, 1);
  ASSERT_EQ(Write(Scratch("p.tif"), px, Dims(4, 4, 3, 8), 12, nullptr, srgb), 4);
  Tiff t = Load(Scratch("p.tif"));
  ASSERT_NE(t[34675], nullptr);
  EXPECT_EQ(t[34675]->type, 7u);
  EXPECT_EQ(t[34675]->count, 3144u);
  EXPECT_EQ(Bytes(t.bytes.begin() + t[34675]->value, t.bytes.begin() + t[34675]->value + 3144), srgb);
  ASSERT_EQ(Write(Scratch("g.tif"), px, Dims(4, 4, 3, 8), 12, nullptr, grey), 4);
  t = Load(Scratch("g.tif"));
  EXPECT_EQ(t[34675], nullptr);
  EXPECT_EQ(t.ifd.size(), 14u);
}

// The packet in a file, as text.
std::string PacketOf(const Tiff &t) {
  // The entry value is used as a file offset, which holds because a packet is longer than four
  // bytes. A missing entry reads as an empty packet.
  const Entry *e = t[700];
  if (!e) return "";
  return std::string(t.bytes.begin() + e->value, t.bytes.begin() + e->value + e->count);
}

Bytes Packet(int method, const float *params) {
  // The first call has a null buffer and returns the length; the second writes. Both need the same
  // method and settings, or the measured size would not fit. The vector starts zeroed, so the
  // extra byte is the terminator.
  Bytes p(static_cast<size_t>(embed_xmp(0, method, params, 0, "", nullptr)) + 1, 0);
  embed_xmp(1, method, params, 0, "", p.data());
  return p;  // with one zero byte at the end, as packets read from files are held
}

TEST_F(TiffWrite, SettingsPacketChoice) {
  float p1[60] = {}, p2[60] = {}, p4[60] = {};
  def_param(1, p1);
  def_param(2, p2);
  def_param(4, p4);
  // One changed setting keeps the given packet distinct from one made out of the method's
  // defaults, so the comparison can tell keeping from rebuilding.
  p2[1] = 7.5f;
  const Bytes px = Samples(48, 1);
  const std::vector<int> d = Dims(4, 4, 3, 8);
  const Bytes given2 = Packet(2, p2), given4 = Packet(4, p4);

  // A packet of a method with settings is kept as it is, without its zero byte.
  ASSERT_EQ(Write(Scratch("a.tif"), px, d, 12, nullptr, {}, {}, 1, p1, given2), 4);
  EXPECT_EQ(PacketOf(Load(Scratch("a.tif"))), std::string(given2.begin(), given2.end() - 1));
  // Another method's packet gives way to the method asked for.
  ASSERT_EQ(Write(Scratch("b.tif"), px, d, 12, nullptr, {}, {}, 1, p1, given4), 4);
  const Bytes made1 = Packet(1, p1);
  // A packet built by the writer ends in one added space, whereas a given packet that is kept gets
  // none.
  EXPECT_EQ(PacketOf(Load(Scratch("b.tif"))), std::string(made1.begin(), made1.end() - 1) + " ");
  // Without a method the given packet stays, also one that lacks its zero byte.
  ASSERT_EQ(Write(Scratch("c.tif"), px, d, 12, nullptr, {}, {}, 0, nullptr, Bytes(given4.begin(), given4.end() - 1)), 4);
  EXPECT_EQ(PacketOf(Load(Scratch("c.tif"))), std::string(given4.begin(), given4.end() - 1));

  // A lens and no method: the lens description alone, and one space.
  Records r;
  r.Lens("EF24-70mm f/2.8L USM");
  ASSERT_EQ(Write(Scratch("l.tif"), px, d, 12, &r), 4);
  const std::string lensOnly = PacketOf(Load(Scratch("l.tif")));
  EXPECT_NE(lensOnly.find("<aux:Lens>EF24-70mm f/2.8L USM</aux:Lens>"), std::string::npos);
  EXPECT_EQ(lensOnly.find("vltm"), std::string::npos);
  EXPECT_EQ(lensOnly.back(), ' ');
  // Together with the line before, this proves exactly one trailing space. The absence of "vltm"
  // above shows that no settings were written along with the lens.
  EXPECT_NE(lensOnly[lensOnly.size() - 2], ' ');
  // Nothing at all: no packet entry.
  ASSERT_EQ(Write(Scratch("n.tif"), px, d, 12), 4);
  EXPECT_EQ(Load(Scratch("n.tif"))[700], nullptr);
}

// 8, 16 and 32-bit float files with every kind of metadata, as the independent tools see them.
TEST_F(TiffWrite, ToolsReadPixelsAndMetadata) {
  if (!HaveTool("exiftool") || !HaveTool("convert") || !HaveTool("tiffinfo")) GTEST_SKIP() << "tools missing";
  VANTELO_REQUIRE_DATA("metadata/exiftool/ExifTool.tif");
  const Bytes icc = exif_test::ProfileOf("metadata/exiftool/ExifTool.tif");
  Records r = exif_test::NikonPhoto();
  r.Lens("AF-S DX 18-70mm");
  // An IPTC block with two keywords gets a third.
  const Bytes in = {0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 25, 0, 3, 's', 'e', 'a', 0x1C, 2, 25, 0, 4, 'r', 'o', 'c', 'k'};
  // A keyword record has a 5-byte header and its text, so "dusk" adds 5 + 4 bytes to the 24 given,
  // 33 in all.
  Bytes iptc(in.size() + 5 + 4);
  ASSERT_GT(add_iptc_keyword(static_cast<int>(in.size()), in.data(), 4,
                             reinterpret_cast<const unsigned char *>("dusk"), iptc.data()),
            0);
  float params[60];
  def_param(1, params);
  const int w = 13, h = 5;

  struct Case {
    const char *name;
    int bits, inBytes;
  } cases[] = {{"8-bit", 8, 1}, {"16-bit", 16, 2}, {"32-bit float", 32, 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes px(static_cast<size_t>(w) * h * 3 * c.inBytes);
    std::vector<float> values;
    if (c.bits == 32) {
      // The values run from 0 to 1 in steps of 1/96, so scaling to 16 bits clips none of them.
      for (size_t k = 0; k < px.size() / 4; ++k) values.push_back(static_cast<float>(k % 97) / 96.0f);
      std::memcpy(px.data(), values.data(), px.size());
    } else {
      px = Samples(static_cast<size_t>(w) * h * 3, c.inBytes);
    }
    std::vector<int> d = Dims(w, h, 3, c.bits);
    // Orientation 6 must be recorded as a tag without turning the samples: the pixels are compared
    // below in the order they were passed in.
    d[10] = 6;
    const std::string path = Scratch(std::string("full") + std::to_string(c.bits) + ".tif");
    ASSERT_EQ(Write(path, px, d, w * 3 * c.inBytes, &r, icc, iptc, 1, params), h);

    EXPECT_EQ(TiffinfoComplaints(path), "");
    EXPECT_TRUE(Shell("tiffdump " + Quote(path)));

    auto tags = exif_test::ExifTool(path);
    EXPECT_EQ(tags["ICC_Profile:ProfileDescription"], "sRGB IEC61966-2.1");
    exif_test::ExpectNikonPhotoTags(tags);
    EXPECT_EQ(tags["IPTC:Keywords"], "sea, rock, dusk");
    EXPECT_EQ(tags["XMP-vltm:Method"], "Dozevev Urudiruz");
    EXPECT_EQ(tags["XMP-aux:Lens"], "AF-S DX 18-70mm");
    if (c.bits == 32) {
      EXPECT_EQ(tags["IFD0:Software"], "Vantelo Stackwell");
    }

    // ImageMagick's pixels (16-bit samples; float values scaled to that range).
    const Bytes magick = MagickSamples(path, "rgb", c.bits == 8 ? 8 : 16);
    ASSERT_EQ(magick.size(), static_cast<size_t>(w) * h * 3 * (c.bits == 8 ? 1 : 2));
    if (c.bits == 32) {
      for (size_t k = 0; k < values.size(); ++k) {
        const int got = magick[2 * k] | (magick[2 * k + 1] << 8);
        // A value such as 0.5 scales to 32767.5, which has no exact 16-bit form, so a difference
        // of one step is allowed.
        ASSERT_NEAR(got, values[k] * 65535.0, 1.0) << k;
      }
    } else {
      EXPECT_EQ(magick, px);
    }
  }
}

TEST_F(TiffWrite, BadArgumentsWriteNothing) {
  // The buffer has 256 bytes, far fewer than the largest case describes. That case must be refused
  // from its dimensions alone, before any pixel is read.
  const Bytes px = Samples(64, 4);
  const std::string path = Scratch("bad.tif");
  // Each row breaks one rule. The short rows lack one byte: 4 * 3 = 12 are needed at 8 bits and 24
  // at 16 bits. The last case would need 65536 * 65536 * 3 output bytes, more than 32-bit file
  // offsets can address.
  struct Case {
    const char *name;
    std::vector<int> dims;
    int bpr;
  } cases[] = {
      {"no width", Dims(0, 4, 3, 8), 12},
      {"no height", Dims(4, 0, 3, 8), 12},
      {"five samples", Dims(4, 4, 5, 8), 20},
      {"12 bits", Dims(4, 4, 3, 12), 24},
      {"16-to-8 with 16 bits", Dims(4, 4, 3, 16, 1), 12},
      {"flag 2", Dims(4, 4, 3, 8, 2), 12},
      {"short rows", Dims(4, 4, 3, 8), 11},
      {"short 16-bit rows", Dims(4, 4, 3, 16), 23},
      {"beyond 4 GB", Dims(65536, 65536, 4, 8), 262144},
  };
  for (const Case &c : cases) EXPECT_EQ(Write(path, px, c.dims, c.bpr), -1) << c.name;
  std::vector<int> d = Dims(4, 4, 3, 8);
  // Called directly because Write passes the data pointer of a vector and so gives no plain way to
  // pass null pixels.
  EXPECT_EQ(buf2tif(nullptr, d.data(), 12, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                    path.c_str()),
            -1);
  EXPECT_EQ(Write(path, px, d, 12, nullptr, {}, {}, 1, nullptr), -1);  // a method without settings
  testing::internal::CaptureStderr();
  EXPECT_EQ(Write(Scratch("no/such/folder.tif"), px, d, 12), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open for writing file:  "), std::string::npos);
  // No name is excepted, so the folder must be completely empty after all the refusals, without
  // partial or temporary files.
  EXPECT_EQ(Others(""), "");
}

TEST_F(TiffWrite, FailedWriteKeepsTheOldFile) {
  const std::string path = Scratch("keep.tif");
  const Bytes old = {'o', 'l', 'd'};
  ASSERT_TRUE(WriteBytes(path, old));
  const Bytes px = Samples(300 * 200 * 3, 1);
  const std::vector<int> d = Dims(300, 200, 3, 8);
  // The strip alone is 180000 bytes, so a limit of 50000 makes the write fail partway. Two error
  // codes are accepted; what matters is that the old three bytes survive, so the destination must
  // not be touched before the new file is complete.
  const int result = exif_test::WithFileSizeLimit(50000, [&] { return Write(path, px, d, 900); });
  EXPECT_TRUE(result == -3 || result == -12) << result;
  EXPECT_EQ(ReadBytes(path), old);
  EXPECT_EQ(Others("keep.tif"), "");
  // The replaced file keeps its permissions.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(Write(path, px, d, 900), 200);
  EXPECT_EQ(ReadBytes(path).size(), 8 + 180000 + 2 + 14 * 12 + 4 + 6 + 16u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permission and special bits
  // for the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TiffWrite, EntryLookupAndProfileUpdate) {
  if (!HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  VANTELO_REQUIRE_DATA("metadata/exiftool/ExifTool.jpg");
  const Bytes srgb = exif_test::ProfileOf("metadata/exiftool/ExifTool.tif");
  const Bytes adobe = exif_test::ProfileOf("metadata/exiftool/ExifTool.jpg");
  const Bytes px = Samples(48, 1);
  const std::string path = Scratch("u.tif");
  ASSERT_EQ(Write(path, px, Dims(4, 4, 3, 8), 12, nullptr, srgb), 4);
  const Tiff before = Load(path);

  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int len = 0, val = 0;
  // The result is the position of the entry itself, not of its data. The 48-byte strip puts the
  // directory at 56, and the profile tag sorts after the 14 basic ones, so its entry lies at 56 +
  // 2 + 12 * 14 = 226.
  const int at = get_tif_tag(f, 34675, &len, &val);
  std::fclose(f);
  EXPECT_EQ(at, static_cast<int>(Le32(before.bytes, 4) + 2 + 12 * 14));  // the 15th entry
  EXPECT_EQ(len, 3144);
  EXPECT_EQ(val, static_cast<int>(before[34675]->value));
  f = std::fopen(path.c_str(), "rb");
  // Compression is the fourth entry, at 56 + 2 + 12 * 3 = 94. Its value is stored inside the
  // entry, so val is the value 1 and not an offset.
  EXPECT_EQ(get_tif_tag(f, 259, &len, &val), static_cast<int>(Le32(before.bytes, 4) + 2 + 12 * 3));
  EXPECT_EQ(val, 1);
  std::fclose(f);
  f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(get_tif_tag(f, 700, &len, &val), -1);
  std::fclose(f);

  ASSERT_EQ(update_tif_profile(static_cast<int>(adobe.size()), adobe.data(), path.c_str()),
            static_cast<int>(adobe.size()));
  const Tiff after = Load(path);
  // The new profile is appended and the entry's count and offset are redirected to it. The old
  // profile's bytes stay in the file unreferenced, so the size grows by the full new length.
  EXPECT_EQ(after.bytes.size(), before.bytes.size() + adobe.size());
  EXPECT_EQ(after[34675]->count, adobe.size());
  EXPECT_EQ(after[34675]->value, before.bytes.size());
  EXPECT_EQ(exif_test::ExifTool(path)["ICC_Profile:ProfileDescription"], "Adobe RGB (1998)");
  // Covers the header and the strip. As the header includes the directory offset, this also shows
  // that the directory was not moved.
  EXPECT_EQ(Bytes(after.bytes.begin(), after.bytes.begin() + 8 + 48), Bytes(before.bytes.begin(), before.bytes.begin() + 8 + 48));
  EXPECT_EQ(Others("u.tif"), "");

  // A big-endian file and a file without a profile stay as they are.
  const std::string be = Scratch("be.tif");
  // Works on a copy so that the shared sample file cannot be altered if the update does write.
  ASSERT_TRUE(WriteBytes(be, ReadBytes(vantelo_test::DataPath("metadata/exiftool/ExifTool.tif"))));
  const Bytes beBefore = ReadBytes(be);
  // Zero means that nothing was replaced, as opposed to -1 for a file that cannot be opened; the
  // bytes are compared as well, since the return value alone would not prove that.
  EXPECT_EQ(update_tif_profile(static_cast<int>(adobe.size()), adobe.data(), be.c_str()), 0);
  EXPECT_EQ(ReadBytes(be), beBefore);
  const std::string plain = Scratch("plain.tif");
  ASSERT_EQ(Write(plain, px, Dims(4, 4, 3, 8), 12), 4);
  const Bytes plainBefore = ReadBytes(plain);
  EXPECT_EQ(update_tif_profile(static_cast<int>(adobe.size()), adobe.data(), plain.c_str()), 0);
  EXPECT_EQ(ReadBytes(plain), plainBefore);
  testing::internal::CaptureStderr();
  EXPECT_EQ(update_tif_profile(4, adobe.data(), Scratch("missing.tif").c_str()), -1);
  // Ends the capture that keeps the expected message out of the test log; its text is not checked.
  testing::internal::GetCapturedStderr();

  // A directory chain that points back at itself ends the lookup.
  Bytes loop = {0x49, 0x49, 42, 0, 8, 0, 0, 0, 1, 0, 0x00, 0x01, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0};
  const std::string loopPath = Scratch("loop.tif");
  ASSERT_TRUE(WriteBytes(loopPath, loop));
  f = std::fopen(loopPath.c_str(), "rb");
  EXPECT_EQ(get_tif_tag(f, 34675, &len, &val), -1);
  std::fclose(f);
}

}  // namespace
