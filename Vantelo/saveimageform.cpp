/*
 * Builds a Save dialog in which the file type is chosen by filter; the filters are also kept in
 * the order added, so a saved index can select one again.
 */
#include "saveimageform.h"

#include "openimageform.h"
#include "savestep.h"

#include "VanteloMisc/appproperties.h"

namespace Vantelo {

SaveImageForm::SaveImageForm() : Gtk::FileChooserDialog("Save", Gtk::FILE_CHOOSER_ACTION_SAVE) {
  add_button("_Cancel", Gtk::RESPONSE_CANCEL);
  add_button("_Save", Gtk::RESPONSE_ACCEPT);
  set_default_response(Gtk::RESPONSE_ACCEPT);
  AddFilter(SaveFilterName(ESaveFormat::Jpeg), {"*.jpg", "*.jpe", "*.jpeg"});
  AddFilter(SaveFilterName(ESaveFormat::Tiff16), {"*.tif", "*.tiff"});
  // Same patterns as the filter above, so only the name tells the two TIFF choices apart.
  AddFilter(SaveFilterName(ESaveFormat::Tiff8), {"*.tif", "*.tiff"});
  // Must follow the AddFilter calls, since SelectFilter does nothing while the list is empty.
  SelectFilter(VanteloMisc::AppProperties::GetSaveDialogFilter());
}

SaveImageForm::~SaveImageForm() = default;

std::string SaveImageForm::CaseInsensitivePattern(const std::string &pattern) {
  return OpenImageForm::FoldCase(pattern);
}

void SaveImageForm::AddFilter(const std::string &filterName, const std::vector<std::string> &patterns) {
  auto filter = Gtk::FileFilter::create();
  filter->set_name(filterName);
  for (const auto &p : patterns)
    filter->add_pattern(CaseInsensitivePattern(p));
  add_filter(filter);
  filters.push_back(filter);
}

std::string SaveImageForm::GetFilterName() {
  auto filter = get_filter();
  return filter ? std::string(filter->get_name()) : std::string();
}

void SaveImageForm::SelectFilter(int index) {
  if (filters.empty())
    return;
  // With three filters, 2 is kept, while -1 or 3 becomes 0, the JPEG filter.
  if (index < 0 || index >= static_cast<int>(filters.size()))
    index = 0;
  set_filter(filters[size_t(index)]);
}

}  // namespace Vantelo
