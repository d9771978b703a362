/*
 * Runs the image windows of the program, from the empty state to a shown photo and back. A file or
 * a finished result goes into a view that is created on demand, and InitForm then lays it out:
 * title, mouse relays, zoom to suit the monitor, position, fixed size. Menu choices and dropped
 * files become signals for a controller, or merges that StartMerge keeps alive until they end. The
 * static count of windows in use ties the windows together: CreateInstance raises it,
 * OnMnuCloseClicked lowers it, and its value decides whether a close hides the window, empties it
 * or ends the program. A window that shows a photo must therefore be counted before it is closed.
 */
#include "displayableimageform.h"
#include "VanteloMisc/messagebox.h"

#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/messagebox.h"

#include <giomm/application.h>
#include <glibmm/convert.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

#include "aboutform.h"
#include "batchform.h"
#include <gtkmm/application.h>
#include "draggedfilesdialog.h"
#include "hdrcontroller.h"
#include "openimageform.h"
#include "processphotocontroller.h"
#include "singlerawconversiondialog.h"

namespace Vantelo {

namespace {

constexpr const char *EmptyTitle = "Vantelo for Linux";
// The constructor also sets this size as the window's minimum, and ReturnToEmptyState goes back to
// it.
constexpr int EmptyWidth = 400;
constexpr int EmptyHeight = 300;

// A layout object of type T, or null when the layout has no such id (no warning).
template <class T> T *Find(const Glib::RefPtr<Gtk::Builder> &builder, const char *id) {
  if (!builder)
    return nullptr;
  Glib::RefPtr<Glib::Object> object = builder->get_object(id);
  // An object of another type gives null just like a missing id, so callers need a single test.
  return object ? dynamic_cast<T *>(object.get()) : nullptr;
}

// Guards the reads and writes of stored settings here. While the settings are closed, positions
// count as not stored, nothing is saved, and dropped files lead to the question dialog.
bool SettingsOpen() { return VanteloMisc::AppProperties::IsOpen(); }

}  // namespace

// Zero means that just the empty main window is there. With one photo open the count is 1; closing
// it gives 0 and the window turns empty; closing that empty window gives -1, which ends the
// program.
int DisplayableImageForm::OpenedImagesCount = 0;
// Not owned. It starts as the first window built, and ReturnToEmptyState moves it to whichever
// window was the last to close its photo, so it need not stay the first one.
DisplayableImageForm *DisplayableImageForm::MainForm = nullptr;

DisplayableImageForm::DisplayableImageForm(BaseObjectType *cobject,
                                           const Glib::RefPtr<Gtk::Builder> &refBuilder)
    : Gtk::Window(cobject), btnBrowse(nullptr), instructionsBox(nullptr), builder(refBuilder),
      zoomFactor(1.0f), relayedView(nullptr) {
  set_resizable(true);
  set_default_size(EmptyWidth, EmptyHeight);
  set_size_request(EmptyWidth, EmptyHeight);
  MoveToStoredPosition();
  set_title(EmptyTitle);
  try {
    set_icon_from_file(VanteloUtils::GetDataPath() + "icon.png");
  } catch (const Glib::Error &) {
    // A window without its icon is still usable.
  }
  InitSignals();

  // Drops are finished by hand (see OnFileDropped): with the toolkit's default drop handling a
  // "move" would ask the file manager to delete the files it dropped.
  std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list", Gtk::TargetFlags(0), 0)};
  // Only the motion default is set, so highlighting and dropping are left to handlers. Both
  // actions are accepted because a file manager may offer a move for a plain drag.
  drag_dest_set(targets, Gtk::DEST_DEFAULT_MOTION, Gdk::ACTION_COPY | Gdk::ACTION_MOVE);
  // The false connects the handler ahead of the default one. Its return value tells the toolkit
  // whether the drop was taken.
  signal_drag_drop().connect(sigc::mem_fun(*this, &DisplayableImageForm::OnDragDrop), false);
  signal_drag_data_received().connect(sigc::mem_fun(*this, &DisplayableImageForm::OnFileDropped));

  // Windows built while photos are open leave MainForm alone; it still names the window that
  // CreateInstance filled first or that was emptied last.
  if (OpenedImagesCount == 0)
    MainForm = this;
}

DisplayableImageForm::~DisplayableImageForm() {
  // Clears the static pointer just when it names this window, so that CreateInstance cannot hand
  // out a destroyed one.
  if (MainForm == this)
    MainForm = nullptr;
}

// Must run once per window, after the builder is set: a second run would connect the handlers
// again, and one click would then act twice. Ids that the layout lacks are skipped.
void DisplayableImageForm::InitSignals() {
  ConnectMenuItem("mnuOpen", &DisplayableImageForm::OnMnuOpenClicked);
  ConnectMenuItem("mnuLoadBracketed", &DisplayableImageForm::OnMnuLoadBracketedClicked);
  ConnectMenuItem("mnuClose", &DisplayableImageForm::OnMnuCloseClicked);
  ConnectMenuItem("mnuBatchBracketed", &DisplayableImageForm::OnMnuBatchProcessingClicked);
  ConnectMenuItem("mnuToneMapping", &DisplayableImageForm::OnMnuToneMappingClicked);
  ConnectMenuItem("mnuAbout", &DisplayableImageForm::OnMnuAboutClicked);
  ConnectMenuItem("mnuExposureUp", &DisplayableImageForm::OnMnuExposureUpClicked);
  ConnectMenuItem("mnuExposureDown", &DisplayableImageForm::OnMnuExposureDownClicked);
  btnBrowse = Find<Gtk::Button>(builder, "btnBrowse");
  if (btnBrowse)
    btnBrowse->signal_clicked().connect(
        sigc::mem_fun(*this, &DisplayableImageForm::OnBrowseButtonClicked));
  instructionsBox = Find<Gtk::Box>(builder, "instructions-box");
  // Shown and hidden by the window alone: laying out a photo shows all other children.
  if (instructionsBox)
    instructionsBox->set_no_show_all(true);
}

void DisplayableImageForm::ConnectMenuItem(const char *id, void (DisplayableImageForm::*handler)()) {
  if (auto *item = Find<Gtk::MenuItem>(builder, id))
    item->signal_activate().connect(sigc::mem_fun(*this, handler));
}

void DisplayableImageForm::MoveToStoredPosition() {
  // A coordinate of -1 stands for "not stored". If either one is -1 the pair is ignored and the
  // window is centred.
  const int x = SettingsOpen() ? VanteloMisc::AppProperties::GetLoadPhotosX() : -1;
  const int y = SettingsOpen() ? VanteloMisc::AppProperties::GetLoadPhotosY() : -1;
  if (!get_window()) {
    // Not shown yet: the toolkit places it when it maps.
    if (x != -1 && y != -1)
      move(x, y);
    else
      set_position(Gtk::WIN_POS_CENTER);
    return;
  }
  // A shown window that changes size is placed again: centred on its work area, or at the
  // stored position moved just as far as keeps the whole window on the work area.
  const Gdk::Rectangle area = WorkArea();
  // The size comes from what the content requests, not from the window's present size, which still
  // belongs to the earlier content until the toolkit lays the window out again.
  int minW = 0, natW = 0, minH = 0, natH = 0;
  get_preferred_width(minW, natW);
  get_preferred_height(minH, natH);
  // While the window is resizable it is taken to be at least 400 x 300. ReturnToEmptyState relies
  // on this and makes the window resizable before it comes here.
  const int w = std::max(minW, get_resizable() ? EmptyWidth : minW);
  const int h = std::max(minH, get_resizable() ? EmptyHeight : minH);
  int px = x, py = y;
  if (x == -1 || y == -1) {
    // On a work area 1920 wide that starts at 0, a window 400 wide goes to x = (1920 - 400) / 2 =
    // 760.
    px = area.get_x() + (area.get_width() - w) / 2;
    py = area.get_y() + (area.get_height() - h) / 2;
  }
  // With the same area and width, a stored x of 1800 becomes 1520, so the right edge ends at 1920.
  // The max is applied last: a window larger than the area is pinned to its top left corner, which
  // keeps the menu bar in view.
  px = std::max(area.get_x(), std::min(px, area.get_x() + area.get_width() - w));
  py = std::max(area.get_y(), std::min(py, area.get_y() + area.get_height() - h));
  move(px, py);
}

Gdk::Rectangle DisplayableImageForm::WorkArea() {
  auto display = get_display();
  Glib::RefPtr<Gdk::Monitor> monitor;
  if (get_window()) {
    monitor = display->get_monitor_at_window(get_window());
  } else {
    // Without a window on the screen, the monitor is looked up from the position the toolkit
    // reports for it.
    int x = 0, y = 0;
    get_position(x, y);
    monitor = display->get_monitor_at_point(x, y);
  }
  // The display may have no primary monitor, hence the further step to the first one.
  if (!monitor)
    monitor = display->get_primary_monitor();
  if (!monitor)
    monitor = display->get_monitor(0);
  // Stays in force when no monitor is found at all. A size above zero matters, because
  // SetOriginalZoom divides by limits derived from it.
  Gdk::Rectangle area(0, 0, 1920, 1080);
  if (monitor)
    monitor->get_workarea(area);
  return area;
}

void DisplayableImageForm::ShowInstructions(bool show) {
  if (instructionsBox)
    instructionsBox->set_visible(show);
}

void DisplayableImageForm::ReportOpenFailure(const std::string &path, const std::string &reason) {
  // Markup is off, so a name containing & or < appears as it is. The display name is valid UTF-8
  // even when the bytes of the file name are not.
  Gtk::MessageDialog dialog("Cannot open " + Glib::filename_display_name(path), false,
                            Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
  dialog.set_secondary_text(reason);
  // Over this window when it is shown; a window made for this file is not shown yet.
  VanteloUtils::RunMessage(dialog, get_visible() ? this : failureOwner);
}

namespace {

// What the first bytes of a file say it is: a kind the program reads, another image kind, or
// nothing known.
enum class Content { Readable, OtherImage, Unknown };

// Compares up to 16 leading bytes with known signatures and sets kind together with a result other
// than Unknown. A file shorter than a signature does not match it, and one that cannot be read
// counts as Unknown.
Content Sniff(const std::string &path, std::string &kind) {
  unsigned char b[16] = {};
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return Content::Unknown;
  const size_t n = std::fread(b, 1, sizeof b, f);
  std::fclose(f);
  auto starts = [&](const char *magic, size_t len) { return n >= len && std::memcmp(b, magic, len) == 0; };
  if (starts("\xFF\xD8\xFF", 3)) { kind = "JPEG"; return Content::Readable; }
  // The lengths are passed explicitly because these signatures contain a zero byte, at which a
  // string comparison would stop. Many camera RAW formats are built on TIFF and are reported as
  // TIFF here.
  if (starts("II*\0", 4) || starts("MM\0*", 4)) { kind = "TIFF"; return Content::Readable; }
  if (starts("8BPS", 4)) { kind = "Photoshop"; return Content::Readable; }
  if (starts("#?", 2)) { kind = "Radiance HDR"; return Content::Readable; }
  if (starts("FUJIFILMCCD-RAW", 15) || starts("IIRO", 4) || starts("IIU\0", 4)) {
    kind = "camera RAW";
    return Content::Readable;
  }
  if (starts("\x89PNG", 4)) { kind = "PNG"; return Content::OtherImage; }
  if (starts("GIF8", 4)) { kind = "GIF"; return Content::OtherImage; }
  if (starts("BM", 2)) { kind = "BMP"; return Content::OtherImage; }
  // RIFF is a container shared with sound and video files, so the form name at offset 8 has to
  // match as well.
  if (starts("RIFF", 4) && n >= 12 && std::memcmp(b + 8, "WEBP", 4) == 0) { kind = "WebP"; return Content::OtherImage; }
  if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) { kind = "HEIF or AVIF"; return Content::OtherImage; }
  if (starts("\x76\x2F\x31\x01", 4)) { kind = "OpenEXR"; return Content::OtherImage; }
  if (starts("P", 1) && n > 1 && b[1] >= '1' && b[1] <= '7') { kind = "PNM"; return Content::OtherImage; }
  return Content::Unknown;
}

// The size a JPEG file's frame header declares (0 x 0 when there is none to be found).
void JpegDeclaredSize(const std::string &path, unsigned &w, unsigned &h) {
  // 0 x 0 passes the size limits in WhyNotOpened, so a header that is not found leads on to the
  // later explanations there.
  w = h = 0;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f)
    return;
  // The search covers the first 65536 bytes. A frame header that lies behind longer metadata is
  // not found, and the size stays 0 x 0.
  std::vector<unsigned char> head(1 << 16);
  const size_t n = std::fread(head.data(), 1, head.size(), f);
  std::fclose(f);
  // Skips the two bytes of the start marker.
  size_t i = 2;
  // A frame header is read up to head[i + 8], so this bound keeps all reads within the bytes that
  // were loaded.
  while (i + 9 < n) {
    if (head[i] != 0xFF) {
      ++i;
      continue;
    }
    const unsigned char m = head[i + 1];
    // Frame headers use the markers C0 to CF, except C4 (Huffman tables), C8 (reserved) and CC
    // (arithmetic coding conditions), which lie in the same range.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // After the marker come two length bytes and one for the precision, then height before
      // width, high byte first. The bytes 9C 40 give 156 * 256 + 64 = 40000.
      h = unsigned(head[i + 5]) << 8 | head[i + 6];
      w = unsigned(head[i + 7]) << 8 | head[i + 8];
      return;
    }
    // These markers carry no length field, so reading one would jump to a random place. FF after
    // FF is padding: a step of one byte lets the second FF begin the next marker.
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m == 0xFF) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    // The stored length counts its own two bytes but not the marker. For FF E0 00 10 the step is 2
    // + 16 = 18 bytes.
    i += 2 + (size_t(head[i + 2]) << 8 | head[i + 3]);
  }
}

}  // namespace

