// The gradient-domain operator end to end: renders of the real HDR panoramas in both lighting
// modes, at full size and reduced-then-refined, with and without the 360 wrap, into 8 and 16
// bits; size queries; work memory; disk mode; reuse runs; threads and concurrent renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tonemap_testutil.h"

using namespace tm_test;

namespace {

// One render into a work buffer of exactly the size mem4enhancer asks for (so that the
// sanitizers see any access beyond it).
struct Render {
  int rc = 0;
  std::vector<unsigned char> out;  // the first bpsOut/8 * rowOut * h bytes of the work buffer
  float lum[11] = {};
};

struct Work {
  char *p = nullptr;
  size_t size = 0;
  size_t len0 = 0;
  ~Work() { std::free(p); }
  void Alloc(int docType, dim_param_struct d, float *tm) {
    size_t len[3];
    mem4enhancer(docType, d, tm, len, &size);
    len0 = len[0];
    std::free(p);
    p = static_cast<char *>(std::calloc(size, 1));
  }
};

// A reuse run ([19] = 1) needs the statistics of the run that kept the map: pass them as lumIn.
Render RunEnhancer(int docType, dim_param_struct d, optim_param_struct o, std::vector<float> tm, const void *src,
                   Work *keep = nullptr, ProgressCallback cb = nullptr, float *camCurve = nullptr,
                   const float *lumIn = nullptr) {
  Work local;
  Work &work = keep ? *keep : local;
  if (!work.p) work.Alloc(docType, d, tm.data());
  std::vector<float> lut = ExpLut();
  Render r;
  if (lumIn) std::memcpy(r.lum, lumIn, sizeof r.lum);
  r.rc = vl_tm_enhancer(docType, d, o, tm.data(), nullptr, r.lum, lut.data(), camCurve, cb,
                        static_cast<char *>(const_cast<void *>(src)), work.p);
  const size_t n = static_cast<size_t>(d.bpsOut / 8) * d.rowOut * d.hImage;
  if (r.rc >= 0) r.out.assign(work.p, work.p + n);
  return r;
}

// Rec. 709 luminance of every output pixel, 0..1.
std::vector<float> OutputLuminance(const Render &r, const dim_param_struct &d) {
  std::vector<float> l(static_cast<size_t>(d.wImage) * d.hImage);
  const float scale = d.bpsOut == 16 ? 1.f / 65535 : 1.f / 255;
  for (size_t i = 0; i < l.size(); ++i) {
    float c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = d.bpsOut == 16 ? reinterpret_cast<const uint16_t *>(r.out.data())[3 * i + k] : r.out[3 * i + k];
    l[i] = (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]) * scale;
  }
  return l;
}

float Percentile(std::vector<float> v, double q) {
  const size_t k = static_cast<size_t>(q * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k];
}

// Mean absolute difference between horizontally adjacent output pixels whose input luminance
// lies in [lo, hi): the local detail the render keeps in that part of the tonal range.
double LocalDetail(const std::vector<float> &out, const std::vector<float> &inLog, int w, int h, float lo, float hi) {
  double s = 0;
  size_t n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (inLog[i] >= lo && inLog[i] < hi && inLog[i + 1] >= lo && inLog[i + 1] < hi) {
        s += std::fabs(out[i + 1] - out[i]);
        ++n;
      }
    }
  return n ? s / n : 0.0;
}

std::vector<float> InputLogLuminance(const std::vector<unsigned char> &rgbe, int w, int h) {
  std::vector<float> lut = ExpLut();
  std::vector<float> l(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const unsigned char *row = rgbe.data() + 4 * static_cast<size_t>(w) * y;
    for (int x = 0; x < w; ++x) {
      const float v = (0.2126f * row[x] + 0.7152f * row[w + x] + 0.0722f * row[2 * w + x]) * lut[row[3 * w + x]];
      l[static_cast<size_t>(y) * w + x] = std::log(std::max(v, 1e-20f));
    }
  }
  return l;
}

// Mean absolute difference between two columns of the output luminance.
double ColumnStep(const std::vector<float> &l, int w, int h, int a, int b) {
  double s = 0;
  for (int y = 0; y < h; ++y) s += std::fabs(l[static_cast<size_t>(y) * w + a] - l[static_cast<size_t>(y) * w + b]);
  return s / h;
}

