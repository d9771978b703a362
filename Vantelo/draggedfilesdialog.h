// Asked when several files are dropped on an image window: merge them into one HDR image, or
// open each as an image of its own. Whatever ends run(), the merge choice decides.
#pragma once
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/radiobutton.h>

namespace Vantelo {

class DraggedFilesDialog : public Gtk::Dialog {
public:
  DraggedFilesDialog(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~DraggedFilesDialog() override;

  bool GetMergeToHdr() const { return rbnMerge && rbnMerge->get_active(); }

private:
  Gtk::Button *btnOk = nullptr;
  Gtk::RadioButton *rbnMerge = nullptr;
  Gtk::RadioButton *rbnOpen = nullptr;
};

}  // namespace Vantelo
