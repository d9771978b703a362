// Quarter turns and crops of single images, RGBE images, masks and bracketed sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vantelo-core.h"

namespace {

TEST(RotateTest, KnownTurnsOfASmallImage) {
  // 3 x 2 one-sample image (1 2 3 / 4 5 6).
  const std::vector<unsigned char> src = {1, 2, 3, 4, 5, 6};
  struct Case {
    int angle;
    std::vector<unsigned char> want;
  };
  const Case cases[] = {{90, {4, 1, 5, 2, 6, 3}}, {270, {3, 6, 2, 5, 1, 4}}, {-90, {3, 6, 2, 5, 1, 4}}};
  for (const Case &c : cases) {
    std::vector<unsigned char> dst(6, 0);
    EXPECT_EQ(vl_rotate(c.angle, 3, 2, 1, 8, src.data(), dst.data()), 3) << c.angle;
    EXPECT_EQ(dst, c.want) << c.angle;
    std::vector<unsigned char> viaLdr(6, 0);
    if (c.angle != -90) {
      EXPECT_EQ(rot_ldr(c.angle, 8, 3, 2, 3, 1, 2, src.data(), viaLdr.data()), 3);
      EXPECT_EQ(viaLdr, c.want);
    }
  }
}

TEST(RotateTest, UnsupportedAnglesAndDepthsWriteNothing) {
  const std::vector<unsigned char> src(24, 9);
  struct Case {
    int angle, depth, want;
  };
  for (const Case &c : {Case{180, 8, -1}, Case{0, 16, -1}, Case{45, 32, -1}, Case{90, 12, -1}, Case{90, 1, -1}}) {
    std::vector<unsigned char> dst(24, 0xEE);
    EXPECT_EQ(vl_rotate(c.angle, 3, 2, 1, c.depth, src.data(), dst.data()), c.want) << c.angle << "/" << c.depth;
    EXPECT_EQ(dst, std::vector<unsigned char>(24, 0xEE));
  }
  std::vector<unsigned char> dst(24, 0xEE);
  EXPECT_EQ(rot_ldr(180, 8, 3, 2, 3, 1, 2, src.data(), dst.data()), -1);
  EXPECT_EQ(rot_ldr(90, 32, 3, 2, 3, 1, 2, src.data(), dst.data()), 0);
  EXPECT_EQ(rot_hdr(0, 3, 2, src.data(), dst.data()), -1);
  EXPECT_EQ(vl_rotate(90, 0, 2, 1, 8, src.data(), dst.data()), 0);
  EXPECT_EQ(dst, std::vector<unsigned char>(24, 0xEE));
}

TEST(RotateTest, HandledSamplesAndPlanes) {
  // Four samples: 0, 1 and 3 are copied, sample 2 of the destination keeps its value.
  std::vector<uint16_t> src = {1, 2, 3, 4, 5, 6, 7, 8};  // 2 x 1
  std::vector<uint16_t> dst(8, 0xEEEE);
  EXPECT_EQ(vl_rotate(90, 2, 1, 4, 16, src.data(), dst.data()), 2);
  EXPECT_EQ(dst, (std::vector<uint16_t>{1, 2, 0xEEEE, 4, 5, 6, 0xEEEE, 8}));

  // Row-planar RGBE (depth 32 and rot_hdr): every plane turns like a one-sample image.
  const int w = 3, h = 2;
  std::vector<unsigned char> rgbe(4 * w * h);
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < 4; ++p)
      for (int x = 0; x < w; ++x) rgbe[y * 4 * w + p * w + x] = static_cast<unsigned char>(p * 50 + y * w + x + 1);
  std::vector<unsigned char> a(rgbe.size()), b(rgbe.size());
  EXPECT_EQ(vl_rotate(90, w, h, 3, 32, rgbe.data(), a.data()), w);
  EXPECT_EQ(rot_hdr(90, w, h, rgbe.data(), b.data()), w);
  EXPECT_EQ(a, b);
  const unsigned char plane0[6] = {4, 1, 5, 2, 6, 3};
  for (int r = 0; r < w; ++r)
    for (int p = 0; p < 4; ++p)
      for (int j = 0; j < h; ++j) EXPECT_EQ(a[r * 4 * h + p * h + j], plane0[r * h + j] + p * 50);
}

// The tiled turn gives the bytes of the plain column walk on an image spanning several tiles
// with padded rows, and four clockwise turns (or one each way) give the image back.
TEST(RotateTest, TiledTurnMatchesColumnWalk) {
  const int w = 150, h = 131, spp = 3, sstride = w * spp + 5, dstride = h * spp + 2;
  std::vector<uint16_t> src(static_cast<size_t>(h) * sstride);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  for (int angle : {90, 270}) {
    std::vector<uint16_t> fast(static_cast<size_t>(w) * dstride, 0), walk(fast.size(), 0);
    ASSERT_EQ(rot_ldr(angle, 16, w, h, sstride, spp, dstride, src.data(), fast.data()), w);
    for (int r = 0; r < w; ++r)
      for (int j = 0; j < h; ++j) {
        const int sr = angle == 90 ? h - 1 - j : j, sc = angle == 90 ? r : w - 1 - r;
        for (int s = 0; s < spp; ++s) walk[r * dstride + j * spp + s] = src[sr * sstride + sc * spp + s];
      }
    EXPECT_EQ(fast, walk) << angle;
  }

  std::vector<unsigned char> img(static_cast<size_t>(w) * h * spp), t1(img.size()), t2(img.size());
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<unsigned char>(i * 31 + 7);
  ASSERT_EQ(vl_rotate(90, w, h, spp, 8, img.data(), t1.data()), w);
  ASSERT_EQ(vl_rotate(-90, h, w, spp, 8, t1.data(), t2.data()), h);
  EXPECT_EQ(t2, img);
  std::vector<unsigned char> cur = img;
  int cw = w, ch = h;
  for (int i = 0; i < 4; ++i) {
    std::vector<unsigned char> next(cur.size());
    ASSERT_EQ(vl_rotate(90, cw, ch, spp, 8, cur.data(), next.data()), cw);
    std::swap(cw, ch);
    cur.swap(next);
  }
  EXPECT_EQ(cur, img);
}

