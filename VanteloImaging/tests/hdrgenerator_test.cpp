// The HDR generator on rendered bracketed sets of a real scene: the merged luminance follows the
// scene, ghosts are found where a square moved and filled from the median photo, failures and
// stops end the run without a picture; run through Start() on a main loop and through
// StartSync() on a second thread.
#include "VanteloImaging/hdrgenerator.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "imageio_test_util.h"
#include "stepharness.h"

using namespace VanteloImaging;
using namespace stepharness;

namespace {

std::vector<std::shared_ptr<PhotoImage>> Photos(const std::vector<std::string> &files) {
  std::vector<std::shared_ptr<PhotoImage>> out;
  for (const auto &f : files)
    out.push_back(std::make_shared<PhotoImage>(f, false));
  return out;
}

// The set in the order given by order (indices into the darkest-first files).
std::vector<std::string> Ordered(const std::vector<std::string> &files, const std::vector<int> &order) {
  std::vector<std::string> out;
  for (int i : order)
    out.push_back(files[size_t(i)]);
  return out;
}

size_t MaskBits(const std::vector<uint8_t> &mask) {
  size_t n = 0;
  for (uint8_t b : mask)
    n += size_t(__builtin_popcount(b));
  return n;
}

bool MaskBit(const std::vector<uint8_t> &mask, int width, int x, int y) {
  const size_t n = size_t(y) * width + x;
  return mask[n / 8] & (0x80 >> (n % 8));
}

// How the merged luminance follows the scene, over pixels whose scene luminance lies well inside
// the set's range (and outside the given squares): log2(merged / scene) has median `scale`, and
// `spread` is the largest distance from it of the central 90 % of those pixels.
struct Follow {
  double scale = 0, spread = 0;
  size_t pixels = 0;
};

Follow FollowScene(const PhotoImage &hdr, const std::vector<float> &scene, const std::vector<Square> &skip = {}) {
  const int w = int(hdr.GetWidth()), h = int(hdr.GetHeight());
  const auto &rgbe = *hdr.GetImageBuffer();
  std::vector<double> logs;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      bool inside = false;
      for (const auto &s : skip)
        inside |= x >= s.x - 4 && x < s.x + s.side + 4 && y >= s.y - 4 && y < s.y + s.side + 4;
      const double l = SceneLuminance(scene, w, x, y);
      const double m = RgbeLuminance(rgbe, w, x, y);
      if (inside || l < 0.02 || l > 0.9 || m <= 0)
        continue;
      logs.push_back(std::log2(m / l));
    }
  Follow f;
  f.pixels = logs.size();
  if (logs.empty())
    return f;
  std::sort(logs.begin(), logs.end());
  f.scale = logs[logs.size() / 2];
  f.spread = std::max(f.scale - logs[logs.size() * 5 / 100], logs[logs.size() * 95 / 100] - f.scale);
  return f;
}

class Generator : public ::testing::TestWithParam<Drive> {
protected:
  static void SetUpTestSuite() { InitEnvironment(); }
};

// Runs a generator on files with the given ghost setting (strength 0: ghosts off).
struct Merged {
  RunResult run;
  std::shared_ptr<PhotoImage> hdr;
  std::shared_ptr<std::vector<uint8_t>> mask;
  int reference = -1;
};

Merged Merge(const std::vector<std::string> &files, float ghostStrength, Drive drive) {
  HdrGenerator g;
  g.SetInputPhotos(Photos(files));
  g.SetGhostRemovalEnabled(ghostStrength > 0);
  g.SetGhostRemovalDetectionStrength(ghostStrength);
  Merged m;
  m.run = RunStep(g, drive);
  m.hdr = g.GetOutputPhoto();
  m.mask = g.GetGhostMask();
  if (!g.GetIndexFixedExpo().empty())
    m.reference = g.GetIndexFixedExpo()[0];
  return m;
}

