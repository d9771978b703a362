// Local Laplacian operator, whole renders: uniform and tiny images, sampled against direct
// coefficients, repeated calls on one settings block, thread counts, reuse of the stored map,
// scratch lent behind the output, bad arguments, and the real HDR images of the shared data.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testdata.h"
#include "tonemap_testutil.h"
#include "vavovave.h"

using tm_test::Dim;
using tm_test::Hdr;

namespace {

// Near-black pixels (up to 1e-30) are encoded as black.
Hdr MakeHdr(int w, int h, const std::vector<float> &rgb) { return tm_test::MakeHdr(w, h, rgb, 1e-30f); }

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  return x ^ (x >> 16);
}

// A skyline: a bright sky graded towards the horizon, two dark textured buildings rising into
// it, a lit ground with texture and a coloured stripe; about 9 stops from the shadows to the sky.
std::vector<float> SkylineLum(int w, int h, std::vector<float> *tint = nullptr) {
  std::vector<float> rgb(3 * static_cast<size_t>(w) * h);
  const int horizon = h / 2, roof = h / 4;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const float tex = static_cast<float>(Hash(j * 7919 + i) % 1000) / 1000.0f - 0.5f;
      const bool building =
          j >= roof && j < horizon && ((i >= w / 6 && i < w / 6 + w / 4) || (i >= w / 2 + w / 8 && i < w - w / 8));
      float ln;
      float col[3] = {1, 1, 1};
      if (j < horizon && !building) {
        ln = 4.0f - 0.6f * j / horizon + 0.05f * tex;  // sky
        col[0] = 0.7f;
        col[2] = 1.2f;
      } else if (building) {
        ln = -2.0f + 0.6f * tex;
      } else {
        ln = 0.5f + 0.8f * tex + ((i / 8) % 2 ? 0.3f : 0.0f);  // ground with a pattern
        if (j > h - h / 8) {
          col[0] = 1.3f;
          col[1] = 0.9f;
          col[2] = 0.4f;
        }
      }
      const float l = std::exp(ln);
      float *p = &rgb[3 * (static_cast<size_t>(j) * w + i)];
      for (int c = 0; c < 3; ++c) p[c] = l * col[c];
    }
  if (tint) *tint = rgb;
  return rgb;
}

struct Rendered {
  int code = 0;
  std::vector<unsigned char> out;
  std::vector<float> map;  // the scaled map left in tmWork
};

Rendered Render(const dim_param_struct &d, unsigned char *in, float *params, int threads = 1,
                ProgressCallback cb = nullptr, int readFromDisk = 0) {
  optim_param_struct o;
  init_optim_param(&o);
  o.nbProc = threads;
  o.readFromDisk = readFromDisk;
  const size_t outBytes = std::max<size_t>(4 * static_cast<size_t>(d.wImage) * d.hImage,
                                           static_cast<size_t>(d.rowOut) * d.hImage * d.bpsOut / 8);
  Rendered r;
  r.out.assign(outBytes, 0);
  std::vector<char> work(4 * pyram_len2(d.wImage, d.hImage));
  r.code = vl_tm_optimizer(d, o, cb, params, nullptr, 0, work.data(), in, 0, r.out.data());
  r.out.resize(static_cast<size_t>(d.rowOut) * d.hImage * d.bpsOut / 8);
  r.map.resize(static_cast<size_t>(d.wImage) * d.hImage);
  std::memcpy(r.map.data(), work.data(), r.map.size() * 4);
  return r;
}

std::vector<float> Defaults() {
  std::vector<float> p(60);
  tmparam_default(3, 0, p.data());
  return p;
}

// Luminance (Rec. 709 weights) of interleaved 8-bit RGB.
std::vector<double> Luma(const std::vector<unsigned char> &out, int w, int h) {
  std::vector<double> y(static_cast<size_t>(w) * h);
  for (size_t p = 0; p < y.size(); ++p) y[p] = 0.2126 * out[3 * p] + 0.7152 * out[3 * p + 1] + 0.0722 * out[3 * p + 2];
  return y;
}

}  // namespace

