/*
 * Runs one finishing-touch session on a photo: it shows previews while the user adjusts and crops,
 * and hands out the result when the tool window closes. Init prepares a working copy and connects
 * the tool window, whose signals lead through TryProcessImage to RenderFinishingTouch and on to
 * ShowPreview. Mouse events become a crop rectangle through free geometry functions that hold no
 * state. The closing render starts again from the original photo. Renders share the HSL map, which
 * must be cleared when the source pixels change, and the running flag makes handlers ignore events
 * outside the session.
 */
#include "finishingtouchcontroller.h"
#include "VanteloMisc/messagebox.h"

#include "displayableimageform.h"
#include "finishingtouch.h"

#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "vantelo-core.h"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace Vantelo {

using VanteloImaging::PhotoImage;

// ---------------------------------------------------------------------------------------------
// Crop geometry

ERectangleArea CropBoxArea(const Gdk::Rectangle &r, int d, int px, int py) {
  // An empty rectangle has nothing to grab, so a press starts a new selection.
  if (r.has_zero_area())
    return Outside;
  const int x = r.get_x(), y = r.get_y(), w = r.get_width(), h = r.get_height();
  const int right = x + w, bottom = y + h;
  struct Zone {
    int zx, zy, zw, zh;
    ERectangleArea area;
  };
  // Corners are squares of side 2d centred on the corner points, edges are the strips between
  // them, and the centre is what remains. With d = 8 and a corner at (100, 100), x and y from 92
  // to 107 hit TopLeft. If the box is narrower than 2d, the strips get no positive width and
  // cannot match, while overlapping corners go to the one listed first.
  const Zone zones[] = {
      {x - d, y - d, 2 * d, 2 * d, TopLeft},           {x + d, y - d, w - 2 * d, 2 * d, TopCenter},
      {right - d, y - d, 2 * d, 2 * d, TopRight},      {x - d, y + d, 2 * d, h - 2 * d, MiddleLeft},
      {right - d, y + d, 2 * d, h - 2 * d, MiddleRight}, {x - d, bottom - d, 2 * d, 2 * d, BottomLeft},
      {x + d, bottom - d, w - 2 * d, 2 * d, BottomCenter},
      {right - d, bottom - d, 2 * d, 2 * d, BottomRight},
      {x + d, y + d, w - 2 * d, h - 2 * d, MiddleCenter}};
  for (const Zone &z : zones)
    if (z.zx <= px && px < z.zx + z.zw && z.zy <= py && py < z.zy + z.zh)
      return z.area;
  return Outside;
}

// Converts a rectangle from screen to image pixels and trims it to a W by H image. Width and
// height may be negative, for a drag to the left or upwards, and stay so; NewCropRectangle turns
// them round.
Gdk::Rectangle ImageUnitsRectangle(const Gdk::Rectangle &s, float zoom, int W, int H) {
  // Written as a negation so that NaN is caught along with zero and negative zooms.
  if (!(zoom > 0.0f))
    zoom = 1.0f;
  const int imX = static_cast<int>(static_cast<float>(s.get_x()) / zoom);
  const int imY = static_cast<int>(static_cast<float>(s.get_y()) / zoom);
  const int x = imX > 0 && imX < W ? imX : 0;
  const int y = imY > 0 && imY < H ? imY : 0;
  int w = static_cast<int>(static_cast<float>(s.get_width()) / zoom);
  int h = static_cast<int>(static_cast<float>(s.get_height()) / zoom);
  // The part before the edge is taken off the size, since the origin moved to 0: x = -20 with
  // width 100 at zoom 1 becomes x = 0 with width 80.
  if (imX < 0)
    w -= std::abs(imX);
  if (imY < 0)
    h -= std::abs(imY);
  // At zoom 0.5, x = 50 and width 400 become 100 and 800; in an image 600 wide the width is cut to
  // 500.
  if (x + w >= W)
    w = W - x;
  if (y + h >= H)
    h = H - y;
  return Gdk::Rectangle(x, y, w, h);
}

// The right and bottom ends are exclusive, so x + width may equal W. Empty and negative sizes are
// refused.
bool IsCropInside(const Gdk::Rectangle &r, int W, int H) {
  return r.get_width() > 0 && r.get_height() > 0 && r.get_x() >= 0 && r.get_y() >= 0 &&
         r.get_x() + r.get_width() <= W && r.get_y() + r.get_height() <= H;
}

