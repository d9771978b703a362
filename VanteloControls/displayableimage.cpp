#include "displayableimage.h"

#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/Exceptions.h"
#include "vantelo-colour.h"
#include "vantelo-core.h"

#include <cairomm/context.h>
#include <gdkmm/general.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace VanteloControls {

namespace {

// Cairo draws image surfaces of at most this many pixels a side; larger photos cannot be shown.
constexpr unsigned MaxDisplaySide = 32767;

// The tables of the display-bitmap service, built once: ratios (a * b) >> 8 and the RGBE
// exponent decoding 2^(i - 128).
const std::vector<unsigned char> &Ratios() {
  static const std::vector<unsigned char> table = [] {
    std::vector<unsigned char> t(65536);
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b)
        t[(a << 8) + b] = static_cast<unsigned char>((a * b) >> 8);
    return t;
  }();
  return table;
}

const std::array<float, 256> &Exps2() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i)
      t[i] = std::ldexp(1.0f, i - 128);
    return t;
  }();
  return table;
}

Glib::RefPtr<Gdk::Pixbuf> NewPixbuf(const VanteloImaging::PhotoImage &photo) {
  const unsigned w = photo.GetWidth(), h = photo.GetHeight();
  if (w == 0 || h == 0 || w > MaxDisplaySide || h > MaxDisplaySide)
    throw Vantelo::CantOpenImageException("The image " + photo.GetFileName() +
                                          " has a size that cannot be displayed");
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, static_cast<int>(w),
                                    static_cast<int>(h));
  if (!pixbuf)
    throw Vantelo::OutOfMemoryException("Not enough memory to display the image " +
                                        photo.GetFileName());
  return pixbuf;
}

// The photo's buffer, when it holds at least `bytes` bytes.
const uint8_t *PixelsOf(const VanteloImaging::PhotoImage &photo, size_t bytes) {
  auto buffer = photo.GetImageBuffer();
  if (!buffer || buffer->size() < bytes || bytes == 0)
    return nullptr;
  return buffer->data();
}

// One display row from one photo row of spp samples of type T. shift: 8 keeps the high byte of
// 16-bit samples. Colour photos (3 or 4 samples) give their first three samples, alpha dropped,
// swapped when stored blue first; grey photos (1 or 2 samples) give R = G = B.
template <class T>
void FillRow(const T *src, unsigned width, unsigned spp, int shift, bool blueFirst, uint8_t *dst) {
  if (spp >= 3) {
    const int r = blueFirst ? 2 : 0, b = blueFirst ? 0 : 2;
    for (unsigned x = 0; x < width; ++x, src += spp, dst += 3) {
      dst[0] = static_cast<uint8_t>(src[r] >> shift);
      dst[1] = static_cast<uint8_t>(src[1] >> shift);
      dst[2] = static_cast<uint8_t>(src[b] >> shift);
    }
  } else {
    for (unsigned x = 0; x < width; ++x, src += spp, dst += 3)
      dst[0] = dst[1] = dst[2] = static_cast<uint8_t>(src[0] >> shift);
  }
}

// Fills pixbuf from an 8- or 16-bit photo in display layout (rows of GetRowStride() samples).
// Returns false, leaving the pixbuf as it was, for other layouts or a buffer too small for them.
bool FillPixbuf(const VanteloImaging::PhotoImage &photo, bool blueFirst,
                const Glib::RefPtr<Gdk::Pixbuf> &pixbuf) {
  const unsigned w = photo.GetWidth(), h = photo.GetHeight(), spp = photo.GetSamplesPerPixel();
  const unsigned bps = photo.GetBitsPerSample();
  if ((bps != 8 && bps != 16) || spp < 1 || spp > 4 || int(w) != pixbuf->get_width() ||
      int(h) != pixbuf->get_height())
    return false;
  const size_t stride = photo.GetRowStride();  // samples
  const uint8_t *src = PixelsOf(photo, stride * h * (bps / 8));
  if (!src)
    return false;
  uint8_t *dst = pixbuf->get_pixels();
  const size_t dstStride = static_cast<size_t>(pixbuf->get_rowstride());
  for (unsigned y = 0; y < h; ++y) {
    if (bps == 8) {
      FillRow(src + y * stride, w, spp, 0, blueFirst, dst + y * dstStride);
    } else {
      const uint16_t *row = reinterpret_cast<const uint16_t *>(src) + y * stride;
      FillRow(row, w, spp, 8, blueFirst, dst + y * dstStride);
    }
  }
  return true;
}

