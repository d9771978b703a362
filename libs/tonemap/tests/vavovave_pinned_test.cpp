// Local Laplacian operator, exact results pinned: renders of a real panorama at two sizes (one of
// odd width), several settings, 8- and 16-bit output and 1, 2, 3 and 8 threads, each reduced to a
// hash of the output bytes and of the scaled map left in the work buffer. The operator fixes
// every float and double step, so any change of its arithmetic order, of a table or of the
// banding shows up here as a different hash; work on its speed must leave these unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "testdata.h"
#include "tonemap_testutil.h"

namespace {

uint64_t Fnv1a(const unsigned char *p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t k = 0; k < n; ++k) {
    h ^= p[k];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Hash of one render: its result code, the output bytes and the scaled map.
uint64_t RenderHash(const dim_param_struct &d, unsigned char *in, std::vector<float> params, int threads) {
  optim_param_struct o;
  init_optim_param(&o);
  o.nbProc = threads;
  const size_t outBytes = std::max<size_t>(4 * static_cast<size_t>(d.wImage) * d.hImage,
                                           static_cast<size_t>(d.rowOut) * d.hImage * d.bpsOut / 8);
  std::vector<unsigned char> out(outBytes, 0);
  std::vector<char> work(4 * pyram_len2(d.wImage, d.hImage));
  const int code = vl_tm_optimizer(d, o, nullptr, params.data(), nullptr, 0, work.data(), in, 0, out.data());
  uint64_t h = Fnv1a(reinterpret_cast<const unsigned char *>(&code), sizeof code);
  h = Fnv1a(out.data(), static_cast<size_t>(d.rowOut) * d.hImage * d.bpsOut / 8, h);
  return Fnv1a(reinterpret_cast<const unsigned char *>(work.data()), 4 * static_cast<size_t>(d.wImage) * d.hImage,
               h);
}

// 16-bit interleaved RGB from row-planar RGBE, linear values scaled so that 4.0 reaches the top.
std::vector<uint16_t> To16(const std::vector<unsigned char> &rgbe, int w, int h) {
  std::vector<uint16_t> out(3 * static_cast<size_t>(w) * h);
  for (int j = 0; j < h; ++j) {
    const unsigned char *row = &rgbe[4 * static_cast<size_t>(j) * w];
    for (int i = 0; i < w; ++i) {
      const int e = row[3 * w + i];
      for (int c = 0; c < 3; ++c) {
        const double v = e ? std::ldexp((row[c * w + i] + 0.5) / 256.0, e - 128) : 0.0;
        const double s = v / 4.0 * 65535.0;
        out[3 * (static_cast<size_t>(j) * w + i) + c] = static_cast<uint16_t>(s > 65535.0 ? 65535.0 : s);
      }
    }
  }
  return out;
}

struct PinnedCase {
  const char *name;
  int w, h;
  int bpsIn, bpsOut;
  float strength, compression, lighting;  // cells 0, 1, 2
  bool direct;                            // cell 10 negative: every coefficient computed directly
  float is360;                            // cell 15
  uint64_t expected;
};

const PinnedCase kCases[] = {
    {"defaults 333x171 8-bit", 333, 171, 32, 8, 50, 0, 20, false, 0, 0xc81c72b877ca46c6ull},
    {"defaults 333x171 16-bit", 333, 171, 32, 16, 50, 0, 20, false, 0, 0x8dc7e08aaf846838ull},
    {"defaults 1024x512 8-bit", 1024, 512, 32, 8, 50, 0, 20, false, 0, 0xf83269505467c645ull},
    {"no lighting 1024x512 16-bit", 1024, 512, 32, 16, 50, 0, 0, false, 0, 0xb3818724e7e3f51bull},
    {"strong, wide interval 333x171", 333, 171, 32, 8, 85, -3, 45, false, 0, 0xce55cab6c65a4f3eull},
    {"narrow range 333x171 360", 333, 171, 32, 8, 30, 6, 20, false, 1, 0xf6c24466527af864ull},
    {"no lighting 333x171 360", 333, 171, 32, 16, 50, 3, 0, false, 1, 0x1d42a9bc421e248bull},
    {"16-bit input 333x171", 333, 171, 16, 8, 50, 0, 20, false, 0, 0x97bf825fc0aaf5a4ull},
    {"negative range 333x171", 333, 171, 32, 8, 50, 25, 20, false, 0, 0x7cc89f5f51407bedull},
    {"negative range, direct 97x61", 97, 61, 32, 8, 50, 25, 0, true, 0, 0x478dff2a923abba1ull},
    {"direct 97x61", 97, 61, 32, 8, 50, 0, 20, true, 0, 0x913a4031815cde96ull},
    {"direct 97x61 360 no lighting", 97, 61, 32, 16, 60, 2, 0, true, 1, 0x765d524ef8962f07ull},
};

TEST(VavovavePinned, RendersOfARealPanoramaKeepTheirExactBytesOnEveryThreadCount) {
  const char *rel = "hdr/polyhaven/venice_sunset_1k.hdr";
  VANTELO_REQUIRE_DATA(rel);
  bool print = std::getenv("VANTELO_PRINT_PINNED") != nullptr;
  for (const PinnedCase &c : kCases) {
    std::vector<unsigned char> rgbe = tm_test::LoadHdr(rel, c.w, c.h);
    ASSERT_FALSE(rgbe.empty()) << c.name;
    std::vector<uint16_t> in16;
    dim_param_struct d = tm_test::Dim(c.w, c.h, c.bpsIn, c.bpsOut);
    unsigned char *in = rgbe.data();
    if (c.bpsIn == 16) {
      in16 = To16(rgbe, c.w, c.h);
      in = reinterpret_cast<unsigned char *>(in16.data());
    }
    std::vector<float> P(60);
    tmparam_default(3, 0, P.data());
    P[0] = c.strength;
    P[1] = c.compression;
    P[2] = c.lighting;
    if (c.direct) P[10] = -1.0f;
    P[15] = c.is360;
    uint64_t first = 0;
    for (int threads : {1, 2, 3, 8}) {
      const uint64_t h = RenderHash(d, in, P, threads);
      if (threads == 1) first = h;
      EXPECT_EQ(h, first) << c.name << ", " << threads << " threads against 1";
      if (print) {
        std::printf("    %s, %d threads: 0x%016" PRIx64 "\n", c.name, threads, h);
      }
    }
    if (!print) {
      EXPECT_EQ(first, c.expected) << c.name;
    }
  }
}

}  // namespace
