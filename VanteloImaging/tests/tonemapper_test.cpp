// The tone-mapping step on its own and on the worker thread: every method on HDR and 8/16-bit
// photos, at preview and final depth, at a width whose display rows are padded; the order its
// consumers read colours in; what it keeps between runs; failures and stops.
#include "VanteloImaging/tonemapper.h"
#include "VanteloMisc/Exceptions.h"

#include "vantelo-core.h"
#include "vantelo-tonemap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <tuple>

#include "stepharness.h"
#include "testdata.h"

using namespace VanteloImaging;
using namespace stepharness;

namespace {

struct Rgb {
  double r, g, b;
};

// The test scene, linear: a dark left half and a bright right half meeting at a vertical edge
// at x = w / 2 (brightness rising from top to bottom, so no row is flat), and a saturated red
// patch in the dark half.
struct Scene {
  int w, h;
  int EdgeX() const { return w / 2; }
  int PatchX() const { return w / 8; }
  int PatchY() const { return h / 2 - 12; }
  static constexpr int PatchSide = 24;
  bool InPatchRows(int y) const { return y >= PatchY() - 2 && y < PatchY() + PatchSide + 2; }
  Rgb At(int x, int y) const {
    if (x >= PatchX() && x < PatchX() + PatchSide && y >= PatchY() && y < PatchY() + PatchSide)
      return {0.5, 0.02, 0.02};
    const double ramp = 0.6 + 0.4 * y / h;
    const double v = (x < EdgeX() ? 0.04 : 0.7) * ramp;
    return {v, v, v};
  }
};

// Row-planar RGBE of the scene: per row all red mantissas, green, blue, then the exponents.
std::shared_ptr<PhotoImage> HdrPhoto(const Scene &s) {
  auto p = std::make_shared<PhotoImage>(s.w, s.h, 3, 32, Hdr);
  auto buf = std::make_shared<std::vector<uint8_t>>(size_t(s.w) * s.h * 4);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const Rgb c = s.At(x, y);
      const double m = std::max(c.r, std::max(c.g, c.b));
      int e = 0;
      const double f = std::frexp(m, &e) * 256.0 / m;
      uint8_t *row = buf->data() + size_t(y) * s.w * 4;
      row[x] = uint8_t(c.r * f);
      row[s.w + x] = uint8_t(c.g * f);
      row[2 * s.w + x] = uint8_t(c.b * f);
      row[3 * s.w + x] = uint8_t(e + 128);
    }
  p->SetImageBuffer(buf);
  return p;
}

// An 8- or 16-bit photo of the scene (gamma 2.2) in display rows, red last when redLast.
std::shared_ptr<PhotoImage> LdrPhoto(const Scene &s, int bits, bool redLast) {
  auto p = std::make_shared<PhotoImage>(s.w, s.h, 3, bits, bits == 8 ? Jpeg : Tiff);
  const size_t stride = p->GetRowStride();
  auto buf = std::make_shared<std::vector<uint8_t>>(stride * s.h * (bits / 8));
  const double top = bits == 8 ? 255 : 65535;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const Rgb c = s.At(x, y);
      const double v[3] = {redLast ? c.b : c.r, c.g, redLast ? c.r : c.b};
      for (int k = 0; k < 3; ++k) {
        const unsigned q = unsigned(std::lround(std::pow(std::min(1.0, v[k]), 1 / 2.2) * top));
        const size_t i = size_t(y) * stride + size_t(x) * 3 + k;
        if (bits == 8)
          (*buf)[i] = uint8_t(q);
        else
          reinterpret_cast<uint16_t *>(buf->data())[i] = uint16_t(q);
      }
    }
  p->SetImageBuffer(buf);
  return p;
}

double Sample(const PhotoImage &p, int x, int y, int k) {
  const size_t i = size_t(y) * p.GetRowStride() + size_t(x) * p.GetSamplesPerPixel() + k;
  const auto &b = *p.GetImageBuffer();
  return p.GetBitsPerSample() == 16 ? reinterpret_cast<const uint16_t *>(b.data())[i] / 257.0 : b[i];
}