std::optional<Gdk::Rectangle> NewCropRectangle(const Gdk::Rectangle &drag, float ratio) {
  float x = static_cast<float>(drag.get_x()), y = static_cast<float>(drag.get_y());
  float w = static_cast<float>(drag.get_width()), h = static_cast<float>(drag.get_height());
  // A new crop must exceed 10 image pixels in both directions.
  if (!(std::fabs(w) > 10.0f && std::fabs(h) > 10.0f))
    return std::nullopt;
  // A drag to the left has a negative width. From x = 100 with width -150, the left end would be
  // -50, so the 50 outside are dropped and the result spans 0 to 100.
  if (w < 0) {
    w = std::fabs(w);
    x -= w;
    if (x < 0) {
      w -= std::fabs(x);
      x = 0;
    }
  }
  if (h < 0) {
    h = std::fabs(h);
    y -= h;
    if (y < 0) {
      h -= std::fabs(y);
      y = 0;
    }
  }
  // With a fixed ratio the width leads and the dragged height is replaced. The new height may
  // reach below the image; RefreshCropRect then refuses the rectangle.
  if (ratio != 0.0f)
    h = ratio * w;
  return Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                        static_cast<int>(h));
}

// Computes the rectangle from its state at the start of the drag and the whole pointer movement
// since then. dx and dy are the negated movement applied to the position, dw and dh the same for
// the size, and dirX and dirY choose which edge moves. Moving MiddleLeft 30 to the right gives dx
// = -30 and dirX = -1, so x grows by 30, the width shrinks by 30 and the right edge stays put.
Gdk::Rectangle MoveCropRectangle(ERectangleArea area, const Gdk::Rectangle &start,
                                 const Gdk::Rectangle &drag, float ratio, int W, int H) {
  const float cx = float(start.get_x()), cy = float(start.get_y());
  const float cw = float(start.get_width()), ch = float(start.get_height());
  float dx = -float(drag.get_width()), dy = -float(drag.get_height());
  const bool fixed = ratio != 0.0f;
  // These have to be derived before the branches below set dx or dy to 0, as the fixed-ratio cases
  // still need the full movement.
  float lockedH = dx, lockedW = dy;
  if (fixed) {
    lockedH = ratio * dx;
    lockedW = dy / ratio;
  }
  float dw = dx, dh = dy, dirX = 1, dirY = 1;
  // Moving the box changes the position and leaves the size alone.
  if (area == MiddleCenter) {
    dw = dh = 0;
    dirX = dirY = -1;
  }
  if (area == MiddleLeft || area == MiddleRight) {
    dh = 0;
    dy = 0;
  }
  if (area == TopCenter || area == BottomCenter) {
    dw = 0;
    dx = 0;
  }
  // The right-hand handles leave the left edge where it is, and the bottom handles leave the top
  // edge.
  if (area == TopRight || area == MiddleRight || area == BottomRight)
    dx = 0;
  if (area == BottomLeft || area == BottomCenter || area == BottomRight)
    dy = 0;
  if (area == TopLeft || area == MiddleLeft || area == BottomLeft)
    dirX = -1;
  if (area == TopLeft || area == TopCenter || area == TopRight)
    dirY = -1;
  // At a corner the vertical movement leads and the width follows from it. With ratio 0.5, pulling
  // BottomRight down by 30 adds 30 to the height and 60 to the width.
  if (fixed) {
    switch (area) {
    case BottomRight: dw = lockedW; break;
    case TopRight: dw = lockedW; dirX = -1; break;
    // The width change also goes into dx so that the right edge stays in place while the left one
    // moves.
    case BottomLeft: dw = lockedW; dx = lockedW; dirX = 1; dirY = 1; break;
    case TopLeft: dw = lockedW; dx = lockedW; dirY = -1; break;
    default: break;
    }
  }
  float x = cx + dirX * dx, y = cy + dirY * dy;
  float w = cw - dirX * dw, h = ch - dirY * dh;
  // On an edge handle the other dimension follows and is spread evenly over both sides. With ratio
  // 0.5, pulling MiddleRight out by 40 adds 20 to the height and moves the top up by 10.
  if (fixed) {
    if (area == MiddleLeft || area == MiddleRight) {
      y += dirX * lockedH / 2;
      h -= dirX * lockedH;
    } else if (area == TopCenter || area == BottomCenter) {
      x += dirY * lockedW / 2;
      w -= dirY * lockedW;
    }
  }
  // Only the position is corrected here, not the size. A box larger than the image ends up with a
  // negative position, which RefreshCropRect refuses.
  if (x < 0)
    x = 0;
  if (y < 0)
    y = 0;
  if (x + w > float(W))
    x = float(W) - w;
  if (y + h > float(H))
    y = float(H) - h;
  return Gdk::Rectangle(int(x), int(y), int(w), int(h));
}

