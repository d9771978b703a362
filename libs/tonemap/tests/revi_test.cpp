// Front of the balance engine: where the tonal floor and ceiling are measured, reuse runs,
// failures and the colour finish. The engine is replaced by a recording stand-in, except in the
// tests on real images at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "revi.h"
#include "testdata.h"
#include "tonemap_testutil.h"

using tm_test::Hdr;
using tm_test::ReadRadiance;

namespace {

struct Call {
  int colorSpace;
  int w, h, rowIn, rowOut, methodType, nbProc;
  bool onInput;  // the caller's input buffer, not a reduced copy
};

struct FakeEngine {
  std::vector<Call> calls;
  const unsigned char *input = nullptr;
  int measureResult = 1;
  int renderResult = 1;
};
FakeEngine *g_fake = nullptr;

// Behaves as the engine's contract says: measures (writing [17]/[18] unless methodType is 1)
// and, unless methodType is 9, renders a colourful picture.
int Fake(int colorSpace, float *tmParam, unsigned char *in, unsigned char *out, dim_param_struct d,
         optim_param_struct o) {
  g_fake->calls.push_back({colorSpace, d.wImage, d.hImage, d.rowIn, d.rowOut, o.methodType, o.nbProc,
                           in == g_fake->input});
  if (o.methodType == 9) {
    tmParam[17] = 99.0f;  // even a failing measurement may scribble here
    tmParam[18] = 99.0f;
    if (g_fake->measureResult < 0) return g_fake->measureResult;
    tmParam[17] = 0.01f * d.wImage;
    tmParam[18] = 0.02f * d.wImage;
    return 1;
  }
  if (g_fake->renderResult < 0) return g_fake->renderResult;
  if (o.methodType != 1) {
    tmParam[17] = 0.5f;
    tmParam[18] = 1.5f;
  }
  for (int j = 0; j < d.hImage; ++j)
    for (int i = 0; i < d.wImage; ++i) {
      unsigned char *px = out + static_cast<size_t>(j) * d.rowOut * (d.bpsOut / 8) + static_cast<size_t>(i) * d.spp * (d.bpsOut / 8);
      const int v[3] = {200, 90, 30};
      for (int c = 0; c < 3; ++c) {
        if (d.bpsOut == 8)
          px[c] = static_cast<unsigned char>(v[c]);
        else
          reinterpret_cast<uint16_t *>(px)[c] = static_cast<uint16_t>(v[c] * 257);
      }
    }
  return 1;
}

class ReviFront : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = tm_balancer_engine;
    tm_balancer_engine = Fake;
    g_fake = &fake_;
  }
  void TearDown() override {
    tm_balancer_engine = saved_;
    g_fake = nullptr;
  }

  // Runs the front on a w x h 8-bit (or RGBE for bpsIn 32) input.
  int RunFront(int w, int h, int methodType, int bpsIn = 8, int bpsOut = 8, char *work = nullptr, int nbProc = 2) {
    dim_param_struct d;
    init_dim_param(&d);
    d.wImage = w;
    d.hImage = h;
    d.bpsIn = bpsIn;
    d.bpsOut = bpsOut;
    d.rowIn = w * 3 + 3;  // a padded input stride
    d.rowOut = w * 3;
    optim_param_struct o;
    init_optim_param(&o);
    o.nbProc = nbProc;
    o.methodType = methodType;
    const size_t inBytes = bpsIn == 32 ? 4 * static_cast<size_t>(w) * h : static_cast<size_t>(d.rowIn) * h * (bpsIn / 8);
    in_.assign(inBytes, 100);
    out_.assign(static_cast<size_t>(d.rowOut) * h * (bpsOut / 8), 7);
    fake_.input = in_.data();
    return vl_tm_balancer(d, o, 0, params_.data(), nullptr, work, in_.data(), out_.data());
  }

  FakeEngine fake_;
  TmBalancerEngine saved_;
  std::vector<float> params_ = std::vector<float>(60, 0.0f);
  std::vector<unsigned char> in_, out_;
};

TEST_F(ReviFront, ReducedSizes) {
  struct Case { int w, h, wr, hr; } cases[] = {
      {4000, 3000, 1024, 768}, {3000, 4000, 768, 1024}, {6000, 4000, 1024, 682}, {5000, 5000, 1024, 1024},
      {100000, 3, 1024, 1}};
  for (auto c : cases) {
    int wr, hr;
    revi_reduced_size(c.w, c.h, &wr, &hr);
    EXPECT_EQ(wr, c.wr) << c.w << "x" << c.h;
    EXPECT_EQ(hr, c.hr) << c.w << "x" << c.h;
  }
}