// Largest |log2(a / b)| over the pixels of two HDR photos of one size, leaving out the 1 % most
// different ones.
// Pixels marked in skip (and their 16-pixel surroundings) are left out.
double Difference(const PhotoImage &a, const PhotoImage &b, const std::vector<uint8_t> *skip = nullptr) {
  const int w = int(a.GetWidth()), h = int(a.GetHeight());
  std::vector<uint8_t> near(size_t(w) * h, 0);
  if (skip)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (MaskBit(*skip, w, x, y))
          for (int v = std::max(0, y - 16); v < std::min(h, y + 17); ++v)
            for (int u = std::max(0, x - 16); u < std::min(w, x + 17); ++u)
              near[size_t(v) * w + u] = 1;
  std::vector<double> d;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (near[size_t(y) * w + x])
        continue;
      const double la = RgbeLuminance(*a.GetImageBuffer(), w, x, y), lb = RgbeLuminance(*b.GetImageBuffer(), w, x, y);
      if (la > 0 && lb > 0)
        d.push_back(std::abs(std::log2(la / lb)));
    }
  std::sort(d.begin(), d.end());
  return d.empty() ? 1e9 : d[d.size() * 99 / 100];
}

}  // namespace

// Every combination of depth, width (padded or not), colour or grey and the kinds of exposure
// data, ghosts off and on, inputs given out of exposure order (+2, -2, 0 EV).
//
// Tolerances, as log2 of merged / scene luminance over the pixels the set exposes well: the
// central 90 % lie within 0.12 stop of their median for 8-bit sets with exposure data (the gamma
// 2.2 response differs a little from sRGB, plus JPEG loss), 0.06 for 16-bit ones. Without
// exposure data the library estimates the steps from the pixels; on this scene, whose +2 EV shot
// is mostly clipped, it puts that step at about 3.25 EV instead of 2 (the -2 to 0 EV step comes
// out at 2.13), so the merge follows the scene only within 0.7 stop (0.2 with ghost removal,
// where the median photo fills what the detector then marks).
TEST_P(Generator, MergedLuminanceFollowsTheScene) {
  for (int bits : {8, 16})
    for (int width : {320, 317})
      for (Variant v : {Variant::Exif, Variant::NoExif, Variant::FirstNoExposure, Variant::Grey})
        for (bool ghosts : {false, true}) {
          SCOPED_TRACE(testing::Message() << bits << " bits, " << width << " wide, variant " << int(v)
                                          << (ghosts ? ", ghosts on" : ""));
          const Merged m = Merge(Ordered(BracketSet(bits, width, v), {2, 0, 1}), ghosts ? 50.0f : 0.0f, GetParam());
          ASSERT_TRUE(m.run.delivered);
          ASSERT_FALSE(m.run.failed) << m.run.message;
          ASSERT_TRUE(m.hdr);
          EXPECT_EQ(m.hdr->GetImageFormat(), Hdr);
          EXPECT_EQ(m.hdr->GetBitsPerSample(), 32u);
          EXPECT_EQ(m.hdr->GetSamplesPerPixel(), 3u);
          EXPECT_EQ(m.hdr->GetWidth(), unsigned(width));
          EXPECT_EQ(m.hdr->GetHeight(), unsigned(FixtureHeight(width)));
          // The photo keeps the image only, also when the merge worked in a larger area.
          EXPECT_EQ(m.hdr->GetImageBuffer()->size(), size_t(width) * FixtureHeight(width) * 4);
          EXPECT_GT(m.hdr->GetPixelDimensions().at(1), m.hdr->GetPixelDimensions().at(0));
          const Follow f = FollowScene(*m.hdr, ReferenceScene(width));
          ASSERT_GT(f.pixels, size_t(width) * 150);
          const bool exif = v == Variant::Exif || v == Variant::Grey;
          EXPECT_LT(f.spread, exif ? (bits == 8 ? 0.12 : 0.06) : ghosts ? 0.2 : 0.7);
          // The reference is the 0 EV photo, third in the input order, with or without data.
          if (ghosts) {
            EXPECT_EQ(m.reference, 2);
          }
          if (ghosts && exif) {  // nothing moved
            EXPECT_EQ(MaskBits(*m.mask), 0u);
          }
        }
}