// Gives an existing selection a new ratio, keeping its width where possible. An empty rectangle or
// a ratio of about 0 comes back unchanged.
Gdk::Rectangle RatioCropRectangle(const Gdk::Rectangle &r, float ratio, int W, int H) {
  if (r.has_zero_area() || std::fabs(ratio) < 1e-7f)
    return r;
  int x = r.get_x(), y = r.get_y(), w = r.get_width();
  int h = static_cast<int>(float(w) * ratio);
  // First the box slides up; if it is still too tall, it takes the full height and a width to
  // suit. In a 1000 by 400 image, width 800 at ratio 0.75 asks for height 600, so the result is
  // 533 by 400.
  if (y + h > H) {
    y = H - h;
    if (y < 0) {
      h = H;
      y = 0;
      w = static_cast<int>(float(H) / ratio);
    }
  }
  // A square asked of a wide strip may end past the right edge: keep it inside.
  if (x + w > W)
    x = std::max(0, W - w);
  return Gdk::Rectangle(x, y, w, h);
}

// The selection is measured on the preview, which may already be cropped, so the offset of the
// applied crop is added to get photo coordinates: (20, 10) inside a crop at (100, 50) is (120,
// 60).
std::optional<Gdk::Rectangle> AppliedCropRectangle(const Gdk::Rectangle &current,
                                                   const Gdk::Rectangle &applied, int W, int H) {
  const int x = current.get_x() + applied.get_x();
  const int y = current.get_y() + applied.get_y();
  int w = current.get_width(), h = current.get_height();
  if (x + w > W)
    w = std::max(W - x, 0);
  if (y + h > H)
    h = std::max(H - y, 0);
  // Any empty side is refused, not only both: an empty crop cannot be rendered.
  if (w <= 0 || h <= 0 || x < 0 || y < 0)
    return std::nullopt;
  // A crop that keeps the whole photo is treated as no crop.
  if (x == 0 && y == 0 && w == W && h == H)
    return std::nullopt;
  return Gdk::Rectangle(x, y, w, h);
}

// ---------------------------------------------------------------------------------------------
// Rendering

namespace {

// Turns a failed allocation into the application's own exception, which carries the message shown
// to the user.
std::shared_ptr<std::vector<uint8_t>> NewPixels(size_t bytes, const char *what) {
  try {
    return std::make_shared<std::vector<uint8_t>>(bytes);
  } catch (const std::bad_alloc &) {
    throw OutOfMemoryException(what);
  }
}

int Processors() {
  return std::clamp(VanteloMisc::AppProperties::GetNumberOfProcessors(), 1, 32);
}

}  // namespace

