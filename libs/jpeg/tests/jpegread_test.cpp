// The JPEG readers against djpeg, ImageMagick and exiftool on real and generated files, and
// on damaged, hostile and changed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imageio_test_util.h"
#include "testdata.h"
#include "vantelo-jpeg.h"

using namespace imageio_test;

namespace {

// Buffers are filled with this value before a call, so bytes the library should leave alone can be
// checked afterwards.
constexpr uint8_t kSentinel = 0xA5;

// djpeg's decoding of a file (its default settings are libjpeg's, as ours).
bool Djpeg(const std::string &path, Pnm *out) {
  int status = 0;
  std::vector<uint8_t> bytes = Capture("djpeg -pnm " + Quote(path) + " 2>/dev/null", &status);
  // A non-zero exit status disqualifies the output even if it parses, so a failed run cannot serve
  // as a reference.
  return status == 0 && ParsePnm(bytes, out);
}

// Gives each test a scratch folder of its own and skips the test when the reference decoder is
// missing.
class JpegRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
    dir_ = vantelo_test::ScratchDir();
  }
  void TearDown() override {
    // When SetUp skips, TearDown still runs with dir_ empty, and there is nothing to remove.
    if (!dir_.empty()) Shell("rm -rf " + Quote(dir_));
  }
  std::string Scratch(const std::string &name) const { return dir_ + "/" + name; }

  // A 96 x 64 colour photo-like picture made by ImageMagick, with extra options.
  std::string MakeJpeg(const std::string &name, const std::string &options) {
    // The options go into the shell command unquoted, so that one string can carry several of
    // them; only the path is quoted.
    const std::string path = Scratch(name);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and cannot be used
    // in a function that returns a string.
    EXPECT_TRUE(
        Shell("convert -size 96x64 gradient:red-blue -swirl 90 " + options + " " + Quote(path)));
    return path;
  }

  std::string dir_;
};

// Decodes path both ways and compares with djpeg sample for sample.
void ExpectSameAsDjpeg(const std::string &path) {
  SCOPED_TRACE(path);
  int info[72];
  // This call has to come first: it remembers the path, and both decoders refuse a path that has
  // no description.
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  Pnm ref;
  ASSERT_TRUE(Djpeg(path, &ref));
  ASSERT_EQ(info[0], ref.width);
  ASSERT_EQ(info[1], ref.height);
  ASSERT_EQ(info[2], ref.channels);
  const int w = info[0], h = info[1], spp = info[2];

  // The 16 extra bytes lie just past the packed image and must still hold the sentinel after
  // decoding.
  std::vector<uint8_t> flat(static_cast<size_t>(w) * h * spp + 16, kSentinel);
  ASSERT_EQ(VLreadjpgflat(path.c_str(), flat.data()), h);
  EXPECT_TRUE(std::equal(ref.bytes.begin(), ref.bytes.end(), flat.begin()));
  EXPECT_TRUE(std::all_of(flat.end() - 16, flat.end(), [](uint8_t v) { return v == kSentinel; }));

  // Display layout: rows padded to a multiple of 4 samples, blue first, padding untouched.
  const int stride = (w * spp + 3) / 4 * 4 + 4;
  // A colour row 37 pixels wide has 111 samples, so the stride is 112 + 4 = 116 and 5 bytes of
  // padding follow. The added 4 guarantee padding even where the row is already a multiple of 4,
  // as with 96 pixels: 288 samples, stride 292.
  std::vector<uint8_t> dib(static_cast<size_t>(stride) * h, kSentinel);
  ASSERT_EQ(VLreadjpg4dib(path.c_str(), stride, dib.data()), h);
  // Differences are counted and checked once at the end, so a wrong image gives one failure
  // instead of one per sample.
  size_t mismatches = 0, padTouched = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t *row = dib.data() + static_cast<size_t>(y) * stride;
    const uint8_t *want = ref.bytes.data() + static_cast<size_t>(y) * w * spp;
    // djpeg writes red first, so sample c of a colour pixel is compared with reference sample 2 -
    // c. A grey pixel has one sample and is compared directly.
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c)
        if (row[x * spp + c] != want[x * spp + (spp == 3 ? 2 - c : 0)]) ++mismatches;
    for (int i = w * spp; i < stride; ++i) padTouched += row[i] != kSentinel;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(padTouched, 0u);
}

