// The TIFF readers against ImageMagick, exiftool and tiffinfo on real and generated files
// (depths, compressions, strips and tiles, planar data, grey, palette, orientation), and on
// damaged, hostile and changed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imageio_test_util.h"
#include "testdata.h"
#include "tiff_builder.h"
#include "tiffio.h"
#include "vantelo-tiff.h"

using namespace imageio_test;

namespace {

// Fills output buffers before a call. A byte that still holds this value counts as unwritten, so
// stray writes show without a sanitizer.
constexpr uint8_t kSentinel = 0xA5;

// Only convert is checked before a test runs. The tests also call tiffcp, tiff2rgba, exiftool and
// tiffinfo through the shell.
class TiffRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before dir_ is set, and the test body does not run.
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    dir_ = vantelo_test::ScratchDir();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when dir_ is still empty and there is nothing to
    // remove.
    if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
  }
  std::string Scratch(const std::string &name) const { return dir_ + "/" + name; }

  // A 70 x 45 photo-like picture written by ImageMagick with the given options.
  std::string Make(const std::string &name, const std::string &options) {
    const std::string path = Scratch(name);
    // The caller's options come after "-depth 8", so a later "-depth 16" wins. The check is EXPECT
    // because ASSERT needs a void function: after a failed convert the path is still returned, and
    // the reader then fails on it.
    EXPECT_TRUE(Shell("convert -size 70x45 plasma:fractal -seed 7 -blur 0x1 -depth 8 " + options +
                      " " + Quote(path)))
        << options;
    return path;
  }
  std::string dir_;
};

// What the readers deliver, not what the file stores: alpha is not counted and a palette image
// counts as 3 samples. compression is the TIFF tag value: 1 none, 5 LZW, 7 JPEG, 8 Deflate, 32773
// PackBits.
struct Expected {
  int samples, bits, compression;
};