TEST_F(ReviFront, LargeImagesAreMeasuredOnAReducedCopyFirst) {
  for (int bpsIn : {8, 16, 32}) {
    fake_.calls.clear();
    ASSERT_EQ(RunFront(3000, 12, 0, bpsIn), 1) << bpsIn;
    ASSERT_EQ(fake_.calls.size(), 2u);
    const Call &m = fake_.calls[0];
    EXPECT_EQ(m.methodType, 9);
    EXPECT_EQ(m.w, 1024);
    EXPECT_EQ(m.h, 4);  // (int)(1024 / 250)
    EXPECT_EQ(m.rowIn, 1024 * 3);
    EXPECT_FALSE(m.onInput);
    const Call &r = fake_.calls[1];
    EXPECT_EQ(r.methodType, 1);
    EXPECT_EQ(r.w, 3000);
    EXPECT_EQ(r.rowIn, 3000 * 3 + 3);
    EXPECT_TRUE(r.onInput);
    EXPECT_FLOAT_EQ(params_[17], 10.24f);  // measured on the reduced copy, kept by the render
  }
}

TEST_F(ReviFront, SmallImagesAreMeasuredByTheRenderItself) {
  ASSERT_EQ(RunFront(2048, 6, 0), 1);
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].methodType, 0);
  EXPECT_FLOAT_EQ(params_[17], 0.5f);
  // methodType 1: the caller's statistics, no measuring pass even for a large image.
  fake_.calls.clear();
  params_[17] = 0.25f;
  params_[18] = 0.75f;
  ASSERT_EQ(RunFront(3000, 6, 1), 1);
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(fake_.calls[0].methodType, 1);
  EXPECT_FLOAT_EQ(params_[17], 0.25f);
}

TEST_F(ReviFront, MeasureOnlyLeavesTheOutputAlone) {
  ASSERT_EQ(RunFront(100, 80, 9), 9);
  ASSERT_EQ(fake_.calls.size(), 1u);
  EXPECT_TRUE(fake_.calls[0].onInput);
  EXPECT_EQ(fake_.calls[0].w, 100);
  EXPECT_EQ(fake_.calls[0].rowIn, 100 * 3 + 3);  // the input's own stride at full size
  EXPECT_FLOAT_EQ(params_[18], 2.0f);
  for (unsigned char b : out_) ASSERT_EQ(b, 7);
}

TEST_F(ReviFront, FailedMeasurementKeepsTheStatisticsAndIsReported) {
  for (int methodType : {0, 9}) {
    fake_.calls.clear();
    fake_.measureResult = -4;
    params_[17] = 0.3f;
    params_[18] = 0.6f;
    EXPECT_EQ(RunFront(3000, 6, methodType), -4) << methodType;
    EXPECT_FLOAT_EQ(params_[17], 0.3f);
    EXPECT_FLOAT_EQ(params_[18], 0.6f);
    EXPECT_EQ(fake_.calls.size(), 1u);  // no render on unmeasured statistics
    for (unsigned char b : out_) ASSERT_EQ(b, 7);
  }
}

TEST_F(ReviFront, FailedRenderIsReturned) {
  for (int code : {-1, -2, -4}) {
    fake_.renderResult = code;
    EXPECT_EQ(RunFront(50, 40, 0), code);
  }
}

TEST_F(ReviFront, ReuseRuns) {
  const int w = 20, h = 5;
  std::vector<char> work(static_cast<size_t>(w) * 3 * h, 0);
  // [19] = 2: the 8-bit render is handed back before the colour stage.
  params_[19] = 2.0f;
  params_[13] = -10.0f;  // the colour stage turns the render grey
  ASSERT_EQ(RunFront(w, h, 0, 8, 8, work.data()), 1);
  EXPECT_EQ(static_cast<unsigned char>(work[0]), 200);
  EXPECT_EQ(static_cast<unsigned char>(work[2]), 30);
  EXPECT_NEAR(out_[0], out_[2], 1);
  // [19] = 1: no engine call, the kept render goes through the colour stage again.
  fake_.calls.clear();
  params_[19] = 1.0f;
  params_[13] = 0.0f;
  ASSERT_EQ(RunFront(w, h, 0, 8, 8, work.data()), 1);
  EXPECT_TRUE(fake_.calls.empty());
  EXPECT_EQ(out_[0], 200);
  // Without a buffer the flags are ignored.
  ASSERT_EQ(RunFront(w, h, 0, 8, 8, nullptr), 1);
  EXPECT_EQ(fake_.calls.size(), 1u);
}

TEST_F(ReviFront, NoReuseWithSixteenBitOutput) {
  const int w = 20, h = 5;
  std::vector<char> work(static_cast<size_t>(w) * 3 * h, 42);
  params_[19] = 2.0f;
  ASSERT_EQ(RunFront(w, h, 0, 16, 16, work.data()), 1);
  for (char b : work) ASSERT_EQ(b, 42);  // not filled
  // [19] = 1 would copy half a 16-bit picture: it renders in full instead.
  params_[19] = 1.0f;
  fake_.calls.clear();
  ASSERT_EQ(RunFront(w, h, 0, 16, 16, work.data()), 1);
  EXPECT_EQ(fake_.calls.size(), 1u);
  EXPECT_EQ(reinterpret_cast<const uint16_t *>(out_.data())[3 * (w * h - 1)], 200 * 257);
}

