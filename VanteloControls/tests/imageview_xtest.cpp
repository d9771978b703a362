// The image views on a real X server: photos of every layout the model loads come out in the
// pixbuf and on the screen exactly as the file holds them, 32-bit photos follow the display
// exposure, zooming keeps the photo's proportions, the crop overlay shades the right bands, and
// mouse events reach the view's signals only for photos set by SetPhoto.
#include "VanteloControls/displayableimagecontrol.h"
#include "VanteloControls/scrollabledisplayableimagecontrol.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/Exceptions.h"

#include <gdkmm/general.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/window.h>

#include <cmath>
#include <memory>

#include "viewfixtures.h"

using namespace vantelo_test::gui;
using namespace view_test;
using VanteloControls::DisplayableDrawingArea;
using VanteloControls::DisplayableImageControl;
using VanteloControls::ScrollableDisplayableImageControl;
using VanteloImaging::PhotoImage;

namespace {

Scratch &Files() {
  static Scratch scratch;
  return scratch;
}

// A window around the view at zoom 1, mapped and drawn; returns what the screen shows of the
// photo's w x h top-left pixels.
Rgb8 OnScreen(ScrollableDisplayableImageControl &view, int w, int h) {
  Gtk::Window window;
  view.ShowScrollbars(false);
  view.SetZoomFactor(1.0f, 0, 0);
  window.add(view);
  window.show_all();
  DisplayableDrawingArea *area = view.GetDrawingArea();
  EXPECT_TRUE(WaitFor([&] { return area->get_window() && area->get_allocated_width() >= w; }));
  auto grabbed = Grab(*area);
  Rgb8 shown = grabbed ? FromPixbuf(grabbed, w, h) : Rgb8{};
  window.remove();
  return shown;
}

// The pixbuf's invariants: the photo's size, 8-bit RGB without alpha, rows padded to 4 bytes.
void ExpectPixbufShape(const Glib::RefPtr<Gdk::Pixbuf> &pixbuf, int w, int h) {
  ASSERT_TRUE(pixbuf);
  EXPECT_EQ(pixbuf->get_width(), w);
  EXPECT_EQ(pixbuf->get_height(), h);
  EXPECT_EQ(pixbuf->get_n_channels(), 3);
  EXPECT_FALSE(pixbuf->get_has_alpha());
  EXPECT_EQ(pixbuf->get_rowstride(), (3 * w + 3) / 4 * 4);
}

std::shared_ptr<PhotoImage> MemoryPhoto(int w, int h, int spp, int bits,
                                        const std::vector<uint16_t> &samples) {
  auto photo = std::make_shared<PhotoImage>(w, h, spp, bits, VanteloImaging::Tiff);
  const size_t stride = photo->GetRowStride();
  auto buffer = std::make_shared<std::vector<uint8_t>>(stride * h * (bits / 8), 0);
  for (int y = 0; y < h; ++y)
    for (size_t i = 0; i < size_t(w) * spp; ++i) {
      const uint16_t s = samples[size_t(y) * w * spp + i];
      if (bits == 8)
        (*buffer)[y * stride + i] = static_cast<uint8_t>(s >> 8);
      else
        reinterpret_cast<uint16_t *>(buffer->data())[y * stride + i] = s;
    }
  photo->SetImageBuffer(buffer);
  return photo;
}

struct FileCase {
  const char *name;
  const char *ext;
  const char *map;
  int channels;
  int depth;
  std::vector<std::string> options;
};

}  // namespace