// Tries right, left, below and above the picture, in that order, and takes the first side with
// room for the tool and the gap. On a 1920 wide area, a picture ending at 1300 and a tool 400 wide
// give 1300 + 8 + 400 = 1708, which fits, so x is 1308.
Gdk::Point PlaceToolBeside(const Gdk::Rectangle &area, const Gdk::Rectangle &pic, int tw, int th) {
  constexpr int gap = 8;
  const int left = area.get_x(), top = area.get_y();
  const int right = left + area.get_width(), bottom = top + area.get_height();
  const int picRight = pic.get_x() + pic.get_width(), picBottom = pic.get_y() + pic.get_height();
  // The left and top limits are applied last, so a tool larger than the area still starts at its
  // top left corner.
  auto clampX = [&](int x) { return std::max(left, std::min(x, right - tw)); };
  auto clampY = [&](int y) { return std::max(top, std::min(y, bottom - th)); };
  if (picRight + gap + tw <= right)
    return Gdk::Point(picRight + gap, clampY(pic.get_y()));
  if (pic.get_x() - gap - tw >= left)
    return Gdk::Point(pic.get_x() - gap - tw, clampY(pic.get_y()));
  if (picBottom + gap + th <= bottom)
    return Gdk::Point(clampX(pic.get_x()), picBottom + gap);
  if (pic.get_y() - gap - th >= top)
    return Gdk::Point(clampX(pic.get_x()), pic.get_y() - gap - th);
  // No room beside it: against the screen edge with the most room, covering as little as can be.
  const int spaceRight = right - picRight, spaceLeft = pic.get_x() - left;
  const int spaceBelow = bottom - picBottom, spaceAbove = pic.get_y() - top;
  const int most = std::max({spaceRight, spaceLeft, spaceBelow, spaceAbove});
  // Equal room is settled in the same order as above.
  if (most == spaceRight)
    return Gdk::Point(clampX(right - tw), clampY(pic.get_y()));
  if (most == spaceLeft)
    return Gdk::Point(left, clampY(pic.get_y()));
  if (most == spaceBelow)
    return Gdk::Point(clampX(pic.get_x()), clampY(bottom - th));
  return Gdk::Point(clampX(pic.get_x()), top);
}

namespace {

// The image window's place and size on the screen, frame included, as it is or (not yet
// mapped) as it will be.
Gdk::Rectangle WindowFrame(Gtk::Window &window) {
  int x = 0, y = 0;
  if (auto gdk = window.get_window(); gdk && window.get_mapped()) {
    Gdk::Rectangle frame;
    gdk->get_frame_extents(frame);
    int minW = 0, natW = 0, minH = 0, natH = 0;
    window.get_preferred_width(minW, natW);
    window.get_preferred_height(minH, natH);
    // A size not yet allocated (the photo just set) is the one asked for.
    frame.set_width(std::max(frame.get_width(), natW));
    frame.set_height(std::max(frame.get_height(), natH));
    return frame;
  }
  // Before the window is mapped there is no frame to ask for, so the preferred size serves as an
  // estimate.
  window.get_position(x, y);
  int minW = 0, natW = 0, minH = 0, natH = 0;
  window.get_preferred_width(minW, natW);
  window.get_preferred_height(minH, natH);
  return Gdk::Rectangle(x, y, natW, natH);
}

// Looks for the monitor showing the window, then the primary one, then the first; the preset area
// stands if none is found.
Gdk::Rectangle WorkAreaAt(Gtk::Window &window) {
  Gdk::Rectangle area(0, 0, 1920, 1080);
  auto display = window.get_display();
  Glib::RefPtr<Gdk::Monitor> monitor;
  if (window.get_window())
    monitor = display->get_monitor_at_window(window.get_window());
  if (!monitor)
    monitor = display->get_primary_monitor();
  if (!monitor)
    monitor = display->get_monitor(0);
  if (monitor)
    monitor->get_workarea(area);
  return area;
}

}  // namespace

void FinishingTouchController::PlaceToolWindow() {
  FinishingTouch &tool = *finishingTouchWindow;
  if (!parentWindow) {
    tool.set_position(Gtk::WIN_POS_CENTER);
    return;
  }
  tool.set_transient_for(*parentWindow);
  // The preferred size is used because Init calls this before the window has been shown and given
  // a real one.
  int minW = 0, natW = 0, minH = 0, natH = 0;
  tool.get_preferred_width(minW, natW);
  tool.get_preferred_height(minH, natH);
  const Gdk::Point at =
      PlaceToolBeside(WorkAreaAt(*parentWindow), WindowFrame(*parentWindow), natW, natH);
  tool.set_position(Gtk::WIN_POS_NONE);
  tool.move(at.get_x(), at.get_y());
}

