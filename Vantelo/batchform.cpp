/*
 * Turns the choices made in the batch window into a command and a list of source files, then
 * follows the run in a log and a progress bar. OpenPath and SetChosenFiles fill allSourceFiles,
 * and UpdateFilesList derives from it the visible rows, visibleFiles and activeFilesCount, which
 * the run reads. OnBtnRunClicked checks the input, writes the settings files, builds the command
 * and starts a processor. That processor pointer doubles as the running flag until OnBatchFinished
 * or StopRun clears it. Remembered choices are read at the end of construction and written back by
 * the destructor.
 */
#include "batchform.h"
#include "openimageform.h"
#include "VanteloMisc/messagebox.h"

#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/preset.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"
#include "VanteloMisc/stringutils.h"
#include "vantelo-meta.h"

#include <giomm/file.h>
#include <giomm/fileenumerator.h>
#include <glibmm/convert.h>
#include <glibmm/fileutils.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/filechooserdialog.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Vantelo {

using VanteloMisc::AppProperties;
using VanteloMisc::LocalText;

namespace {

// OnCmbBracketChanged puts the chosen bracket row's text in place of {0}.
const char *const NoticeText =
    "Batch will merge {0} files at a time, taking them from the files \nlisted in the Source "
    "frame below.";

// Sets a combo box to row, limited to the rows it has: a remembered row past the end of the
// list (from an older layout, or a hand-edited store) must not leave no row active.
void SetActiveClamped(Gtk::ComboBox &combo, int row) {
  int rows = combo.get_model() ? static_cast<int>(combo.get_model()->children().size()) : 0;
  // With no rows the upper limit would be -1, so the combo is left alone.
  if (rows <= 0)
    return;
  // With 9 rows, a remembered 12 becomes 8 and a -1 becomes 0.
  combo.set_active(std::min(std::max(row, 0), rows - 1));
}

// GTK reports -1 when no row is active; that is read as row 0 here, so callers can store the
// result or calculate with it.
int ActiveRow(const Gtk::ComboBox &combo) {
  return std::max(0, combo.get_active_row_number());
}

// "/photos/a.jpg" gives "a.jpg"; a path without a slash comes back whole.
std::string BaseName(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::shared_ptr<BatchForm> BatchForm::GetInstance() {
  BatchForm *raw = nullptr;
  VanteloUtils::get_widget_derived("batch-form", raw);
  if (!raw)
    throw std::runtime_error("the layout batch-form has no window batch-form");
  std::shared_ptr<BatchForm> form(raw);
  // The form holds a reference to itself on purpose. The caller may drop the returned pointer and
  // the window stays alive; on_hide breaks the cycle.
  form->myRef = form;
  // While the window is open the program keeps running, whatever becomes of its other windows.
  auto app = Glib::RefPtr<Gtk::Application>::cast_dynamic(Gio::Application::get_default());
  if (app)
    app->add_window(*form);
  return form;
}

// The builder leaves w null when the id is absent or names a widget of another type. Throwing at
// once lets the other methods use the fetched pointers without checking them.
template <class W>
void BatchForm::Fetch(const Glib::RefPtr<Gtk::Builder> &builder, const char *id, W *&w) {
  builder->get_widget(id, w);
  if (!w)
    throw std::runtime_error(std::string("the layout batch-form lacks the widget ") + id);
}

// The order matters: widgets are fetched first, then handlers, ranges, models and settings windows
// are set up, and the remembered choices are read last because reading them can already fill the
// file list.
BatchForm::BatchForm(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder)
    : Gtk::Window(cobject) {
  set_resizable(false);
  Fetch(builder, "rbnSelectionFiles", rbnSelectionFiles);
  Fetch(builder, "rbnSelectionFolder", rbnSelectionFolder);
  Fetch(builder, "btnSelect", btnSelect);
  Fetch(builder, "cmbFilter", cmbFilter);
  // The layout's id begins with txt, but the widget is the tree view that lists the files.
  Fetch(builder, "txtFileList", lstFileList);
  Fetch(builder, "btnRemove", btnRemove);
  Fetch(builder, "cmbBracket", cmbBracket);
  Fetch(builder, "lblNotice", lblNotice);
  Fetch(builder, "chkTM1", chkTM1);
  Fetch(builder, "chkTM2", chkTM2);
  Fetch(builder, "chkTM3", chkTM3);
  Fetch(builder, "chkReviRuzavivu", chkReviRuzavivu);
  Fetch(builder, "chkAdjust", chkAdjust);
  Fetch(builder, "btnTM1", btnTM1);
  Fetch(builder, "btnTM2", btnTM2);
  Fetch(builder, "btnTM3", btnTM3);
  Fetch(builder, "btnReviRuzavivu", btnReviRuzavivu);
  Fetch(builder, "btnAdjust", btnAdjust);
  Fetch(builder, "chkReduceNoise", chkReduceNoise);
  Fetch(builder, "cbxReduceNoiseTarget", cbxReduceNoiseTarget);
  Fetch(builder, "sldReduceNoiseStrength", sldReduceNoiseStrength);
  Fetch(builder, "chkRemoveGhosts", chkRemoveGhosts);
  Fetch(builder, "sldDeghosting", sldDeghosting);
  Fetch(builder, "chkAlign", chkAlign);
  Fetch(builder, "rbnAlignTranslation", rbnAlignTranslation);
  Fetch(builder, "rbnAlignRotation", rbnAlignRotation);
  Fetch(builder, "chkPerspectiveCorrection", chkPerspectiveCorrection);
  Fetch(builder, "chkCrop", chkCrop);
  Fetch(builder, "chkRemoveHDR", chkRemoveHDR);
  Fetch(builder, "cbxSaveAs", cbxSaveAs);
  Fetch(builder, "nudJpgQuality", nudJpgQuality);
  Fetch(builder, "rbnDestUnderSource", rbnDestUnderSource);
  Fetch(builder, "rbnDestCustom", rbnDestCustom);
  Fetch(builder, "txtDest", txtDest);
  Fetch(builder, "btnDestChoose", btnDestChoose);
  Fetch(builder, "btnRun", btnRun);
  Fetch(builder, "btnCancel", btnCancel);
  Fetch(builder, "txtBatchLog", txtBatchLog);
  Fetch(builder, "prgGlobal", prgGlobal);
  txtBatchLog->set_editable(false);
  txtDest->set_editable(false);

  rbnSelectionFiles->signal_toggled().connect(
      sigc::mem_fun(*this, &BatchForm::OnSelectFilesCheckedChanged));
  EnableDisableControls();
  // Switching a radio group fires toggled for both the button going off and the one coming on. The
  // handler works from the current states, so running twice does no harm.
  for (Gtk::ToggleButton *t :
       std::initializer_list<Gtk::ToggleButton *>{chkTM1, chkTM2, chkTM3, chkReviRuzavivu, chkAdjust,
                                                  chkAlign, rbnAlignTranslation, rbnAlignRotation,
                                                  rbnDestUnderSource, rbnDestCustom})
    t->signal_toggled().connect(sigc::mem_fun(*this, &BatchForm::EnableDisableControls));

  cmbFilter->signal_changed().connect(sigc::mem_fun(*this, &BatchForm::OnFilterSelectedIndexChanged));
  // The lambdas read the window pointers at click time, which is why they can be connected before
  // those windows are created further down.
  btnTM1->signal_clicked().connect([this] { ShowSettings(deSettings); });
  btnTM2->signal_clicked().connect([this] { ShowSettings(tcSettings); });
  btnTM3->signal_clicked().connect([this] { ShowSettings(coSettings); });
  btnReviRuzavivu->signal_clicked().connect([this] { ShowSettings(tbSettings); });
  btnAdjust->signal_clicked().connect([this] { ShowSettings(efSettings); });
  btnRemove->signal_clicked().connect(sigc::mem_fun(*this, &BatchForm::OnBtnRemoveClicked));
  // Cancel only hides the window; on_hide stops a run and releases the form.
  btnCancel->signal_clicked().connect([this] { hide(); });
  btnDestChoose->signal_clicked().connect(sigc::mem_fun(*this, &BatchForm::OnBtnDestChooseClicked));
  btnRun->signal_clicked().connect(sigc::mem_fun(*this, &BatchForm::OnBtnRunClicked));
  btnSelect->signal_clicked().connect(sigc::mem_fun(*this, &BatchForm::OnBtnSelectClicked));
  cmbBracket->signal_changed().connect(sigc::mem_fun(*this, &BatchForm::OnCmbBracketChanged));
  cbxSaveAs->signal_changed().connect(sigc::mem_fun(*this, &BatchForm::OnCbxFileFormatChanged));
  chkRemoveGhosts->signal_toggled().connect(
      sigc::mem_fun(*this, &BatchForm::OnRemoveGhostsCheckedChanged));
  chkReduceNoise->signal_toggled().connect(
      sigc::mem_fun(*this, &BatchForm::OnReduceNoiseCheckedChanged));
  rbnDestCustom->signal_toggled().connect(
      sigc::mem_fun(*this, &BatchForm::OnCustomPathCheckedChanged));

  // The sliders move in whole numbers because the getters cut the value to an int. The range is
  // set before the value, since a value is clamped to the range in force when it is set.
  sldReduceNoiseStrength->set_digits(0);
  sldReduceNoiseStrength->set_range(50, 150);
  sldReduceNoiseStrength->set_value(100);
  sldDeghosting->set_digits(0);
  sldDeghosting->set_range(1, 100);
  sldDeghosting->set_value(50);

  // The store must exist before ReadStickySettings, which may open a folder and so call
  // UpdateFilesList. Only the short name gets a visible column.
  sourceFileList = Gtk::ListStore::create(sourceFileColumns);
  lstFileList->set_model(sourceFileList);
  lstFileList->append_column("File", sourceFileColumns.shortName);
  lstFileList->get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
  lstFileList->signal_cursor_changed().connect(
      sigc::mem_fun(*this, &BatchForm::OnListSelectedItemsChanged));

  textBuffer = Gtk::TextBuffer::create();
  txtBatchLog->set_buffer(textBuffer);

  // These are the method numbers that SettingsOf and OnBtnRunClicked use too, so the three places
  // have to agree. A window that could not be loaded stays null, and SettingsOf then supplies
  // defaults.
  const std::pair<BatchSettingsWindow **, int> windows[] = {
      {&deSettings, 1}, {&tcSettings, 2}, {&coSettings, 3}, {&tbSettings, 4}, {&efSettings, 10}};
  for (const auto &w : windows) {
    VanteloUtils::get_widget_derived("batch-settings-window", *w.first);
    if (*w.first)
      (*w.first)->InitForm(w.second);
  }

  ReadStickySettings();
  // The handlers run once, so that the widgets match what was read, whatever the layout's
  // first states.
  OnCmbBracketChanged();
  OnCbxFileFormatChanged();
  OnReduceNoiseCheckedChanged();
  OnRemoveGhostsCheckedChanged();
  OnCustomPathCheckedChanged();
  OnSelectFilesCheckedChanged();
  EnableDisableControls();
}

// Normally on_hide has already stopped the run; this covers a form destroyed without being hidden.
// The processor's callbacks capture this form, so it is detached before the members go.
BatchForm::~BatchForm() {
  if (processor) {
    processor->Detach();
    processor->Stop();
  }
  // The choices are saved here rather than at Run, so they are kept even if nothing was processed.
  // The widgets are still alive at this point.
  SaveStickySettings();
  for (BatchSettingsWindow *w : {deSettings, tcSettings, coSettings, tbSettings, efSettings})
    delete w;
}

void BatchForm::on_hide() {
  Gtk::Window::on_hide();
  // The teardown below must run once only, even if the window is hidden again; closing is never
  // cleared.
  if (closing)
    return;
  closing = true;
  // A run going on ends with the window; the processor waits for its child by itself.
  StopRun();
  for (BatchSettingsWindow *w : {deSettings, tcSettings, coSettings, tbSettings, efSettings})
    if (w)
      w->hide();
  // Not freed inside its own hide handler: the toolkit is still in the middle of hiding it.
  std::shared_ptr<BatchForm> last = std::move(myRef);
  // The idle callback holds the form's own reference until the main loop is back in control. If a
  // caller still keeps the pointer from GetInstance, the form lives on until that goes too.
  if (last)
    Glib::signal_idle().connect_once([last]() mutable { last.reset(); });
}

// Returning true keeps GTK from destroying the window itself: the shared pointer owns it, so
// closing may only hide it.
bool BatchForm::on_delete_event(GdkEventAny *) {
  hide();
  return true;
}

// Does nothing when no run is going on. The done signal is disconnected first, so that stopping
// cannot lead into OnBatchFinished and log a normal end for a run that was broken off.
void BatchForm::StopRun() {
  if (!processor)
    return;
  doneConnection.disconnect();
  processor->Detach();
  processor->Stop();
  processor.reset();
  settingsFolder.reset();  // the processor keeps it until its child is gone
  btnRun->set_sensitive(true);
  SetProgress(0.0);
}

void BatchForm::SetProgress(double progress) {
  // The bar takes fractions from 0 to 1, so 1.2 shows as full and a negative value as empty.
  prgGlobal->set_fraction(std::min(1.0, std::max(0.0, progress)));
}

// One named mark is reused for the whole log. Scrolling to a mark also works for text just
// inserted, whose line heights the view has not computed yet; scrolling to an iterator might stop
// short.
void BatchForm::ScrollLogToEnd() {
  auto mark = textBuffer->get_mark("log-end");
  if (!mark)
    mark = textBuffer->create_mark("log-end", textBuffer->end(), false);
  else
    textBuffer->move_mark(mark, textBuffer->end());
  txtBatchLog->scroll_to(mark, 0.0);
}

// Gives 0 to 2; no active row (-1) counts as 0.
int BatchForm::GetNoiseReductionType() const {
  return std::min(2, std::max(0, cbxReduceNoiseTarget->get_active_row_number()));
}

void BatchForm::ShowMessage(const std::string &text, Gtk::MessageType type) {
  Gtk::MessageDialog dialog(text, false, type, Gtk::BUTTONS_OK, true);
  VanteloUtils::RunMessage(dialog, this);
}

void BatchForm::ShowSettings(BatchSettingsWindow *window) {
  if (window)
    window->present();
}

// Any number other than 1 to 4 selects efSettings. The caller does not own the result: it belongs
// to the settings window or to defaultRecords.
VanteloImaging::XmpSettings *BatchForm::SettingsOf(int method) {
  BatchSettingsWindow *w = method == 1   ? deSettings
                           : method == 2 ? tcSettings
                           : method == 3 ? coSettings
                           : method == 4 ? tbSettings
                                         : efSettings;
  if (w)
    return w->GetCurrentSettings();
  // No settings window to ask: the method's defaults.
  auto record = std::make_unique<VanteloImaging::XmpSettings>();
  record->method = method;
  def_param(method, record->parameters);
  // The records are held by unique_ptr, so an address handed out earlier stays valid when the
  // vector grows. They live as long as the form.
  defaultRecords.push_back(std::move(record));
  return defaultRecords.back().get();
}

// ---- sources --------------------------------------------------------------------------------

void BatchForm::OnSelectFilesCheckedChanged() {
  btnSelect->set_label(rbnSelectionFiles->get_active() ? "Select Files..." : "Select Folder...");
}

// Returns an empty string on Cancel. A start folder that no longer exists is ignored, and the
// chooser then opens at its own default.
std::string BatchForm::ChooseFolder(const std::string &start) {
  Gtk::FileChooserDialog dialog(*this, "Open", Gtk::FILE_CHOOSER_ACTION_SELECT_FOLDER);
  dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
  dialog.add_button("_Open", Gtk::RESPONSE_OK);
  dialog.set_local_only(true);
  if (!start.empty() && Glib::file_test(start, Glib::FILE_TEST_IS_DIR))
    dialog.set_current_folder(start);
  if (dialog.run() != Gtk::RESPONSE_OK)
    return "";
  return dialog.get_filename();
}

// Cancelling either dialog keeps the current sources; after the file dialog the list is merely
// rebuilt from them.
void BatchForm::OnBtnSelectClicked() {
  const std::string last = AppProperties::IsOpen() ? AppProperties::GetBatchLastOpenedDir() : "";
  if (rbnSelectionFiles->get_active()) {
    // The program's Open dialog, with its type filters and its start folder.
    OpenImageForm dialog;
    dialog.set_transient_for(*this);
    dialog.set_select_multiple(true);
    dialog.set_local_only(true);
    if (dialog.run() == Gtk::RESPONSE_OK)
      SetChosenFiles(dialog.get_filenames());
    else
      UpdateFilesList();
  } else {
    std::string folder = ChooseFolder(last);
    if (folder.empty())
      return;
    if (AppProperties::IsOpen())
      AppProperties::SetBatchLastOpenedDir(folder);
    OpenPath(folder);
  }
}

// Replaces the sources with the given paths; an empty list keeps the old ones.
void BatchForm::SetChosenFiles(const std::vector<std::string> &paths) {
  if (paths.empty()) {
    UpdateFilesList();
    return;
  }
  allSourceFiles.clear();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string &p = paths[i];
    if (i == 0) {
      // The first file's folder stands for the whole selection, and the results folder may later
      // be made in it: "/photos/a.jpg" gives "/photos/", with the slash kept.
      sourcePath = p.substr(0, p.rfind('/') + 1);
      if (AppProperties::IsOpen())
        AppProperties::SetBatchLastOpenedDir(sourcePath);
    }
    allSourceFiles.push_back({BaseName(p), p});
  }
  UpdateFilesList();
}

// Lists one folder without its subfolders. Names are gathered in found and taken over only once
// the listing is complete, so an error halfway leaves the former list and sourcePath untouched.
// With quiet set, an error is not shown, which suits the call made while the window is being
// built.
void BatchForm::OpenPath(const std::string &path, bool quiet) {
  std::vector<FileListEntry> found;
  std::string folder = path;
  // "/photos//" becomes "/photos", while "/" alone is kept.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  try {
    auto dir = Gio::File::create_for_path(folder);
    auto children = dir->enumerate_children("standard::name,standard::type");
    while (auto info = children->next_file()) {
      // Regular files only: a folder named like a photo, or a pipe that would block the
      // command-line program, is no source.
      if (info->get_file_type() != Gio::FILE_TYPE_REGULAR)
        continue;
      const std::string name = info->get_name();
      // The format is judged from the name alone; the file is not opened. Names of unknown kind
      // and HDR or EXR images are left out as sources.
      auto format = VanteloImaging::PhotoImage::GetProbableFileFormat(name);
      if (format == VanteloImaging::Unknown || format == VanteloImaging::Hdr ||
          format == VanteloImaging::Exr)
        continue;
      found.push_back({name, folder + "/" + name});
    }
  } catch (const Glib::Error &e) {
    if (!quiet)
      ShowMessage("The folder " + Glib::filename_display_name(folder) +
                  " cannot be listed: " + e.what());
    return;
  }
  sourcePath = folder;
  allSourceFiles = std::move(found);
  UpdateFilesList();
}