// Renders a row-planar RGBE photo 1:1 at the given exposure through the display-bitmap
// service, which writes blue first; the samples are then put in the pixbuf's red-first order.
bool FillPixbufRgbe(const VanteloImaging::PhotoImage &photo, float exposure,
                    const Glib::RefPtr<Gdk::Pixbuf> &pixbuf) {
  const int w = static_cast<int>(photo.GetWidth()), h = static_cast<int>(photo.GetHeight());
  const uint8_t *src = PixelsOf(photo, size_t(w) * size_t(h) * 4);
  if (!src || w != pixbuf->get_width() || h != pixbuf->get_height())
    return false;
  const int stride = pixbuf->get_rowstride();
  copyScaledBitmapFromBufferOptimized(w, h, w, h, stride, static_cast<int>(photo.GetRowStride()),
                                      1.0f, exposure, static_cast<int>(photo.GetSamplesPerPixel()),
                                      32, 0, 0, 0, 0, pixbuf->get_pixels(), src, Ratios().data(),
                                      Exps2().data(), nullptr, 0, "");
  bgr2rgb(w, h, stride, 3, 8, pixbuf->get_pixels());
  return true;
}

// Filtering at the photo's edges reads beyond them: repeat the edge pixels there instead of
// mixing in transparency, which would blend the border with what lies under the picture.
// Only the picture's own rectangle is painted, so the padding never shows beside it.
void PaintPicture(const Cairo::RefPtr<Cairo::Context> &cr,
                  const Cairo::RefPtr<Cairo::ImageSurface> &picture) {
  cr->set_source(picture, 0, 0);
  cr->get_source()->set_extend(Cairo::EXTEND_PAD);
  cr->rectangle(0, 0, picture->get_width(), picture->get_height());
  cr->fill();
}

bool IsRegularFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DisplayableDrawingArea

DisplayableDrawingArea::DisplayableDrawingArea()
    : offsetX(0), offsetY(0), scale(1.0f), cropRect(0, 0, 0, 0), scaledFor(0.0f) {}

DisplayableDrawingArea::~DisplayableDrawingArea() = default;

void DisplayableDrawingArea::SetPixBuf(Glib::RefPtr<Gdk::Pixbuf> newPixbuf) {
  if (newPixbuf != pixbuf) {
    pixbuf = std::move(newPixbuf);
    InvalidateCache();
  }
  queue_draw();
}

void DisplayableDrawingArea::SetOffset(int x, int y) {
  offsetX = x;
  offsetY = y;
}

void DisplayableDrawingArea::SetScale(float newScale) { scale = newScale; }

void DisplayableDrawingArea::ShowCropRectangle(Gdk::Rectangle rect) {
  cropRect = rect;
  queue_draw();
}

void DisplayableDrawingArea::InvalidateCache() {
  surface.clear();
  scaledSurface.clear();
  scaledFor = 0.0f;
}

bool DisplayableDrawingArea::on_button_press_event(GdkEventButton *event) {
  signal_mouse_down.emit(event);
  return true;
}

bool DisplayableDrawingArea::on_button_release_event(GdkEventButton *event) {
  signal_mouse_up.emit(event);
  return true;
}

bool DisplayableDrawingArea::on_motion_notify_event(GdkEventMotion *event) {
  signal_mouse_moved.emit(event);
  return true;
}

// Converting the pixbuf for cairo costs a pass over every pixel; it is done once per pixbuf.
Cairo::RefPtr<Cairo::ImageSurface> DisplayableDrawingArea::Surface() {
  if (surface || !pixbuf)
    return surface;
  const int w = pixbuf->get_width(), h = pixbuf->get_height();
  auto s = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, w, h);
  if (s->get_status() != CAIRO_STATUS_SUCCESS)
    return surface;
  s->flush();
  const uint8_t *src = pixbuf->get_pixels();
  const int srcStride = pixbuf->get_rowstride(), n = pixbuf->get_n_channels();
  uint8_t *dst = s->get_data();
  const int dstStride = s->get_stride();
  for (int y = 0; y < h; ++y) {
    const uint8_t *p = src + size_t(y) * srcStride;
    uint32_t *q = reinterpret_cast<uint32_t *>(dst + size_t(y) * dstStride);
    for (int x = 0; x < w; ++x, p += n)
      q[x] = 0xff000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  }
  s->mark_dirty();
  surface = s;
  return surface;
}