// The colour samples of a file with premultiplied (associated) alpha as stored: ImageMagick
// divides them by alpha, this library drops the alpha and keeps them. tiffcp decompresses the
// file into one uncompressed strip, whose bytes are read straight from the copy.
std::vector<uint8_t> StoredColourSamples(const std::string &path, const std::string &scratch,
                                         int spp, int fileSpp, int bytes) {
  // The huge rows-per-strip value forces a single strip. The parser below relies on it: with
  // several strips the directory entries would hold the position of an array instead of the offset
  // and the count.
  if (!Shell("tiffcp -c none -r 100000 " + Quote(path) + " " + Quote(scratch))) return {};
  const std::vector<uint8_t> f = ReadBytes(scratch);
  // Little-endian reads without a bounds check. They are called only after the test of size and
  // byte order below.
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(f[at] | f[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // An empty result stands for failure, also for a big-endian copy, which starts with 'M'.
  if (f.size() < 8 || f[0] != 'I') return {};
  // In a classic TIFF, bytes 4 to 7 of the header hold the position of the first directory.
  const size_t ifd = u32(4);
  uint32_t offset = 0, count = 0;
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    // A directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2, count
    // at 4, value at 8. Entry 2 therefore starts at ifd + 26.
    const size_t e = ifd + 2 + 12 * i;
    const uint32_t tag = u16(e), type = u16(e + 2);
    // Type 3 is a 16-bit value that fills only the first half of the 4-byte value field, so the
    // other half must not be read.
    const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
    // 273 is the strip's offset and 279 its byte count.
    if (tag == 273) offset = value;
    if (tag == 279) count = value;
  }
  std::vector<uint8_t> out;
  // Copies the first spp of each pixel's fileSpp samples and stops at the last whole pixel. With
  // spp 3, fileSpp 4 and 2 bytes per sample, pixel 1 starts at byte 8 and gives bytes 8 to 13; its
  // alpha in bytes 14 and 15 is left out.
  for (size_t px = 0; (px + 1) * fileSpp * bytes <= count; ++px)
    out.insert(out.end(), f.begin() + offset + px * fileSpp * bytes,
               f.begin() + offset + (px * fileSpp + spp) * bytes);
  return out;
}

// Decodes path with all three readers and compares every sample with the reference (by
// default ImageMagick's decoding).
void ExpectSameAs(const std::string &path, const Expected &want, std::vector<uint8_t> ref = {}) {
  // A failed ASSERT leaves only this function, so a caller's loop goes on with its next file. The
  // trace tells which file a failure belongs to.
  SCOPED_TRACE(path);
  int info[72];
  // On success infotif returns the bits per sample. Samples and bits are asserted because the
  // buffer sizes below are derived from them; the compression is merely expected.
  ASSERT_EQ(infotif(path.c_str(), 0, info), want.bits);
  ASSERT_EQ(info[2], want.samples);
  ASSERT_EQ(info[3], want.bits);
  EXPECT_EQ(info[7], want.compression);
  EXPECT_EQ(info[18], 0);
  const int w = info[0], h = info[1], spp = info[2], bytes = want.bits / 8;
  // An empty ref selects ImageMagick's decoding, so a caller whose own reference could not be made
  // has to check that before calling.
  if (ref.empty()) ref = MagickSamples(path, spp == 3 ? "rgb" : "gray", want.bits);
  const size_t size = static_cast<size_t>(w) * h * spp * bytes;
  ASSERT_EQ(ref.size(), size);

  // Eight guard bytes behind the image reveal a write past its end.
  std::vector<uint8_t> flat(size + 8, kSentinel);
  ASSERT_EQ(VLreadtifflat(path.c_str(), 0, w, h, spp, want.bits, flat.data()), h);
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), flat.begin()));
  EXPECT_TRUE(std::all_of(flat.end() - 8, flat.end(), [](uint8_t v) { return v == kSentinel; }));

  // Display layout: padded rows, blue first, padding untouched.
  const int stride = (w * spp + 3) / 4 * 4 + 4;
  // The stride counts samples, not bytes. For w = 70 and spp = 3, 210 is rounded up to 212 and 4
  // are added, giving 216: 6 padding samples, or 12 bytes at 16 bits. The added 4 guarantee
  // padding even when the row length is already a multiple of 4.
  std::vector<uint8_t> dib(static_cast<size_t>(stride) * h * bytes, kSentinel);
  ASSERT_EQ(VLreadtif4dib(path.c_str(), 0, w, h, stride, spp, want.bits, dib.data()), h);
  // Differences are counted, so a wrong decode gives one failure with a total instead of one per
  // sample.
  size_t mismatches = 0, padTouched = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t *row = dib.data() + static_cast<size_t>(y) * stride * bytes;
    const uint8_t *src = ref.data() + static_cast<size_t>(y) * w * spp * bytes;
    // For colour, output sample c is compared with reference sample 2 - c, which swaps red and
    // blue; a grey pixel has only sample 0. Whole samples are compared, so the byte order within a
    // 16-bit sample is not reversed.
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c)
        mismatches += std::memcmp(row + (x * spp + c) * bytes,
                                  src + (x * spp + (spp == 3 ? 2 - c : 0)) * bytes, bytes) != 0;
    for (int i = w * spp * bytes; i < stride * bytes; ++i) padTouched += row[i] != kSentinel;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(padTouched, 0u);

  // Bands of rows, as the strip-by-strip merge asks for them: 3 stripes of h / 3 rows and
  // the rest.
  const int perStripe = std::max(1, h / 3);
  // With h = 45 the bands are 15, 15 and 15 rows; with h = 40 they are 13, 13, 13 and 1. The lower
  // limit of 1 on perStripe keeps this loop advancing for images under 3 rows.
  for (int stripe = 0; stripe * perStripe < h; ++stripe) {
    const int rows = std::min(perStripe, h - stripe * perStripe);
    const size_t bandBytes = static_cast<size_t>(rows) * w * spp * bytes;
    std::vector<uint8_t> band(bandBytes + 8, kSentinel);
    // The first row of a band is stripe * perStripe, so the last call passes the full perStripe
    // along with its smaller row count.
    ASSERT_EQ(
        vl_read_strip_tif(path.c_str(), 0, stripe, perStripe, w, rows, spp, want.bits, band.data()),
        rows);
    EXPECT_TRUE(std::equal(band.begin(), band.begin() + bandBytes,
                           ref.begin() + static_cast<size_t>(stripe) * perStripe * w * spp * bytes))
        << "stripe " << stripe;
    EXPECT_TRUE(std::all_of(band.end() - 8, band.end(), [](uint8_t v) { return v == kSentinel; }));
  }
}