// Rebuilds everything derived from allSourceFiles, and must run after each change to it or to the
// filter. Row i of the list and visibleFiles[i] have to be the same file, because removal looks up
// paths by row number; hence both are filled in one loop.
void BatchForm::UpdateFilesList() {
  activeFilesCount = 0;
  sourceFileList->clear();
  visibleFiles.clear();
  // This order is also the order in which the files go to the processor. Names compare byte by
  // byte, so "img10.jpg" comes before "img2.jpg".
  std::sort(allSourceFiles.begin(), allSourceFiles.end());
  const int filter = cmbFilter->get_active_row_number();
  for (const FileListEntry &e : allSourceFiles) {
    auto format = VanteloImaging::PhotoImage::GetProbableFileFormat(e.shortName);
    // Rows 1, 2 and 3 of the filter keep JPEG, TIFF and raw files. Row 0, or no active row, lets
    // every file through.
    if ((filter == 1 && format != VanteloImaging::Jpeg) ||
        (filter == 2 && format != VanteloImaging::Tiff) ||
        (filter == 3 && format != VanteloImaging::Raw))
      continue;
    Gtk::TreeModel::Row row = *sourceFileList->append();
    // GTK needs UTF-8, and the display form may not convert back to the real name, so paths for
    // opening files come from visibleFiles instead.
    row[sourceFileColumns.shortName] = Glib::filename_display_name(e.shortName);
    row[sourceFileColumns.fullPath] = Glib::filename_display_name(e.fullPath);
    visibleFiles.push_back(e.fullPath);
    ++activeFilesCount;
  }
}

