// The preview's sizes and reduced images, without a display.
#include "Vantelo/previewimages.h"

#include "VanteloImaging/exposurefusionprocessor.h"
#include "VanteloImaging/preset.h"
#include "VanteloImaging/tonemapper.h"
#include "VanteloMisc/appproperties.h"

#include "testdata.h"
#include "VanteloMisc/Exceptions.h"
#include "vantelo-core.h"

#include <glibmm/init.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Vantelo;
using VanteloImaging::PhotoImage;

namespace {

std::string Str(const std::vector<Size> &v) {
  std::string s;
  for (const Size &z : v)
    s += std::to_string(z.width) + "x" + std::to_string(z.height) + " ";
  return s;
}

// Runs a program by argument vector (no shell); true on exit status 0.
bool RunTool(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The processors read the settings store.
class Environment : public testing::Environment {
public:
  void SetUp() override {
    Glib::init();
    if (!VanteloMisc::AppProperties::IsOpen())
      VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas");
  }
};
const auto *const environment = testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

TEST(PreviewSizes, ZoomLevelsOfKnownPhotos) {
  struct Row {
    int W, H;
    std::string sizes;
    int in, out;
  } rows[] = {
      {4000, 3000, "1660x1243 1384x1036 1152x864 960x720 800x600 668x499 556x415 464x345 ", 4, 3},
      {6000, 4000, "1660x1102 1384x919 1152x766 960x639 800x533 668x444 556x370 464x308 ", 4, 3},
      {640, 480, "640x480 536x399 448x332 376x276 ", 0, 3},
      {1000, 1000, "864x864 720x720 600x600 500x499 416x415 348x345 ", 2, 3},
      // Thin photos: no side truncates to 0, and the zoom-out levels end at 100 pixels.
      {8000, 10, "1660x1 1384x1 1152x1 960x1 800x1 ", 4, 0},
      {10, 8000, "4x1243 4x1036 4x864 4x720 4x600 ", 4, 0},
      {1, 1, "4x1 ", 0, 0},
  };
  // A portrait photo: the base size by its height (600 x 0.75 in float is 449.99997).
  int in = 0, out = 0;
  EXPECT_EQ(PreviewSizes(3000, 4000, in, out).at(size_t(in)), (Size{452, 600}));
  for (const Row &r : rows) {
    in = -1, out = -1;
    const auto sizes = PreviewSizes(r.W, r.H, in, out);
    EXPECT_EQ(Str(sizes), r.sizes) << r.W << "x" << r.H;
    EXPECT_EQ(in, r.in) << r.W << "x" << r.H;
    EXPECT_EQ(out, r.out) << r.W << "x" << r.H;
    EXPECT_EQ(sizes.size(), size_t(in + out + 1));
    for (const Size &s : sizes) {
      EXPECT_LE(s.height, std::max(r.H, 1));
      EXPECT_EQ(s.width % 4, 0);
      EXPECT_GE(s.height, 1);
    }
  }
}

TEST(PreviewSizes, ThumbnailSourceSizes) {
  struct Row {
    int w, h, tw, th;
  } rows[] = {{1660, 1243, 416, 311}, {1660, 1102, 416, 276}, {800, 600, 400, 300},
              {640, 480, 320, 240},   {376, 276, 376, 276},   {4, 1, 4, 1},
              {1660, 1, 1660, 1}};
  for (const Row &r : rows) {
    const Size s = PresetThumbnailsSize(r.w, r.h);
    EXPECT_EQ(s, (Size{r.tw, r.th})) << r.w << "x" << r.h << " -> " << s.width << "x" << s.height;
  }
}

TEST(PreviewSizes, VavovaveVavidavodInputEndsInThePhotosPyramid) {
  struct Row {
    int w, h, W, H, vw, vh;
  } rows[] = {
      {800, 600, 4000, 3000, 800, 600},     {668, 499, 4000, 3000, 769, 576},
      {1660, 1102, 6000, 4000, 2561, 1707}, {640, 360, 768, 432, 641, 360},
      {452, 600, 3000, 4000, 576, 769},     // a portrait: its height is the major side
      {4, 1, 1, 1, 4, 1},                   // a one-level pyramid keeps the preview size
      {800, 1, 8000, 10, 800, 1},
  };
  for (const Row &r : rows) {
    const Size s = VavovaveVavidavodPreviewSize(r.w, r.h, r.W, r.H);
    EXPECT_EQ(s, (Size{r.vw, r.vh})) << r.w << "x" << r.h << " of " << r.W << "x" << r.H << " -> "
                                      << s.width << "x" << s.height;
  }
  // The level-0 input is never larger than level 0 itself.
  EXPECT_EQ(VavovaveVavidavodInputSize({1660, 1102}, {1660, 1102}, 6000, 4000), (Size{1660, 1102}));
  EXPECT_EQ(VavovaveVavidavodInputSize({668, 499}, {1660, 1243}, 4000, 3000), (Size{769, 576}));
}

TEST(PreviewImages, MaskKeepsEveryPixelsBit) {
  EXPECT_EQ(MaskBytes(668, 499), 41667u);
  // A fully set mask stays fully set at a size whose pixel count is not a multiple of 8.
  Bytes full(MaskBytes(800, 600), 0xff);
  const BytesPtr m = ReduceMask(full, 800, 600, {668, 499});
  ASSERT_EQ(m->size(), 41667u);
  for (size_t i = 0; i + 1 < m->size(); ++i)
    ASSERT_EQ((*m)[i], 0xff) << i;
  EXPECT_EQ((*m)[m->size() - 1] & 0xf0, 0xf0);  // 333332 = 8 * 41666 + 4 bits
}

// A display-order JPEG photo becomes red-green-blue; a pure red stays red at every level.
TEST(PreviewImages, ReducedPhotoIsInRgbOrder) {
  PhotoImage photo(40, 30, 3, 8, VanteloImaging::Jpeg);
  auto buf = std::make_shared<Bytes>(size_t(photo.GetRowStride()) * 30, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      (*buf)[size_t(y) * photo.GetRowStride() + x * 3 + 2] = 255;  // blue, green, red
  photo.SetImageBuffer(buf);
  const PreviewLevel zero = MakeLevelZero(photo, nullptr, {20, 15});
  ASSERT_EQ(zero.photo->GetWidth(), 20u);
  const PreviewLevel other = MakeLevelFromLevelZero(zero, {20, 15}, 3, {12, 9});
  for (const PhotoPtr &p : {zero.photo, other.photo}) {
    const auto &b = *p->GetImageBuffer();
    EXPECT_EQ(b.size(), size_t(p->GetRowStride()) * p->GetHeight());
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[size_t(p->GetRowStride()) * (p->GetHeight() - 1) + 3 * (p->GetWidth() - 1)], 255);
  }
  EXPECT_FALSE(zero.exposures);
  EXPECT_FALSE(zero.ghostMask);
}

// A grey set is previewed from its own exposures: each slot holds that exposure's samples, in the
// packed layout the fusion reads, and a fusion of the reduced set equals a fusion of each exposure
// reduced on its own.
TEST(PreviewImages, GreySetExposuresArePackedBySamples) {
  const int W = 64, H = 48, n = 3;
  Bytes set(size_t(W) * H * n);
  for (int i = 0; i < n; ++i)
    for (int p = 0; p < W * H; ++p)
      set[size_t(i) * W * H + p] = uint8_t(40 * (i + 1) + (p % W) / 2);
  const Size s{32, 24};
  const BytesPtr r = ReduceExposures(set, n, W, H, 1, 8, s);
  ASSERT_EQ(r->size(), size_t(32) * 24 * n);
  for (int i = 0; i < n; ++i) {
    Bytes one(size_t(32) * 24);
    downsample_decimate(W, H, 32, 24, 1, 1, 8, 8, 0, 0, set.data() + size_t(i) * W * H, one.data());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), r->begin() + long(i) * 32 * 24)) << "slot " << i;
  }

  auto fuse = [&](const BytesPtr &buffer) {
    std::vector<std::shared_ptr<PhotoImage>> photos;
    for (int i = 0; i < n; ++i)
      photos.push_back(std::make_shared<PhotoImage>(32, 24, 1, 8, VanteloImaging::Jpeg));
    VanteloImaging::ExposureFusionProcessor f;
    float params[60];
    VanteloImaging::Preset::GetMethodDefault(10, 0, params);
    f.SetProcessingSettings(params);
    f.SetExposureFusionMethod(VanteloImaging::FusionAdjust);
    f.SetInputPhotos(photos);
    f.SetIsPreview(true);
    f.SetWidth(32);
    f.SetHeight(24);
    f.SetBitsPerSample(8);
    f.SetImagesBuffer(buffer);
    f.SetLoadImages(false);
    f.SetBitsPerSampleOut(8);
    f.StartSync();
    return f.GetOutputPhoto();
  };
  auto separate = std::make_shared<Bytes>();
  for (int i = 0; i < n; ++i) {
    Bytes one(size_t(32) * 24);
    downsample_decimate(W, H, 32, 24, 1, 1, 8, 8, 0, 0, set.data() + size_t(i) * W * H, one.data());
    separate->insert(separate->end(), one.begin(), one.end());
  }
  const auto a = fuse(r), b = fuse(separate);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->GetImageBuffer(), *b->GetImageBuffer());
  // A set shorter than its size is refused, not read past its end.
  Bytes shortSet(set.begin(), set.end() - 1);
  EXPECT_THROW(ReduceExposures(shortSet, n, W, H, 1, 8, s), Vantelo::VanteloException);
}