TEST_F(TiffRead, GeneratedLayoutsDecodeAsMagickDoes) {
  // The strip and tile sizes mostly do not divide 70 x 45. Strips of 7 rows leave a last one of 3
  // rows, and 32 x 16 tiles leave 6 columns and 13 rows in the edge tiles, so partly filled blocks
  // are covered. The min-is-white file must come out with the same grey values as ImageMagick's
  // decoding.
  const struct {
    const char *name;
    const char *options;
    Expected want;
  } cases[] = {
      {"rgb8.tif", "-depth 8 -compress None", {3, 8, 1}},
      {"rgb16.tif", "-depth 16 -compress None", {3, 16, 1}},
      {"rgb16be.tif", "-depth 16 -endian MSB -compress LZW", {3, 16, 5}},
      {"lzw8.tif", "-depth 8 -compress LZW -define tiff:rows-per-strip=7", {3, 8, 5}},
      {"zip16.tif", "-depth 16 -compress Zip -define tiff:rows-per-strip=4", {3, 16, 8}},
      {"packbits8.tif", "-depth 8 -compress RLE", {3, 8, 32773}},
      {"tiles8.tif", "-depth 8 -define tiff:tile-geometry=32x16", {3, 8, 1}},
      {"tileszip16.tif", "-depth 16 -compress Zip -define tiff:tile-geometry=16x32", {3, 16, 8}},
      {"planar8.tif", "-depth 8 -interlace Plane -define tiff:rows-per-strip=5", {3, 8, 1}},
      {"planar16lzw.tif", "-depth 16 -interlace Plane -compress LZW", {3, 16, 5}},
      {"planartiles16.tif",
       "-depth 16 -interlace Plane -define tiff:tile-geometry=16x16",
       {3, 16, 1}},
      {"grey8.tif", "-colorspace Gray -depth 8", {1, 8, 1}},
      {"grey16zip.tif", "-colorspace Gray -depth 16 -compress Zip", {1, 16, 8}},
      {"white16.tif",
       "-colorspace Gray -depth 16 -define tiff:photometric=min-is-white",
       {1, 16, 1}},
      {"rgba16.tif",
       "-depth 16 -alpha set -channel A -evaluate set 60% +channel -alpha off "
       "-alpha on -compress LZW",
       {3, 16, 5}},
      {"greyalpha8.tif", "-colorspace Gray -depth 8 -alpha set", {1, 8, 1}},
      {"jpeg.tif", "-depth 8 -compress JPEG -quality 92", {3, 8, 7}},
  };
  for (const auto &c : cases) ExpectSameAs(Make(c.name, c.options), c.want);

  // Palette images: ImageMagick rounds colour-map entries its own way; libtiff's RGBA reader
  // (tiff2rgba) takes their high byte, as this library does.
  const std::string palette = Make("palette.tif", "-colors 40 -type Palette");
  // A colour-map entry of 0x12FF becomes 0x12 by its high byte, while rounding 4863 / 257 would
  // give 0x13.
  ASSERT_TRUE(Shell("tiff2rgba -c none " + Quote(palette) + " " + Quote(Scratch("rgba.tif"))));
  ExpectSameAs(palette, {3, 8, 1}, MagickSamples(Scratch("rgba.tif"), "rgb", 8));
}

