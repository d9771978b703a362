// The photo processor's own steps, on rendered bracketed sets: the integrity check, loading into
// the set buffer, noise reduction of the darkest slots, alignment, stopping, progress records,
// output names; run through Start() on a main loop and through StartSync() on a second thread.
#include "VanteloImaging/photoprocessor.h"
#include "VanteloMisc/localtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "imageio_test_util.h"
#include "stepharness.h"
#include "testdata.h"
#include "testdata.h"

using namespace VanteloImaging;
using namespace stepharness;
using VanteloMisc::LocalText;

namespace {

// A processor whose own step only notes that it ran and keeps a copy of the set buffer.
class Probe : public PhotoProcessor {
public:
  std::atomic<bool> processed{false};
  std::vector<uint8_t> seen;
  void ProcessPhoto() override {
    processed = true;
    CheckImagesBuffer();
    seen.assign(imageBuffer->begin(), imageBuffer->begin() + long(size * inputPhotos.size()));
  }
  ~Probe() override { EndRun(); }
};

std::vector<std::shared_ptr<PhotoImage>> Photos(const std::vector<std::string> &files) {
  std::vector<std::shared_ptr<PhotoImage>> out;
  for (const auto &f : files)
    out.push_back(std::make_shared<PhotoImage>(f, false));
  return out;
}

std::vector<std::string> Messages(const std::vector<std::string> &files) {
  Probe p;
  p.SetInputPhotos(Photos(files));
  auto set = p.GetIntegrityMessages();
  return {set.begin(), set.end()};
}

// Installs a recorder in the process-wide slot for one test.
struct ScopedRecorder {
  std::shared_ptr<RecordingNotifier> recorder = std::make_shared<RecordingNotifier>();
  ScopedRecorder() { PhotoProcessor::SetProgressNotifier(recorder); }
  ~ScopedRecorder() { PhotoProcessor::SetProgressNotifier(nullptr); }
};

class Processor : public ::testing::TestWithParam<Drive> {
protected:
  static void SetUpTestSuite() { InitEnvironment(); }
};

// Normalised cross-correlation of the luminance of two packed 8-bit RGB images of one size, the
// second displaced by (dx, dy), over the central area.
double Correlation(const uint8_t *a, const uint8_t *b, int w, int h, int dx, int dy) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 20; y < h - 20; ++y)
    for (int x = 20; x < w - 20; ++x) {
      const uint8_t *pa = a + (size_t(y) * w + x) * 3;
      const uint8_t *pb = b + (size_t(y + dy) * w + (x + dx)) * 3;
      const double la = 54 * pa[0] + 183 * pa[1] + 19 * pa[2];
      const double lb = 54 * pb[0] + 183 * pb[1] + 19 * pb[2];
      sa += la, sb += lb, saa += la * la, sbb += lb * lb, sab += la * lb, ++n;
    }
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n) + 1e-9);
}

// The displacement (within +-10 pixels) that best matches b to a.
std::pair<int, int> BestShift(const uint8_t *a, const uint8_t *b, int w, int h) {
  double best = -2;
  std::pair<int, int> at{0, 0};
  for (int dy = -10; dy <= 10; ++dy)
    for (int dx = -10; dx <= 10; ++dx) {
      const double c = Correlation(a, b, w, h, dx, dy);
      if (c > best)
        best = c, at = {dx, dy};
    }
  return at;
}

}  // namespace