// Radiance files of awkward sizes (written by ImageMagick) go through every preview level and
// every method; the Vavovave Vavidavod result always has the level's size.
TEST(PreviewImages, RadianceFilesOfAwkwardSizesPreviewAtEveryLevel) {
  const std::string dir = vantelo_test::ScratchDir();
  struct Row {
    int W, H;
  } rows[] = {{768, 432}, {8000, 10}, {10, 8000}, {1, 1}};
  for (const Row &r : rows) {
    const std::string file = dir + "/" + std::to_string(r.W) + "x" + std::to_string(r.H) + ".hdr";
    ASSERT_TRUE(RunTool({"convert", "-size", std::to_string(r.W) + "x" + std::to_string(r.H),
                     "gradient:white-black", "-evaluate", "multiply", "4", file}))
        << "ImageMagick could not write " << file;
    PhotoImage photo(file, true);
    ASSERT_TRUE(photo.HasBuffer()) << file;
    ASSERT_EQ(int(photo.GetWidth()), r.W);
    int in = 0, out = 0;
    const auto sizes = PreviewSizes(r.W, r.H, in, out);
    const PreviewLevel zero = MakeLevelZero(photo, nullptr, sizes[0]);
    PhotoPtr vavInput;
    for (size_t level = 0; level < sizes.size(); ++level) {
      const Size s = sizes[level];
      const PreviewLevel l = level == 0 ? zero : MakeLevelFromLevelZero(zero, sizes[0], 3, s);
      const Size v = VavovaveVavidavodInputSize(s, sizes[0], r.W, r.H);
      vavInput = MakeVavovaveVavidavodInput(vavInput, *zero.photo, photo, v);
      ASSERT_EQ(vavInput->GetImageBuffer()->size(), size_t(v.width) * v.height * 4);
      for (int m = 1; m <= 4; ++m) {
        SCOPED_TRACE(testing::Message() << file << " level " << level << " method " << m);
        VanteloImaging::ToneMapper tm;
        float params[60];
        VanteloImaging::Preset::GetMethodDefault(m, 0, params);
        tm.SetToneMappingMethod(VanteloImaging::EToneMappingMethod(m));
        tm.SetProcessingSettings(params);
        ConfigurePreviewToneMapping(tm, m, l.photo, vavInput, s, v);
        // The libraries may refuse a picture one pixel high; that is an error message, never a
        // crash or a picture of another size. The 768 x 432 photo renders at every level.
        try {
          tm.StartSync();
        } catch (const std::exception &e) {
          EXPECT_NE(r.W, 768) << e.what();
          EXPECT_STRNE(e.what(), "");
          continue;
        }
        const auto result = tm.GetOutputPhoto();
        ASSERT_TRUE(result);
        EXPECT_EQ(int(result->GetWidth()), s.width);
        EXPECT_EQ(int(result->GetHeight()), s.height);
      }
    }
  }
  RunTool({"rm", "-rf", dir});
}