// Looks at the file again after a failed open and returns the first explanation that holds. The
// order matters: file system problems, then size, then contents against name, and the loader's own
// text as the last resort.
std::string DisplayableImageForm::WhyNotOpened(const std::string &path, const std::string &failure,
                                               bool outOfMemory) {
  using VanteloImaging::PhotoImage;
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return std::string("The file cannot be read: ") + g_strerror(errno) + ".";
  // Has to come before Sniff, since opening a pipe for reading would block until something writes
  // to it.
  if (!S_ISREG(st.st_mode))
    return "It is not a file but a folder, a device or a pipe.";
  if (access(path.c_str(), R_OK) != 0)
    return std::string("The file cannot be read: ") + g_strerror(errno) + ".";
  if (outOfMemory)
    return "It is too large: there is not enough memory to open it (" + failure + ").";
  // This depends on the wording of the exception texts. If the messages of the loader change,
  // these phrases must change with them, or large files fall through to another explanation.
  if (failure.find("too large") != std::string::npos || failure.find("size that cannot") != std::string::npos)
    return "It is too large to be shown (" + failure + ").";
  std::string kind;
  const Content content = Sniff(path, kind);
  if (content == Content::Readable && kind == "JPEG") {
    // The reader refuses sizes it cannot hold before saying why.
    unsigned w = 0, h = 0;
    JpegDeclaredSize(path, w, h);
    // The longest side accepted is 32767 pixels. A JPEG that declares 40000 x 3000 is reported as
    // too large here.
    if (w > 32767 || h > 32767 || uint64_t(w) * h > (uint64_t(1) << 30))
      return "It is too large: " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels, more than can be shown.";
  }
  // Comes before the check of the name, so a PNG file named .jpg is called a PNG image and not a
  // damaged JPEG.
  if (content == Content::OtherImage)
    return "It is a " + kind +
           " image, a kind this program does not open: it opens JPEG, TIFF, Photoshop, Radiance "
           "HDR and camera RAW files.";
  if (PhotoImage::GetProbableFileFormat(path) == VanteloImaging::Unknown)
    return content == Content::Readable
               ? "Its name does not say it is a " + kind +
                     " image: the program opens files by the ending of their names (.jpg, "
                     ".tif, .psd, .hdr and the camera RAW endings)."
               : "It is not an image of a kind this program opens (JPEG, TIFF, Photoshop, "
                 "Radiance HDR, camera RAW).";
  // Files with a camera RAW name are exempt: Sniff knows just a few RAW signatures, so Unknown
  // proves nothing about them.
  if (content == Content::Unknown && PhotoImage::GetProbableFileFormat(path) != VanteloImaging::Raw)
    return "It is not an image: its contents are not those of the kind its name says.";
  if (st.st_size == 0)
    return "It is empty.";
  return "It is damaged or not of a supported variant of its kind (" + failure + ").";
}

