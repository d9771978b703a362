// Poisson solvers of the gradient-domain operator: conjugate gradients (coarse to fine) and
// multigrid relaxation, in memory and out of core, on one thread and several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dozevev_internal.h"
#include "testdata.h"
#include "tonemap_testutil.h"

using tm_test::Opt;
using tm_test::SizedDim;
using tm_test::TempFiles;

namespace {

// A smooth field on a w x h grid sampled every `step` pixels of the finest level, so that the
// samples of a coarse level lie on the same continuous function.
float Smooth(double x, double y) {
  return static_cast<float>(0.8 * std::sin(x * 0.11) * std::cos(y * 0.07) + 0.3 * std::cos((x + 2 * y) * 0.05) +
                            0.002 * x);
}

std::vector<float> Field(int w, int h, int step) {
  std::vector<float> u(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) u[static_cast<size_t>(y) * w + x] = Smooth(x * step, y * step);
  return u;
}

std::vector<float> Laplacian(int w, int h, int is360, std::vector<float> u) {
  std::vector<float> b(u.size());
  tm20m(1, w, h, is360, u.data(), b.data());
  return b;
}

double Mean(const std::vector<float> &v, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += v[i];
  return s / static_cast<double>(n);
}

// Largest difference of two fields once their means are removed (the Neumann problem fixes the
// solution up to a constant).
double MaxDiffNoMean(const std::vector<float> &a, const std::vector<float> &b, size_t n) {
  const double ma = Mean(a, n), mb = Mean(b, n);
  double d = 0;
  for (size_t i = 0; i < n; ++i) d = std::max(d, std::fabs((a[i] - ma) - (b[i] - mb)));
  return d;
}

double Range(const std::vector<float> &v) {
  const auto mm = std::minmax_element(v.begin(), v.end());
  return *mm.second - *mm.first;
}

// Level sizes of the conjugate-gradient pyramid: halves while both sides are at least 4.
struct Levels {
  std::vector<int> w, h;
  std::vector<size_t> off;
  size_t total = 0;
  Levels(int w0, int h0, int n) {
    for (int k = 0; k < n; ++k) {
      if (k > 0) {
        const int pw = w.back(), ph = h.back();
        w.push_back(pw < 4 || ph < 4 ? pw : (pw + 1) / 2);
        h.push_back(pw < 4 || ph < 4 ? ph : (ph + 1) / 2);
      } else {
        w.push_back(w0);
        h.push_back(h0);
      }
      off.push_back(total);
      total += static_cast<size_t>(w.back()) * h.back();
    }
  }
};

// Right-hand-side pyramid of a known smooth solution: level k holds L_k u_k with u_k the field
// sampled on the level's grid.
std::vector<float> RhsPyramid(const Levels &lv, int is360, size_t room) {
  std::vector<float> buf(std::max(room, lv.total), 0.f);
  for (size_t k = 0; k < lv.w.size(); ++k) {
    std::vector<float> b = Laplacian(lv.w[k], lv.h[k], is360, Field(lv.w[k], lv.h[k], 1 << k));
    std::copy(b.begin(), b.end(), buf.begin() + lv.off[k]);
  }
  return buf;
}

std::vector<float> LogOf(const std::vector<float> &m, size_t n) {
  std::vector<float> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = std::log(m[i]);
  return r;
}

std::vector<float> TmParam(float mode, float is360, float lighting) {
  std::vector<float> p(60, 0.f);
  p[16] = mode;
  p[15] = is360;
  p[17] = lighting;
  return p;
}


std::vector<float> ReadFloats(const std::string &path, size_t n) {
  std::vector<float> v(n);
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  const size_t got = std::fread(v.data(), sizeof(float), n, f);
  std::fclose(f);
  if (got != n) return {};
  return v;
}

}  // namespace

// ---- The operator ----------------------------------------------------------------------------

