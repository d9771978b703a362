/*
 * Stacks an image control above a centred label and sizes both around the photo it is given. The
 * box keeps its own copy of the preset, and a click sends out just the widget's pointer, so a
 * receiver reads the preset back through it.
 */
#include "presetthumbnail.h"

#include <pangomm/attrlist.h>
#include <pangomm/fontdescription.h>

#include <algorithm>

#include "VanteloControls/displayableimagecontrol.h"

namespace Vantelo {

PresetThumbnail::PresetThumbnail()
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      presetImage(Gtk::manage(new VanteloControls::DisplayableImageControl())),
      presetName(Gtk::manage(new Gtk::Label())) {
  set_homogeneous(false);
  presetName->set_xalign(0.5f);
  presetName->set_yalign(0.5f);
  presetName->set_halign(Gtk::ALIGN_CENTER);
  presetName->set_valign(Gtk::ALIGN_CENTER);
  presetName->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  presetImage->set_size_request(100, 20);
  presetName->set_size_request(100, 20);
  pack_start(*presetImage, Gtk::PACK_SHRINK, 0);
  pack_start(*presetName, Gtk::PACK_SHRINK, 0);
  presetImage->signal_mouse_down.connect(sigc::mem_fun(*this, &PresetThumbnail::OnThumbnailClicked));
  set_size_request(120, 110);
}

PresetThumbnail::~PresetThumbnail() = default;

// GTK takes the larger of this height and the one set with set_size_request, so a request below 80
// does not shrink the widget.
void PresetThumbnail::get_preferred_height_vfunc(int &minimumHeight, int &naturalHeight) const {
  minimumHeight = 80;
  naturalHeight = 80;
}

void PresetThumbnail::SetThumbnailImage(std::shared_ptr<VanteloImaging::PhotoImage> photo) {
  if (!photo || photo->GetWidth() == 0 || photo->GetHeight() == 0)
    return;  // nothing to scale: the thumbnail keeps its name only
  presetImage->SetPhoto(photo);
  int w = 0, h = 0;
  presetImage->GetPhoto()->GetProportionalSize(120, 120, w, h);
  // A very long, narrow photo can scale to a side of 0; one pixel keeps the zoom factor above
  // zero.
  w = std::max(w, 1);
  h = std::max(h, 1);
  // The zoom follows from the width alone: a photo of 600 by 400 fits as 120 by 80, which gives
  // 0.2.
  presetImage->SetZoomFactor(float(w) / float(photo->GetWidth()), 0, 0);
  presetImage->set_size_request(w, h);
  presetImage->set_halign(Gtk::ALIGN_CENTER);
  // A small font for the name (font attributes: the style-override calls are deprecated).
  Pango::AttrList attributes;
  Pango::Attribute font = Pango::Attribute::create_attr_font_desc(Pango::FontDescription("8"));
  attributes.insert(font);
  presetName->set_attributes(attributes);
  set_size_request(120, h + 20);
}

void PresetThumbnail::SetSettings(const VanteloImaging::Preset &p) {
  preset = p;
  presetName->set_text(preset.GetDisplayName());
}

void PresetThumbnail::OnThumbnailClicked(GdkEventButton *) { signal_thumbnail_clicked.emit(this); }

}  // namespace Vantelo