// Nothing moved: up to strength 50 nothing is marked and the merge is the one without ghost
// removal; at 100 (threshold 45) the detector also marks some clipped and high-contrast areas,
// and only there may the two merges differ.
TEST_P(Generator, StaticSetMergesAlikeWithAndWithoutGhostRemoval) {
  const auto files = BracketSet(16, 317);
  const Merged off = Merge(files, 0, GetParam());
  ASSERT_TRUE(off.hdr) << off.run.message;
  for (int strength : {1, 25, 50, 100}) {
    SCOPED_TRACE(strength);
    const Merged on = Merge(files, float(strength), GetParam());
    ASSERT_TRUE(on.hdr) << on.run.message;
    EXPECT_EQ(on.mask->size(), (317u * 211u + 7) / 8);
    if (strength <= 50) {
      EXPECT_EQ(MaskBits(*on.mask), 0u);
      EXPECT_LT(Difference(*off.hdr, *on.hdr), 0.05);
    } else {
      EXPECT_LT(MaskBits(*on.mask), 317u * 211u / 8);
      EXPECT_LT(Difference(*off.hdr, *on.hdr, on.mask.get()), 0.05);
    }
  }
}

// A grey square in a different place in each shot. A stronger detection marks more; at 100 all
// three squares are marked, the median photo's square is in the result and the other two are
// replaced by the scene behind them.
TEST_P(Generator, MovedSquareIsMaskedAndTakenFromTheMedianPhoto) {
  const std::vector<Square> squares = {SquareOf(0), SquareOf(1), SquareOf(2)};
  const auto &scene = ReferenceScene(320);
  for (int bits : {8, 16}) {
    size_t previous = 0;
    for (int strength : {1, 25, 50, 100}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, strength " << strength);
      const Merged m = Merge(BracketSet(bits, 320, Variant::MovedSquare), float(strength), GetParam());
      ASSERT_TRUE(m.hdr) << m.run.message;
      EXPECT_EQ(m.reference, 1);
      EXPECT_GE(MaskBits(*m.mask), previous);
      previous = MaskBits(*m.mask);
      if (strength < 100)
        continue;
      for (int shot = 0; shot < 3; ++shot) {
        SCOPED_TRACE(testing::Message() << "square of shot " << shot);
        const Square &s = squares[size_t(shot)];
        size_t marked = 0, total = 0;
        for (int y = s.y + 6; y < s.y + s.side - 6; ++y)
          for (int x = s.x + 6; x < s.x + s.side - 6; ++x)
            marked += MaskBit(*m.mask, 320, x, y), ++total;
        EXPECT_GT(marked, total * 9 / 10);
      }
      const Follow rest = FollowScene(*m.hdr, scene, squares);
      for (int shot = 0; shot < 3; ++shot) {
        SCOPED_TRACE(testing::Message() << "square of shot " << shot);
        const Square &s = squares[size_t(shot)];
        double got = 0, want = 0;
        int n = 0;
        for (int y = s.y + 8; y < s.y + s.side - 8; ++y)
          for (int x = s.x + 8; x < s.x + s.side - 8; ++x) {
            got += std::log2(RgbeLuminance(*m.hdr->GetImageBuffer(), 320, x, y));
            want += std::log2((shot == 1 ? SquareLinear : SceneLuminance(scene, 320, x, y)) * std::exp2(rest.scale));
            ++n;
          }
        EXPECT_NEAR(got / n, want / n, 0.25);
      }
    }
  }
}

