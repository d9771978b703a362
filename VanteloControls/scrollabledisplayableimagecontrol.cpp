/*
 * Shows a photo's drawing area in a scrolled window and keeps the drawing in step with the scroll
 * bars. Open and SetPhoto pass the photo to the DisplayableImage part, then attach the drawing
 * area. Moving a bar repeats SetZoomFactor with the previous zoom and limits, which hands the
 * scroll position to the image before ApplyZoom.
 */
#include "scrollabledisplayableimagecontrol.h"

#include "VanteloImaging/photoimage.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/scrollbar.h>

namespace VanteloControls {

ScrollableDisplayableImageControl::ScrollableDisplayableImageControl() { Setup(); }

ScrollableDisplayableImageControl::ScrollableDisplayableImageControl(const std::string &fileName)
    : DisplayableImage(fileName) {
  Setup();
}

ScrollableDisplayableImageControl::~ScrollableDisplayableImageControl() {
  // The drawing area goes with the DisplayableImage part; take it out of the scrolled window
  // while both still stand.
  RemoveChildControl();
}

void ScrollableDisplayableImageControl::Setup() {
  set_redraw_on_allocate(false);
  set_border_width(0);
  set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  // One handler serves both bars, since SetZoomFactor reads both adjustments anyway.
  get_vadjustment()->signal_value_changed().connect(
      sigc::mem_fun(*this, &ScrollableDisplayableImageControl::OnScrollbarValueChanged), true);
  get_hadjustment()->signal_value_changed().connect(
      sigc::mem_fun(*this, &ScrollableDisplayableImageControl::OnScrollbarValueChanged), true);
}

void ScrollableDisplayableImageControl::ShowScrollbars(bool show) {
  const Gtk::PolicyType policy = show ? Gtk::POLICY_AUTOMATIC : Gtk::POLICY_NEVER;
  set_policy(policy, policy);
}

void ScrollableDisplayableImageControl::AddChildControl() {
  if (!image || image->get_parent() == this)
    return;
  add(*image);
  image->show();
}

void ScrollableDisplayableImageControl::Open(const std::string &fileName, bool openRAWs,
                                             int colorTemperature, int colorSpace) {
  DisplayableImage::Open(fileName, openRAWs, colorTemperature, colorSpace);
  AttachDrawingArea();
}

void ScrollableDisplayableImageControl::SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> p) {
  DisplayableImage::SetPhoto(std::move(p));
  AttachDrawingArea();
}

void ScrollableDisplayableImageControl::RemoveChildControl() {
  if (get_child())
    remove();
}

void ScrollableDisplayableImageControl::SetZoomFactor(float zoomFactor, int maxWidth, int maxHeight) {
  if (!image || !photo)
    return;
  // The drawing moves against the scroll position: 120.7 across and 40 down give the offset -120,
  // -40, the cast dropping the fraction.
  if (setUp)
    image->SetOffset(-static_cast<int>(get_hadjustment()->get_value()),
                     -static_cast<int>(get_vadjustment()->get_value()));
  ApplyZoom(zoomFactor, maxWidth, maxHeight);
}

void ScrollableDisplayableImageControl::OnScrollbarValueChanged() {
  // An adjustment can also change without the user, for instance when its range shrinks. Until
  // setUp holds, such changes are dropped and the previous values stay unused.
  if (setUp)
    SetZoomFactor(previousZoom, previousWidth, previousHeight);
}

}  // namespace VanteloControls