int MaxByteDiff(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, int bps) {
  int m = 0;
  if (bps == 16) {
    const uint16_t *pa = reinterpret_cast<const uint16_t *>(a.data());
    const uint16_t *pb = reinterpret_cast<const uint16_t *>(b.data());
    for (size_t i = 0; i < a.size() / 2; ++i) m = std::max(m, std::abs(pa[i] - pb[i]));
  } else {
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  }
  return m;
}

}  // namespace

// ---- Real panoramas -----------------------------------------------------------------------------

namespace {

// The HDR images of the shared data: Radiance files read by the core library, OpenEXR files
// through pfstools (an independent reader). Panoramas close at their left and right edges.
struct Source {
  const char *rel;
  bool panorama;
};
const Source kSources[] = {{"hdr/polyhaven/venice_sunset_1k.hdr", true},
                           {"hdr/polyhaven/st_fagans_interior_1k.hdr", true},
                           {"hdr/blender-studiolights/interior.exr", true},
                           {"hdr/blender-studiolights/sunset.exr", true},
                           {"hdr/openexr-images/Cannon.exr", false},
                           {"hdr/openexr-images/Desk.exr", false},
                           {"hdr/openexr-images/GrayRampsHorizontal.exr", false}};

std::vector<unsigned char> LoadSource(const std::string &rel, int *w, int *h) {
  if (rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".exr") == 0) return LoadExrViaPfsin(rel, w, h);
  float primaries[8];
  int infos[72] = {};
  if (rgbe_dim(vantelo_test::DataPath(rel).c_str(), primaries, infos) < 0) return {};
  *w = infos[0];
  *h = infos[1];
  return LoadHdr(rel, *w, *h);
}

}  // namespace