TEST(PoissonOperator, NeighbourCountsAndWrap) {
  // L of a field that is 1 at one pixel and 0 elsewhere: -n at the pixel, 1 at each neighbour.
  const int w = 7, h = 5;
  struct Case {
    int x, y, is360, expectedCentre;
  } cases[] = {{3, 2, 0, -4}, {0, 2, 0, -3}, {0, 0, 0, -2}, {6, 4, 0, -2},
               {0, 2, 1, -4}, {6, 4, 1, -3}, {0, 0, 1, -4}, {3, 0, 1, -4}};
  for (const Case &c : cases) {
    std::vector<float> u(w * h, 0.f), out(w * h, 0.f);
    u[c.y * w + c.x] = 1.f;
    tm20m(1, w, h, c.is360, u.data(), out.data());
    // The top row's middle pixel stands above every top-row pixel in 360 mode, so it counts itself
    // as its own upper neighbour.
    const float centre = out[c.y * w + c.x];
    const int selfPole = (c.is360 && c.y == 0 && c.x == w / 2) ? 1 : 0;
    EXPECT_EQ(centre, static_cast<float>(c.expectedCentre + selfPole)) << c.x << "," << c.y << " 360=" << c.is360;
    if (c.is360 && c.x == 0 && c.y > 0 && c.y < h - 1) {
      EXPECT_EQ(out[c.y * w + w - 1], 1.f);  // wraps
    }
    if (!c.is360 && c.x == 0) {
      EXPECT_EQ(out[c.y * w + w - 1], 0.f);
    }
  }
  // 360 pole: every top-row pixel sees the middle pixel of the top row above it.
  std::vector<float> u(w * h, 0.f), out(w * h, 0.f);
  u[w / 2] = 1.f;
  tm20m(1, w, h, 1, u.data(), out.data());
  for (int x = 0; x < w; ++x) {
    if (std::abs(x - w / 2) > 1) {
      EXPECT_EQ(out[x], 1.f) << x;
    }
  }
  // The bottom row has no such neighbour.
  EXPECT_EQ(out[(h - 1) * w + w / 2], 0.f);
}

TEST(PoissonOperator, StreamingThreadedAndPlainAgree) {
  for (int is360 : {0, 1}) {
    const int w = 301, h = 700;
    std::vector<float> u = Field(w, h, 1);
    std::vector<float> a(u.size()), b(u.size()), c = u;
    tm20m(1, w, h, is360, u.data(), a.data());
    tm20m(8, w, h, is360, u.data(), b.data());
    ASSERT_EQ(tm20m_streaming(w, h, is360, c.data()), h);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << is360;
    EXPECT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * sizeof(float))) << is360;
  }
}

// ---- Vector kernels and threads --------------------------------------------------------------

namespace {
int g_allowedStarts = 0;
int LimitedStarter(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
  if (g_allowedStarts <= 0) return 11;  // EAGAIN
  --g_allowedStarts;
  return pthread_create(t, a, fn, arg);
}
}  // namespace

TEST(PoissonKernels, UpdateRunsOnceWhenThreadsFailToStart) {
  const size_t n = 100003;
  std::vector<float> x0(n), p(n);
  for (size_t i = 0; i < n; ++i) {
    x0[i] = static_cast<float>(i % 97) * 0.5f;
    p[i] = static_cast<float>(i % 13) - 6.f;
  }
  std::vector<float> ref = x0;
  tm20a(1, n, ref.data(), 0.25f, p.data(), ref.data());
  for (int allowed : {0, 1, 3, 7, 8}) {
    g_allowedStarts = allowed;
    dz_set_thread_starter(LimitedStarter);
    std::vector<float> x = x0;
    tm20a(8, n, x.data(), 0.25f, p.data(), x.data());
    std::vector<float> q(n);
    tm20m(8, 1000, 100, 0, x0.data(), q.data());  // rows run once whatever starts
    dz_set_thread_starter(nullptr);
    EXPECT_EQ(0, std::memcmp(ref.data(), x.data(), n * sizeof(float))) << "threads started: " << allowed;
    std::vector<float> q1(n);
    tm20m(1, 1000, 100, 0, x0.data(), q1.data());
    EXPECT_EQ(0, std::memcmp(q.data(), q1.data(), 100000 * sizeof(float))) << allowed;
  }
}

