// Scaled display bitmaps: the bilinear mix in 8-bit fixed point, the layouts it reads, the older
// copies, and the view entry that moves what stays visible when a view scrolls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour_testutil.h"
#include "testjpeg.h"

using namespace colour_test;

namespace {

const char kPhoto[] = "brackets/merianos/OldHouse/OldHouse2.jpg";

// A 2 x 1 grey image, 0 then 255, drawn at scale 2 (4 columns): each copy's answer worked out by
// hand from its weights.
TEST(ScaledCopy, KnownAnswersOfEachWeighting) {
  const std::vector<unsigned char> image = {0, 0, 0, 255, 255, 255};  // exactly the pixels
  const unsigned char *T = ProductTable().data();
  struct Case {
    const char *name;
    int (*draw)(unsigned char *, const unsigned char *, const unsigned char *);
    unsigned char expected[4];
  };
  const Case cases[] = {
      {"through the product table",
       [](unsigned char *b, const unsigned char *i, const unsigned char *t) {
         return copyScaledBitmapFromBuffer(4, 1, 2, 1, 12, 6, 2.0f, 3, 8, 0, 0, b, i, t);
       },
       {0, 125, 253, 252}},
      {"older: product table",
       [](unsigned char *b, const unsigned char *i, const unsigned char *t) {
         return copyScaledBitmapFromBufferTest2(4, 1, 2, 1, 12, 6, 2.0f, 0, 0, b, i, t);
       },
       {0, 125, 253, 252}},
      {"older: shifted weights",
       [](unsigned char *b, const unsigned char *i, const unsigned char *) {
         return copyScaledBitmapFromBufferTest(4, 1, 2, 1, 12, 6, 2.0f, 0, 0, b, i);
       },
       {0, 125, 253, 251}},
      {"older: double weights",
       [](unsigned char *b, const unsigned char *i, const unsigned char *) {
         return copyScaledBitmapFromBufferUnOptimized(4, 1, 2, 1, 12, 6, 2.0f, 0, 0, b, i);
       },
       {0, 127, 255, 255}},
      {"older: double weights, not cleared",
       [](unsigned char *b, const unsigned char *i, const unsigned char *) {
         return copyScaledBitmapFromBufferSlightlyOptimized(4, 1, 2, 1, 12, 6, 2.0f, 0, 0, b, i);
       },
       {0, 127, 255, 255}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bm(4, 1);
    ASSERT_EQ(c.draw(bm.data(), image.data(), T), 1);
    for (int x = 0; x < 4; ++x)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(bm.Px(x, 0)[k], c.expected[x]) << "column " << x;
    EXPECT_TRUE(bm.GuardIntact());
  }
}

// Which copies clear the bitmap first: a 4 x 2 view of the 2 x 1 image at scale 1.5 draws 3
// columns and 1 row; the rest is background or what was there.
TEST(ScaledCopy, OnlyTheOlderCopiesClearTheBitmap) {
  const std::vector<unsigned char> image = {0, 0, 0, 255, 255, 255};
  Bitmap plain(4, 2, 12), older(4, 2, 12), kept(4, 2, 12);
  ASSERT_EQ(copyScaledBitmapFromBuffer8bits(4, 2, 2, 1, 12, 6, 1.5f, 3, 0, 0, plain.data(),
                                            image.data(), ProductTable().data()),
            1);
  ASSERT_EQ(copyScaledBitmapFromBufferUnOptimized(4, 2, 2, 1, 12, 6, 1.5f, 0, 0, older.data(), image.data()), 1);
  ASSERT_EQ(copyScaledBitmapFromBufferSlightlyOptimized(4, 2, 2, 1, 12, 6, 1.5f, 0, 0, kept.data(), image.data()), 1);
  EXPECT_EQ(plain.Px(3, 0)[0], 0x5A);
  EXPECT_EQ(plain.Px(0, 1)[0], 0x5A);
  EXPECT_EQ(older.Px(3, 0)[0], 196);
  EXPECT_EQ(older.Px(0, 1)[0], 196);
  EXPECT_EQ(kept.Px(3, 0)[0], 0x5A);
  EXPECT_EQ(kept.Px(2, 0)[0], 255);  // column 2 shows the image's last pixel
}

// The bilinear value at the point each bitmap pixel shows, in double precision.
double Bilinear(const std::vector<unsigned char> &rgb, int w, int h, float scale, int viewX,
                int viewY, int c, int r, int k) {
  const float sx = static_cast<float>(viewX + c) * (1.0f / scale);
  const float sy = static_cast<float>(viewY + r) * (1.0f / scale);
  const int ix = std::min(static_cast<int>(std::floor(sx)), w - 1);
  const int iy = std::min(static_cast<int>(std::floor(sy)), h - 1);
  const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
  const int ix2 = std::min(ix + 1, w - 1), iy2 = std::min(iy + 1, h - 1);
  auto p = [&](int x, int y) { return static_cast<double>(rgb[3 * (static_cast<size_t>(y) * w + x) + k]); };
  return (p(ix, iy) * (1 - fx) + p(ix2, iy) * fx) * (1 - fy) + (p(ix, iy2) * (1 - fx) + p(ix2, iy2) * fx) * fy;
}

// On a real photograph, reduced and enlarged, every bitmap pixel is the bilinear value of the
// point it shows, less what 8-bit weights and products lose (a few levels, always downward).
TEST(ScaledCopy, RealPhotoMatchesBilinearInterpolationWithinFixedPointLoss) {
  VANTELO_REQUIRE_DATA(kPhoto);
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  ASSERT_TRUE(vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(kPhoto), &w, &h, &rgb));
  struct View {
    float scale;
    int width, height, x, y;
  };
  for (const View v : {View{0.37f, 300, 200, 13, 7}, View{0.25f, 300, 200, 0, 0},
                       View{2.5f, 200, 150, 1000, 500}, View{1.7f, 120, 90, 1700, 1150}}) {
    SCOPED_TRACE(testing::Message() << "scale " << v.scale);
    Bitmap bm(v.width, v.height);
    ASSERT_EQ(copyScaledBitmapFromBuffer(v.width, v.height, w, h, bm.stride, 3 * w, v.scale, 3, 8,
                                         v.x, v.y, bm.data(), rgb.data(), ProductTable().data()),
              1);
    const int columns = std::min<int>(v.width, static_cast<int>(w * v.scale - v.x));
    const int rows = std::min<int>(v.height, static_cast<int>(h * v.scale - v.y));
    double total = 0;
    int worst = 0, above = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        for (int k = 0; k < 3; ++k) {
          const double ref = Bilinear(rgb, w, h, v.scale, v.x, v.y, c, r, k);
          const double d = ref - bm.Px(c, r)[k];
          total += std::fabs(d);
          worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(d))));
          if (d < -1.0) ++above;
        }
    EXPECT_LE(worst, 6);
    EXPECT_EQ(above, 0);
    EXPECT_LT(total / (3.0 * rows * columns), 3.0);
    // What lies past the image is left as it was.
    if (columns < v.width) {
      EXPECT_EQ(bm.Px(columns, 0)[0], 0x5A);
    }
    if (rows < v.height) {
      EXPECT_EQ(bm.Px(0, rows)[0], 0x5A);
    }
    EXPECT_TRUE(bm.GuardIntact());
  }
}