TEST(Vavovave, UniformImageGivesAFlatMapOfOneHalf) {
  const int w = 24, h = 16;
  Hdr img = MakeHdr(w, h, std::vector<float>(3 * w * h, 2.0f));
  std::vector<float> P = Defaults();
  const Rendered r = Render(Dim(w, h), img.rgbe.data(), P.data());
  ASSERT_EQ(r.code, h);
  for (float m : r.map) EXPECT_FLOAT_EQ(m, 0.5f);
  // The statistics ran (four equal levels): the range estimate is the smallest one.
  EXPECT_FLOAT_EQ(P[18], 2.5f);
  EXPECT_EQ(P[10], 2.0f);
  for (int p = 0; p < w * h; ++p) {
    EXPECT_EQ(r.out[3 * p], r.out[0]);
    EXPECT_EQ(r.out[3 * p], r.out[3 * p + 2]);
  }
}

namespace {

// Mean and largest difference (in output levels) of two renders of one image, sampled pyramids
// against the forced direct computation.
void SampledAgainstDirect(const Hdr &img, float lighting, double *mean, double *worst) {
  std::vector<float> sampled = Defaults();
  sampled[2] = lighting;
  std::vector<unsigned char> in(img.rgbe);
  const Rendered a = Render(Dim(img.w, img.h), in.data(), sampled.data());
  ASSERT_EQ(a.code, img.h);
  std::vector<float> direct = Defaults();
  direct[2] = lighting;
  direct[10] = -1;
  direct[18] = sampled[18];  // as a caller keeps it: the direct path does not measure it
  const Rendered b = Render(Dim(img.w, img.h), in.data(), direct.data());
  ASSERT_EQ(b.code, img.h);
  EXPECT_EQ(direct[10], -1.0f);
  double sum = 0;
  *worst = 0;
  for (size_t k = 0; k < a.out.size(); ++k) {
    const double d = std::abs(a.out[k] - b.out[k]);
    sum += d;
    *worst = std::max(*worst, d);
  }
  *mean = sum / a.out.size();
}

}  // namespace

TEST(Vavovave, SampledAndDirectCoefficientsAgree) {
  // 64 x 64. The sampled pyramids interpolate each coefficient linearly between intensities
  // 0.644 apart and store it in 16 bits scaled to the largest coefficient of the image (steps
  // far below 1e-3 in ln L); the direct path computes it exactly. Linear interpolation is exact
  // where no value of the footprint crosses a range limit between two samples, so the pictures
  // agree to within rounding nearly everywhere and by a few levels next to strong edges.
  const int w = 64, h = 64;
  double mean, worst;
  SampledAgainstDirect(MakeHdr(w, h, SkylineLum(w, h)), 20, &mean, &worst);
  EXPECT_LT(mean, 1.0);
  EXPECT_LE(worst, 6);
  // A smooth ramp over 8 stops: its largest coefficients lie at coarse levels, which a 16-bit
  // scale taken from level 0 alone would clip (7 to 11 levels off on average). Without the
  // lighting effect every level of the sampled pyramids is filled, and the two paths agree.
  for (int diagonal = 0; diagonal <= 1; ++diagonal) {
    std::vector<float> rgb(3 * w * h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i)
        for (int c = 0; c < 3; ++c)
          rgb[3 * (j * w + i) + c] = std::exp(-4.0f + 8.0f * (diagonal ? i + j : i) / (diagonal ? 2 * w - 2 : w - 1));
    SampledAgainstDirect(MakeHdr(w, h, rgb), 0, &mean, &worst);
    EXPECT_LT(mean, 0.2) << diagonal;
    EXPECT_LE(worst, 1) << diagonal;
  }
}

TEST(Vavovave, ToneCompressionSetsTheSamplingInterval) {
  const int w = 32, h = 32;
  Hdr img = MakeHdr(w, h, SkylineLum(w, h));
  struct Case {
    float toneCompression, control;
  } cases[] = {{-1, 4}, {1.5f, 2}, {2, 0}};
  for (const Case &c : cases) {
    std::vector<float> P = Defaults();
    P[1] = c.toneCompression;
    ASSERT_EQ(Render(Dim(w, h), img.rgbe.data(), P.data()).code, h);
    EXPECT_EQ(P[10], c.control);
    EXPECT_GT(P[11], 0.0f);
  }
}

namespace {

std::vector<float> g_progress;
void RecordProgress(float f, int *cancel) {
  g_progress.push_back(f);
  *cancel = 1;  // a request to stop: the run completes all the same
}

}  // namespace