// TIFF and PSD files of 8 and 16 bits, colour, grey and with alpha, 317 pixels wide (rows that
// need padding) and 1 pixel wide: the pixbuf and the screen hold the file's samples exactly.
TEST(ImageView, FilesShowTheirSamplesExactly) {
  const std::vector<FileCase> cases = {
      {"rgb8", "tif", "rgb", 3, 8, {"-compress", "none"}},
      {"rgb16", "tif", "rgb", 3, 16, {"-compress", "none"}},
      {"grey8", "tif", "gray", 1, 8, {"-compress", "none"}},
      {"grey16", "tif", "gray", 1, 16, {"-compress", "none"}},
      {"rgb8", "psd", "rgb", 3, 8, {}},
      {"rgb16", "psd", "rgb", 3, 16, {}},
      {"rgba8", "psd", "rgba", 4, 8, {}},
  };
  int salt = 0;
  for (const FileCase &c : cases) {
    for (int w : {317, 1}) {
      const int h = 9;
      const std::string file = Files().Path(std::string(c.name) + "_" + std::to_string(w) + "." + c.ext);
      SCOPED_TRACE(file);
      auto samples = Pattern(w, h, c.channels, ++salt);
      if (c.channels == 4)
        for (size_t p = 0; p < size_t(w) * h; ++p)
          samples[p * 4 + 3] = 0xffff;  // opaque: the file's colour samples stay as written
      ASSERT_TRUE(MagickWrite(samples, w, h, c.map, c.depth, file, c.options, Files().dir));
      const Rgb8 expected = ExpectedRgb(samples, w, h, c.channels);

      ScrollableDisplayableImageControl view;
      view.Open(file, false, 0, 0);
      ExpectPixbufShape(view.GetPixBuf(), w, h);
      EXPECT_TRUE(SameRgb(FromPixbuf(view.GetPixBuf(), w, h), expected)) << "pixbuf";
      EXPECT_TRUE(SameRgb(OnScreen(view, w, h), expected)) << "screen";
    }
  }
}

// JPEG photos show what djpeg decodes, also a real photograph cut 317 and 1 pixels wide.
TEST(ImageView, JpegShowsWhatDjpegDecodes) {
  const std::string source = "brackets/merianos/Flowers/";
  VANTELO_REQUIRE_DATA(source);
  std::string list;
  ASSERT_EQ(RunTool({"ls", vantelo_test::DataPath(source)}, &list), 0);
  const std::string first = list.substr(0, list.find('\n'));
  for (int w : {317, 1}) {
    const std::string file = Files().Path("cut" + std::to_string(w) + ".jpg");
    SCOPED_TRACE(file);
    ASSERT_EQ(RunTool({"convert", vantelo_test::DataPath(source + first), "-crop",
                       std::to_string(w) + "x23+401+300", "+repage", "-quality", "92", file}), 0);
    Rgb8 reference;
    ASSERT_TRUE(Djpeg(file, &reference));
    ScrollableDisplayableImageControl view;
    view.Open(file, false, 0, 0);
    ExpectPixbufShape(view.GetPixBuf(), w, 23);
    EXPECT_TRUE(SameRgb(FromPixbuf(view.GetPixBuf(), w, 23), reference)) << "pixbuf";
    EXPECT_TRUE(SameRgb(OnScreen(view, w, 23), reference)) << "screen";
  }
}