TEST(PoissonKernels, BlockCopyMovesEveryByteOnceWhateverThreadsStart) {
  // Sizes around the block and band edges; a thread that cannot start leaves its blocks to the
  // calling thread.
  const size_t kMiB = size_t(1) << 20;
  const struct {
    size_t bytes;
    int threads, allowedStarts;
  } cases[] = {{3, 8, 8}, {4 * kMiB - 1, 3, 3}, {13 * kMiB + 5, 3, 3}, {13 * kMiB + 5, 8, 8},
               {13 * kMiB + 5, 8, 2}, {33 * kMiB + 7, 32, 0}};
  for (const auto &c : cases) {
    std::vector<unsigned char> src(c.bytes + 2), dst(c.bytes + 2, 0xA5);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>((i * 131 + i / 4099) & 0xFF);
    g_allowedStarts = c.allowedStarts;
    dz_set_thread_starter(LimitedStarter);
    dz_copy(c.threads, dst.data() + 1, src.data() + 1, c.bytes);
    dz_set_thread_starter(nullptr);
    EXPECT_EQ(0, std::memcmp(dst.data() + 1, src.data() + 1, c.bytes)) << c.bytes << " on " << c.threads;
    // Nothing outside the range is touched.
    EXPECT_EQ(dst.front(), 0xA5);
    EXPECT_EQ(dst.back(), 0xA5) << c.bytes << " on " << c.threads;
  }
}

TEST(PoissonKernels, DotProductIsAChunkedFloatSum) {
  // Float running sums per chunk (a multiple of 4 elements), added in thread order: the result
  // depends on the chunking only through float rounding.
  const size_t n = 1000001;
  std::vector<float> a(n), b(n);
  double exact = 0;
  for (size_t i = 0; i < n; ++i) {
    a[i] = 1.f + static_cast<float>(i % 7) * 0.125f;
    b[i] = 0.5f;
    exact += static_cast<double>(a[i]) * b[i];
  }
  for (int threads : {1, 3, 8, 32, 100}) {
    float r = 0.f;
    tm20d(threads, n, a.data(), b.data(), &r);
    EXPECT_NEAR(r, exact, exact * 1e-3) << threads;
  }
  // One thread is the plain running sum.
  float seq = 0.f;
  for (size_t i = 0; i < n; ++i) seq += a[i] * b[i];
  float one = 0.f;
  tm20d(1, n, a.data(), b.data(), &one);
  EXPECT_EQ(one, seq);
}

// ---- Conjugate gradients -----------------------------------------------------------------------

TEST(PoissonCg, ZeroRightHandSideGivesAMapOfOne) {
  for (int is360 : {0, 1}) {
    const int w = 40, h = 30;
    std::vector<float> buf(static_cast<size_t>(w) * h * 2, 0.f);
    auto tm = TmParam(1, is360, 0);
    ASSERT_EQ(calc_tm2new2(SizedDim(w, h), 3, tm.data(), Opt(1), nullptr, buf.data()), 1);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) ASSERT_EQ(buf[i], 1.f) << i;
  }
}

TEST(PoissonCg, OneLevelStopsAtTheRelativeTolerance) {
  const int w = 48, h = 36;
  const size_t n = static_cast<size_t>(w) * h;
  const std::vector<float> u = Field(w, h, 1);
  const std::vector<float> b0 = Laplacian(w, h, 0, u);
  double bb = 0;
  for (float v : b0) bb += static_cast<double>(v) * v;
  for (float tol : {1e-4f, 1e-8f}) {
    std::vector<float> b = b0, x(n, 0.f);
    const int it = tm20(w, h, 5000, tol, 0, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, b.data(),
                        x.data());
    ASSERT_GT(it, 0);
    ASSERT_LT(it, 5000);
    // The true residual of the returned solution meets the stopping rule (with room for the
    // float recurrence drifting from it).
    std::vector<float> lx = Laplacian(w, h, 0, x);
    double rr = 0;
    for (size_t i = 0; i < n; ++i) rr += (static_cast<double>(b0[i]) - lx[i]) * (b0[i] - lx[i]);
    EXPECT_LT(rr, 10 * tol * bb + 1e-9 * bb) << tol;
    if (tol < 1e-6f) {
      EXPECT_LT(MaxDiffNoMean(x, u, n), 2e-3 * Range(u));
    }
  }
}

namespace {

// Conjugate gradients written with the separate kernels (operator, update, dot product) on
// nbProc threads each: the reference the solver's thread team must match exactly.
int ReferenceCg(int w, int h, int is360, int nbProc, int iterMax, float tol, std::vector<float> &p,
                std::vector<float> &x) {
  const size_t n = x.size();
  std::vector<float> r(n), q(n);
  tm20m(nbProc, w, h, is360, x.data(), q.data());
  tm20a(nbProc, n, p.data(), -1.f, q.data(), r.data());
  p = r;
  float rr = 0.f;
  tm20d(nbProc, n, r.data(), r.data(), &rr);
  const float threshold = tol * rr;
  int count = 0;
  for (int it = 0; it < iterMax; ++it) {
    tm20m(nbProc, w, h, is360, p.data(), q.data());
    float pq = 0.f;
    tm20d(nbProc, n, p.data(), q.data(), &pq);
    if (pq == 0.f) break;
    const float alpha = rr / pq;
    tm20a(nbProc, n, x.data(), alpha, p.data(), x.data());
    tm20a(nbProc, n, r.data(), -alpha, q.data(), r.data());
    float rr2 = 0.f;
    tm20d(nbProc, n, r.data(), r.data(), &rr2);
    if (rr2 < threshold) break;
    tm20a(nbProc, n, r.data(), rr2 / rr, p.data(), p.data());
    ++count;
    rr = rr2;
  }
  return count;
}

}  // namespace