TEST(Vavovave, ProgressRisesThroughTheSharesAndARunAlwaysCompletes) {
  const int w = 48, h = 40;
  Hdr img = MakeHdr(w, h, SkylineLum(w, h));
  struct Case {
    float lighting, control, init, precal;
  } cases[] = {{20, 0, 0.05f, 0.5f}, {0, 0, 0.05f, 0.2f}, {20, -1, 0.03f, 0.0f}};
  for (const Case &c : cases) {
    std::vector<float> P = Defaults();
    P[2] = c.lighting;
    P[10] = c.control;
    g_progress.clear();
    const Rendered r = Render(Dim(w, h), img.rgbe.data(), P.data(), 3, RecordProgress);
    ASSERT_EQ(r.code, h);
    ASSERT_GE(g_progress.size(), 3u);
    EXPECT_FLOAT_EQ(g_progress.front(), c.init);
    for (size_t k = 1; k < g_progress.size(); ++k) EXPECT_GT(g_progress[k], g_progress[k - 1]);
    EXPECT_LE(g_progress.back(), 1.0f + 1e-5f);
    EXPECT_GT(g_progress.back(), 0.9f);
    // The levels start where the precalculation ends.
    const float levelsStart = c.init + c.precal;
    EXPECT_TRUE(std::any_of(g_progress.begin(), g_progress.end(),
                            [&](float f) { return f > levelsStart + 1e-4f && f < levelsStart + 0.2f; }));
  }
}

TEST(Vavovave, RepeatedCallsOnOneBlockGiveTheSamePicture) {
  const int w = 48, h = 40;
  Hdr img = MakeHdr(w, h, SkylineLum(w, h));
  for (float lighting : {20.0f, 0.0f}) {
    std::vector<float> P = Defaults();
    P[2] = lighting;
    const Rendered first = Render(Dim(w, h), img.rgbe.data(), P.data());
    const Rendered second = Render(Dim(w, h), img.rgbe.data(), P.data());
    EXPECT_EQ(first.out, second.out) << lighting;
  }
  // A block last used with a lighting effect, then without: the same as a fresh block.
  std::vector<float> P = Defaults();
  Render(Dim(w, h), img.rgbe.data(), P.data());
  P[2] = 0;
  std::vector<float> fresh = Defaults();
  fresh[2] = 0;
  EXPECT_EQ(Render(Dim(w, h), img.rgbe.data(), P.data()).out, Render(Dim(w, h), img.rgbe.data(), fresh.data()).out);

  // An image too flat for sampled levels runs directly, for that call only.
  std::vector<float> flatRgb(3 * w * h);
  for (size_t k = 0; k < flatRgb.size(); ++k) flatRgb[k] = 1.0f + 0.2f * static_cast<float>(k % 7) / 7.0f;
  Hdr flat = MakeHdr(w, h, flatRgb);
  P = Defaults();
  ASSERT_EQ(Render(Dim(w, h), flat.rgbe.data(), P.data()).code, h);
  EXPECT_EQ(P[10], 2.0f);
  fresh = Defaults();
  const Rendered after = Render(Dim(w, h), img.rgbe.data(), P.data());
  const Rendered ref = Render(Dim(w, h), img.rgbe.data(), fresh.data());
  EXPECT_EQ(after.out, ref.out);
}

namespace {

// Thread starts seen by the stages: refuse the n-th, and note how many reduce bands each
// precalculation thread asks for.
std::atomic<int> g_starts{0};
int g_failAt = -1;
std::mutex g_mu;
std::map<pthread_t, int> g_bandsByCaller;
pthread_t g_mainThread;
int HookedStart(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
  const int k = g_starts++;
  if (k == g_failAt) return 11;
  if (fn == co_down_threaded && !pthread_equal(pthread_self(), g_mainThread)) {
    std::lock_guard<std::mutex> lock(g_mu);
    int &n = g_bandsByCaller[pthread_self()];
    n = std::max(n, static_cast<co_down_data *>(arg)->nbProc);
  }
  return pthread_create(t, a, fn, arg);
}
struct Hook {
  explicit Hook(int failAt = -1) {
    g_starts = 0;
    g_failAt = failAt;
    g_bandsByCaller.clear();
    g_mainThread = pthread_self();
    tm_thread_start = HookedStart;
  }
  ~Hook() { tm_thread_start = pthread_create; }
};

}  // namespace

