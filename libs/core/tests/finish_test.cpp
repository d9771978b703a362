// Finishing touch: H,S,L bytes of an image and the one-pass saturation, sharpening and output
// table adjustment, on small fixtures and on a real photograph.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "finish_internal.h"
#include "scratch_internal.h"
#include "testdata.h"
#include "testjpeg.h"
#include "vantelo-core.h"

// Runs get_hsl and post_adj on tiny hand-made images and decoded photographs, and checks samples,
// return codes and trace lines. Tests fill in a Finish, whose Hsl produces the H,S,L bytes that
// Adjust can take; a null buffer leaves post_adj to compute its own. Repeating a call with other
// thread counts and comparing bytes shows that the split into bands has no effect on the result.
// The later tests swap in a failing scratch allocator or thread starter through global hooks and
// counters, so those must be reset before a call and the hooks taken out after it.
void vl_set_thread_starter(int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *));

namespace {

// Entry i holds i, so the output table changes nothing and a test sees the effect of saturation or
// sharpening alone.
std::vector<unsigned short> IdentityLut() {
  std::vector<unsigned short> lut(65536);
  for (int i = 0; i < 65536; ++i) lut[i] = static_cast<unsigned short>(i);
  return lut;
}

// A finishing-touch call with its diagnostic lines captured (they are returned).
struct Finish {
  // rowStride counts samples, not bytes, so a 16-bit image uses the same w * 3 as an 8-bit one.
  // The default of 0 is shorter than a row, so a test has to set it along with the size.
  int nbProc = 1, width = 0, height = 0, spp = 3, isBGR = 1, rowStride = 0, bps = 8;
  std::vector<unsigned short> contrast = IdentityLut();
  // One entry per degree of hue; 0 leaves the saturation at that degree as it is.
  std::vector<float> saturation = std::vector<float>(360, 0.0f);
  // Amount, radius and threshold, in that order. Amount 0 switches sharpening off, so a default
  // Finish leaves the image unchanged.
  float sharpen[3] = {0.0f, 1.0f, 4.0f};

  // GoogleTest allows one stderr capture at a time, so this must not be called while another
  // capture is open, and nothing may return between the start of the capture and its end.
  int Hsl(const void *image, unsigned char *hsl, std::string *log = nullptr) const {
    testing::internal::CaptureStderr();
    const int rc = get_hsl(nbProc, width, height, spp, isBGR, rowStride, bps, image, hsl);
    const std::string text = testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return rc;
  }
  // The image is changed in place, so callers pass a copy when they need the original for
  // comparison. The same capture rule holds as for Hsl.
  int Adjust(unsigned char *hsl, void *image, std::string *log = nullptr) const {
    testing::internal::CaptureStderr();
    const int rc = post_adj(nbProc, width, height, spp, isBGR, rowStride, bps, contrast.data(), saturation.data(),
                            sharpen, hsl, image);
    const std::string text = testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return rc;
  }
};

// The trailing space in the searched names matters: "post_adj " does not match a "post_adj_orig "
// line, so the two kinds of trace line are counted apart.
int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A real photograph as packed 8-bit RGB, or an empty vector when the data folder is missing.
std::vector<unsigned char> Photo(const std::string &rel, int *w, int *h) {
  std::vector<unsigned char> rgb;
  // Clearing after a failed decode drops whatever may have been written, so callers need to test
  // only for an empty vector.
  if (!vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(rel), w, h, &rgb)) rgb.clear();
  return rgb;
}

// Multiplying by 257 maps 0..255 exactly onto 0..65535 and repeats the byte in both halves: 100
// becomes 25700, or 0x6464, and its high byte is still 100.
std::vector<uint16_t> To16(const std::vector<unsigned char> &v) {
  std::vector<uint16_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<uint16_t>(v[i] * 257);
  return out;
}

