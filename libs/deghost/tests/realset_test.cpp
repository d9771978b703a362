// Deghosting of a real bracketed set with moving water (SeaRock): merged with vl_hdr_merge, ghosts
// found with vl_ghost_detect, the middle exposure blended back in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "deghost_test_util.h"
#include "merge_testimages.h"
#include "vantelo-core.h"
#include "vantelo-deghost.h"

namespace {

using deghost_test::DeghostHdr;
using deghost_test::MaskBoxes;
using deghost_test::RgbeLum;

struct Scene {
  int w = 0, h = 0;
  std::vector<unsigned char> set;     // three 8-bit exposures, darkest first
  std::vector<unsigned char> merged;  // row-planar RGBE
  std::vector<float> ev;
  std::vector<unsigned char> ghosts;  // one plane
};

bool LoadSeaRock(Scene *s) {
  merge_test::Image set;
  if (!merge_test::LoadBrackets("SeaRock", &set)) return false;
  s->w = set.w;
  s->h = set.h;
  s->set = set.px;
  s->ev.assign(3, 0.0f);
  s->merged.assign(static_cast<size_t>(4) * s->w * s->h, 0);
  std::vector<float> curve(256);
  float stats[3];
  if (vl_hdr_merge(nullptr, 0, 3, s->w, s->h, 3, 0.0f, 8, 0, curve.data(), s->ev.data(), s->set.data(), stats,
                   s->merged.data()) != s->h)
    return false;
  s->ghosts.assign((static_cast<size_t>(s->w) * s->h + 7) / 8, 0);
  std::vector<float> ev = s->ev;
  const float level[1] = {100.0f};
  return vl_ghost_detect(level, 3, s->w, s->h, 3, 8, -1.0f, 0, ev.data(), s->set.data(), s->ghosts.data()) > 0;
}

// The middle exposure as the one reference, followed by the merged image.
std::vector<unsigned char> Images(const Scene &s) {
  const size_t n = static_cast<size_t>(s.w) * s.h * 3;
  std::vector<unsigned char> images(s.set.begin() + n, s.set.begin() + 2 * n);
  images.insert(images.end(), s.merged.begin(), s.merged.end());
  return images;
}

double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  const size_t k = static_cast<size_t>(q * (v.size() - 1));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[k];
}

class SeaRock : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 3; ++k) VANTELO_REQUIRE_DATA(merge_test::BracketPath("SeaRock", k));
    ASSERT_TRUE(LoadSeaRock(&s_));
  }
  Scene s_;
};

TEST_F(SeaRock, EmptyMaskGivesTheMergedImageBack) {
  std::vector<unsigned char> none(s_.ghosts.size(), 0);
  deghost_test::Run r = DeghostHdr(s_.w, s_.h, 2, Images(s_), {s_.ev[1]}, none);
  ASSERT_EQ(r.rc, s_.w * s_.h * 3);
  // Every colour within one step of the merged pixel's mantissa plus the rounding of the blend,
  // a dozen units of 32768 in its gamma domain (the image's own luminance range, mapped through
  // v^(1/2.2)), which matters only for the darkest pixels.
  const double lo = r.minMaxMoy[0], hi = r.minMaxMoy[1];
  std::vector<double> rel;
  size_t outside = 0;
  for (int y = 0; y < s_.h; ++y)
    for (int x = 0; x < s_.w; ++x) {
      const double a = RgbeLum(s_.merged.data(), s_.w, x, y), b = RgbeLum(r.out.data(), s_.w, x, y);
      rel.push_back(std::fabs(b - a) / a);
      for (int c = 0; c < 3; ++c) {
        const double ca = deghost_test::Rgbe(s_.merged.data(), s_.w, x, y, c);
        const double cb = deghost_test::Rgbe(r.out.data(), s_.w, x, y, c);
        const int e = s_.merged[static_cast<size_t>(y) * 4 * s_.w + 3 * s_.w + x];
        const double step = std::ldexp(1.0, e - 136);
        const double v = (ca * 256 - lo) / (hi - lo);
        const double domain = v > 0 ? 32768.0 * std::pow(v, 1 / 2.2) : 0.0;
        const double blend = domain > 12 ? ca * 2.2 * 12 / domain : std::fabs(ca) + 1e-6;
        if (std::fabs(cb - ca) > 1.5 * step + blend) ++outside;
      }
    }
  std::printf("empty mask: median relative luminance change %.5f, 99%% %.5f, max %.5f, %zu samples outside\n",
              Quantile(rel, 0.5), Quantile(rel, 0.99), Quantile(rel, 1.0), outside);
  EXPECT_LT(Quantile(rel, 0.5), 0.008);
  EXPECT_LT(Quantile(rel, 0.99), 0.02);
  EXPECT_LT(outside, 100u);  // of 2.3 million samples
}