void BatchForm::OnFilterSelectedIndexChanged() { UpdateFilesList(); }

void BatchForm::OnListSelectedItemsChanged() { btnRemove->set_sensitive(true); }

// Takes the selected files off the list; nothing is deleted from disk. The paths are collected
// first, because the row numbers lose their meaning once the list is rebuilt.
void BatchForm::OnBtnRemoveClicked() {
  std::vector<std::string> gone;
  for (const Gtk::TreeModel::Path &p : lstFileList->get_selection()->get_selected_rows()) {
    if (p.size() == 1 && p[0] >= 0 && static_cast<std::size_t>(p[0]) < visibleFiles.size())
      gone.push_back(visibleFiles[p[0]]);
  }
  for (const std::string &path : gone) {
    for (auto it = allSourceFiles.rbegin(); it != allSourceFiles.rend(); ++it) {
      if (it->fullPath == path) {
        // A reverse iterator's base() points one element past it, so the next one's base() is the
        // element found: with three entries and a match on the last, that is index 2. The erase
        // invalidates the iterator, so the loop must end here. One entry goes per selected row,
        // and a path listed twice keeps its other entry.
        allSourceFiles.erase(std::next(it).base());
        break;
      }
    }
  }
  UpdateFilesList();
  btnRemove->set_sensitive(false);
}