TEST(Vavovave, ThreadCountsGiveTheSameBytes) {
  const int w = 96, h = 64;
  Hdr img = MakeHdr(w, h, SkylineLum(w, h));
  std::vector<float> P = Defaults();
  const Rendered one = Render(Dim(w, h), img.rgbe.data(), P.data(), 1);
  for (int threads : {3, 8, 40}) {
    P = Defaults();
    EXPECT_EQ(Render(Dim(w, h), img.rgbe.data(), P.data(), threads).out, one.out) << threads;
  }
  P = Defaults();
  EXPECT_EQ(Render(Dim(w, h), img.rgbe.data(), P.data(), 8, nullptr, 1).out, one.out);  // from disk: one thread
  for (int failAt : {0, 1, 3}) {  // precalculation threads that cannot start
    Hook hook(failAt);
    P = Defaults();
    EXPECT_EQ(Render(Dim(w, h), img.rgbe.data(), P.data(), 8).out, one.out) << failAt;
    EXPECT_EQ(P[10], 2.0f);
  }
}

TEST(Vavovave, PrecalculationThreadsShareTheProcessors) {
  // 16 x 400: the reductions of level 0 (200 coarse rows) may split in two bands. With 8
  // processors and up to 8 sampled levels, the bands that the precalculation threads run at
  // once never add up to more than 8.
  const int w = 16, h = 400;
  std::vector<float> rgb(3 * w * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c) rgb[3 * (j * w + i) + c] = std::exp(-1.5f + 3.0f * j / h + 0.3f * ((i + j) % 3));
  Hdr img = MakeHdr(w, h, rgb);
  Hook hook;
  std::vector<float> P = Defaults();
  P[2] = 0;  // one remap per sample: every sample reduces level 0
  ASSERT_EQ(Render(Dim(w, h), img.rgbe.data(), P.data(), 8).code, h);
  int total = 0, split = 0;
  for (const auto &kv : g_bandsByCaller) {
    total += kv.second;
    if (kv.second > 1) ++split;
  }
  EXPECT_GT(split, 0);
  EXPECT_LE(total, 8);
}

TEST(Vavovave, ReuseOfTheStoredMapEqualsAFullRender) {
  const int w = 40, h = 30;
  Hdr img = MakeHdr(w, h, SkylineLum(w, h));
  std::vector<float> first = Defaults();
  optim_param_struct o;
  init_optim_param(&o);
  std::vector<char> work(4 * pyram_len2(w, h));
  std::vector<unsigned char> out(4 * w * h);
  ASSERT_EQ(
      vl_tm_optimizer(Dim(w, h), o, nullptr, first.data(), nullptr, 0, work.data(), img.rgbe.data(), 0, out.data()), h);

  std::vector<float> other = first;  // other colour settings, the same tone mapping
  other[8] = 3;
  other[12] = -4;
  other[13] = 5;
  other[9] = 2;
  other[3] = 5;  // clips: no effect on a re-render
  other[4] = 5;
  std::vector<unsigned char> reused(4 * w * h);
  ASSERT_EQ(
      vl_tm_optimizer(Dim(w, h), o, nullptr, other.data(), nullptr, 1, work.data(), img.rgbe.data(), 0, reused.data()),
      h);
  std::vector<float> full = Defaults();
  full[8] = 3;
  full[12] = -4;
  full[13] = 5;
  full[9] = 2;
  const Rendered ref = Render(Dim(w, h), img.rgbe.data(), full.data());
  reused.resize(3 * w * h);
  EXPECT_EQ(reused, ref.out);
  EXPECT_NE(ref.out, std::vector<unsigned char>(out.begin(), out.begin() + 3 * w * h));
}

