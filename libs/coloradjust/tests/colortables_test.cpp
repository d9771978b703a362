// Per-colour settings detection, per-hue tables and HSV conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cainternal.h"

namespace {

// Zero in every slot is the neutral setting, so a test changes only the slots it is about.
std::vector<float> Block() { return std::vector<float>(60, 0.0f); }

// The initial -9 is not a code getColorAdjustmentLUTs returns, so it cannot pass for a real
// result.
struct Tables {
  std::vector<float> lut = std::vector<float>(3 * 4096);
  std::vector<float> curve = std::vector<float>(4096);
  int result = -9;
};

// The table size must equal ca::kLutSize, because ApplyTables indexes with that constant. The
// method only selects the global outputs, which are dropped here.
Tables Build(std::vector<float> p, int method = 2) {
  Tables t;
  float gs, gt, gb;
  t.result = getColorAdjustmentLUTs(method, p.data(), 4096, 8, &gs, &gt, &gb, t.lut.data(), t.curve.data());
  return t;
}

// Colour of hue h (degrees), saturation s, value v.
void FromHsv(float h, float s, float v, float rgb[3]) {
  // Inverse of rgb2hsv_norm, except that h is in degrees and must already lie in 0..360. Hue 15 at
  // full saturation and value gives c = 1, x = 0.25, m = 0, hence (1, 0.25, 0).
  const float c = v * s;
  const float x = c * (1 - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1));
  const float m = v - c;
  float r = 0, g = 0, b = 0;
  if (h < 60) { r = c; g = x; }
  else if (h < 120) { r = x; g = c; }
  else if (h < 180) { g = c; b = x; }
  else if (h < 240) { g = x; b = c; }
  else if (h < 300) { r = x; b = c; }
  else { r = c; b = x; }
  rgb[0] = r + m; rgb[1] = g + m; rgb[2] = b + m;
}