// The expected bytes are the 0..1 values times 255, truncated: blue has hue 2/3, giving 170;
// yellow has 1/6, giving 42.5 and so 42; lightness one half gives 127.5 and so 127.
TEST(GetHsl, KnownPixelsAndSamplePositions) {
  struct Case {
    const char *what;
    int spp, isBGR, bps;
    std::vector<int> samples;
    unsigned char h, s, l;
  } cases[] = {
      {"red, RGB", 3, 0, 8, {255, 0, 0}, 0, 255, 127},
      {"red, BGR", 3, 1, 8, {0, 0, 255}, 0, 255, 127},
      {"blue, RGB", 3, 0, 8, {0, 0, 255}, 170, 255, 127},
      {"green, 16-bit", 3, 0, 16, {0, 65535, 0}, 85, 255, 127},
      {"grey, 16-bit", 3, 1, 16, {32768, 32768, 32768}, 0, 0, 127},
      {"white", 3, 0, 8, {255, 255, 255}, 0, 0, 255},
      // Four samples in BGR order: blue 0, green 1, red 3; sample 2 is not a colour.
      {"blue, 4 samples", 4, 1, 8, {255, 0, 200, 0}, 170, 255, 127},
      {"yellow-ish, 4 samples", 4, 1, 8, {0, 255, 90, 255}, 42, 255, 127},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both vectors are filled from the same list, but only the one that matches the depth is
    // handed over. In the 16-bit cases the 8-bit copy has lost its high bytes and is not used.
    std::vector<unsigned char> img8(c.samples.begin(), c.samples.end());
    std::vector<uint16_t> img16(c.samples.begin(), c.samples.end());
    const void *img = c.bps == 8 ? static_cast<const void *>(img8.data()) : img16.data();
    Finish f;
    f.width = 1;
    f.height = 1;
    f.spp = c.spp;
    f.isBGR = c.isBGR;
    f.rowStride = c.spp;
    f.bps = c.bps;
    // No case expects a 9, so a byte that was never written shows up as a mismatch.
    unsigned char hsl[3] = {9, 9, 9};
    std::string log;
    ASSERT_EQ(f.Hsl(img, hsl, &log), 1);
    EXPECT_EQ(hsl[0], c.h);
    EXPECT_EQ(hsl[1], c.s);
    EXPECT_EQ(hsl[2], c.l);
    EXPECT_EQ(log, "get_hsl 1 x 1  row: " + std::to_string(c.spp) + "  bps: " + std::to_string(c.bps) + "\n");
  }
}

TEST(GetHsl, BandsAndStridesGiveTheSameBytes) {
  int w = 0, h = 0;
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers2.jpg");
  const std::vector<unsigned char> photo = Photo("brackets/merianos/Flowers/Flowers2.jpg", &w, &h);
  ASSERT_FALSE(photo.empty());
  // The photo in rows padded to a longer stride.
  const int stride = w * 3 + 7;
  // The filler differs from the photo's packed rows, so a band that starts at the wrong offset, or
  // takes w * 3 for the stride, would read shifted samples and miss the reference.
  std::vector<unsigned char> padded(static_cast<size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y) std::memcpy(&padded[static_cast<size_t>(y) * stride], &photo[static_cast<size_t>(y) * w * 3], w * 3);
  Finish f;
  f.width = w;
  f.height = h;
  f.rowStride = w * 3;
  std::vector<unsigned char> ref(static_cast<size_t>(w) * h * 3);
  ASSERT_EQ(f.Hsl(photo.data(), ref.data()), h);
  for (int n : {2, 3, 8, 32, 100, 0, -4}) {
    SCOPED_TRACE(n);
    f.nbProc = n;
    f.rowStride = stride;
    std::vector<unsigned char> got(ref.size(), 1);
    std::string log;
    ASSERT_EQ(f.Hsl(padded.data(), got.data(), &log), h);  // the rows of the whole image
    EXPECT_EQ(got, ref);
    // Each band writes one trace line, which makes the line count the band count. It is held to
    // 1..32: 100 threads give 32 lines, while 0 and -4 give one.
    EXPECT_EQ(Count(log, "get_hsl "), std::max(1, std::min(n, 32)));
  }
}

TEST(GetHsl, BadArguments) {
  // The braces set only hsl[0] to 7 and the other elements to 0, which is why the check below
  // looks at element 0.
  unsigned char img[12] = {0}, hsl[12] = {7};
  struct Case {
    int w, h, spp, stride, bps;
    const void *image;
    unsigned char *out;
    // Null pointers, empty sizes and a stride below w * spp (5 against 2 * 3 = 6) give -1; an
    // unsupported depth gives 0.
    int expected;
  } cases[] = {
      {2, 2, 3, 6, 8, nullptr, hsl, -1},   {2, 2, 3, 6, 8, img, nullptr, -1}, {0, 2, 3, 6, 8, img, hsl, -1},
      {2, -1, 3, 6, 8, img, hsl, -1},      {2, 2, 0, 6, 8, img, hsl, -1},     {2, 2, 3, 5, 8, img, hsl, -1},
      {2, 2, 3, 6, 12, img, hsl, 0},       {2, 2, 3, 6, 32, img, hsl, 0},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_hsl(4, c.w, c.h, c.spp, 0, c.stride, c.bps, c.image, c.out), c.expected);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(hsl[0], 7);  // nothing written
  }
}