// Below zoom 1 cairo filters many source pixels into each painted one; doing it on every
// repaint is far too slow for large photos, so the zoomed picture is made once per zoom.
Cairo::RefPtr<Cairo::ImageSurface> DisplayableDrawingArea::ScaledSurface() {
  if (scaledSurface && scaledFor == scale)
    return scaledSurface;
  scaledSurface.clear();
  auto full = Surface();
  if (!full)
    return scaledSurface;
  const int w = std::max(1, static_cast<int>(std::ceil(full->get_width() * double(scale))));
  const int h = std::max(1, static_cast<int>(std::ceil(full->get_height() * double(scale))));
  auto s = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, w, h);
  if (s->get_status() != CAIRO_STATUS_SUCCESS)
    return scaledSurface;
  auto cr = Cairo::Context::create(s);
  cr->scale(scale, scale);
  PaintPicture(cr, full);
  s->flush();
  scaledSurface = s;
  scaledFor = scale;
  // The full-size surface is as large as the pixbuf again; below zoom 1 only the copy is
  // painted, and a new zoom converts the pixbuf once more.
  surface.clear();
  return scaledSurface;
}

bool DisplayableDrawingArea::on_draw(const Cairo::RefPtr<Cairo::Context> &cr) {
  if (!pixbuf)
    return false;
  if (!(scale > 0.0f))
    return true;  // nothing to see at no size (and cairo refuses a zero scale)
  if (scale < 1.0f) {
    if (auto s = ScaledSurface())
      PaintPicture(cr, s);
  } else if (auto s = Surface()) {
    cr->save();
    cr->scale(scale, scale);
    PaintPicture(cr, s);
    cr->restore();
  }
  if (!cropRect.has_zero_area()) {
    // Products in single precision, as the crop tools compute their display rectangles.
    const float s = scale;
    const float x = float(cropRect.get_x()), y = float(cropRect.get_y());
    const float w = float(cropRect.get_width()), h = float(cropRect.get_height());
    const double W = get_allocated_width(), H = get_allocated_height();
    const float xs = x * s, ys = y * s, ws = w * s, hs = h * s;
    const float right = (x + w) * s, bottom = (y + h) * s;
    cr->set_source_rgba(0.0, 0.0, 0.0, double(0.3f));
    cr->rectangle(0.0, 0.0, xs, H);
    cr->fill();
    cr->rectangle(right, 0.0, W - right, H);
    cr->fill();
    cr->rectangle(xs, 0.0, ws, ys);
    cr->fill();
    cr->rectangle(xs, bottom, ws, H - bottom);
    cr->fill();
    cr->set_line_width(1.0);
    cr->set_source_rgb(1.0, 1.0, 1.0);
    cr->rectangle(xs, ys, ws, hs);
    cr->set_dash(std::vector<double>{4.0, 4.0}, 0.0);
    cr->stroke();
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// DisplayableImage

DisplayableImage::DisplayableImage()
    : exposureLevel(1.0f), setUp(false), previousZoom(1.0f), previousWidth(0), previousHeight(0),
      photoBlueFirst(false) {}

DisplayableImage::DisplayableImage(const std::string &fileName) : DisplayableImage() {
  DisplayableImage::Open(fileName, false, 0, 0);
  exposureLevel = 1.0f;
  setUp = false;
}

DisplayableImage::~DisplayableImage() = default;

void DisplayableImage::Open(const std::string &fileName, bool openRAWs, int colorTemperature,
                            int colorSpace) {
  using VanteloImaging::PhotoImage;
  // Anything but a regular file is refused before it is read: a FIFO would block the main loop,
  // a folder or a device has no image.
  if (!IsRegularFile(fileName))
    throw Vantelo::CantOpenImageException("Cannot open " + fileName + ": not a regular file");
  std::shared_ptr<PhotoImage> newPhoto;
  Glib::RefPtr<Gdk::Pixbuf> newPixbuf;
  bool blueFirst = false;
  try {
    // The header first: a file the readers cannot describe, or whose size cannot be shown, is
    // refused before any pixel memory is taken for it.
    newPhoto = std::make_shared<PhotoImage>(fileName, false, colorSpace, colorTemperature);
    if (newPhoto->IsZipCompressed())
      throw Vantelo::CantOpenImageException("Cannot open " + fileName +
                                            ": Deflate-compressed TIFF files are not read");
    if (newPhoto->GetWidth() == 0 || newPhoto->GetHeight() == 0)
      throw Vantelo::CantOpenImageException("Cannot read the image file " + fileName);
    if (newPhoto->GetWidth() > MaxDisplaySide || newPhoto->GetHeight() > MaxDisplaySide)
      throw Vantelo::CantOpenImageException("The image " + fileName +
                                            " is too large to be displayed");
    newPhoto->LoadBuffer(false, 1);
    if (!newPhoto->HasBuffer() || newPhoto->GetWidth() == 0 || newPhoto->GetHeight() == 0)
      throw Vantelo::CantOpenImageException("Cannot read the image file " + fileName);
    const auto format = newPhoto->GetImageFormat();
    if (format != VanteloImaging::Hdr && (format != VanteloImaging::Raw || openRAWs)) {
      // Photos read for display hold their colour samples blue first, except converted RAW
      // photos, which the model keeps red first.
      blueFirst = format != VanteloImaging::Raw;
      newPixbuf = NewPixbuf(*newPhoto);
      const bool filled = newPhoto->GetBitsPerSample() == 32
                              ? FillPixbufRgbe(*newPhoto, newPhoto->GetPixelAverage() * exposureLevel,
                                               newPixbuf)
                              : FillPixbuf(*newPhoto, blueFirst, newPixbuf);
      if (!filled)
        throw Vantelo::CantOpenImageException("Cannot display the image file " + fileName);
    }
  } catch (const std::bad_alloc &) {
    throw Vantelo::OutOfMemoryException("Not enough memory to open " + fileName);
  }
  photo = std::move(newPhoto);
  photoBlueFirst = blueFirst;
  pixBuf = newPixbuf;
  ReplaceDrawingArea(false);
}

void DisplayableImage::SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> newPhoto) {
  if (!newPhoto)
    throw Vantelo::CantOpenImageException("No image to display");
  // Showing the same photo again (a new exposure) keeps its sample order; another photo comes
  // from a processing step, red first.
  const bool blueFirst = newPhoto == photo && photoBlueFirst;
  Glib::RefPtr<Gdk::Pixbuf> newPixbuf;
  try {
    newPixbuf = NewPixbuf(*newPhoto);
    bool filled;
    if (newPhoto->GetBitsPerSample() == 32)
      filled = FillPixbufRgbe(*newPhoto, newPhoto->GetPixelAverage() * exposureLevel, newPixbuf);
    else
      filled = FillPixbuf(*newPhoto, blueFirst, newPixbuf);
    if (!filled)
      throw Vantelo::CantOpenImageException("Cannot display the image " + newPhoto->GetFileName());
  } catch (const std::bad_alloc &) {
    throw Vantelo::OutOfMemoryException("Not enough memory to display the image");
  }
  photo = std::move(newPhoto);
  photoBlueFirst = blueFirst;
  pixBuf = newPixbuf;
  ReplaceDrawingArea(true);
}

void DisplayableImage::SetZoomFactor(float, int, int) {}

void DisplayableImage::RemoveChildControl() {}

void DisplayableImage::ReplaceDrawingArea(bool withMouse) {
  if (image)
    RemoveChildControl();
  image = std::make_unique<DisplayableDrawingArea>();
  if (withMouse) {
    image->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
    image->signal_mouse_down.connect(sigc::mem_fun(*this, &DisplayableImage::OnMouseDown));
    image->signal_mouse_up.connect(sigc::mem_fun(*this, &DisplayableImage::OnMouseUp));
    image->signal_mouse_moved.connect(sigc::mem_fun(*this, &DisplayableImage::OnMouseMoved));
  }
  image->SetPixBuf(pixBuf);
}

void DisplayableImage::AttachDrawingArea() {
  AddChildControl();
  if (setUp)
    SetZoomFactor(previousZoom, previousWidth, previousHeight);
}

void DisplayableImage::ApplyZoom(float zoomFactor, int maxWidth, int maxHeight) {
  image->SetScale(zoomFactor);
  image->SetPixBuf(pixBuf);
  const float w = static_cast<float>(photo->GetWidth()) * zoomFactor;
  const float h = static_cast<float>(photo->GetHeight()) * zoomFactor;
  image->set_size_request(static_cast<int>(w), static_cast<int>(h));
  image->queue_draw();
  previousHeight = maxHeight;
  previousWidth = maxWidth;
  previousZoom = zoomFactor;
  setUp = true;
}

void DisplayableImage::ExposureUp() {
  exposureLevel *= 0.5f;
  if (!photo)
    return;
  RemoveChildControl();
  SetPhoto(photo);
}

void DisplayableImage::ExposureDown() {
  exposureLevel *= 2.0f;
  if (!photo)
    return;
  RemoveChildControl();
  SetPhoto(photo);
}

void DisplayableImage::ShowCropRectangle(Gdk::Rectangle cropRect) {
  if (image)
    image->ShowCropRectangle(cropRect);
}

void DisplayableImage::UpdatePixBuf() {
  if (!photo || !pixBuf)
    return;
  if (FillPixbuf(*photo, photoBlueFirst, pixBuf) && image)
    image->InvalidateCache();
}

void DisplayableImage::OnMouseDown(GdkEventButton *event) { signal_mouse_down.emit(event); }

void DisplayableImage::OnMouseUp(GdkEventButton *event) { signal_mouse_up.emit(event); }

void DisplayableImage::OnMouseMoved(GdkEventMotion *event) { signal_mouse_moved.emit(event); }

}  // namespace VanteloControls
