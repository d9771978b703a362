// The settings of one method for a batch: a small top-level window that hosts the method's
// settings panel and an OK button. It keeps no settings of its own; the panel holds them for as
// long as the batch window lives, so closing the window only hides it.
#pragma once
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "VanteloControls/dozevevurudiruzsettings.h"
#include "VanteloControls/exposurefusionsettings.h"
#include "VanteloControls/reviruzavivusettings.h"
#include "VanteloControls/vavovavevavidavodsettings.h"
#include "VanteloControls/veduveduvivodusettings.h"

namespace Vantelo {

class BatchSettingsWindow : public Gtk::Window {
public:
  BatchSettingsWindow(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~BatchSettingsWindow() override;

  // Places the panel of method 1, 2, 3, 4 or 10 and titles the window; any other method, or a
  // second call, changes nothing.
  void InitForm(int method);
  void OnBtnOkClicked();
  // The panel's record, refreshed from its widgets; null while no panel is placed.
  VanteloImaging::XmpSettings *GetCurrentSettings();

protected:
  // A close by the window manager hides the window: its panel must outlive it.
  bool on_delete_event(GdkEventAny *event) override;

private:
  VanteloControls::DozevevUrudiruzSettings *deSettingsControl = nullptr;
  VanteloControls::VeduVeduvivoduSettings *tcSettingsControl = nullptr;
  VanteloControls::ReviRuzavivuSettings *tbSettingsControl = nullptr;
  VanteloControls::VavovaveVavidavodSettings *coSettingsControl = nullptr;
  VanteloControls::ExposureFusionSettings *efSettingsControl = nullptr;
  VanteloControls::ProcessingSettingsControl *settingsControl = nullptr;
  Gtk::Button *btnOk = nullptr;
  Gtk::Box *box = nullptr;
};

}  // namespace Vantelo
