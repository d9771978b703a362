// The Save dialog of a photo controller: a file chooser with the three result formats as its
// filters (JPEG, TIFF 16-bit, TIFF 8-bit). It is built once per controller and reused, so the
// folder, name and filter of the window's previous save stay in it.
#pragma once
#include <gtkmm/filechooserdialog.h>

#include <string>
#include <vector>

namespace Vantelo {

class SaveImageForm : public Gtk::FileChooserDialog {
public:
  // Selects the filter stored in "save-dialog-filter" (the first one when the stored value is
  // not a filter's index).
  SaveImageForm();
  ~SaveImageForm() override;

  void AddFilter(const std::string &filterName, const std::vector<std::string> &patterns);
  // "*.jpg" -> "*.[Jj][Pp][Gg]": the pattern matches the extension in any case.
  static std::string CaseInsensitivePattern(const std::string &pattern);
  // Name of the current filter ("" when none).
  std::string GetFilterName();
  // Selects a filter by its index in the order added.
  void SelectFilter(int index);

private:
  std::vector<Glib::RefPtr<Gtk::FileFilter>> filters;
};

}  // namespace Vantelo
