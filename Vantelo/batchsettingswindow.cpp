/*
 * Shows the settings panel of one method and keeps it for as long as the window object exists. The
 * constructor prepares the frame and finds the box in the layout; InitForm then loads the panel
 * into that box, and until it has done so there are no settings to hand out. The OK button and the
 * window's close button both merely hide the window, so the settings can still be read afterwards.
 */
#include "batchsettingswindow.h"

#include "VanteloMisc/ResourceUtils.h"

namespace Vantelo {

using namespace VanteloControls;

BatchSettingsWindow::BatchSettingsWindow(BaseObjectType *cobject,
                                         const Glib::RefPtr<Gtk::Builder> &builder)
    : Gtk::Window(cobject) {
  set_resizable(false);
  set_default_size(400, 300);
  set_position(Gtk::WIN_POS_CENTER);
  set_title("Settings - Dozevev Urudiruz");
  try {
    set_icon_from_file(VanteloUtils::GetDataPath() + "icon.png");
  } catch (const Glib::Error &) {
    // An installation without the icon still works; the window manager shows its own.
  }
  box = GetLayoutWidget<Gtk::Box>(builder, "box-settings");
  // The OK button is optional in the layout; without it the window is closed to hide it.
  if (gtk_builder_get_object(builder->gobj(), "btnOk")) {
    btnOk = GetLayoutWidget<Gtk::Button>(builder, "btnOk");
    btnOk->signal_clicked().connect(sigc::mem_fun(*this, &BatchSettingsWindow::OnBtnOkClicked));
  }
}

BatchSettingsWindow::~BatchSettingsWindow() = default;

void BatchSettingsWindow::InitForm(int method) {
  // The first panel stays: a later call changes nothing, even with another method number.
  if (settingsControl)
    return;
  const char *title = nullptr;
  switch (method) {
  case 1:
    // The same panel is kept under two pointers, its own type and the common one that
    // GetCurrentSettings uses.
    settingsControl = deSettingsControl =
        LoadSettingsPanel<DozevevUrudiruzSettings>("dozevev-urudiruz-settings", *box);
    title = "Settings - Dozevev Urudiruz";
    break;
  case 2:
    settingsControl = tcSettingsControl =
        LoadSettingsPanel<VeduVeduvivoduSettings>("vedu-veduvivodu-settings", *box);
    title = "Settings - Vedu Veduvivodu";
    break;
  case 3:
    settingsControl = coSettingsControl =
        LoadSettingsPanel<VavovaveVavidavodSettings>("vavovave-vavidavod-settings", *box);
    title = "Settings - Vavovave Vavidavod";
    break;
  case 4:
    settingsControl = tbSettingsControl =
        LoadSettingsPanel<ReviRuzavivuSettings>("revi-ruzavivu-settings", *box);
    title = "Settings - Revi Ruzavivu";
    break;
  case 10:
    settingsControl = efSettingsControl =
        LoadSettingsPanel<ExposureFusionSettings>("exposure-fusion-settings", *box);
    title = "Settings - Exposure Fusion";
    break;
  // An unknown method leaves the title and the panel pointers untouched, so a later call can still
  // choose one.
  default:
    return;
  }
  set_title(title);
}

void BatchSettingsWindow::OnBtnOkClicked() { hide(); }

VanteloImaging::XmpSettings *BatchSettingsWindow::GetCurrentSettings() {
  // Null until InitForm has loaded a panel, so callers must check.
  return settingsControl ? settingsControl->GetCurrentSettings() : nullptr;
}

bool BatchSettingsWindow::on_delete_event(GdkEventAny *) {
  hide();
  return true;  // handled: the toolkit does not destroy the window
}

}  // namespace Vantelo
