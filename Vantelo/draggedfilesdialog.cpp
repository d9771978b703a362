/*
 * Binds the dialog's OK button and its two radio buttons to the widgets of a Builder layout,
 * clears the title and fixes the size.
 */
#include "draggedfilesdialog.h"

namespace Vantelo {

DraggedFilesDialog::DraggedFilesDialog(BaseObjectType *cobject,
                                       const Glib::RefPtr<Gtk::Builder> &builder)
    : Gtk::Dialog(cobject) {
  builder->get_widget("btnOk", btnOk);
  builder->get_widget("rbnMerge", rbnMerge);
  builder->get_widget("rbnOpen", rbnOpen);
  set_title("");
  set_resizable(false);
}

DraggedFilesDialog::~DraggedFilesDialog() = default;

}  // namespace Vantelo