TEST_F(Processor, IntegrityMessagesNameTheFaultOnceEachInByteOrder) {
  const std::string dir = ScratchFolder() + "/integrity";
  std::filesystem::create_directories(dir);
  const auto jpg = BracketSet(8, 320), tif = BracketSet(16, 320), grey = BracketSet(8, 320, Variant::Grey);
  const auto jpg317 = BracketSet(8, 317);
  // A file that is no image at all, and a Deflate TIFF (which the readers do not take).
  const std::string broken = dir + "/broken.jpg", zip = dir + "/zip.tif";
  std::ofstream(broken) << "not a photo";
  ASSERT_TRUE(imageio_test::Shell("convert " + imageio_test::Quote(tif[1]) + " -compress zip " + imageio_test::Quote(zip)));
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  ASSERT_FALSE(LocalText::GetTextMSGERRDEPTH().empty());
  struct Case {
    const char *what;
    std::vector<std::string> files;
    std::vector<std::string> expected;  // exact texts, or
    std::vector<std::string> naming;    // one message naming each of these files
  } cases[] = {
      {"consistent set", jpg, {}, {}},
      {"no photos", {}, {LocalText::GetTextMsgErrProcessNoImages()}, {}},
      {"depth and format, twice each", {jpg[0], tif[1], jpg[2], tif[0]},
       sorted({LocalText::GetTextMSGERRDEPTH(), LocalText::GetTextMSGERRFORMAT()}), {}},
      {"channels", {jpg[0], grey[1]}, {LocalText::GetTextMSGERRCHANNELS()}, {}},
      {"sizes", {jpg[0], jpg317[1], jpg[2]}, {}, {jpg317[1]}},
      {"unreadable member", {jpg[0], broken}, {}, {broken}},
      {"Deflate TIFF", {tif[0], zip}, {}, {zip}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto messages = Messages(c.files);
    if (c.naming.empty()) {
      EXPECT_EQ(messages, c.expected);
      continue;
    }
    ASSERT_EQ(messages.size(), c.naming.size());
    for (size_t i = 0; i < c.naming.size(); ++i)
      EXPECT_NE(messages[i].find(c.naming[i]), std::string::npos) << messages[i];
  }
  const auto zipMessages = Messages({tif[0], zip});
  ASSERT_EQ(zipMessages.size(), 1u);
  EXPECT_EQ(zipMessages[0].rfind("Zip compressed TIFF files are not supported.", 0), 0u);
}

// Without the check (the preview and thumbnail roads start steps directly) a set of two sizes
// is still refused when it is loaded, never written across the slots.
TEST_P(Processor, LoadingRefusesAPhotoOfAnotherSizeNamingIt) {
  const auto jpg = BracketSet(8, 320), jpg317 = BracketSet(8, 317);
  for (auto files : {std::vector<std::string>{jpg[0], jpg317[1]}, std::vector<std::string>{jpg317[0], jpg[1]}}) {
    Probe p;
    p.SetInputPhotos(Photos(files));
    const RunResult r = RunStep(p, GetParam());
    ASSERT_TRUE(r.delivered);
    EXPECT_TRUE(r.failed);
    EXPECT_NE(r.message.find(files[1]), std::string::npos) << r.message;
    EXPECT_FALSE(p.processed);
  }
}

TEST_P(Processor, LoadsEachPhotoIntoItsSlotAsPackedRedFirstRows) {
  for (int bits : {8, 16})
    for (int width : {320, 317}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, " << width);
      const auto files = BracketSet(bits, width);
      Probe p;
      p.SetInputPhotos(Photos(files));
      const RunResult r = RunStep(p, GetParam());
      ASSERT_TRUE(r.delivered && !r.failed) << r.message;
      ASSERT_TRUE(p.processed);
      const size_t one = size_t(width) * FixtureHeight(width) * 3 * (bits / 8);
      EXPECT_EQ(p.GetImageSize(), one);
      ASSERT_EQ(p.GetImagesBuffer()->size(), 3 * one);
      // Slot i equals photo i read for display (blue first, padded rows) turned into packed RGB.
      for (size_t i = 0; i < files.size(); ++i) {
        PhotoImage shown(files[i], true);
        const auto &d = *shown.GetImageBuffer();
        size_t mismatches = 0;
        for (int y = 0; y < FixtureHeight(width); ++y)
          for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
              const size_t packed = ((size_t(y) * width + x) * 3 + c) * (bits / 8) + i * one;
              const size_t display = (size_t(y) * shown.GetRowStride() + x * 3 + (2 - c)) * (bits / 8);
              mismatches += std::memcmp(&p.seen[packed], &d[display], bits / 8) != 0;
            }
        EXPECT_EQ(mismatches, 0u) << files[i];
      }
    }
}