// A grey 8-bit image of value `base` with a brighter square; sharpening acts around its edges.
struct Spot {
  // These must stay declared before the vectors: members are initialised in declaration order, and
  // the constructor sizes img and hsl from w * h.
  int w = 12, h = 12;
  std::vector<unsigned char> img;
  std::vector<unsigned char> hsl;
  std::vector<unsigned char> blurred;  // what the pass compares lightness with
  // Paints a 2 x 2 square at rows and columns 5 and 6, takes the lightness bytes from get_hsl and
  // blurs that plane. The order matters, since the blur reads what get_hsl wrote.
  Spot(int base, int spot, float radius) : img(w * h * 3, static_cast<unsigned char>(base)), hsl(w * h * 3) {
    for (int y = 5; y < 7; ++y)
      for (int x = 5; x < 7; ++x) std::memset(&img[(y * w + x) * 3], spot, 3);
    testing::internal::CaptureStderr();
    get_hsl(1, w, h, 3, 1, w * 3, 8, img.data(), hsl.data());
    std::vector<unsigned char> light(w * h);
    for (int i = 0; i < w * h; ++i) light[i] = hsl[3 * i + 2];
    blurred.resize(w * h);
    // The first argument is twice the radius, truncated: radius 1.0 gives 2 and radius 1.5 gives
    // 3.
    vl_downtower(static_cast<int>(2.0 * radius), w, h, 1, 8, 0, light.data(), blurred.data());
    testing::internal::GetCapturedStderr();
  }
  // Signed: positive where a pixel is lighter than its blurred surroundings, so sharpening pushes
  // it further in the same direction.
  int Diff(int i) const { return hsl[3 * i + 2] - blurred[i]; }
};

TEST(PostAdj, ThresholdIsStrictAndNeighboursKeepTheirSamples) {
  Spot s(100, 160, 1.0f);
  // Index 65, the upper left pixel of the square.
  const int centre = 5 * s.w + 5;
  const int d = std::abs(s.Diff(centre));
  ASSERT_GT(d, 2);
  // The same pixel is tried with a threshold equal to its difference, where it must stay, and one
  // below, where it must change.
  for (int threshold : {d, d - 1}) {
    SCOPED_TRACE(threshold);
    Finish f;
    f.width = s.w;
    f.height = s.h;
    f.rowStride = s.w * 3;
    f.sharpen[0] = 1.5f;
    f.sharpen[1] = 1.0f;
    // The fraction .7 tells truncation from rounding: if d - 1 + 0.7 were rounded, the threshold
    // would become d and the centre pixel would stay unchanged in the second round.
    f.sharpen[2] = static_cast<float>(threshold) + 0.7f;  // truncated to an int
    std::vector<unsigned char> out = s.img;
    ASSERT_EQ(f.Adjust(s.hsl.data(), out.data()), s.h);
    int changed = 0;
    for (int i = 0; i < s.w * s.h; ++i) {
      const bool sharpened = std::abs(s.Diff(i)) > threshold;
      const unsigned char *p = &out[3 * i], *q = &s.img[3 * i];
      if (!sharpened) {
        // Not sharpened: its own samples, even right beside a sharpened pixel.
        EXPECT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << i;
        continue;
      }
      ++changed;
      // Grey stays grey: red = green = blue = the new lightness.
      float nl = static_cast<float>(s.Diff(i)) * 1.5f + s.blurred[i];
      // With lightness 160 over a blurred 130, the difference 30 gives 30 * 1.5 + 130 = 175.
      // Results outside 0..255 are cut here.
      nl = std::min(255.0f, std::max(0.0f, nl));
      // The small factor is 1/255 in single precision. Scaling down and up again can land just
      // under a whole number, and truncation then loses one, so the expectation repeats the same
      // float steps instead of using nl directly.
      const int expected = static_cast<int>(nl * 0.003921569f * 255.0f);
      EXPECT_EQ(p[0], expected) << i;
      EXPECT_EQ(p[1], expected) << i;
      EXPECT_EQ(p[2], expected) << i;
    }
    if (threshold == d) {
      EXPECT_EQ(out[3 * centre], s.img[3 * centre]);  // a difference equal to the threshold
    } else {
      EXPECT_GT(out[3 * centre], s.img[3 * centre]);  // one above it
      EXPECT_GT(changed, 0);
    }
  }
}

TEST(PostAdj, SharpenedLightnessIsHeldToTheByteRange) {
  for (int spot : {250, 5}) {
    Spot s(128, spot, 1.0f);
    Finish f;
    f.width = s.w;
    f.height = s.h;
    f.rowStride = s.w * 3;
    // At this amount a difference of only 6 moves the lightness by 300, past either end of the
    // byte range: the light square must stop at 255 and the dark one at 0.
    f.sharpen[0] = 50.0f;
    f.sharpen[2] = 0.0f;
    std::vector<unsigned char> out = s.img;
    ASSERT_EQ(f.Adjust(s.hsl.data(), out.data()), s.h);
    const unsigned char want = spot > 128 ? 255 : 0;
    EXPECT_EQ(out[3 * (5 * s.w + 5)], want);
  }
}