TEST_F(JpegRead, RealPhotosDecodeAsDjpegDoes) {
  for (const char *rel :
       {"metadata/exiftool/ExifTool.jpg", "metadata/exiftool/GPS.jpg", "metadata/exiftool/XMP.jpg",
        "metadata/pillow/iptc.jpg", "brackets/merianos/SeaRock/SeaRock2.jpg"}) {
    VANTELO_REQUIRE_DATA(rel);
    // A failed ASSERT in the helper leaves only the helper, so the remaining files are still
    // compared.
    ExpectSameAsDjpeg(vantelo_test::DataPath(rel));
  }
}

TEST_F(JpegRead, GeneratedLayoutsDecodeAsDjpegDoes) {
  // Progressive, greyscale, 4:4:4 and 4:2:2 sampling, restart markers, odd sizes.
  ExpectSameAsDjpeg(MakeJpeg("progressive.jpg", "-interlace Plane -quality 85"));
  // The greyscale file takes the one-sample path, where the blue-first setting has no effect on
  // the output.
  ExpectSameAsDjpeg(MakeJpeg("grey.jpg", "-colorspace Gray"));
  ExpectSameAsDjpeg(MakeJpeg("s444.jpg", "-sampling-factor 1x1 -quality 95"));
  ExpectSameAsDjpeg(MakeJpeg("s422.jpg", "-sampling-factor 2x1 -define jpeg:restart-interval=2"));
  // The exclamation mark makes ImageMagick ignore the aspect ratio and give exactly 37 x 23.
  // Neither side is a multiple of 8, so the last blocks are only partly used.
  ExpectSameAsDjpeg(MakeJpeg("odd.jpg", "-resize 37x23!"));
}

TEST_F(JpegRead, InfoFillsTheRecordAndNothingElse) {
  // Different densities for the two axes would reveal swapped cells.
  const std::string path = MakeJpeg("dpi.jpg", "-units PixelsPerInch -density 240x180");
  int info[72];
  // A value that no cell should end up with, so a cell infojpg failed to write would show.
  std::fill(info, info + 72, 777);
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  EXPECT_EQ(info[0], 96);
  EXPECT_EQ(info[1], 64);
  EXPECT_EQ(info[2], 3);
  EXPECT_EQ(info[3], 8);
  EXPECT_EQ(info[4], 240);
  EXPECT_EQ(info[5], 180);
  // Cell 6 is the profile length, 0 because this picture carries no profile; the cells after it
  // keep the zeros of the initial clearing.
  for (int i = 6; i < 72; ++i) EXPECT_EQ(info[i], 0) << "cell " << i;

  const std::string cm = MakeJpeg("dpcm.jpg", "-units PixelsPerCentimeter -density 100");
  ASSERT_EQ(infojpg(cm.c_str(), info), 8);
  // 100 dots per centimetre times 2.54 gives 254 dots per inch.
  EXPECT_EQ(info[4], 254);
}