TEST(Vavovave, ScratchLentBehindTheOutput) {
  // 31 x 23 (odd pixel count) at 16 bits: the output area ends off a float boundary.
  const int w = 31, h = 23;
  Hdr img = MakeHdr(w, h, SkylineLum(w, h));
  std::vector<float> P = Defaults();
  const Rendered ref = Render(Dim(w, h, 32, 16), img.rgbe.data(), P.data());
  ASSERT_EQ(ref.code, h);
  size_t len = 0;
  ASSERT_EQ(mem4vavovave_vavidavod(4, Dim(w, h), &len), 1);
  for (int pad : {0, 5}) {
    dim_param_struct d = Dim(w, h, 32, 16);
    d.rowOut = 3 * w + pad;  // padded rows: the region lies behind them
    const size_t outArea = std::max<size_t>(4 * w * h, static_cast<size_t>(d.rowOut) * h * 2);
    std::vector<unsigned char> out(outArea + len, 0);
    optim_param_struct o;
    init_optim_param(&o);
    P = Defaults();
    ASSERT_EQ(vl_tm_optimizer(d, o, nullptr, P.data(), nullptr, 0, nullptr, img.rgbe.data(), len, out.data()), h);
    for (int j = 0; j < h; ++j)
      ASSERT_EQ(0, std::memcmp(&out[static_cast<size_t>(j) * d.rowOut * 2],
                               &ref.out[static_cast<size_t>(j) * 3 * w * 2], 3 * w * 2))
          << "pad " << pad << " row " << j;
    // The region's first piece ends the run holding the scaled map.
    const size_t start = (outArea + 15) / 16 * 16;
    std::vector<float> regionMap(w * h);
    std::memcpy(regionMap.data(), &out[start], regionMap.size() * 4);
    EXPECT_EQ(regionMap, ref.map) << pad;
  }
  // A region smaller than the level image is not touched.
  std::vector<unsigned char> out(4 * w * h + 100, 0xAB);
  optim_param_struct o;
  init_optim_param(&o);
  dim_param_struct d8 = Dim(w, h);
  P = Defaults();
  ASSERT_EQ(vl_tm_optimizer(d8, o, nullptr, P.data(), nullptr, 0, nullptr, img.rgbe.data(), 100, out.data()), h);
  for (size_t k = 4 * w * h; k < out.size(); ++k) ASSERT_EQ(out[k], 0xAB);
}

TEST(Vavovave, SmallSizesAndBadArguments) {
  // Tiny images, among them 5 x 5 whose pyramid is one value longer than pyram_len2 reserves.
  const int sizes[][2] = {{5, 5}, {2, 2}, {2, 7}, {7, 2}, {3, 3}, {17, 5}};
  for (const auto &s : sizes) {
    const int w = s[0], h = s[1];
    Hdr img = MakeHdr(w, h, SkylineLum(w, h));
    std::vector<float> P = Defaults();
    const Rendered r = Render(Dim(w, h), img.rgbe.data(), P.data(), 4);
    EXPECT_EQ(r.code, h) << w << "x" << h;
    for (float m : r.map) EXPECT_TRUE(m >= 0.0f && m < 10.0f) << w << "x" << h;
  }
  Hdr img = MakeHdr(8, 8, SkylineLum(8, 8));
  std::vector<float> P = Defaults();
  std::vector<unsigned char> out(4 * 64);
  optim_param_struct o;
  init_optim_param(&o);
  struct Case {
    int w, h, bpsIn, bpsOut, rowOut, code;
  } cases[] = {{1, 8, 32, 8, 3, -5},  {8, 1, 32, 8, 24, -5}, {8, 8, 12, 8, 24, -2}, {8, 8, 32, 32, 24, -2},
               {8, 8, 32, 8, 20, -1}, {0, 8, 32, 8, 24, -1}, {8, -3, 32, 8, 24, -1}};
  for (const Case &c : cases) {
    dim_param_struct d = Dim(c.w, c.h, c.bpsIn, c.bpsOut);
    d.rowOut = c.rowOut;
    EXPECT_EQ(vl_tm_optimizer(d, o, nullptr, P.data(), nullptr, 0, nullptr, img.rgbe.data(), 0, out.data()), c.code)
        << c.w << "x" << c.h << " " << c.bpsIn << "/" << c.bpsOut;
  }
  EXPECT_EQ(vl_tm_optimizer(Dim(8, 8), o, nullptr, nullptr, nullptr, 0, nullptr, img.rgbe.data(), 0, out.data()), -1);
  EXPECT_EQ(vl_tm_optimizer(Dim(8, 8), o, nullptr, P.data(), nullptr, 0, nullptr, nullptr, 0, out.data()), -1);
}

