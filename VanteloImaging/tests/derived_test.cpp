// Images and records derived from a loaded photo: thumbnails, downsized copies, 16 to 8 bits,
// noise reduction, the save record, the EXIF block and the serialized properties.
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "imageio_test_util.h"
#include "testdata.h"

using namespace VanteloImaging;
using namespace imageio_test;

namespace {

std::string Dir;
std::string Fixture(const std::string &name) { return Dir + "/" + name; }

std::string ExifTool(const std::string &path, const std::string &tag) {
  auto out = Capture("exiftool -n -s3 -" + tag + " " + Quote(path) + " 2>/dev/null");
  std::string s(out.begin(), out.end());
  while (!s.empty() && s.back() == '\n')
    s.pop_back();
  return s;
}

class Derived : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
    Dir = vantelo_test::ScratchDir();
    for (int w : {160, 161}) {
      const std::string thumb = Fixture("thumb" + std::to_string(w) + ".jpg");
      const std::string photo = Fixture("photo" + std::to_string(w) + ".jpg");
      ASSERT_TRUE(Shell("convert -seed 3 -size " + std::to_string(w) + "x120 plasma:fractal -quality 90 " + Quote(thumb)));
      ASSERT_TRUE(Shell("convert -seed 4 -size 320x240 plasma:fractal " + Quote(photo)));
      ASSERT_TRUE(Shell("exiftool -q -overwrite_original -Model='Thumb Body' -ExposureTime=1/60 -ISO=800 "
                        "'-ThumbnailImage<=" + thumb + "' " + Quote(photo)));
    }
    ASSERT_TRUE(Shell("convert -seed 5 -size 317x211 plasma:fractal -depth 16 -compress none " +
                      Quote(Fixture("t16.tif"))));
  }
};

// Standard deviation of the first sample over a photo's pixels (display layout).
double Spread(const PhotoImage &p) {
  const auto &b = *p.GetImageBuffer();
  double sum = 0, sq = 0;
  size_t n = 0;
  for (size_t y = 0; y < p.GetHeight(); ++y)
    for (size_t x = 0; x < p.GetWidth(); ++x) {
      double v;
      if (p.GetBitsPerSample() == 32) {  // red of a row-planar RGBE row
        const size_t row = y * 4 * p.GetWidth();
        v = std::ldexp(double(b[row + x]), int(b[row + 3 * p.GetWidth() + x]) - 128);
      } else {
        const size_t i = y * p.GetRowStride() + x * p.GetSamplesPerPixel();
        v = p.GetBitsPerSample() == 16 ? reinterpret_cast<const uint16_t *>(b.data())[i] / 257.0 : b[i];
      }
      sum += v;
      sq += v * v;
      ++n;
    }
  const double mean = sum / n;
  return std::sqrt(sq / n - mean * mean);
}

}  // namespace

TEST_F(Derived, EmbeddedThumbnailsDecodeAtTheirStride) {
  const std::pair<int, size_t> cases[] = {{160, 480}, {161, 484}};
  for (auto [w, stride] : cases) {
    const std::string thumbFile = Fixture("thumb" + std::to_string(w) + ".jpg");
    PhotoImage p(Fixture("photo" + std::to_string(w) + ".jpg"), false);
    auto thumb = p.GetThumbnailImage();
    ASSERT_TRUE(thumb) << w;
    EXPECT_EQ(thumb->GetWidth(), unsigned(w));
    EXPECT_EQ(thumb->GetHeight(), 120u);
    EXPECT_EQ(thumb->GetSamplesPerPixel(), 3u);
    EXPECT_EQ(thumb->GetImageFormat(), Jpeg);
    EXPECT_EQ(thumb->GetRowStride(), stride);
    ASSERT_EQ(thumb->GetImageBuffer()->size(), stride * 120);
    std::vector<uint8_t> ref = MagickSamples(thumbFile, "rgb", 8);
    ASSERT_EQ(ref.size(), size_t(w) * 120 * 3);
    int worst = 0;
    for (size_t y = 0; y < 120; ++y)
      for (size_t x = 0; x < size_t(w); ++x)
        for (int s = 0; s < 3; ++s)
          worst = std::max(worst, std::abs(int((*thumb->GetImageBuffer())[y * stride + x * 3 + 2 - s]) -
                                           int(ref[(y * w + x) * 3 + s])));
    EXPECT_LE(worst, 1) << w;
  }
  PhotoImage none(Fixture("t16.tif"), false);
  EXPECT_FALSE(none.GetThumbnailImage());
}