TEST_F(JpegRead, IccProfileIsGatheredAsExiftoolExtractsIt) {
  for (const char *rel : {"metadata/exiftool/ExifTool.jpg", "metadata/exiftool/XMP.jpg"}) {
    VANTELO_REQUIRE_DATA(rel);
    const std::string path = vantelo_test::DataPath(rel);
    std::vector<uint8_t> ref = Capture("exiftool -b -icc_profile " + Quote(path) + " 2>/dev/null");
    // Capture returns nothing when exiftool is missing or finds no profile, so this stops the test
    // from comparing against an empty reference.
    ASSERT_FALSE(ref.empty()) << rel;
    int info[72];
    ASSERT_EQ(infojpg(path.c_str(), info), 8);
    ASSERT_EQ(info[6], static_cast<int>(ref.size())) << rel;
    std::vector<uint8_t> icc(ref.size());
    ASSERT_EQ(jpg_profile(path.c_str(), icc.data()), static_cast<int>(ref.size()));
    EXPECT_EQ(icc, ref) << rel;
  }

  // A profile larger than one APP2 segment is split into chunks and must come back whole.
  const std::string big = Scratch("big.icc");
  // One marker segment holds less than 64 KB, so 150000 bytes need at least three chunks.
  std::vector<uint8_t> profile(150000);
  // i * 7 alone would repeat every 256 bytes; the slowly growing i / 251 breaks that period, so
  // chunks joined in the wrong order would not go unnoticed.
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // Header fields exiftool checks before it embeds a profile.
  const uint8_t header[] = {0,   0x02, 0x49, 0xF0, 0,   0,   0,   0,   2,   0x10, 0,   0,
                            'm', 'n',  't',  'r',  'R', 'G', 'B', ' ', 'X', 'Y',  'Z', ' '};
  // The header fields are written into the vector itself before it is saved, so the final
  // comparison covers them too.
  std::memcpy(profile.data(), header, sizeof header);
  std::memcpy(&profile[36], "acsp", 4);
  ASSERT_TRUE(WriteBytes(big, profile));
  const std::string path = MakeJpeg("chunks.jpg", "");
  // The quotes matter: without them the shell would take the < in the argument as a redirection.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original " + Quote("-icc_profile<=" + big) + " " +
                    Quote(path)));
  int info[72];
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  ASSERT_EQ(info[6], 150000);
  std::vector<uint8_t> icc(profile.size());
  ASSERT_EQ(jpg_profile(path.c_str(), icc.data()), 150000);
  EXPECT_EQ(icc, profile);
  // The file's profile changes size after infojpg: the caller's buffer no longer fits it.
  ASSERT_TRUE(Shell("exiftool -q -overwrite_original -icc_profile= " + Quote(path)));
  // The remembered length is still 150000 while the header now yields 0, so jpg_profile refuses
  // before it copies anything.
  EXPECT_EQ(jpg_profile(path.c_str(), icc.data()), VLJPEG_ERR_CHANGED);
}

TEST_F(JpegRead, FileWithoutProfileReportsNone) {
  VANTELO_REQUIRE_DATA("metadata/pillow/iptc.jpg");
  const std::string path = vantelo_test::DataPath("metadata/pillow/iptc.jpg");
  int info[72];
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  EXPECT_EQ(info[6], 0);
  // One byte is enough here, because a described length of 0 returns before the buffer is used.
  uint8_t byte = kSentinel;
  EXPECT_EQ(jpg_profile(path.c_str(), &byte), 0);
  EXPECT_EQ(byte, kSentinel);
}

TEST_F(JpegRead, UnsupportedFilesAreRefusedWithAClearedRecord) {
  // CMYK has four components, and ReadHeader accepts only one or three.
  const std::string cmyk = MakeJpeg("cmyk.jpg", "-colorspace CMYK");
  // A 12-bit file: the precision byte of the frame header says 12.
  const std::string base = MakeJpeg("base.jpg", "");
  std::vector<uint8_t> bytes = ReadBytes(base);
  // Finds the baseline frame header. Its marker takes two bytes and its length two more, so the
  // precision is at i + 4, which the loop bound keeps inside the file.
  for (size_t i = 0; i + 4 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      bytes[i + 1] = 0xC1;  // extended sequential, which allows 12 bits
      bytes[i + 4] = 12;
      break;
    }
  const std::string twelve = Scratch("twelve.jpg");
  ASSERT_TRUE(WriteBytes(twelve, bytes));
  const std::string text = Scratch("text.jpg");
  ASSERT_TRUE(WriteBytes(text, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));

  // The files fail at different stages: layout or precision in ReadHeader, no JPEG data at all,
  // and opening. The folder is refused because OpenFile accepts regular files only.
  const struct {
    std::string path;
    int code;
  } cases[] = {{cmyk, VLJPEG_ERR_UNSUPPORTED},
               {twelve, VLJPEG_ERR_UNSUPPORTED},
               {text, VLJPEG_ERR_FORMAT},
               {Scratch("missing.jpg"), VLJPEG_ERR_OPEN},
               {dir_, VLJPEG_ERR_OPEN}};
  for (const auto &c : cases) {
    int info[72];
    // Starts from non-zero cells, so the check for zeros below proves that the failing call
    // cleared them.
    std::fill(info, info + 72, 5);
    EXPECT_EQ(infojpg(c.path.c_str(), info), c.code) << c.path;
    EXPECT_TRUE(std::all_of(info, info + 72, [](int v) { return v == 0; })) << c.path;
    uint8_t out[64];
    // A failed infojpg leaves no description behind, so the decoder reports a changed file instead
    // of the original reason and does not touch out.
    EXPECT_EQ(VLreadjpgflat(c.path.c_str(), out), VLJPEG_ERR_CHANGED) << c.path;
  }
  EXPECT_EQ(infojpg(cmyk.c_str(), nullptr), VLJPEG_ERR_ARG);
}