// The same pixels as 16-bit samples, with an alpha sample, or as grey, show as the 3-sample
// 8-bit image does.
TEST(ScaledCopy, EveryLayoutShowsLikeThe8BitRgbImage) {
  const int w = 13, h = 9;
  auto sample = [](int x, int y, int k) { return (x * 23 + y * 41 + k * 70) & 0xFF; };
  auto grey = [](int x, int y, int) { return (x * 23 + y * 41) & 0xFF; };
  struct Case {
    const char *name;
    int spp, bps;
    bool isGrey;
  };
  for (const Case c : {Case{"rgba 8-bit", 4, 8, false}, Case{"rgb 16-bit", 3, 16, false},
                       Case{"rgba 16-bit", 4, 16, false}, Case{"grey 8-bit", 1, 8, true},
                       Case{"grey 16-bit", 1, 16, true}}) {
    SCOPED_TRACE(c.name);
    const auto f = c.isGrey ? std::function<int(int, int, int)>(grey) : std::function<int(int, int, int)>(sample);
    const auto reference = MakeImage8(w, h, 3, 3 * w, f);
    const int stride = c.spp * w + 2;
    const auto image = c.bps == 8 ? MakeImage8(w, h, c.spp, stride, f) : MakeImage16(w, h, c.spp, stride, f);
    for (const float scale : {0.6f, 2.3f}) {
      Bitmap want(10, 10), got(10, 10);
      ASSERT_EQ(copyScaledBitmapFromBuffer(10, 10, w, h, want.stride, 3 * w, scale, 3, 8, 1, 2,
                                           want.data(), reference.data(), ProductTable().data()),
                1);
      ASSERT_EQ(copyScaledBitmapFromBuffer(10, 10, w, h, got.stride, stride, scale, c.spp, c.bps, 1,
                                           2, got.data(), image.data(), ProductTable().data()),
                1);
      EXPECT_EQ(got.bytes, want.bytes) << "scale " << scale;
    }
  }
}