// Photos that were opened for display already (an 8-bit photo with padded rows, an HDR image)
// are taken from memory: the first into its slot as packed rows, the second left where it is.
TEST_P(Processor, PhotosAlreadyInMemoryAreTakenFromThere) {
  auto shown = std::make_shared<PhotoImage>(BracketSet(8, 317)[1], true);
  Probe fromFile, fromMemory;
  fromFile.SetInputPhotos(Photos({BracketSet(8, 317)[1]}));
  fromMemory.SetInputPhotos({shown});
  ASSERT_FALSE(RunStep(fromFile, GetParam()).failed);
  ASSERT_FALSE(RunStep(fromMemory, GetParam()).failed);
  // Display rows are blue first, slots red first: the copy keeps the display order.
  ASSERT_EQ(fromMemory.seen.size(), fromFile.seen.size());
  size_t same = 0;
  for (size_t i = 0; i + 2 < fromFile.seen.size(); i += 3)
    same += fromMemory.seen[i] == fromFile.seen[i + 2] && fromMemory.seen[i + 2] == fromFile.seen[i];
  EXPECT_EQ(same, fromFile.seen.size() / 3);

  VANTELO_REQUIRE_DATA("hdr/polyhaven/venice_sunset_1k.hdr");
  auto hdr = std::make_shared<PhotoImage>(vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr"), true);
  const auto pixels = *hdr->GetImageBuffer();
  Probe p;
  p.SetInputPhotos({hdr});
  const RunResult r = RunStep(p, GetParam());
  EXPECT_FALSE(r.failed) << r.message;
  EXPECT_EQ(*hdr->GetImageBuffer(), pixels);
}

// 1 to 4 photos, out of exposure order, with each kind of noise reduction. Exposure factors of
// the fixtures: 0.134 (-2 EV), 0.538 (0 EV), 2.15 (+2 EV); a copy without EXIF reads 1.
TEST_P(Processor, NoiseReductionChangesOnlyTheChosenDarkestSlots) {
  const auto exif = BracketSet(8, 320), none = BracketSet(8, 320, Variant::NoExif);
  const std::vector<std::string> pool = {exif[2], none[2], exif[0], exif[1]};
  const std::vector<int> rank = {3, 2, 0, 1};  // of each pool photo, darkest 0
  const std::vector<std::vector<int>> sets = {{0}, {0, 2}, {0, 2, 3}, {0, 1, 2, 3}};
  // Photos denoised for 1..4 photos and the three types (a single photo: always one).
  const int darkest[4][3] = {{1, 1, 1}, {1, 1, 2}, {1, 2, 3}, {2, 2, 4}};
  const ENoiseReductionType types[] = {NoiseReductionUnderExposed, NoiseReductionNormalAndUnderExposed,
                                       NoiseReductionAll};
  for (const auto &set : sets) {
    std::vector<std::string> files;
    for (int i : set)
      files.push_back(pool[size_t(i)]);
    Probe plain;
    plain.SetInputPhotos(Photos(files));
    ASSERT_FALSE(RunSync(plain).failed);
    // Rank of each slot within this set.
    std::vector<int> ranks;
    for (int i : set)
      ranks.push_back(int(std::count_if(set.begin(), set.end(), [&](int j) { return rank[size_t(j)] < rank[size_t(i)]; })));
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE(testing::Message() << files.size() << " photos, type " << types[t]);
      Probe denoised;
      denoised.SetInputPhotos(Photos(files));
      denoised.SetNoiseReductionType(types[t]);
      ScopedRecorder rec;
      const RunResult r = RunStep(denoised, GetParam());
      ASSERT_TRUE(r.delivered && !r.failed) << r.message;
      const int k = darkest[files.size() - 1][t];
      const size_t one = denoised.GetImageSize();
      std::vector<int> changed, expected;
      for (size_t i = 0; i < files.size(); ++i) {
        if (!std::equal(plain.seen.begin() + long(i * one), plain.seen.begin() + long((i + 1) * one),
                        denoised.seen.begin() + long(i * one)))
          changed.push_back(int(i));
        if (ranks[i] < k)
          expected.push_back(int(i));
      }
      EXPECT_EQ(changed, expected);
      // One pair of records per denoised photo, darkest first, each naming it.
      std::vector<std::string> names;
      for (const auto &record : rec.recorder->Records())
        if (record.message.rfind("Reducing noise ", 0) == 0)
          names.push_back(record.message.substr(15));
      ASSERT_EQ(names.size(), 2 * size_t(k));
      for (int i = 0; i < k; ++i) {
        const size_t slot = size_t(std::find(ranks.begin(), ranks.end(), i) - ranks.begin());
        EXPECT_EQ(names[2 * size_t(i)], std::filesystem::path(files[slot]).filename().string());
      }
      EXPECT_TRUE(FractionsInRange(rec.recorder->Records()));
    }
  }
}