// ---- options --------------------------------------------------------------------------------

void BatchForm::OnCmbBracketChanged() {
  auto it = cmbBracket->get_active();
  if (!it)
    return;
  Glib::ustring text;
  // Column 1 of the bracket model holds the text shown in the notice. With no active row the old
  // notice stays.
  it->get_value(1, text);
  lblNotice->set_text(VanteloUtils::FormatText(NoticeText, std::string(text)));
}

void BatchForm::OnReduceNoiseCheckedChanged() {
  const bool on = chkReduceNoise->get_active();
  cbxReduceNoiseTarget->set_sensitive(on);
  sldReduceNoiseStrength->set_sensitive(on);
}

void BatchForm::OnRemoveGhostsCheckedChanged() {
  sldDeghosting->set_sensitive(chkRemoveGhosts->get_active());
}

void BatchForm::OnCbxFileFormatChanged() {
  // The quality box is usable for row 0 only, and no active row counts as row 0.
  nudJpgQuality->set_sensitive(ActiveRow(*cbxSaveAs) == 0);
}

void BatchForm::OnCustomPathCheckedChanged() {
  const bool on = rbnDestCustom->get_active();
  // EnableDisableControls sets this button from the same radio button, so it does not matter which
  // handler runs first.
  btnDestChoose->set_sensitive(on);
  txtDest->set_sensitive(on);
}

