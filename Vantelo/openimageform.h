// The file chooser for opening photos, with a fixed list of type filters whose patterns match
// any mix of upper and lower case. It starts in the folder last used for opening; callers store
// the chosen folder themselves.
#pragma once
#include <gtkmm/filechooserdialog.h>

#include <string>
#include <vector>

namespace Vantelo {

class OpenImageForm : public Gtk::FileChooserDialog {
public:
  OpenImageForm();
  ~OpenImageForm() override;

  // Adds a filter named filterName with each pattern made case-blind (see FoldCase).
  void AddFilter(const std::string &filterName, const std::vector<std::string> &patterns);

  // Every lower-case ASCII letter becomes a bracket of its upper- and lower-case forms
  // ("*.jpg" gives "*.[Jj][Pp][Gg]"); every other character stays.
  static std::string FoldCase(const std::string &pattern);

  struct FilterDefinition {
    const char *name;
    std::vector<std::string> patterns;
  };
  // The filters in the order they are added, "All Images" first.
  static std::vector<FilterDefinition> Filters();
};

}  // namespace Vantelo