TEST(PostAdj, OutputTableWithoutOtherChanges) {
  // Amount 0 and no saturation change: every sample goes through the table. 8-bit samples take
  // the high byte of entry 256 v.
  std::vector<unsigned short> invert(65536);
  // For the 8-bit sample 100, entry 25600 holds 39935, whose high byte is 155, the same as 255 -
  // 100.
  for (int i = 0; i < 65536; ++i) invert[i] = static_cast<unsigned short>(65535 - i);
  std::vector<unsigned char> img8 = {0, 1, 2, 100, 127, 128, 254, 255, 7, 9, 11, 13};
  std::vector<uint16_t> img16 = {0, 1, 2, 1000, 32767, 32768, 65534, 65535, 70, 90, 110, 130};
  for (int bps : {8, 16}) {
    for (bool identity : {true, false}) {
      Finish f;
      f.width = 2;
      f.height = 2;
      f.rowStride = 6;
      f.bps = bps;
      f.sharpen[0] = 0.0f;
      f.sharpen[1] = -1.0f;  // not read when sharpening is off
      if (!identity) f.contrast = invert;
      std::vector<unsigned char> o8 = img8;
      std::vector<uint16_t> o16 = img16;
      void *img = bps == 8 ? static_cast<void *>(o8.data()) : o16.data();
      EXPECT_EQ(f.Adjust(nullptr, img), 2);
      for (size_t i = 0; i < 12; ++i) {
        if (bps == 8)
          EXPECT_EQ(o8[i], identity ? img8[i] : 255 - img8[i]);
        else
          EXPECT_EQ(o16[i], identity ? img16[i] : 65535 - img16[i]);
      }
    }
  }
}

// The expected degrees agree with 359 * byte / 255 rounded to nearest: byte 2 gives 2.82 and so 3,
// byte 200 gives 281.57 and so 282, byte 255 gives 359. No byte lands on 2 or 181, so those cases
// change nothing.
TEST(PostAdj, HueBytesReadTheirDegree) {
  // A caller-made H,S,L buffer: pixel k has hue byte hues[k]; a saturation change at one degree
  // rebuilds exactly the pixels whose hue byte maps there.
  const int hues[] = {0, 1, 2, 127, 128, 200, 254, 255};
  const int n = 8;
  struct Case {
    int degree;
    std::vector<int> changed;  // pixel indices
  } cases[] = {{0, {0}}, {1, {1}}, {3, {2}}, {179, {3}}, {180, {4}}, {282, {5}}, {358, {6}}, {359, {7}}, {2, {}}, {181, {}}};
  std::vector<unsigned char> hsl(n * 3);
  for (int k = 0; k < n; ++k) {
    hsl[3 * k] = static_cast<unsigned char>(hues[k]);
    hsl[3 * k + 1] = 100;
    hsl[3 * k + 2] = 120;
  }
  // The image deliberately disagrees with the H,S,L buffer. A rebuilt pixel takes its colour from
  // the buffer, with some saturation, so its three samples cannot all be 77.
  const std::vector<unsigned char> img(n * 3, 77);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.degree);
    Finish f;
    f.width = n;
    f.height = 1;
    f.rowStride = n * 3;
    f.saturation[c.degree] = 0.5f;
    std::vector<unsigned char> out = img;
    ASSERT_EQ(f.Adjust(hsl.data(), out.data()), 1);
    for (int k = 0; k < n; ++k) {
      const bool want = std::find(c.changed.begin(), c.changed.end(), k) != c.changed.end();
      const bool got = !(out[3 * k] == 77 && out[3 * k + 1] == 77 && out[3 * k + 2] == 77);
      EXPECT_EQ(got, want) << "pixel " << k;
    }
  }
}

TEST(PostAdj, SaturationChangeOnAPhotograph) {
  VANTELO_REQUIRE_DATA("brackets/merianos/Flowers/Flowers2.jpg");
  int w = 0, h = 0;
  const std::vector<unsigned char> photo = Photo("brackets/merianos/Flowers/Flowers2.jpg", &w, &h);
  ASSERT_FALSE(photo.empty());
  Finish f;
  f.width = w;
  f.height = h;
  f.rowStride = w * 3;
  f.nbProc = 4;
  std::vector<unsigned char> hsl(photo.size());
  ASSERT_EQ(f.Hsl(photo.data(), hsl.data()), h);
  // Runs get_hsl again on the given image and averages every third byte from index 1, the
  // saturation bytes. It borrows f, so size and stride must still describe that image.
  auto meanSat = [&](const std::vector<unsigned char> &img) {
    std::vector<unsigned char> m(img.size());
    f.Hsl(img.data(), m.data());
    double s = 0;
    for (size_t i = 1; i < m.size(); i += 3) s += m[i];
    return s / (m.size() / 3);
  };
  const double before = meanSat(photo);
  for (float t : {0.5f, -0.5f}) {
    std::fill(f.saturation.begin(), f.saturation.end(), t);
    // Each round starts from the untouched photo, which is also what hsl was computed from;
    // reusing the previous output would pair the buffer with the wrong image.
    std::vector<unsigned char> out = photo;
    ASSERT_EQ(f.Adjust(hsl.data(), out.data()), h);
    const double after = meanSat(out);
    if (t > 0)
      EXPECT_GT(after, before * 1.2);
    else
      EXPECT_LT(after, before * 0.7);
  }
}