namespace {

// What a row-planar RGBE photo should look like at a display exposure: each sample
// mantissa x 2^(e - 128) x 128 / exposure, truncated and limited to 0..255; exponent 0 black.
Rgb8 ExpectedRgbe(const PhotoImage &photo, float exposure) {
  const int w = static_cast<int>(photo.GetWidth()), h = static_cast<int>(photo.GetHeight());
  Rgb8 r{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  const uint8_t *rgbe = photo.GetImageBuffer()->data();
  for (int y = 0; y < h; ++y) {
    const uint8_t *row = rgbe + size_t(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      const int e = row[3 * w + x];
      for (int c = 0; c < 3; ++c) {
        double v = e == 0 ? 0.0 : row[c * w + x] * std::ldexp(1.0, e - 128) * 128.0 / exposure;
        v = std::min(255.0, std::max(0.0, v));
        r.px[(size_t(y) * w + x) * 3 + c] = static_cast<uint8_t>(v);
      }
    }
  }
  return r;
}

}  // namespace

// A 317-wide cut of a real Radiance photo: nothing is shown after Open; SetPhoto renders it at
// the photo's mean, ExposureUp doubles and ExposureDown halves the displayed values.
TEST(ImageView, RadianceRendersAtTheDisplayExposure) {
  const std::string source = "hdr/polyhaven/";
  VANTELO_REQUIRE_DATA(source);
  std::string list;
  ASSERT_EQ(RunTool({"ls", vantelo_test::DataPath(source)}, &list), 0);
  const std::string first = list.substr(0, list.find('\n'));
  for (int w : {317, 1}) {
    const std::string file = Files().Path("cut" + std::to_string(w) + ".hdr");
    SCOPED_TRACE(file);
    ASSERT_EQ(RunTool({"convert", vantelo_test::DataPath(source + first), "-crop",
                       std::to_string(w) + "x31+350+200", "+repage", file}), 0);
    ScrollableDisplayableImageControl view;
    view.Open(file, false, 0, 0);
    auto photo = view.GetPhoto();
    ASSERT_TRUE(photo);
    EXPECT_TRUE(photo->IsHDR());
    EXPECT_FALSE(view.GetPixBuf());
    ASSERT_TRUE(view.GetDrawingArea());
    EXPECT_FALSE(view.GetDrawingArea()->GetPixBuf());

    view.SetPhoto(photo);
    const float mean = photo->GetPixelAverage();
    ASSERT_GT(mean, 0.0f);
    ExpectPixbufShape(view.GetPixBuf(), w, 31);
    const Rgb8 normal = FromPixbuf(view.GetPixBuf(), w, 31);
    EXPECT_TRUE(SameRgb(normal, ExpectedRgbe(*photo, mean), 1));
    EXPECT_TRUE(SameRgb(OnScreen(view, w, 31), normal)) << "screen";

    view.ExposureUp();
    EXPECT_FLOAT_EQ(view.GetExposureLevel(), 0.5f);
    const Rgb8 brighter = FromPixbuf(view.GetPixBuf(), w, 31);
    EXPECT_TRUE(SameRgb(brighter, ExpectedRgbe(*photo, mean * 0.5f), 1));
    int doubled = 0, clamped = 0;
    for (size_t i = 0; i < normal.px.size(); ++i) {
      if (normal.px[i] >= 128) {
        clamped += brighter.px[i] == 255;
      } else {
        doubled += std::abs(int(brighter.px[i]) - 2 * int(normal.px[i])) <= 1;
      }
    }
    EXPECT_EQ(doubled + clamped, static_cast<int>(normal.px.size()));

    view.ExposureDown();
    view.ExposureDown();
    EXPECT_FLOAT_EQ(view.GetExposureLevel(), 2.0f);
    const Rgb8 darker = FromPixbuf(view.GetPixBuf(), w, 31);
    EXPECT_TRUE(SameRgb(darker, ExpectedRgbe(*photo, mean * 2.0f), 1));
    for (size_t i = 0; i < normal.px.size(); ++i)
      ASSERT_LE(std::abs(int(darker.px[i]) - int(normal.px[i]) / 2), 1) << "sample " << i;
  }
}

// The exposure steps leave 8- and 16-bit pictures as they were, colours included, for photos
// opened from files (blue first) and set in memory (red first).
TEST(ImageView, ExposureStepsLeaveLowDynamicRangePhotosAlone) {
  const int w = 37, h = 5;
  const auto samples = Pattern(w, h, 3, 99);
  const std::string file = Files().Path("steps.tif");
  ASSERT_TRUE(MagickWrite(samples, w, h, "rgb", 16, file, {"-compress", "none"}, Files().dir));
  const Rgb8 expected = ExpectedRgb(samples, w, h, 3);

  ScrollableDisplayableImageControl opened;
  opened.Open(file, false, 0, 0);
  opened.ExposureUp();
  EXPECT_TRUE(SameRgb(FromPixbuf(opened.GetPixBuf(), w, h), expected));
  opened.ExposureDown();
  opened.ExposureDown();
  EXPECT_TRUE(SameRgb(FromPixbuf(opened.GetPixBuf(), w, h), expected));

  ScrollableDisplayableImageControl set;
  set.SetPhoto(MemoryPhoto(w, h, 3, 8, samples));
  set.ExposureUp();
  EXPECT_TRUE(SameRgb(FromPixbuf(set.GetPixBuf(), w, h), expected));
}

// Photos built in memory of every sample count: 3 and 4 samples give their colour samples
// (alpha dropped), 1 and 2 samples grey; the high byte of 16-bit samples.
TEST(ImageView, SampleCountsAndDepthsOfSetPhotos) {
  for (int bits : {8, 16}) {
    for (int spp : {1, 2, 3, 4}) {
      for (int w : {317, 1}) {
        SCOPED_TRACE("bits " + std::to_string(bits) + ", samples " + std::to_string(spp) +
                     ", width " + std::to_string(w));
        const int h = 6;
        const auto samples = Pattern(w, h, spp, spp * 10 + bits);
        ScrollableDisplayableImageControl view;
        view.SetPhoto(MemoryPhoto(w, h, spp, bits, samples));
        ExpectPixbufShape(view.GetPixBuf(), w, h);
        EXPECT_TRUE(SameRgb(FromPixbuf(view.GetPixBuf(), w, h), ExpectedRgb(samples, w, h, spp)));
      }
    }
  }
}

// Failures leave the view as it was: a folder, a FIFO and a text file named like photos, and a
// photo without pixels.
TEST(ImageView, FailuresRaiseAndKeepTheView) {
  const int w = 8, h = 4;
  const auto samples = Pattern(w, h, 3, 5);
  const std::string good = Files().Path("good.tif");
  ASSERT_TRUE(MagickWrite(samples, w, h, "rgb", 8, good, {"-compress", "none"}, Files().dir));
  const std::string folder = Files().Path("folder.jpg");
  const std::string fifo = Files().Path("fifo.jpg");
  const std::string text = Files().Path("text.jpg");
  ASSERT_EQ(RunTool({"mkdir", folder}), 0);
  ASSERT_EQ(RunTool({"mkfifo", fifo}), 0);
  ASSERT_TRUE(WriteFile(text, "not a photo\n"));

  ScrollableDisplayableImageControl view;
  view.Open(good, false, 0, 0);
  auto shown = view.GetPhoto();
  auto *area = view.GetDrawingArea();
  for (const std::string &bad : {folder, fifo, text, Files().Path("missing.jpg")}) {
    SCOPED_TRACE(bad);
    try {
      view.Open(bad, false, 0, 0);
      ADD_FAILURE() << "opened";
    } catch (const Vantelo::CantOpenImageException &e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
    EXPECT_EQ(view.GetPhoto(), shown);
    EXPECT_EQ(view.GetDrawingArea(), area);
  }
  EXPECT_THROW(view.SetPhoto(std::make_shared<PhotoImage>(5, 5, 3, 8, VanteloImaging::Tiff)),
               Vantelo::CantOpenImageException);
  EXPECT_EQ(view.GetPhoto(), shown);
}

// A 3000 x 2000 photo at zoom 0.5 requests 1500 x 1000; moving a scrollbar afterwards applies
// the same zoom again and records the offset; the zoomed picture on screen is the pixbuf scaled
// by cairo.
TEST(ImageView, ZoomAndScrolling) {
  const int w = 3000, h = 2000;
  auto photo = MemoryPhoto(w, h, 3, 8, Pattern(w, h, 3, 7));
  ScrollableDisplayableImageControl view;
  view.SetPhoto(photo);
  view.SetZoomFactor(0.5f, 0, 0);
  auto *area = view.GetDrawingArea();
  int rw = 0, rh = 0;
  area->get_size_request(rw, rh);
  EXPECT_EQ(rw, 1500);
  EXPECT_EQ(rh, 1000);
  EXPECT_FLOAT_EQ(area->GetScale(), 0.5f);

  Gtk::Window window;
  window.set_default_size(600, 400);
  window.add(view);
  view.ShowScrollbars(true);
  window.show_all();
  ASSERT_TRUE(WaitFor([&] { return view.get_hadjustment()->get_upper() >= 1500; }));
  WaitDrawn(view);
  view.get_hadjustment()->set_value(200);
  view.get_vadjustment()->set_value(100);
  WaitDrawn(*area);
  EXPECT_FLOAT_EQ(area->GetScale(), 0.5f);
  EXPECT_EQ(area->GetOffsetX(), -200);
  EXPECT_EQ(area->GetOffsetY(), -100);
  area->get_size_request(rw, rh);
  EXPECT_EQ(rw, 1500);

  // The screen shows the pixbuf as cairo scales it: paint the same part independently.
  auto grabbed = Grab(view);
  ASSERT_TRUE(grabbed);
  auto reference = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, 1500, 1000);
  {
    auto cr = Cairo::Context::create(reference);
    cr->scale(0.5, 0.5);
    Gdk::Cairo::set_source_pixbuf(cr, view.GetPixBuf(), 0, 0);
    cr->paint();
  }
  reference->flush();
  int worst = 0;
  const uint8_t *ref = reference->get_data();
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 500; x += 5) {
      const uint8_t *g = grabbed->get_pixels() + y * grabbed->get_rowstride() + x * grabbed->get_n_channels();
      const uint8_t *r = ref + (y + 100) * reference->get_stride() + (x + 200) * 4;
      worst = std::max({worst, std::abs(g[0] - r[2]), std::abs(g[1] - r[1]), std::abs(g[2] - r[0])});
    }
  EXPECT_LE(worst, 1);
  window.remove();
}