TEST_F(TiffRead, RealFilesDecodeAndCarryTheirProfiles) {
  // An iccLength of 0 marks a file that must report no profile.
  const struct {
    const char *rel;
    Expected want;
    int iccLength;
    bool premultiplied;
  } cases[] = {
      {"tiff/pillow/hopper.iccprofile.tif", {3, 8, 1}, 3144, false},
      {"tiff/pillow/tiff_16bit_RGB.tiff", {3, 16, 8}, 0, false},     // tiled, Deflate
      {"tiff/pillow/tiff_16bit_RGBa.tiff", {3, 16, 5}, 3144, true},  // alpha dropped
      {"metadata/exiftool/ExifTool.tif", {3, 8, 5}, 3144, false},
  };
  for (const auto &c : cases) {
    VANTELO_REQUIRE_DATA(c.rel);
    const std::string path = vantelo_test::DataPath(c.rel);
    std::vector<uint8_t> ref;
    if (c.premultiplied) {
      ref = StoredColourSamples(path, Scratch("copy.tif"), 3, 4, 2);
      // 100 x 40 pixels with 3 samples of 2 bytes make 24000 bytes. Without this check an empty
      // result would make ExpectSameAs fall back to ImageMagick's colours, which are divided by
      // alpha.
      ASSERT_EQ(ref.size(), 100u * 40 * 3 * 2);
    }
    ExpectSameAs(path, c.want, ref);
    int info[72];
    ASSERT_EQ(infotif(path.c_str(), 0, info), c.want.bits);
    ASSERT_EQ(info[6], c.iccLength) << c.rel;
    if (c.iccLength > 0) {
      const std::vector<uint8_t> ref =
          Capture("exiftool -b -icc_profile " + Quote(path) + " 2>/dev/null");
      // The caller owns the profile buffer and sizes it from info[6], so infotif has to come
      // before tif_profile.
      std::vector<uint8_t> icc(info[6]);
      ASSERT_EQ(tif_profile(path.c_str(), 0, icc.data()), info[6]);
      EXPECT_EQ(icc, ref) << c.rel;
    } else {
      // Without a profile the call returns 0 and must not write even one byte.
      uint8_t byte = kSentinel;
      EXPECT_EQ(tif_profile(path.c_str(), 0, &byte), 0);
      EXPECT_EQ(byte, kSentinel);
    }
  }
}

TEST_F(TiffRead, InfoReportsResolutionOrientationAndNothingElse) {
  // 100 pixels per centimetre are 100 * 2.54 = 254 dpi. Orientation 6 is the TIFF value for
  // RightTop and 4 the one for BottomLeft.
  const struct {
    const char *options;
    int dpi, orientation;
  } cases[] = {{"-units PixelsPerInch -density 240", 240, 1},
               {"-units PixelsPerCentimeter -density 100", 254, 1},
               {"-orient RightTop", 0, 6},  // no resolution tag at all
               {"-orient BottomLeft", 0, 4}};
  int n = 0;
  for (const auto &c : cases) {
    const std::string path = Make("info" + std::to_string(n++) + ".tif", c.options);
    int info[72];
    // The preset makes a cell that infotif leaves unwritten show up as 99 instead of passing as 0.
    std::fill(info, info + 72, 99);
    ASSERT_EQ(infotif(path.c_str(), 0, info), 8) << c.options;
    // tiffinfo is the reference for what the file states.
    const std::vector<uint8_t> text = Capture("tiffinfo " + Quote(path) + " 2>/dev/null");
    // The tiffinfo text is not compared; it is attached to failures for the person reading them.
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(info[0], 70);
    EXPECT_EQ(info[1], 45);
    EXPECT_EQ(info[4], c.dpi) << c.options;
    EXPECT_EQ(info[5], c.dpi) << c.options;
    EXPECT_EQ(info[10], c.orientation) << c.options;
    // Cells 2, 3 and 7 are left out because they carry samples, bits and compression. Cell 6 must
    // be 0 since these files have no profile.
    for (int i : {6, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 35, 51, 71})
      EXPECT_EQ(info[i], 0) << "cell " << i << " " << c.options;
  }
}