TEST(PoissonCg, ThreadTeamMatchesTheSeparateKernels) {
  // Odd sizes put chunk boundaries inside rows.
  const int w = 123, h = 331;
  const std::vector<float> b = Laplacian(w, h, 1, Field(w, h, 1));
  // The reference starts threads for every kernel call: a few iterations keep it quick.
  const struct {
    int threads, is360;
  } cases[] = {{1, 1}, {3, 0}, {3, 1}, {8, 1}};
  for (const auto &c : cases) {
    const int threads = c.threads, is360 = c.is360;
    {
      std::vector<float> pr = b, xr(b.size(), 0.f), ps = b, xs(b.size(), 0.f);
      const int itRef = ReferenceCg(w, h, is360, threads, 10, 1e-9f, pr, xr);
      const int it = tm20(w, h, 10, 1e-9f, is360, threads, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                          ps.data(), xs.data());
      EXPECT_EQ(it, itRef) << threads;
      EXPECT_EQ(0, std::memcmp(xr.data(), xs.data(), xs.size() * sizeof(float))) << threads << " 360=" << is360;
    }
  }
  // A team member that cannot start: the level is solved on the calling thread alone.
  std::vector<float> p1 = b, x1(b.size(), 0.f);
  ReferenceCg(w, h, 0, 1, 60, 1e-9f, p1, x1);
  for (int allowed : {0, 2}) {
    g_allowedStarts = allowed;
    dz_set_thread_starter(LimitedStarter);
    std::vector<float> p = b, x(b.size(), 0.f);
    tm20(w, h, 60, 1e-9f, 0, 8, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, p.data(), x.data());
    dz_set_thread_starter(nullptr);
    EXPECT_EQ(0, std::memcmp(x1.data(), x.data(), x.size() * sizeof(float))) << allowed;
  }
}

TEST(PoissonCg, CoarseToFineRecoversASmoothSolution) {
  for (int w : {97, 128}) {
    const int h = 70, nivo = 3;
    Levels lv(w, h, nivo);
    std::vector<float> buf = RhsPyramid(lv, 0, 0);
    auto tm = TmParam(1, 0, 10);  // 150 iterations a level
    ASSERT_EQ(calc_tm2new2(SizedDim(w, h), nivo, tm.data(), Opt(1), nullptr, buf.data()), 1);
    const size_t n = static_cast<size_t>(w) * h;
    EXPECT_LT(MaxDiffNoMean(LogOf(buf, n), Field(w, h, 1), n), 0.01 * Range(Field(w, h, 1))) << w;
  }
}

TEST(PoissonCg, IterationBudgetFollowsTheSliderAndIsHeldToItsRange) {
  // With a tolerance no solve reaches, the coarsest level runs the whole budget: its error
  // shrinks with more iterations, and values beyond the slider's range act as its ends.
  const int w = 64, h = 64;
  Levels lv(w, h, 1);
  auto run = [&](float lighting) {
    std::vector<float> buf = RhsPyramid(lv, 0, 0);
    auto tm = TmParam(1, 0, lighting);
    tm[18] = 2;  // tolerance 1e-7, times 1e-4 on the coarsest level
    EXPECT_EQ(calc_tm2new2(SizedDim(w, h), 1, tm.data(), Opt(1), nullptr, buf.data()), 1);
    return LogOf(buf, lv.total);
  };
  EXPECT_EQ(run(100.f), run(10.f));
  EXPECT_EQ(run(-1e6f), run(-10.f));
  const auto u = Field(w, h, 1);
  EXPECT_LT(MaxDiffNoMean(run(10.f), u, u.size()), MaxDiffNoMean(run(-10.f), u, u.size()));
}

