// The list of a bracketed set's source files, the first dialog of a merge to HDR. Files come
// from the Open dialog, from a drop on the dialog or from the HDR controller; the list keeps the
// file name for display and the full path for the merge, and refuses anything that is not a
// regular file, a dropped file of a type the program cannot read and a second file of a name
// already listed. OK only announces the choice: the controller hides the dialog once it accepts
// the set.
#pragma once
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/liststore.h>
#include <gtkmm/treeview.h>

#include <string>
#include <vector>

namespace Vantelo {

class LoadBracketedDialog : public Gtk::Dialog {
public:
  class FileListModelColumns : public Gtk::TreeModelColumnRecord {
  public:
    FileListModelColumns() {
      add(m_col_short_name);
      add(m_col_full_path);
    }
    ~FileListModelColumns() override = default;
    Gtk::TreeModelColumn<Glib::ustring> m_col_short_name;
    Gtk::TreeModelColumn<Glib::ustring> m_col_full_path;
  };

  LoadBracketedDialog(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~LoadBracketedDialog() override;

  // Adds one file; a path that is not an existing regular file is skipped without a word.
  void add_path_to_list(const std::string &path);
  // The full paths in list order; with exactly one listed, first tells the user that at least
  // two photos are needed.
  std::vector<std::string> GetFileNames();

  sigc::signal<void()> signal_ok;

  // The text after the last '/', all of it when there is none.
  static std::string ShortName(const std::string &path);
  // The drop of a uri list (parsed as the image window parses its drops): refuses files of unknown type with a message, adds the others.
  void AddDroppedFiles(const std::string &uriList);

private:
  void on_button_ok();
  void on_button_cancel();
  void on_button_add();
  void on_button_remove();
  void on_treeview_dnd_data_received(const Glib::RefPtr<Gdk::DragContext> &context, int x, int y,
                                     const Gtk::SelectionData &selection_data, guint info,
                                     guint time);
  void OnResponse(int response);
  void ShowMessage(const std::string &text);
  void ReadStickySettings() {}
  void SaveStickySettings() {}

  Gtk::Button *btnOk = nullptr;
  Gtk::TreeView *m_treeview = nullptr;
  Glib::RefPtr<Gtk::Builder> m_builder;
  Glib::RefPtr<Gtk::ListStore> m_filelist;
  FileListModelColumns m_columns;
};

}  // namespace Vantelo
