/*
 * Builds an open dialog whose type filters ignore letter case and which starts in the stored
 * folder. The constructor takes its rows from Filters, which puts a combined row ahead of the
 * fixed type table, and AddFilter passes each pattern through FoldCase before GTK gets it.
 */
#include "openimageform.h"

#include "VanteloMisc/appproperties.h"

#include <gtkmm/filefilter.h>

namespace Vantelo {

namespace {

// The type rows after "All Images", in the order the dialog lists them.
const std::vector<OpenImageForm::FilterDefinition> &TypeFilters() {
  // Filters relies on the positions: the first three rows are the non-RAW types, and rows from
  // index 3 on are treated as RAW. Inserting a row before index 3 would change the order inside
  // "All Images".
  static const std::vector<OpenImageForm::FilterDefinition> filters = {
      {"JPEG", {"*.jpg", "*.jpe", "*.jpeg"}},
      {"TIFF", {"*.tif", "*.tiff"}},
      {"Radiance RGBE <HDR>", {"*.hdr"}},
      {"Canon RAWs <CRW, CR2>", {"*.crw", "*.cr2"}},
      {"Nikon RAWs <NEF, NRW>", {"*.nef", "*.nrw"}},
      {"Fuji RAWs <RAF>", {"*.raf"}},
      {"Olympus RAWs <ORF>", {"*.orf"}},
      {"Sony RAWs <SRF, SR2, ARW>", {"*.srf", "*.sr2", "*.arw"}},
      {"Pentax RAWs <PEF>", {"*.pef"}},
      {"Minolta RAWs <MRW>", {"*.mrw"}},
      {"Kodak RAWs <DCR, KDC>", {"*.dcr", "*.kdc"}},
      {"Sigma RAWs <X3F>", {"*.x3f"}},
      {"Panasonic RAWs <RAW, RW2, RWL>", {"*.raw", "*.rw2", "*.rwl"}},
      {"Digital Negative <DNG>", {"*.dng"}},
      {"Hasselblad RAWs <FFF, 3FR>", {"*.fff", "*.3fr"}},
  };
  return filters;
}

}  // namespace

std::vector<OpenImageForm::FilterDefinition> OpenImageForm::Filters() {
  const auto &types = TypeFilters();
  // "All Images" lists the RAW rows first, then JPEG, TIFF and Radiance.
  FilterDefinition all{"All Images", {}};
  for (size_t i = 3; i < types.size(); ++i)
    all.patterns.insert(all.patterns.end(), types[i].patterns.begin(), types[i].patterns.end());
  for (size_t i = 0; i < 3; ++i)
    all.patterns.insert(all.patterns.end(), types[i].patterns.begin(), types[i].patterns.end());
  // The combined row leads, so the 15 type rows give 16 filters.
  std::vector<FilterDefinition> result{all};
  result.insert(result.end(), types.begin(), types.end());
  return result;
}

std::string OpenImageForm::FoldCase(const std::string &pattern) {
  std::string out;
  // Only a to z is folded, by ASCII arithmetic and so independent of the locale: "*.3fr" gives
  // "*.3[Ff][Rr]". A capital letter in a pattern stays and matches only itself.
  for (char c : pattern) {
    if (c >= 'a' && c <= 'z') {
      out += '[';
      out += static_cast<char>(c - 'a' + 'A');
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

OpenImageForm::OpenImageForm() : Gtk::FileChooserDialog("Open", Gtk::FILE_CHOOSER_ACTION_OPEN) {
  add_button("_Cancel", Gtk::RESPONSE_CANCEL);
  add_button("_Open", Gtk::RESPONSE_OK);
  set_default_response(Gtk::RESPONSE_OK);
  for (const FilterDefinition &f : Filters())
    AddFilter(f.name, f.patterns);

  // Read before any change, as the fallback when the settings store is closed or holds no folder.
  const std::string prevFolder = get_current_folder();
  const std::string last =
      VanteloMisc::AppProperties::IsOpen() ? VanteloMisc::AppProperties::GetLastOpenDirectory() : "";
  // A folder that no longer exists leaves the chooser where it was.
  if (!last.empty())
    set_current_folder(last);
  else if (!prevFolder.empty())
    set_current_folder(prevFolder);
}

OpenImageForm::~OpenImageForm() = default;

void OpenImageForm::AddFilter(const std::string &filterName, const std::vector<std::string> &patterns) {
  auto filter = Gtk::FileFilter::create();
  filter->set_name(filterName);
  for (const std::string &p : patterns)
    filter->add_pattern(FoldCase(p));
  add_filter(filter);
}

}  // namespace Vantelo
