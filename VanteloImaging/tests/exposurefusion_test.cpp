// The exposure-fusion step on real bracketed sets: previews on the reduced 8-bit set, the final
// image at 16 bits on the full set (odd width: padded output rows), grey sets, ghosts, the
// panorama flag and the realistic mode, which must leave the shared set as it found it.
#include "VanteloImaging/exposurefusionprocessor.h"
#include "VanteloMisc/Exceptions.h"

#include "vantelo-core.h"
#include "vantelo-tonemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "stepharness.h"

using namespace VanteloImaging;
using namespace stepharness;

namespace {

// A set as the HDR generator leaves it: the photos and their packed buffer (red first).
struct LoadedSet {
  std::vector<std::shared_ptr<PhotoImage>> photos;
  std::shared_ptr<std::vector<uint8_t>> buffer;
  int width = 0, height = 0, spp = 0, bits = 0;
};

const LoadedSet &Load(int bits, int width, Variant v, const std::vector<int> &order = {0, 1, 2}) {
  static std::map<std::string, LoadedSet> cache;
  std::string key = std::to_string(bits) + "/" + std::to_string(width) + "/" + std::to_string(int(v));
  for (int i : order)
    key += std::to_string(i);
  auto found = cache.find(key);
  if (found != cache.end())
    return found->second;
  const auto files = BracketSet(bits, width, v);
  std::vector<std::string> ordered;
  for (int i : order)
    ordered.push_back(files[size_t(i)]);
  ExposureFusionProcessor loader;
  loader.LoadInputPhotos(ordered);
  loader.LoadImages();
  LoadedSet s;
  s.photos = loader.GetInputPhotos();
  s.buffer = loader.GetImagesBuffer();
  s.width = int(loader.GetWidth());
  s.height = int(loader.GetHeight());
  s.spp = int(loader.GetSamplesPerPixel());
  s.bits = int(loader.GetBitsPerSample());
  return cache[key] = s;
}

// The set reduced as the preview makes it: every exposure 8-bit at w x h.
std::shared_ptr<std::vector<uint8_t>> PreviewBuffer(const LoadedSet &s, int w, int h) {
  auto out = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * s.spp * s.photos.size());
  const size_t photoBytes = size_t(s.width) * s.height * s.spp * (s.bits / 8);
  for (size_t i = 0; i < s.photos.size(); ++i)
    downsample_decimate(s.width, s.height, w, h, s.spp, s.spp, s.bits, 8, 0, 0, s.buffer->data() + i * photoBytes,
                        out->data() + i * size_t(w) * h * s.spp);
  return out;
}

std::vector<float> NaturalSettings() {
  std::vector<float> p(60, 0.0f);
  EXPECT_EQ(tmparam_default(FusionAdjust, 2, p.data()), 0);
  return p;
}

// Final rendering: the full set at 16 bits out; preview: the set reduced to half size, 8 bits.
void Configure(ExposureFusionProcessor &f, const LoadedSet &s, bool preview, const std::vector<float> &settings,
               std::shared_ptr<std::vector<uint8_t>> previewBuffer = nullptr) {
  f.SetExposureFusionMethod(FusionAdjust);
  f.SetProcessingSettings(settings.data());
  f.SetInputPhotos(s.photos);
  f.SetLoadImages(false);
  f.SetIsPreview(preview);
  if (preview) {
    f.SetWidth(s.width / 2);
    f.SetHeight(s.height / 2);
    f.SetBitsPerSample(8);
    f.SetImagesBuffer(previewBuffer ? previewBuffer : PreviewBuffer(s, s.width / 2, s.height / 2));
    f.SetBitsPerSampleOut(8);
  } else {
    f.SetImagesBuffer(s.buffer);
    f.SetBitsPerSampleOut(16);
  }
}