// Without exposure data the steps are estimated from the pixels (see the tolerances above).
TEST_F(Generator, EstimatedStepsWithoutExposureData) {
  for (int bits : {8, 16}) {
    HdrGenerator g;
    g.SetInputPhotos(Photos(BracketSet(bits, 320, Variant::NoExif)));
    ASSERT_FALSE(RunSync(g).failed);
    EXPECT_FALSE(g.IsExifFound());
    std::vector<float> ev;
    g.GetDelta(ev);
    EXPECT_EQ(ev, std::vector<float>(3, 1.0f));  // what the missing data reads as
    EXPECT_EQ(g.GetEVSpacing(ev), 0.0f);
    EXPECT_NEAR(std::log2(ev[1] / ev[0]), 2.0, 0.25);
    EXPECT_NEAR(std::log2(ev[2] / ev[1]), 3.25, 0.25);
  }
}

TEST_F(Generator, ExposureDataClassification) {
  HdrGenerator g;
  const auto exif = BracketSet(8, 320), none = BracketSet(8, 320, Variant::NoExif);
  const auto first = BracketSet(8, 320, Variant::FirstNoExposure);
  struct Case {
    std::vector<std::string> files;
    EExposureInfo info;
  } cases[] = {
      {exif, Standard},
      {{exif[1]}, Standard},
      {{exif[0], exif[1], exif[0]}, Same},
      {none, None},
      {{exif[0], none[1]}, None},
      {first, None},          // the first photo's data is tested too
      {{first[0]}, None},
  };
  for (const auto &c : cases) {
    g.SetInputPhotos(Photos(c.files));
    EXPECT_EQ(g.CheckExposureData(), c.info) << c.files.size() << " " << c.files[0];
    EXPECT_EQ(g.IsExifFound(), c.info != None);
  }
}

TEST_F(Generator, ThresholdsAndReferenceChoice) {
  EXPECT_FLOAT_EQ(PhotoMerger::GhostThreshold(1), 157.6f);
  EXPECT_FLOAT_EQ(PhotoMerger::GhostThreshold(25), 100.0f);
  EXPECT_FLOAT_EQ(PhotoMerger::GhostThreshold(24.999f), 100.0f + 2.4f * 0.001f);
  EXPECT_FLOAT_EQ(PhotoMerger::GhostThreshold(50), 70.0f);
  EXPECT_FLOAT_EQ(PhotoMerger::GhostThreshold(100), 45.0f);
  // Integer byte counts, also where a float ceiling would lose a byte (above 2^24 pixels).
  EXPECT_EQ(PhotoMerger::GhostMaskBytes(317, 211), 8361u);
  EXPECT_EQ(PhotoMerger::GhostMaskBytes(4097, 4097), (4097u * 4097u + 7) / 8);
  EXPECT_EQ(PhotoMerger::GhostMaskBytes(16385, 1025), 2099329u);
  // Three photos: the second smallest exposure; two: the larger one.
  EXPECT_EQ(PhotoMerger::GetMedianExposureIndex({4.0f, 0.25f, 1.0f}), 2);
  EXPECT_EQ(PhotoMerger::GetMedianExposureIndex({4.0f, 0.25f}), 0);
  EXPECT_EQ(PhotoMerger::GetMedianExposureIndex({0.25f, 4.0f}), 1);
  for (Variant v : {Variant::Exif, Variant::NoExif}) {
    const auto files = BracketSet(8, 320, v);
    EXPECT_EQ(Merge({files[0], files[2]}, 50, Drive::Thread).reference, 1);
    EXPECT_EQ(Merge({files[1], files[2], files[0]}, 50, Drive::Thread).reference, 0);
  }
}