TEST(PostAdj, SharpeningAndContrastOnAPhotograph) {
  VANTELO_REQUIRE_DATA("brackets/merianos/OldHouse/OldHouse2.jpg");
  int w = 0, h = 0;
  const std::vector<unsigned char> photo = Photo("brackets/merianos/OldHouse/OldHouse2.jpg", &w, &h);
  ASSERT_FALSE(photo.empty());
  // Mean difference between horizontal neighbours (local contrast) and spread of the samples.
  auto edges = [&](const std::vector<unsigned char> &img) {
    double s = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 1; x < w; ++x) s += std::abs(img[(y * w + x) * 3 + 1] - img[(y * w + x - 1) * 3 + 1]);
    // A row of w pixels has w - 1 neighbouring pairs. The differences use the middle sample of
    // each pixel, which is green.
    return s / (static_cast<double>(w - 1) * h);
  };
  auto spread = [](const std::vector<unsigned char> &img) {
    double s = 0, s2 = 0;
    for (unsigned char v : img) {
      s += v;
      s2 += static_cast<double>(v) * v;
    }
    const double m = s / img.size();
    // Standard deviation over the samples of all three colours together: the root of the mean
    // square less the squared mean.
    return std::sqrt(s2 / img.size() - m * m);
  };
  Finish f;
  f.width = w;
  f.height = h;
  f.rowStride = w * 3;
  f.nbProc = 4;
  f.sharpen[0] = 2.0f;
  f.sharpen[1] = 1.0f;
  f.sharpen[2] = 2.0f;
  std::vector<unsigned char> sharp = photo;
  ASSERT_EQ(f.Adjust(nullptr, sharp.data()), h);
  EXPECT_GT(edges(sharp), edges(photo) * 1.2);
  // Sharpening should raise differences between neighbours while leaving the overall spread within
  // a tenth of what it was.
  EXPECT_NEAR(spread(sharp), spread(photo), spread(photo) * 0.1);

  // An S-shaped contrast curve widens the spread of the samples.
  const float contrast[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  std::vector<int> curve(65536);
  ASSERT_EQ(get_contrast_lut(contrast, curve.data()), 0);
  // get_contrast_lut writes ints but post_adj takes 16-bit entries. The curve stays within
  // 0..65535, so the cast loses nothing.
  for (int i = 0; i < 65536; ++i) f.contrast[i] = static_cast<unsigned short>(curve[i]);
  // With sharpening off, the wider spread can come only from the curve.
  f.sharpen[0] = 0.0f;
  std::vector<unsigned char> contrasty = photo;
  ASSERT_EQ(f.Adjust(nullptr, contrasty.data()), h);
  EXPECT_GT(spread(contrasty), spread(photo) * 1.1);
}