TEST(Rgb2HsvNorm, KnownColours) {
  // The cases reach each branch for the largest channel, the wrap of a negative hue (magenta) and
  // the zero divisions of grey and black.
  struct Case { float rgb[3]; float hsv[3]; } cases[] = {
      {{1, 0, 0}, {0, 1, 1}},          {{0, 1, 0}, {1.0f / 3, 1, 1}},  {{0, 0, 1}, {2.0f / 3, 1, 1}},
      {{1, 1, 0}, {1.0f / 6, 1, 1}},   {{1, 0, 1}, {5.0f / 6, 1, 1}},  {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
      {{0, 0, 0}, {0, 0, 0}},          {{0.8f, 0.4f, 0.2f}, {1.0f / 18, 0.75f, 0.8f}},
  };
  for (auto &c : cases) {
    float hsv[3];
    EXPECT_EQ(rgb2hsv_norm(c.rgb, hsv), 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(hsv[k], c.hsv[k], 1e-6) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
  }
}

TEST(HasColorParam, ClassifiesBlocks) {
  auto p = Block();
  EXPECT_EQ(has_color_param(2, p.data()), 0);
  EXPECT_EQ(has_color_param(2, nullptr), 0);
  // These are the first and last slots of the three per-colour runs, so an off-by-one in a range
  // would show. The value is negative to check that sign does not matter.
  for (int slot : {21, 28, 31, 38, 41, 48}) {
    auto q = Block();
    q[slot] = -3.0f;
    EXPECT_EQ(has_color_param(1, q.data()), 2) << slot;
  }
  auto g = Block();
  g[13] = 4.0f;  // method 2's saturation: a global colour setting
  EXPECT_EQ(has_color_param(2, g.data()), 1);
  EXPECT_EQ(has_color_param(1, g.data()), 0);  // [13] is not a colour slot of method 1
  // NaN counts as unset in AnyNonZero, and slot 51 is not among those read, so the block stays
  // neutral.
  auto n = Block();
  n[25] = NAN;
  n[51] = 50.0f;  // blending is not a colour adjustment
  EXPECT_EQ(has_color_param(3, n.data()), 0);
}

TEST(ColorAdjustmentLuts, NeutralTablesReproduceEveryColour) {
  Tables t = Build(Block());
  EXPECT_EQ(t.result, 0);
  for (float c : t.curve) ASSERT_EQ(c, 0.5f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int k = 0; k < 20000; ++k) {
    float rgb[3] = {u(rng), u(rng), u(rng)};
    float out[3] = {rgb[0], rgb[1], rgb[2]};
    ca::ApplyTables(t.lut.data(), t.curve.data(), 0, out);
    // The error comes from hue quantisation and scales with the channel spread. A table entry is
    // at most half a step from the true hue, about 0.5 * 6 / 4095 = 0.0007 of the span, which fits
    // within 1e-3; a grey has no span and must match almost exactly.
    const float span = std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(out[c], rgb[c], 1e-3f * span + 1e-6f);
  }
}

TEST(ColorAdjustmentLuts, SaturationActsOnItsOwnColour) {
  auto p = Block();
  // -100 becomes -1 in the table builder, so the spread factor near hue 0 is 0 and all three
  // positions collapse to one value.
  p[21] = -100.0f;  // red to grey
  Tables t = Build(p);
  EXPECT_EQ(t.result, 0);
  float red[3] = {0.9f, 0.1f, 0.1f};
  ca::ApplyTables(t.lut.data(), t.curve.data(), 0, red);
  EXPECT_NEAR(red[0], red[1], 1e-3);
  EXPECT_NEAR(red[1], red[2], 1e-3);
  float blue[3] = {0.1f, 0.2f, 0.9f};  // hue 232 degrees: far from red
  float before[3] = {blue[0], blue[1], blue[2]};
  ca::ApplyTables(t.lut.data(), t.curve.data(), 0, blue);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(blue[c], before[c], 2e-3);

  // Between two centres the setting fades: orange (30 degrees) is untouched, hue 15 halfway.
  float half[3], orange[3];
  FromHsv(15.0f, 1.0f, 1.0f, half);
  FromHsv(30.0f, 1.0f, 1.0f, orange);
  float o2[3] = {orange[0], orange[1], orange[2]};
  ca::ApplyTables(t.lut.data(), t.curve.data(), 0, o2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(o2[c], orange[c], 2e-3);
  float h2[3] = {half[0], half[1], half[2]};
  ca::ApplyTables(t.lut.data(), t.curve.data(), 0, h2);
  float hsv[3];
  rgb2hsv_norm(h2, hsv);
  // At hue 15 the setting is about -0.5, so the positions (1, 0.25, 0) move halfway to their
  // luminance 0.39, giving about (0.70, 0.32, 0.20) and a saturation near 0.72. The wide bounds
  // only demand a partial effect.
  EXPECT_GT(hsv[1], 0.3);
  EXPECT_LT(hsv[1], 0.9);
}

TEST(ColorAdjustmentLuts, WarmthTurnsHueTowardsItsPole) {
  // In the second row the faded setting at hue 10 is about 0.74, a turn of 22 degrees, which is
  // capped at the 20 left to the pole. In the last row, half of 30 degrees is added because the
  // shorter way from 240 to 30 runs upwards.
  struct Case { int slot; float value; float hueIn; float hueOut; } cases[] = {
      {31, 100.0f, 0.0f, 30.0f},     // red warmer: towards orange, the pole itself
      {31, 100.0f, 10.0f, 30.0f},    // never past the pole
      {34, 100.0f, 120.0f, 90.0f},   // green warmer: towards yellow
      {34, -100.0f, 120.0f, 150.0f}, // green cooler: towards azure
      {36, 50.0f, 240.0f, 255.0f},   // blue warmer by half: 15 degrees towards purple
  };
  for (auto &c : cases) {
    auto p = Block();
    p[c.slot] = c.value;
    Tables t = Build(p);
    float rgb[3];
    FromHsv(c.hueIn, 1.0f, 0.8f, rgb);
    ca::ApplyTables(t.lut.data(), t.curve.data(), 0, rgb);
    float hsv[3];
    rgb2hsv_norm(rgb, hsv);
    float got = hsv[0] * 360.0f;
    EXPECT_NEAR(got, c.hueOut, 1.0) << c.slot << " " << c.hueIn;
    // A turned pure hue still has positions reaching from 0 to 1, so the largest channel is
    // unchanged.
    EXPECT_NEAR(hsv[2], 0.8, 1e-3);  // warmth keeps the value
  }
}

TEST(ColorAdjustmentLuts, BrightnessSparesGreys) {
  auto p = Block();
  // Slot 44 is the fourth brightness slot, whose centre is 120 degrees.
  p[44] = 100.0f;  // green brighter
  Tables t = Build(p);
  EXPECT_EQ(t.result, 1);
  float green[3] = {0.1f, 0.5f, 0.1f};
  ca::ApplyTables(t.lut.data(), t.curve.data(), 1, green);
  // Saturation 0.8 of a factor 1.5: value x (1 + 0.5 * 0.8).
  EXPECT_NEAR(green[1], 0.5 * 1.4, 2e-3);
  // With equal channels cMin / cMax is 1, so the factor is 1 whatever the curve holds at hue 0,
  // the index greys share.
  float grey[3] = {0.4f, 0.4f, 0.4f};
  ca::ApplyTables(t.lut.data(), t.curve.data(), 1, grey);
  for (float v : grey) EXPECT_NEAR(v, 0.4f, 1e-6);
}

TEST(ColorAdjustmentLuts, BadArgumentsAndGlobalOutputs) {
  auto p = Block();
  p[13] = 3.0f;
  p[12] = -2.0f;
  // Method 2 takes its brightness from slot 0, unlike the other methods, which use slot 8.
  p[0] = 1.5f;
  std::vector<float> lut(3 * 4096), curve(4096);
  float gs = 0, gt = 0, gb = 0;
  // The result is 0 although global settings are present, since only per-colour brightness counts.
  EXPECT_EQ(getColorAdjustmentLUTs(2, p.data(), 4096, 8, &gs, &gt, &gb, lut.data(), curve.data()), 0);
  EXPECT_EQ(gs, 3.0f);
  EXPECT_EQ(gt, -2.0f);
  EXPECT_EQ(gb, 1.5f);
  // Each call below breaks one argument. The null global outputs are allowed, so they are not what
  // causes the -1.
  EXPECT_EQ(getColorAdjustmentLUTs(2, p.data(), 4096, 7, nullptr, nullptr, nullptr, lut.data(), curve.data()), -1);
  EXPECT_EQ(getColorAdjustmentLUTs(2, p.data(), 1, 8, nullptr, nullptr, nullptr, lut.data(), curve.data()), -1);
  EXPECT_EQ(getColorAdjustmentLUTs(2, nullptr, 4096, 8, nullptr, nullptr, nullptr, lut.data(), curve.data()), -1);
  EXPECT_EQ(getColorAdjustmentLUTs(2, p.data(), 4096, 8, nullptr, nullptr, nullptr, nullptr, curve.data()), -1);
}

}  // namespace
