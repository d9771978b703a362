// The batch window: the photographer lists source files, chooses the set size, the methods and
// their settings, the preprocessing, the output format and the destination, and presses Run; the
// command-line program then runs once per set while the log and the bar follow it.
#pragma once
#include "batchprocessor.h"
#include "batchrun.h"
#include "batchsettingswindow.h"

#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/liststore.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scale.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/textbuffer.h>
#include <gtkmm/textview.h>
#include <gtkmm/treeview.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

namespace VanteloImaging {
struct XmpSettings;
}

namespace Vantelo {

class BatchForm : public Gtk::Window {
public:
  struct FileListEntry {
    std::string shortName;  // the name without its folder
    std::string fullPath;
    bool operator<(const FileListEntry &other) const { return shortName < other.shortName; }
  };

  class SourceFileColumns : public Gtk::TreeModelColumnRecord {
  public:
    SourceFileColumns() {
      add(shortName);
      add(fullPath);
    }
    Gtk::TreeModelColumn<Glib::ustring> shortName;  // display name
    Gtk::TreeModelColumn<Glib::ustring> fullPath;   // display form; the bytes are in visibleFiles
  };

  // A new batch window on every call, kept alive by its own reference until it is hidden.
  static std::shared_ptr<BatchForm> GetInstance();