TEST_P(Processor, AlignmentUndoesTheShiftAndCropsToTheCommonArea) {
  const auto files = BracketSet(8, 320, Variant::Shifted);
  struct Case {
    EAlignmentType type;
    bool crop;
  } cases[] = {{AlignmentTranslation, true}, {AlignmentTranslation, false}, {AlignmentRotation, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << (c.crop ? " cropped" : " full size"));
    Probe p;
    p.SetInputPhotos(Photos({files[0], files[1]}));
    p.SetAlignmentEnabled(true);
    p.SetAlignmentType(c.type);
    p.SetCropImagesEnabled(c.crop);
    const RunResult r = RunStep(p, GetParam());
    ASSERT_TRUE(r.delivered && !r.failed) << r.message;
    EXPECT_FLOAT_EQ(p.GetMaxShiftPerspective(), 0.12f);
    const int w = int(p.GetWidth()), h = int(p.GetHeight());
    if (c.crop) {
      EXPECT_NEAR(w, 320 - ShiftX, 2);
      EXPECT_NEAR(h, 213 - ShiftY, 2);
    } else {
      EXPECT_EQ(w, 320);
      EXPECT_EQ(h, 213);
    }
    // The packed slots, the row stride and the photos follow the aligned size.
    EXPECT_EQ(p.GetRowStride(), unsigned(PhotoImage::CalculateRowStride(w, 3)));
    EXPECT_EQ(p.GetImageSize(), size_t(w) * h * 3);
    EXPECT_EQ(p.GetInputPhoto(1)->GetWidth(), unsigned(w));
    const auto shift = BestShift(p.seen.data(), p.seen.data() + p.GetImageSize(), w, h);
    EXPECT_EQ(shift, std::make_pair(0, 0));
  }
  // Grey sets are not aligned (the aligners take colour only): the set keeps its size and runs on.
  for (EAlignmentType type : {AlignmentTranslation, AlignmentRotation}) {
    Probe p;
    p.SetInputPhotos(Photos(BracketSet(8, 317, Variant::Grey)));
    p.SetAlignmentEnabled(true);
    p.SetAlignmentType(type);
    p.SetCropImagesEnabled(true);
    const RunResult r = RunStep(p, GetParam());
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_TRUE(p.processed);
    EXPECT_EQ(p.GetWidth(), 317u);
    EXPECT_EQ(p.GetHeight(), 211u);
    EXPECT_EQ(p.GetRowStride(), 320u);
  }
  // Before alignment the second shot sits ShiftX, ShiftY away.
  Probe raw;
  raw.SetInputPhotos(Photos({files[0], files[1]}));
  ASSERT_FALSE(RunSync(raw).failed);
  EXPECT_EQ(BestShift(raw.seen.data(), raw.seen.data() + raw.GetImageSize(), 320, 213),
            std::make_pair(ShiftX, ShiftY));
}