TEST_F(TiffRead, UnsupportedAndUnreadableFilesAreRefusedWithAClearedRecord) {
  VANTELO_REQUIRE_DATA("tiff/pillow/10ct_32bit_128.tiff");
  const std::string text = Scratch("text.tif");
  ASSERT_TRUE(WriteBytes(text, std::vector<uint8_t>{'n', 'o', 't', ' ', 't', 'i', 'f', 'f'}));
  // Pages count from 0, so page 1 of a one-page file cannot be opened, while -1 is a bad argument.
  // Eight bytes of text can be opened but are not a TIFF, hence a different code from the missing
  // file and the directory.
  const struct {
    std::string path;
    int page;
    int code;
  } cases[] = {
      {vantelo_test::DataPath("tiff/pillow/10ct_32bit_128.tiff"), 0, VLTIFF_ERR_UNSUPPORTED},
      {Make("cmyk.tif", "-colorspace CMYK"), 0, VLTIFF_ERR_UNSUPPORTED},
      {Make("lab.tif", "-colorspace Lab"), 0, VLTIFF_ERR_UNSUPPORTED},
      {Make("bilevel.tif", "-monochrome -depth 1"), 0, VLTIFF_ERR_UNSUPPORTED},
      {Make("page.tif", ""), 1, VLTIFF_ERR_OPEN},
      {Make("page2.tif", ""), -1, VLTIFF_ERR_ARG},
      {text, 0, VLTIFF_ERR_FORMAT},
      {Scratch("missing.tif"), 0, VLTIFF_ERR_OPEN},
      {dir_, 0, VLTIFF_ERR_OPEN},
  };
  for (const auto &c : cases) {
    int info[72];
    // The non-zero preset proves that the record is cleared on each failure, bad arguments
    // included.
    std::fill(info, info + 72, 3);
    EXPECT_EQ(infotif(c.path.c_str(), c.page, info), c.code) << c.path << " page " << c.page;
    EXPECT_TRUE(std::all_of(info, info + 72, [](int v) { return v == 0; })) << c.path;
  }
}

TEST_F(TiffRead, SizesOtherThanTheFilesAreRefusedBeforeWriting) {
  const std::string path = Make("rgb.tif", "-depth 16");
  // Twice the 18900 bytes of the image, so a call that wrongly accepted one of the larger sizes
  // below would still write inside the buffer and be seen by untouched().
  std::vector<uint8_t> buf(70 * 45 * 3 * 2 * 2, kSentinel);
  auto untouched = [&] {
    return std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == kSentinel; });
  };
  // Each row changes one value of the true 70, 45, 3, 16. A zero width counts as a mismatch with
  // the file, not as a bad argument.
  const struct {
    int w, h, spp, bits;
  } wrong[] = {{71, 45, 3, 16}, {70, 46, 3, 16}, {70, 45, 4, 16}, {70, 45, 3, 8}, {0, 45, 3, 16}};
  for (const auto &c : wrong) {
    EXPECT_EQ(VLreadtifflat(path.c_str(), 0, c.w, c.h, c.spp, c.bits, buf.data()),
              VLTIFF_ERR_CHANGED);
    // A stride of 300 samples is enough for each of these widths (71 * 3 = 213, 70 * 4 = 280), so
    // the refusal comes from the size and not from the stride.
    EXPECT_EQ(VLreadtif4dib(path.c_str(), 0, c.w, c.h, 300, c.spp, c.bits, buf.data()),
              VLTIFF_ERR_CHANGED);
  }
  // A row needs 70 * 3 = 210 samples, one more than this stride.
  EXPECT_EQ(VLreadtif4dib(path.c_str(), 0, 70, 45, 209, 3, 16, buf.data()), VLTIFF_ERR_ARG);
  // Stripe 2 of 20 rows starts at row 40, so 6 rows would end at 46, past the height of 45. The
  // call with 5 rows at the end of the test just fits.
  EXPECT_EQ(vl_read_strip_tif(path.c_str(), 0, 2, 20, 70, 6, 3, 16, buf.data()), VLTIFF_ERR_ARG);
  EXPECT_EQ(vl_read_strip_tif(path.c_str(), 0, 0, 20, 69, 20, 3, 16, buf.data()),
            VLTIFF_ERR_CHANGED);
  EXPECT_EQ(vl_read_strip_tif(path.c_str(), 0, -1, 20, 70, 20, 3, 16, buf.data()), VLTIFF_ERR_ARG);
  EXPECT_EQ(VLreadtifflat(path.c_str(), 0, 70, 45, 3, 16, nullptr), VLTIFF_ERR_ARG);
  // This check has to stay ahead of the last call, which succeeds and writes into buf.
  EXPECT_TRUE(untouched());
  // The last band may be shorter than the others.
  EXPECT_EQ(vl_read_strip_tif(path.c_str(), 0, 2, 20, 70, 5, 3, 16, buf.data()), 5);
}