// Gets the RAW options first, then loads into the view, and lays the window out once loading has
// worked. Title, size and menu items are untouched by a failure or a cancelled dialog.
bool DisplayableImageForm::OpenImage(const std::string &path) {
  using VanteloImaging::PhotoImage;
  // Remembers whether this call creates the view. An empty window must not keep a view after a
  // failure, because a null view is how the rest of the class recognises the empty state; a view
  // that was already there is kept.
  const bool newView = !displayableImageControl;
  if (newView)
    displayableImageControl = std::make_shared<VanteloControls::ScrollableDisplayableImageControl>();
  auto dropNewView = [&] {
    if (newView)
      displayableImageControl.reset();
  };

  // Reset before the RAW dialog, so that cancelling it does not leave the flag of an earlier
  // failure standing.
  openFailed = false;
  const auto format = PhotoImage::GetProbableFileFormat(path);
  int colorTemperature = 0, colorSpace = 0;
  bool reduceNoise = false;
  int noiseStrength = 0;
  if (format == VanteloImaging::Raw) {
    SingleRawConversionDialog *raw = nullptr;
    VanteloUtils::get_widget_derived("single-raw-conversion-dialog", raw);
    // Owns the dialog until the end of this block, so the chosen options are copied to locals
    // before it goes.
    std::unique_ptr<SingleRawConversionDialog> owner(raw);
    if (!raw) {
      dropNewView();
      return false;
    }
    raw->set_transient_for(*this);
    const int response = raw->run();
    raw->hide();
    // GTK's predefined responses are negative, RESPONSE_OK (-5) included. The button that accepts
    // must therefore answer with zero or a positive number, otherwise its click counts as a
    // cancel.
    if (response < 0) {
      dropNewView();
      return false;
    }
    colorTemperature = raw->GetColorTemperature();
    colorSpace = static_cast<int>(raw->GetColorSpace());
    reduceNoise = raw->GetReduceNoise();
    noiseStrength = raw->GetNoiseReductionStrength();
  }

  try {
    // RAW photos are converted for display here as well as Radiance photos rendered, so that
    // both are laid out in the window.
    displayableImageControl->Open(path, format == VanteloImaging::Raw, colorTemperature,
                                  colorSpace);
    auto photo = displayableImageControl->GetPhoto();
    if (format == VanteloImaging::Raw && reduceNoise) {
      // The noise reduction changes the photo object itself, which is then handed to the view
      // again.
      photo->ReduceNoise(noiseStrength);
      displayableImageControl->SetPhoto(photo);
    } else if (format == VanteloImaging::Hdr) {
      displayableImageControl->SetPhoto(photo);
    }
  } catch (const Vantelo::OutOfMemoryException &e) {
    dropNewView();
    openFailed = true;
    ReportOpenFailure(path, WhyNotOpened(path, e.what(), true));
    return false;
  } catch (const std::exception &e) {
    dropNewView();
    openFailed = true;
    ReportOpenFailure(path, WhyNotOpened(path, e.what(), false));
    return false;
  }
  // The instructions go before InitForm measures the window. Left visible, they would count
  // towards its requested size and push the zoom of the photo down.
  ShowInstructions(false);
  InitForm(true);
  SetMenuItemsEnability(true);
  return true;
}