TEST_F(ReviFront, ThreadCountHeldAndBadArguments) {
  for (int n : {-3, 0, 1, 32, 500}) {
    fake_.calls.clear();
    ASSERT_EQ(RunFront(10, 10, 0, 8, 8, nullptr, n), 1);
    EXPECT_EQ(fake_.calls[0].nbProc, std::min(32, std::max(1, n)));
  }
  dim_param_struct d;
  init_dim_param(&d);
  optim_param_struct o;
  init_optim_param(&o);
  unsigned char b[3];
  EXPECT_EQ(vl_tm_balancer(d, o, 0, params_.data(), nullptr, nullptr, b, b), -1);
  d.wImage = d.hImage = 1;
  EXPECT_EQ(vl_tm_balancer(d, o, 0, nullptr, nullptr, nullptr, b, b), -1);
}

// ---- With the real engine ----

struct Rendered {
  int result;
  std::vector<unsigned char> out;
  float floor, ceiling;
};

Rendered RenderReal(const Hdr &img, int methodType, std::vector<float> p, int bpsOut = 8) {
  dim_param_struct d;
  init_dim_param(&d);
  d.wImage = img.w;
  d.hImage = img.h;
  d.bpsIn = 32;
  d.bpsOut = bpsOut;
  d.rowIn = d.rowOut = 3 * img.w;
  optim_param_struct o;
  init_optim_param(&o);
  o.nbProc = 2;
  o.methodType = methodType;
  Rendered r;
  r.out.assign(3 * static_cast<size_t>(img.w) * img.h * (bpsOut / 8), 0);
  r.result = vl_tm_balancer(d, o, 0, p.data(), nullptr, nullptr, const_cast<unsigned char *>(img.rgbe.data()),
                            r.out.data());
  r.floor = p[17];
  r.ceiling = p[18];
  return r;
}

TEST(ReviRealImages, RendersAndMeasuringFirstGivesTheSamePicture) {
  for (const char *f : tm_test::kPanoramas) {
    SCOPED_TRACE(f);
    VANTELO_REQUIRE_DATA(f);
    Hdr img = ReadRadiance(vantelo_test::DataPath(f));
    ASSERT_GT(img.w, 0);
    std::vector<float> p(60, 0.0f);
    tmparam_default(4, 0, p.data());
    const Rendered once = RenderReal(img, 0, p);
    ASSERT_EQ(once.result, 1);
    // The picture uses the tonal range.
    int lo = 255, hi = 0;
    for (unsigned char b : once.out) {
      lo = std::min<int>(lo, b);
      hi = std::max<int>(hi, b);
    }
    EXPECT_LT(lo, 40);
    EXPECT_GT(hi, 200);
    // Measure only, then render with the measured floor and ceiling: the same picture.
    std::vector<float> q = p;
    const Rendered measured = RenderReal(img, 9, q);
    ASSERT_EQ(measured.result, 9);
    q[17] = measured.floor;
    q[18] = measured.ceiling;
    EXPECT_FLOAT_EQ(measured.floor, once.floor);
    EXPECT_FLOAT_EQ(measured.ceiling, once.ceiling);
    const Rendered twice = RenderReal(img, 1, q);
    ASSERT_EQ(twice.result, 1);
    EXPECT_EQ(twice.out, once.out);
    // 16-bit output refines the 8-bit one.
    const Rendered deep = RenderReal(img, 1, q, 16);
    ASSERT_EQ(deep.result, 1);
    const uint16_t *d16 = reinterpret_cast<const uint16_t *>(deep.out.data());
    size_t off = 0;
    for (size_t k = 0; k < once.out.size(); ++k) off += std::abs((d16[k] >> 8) - once.out[k]) > 1;
    EXPECT_LT(off, once.out.size() / 1000);
  }
}

TEST(ReviRealImages, GreyStaysGrey) {
  // A grey ramp over three decades rendered by the engine and the colour stage.
  const int w = 256, h = 8;
  Hdr img;
  img.w = w;
  img.h = h;
  img.rgbe.assign(4 * static_cast<size_t>(w) * h, 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      unsigned char *row = &img.rgbe[4 * static_cast<size_t>(j) * w];
      row[i] = row[w + i] = row[2 * w + i] = static_cast<unsigned char>(128 + (i % 128));
      row[3 * w + i] = static_cast<unsigned char>(120 + i / 26);
    }
  std::vector<float> p(60, 0.0f);
  tmparam_default(4, 0, p.data());
  const Rendered r = RenderReal(img, 0, p);
  ASSERT_EQ(r.result, 1);
  for (size_t k = 0; k < r.out.size(); k += 3) {
    ASSERT_NEAR(r.out[k], r.out[k + 1], 1) << k;
    ASSERT_NEAR(r.out[k + 1], r.out[k + 2], 1) << k;
  }
}

}  // namespace