// Previews are rendered from this copy. 16-bit photos are reduced to 8 bits for it, while the
// closing render uses the original at its full depth. A photo without a buffer is copied as it is.
std::shared_ptr<PhotoImage> MakeWorkingCopy(const PhotoImage &photo) {
  auto copy = std::make_shared<PhotoImage>(photo);
  if (!photo.HasBuffer())
    return copy;
  if (photo.GetBitsPerSample() == 16) {
    // Row by row at the stride (the copy gets a buffer of its own; the result keeps its pixels).
    copy->ReduceBitDepthFrom16to8();
  } else if (photo.GetBitsPerSample() == 8) {
    auto pixels = NewPixels(photo.GetImageBuffer()->size(), "Not enough memory for the finishing touch");
    std::copy(photo.GetImageBuffer()->begin(), photo.GetImageBuffer()->end(), pixels->begin());
    copy->SetImageBuffer(pixels);
  }
  return copy;
}

// The rectangle is checked first because crop_ldr works on raw pointers and gets no buffer sizes.
std::shared_ptr<PhotoImage> CropPhoto(const PhotoImage &image, const Gdk::Rectangle &rect) {
  if (!IsCropInside(rect, int(image.GetWidth()), int(image.GetHeight())) || !image.HasBuffer())
    throw VanteloException("The crop rectangle does not lie inside the photo.");
  // Starting from a copy carries the photo's other properties over; size and pixels are then
  // replaced.
  auto result = std::make_shared<PhotoImage>(image);
  const int spp = int(image.GetSamplesPerPixel());
  const int bytes = int(image.GetBytesPerPixel());
  const int outStride = PhotoImage::CalculateRowStride(rect.get_width(), spp);
  auto pixels = NewPixels(size_t(outStride) * size_t(rect.get_height()) * size_t(bytes),
                          "Not enough memory to crop the photo");
  crop_ldr(int(image.GetBitsPerSample()), int(image.GetRowStride()), rect.get_width(),
           rect.get_height(), outStride, spp, rect.get_x(), rect.get_y(),
           image.GetImageBuffer()->data(), pixels->data());
  result->SetSize(unsigned(rect.get_width()), unsigned(rect.get_height()));
  result->SetImageBuffer(pixels);
  return result;
}