// The largest brightness step between neighbouring columns of row y, within the middle half.
int EdgeColumn(const PhotoImage &p, int y) {
  int best = -1;
  double bestStep = -1;
  const int w = int(p.GetWidth());
  for (int x = w / 4; x < 3 * w / 4; ++x) {
    double step = 0;
    for (int k = 0; k < 3; ++k)
      step += Sample(p, x + 1, y, k) - Sample(p, x, y, k);
    if (std::fabs(step) > bestStep) {
      bestStep = std::fabs(step);
      best = x;
    }
  }
  return best;
}

enum class Input { Hdr, Photo8, Photo16 };
const char *InputName(Input i) { return i == Input::Hdr ? "Hdr" : i == Input::Photo8 ? "Photo8" : "Photo16"; }

// The photo each consumer hands the step: previews are in red-first order (the preview images
// are swapped once when made), the final rendering gets the photo as loaded for display (blue
// first) and its result is swapped back by its consumer.
std::shared_ptr<PhotoImage> InputFor(Input in, const Scene &s, bool preview) {
  switch (in) {
  case Input::Hdr: return HdrPhoto(s);
  case Input::Photo8: return LdrPhoto(s, 8, !preview);
  case Input::Photo16: return LdrPhoto(s, 16, !preview);
  }
  return nullptr;
}

void Configure(ToneMapper &tm, EToneMappingMethod method, std::shared_ptr<PhotoImage> input, bool preview) {
  float params[60] = {};
  const int docType = input->GetBitsPerSample() == 32 ? 0 : input->GetBitsPerSample() == 16 ? 1 : 2;
  ASSERT_EQ(tmparam_default(method, docType, params), 0);
  tm.SetToneMappingMethod(method);
  tm.SetProcessingSettings(params);
  tm.SetInputPhotos({input});
  tm.SetLoadImages(false);
  tm.SetIsPreview(preview);
  tm.SetBitsPerSampleOut(preview ? 8 : 16);
}

using Case = std::tuple<EToneMappingMethod, Input, bool, int>;

class ToneMapperMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(ToneMapperMatrix, RendersWholeUprightImageInItsConsumersOrder) {
  const auto [method, in, preview, width] = GetParam();
  const Scene s{width, FixtureHeight(width)};
  const unsigned bpsOut = preview ? 8 : 16;
  std::vector<uint8_t> first;
  for (Drive d : {Drive::Loop, Drive::Thread}) {
    SCOPED_TRACE(DriveName(d));
    ToneMapper tm;
    Configure(tm, method, InputFor(in, s, preview), preview);
    EXPECT_EQ(tm.GetIsBGR(), in != Input::Hdr && !preview ? 1 : 0);
    const RunResult r = RunStep(tm, d);
    ASSERT_TRUE(r.delivered);
    ASSERT_FALSE(r.failed) << r.message;
    const auto out = tm.GetOutputPhoto();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), unsigned(width));
    EXPECT_EQ(out->GetHeight(), unsigned(s.h));
    EXPECT_EQ(out->GetSamplesPerPixel(), 3u);
    EXPECT_EQ(out->GetBitsPerSample(), bpsOut);
    EXPECT_EQ(out->GetImageFormat(), preview ? Jpeg : Tiff);
    // Display rows, and nothing but the image's bytes.
    ASSERT_EQ(out->GetImageBuffer()->size(), size_t(out->GetRowStride()) * s.h * bpsOut / 8);
    EXPECT_GE(tm.GetLastWorkBufferSize(), out->GetImageBuffer()->size());

    // Rows start where the stride says: the edge stays in one column from top to bottom.
    for (int y = 2; y < s.h - 2; y += 5) {
      if (s.InPatchRows(y))
        continue;
      EXPECT_NEAR(EdgeColumn(*out, y), s.EdgeX() - 1, 2) << "row " << y;
    }
    // Red stays where the consumer looks for it: first for HDR input and for previews, last in
    // a final rendering of a display photo (its consumer swaps it back).
    const int red = in != Input::Hdr && !preview ? 2 : 0;
    const int cx = s.PatchX() + Scene::PatchSide / 2, cy = s.PatchY() + Scene::PatchSide / 2;
    const double rv = Sample(*out, cx, cy, red), gv = Sample(*out, cx, cy, 1), bv = Sample(*out, cx, cy, 2 - red);
    EXPECT_GT(rv, 1.3 * std::max(gv, bv) + 4) << "r " << rv << " g " << gv << " b " << bv;

    const auto &bytes = *out->GetImageBuffer();
    if (first.empty())
      first = bytes;
    else
      EXPECT_TRUE(bytes == first) << "Start() and StartSync() render differently";
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case> &info) {
  const auto [method, in, preview, width] = info.param;
  return std::string("m") + std::to_string(int(method)) + "_" + InputName(in) + (preview ? "_preview" : "_final") +
         "_" + std::to_string(width);
}

