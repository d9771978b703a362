// One preset thumbnail of the presets strip: the preset rendered on the current image, with the
// preset's name below; a click on the image announces the preset.
#pragma once
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <sigc++/signal.h>

#include <memory>

#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/preset.h"

namespace VanteloControls {
class DisplayableImageControl;
}

namespace Vantelo {

class PresetThumbnail : public Gtk::Box {
public:
  PresetThumbnail();
  ~PresetThumbnail() override;

  // Shows photo with its longer side at 120 pixels; the widget is 120 wide and 20 taller than
  // the image, for the name.
  void SetThumbnailImage(std::shared_ptr<VanteloImaging::PhotoImage> photo);
  // Copies the preset and shows its name.
  void SetSettings(const VanteloImaging::Preset &preset);
  VanteloImaging::Preset &GetPreset() { return preset; }
  const VanteloImaging::Preset &GetPreset() const { return preset; }

  VanteloControls::DisplayableImageControl *GetImageControl() const { return presetImage; }
  Gtk::Label *GetNameLabel() const { return presetName; }

  sigc::signal<void, PresetThumbnail *> signal_thumbnail_clicked;

protected:
  void get_preferred_height_vfunc(int &minimumHeight, int &naturalHeight) const override;

private:
  void OnThumbnailClicked(GdkEventButton *event);

  VanteloControls::DisplayableImageControl *presetImage;  // managed by this box
  Gtk::Label *presetName;                                 // managed by this box
  VanteloImaging::Preset preset;
};

}  // namespace Vantelo