TEST_P(Processor, StopWhileLoadingEndsAfterTheCurrentPhoto) {
  Probe p;
  p.SetInputPhotos(Photos(BracketSet(16, 320)));
  p.SetNoiseReductionType(NoiseReductionAll);
  p.SetAlignmentEnabled(true);
  p.SetAlignmentType(AlignmentTranslation);
  ScopedRecorder rec;
  rec.recorder->onRecord = [&](const ProgressInfo &info) {
    if (info.message == "Loading source images...")
      p.Stop();
  };
  const RunResult r = RunStep(p, GetParam());
  ASSERT_TRUE(r.delivered);
  EXPECT_FALSE(r.failed) << r.message;
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(p.processed);
  const auto records = rec.recorder->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].progress, 20);
  EXPECT_EQ(records[0].total, 60);
  // After Reset() the same processor runs through.
  rec.recorder->onRecord = nullptr;
  p.Reset();
  const RunResult again = RunStep(p, GetParam());
  EXPECT_FALSE(again.failed) << again.message;
  EXPECT_TRUE(p.processed);
}

TEST_P(Processor, ProgressRecordsComeInOrderAndNothingGoesToAnEmptySlot) {
  const auto files = BracketSet(8, 317);
  Probe p;
  p.SetInputPhotos(Photos(files));
  p.SetNoiseReductionType(NoiseReductionUnderExposed);
  p.SetAlignmentEnabled(true);
  p.SetAlignmentType(AlignmentTranslation);
  {
    ScopedRecorder rec;
    const RunResult r = RunStep(p, GetParam());
    ASSERT_FALSE(r.failed) << r.message;
    const std::vector<std::string> expected = {"Loading source images...", "Reducing noise exp01.jpg", "Aligning..."};
    EXPECT_EQ(rec.recorder->Messages(), expected);
    EXPECT_TRUE(FractionsInRange(rec.recorder->Records()));
    const auto records = rec.recorder->Records();
    ASSERT_GE(records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(records[size_t(i)].progress, 20 * (i + 1));
      EXPECT_EQ(records[size_t(i)].total, 60);
    }
    EXPECT_EQ(records.back().message, "Aligning...");
    EXPECT_EQ(records.back().Fraction(), 1.0);
  }
  // The slot is empty now: a run reports to nobody, and an old receiver hears nothing.
  auto old = std::make_shared<RecordingNotifier>();
  PhotoProcessor::SetProgressNotifier(old);
  PhotoProcessor::SetProgressNotifier(nullptr);
  Probe quiet;
  quiet.SetInputPhotos(Photos(files));
  EXPECT_FALSE(RunStep(quiet, GetParam()).failed);
  EXPECT_TRUE(old->Records().empty());
}

TEST_F(Processor, LibraryFractionsBecomePercentsWithinTheWhole) {
  ScopedRecorder rec;
  for (float f : {-0.5f, 0.0f, 0.005f, 0.5f, 0.999f, 1.0f, 1.7f, std::nanf("")})
    PhotoProcessor::HandleProgress(f, nullptr);
  std::vector<int> percents;
  for (const auto &r : rec.recorder->Records()) {
    EXPECT_EQ(r.total, 100);
    EXPECT_TRUE(r.message.empty());
    percents.push_back(r.progress);
  }
  EXPECT_EQ(percents, (std::vector<int>{0, 0, 0, 50, 99, 100, 100, 0}));
}