TEST_F(SeaRock, MaskedWaterTakesTheReferenceAndTheRestStays) {
  const int w = s_.w, h = s_.h;
  // A window of the detected ghosts, so that much of the image lies beyond the reach of the
  // coarsest pyramid levels.
  std::vector<unsigned char> mask(s_.ghosts.size(), 0);
  const int x0 = 440, x1 = 800, y0 = h - 250, y1 = h - 30;
  size_t marked = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const size_t n = static_cast<size_t>(y) * w + x;
      if (deghost_test::Bit(s_.ghosts, n)) deghost_test::SetBit(mask, n), ++marked;
    }
  ASSERT_GT(marked, 5000u);
  deghost_test::Run r = DeghostHdr(w, h, 2, Images(s_), {s_.ev[1]}, mask);
  ASSERT_EQ(r.rc, w * h * 3);

  const MaskBoxes boxes(mask, w, h);
  const unsigned char *ref = s_.set.data() + static_cast<size_t>(w) * h * 3;
  auto refLum = [&](int x, int y) {
    const unsigned char *p = ref + (static_cast<size_t>(y) * w + x) * 3;
    auto lin = [&](int v) { return std::pow(v / 256.0, 2.2) / s_.ev[1]; };
    return 0.2 * lin(p[0]) + 0.7 * lin(p[1]) + 0.1 * lin(p[2]);
  };
  // Deep inside the mask the image has the reference's detail: per 16 x 16 block, the log ratio
  // of the output to the reference varies little around the block's median (the coarsest levels
  // still mix in some of the merged image's brightness, uniformly over a block), while the merged
  // image's water, which moved, does not follow the reference.
  std::vector<double> outSpread, mergedSpread, offsets;
  for (int by = 0; by + 16 <= h; by += 16)
    for (int bx = 0; bx + 16 <= w; bx += 16) {
      bool deep = true;
      for (int y = by; y < by + 16 && deep; ++y)
        for (int x = bx; x < bx + 16 && deep; ++x) deep = boxes.AllMarked(x, y, 12);
      if (!deep) continue;
      std::vector<double> lo, lm;
      for (int y = by; y < by + 16; ++y)
        for (int x = bx; x < bx + 16; ++x) {
          const double rl = refLum(x, y);
          lo.push_back(std::log2(RgbeLum(r.out.data(), w, x, y) / rl));
          lm.push_back(std::log2(RgbeLum(s_.merged.data(), w, x, y) / rl));
        }
      const double mo = Quantile(lo, 0.5), mm = Quantile(lm, 0.5);
      offsets.push_back(std::fabs(mo));
      for (double v : lo) outSpread.push_back(std::fabs(v - mo));
      for (double v : lm) mergedSpread.push_back(std::fabs(v - mm));
    }
  std::vector<double> farChange;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (boxes.NoneMarked(x, y, 200)) {
        const double out = RgbeLum(r.out.data(), w, x, y), merged = RgbeLum(s_.merged.data(), w, x, y);
        farChange.push_back(std::fabs(out - merged) / merged);
      }
  std::printf("deep in the mask: %zu blocks; spread of log2(out/ref) median %.4f 90%% %.4f, of merged/ref %.4f %.4f; "
              "block offsets median %.3f max %.3f\n",
              offsets.size(), Quantile(outSpread, 0.5), Quantile(outSpread, 0.9), Quantile(mergedSpread, 0.5),
              Quantile(mergedSpread, 0.9), Quantile(offsets, 0.5), Quantile(offsets, 1.0));
  std::printf("far from the mask: %zu px, relative change median %.5f 99%% %.5f max %.5f\n", farChange.size(),
              Quantile(farChange, 0.5), Quantile(farChange, 0.99), Quantile(farChange, 1.0));
  ASSERT_GT(offsets.size(), 40u);
  ASSERT_GT(farChange.size(), 100000u);
  EXPECT_LT(Quantile(outSpread, 0.9), 0.5);
  EXPECT_GT(Quantile(mergedSpread, 0.9), 5 * Quantile(outSpread, 0.9));
  EXPECT_LT(Quantile(offsets, 1.0), 1.0);
  EXPECT_LT(Quantile(farChange, 0.99), 0.02);
}