TEST(DozevevRender, EveryHdrImageUsesTheRangeAndKeepsDetailWithoutSeams) {
  // Both lighting modes at full resolution (on the image halved, to keep the test quick), and the
  // lighting-effect buttons reduced then refined (on the image as it is: its reduced pass needs
  // more than 512 pixels); panoramas with and without the 360 wrap; 16 bits, then 8 bits from
  // the kept map.
  struct Case {
    float mode;
    int methodType;
    bool half;
  } cases[] = {{1.f, 0, true}, {0.f, 0, true}, {0.f, 1, false}};
  for (const Source &src : kSources) {
    VANTELO_REQUIRE_DATA(src.rel);
    int w0 = 0, h0 = 0;
    const std::vector<unsigned char> full = LoadSource(src.rel, &w0, &h0);
    if (full.empty() && !(std::getenv("CI") && std::string(std::getenv("CI")) == "true")) {
      std::printf("skipped %s: no reader (pfsin) for it\n", src.rel);
      continue;
    }
    ASSERT_FALSE(full.empty()) << src.rel;
    for (const Case &c : cases) {
      const int w = c.half ? w0 / 2 : w0, h = c.half ? h0 / 2 : h0;
      const std::vector<unsigned char> img = c.half ? Shrink(full, w0, h0, w, h) : full;
      double seamWithoutWrap = 0;
      for (float is360 : src.panorama ? std::vector<float>{0.f, 1.f} : std::vector<float>{0.f}) {
        SCOPED_TRACE(std::string(src.rel) + " mode " + std::to_string(c.mode) + " method " +
                     std::to_string(c.methodType) + " 360 " + std::to_string(is360));
        dim_param_struct d = Dim(w, h, 32, 16);
        std::vector<float> tm = GradientParams(c.mode, is360);
        tm[19] = 2;  // keep the map for the 8-bit reuse run below
        Work work;
        Render r = RunEnhancer(0, d, Opt(2, c.methodType), tm, img.data(), &work);
        ASSERT_EQ(r.rc, h);
        const std::vector<float> l = OutputLuminance(r, d);
        // The tonal range is used: dark shadows, bright highlights, little clipped.
        const float lo = Percentile(l, 0.005), hi = Percentile(l, 0.995);
        EXPECT_LT(lo, 0.25f);
        EXPECT_GT(hi, 0.7f);
        EXPECT_GT(hi - lo, 0.55f);
        EXPECT_LT(std::count_if(l.begin(), l.end(), [](float v) { return v >= 0.999f; }), static_cast<long>(l.size() / 100));
        // Local detail in the darkest and the brightest tenth of the scene: the output keeps a
        // fair share of the detail-to-input ratio it keeps over the whole picture (a global curve
        // clipping the highlights or crushing the shadows keeps almost none there). The share is
        // lowest where those tenths hold hard edges, which the operator rightly compresses most
        // (black and white carpet stripes: about a quarter).
        const std::vector<float> inLog = InputLogLuminance(img, w, h);
        const float p10 = Percentile(inLog, 0.1), p90 = Percentile(inLog, 0.9);
        auto ratio = [&](float a, float b) {
          return LocalDetail(l, inLog, w, h, a, b) / LocalDetail(inLog, inLog, w, h, a, b);
        };
        const double whole = ratio(-1e30f, 1e30f);
        EXPECT_GT(ratio(-1e30f, p10), 0.15 * whole);
        EXPECT_GT(ratio(p90, 1e30f), 0.15 * whole);
        // The panoramas close at the left and right edges: with the wrap the rendered edges meet
        // nearly as closely as neighbouring columns do (the sources themselves step 1.1 to 6.7
        // times more there), and much more closely than without it.
        if (src.panorama) {
          const double inner = ColumnStep(l, w, h, w / 2, w / 2 + 1);
          const double seam = ColumnStep(l, w, h, 0, w - 1);
          if (is360 == 0.f) {
            seamWithoutWrap = seam;
          } else {
            EXPECT_LT(seam, 3 * inner);
            EXPECT_LT(seam, 0.7 * seamWithoutWrap);
          }
        }
        // 8 bits from the kept map: the 16-bit picture's high bytes within one step.
        dim_param_struct d8 = Dim(w, h, 32, 8);
        tm[19] = 1;
        Render r8 = RunEnhancer(0, d8, Opt(2, c.methodType), tm, img.data(), &work, nullptr, nullptr, r.lum);
        ASSERT_EQ(r8.rc, h);
        int worst = 0;
        const uint16_t *p16 = reinterpret_cast<const uint16_t *>(r.out.data());
        for (size_t i = 0; i < r8.out.size(); ++i) worst = std::max(worst, std::abs(r8.out[i] - p16[i] / 257));
        EXPECT_LE(worst, 1);
      }
    }
  }
}

TEST(DozevevRender, ThreadCountsGiveTheSamePicture) {
  // Buttons: every threaded stage works per pixel or per row, so any thread count gives the same
  // bytes. Slider mode: the conjugate-gradient dot products are float sums per thread chunk, so
  // the pictures may differ by one output step.
  const char *file = kPanoramas[0];
  VANTELO_REQUIRE_DATA(file);
  const int w = 512, h = 256;
  const std::vector<unsigned char> img = LoadHdr(file, w, h);
  for (float mode : {0.f, 1.f}) {
    const Render one = RunEnhancer(0, Dim(w, h), Opt(1), GradientParams(mode, 1.f), img.data());
    ASSERT_EQ(one.rc, h);
    for (int threads : {3, 8}) {
      const Render many = RunEnhancer(0, Dim(w, h), Opt(threads), GradientParams(mode, 1.f), img.data());
      ASSERT_EQ(many.rc, h);
      if (mode == 0.f) {
        EXPECT_EQ(one.out, many.out) << threads;
      } else {
        EXPECT_LE(MaxByteDiff(one.out, many.out, 8), 1) << threads;
      }
    }
  }
}

TEST(DozevevRender, SliderModeIgnoresTheReducedPass) {
  const char *file = kPanoramas[1];
  VANTELO_REQUIRE_DATA(file);
  const std::vector<unsigned char> img = LoadHdr(file, 600, 300);
  const Render full = RunEnhancer(0, Dim(600, 300), Opt(1, 0), GradientParams(1.f), img.data());
  const Render reduced = RunEnhancer(0, Dim(600, 300), Opt(1, 1), GradientParams(1.f), img.data());
  ASSERT_EQ(full.rc, 300);
  EXPECT_EQ(full.out, reduced.out);
}