TEST_P(Generator, OutputCarriesTheMedianPhotosMetadataAndTheSetsName) {
  const auto files = BracketSet(8, 317);
  HdrGenerator g;
  g.SetInputPhotos(Photos(files));
  g.SetNoiseReductionType(NoiseReductionUnderExposed);
  g.SetAlignmentEnabled(true);
  g.SetAlignmentType(AlignmentTranslation);
  auto recorder = std::make_shared<RecordingNotifier>();
  PhotoProcessor::SetProgressNotifier(recorder);
  const RunResult r = RunStep(g, GetParam());
  PhotoProcessor::SetProgressNotifier(nullptr);
  ASSERT_FALSE(r.failed) << r.message;
  // The step's records in order, the merge's ending the run at the whole.
  EXPECT_EQ(recorder->Messages(), (std::vector<std::string>{"Loading source images...", "Reducing noise exp01.jpg",
                                                            "Aligning...", "Generating HDR image..."}));
  EXPECT_TRUE(FractionsInRange(recorder->Records()));
  EXPECT_EQ(recorder->Records().back().message, "Generating HDR image...");
  EXPECT_EQ(recorder->Records().back().Fraction(), 1.0);
  const auto out = g.GetOutputPhoto();
  ASSERT_TRUE(out);
  ASSERT_GE(out->GetExifBuffer().size(), 2u);
  EXPECT_NEAR(double(out->GetExifBuffer()[0]) / out->GetExifBuffer()[1], 1 / 60.0, 1e-4);
  EXPECT_EQ(out->GetFileName(),
            g.GetOutputFileName(VanteloMisc::AppProperties::GetConcatenateSourceFilenames(), true));
  EXPECT_EQ(out->GetFileName().rfind(std::filesystem::path(files[0]).parent_path().string() + "/exp01", 0), 0u);
}

TEST_P(Generator, StopDuringTheMergeEndsWithoutAPicture) {
  for (bool ghosts : {false, true}) {
    HdrGenerator g;
    g.SetInputPhotos(Photos(BracketSet(16, 320)));
    g.SetGhostRemovalEnabled(ghosts);
    g.SetGhostRemovalDetectionStrength(50);
    auto recorder = std::make_shared<RecordingNotifier>();
    recorder->onRecord = [&](const ProgressInfo &info) {
      if (info.message == "Generating HDR image..." && info.progress == 0)
        g.Stop();
    };
    PhotoProcessor::SetProgressNotifier(recorder);
    const RunResult r = RunStep(g, GetParam());
    PhotoProcessor::SetProgressNotifier(nullptr);
    EXPECT_TRUE(r.delivered);
    EXPECT_FALSE(r.failed) << r.message;
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(g.GetOutputPhoto());
    // The merge ran to its end: its last record was sent.
    const auto messages = recorder->Messages();
    EXPECT_EQ(messages, (std::vector<std::string>{"Loading source images...", "Generating HDR image..."}));
    EXPECT_EQ(recorder->Records().back().Fraction(), 1.0);
    EXPECT_TRUE(FractionsInRange(recorder->Records()));
  }
}

TEST_P(Generator, FailuresLeaveTheRunWithAMessageAndNoPicture) {
  const std::string dir = ScratchFolder() + "/flat";
  std::filesystem::create_directories(dir);
  std::vector<std::string> flat;
  for (int i = 0; i < 3; ++i) {
    const std::string f = dir + "/flat" + std::to_string(i) + ".jpg";
    ASSERT_TRUE(imageio_test::Shell("convert -size 96x64 xc:'gray(40%)' " + imageio_test::Quote(f) +
                                    " && exiftool -q -overwrite_original -ExposureTime=1/" +
                                    std::to_string(240 >> (2 * i)) + " -FNumber=8 -ISO=100 " + imageio_test::Quote(f)));
    flat.push_back(f);
  }
  // One value everywhere: nothing tells ghosts from the rest.
  const Merged flatGhosts = Merge(flat, 50, GetParam());
  EXPECT_TRUE(flatGhosts.run.delivered);
  EXPECT_TRUE(flatGhosts.run.failed);
  EXPECT_EQ(flatGhosts.run.message.rfind("Ghost removal failed", 0), 0u) << flatGhosts.run.message;
  EXPECT_FALSE(flatGhosts.hdr);
  // A set of two sizes, started without the integrity check.
  const Merged sizes = Merge({BracketSet(8, 320)[0], BracketSet(8, 317)[1]}, 0, GetParam());
  EXPECT_TRUE(sizes.run.failed);
  EXPECT_NE(sizes.run.message.find(BracketSet(8, 317)[1]), std::string::npos);
  EXPECT_FALSE(sizes.hdr);
  // A buffer handed over that does not hold the set.
  HdrGenerator g;
  g.SetInputPhotos(Photos(BracketSet(8, 320)));
  g.SetLoadImages(false);
  g.SetImagesBuffer(std::make_shared<std::vector<uint8_t>>(320 * 213 * 3, 0));
  const RunResult shortBuffer = RunStep(g, GetParam());
  EXPECT_TRUE(shortBuffer.failed);
  EXPECT_FALSE(g.GetOutputPhoto());
  // No buffer at all, with steps that work in it before the merge.
  HdrGenerator none;
  none.SetInputPhotos(Photos(BracketSet(8, 320)));
  none.SetLoadImages(false);
  none.SetNoiseReductionType(NoiseReductionAll);
  none.SetAlignmentEnabled(true);
  none.SetAlignmentType(AlignmentTranslation);
  const RunResult noBuffer = RunStep(none, GetParam());
  EXPECT_TRUE(noBuffer.failed);
  EXPECT_FALSE(none.GetOutputPhoto());
}