void BatchForm::OnBtnDestChooseClicked() {
  std::string folder = ChooseFolder(chosenDestination);
  if (!folder.empty())
    SetCustomDestination(folder);
}

// The run reads chosenDestination and not the entry, whose display text may differ from the real
// bytes. The folder is not checked until Run is pressed.
void BatchForm::SetCustomDestination(const std::string &folder) {
  chosenDestination = folder;
  txtDest->set_text(Glib::filename_display_name(folder));
}

// Only greys controls out; their ticks are kept, so a choice comes back when its parent option is
// switched on again. Perspective correction needs both alignment and the rotation mode.
void BatchForm::EnableDisableControls() {
  btnTM1->set_sensitive(chkTM1->get_active());
  btnTM2->set_sensitive(chkTM2->get_active());
  btnTM3->set_sensitive(chkTM3->get_active());
  btnReviRuzavivu->set_sensitive(chkReviRuzavivu->get_active());
  btnAdjust->set_sensitive(chkAdjust->get_active());
  const bool align = chkAlign->get_active();
  rbnAlignTranslation->set_sensitive(align);
  rbnAlignRotation->set_sensitive(align);
  chkCrop->set_sensitive(align);
  chkPerspectiveCorrection->set_sensitive(align && rbnAlignRotation->get_active());
  btnDestChoose->set_sensitive(rbnDestCustom->get_active());
}