namespace {

// The drawing area of a uniform grey photo, painted at scale 2 with an overlay, offscreen.
Glib::RefPtr<Gdk::Pixbuf> PaintWithOverlay(Gdk::Rectangle crop) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 40, 30);
  pixbuf->fill(0xc8c8c8ff);
  Gtk::OffscreenWindow offscreen;
  DisplayableDrawingArea area;
  area.SetPixBuf(pixbuf);
  area.SetScale(2.0f);
  area.set_size_request(80, 60);
  area.ShowCropRectangle(crop);
  offscreen.add(area);
  offscreen.show_all();
  WaitFor([&] { return area.get_allocated_width() == 80; });
  WaitDrawn(area);
  auto shown = offscreen.get_pixbuf();
  offscreen.remove();
  return shown ? shown->copy() : shown;
}

int Grey(const Glib::RefPtr<Gdk::Pixbuf> &p, int x, int y) {
  return p->get_pixels()[y * p->get_rowstride() + x * p->get_n_channels()];
}

}  // namespace

// The crop overlay: nothing for empty rectangles; around a rectangle the four bands are shaded
// (alpha 0.3 black) and its border is dashed white; a rectangle over the whole photo leaves the
// photo unshaded with the dashes on its border.
TEST(ImageView, CropOverlay) {
  for (Gdk::Rectangle empty : {Gdk::Rectangle(5, 5, 0, 10), Gdk::Rectangle(5, 5, 10, 0)}) {
    auto p = PaintWithOverlay(empty);
    ASSERT_TRUE(p);
    for (int y = 0; y < 60; y += 3)
      for (int x = 0; x < 80; x += 3)
        ASSERT_EQ(Grey(p, x, y), 200) << x << ", " << y;
  }

  auto p = PaintWithOverlay(Gdk::Rectangle(5, 5, 10, 10));  // display 10..30 both ways
  ASSERT_TRUE(p);
  const int shaded = 140;  // 200 x 0.7
  for (auto xy : {std::pair<int, int>{2, 2}, {50, 5}, {20, 3}, {20, 50}, {2, 40}, {70, 58}})
    EXPECT_NEAR(Grey(p, xy.first, xy.second), shaded, 1) << xy.first << ", " << xy.second;
  for (auto xy : {std::pair<int, int>{20, 20}, {12, 27}, {27, 12}})
    EXPECT_EQ(Grey(p, xy.first, xy.second), 200) << xy.first << ", " << xy.second;
  // The outline runs along y = 10 from x = 10: dashes of 4, gaps of 4; the line of width 1 on
  // the pixel border half covers the rows beside it.
  EXPECT_GT(Grey(p, 11, 10), 220);
  EXPECT_EQ(Grey(p, 15, 10), 200);
  EXPECT_GT(Grey(p, 19, 10), 220);

  auto whole = PaintWithOverlay(Gdk::Rectangle(0, 0, 40, 30));
  ASSERT_TRUE(whole);
  EXPECT_EQ(Grey(whole, 40, 30), 200);
  EXPECT_EQ(Grey(whole, 5, 30), 200);
  EXPECT_GT(Grey(whole, 1, 0), 220);
  EXPECT_EQ(Grey(whole, 5, 0), 200);
}

