// The feature-based alignment end to end on real bracketed exposures that were moved by known
// affine and perspective transforms: where the aligned exposures land (measured by correlation
// against the untouched originals), the crop, the result and the line on standard error, and
// the identity, cancel, thread-count, full-size and refusal cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "align_internal.h"
#include "align_testutil.h"
#include "testdata.h"
#include "vantelo-align.h"

namespace {

using aligntest::Rgb;

const char *kBrackets[3] = {"brackets/merianos/Flowers/Flowers1.jpg",
                            "brackets/merianos/Flowers/Flowers2.jpg",
                            "brackets/merianos/Flowers/Flowers3.jpg"};  // the brightest

// Luminance of an 8-bit RGB pixel, as a double.
double Lum(const unsigned char *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; }

// Normalised cross-correlation of the s x s patch of a at (ax, ay) with that of b at (bx, by).
double Ncc(const unsigned char *a, int aw, int ax, int ay, const unsigned char *b, int bw, int bx,
           int by, int s) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  const double n = double(s) * s;
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      const double va = Lum(a + ((size_t(ay + y) * aw) + ax + x) * 3);
      const double vb = Lum(b + ((size_t(by + y) * bw) + bx + x) * 3);
      sa += va;
      sb += vb;
      saa += va * va;
      sbb += vb * vb;
      sab += va * vb;
    }
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return cov / std::sqrt(std::max(va * vb, 1e-12));
}

// Sub-pixel shift of patch (x, y, s) of `moved` against `orig` (orig's patch origin offset by
// (ox, oy)): the peak of the correlation over +-3 pixels, refined by a parabola per axis.
void ResidualShift(const unsigned char *moved, int mw, const unsigned char *orig, int ow, int x,
                   int y, int ox, int oy, int s, double *dx, double *dy) {
  double c[7][7];
  int bi = 3, bj = 3;
  for (int j = 0; j < 7; ++j)
    for (int i = 0; i < 7; ++i) {
      c[j][i] = Ncc(moved, mw, x, y, orig, ow, x + ox + i - 3, y + oy + j - 3, s);
      if (c[j][i] > c[bj][bi]) {
        bi = i;
        bj = j;
      }
    }
  auto refine = [](double l, double m, double r) {
    const double den = l - 2 * m + r;
    return den < 0 ? 0.5 * (l - r) / den : 0.0;
  };
  *dx = bi - 3;
  *dy = bj - 3;
  if (bi > 0 && bi < 6) *dx += refine(c[bj][bi - 1], c[bj][bi], c[bj][bi + 1]);
  if (bj > 0 && bj < 6) *dy += refine(c[bj - 1][bi], c[bj][bi], c[bj + 1][bi]);
}

// (x, y) through a homography.
void Map(const double *h, double x, double y, double *ox, double *oy) {
  const double d = h[6] * x + h[7] * y + h[8];
  *ox = (h[0] * x + h[1] * y + h[2]) / d;
  *oy = (h[3] * x + h[4] * y + h[5]) / d;
}