// ---- remembered choices ---------------------------------------------------------------------

void BatchForm::ReadStickySettings() {
  // Without an open store the widgets keep their first values.
  if (!AppProperties::IsOpen())
    return;
  SetActiveClamped(*cmbBracket, AppProperties::GetBatchBracketsNumber());
  chkAlign->set_active(AppProperties::GetBatchAlignEnabled());
  // One of the two radio buttons is switched on explicitly, which turns the other off; switching
  // one off would not select its partner.
  if (AppProperties::GetBatchAlignTripod())
    rbnAlignTranslation->set_active(true);
  else
    rbnAlignRotation->set_active(true);
  chkCrop->set_active(AppProperties::GetBatchAlignCrop());
  chkPerspectiveCorrection->set_active(AppProperties::GetBatchAlignPerspectiveCorrection());
  SetActiveClamped(*cbxSaveAs, AppProperties::GetBatchFileFormat());
  chkRemoveHDR->set_active(AppProperties::GetBatchRemoveHdr());
  chkRemoveGhosts->set_active(AppProperties::GetBatchRemoveGhosts());
  chkReduceNoise->set_active(AppProperties::GetBatchReduceNoise());
  SetActiveClamped(*cbxReduceNoiseTarget, AppProperties::GetBatchReduceNoiseType());
  // The slider's range is already set, so a stored 300 ends up as 150.
  sldReduceNoiseStrength->set_value(AppProperties::GetBatchReduceNoiseStrength());
  chkTM1->set_active(AppProperties::GetBatchSettingsTm1());
  chkTM2->set_active(AppProperties::GetBatchSettingsTm2());
  chkTM3->set_active(AppProperties::GetBatchSettingsTm3());
  chkReviRuzavivu->set_active(AppProperties::GetBatchSettingsReviRuzavivu());
  chkAdjust->set_active(AppProperties::GetBatchSettingsFusion());
  nudJpgQuality->set_value(AppProperties::GetSaveJpegQuality());
  const std::string last = AppProperties::GetBatchLastOpenedDir();
  // A remembered folder that has since been removed is passed over, and the list starts empty.
  if (!last.empty() && Glib::file_test(last, Glib::FILE_TEST_EXISTS) &&
      Glib::file_test(last, Glib::FILE_TEST_IS_DIR))
    OpenPath(last, true);
}