// Sharpening, a per-hue saturation change and a contrast curve on a real photograph, as 8-bit
// and 16-bit images, with and without a cached H,S,L buffer.
TEST(PostAdj, BandsGiveIdenticalBytes) {
  VANTELO_REQUIRE_DATA("brackets/merianos/SeaRock/SeaRock2.jpg");
  int w = 0, h = 0;
  const std::vector<unsigned char> photo = Photo("brackets/merianos/SeaRock/SeaRock2.jpg", &w, &h);
  ASSERT_FALSE(photo.empty());
  const std::vector<uint16_t> photo16 = To16(photo);
  std::vector<int> curve(65536);
  const float contrast[4] = {0.3f, 0.2f, 0.4f, 0.1f};
  ASSERT_EQ(get_contrast_lut(contrast, curve.data()), 0);
  struct Setup {
    int bps, height;
    float radius;
    bool cached;
  } setups[] = {{8, h, 1.0f, true}, {16, h, 1.5f, true}, {8, h, 3.0f, false}, {16, h, 0.5f, false},
                // Few rows: tiles are cut at the first and last rows of the image.
                {8, 30, 3.0f, true}, {16, 24, 1.0f, false}};
  for (const Setup &s : setups) {
    SCOPED_TRACE(testing::Message() << s.bps << "-bit, " << s.height << " rows, radius " << s.radius
                                    << (s.cached ? ", cached" : ", no cache"));
    Finish f;
    f.width = w;
    f.height = s.height;
    f.rowStride = w * 3;
    f.bps = s.bps;
    for (int i = 0; i < 65536; ++i) f.contrast[i] = static_cast<unsigned short>(curve[i]);
    // Raises saturation for degrees 0 to 59, lowers it for 201 to 259 and leaves the rest, so a
    // photo can mix rebuilt and untouched hues.
    for (int d = 0; d < 360; ++d) f.saturation[d] = d < 60 ? 0.3f : (d > 200 && d < 260 ? -0.2f : 0.0f);
    f.sharpen[0] = 1.8f;
    f.sharpen[1] = s.radius;
    f.sharpen[2] = 3.0f;
    const void *src = s.bps == 8 ? static_cast<const void *>(photo.data()) : photo16.data();
    const size_t bytes = static_cast<size_t>(w) * s.height * 3 * (s.bps / 8);
    std::vector<unsigned char> hsl(static_cast<size_t>(w) * s.height * 3);
    ASSERT_EQ(f.Hsl(src, hsl.data()), s.height);
    std::vector<unsigned char> ref;
    // The single band has to come first, because the first result becomes the reference for the
    // others.
    for (int n : {1, 3, 8, 0, 64}) {
      SCOPED_TRACE(n);
      f.nbProc = n;
      std::vector<unsigned char> out(static_cast<const unsigned char *>(src),
                                     static_cast<const unsigned char *>(src) + bytes);
      std::string log;
      ASSERT_EQ(f.Adjust(s.cached ? hsl.data() : nullptr, out.data(), &log), s.height);
      const int bands = std::max(1, std::min(n, 32));
      // Bands of fewer than 3 rows are not made; the image is then done in one piece. For 30 rows,
      // 8 threads give 30 / 8 = 3 and so 8 bands, while 64 is cut to 32, 30 / 32 is 0 and one band
      // remains.
      EXPECT_EQ(Count(log, "post_adj_orig "), s.height / bands < 3 ? 1 : bands);
      if (ref.empty()) {
        ref = out;
        // Without this check, a pass that did nothing would satisfy the comparisons between thread
        // counts.
        EXPECT_NE(std::memcmp(out.data(), src, bytes), 0);
      } else {
        EXPECT_TRUE(out == ref) << "differs from the single band";
      }
    }
  }
}

TEST(PostAdj, BandPlan) {
  // 12 rows on 4 threads: 4 bands of 3 rows; 10 rows: 10 / 4 is below 3, one band.
  Finish f;
  f.width = 4;
  f.nbProc = 4;
  f.sharpen[0] = 1.0f;
  f.sharpen[1] = 0.5f;  // overlap m = 2
  for (int h : {12, 10}) {
    f.height = h;
    f.rowStride = 12;
    std::vector<unsigned char> img(12 * h, 50);
    std::string log;
    ASSERT_EQ(f.Adjust(nullptr, img.data(), &log), h);
    if (h == 10) {
      EXPECT_EQ(Count(log, "thread:"), 0);
      EXPECT_EQ(Count(log, "post_adj_orig 4 x 10 "), 1);
      continue;
    }
    // Band 0 covers rows 0..2 and has nothing above it, so its tile is 3 rows plus 2 below.
    EXPECT_NE(log.find("post_adj 4 x 12  thread: 0 -  rowInImage: 0  startRowInTile: 0  endRowInTile:  3  -  hTile: 5\n"),
              std::string::npos);
    // Band 1 covers rows 3..5. Two extra rows above make the tile start at image row 1 and the
    // band at tile row 2; with two more below, the tile has 7 rows.
    EXPECT_NE(log.find("post_adj 4 x 12  thread: 1 -  rowInImage: 1  startRowInTile: 2  endRowInTile:  5  -  hTile: 7\n"),
              std::string::npos);
    // The last band, rows 9..11, has no rows below it: 2 + 3 = 5.
    EXPECT_NE(log.find("post_adj 4 x 12  thread: 3 -  rowInImage: 7  startRowInTile: 2  endRowInTile:  5  -  hTile: 5\n"),
              std::string::npos);
  }
  // A wide overlap is cut at the image's edges.
  const PostAdjTile t = post_adj_tile(40, 3.0f, 1, 4);  // m = 7, rows 10..19
  EXPECT_EQ(t.rowInImage, 3);
  EXPECT_EQ(t.startRowInTile, 7);
  EXPECT_EQ(t.endRowInTile, 17);
  // 7 rows above, 10 of its own and 7 below.
  EXPECT_EQ(t.hTile, 24);
  const PostAdjTile u = post_adj_tile(12, 3.0f, 1, 4);  // rows 3..5, m = 7
  // 3 - 7 would be negative, so the tile starts at row 0 and only 3 rows lie above the band.
  // Below, the overlap is cut at row 11, which makes the tile the whole image.
  EXPECT_EQ(u.rowInImage, 0);
  EXPECT_EQ(u.startRowInTile, 3);
  EXPECT_EQ(u.endRowInTile, 6);
  EXPECT_EQ(u.hTile, 12);
}

