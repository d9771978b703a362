// The tiled matching stage: tile grids of typical sizes, pairs between a real photograph and
// the same photograph moved, scaled and rotated, the reuse of keys from step to step, thread
// counts, cancellation and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "align_internal.h"
#include "align_testutil.h"
#include "testdata.h"
#include "vantelo-align.h"

namespace {

using aligntest::Rgb;
using vlalign::BuildTileGrid;
using vlalign::TileGrid;

TEST(TileGrid, TypicalSizes) {
  struct Case {
    int w, h, budget;
    int nx, ny, perTile;
    int firstX, firstY, lastX, lastY;
  };
  const Case cases[] = {
      // At most 1024 x 1024: one tile.
      {1000, 700, 106, 1, 1, 106, 0, 0, 0, 0},
      {1024, 1024, 128, 1, 1, 128, 0, 0, 0, 0},
      // Remainders 252 (no column) and 476 (a row, clipped at the bottom); centred by 126.
      {2300, 1500, 237, 2, 2, 118, 126, 0, 1150, 1024},
      // A remainder of 257 columns gets a column; 1200 rows: one row moved down by 176.
      {1281, 1200, 155, 2, 1, 155, 0, 176, 1024, 176},
      // 6000 x 4000: 5 x 3 share the budget of 625, then 6 x 4 tiles, nothing moves.
      {6000, 4000, 625, 6, 4, 41, 0, 0, 5120, 3072},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    TileGrid g;
    ASSERT_EQ(BuildTileGrid(c.w, c.h, c.budget, &g), 1);
    EXPECT_EQ(g.numTileX, c.nx);
    EXPECT_EQ(g.numTileY, c.ny);
    EXPECT_EQ(g.tileMax, c.nx * c.ny);
    EXPECT_EQ(g.tileMaxMatches, c.perTile);
    EXPECT_EQ(g.coordX[0], c.firstX);
    EXPECT_EQ(g.coordY[0], c.firstY);
    EXPECT_EQ(g.coordX[g.tileMax - 1], c.lastX);
    EXPECT_EQ(g.coordY[g.tileMax - 1], c.lastY);
  }
  TileGrid g;
  EXPECT_EQ(BuildTileGrid(0, 100, 60, &g), -1);
  EXPECT_EQ(BuildTileGrid(100, -1, 60, &g), -1);
}

TEST(TileGrid, NeighboursToBorrowFrom) {
  TileGrid g;
  ASSERT_EQ(BuildTileGrid(6000, 4000, 625, &g), 1);  // 6 x 4 tiles
  struct Case {
    int t, left, above;
  };
  // The first tile and the first column have no left neighbour; only the second row looks up.
  for (const Case c : {Case{0, -1, -1}, Case{1, 0, -1}, Case{6, -1, 0}, Case{7, 6, 1},
                       Case{11, 10, 5}, Case{12, -1, -1}, Case{13, 12, -1}, Case{23, 22, -1}}) {
    int left, above;
    vlalign::BorrowNeighbours(g, c.t, &left, &above);
    EXPECT_EQ(left, c.left) << c.t;
    EXPECT_EQ(above, c.above) << c.t;
  }
}

const char *kPhoto = "brackets/merianos/Flowers/Flowers2.jpg";

// Fraction of the pairs that the transform t maps within tol pixels.
double Consistent(const vlalign::MatchList &m, const double *t, double tol) {
  int good = 0;
  for (int i = 0; i < m.count; ++i) {
    const double x = t[0] * m.xRef[i] + t[1] * m.yRef[i] + t[2];
    const double y = t[3] * m.xRef[i] + t[4] * m.yRef[i] + t[5];
    good += std::hypot(x - m.xCur[i], y - m.yCur[i]) <= tol;
  }
  return m.count ? static_cast<double>(good) / m.count : 0;
}

class TiledMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    VANTELO_REQUIRE_DATA(kPhoto);
    ASSERT_TRUE(aligntest::LoadPhoto(vantelo_test::DataPath(kPhoto), &photo_));
    vlalign::MAX_MATCHES_OPTIMIZED = std::max(20, (photo_.w + photo_.h) >> 4);
  }
  // Exposures back to back: the photograph, then each warp of it.
  std::vector<unsigned char> Set(const std::vector<const Rgb *> &imgs) {
    std::vector<unsigned char> buf;
    for (const Rgb *r : imgs) buf.insert(buf.end(), r->px.begin(), r->px.end());
    return buf;
  }
  Rgb photo_;
};