// Mouse events: a view filled by Open relays nothing; after SetPhoto, presses and releases
// reach the view's signals with the event.
TEST(ImageView, MouseEventsOnlyAfterSetPhoto) {
  const int w = 120, h = 80;
  const auto samples = Pattern(w, h, 3, 3);
  const std::string file = Files().Path("mouse.tif");
  ASSERT_TRUE(MagickWrite(samples, w, h, "rgb", 8, file, {"-compress", "none"}, Files().dir));
  ScrollableDisplayableImageControl view;
  int down = 0, up = 0;
  view.signal_mouse_down.connect([&](GdkEventButton *e) { down += e && e->button == 1; });
  view.signal_mouse_up.connect([&](GdkEventButton *) { ++up; });
  view.Open(file, false, 0, 0);

  Gtk::Window window;
  view.ShowScrollbars(false);
  view.SetZoomFactor(1.0f, 0, 0);
  window.add(view);
  window.show_all();
  ASSERT_TRUE(WaitFor([&] { return view.GetDrawingArea()->get_allocated_width() >= w; }));
  ASSERT_TRUE(ClickAway(*view.GetDrawingArea()));
  EXPECT_EQ(down, 0);
  EXPECT_EQ(up, 0);

  view.SetPhoto(view.GetPhoto());
  ASSERT_TRUE(WaitFor([&] { return view.GetDrawingArea()->get_window() &&
                                   view.GetDrawingArea()->get_allocated_width() >= w; }));
  ASSERT_TRUE(ClickAway(*view.GetDrawingArea()));
  EXPECT_TRUE(WaitFor([&] { return down == 1 && up == 1; }));
  window.remove();
}