struct Box {
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// The corner box of a set of reference-to-exposure transforms: how far the reference frame's
// corners land outside each exposure.
Box CornerBox(const std::vector<const double *> &hs, int w, int h) {
  Box b;
  for (const double *t : hs) {
    double x[4], y[4];
    Map(t, 0, 0, &x[0], &y[0]);
    Map(t, w, 0, &x[1], &y[1]);
    Map(t, 0, h, &x[2], &y[2]);
    Map(t, w, h, &x[3], &y[3]);
    for (double v : {x[0], x[2], x[1] - w, x[3] - w}) {
      b.minX = std::min(b.minX, v);
      b.maxX = std::max(b.maxX, v);
    }
    for (double v : {y[0], y[1], y[2] - h, y[3] - h}) {
      b.minY = std::min(b.minY, v);
      b.maxY = std::max(b.maxY, v);
    }
  }
  return b;
}

int cancelCalls = 0;
void CancelFirst(float, int *cancel) {
  ++cancelCalls;
  *cancel = 1;
}

class RtAlign : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int e = 0; e < 3; ++e) {
      VANTELO_REQUIRE_DATA(kBrackets[e]);
      ASSERT_TRUE(aligntest::LoadPhoto(vantelo_test::DataPath(kBrackets[e]), &orig_[e]));
    }
    w_ = orig_[0].w;
    h_ = orig_[0].h;
  }
  // Exposures 0 and 1 moved by h0 and h1 (reference point to exposure point), exposure 2 (the
  // brightest, the reference) as it is.
  std::vector<unsigned char> MovedSet(const double *h0, const double *h1) {
    const Rgb m0 = aligntest::WarpHomography(orig_[0], h0), m1 = aligntest::WarpHomography(orig_[1], h1);
    std::vector<unsigned char> set;
    for (const Rgb *r : {&m0, &m1, static_cast<const Rgb *>(&orig_[2])}) set.insert(set.end(), r->px.begin(), r->px.end());
    return set;
  }
  // The crop origin: where the aligned reference (a plain copy of a window) sits in the original.
  bool FindOrigin(const unsigned char *aligned, int w, int h, int *ox, int *oy) {
    for (int y = 0; y <= h_ - h; ++y)
      for (int x = 0; x <= w_ - w; ++x) {
        bool same = true;
        for (int j = 0; j < h - 1 && same; j += 7)
          same = std::memcmp(aligned + size_t(j) * w * 3, &orig_[2].px[(size_t(y + j) * w_ + x) * 3],
                             size_t(w - 1) * 3) == 0;
        if (same) {
          *ox = x;
          *oy = y;
          return true;
        }
      }
    return false;
  }
  // Largest residual shift of aligned exposures 0 and 1 against their originals at the crop
  // origin, over the most textured patch of each quadrant of the aligned area (flat sky gives
  // no reliable correlation).
  double WorstResidual(const std::vector<unsigned char> &set, int w, int h, int ox, int oy) {
    const int s = 96, m = 8;
    double worst = 0;
    for (int q = 0; q < 4; ++q) {
      const int qx0 = (q & 1) ? w / 2 : m, qy0 = (q & 2) ? h / 2 : m;
      const int qx1 = (q & 1) ? w - m - s : w / 2 - s, qy1 = (q & 2) ? h - m - s : h / 2 - s;
      int bx = qx0, by = qy0;
      double best = -1;
      for (int y = qy0; y <= qy1; y += s / 2)
        for (int x = qx0; x <= qx1; x += s / 2) {
          double g = 0;
          const unsigned char *o = orig_[2].px.data();
          for (int j = 0; j < s; ++j)
            for (int i = 0; i + 1 < s; ++i) {
              const size_t at = (size_t(y + oy + j) * w_ + x + ox + i) * 3;
              g += std::abs(Lum(o + at + 3) - Lum(o + at)) + std::abs(Lum(o + at + size_t(w_) * 3) - Lum(o + at));
            }
          if (g > best) {
            best = g;
            bx = x;
            by = y;
          }
        }
      for (int e = 0; e < 2; ++e) {
        double dx, dy;
        ResidualShift(&set[size_t(e) * w * h * 3], w, orig_[e].px.data(), w_, bx, by, ox, oy, s,
                      &dx, &dy);
        worst = std::max(worst, std::hypot(dx, dy));
      }
    }
    return worst;
  }

  Rgb orig_[3];
  int w_ = 0, h_ = 0;
};

struct Moves {
  const char *name;
  int perspective;
  double h0[9], h1[9];
};