// Brightness of pixel x of row y: of an output photo (display rows) or of photo k of a packed set.
double Lum(const PhotoImage &p, int x, int y) {
  const auto &b = *p.GetImageBuffer();
  const int spp = int(p.GetSamplesPerPixel());
  double sum = 0;
  for (int c = 0; c < std::min(spp, 3); ++c) {
    const size_t i = size_t(y) * p.GetRowStride() + size_t(x) * spp + c;
    sum += p.GetBitsPerSample() == 16 ? reinterpret_cast<const uint16_t *>(b.data())[i] / 257.0 : b[i];
  }
  return sum / std::min(spp, 3);
}
double PackedLum(const std::vector<uint8_t> &set, int w, int h, int spp, int bits, int k, int x, int y) {
  double sum = 0;
  for (int c = 0; c < std::min(spp, 3); ++c) {
    const size_t i = ((size_t(k) * h + y) * w + x) * spp + c;
    sum += bits == 16 ? reinterpret_cast<const uint16_t *>(set.data())[i] / 257.0 : set[i];
  }
  return sum / std::min(spp, 3);
}

// The horizontal shift (-4..4) at which row y of the fused photo best matches row y of photo k
// of the set it was fused from, by the correlation of their horizontal steps.
int BestShift(const PhotoImage &out, const std::vector<uint8_t> &set, int spp, int bits, int k, int y) {
  const int w = int(out.GetWidth()), h = int(out.GetHeight());
  int best = 99;
  double bestScore = -1e300;
  for (int s = -4; s <= 4; ++s) {
    double score = 0;
    for (int x = 8; x < w - 9; ++x)
      score += (Lum(out, x + 1, y) - Lum(out, x, y)) *
               (PackedLum(set, w, h, spp, bits, k, x + s + 1, y) - PackedLum(set, w, h, spp, bits, k, x + s, y));
    if (score > bestScore) {
      bestScore = score;
      best = s;
    }
  }
  return best;
}

using Case = std::tuple<bool, Variant, bool>;  // preview, colour or grey set, ghosts

class FusionMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(FusionMatrix, FusesTheWholeSetUprightAndLeavesItAsItWas) {
  const auto [preview, variant, ghosts] = GetParam();
  // Previews are fused from the 320-wide set, the final image from the 317-wide one.
  const LoadedSet &s = Load(preview ? 8 : 16, preview ? 320 : 317, variant);
  const auto settings = NaturalSettings();
  const auto previewBuffer = preview ? PreviewBuffer(s, s.width / 2, s.height / 2) : nullptr;
  std::vector<uint8_t> first;
  for (Drive d : {Drive::Loop, Drive::Thread}) {
    SCOPED_TRACE(DriveName(d));
    ExposureFusionProcessor f;
    Configure(f, s, preview, settings, previewBuffer);
    f.SetGhostRemovalEnabled(ghosts);
    f.SetGhostRemovalDetectionStrength(50);
    const auto set = f.GetImagesBuffer();
    const std::vector<uint8_t> before = *set;
    const RunResult r = RunStep(f, d);
    ASSERT_TRUE(r.delivered);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_TRUE(*set == before) << "the set buffer changed";

    const int w = preview ? s.width / 2 : s.width, h = preview ? s.height / 2 : s.height;
    const unsigned bps = preview ? 8 : 16;
    const auto out = f.GetOutputPhoto();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), unsigned(w));
    EXPECT_EQ(out->GetHeight(), unsigned(h));
    EXPECT_EQ(out->GetSamplesPerPixel(), unsigned(s.spp));
    EXPECT_EQ(out->GetBitsPerSample(), bps);
    EXPECT_EQ(out->GetImageFormat(), preview ? Jpeg : Tiff);
    EXPECT_FALSE(out->GetFileName().empty());
    ASSERT_EQ(out->GetImageBuffer()->size(), size_t(out->GetRowStride()) * h * bps / 8)
        << "the photo keeps only the image's bytes";
    EXPECT_GT(f.GetLastWorkBufferSize(), out->GetImageBuffer()->size());

    // Reference: the middle exposure when ghosts are removed, none otherwise.
    EXPECT_EQ(f.GetIndexFixedExpo(), (ghosts ? std::vector<int>{1, -1, -1} : std::vector<int>{-1, -1, -1}));
    if (ghosts) {
      ASSERT_TRUE(f.GetGhostMask());
      EXPECT_EQ(f.GetGhostMask()->size(), (size_t(w) * h + 7) / 8) << "the mask matches the fused size";
    }

    // No shear: top and bottom rows line up with the middle exposure.
    for (int y : {4, h / 2, h - 5})
      EXPECT_EQ(BestShift(*out, *set, s.spp, preview ? 8 : s.bits, 1, y), 0) << "row " << y;

    if (first.empty())
      first = *out->GetImageBuffer();
    else
      EXPECT_TRUE(*out->GetImageBuffer() == first) << "Start() and StartSync() fuse differently";
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  const auto [preview, variant, ghosts] = info.param;
  return std::string(preview ? "preview8_320" : "final16_317") + (variant == Variant::Grey ? "_grey" : "_colour") +
         (ghosts ? "_ghosts" : "_noghosts");
}