TEST_F(TiffRead, ProfileIsCopiedOnlyAtTheLengthInfoReported) {
  VANTELO_REQUIRE_DATA("tiff/pillow/hopper.iccprofile.tif");
  // The test rewrites the file, so it works on a copy. The copy also has a path that infotif has
  // not yet described in this test.
  const std::string path = Scratch("icc.tif");
  ASSERT_TRUE(Shell("cp " + Quote(vantelo_test::DataPath("tiff/pillow/hopper.iccprofile.tif")) +
                    " " + Quote(path)));
  std::vector<uint8_t> icc(3144);
  EXPECT_EQ(tif_profile(path.c_str(), 0, icc.data()), VLTIFF_ERR_CHANGED);  // never described
  int info[72];
  ASSERT_EQ(infotif(path.c_str(), 0, info), 8);
  ASSERT_EQ(info[6], 3144);
  // The file is replaced by one with a larger profile after the caller sized its buffer.
  VANTELO_REQUIRE_DATA("metadata/exiftool/ExifTool.jpg");
  const std::vector<uint8_t> adobe =
      Capture("exiftool -b -icc_profile " +
              Quote(vantelo_test::DataPath("metadata/exiftool/ExifTool.jpg")));
  ASSERT_TRUE(WriteBytes(Scratch("adobe.icc"), adobe));
  // Quoting the whole argument keeps the shell from taking "<" as a redirection; exiftool itself
  // reads the profile from the named file.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original " +
                    Quote("-icc_profile<=" + Scratch("adobe.icc")) + " " + Quote(path)));
  std::fill(icc.begin(), icc.end(), kSentinel);
  // The last infotif call reported 3144 bytes for this path. The file now holds a profile of
  // another length, so the copy is refused and the buffer stays as it was.
  EXPECT_EQ(tif_profile(path.c_str(), 0, icc.data()), VLTIFF_ERR_CHANGED);
  EXPECT_TRUE(std::all_of(icc.begin(), icc.end(), [](uint8_t v) { return v == kSentinel; }));
  // Describing the file again renews the known length, after which the profile can be copied.
  ASSERT_EQ(infotif(path.c_str(), 0, info), 8);
  ASSERT_EQ(info[6], static_cast<int>(adobe.size()));
  EXPECT_EQ(tif_profile(path.c_str(), 0, icc.data()), info[6]);
}