// The crop is in photo coordinates and an empty one means the whole photo. The source is never
// written to: the library works on a fresh buffer. hslMap is both input and output and lets calls
// with the same pixels skip the analysis.
std::shared_ptr<PhotoImage> RenderFinishingTouch(const std::shared_ptr<PhotoImage> &source,
                                                 const Gdk::Rectangle &crop,
                                                 const std::vector<uint16_t> &contrastCurve,
                                                 const float *sharpenParams,
                                                 const float *saturationLUT,
                                                 std::vector<uint8_t> &hslMap, int nbProc) {
  nbProc = std::clamp(nbProc, 1, 32);
  std::shared_ptr<PhotoImage> photo = source;
  if (!crop.has_zero_area())
    photo = CropPhoto(*source, crop);
  const int w = int(photo->GetWidth()), h = int(photo->GetHeight());
  const int spp = int(photo->GetSamplesPerPixel()), bps = int(photo->GetBitsPerSample());
  const int stride = int(photo->GetRowStride());
  // The stride counts samples, hence the factor bps / 8 for bytes. The library gets bare pointers,
  // so short buffers have to be caught here.
  if (!photo->HasBuffer() || photo->GetImageBuffer()->size() < size_t(stride) * h * (bps / 8) ||
      contrastCurve.size() < 65536)
    throw VanteloException("The finishing touch got no usable photo.");
  // The map describes the unadjusted photo, so slider changes can reuse it. Size is the sole test
  // (a 600 by 400 photo needs 720000 bytes), so a caller that switches to other pixels must clear
  // the map itself.
  if (hslMap.size() != size_t(w) * h * 3) {
    try {
      hslMap.assign(size_t(w) * h * 3, 0);
    } catch (const std::bad_alloc &) {
      throw OutOfMemoryException("Not enough memory for the finishing touch");
    }
    if (get_hsl(nbProc, w, h, spp, 1, stride, bps, photo->GetImageBuffer()->data(), hslMap.data()) != h) {
      // A map left at full size would pass the size test next time, although the analysis failed.
      hslMap.clear();
      throw VanteloException("The finishing touch could not analyse the photo.");
    }
  }
  // post_adj changes the buffer it is given, and without a crop photo is the caller's own image.
  auto pixels = NewPixels(photo->GetImageBuffer()->size(), "Not enough memory for the finishing touch");
  std::copy(photo->GetImageBuffer()->begin(), photo->GetImageBuffer()->end(), pixels->begin());
  const int rc = post_adj(nbProc, w, h, spp, 1, stride, bps, contrastCurve.data(), saturationLUT,
                          sharpenParams, hslMap.data(), pixels->data());
  // Success is a return value equal to the number of rows; -4 is singled out as lack of memory.
  if (rc == -4)
    throw OutOfMemoryException("Not enough memory for the finishing touch");
  if (rc != h)
    throw VanteloException("The finishing touch failed (code " + std::to_string(rc) + ").");
  auto result = std::make_shared<PhotoImage>(*photo);
  result->SetImageBuffer(pixels);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Controller

FinishingTouchController::FinishingTouchController(std::shared_ptr<PhotoImage> photo,
                                                   DisplayableImageForm *window)
    : parentWindow(window), originalPhoto(std::move(photo)) {}

// The connections go first, so that nothing emitted while the window is torn down reaches this
// object.
FinishingTouchController::~FinishingTouchController() {
  for (auto &c : toolConnections)
    c.disconnect();
  delete finishingTouchWindow;
}

// The order matters: the working copy feeds the preview, and the preview goes out before
// PlaceToolWindow measures the image window around it.
void FinishingTouchController::Init() {
  std::fill(std::begin(saturationLUT), std::end(saturationLUT), 0.0f);
  photoForProcessing = MakeWorkingCopy(*originalPhoto);
  running = true;
  ShowPreview(photoForProcessing);

  VanteloUtils::get_widget_derived("finishing-touch", finishingTouchWindow);
  if (!finishingTouchWindow)
    throw std::runtime_error("the layout finishing-touch gives no finishing-touch window");
  FinishingTouch &tool = *finishingTouchWindow;
  // Kept so that Abandon and the destructor can cut them.
  toolConnections = {
      tool.signal_finishingtouch_closed.connect(sigc::mem_fun(*this, &FinishingTouchController::OnFinishingTouchClosed)),
      tool.signal_settings_changed.connect(sigc::mem_fun(*this, &FinishingTouchController::OnSettingsChanged)),
      tool.signal_settings_reset.connect(sigc::mem_fun(*this, &FinishingTouchController::OnSettingsReset)),
      tool.signal_crop_applied.connect(sigc::mem_fun(*this, &FinishingTouchController::OnCropApplied)),
      tool.signal_process_changed.connect(sigc::mem_fun(*this, &FinishingTouchController::OnProcessChanged)),
      tool.signal_crop_ratio_changed.connect(sigc::mem_fun(*this, &FinishingTouchController::OnCropRatioChanged))};
  // Beside the image window it crops, never over the picture; kept above that window.
  PlaceToolWindow();
  tool.present();
  tool.show();
}

// The shown size bounds the crop geometry and shrinks after an applied crop. It is stored before
// the signal so that listeners already meet the new values.
void FinishingTouchController::ShowPreview(std::shared_ptr<PhotoImage> photo) {
  shownWidth = int(photo->GetWidth());
  shownHeight = int(photo->GetHeight());
  signal_finishingtouch_preview_updated.emit(photo);
}

// The same crop rectangle serves the working copy and the original, since reducing the bit depth
// leaves the dimensions alone.
std::shared_ptr<PhotoImage> FinishingTouchController::ProcessImage(std::shared_ptr<PhotoImage> photo) {
  return RenderFinishingTouch(photo, finalCropRectangle, finishingTouchWindow->GetContrastCurveLUT(),
                              finishingTouchWindow->GetSharpenParams(), saturationLUT, hslMap,
                              Processors());
}

std::shared_ptr<PhotoImage> FinishingTouchController::TryProcessImage(std::shared_ptr<PhotoImage> photo) {
  // On the main loop: a failed rendering (memory, a library error) is told to the user and
  // leaves the step as it was.
  try {
    return ProcessImage(std::move(photo));
  } catch (const std::exception &e) {
    Gtk::MessageDialog error("The finishing touch failed", false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    error.set_secondary_text(e.what());
    VanteloUtils::RunMessage(error, finishingTouchWindow);
    // Makes the next attempt analyse the photo afresh.
    hslMap.clear();
    return nullptr;
  }
}

// Starts from the working copy each time, not from the last preview, so adjustments do not pile
// up.
void FinishingTouchController::OnSettingsChanged() {
  if (!running)
    return;
  if (auto preview = TryProcessImage(photoForProcessing))
    ShowPreview(preview);
}

void FinishingTouchController::OnSettingsReset() {
  if (!running)
    return;
  hslMap.clear();
  isCropped = false;
  // Emptying finalCropRectangle brings the whole photo back in the render below.
  cropRect = cropRectangleImageUnits = finalCropRectangle = Gdk::Rectangle();
  finishingTouchWindow->SetIsCropped(false);
  if (auto preview = TryProcessImage(photoForProcessing))
    ShowPreview(preview);
}

// With nothing adjusted or cropped, the original object itself is handed on without a render.
void FinishingTouchController::OnFinishingTouchClosed() {
  if (!running)
    return;
  std::shared_ptr<PhotoImage> result = originalPhoto;
  if (finishingTouchWindow->HasAdjustments() || isCropped) {
    // The preview's map can have the right size but comes from the working copy, so it must not be
    // used for the original. It is cleared again afterwards so that a preview after a failed
    // render does not pick up the original's map.
    hslMap.clear();
    result = TryProcessImage(originalPhoto);
    hslMap.clear();
    if (!result) {
      // Nothing is lost: the tool window comes back with its settings.
      finishingTouchWindow->Reopen();
      return;
    }
  }
  // Ends the session before the result goes out, so events arriving during the emission are
  // ignored.
  running = false;
  ShowOverlay(Gdk::Rectangle());
  signal_finishingtouch_finished.emit(result);
}

// Ends the session without a result. Cutting the connections and hiding the window directly keep
// the closed signal from starting a final render. Returns false if the session was not running;
// the window itself is deleted by the destructor.
bool FinishingTouchController::Abandon() {
  if (!running)
    return false;
  running = false;
  inCropMode = inDragMode = false;
  for (auto &c : toolConnections)
    c.disconnect();
  if (finishingTouchWindow)
    finishingTouchWindow->hide();
  return true;
}

void FinishingTouchController::ShowOverlay(const Gdk::Rectangle &rect) {
  // The image window may have no view any more (closed during the step).
  if (parentWindow && parentWindow->GetImageControl())
    parentWindow->ShowCropRectangle(rect);
}

// Page 2 of the tool window is the crop page; switching to another page ends crop mode.
void FinishingTouchController::OnProcessChanged(int index) {
  if (index == 2)
    StartCropMode();
  else
    StopCropMode();
}

// A selection left from an earlier visit to the page is dropped.
void FinishingTouchController::StartCropMode() {
  cropRect = cropRectangleImageUnits = Gdk::Rectangle();
  inDragMode = false;
  inCropMode = true;
  FireCropStateChanged();
}

void FinishingTouchController::StopCropMode() {
  inCropMode = false;
  ShowOverlay(Gdk::Rectangle());
  FireCropStateChanged();
}

// Apply Crop is enabled while a selection exists on the crop page and no drag is in progress.
void FinishingTouchController::FireCropStateChanged() {
  if (finishingTouchWindow)
    finishingTouchWindow->SetCropControlEnability(!cropRect.has_zero_area() && inCropMode && !inDragMode);
}

// The grab zones are as wide as the mouse cursor, 16 pixels if there is no display to ask.
// cropRect is in screen pixels, like the pointer position.
ERectangleArea FinishingTouchController::GetMousePositionInCropBox(int px, int py) const {
  auto display = Gdk::Display::get_default();
  const int cursor = display ? int(gdk_display_get_default_cursor_size(display->gobj())) : 16;
  return CropBoxArea(cropRect, cursor / 2, px, py);
}

Gdk::Rectangle FinishingTouchController::GetImageUnitsRectangle(Gdk::Rectangle screenRect) const {
  return ImageUnitsRectangle(screenRect, parentWindow ? parentWindow->GetZoomFactor() : 1.0f,
                             shownWidth, shownHeight);
}

void FinishingTouchController::RefreshCropRect(Gdk::Rectangle r) {
  // Bounded by the preview on display, which is what the pointer is on.
  if (!IsCropInside(r, shownWidth, shownHeight))
    return;
  // The selection is held twice: in image pixels for the crop and in screen pixels for hit tests.
  // At zoom 0.5, a 400 by 300 selection is 200 by 150 on screen.
  cropRectangleImageUnits = r;
  const float z = parentWindow ? parentWindow->GetZoomFactor() : 1.0f;
  cropRect = Gdk::Rectangle(int(float(r.get_x()) * z), int(float(r.get_y()) * z),
                            int(float(r.get_width()) * z), int(float(r.get_height()) * z));
  ShowOverlay(r);
}

void FinishingTouchController::ClearSelection() {
  cropRect = cropRectangleImageUnits = Gdk::Rectangle();
  ShowOverlay(Gdk::Rectangle());
}

// Remembers the handle, the pointer and the rectangle at the press. Later moves are worked out
// from these and not from the previous step, so rounding does not add up.
void FinishingTouchController::OnImageMouseDown(GdkEventButton *event) {
  if (!inCropMode || !running || !event)
    return;
  const int x = int(event->x), y = int(event->y);
  startDragPosition = GetMousePositionInCropBox(x, y);
  inDragMode = true;
  startDragX = x;
  startDragY = y;
  startDragCropRect = cropRectangleImageUnits;
}

void FinishingTouchController::OnImageMouseUp(GdkEventButton *) {
  if (!inCropMode || !running)
    return;
  inDragMode = false;
  FireCropStateChanged();
}

void FinishingTouchController::OnImageMouseMoved(GdkEventMotion *event) {
  if (!inCropMode || !running || !inDragMode || !event)
    return;
  const int mx = int(event->x), my = int(event->y);
  // Width and height carry the sign of the movement.
  const Gdk::Rectangle drag =
      GetImageUnitsRectangle(Gdk::Rectangle(startDragX, startDragY, mx - startDragX, my - startDragY));
  // A press outside the box draws a new one, and until the drag is large enough the old selection
  // is cleared.
  if (startDragPosition == Outside || startDragPosition == Undefined) {
    if (auto fresh = NewCropRectangle(drag, cropRatio))
      RefreshCropRect(*fresh);
    else
      ClearSelection();
  } else {
    // A move or resize that would empty, invert or leave the preview keeps the last rectangle.
    RefreshCropRect(MoveCropRectangle(startDragPosition, startDragCropRect, drag, cropRatio,
                                      shownWidth, shownHeight));
  }
  FireCropStateChanged();
}

// An existing selection is reshaped at once. A ratio of 0 leaves its shape alone and frees later
// drags.
void FinishingTouchController::OnCropRatioChanged(float newRatio) {
  if (!cropRectangleImageUnits.has_zero_area() && std::fabs(newRatio) >= 1e-7f)
    RefreshCropRect(RatioCropRectangle(cropRectangleImageUnits, newRatio, shownWidth, shownHeight));
  cropRatio = newRatio;
}

void FinishingTouchController::OnCropApplied() {
  if (!running)
    return;
  const auto crop = AppliedCropRectangle(cropRectangleImageUnits, finalCropRectangle,
                                         int(photoForProcessing->GetWidth()),
                                         int(photoForProcessing->GetHeight()));
  if (!crop)
    return;
  // The map belongs to the previous crop, and its size alone would not show that.
  hslMap.clear();
  // ProcessImage reads finalCropRectangle, so it has to be set before rendering and put back if
  // that fails.
  const Gdk::Rectangle previous = finalCropRectangle;
  finalCropRectangle = *crop;
  auto preview = TryProcessImage(photoForProcessing);
  if (!preview) {
    finalCropRectangle = previous;
    return;
  }
  // The rectangle has been used up.
  cropRect = cropRectangleImageUnits = Gdk::Rectangle();
  // The cropped preview becomes the new measure for dragging, so a further crop is drawn relative
  // to it.
  ShowPreview(preview);
  isCropped = true;
  finishingTouchWindow->SetIsCropped(true);
  FireCropStateChanged();
}

}  // namespace Vantelo