TEST_F(Derived, ThumbnailBlockChecks) {
  // A file holding 100 bytes, then an embedded JPEG, then 50 bytes of padding: the end marker
  // is not at the block's end but inside it, from byte 99 on.
  std::vector<uint8_t> jpeg = ReadBytes(Fixture("thumb160.jpg"));
  ASSERT_GT(jpeg.size(), 200u);
  std::vector<uint8_t> file(100, 0x55);
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  file.insert(file.end(), 50, 0);
  const std::string path = Fixture("padded.bin");
  ASSERT_TRUE(WriteBytes(path, file));
  const struct {
    int offset, length;
    bool decoded;
  } cases[] = {
      {100, int(jpeg.size()) + 50, true},     // padded block
      {100, int(jpeg.size()), true},          // exact block
      {0, int(jpeg.size()), false},           // no offset
      {100, 32, false},                       // too short to be a thumbnail
      {101, int(jpeg.size()), false},         // not at a start marker
      {100, int(file.size()), false},         // runs past the end of the file
      {100, 150, false},                      // cut before any end marker
  };
  for (const auto &c : cases) {
    PhotoImage p;
    p.SetFileName(path);
    p.GetInfoBuffer().assign(72, 0);
    std::vector<int> exif(60, 0);
    exif[16] = c.offset;
    exif[17] = c.length;
    p.SetExifBuffer(exif);
    auto thumb = p.GetThumbnailImage();
    EXPECT_EQ(static_cast<bool>(thumb), c.decoded) << c.offset << " " << c.length;
    if (thumb)
      EXPECT_EQ(thumb->GetWidth(), 160u);
  }
}

TEST_F(Derived, DownsampledCopyKeepsRowsAligned) {
  // A 16-bit photo in display rows (952 samples for 317 pixels) whose columns run dark to
  // light and whose rows are all alike.
  PhotoImage p(317, 211, 3, 16, Tiff);
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(p.GetRowStride()) * 211 * 2, 0);
  uint16_t *wide = reinterpret_cast<uint16_t *>(pixels->data());
  for (size_t y = 0; y < 211; ++y)
    for (size_t x = 0; x < 317; ++x)
      for (size_t s = 0; s < 3; ++s)
        wide[y * p.GetRowStride() + x * 3 + s] = uint16_t(x * 200 + s * 7000);
  p.SetImageBuffer(pixels);
  p.SetFileName("cols.tif");
  auto small = p.GetDownsampledImage(201, 150, 8);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->GetWidth(), 201u);
  EXPECT_EQ(small->GetHeight(), 150u);
  EXPECT_EQ(small->GetBitsPerSample(), 8u);
  EXPECT_EQ(small->GetFileName(), "cols.tif");
  const size_t stride = small->GetRowStride();  // 604
  const auto &b = *small->GetImageBuffer();
  ASSERT_EQ(b.size(), stride * 150);
  // Every row matches the first (no shear: a row written one sample off drifts by a sample
  // per row, and channels swap), up to the resampler's rounding.
  int worst = 0;
  for (size_t y = 1; y < 150; ++y)
    for (size_t i = 0; i < 201 * 3; ++i)
      worst = std::max(worst, std::abs(int(b[y * stride + i]) - int(b[i])));
  EXPECT_LE(worst, 1);
  EXPECT_LT(int(b[0]) + 100, int(b[200 * 3]));
  auto same = p.GetDownsampledImage(201, 150, -1);
  EXPECT_EQ(same->GetBitsPerSample(), 16u);
  EXPECT_THROW(PhotoImage(10, 10, 3, 8, Tiff).GetDownsampledImage(5, 5, 16), Vantelo::VanteloException);
}

TEST_F(Derived, SixteenToEightKeepsTheHighBytesOfEveryRow) {
  PhotoImage p(Fixture("t16.tif"), true);
  ASSERT_EQ(p.GetRowStride(), 952u);  // padded rows
  std::vector<uint8_t> before = *p.GetImageBuffer();
  p.ReduceBitDepthFrom16to8();
  EXPECT_EQ(p.GetBitsPerSample(), 8u);
  const auto &after = *p.GetImageBuffer();
  ASSERT_EQ(after.size(), before.size() / 2);
  const uint16_t *wide = reinterpret_cast<const uint16_t *>(before.data());
  for (size_t y = 0; y < p.GetHeight(); ++y)
    for (size_t i = 0; i < 317 * 3; ++i)
      ASSERT_EQ(after[y * 952 + i], wide[y * 952 + i] >> 8) << y << " " << i;
  p.ReduceBitDepthFrom16to8();  // 8-bit: nothing happens
  EXPECT_EQ(*p.GetImageBuffer(), after);
}

TEST_F(Derived, NoiseReductionLowersTheNoiseOfAFlatPatch) {
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0.0, 12.0);
  for (unsigned bps : {8u, 16u, 32u}) {
    const unsigned w = 96, h = 64;
    PhotoImage p(w, h, 3, bps, bps == 32 ? Hdr : Tiff);
    auto buf = std::make_shared<std::vector<uint8_t>>(
        bps == 32 ? size_t(w) * h * 4 : size_t(p.GetRowStride()) * h * bps / 8, 0);
    for (size_t y = 0; y < h; ++y)
      for (size_t x = 0; x < w; ++x)
        for (int s = 0; s < 3; ++s) {
          const double v = std::clamp(128.0 + noise(random), 1.0, 254.0);
          if (bps == 32) {
            (*buf)[y * 4 * w + s * w + x] = uint8_t(v);
            (*buf)[y * 4 * w + 3 * w + x] = 128;
          } else if (bps == 16) {
            reinterpret_cast<uint16_t *>(buf->data())[y * p.GetRowStride() + x * 3 + s] = uint16_t(v * 257);
          } else {
            (*buf)[y * p.GetRowStride() + x * 3 + s] = uint8_t(v);
          }
        }
    p.SetImageBuffer(buf);
    const PhotoImage sharing(p);  // shares the pixels, which must stay as they are
    const std::vector<uint8_t> original = *buf;
    const double before = Spread(p);
    p.ReduceNoise(100);
    EXPECT_NE(p.GetImageBuffer(), buf) << bps;
    EXPECT_EQ(*sharing.GetImageBuffer(), original) << bps;
    // The HDR routine works on luminance and chroma; one channel's spread falls less.
    EXPECT_LT(Spread(p), (bps == 32 ? 0.92 : 0.8) * before) << bps;
  }
}