TEST(PoissonCg, NoLevelsStillSolvesLevelZero) {
  // A very small image has one solve level; the entry then asks for nivo 0.
  const int w = 20, h = 16;
  Levels lv(w, h, 1);
  std::vector<float> a = RhsPyramid(lv, 0, 0), b = a;
  auto tm = TmParam(1, 0, 0);
  ASSERT_EQ(calc_tm2new2(SizedDim(w, h), 0, tm.data(), Opt(1), nullptr, a.data()), 1);
  ASSERT_EQ(calc_tm2new2(SizedDim(w, h), 1, tm.data(), Opt(1), nullptr, b.data()), 1);
  EXPECT_EQ(a, b);
}

TEST(PoissonCg, OutOfCoreGivesTheSameMap) {
  for (int is360 : {0, 1}) {
    const int w = 161, h = 97, nivo = 4;  // levels 1 and 0 out of core (one and two strips)
    Levels lv(w, h, nivo);
    const std::vector<float> rhs = RhsPyramid(lv, is360, 0);
    auto tm = TmParam(1, is360, -5);
    std::vector<float> mem = rhs;
    ASSERT_EQ(calc_tm2new2(SizedDim(w, h), nivo, tm.data(), Opt(1), nullptr, mem.data()), 1);
    TempFiles tf;
    optim_param_struct o = Opt(4);
    o.readFromDisk = 1;
    tf.Fill(&o);
    std::vector<float> disk = rhs;
    disk.resize(rhs.size() + 1);  // the two-strip buffer of an odd level takes one float more
    ASSERT_EQ(calc_tm2new2(SizedDim(w, h), nivo, tm.data(), o, nullptr, disk.data()), 1);
    const size_t n = static_cast<size_t>(w) * h;
    EXPECT_EQ(0, std::memcmp(mem.data(), disk.data(), n * sizeof(float))) << is360;
    // The final stage of a disk-mode render reads the map back from tempFile1.
    std::vector<float> file = ReadFloats(tf.p[1], n);
    ASSERT_EQ(file.size(), n);
    EXPECT_EQ(0, std::memcmp(mem.data(), file.data(), n * sizeof(float)));
  }
}

TEST(PoissonCg, DiskModeWithFewLevelsStillLeavesTheMapInTempFile1) {
  const int w = 40, h = 30;
  Levels lv(w, h, 2);
  std::vector<float> buf = RhsPyramid(lv, 0, 0);
  auto tm = TmParam(1, 0, 0);
  TempFiles tf;
  optim_param_struct o = Opt(1);
  o.readFromDisk = 1;
  tf.Fill(&o);
  ASSERT_EQ(calc_tm2new2(SizedDim(w, h), 2, tm.data(), o, nullptr, buf.data()), 1);
  std::vector<float> file = ReadFloats(tf.p[1], static_cast<size_t>(w) * h);
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), buf.begin()));
}

TEST(PoissonCg, MissingTemporaryFilesAreReported) {
  const int w = 64, h = 64;
  Levels lv(w, h, 4);
  std::vector<float> buf = RhsPyramid(lv, 0, 0);
  auto tm = TmParam(1, 0, 0);
  optim_param_struct o = Opt(1);
  o.readFromDisk = 1;
  EXPECT_EQ(calc_tm2new2(SizedDim(w, h), 4, tm.data(), o, nullptr, buf.data()), -1);  // no paths at all
  TempFiles tf;
  tf.Fill(&o);
  std::string bad = tf.dir + "/missing/x";
  o.tempFile4 = &bad[0];
  EXPECT_EQ(calc_tm2new2(SizedDim(w, h), 4, tm.data(), o, nullptr, buf.data()), -20);
}

TEST(PoissonCg, ProgressRisesOverTheFinestLevel) {
  static std::vector<float> seen;
  seen.clear();
  const int w = 64, h = 48;
  Levels lv(w, h, 2);
  std::vector<float> buf = RhsPyramid(lv, 0, 0);
  auto tm = TmParam(1, 0, 0);
  tm[18] = 2;
  ASSERT_EQ(calc_tm2new2(SizedDim(w, h), 2, tm.data(), Opt(1), [](float f, int *) { seen.push_back(f); }, buf.data()), 1);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_FLOAT_EQ(seen.front(), 0.45f);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(seen.back(), 0.8f + 1e-6f);
}

// ---- Multigrid -------------------------------------------------------------------------------