TEST(DozevevRender, TinyRadianceFileIsRefused) {
  const char *file = "hdr/exiftool/Radiance.hdr";
  VANTELO_REQUIRE_DATA(file);
  std::string path = vantelo_test::DataPath(file);
  optim_param_struct o = Opt(1);
  o.sourceFile = &path[0];
  std::vector<float> tm = GradientParams(1.f);
  EXPECT_EQ(RunEnhancer(0, Dim(1, 1), o, tm, nullptr).rc, -1);
}

// ---- Size queries and arguments ---------------------------------------------------------------

TEST(DozevevEntry, SizeQueries) {
  // methodType 9 answers with the reduced size before reading any pixel.
  struct Case {
    int w, h;
    float mode;
    int levels, rw, rh;
  } cases[] = {{4000, 3000, 0.f, 3, 1000, 750},  {4000, 3000, 1.f, 2, 2000, 1500}, {600, 400, 0.f, 2, 300, 200},
               {500, 2000, 0.f, 2, 250, 1000},   {1024, 512, 0.f, 2, 512, 256},    {6000, 4000, 0.f, 4, 750, 500}};
  for (const Case &c : cases) {
    std::vector<float> tm = GradientParams(c.mode);
    int work[2] = {0, 0};
    std::vector<float> lut = ExpLut();
    float lum[11] = {};
    unsigned char pixel[4] = {};
    EXPECT_EQ(vl_tm_enhancer(0, Dim(c.w, c.h), Opt(1, 9), tm.data(), nullptr, lum, lut.data(), nullptr, nullptr,
                             reinterpret_cast<char *>(pixel), reinterpret_cast<char *>(work)),
              c.levels)
        << c.w << "x" << c.h;
    EXPECT_EQ(work[0], c.rw);
    EXPECT_EQ(work[1], c.rh);
  }
}

TEST(DozevevEntry, ArgumentAndSourceCodes) {
  std::vector<float> tm = GradientParams(1.f), lut = ExpLut();
  float lum[11] = {};
  unsigned char pixel[4] = {};
  char *src = reinterpret_cast<char *>(pixel);
  auto run = [&](dim_param_struct d, optim_param_struct o, char *s, char *work) {
    return vl_tm_enhancer(0, d, o, tm.data(), nullptr, lum, lut.data(), nullptr, nullptr, s, work);
  };
  char work[8];
  EXPECT_EQ(run(Dim(64, 64), Opt(1), src, nullptr), -400);
  EXPECT_EQ(run(Dim(64, 64), Opt(1), nullptr, work), -10);
  TempFiles tf;
  auto img = EncodeRgbe(64, 48, [](int x, int y) { return Rgb{1.f + x, 1.f + y, 2.f}; });
  const struct {
    const char *name;
    int expected;
  } names[] = {{"a.hdr", 48}, {"b.HDR", 48}, {"c.exr", -11}, {"nodot", -11}, {"d.hd", -11}, {"e.Hdr", -11}};
  for (const auto &n : names) {
    std::string path = tf.dir + "/" + n.name;
    ASSERT_TRUE(WriteHdr(path, 64, 48, img));
    optim_param_struct o = Opt(1);
    o.sourceFile = &path[0];
    Work w;
    w.Alloc(0, Dim(64, 48), tm.data());
    EXPECT_EQ(run(Dim(64, 48), o, nullptr, w.p), n.expected) << n.name;
    std::remove(path.c_str());
  }
  // A file of another size: the reader's code - 100.
  std::string path = tf.dir + "/other.hdr";
  ASSERT_TRUE(WriteHdr(path, 64, 48, img));
  optim_param_struct o = Opt(1);
  o.sourceFile = &path[0];
  Work w;
  w.Alloc(0, Dim(64, 40), tm.data());
  EXPECT_LT(run(Dim(64, 40), o, nullptr, w.p), -100);
  std::remove(path.c_str());
  // Unsupported output depth, strides too small.
  dim_param_struct d = Dim(64, 48, 32, 12);
  EXPECT_EQ(run(d, Opt(1), src, work), -2);
  d = Dim(64, 48);
  d.rowOut = 10;
  EXPECT_EQ(run(d, Opt(1), src, work), -1);
}