// Cuts a file at several offsets; a cut inside the entropy-coded data must fail to decode,
// and nothing may be written beyond the size infojpg described.
void ExpectCutsFail(const std::vector<uint8_t> &whole, const std::string &path, bool progressive) {
  // The offsets run from just the start marker to all but the end marker. The subtractions are
  // unsigned, so the file must be longer than 200 bytes.
  for (size_t cut : {size_t(2), size_t(100), whole.size() / 4, whole.size() / 2, whole.size() - 200,
                     whole.size() - 2}) {
    SCOPED_TRACE(cut);
    // Each round overwrites the same path, so the infojpg call below must describe it anew before
    // decoding.
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + cut)));
    int info[72];
    if (infojpg(path.c_str(), info) < 0) continue;  // cut inside the headers
    std::vector<uint8_t> flat(static_cast<size_t>(info[0]) * info[1] * info[2]);
    const int decoded = VLreadjpgflat(path.c_str(), flat.data());
    // A progressive file fails even when it lacks just its end marker: Decode cannot tell that
    // from lost scans, so it rejects any file of several scans that ran out early.
    if (cut == whole.size() - 2 && !progressive)
      EXPECT_EQ(decoded, info[1]);  // only the end marker is missing: every row is there
    else
      EXPECT_EQ(decoded, VLJPEG_ERR_DATA);
  }
}

TEST_F(JpegRead, TruncatedFilesFailWithoutOverrun) {
  VANTELO_REQUIRE_DATA("metadata/pillow/iptc.jpg");
  const std::vector<uint8_t> whole = ReadBytes(vantelo_test::DataPath("metadata/pillow/iptc.jpg"));
  // Ensures that the cuts measured from the end stay within the file and well clear of the first
  // ones.
  ASSERT_GT(whole.size(), 10000u);
  ExpectCutsFail(whole, Scratch("cut.jpg"), false);
  const std::string progressive = Scratch("progressive.jpg");
  ASSERT_TRUE(
      Shell("convert -size 300x200 plasma:fractal -seed 3 -interlace Plane " + Quote(progressive)));
  ExpectCutsFail(ReadBytes(progressive), Scratch("cutp.jpg"), true);
}