INSTANTIATE_TEST_SUITE_P(Sets, FusionMatrix,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Variant::Exif, Variant::Grey),
                                            ::testing::Bool()),
                         CaseName);

TEST(ExposureFusion, ReferenceIsTheMiddleExposureWhateverTheInputOrder) {
  // Files given brightest, darkest, middle: the middle exposure is input 2, with or without EXIF.
  for (Variant v : {Variant::Exif, Variant::NoExif}) {
    SCOPED_TRACE(v == Variant::Exif ? "EXIF" : "no EXIF");
    const LoadedSet &s = Load(8, 320, v, {2, 0, 1});
    ExposureFusionProcessor f;
    Configure(f, s, true, NaturalSettings());
    f.SetGhostRemovalEnabled(true);
    f.SetGhostRemovalDetectionStrength(50);
    const RunResult r = RunStep(f, Drive::Thread);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(f.GetIndexFixedExpo(), (std::vector<int>{2, -1, -1}));
  }
}

TEST(ExposureFusion, RealisticModeLeavesTheSetAndTheSettingsForTheNextRender) {
  for (bool preview : {true, false}) {
    SCOPED_TRACE(preview ? "preview" : "final");
    const LoadedSet &s = Load(preview ? 8 : 16, 317, Variant::Exif);
    auto settings = NaturalSettings();
    settings[9] = 1.0f;
    ExposureFusionProcessor f;
    Configure(f, s, preview, settings);
    const auto set = f.GetImagesBuffer();
    const std::vector<uint8_t> before = *set;
    ASSERT_FALSE(RunStep(f, Drive::Loop).failed);
    EXPECT_TRUE(*set == before) << "the realistic pass left its images in the set";
    EXPECT_TRUE(std::equal(settings.begin(), settings.end(), f.GetProcessingSettings()));
    const std::vector<uint8_t> once = *f.GetOutputPhoto()->GetImageBuffer();
    // A second render without new settings (the final rendering after the last preview).
    ASSERT_FALSE(RunStep(f, Drive::Thread).failed);
    EXPECT_TRUE(*f.GetOutputPhoto()->GetImageBuffer() == once);
    // And it differs from the plain pyramid fusion.
    ExposureFusionProcessor plain;
    Configure(plain, s, preview, NaturalSettings(), f.GetImagesBuffer());
    ASSERT_FALSE(RunStep(plain, Drive::Thread).failed);
    EXPECT_FALSE(*plain.GetOutputPhoto()->GetImageBuffer() == once);
  }
}

TEST(ExposureFusion, PanoramaFlagIsCellSevenTruncated) {
  const LoadedSet &s = Load(8, 320, Variant::Exif);
  const auto previewBuffer = PreviewBuffer(s, s.width / 2, s.height / 2);
  std::map<float, std::vector<uint8_t>> out;
  for (float cell7 : {0.0f, 0.5f, 1.0f}) {
    auto settings = NaturalSettings();
    settings[7] = cell7;
    ExposureFusionProcessor f;
    Configure(f, s, true, settings, previewBuffer);
    ASSERT_FALSE(RunStep(f, Drive::Thread).failed);
    out[cell7] = *f.GetOutputPhoto()->GetImageBuffer();
  }
  EXPECT_TRUE(out[0.5f] == out[0.0f]);
  EXPECT_FALSE(out[1.0f] == out[0.0f]) << "the pyramid wraps left and right";
}