INSTANTIATE_TEST_SUITE_P(AllMethods, ToneMapperMatrix,
                         ::testing::Combine(::testing::Values(TM_DOZEVEV_URUDIRUZ, TM_VEDU_VEDUVIVODU,
                                                              TM_VAVOVAVE_VAVIDAVOD, TM_REVI_RUZAVIVU),
                                            ::testing::Values(Input::Hdr, Input::Photo8, Input::Photo16),
                                            ::testing::Bool(), ::testing::Values(320, 317)),
                         CaseName);

// Photos as the loaders give them: a JPEG and a 16-bit TIFF of 317 columns (padded display
// rows), and a Radiance file.
TEST(ToneMapper, RendersLoadedPhotosAndRadianceFiles) {
  VANTELO_REQUIRE_DATA("hdr/polyhaven/venice_sunset_1k.hdr");
  const auto files = BracketSet(16, 317, Variant::Exif);
  const std::string sources[] = {BracketSet(8, 317, Variant::Exif)[1], files[1],
                                 vantelo_test::DataPath("hdr/polyhaven/venice_sunset_1k.hdr")};
  for (const std::string &file : sources)
    for (int m = TM_DOZEVEV_URUDIRUZ; m <= TM_REVI_RUZAVIVU; ++m) {
      SCOPED_TRACE(testing::Message() << file << ", method " << m);
      auto photo = std::make_shared<PhotoImage>(file, true);
      ASSERT_TRUE(photo->HasBuffer());
      ToneMapper tm;
      Configure(tm, EToneMappingMethod(m), photo, false);
      const RunResult r = RunStep(tm, m % 2 ? Drive::Loop : Drive::Thread);
      ASSERT_FALSE(r.failed) << r.message;
      const auto out = tm.GetOutputPhoto();
      ASSERT_TRUE(out);
      EXPECT_EQ(out->GetWidth(), photo->GetWidth());
      EXPECT_EQ(out->GetHeight(), photo->GetHeight());
      ASSERT_EQ(out->GetImageBuffer()->size(), size_t(out->GetRowStride()) * out->GetHeight() * 2);
      // A picture, not a flat or empty buffer.
      double lo = 1e9, hi = -1;
      for (unsigned y = 0; y < out->GetHeight(); y += 3)
        for (unsigned x = 0; x < out->GetWidth(); x += 3) {
          const double v = Sample(*out, int(x), int(y), 1);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      EXPECT_GT(hi - lo, 16) << "green spans " << lo << " .. " << hi;
    }
}

TEST(ToneMapper, IsBgrOnlyForThreeSampleDisplayPhotosRenderedTo16Bits) {
  struct Row {
    EImageFormatType format;
    unsigned spp, bpsOut;
    int isBGR;
  } rows[] = {{Jpeg, 3, 16, 1}, {Tiff, 3, 16, 1}, {Psd, 3, 16, 1}, {Jpeg, 3, 8, 0},
              {Raw, 3, 16, 0},  {Hdr, 3, 16, 0},  {Tiff, 4, 16, 0}, {Tiff, 1, 16, 0}};
  for (const Row &r : rows) {
    ToneMapper tm;
    tm.SetInputPhotos({std::make_shared<PhotoImage>(8, 8, r.spp, r.format == Hdr ? 32 : 8, r.format)});
    tm.SetBitsPerSampleOut(int(r.bpsOut));
    EXPECT_EQ(tm.GetIsBGR(), r.isBGR) << "format " << r.format << " spp " << r.spp << " out " << r.bpsOut;
  }
}

TEST(ToneMapper, VavovavePreviewOnALargerBaseIsReducedToThePreviewSize) {
  const Scene s{161, 107};
  ToneMapper tm;
  Configure(tm, TM_VAVOVAVE_VAVIDAVOD, HdrPhoto(s), true);
  tm.SetDownsampleSize(100, 67);
  ASSERT_FALSE(RunStep(tm, Drive::Loop).failed);
  const auto out = tm.GetOutputPhoto();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetWidth(), 100u);
  EXPECT_EQ(out->GetHeight(), 67u);
  EXPECT_EQ(out->GetRowStride(), 300u);
  EXPECT_EQ(out->GetImageBuffer()->size(), 300u * 67);
  // The reduced image is the rendered one: its edge lies at the scaled column.
  for (int y = 3; y < 67; y += 9)
    if (y < 22 || y > 48)
      EXPECT_NEAR(EdgeColumn(*out, y), 100 / 2 - 1, 2) << "row " << y;
  // The pyramid work area stays for the next run, sized for the base image.
  EXPECT_EQ(tm.GetVavovaveVavidavodWorkBufferSize(), size_t(4) * pyram_len2(161, 107));
}