TEST_F(RtAlign, RecoversKnownMovesOfRealExposures) {
  double a0[6], a1[6];
  aligntest::SimilarityAbout(w_ / 2.0, h_ / 2.0, 1.004, -0.5, -6, 5, a0);
  aligntest::SimilarityAbout(w_ / 2.0, h_ / 2.0, 1.0, 0.7, 8, -3, a1);
  const Moves cases[] = {
      {"affine", 0, {a0[0], a0[1], a0[2], a0[3], a0[4], a0[5], 0, 0, 1},
       {a1[0], a1[1], a1[2], a1[3], a1[4], a1[5], 0, 0, 1}},
      // Keystone-like perspective: up to about 2 pixels at the far corners.
      {"perspective", 1, {1.002, 0.003, -4, -0.002, 0.999, 6, 2.0e-6, -1.5e-6, 1},
       {0.998, -0.004, 5, 0.003, 1.001, -2, -1.5e-6, 2.5e-6, 1}},
  };
  for (const Moves &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> set = MovedSet(c.h0, c.h1);
    int dimRes[2] = {0, 0};
    testing::internal::CaptureStderr();
    const int res = rt_align(4, 60, 60, c.perspective, 3, w_, h_, 3, 8, dimRes, set.data(), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_GE(res, 0);
    const int w = dimRes[0], h = dimRes[1];
    EXPECT_EQ(err, "rt_align: " + std::to_string(res) + "  from " + std::to_string(w_) + " x " +
                       std::to_string(h_) + "  to  " + std::to_string(w) + " x " +
                       std::to_string(h) + "\n");
    // The reference comes back as a window of itself; its origin is the crop origin.
    int ox = -1, oy = -1;
    ASSERT_TRUE(FindOrigin(&set[size_t(2) * w * h * 3], w, h, &ox, &oy));
    const Box b = CornerBox({c.h0, c.h1}, w_, h_);
    const int boxW = w_ - int(std::ceil(b.maxX - b.minX)), boxH = h_ - int(std::ceil(b.maxY - b.minY));
    if (c.perspective) {
      // The fitted rectangle may only be larger than the corner box, and it must lie inside
      // every moved exposure.
      EXPECT_GE(w * h, (boxW - 2) * (boxH - 2));
      for (const double *t : {c.h0, c.h1})
        for (int corner = 0; corner < 4; ++corner) {
          double x, y;
          Map(t, ox + (corner & 1 ? w : 0), oy + (corner & 2 ? h : 0), &x, &y);
          EXPECT_GT(x, -1.5);
          EXPECT_LT(x, w_ + 1.5);
          EXPECT_GT(y, -1.5);
          EXPECT_LT(y, h_ + 1.5);
        }
    } else {
      EXPECT_NEAR(w, boxW, 1);
      EXPECT_NEAR(h, boxH, 1);
      EXPECT_NEAR(ox, -int(b.minX), 1);
      EXPECT_NEAR(oy, -int(b.minY), 1);
      EXPECT_NEAR(res, int((b.maxX - b.minX) + (b.maxY - b.minY)), 2);
    }
    EXPECT_LT(WorstResidual(set, w, h, ox, oy), 0.5);
  }
}

TEST_F(RtAlign, IdenticalExposuresKeepTheirSize) {
  struct Case {
    int persp, spp, bps;
  };
  for (const Case c : {Case{0, 3, 8}, Case{1, 3, 8}, Case{0, 4, 16}}) {
    SCOPED_TRACE(testing::Message() << c.persp << " " << c.spp << " " << c.bps);
    std::vector<unsigned char> set;
    for (int e = 0; e < 3; ++e) aligntest::AppendWindow(orig_[1], 0, 0, w_, h_, c.spp, c.bps, 1234, &set);
    const std::vector<unsigned char> before = set;
    int dimRes[2] = {0, 0};
    testing::internal::CaptureStderr();
    const int res = rt_align(2, 40, 40, c.persp, 3, w_, h_, c.spp, c.bps, dimRes, set.data(), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_GE(res, 0);
    EXPECT_LE(res, 1);
    EXPECT_GE(dimRes[0], w_ - 1);
    EXPECT_GE(dimRes[1], h_ - 1);
    // Every exposure is the original where the warp has a source.
    const int w = dimRes[0], h = dimRes[1];
    auto at = [&](const std::vector<unsigned char> &b, size_t i) {
      return c.bps == 8 ? double(b[i]) : double(reinterpret_cast<const uint16_t *>(b.data())[i]) / 257;
    };
    double diff = 0;
    for (int e = 0; e < 3; ++e)
      for (int y = 0; y < h - 1; ++y)
        for (int x = 0; x < (w - 1) * c.spp; ++x)
          diff += std::fabs(at(set, (size_t(e) * h + y) * w * c.spp + x) - at(before, size_t(y) * w_ * c.spp + x));
    EXPECT_LT(diff / (3.0 * (w - 1) * (h - 1) * c.spp), 0.05);
  }
}

TEST_F(RtAlign, CancelOnFirstReportLeavesTheSetAlone) {
  double a[6];
  aligntest::SimilarityAbout(0, 0, 1, 0, 5, 3, a);
  const double h[9] = {a[0], a[1], a[2], a[3], a[4], a[5], 0, 0, 1};
  std::vector<unsigned char> set = MovedSet(h, h);
  const std::vector<unsigned char> before = set;
  for (int persp : {0, 1}) {
    int dimRes[2] = {7, 9};
    cancelCalls = 0;
    EXPECT_EQ(rt_align(4, 40, 40, persp, 3, w_, h_, 3, 8, dimRes, set.data(), CancelFirst), -1000);
    EXPECT_EQ(cancelCalls, 1);
    EXPECT_TRUE(set == before);
    EXPECT_EQ(dimRes[0], 7);
    EXPECT_EQ(dimRes[1], 9);
  }
}

TEST_F(RtAlign, ThreadCounts) {
  double a[6];
  aligntest::SimilarityAbout(w_ / 2.0, h_ / 2.0, 1.0, 0.8, 6, -4, a);
  const double h[9] = {a[0], a[1], a[2], a[3], a[4], a[5], 0, 0, 1};
  const double p[9] = {1.001, 0.002, 3, -0.003, 1.0, -5, 1.5e-6, 1.0e-6, 1};
  const std::vector<unsigned char> full = MovedSet(h, p);
  // The whole photographs (one matching tile, detected on all the threads) and an odd-sized
  // window of them.
  const int ow = 1001, oh = 677;
  std::vector<unsigned char> odd;
  for (int e = 0; e < 3; ++e) {
    const unsigned char *src = &full[size_t(e) * w_ * h_ * 3];
    for (int y = 0; y < oh; ++y)
      odd.insert(odd.end(), src + (size_t(y + 21) * w_ + 37) * 3, src + (size_t(y + 21) * w_ + 37 + ow) * 3);
  }
  struct Set {
    const std::vector<unsigned char> *px;
    int w, h;
  };
  struct Run {
    int persp, threads;
  };
  // Affine: the same bytes for any thread count. Perspective: the search depends on the
  // thread count, so one count must repeat itself.
  const std::pair<Run, Run> pairs[] = {{{0, 1}, {0, 3}}, {{0, 1}, {0, 8}}, {{1, 3}, {1, 3}}};
  for (const Set &set : {Set{&full, w_, h_}, Set{&odd, ow, oh}})
    for (const auto &pair : pairs) {
      std::vector<unsigned char> s1 = *set.px, s2 = *set.px;
      int d1[2] = {0, 0}, d2[2] = {0, 0};
      testing::internal::CaptureStderr();
      const int r1 = rt_align(pair.first.threads, 40, 40, pair.first.persp, 3, set.w, set.h, 3, 8, d1, s1.data(), nullptr);
      const int r2 = rt_align(pair.second.threads, 40, 40, pair.second.persp, 3, set.w, set.h, 3, 8, d2, s2.data(), nullptr);
      testing::internal::GetCapturedStderr();
      SCOPED_TRACE(testing::Message() << set.w << " x " << set.h << ", " << pair.first.persp << ": "
                                      << pair.first.threads << " vs " << pair.second.threads);
      ASSERT_GE(r1, 0);
      EXPECT_EQ(r1, r2);
      EXPECT_EQ(d1[0], d2[0]);
      EXPECT_EQ(d1[1], d2[1]);
      EXPECT_TRUE(s1 == s2);
    }
}

TEST_F(RtAlign, FullSizeOffsetsTheContentAndWhitensWhatHasNoSource) {
  double a[6];
  aligntest::SimilarityAbout(0, 0, 1, 0, -7, -5, a);  // the reference's (7, 5) is exposure (0, 0)
  const double h[9] = {a[0], a[1], a[2], a[3], a[4], a[5], 0, 0, 1};
  std::vector<unsigned char> set = MovedSet(h, h);
  int dimRes[2] = {1, 0};
  testing::internal::CaptureStderr();
  const int res = rt_align(4, 40, 40, 0, 3, w_, h_, 3, 8, dimRes, set.data(), nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_GE(res, 0);
  EXPECT_EQ(dimRes[0], w_);
  EXPECT_EQ(dimRes[1], h_);
  // The reference (exposure 2) starts at the crop origin (7, 5): its first rows and columns
  // have no source in the moved exposures but do in itself; its last column and row are white.
  const unsigned char *ref = &set[size_t(2) * w_ * h_ * 3];
  EXPECT_EQ(std::memcmp(ref, &orig_[2].px[(size_t(5) * w_ + 7) * 3], size_t(w_ - 8) * 3), 0);
  for (int y = 0; y < h_; ++y)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(ref[(size_t(y) * w_ + w_ - 1) * 3 + c], 255) << y;
  for (int x = 0; x < w_; ++x)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(ref[(size_t(h_ - 1) * w_ + x) * 3 + c], 255) << x;
}

TEST(RtAlignSmall, OneExposureAndRefusals) {
  // One exposure: the size stays and only the last column and row change (to white).
  const int w = 40, h = 30;
  std::vector<unsigned char> img(size_t(w) * h * 4);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 7 % 251);
  std::vector<unsigned char> set = img;
  int dimRes[2] = {0, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(rt_align(2, 5, 5, 1, 1, w, h, 4, 8, dimRes, set.data(), nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "rt_align: 0  from 40 x 30  to  40 x 30\n");
  EXPECT_EQ(dimRes[0], w);
  EXPECT_EQ(dimRes[1], h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        const size_t i = (size_t(y) * w + x) * 4 + c;
        ASSERT_EQ(set[i], (x == w - 1 || y == h - 1) ? 255 : img[i]) << x << "," << y << "," << c;
      }
  // Refusals leave everything untouched.
  set = img;
  int d[2] = {3, 4};
  for (int bad : {0, 1, 2, 3, 4}) {
    int r;
    switch (bad) {
      case 0: r = rt_align(1, 5, 5, 0, 0, w, h, 3, 8, d, set.data(), nullptr); break;
      case 1: r = rt_align(1, 5, 5, 0, 1, 0, h, 3, 8, d, set.data(), nullptr); break;
      case 2: r = rt_align(1, 5, 5, 0, 1, w, -2, 3, 8, d, set.data(), nullptr); break;
      case 3: r = rt_align(1, 5, 5, 0, 1, w, h, 3, 12, d, set.data(), nullptr); break;
      default: r = rt_align(1, 5, 5, 0, 1, w, h, 2, 8, d, set.data(), nullptr); break;
    }
    EXPECT_EQ(r, -1) << bad;
  }
  EXPECT_EQ(d[0], 3);
  EXPECT_EQ(d[1], 4);
  EXPECT_TRUE(set == img);
}

TEST(RtAlignSmall, ExposureOrder) {
  // Sums of 16-bit samples by their high bytes; equal sums keep input order.
  const int w = 4, h = 2, n = 4;
  const uint16_t levels[n] = {100 << 8, 200 << 8, 100 << 8 | 255, 50 << 8};
  std::vector<uint16_t> set;
  for (int e = 0; e < n; ++e) set.insert(set.end(), size_t(w) * h * 3, levels[e]);
  float lum[n];
  int rang[n];
  ASSERT_EQ(vlalign::classementImages(n, w, h, 3, 16, reinterpret_cast<unsigned char *>(set.data()), lum, rang), n);
  EXPECT_EQ(rang[0], 1);
  EXPECT_EQ(rang[1], 0);
  EXPECT_EQ(rang[2], 2);
  EXPECT_EQ(rang[3], 3);
  EXPECT_FLOAT_EQ(lum[1], (54 * 200 + 183 * 200 + 19 * 200) >> 8);
  EXPECT_EQ(vlalign::classementImages(0, w, h, 3, 16, reinterpret_cast<unsigned char *>(set.data()), lum, rang), -1);
}

}  // namespace