TEST(Vavovave, PhotographInputsAndChannelOrder) {
  // An 8-bit photograph and the same at 16 bits render alike; BGR order swaps red and blue.
  const int w = 40, h = 30;
  std::vector<unsigned char> rgb8(3 * w * h);
  std::vector<uint16_t> rgb16(rgb8.size());
  for (int p = 0; p < w * h; ++p) {
    const int i = p % w, j = p / w;
    const int v = (i * 6 + j * 3) % 256;
    const int c[3] = {v, (v * 3 / 4 + 20) % 256, j < h / 2 ? 30 : 220};
    for (int k = 0; k < 3; ++k) {
      rgb8[3 * p + k] = static_cast<unsigned char>(c[k]);
      rgb16[3 * p + k] = static_cast<uint16_t>(c[k] * 257);
    }
  }
  std::vector<float> P = Defaults();
  const Rendered a = Render(Dim(w, h, 8, 8), rgb8.data(), P.data());
  P = Defaults();
  const Rendered b = Render(Dim(w, h, 16, 8), reinterpret_cast<unsigned char *>(rgb16.data()), P.data());
  ASSERT_EQ(a.code, h);
  ASSERT_EQ(b.code, h);
  int worst = 0;
  for (size_t k = 0; k < a.out.size(); ++k) worst = std::max(worst, std::abs(a.out[k] - b.out[k]));
  EXPECT_LE(worst, 3);

  std::vector<unsigned char> bgr(rgb8);
  for (int p = 0; p < w * h; ++p) std::swap(bgr[3 * p], bgr[3 * p + 2]);
  dim_param_struct d = Dim(w, h, 8, 8);
  d.isBGR = 1;
  P = Defaults();
  const Rendered c = Render(d, bgr.data(), P.data());
  for (int p = 0; p < w * h; ++p) {
    ASSERT_EQ(c.out[3 * p], a.out[3 * p + 2]);
    ASSERT_EQ(c.out[3 * p + 1], a.out[3 * p + 1]);
  }
}

namespace {

// Largest excess (output levels) of a bright pixel bordering a dark object over the pixels of
// its row nearby that border none and were at least as bright in the input: a bright halo would
// show here. Bright: input ln L within 1 of the 98th percentile; dark: at least 2.5 below that;
// bordering: a dark pixel within 2 pixels; nearby: within 24 columns, no dark pixel within 6.
// Returns -1e9 when the image has no such pair.
double HaloExcess(const std::vector<double> &y, const std::vector<float> &lnIn, int w, int h) {
  std::vector<float> sorted(lnIn);
  std::sort(sorted.begin(), sorted.end());
  const float skyMin = sorted[sorted.size() * 98 / 100] - 1.0f, darkMax = skyMin - 2.5f;
  auto nearDark = [&](int i, int j, int r) {
    for (int dj = -r; dj <= r; ++dj)
      for (int di = -r; di <= r; ++di) {
        const int x = i + di, yy = j + dj;
        if (x >= 0 && x < w && yy >= 0 && yy < h && lnIn[yy * w + x] <= darkMax) return true;
      }
    return false;
  };
  std::vector<char> far(static_cast<size_t>(w) * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) far[j * w + i] = lnIn[j * w + i] >= skyMin && !nearDark(i, j, 6);
  double worst = -1e9;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const float l = lnIn[j * w + i];
      if (l < skyMin || !nearDark(i, j, 2)) continue;
      double ref = -1;
      for (int x = std::max(0, i - 24); x < std::min(w, i + 25); ++x)
        if (far[j * w + x] && lnIn[j * w + x] >= l) ref = std::max(ref, y[j * w + x]);
      if (ref >= 0) worst = std::max(worst, y[j * w + i] - ref);
    }
  return worst;
}

std::vector<float> LnOf(const Hdr &img) {
  std::vector<float> ln(static_cast<size_t>(img.w) * img.h, 0.0f);
  float expLUT[256];
  exp_lut(expLUT, -8);
  std::vector<unsigned char> in(img.rgbe);
  co_acquistion(Dim(img.w, img.h), expLUT, in.data(), ln.data());
  return ln;
}

}  // namespace