TEST_F(SeaRock, FullMaskGivesTheReference) {
  // Every pixel marked: the reference alone supplies the image, at the merged image's scale.
  std::vector<unsigned char> all(s_.ghosts.size(), 0xFF);
  deghost_test::Run r = DeghostHdr(s_.w, s_.h, 2, Images(s_), {s_.ev[1]}, all);
  ASSERT_EQ(r.rc, s_.w * s_.h * 3);
  const unsigned char *ref = s_.set.data() + static_cast<size_t>(s_.w) * s_.h * 3;
  std::vector<double> rel;
  for (int y = 0; y < s_.h; ++y)
    for (int x = 0; x < s_.w; ++x) {
      const unsigned char *p = ref + (static_cast<size_t>(y) * s_.w + x) * 3;
      bool usable = true;  // well exposed in every colour: enough precision, nothing clipped
      for (int c = 0; c < 3; ++c) usable = usable && p[c] >= 16 && p[c] <= 250;
      if (!usable) continue;
      auto lin = [&](int v) { return std::pow(v / 256.0, 2.2) / s_.ev[1]; };
      const double rl = 0.2 * lin(p[0]) + 0.7 * lin(p[1]) + 0.1 * lin(p[2]);
      rel.push_back(std::fabs(RgbeLum(r.out.data(), s_.w, x, y) - rl) / rl);
    }
  std::printf("full mask: median relative difference to the reference %.5f, 99%% %.5f\n", Quantile(rel, 0.5),
              Quantile(rel, 0.99));
  EXPECT_LT(Quantile(rel, 0.5), 0.01);
  EXPECT_LT(Quantile(rel, 0.99), 0.05);
}

