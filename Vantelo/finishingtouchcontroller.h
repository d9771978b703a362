// The finishing-touch step of one processed result: an 8-bit working copy is previewed in the
// image window after every committed change (crop, then contrast curve and sharpening), the crop
// rectangle is drawn, moved and resized with the mouse on the image window, and closing the tool
// window renders the final result at the incoming depth and hands it on for saving.
//
// The rectangle arithmetic is kept in free functions so that it can be checked without windows.
#pragma once
#include "VanteloImaging/photoimage.h"

#include <gdkmm/rectangle.h>
#include <gdkmm/types.h>
#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Vantelo {

class DisplayableImageForm;
class FinishingTouch;

// The part of the crop rectangle under the pointer.
enum ERectangleArea {
  Undefined = -1,
  TopLeft = 1,
  TopCenter = 2,
  TopRight = 4,
  MiddleLeft = 16,
  MiddleCenter = 32,
  MiddleRight = 64,
  BottomLeft = 256,
  BottomCenter = 512,
  BottomRight = 1024,
  Outside = 2048
};

// --- Crop geometry (display pixels = image pixels x zoom) ---

// Which handle of cropRect (display pixels) lies under the pointer; handleHalf is half the
// size of a handle (half the cursor size). Outside when cropRect is empty.
ERectangleArea CropBoxArea(const Gdk::Rectangle &cropRect, int handleHalf, int pointerX,
                           int pointerY);
// A display rectangle (width and height may be negative: a drag vector) in image pixels of a
// width x height photo shown at zoom.
Gdk::Rectangle ImageUnitsRectangle(const Gdk::Rectangle &screenRect, float zoom, int width,
                                   int height);
// True when rect has no empty side and lies inside a width x height photo.
bool IsCropInside(const Gdk::Rectangle &rect, int width, int height);
// A new rectangle drawn by the drag vector drag (image pixels, origin the start point), with
// the height fixed to ratio x width unless ratio is 0. Empty when the drag is 10 pixels or less
// in either direction (the selection is to be cleared).
std::optional<Gdk::Rectangle> NewCropRectangle(const Gdk::Rectangle &drag, float ratio);
// The rectangle start moved or resized by the drag vector drag from the handle area, clamped
// to a width x height photo. The result may be empty or inverted when the drag folds the
// rectangle; callers keep their last valid rectangle then (IsCropInside).
Gdk::Rectangle MoveCropRectangle(ERectangleArea area, const Gdk::Rectangle &start,
                                 const Gdk::Rectangle &drag, float ratio, int width, int height);
// rect given the height / width ratio, kept inside a width x height photo; ratio 0 keeps it.
Gdk::Rectangle RatioCropRectangle(const Gdk::Rectangle &rect, float ratio, int width,
                                  int height);
// The crop to apply: current (pixels of the photo on display, itself cropped by applied) in
// pixels of the uncropped width x height photo. Empty when nothing is to be applied (an empty
// side, or the whole photo).
std::optional<Gdk::Rectangle> AppliedCropRectangle(const Gdk::Rectangle &current,
                                                   const Gdk::Rectangle &applied, int width,
                                                   int height);

// --- Rendering ---

// The 8-bit working copy of a result: 16-bit samples become their high bytes row by row at the
// photo's stride; 8-bit pixels are copied; other depths share the incoming pixels.
std::shared_ptr<VanteloImaging::PhotoImage> MakeWorkingCopy(const VanteloImaging::PhotoImage &photo);
// A new photo holding the rectangle of image (same depth, padded rows). Raises
// OutOfMemoryException when the pixels cannot be had.
std::shared_ptr<VanteloImaging::PhotoImage> CropPhoto(const VanteloImaging::PhotoImage &image,
                                                      const Gdk::Rectangle &rect);
// One finishing-touch rendering: crop (when crop is not empty), then the contrast curve (65536
// entries), the sharpening (amount factor, radius, threshold) and the per-hue saturation (360
// entries) on a copy; photo stays unchanged. hslMap caches the H, S, L bytes of the cropped
// source between calls (cleared by the caller whenever that source changes).
std::shared_ptr<VanteloImaging::PhotoImage> RenderFinishingTouch(
    const std::shared_ptr<VanteloImaging::PhotoImage> &photo, const Gdk::Rectangle &crop,
    const std::vector<uint16_t> &contrastCurve, const float *sharpenParams,
    const float *saturationLUT, std::vector<uint8_t> &hslMap, int nbProc);