namespace {

// Buffer for calc_tm2old in memory without a start: the right-hand side at the start, room for
// the pyramid of restricted residuals behind it.
struct MgRun {
  int w, h, nivo;
  int w1 = 0, h1 = 0;
  size_t taille = 0;
  MgRun(int w_, int h_, int nivo_) : w(w_), h(h_), nivo(nivo_) {
    int cw = w, ch = h;
    taille = static_cast<size_t>(w) * h;
    for (int k = 0; k < nivo; ++k) {
      if (cw > 9 && ch > 9) {
        cw = (cw + 1) / 2;
        ch = (ch + 1) / 2;
      }
      taille += static_cast<size_t>(cw) * ch;
    }
    w1 = cw;
    h1 = ch;
  }
  int Solve(std::vector<float> &buf, const std::vector<float> &tm, optim_param_struct o, FILE *in = nullptr,
            ProgressCallback cb = nullptr, size_t sizeInput = 0) {
    return calc_tm2old(SizedDim(w, h), w1, h1, taille, sizeInput, nivo, const_cast<float *>(tm.data()), o, in, cb,
                       buf.data());
  }
};

}  // namespace

TEST(PoissonMg, ZeroRightHandSideGivesAMapOfOne) {
  for (int is360 : {0, 1}) {
    MgRun r(50, 37, 3);
    std::vector<float> buf(r.taille, 0.f);
    auto tm = TmParam(0, is360, 0);
    ASSERT_EQ(r.Solve(buf, tm, Opt(1)), 37);
    for (size_t i = 0; i < static_cast<size_t>(50 * 37); ++i) ASSERT_EQ(buf[i], 1.f) << i;
  }
}

TEST(PoissonMg, RecoversASmoothSolutionAndAgreesWithConjugateGradients) {
  // Sizes that divide by 2^nivo (plain 2x2 transfers) and sizes that do not, in one or both
  // dimensions (three-tap transfers between levels 0 and 1).
  struct Case {
    int w, h;
  } cases[] = {{128, 96}, {131, 96}, {128, 99}, {133, 101}};
  for (const Case &c : cases) {
    MgRun r(c.w, c.h, 4);
    const size_t n = static_cast<size_t>(c.w) * c.h;
    const std::vector<float> u = Field(c.w, c.h, 1);
    std::vector<float> buf(r.taille, 0.f);
    const std::vector<float> b = Laplacian(c.w, c.h, 0, u);
    std::copy(b.begin(), b.end(), buf.begin());
    auto tm = TmParam(0, 0, 0);
    ASSERT_EQ(r.Solve(buf, tm, Opt(1)), c.h);
    const std::vector<float> mg = LogOf(buf, n);
    // Four V-cycles leave a few percent of the solution's range.
    EXPECT_LT(MaxDiffNoMean(mg, u, n), 0.05 * Range(u)) << c.w << "x" << c.h;

    Levels lv(c.w, c.h, 3);
    std::vector<float> cg = RhsPyramid(lv, 0, 0);
    auto tmCg = TmParam(1, 0, 10);
    ASSERT_EQ(calc_tm2new2(SizedDim(c.w, c.h), 3, tmCg.data(), Opt(1), nullptr, cg.data()), 1);
    EXPECT_LT(MaxDiffNoMean(mg, LogOf(cg, n), n), 0.05 * Range(u)) << c.w << "x" << c.h;
  }
}

TEST(PoissonMg, StartingFromTheSolutionLeavesIt) {
  // With a starting solution the solver runs one cycle from it (u at the start of the buffer, the
  // right-hand side sizeInput bytes further, the result in place of the right-hand side).
  const int w = 64, h = 64;
  MgRun r(w, h, 3);
  const size_t n = static_cast<size_t>(w) * h;
  const std::vector<float> u = Field(w, h, 1);
  const std::vector<float> b = Laplacian(w, h, 0, u);
  const size_t sizeInput = r.taille * sizeof(float);
  std::vector<float> buf(2 * r.taille, 0.f);
  std::copy(u.begin(), u.end(), buf.begin());
  std::copy(b.begin(), b.end(), buf.begin() + r.taille);
  optim_param_struct o = Opt(1);
  o.methodType = 1;
  auto tm = TmParam(0, 0, 0);
  ASSERT_EQ(r.Solve(buf, tm, o, nullptr, nullptr, sizeInput), h);
  std::vector<float> res(buf.begin() + r.taille, buf.begin() + r.taille + n);
  EXPECT_LT(MaxDiffNoMean(LogOf(res, n), u, n), 1e-3 * Range(u));
}