void DisplayableImageForm::SetPhoto(std::shared_ptr<VanteloImaging::PhotoImage> photo, bool move) {
  const bool newView = !displayableImageControl;
  if (newView)
    displayableImageControl = std::make_shared<VanteloControls::ScrollableDisplayableImageControl>();
  // Taken before the photo is moved into the view, since the error message below still needs it.
  const std::string name = photo ? photo->GetFileName() : std::string();
  try {
    displayableImageControl->SetPhoto(std::move(photo));
  } catch (const std::exception &e) {
    // As in OpenImage, a view made for this call is given up again so that an empty window stays
    // recognisably empty.
    if (newView)
      displayableImageControl.reset();
    ReportOpenFailure(name.empty() ? std::string("the image") : name, e.what());
    return;
  }
  ShowInstructions(false);
  InitForm(move);
  SetMenuItemsEnability(true);
}

std::shared_ptr<VanteloImaging::PhotoImage> DisplayableImageForm::GetPhoto() const {
  return displayableImageControl ? displayableImageControl->GetPhoto()
                                 : std::shared_ptr<VanteloImaging::PhotoImage>();
}

// Can run again for the same view when another photo is shown: packing and signal connections
// happen once per view, while title, zoom and position are worked out anew.
void DisplayableImageForm::InitForm(bool move) {
  auto *vbox = Find<Gtk::Box>(builder, "dialog-vbox");
  auto *view = displayableImageControl.get();
  if (vbox && view) {
    if (view->get_parent() != vbox) {
      vbox->pack_start(*view, Gtk::PACK_EXPAND_WIDGET, 0);
      view->show();
    }
    // A result without a file name of its own (a tone-mapped or finished photo) keeps the
    // title of the photo it came from.
    if (auto photo = view->GetPhoto()) {
      const std::string &name = photo->GetFileName();
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is used.
      // "/photos/a.jpg" gives "a.jpg".
      const std::string base = name.substr(name.rfind('/') + 1);
      if (!base.empty())
        set_title(base);
    }
    view->ShowScrollbars(false);
    if (relayedView != view) {
      view->signal_mouse_moved.connect(sigc::mem_fun(*this, &DisplayableImageForm::OnImageMouseMoved));
      view->signal_mouse_down.connect(sigc::mem_fun(*this, &DisplayableImageForm::OnImageMouseDown));
      view->signal_mouse_up.connect(sigc::mem_fun(*this, &DisplayableImageForm::OnImageMouseUp));
      relayedView = view;
    }
    // The zoom comes before the placing, because MoveToStoredPosition uses the requested window
    // size, which follows from the zoom.
    SetOriginalZoom();
    if (move)
      MoveToStoredPosition();
    // A window that cannot be resized takes the size its content requests, so from here on the
    // zoom determines the window size.
    set_resizable(false);
  }
  show_all_children(true);
}