TEST_F(TiledMatching, PairsFollowAShiftedScaledAndRotatedCopy) {
  double t[6];
  aligntest::SimilarityAbout(photo_.w / 2.0, photo_.h / 2.0, 1.05, 2.0, 9, -6, t);
  const Rgb moved = aligntest::WarpAffine(photo_, t);
  const std::vector<unsigned char> buf = Set({&photo_, &moved});
  const int rang[2] = {0, 1};
  vlalign::TileMatcher tm;
  ASSERT_EQ(tm.Init(2, photo_.w, photo_.h, 3, 8, 70, 70, 4, nullptr), 1);
  vlalign::MatchList m;
  const int n = tm.MatchStep(buf.data(), rang, 1, &m);
  ASSERT_EQ(n, m.count);
  EXPECT_GE(n, 30);
  EXPECT_LE(n, vlalign::MAX_MATCHES_OPTIMIZED);
  EXPECT_GE(Consistent(m, t, 2.0), 0.8) << n << " pairs";
}

TEST_F(TiledMatching, KeysOfOneStepAreTheReferenceOfTheNextAndThreadsDoNotMatter) {
  double t1[6], t2[6];
  aligntest::SimilarityAbout(0, 0, 1, 0, 12, 5, t1);   // exposure 1: moved by (12, 5)
  aligntest::SimilarityAbout(0, 0, 1, 0, -4, 9, t2);   // exposure 2: moved by (-4, 9)
  const Rgb e1 = aligntest::WarpAffine(photo_, t1), e2 = aligntest::WarpAffine(photo_, t2);
  // Buffer order 2, 0, 1; brightness order (given) 0, 1, 2 -> rang = {1, 2, 0}.
  const std::vector<unsigned char> buf = Set({&e2, &photo_, &e1});
  const int rang[3] = {1, 2, 0};
  std::vector<std::vector<int>> runs;
  for (int threads : {1, 3, 0, 1000}) {
    vlalign::TileMatcher tm;
    ASSERT_EQ(tm.Init(3, photo_.w, photo_.h, 3, 8, 30, 30, threads, nullptr), 1);
    vlalign::MatchList m1, m2;
    ASSERT_GT(tm.MatchStep(buf.data(), rang, 1, &m1), 20);
    ASSERT_GT(tm.MatchStep(buf.data(), rang, 2, &m2), 20);
    // Step 1: photograph -> e1; step 2: e1 -> e2, i.e. a move by (-16, 4).
    const double d1[6] = {1, 0, 12, 0, 1, 5}, d2[6] = {1, 0, -16, 0, 1, 4};
    EXPECT_GE(Consistent(m1, d1, 1.0), 0.9) << threads;
    EXPECT_GE(Consistent(m2, d2, 1.0), 0.9) << threads;
    std::vector<int> flat;
    for (const vlalign::MatchList *m : {&m1, &m2})
      for (int i = 0; i < m->count; ++i)
        flat.insert(flat.end(), {m->xRef[i], m->yRef[i], m->xCur[i], m->yCur[i]});
    runs.push_back(flat);
  }
  for (size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], runs[0]) << r;
}

int g_calls = 0;
void CancelAtOnce(float, int *cancel) {
  ++g_calls;
  *cancel = 1;
}

TEST_F(TiledMatching, CancelAndRefusals) {
  // A 2300 x 1500 set (4 tiles) made of the photograph's tiles; cancelled on the first report.
  const int w = 2300, h = 1500;
  std::vector<unsigned char> buf(static_cast<size_t>(w) * h * 3 * 2);
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          buf[((static_cast<size_t>(k) * h + y) * w + x) * 3 + c] =
              photo_.px[((static_cast<size_t>((y + k) % photo_.h)) * photo_.w + x % photo_.w) * 3 + c];
  const int rang[2] = {0, 1};
  vlalign::TileMatcher tm;
  ASSERT_EQ(tm.Init(2, w, h, 3, 8, 20, 20, 1, CancelAtOnce), 1);
  EXPECT_EQ(tm.Grid().tileMax, 4);
  vlalign::MatchList m;
  g_calls = 0;
  EXPECT_EQ(tm.MatchStep(buf.data(), rang, 1, &m), -1000);
  EXPECT_EQ(g_calls, 1);

  vlalign::TileMatcher bad;
  EXPECT_EQ(bad.Init(2, 0, 10, 3, 8, 20, 20, 1, nullptr), -1);
  EXPECT_EQ(bad.Init(2, 10, 10, 3, 12, 20, 20, 1, nullptr), -1);
  ASSERT_EQ(bad.Init(2, 100, 100, 3, 8, 20, 20, 1, nullptr), 1);
  EXPECT_EQ(bad.MatchStep(buf.data(), rang, 2, &m), -1);  // no rank 2 in a set of two
  EXPECT_EQ(bad.MatchStep(buf.data(), rang, 0, &m), -1);
}

}  // namespace