TEST_F(JpegRead, HostileDimensionsAreRefused) {
  const std::string base = MakeJpeg("base.jpg", "-colorspace Gray");
  std::vector<uint8_t> bytes = ReadBytes(base);
  size_t sof = 0;
  // The size fields follow the precision byte: height at i + 5 and i + 6, width at i + 7 and i +
  // 8, high byte first.
  for (size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  // Offset 0 can stand for not found, because a JPEG file begins with its start marker and not
  // with a frame header.
  ASSERT_NE(sof, 0u);
  // Works on a copy, so each case alters only the size of the same valid file.
  auto withSize = [&](int w, int h) {
    std::vector<uint8_t> b = bytes;
    b[sof + 5] = static_cast<uint8_t>(h >> 8);
    b[sof + 6] = static_cast<uint8_t>(h);
    b[sof + 7] = static_cast<uint8_t>(w >> 8);
    b[sof + 8] = static_cast<uint8_t>(w);
    return b;
  };
  const std::string path = Scratch("hostile.jpg");
  int info[72];
  // 65535 x 65535 grey exceeds 2^31 - 1 bytes; a zero height is no image.
  ASSERT_TRUE(WriteBytes(path, withSize(65535, 65535)));
  // 65535 times 65535 is 4294836225, about twice the limit of 2147483647.
  EXPECT_EQ(infojpg(path.c_str(), info), VLJPEG_ERR_SIZE);
  ASSERT_TRUE(WriteBytes(path, withSize(96, 0)));
  // Only a negative result is required, since libjpeg may reject the zero height before
  // ReadHeader's own check is reached.
  EXPECT_LT(infojpg(path.c_str(), info), 0);
  // Large but allowed: the header is described, the missing data is a decoding failure.
  ASSERT_TRUE(WriteBytes(path, withSize(4000, 3000)));
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  // The file is grey, so one byte per pixel suffices: 12000000 bytes.
  std::vector<uint8_t> out(static_cast<size_t>(info[0]) * info[1]);
  // The scan still holds the data of 96 x 64 pixels only, so the decoder meets a marker where it
  // expects more coefficients.
  EXPECT_EQ(VLreadjpgflat(path.c_str(), out.data()), VLJPEG_ERR_DATA);
}

TEST_F(JpegRead, DecodersWriteOnlyWhatInfoDescribed) {
  const std::string path = Scratch("photo.jpg");
  ASSERT_TRUE(Shell("convert -size 40x30 gradient:red-blue " + Quote(path)));
  int info[72];
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  // 3600 bytes, enough for the described 40 x 30 picture but a hundredth of what its replacement
  // needs.
  std::vector<uint8_t> small(static_cast<size_t>(40) * 30 * 3, kSentinel);

  // The file is replaced by a larger one after the caller sized its buffer.
  ASSERT_TRUE(Shell("convert -size 400x300 gradient:red-blue " + Quote(path)));
  EXPECT_EQ(VLreadjpgflat(path.c_str(), small.data()), VLJPEG_ERR_CHANGED);
  // 120 is a valid stride for the described width of 40, so the refusal comes from the size
  // comparison and not from the stride check.
  EXPECT_EQ(VLreadjpg4dib(path.c_str(), 120, small.data()), VLJPEG_ERR_CHANGED);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t v) { return v == kSentinel; }));

  // Described anew, it decodes; a row stride shorter than a row is refused.
  ASSERT_EQ(infojpg(path.c_str(), info), 8);
  std::vector<uint8_t> big(static_cast<size_t>(400) * 300 * 3);
  EXPECT_EQ(VLreadjpgflat(path.c_str(), big.data()), 300);
  // A row of 400 colour pixels has 1200 samples, so this stride is one short.
  EXPECT_EQ(VLreadjpg4dib(path.c_str(), 1199, big.data()), VLJPEG_ERR_ARG);
  EXPECT_EQ(VLreadjpgflat(nullptr, big.data()), VLJPEG_ERR_ARG);
  EXPECT_EQ(VLreadjpgflat(path.c_str(), nullptr), VLJPEG_ERR_ARG);

  // A file never described is not decoded at all.
  const std::string other = Scratch("other.jpg");
  ASSERT_TRUE(Shell("cp " + Quote(path) + " " + Quote(other)));
  // The copy has the same contents, but descriptions are kept by path and this one has none.
  EXPECT_EQ(VLreadjpgflat(other.c_str(), big.data()), VLJPEG_ERR_CHANGED);
}

