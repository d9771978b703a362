// The image window. The first one is the main window: while it shows no photo it offers its
// menu and a Browse button over instructions. Every opened photo and every merged result is
// shown in an image window of its own, sized to fit the screen. The window processes nothing
// itself: it announces requests through its signals to its photo controller and hands merges
// to an HDR controller. Windows are built from the layout "displayable-image-dialog" with
// VanteloUtils::get_widget_derived, held by plain pointers, and never destroyed while the
// program runs: closing hides them.
#pragma once
#include <gdkmm/dragcontext.h>
#include <gdkmm/rectangle.h>
#include <gtkmm/box.h>
#include <gtkmm/builder.h>
#include <gtkmm/button.h>
#include <gtkmm/selectiondata.h>
#include <gtkmm/window.h>
#include <sigc++/signal.h>

#include <memory>
#include <string>
#include <vector>

#include "VanteloControls/scrollabledisplayableimagecontrol.h"

namespace VanteloImaging {
class PhotoImage;
}

namespace Vantelo {

class HdrController;

class DisplayableImageForm : public Gtk::Window {
public:
  DisplayableImageForm(BaseObjectType *cobject, const Glib::RefPtr<Gtk::Builder> &builder);
  ~DisplayableImageForm() override;

  // Image windows in use, and the window shown when nothing is open.
  static int OpenedImagesCount;
  static DisplayableImageForm *MainForm;

  // Opens a file into this window. A RAW file first asks for its conversion options (false
  // when cancelled). A file that cannot be opened (not a regular file, unreadable, damaged,
  // too large for memory) is reported in a message dialog naming the file; the window stays
  // as it was and false is returned. Radiance and RAW files are loaded but not laid out (they
  // go to tone mapping at once).
  bool OpenImage(const std::string &path);
  // Whether the last OpenImage failed (a cancelled RAW dialog is no failure).
  bool LastOpenFailed() const { return openFailed; }
  // The window over which failures are reported while this one is not shown (the window
  // that asked for the file).
  void SetFailureOwner(Gtk::Window *owner) { failureOwner = owner; }
  // What is wrong with a file that did not open, for the user: unreadable, not an image, a
  // kind not supported, too large, or damaged (failure: the loader's own text).
  static std::string WhyNotOpened(const std::string &path, const std::string &failure,
                                  bool outOfMemory);
  // Shows an already built photo (a merged result, a finishing-touch preview); move: place
  // the window at the stored position.
  void SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> photo, bool move);
  // The photo of the image view (empty when the window has none).
  std::shared_ptr<VanteloImaging::PhotoImage> GetPhoto() const;

  std::shared_ptr<HdrController> GetHdrController() const { return hdrController; }
  // The merge this window started that has not ended yet (the latest, when several run);
  // empty when none. Closing the window stops them.
  std::shared_ptr<HdrController> GetRunningMerge() const {
    return runningMerges.empty() ? nullptr : runningMerges.back();
  }
  // The window that receives a merged result, asked when the result is there: the empty main
  // window while no photo is open, otherwise a new window with a photo controller of its own.
  // The window is counted as in use. Null when the layout has no window.
  static DisplayableImageForm *CreateInstance();
  void SetHdrController(std::shared_ptr<HdrController> controller) {
    hdrController = std::move(controller);
  }

  // Layout and size for the shown photo.
  void InitForm(bool move);
  // Fits a large photo into two thirds of the work area by its longer side; when the window
  // would still not fit the work area, the zoom is lowered until it does.
  void SetOriginalZoom();
  void SetMenuItemsEnability(bool enable);
  float GetZoomFactor() const { return zoomFactor; }
  void ShowCropRectangle(Gdk::Rectangle cropRect);
  // Closes the photo (as the Close menu item).
  void Close();

  // The image view (null while the window is empty).
  VanteloControls::ScrollableDisplayableImageControl *GetImageControl() const {
    return displayableImageControl.get();
  }

  // Turns a dropped "text/uri-list" into file names in drop order: only "file:///" lines,
  // converted from URIs, trailing line ends removed. A line that cannot be converted ends the
  // list empty (nothing of such a drop is opened).
  static std::vector<std::string> ParseDroppedUris(const std::string &uriList);
  // What a drop of these files does (see OnFileDropped).
  void HandleDroppedFiles(const std::vector<std::string> &files);

  // Menu and button handlers.
  void OnMnuOpenClicked();
  void OnMnuLoadBracketedClicked();
  void OnMnuCloseClicked();
  void OnMnuBatchProcessingClicked();
  void OnMnuToneMappingClicked();
  void OnMnuAboutClicked();
  // Display brightness of a 32-bit photo, one step (a factor of two) at a time.
  void OnMnuExposureUpClicked();
  void OnMnuExposureDownClicked();
  void OnBrowseButtonClicked();
  void OnHdrGenerated();

  void OnImageMouseMoved(GdkEventMotion *event);
  void OnImageMouseDown(GdkEventButton *event);
  void OnImageMouseUp(GdkEventButton *event);

  sigc::signal<void> signal_tonemapping_requested;
  sigc::signal<void, std::string> signal_file_open_requested;
  sigc::signal<void, GdkEventMotion *> signal_mouse_moved;
  sigc::signal<void, GdkEventButton *> signal_mouse_down;
  sigc::signal<void, GdkEventButton *> signal_mouse_up;
  // The photo is being closed (Close, the menu, the window manager), before anything of the
  // window changes: work that draws on the window ends first.
  sigc::signal<void> signal_closing;

protected:
  void on_hide() override;
  bool on_delete_event(GdkEventAny *event) override;

private:
  void InitSignals();
  // Runs the dialogs of a merge (with the list empty, or filled from files) and holds the
  // controller while its merge runs.
  void StartMerge(const std::vector<std::string> *files);
  void ConnectMenuItem(const char *id, void (DisplayableImageForm::*handler)());
  // The exposure items are sensitive exactly while a 32-bit photo is shown.
  void UpdateExposureItems();
  void MoveToStoredPosition();
  // The work area (the screen less panels) of the monitor the window is on.
  Gdk::Rectangle WorkArea();
  void ShowInstructions(bool show);
  void ReturnToEmptyState();
  // A message dialog over this window: the file name and the reason.
  void ReportOpenFailure(const std::string &path, const std::string &reason);
  bool OnDragDrop(const Glib::RefPtr<Gdk::DragContext> &context, int x, int y, guint time);
  void OnFileDropped(const Glib::RefPtr<Gdk::DragContext> &context, int x, int y,
                     const Gtk::SelectionData &selectionData, guint info, guint time);

  bool openFailed = false;
  Gtk::Window *failureOwner = nullptr;
  Gtk::Button *btnBrowse;
  Gtk::Box *instructionsBox;
  std::shared_ptr<VanteloControls::ScrollableDisplayableImageControl> displayableImageControl;
  std::shared_ptr<HdrController> hdrController;
  // Merges started from this window, held until each ends (see StartMerge).
  std::vector<std::shared_ptr<HdrController>> runningMerges;
  Glib::RefPtr<Gtk::Builder> builder;
  float zoomFactor;
  // The view whose mouse signals are relayed (each view is connected once).
  VanteloControls::ScrollableDisplayableImageControl *relayedView;
};

}  // namespace Vantelo