// An RGBE image shows through its display values exactly as an 8-bit image of those values,
// wherever the view lies (its interpolation does not depend on the view origin).
TEST(ScaledHdr, ShowsTheDisplayValuesMixedLikeAn8BitImage) {
  const int w = 11, h = 7;
  const auto rgbe = MakeRgbe(w, h, [](int x, int y) {
    return Rgbe{static_cast<unsigned char>(128 + 10 * x), static_cast<unsigned char>(128 + 15 * y),
                static_cast<unsigned char>(250 - 5 * x), static_cast<unsigned char>(x == 3 && y == 2 ? 0 : 128)};
  });
  const float exposure = 200.f;  // display value = mantissa * 128 / 200, truncated
  auto shown = [&](int x, int y, int k) {
    if (x == 3 && y == 2) return 0;
    const int m[3] = {250 - 5 * x, 128 + 15 * y, 128 + 10 * x};  // blue, green, red
    return static_cast<int>(m[k] * 128.0 / 200.0);
  };
  const auto bgr = MakeImage8(w, h, 3, 3 * w, shown);
  struct View {
    float scale;
    int x, y;
  };
  for (const View v : {View{1.5f, 0, 0}, View{3.0f, 0, 0}, View{3.0f, 9, 12}, View{0.7f, 2, 1}}) {
    SCOPED_TRACE(testing::Message() << "scale " << v.scale << " at " << v.x << "," << v.y);
    Bitmap want(20, 12), got(20, 12);
    ASSERT_EQ(copyScaledBitmapFromBuffer8bits(20, 12, w, h, want.stride, 3 * w, v.scale, 3, v.x, v.y,
                                              want.data(), bgr.data(), ProductTable().data()),
              1);
    ASSERT_EQ(copyScaledBitmapFromBufferHdr(20, 12, w, h, got.stride, 0, v.scale, exposure, v.x, v.y,
                                            got.data(), rgbe.data(), ProductTable().data(),
                                            ExpLut().data()),
              1);
    EXPECT_EQ(got.bytes, want.bytes);
  }
}

// The older copies use the next row (column) only while the row is below the number drawn; at
// the image's last column of an enlarged view they stay inside the image (the image vector
// here is exactly its pixels, so a read past it is caught by the sanitizer build).
TEST(ScaledOlder, NeighbourStaysInsideTheImage) {
  const int w = 3, h = 2;
  const std::vector<unsigned char> image = {10, 10, 10, 20, 20, 20, 30, 30, 30,
                                            40, 40, 40, 50, 50, 50, 60, 60, 60};
  Bitmap bm(12, 8);
  ASSERT_EQ(copyScaledBitmapFromBufferUnOptimized(12, 8, w, h, bm.stride, 3 * w, 4.0f, 0, 0,
                                                  bm.data(), image.data()),
            1);
  EXPECT_EQ(bm.Px(11, 0)[0], 30);  // the last column repeats the last pixel
  EXPECT_EQ(bm.Px(11, 7)[0], 60);
  EXPECT_EQ(bm.Px(2, 2)[0], 30);  // x 0.5, y 0.5: midway between 10, 20, 40 and 50
}

// ---- The view entry

struct Scroll {
  const char *name;
  int previousX, previousY, viewX, viewY;
};