// The counterpart of ReadStickySettings: a choice added to one belongs in the other. Combo boxes
// are stored as row numbers, so reordering rows in the layout changes what a stored value means.
// The last folder is not written here, since it is stored when chosen.
void BatchForm::SaveStickySettings() {
  if (!AppProperties::IsOpen())
    return;
  AppProperties::SetBatchBracketsNumber(ActiveRow(*cmbBracket));
  AppProperties::SetBatchAlignEnabled(chkAlign->get_active());
  AppProperties::SetBatchAlignTripod(rbnAlignTranslation->get_active());
  AppProperties::SetBatchAlignCrop(chkCrop->get_active());
  AppProperties::SetBatchAlignPerspectiveCorrection(chkPerspectiveCorrection->get_active());
  AppProperties::SetBatchFileFormat(ActiveRow(*cbxSaveAs));
  AppProperties::SetBatchRemoveHdr(chkRemoveHDR->get_active());
  AppProperties::SetBatchRemoveGhosts(chkRemoveGhosts->get_active());
  AppProperties::SetBatchReduceNoise(chkReduceNoise->get_active());
  AppProperties::SetBatchReduceNoiseType(GetNoiseReductionType());
  AppProperties::SetBatchReduceNoiseStrength(GetNoiseReductionStrength());
  AppProperties::SetBatchSettingsTm1(chkTM1->get_active());
  AppProperties::SetBatchSettingsTm2(chkTM2->get_active());
  AppProperties::SetBatchSettingsTm3(chkTM3->get_active());
  AppProperties::SetBatchSettingsReviRuzavivu(chkReviRuzavivu->get_active());
  AppProperties::SetBatchSettingsFusion(chkAdjust->get_active());
  AppProperties::SetSaveJpegQuality(nudJpgQuality->get_value_as_int());
}

// ---- the run --------------------------------------------------------------------------------

void BatchForm::SetBatchFileNamesFromForm() {
  // Row 0 means size 1, row 2 means size 3, and rows from 8 on mean 9.
  bracketSize = std::min(8, ActiveRow(*cmbBracket)) + 1;
  // Size 1 is a special case: all listed files form one set. Otherwise the division drops the
  // remainder, so 10 files in sets of 3 make 3 sets with one file left over.
  totalNumberOfSets = bracketSize == 1 ? 1 : activeFilesCount / bracketSize;
}

