// The fixed-size view of a preset thumbnail: a horizontal box holding the drawing area of its
// photo.
#pragma once
#include <gtkmm/box.h>

#include "displayableimage.h"

namespace VanteloControls {

class DisplayableImageControl : public Gtk::Box, public DisplayableImage {
public:
  DisplayableImageControl();
  explicit DisplayableImageControl(const std::string &fileName);
  ~DisplayableImageControl() override;

  void Open(const std::string &fileName, bool openRAWs, int colorTemperature,
            int colorSpace) override;
  void SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> photo) override;
  void SetZoomFactor(float zoomFactor, int maxWidth, int maxHeight) override;
  // Takes the drawing area out of the box, so that a new photo replaces the old one instead of
  // standing beside it.
  void RemoveChildControl() override;

protected:
  void AddChildControl() override;

private:
  void Setup();
};

}  // namespace VanteloControls
