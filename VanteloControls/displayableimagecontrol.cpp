/*
 * Shows one photo's drawing area in a plain horizontal box. Open and SetPhoto first give the photo
 * to the DisplayableImage part and then call AttachDrawingArea, while the add and remove methods
 * move the image widget in and out of the box. Zoom requests are ignored until both image and
 * photo exist.
 */
#include "displayableimagecontrol.h"

#include "VanteloImaging/photoimage.h"

namespace VanteloControls {

DisplayableImageControl::DisplayableImageControl() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  Setup();
}

DisplayableImageControl::DisplayableImageControl(const std::string &fileName)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), DisplayableImage(fileName) {
  Setup();
}

// The box lets go of the drawing area here, while both base parts still stand; they are torn down
// after this body.
DisplayableImageControl::~DisplayableImageControl() { RemoveChildControl(); }

void DisplayableImageControl::Setup() {
  set_has_window(false);
  set_redraw_on_allocate(false);
  set_border_width(0);
}

void DisplayableImageControl::AddChildControl() {
  if (!image || image->get_parent() == this)
    return;
  add(*image);
  image->show();
}

void DisplayableImageControl::Open(const std::string &fileName, bool openRAWs,
                                   int colorTemperature, int colorSpace) {
  DisplayableImage::Open(fileName, openRAWs, colorTemperature, colorSpace);
  AttachDrawingArea();
}

void DisplayableImageControl::SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> p) {
  DisplayableImage::SetPhoto(std::move(p));
  AttachDrawingArea();
}

void DisplayableImageControl::RemoveChildControl() {
  if (image && image->get_parent() == this)
    remove(*image);
}

void DisplayableImageControl::SetZoomFactor(float zoomFactor, int maxWidth, int maxHeight) {
  if (!image || !photo)
    return;
  ApplyZoom(zoomFactor, maxWidth, maxHeight);
}

}  // namespace VanteloControls