  BatchForm(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~BatchForm() override;

  // Used by the run.
  void SetProgress(double progress);
  void ScrollLogToEnd();

  // Reading the form.
  bool GetTM1() const { return chkTM1->get_active(); }
  bool GetTM2() const { return chkTM2->get_active(); }
  bool GetTM3() const { return chkTM3->get_active(); }
  bool GetReviRuzavivu() const { return chkReviRuzavivu->get_active(); }
  bool GetAdjust() const { return chkAdjust->get_active(); }
  bool GetAlign() const { return chkAlign->get_active(); }
  bool GetAlignRotation() const { return rbnAlignRotation->get_active(); }
  bool GetDestCustom() const { return rbnDestCustom->get_active(); }
  bool GetReduceNoise() const { return chkReduceNoise->get_active(); }
  bool GetRemoveGhosts() const { return chkRemoveGhosts->get_active(); }
  int GetNoiseReductionType() const;
  int GetNoiseReductionStrength() const {
    return static_cast<int>(sldReduceNoiseStrength->get_value());
  }
  int GetDeghostingStrength() const { return static_cast<int>(sldDeghosting->get_value()); }

  // The sources: a listed folder, or chosen files (paths as the file system gives them).
  void OpenPath(const std::string &path, bool quiet = false);
  void SetChosenFiles(const std::vector<std::string> &paths);
  void UpdateFilesList();

  // The run (also what Run and Cancel do).
  void OnBtnRunClicked();
  void OnBatchFinished();
  void SetBatchFileNamesFromForm();
  // Stops a run going on; its child ends and its temporary files go once it has been reaped.
  void StopRun();
  bool IsRunning() const { return static_cast<bool>(processor); }

  int GetActiveFilesCount() const { return activeFilesCount; }
  const std::string &GetOutputPath() const { return outputPath; }
  Glib::RefPtr<Gtk::TextBuffer> GetLogBuffer() const { return textBuffer; }
  std::shared_ptr<BatchProcessor> GetProcessor() const { return processor; }
  // Where the program looks for the command-line program (a test may point elsewhere).
  void SetProgramPath(const std::string &path) { programPath = path; }
  // The chosen destination folder (what the folder chooser of the custom destination gives).
  void SetCustomDestination(const std::string &folder);

protected:
  void on_hide() override;
  bool on_delete_event(GdkEventAny *event) override;

private:
  template <class W> void Fetch(const Glib::RefPtr<Gtk::Builder> &builder, const char *id, W *&w);
  void ReadStickySettings();
  void SaveStickySettings();
  void ShowMessage(const std::string &text, Gtk::MessageType type = Gtk::MESSAGE_ERROR);
  // The settings record of a chosen method, from its settings window.
  VanteloImaging::XmpSettings *SettingsOf(int method);

  void OnSelectFilesCheckedChanged();
  void OnBtnSelectClicked();
  void OnFilterSelectedIndexChanged();
  void OnListSelectedItemsChanged();
  void OnBtnRemoveClicked();
  void OnCmbBracketChanged();
  void OnReduceNoiseCheckedChanged();
  void OnRemoveGhostsCheckedChanged();
  void OnCbxFileFormatChanged();
  void OnCustomPathCheckedChanged();
  void OnBtnDestChooseClicked();
  void EnableDisableControls();
  void ShowSettings(BatchSettingsWindow *window);
  std::string ChooseFolder(const std::string &start);

  std::shared_ptr<BatchForm> myRef;
  int activeFilesCount = 0;
  std::string outputPath;
  std::vector<FileListEntry> allSourceFiles;
  std::vector<std::string> visibleFiles;  // full paths of the listed rows, in list order
  std::string sourcePath;
  std::string programPath;
  std::string chosenDestination;  // the custom destination as the file system names it
  int totalNumberOfSets = 0;
  int bracketSize = 0;
  std::shared_ptr<BatchSettingsFolder> settingsFolder;
  std::shared_ptr<BatchProcessor> processor;
  sigc::connection doneConnection;
  bool closing = false;

  Gtk::RadioButton *rbnSelectionFiles = nullptr, *rbnSelectionFolder = nullptr;
  Gtk::Button *btnSelect = nullptr;
  Gtk::ComboBox *cmbFilter = nullptr;
  Gtk::TreeView *lstFileList = nullptr;
  Gtk::Button *btnRemove = nullptr;
  Gtk::ComboBox *cmbBracket = nullptr;
  Gtk::Label *lblNotice = nullptr;
  Gtk::CheckButton *chkTM1 = nullptr, *chkTM2 = nullptr, *chkTM3 = nullptr,
                   *chkReviRuzavivu = nullptr, *chkAdjust = nullptr;
  Gtk::Button *btnTM1 = nullptr, *btnTM2 = nullptr, *btnTM3 = nullptr,
              *btnReviRuzavivu = nullptr, *btnAdjust = nullptr;
  Gtk::CheckButton *chkReduceNoise = nullptr;
  Gtk::ComboBoxText *cbxReduceNoiseTarget = nullptr;
  Gtk::Scale *sldReduceNoiseStrength = nullptr;
  Gtk::CheckButton *chkRemoveGhosts = nullptr;
  Gtk::Scale *sldDeghosting = nullptr;
  Gtk::CheckButton *chkAlign = nullptr;
  Gtk::RadioButton *rbnAlignTranslation = nullptr, *rbnAlignRotation = nullptr;
  Gtk::CheckButton *chkPerspectiveCorrection = nullptr, *chkCrop = nullptr,
                   *chkRemoveHDR = nullptr;
  Gtk::ComboBox *cbxSaveAs = nullptr;
  Gtk::SpinButton *nudJpgQuality = nullptr;
  Gtk::RadioButton *rbnDestUnderSource = nullptr, *rbnDestCustom = nullptr;
  Gtk::Entry *txtDest = nullptr;
  Gtk::Button *btnDestChoose = nullptr, *btnRun = nullptr, *btnCancel = nullptr;
  Gtk::TextView *txtBatchLog = nullptr;
  Gtk::ProgressBar *prgGlobal = nullptr;

  Glib::RefPtr<Gtk::TextBuffer> textBuffer;
  Glib::RefPtr<Gtk::ListStore> sourceFileList;
  SourceFileColumns sourceFileColumns;

  BatchSettingsWindow *deSettings = nullptr, *tcSettings = nullptr, *coSettings = nullptr,
                      *tbSettings = nullptr, *efSettings = nullptr;
  // Records of the methods while no settings window can give them (each method's defaults).
  std::vector<std::unique_ptr<VanteloImaging::XmpSettings>> defaultRecords;
};

}  // namespace Vantelo