// Each check returns before a processor exists, so a refused run leaves the form idle. The
// processor test keeps a second run from starting over the first.
void BatchForm::OnBtnRunClicked() {
  if (activeFilesCount == 0 || processor)
    return;
  SetBatchFileNamesFromForm();
  // With size 1 and 7 listed files, this is 7 and the number of sets is 1.
  const int setSize = bracketSize == 1 ? activeFilesCount : bracketSize;
  // Two files with a set size of 3 give 2 / 3 = 0 sets.
  if (totalNumberOfSets < 1) {
    ShowMessage("There are " + std::to_string(activeFilesCount) +
                " files in the list, too few for one set of " + std::to_string(bracketSize) +
                ": nothing to process.");
    return;
  }

  BatchRunOptions options;
  // A path given through SetProgramPath takes precedence over the default one.
  options.program = programPath.empty() ? BatchProgramPath() : programPath;
  if (!IsExecutableFile(options.program)) {
    ShowMessage("The command-line program was not found at " +
                Glib::filename_display_name(options.program) + ".");
    return;
  }

  // The destination is checked before anything is written.
  std::string destination;
  if (rbnDestCustom->get_active()) {
    destination = chosenDestination;
    if (destination.empty()) {
      ShowMessage("Choose the destination folder first.");
      return;
    }
    if (!IsWritableFolder(destination)) {
      ShowMessage("The destination folder " + Glib::filename_display_name(destination) +
                  " does not exist or cannot be written into.");
      return;
    }
  }

  // Until the processor gets its share below, this is the only reference, so every early return
  // also gives up the folder.
  auto folder = std::make_shared<BatchSettingsFolder>();
  if (!folder->Create()) {
    ShowMessage(std::string("No folder for the temporary settings files can be made: ") +
                std::strerror(folder->Error()));
    return;
  }
  // The settings files are passed on in this order, whatever order the boxes were ticked in.
  // Method 10 gets the file name method10.xmp.
  const std::pair<bool, int> methods[] = {{GetTM1(), 1}, {GetTM2(), 2}, {GetTM3(), 3},
                                          {GetReviRuzavivu(), 4}, {GetAdjust(), 10}};
  for (const auto &m : methods) {
    if (!m.first)
      continue;
    VanteloImaging::XmpSettings *s = SettingsOf(m.second);
    std::string file = s ? folder->WriteSettings("method" + std::to_string(m.second) + ".xmp",
                                                 s->method, s->parameters)
                         : std::string();
    if (file.empty()) {
      ShowMessage("The settings of method " + std::to_string(m.second) +
                  " cannot be written to a temporary file.");
      return;  // the folder goes with its last reference
    }
    options.settingsFiles.push_back(file);
  }

  // The results folder is created only after the settings files are written, so a failure there
  // does not leave an empty results folder beside the photos.
  if (!rbnDestCustom->get_active()) {
    int err = 0;
    destination = CreateResultsFolder(sourcePath, LocalText::GetTextFILEBATCHRESFOLDER(), &err);
    if (destination.empty()) {
      ShowMessage("No results folder can be made in " + Glib::filename_display_name(sourcePath) +
                  ": " + std::strerror(err));
      return;
    }
  }
  // Sources may carry a trailing slash or not; "/out" and "/out/" both end up as destination
  // "/out" and outputPath "/out/".
  while (destination.size() > 1 && destination.back() == '/')
    destination.pop_back();
  outputPath = destination + "/";

  options.fileFormat = std::min(2, ActiveRow(*cbxSaveAs));
  options.jpegQuality = nudJpgQuality->get_value_as_int();
  options.reduceNoise = GetReduceNoise();
  options.noiseReductionType = GetNoiseReductionType();
  options.noiseReductionStrength = GetNoiseReductionStrength();
  options.removeGhosts = GetRemoveGhosts();
  options.deghostingStrength = GetDeghostingStrength();
  options.align = GetAlign();
  options.alignRotation = GetAlignRotation();
  options.perspectiveCorrection = chkPerspectiveCorrection->get_active();
  options.crop = chkCrop->get_active();
  options.removeHdr = chkRemoveHDR->get_active();
  // Without an open store the run uses one processor.
  options.processors = AppProperties::IsOpen() ? AppProperties::GetNumberOfProcessors() : 1;
  options.outputPath = outputPath;
  BatchCommand command = BuildBatchCommand(options);

  // Both callbacks capture this form as a plain pointer, so StopRun and the destructor have to
  // detach the processor before the form goes.
  BatchProcessor::Sink sink;
  sink.log = [this](const std::string &text) {
    textBuffer->insert(textBuffer->end(), text);
    ScrollLogToEnd();
  };
  sink.progress = [this](double f) { SetProgress(f); };
  processor = BatchProcessor::Create(totalNumberOfSets, setSize, command.argv, visibleFiles,
                                     command.steps, destination, sink);
  // Everything is in place before Start: the processor shares the settings folder, the done signal
  // is connected and Run is greyed out. Were Start called earlier, a run ending at once could go
  // unnoticed or leave the button disabled.
  processor->Attach(folder);
  settingsFolder = folder;
  doneConnection = processor->sig_done.connect(sigc::mem_fun(*this, &BatchForm::OnBatchFinished));
  btnRun->set_sensitive(false);
  processor->Start();
}

// Puts the form back in the idle state, as StopRun does, but logs the end message with the output
// path first. Clearing processor is what allows the next run; the log text is kept and the next
// run adds to it.
void BatchForm::OnBatchFinished() {
  doneConnection.disconnect();
  settingsFolder.reset();
  textBuffer->insert(textBuffer->end(), LocalText::GetTextMSGCONVEND4() + ": \n" +
                                            Glib::filename_display_name(outputPath) + "\n");
  ScrollLogToEnd();
  processor.reset();
  btnRun->set_sensitive(true);
  SetProgress(0.0);
}

}  // namespace Vantelo