// The pixel data of a one-strip file, re-laid behind its directory so that a cut falls into
// the data and leaves the directory readable.
std::vector<uint8_t> DirectoryFirst(const std::string &path, size_t *dataStart) {
  TIFF *tif = TIFFOpen(path.c_str(), "rc");  // no chopping: the one strip as stored
  if (!tif) return {};
  uint32_t w = 0, h = 0;
  // TIFFGetField leaves its variable alone when the tag is absent, so these starting values serve
  // as fallbacks.
  uint16_t bits = 8, spp = 1, photometric = 2, compression = 1, predictor = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE) TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  std::vector<uint8_t> raw;
  // The strip is taken as stored, still compressed, so the new file holds the same coded bytes. A
  // file with several strips leaves raw empty and the function returns an empty vector.
  if (TIFFNumberOfStrips(tif) == 1) {
    raw.resize(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    raw.resize(static_cast<size_t>(TIFFReadRawStrip(tif, 0, raw.data(), raw.size())));
  }
  TIFFClose(tif);
  if (raw.empty()) return {};
  tiff_test::Directory d;
  // The tags are added in ascending order, as TIFF requires of a directory.
  d.Longs(256, {w});
  d.Longs(257, {h});
  d.Shorts(258, std::vector<uint16_t>(spp, bits));
  d.Shorts(259, {compression});
  d.Shorts(262, {photometric});
  d.OffsetTo(273, tiff_test::Directory::kPixelData);
  d.Shorts(277, {spp});
  d.Longs(278, {h});
  d.Longs(279, {static_cast<uint32_t>(raw.size())});
  d.Shorts(284, {1});
  // The predictor has to be carried over: samples stored as differences would otherwise decode
  // without an error but to wrong values.
  if (compression != 1) d.Shorts(317, {predictor});
  // The pixel data ends the file, so its start is the file size less the raw size: a 1000-byte
  // file with 800 raw bytes has its data at 200.
  std::vector<uint8_t> file = tiff_test::Build(d, raw);
  *dataStart = file.size() - raw.size();
  return file;
}

TEST_F(TiffRead, TruncatedFilesFailWithoutOverrun) {
  for (const char *options : {"-depth 16 -compress None", "-depth 8 -compress LZW",
                              "-depth 16 -compress Zip", "-colorspace Gray -compress RLE"}) {
    SCOPED_TRACE(options);
    // 45 rows per strip put the whole image into one strip, which DirectoryFirst needs.
    const std::string source =
        Make("source.tif", std::string(options) + " -define tiff:rows-per-strip=45");
    // ImageMagick writes the directory behind the pixel data: most cuts lose the directory,
    // a cut in its trailing values may leave a readable file. Either way nothing may be
    // written past the described size (checked by the sanitizer build).
    const std::vector<uint8_t> made = ReadBytes(source);
    const std::string path = Scratch("cut.tif");
    int info[72];
    // The cuts fall inside the 8-byte header, right behind it, in the middle of the file and 20
    // bytes before its end.
    for (size_t cut : {size_t(3), size_t(8), made.size() / 2, made.size() - 20}) {
      ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(made.begin(), made.begin() + cut)));
      // Holds for the first three cuts; the last one may go either way.
      if (cut < made.size() / 2 + 1) {
        EXPECT_LT(infotif(path.c_str(), 0, info), 0) << cut;
      }
      if (infotif(path.c_str(), 0, info) > 0) {
        // The buffer has exactly the described size and the result is ignored, since success and
        // failure are both allowed here.
        std::vector<uint8_t> exact(static_cast<size_t>(info[0]) * info[1] * info[2] *
                                   (info[3] / 8));
        VLreadtifflat(path.c_str(), 0, info[0], info[1], info[2], info[3], exact.data());
      }
    }
    // Directory first: cuts fall into the pixel data, which then fails to decode.
    size_t dataStart = 0;
    const std::vector<uint8_t> whole = DirectoryFirst(source, &dataStart);
    ASSERT_FALSE(whole.empty());
    ASSERT_TRUE(WriteBytes(path, whole));
    ASSERT_GT(infotif(path.c_str(), 0, info), 0);
    const size_t size = static_cast<size_t>(info[0]) * info[1] * info[2] * (info[3] / 8);
    std::vector<uint8_t> full(size);
    // The uncut file must decode first, or the failures below could come from the new layout
    // instead of the cut.
    ASSERT_EQ(VLreadtifflat(path.c_str(), 0, info[0], info[1], info[2], info[3], full.data()),
              info[1]);
    for (double keep : {0.2, 0.5, 0.95}) {
      // For the uncompressed 16-bit case the data is 70 * 45 * 3 * 2 = 18900 bytes, so keep = 0.5
      // leaves 9450 of them behind the directory.
      const size_t cut = dataStart + static_cast<size_t>(keep * (whole.size() - dataStart));
      ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
      // The directory is whole, so the file is still described; the loss shows only when the
      // pixels are read.
      ASSERT_GT(infotif(path.c_str(), 0, info), 0) << keep;
      std::vector<uint8_t> exact(size);  // any write past it shows in the sanitizer build
      EXPECT_EQ(VLreadtifflat(path.c_str(), 0, info[0], info[1], info[2], info[3], exact.data()),
                VLTIFF_ERR_DATA)
          << keep;
    }
  }
}