TEST(ExposureFusion, GhostMaskWithoutGhostRemovalHasNoEffect) {
  const LoadedSet &s = Load(8, 320, Variant::MovedSquare);
  const auto previewBuffer = PreviewBuffer(s, s.width / 2, s.height / 2);
  std::vector<uint8_t> plain;
  for (bool withMask : {false, true}) {
    ExposureFusionProcessor f;
    Configure(f, s, true, NaturalSettings(), previewBuffer);
    if (withMask)
      f.SetGhostMask(std::make_shared<std::vector<uint8_t>>((size_t(s.width / 2) * (s.height / 2) + 7) / 8, 0xFF));
    ASSERT_FALSE(RunStep(f, Drive::Thread).failed);
    EXPECT_EQ(f.GetIndexFixedExpo(), (std::vector<int>{-1, -1, -1}));
    if (!withMask)
      plain = *f.GetOutputPhoto()->GetImageBuffer();
    else
      EXPECT_TRUE(*f.GetOutputPhoto()->GetImageBuffer() == plain);
  }
}

TEST(ExposureFusion, MovedSquareIsMaskedAndTakenFromTheReference) {
  const LoadedSet &s = Load(16, 320, Variant::MovedSquare);
  std::map<bool, std::shared_ptr<PhotoImage>> out;
  std::shared_ptr<std::vector<uint8_t>> mask;
  for (bool ghosts : {false, true}) {
    ExposureFusionProcessor f;
    Configure(f, s, false, NaturalSettings());
    f.SetGhostRemovalEnabled(ghosts);
    f.SetGhostRemovalDetectionStrength(100);
    const RunResult r = RunStep(f, Drive::Loop);
    ASSERT_FALSE(r.failed) << r.message;
    out[ghosts] = f.GetOutputPhoto();
    if (ghosts)
      mask = f.GetGhostMask();
  }
  ASSERT_TRUE(mask);
  auto bit = [&](int x, int y) {
    const size_t b = size_t(y) * s.width + x;
    return ((*mask)[b >> 3] & (0x80 >> (b & 7))) != 0;
  };
  // Where the darkest and the brightest shot hold their squares, the scene of the middle shot
  // shows through: those areas are masked, and the fused image there follows the middle shot
  // more closely than without ghost removal.
  for (int shot : {0, 2}) {
    SCOPED_TRACE(testing::Message() << "square of shot " << shot);
    const Square q = SquareOf(shot);
    int masked = 0, inside = 0;
    double offRef = 0, onRef = 0;
    for (int y = q.y + 2; y < q.y + q.side - 2; ++y)
      for (int x = q.x + 2; x < q.x + q.side - 2; ++x) {
        ++inside;
        masked += bit(x, y);
        const double ref = PackedLum(*s.buffer, s.width, s.height, s.spp, s.bits, 1, x, y);
        offRef += std::fabs(Lum(*out[false], x, y) - ref);
        onRef += std::fabs(Lum(*out[true], x, y) - ref);
      }
    EXPECT_GT(masked, inside * 9 / 10);
    EXPECT_LT(onRef, offRef);
  }
}