TEST(DozevevEntry, WorkMemoryCoversEveryBuffer) {
  // Each configuration runs in a work buffer of exactly the size mem4enhancer gives; under the
  // sanitizers any access beyond it fails the test.
  struct Case {
    int docType, w, h, bpsOut, methodType;
    float mode, is360;
    int spp;
  } cases[] = {{0, 61, 37, 8, 0, 1.f, 0.f, 3},   {0, 61, 37, 16, 0, 0.f, 1.f, 3},  {0, 601, 41, 16, 1, 0.f, 0.f, 3},
               {0, 601, 41, 8, 1, 0.f, 1.f, 4},  {1, 45, 33, 16, 0, 1.f, 1.f, 3},  {2, 45, 33, 8, 0, 0.f, 0.f, 4},
               {2, 700, 30, 16, 1, 0.f, 0.f, 3}, {1, 520, 300, 8, 1, 1.f, 0.f, 3}, {0, 10, 10, 8, 0, 1.f, 0.f, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.docType) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    dim_param_struct d = Dim(c.w, c.h, c.docType == 0 ? 32 : (c.docType == 1 ? 16 : 8), c.bpsOut, c.spp);
    std::vector<float> tm = GradientParams(c.mode, c.is360);
    std::vector<unsigned char> src;
    std::vector<float> curve;
    if (c.docType == 0) {
      src = EncodeRgbe(c.w, c.h, [](int x, int y) { return Rgb{0.01f * (1 + x % 13), 0.5f + y, 2.f}; });
    } else {
      const int bytes = c.docType == 1 ? 2 : 1;
      src.resize(static_cast<size_t>(d.rowIn) * c.h * bytes);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 7) % 251);
      curve.resize(c.docType == 1 ? 65536 : 256);
      camcurve(0, static_cast<int>(curve.size()), curve.data());
    }
    const Render r = RunEnhancer(c.docType, d, Opt(3, c.methodType), tm, src.data(), nullptr, nullptr,
                                 curve.empty() ? nullptr : curve.data());
    EXPECT_EQ(r.rc, c.h);
  }
}

TEST(DozevevEntry, DiskModeGivesTheSamePicture) {
  // Out of core the source comes from its Radiance file and every intermediate goes through the
  // caller's temporary files; on one thread the picture is the same byte for byte. The work
  // buffer is the first part only.
  struct Case {
    float mode;
    int methodType, w, h;
  } cases[] = {{1.f, 0, 160, 120}, {0.f, 0, 160, 120}, {0.f, 1, 620, 90}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.methodType));
    auto img = EncodeRgbe(c.w, c.h, [](int x, int y) {
      const float v = 0.02f + 0.01f * ((x * 3 + y) % 17) + (std::abs(x - 50) + std::abs(y - 40) < 12 ? 50.f : 0.f);
      return Rgb{v, 0.8f * v, 0.5f * v + 0.01f};
    });
    dim_param_struct d = Dim(c.w, c.h, 32, 16);
    std::vector<float> tm = GradientParams(c.mode, 1.f);
    const Render mem = RunEnhancer(0, d, Opt(1, c.methodType), tm, img.data());
    ASSERT_EQ(mem.rc, c.h);
    TempFiles tf;
    ASSERT_TRUE(WriteHdr(tf.Source(), c.w, c.h, img));
    optim_param_struct o = Opt(1, c.methodType);
    o.readFromDisk = 1;
    tf.Fill(&o);
    std::string src = tf.Source();
    o.sourceFile = &src[0];
    size_t len[3], total;
    mem4enhancer(0, d, tm.data(), len, &total);
    ASSERT_GE(len[0], 6u * c.w * c.h);
    std::vector<char> work(len[0]);
    std::vector<float> lut = ExpLut();
    float lum[11] = {};
    ASSERT_EQ(vl_tm_enhancer(0, d, o, tm.data(), nullptr, lum, lut.data(), nullptr, nullptr, nullptr, work.data()), c.h);
    EXPECT_EQ(0, std::memcmp(work.data(), mem.out.data(), mem.out.size()));
    // 8-bit output cannot hold the map in its back: refused before any work.
    dim_param_struct d8 = Dim(c.w, c.h, 32, 8);
    EXPECT_EQ(vl_tm_enhancer(0, d8, o, tm.data(), nullptr, lum, lut.data(), nullptr, nullptr, nullptr, work.data()), -2);
  }
}