// Workers report while the main thread replaces the receiver over and over; each receiver
// lives as long as a worker still holds it (run under the sanitizers).
TEST_F(Processor, SwappingTheSlotWhileWorkersReportIsSafe) {
  std::atomic<bool> done{false};
  std::atomic<long> reports{0};
  auto worker = [&] {
    while (!done) {
      PhotoProcessor::HandleProgress(0.25f, nullptr);
      PhotoProcessor::ReportProgress(ProgressInfo("step", 1, 2));
      ++reports;
    }
  };
  std::thread a(worker), b(worker);
  while (reports < 2)  // both are reporting
    std::this_thread::yield();
  const long before = reports;
  // At least 10,000 swaps, and on until the workers have reported in between.
  for (int i = 0; i < 10000 || reports == before; ++i) {
    PhotoProcessor::SetProgressNotifier(i % 3 == 2 ? nullptr : std::make_shared<RecordingNotifier>());
    if (i % 1000 == 0)
      std::this_thread::yield();
  }
  const long during = reports - before;
  done = true;
  a.join();
  b.join();
  PhotoProcessor::SetProgressNotifier(nullptr);
  EXPECT_GT(during, 0);
}

TEST_F(Processor, EdgeCasesOfCountsNamesAndSizes) {
  // Photos to denoise by count and type.
  const ENoiseReductionType types[] = {NoiseReductionNone, NoiseReductionUnderExposed,
                                       NoiseReductionNormalAndUnderExposed, NoiseReductionAll};
  const int expected[5][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 2}, {0, 1, 2, 3}, {0, 2, 2, 4}};
  const auto jpg = BracketSet(8, 320);
  for (int n = 0; n <= 4; ++n)
    for (int t = 0; t < 4; ++t) {
      Probe p;
      std::vector<std::string> files;
      for (int i = 0; i < n; ++i)
        files.push_back(jpg[size_t(i % 3)]);
      p.LoadInputPhotos(files);
      p.SetNoiseReductionType(types[t]);
      EXPECT_EQ(p.GetNumberOfImagesToDenoise(), expected[n][t]) << n << " photos, type " << t;
    }

  // Output names.
  struct Name {
    std::vector<std::string> files;
    bool concatenate;
    std::string name;
  } names[] = {
      {{"/a/b/IMG_0001.jpg", "/a/b/IMG_0002.jpg", "/a/b/IMG_0003.jpg"}, true, "IMG_0001_2_3"},
      {{"/a/b/IMG_0003.jpg", "/a/b/IMG_0001.jpg"}, true, "IMG_0001_3"},
      {{"/a/DSC_1.jpg", "/a/photo.jpg"}, true, "DSC_1And1more"},
      {{"/a/b/IMG_0001.jpg"}, true, "IMG_0001"},
      {{"/a/b/IMG_0001.jpg", "/a/b/IMG_0002.jpg"}, false, "IMG_0001"},
      {{"x/s1.tif", "x/s2.tif", "x/s3.tif", "x/s4.tif", "x/s5.tif", "x/s6.tif", "x/s7.tif", "x/s8.tif", "x/s9.tif"},
       true, "s1And8more"},
  };
  for (auto &c : names) {
    Probe p;
    p.LoadInputPhotos(c.files);
    EXPECT_EQ(p.GetOutputFileName(c.concatenate, false), c.name);
    const std::string &first = c.files.front();
    EXPECT_EQ(p.GetOutputFileName(c.concatenate, true), first.substr(0, first.rfind('/') + 1) + c.name);
    EXPECT_EQ(PhotoProcessor::GetOutputFileName(c.files, c.concatenate), c.name);
  }
  Probe empty;
  EXPECT_EQ(empty.GetOutputFileName(true, true), "");

  // Shift limit and bounds.
  Probe p;
  p.SetMaxShiftPerspective(12);
  EXPECT_FLOAT_EQ(p.GetMaxShiftPerspective(), 0.12f);
  p.SetInputPhotos(Photos({jpg[0], BracketSet(8, 317)[0]}));
  int minW, minH, maxW, maxH;
  p.GetInputPhotoBounds(minW, minH, maxW, maxH);
  EXPECT_EQ(std::vector<int>({minW, minH, maxW, maxH}), std::vector<int>({317, 211, 320, 213}));
}

INSTANTIATE_TEST_SUITE_P(Drives, Processor, ::testing::Values(Drive::Loop, Drive::Thread),
                         [](const auto &info) { return std::string(DriveName(info.param)); });