TEST(PoissonMg, ThreadsAndOutOfCoreGiveTheSameMap) {
  for (int is360 : {0, 1}) {
    const int w = 150, h = 330;
    MgRun r(w, h, 4);
    const size_t n = static_cast<size_t>(w) * h;
    const std::vector<float> u = Field(w, h, 1);
    const std::vector<float> b = Laplacian(w, h, is360, u);
    auto tm = TmParam(0, is360, 0);
    std::vector<float> ref(r.taille, 0.f);
    std::copy(b.begin(), b.end(), ref.begin());
    std::vector<float> threaded = ref;
    ASSERT_EQ(r.Solve(ref, tm, Opt(1)), h);
    ASSERT_EQ(r.Solve(threaded, tm, Opt(4)), h);
    EXPECT_EQ(0, std::memcmp(ref.data(), threaded.data(), n * sizeof(float))) << is360;
    // A sweep team whose members cannot all start relaxes on the calling thread.
    std::vector<float> fallback(r.taille, 0.f);
    std::copy(b.begin(), b.end(), fallback.begin());
    g_allowedStarts = 1;
    dz_set_thread_starter(LimitedStarter);
    ASSERT_EQ(r.Solve(fallback, tm, Opt(4)), h);
    dz_set_thread_starter(nullptr);
    EXPECT_EQ(0, std::memcmp(ref.data(), fallback.data(), n * sizeof(float))) << is360;

    // Out of core: the right-hand side in a file opened by the caller, the map written to
    // tempFile1; the solver closes the stream.
    TempFiles tf;
    optim_param_struct o = Opt(8);
    o.readFromDisk = 1;
    tf.Fill(&o);
    FILE *in = std::fopen(tf.p[1].c_str(), "wb+");
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(std::fwrite(b.data(), sizeof(float), n, in), n);
    std::vector<float> disk(r.taille, 0.f);
    ASSERT_EQ(r.Solve(disk, tm, o, in), h);
    EXPECT_EQ(0, std::memcmp(ref.data(), disk.data(), n * sizeof(float))) << is360;
    std::vector<float> file = ReadFloats(tf.p[1], n);
    ASSERT_EQ(file.size(), n);
    EXPECT_EQ(0, std::memcmp(ref.data(), file.data(), n * sizeof(float)));
  }
}

TEST(PoissonMg, FailuresCloseTheStreamAndReturnCodes) {
  const int w = 64, h = 64;
  MgRun r(w, h, 3);
  std::vector<float> buf(r.taille, 0.f);
  auto tm = TmParam(0, 0, 0);
  EXPECT_EQ(calc_tm2old(SizedDim(w, h), r.w1, r.h1, r.taille, 0, 0, tm.data(), Opt(1), nullptr, nullptr, buf.data()),
            -2);
  // Out of core with a residual file that cannot be created: the code comes back and the stream
  // is closed by the solver (a second close would be a double free under the sanitizers).
  TempFiles tf;
  optim_param_struct o = Opt(1);
  o.readFromDisk = 1;
  tf.Fill(&o);
  std::string bad = tf.dir + "/missing/x";
  o.tempFile2 = &bad[0];
  FILE *in = std::fopen(tf.p[1].c_str(), "wb+");
  ASSERT_NE(in, nullptr);
  std::vector<float> zeros(static_cast<size_t>(w) * h, 0.f);
  std::fwrite(zeros.data(), sizeof(float), zeros.size(), in);
  EXPECT_EQ(r.Solve(buf, tm, o, in), -1);
}

TEST(PoissonMg, ProgressRunsFromPointFourToPointEight) {
  static std::vector<float> seen;
  for (int start : {0, 1}) {
    seen.clear();
    const int w = 64, h = 64;
    MgRun r(w, h, 3);
    std::vector<float> buf(2 * r.taille, 0.f);
    optim_param_struct o = Opt(1);
    o.methodType = start;
    auto tm = TmParam(0, 0, 0);
    ASSERT_EQ(r.Solve(buf, tm, o, nullptr, [](float f, int *) { seen.push_back(f); },
                      start ? r.taille * sizeof(float) : 0),
              h);
    const float step = start ? 0.04f : 0.01f;
    ASSERT_EQ(seen.size(), start ? 10u : 40u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], 0.4f + step * i, 1e-5f) << i;
  }
}