TEST(ToneMapper, FinalRenderingReusesWhatThePreviewMeasured) {
  const Scene s{320, 213};
  // Revi Ruzavivu: the first run starts from 0 and 0 and leaves the floor and ceiling it found.
  ToneMapper revi;
  Configure(revi, TM_REVI_RUZAVIVU, HdrPhoto(s), true);
  EXPECT_EQ(revi.GetReviRuzavivuScalingFloor(), 0.0f);
  EXPECT_EQ(revi.GetReviRuzavivuScalingCeil(), 0.0f);
  ASSERT_FALSE(RunStep(revi, Drive::Thread).failed);
  const float floor = revi.GetReviRuzavivuScalingFloor(), ceil = revi.GetReviRuzavivuScalingCeil();
  EXPECT_LT(floor, ceil);
  EXPECT_GT(ceil, 0.0f);
  revi.SetIsPreview(false);
  revi.SetBitsPerSampleOut(16);
  ASSERT_FALSE(RunStep(revi, Drive::Thread).failed);
  EXPECT_FLOAT_EQ(revi.GetProcessingSettings()[17], floor);
  EXPECT_FLOAT_EQ(revi.GetProcessingSettings()[18], ceil);

  // Vavovave Vavidavod: the measured range is kept and handed to the final rendering.
  ToneMapper vv;
  Configure(vv, TM_VAVOVAVE_VAVIDAVOD, HdrPhoto(s), true);
  ASSERT_FALSE(RunStep(vv, Drive::Thread).failed);
  const float range = vv.GetVavovaveVavidavodDynamicRange();
  EXPECT_GE(range, 2.5f);
  EXPECT_LE(range, 8.5f);
  const size_t work = vv.GetVavovaveVavidavodWorkBufferSize();
  vv.SetIsPreview(false);
  vv.SetBitsPerSampleOut(16);
  ASSERT_FALSE(RunStep(vv, Drive::Thread).failed);
  EXPECT_EQ(vv.GetVavovaveVavidavodWorkBufferSize(), work) << "the work area is reused, not grown";
}