// Hand-made files: an honest 4 x 3 RGB image, and variations whose headers lie.
std::vector<uint8_t> HandMade(uint32_t width, uint32_t height, uint16_t bits, uint32_t stripBytes,
                              const std::vector<uint8_t> &pixels, uint32_t rowsPerStrip = 0) {
  // The header is written as told and not checked against pixels, which is what lets a test make
  // it lie.
  tiff_test::Directory d;
  d.Longs(256, {width});
  d.Longs(257, {height});
  d.Shorts(258, {bits, bits, bits});
  d.Shorts(259, {1});
  d.Shorts(262, {2});
  d.OffsetTo(273, tiff_test::Directory::kPixelData);
  d.Shorts(277, {3});
  // A rowsPerStrip of 0 means one strip for the full height. One offset and one byte count are
  // written whatever the value.
  d.Longs(278, {rowsPerStrip ? rowsPerStrip : height});
  d.Longs(279, {stripBytes});
  d.Shorts(284, {1});
  return tiff_test::Build(d, pixels);
}

TEST_F(TiffRead, HandMadeHeadersThatLieAreRefused) {
  std::vector<uint8_t> pixels(4 * 3 * 3);
  // The values wrap at 256 (29 * 9 = 261 becomes 5), yet all 36 differ because 9 is odd, so any
  // swapped samples are noticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 9);
  const std::string path = Scratch("hand.tif");
  int info[72];

  // The honest file shows that the builder's output is readable, so the refusals below come from
  // the altered fields.
  ASSERT_TRUE(WriteBytes(path, HandMade(4, 3, 8, 36, pixels)));
  ASSERT_EQ(infotif(path.c_str(), 0, info), 8);
  std::vector<uint8_t> out(36);
  ASSERT_EQ(VLreadtifflat(path.c_str(), 0, 4, 3, 3, 8, out.data()), 3);
  EXPECT_EQ(out, pixels);

  // Dimensions whose image would not fit in 2^31 - 1 bytes.
  ASSERT_TRUE(WriteBytes(path, HandMade(100000, 100000, 16, 36, pixels)));
  EXPECT_EQ(infotif(path.c_str(), 0, info), VLTIFF_ERR_SIZE);
  ASSERT_TRUE(WriteBytes(path, HandMade(0xFFFFFFFFu, 2, 8, 36, pixels)));
  EXPECT_LT(infotif(path.c_str(), 0, info), 0);
  ASSERT_TRUE(WriteBytes(path, HandMade(4, 0, 8, 36, pixels)));
  EXPECT_LT(infotif(path.c_str(), 0, info), 0);

  // A plausible header over missing pixels: described, then a decoding failure, with the
  // destination sized exactly (the sanitizer build catches any write past it).
  ASSERT_TRUE(WriteBytes(path, HandMade(3000, 2000, 8, 3000 * 2000 * 3, pixels, 16)));
  ASSERT_EQ(infotif(path.c_str(), 0, info), 8);
  std::vector<uint8_t> big(static_cast<size_t>(3000) * 2000 * 3);
  EXPECT_EQ(VLreadtifflat(path.c_str(), 0, 3000, 2000, 3, 8, big.data()), VLTIFF_ERR_DATA);
  // Stripe 5 of 100 rows starts at row 500, which lies in strip 500 / 16 = 31, far behind the one
  // listed, so reading a band fails as the full read does.
  EXPECT_EQ(vl_read_strip_tif(path.c_str(), 0, 5, 100, 3000, 100, 3, 8, big.data()),
            VLTIFF_ERR_DATA);
}

}  // namespace