TEST(PostAdj, SixteenBitTraceLines) {
  // Columns 10 and 30 of a 40-pixel row (40 / 2 = 20), rows 10, 22, 34 and 46 of a 48-row tile
  // (48 / 4 = 12).
  Finish f;
  f.width = 40;
  f.height = 48;
  f.rowStride = 120;
  f.bps = 16;
  std::vector<uint16_t> img(40 * 48 * 3, 30000);
  std::string log;
  ASSERT_EQ(f.Adjust(nullptr, img.data(), &log), 48);
  // Two columns times four rows is eight pixels, one line each; grey 30000 passes the identity
  // table unchanged.
  EXPECT_EQ(Count(log, "    final RGB:  30000 30000 30000\n"), 8);
  EXPECT_EQ(Count(log, "sharpened"), 0);
}

TEST(PostAdj, BadArguments) {
  std::vector<unsigned char> img(4 * 4 * 3, 9), hsl(4 * 4 * 3, 0);
  const std::vector<unsigned char> before = img;
  Finish f;
  f.width = 4;
  f.height = 4;
  f.rowStride = 12;
  struct Case {
    const char *what;
    float amount, radius, threshold;
    int bps, rowStride;
    // -1 marks a refused argument and 0 an unsupported depth. The last case is accepted and
    // returns its 4 rows, since an amount that is not a number switches sharpening off and the
    // radius and threshold are then not checked.
    int expected;
  } cases[] = {
      {"negative radius", 1.5f, -1.0f, 4.0f, 8, 12, -1},
      {"radius not a number", 1.5f, NAN, 4.0f, 8, 12, -1},
      {"huge radius", 1.5f, 1e9f, 4.0f, 8, 12, -1},
      {"infinite amount", INFINITY, 1.0f, 4.0f, 8, 12, -1},
      {"threshold not a number", 1.5f, 1.0f, NAN, 8, 12, -1},
      {"short stride", 1.5f, 1.0f, 4.0f, 8, 11, -1},
      {"depth 12", 1.5f, 1.0f, 4.0f, 12, 12, 0},
      {"amount not a number: no sharpening", NAN, -5.0f, NAN, 8, 12, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    f.sharpen[0] = c.amount;
    f.sharpen[1] = c.radius;
    f.sharpen[2] = c.threshold;
    f.bps = c.bps;
    f.rowStride = c.rowStride;
    for (int n : {1, 4}) {
      f.nbProc = n;
      EXPECT_EQ(f.Adjust(hsl.data(), img.data()), c.expected);
      // This holds for the accepted case too: with no sharpening, no saturation change and the
      // identity table, 9 stays 9.
      EXPECT_EQ(img, before);
    }
  }
  // Unlike the H,S,L buffer, the contrast table, the saturation table and the sharpening values
  // are required; each is left out in turn.
  EXPECT_EQ(post_adj(1, 4, 4, 3, 1, 12, 8, nullptr, f.saturation.data(), f.sharpen, nullptr, img.data()), -1);
  EXPECT_EQ(post_adj(1, 4, 4, 3, 1, 12, 8, f.contrast.data(), nullptr, f.sharpen, nullptr, img.data()), -1);
  EXPECT_EQ(post_adj(1, 4, 4, 3, 1, 12, 8, f.contrast.data(), f.saturation.data(), nullptr, nullptr, img.data()), -1);
}

// Scratch allocation that fails from the given call on.
std::atomic<int> g_allocCalls{0};
// Number of allocations that succeed before the rest fail. It is set before the call starts any
// band, so a plain int is enough, while the call counter is raised by several bands at once and
// must be atomic.
int g_failFrom = 0;
void *FailingAlloc(size_t n) { return ++g_allocCalls > g_failFrom ? nullptr : std::malloc(n); }

TEST(PostAdj, OutOfMemoryInOneBandFailsTheCall) {
  Finish f;
  f.width = 8;
  f.height = 24;
  f.rowStride = 24;
  // Sharpening without a caller's H,S,L buffer is what makes the pass allocate at all.
  f.sharpen[0] = 1.5f;
  std::vector<unsigned char> img(8 * 24 * 3, 40);
  for (int n : {1, 4}) {
    for (int failFrom : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << n << " bands, failing from allocation " << failFrom);
      if (n == 1 && failFrom == 3) continue;  // one band allocates twice
      f.nbProc = n;
      g_allocCalls = 0;
      g_failFrom = failFrom;
      vl_set_scratch_allocator(FailingAlloc);
      const int rc = f.Adjust(nullptr, img.data());
      // Taken out before the expectations, so that a failed check cannot leave the failing
      // allocator in place for later tests.
      vl_set_scratch_allocator(nullptr);
      // One band stops at its first refusal: 1 call when nothing is granted, 2 when the first is.
      // With four bands, a granted first buffer is followed by one request per band, refused or
      // not, so 1 + 4 = 5.
      EXPECT_EQ(rc, -4);
      // Four bands: the whole image's H,S,L buffer, then one blurred plane per band.
      EXPECT_EQ(g_allocCalls, n == 1 ? failFrom + 1 : (failFrom == 0 ? 1 : 5));
    }
  }
}