// Where the tool window (toolWidth x toolHeight, frame included) goes so that it covers none of
// the picture's window: beside it (right, left, below, above, in that order) where the work
// area has room, else against the edge of the work area farthest from the picture. Returns the
// top-left corner.
Gdk::Point PlaceToolBeside(const Gdk::Rectangle &workArea, const Gdk::Rectangle &picture,
                           int toolWidth, int toolHeight);

class FinishingTouchController {
public:
  FinishingTouchController(std::shared_ptr<VanteloImaging::PhotoImage> photo,
                           DisplayableImageForm *parentWindow);
  ~FinishingTouchController();

  FinishingTouchController(const FinishingTouchController &) = delete;
  FinishingTouchController &operator=(const FinishingTouchController &) = delete;

  // Builds the working copy, shows it and opens the tool window. Raises std::runtime_error when
  // the layout gives no tool window.
  void Init();

  void OnImageMouseDown(GdkEventButton *event);
  void OnImageMouseMoved(GdkEventMotion *event);
  void OnImageMouseUp(GdkEventButton *event);

  void OnFinishingTouchClosed();
  void OnSettingsChanged();
  void OnSettingsReset();
  void OnCropApplied();
  void OnProcessChanged(int index);
  void OnCropRatioChanged(float newRatio);

  // Ends the step without a result (the image window went away): the tool window closes and
  // nothing is emitted. True when the step was still running.
  bool Abandon();
  bool IsRunning() const { return running; }

  FinishingTouch *GetFinishingTouchWindow() const { return finishingTouchWindow; }
  std::shared_ptr<VanteloImaging::PhotoImage> GetWorkingCopy() const { return photoForProcessing; }
  Gdk::Rectangle GetCropRectangle() const { return cropRectangleImageUnits; }
  Gdk::Rectangle GetFinalCropRectangle() const { return finalCropRectangle; }
  bool IsCropped() const { return isCropped; }
  bool IsInCropMode() const { return inCropMode; }

  sigc::signal<void, std::shared_ptr<VanteloImaging::PhotoImage>> signal_finishingtouch_finished;
  sigc::signal<void, std::shared_ptr<VanteloImaging::PhotoImage>> signal_finishingtouch_preview_updated;

private:
  std::shared_ptr<VanteloImaging::PhotoImage> ProcessImage(
      std::shared_ptr<VanteloImaging::PhotoImage> photo);
  // ProcessImage, with a failure shown in a message dialog (empty result).
  std::shared_ptr<VanteloImaging::PhotoImage> TryProcessImage(
      std::shared_ptr<VanteloImaging::PhotoImage> photo);
  void ShowPreview(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  void RefreshCropRect(Gdk::Rectangle newCropRect);
  void ClearSelection();
  Gdk::Rectangle GetImageUnitsRectangle(Gdk::Rectangle screenRect) const;
  ERectangleArea GetMousePositionInCropBox(int pointerX, int pointerY) const;
  void StartCropMode();
  void StopCropMode();
  void FireCropStateChanged();
  void ShowOverlay(const Gdk::Rectangle &rect);

  void PlaceToolWindow();

  DisplayableImageForm *parentWindow;
  FinishingTouch *finishingTouchWindow = nullptr;
  std::shared_ptr<VanteloImaging::PhotoImage> photoForProcessing;
  std::shared_ptr<VanteloImaging::PhotoImage> originalPhoto;
  // Size of the preview on display (the working copy, or its applied crop): the crop rectangle
  // is drawn on it and bounded by it.
  int shownWidth = 0, shownHeight = 0;
  std::vector<uint8_t> hslMap;
  Gdk::Rectangle cropRect;
  Gdk::Rectangle startDragCropRect;
  Gdk::Rectangle cropRectangleImageUnits;
  Gdk::Rectangle finalCropRectangle;
  ERectangleArea startDragPosition = Undefined;
  int startDragX = -1, startDragY = -1;
  float cropRatio = 0.0f;
  float saturationLUT[360] = {};
  bool isCropped = false;
  bool inCropMode = false;
  bool inDragMode = false;
  bool running = false;
  std::vector<sigc::connection> toolConnections;
};

}  // namespace Vantelo