void DisplayableImageForm::SetOriginalZoom() {
  auto *view = displayableImageControl.get();
  auto photo = view ? view->GetPhoto() : nullptr;
  if (!photo)
    return;
  const Gdk::Rectangle area = WorkArea();
  // A 1920 x 1080 work area gives limits of 1280 x 720. A 6000 x 4000 photo then has the ratio
  // 6000 / 1280 = 4.6875, a zoom of about 0.213 and a size of 1280 x 853.
  const int limitW = (2 * area.get_width()) / 3;
  const int limitH = (2 * area.get_height()) / 3;
  const int w = static_cast<int>(photo->GetWidth()), h = static_cast<int>(photo->GetHeight());
  float ratio = 1.0f;
  if (w > limitW || h > limitH) {
    if (h < w) {
      ratio = static_cast<float>(w) / static_cast<float>(limitW);
      set_default_size(limitW, static_cast<int>(static_cast<float>(h) / ratio));
    } else {
      // Portrait and square photos are fitted by height. With a limit of 720, a 4000 x 6000 photo
      // gets the ratio 8.33 and becomes 480 x 720.
      ratio = static_cast<float>(h) / static_cast<float>(limitH);
      set_default_size(static_cast<int>(static_cast<float>(w) / ratio), limitH);
    }
  }
  zoomFactor = 1.0f / ratio;
  view->SetZoomFactor(zoomFactor, 0, 0);

  // Fitting by the longer side alone can leave the window taller (or wider) than the work area,
  // and the window can neither scroll nor be resized: lower the zoom until the window, menu bar
  // included, fits.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int minW = 0, natW = 0, minH = 0, natH = 0;
    get_preferred_width(minW, natW);
    get_preferred_height(minH, natH);
    if (minW <= area.get_width() && minH <= area.get_height())
      break;
    int areaW = 0, areaH = 0;
    view->GetDrawingArea()->get_size_request(areaW, areaH);
    // What the window needs besides the picture, such as the menu bar. It does not scale with the
    // zoom, so it is taken off the available space before dividing by the photo size.
    const int chromeW = std::max(0, minW - areaW), chromeH = std::max(0, minH - areaH);
    float fit = zoomFactor;
    if (minW > area.get_width())
      fit = std::min(fit, static_cast<float>(area.get_width() - chromeW) / static_cast<float>(w));
    if (minH > area.get_height())
      fit = std::min(fit, static_cast<float>(area.get_height() - chromeH) / static_cast<float>(h));
    // Truncation of the zoomed size may still leave a pixel too many: step below it.
    zoomFactor = std::min(fit, zoomFactor * 0.999f);
    if (zoomFactor <= 0.0f)
      break;
    view->SetZoomFactor(zoomFactor, 0, 0);
    set_default_size(static_cast<int>(static_cast<float>(w) * zoomFactor),
                     static_cast<int>(static_cast<float>(h) * zoomFactor));
  }
}