// Thread start that runs the band on the calling thread, in band order, and then starts a thread
// with nothing to do (so that the join has a thread to wait for).
void *Nothing(void *) { return nullptr; }
// Running the bands one after another fixes the allocation order, so a chosen allocation number
// always hits the same band.
int InOrderStart(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
  fn(arg);
  return pthread_create(t, attr, Nothing, nullptr);
}
// Only this one allocation fails and later ones succeed again, unlike g_failFrom.
int g_failOnly = 0;
void *FailOnce(size_t n) { return ++g_allocCalls == g_failOnly ? nullptr : std::malloc(n); }

TEST(PostAdj, AFailingBandFailsTheCallWhateverTheLastBandDid) {
  Finish f;
  f.width = 8;
  f.height = 24;
  f.rowStride = 24;
  f.nbProc = 4;
  f.sharpen[0] = 1.5f;
  std::vector<unsigned char> img(8 * 24 * 3, 40);
  // Allocation 1 is the whole image's H,S,L buffer, 2..5 the blurred planes of bands 0..3.
  for (int failing : {2, 3, 5}) {
    SCOPED_TRACE(failing);
    g_allocCalls = 0;
    g_failOnly = failing;
    vl_set_thread_starter(InOrderStart);
    vl_set_scratch_allocator(FailOnce);
    const int rc = f.Adjust(nullptr, img.data());
    vl_set_scratch_allocator(nullptr);
    vl_set_thread_starter(nullptr);
    // With 2 or 3 failing, the last band succeeds, and its result must not hide the earlier
    // failure.
    EXPECT_EQ(rc, -4);
    EXPECT_EQ(g_allocCalls, 5);
  }
}

// Thread start that lets `g_allowed` threads start, each delayed before its work, and fails
// after that.
struct Delayed {
  void *(*fn)(void *);
  void *arg;
};
std::atomic<int> g_finished{0};
int g_allowed = 0, g_started = 0;
// Owns the arguments of the delayed threads. The pointers keep each Delayed at a fixed address
// when the vector grows, because a running thread may still be reading it.
std::vector<std::unique_ptr<Delayed>> g_delayed;

// The count is raised only after the delay and the work, so a caller that returned without joining
// would find it below 2.
void *RunDelayed(void *p) {
  const Delayed *d = static_cast<const Delayed *>(p);
  usleep(50000);
  d->fn(d->arg);
  ++g_finished;
  return nullptr;
}

int LimitedStart(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg) {
  // Fails before creating a thread, so there is nothing to join for this band.
  if (g_started >= g_allowed) return 11;  // EAGAIN
  ++g_started;
  g_delayed.push_back(std::unique_ptr<Delayed>(new Delayed{fn, arg}));
  return pthread_create(t, attr, RunDelayed, g_delayed.back().get());
}

TEST(Finish, ThreadStartFailureJoinsTheStartedThreads) {
  const int w = 16, h = 40;
  std::vector<unsigned char> img(w * h * 3, 90), hsl(w * h * 3);
  Finish f;
  f.width = w;
  f.height = h;
  f.rowStride = w * 3;
  // 40 rows on 5 threads give bands of 8 rows; the third start is the one that fails.
  f.nbProc = 5;
  f.sharpen[0] = 1.5f;
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "get_hsl" : "post_adj");
    g_finished = 0;
    g_started = 0;
    g_allowed = 2;
    vl_set_thread_starter(LimitedStart);
    const int rc = which == 0 ? f.Hsl(img.data(), hsl.data()) : f.Adjust(hsl.data(), img.data());
    // Checked before anything else can wait for them: the started threads are done.
    const int finished = g_finished;
    vl_set_thread_starter(nullptr);
    // A failed thread start is reported as -2, distinct from the -4 of a failed allocation.
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(finished, 2);
  }
  // Only valid once the started threads have ended, since they read these entries.
  g_delayed.clear();
}

}  // namespace