// ---- Reuse runs ------------------------------------------------------------------------------

TEST(DozevevEntry, ReuseRunsRedoOnlyTheColourStage) {
  const int w = 96, h = 64;
  auto img = EncodeRgbe(w, h, [](int x, int y) { return Rgb{0.05f + 0.02f * x, 0.1f + 0.3f * (y % 9), 1.f + x * y * 0.01f}; });
  dim_param_struct d = Dim(w, h);
  std::vector<float> tm = GradientParams(1.f);
  const Render plain = RunEnhancer(0, d, Opt(1), tm, img.data());
  // [19] = 2 keeps the normalised map (the picture is the plain one) ...
  Work work;
  tm[19] = 2;
  const Render keep = RunEnhancer(0, d, Opt(1), tm, img.data(), &work);
  EXPECT_EQ(keep.out, plain.out);
  // ... [19] = 1 redoes the colour stage from it, as often as asked.
  tm[19] = 1;
  for (int run = 0; run < 2; ++run) {
    const Render again = RunEnhancer(0, d, Opt(1), tm, img.data(), &work, nullptr, nullptr, keep.lum);
    EXPECT_EQ(again.out, plain.out) << run;
  }
  // A new saturation on the kept map equals a full render with that saturation.
  tm[2] = 20;
  const Render sat = RunEnhancer(0, d, Opt(1), tm, img.data(), &work, nullptr, nullptr, keep.lum);
  std::vector<float> tmFull = GradientParams(1.f);
  tmFull[2] = 20;
  EXPECT_EQ(sat.out, RunEnhancer(0, d, Opt(1), tmFull, img.data()).out);
  // A column-limited reuse run keeps the previous output outside its columns.
  tm[2] = -10;
  tm[56] = 20;
  tm[57] = 40;
  const Render brush = RunEnhancer(0, d, Opt(1), tm, img.data(), &work, nullptr, nullptr, keep.lum);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = 3 * (static_cast<size_t>(y) * w + x);
      if (x < 20 || x >= 40) {
        ASSERT_EQ(0, std::memcmp(&brush.out[i], &sat.out[i], 3)) << x << "," << y;
      }
    }
  EXPECT_NE(brush.out, sat.out);
}

// ---- Odd inputs -------------------------------------------------------------------------------

TEST(DozevevEntry, OddInputs) {
  // A reduced pass whose image would be too small for the gradient stage: solved at full size.
  {
    auto img = EncodeRgbe(2000, 12, [](int x, int y) { return Rgb{0.1f + 0.001f * x, 0.2f, 0.3f + 0.1f * y}; });
    const Render r = RunEnhancer(0, Dim(2000, 12), Opt(2, 1), GradientParams(0.f), img.data());
    EXPECT_EQ(r.rc, 12);
    EXPECT_EQ(r.out, RunEnhancer(0, Dim(2000, 12), Opt(2, 0), GradientParams(0.f), img.data()).out);
  }
  // A black image renders black.
  {
    std::vector<unsigned char> black(4 * 40 * 30, 0);
    for (float mode : {0.f, 1.f}) {
      const Render r = RunEnhancer(0, Dim(40, 30), Opt(2), GradientParams(mode), black.data());
      EXPECT_EQ(r.rc, 30);
      EXPECT_EQ(*std::max_element(r.out.begin(), r.out.end()), 0);
    }
  }
  // Below ten pixels on a side there is nothing to render.
  {
    auto img = EncodeRgbe(9, 50, [](int, int) { return Rgb{1, 1, 1}; });
    EXPECT_EQ(RunEnhancer(0, Dim(9, 50), Opt(1), GradientParams(1.f), img.data()).rc, -1);
  }
  // Interleaved float input: the caller puts the log-luminance grid in place first.
  {
    const int w = 80, h = 60;
    std::vector<float> pix(3 * w * h);
    for (int i = 0; i < w * h; ++i) {
      pix[3 * i] = 0.01f + 0.05f * (i % w);
      pix[3 * i + 1] = 0.02f + 0.03f * (i / w);
      pix[3 * i + 2] = 0.5f;
    }
    dim_param_struct d = Dim(w, h, 32, 8);
    d.pluginPS = 10;
    std::vector<float> tm = GradientParams(1.f);
    Work work;
    work.Alloc(0, d, tm.data());
    float lum[11] = {};
    ASSERT_GT(get_log_lum(0, w, h, 3, 3 * w, lum, nullptr, pix.data(), reinterpret_cast<float *>(work.p + work.len0)), 0);
    const Render r = RunEnhancer(0, d, Opt(2), tm, pix.data(), &work, nullptr, nullptr, lum);
    EXPECT_EQ(r.rc, h);
    EXPECT_GT(*std::max_element(r.out.begin(), r.out.end()), 128);
  }
}