void DisplayableImageForm::SetMenuItemsEnability(bool enable) {
  if (auto *item = Find<Gtk::MenuItem>(builder, "mnuToneMapping"))
    item->set_sensitive(enable);
  // The flag is not passed on: the exposure items depend on the photo itself. ReturnToEmptyState
  // must therefore drop the view before it disables the menu.
  UpdateExposureItems();
}

// The display exposure applies to 32-bit photos only: their rendering depends on it.
void DisplayableImageForm::UpdateExposureItems() {
  const auto photo = GetPhoto();
  const bool hdr = photo && photo->GetBitsPerSample() == 32;
  for (const char *id : {"mnuExposureUp", "mnuExposureDown"})
    if (auto *item = Find<Gtk::MenuItem>(builder, id))
      item->set_sensitive(hdr);
}

void DisplayableImageForm::OnMnuExposureUpClicked() {
  if (displayableImageControl)
    displayableImageControl->ExposureUp();
}

void DisplayableImageForm::OnMnuExposureDownClicked() {
  if (displayableImageControl)
    displayableImageControl->ExposureDown();
}

void DisplayableImageForm::ShowCropRectangle(Gdk::Rectangle cropRect) {
  if (displayableImageControl)
    displayableImageControl->ShowCropRectangle(cropRect);
}

void DisplayableImageForm::Close() { OnMnuCloseClicked(); }

void DisplayableImageForm::OnMnuOpenClicked() {
  // The results are copied out so that the dialog is destroyed at the end of the block, before the
  // signal below leads to further dialogs.
  std::string chosen, folder;
  {
    OpenImageForm dialog;
    dialog.set_transient_for(*this);
    const int response = dialog.run();
    dialog.hide();
    if (response != Gtk::RESPONSE_OK)
      return;
    chosen = dialog.get_filename();
    folder = dialog.get_current_folder();
  }
  if (SettingsOpen())
    VanteloMisc::AppProperties::SetLastOpenDirectory(folder);
  // The window does not open the file itself; whoever is connected to the signal chooses the
  // window that will show it.
  signal_file_open_requested.emit(chosen);
}

// Load Bracketed (and Browse) start a merge of a bracketed set with an HDR controller of its own.
void DisplayableImageForm::OnMnuLoadBracketedClicked() { StartMerge(nullptr); }

void DisplayableImageForm::StartMerge(const std::vector<std::string> *files) {
  auto controller = std::make_shared<HdrController>();
  controller->signal_hdr_generated.connect(sigc::mem_fun(*this, &DisplayableImageForm::OnHdrGenerated));
  // The result's window is chosen when there is a result: a stopped or failed merge makes and
  // counts no window.
  controller->SetTargetChooser([] { return CreateInstance(); });
  controller->SetOwnerWindow(this);
  // The controller owns this signal and thereby the lambda. A shared pointer captured here would
  // make the controller keep itself alive for good.
  std::weak_ptr<HdrController> weak = controller;
  controller->signal_merge_ended.connect([this, weak] {
    const auto ended = weak.lock();
    runningMerges.erase(std::remove(runningMerges.begin(), runningMerges.end(), ended),
                        runningMerges.end());
  });
  // Stored before Init, so that a merge that ends during Init is found and removed by the handler
  // above. The local pointer keeps the controller alive until this method returns, even if the
  // list is cleared meanwhile.
  runningMerges.push_back(controller);
  if (files)
    controller->Init(*files);
  else
    controller->Init();
  // Covers dialogs that were cancelled and started no merge. If the handler has already removed
  // the controller, nothing matches and the list stays as it is.
  if (!controller->IsMerging())
    runningMerges.erase(std::remove(runningMerges.begin(), runningMerges.end(), controller),
                        runningMerges.end());
}

