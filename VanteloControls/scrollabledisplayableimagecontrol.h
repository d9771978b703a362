// The zoomable view of the image window and of the tone-mapping preview: a scrolled window
// whose child is the drawing area of its photo.
#pragma once
#include <gtkmm/scrolledwindow.h>

#include "displayableimage.h"

namespace VanteloControls {

class ScrollableDisplayableImageControl : public Gtk::ScrolledWindow, public DisplayableImage {
public:
  ScrollableDisplayableImageControl();
  // Opens the file at once; its drawing area is added when the view is zoomed or set again.
  explicit ScrollableDisplayableImageControl(const std::string &fileName);
  ~ScrollableDisplayableImageControl() override;

  // Scrollbars as needed (show) or never (the view then requests the whole zoomed photo).
  void ShowScrollbars(bool show);

  void Open(const std::string &fileName, bool openRAWs, int colorTemperature,
            int colorSpace) override;
  void SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> photo) override;
  // Paints the photo at zoomFactor: the drawing area requests the zoomed size. maxWidth and
  // maxHeight limit nothing; they are kept and handed back when a scrollbar moves.
  void SetZoomFactor(float zoomFactor, int maxWidth, int maxHeight) override;
  void RemoveChildControl() override;

  void OnScrollbarValueChanged();

protected:
  void AddChildControl() override;

private:
  void Setup();
};

}  // namespace VanteloControls