TEST(Vavovave, HardEdgesStayCrispWithoutAGlow) {
  // A skyline with hard 8-stop edges. At each side of each building the step stays sharp (the
  // sky beside the wall far above the wall), and the sky a few pixels out (3 to 12) does not
  // glow above the sky further out (16 to 24) of the same rows by more than a few per cent of
  // full scale: the shallow undulation the pyramid leaves across an edge of this height, where
  // a halo would add tens of levels. (The real images are held to the strict test below.)
  const int w = 192, h = 128;
  Hdr img = MakeHdr(w, h, SkylineLum(w, h));
  std::vector<float> P = Defaults();
  const Rendered r = Render(Dim(w, h), img.rgbe.data(), P.data(), 4);
  ASSERT_EQ(r.code, h);
  const std::vector<double> y = Luma(r.out, w, h);
  const int roof = h / 4, horizon = h / 2;
  struct Side {
    int edge, dir;  // the first sky column beside the building, and outward
  } sides[] = {{w / 6 - 1, -1}, {w / 6 + w / 4, 1}, {w / 2 + w / 8 - 1, -1}, {w - w / 8, 1}};
  for (const Side &s : sides) {
    double nearSum = 0, farSum = 0, step = 1e9;
    int nn = 0, nf = 0;
    for (int j = roof + 2; j < horizon - 2; ++j) {
      for (int d = 3; d <= 12; ++d, ++nn) nearSum += y[j * w + s.edge + s.dir * d];
      for (int d = 16; d <= 24; ++d, ++nf) farSum += y[j * w + s.edge + s.dir * d];
      step = std::min(step, y[j * w + s.edge] - y[j * w + s.edge - s.dir]);
    }
    EXPECT_GT(step, 150.0) << s.edge;
    EXPECT_LE(nearSum / nn - farSum / nf, 16.0) << s.edge;
  }
}

namespace {

// ---- Real images ----------------------------------------------------------------------------

bool ReadRadiance(const std::string &path, Hdr *img) {
  float primaries[8];
  int infos[72] = {};
  if (rgbe_dim(path.c_str(), primaries, infos) < 0) return false;
  img->w = infos[0];
  img->h = infos[1];
  img->rgbe.assign(4 * static_cast<size_t>(img->w) * img->h, 0);
  return vl_io_read_rgbe(img->w, img->h, path.c_str(), img->rgbe.data()) == img->h;
}

// Local detail of a luminance image: mean absolute difference to the 3 x 3 box mean, over the
// pixels whose input log luminance lies in [lo, hi).
double Detail(const std::vector<double> &y, const std::vector<float> &lnIn, int w, int h, float lo, float hi) {
  double sum = 0;
  int n = 0;
  for (int j = 1; j < h - 1; ++j)
    for (int i = 1; i < w - 1; ++i) {
      const float l = lnIn[j * w + i];
      if (l < lo || l >= hi) continue;
      double m = 0;
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) m += y[(j + dj) * w + i + di];
      sum += std::abs(y[j * w + i] - m / 9);
      ++n;
    }
  return n ? sum / n : 0;
}

}  // namespace