// ---- Concurrent renders and progress ---------------------------------------------------------

namespace {
std::vector<float> g_progress[2];
void ProgressA(float f, int *) { g_progress[0].push_back(f); }
void ProgressB(float f, int *) { g_progress[1].push_back(f); }
}  // namespace

TEST(DozevevEntry, ConcurrentRendersKeepTheirOwnProgressAndResults) {
  // The preview and the preset thumbnails render at once: each render's progress rises from 0 to
  // 1 on its own, and the pictures are those of renders made one after the other.
  const int w = 120, h = 90;
  auto img = EncodeRgbe(w, h, [](int x, int y) { return Rgb{0.02f + 0.01f * (x % 11), 0.5f + 0.1f * y, 3.f}; });
  const float modes[2] = {1.f, 0.f};
  Render seq[2];
  for (int k = 0; k < 2; ++k) seq[k] = RunEnhancer(0, Dim(w, h), Opt(2), GradientParams(modes[k]), img.data());
  for (int round = 0; round < 3; ++round) {
    g_progress[0].clear();
    g_progress[1].clear();
    Render par[2];
    std::thread a([&] { par[0] = RunEnhancer(0, Dim(w, h), Opt(2), GradientParams(modes[0]), img.data(), nullptr, ProgressA); });
    std::thread b([&] { par[1] = RunEnhancer(0, Dim(w, h), Opt(2), GradientParams(modes[1]), img.data(), nullptr, ProgressB); });
    a.join();
    b.join();
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(par[k].out, seq[k].out) << k;
      EXPECT_EQ(0, std::memcmp(par[k].lum, seq[k].lum, sizeof par[k].lum)) << k;
      const std::vector<float> &p = g_progress[k];
      ASSERT_FALSE(p.empty());
      EXPECT_EQ(p.front(), 0.f);
      EXPECT_EQ(p.back(), 1.f);
      EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << k;
      EXPECT_NE(std::find(p.begin(), p.end(), 0.4f), p.end());
      EXPECT_NE(std::find(p.begin(), p.end(), 0.8f), p.end());
    }
  }
}

TEST(DozevevEntry, SettingsFromAFileOutsideTheirRanges) {
  // Settings files can carry any float: every render ends with a code and stays in its buffers.
  const int w = 48, h = 36;
  auto img = EncodeRgbe(w, h, [](int x, int y) { return Rgb{0.05f * (1 + x % 7), 0.5f + y, 4.f}; });
  const float nan = std::nanf("");
  const struct {
    int slot;
    float value;
  } cases[] = {{5, nan},   {5, 1e30f},  {5, -1e30f}, {15, nan},   {15, 3e9f},  {16, nan},   {16, -7.5f},
               {17, nan},  {17, 1e9f},  {18, nan},   {18, -1e20f}, {2, 1e20f}, {2, nan},    {3, nan},
               {3, -50.f}, {4, 1e9f},   {8, nan},    {1, -1e9f},  {7, 1e30f},  {0, nan},    {12, 1e9f}};
  for (const auto &c : cases) {
    for (int methodType : {0, 1}) {
      std::vector<float> tm = GradientParams(0.f);
      tm[c.slot] = c.value;
      const Render r = RunEnhancer(0, Dim(w, h), Opt(2, methodType), tm, img.data());
      EXPECT_TRUE(r.rc == h || r.rc < 0) << c.slot << " = " << c.value << ": " << r.rc;
    }
  }
}