TEST_F(Derived, SaveRecord) {
  PhotoImage p(Fixture("t16.tif"), false);
  p.SetDPI(0);
  p.SetIccProfile({7});
  std::vector<int> r = p.GetSaveInfoBuffer();
  ASSERT_EQ(r.size(), 72u);
  EXPECT_EQ(r[0], 317);
  EXPECT_EQ(r[1], 211);
  EXPECT_EQ(r[2], 3);
  EXPECT_EQ(r[3], 16);
  EXPECT_EQ(r[4], 300);
  EXPECT_EQ(r[5], 300);
  EXPECT_EQ(r[6], 0);
  EXPECT_EQ(r[10], 1);
  EXPECT_EQ(p.GetDPI(), 300u);
  p.SetIccProfile(std::vector<uint8_t>(560, 1));
  EXPECT_EQ(p.GetSaveInfoBuffer()[6], 560);
  EXPECT_EQ(PhotoImage(4, 4, 3, 8, Jpeg).GetSaveInfoBuffer()[10], 1);  // none known: upright
}

TEST_F(Derived, ExifBlockReadsBackWithExiftool) {
  PhotoImage p(Fixture("photo160.jpg"), false);
  std::vector<char> block = p.GetBinaryMetadata();
  ASSERT_GT(block.size(), 8u);
  const std::string out = Fixture("block.exif");
  std::ofstream(out, std::ios::binary).write(block.data(), std::streamsize(block.size()));
  EXPECT_EQ(ExifTool(out, "Model"), "Thumb Body");
  EXPECT_EQ(ExifTool(out, "ISO"), "800");
  EXPECT_NEAR(std::stod(ExifTool(out, "ExposureTime")), 1.0 / 60, 1e-5);  // 100/5999 in the record
  EXPECT_EQ(ExifTool(out, "Orientation"), "1");
}

TEST_F(Derived, SerializedPropertiesRoundTrip) {
  PhotoImage p(Fixture("photo161.jpg"), true);
  p.SetFlip(5);
  p.GetPixelDimensions() = {0.5f, 2.0f, 1.25f};
  std::string data = p.GetSerializedMetadata();
  PhotoImage q;
  q.RestoreSerializedMetadata(data);
  EXPECT_EQ(q.GetWidth(), p.GetWidth());
  EXPECT_EQ(q.GetHeight(), p.GetHeight());
  EXPECT_EQ(q.GetFlip(), 5u);
  EXPECT_EQ(q.GetOrientation(), p.GetOrientation());
  EXPECT_EQ(q.GetImageFormat(), Jpeg);
  EXPECT_EQ(q.GetGlobalBufferIndex(), -1);
  EXPECT_EQ(q.GetInfoBuffer(), p.GetInfoBuffer());
  EXPECT_EQ(q.GetExifBuffer(), p.GetExifBuffer());
  EXPECT_EQ(q.GetGpsBuffer(), p.GetGpsBuffer());
  EXPECT_EQ(q.GetIptcBuffer(), p.GetIptcBuffer());
  EXPECT_EQ(q.GetPixelDimensions(), p.GetPixelDimensions());
  EXPECT_EQ(q.GetFileName(), p.GetFileName());
  EXPECT_FALSE(q.HasBuffer());
  // A string cut short restores what it holds and nothing past it.
  PhotoImage r;
  r.RestoreSerializedMetadata(data.substr(0, 60));
  EXPECT_EQ(r.GetWidth(), p.GetWidth());
  EXPECT_TRUE(r.GetFileName().empty());
  // Counts far beyond the string: only what is there is read, nothing of the count allocated.
  std::string hostile = data.substr(0, 13 * 4);
  hostile += std::string("\x10\x00\x00\x00", 4) + std::string(8, '\x01');  // 16 ints announced, 2 there
  PhotoImage h;
  h.RestoreSerializedMetadata(hostile);
  EXPECT_EQ(h.GetInfoBuffer().size(), 2u);
  std::string longName = data.substr(0, 13 * 4) + std::string(9 * 4, '\0') + std::string("\xff\xff\xff\x7f", 4) + "abc";
  PhotoImage n;
  n.RestoreSerializedMetadata(longName);
  EXPECT_EQ(n.GetFileName(), "abc");
}