DisplayableImageForm *DisplayableImageForm::CreateInstance() {
  DisplayableImageForm *target = MainForm;
  // With no photo open the main window is reused and the count becomes 1. The next result finds 1,
  // gets a window of its own and makes it 2.
  if (OpenedImagesCount != 0) {
    target = nullptr;
    VanteloUtils::get_widget_derived("displayable-image-dialog", target);
    if (!target)
      return nullptr;
    // Lives as long as the process, like its window. The window forwards its file-open
    // requests as the first window does.
    auto *controller = new ProcessPhotoController;
    controller->SetImageWindow(target);
    target->signal_tonemapping_requested.connect(
        sigc::mem_fun(*controller, &ProcessPhotoController::OnToneMappingRequested));
    target->signal_file_open_requested.connect(
        sigc::mem_fun(*controller, &ProcessPhotoController::OnCreateInstanceRequested));
    target->present();
  }
  // Counted only when there is a window to return. The caller must put it to use, as the count
  // falls again when that window is closed.
  if (target)
    ++OpenedImagesCount;
  return target;
}

void DisplayableImageForm::OnBrowseButtonClicked() { OnMnuLoadBracketedClicked(); }

// A new batch window each time: several runs may go on side by side.
void DisplayableImageForm::OnMnuBatchProcessingClicked() {
  try {
    BatchForm::GetInstance()->present();
  } catch (const std::exception &e) {
    Gtk::MessageDialog dialog(std::string("The batch window cannot be opened: ") + e.what(),
                              false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, true);
    VanteloUtils::RunMessage(dialog, this);
  }
}

namespace {

// Visibility is tested too, because the application can still list a batch window that has been
// hidden.
bool BatchWindowOpen(const Glib::RefPtr<Gtk::Application> &app) {
  for (Gtk::Window *w : app->get_windows())
    if (dynamic_cast<BatchForm *>(w) && w->get_visible())
      return true;
  return false;
}

// The program ends with its last image window, but not while a batch window is open: then it
// ends when the last of those has gone.
void QuitWhenNoBatchWindow() {
  auto app = Glib::RefPtr<Gtk::Application>::cast_dynamic(Gio::Application::get_default());
  if (!app) {
    if (auto plain = Gio::Application::get_default())
      plain->quit();
    return;
  }
  if (!BatchWindowOpen(app)) {
    app->quit();
    return;
  }
  // The handler has to disconnect itself, but the connection exists only once connect has
  // returned. The shared object lets the lambda hold it before it is filled.
  auto watch = std::make_shared<sigc::connection>();
  *watch = app->signal_window_removed().connect([app, watch](Gtk::Window *) {
    if (!BatchWindowOpen(app)) {
      watch->disconnect();
      app->quit();
    }
  });
}

}  // namespace

void DisplayableImageForm::OnHdrGenerated() {}

void DisplayableImageForm::OnMnuToneMappingClicked() { signal_tonemapping_requested.emit(); }

void DisplayableImageForm::OnMnuAboutClicked() {
  AboutForm *about = nullptr;
  VanteloUtils::get_widget_derived("about-dialog", about);
  std::unique_ptr<AboutForm> owner(about);
  if (!about)
    return;
  about->set_transient_for(*this);
  about->run();
  about->hide();
}

void DisplayableImageForm::OnMnuCloseClicked() {
  signal_closing.emit();
  hdrController.reset();
  // Closing the window that started a merge stops it (its controller goes, and with it the
  // progress dialog).
  runningMerges.clear();
  // With two photos open, closing one gives 1 and the window is just hidden. Closing the other
  // gives 0, and that window stays as the empty main window. A negative result means the empty
  // window itself was closed.
  const int n = --OpenedImagesCount;
  if (n >= 1) {
    hide();
  } else if (n == 0) {
    ReturnToEmptyState();
  } else {
    hide();
    QuitWhenNoBatchWindow();
  }
}

// Undoes what InitForm and the opening methods set up. MainForm is set to this window because it
// may be one that CreateInstance built, and the next result must go into the window that is still
// visible.
void DisplayableImageForm::ReturnToEmptyState() {
  if (displayableImageControl) {
    // The view is taken out of its box while it still exists; the window's shared pointer is
    // released afterwards.
    if (auto *vbox = Find<Gtk::Box>(builder, "dialog-vbox"))
      if (displayableImageControl->get_parent() == vbox)
        vbox->remove(*displayableImageControl);
    displayableImageControl.reset();
  }
  // A later view could be allocated at the same address. With the old pointer kept, InitForm would
  // take it for connected and its mouse signals would not be relayed.
  relayedView = nullptr;
  zoomFactor = 1.0f;
  // Comes first because the window was fixed for the photo: resizing needs it, and
  // MoveToStoredPosition reads the flag to work out the size.
  set_resizable(true);
  resize(EmptyWidth, EmptyHeight);
  MoveToStoredPosition();
  set_title(EmptyTitle);
  SetMenuItemsEnability(false);
  MainForm = this;
  ShowInstructions(true);
}

// The mouse relays pass the toolkit's event on unchanged. It is valid during the emission only, so
// listeners must not keep the pointer.
void DisplayableImageForm::OnImageMouseMoved(GdkEventMotion *event) { signal_mouse_moved.emit(event); }