TEST_F(JpegRead, ThumbnailDecodesInMemoryBlueFirst) {
  VANTELO_REQUIRE_DATA("metadata/pillow/iptc.jpg");
  const std::string src = vantelo_test::DataPath("metadata/pillow/iptc.jpg");
  const std::string thumbPath = Scratch("thumb.jpg");
  const std::vector<uint8_t> thumb =
      Capture("exiftool -b -ThumbnailImage " + Quote(src) + " 2>/dev/null");
  // djpeg reads from a path, so the extracted thumbnail is also saved as a file to get a
  // reference.
  ASSERT_TRUE(WriteBytes(thumbPath, thumb));
  ASSERT_GT(thumb.size(), 1000u);
  Pnm ref;
  ASSERT_TRUE(Djpeg(thumbPath, &ref));

  int w = 0, h = 0, extra = 0, stride = 0;
  // The first call passes no destination: it only fills in the size, sample count and stride that
  // the second call relies on.
  ASSERT_EQ(vlread_jpg_thumbnail(thumb.data(), static_cast<int>(thumb.size()), 1, &w, &h, &extra,
                                 &stride, nullptr),
            1);
  EXPECT_EQ(w, ref.width);
  EXPECT_EQ(h, ref.height);
  EXPECT_EQ(extra, 3);
  EXPECT_EQ(stride, (3 * w + 3) / 4 * 4);
  std::vector<uint8_t> buf(static_cast<size_t>(stride) * h, kSentinel);
  ASSERT_EQ(vlread_jpg_thumbnail(thumb.data(), static_cast<int>(thumb.size()), 2, &w, &h, &extra,
                                 &stride, buf.data()),
            h);
  // The two sides are indexed differently: buf has padded rows with blue first, ref has packed
  // rows with red first.
  size_t mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        mismatches += buf[static_cast<size_t>(y) * stride + x * 3 + c] !=
                      ref.bytes[(static_cast<size_t>(y) * w + x) * 3 + 2 - c];
  EXPECT_EQ(mismatches, 0u);

  // A size other than the header's, a short buffer claim or a bad mode are refused.
  int wrongW = w + 1;
  // The wrong width goes in a separate variable, so w stays valid for the calls that follow.
  EXPECT_EQ(vlread_jpg_thumbnail(thumb.data(), static_cast<int>(thumb.size()), 2, &wrongW, &h,
                                 &extra, &stride, buf.data()),
            VLJPEG_ERR_CHANGED);
  // One sample less than a row needs. Strides from 3 * w upwards would pass, padded or not.
  int shortStride = 3 * w - 1;
  EXPECT_EQ(vlread_jpg_thumbnail(thumb.data(), static_cast<int>(thumb.size()), 2, &w, &h, &extra,
                                 &shortStride, buf.data()),
            VLJPEG_ERR_ARG);
  EXPECT_EQ(vlread_jpg_thumbnail(thumb.data(), static_cast<int>(thumb.size()), 3, &w, &h, &extra,
                                 &stride, buf.data()),
            VLJPEG_ERR_ARG);
  // Cut short in the entropy-coded data.
  EXPECT_EQ(vlread_jpg_thumbnail(thumb.data(), static_cast<int>(thumb.size() / 2), 2, &w, &h,
                                 &extra, &stride, buf.data()),
            VLJPEG_ERR_DATA);
}

TEST_F(JpegRead, GreyThumbnailComesAsThreeEqualSamples) {
  // At 13 pixels the three-sample row is 39 bytes, not a multiple of 4, so the rounding is
  // exercised.
  const std::string path = MakeJpeg("greythumb.jpg", "-colorspace Gray -resize 13x9!");
  const std::vector<uint8_t> bytes = ReadBytes(path);
  Pnm ref;
  ASSERT_TRUE(Djpeg(path, &ref));
  ASSERT_EQ(ref.channels, 1);
  int w = 0, h = 0, extra = 0, stride = 0;
  ASSERT_EQ(vlread_jpg_thumbnail(bytes.data(), static_cast<int>(bytes.size()), 1, &w, &h, &extra,
                                 &stride, nullptr),
            1);
  // extra reports the samples in the file, not the three per pixel that are delivered, so a caller
  // must not size its buffer from it.
  EXPECT_EQ(extra, 1);
  // 3 * 13 = 39, rounded up to 40.
  EXPECT_EQ(stride, 40);
  std::vector<uint8_t> buf(static_cast<size_t>(stride) * h);
  ASSERT_EQ(vlread_jpg_thumbnail(bytes.data(), static_cast<int>(bytes.size()), 2, &w, &h, &extra,
                                 &stride, buf.data()),
            9);
  // Every output sample of a pixel is compared with the single grey sample of the reference, which
  // has no padding and one byte per pixel.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(buf[y * stride + x * 3 + c], ref.bytes[y * w + x]) << x << "," << y;
}

}  // namespace