TEST(RotateTest, RotLdrCounterClockwiseStartsFromTheLastColumn) {
  // 3 x 2 RGB with padded rows; destination row 0 comes from source column 2 (top to bottom).
  const std::vector<unsigned char> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0};
  std::vector<unsigned char> dst(3 * 7, 0xEE);
  EXPECT_EQ(rot_ldr(270, 8, 3, 2, 10, 3, 7, src.data(), dst.data()), 3);
  EXPECT_EQ(std::vector<unsigned char>(dst.begin(), dst.begin() + 7),
            (std::vector<unsigned char>{7, 8, 9, 17, 18, 19, 0xEE}));
}

TEST(CropTest, CropsOfImagesAndRgbe) {
  // 6 x 4 RGB, stride 20: crop 2 x 2 at a negative left (counts as 0) and top 1.
  std::vector<unsigned char> src(4 * 20);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> dst(2 * 8, 0xEE);
  EXPECT_EQ(crop_ldr(8, 20, 2, 2, 8, 3, -5, 1, src.data(), dst.data()), 2);
  EXPECT_EQ(dst, (std::vector<unsigned char>{20, 21, 22, 23, 24, 25, 0xEE, 0xEE, 40, 41, 42, 43, 44, 45, 0xEE, 0xEE}));
  EXPECT_EQ(crop_ldr(12, 20, 2, 2, 8, 3, 0, 0, src.data(), dst.data()), 0);

  // RGBE 4 x 2 cropped to 2 x 1 at (1, 1): all four planes.
  std::vector<unsigned char> rgbe(4 * 4 * 2);
  for (size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> out(8, 0);
  EXPECT_EQ(crop_hdr(4, 2, 1, 1, 1, rgbe.data(), out.data()), 1);
  EXPECT_EQ(out, (std::vector<unsigned char>{17, 18, 21, 22, 25, 26, 29, 30}));
}

TEST(CropTest, ExtractCropOfASetAndItsChecks) {
  // Two 16-bit 6 x 5 images with stride 20 samples: 8-bit crops back to back, result top + height.
  const int w = 6, h = 5, spp = 3, stride = 20;
  std::vector<uint16_t> set(2 * h * stride);
  for (size_t i = 0; i < set.size(); ++i) set[i] = static_cast<uint16_t>((i % 251) << 8 | 0x7F);
  const int cw = 5, ch = 5, left = 1, top = 0;
  std::vector<unsigned char> out(2 * cw * ch * spp + 1, 0xEE);
  EXPECT_EQ(extract_crop(2, w, h, spp, stride, 16, cw, ch, left, top, set.data(), out.data()), top + ch);
  for (int i = 0; i < 2; ++i)
    for (int r = 0; r < ch; ++r)
      for (int k = 0; k < cw * spp; ++k)
        ASSERT_EQ(out[(i * ch + r) * cw * spp + k], set[i * h * stride + (top + r) * stride + left * spp + k] >> 8);
  EXPECT_EQ(out.back(), 0xEE);

  struct Case {
    int cw, ch, left, top, want;
  };
  for (const Case &c : {Case{5, 5, 6, 0, -2}, Case{5, 5, -1, 0, -2}, Case{5, 5, 0, 5, -2}, Case{4, 5, 0, 0, -1},
                        Case{5, 4, 0, 0, -1}, Case{5, 5, 2, 0, -2}}) {
    std::vector<unsigned char> d(200, 0xEE);
    EXPECT_EQ(extract_crop(1, w, h, spp, stride, 16, c.cw, c.ch, c.left, c.top, set.data(), d.data()), c.want)
        << c.cw << "x" << c.ch << "+" << c.left << "+" << c.top;
    EXPECT_EQ(d, std::vector<unsigned char>(200, 0xEE));
  }

  // One 1-bit mask: bits of the rectangle land packed; the destination's bits are only set.
  std::vector<unsigned char> mask(8 * 6 / 8, 0);
  mask[1] = 0x40;  // bit 9: (1, 1)
  std::vector<unsigned char> m(4, 0x00);
  m[3] = 0x01;
  EXPECT_EQ(extract_crop(1, 8, 6, 1, 0, 1, 5, 5, 1, 1, mask.data(), m.data()), 5);
  EXPECT_EQ(m[0], 0x80);
  EXPECT_EQ(m[3], 0x01);
}

}  // namespace