// The real set without exposure data, with moving water: merged with ghosts removed from the
// middle exposure.
TEST_P(Generator, SeaRockWithMovingWater) {
  const auto files = SeaRockSet();
  if (files.empty())
    GTEST_SKIP() << "SeaRock set not found";
  const Merged m = Merge(files, 50, GetParam());
  ASSERT_FALSE(m.run.failed) << m.run.message;
  ASSERT_TRUE(m.hdr);
  EXPECT_EQ(m.hdr->GetWidth(), 1080u);
  EXPECT_EQ(m.reference, 1);
  EXPECT_GT(MaskBits(*m.mask), 1000u);
  EXPECT_LT(MaskBits(*m.mask), 1080u * 720u / 2);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Under an address-space limit the merge fails with the out-of-memory message, never succeeds
// with a half-made picture and never aborts. Run in a child process.
TEST_F(Generator, MergeUnderAnAddressSpaceLimitFailsWithNotEnoughMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without ghost removal the picture alone needs 24 MB; with it the work area needs 96 MB, and
  // with 120 MB to spare the merge's own buffers do not fit beside it.
  const std::pair<bool, long> cases[] = {{false, 8}, {true, 40}, {true, 120}};
  for (auto [ghosts, marginMb] : cases) {
      SCOPED_TRACE(testing::Message() << (ghosts ? "ghosts, " : "") << marginMb << " MB");
      auto child = [&] {
            const unsigned w = 3000, h = 2000;
            std::vector<std::shared_ptr<PhotoImage>> photos;
            auto set = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 3 * 3);
            for (size_t i = 0; i < set->size(); ++i)
              (*set)[i] = uint8_t((i / 3 % w) * 255 / w / (1 + i / (size_t(w) * h * 3)));
            for (int k = 0; k < 3; ++k)
              photos.push_back(std::make_shared<PhotoImage>(w, h, 3, 8, Jpeg));
            HdrGenerator g;
            g.SetInputPhotos(photos);
            g.SetLoadImages(false);
            g.SetImagesBuffer(set);
            g.SetGhostRemovalEnabled(ghosts);
            g.SetGhostRemovalDetectionStrength(50);
            long pages = 0;
            FILE *statm = std::fopen("/proc/self/statm", "r");
            if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
              std::exit(3);
            std::fclose(statm);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(marginMb) << 20);
            setrlimit(RLIMIT_AS, &limit);
            try {
              g.StartSync();
            } catch (const Vantelo::OutOfMemoryException &e) {
              std::fprintf(stderr, "%s\n", e.what());
              std::exit(0);
            } catch (const std::exception &e) {
              std::fprintf(stderr, "other failure: %s\n", e.what());
              std::exit(1);
            }
            std::fprintf(stderr, "succeeded\n");
            std::exit(2);
      };
      EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "^Not enough memory");
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Drives, Generator, ::testing::Values(Drive::Loop, Drive::Thread),
                         [](const auto &info) { return std::string(DriveName(info.param)); });
