// The photo model on real files and on fixtures made at test time with ImageMagick, exiftool
// and tiffset: header, metadata (checked against exiftool -n) and pixels in both layouts
// (checked against ImageMagick's decoding after -auto-orient).
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "dng_fixture.h"
#include "imageio_test_util.h"
#include "testdata.h"

using namespace VanteloImaging;
using namespace imageio_test;

namespace {

// Assigned in SetUpTestSuite() before any test body runs. Until then it is empty, and Fixture()
// would give paths directly under the root.
std::string Dir;  // fixtures of this test program

std::string Fixture(const std::string &name) { return Dir + "/" + name; }

// A failed ASSERT leaves only this helper, so SetUpTestSuite() goes on to its next command. The
// failure message carries the command, which tells which fixture could not be made.
void MakeFixture(const std::string &command) {
  ASSERT_TRUE(Shell(command)) << command;
}

// exiftool's numeric value of a tag, "" when absent.
std::string ExifTool(const std::string &path, const std::string &tag) {
  // The tag is pasted in unchanged, so a group prefix such as "XMP-aux:Lens" works. The -s3 option
  // prints the bare value without a tag name. The line end that exiftool adds has to go, or the
  // string comparisons in the tests would fail.
  auto out = Capture("exiftool -n -s3 -" + tag + " " + Quote(path) + " 2>/dev/null");
  std::string s(out.begin(), out.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// ImageMagick's upright decoding: packed rows, red first, 8 or 16-bit (host order) samples.
// The first frame only: for a layered PSD that is the merged image. turn false: as stored.
std::vector<uint8_t> Upright(const std::string &path, const std::string &map, int depth,
                             bool turn = true, int frame = 0) {
  // The bracketed frame number picks one image of a layered file. Alpha is switched off so that
  // the sample count matches a photo of 1 or 3 samples, and LSB order puts the low byte first, as
  // MaxDifference() reassembles it.
  int status = 0;
  auto out = Capture("convert " + Quote(path + "[" + std::to_string(frame) + "]") + (turn ? " -auto-orient" : "") +
                         " -alpha off -endian LSB -depth " +
                         std::to_string(depth) + " " + map + ":- 2>/dev/null",
                     &status);
  // A conversion that failed half way may already have written some pixels. Clearing them makes
  // the size check in MaxDifference() report the failure instead of a misleading pixel difference.
  if (status != 0)
    out.clear();
  return out;
}

// Largest difference between the photo's pixels and ImageMagick's packed red-first samples.
// display: the photo holds padded rows, blue first; otherwise packed rows, red first.
int MaxDifference(const uint8_t *pixels, const PhotoImage &p, const std::vector<uint8_t> &ref,
                  bool display) {
  // Everything below counts in samples, and the byte size is applied once, when the offsets a and
  // b are formed.
  const int spp = static_cast<int>(p.GetSamplesPerPixel());
  const int bytes = static_cast<int>(p.GetBytesPerPixel());
  // For a display photo 101 pixels wide with 3 samples the stride is 304, one padding sample
  // included. The packed layout has 101 * 3 = 303.
  const size_t stride = display ? p.GetRowStride() : size_t(p.GetWidth()) * spp;
  int worst = 0;
  EXPECT_EQ(ref.size(), size_t(p.GetWidth()) * p.GetHeight() * spp * bytes);
  // EXPECT_EQ does not stop the function, and ASSERT cannot be used in one that returns a value,
  // so the size is tested again before ref is indexed. The result 1 << 20 is above the largest
  // 16-bit difference, 65535, so it fails any tolerance in use.
  if (ref.size() != size_t(p.GetWidth()) * p.GetHeight() * spp * bytes)
    return 1 << 20;
  for (size_t y = 0; y < p.GetHeight(); ++y)
    for (size_t x = 0; x < p.GetWidth(); ++x)
      for (int s = 0; s < spp; ++s) {
        // In display order the red sample, s = 0, sits at index 2 and the blue one at index 0,
        // while green stays in the middle. Grey photos have a single sample and need no swap.
        const int ours = display && spp == 3 ? 2 - s : s;
        const size_t a = (y * stride + x * spp + ours) * bytes;
        const size_t b = ((y * p.GetWidth() + x) * spp + s) * bytes;
        int va = pixels[a], vb = ref[b];
        if (bytes == 2) {
          // Both sides hold the low byte first, so the second byte is the high one.
          va |= pixels[a + 1] << 8;
          vb |= ref[b + 1] << 8;
        }
        worst = std::max(worst, std::abs(va - vb));
      }
  return worst;
}

// Reads text that is packed four characters to a cell. Text(exif, 23, 16) covers 64 bytes from
// cell 23 on and stops at the first NUL; if there is none, find() returns npos and all 64 are
// kept. The cells first to first + count - 1 must exist: 44 and 16 end exactly at the 60-cell
// record's end.
std::string Text(const std::vector<int> &cells, int first, int count) {
  std::string s(reinterpret_cast<const char *>(cells.data() + first), size_t(count) * 4);
  return s.substr(0, s.find('\0'));
}

// Keeps the leading part of the file, with the length rounded down: 1001 bytes at 0.6 become 600.
// The header stays at the front, so the damage shows when the pixels are read.
void Truncate(const std::string &from, const std::string &to, double keep) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  bytes.resize(size_t(bytes.size() * keep));
  ASSERT_TRUE(WriteBytes(to, bytes));
}

class Photo : public ::testing::Test {
protected:
  // Runs once, before the first Photo test, so the tests share these files and must leave them
  // unchanged. Tests that need other contents write them under names of their own, such as
  // "settings.jpg" or "p32.psd".
  static void SetUpTestSuite() {
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
    Dir = vantelo_test::ScratchDir();
    // The fixed seed makes the random plasma picture the same for a given size and ImageMagick
    // build, so failures can be repeated.
    const std::string plasma = "convert -seed 7 -size ";
    // Widths 100 and 101 cover both stride cases: 300 bytes per row need no padding, 303 do. This
    // file also stays without camera tags and serves as the case with no metadata.
    MakeFixture(plasma + "100x37 plasma:fractal -quality 92 " + Quote(Fixture("rgb100.jpg")));
    MakeFixture(plasma + "101x37 plasma:fractal -quality 92 " + Quote(Fixture("rgb101.jpg")));
    // Puts Exif, IPTC and XMP into one file, so CameraMetadataMatchesExiftool can check all three
    // readers against the same photo.
    MakeFixture("exiftool -q -overwrite_original -Model='Vantelo Test Body' -ExposureTime=1/125 "
        "-FNumber=5.6 -ISO=400 -IPTC:Keywords=bracket -XMP-aux:Lens='Test 24-70mm F2.8' " +
        Quote(Fixture("rgb101.jpg")));
    MakeFixture(plasma + "64x48 plasma:fractal -quality 95 " + Quote(Fixture("land6.jpg")));
    // The "#" makes exiftool take 6 as the raw tag value. Orientation 6 asks for a quarter turn
    // clockwise, so this 64 x 48 picture is shown as 48 x 64.
    MakeFixture("exiftool -q -overwrite_original -Orientation#=6 " + Quote(Fixture("land6.jpg")));
    // Carries the same tag as land6.jpg but is already taller than wide. The two together pin down
    // that the tag alone does not decide whether the pixels are turned.
    MakeFixture(plasma + "48x64 plasma:fractal -quality 95 " + Quote(Fixture("port6.jpg")));
    MakeFixture("exiftool -q -overwrite_original -Orientation#=6 " + Quote(Fixture("port6.jpg")));
    MakeFixture(plasma + "101x37 plasma:fractal -colorspace Gray -type Grayscale " + Quote(Fixture("grey.jpg")));
    MakeFixture(plasma + "317x211 plasma:fractal -depth 8 -compress none " + Quote(Fixture("t8.tif")));
    MakeFixture(plasma + "317x211 plasma:fractal -depth 16 -compress none " + Quote(Fixture("t16.tif")));
    // Adds a partly transparent alpha channel. The loader is expected to report 3 samples for this
    // file, not 4.
    MakeFixture(plasma + "317x211 plasma:fractal -alpha set -channel A -evaluate set 60% +channel -depth 16 "
        "-compress lzw " + Quote(Fixture("t16a.tif")));
    MakeFixture(plasma + "64x48 plasma:fractal -depth 8 -compress none " + Quote(Fixture("tland6.tif")));
    MakeFixture("exiftool -q -overwrite_original -Orientation#=6 " + Quote(Fixture("tland6.tif")));
    MakeFixture(plasma + "40x30 plasma:fractal -depth 8 -compress zip " + Quote(Fixture("zip8.tif")));
    // The copy keeps the deflate data as they are, and tiffset then changes just the Compression
    // tag, number 259. Both codes for deflate are covered this way.
    MakeFixture("cp " + Quote(Fixture("zip8.tif")) + " " + Quote(Fixture("zip32946.tif")));
    MakeFixture("tiffset -s 259 32946 " + Quote(Fixture("zip32946.tif")));
    MakeFixture(plasma + "40x30 plasma:fractal -depth 16 -compress none " + Quote(Fixture("p16.psd")));
    MakeFixture(plasma + "40x30 plasma:fractal -alpha set -channel A -evaluate set 60% +channel -depth 8 "
        "-compress none " + Quote(Fixture("prgba.psd")));
    // Large documents (version 2), run-length coded and raw.
    MakeFixture(plasma + "40x30 plasma:fractal -depth 8 -compress RLE " + Quote(Fixture("p8.psb")));
    MakeFixture(plasma + "40x30 plasma:fractal -depth 16 -compress none " + Quote(Fixture("p16.psb")));
    // The explicit length of 24, for 2 rows of 3 pixels at 4 bytes, is needed because the pixel
    // bytes contain zeros, and a plain literal would end at the first of them. The temporary
    // stream closes at the end of the statement, so the file is complete before a test opens it.
    std::ofstream(Fixture("adobe.hdr"), std::ios::binary)
        << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nICC_PROFILE=Adobe RGB\n\n-Y 2 +X 3\n"
        << std::string("\x80\x40\x20\x81\x10\x20\x30\x82\x00\x00\x00\x00\x40\x40\x40\x80"
                       "\x20\x20\x20\x7f\x01\x02\x03\x90", 24);
    ASSERT_TRUE(WriteBytes(Fixture("upright.dng"), dng_fixture::MakeDng({})));
    // The three DNG files differ in their orientation option alone, so a test can take the upright
    // one as the reference for the turned ones.
    dng_fixture::DngOptions portrait;
    portrait.orientation = 6;
    ASSERT_TRUE(WriteBytes(Fixture("portrait.dng"), dng_fixture::MakeDng(portrait)));
    dng_fixture::DngOptions turned;
    turned.orientation = 3;
    ASSERT_TRUE(WriteBytes(Fixture("turned.dng"), dng_fixture::MakeDng(turned)));
  }
};

}  // namespace

TEST_F(Photo, FormatByExtension) {
  // The cases also settle that letter case is ignored, that a dot in a folder name does not
  // mislead, and that a bare "jpg" counts as an extension while "noext" does not.
  const std::pair<const char *, EImageFormatType> cases[] = {
      {"IMG.JPG", Jpeg}, {"a.Jpe", Jpeg}, {"scan.TIFF", Tiff}, {"x.exr", Unknown},
      {"x.bmp", Unknown}, {"noext", Unknown}, {"x.j", Unknown}, {"x.psb", Psd},
      {"x.hdr", Hdr}, {"/d.x/IMG_1.NEF", Raw}, {"jpg", Jpeg}};
  for (auto [name, format] : cases)
    EXPECT_EQ(PhotoImage::GetProbableFileFormat(name), format) << name;
}

TEST_F(Photo, SizesAndNames) {
  // Rows are padded to a multiple of 4: 101 * 3 = 303 becomes 304, 100 * 3 = 300 stays, and a grey
  // row of 101 becomes 104.
  EXPECT_EQ(PhotoImage(101, 1, 3, 8, Jpeg).GetRowStride(), 304u);
  EXPECT_EQ(PhotoImage(100, 1, 3, 8, Jpeg).GetRowStride(), 300u);
  EXPECT_EQ(PhotoImage(101, 1, 1, 8, Jpeg).GetRowStride(), 104u);
  const struct {
    int w, h, ow, oh;
  } fits[] = {{4000, 3000, 120, 90}, {3000, 4000, 90, 120}, {500, 500, 120, 120}};
  for (auto f : fits) {
    int ow = 0, oh = 0;
    // The tighter side sets the scale. For 4000 x 3000 in a 120 x 120 box that is 120 / 4000 =
    // 0.03, which gives 120 x 90; the 500 x 500 photo fills the box.
    PhotoImage(f.w, f.h, 3, 8, Jpeg).GetProportionalSize(120, 120, ow, oh);
    EXPECT_EQ(ow, f.ow);
    EXPECT_EQ(oh, f.oh);
  }
  PhotoImage p;
  p.SetFileName("/home/u/IMG_1.tmp.jpg");
  EXPECT_EQ(p.GetFileNameShort(), "IMG_1.tmp.jpg");
  // Only the last extension is cut off, so ".tmp" remains part of the name.
  EXPECT_EQ(p.GetFileNameShortNoExtension(), "IMG_1.tmp");
  // A backslash separates folders as well, whatever system the test runs on.
  p.SetFileName("C:\\dir\\b.tif");
  EXPECT_EQ(p.GetFileNameShort(), "b.tif");
  EXPECT_EQ(p.GetFileNameShortNoExtension(), "b");
}

// One row per file: what its header says, and its pixels in both layouts against ImageMagick.
TEST_F(Photo, LoadsUprightInBothLayouts) {
  const struct {
    std::string path;
    unsigned width, height, spp, bps;
    // flip is the turn the loader made and orientation the tag value that is left afterwards.
    // land6.jpg was turned and gives 6 and 1; port6.jpg was left alone and gives 0 and 6.
    unsigned flip, orientation;
    int tolerance;  // JPEG decoders may round one step apart
    int frame = 0;  // ImageMagick's frame to compare with
  } cases[] = {
      {Fixture("rgb100.jpg"), 100, 37, 3, 8, 0, 1, 1},
      {Fixture("rgb101.jpg"), 101, 37, 3, 8, 0, 1, 1},
      {Fixture("land6.jpg"), 48, 64, 3, 8, 6, 1, 1},   // stored landscape, shown turned
      {Fixture("port6.jpg"), 48, 64, 3, 8, 0, 6, 1},   // stored upright already
      {Fixture("grey.jpg"), 101, 37, 1, 8, 0, 1, 1},
      {Fixture("t8.tif"), 317, 211, 3, 8, 0, 1, 0},
      {Fixture("t16.tif"), 317, 211, 3, 16, 0, 1, 0},
      {Fixture("t16a.tif"), 317, 211, 3, 16, 0, 1, 0},
      {Fixture("tland6.tif"), 48, 64, 3, 8, 6, 1, 0},
      {vantelo_test::DataPath("psd/pillow/hopper.psd"), 128, 128, 3, 8, 0, 1, 0},
      {Fixture("p16.psd"), 40, 30, 3, 16, 0, 1, 0},
      {Fixture("p8.psb"), 40, 30, 3, 8, 0, 1, 0},
      {Fixture("p16.psb"), 40, 30, 3, 16, 0, 1, 0},
      // ImageMagick's composite of a PSD with alpha is not the file's merged image; its one
      // layer holds the same pixels.
      {Fixture("prgba.psd"), 40, 30, 3, 8, 0, 1, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // With true the constructor loads the pixels at once in the display layout. With false, as for
    // slot below, it reads the header and leaves the pixels to LoadBuffer().
    PhotoImage display(c.path, true);
    EXPECT_EQ(display.GetWidth(), c.width);
    EXPECT_EQ(display.GetHeight(), c.height);
    EXPECT_EQ(display.GetSamplesPerPixel(), c.spp);
    EXPECT_EQ(display.GetBitsPerSample(), c.bps);
    EXPECT_EQ(display.GetFlip(), c.flip);
    EXPECT_EQ(display.GetOrientation(), c.orientation);
    ASSERT_TRUE(display.HasBuffer());
    // The stride counts samples, so the bytes per sample come in as bps / 8. For rgb101.jpg that
    // is 304 * 37 * 8 / 8 = 11248 bytes.
    EXPECT_EQ(display.GetImageBuffer()->size(), size_t(display.GetRowStride()) * c.height * c.bps / 8);
    // ImageMagick's -auto-orient turns by the file's tag; a file stored upright that still
    // carries orientation 6 is compared as stored.
    std::vector<uint8_t> ref = Upright(c.path, c.spp == 1 ? "gray" : "rgb", int(c.bps), c.orientation != 6, c.frame);
    EXPECT_LE(MaxDifference(display.GetImageBuffer()->data(), display, ref, true), c.tolerance);

    // Slot 2 of a processor's buffer: packed, red first, at 2 x the photo's size.
    PhotoImage slot(c.path, false);
    // The size of one slot in bytes, needed before loading because the caller provides the memory.
    const size_t one = slot.GetBoundedImageBufferSize(true);
    // Room for three slots. The filler 0xEE makes a write outside slot 2 visible in the slots
    // before it.
    auto shared = std::make_shared<std::vector<uint8_t>>(3 * one, 0xEE);
    slot.SetGlobalImageBuffer(shared);
    slot.SetGlobalBufferIndex(2);
    // The shared buffer and the slot index have to be set before this call, which writes the
    // pixels at 2 * one bytes into the buffer.
    slot.LoadBuffer(true, 1);
    EXPECT_EQ(slot.GetWidth(), c.width);
    EXPECT_EQ(slot.GetHeight(), c.height);
    EXPECT_LE(MaxDifference(shared->data() + 2 * one, slot, ref, false), c.tolerance);
    EXPECT_TRUE(std::all_of(shared->begin(), shared->begin() + 2 * one, [](uint8_t v) { return v == 0xEE; }));

    // Loading for display again starts from the file, not from the turned size.
    std::shared_ptr<std::vector<uint8_t>> first = display.GetImageBuffer();
    display.LoadBuffer(false, 1);
    // first still owns the old vector, so a new one cannot be given the same address. Differing
    // pointers therefore prove that a fresh buffer was made.
    EXPECT_NE(display.GetImageBuffer(), first);
    EXPECT_EQ(*display.GetImageBuffer(), *first);
    // A second turn that started from the turned size would give land6.jpg a width of 64 here
    // instead of 48.
    EXPECT_EQ(display.GetWidth(), c.width);
  }
}

TEST_F(Photo, CameraMetadataMatchesExiftool) {
  const std::string path = Fixture("rgb101.jpg");
  PhotoImage p(path, false);
  const std::vector<int> &exif = p.GetExifBuffer();
  // The record is 60 ints. Those used here are 0 and 1 for the exposure time as a fraction, 2 and
  // 3 for the aperture, 5 for the ISO value, 23 to 38 for the model and 44 to 59 for the lens.
  ASSERT_EQ(exif.size(), 60u);
  // Guards the division in the next check.
  ASSERT_GT(exif[1], 0);
  EXPECT_NEAR(double(exif[0]) / exif[1], std::stod(ExifTool(path, "ExposureTime")), 1e-6);
  // The record keeps hundredths, truncated.
  EXPECT_NEAR(double(exif[2]) / exif[3], std::stod(ExifTool(path, "FNumber")), 0.0101);
  EXPECT_EQ(exif[5], std::stoi(ExifTool(path, "ISO")));
  EXPECT_EQ(Text(exif, 23, 16), ExifTool(path, "Model"));
  // IPTC block: the record as the file holds it, starting with its tag marker.
  ASSERT_GT(p.GetIptcBuffer().size(), 5u);
  // An IPTC dataset opens with five bytes: marker, record number, dataset number and two bytes of
  // length. More than 5 bytes in the block therefore means that a value follows.
  EXPECT_EQ(p.GetIptcBuffer()[0], 0x1C);
  std::string iptc(p.GetIptcBuffer().begin(), p.GetIptcBuffer().end());
  EXPECT_NE(iptc.find(ExifTool(path, "Keywords")), std::string::npos);
  // The lens named in the XMP packet; a packet without processing settings is not kept.
  EXPECT_EQ(Text(exif, 44, 16), ExifTool(path, "XMP-aux:Lens"));
  EXPECT_EQ(p.GetProcessingMethod(), 0);
  EXPECT_TRUE(p.GetXMPBuffer().empty());
  EXPECT_TRUE(p.GetLensBuffer().empty());
  // No metadata at all: empty records, orientation 1.
  PhotoImage plain(Fixture("rgb100.jpg"), false);
  EXPECT_TRUE(plain.GetLensBuffer().empty());
  EXPECT_EQ(plain.GetOrientation(), 1u);
}

TEST_F(Photo, SettingsPacketGivesMethodAndLens) {
  // A result the program saved: its settings packet names the method and the lens.
  const unsigned w = 33, h = 20;
  // Rows are packed, 33 * 3 = 99 bytes each, which is why w * 3 is passed to the writer as the
  // stride.
  std::vector<uint8_t> pixels(size_t(w) * h * 3);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = uint8_t(i * 7);
  int dim[72] = {int(w), int(h), 3, 8, 300, 300};
  dim[10] = 1;
  std::vector<int> exif(60, 0), gps(24, 0);
  exif[0] = 1, exif[1] = 125, exif[5] = 100;  // an Exif segment comes first, then the packet
  // The texts go into the same cells that Text() reads elsewhere. Each field is 16 cells or 64
  // bytes long, and the zeroed vector leaves the remainder as NULs.
  std::strcpy(reinterpret_cast<char *>(exif.data() + 23), "Settings Body");
  std::strcpy(reinterpret_cast<char *>(exif.data() + 44), "Settings Lens 50mm");
  float params[60];
  // params is uninitialised until this call fills it for method 2, the same number that is handed
  // to the writer and expected back from the photo.
  def_param(2, params);
  const std::string path = Fixture("settings.jpg");
  ASSERT_GT(VLwritejpg(path.c_str(), 90, dim, int(w * 3), nullptr, exif.data(), gps.data(), 0,
                       nullptr, 2, params, pixels.data()), 0);
  PhotoImage p(path, false);
  EXPECT_EQ(p.GetProcessingMethod(), 2);
  EXPECT_FALSE(p.GetXMPBuffer().empty());
  // The lens comes back as a fixed field of 64 characters. The text comparison below relies on the
  // terminating NUL inside it.
  ASSERT_EQ(p.GetLensBuffer().size(), 64u);
  EXPECT_STREQ(p.GetLensBuffer().data(), "Settings Lens 50mm");
}

TEST_F(Photo, RealPhotoMetadataAndProfile) {
  VANTELO_REQUIRE_DATA("metadata/exiftool/ExifTool.jpg");
  const std::string path = vantelo_test::DataPath("metadata/exiftool/ExifTool.jpg");
  PhotoImage p(path, false);
  ASSERT_EQ(p.GetExifBuffer().size(), 60u);
  // The IFD0 prefix ties the comparison to the Model tag of the main directory, not to one of the
  // same name in another group.
  EXPECT_EQ(Text(p.GetExifBuffer(), 23, 16), ExifTool(path, "IFD0:Model"));
  std::vector<uint8_t> icc = Capture("exiftool -b -ICC_Profile " + Quote(path));
  // Without this check, a missing profile on both sides would compare as equal.
  ASSERT_FALSE(icc.empty());
  EXPECT_EQ(p.GetIccProfile(), icc);
}

TEST_F(Photo, DeflateTiffIsNotRead) {
  // A deflate TIFF is recognised and flagged, not reported by an exception: the constructor has to
  // return normally, even with loading requested, and leave a photo without size, info record or
  // pixels.
  for (const char *name : {"zip8.tif", "zip32946.tif"}) {
    PhotoImage p(Fixture(name), true);
    EXPECT_TRUE(p.IsZipCompressed()) << name;
    EXPECT_TRUE(p.GetInfoBuffer().empty()) << name;
    EXPECT_EQ(p.GetWidth(), 0u) << name;
    EXPECT_FALSE(p.HasBuffer()) << name;
  }
}

TEST_F(Photo, RadianceFiles) {
  PhotoImage adobe(Fixture("adobe.hdr"), true);
  // The resolution line "-Y 2 +X 3" gives the height first, so 3 is the width.
  EXPECT_EQ(adobe.GetWidth(), 3u);
  EXPECT_EQ(adobe.GetHeight(), 2u);
  EXPECT_EQ(adobe.GetBitsPerSample(), 32u);
  EXPECT_EQ(adobe.GetExifBuffer()[7], 1);
  EXPECT_EQ(adobe.GetInfoBuffer()[6], 560);
  // The header names a profile but the file holds no profile data, so there are no bytes to hand
  // out.
  EXPECT_TRUE(adobe.GetIccProfile().empty());

  VANTELO_REQUIRE_DATA("hdr/polyhaven/venice_sunset_1k.hdr");
  PhotoImage p(vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr"), true);
  EXPECT_TRUE(p.IsHDR());
  EXPECT_EQ(p.GetWidth(), 1024u);
  EXPECT_EQ(p.GetHeight(), 512u);
  ASSERT_TRUE(p.HasBuffer());
  // Radiance pixels stay in four bytes, three mantissas and a shared exponent, hence the factor 4
  // although the photo reports 32 bits per sample.
  EXPECT_EQ(p.GetImageBuffer()->size(), 1024u * 512u * 4u);
  ASSERT_EQ(p.GetPixelDimensions().size(), 3u);
  EXPECT_GT(p.GetPixelDimensions()[1], p.GetPixelDimensions()[0]);
  EXPECT_GT(p.GetPixelAverage(), 0.0f);
}

// A 32-bit PSD (written here by hand: ImageMagick writes 16 bits) arrives as row-planar RGBE
// with its luminance statistics.
TEST_F(Photo, ThirtyTwoBitPsdIsRgbeWithStatistics) {
  const uint32_t w = 24, h = 16;
  // The fixed PSD header: signature, version 1, six reserved zero bytes and a channel count of 3
  // in two bytes.
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  // PSD numbers are big-endian, so the highest byte goes out first.
  auto put32 = [&f](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      f.push_back(uint8_t(v >> s));
  };
  put32(h);
  put32(w);
  f.insert(f.end(), {0, 32, 0, 3});  // depth, RGB
  // This zero and the next two are section lengths, so each of the three sections is present but
  // empty.
  put32(0);                         // colour mode data
  put32(0);                         // image resources
  put32(0);                         // layers
  f.insert(f.end(), {0, 0});        // raw data
  // Values run from 0.25 in the first plane to 3.0 in the third. They exceed 1, so a loader that
  // clips to the display range would be noticed.
  auto value = [](int plane, uint32_t x, uint32_t y) { return 0.25f * (plane + 1) * (1 + (x + y) % 4); };
  // The file stores one whole colour plane after another, so the plane has to be the outermost
  // loop.
  for (int plane = 0; plane < 3; ++plane)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        float v = value(plane, x, y);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(bits);
      }
  const std::string path = Fixture("p32.psd");
  ASSERT_TRUE(WriteBytes(path, f));
  PhotoImage p(path, true);
  ASSERT_EQ(p.GetBitsPerSample(), 32u);
  EXPECT_EQ(p.GetSamplesPerPixel(), 3u);
  ASSERT_TRUE(p.HasBuffer());
  const auto &b = *p.GetImageBuffer();
  ASSERT_EQ(b.size(), size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int plane = 0; plane < 3; ++plane) {
        // A decoded row is four runs of w bytes: red, green, blue, exponent. With w = 24, green of
        // pixel (5, 2) is at 2 * 96 + 24 + 5 = 221 and its exponent at 2 * 96 + 72 + 5 = 269.
        const size_t row = size_t(y) * 4 * w;
        // The offset 136 is the exponent bias 128 plus the 8 bits of the mantissa, and 0.5 aims at
        // the middle of a step. The colour 1, 2, 3 is usually stored as 64, 128, 192 with exponent
        // 130, and red then decodes to 64.5 / 64, about 1.008, within the 2 percent allowed.
        const double decoded = std::ldexp(b[row + plane * w + x] + 0.5, int(b[row + 3 * w + x]) - 136);
        ASSERT_NEAR(decoded, value(plane, x, y), value(plane, x, y) * 0.02) << x << " " << y;
      }
  ASSERT_EQ(p.GetPixelDimensions().size(), 3u);
  EXPECT_GT(p.GetPixelAverage(), 0.0f);
  // Cell 0 is the lower bound of the luminance and cell 1 the upper one, so the average has to lie
  // between them.
  EXPECT_LE(p.GetPixelDimensions()[0], p.GetPixelAverage());
  EXPECT_LE(p.GetPixelAverage(), p.GetPixelDimensions()[1]);
}

TEST_F(Photo, RawFilesConvertRedFirstAndUpright) {
  // The fixture's top-right patch is red; a quarter turn clockwise puts it bottom right, half a
  // turn bottom left.
  const struct {
    const char *name;
    unsigned width, height;
    // Turning the point (48, 12) clockwise gives (47 - 12, 48) = (35, 48), and half a turn gives
    // (63 - 48, 47 - 12) = (15, 35). The points in the table are within a pixel of these.
    int redX, redY;
  } cases[] = {{"upright.dng", 64, 48, 48, 12}, {"portrait.dng", 48, 64, 36, 48}, {"turned.dng", 64, 48, 16, 36}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PhotoImage p(Fixture(c.name), true);
    EXPECT_EQ(p.GetWidth(), c.width);
    EXPECT_EQ(p.GetHeight(), c.height);
    EXPECT_EQ(p.GetDPI(), 300u);
    ASSERT_TRUE(p.HasBuffer());
    const uint16_t *px = reinterpret_cast<const uint16_t *>(p.GetImageBuffer()->data());
    // The stride counts samples and px points to 16-bit samples, so no byte factor is needed.
    const uint16_t *red = px + size_t(c.redY) * p.GetRowStride() + size_t(c.redX) * 3;
    // With blue first, red[0] would be the weak blue sample and this check would fail. RAW photos
    // are red first even when loaded for display, unlike the 8-bit formats above.
    EXPECT_GT(red[0], 2 * red[1]);  // red first
    EXPECT_GT(red[0], 2 * red[2]);
    EXPECT_NEAR(double(p.GetExifBuffer()[0]) / p.GetExifBuffer()[1], 1.0 / 125, 1e-6);
    EXPECT_EQ(p.GetExifBuffer()[5], 200);
    EXPECT_EQ(Text(p.GetExifBuffer(), 23, 16), "Test Camera X1");
  }
}

TEST_F(Photo, PortraitRawInASlotIsTurned) {
  PhotoImage flat(Fixture("upright.dng"), false);
  PhotoImage slot(Fixture("portrait.dng"), false);
  // Both orientations have the same number of pixels, so this size serves the upright reference
  // buffer too.
  const size_t one = slot.GetBoundedImageBufferSize(true);
  auto shared = std::make_shared<std::vector<uint8_t>>(2 * one, 0);
  auto reference = std::make_shared<std::vector<uint8_t>>(one, 0);
  slot.SetGlobalImageBuffer(shared);
  slot.SetGlobalBufferIndex(1);
  slot.LoadBuffer(true, 1);
  flat.SetGlobalImageBuffer(reference);
  flat.SetGlobalBufferIndex(0);
  flat.LoadBuffer(true, 1);
  ASSERT_EQ(slot.GetWidth(), 48u);
  ASSERT_EQ(slot.GetHeight(), 64u);
  // Pixel (x, y) of the stored 64 x 48 image is at (47 - y, x) after a quarter turn clockwise.
  const uint16_t *turned = reinterpret_cast<const uint16_t *>(shared->data() + one);
  const uint16_t *stored = reinterpret_cast<const uint16_t *>(reference->data());
  // The stored top-right pixel (63, 0) has to land in column 47 of row 63, index 63 * 48 + 47 =
  // 3071, the last pixel of the turned image. ASSERT stops at the first mismatch instead of
  // reporting up to 9216 samples.
  for (size_t y = 0; y < 48; ++y)
    for (size_t x = 0; x < 64; ++x)
      for (size_t s = 0; s < 3; ++s)
        ASSERT_EQ(turned[(x * 48 + (47 - y)) * 3 + s], stored[(y * 64 + x) * 3 + s]) << x << " " << y;
}

TEST_F(Photo, StrippedRawFilesAreRefusedWithTheCameraMessage) {
  for (const char *name : {"raw-metadata-only/Nikon.nef", "raw-metadata-only/CanonRaw.cr2",
                           "raw-metadata-only/Panasonic.rw2"}) {
    VANTELO_REQUIRE_DATA(name);
    // The constructor stands outside the try block, so reading the header of such a file must
    // succeed. The refusal is expected from LoadBuffer() alone.
    PhotoImage p(vantelo_test::DataPath(name), false);
    try {
      p.LoadBuffer(false, 1);
      ADD_FAILURE() << name << " loaded";
    } catch (const Vantelo::CantOpenImageException &e) {
      EXPECT_NE(std::string(e.what()).find("not yet supported"), std::string::npos) << name;
    }
  }
}

TEST_F(Photo, TruncatedFilesRaiseCantOpenNamingTheFile) {
  const std::pair<std::string, std::string> cases[] = {
      {Fixture("rgb101.jpg"), "cut.jpg"}, {Fixture("t16.tif"), "cut.tif"},
      {Fixture("p16.psd"), "cut.psd"},
      {vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr"), "cut.hdr"},
      {Fixture("upright.dng"), "cut.dng"}};
  for (const auto &[from, name] : cases) {
    const std::string cut = Fixture(name);
    Truncate(from, cut, 0.6);
    // Runs each cut file through both ways of loading, into the photo's own buffer and into a
    // shared slot.
    for (bool batch : {false, true}) {
      PhotoImage p(cut, false);
      // Declared outside the if so that the buffer is still held here while LoadBuffer() writes
      // into it.
      std::shared_ptr<std::vector<uint8_t>> shared;
      if (batch && p.GetImageFormat() != Hdr) {
        shared = std::make_shared<std::vector<uint8_t>>(p.GetBoundedImageBufferSize(true) + 16);
        p.SetGlobalImageBuffer(shared);
        p.SetGlobalBufferIndex(0);
      }
      try {
        p.LoadBuffer(batch, 1);
        // Returning with part of the pixels counts as a failure. An exception of another type is
        // not caught here and fails the test as well.
        ADD_FAILURE() << name << " loaded as if whole";
      } catch (const Vantelo::CantOpenImageException &e) {
        // RAW failures all speak of the camera, as users see them.
        if (p.GetImageFormat() != Raw)
          EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
      }
    }
  }
}
