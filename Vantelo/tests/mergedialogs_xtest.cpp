// The two dialogs before a merge to HDR, on a real X server and built from their installed
// layouts. The list of source files: what it accepts (regular files only, one of each name,
// known types when dropped), the parsing of dropped URI lists, removal of selected rows, the OK
// button's sensitivity, the one-photo message and the window manager's close. The merge
// options: sensitivity rules, the white balance rows and the custom temperature, the stored
// choices (OK stores them, Cancel and a close do not, rows the lists lack read as row 0).
#include "Vantelo/load_bracketed_dialog.h"
#include "Vantelo/preprocessingoptionsform.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"

#include <glibmm/convert.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/combobox.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/radiobutton.h>
#include <gtkmm/scale.h>
#include <gtkmm/treeview.h>
#include <sys/stat.h>

#include <memory>

#include "VanteloControls/tests/panelprobe.h"
#include "VanteloControls/tests/viewfixtures.h"

using namespace vantelo_test::gui;
using Vantelo::LoadBracketedDialog;
using Vantelo::PreprocessingOptionsForm;
using VanteloMisc::AppProperties;

namespace {

// gtest runs SetUp before the first test, so the settings schema and the text resource are loaded
// before a dialog is built that reads them.
class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
  }
};
// The variable exists so that the registration runs during static initialization, ahead of the
// tests. gtest takes ownership of the environment, so it must not be deleted here.
const auto *environment = ::testing::AddGlobalTestEnvironment(new Environment);

// One scratch directory serves the whole program and is created on first use. Because the tests
// share it, they keep their files in subfolders of their own.
view_test::Scratch &Files() {
  static view_test::Scratch scratch;
  return scratch;
}

// Builds a dialog from its layout and hands it to the caller, who owns it. App() comes before the
// widget is built. If no dialog results, the failure is recorded with the id and the returned
// pointer is empty.
template <class T> std::unique_ptr<T> Build(const char *id) {
  App();
  T *d = nullptr;
  VanteloUtils::get_widget_derived(id, d);
  EXPECT_TRUE(d) << id;
  return std::unique_ptr<T>(d);
}

// Looks a widget up by id below root. The dialog keeps ownership, so the reference is valid only
// as long as the dialog lives.
template <class T> T &Get(Gtk::Widget &root, const char *id) {
  T *w = panelprobe::Find<T>(root, id);
  if (!w)
    ADD_FAILURE() << "no widget " << id;
  return *w;
}

// Shows a dialog as the user meets it before a test clicks in it.
void ShowForTheUser(Gtk::Window &d) {
  // show() returns before the X server has mapped the window, and a click needs a mapped one,
  // hence the wait.
  d.show();
  WaitFor([&] { return d.get_mapped(); });
  Settle();
}

// Answers every message box that a call shows with OK and collects their secondary texts.
class Messages {
public:
  // The tests compare the texts right after the call that shows a box, so the box has to be
  // answered while that call is still running. A timer does this, because it fires in whatever
  // main loop the box is waiting in.
  Messages() {
    timer = Glib::signal_timeout().connect(
        [this] {
          for (Gtk::Window *w : VisibleToplevels())
            if (auto *m = dynamic_cast<Gtk::MessageDialog *>(w)) {
              texts.push_back(m->property_secondary_text().get_value());
              m->response(Gtk::RESPONSE_OK);
            }
          // Returning true keeps the timer alive, so one call may show several boxes in turn and
          // have them collected in order; the drop test expects three.
          return true;
        },
        20);
  }
  // The timer's callback holds this, so it must not outlive the object.
  ~Messages() { timer.disconnect(); }
  std::vector<std::string> texts;

private:
  sigc::connection timer;
};

// Creates the parent folders, then a file with the single byte "x". Such files are accepted by the
// list in the tests below, which shows that adding a file does not decode it.
std::string Touch(const std::string &name) {
  const std::string path = Files().Path(name);
  const std::string::size_type slash = path.rfind('/');
  g_mkdir_with_parents(path.substr(0, slash).c_str(), 0755);
  EXPECT_TRUE(view_test::WriteFile(path, "x")) << path;
  return path;
}

