// denoise2's output bytes pinned on crops of real photographs, for one, three and eight
// threads: the faster forms of the kernels and the buffer handling must give exactly what the
// straightforward code gave. One thread has its own tile grid; several threads share one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "test_images.h"
#include "testdata.h"
#include "vantelo-denoise.h"

namespace {

uint64_t Fnv1a(const unsigned char *p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

const char *kHouse = "brackets/merianos/OldHouse/OldHouse2.jpg";

// Hash of the output and of the parameters the profile wrote back.
uint64_t DenoiseHash(const dntest::Rgb8 &img, int bps, int base, int threads) {
  const int w = img.w, h = img.h;
  std::vector<unsigned char> in((size_t)w * h * 3 * (bps / 8)), out(in.size(), 0x5a);
  for (size_t i = 0; i < img.px.size(); i++) {
    if (bps == 8) {
      in[i] = img.px[i];
    } else {
      // Low bytes that differ from the high ones, so that both reach the result.
      const uint16_t v = (uint16_t)(img.px[i] * 257 ^ (i * 37 & 0xff));
      std::memcpy(&in[2 * i], &v, 2);
    }
  }
  float params[VL_NR_PARAM_COUNT];
  nr_def(params);
  params[0] = 1.3f;
  if (denoise2(w, h, 3, w * 3, bps, base, threads, params, nullptr, in.data(), out.data()) != 1) return 0;
  return Fnv1a(reinterpret_cast<const unsigned char *>(params), sizeof params, Fnv1a(out.data(), out.size()));
}

TEST(Denoise2Pinned, SameBytesAsBeforeForOneThreeAndEightThreads) {
  VANTELO_REQUIRE_DATA(kHouse);
  const dntest::Rgb8 photo = dntest::LoadJpeg(vantelo_test::DataPath(kHouse));
  // An odd-sized window: many small tiles (base 64), and one tile shared by all threads (base
  // 512, where the level passes run in row bands).
  const dntest::Rgb8 crop = dntest::Crop(photo, 333, 211, 301, 187);
  ASSERT_EQ(crop.px.size(), 301u * 187 * 3);
  struct Case {
    int bps, base;
    uint64_t one, several;  // one thread; three and eight threads
  } cases[] = {
      {8, 64, 0xbcc04738c1a27b47ull, 0xb121be2880d8aec9ull},
      {16, 64, 0x585d5f586965bad0ull, 0x8d7737e49c9c3f4cull},
      {8, 512, 0xed38ab396d70f4ecull, 0xed38ab396d70f4ecull},
      {16, 512, 0xfcc00863f7bb5cefull, 0xfcc00863f7bb5cefull},
  };
  for (const Case &c : cases)
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << c.bps << "-bit, tile " << c.base << ", " << threads << " threads");
      const uint64_t got = DenoiseHash(crop, c.bps, c.base, threads);
      EXPECT_EQ(got, threads == 1 ? c.one : c.several) << std::hex << "0x" << got;
    }
}

}  // namespace