// Which dynamic range a Vavovave Vavidavod run is handed in cell 18: a run that computes every
// coefficient directly (cell 10 negative) keeps the cell as it got it, so the cell shows it.
TEST(ToneMapper, VavovaveGetsTheMeasuredRangeWhenItStillApplies) {
  const Scene s{96, 64};
  ToneMapper tm;
  Configure(tm, TM_VAVOVAVE_VAVIDAVOD, HdrPhoto(s), true);
  ASSERT_FALSE(RunStep(tm, Drive::Thread).failed);  // a sampled preview measures the range
  const float measured = tm.GetVavovaveVavidavodDynamicRange();
  ASSERT_GT(measured, 0.0f);
  float direct[60] = {};
  ASSERT_EQ(tmparam_default(TM_VAVOVAVE_VAVIDAVOD, 0, direct), 0);
  direct[10] = -1.0f;
  direct[18] = 0.25f;  // what the settings carry
  const struct {
    bool preview, alreadyMapped;
    float expected;
  } rows[] = {{true, false, 0.25f}, {true, true, measured}, {false, false, measured}};
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << "preview " << row.preview << ", already mapped " << row.alreadyMapped);
    ToneMapper again;
    Configure(again, TM_VAVOVAVE_VAVIDAVOD, HdrPhoto(s), true);
    ASSERT_FALSE(RunStep(again, Drive::Thread).failed);
    again.SetProcessingSettings(direct);
    again.SetIsPreview(row.preview);
    again.SetVavovaveVavidavodAlreadyMapped(row.alreadyMapped);
    ASSERT_FALSE(RunStep(again, Drive::Loop).failed);
    EXPECT_FLOAT_EQ(again.GetVavovaveVavidavodDynamicRange(), row.expected);
  }
}

// Runs that must fail with a message and publish nothing.
TEST(ToneMapper, FailuresLeaveWithAMessageAndNoPhoto) {
  struct Row {
    const char *what;
    std::function<void(ToneMapper &)> setup;
    const char *message;
  };
  const Scene s{64, 48};
  auto flatHdr = [] {
    auto p = std::make_shared<PhotoImage>(64, 48, 3, 32, Hdr);
    auto buf = std::make_shared<std::vector<uint8_t>>(64 * 48 * 4);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int c = 0; c < 4; ++c)
          (*buf)[size_t(y) * 256 + size_t(c) * 64 + x] = c < 3 ? 128 : 129;
    p->SetImageBuffer(buf);
    return p;
  };
  const Row rows[] = {
      {"a flat HDR through Vedu Veduvivodu",
       [&](ToneMapper &tm) { Configure(tm, TM_VEDU_VEDUVIVODU, flatHdr(), true); }, "Vedu Veduvivodu"},
      {"a method the step does not render",
       [&](ToneMapper &tm) {
         Configure(tm, TM_DOZEVEV_URUDIRUZ, HdrPhoto(s), true);
         tm.SetToneMappingMethod(EToneMappingMethod(7));
       },
       "method 7"},
      {"an input shorter than its size",
       [&](ToneMapper &tm) {
         auto p = HdrPhoto(s);
         p->GetImageBuffer()->resize(64 * 47 * 4);
         Configure(tm, TM_REVI_RUZAVIVU, p, true);
       },
       "fewer pixels"},
      {"an input without pixels",
       [&](ToneMapper &tm) {
         Configure(tm, TM_VAVOVAVE_VAVIDAVOD, std::make_shared<PhotoImage>(64, 48, 3, 32, Hdr), true);
       },
       "no image"},
  };
  for (const Row &row : rows)
    for (Drive d : {Drive::Loop, Drive::Thread}) {
      SCOPED_TRACE(std::string(row.what) + ", " + DriveName(d));
      ToneMapper tm;
      row.setup(tm);
      const RunResult r = RunStep(tm, d);
      EXPECT_TRUE(r.delivered);
      EXPECT_TRUE(r.failed);
      EXPECT_NE(r.message.find(row.message), std::string::npos) << r.message;
      EXPECT_FALSE(tm.GetOutputPhoto());
    }
}