// Reads the short names in list order. A fresh column record works on the dialog's own model
// because gtkmm numbers columns in the order they are added, so two instances of the same record
// address the same columns.
std::vector<std::string> ListedNames(LoadBracketedDialog &d) {
  std::vector<std::string> names;
  auto &view = Get<Gtk::TreeView>(d, "filelist-treeview");
  LoadBracketedDialog::FileListModelColumns columns;
  for (const auto &row : view.get_model()->children())
    names.push_back(Glib::ustring(row[columns.m_col_short_name]).raw());
  return names;
}

// Sets *flag when the toolkit destroys the widget.
void WatchDestroy(Gtk::Widget &w, bool &flag) {
  // A hidden dialog and a destroyed one both stop being visible; the flag tells them apart. The
  // plus sign turns the lambda into the plain function pointer that the C signal API takes.
  g_signal_connect(w.gobj(), "destroy",
                   G_CALLBACK(+[](GtkWidget *, gpointer p) { *static_cast<bool *>(p) = true; }), &flag);
}

// The conversion needs an absolute path and throws on a relative one. It escapes special
// characters and yields a URI without a host name.
std::string FileUri(const std::string &path) { return Glib::filename_to_uri(path); }

TEST(LoadBracketedDialog, AcceptsOneRegularFileOfEachName) {
  auto d = Build<LoadBracketedDialog>("load-bracketed-dialog");
  ASSERT_TRUE(d);
  auto &ok = Get<Gtk::Button>(*d, "ok-button");
  EXPECT_FALSE(ok.get_sensitive());
  EXPECT_FALSE(d->get_resizable());

  // a and a2 share a file name but lie in different folders, so they show that duplicates are
  // judged by name and not by path.
  const std::string a = Touch("one/a.jpg"), b = Touch("one/b.tif"), a2 = Touch("two/a.jpg");
  const std::string fifo = Files().Path("one/pipe.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  g_mkdir_with_parents(Files().Path("one/folder.jpg").c_str(), 0755);

  Messages messages;
  struct Case {
    std::string path;
    std::vector<std::string> listed;
    bool okSensitive;
    std::string message;
  };
  // The cases run in order on one dialog, so each listed value is the state built up so far.
  // Moving a case changes what the later ones must expect: a2 is refused only because a.jpg went
  // in before it.
  const Case cases[] = {
      {Files().Path("one/missing.jpg"), {}, false, ""},
      // Neither a folder nor a pipe is a photo: loading a pipe would block the program.
      {Files().Path("one/folder.jpg"), {}, false, ""},
      {fifo, {}, false, ""},
      {a, {"a.jpg"}, true, ""},
      {b, {"a.jpg", "b.tif"}, true, ""},
      {a2, {"a.jpg", "b.tif"}, true, "File 'a.jpg' is already in the list."},
      {a, {"a.jpg", "b.tif"}, true, "File 'a.jpg' is already in the list."},
  };
  for (const Case &c : cases) {
    messages.texts.clear();
    d->add_path_to_list(c.path);
    EXPECT_EQ(ListedNames(*d), c.listed) << c.path;
    EXPECT_EQ(ok.get_sensitive(), c.okSensitive) << c.path;
    // An empty message in the table means that no box appeared at all, not a box with empty text.
    EXPECT_EQ(messages.texts, c.message.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{c.message})
        << c.path;
  }
  // Full paths in list order; with two listed no message.
  messages.texts.clear();
  EXPECT_EQ(d->GetFileNames(), (std::vector<std::string>{a, b}));
  EXPECT_TRUE(messages.texts.empty());
}

TEST(LoadBracketedDialog, DuplicateNameOnAFreshListStillMakesOkSensitive) {
  auto d = Build<LoadBracketedDialog>("load-bracketed-dialog");
  const std::string a = Touch("three/c.jpg");
  d->add_path_to_list(a);
  // Remove it: OK goes insensitive; a duplicate after that can't happen on an empty list, so
  // re-adding gives the row back and OK sensitive again.
  auto &view = Get<Gtk::TreeView>(*d, "filelist-treeview");
  // Selecting works on the unshown dialog, but the click on the remove button needs it mapped, so
  // it is shown in between.
  view.get_selection()->select_all();
  ShowForTheUser(*d);
  ClickWidget(Get<Gtk::Button>(*d, "remove-button"));
  EXPECT_TRUE(ListedNames(*d).empty());
  EXPECT_FALSE(Get<Gtk::Button>(*d, "ok-button").get_sensitive());
  // The removed name must no longer count as listed. No Messages object runs in this test, so
  // nothing here would answer a duplicate message.
  d->add_path_to_list(a);
  EXPECT_EQ(ListedNames(*d), std::vector<std::string>{"c.jpg"});
  EXPECT_TRUE(Get<Gtk::Button>(*d, "ok-button").get_sensitive());
}

TEST(LoadBracketedDialog, DropsRefuseUnknownTypesAndKeepTheRest) {
  auto d = Build<LoadBracketedDialog>("load-bracketed-dialog");
  // The upper-case JPG checks that the type is recognized whatever its case, and z has no
  // extension at all.
  const std::string jpg = Touch("drop/x.JPG"), exr = Touch("drop/y.exr"), bare = Touch("drop/z"),
                    dup = Touch("drop2/x.JPG"), cr2 = Touch("drop/w.cr2");
  Messages messages;
  // A URI list separates its entries with CR LF. Of these seven, x.JPG and the last w.cr2 are
  // added, y.exr, z and the second x.JPG each give a message, and the other host and the http
  // address are passed over silently. Were the host name ignored, w.cr2 would be added early and
  // its last entry reported as a duplicate.
  d->AddDroppedFiles(FileUri(jpg) + "\r\n" + FileUri(exr) + "\r\n" + FileUri(bare) + "\r\n" +
                     FileUri(dup) + "\r\n" + "file://otherhost" + cr2 + "\r\n" +
                     "http://example.com/v.jpg\r\n" + FileUri(cr2) + "\r\n");
  EXPECT_EQ(ListedNames(*d), (std::vector<std::string>{"x.JPG", "w.cr2"}));
  EXPECT_EQ(messages.texts, (std::vector<std::string>{
                                "File 'y.exr' not added, this type of file is not allowed.",
                                "File 'z' not added, this type of file is not allowed.",
                                "File 'x.JPG' is already in the list."}));
}

TEST(LoadBracketedDialog, RemovesExactlyTheSelectedRows) {
  auto d = Build<LoadBracketedDialog>("load-bracketed-dialog");
  for (const char *n : {"r/0.jpg", "r/1.jpg", "r/2.jpg", "r/3.jpg", "r/4.jpg"})
    d->add_path_to_list(Touch(n));
  auto &view = Get<Gtk::TreeView>(*d, "filelist-treeview");
  auto selection = view.get_selection();
  // Rows 2 and 3 are neighbours on purpose. Removing by index in ascending order would go wrong as
  // the rows move up: after row 0 is gone, index 2 holds 3.jpg, and 2.jpg would survive. Selecting
  // several rows also relies on the view's multiple selection mode.
  for (int row : {0, 2, 3})
    selection->select(Gtk::TreePath(std::to_string(row)));
  ShowForTheUser(*d);
  ClickWidget(Get<Gtk::Button>(*d, "remove-button"));
  EXPECT_EQ(ListedNames(*d), (std::vector<std::string>{"1.jpg", "4.jpg"}));
  EXPECT_TRUE(Get<Gtk::Button>(*d, "ok-button").get_sensitive());
  selection->select_all();
  ClickWidget(Get<Gtk::Button>(*d, "remove-button"));
  EXPECT_TRUE(ListedNames(*d).empty());
  EXPECT_FALSE(Get<Gtk::Button>(*d, "ok-button").get_sensitive());
}

TEST(LoadBracketedDialog, OkWithOnePhotoTellsAndStaysCloseIsCancel) {
  auto d = Build<LoadBracketedDialog>("load-bracketed-dialog");
  d->add_path_to_list(Touch("ok/one.jpg"));
  int oks = 0;
  std::vector<std::string> seen;
  // The handler stands in for the code that reacts to OK and asks for the names while the click is
  // still being handled. The single message expected below therefore covers the click and this
  // call together.
  d->signal_ok.connect([&] {
    ++oks;
    seen = d->GetFileNames();
  });
  Messages messages;
  d->show();
  WaitFor([&] { return d->get_mapped(); });
  Screenshot(*d, "load-bracketed-one-file");
  ClickWidget(Get<Gtk::Button>(*d, "ok-button"));
  EXPECT_EQ(oks, 1);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(messages.texts,
            std::vector<std::string>{VanteloMisc::LocalText::GetTextRequiresAtLeastTwoImages()});
  // The comparison above would also pass if the text resource were missing and both sides were
  // empty, so the text itself is checked too.
  EXPECT_FALSE(messages.texts.front().empty());
  EXPECT_TRUE(d->get_visible());  // OK never closes the dialog itself
  d->hide();

  // The window manager's close during run() hides the dialog (and so ends run()).
  Glib::signal_timeout().connect_once([&] { gtk_window_close(GTK_WINDOW(d->gobj())); }, 200);
  // run() blocks until the dialog is answered, so the close has to be scheduled before it is
  // called.
  const int response = d->run();
  EXPECT_EQ(response, Gtk::RESPONSE_DELETE_EVENT);
  EXPECT_FALSE(d->get_visible());
  // Outside run() too: hidden, and still there to be shown again.
  bool destroyed = false;
  // GTK destroys a window whose delete event nobody handles. run() handles that event itself, so a
  // close outside it is a separate case in which the dialog must survive.
  WatchDestroy(*d, destroyed);
  d->show();
  WaitFor([&] { return d->get_mapped(); });
  gtk_window_close(GTK_WINDOW(d->gobj()));
  // gtk_window_close only queues the close; the main loop has to turn before its effect can be
  // checked.
  Pump();
  EXPECT_FALSE(d->get_visible());
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(ListedNames(*d), std::vector<std::string>{"one.jpg"});
}

// ---- merge options ----

void ResetMergeKeys() {
  // The settings outlive each dialog and are shared by the tests, so each merge options test
  // starts from this known state and does not depend on what ran before.
  AppProperties::SetGenerateHdrAlignmentEnabled(true);
  AppProperties::SetGenerateHdrAlignmentCrop(true);
  AppProperties::SetGenerateHdrAlignmentPerspective(false);
  AppProperties::SetGenerateHdrAlignmentType(0);
  // This is 0.1 as a float widened to a double, the form in which a ten percent shift is held.
  AppProperties::SetGenerateHdrAlignmentMaxShiftPercent(0.10000000149011612);
  AppProperties::SetGenerateHdrDeghostingEnabled(false);
  AppProperties::SetGenerateHdrDeghostingStrength(50);
  AppProperties::SetGenerateHdrNoiseReductionEnabled(false);
  AppProperties::SetGenerateHdrNoiseReductionStrength(100);
  AppProperties::SetGenerateHdrNoiseReductionType(0);
  AppProperties::SetGenerateHdrWhiteBalance(0);
  AppProperties::SetGenerateHdrColorProfile(0);
}

// Each list names the widgets that one check box switches together. The ids must match those in
// the layout.
const std::vector<const char *> kAlignDependants = {
    "chkCrop", "rbnHorizVertShifts", "rbnMatchingFeatures", "chkPerspective",
    "lblMaximumShift", "lblMaximumShiftPercentage", "sldMaximumShift"};
const std::vector<const char *> kGhostDependants = {"lblGhostDetection", "lblGhostDetectionValue",
                                                    "sldDeghosting"};
const std::vector<const char *> kNoiseDependants = {
    "cbxReduceNoise", "lblReduceNoiseStrength", "lblReduceNoiseStrengthPercentage",
    "sldReduceNoiseStrength"};

void ExpectSensitive(Gtk::Widget &root, const std::vector<const char *> &ids, bool on,
                     const std::string &what) {
  for (const char *id : ids)
    EXPECT_EQ(panelprobe::Find<Gtk::Widget>(root, id)->get_sensitive(), on) << what << ": " << id;
}

TEST(PreprocessingOptionsForm, SensitivityFollowsTheCheckBoxesAlsoWhenNothingFired) {
  // Stored values equal to the layout's initial states: no toggle signal runs while reading.
  ResetMergeKeys();
  // GTK emits toggled only when a check box changes, so a stored false on an unticked box calls no
  // handler. The form has to set the sensitivity itself after reading.
  AppProperties::SetGenerateHdrAlignmentEnabled(false);
  AppProperties::SetGenerateHdrAlignmentCrop(false);
  AppProperties::SetGenerateHdrAlignmentMaxShiftPercent(0.12);
  auto d = Build<PreprocessingOptionsForm>("preprocessing-dialog");
  ExpectSensitive(*d, kAlignDependants, false, "stored off");
  ExpectSensitive(*d, kGhostDependants, false, "stored off");
  ExpectSensitive(*d, kNoiseDependants, false, "stored off");
  EXPECT_EQ(d->GetMaximumShift(), 12);

  struct Rule {
    const char *box;
    const std::vector<const char *> *dependants;
  };
  for (const Rule &r : {Rule{"chkAlign", &kAlignDependants}, Rule{"chkDeghost", &kGhostDependants},
                        Rule{"chkReduceNoise", &kNoiseDependants}}) {
    auto &box = Get<Gtk::CheckButton>(*d, r.box);
    // The boxes start unticked, so both calls are real changes and the handler is tested in both
    // directions.
    box.set_active(true);
    ExpectSensitive(*d, *r.dependants, true, std::string(r.box) + " on");
    box.set_active(false);
    ExpectSensitive(*d, *r.dependants, false, std::string(r.box) + " off");
  }
  // Perspective and the shift follow the alignment only, whatever radio button is chosen.
  Get<Gtk::CheckButton>(*d, "chkAlign").set_active(true);
  Get<Gtk::RadioButton>(*d, "rbnHorizVertShifts").set_active(true);
  ExpectSensitive(*d, kAlignDependants, true, "shifts");
  EXPECT_TRUE(d->GetAlignByShifts());
  Get<Gtk::RadioButton>(*d, "rbnMatchingFeatures").set_active(true);
  EXPECT_FALSE(d->GetAlignByShifts());
}

TEST(PreprocessingOptionsForm, WhiteBalanceRowsAndTheCustomTemperature) {
  ResetMergeKeys();
  auto d = Build<PreprocessingOptionsForm>("preprocessing-dialog");
  auto &wb = Get<Gtk::ComboBox>(*d, "cbxWB");
  auto &entry = Get<Gtk::Entry>(*d, "txtWB");
  struct Row {
    int row;
    const char *text;
    bool editable;
    int temperature;
  };
  // Row 2 comes first so that choosing row 0, the stored start row, is a real change and has to
  // clear the 5500 left in the entry. Rows 0 and 1 give the markers 0 and -1 instead of a
  // temperature. Row 7 comes last and leaves Custom active for the typing below.
  for (const Row &r : {Row{2, "5500", false, 5500}, Row{0, "", false, 0}, Row{1, "", false, -1},
                       Row{3, "6500", false, 6500}, Row{4, "7500", false, 7500},
                       Row{5, "2850", false, 2850}, Row{6, "3800", false, 3800},
                       Row{7, "5500", true, 5500}}) {
    wb.set_active(r.row);
    EXPECT_EQ(entry.get_text(), r.text) << r.row;
    EXPECT_EQ(entry.get_editable(), r.editable) << r.row;
    EXPECT_EQ(entry.get_sensitive(), r.editable) << r.row;
    EXPECT_EQ(d->GetColorTemperature(), r.temperature) << r.row;
  }

  // Custom: leaving the entry clamps the text; the getter clamps too, so a value confirmed
  // without leaving the entry can never read as As Shot (0) or Auto (-1).
  d->show();
  WaitFor([&] { return d->get_mapped(); });
  struct Typed {
    const char *typed;
    const char *afterFocusOut;
    int temperature;
  };
  // The accepted range is 2000 to 50000. Text that is not a number, such as "abc", ends at the
  // lower limit like any value that is too small.
  for (const Typed &t : {Typed{"1500", "2000", 2000}, Typed{"60000", "50000", 50000},
                         Typed{"4000", "4000", 4000}, Typed{"abc", "2000", 2000},
                         Typed{"-1", "2000", 2000}, Typed{"0", "2000", 2000}}) {
    // Setting the text moves no focus, so the first check sees the getter's own clamping, before
    // the entry has corrected its text.
    entry.set_text(t.typed);
    EXPECT_EQ(d->GetColorTemperature(), t.temperature) << t.typed << " before leaving";
    entry.grab_focus();
    Pump();
    Get<Gtk::Button>(*d, "btnCancel").grab_focus();
    Pump();
    // A real focus change needs the window to have the focus; send the event as the toolkit does.
    GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free releases the event's window, so the event needs a reference of its own;
    // without it the entry's window would lose one.
    event->focus_change.window = static_cast<GdkWindow *>(g_object_ref(entry.get_window()->gobj()));
    event->focus_change.in = FALSE;
    gtk_widget_send_focus_change(GTK_WIDGET(entry.gobj()), event);
    gdk_event_free(event);
    EXPECT_EQ(entry.get_text(), t.afterFocusOut) << t.typed;
    EXPECT_EQ(d->GetColorTemperature(), t.temperature) << t.typed;
  }
  // Choosing Custom again starts from 5500.
  wb.set_active(2);
  // The last typed value left 2000 behind. Choosing row 7 while it is active would change nothing,
  // so the test goes by way of row 2.
  wb.set_active(7);
  EXPECT_EQ(entry.get_text(), "5500");
  Screenshot(*d, "preprocessing-custom-white-balance");
  d->hide();
}

TEST(PreprocessingOptionsForm, OkStoresTheChoicesCancelAndCloseDoNot) {
  ResetMergeKeys();
  {
    // The inner block destroys this dialog before the checks, so the second dialog below can get
    // its values only from the stored settings.
    auto d = Build<PreprocessingOptionsForm>("preprocessing-dialog");
    Get<Gtk::CheckButton>(*d, "chkAlign").set_active(true);
    Get<Gtk::RadioButton>(*d, "rbnMatchingFeatures").set_active(true);
    Get<Gtk::CheckButton>(*d, "chkPerspective").set_active(true);
    Get<Gtk::CheckButton>(*d, "chkCrop").set_active(false);
    Get<Gtk::Scale>(*d, "sldMaximumShift").set_value(12);
    Get<Gtk::CheckButton>(*d, "chkDeghost").set_active(true);
    Get<Gtk::Scale>(*d, "sldDeghosting").set_value(73);
    EXPECT_EQ(Get<Gtk::Label>(*d, "lblGhostDetectionValue").get_text(), "73");
    Get<Gtk::CheckButton>(*d, "chkReduceNoise").set_active(true);
    Get<Gtk::ComboBox>(*d, "cbxReduceNoise").set_active(2);
    Get<Gtk::Scale>(*d, "sldReduceNoiseStrength").set_value(130);
    Get<Gtk::ComboBox>(*d, "cbxWB").set_active(5);
    Get<Gtk::ComboBox>(*d, "cbxColorSpace").set_active(2);
    int oks = 0;
    d->signal_ok.connect([&] {
      ++oks;
      EXPECT_FALSE(d->get_visible());  // hidden before the controller reads the getters
    });
    ShowForTheUser(*d);
    ClickWidget(Get<Gtk::Button>(*d, "btnOK"));
    EXPECT_EQ(oks, 1);
  }
  EXPECT_TRUE(AppProperties::GetGenerateHdrAlignmentEnabled());
  EXPECT_FALSE(AppProperties::GetGenerateHdrAlignmentCrop());
  EXPECT_TRUE(AppProperties::GetGenerateHdrAlignmentPerspective());
  // Type 1 stands for matching features, the radio button chosen above; the reset had stored 0.
  EXPECT_EQ(AppProperties::GetGenerateHdrAlignmentType(), 1);
  // The slider's 12 is stored as 0.12 in float precision, which widens to this double. The exact
  // comparison fixes that form.
  EXPECT_EQ(AppProperties::GetGenerateHdrAlignmentMaxShiftPercent(), 0.11999999731779099);
  EXPECT_TRUE(AppProperties::GetGenerateHdrDeghostingEnabled());
  EXPECT_EQ(AppProperties::GetGenerateHdrDeghostingStrength(), 73);
  EXPECT_TRUE(AppProperties::GetGenerateHdrNoiseReductionEnabled());
  EXPECT_EQ(AppProperties::GetGenerateHdrNoiseReductionType(), 2);
  EXPECT_EQ(AppProperties::GetGenerateHdrNoiseReductionStrength(), 130);
  EXPECT_EQ(AppProperties::GetGenerateHdrWhiteBalance(), 5);
  EXPECT_EQ(AppProperties::GetGenerateHdrColorProfile(), 2);

  // Read back: 0.1199... shows as 11.99... and still means 12 %.
  auto d = Build<PreprocessingOptionsForm>("preprocessing-dialog");
  // The stored fraction times 100 lies just below 12, so cutting off the decimals would give 11;
  // the value has to be rounded.
  EXPECT_EQ(d->GetMaximumShift(), 12);
  EXPECT_FALSE(d->GetAlignByShifts());
  EXPECT_TRUE(d->GetPerspectiveCorrection());
  EXPECT_FALSE(d->GetCropAlignedImages());
  EXPECT_EQ(d->GetGhostingDetectionStrength(), 73.0f);
  EXPECT_EQ(d->GetNoiseReductionType(), VanteloImaging::NoiseReductionAll);
  EXPECT_EQ(d->GetNoiseReductionStrength(), 130);
  EXPECT_EQ(d->GetColorTemperature(), 2850);
  EXPECT_EQ(d->GetColorSpace(), 2u);
  EXPECT_FALSE(d->GetReduceChromaticAberrations());

  // Cancel, and a close by the window manager, store nothing.
  Get<Gtk::CheckButton>(*d, "chkDeghost").set_active(false);
  ShowForTheUser(*d);
  ClickWidget(Get<Gtk::Button>(*d, "btnCancel"));
  EXPECT_FALSE(d->get_visible());
  EXPECT_TRUE(AppProperties::GetGenerateHdrDeghostingEnabled());
  Glib::signal_timeout().connect_once([&] { gtk_window_close(GTK_WINDOW(d->gobj())); }, 200);
  d->run();
  EXPECT_FALSE(d->get_visible());
  EXPECT_TRUE(AppProperties::GetGenerateHdrDeghostingEnabled());
  bool destroyed = false;
  WatchDestroy(*d, destroyed);
  d->show();
  WaitFor([&] { return d->get_mapped(); });
  gtk_window_close(GTK_WINDOW(d->gobj()));
  Pump();
  EXPECT_FALSE(d->get_visible());
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(AppProperties::GetGenerateHdrDeghostingEnabled());
}

TEST(PreprocessingOptionsForm, StoredValuesOutsideTheControlsAreBroughtInside) {
  ResetMergeKeys();
  // A row outside a list becomes row 0, not the nearest row: 9, -3 and 7 all end there. The
  // strengths go to the nearest end of their slider instead, 10 up to 50 and 500 down to 100.
  AppProperties::SetGenerateHdrWhiteBalance(9);
  AppProperties::SetGenerateHdrNoiseReductionType(-3);
  AppProperties::SetGenerateHdrColorProfile(7);
  AppProperties::SetGenerateHdrNoiseReductionStrength(10);
  AppProperties::SetGenerateHdrDeghostingStrength(500);
  AppProperties::SetGenerateHdrDeghostingEnabled(true);
  auto d = Build<PreprocessingOptionsForm>("preprocessing-dialog");
  EXPECT_EQ(Get<Gtk::ComboBox>(*d, "cbxWB").get_active_row_number(), 0);
  EXPECT_EQ(d->GetColorTemperature(), 0);
  // Row 0 of the noise list maps to this value, as row 2 maps to NoiseReductionAll in the test
  // above.
  EXPECT_EQ(d->GetNoiseReductionType(), VanteloImaging::NoiseReductionUnderExposed);
  EXPECT_EQ(d->GetColorSpace(), 0u);
  EXPECT_EQ(d->GetNoiseReductionStrength(), 50);
  EXPECT_EQ(d->GetGhostingDetectionStrength(), 100.0f);
  // The label has to show the slider's limited value, not the stored 500.
  EXPECT_EQ(Get<Gtk::Label>(*d, "lblGhostDetectionValue").get_text(), "100");
}

TEST(PreprocessingOptionsForm, RawFrameOnlyForRawSets) {
  ResetMergeKeys();
  auto d = Build<PreprocessingOptionsForm>("preprocessing-dialog");
  auto &frame = Get<Gtk::Widget>(*d, "frmRawConversion");
  // get_visible reports the frame's own flag and not whether it is on screen, so both states can
  // be checked before the dialog is shown. Going from false to true also proves that hiding can be
  // undone on the same dialog.
  d->SetSourceImagesRaw(false);
  EXPECT_FALSE(frame.get_visible());
  d->SetSourceImagesRaw(true);
  EXPECT_TRUE(frame.get_visible());
  d->show();
  WaitFor([&] { return d->get_mapped(); });
  Screenshot(*d, "preprocessing-raw-set");
  d->hide();
}

}  // namespace
