// Parameters, tuning values, tile grid and work-buffer size of the exposure noise reduction.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "denoise_internal.h"
#include "vantelo-denoise.h"

namespace {

TEST(NrParams, DefaultsAndDerivedTuning) {
  std::vector<float> p(VL_NR_PARAM_COUNT, -1.0f);
  ASSERT_EQ(nr_def(p.data()), 1);
  const float expected[VL_NR_PARAM_COUNT] = {46.4801f, 0.2f, 1, 1, 1, 1, 0.3f, -0.204229f, 1, 1, 1,
                                             1, 0.2f, 1, 1, 1, 1, 100, 137.96f, 0.2f, 1};
  for (int i = 0; i < VL_NR_PARAM_COUNT; i++) EXPECT_FLOAT_EQ(p[i], expected[i]) << "index " << i;

  vlnr::nr_tuning t;
  vlnr::calcParams(p.data(), &t);
  EXPECT_FLOAT_EQ(t.NRsimilarityRolloff, 1.5f * 46.4801f);
  EXPECT_FLOAT_EQ(t.highnoiseLevelReduce, 0.8f);
  // Level k smooths at half the noise level of level k - 1.
  const float levels[4] = {69.72015f, 34.860075f, 17.4300375f, 8.71501875f};
  for (int k = 0; k < 4; k++) {
    EXPECT_NEAR(t.levelNoiseLevel[k], levels[k], 1e-4) << k;
    EXPECT_FLOAT_EQ(t.levelNR[k], 1.0f);
  }
  EXPECT_FLOAT_EQ(t.levelSharpAmount[0], 0.025f);
  for (int k = 1; k < 4; k++) EXPECT_FLOAT_EQ(t.levelSharpAmount[k], 0.05f);
  EXPECT_FLOAT_EQ(t.chromaSharpeningAmount, 0.025f);
  EXPECT_FLOAT_EQ(t.lumaMix, 0.7f);
  EXPECT_FLOAT_EQ(t.chromaMix, 1.204229f);
  EXPECT_FLOAT_EQ(t.highlightNRlowThreshold, 100.0f);
  EXPECT_FLOAT_EQ(t.highlightNRhighThreshold, 237.96f);
  // The highlight ramp runs from 1 at the low threshold to 0 at the high one.
  EXPECT_NEAR(t.highlightNRslope * 100.0f + t.highlightNRintercept, 1.0f, 1e-6);
  EXPECT_NEAR(t.highlightNRslope * 237.96f + t.highlightNRintercept, 0.0f, 1e-5);
}

TEST(NrParams, TuningClampsAndDegenerateRamp) {
  std::vector<float> p(VL_NR_PARAM_COUNT);
  nr_def(p.data());
  p[0] = -3.0f;  // a noise level below the floor
  p[1] = -1.0f;  // 1 - [1] = 2, clamped to 0.99
  p[18] = 0.0f;  // a highlight ramp of no width
  vlnr::nr_tuning t;
  vlnr::calcParams(p.data(), &t);
  EXPECT_FLOAT_EQ(t.NRsimilarityRolloff, 1.5f * 0.00001f);
  EXPECT_FLOAT_EQ(t.highnoiseLevelReduce, 0.99f);
  EXPECT_TRUE(std::isfinite(t.highlightNRslope));
  EXPECT_TRUE(std::isfinite(t.highlightNRintercept));
  p[1] = 1.5f;
  vlnr::calcParams(p.data(), &t);
  EXPECT_FLOAT_EQ(t.highnoiseLevelReduce, 0.0f);
}

struct GridCase {
  int w, h, base, threads, padding, overlap;
  int nX, nY, uX, uY, lX, lY, extW, extH;
};

TEST(NrTileGrid, KnownGrids) {
  const GridCase cases[] = {
      // The documented example: an extra column with several threads, none with one.
      {1200, 800, 512, 2, 8, 32, 3, 1, 405, 512, 469, 816, 1216, 816},
      {1200, 800, 512, 1, 8, 32, 2, 1, 512, 512, 728, 816, 1216, 816},
      // Smaller than a tile: one tile of the padded size.
      {100, 50, 512, 8, 8, 32, 1, 1, 116, 66, 116, 66, 116, 66},
      {6000, 4000, 2048, 8, 8, 32, 3, 1, 2005, 2048, 2069, 4016, 6016, 4016},
      {6000, 4000, 2048, 1, 8, 32, 2, 1, 2048, 2048, 3992, 4016, 6016, 4016},
      {6000, 4000, 512, 8, 8, 32, 12, 8, 501, 502, 565, 566, 6016, 4016},
      // Remainders too small for an extra tile: the same grid for any thread count.
      {270, 200, 64, 2, 8, 32, 4, 3, 64, 64, 128, 128, 286, 216},
      {270, 200, 64, 1, 8, 32, 4, 3, 64, 64, 128, 128, 286, 216},
      // The tiled smoothing's own padding and overlap.
      {1000, 600, 256, 4, 0, 10, 4, 3, 250, 200, 270, 220, 1000, 600},
      // Nothing to tile.
      {0, 10, 512, 1, 8, 32, 0, 0, 0, 0, 0, 0, 0, 0},
      {10, 10, 0, 1, 8, 32, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const GridCase &c : cases) {
    int o[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    getDenoiseTileInfo(c.w, c.h, c.base, c.threads, c.padding, c.overlap, &o[0], &o[1], &o[2],
                       &o[3], &o[4], &o[5], &o[6], &o[7]);
    const int want[8] = {c.nX, c.nY, c.uX, c.uY, c.lX, c.lY, c.extW, c.extH};
    for (int i = 0; i < 8; i++)
      EXPECT_EQ(o[i], want[i]) << c.w << "x" << c.h << " base " << c.base << " threads "
                               << c.threads << " output " << i;
  }
}

TEST(NrTileGrid, TilesCoverTheImageOnceAndStayInside) {
  // The last tile absorbs the remainder: 1200 wide gives cores of 405, 405, 390 with threads and
  // 512, 688 without.
  struct Axis {
    int n, unit, orig;
    std::vector<int> cores;
  } axes[] = {{3, 405, 1200, {405, 405, 390}}, {2, 512, 1200, {512, 688}}, {1, 116, 100, {100}}};
  for (const Axis &a : axes) {
    int covered = 0;
    for (int i = 0; i < a.n; i++) {
      vlnr::TileSpan s = vlnr::TileSpanOf(a.n, i, a.unit, a.orig);
      EXPECT_EQ(s.core0, covered);
      EXPECT_EQ(s.core1 - s.core0, a.cores[i]);
      EXPECT_GE(s.src0, 0);
      EXPECT_LE(s.src1, a.orig);
      // The core sits where the padding and overlap put it, and at least 8 pixels inside.
      EXPECT_EQ(s.coreInTile - s.padBefore, s.core0 - s.src0);
      EXPECT_GE(s.coreInTile, 8);
      EXPECT_LE(s.coreInTile + (s.core1 - s.core0), s.size - 8);
      covered = s.core1;
    }
    EXPECT_EQ(covered, a.orig);
  }
  vlnr::TileSpan one = vlnr::TileSpanOf(1, 0, 116, 100);
  EXPECT_EQ(one.size, 116);  // the image centred in a border of 8
  EXPECT_EQ(one.coreInTile, 8);
}

TEST(NrTileGrid, PyramidLength) {
  EXPECT_EQ(vlnr::len_pyram(3, 9, 7), 63u + 20u + 6u + 2u);
  EXPECT_EQ(vlnr::len_pyram(3, 116, 66), 7656u + 1914u + 493u + 135u);
  EXPECT_EQ(vlnr::len_pyram(0, 5, 5), 25u);
  EXPECT_EQ(vlnr::len_pyram(3, 1, 1), 4u);
}

TEST(NrMem4Denoise, KnownSizes) {
  struct {
    int w, h, base, threads;
    size_t bytes;
  } cases[] = {
      {100, 50, 512, 1, 428496},
      {100, 50, 512, 0, 428496},  // thread counts are clamped to 1..32
      {1200, 800, 512, 2, 42786144},
      {1200, 800, 512, 1, 33192432},
      // 24 megapixels on 8 threads with 2048 tiles: 3.7 GB, beyond any int.
      {6000, 4000, 2048, 8, 3714542976ull},
      {6000, 4000, 512, 8, 143015808},
      {6000, 4000, 512, 32, 572063232},
      {6000, 4000, 512, 100, 572063232},
      // Refused sizes.
      {0, 50, 512, 1, 0},
      {100, -1, 512, 1, 0},
      {100, 50, 63, 1, 0},
      {(1 << 24) + 1, 50, 512, 1, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mem4denoise(c.w, c.h, c.base, c.threads), c.bytes)
        << c.w << "x" << c.h << " base " << c.base << " threads " << c.threads;
  EXPECT_GT(mem4denoise(6000, 4000, 2048, 8), (size_t)INT_MAX);
}

}  // namespace