TEST(ToneMapper, StopDuringDozevevEndsWithoutNewPhotoOrFailure) {
  const Scene s{320, 213};
  for (Drive d : {Drive::Loop, Drive::Thread}) {
    SCOPED_TRACE(DriveName(d));
    ToneMapper tm;
    Configure(tm, TM_DOZEVEV_URUDIRUZ, HdrPhoto(s), true);
    // A first run leaves a photo; the stopped run must not replace it.
    ASSERT_FALSE(RunStep(tm, d).failed);
    const auto earlier = tm.GetOutputPhoto();
    ASSERT_TRUE(earlier);
    auto notifier = std::make_shared<RecordingNotifier>();
    // The stop arrives from the library's own progress, in the middle of its call.
    notifier->onRecord = [&tm](const ProgressInfo &info) {
      if (info.message.empty() && info.progress > 0)
        tm.Stop();
    };
    PhotoProcessor::SetProgressNotifier(notifier);
    const RunResult r = RunStep(tm, d);
    PhotoProcessor::SetProgressNotifier(nullptr);
    EXPECT_TRUE(r.delivered);
    EXPECT_FALSE(r.failed) << r.message;
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(tm.GetOutputPhoto(), earlier);
    ASSERT_FALSE(notifier->Records().empty());
    EXPECT_EQ(notifier->Records().front().message, "Tone Mapping using Dozevev Urudiruz...");
  }
}

// Stopped while a call that is going to fail runs: the stop wins, the run ends without failure.
TEST(ToneMapper, StoppedRunEndsQuietlyEvenWhenItsCallFails) {
  auto flat = std::make_shared<PhotoImage>(32, 24, 3, 32, Hdr);
  flat->SetImageBuffer(std::make_shared<std::vector<uint8_t>>(32 * 24 * 4, 129));
  for (Drive d : {Drive::Loop, Drive::Thread}) {
    SCOPED_TRACE(DriveName(d));
    ToneMapper tm;
    Configure(tm, TM_VEDU_VEDUVIVODU, flat, true);
    auto notifier = std::make_shared<RecordingNotifier>();
    notifier->onRecord = [&tm](const ProgressInfo &) { tm.Stop(); };
    PhotoProcessor::SetProgressNotifier(notifier);
    const RunResult r = RunStep(tm, d);
    PhotoProcessor::SetProgressNotifier(nullptr);
    EXPECT_TRUE(r.delivered);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.failed) << r.message;
    EXPECT_FALSE(tm.GetOutputPhoto());
  }
}

TEST(ToneMapper, ProgressComesInOrderWithinRange) {
  const Scene s{320, 213};
  const struct {
    EToneMappingMethod method;
    const char *message;
  } rows[] = {{TM_DOZEVEV_URUDIRUZ, "Tone Mapping using Dozevev Urudiruz..."},
              {TM_VEDU_VEDUVIVODU, "Tone Mapping using Vedu Veduvivodu..."},
              {TM_VAVOVAVE_VAVIDAVOD, "Tone Mapping using Vavovave Vavidavod..."},
              {TM_REVI_RUZAVIVU, "Tone Mapping using Revi Ruzavivu..."}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.message);
    auto notifier = std::make_shared<RecordingNotifier>();
    PhotoProcessor::SetProgressNotifier(notifier);
    ToneMapper tm;
    Configure(tm, row.method, HdrPhoto(s), false);
    const RunResult r = RunStep(tm, Drive::Loop);
    PhotoProcessor::SetProgressNotifier(nullptr);
    ASSERT_FALSE(r.failed) << r.message;
    EXPECT_EQ(notifier->Messages(), std::vector<std::string>{row.message});
    EXPECT_TRUE(FractionsInRange(notifier->Records()));
    if (row.method == TM_VEDU_VEDUVIVODU) {  // start and end of a step without a callback
      ASSERT_EQ(notifier->Records().size(), 2u);
      EXPECT_EQ(notifier->Records()[1].progress, 1);
      EXPECT_EQ(notifier->Records()[1].total, 2);
    }
  }
  // Nobody listening: the run goes on the same.
  ToneMapper tm;
  Configure(tm, TM_DOZEVEV_URUDIRUZ, HdrPhoto(s), true);
  EXPECT_FALSE(RunStep(tm, Drive::Thread).failed);
}

}  // namespace