TEST(VavovaveRealImages, EveryShippedHdrRendersWithLocalContrastAndKeepsGrey) {
  const std::string dirs[] = {"hdr/polyhaven", "hdr/blender-studiolights", "hdr/openexr-images", "hdr/exiftool"};
  VANTELO_REQUIRE_DATA("hdr/polyhaven/venice_sunset_1k.hdr");
  int rendered = 0;
  for (const std::string &dir : dirs) {
    DIR *dp = opendir(vantelo_test::DataPath(dir).c_str());
    if (!dp) continue;
    std::vector<std::string> names;
    while (dirent *e = readdir(dp)) names.push_back(e->d_name);
    closedir(dp);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      const std::string path = vantelo_test::DataPath(dir + "/" + name);
      const bool isHdr = name.size() > 4 && name.substr(name.size() - 4) == ".hdr";
      const bool isExr = name.size() > 4 && name.substr(name.size() - 4) == ".exr";
      if (!isHdr && !isExr) continue;
      Hdr full;
      if (isHdr) {
        ASSERT_TRUE(ReadRadiance(path, &full)) << name;
      } else {
        // Read by an independent tool (pfstools), as the other operators' tests do.
        full.rgbe = tm_test::LoadExrViaPfsin(dir + "/" + name, &full.w, &full.h);
        if (full.rgbe.empty()) {
          if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") ADD_FAILURE() << "cannot read " << path;
          continue;
        }
      }
      if (full.w < 2 || full.h < 2) {  // the 1 x 1 file: too small for a pyramid
        std::vector<float> P = Defaults();
        EXPECT_EQ(Render(Dim(full.w, full.h), full.rgbe.data(), P.data()).code, -5) << name;
        continue;
      }
      // Reduced to about 160 pixels on the long side: enough levels, quick under the sanitizers.
      const double f = 160.0 / std::max(full.w, full.h);
      Hdr img;
      img.w = std::max(2, static_cast<int>(full.w * f));
      img.h = std::max(2, static_cast<int>(full.h * f));
      img.rgbe.assign(4 * static_cast<size_t>(img.w) * img.h, 0);
      ASSERT_GE(
          vl_downsample(full.w, full.h, 4 * full.w, img.w, img.h, 4 * img.w, 3, 32, full.rgbe.data(), img.rgbe.data()),
          0)
          << name;
      const int w = img.w, h = img.h;

      std::vector<float> P = Defaults();
      const Rendered r8 = Render(Dim(w, h), img.rgbe.data(), P.data(), 3);
      ASSERT_EQ(r8.code, h) << name;
      std::vector<float> P16 = Defaults();
      const Rendered r16 = Render(Dim(w, h, 32, 16), img.rgbe.data(), P16.data(), 3);
      ASSERT_EQ(r16.code, h) << name;
      const uint16_t *o16 = reinterpret_cast<const uint16_t *>(r16.out.data());
      int worst = 0;
      for (size_t k = 0; k < r8.out.size(); ++k) worst = std::max(worst, std::abs(o16[k] / 257 - r8.out[k]));
      EXPECT_LE(worst, 1) << name;

      // Local contrast: against the same rendering without local processing (a range so wide
      // that the remapping is the identity: a global scaling of the luminance), the render
      // shows more detail in the shadows and keeps that of the highlights.
      const std::vector<float> lnIn = LnOf(img);
      std::vector<float> sorted(lnIn);
      std::sort(sorted.begin(), sorted.end());
      const float lo = sorted[sorted.size() / 100], hi = sorted[sorted.size() * 99 / 100];
      const float third1 = sorted[sorted.size() / 3], third2 = sorted[sorted.size() * 2 / 3];
      std::vector<float> flat = Defaults();
      flat[1] = -1000;
      const Rendered g0 = Render(Dim(w, h), img.rgbe.data(), flat.data(), 3);
      ASSERT_EQ(g0.code, h);
      const std::vector<double> y = Luma(r8.out, w, h), yGlobal = Luma(g0.out, w, h);
      const double dark = Detail(y, lnIn, w, h, lo, third1), darkG = Detail(yGlobal, lnIn, w, h, lo, third1);
      const double bright = Detail(y, lnIn, w, h, third2, hi), brightG = Detail(yGlobal, lnIn, w, h, third2, hi);
      const double halo = HaloExcess(y, lnIn, w, h);
      std::printf("%s %dx%d: detail shadows %.2f (global %.2f), highlights %.2f (global %.2f); halo %.1f\n",
                  name.c_str(), w, h, dark, darkG, bright, brightG, halo);
      EXPECT_GT(dark, darkG) << name;
      EXPECT_GT(bright, 0.8 * brightG) << name;
      EXPECT_LE(halo, 3.0) << name;
      // The clips are reached: some pixels black, some with a channel at full scale.
      int black = 0, atTop = 0;
      for (int p = 0; p < w * h; ++p) {
        if (r8.out[3 * p] == 0 && r8.out[3 * p + 1] == 0 && r8.out[3 * p + 2] == 0) ++black;
        if (std::max({r8.out[3 * p], r8.out[3 * p + 1], r8.out[3 * p + 2]}) == 255) ++atTop;
      }
      EXPECT_GE(atTop, w * h * 5 / 1000) << name;
      EXPECT_GE(black, 1) << name;

      // Grey kept grey: the same image with its colour removed renders without colour.
      Hdr grey = img;
      for (int j = 0; j < h; ++j) {
        unsigned char *row = &grey.rgbe[4 * static_cast<size_t>(j) * w];
        for (int i = 0; i < w; ++i)
          row[i] = row[w + i] = row[2 * w + i] = std::max({row[i], row[w + i], row[2 * w + i]});
      }
      P = Defaults();
      const Rendered g = Render(Dim(w, h), grey.rgbe.data(), P.data(), 3);
      ASSERT_EQ(g.code, h);
      int tint = 0;
      for (int p = 0; p < w * h; ++p)
        tint =
            std::max({tint, std::abs(g.out[3 * p] - g.out[3 * p + 1]), std::abs(g.out[3 * p + 1] - g.out[3 * p + 2])});
      EXPECT_LE(tint, 1) << name;
      ++rendered;
    }
  }
  EXPECT_GE(rendered, 7);  // two Radiance panoramas and five OpenEXR images
}