TEST(ExposureFusion, ProgressRunsOneOfTwoOrFourAndNothingWhenNobodyListens) {
  const LoadedSet &s = Load(8, 320, Variant::Exif);
  struct Row {
    bool ca, nr;
    std::vector<std::pair<int, int>> steps;
  } rows[] = {{false, false, {{1, 2}}}, {true, false, {{1, 3}, {2, 3}}}, {true, true, {{1, 4}, {2, 4}}}};
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "aberrations " << row.ca << ", noise " << row.nr);
    auto notifier = std::make_shared<RecordingNotifier>();
    PhotoProcessor::SetProgressNotifier(notifier);
    ExposureFusionProcessor f;
    // The final rendering, on a copy of the set: noise reduction works in it.
    Configure(f, s, false, NaturalSettings());
    f.SetImagesBuffer(std::make_shared<std::vector<uint8_t>>(*s.buffer));
    f.SetReduceChromaticAberrationsEnabled(row.ca);
    if (row.nr)
      f.SetNoiseReductionType(NoiseReductionUnderExposed);
    const RunResult r = RunStep(f, Drive::Loop);
    PhotoProcessor::SetProgressNotifier(nullptr);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_TRUE(FractionsInRange(notifier->Records()));
    std::vector<std::pair<int, int>> fusion;
    bool fusing = false;
    for (const auto &rec : notifier->Records()) {
      fusing = fusing || rec.message == "Fusing images with Fusion/Natural...";
      if (fusing)
        fusion.emplace_back(rec.progress, rec.total);
    }
    EXPECT_EQ(fusion, row.steps);
  }
  ExposureFusionProcessor quiet;
  Configure(quiet, s, true, NaturalSettings());
  EXPECT_FALSE(RunStep(quiet, Drive::Thread).failed);
}

// A grey set six pixels wide: its padded 16-bit output rows take more room than the pyramid
// the library works in, and must still fit the buffer it writes them to.
TEST(ExposureFusion, NarrowGreySetFitsItsPaddedRows) {
  const int w = 6, h = 40;
  std::vector<std::shared_ptr<PhotoImage>> photos;
  auto set = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 3);
  for (int k = 0; k < 3; ++k) {
    photos.push_back(std::make_shared<PhotoImage>(w, h, 1, 8, Jpeg));
    for (int i = 0; i < w * h; ++i)
      (*set)[size_t(k) * w * h + i] = uint8_t(std::min(255, 20 + 60 * k + (i % w) * 10 + (i / w)));
  }
  ExposureFusionProcessor f;
  f.SetProcessingSettings(NaturalSettings().data());
  f.SetInputPhotos(photos);
  f.SetImagesBuffer(set);
  f.SetLoadImages(false);
  f.SetBitsPerSampleOut(16);
  const RunResult r = RunStep(f, Drive::Thread);
  ASSERT_FALSE(r.failed) << r.message;
  const auto out = f.GetOutputPhoto();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetRowStride(), 8u);
  EXPECT_EQ(out->GetImageBuffer()->size(), 8u * h * 2);
  EXPECT_GT(size_t(8) * h * 2, pyram_len(w, h) * 2) << "the case this test is for";
}

TEST(ExposureFusion, RunsThatCannotFuseFailWithoutAPhoto) {
  const LoadedSet &s = Load(8, 320, Variant::Exif);
  struct Row {
    const char *what;
    std::function<void(ExposureFusionProcessor &)> setup;
    const char *message;
  };
  const Row rows[] = {
      {"a classic blend", [](ExposureFusionProcessor &f) { f.SetExposureFusionMethod(FusionAverage); },
       "method 14"},
      {"a set buffer shorter than the set",
       [](ExposureFusionProcessor &f) {
         f.SetImagesBuffer(std::make_shared<std::vector<uint8_t>>(f.GetImagesBuffer()->size() - 1));
       },
       "fewer pixels"},
  };
  for (const Row &row : rows)
    for (Drive d : {Drive::Loop, Drive::Thread}) {
      SCOPED_TRACE(std::string(row.what) + ", " + DriveName(d));
      ExposureFusionProcessor f;
      Configure(f, s, true, NaturalSettings());
      row.setup(f);
      const RunResult r = RunStep(f, d);
      EXPECT_TRUE(r.delivered);
      EXPECT_TRUE(r.failed);
      EXPECT_NE(r.message.find(row.message), std::string::npos) << r.message;
      EXPECT_FALSE(f.GetOutputPhoto());
    }
}

}  // namespace