void DisplayableImageForm::OnImageMouseDown(GdkEventButton *event) { signal_mouse_down.emit(event); }

void DisplayableImageForm::OnImageMouseUp(GdkEventButton *event) { signal_mouse_up.emit(event); }

// The position is read before the base handler takes the window off the screen.
// MoveToStoredPosition uses it for later placements, and since hiding any image window writes it,
// the last one hidden wins.
void DisplayableImageForm::on_hide() {
  if (SettingsOpen()) {
    int x = 0, y = 0;
    get_position(x, y);
    VanteloMisc::AppProperties::SetLoadPhotosX(x);
    VanteloMisc::AppProperties::SetLoadPhotosY(y);
  }
  Gtk::Window::on_hide();
}

// Closing through the window manager is the Close item. The event is always answered here:
// left to the toolkit's default handling, the window could be destroyed while its controller
// still holds it.
bool DisplayableImageForm::on_delete_event(GdkEventAny *) {
  OnMnuCloseClicked();
  return true;
}

bool DisplayableImageForm::OnDragDrop(const Glib::RefPtr<Gdk::DragContext> &context, int, int,
                                      guint time) {
  // Empty when the source does not offer "text/uri-list". The drag is then finished as failed, so
  // the source is not left waiting.
  const Glib::ustring target = drag_dest_find_target(context);
  if (target.empty()) {
    context->drag_finish(false, false, time);
    return false;
  }
  // Only requests the data. It arrives in OnFileDropped, which must finish the drag with
  // drag_finish on each of its paths.
  drag_get_data(context, target, time);
  return true;
}

void DisplayableImageForm::OnFileDropped(const Glib::RefPtr<Gdk::DragContext> &context, int, int,
                                         const Gtk::SelectionData &selectionData, guint, guint time) {
  // A negative length means the source delivered nothing. Format 8 means the data consists of
  // bytes, which the text parsing below requires.
  if (selectionData.get_length() < 0 || selectionData.get_format() != 8) {
    context->drag_finish(false, false, time);
    return;
  }
  const std::vector<std::string> files = ParseDroppedUris(selectionData.get_data_as_string());
  // Finished before anything is opened or asked, and never with "delete": the source keeps its
  // files whatever action the drop used.
  context->drag_finish(!files.empty(), false, time);
  HandleDroppedFiles(files);
}

std::vector<std::string> DisplayableImageForm::ParseDroppedUris(const std::string &uriList) {
  std::vector<std::string> files;
  std::string::size_type start = 0;
  while (start < uriList.size()) {
    std::string::size_type end = uriList.find('\n', start);
    // The last line may lack a line feed. The end is then the size of the text, and start moves
    // past it, which ends the loop.
    if (end == std::string::npos)
      end = uriList.size();
    std::string line = uriList.substr(start, end - start);
    start = end + 1;
    // The line end goes before the conversion: a name whose own last character is a line feed
    // or carriage return (escaped in the URI) stays whole.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    // Skips comment lines, empty lines and URIs that name another scheme or a host: the third
    // slash must follow directly. Escapes are resolved by the conversion below, so %20 becomes a
    // space.
    if (line.compare(0, 8, "file:///") != 0)
      continue;
    try {
      files.push_back(Glib::filename_from_uri(line));
    } catch (const Glib::Error &) {
      return {};
    }
  }
  return files;
}

// A single file is opened and several may be merged. Single opening goes by the file name ending,
// and a file with an unknown one is passed over without a message.
void DisplayableImageForm::HandleDroppedFiles(const std::vector<std::string> &files) {
  using VanteloImaging::PhotoImage;
  if (files.empty())
    return;
  if (files.size() == 1) {
    if (PhotoImage::GetProbableFileFormat(files.front()) != VanteloImaging::Unknown)
      signal_file_open_requested.emit(files.front());
    return;
  }
  // Either setting skips the question, and skipping it means merging.
  bool merge = SettingsOpen() && (VanteloMisc::AppProperties::GetBypassDraggedFilesDialog() ||
                                  VanteloMisc::AppProperties::GetBypassAllDialogsBeforeTm());
  if (!merge) {
    DraggedFilesDialog *dialog = nullptr;
    VanteloUtils::get_widget_derived("dragged-files-dialog", dialog);
    std::unique_ptr<DraggedFilesDialog> owner(dialog);
    // If the dialog cannot be built, merge stays false and the files are opened one by one.
    if (dialog) {
      dialog->set_transient_for(*this);
      dialog->run();
      dialog->hide();
      // The response of run is not looked at: the state of the dialog decides, however it was
      // closed.
      merge = dialog->GetMergeToHdr();
    }
  }
  if (merge) {
    // The list goes on unfiltered, in drop order, without the check of the name endings that the
    // loop below makes.
    StartMerge(&files);
    return;
  }
  for (const std::string &file : files)
    if (PhotoImage::GetProbableFileFormat(file) != VanteloImaging::Unknown)
      signal_file_open_requested.emit(file);
}

}  // namespace Vantelo