// Out of core (the caller's three files) and in memory give the same bytes, for every layout of
// 8- and 16-bit images; a pair of 8-bit images stays in memory and creates no file.
TEST_F(SeaRock, OutOfCoreRunsMatchInMemoryRuns) {
  const int cw = 320, ch = 240, cx = 600, cy = 460;
  const merge_test::Image crop = merge_test::CropSet({s_.w, s_.h, s_.set}, 3, cx, cy, cw, ch);
  const size_t plane = static_cast<size_t>(cw) * ch, n = plane * 3;
  // Two mask planes from the detected ghosts: the left half for reference 0, all of them for 1.
  std::vector<unsigned char> mask((2 * plane + 7) / 8, 0);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x)
      if (deghost_test::Bit(s_.ghosts, static_cast<size_t>(cy + y) * s_.w + cx + x)) {
        const size_t p = static_cast<size_t>(y) * cw + x;
        if (x < cw / 2) deghost_test::SetBit(mask, p);
        deghost_test::SetBit(mask, plane + p);
      }
  auto widen = [](const unsigned char *src, size_t count, std::vector<unsigned char> *dst) {
    for (size_t i = 0; i < count; ++i) {
      const uint16_t v = static_cast<uint16_t>(src[i] * 257);
      unsigned char b[2];
      std::memcpy(b, &v, 2);
      dst->push_back(b[0]);
      dst->push_back(b[1]);
    }
  };
  struct Case {
    int bpsIn, bpsOut, kMax;
    bool files;
  };
  const std::string dir = vantelo_test::ScratchDir();
  int caseNo = 0;
  for (const Case &c : {Case{8, 8, 3, true}, Case{16, 16, 2, true}, Case{8, 16, 3, true}, Case{8, 8, 2, false}}) {
    // References: exposures 0 (and 2); the middle exposure stands for the merged image.
    std::vector<unsigned char> images;
    const int refs[2] = {0, 2};
    for (int k = 0; k < c.kMax - 1; ++k) {
      const unsigned char *src = crop.px.data() + refs[k] * n;
      if (c.bpsIn == 8) images.insert(images.end(), src, src + n);
      else widen(src, n, &images);
    }
    const unsigned char *mid = crop.px.data() + n;
    if (c.bpsOut == 8) images.insert(images.end(), mid, mid + n);
    else widen(mid, n, &images);

    const size_t len = deghost_test::PyramidPixels(cw, ch, false);
    float adjust[20] = {0};
    auto run = [&](bool disk, std::vector<unsigned char> *out) {
      std::vector<unsigned char> buffer = images;
      out->assign(2 * 3 * len, 0);
      float mmm[3] = {0, 0, 0};
      const std::string base = dir + "/case" + std::to_string(caseNo);
      std::string f0 = base + ".src", f1 = base + ".w", f2 = base + ".pyr";
      optim_param_struct opt{};
      if (disk) {
        opt.readFromDisk = 1;
        opt.sourceFile = &f0[0];
        opt.tempFile1 = &f1[0];
        opt.tempFile2 = &f2[0];
      }
      return vl_deghost(opt, nullptr, adjust, c.kMax, cw, ch, 3 * cw, 0, 3, c.bpsIn, c.bpsOut, 16, 16, len, 0, 0.0f,
                        nullptr, buffer.data(), nullptr, reinterpret_cast<char *>(mask.data()), mmm, out->data());
    };
    std::vector<unsigned char> inMemory, onDisk;
    ASSERT_EQ(run(false, &inMemory), cw * ch * 3) << caseNo;
    ASSERT_EQ(run(true, &onDisk), cw * ch * 3) << caseNo;
    const size_t outBytes = n * (c.bpsOut / 8);
    EXPECT_EQ(0, std::memcmp(inMemory.data(), onDisk.data(), outBytes)) << caseNo;
    const std::string src = dir + "/case" + std::to_string(caseNo) + ".src";
    EXPECT_EQ(std::filesystem::exists(src), c.files) << caseNo;
    if (c.files) EXPECT_EQ(std::filesystem::file_size(src), images.size()) << caseNo;
    // The blend changed the masked pixels: the output is not the merged image.
    EXPECT_NE(0, std::memcmp(inMemory.data(), images.data() + images.size() - outBytes, outBytes)) << caseNo;
    ++caseNo;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {
uint64_t Fnv1a(const unsigned char *p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}
}  // namespace

// The output bytes pinned for the programs' call (one 8-bit reference and the RGBE merge, the
// detected ghosts) and for 8-bit references blended into a 16-bit image, whatever thread count
// the caller offers: the blend is defined as one thread's work.
TEST_F(SeaRock, SameBytesAsBeforeForOneThreeAndEightThreads) {
  // The whole photographs, large enough for the work to be cut into bands.
  const int w = s_.w, h = s_.h;
  const size_t plane = static_cast<size_t>(w) * h;
  std::vector<unsigned char> halves((2 * plane + 7) / 8, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (deghost_test::Bit(s_.ghosts, static_cast<size_t>(y) * w + x)) {
        const size_t p = static_cast<size_t>(y) * w + x;
        deghost_test::SetBit(halves, x < w / 2 ? p : plane + p);
      }
  // Exposures 0 and 2 as references, the middle one widened to 16 bits as the image.
  std::vector<unsigned char> set16(s_.set.begin(), s_.set.begin() + plane * 3);
  set16.insert(set16.end(), s_.set.begin() + 2 * plane * 3, s_.set.end());
  for (size_t i = 0; i < plane * 3; ++i) {
    const uint16_t v = static_cast<uint16_t>(s_.set[plane * 3 + i] * 257);
    set16.push_back(static_cast<unsigned char>(v & 0xff));
    set16.push_back(static_cast<unsigned char>(v >> 8));
  }
  struct Case {
    const char *name;
    int w, h, kMax, bpsIn, bpsOut, fusion;
    const std::vector<unsigned char> *images, *mask;
    std::vector<float> times;
    uint64_t expected;
  };
  const std::vector<unsigned char> images = Images(s_);
  const Case cases[] = {
      {"RGBE merge", w, h, 2, 32, 32, 32, &images, &s_.ghosts, {s_.ev[1]}, 0xcdacc343751f40b3ull},
      {"16-bit image", w, h, 3, 8, 16, 16, &set16, &halves, {}, 0xf99261a856380690ull},
  };
  for (const Case &c : cases)
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads");
      const size_t len = deghost_test::PyramidPixels(c.w, c.h, c.bpsOut == 32);
      std::vector<unsigned char> buffer = *c.images, mask = *c.mask, out(2 * 3 * len, 0x5a);
      std::vector<float> times = c.times;
      float adjust[20] = {0}, mmm[3] = {0, 0, 0};
      optim_param_struct opt{};
      opt.nbProc = threads;
      const int rc = vl_deghost(opt, nullptr, adjust, c.kMax, c.w, c.h, c.bpsOut == 32 ? 0 : 3 * c.w, 0, 3, c.bpsIn,
                                c.bpsOut, 16, c.fusion, len, 0, 0.0f, times.empty() ? nullptr : times.data(),
                                buffer.data(), nullptr, reinterpret_cast<char *>(mask.data()), mmm, out.data());
      ASSERT_EQ(rc, c.w * c.h * 3);
      const size_t bytes = c.bpsOut == 32 ? 4 * static_cast<size_t>(c.w) * c.h : 2 * plane * 3;
      const uint64_t got = Fnv1a(reinterpret_cast<const unsigned char *>(mmm), sizeof mmm, Fnv1a(out.data(), bytes));
      EXPECT_EQ(got, c.expected) << std::hex << "0x" << got;
    }
}
