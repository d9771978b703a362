/*
 * Collects the photo files of a bracketed set in a list and tells its owner when the user confirms
 * them. The Add button, a drop and outside callers all lead to add_path_to_list, which fills a
 * row's two columns and makes OK usable; removing the last row disables OK again. OK emits
 * signal_ok and leaves the dialog up, while Cancel and a close by the window manager hide it.
 * GetFileNames reads the paths back from the list model, the one place where they are kept.
 */
#include "load_bracketed_dialog.h"
#include "VanteloMisc/messagebox.h"

#include <gtkmm/messagedialog.h>
#include <gtkmm/treerowreference.h>
#include <sys/stat.h>

#include "Vantelo/displayableimageform.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"
#include "VanteloMisc/stringutils.h"

#include "Vantelo/openimageform.h"

namespace Vantelo {

// Widgets are looked up by id and used only if found, as get_widget gives null for a missing id.
// The list model is created even without a tree view, so adding and reading files does not depend
// on the view.
LoadBracketedDialog::LoadBracketedDialog(BaseObjectType *cobject,
                                         const Glib::RefPtr<Gtk::Builder> &builder)
    : Gtk::Dialog(cobject), m_builder(builder) {
  set_resizable(false);

  m_builder->get_widget("filelist-treeview", m_treeview);
  m_filelist = Gtk::ListStore::create(m_columns);
  if (m_treeview) {
    m_treeview->set_model(m_filelist);
    m_treeview->append_column("File", m_columns.m_col_short_name);
    m_treeview->get_selection()->set_mode(Gtk::SELECTION_MULTIPLE);
  }

  Gtk::Button *button = nullptr;
  m_builder->get_widget("cancel-button", button);
  if (button)
    button->signal_clicked().connect(sigc::mem_fun(*this, &LoadBracketedDialog::on_button_cancel));
  m_builder->get_widget("ok-button", btnOk);
  if (btnOk) {
    btnOk->signal_clicked().connect(sigc::mem_fun(*this, &LoadBracketedDialog::on_button_ok));
    // Off while the list is empty; add_path_to_list turns it on.
    btnOk->set_sensitive(false);
  }
  button = nullptr;
  m_builder->get_widget("add-button", button);
  if (button)
    button->signal_clicked().connect(sigc::mem_fun(*this, &LoadBracketedDialog::on_button_add));
  button = nullptr;
  m_builder->get_widget("remove-button", button);
  if (button)
    button->signal_clicked().connect(sigc::mem_fun(*this, &LoadBracketedDialog::on_button_remove));

  // Only copy is offered: a file manager asked to move would delete the photos at the source.
  drag_dest_set({Gtk::TargetEntry("text/uri-list", Gtk::TargetFlags(0), 0)},
                Gtk::DEST_DEFAULT_MOTION | Gtk::DEST_DEFAULT_DROP, Gdk::ACTION_COPY);
  signal_drag_data_received().connect(
      sigc::mem_fun(*this, &LoadBracketedDialog::on_treeview_dnd_data_received));
  // The window manager's close is Cancel (run() would otherwise end with the dialog still up).
  signal_response().connect(sigc::mem_fun(*this, &LoadBracketedDialog::OnResponse));

  ReadStickySettings();
}

LoadBracketedDialog::~LoadBracketedDialog() = default;

std::string LoadBracketedDialog::ShortName(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void LoadBracketedDialog::add_path_to_list(const std::string &path) {
  struct stat st {};
  // Folders, devices and pipes are no photos: loading them would fail or block.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return;
  // Enabling OK before the duplicate test does no harm: a duplicate means that a row is already
  // listed.
  if (btnOk)
    btnOk->set_sensitive(true);
  const std::string name = ShortName(path);
  // Names are compared byte for byte, not paths: after /a/1.jpg, /b/1.jpg is refused, while
  // /b/1.JPG counts as another name and is added.
  for (const auto &row : m_filelist->children()) {
    if (Glib::ustring(row[m_columns.m_col_short_name]).raw() == name) {
      ShowMessage(VanteloUtils::FormatText("File '{0}' is already in the list.", name));
      return;
    }
  }
  auto row = *m_filelist->append();
  row[m_columns.m_col_short_name] = name;
  row[m_columns.m_col_full_path] = path;
}

std::vector<std::string> LoadBracketedDialog::GetFileNames() {
  std::vector<std::string> files;
  for (const auto &row : m_filelist->children())
    files.push_back(Glib::ustring(row[m_columns.m_col_full_path]).raw());
  // A single file is reported but still returned, so the caller has to check the count itself. An
  // empty list comes back without a message.
  if (files.size() == 1)
    ShowMessage(VanteloMisc::LocalText::GetTextRequiresAtLeastTwoImages());
  return files;
}

void LoadBracketedDialog::ShowMessage(const std::string &text) {
  Gtk::MessageDialog message("", false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, false);
  // Set as plain text, not markup, so a file name with '&' or '<' is shown as it is.
  message.set_secondary_text(text);
  VanteloUtils::RunMessage(message, this);
}

void LoadBracketedDialog::on_button_ok() {
  SaveStickySettings();
  signal_ok.emit();
}

// Hiding ends a run() of this dialog. The rows stay in the model, so they are still listed if the
// dialog is shown again.
void LoadBracketedDialog::on_button_cancel() {
  SaveStickySettings();
  hide();
}

void LoadBracketedDialog::OnResponse(int response) {
  if (response == Gtk::RESPONSE_DELETE_EVENT)
    on_button_cancel();
}

void LoadBracketedDialog::on_button_add() {
  OpenImageForm dialog;
  dialog.set_transient_for(*this);
  dialog.set_select_multiple(true);
  if (dialog.run() != Gtk::RESPONSE_OK)
    return;
  // The folder is stored even if the chosen files are then refused as duplicates.
  if (VanteloMisc::AppProperties::IsOpen())
    VanteloMisc::AppProperties::SetLastOpenDirectory(dialog.get_current_folder());
  for (const std::string &file : dialog.get_filenames())
    add_path_to_list(file);
}

void LoadBracketedDialog::on_button_remove() {
  if (!m_treeview)
    return;
  // Row references first: erasing one row must not move the others still to be erased.
  std::vector<Gtk::TreeRowReference> refs;
  for (const Gtk::TreePath &p : m_treeview->get_selection()->get_selected_rows())
    refs.emplace_back(m_filelist, p);
  // A reference follows its row: with rows 0 and 1 selected, erasing row 0 moves the second
  // reference from 1 to 0, where a plain path would miss its row.
  for (auto &ref : refs)
    if (ref.is_valid())
      m_filelist->erase(m_filelist->get_iter(ref.get_path()));
  // With one row left OK stays on; GetFileNames then gives the message about needing two.
  if (m_filelist->children().empty() && btnOk)
    btnOk->set_sensitive(false);
}

// The type is tested here and not in add_path_to_list, so files from the Open dialog skip this
// test. A refused file does not stop the loop: the rest are still added.
void LoadBracketedDialog::AddDroppedFiles(const std::string &uriList) {
  for (const std::string &path : DisplayableImageForm::ParseDroppedUris(uriList)) {
    if (VanteloImaging::PhotoImage::GetProbableFileFormat(path) == VanteloImaging::Unknown)
      ShowMessage(VanteloUtils::FormatText("File '{0}' not added, this type of file is not allowed.",
                                           ShortName(path)));
    else
      add_path_to_list(path);
  }
}

void LoadBracketedDialog::on_treeview_dnd_data_received(
    const Glib::RefPtr<Gdk::DragContext> &context, int, int,
    const Gtk::SelectionData &selection_data, guint, guint time) {
  // Finished first, never with "delete": the source keeps its files, and a message run below
  // does not hold the file manager's drag open.
  const bool text = selection_data.get_length() >= 0 && selection_data.get_format() == 8;
  // A failed transfer has a negative length and format 8 means bytes; other data is ignored
  // without a message.
  const std::string data = text ? selection_data.get_data_as_string() : std::string();
  context->drag_finish(false, false, time);
  if (text)
    AddDroppedFiles(data);
}

}  // namespace Vantelo