// The view after a scroll equals a redraw of the whole view at the new origin, on 8-bit and
// RGBE images, including strips that reach past the image.
TEST(ScrolledView, EqualsAFullRedrawAtTheNewOrigin) {
  const int w = 40, h = 30, vw = 25, vh = 20;
  const float scale = 1.6f;  // the image is 64 x 48 bitmap pixels
  const auto image = MakeImage8(w, h, 3, 3 * w, [](int x, int y, int k) { return (x * 7 + y * 13 + k * 50) & 0xFF; });
  const auto rgbe = MakeRgbe(w, h, [](int x, int y) {
    return Rgbe{static_cast<unsigned char>(128 + x), static_cast<unsigned char>(128 + 2 * y), 200, 128};
  });
  const Scroll scrolls[] = {
      {"down 10", 20, 8, 20, 18},      {"up 10", 20, 18, 20, 8},         {"right 10", 10, 12, 20, 12},
      {"left 10", 20, 12, 10, 12},     {"down past the bottom", 5, 20, 5, 35},
      {"right past the edge", 30, 5, 50, 5}, {"by a whole view", 0, 0, 0, 20},
      {"by more than a view", 0, 0, 30, 0},  {"no move", 7, 7, 7, 7},
  };
  for (const bool hdr : {false, true}) {
    const unsigned char *img = hdr ? rgbe.data() : image.data();
    const float *lut = hdr ? ExpLut().data() : nullptr;
    for (const auto &s : scrolls) {
      SCOPED_TRACE(testing::Message() << s.name << (hdr ? " (rgbe)" : " (8-bit)"));
      Bitmap scrolled(vw, vh), redrawn(vw, vh);
      auto view = [&](Bitmap &bm, int px, int py, int x, int y) {
        return copyScaledBitmapFromBufferOptimized(vw, vh, w, h, bm.stride, 3 * w, scale, 150.f, 3,
                                                   8, px, py, x, y, bm.data(), img,
                                                   ProductTable().data(), lut, nullptr, 0, nullptr);
      };
      ASSERT_EQ(view(scrolled, -1000, -1000, s.previousX, s.previousY), 1);
      ASSERT_EQ(view(scrolled, s.previousX, s.previousY, s.viewX, s.viewY), 1);
      ASSERT_EQ(view(redrawn, -1000, -1000, s.viewX, s.viewY), 1);
      EXPECT_EQ(scrolled.Pixels(), redrawn.Pixels());
      EXPECT_TRUE(scrolled.GuardIntact());
      // Past the image (64 x 48 bitmap pixels) the view shows the background.
      for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x)
          if (s.viewX + x >= 64 || s.viewY + y >= 48) {
            ASSERT_EQ(redrawn.Px(x, y)[1], 196) << x << "," << y;
          }
    }
  }
}

// Only the uncovered strip is drawn: when the image changes between two calls, the rows (or
// columns) that stayed visible still show the old image, moved.
TEST(ScrolledView, MovesWhatStaysVisibleAndDrawsOnlyTheStrip) {
  const int w = 50, h = 40, vw = 30, vh = 24;
  const float scale = 2.0f;
  const auto first = MakeImage8(w, h, 3, 3 * w, [](int x, int y, int k) { return (x * 5 + y * 3 + k) & 0xFF; });
  const auto second = MakeImage8(w, h, 3, 3 * w, [](int x, int y, int k) { return 255 - ((x * 5 + y * 3 + k) & 0xFF); });
  auto view = [&](Bitmap &bm, const std::vector<unsigned char> &img, int px, int py, int x, int y) {
    return copyScaledBitmapFromBufferOptimized(vw, vh, w, h, bm.stride, 3 * w, scale, 0.f, 3, 8, px,
                                               py, x, y, bm.data(), img.data(),
                                               ProductTable().data(), nullptr, nullptr, 0, nullptr);
  };
  struct Move {
    const char *name;
    int dx, dy;
  };
  for (const Move m : {Move{"down 10", 0, 10}, Move{"up 10", 0, -10}, Move{"right 10", 10, 0},
                       Move{"left 10", -10, 0}, Move{"down 10 and right 5: vertical only", 5, 10}}) {
    SCOPED_TRACE(m.name);
    const int x0 = 20, y0 = 20;
    Bitmap before(vw, vh), after(vw, vh), fresh(vw, vh);
    ASSERT_EQ(view(before, first, -99, -99, x0, y0), 1);
    after.bytes = before.bytes;
    ASSERT_EQ(view(after, second, x0, y0, x0 + m.dx, y0 + m.dy), 1);
    ASSERT_EQ(view(fresh, second, -99, -99, x0 + m.dx, y0 + m.dy), 1);
    for (int y = 0; y < vh; ++y)
      for (int x = 0; x < vw; ++x) {
        bool strip;
        int sx = x, sy = y;  // where a kept pixel was before the move
        if (m.dy != 0) {
          strip = m.dy > 0 ? y >= vh - m.dy : y < -m.dy;
          sy = y + m.dy;
        } else {
          strip = m.dx > 0 ? x >= vw - m.dx : x < -m.dx;
          sx = x + m.dx;
        }
        if (strip) {
          ASSERT_EQ(0, std::memcmp(after.Px(x, y), fresh.Px(x, y), 3)) << x << "," << y;
        } else {
          ASSERT_EQ(0, std::memcmp(after.Px(x, y), before.Px(sx, sy), 3)) << x << "," << y;
        }
      }
  }
}

}  // namespace
