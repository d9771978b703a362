// Image views: a photo rendered once into an 8-bit RGB pixbuf and drawn, scaled, into a widget.
// DisplayableImage holds the photo, the pixbuf and the drawing widget; the two views derived
// from it (ScrollableDisplayableImageControl, DisplayableImageControl) decide where the drawing
// widget goes. Everything here runs on the main loop.
#pragma once
#include <cairomm/surface.h>
#include <gdkmm/pixbuf.h>
#include <gdkmm/rectangle.h>
#include <gtkmm/drawingarea.h>
#include <sigc++/signal.h>

#include <memory>
#include <string>

namespace VanteloImaging {
class PhotoImage;
}

namespace VanteloControls {

// Paints a pixbuf at a scale and, on request, shades everything outside a crop rectangle.
// Repaints are cheap: the pixbuf is converted into a cairo surface once, and for zooms below 1
// a copy scaled once per zoom is kept instead, so a repaint only copies the exposed pixels.
class DisplayableDrawingArea : public Gtk::DrawingArea {
public:
  DisplayableDrawingArea();
  ~DisplayableDrawingArea() override;

  // Stores the pixbuf and queues a redraw. Handing the same pixbuf again keeps the cached
  // surfaces; a different one drops them.
  void SetPixBuf(Glib::RefPtr<Gdk::Pixbuf> pixbuf);
  // Recorded for the scrollable view; painting does not use it.
  void SetOffset(int x, int y);
  // Display pixels per image pixel; takes effect at the next repaint.
  void SetScale(float scale);
  // Crop overlay in image pixels; an empty rectangle removes it. Queues a redraw.
  void ShowCropRectangle(Gdk::Rectangle cropRect);
  // The pixbuf's pixels changed in place: the cached surfaces are made again at the next paint.
  void InvalidateCache();

  Glib::RefPtr<Gdk::Pixbuf> GetPixBuf() const { return pixbuf; }
  float GetScale() const { return scale; }
  int GetOffsetX() const { return offsetX; }
  int GetOffsetY() const { return offsetY; }
  Gdk::Rectangle GetCropRectangle() const { return cropRect; }

  sigc::signal<void, GdkEventButton *> signal_mouse_down;
  sigc::signal<void, GdkEventButton *> signal_mouse_up;
  sigc::signal<void, GdkEventMotion *> signal_mouse_moved;

protected:
  bool on_button_press_event(GdkEventButton *event) override;
  bool on_button_release_event(GdkEventButton *event) override;
  bool on_motion_notify_event(GdkEventMotion *event) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context> &cr) override;

private:
  // The pixbuf as a cairo surface (made on first use) and, below zoom 1, scaled to the zoom.
  Cairo::RefPtr<Cairo::ImageSurface> Surface();
  Cairo::RefPtr<Cairo::ImageSurface> ScaledSurface();

  Glib::RefPtr<Gdk::Pixbuf> pixbuf;
  int offsetX;
  int offsetY;
  float scale;
  Gdk::Rectangle cropRect;
  Cairo::RefPtr<Cairo::ImageSurface> surface;
  Cairo::RefPtr<Cairo::ImageSurface> scaledSurface;
  float scaledFor;
};

// The photo, its rendered pixbuf and the drawing widget of a view (a mixin, not a widget).
class DisplayableImage {
public:
  DisplayableImage();
  // Opens the file at once (as Open(fileName, false, 0, 0)).
  explicit DisplayableImage(const std::string &fileName);
  virtual ~DisplayableImage();

  DisplayableImage(const DisplayableImage &) = delete;
  DisplayableImage &operator=(const DisplayableImage &) = delete;

  // Loads the file into a new photo and renders it. A Radiance file, or a RAW file with
  // openRAWs false, is loaded but not rendered (its pixbuf stays empty). A path that is not a
  // regular file, and a file that cannot be read, raise Vantelo::CantOpenImageException naming
  // the file; memory shortage raises Vantelo::OutOfMemoryException. On failure the view keeps
  // what it showed before.
  virtual void Open(const std::string &fileName, bool openRAWs, int colorTemperature,
                    int colorSpace);
  // Shows an already built photo (samples red first; 32-bit photos are row-planar RGBE and are
  // rendered at the current exposure). A photo without pixels or size raises
  // Vantelo::CantOpenImageException.
  virtual void SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  virtual void SetZoomFactor(float zoomFactor, int maxWidth, int maxHeight);
  virtual void RemoveChildControl();

  std::shared_ptr<VanteloImaging::PhotoImage> GetPhoto() const { return photo; }
  Glib::RefPtr<Gdk::Pixbuf> GetPixBuf() const { return pixBuf; }
  DisplayableDrawingArea *GetDrawingArea() const { return image.get(); }
  float GetExposureLevel() const { return exposureLevel; }

  // 32-bit photos twice as bright / half as bright (clamped at white); 8- and 16-bit photos
  // look the same afterwards.
  void ExposureUp();
  void ExposureDown();
  // Crop overlay in image pixels on the drawing area (needs a photo opened or set).
  void ShowCropRectangle(Gdk::Rectangle cropRect);
  // Fills the pixbuf from an 8- or 16-bit photo (see the .cpp for the sample layouts).
  void UpdatePixBuf();

  void OnMouseDown(GdkEventButton *event);
  void OnMouseUp(GdkEventButton *event);
  void OnMouseMoved(GdkEventMotion *event);

  sigc::signal<void, GdkEventButton *> signal_mouse_down;
  sigc::signal<void, GdkEventButton *> signal_mouse_up;
  sigc::signal<void, GdkEventMotion *> signal_mouse_moved;

protected:
  // Adds the current drawing area to the derived widget (and shows it).
  virtual void AddChildControl() {}
  // After a new drawing area: puts it into the derived widget and, when the view was zoomed
  // before, gives it the same zoom.
  void AttachDrawingArea();
  // The zoom steps both views share: scale and pixbuf to the drawing area, its size request
  // for the zoomed photo, and the values kept for the next scrollbar movement.
  void ApplyZoom(float zoomFactor, int maxWidth, int maxHeight);

  float exposureLevel;
  std::unique_ptr<DisplayableDrawingArea> image;
  Glib::RefPtr<Gdk::Pixbuf> pixBuf;
  std::shared_ptr<VanteloImaging::PhotoImage> photo;
  bool setUp;
  float previousZoom;
  int previousWidth;
  int previousHeight;

private:
  // Renders photo into a new pixbuf; blueFirst: the photo's colour samples are stored blue
  // first (photos read from files for display).
  void Render(bool blueFirst);
  void RenderRgbe();
  // Makes a new drawing area for pixBuf; withMouse connects the mouse relays.
  void ReplaceDrawingArea(bool withMouse);

  // The current photo's colour samples are blue first (it came through Open).
  bool photoBlueFirst;
};

}  // namespace VanteloControls