// The thumbnail view holds one drawing area however often its photo is replaced.
TEST(ImageView, ThumbnailViewReplacesItsDrawingArea) {
  DisplayableImageControl thumb;
  for (int i = 0; i < 3; ++i)
    thumb.SetPhoto(MemoryPhoto(20, 10, 3, 8, Pattern(20, 10, 3, i)));
  EXPECT_EQ(thumb.get_children().size(), 1u);
  EXPECT_EQ(thumb.get_children().front(), thumb.GetDrawingArea());
  thumb.SetZoomFactor(2.0f, 0, 0);
  int rw = 0, rh = 0;
  thumb.GetDrawingArea()->get_size_request(rw, rh);
  EXPECT_EQ(rw, 40);
  EXPECT_EQ(rh, 20);
  // A new photo keeps the zoom the view was given.
  thumb.SetPhoto(MemoryPhoto(30, 10, 3, 8, Pattern(30, 10, 3, 9)));
  thumb.GetDrawingArea()->get_size_request(rw, rh);
  EXPECT_EQ(rw, 60);
  EXPECT_EQ(thumb.get_children().size(), 1u);
}

// Pixels changed in place and handed to UpdatePixBuf reach the screen: the cached surfaces of
// the earlier picture are not painted again.
TEST(ImageView, UpdatedPixelsReachTheScreen) {
  const int w = 64, h = 32;
  auto photo = MemoryPhoto(w, h, 3, 8, Pattern(w, h, 3, 1));
  ScrollableDisplayableImageControl view;
  view.SetPhoto(photo);
  for (float zoom : {1.0f, 0.5f}) {
    SCOPED_TRACE(zoom);
    Gtk::Window window;
    view.ShowScrollbars(false);
    view.SetZoomFactor(zoom, 0, 0);
    window.add(view);
    window.show_all();
    auto *area = view.GetDrawingArea();
    ASSERT_TRUE(WaitFor([&] { return area->get_window() && area->get_allocated_width() >= w * zoom; }));
    const int x = static_cast<int>(10 * zoom), y = static_cast<int>(10 * zoom);
    auto before = Grab(*area);
    ASSERT_TRUE(before);
    std::fill(photo->GetImageBuffer()->begin(), photo->GetImageBuffer()->end(), zoom == 1.0f ? 17 : 230);
    view.UpdatePixBuf();
    area->queue_draw();
    auto after = Grab(*area);
    ASSERT_TRUE(after);
    const uint8_t *p = after->get_pixels() + y * after->get_rowstride() + x * after->get_n_channels();
    EXPECT_EQ(p[0], zoom == 1.0f ? 17 : 230);
    EXPECT_EQ(p[1], p[0]);
    window.remove();
  }
}
