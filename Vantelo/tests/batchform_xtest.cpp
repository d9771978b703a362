// The batch window on a private X server: its list, its options and their sensitivity, the
// remembered choices, and whole runs against a stand-in for the command-line program that
// records how it was started (arguments, environment, folder, descriptors, settings files).
#include "fake_cli_record.h"
#include "Vantelo/batchform.h"
#include "Vantelo/openimageform.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"
#include "gtkdriver.h"
#include "vantelo-meta.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtkmm/filechooser.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/treeselection.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cmath>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <set>
#include <glibmm/spawn.h>
#include "testdata.h"

using namespace vantelo_test::gui;
using Vantelo::BatchForm;
using VanteloMisc::AppProperties;

namespace {

using fake_cli::Record;

// The run of set 1 or 2 of the six-photo folder f, as the two-settings batch of these tests
// starts it: its command line (the settings files' names are returned), environment, folder and
// descriptors, and the methods of its two settings files as it read them.
void ExpectSetRun(const Record &r, const std::string &program, int set, const std::string &f,
                  const std::string &results, std::string &x1, std::string &x2) {
  ASSERT_TRUE(r.present) << set;
  ASSERT_GE(r.args.size(), 6u);
  x1 = r.args[3];
  x2 = r.args[5];
  std::vector<std::string> expected = {program, "-z", "-x", x1, "-x", x2, "-s", "jpg", "-j",
                                       "90.000000", "-g", "40", "-a1", "-mp",
                                       std::to_string(AppProperties::GetNumberOfProcessors()), "-3", "-d",
                                       results + "/", "-q", std::to_string(set)};
  for (int i = 1; i <= 3; ++i)
    expected.push_back(f + "/IMG_" + std::to_string(3 * (set - 1) + i) + ".jpg");
  EXPECT_EQ(r.args, expected);
  const char *ld = std::getenv("LD_LIBRARY_PATH");
  EXPECT_EQ(r.env, ld ? std::vector<std::string>{std::string("LD_LIBRARY_PATH=") + ld}
                      : std::vector<std::string>{});
  EXPECT_EQ(r.cwd, results);
  EXPECT_EQ(r.fds, (std::vector<int>{0, 1, 2}));
}


std::string Scratch() {
  static std::string root = [] {
    char t[] = "/tmp/vl-batchform-XXXXXX";
    std::string r = mkdtemp(t);
    // Settings folders of the runs land here, so that leftovers can be counted.
    mkdir((r + "/tmp").c_str(), 0700);
    setenv("TMPDIR", (r + "/tmp").c_str(), 1);
    return r;
  }();
  return root;
}

int CountVtb() {
  int n = 0;
  if (DIR *d = opendir((Scratch() + "/tmp").c_str())) {
    while (dirent *e = readdir(d))
      n += std::strncmp(e->d_name, "vtb-", 4) == 0;
    closedir(d);
  }
  return n;
}

// An installed-looking tree whose command-line program is the stand-in.
struct FakeCli {
  std::string bin, rec, program;
  explicit FakeCli(const std::string &name, const std::string &conf) {
    std::string root = Scratch() + "/" + name;
    bin = root + "/bin";
    rec = root + "/rec";
    mkdir(root.c_str(), 0755);
    mkdir(bin.c_str(), 0755);
    mkdir(rec.c_str(), 0755);
    program = bin + "/vantelo-cli";
    fake_cli::Install(bin, rec, conf);
    chmod(program.c_str(), 0755);
  }
  Record Read(int set) const { return fake_cli::Read(rec, set); }
  std::string XFile(int set, int i) const {
    return rec + "/set" + std::to_string(set) + "-x" + std::to_string(i) + ".xmp";
  }
};

// A folder of sources: six photos (two sets of three), plus what must not be listed.
std::string MakeFolderF(const std::string &name) {
  std::string f = Scratch() + "/" + name;
  mkdir(f.c_str(), 0755);
  for (const char *n : {"IMG_1.jpg", "IMG_2.jpg", "IMG_3.jpg", "IMG_4.jpg", "IMG_5.jpg", "IMG_6.jpg",
                        "notes.txt", "a.hdr", "b.exr"})
    std::ofstream(f + "/" + n) << "x";
  mkdir((f + "/x.jpg").c_str(), 0755);
  mkfifo((f + "/pipe.jpg").c_str(), 0644);
  return f;
}

bool IsDir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A widget of the window by its id in the layout.
template <class T> T *Find(Gtk::Widget &root, const std::string &id) {
  GtkWidget *w = root.gobj();
  const char *name = GTK_IS_BUILDABLE(w) ? gtk_buildable_get_name(GTK_BUILDABLE(w)) : nullptr;
  if (name && id == name)
    return dynamic_cast<T *>(&root);
  if (auto *c = dynamic_cast<Gtk::Container *>(&root))
    for (Gtk::Widget *child : c->get_children())
      if (T *found = Find<T>(*child, id))
        return found;
  return nullptr;
}
template <class T> T &W(BatchForm &form, const std::string &id) {
  T *w = Find<T>(form, id);
  if (!w)
    throw std::runtime_error("no widget " + id);
  return *w;
}

std::vector<std::string> Listed(BatchForm &form) {
  std::vector<std::string> names;
  auto model = W<Gtk::TreeView>(form, "txtFileList").get_model();
  for (const auto &row : model->children()) {
    Glib::ustring s;
    row.get_value(0, s);
    names.push_back(s);
  }
  return names;
}

std::string LogOf(BatchForm &form) { return form.GetLogBuffer()->get_text(); }

class BatchWindow : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Scratch();
    App();
    ASSERT_TRUE(AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
    VanteloMisc::LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) +
                                             "DynamicText.resx");
  }
  static void TearDownTestSuite() {
    const std::string root = Scratch();
    if (root.rfind("/tmp/vl-batchform-", 0) == 0)
      std::system(("rm -rf '" + root + "'").c_str());
  }
  void SetUp() override {
    AppProperties::SetBatchLastOpenedDir("");
    AppProperties::SetBatchBracketsNumber(2);
    AppProperties::SetBatchFileFormat(0);
    AppProperties::SetSaveJpegQuality(90);
    AppProperties::SetBatchSettingsTm1(true);
    AppProperties::SetBatchSettingsTm2(false);
    AppProperties::SetBatchSettingsTm3(false);
    AppProperties::SetBatchSettingsReviRuzavivu(false);
    AppProperties::SetBatchSettingsFusion(true);
    AppProperties::SetBatchReduceNoise(false);
    AppProperties::SetBatchRemoveGhosts(true);
    AppProperties::SetBatchAlignEnabled(true);
    AppProperties::SetBatchAlignTripod(true);
    AppProperties::SetBatchAlignCrop(true);
    AppProperties::SetBatchRemoveHdr(false);
  }
  std::shared_ptr<BatchForm> Open() {
    auto form = BatchForm::GetInstance();
    form->present();
    EXPECT_TRUE(WaitFor([&] { return form->get_mapped(); }));
    WaitDrawn(*form);
    return form;
  }
  // Closes through the Cancel button and waits until the window has been freed.
  void Close(std::shared_ptr<BatchForm> &form) {
    std::weak_ptr<BatchForm> weak = form;
    ClickWidget(W<Gtk::Button>(*form, "btnCancel"));
    form.reset();
    EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
  }
};

}  // namespace

TEST_F(BatchWindow, ListsFiltersSortsAndRemoves) {
  std::string f = Scratch() + "/list";
  mkdir(f.c_str(), 0755);
  for (const char *n : {"IMG_10.jpg", "IMG_2.jpg", "img_1.jpg", "c.cr2", "notes.txt", "b.hdr", "d.tif"})
    std::ofstream(f + "/" + n) << "x";
  mkdir((f + "/x.jpg").c_str(), 0755);
  mkfifo((f + "/p.jpg").c_str(), 0644);
  std::string g = Scratch() + "/list2";
  mkdir(g.c_str(), 0755);
  std::ofstream(g + "/z.jpg") << "x";

  auto form = Open();
  struct Step {
    const char *what;
    std::function<void()> act;
    std::vector<std::string> listed;
  };
  auto &filter = W<Gtk::ComboBox>(*form, "cmbFilter");
  auto &view = W<Gtk::TreeView>(*form, "txtFileList");
  auto &remove = W<Gtk::Button>(*form, "btnRemove");
  const std::vector<Step> steps = {
      {"folder: photos only, regular files only, byte order",
       [&] { form->OpenPath(f); },
       {"IMG_10.jpg", "IMG_2.jpg", "c.cr2", "d.tif", "img_1.jpg"}},
      {"RAW only", [&] { filter.set_active(3); }, {"c.cr2"}},
      {"JPEG only", [&] { filter.set_active(1); }, {"IMG_10.jpg", "IMG_2.jpg", "img_1.jpg"}},
      {"TIFF only", [&] { filter.set_active(2); }, {"d.tif"}},
      {"all again", [&] { filter.set_active(0); },
       {"IMG_10.jpg", "IMG_2.jpg", "c.cr2", "d.tif", "img_1.jpg"}},
      {"remove two selected rows",
       [&] {
         view.set_cursor(Gtk::TreePath("0"));
         view.get_selection()->select(Gtk::TreePath("0"));
         view.get_selection()->select(Gtk::TreePath("3"));
         EXPECT_TRUE(remove.get_sensitive());
         ClickWidget(remove);
         EXPECT_FALSE(remove.get_sensitive());
       },
       {"IMG_2.jpg", "c.cr2", "img_1.jpg"}},
      {"a second folder replaces the first", [&] { form->OpenPath(g); }, {"z.jpg"}},
      {"picked files replace the folder and are taken whatever their type",
       [&] { form->SetChosenFiles({f + "/notes.txt", f + "/IMG_2.jpg"}); },
       {"IMG_2.jpg", "notes.txt"}},
  };
  for (const Step &s : steps) {
    s.act();
    Pump();
    EXPECT_EQ(Listed(*form), s.listed) << s.what;
    EXPECT_EQ(form->GetActiveFilesCount(), static_cast<int>(s.listed.size())) << s.what;
  }
  // An unlistable folder: a dialog, the list kept.
  bool asked = false;
  AnswerNextDialog(Gtk::RESPONSE_OK, [&](Gtk::Dialog &d) {
    auto *m = dynamic_cast<Gtk::MessageDialog *>(&d);
    asked = m && std::string(m->property_text().get_value()).find("cannot be listed") != std::string::npos;
  });
  form->OpenPath(Scratch() + "/no-such-folder");
  EXPECT_TRUE(asked);
  EXPECT_EQ(Listed(*form), (std::vector<std::string>{"IMG_2.jpg", "notes.txt"}));
  Screenshot(*form, "batch-window-listed");
  Close(form);

  // Reopened: the folder of the first picked file is listed.
  form = Open();
  EXPECT_EQ(Listed(*form), (std::vector<std::string>{"IMG_10.jpg", "IMG_2.jpg", "c.cr2", "d.tif", "img_1.jpg"}));
  Close(form);
}

TEST_F(BatchWindow, SensitivityFollowsTheOptions) {
  auto form = Open();
  auto &align = W<Gtk::CheckButton>(*form, "chkAlign");
  auto &tripod = W<Gtk::RadioButton>(*form, "rbnAlignTranslation");
  auto &rotation = W<Gtk::RadioButton>(*form, "rbnAlignRotation");
  auto &persp = W<Gtk::CheckButton>(*form, "chkPerspectiveCorrection");
  auto &crop = W<Gtk::CheckButton>(*form, "chkCrop");
  auto &saveAs = W<Gtk::ComboBox>(*form, "cbxSaveAs");
  auto &quality = W<Gtk::SpinButton>(*form, "nudJpgQuality");
  auto &noise = W<Gtk::CheckButton>(*form, "chkReduceNoise");
  auto &ghosts = W<Gtk::CheckButton>(*form, "chkRemoveGhosts");
  auto &custom = W<Gtk::RadioButton>(*form, "rbnDestCustom");
  auto &under = W<Gtk::RadioButton>(*form, "rbnDestUnderSource");
  auto &tm2 = W<Gtk::CheckButton>(*form, "chkTM2");
  auto &files = W<Gtk::RadioButton>(*form, "rbnSelectionFiles");
  auto &folder = W<Gtk::RadioButton>(*form, "rbnSelectionFolder");
  auto &bracket = W<Gtk::ComboBox>(*form, "cmbBracket");
  auto sens = [&](const char *id) { return W<Gtk::Widget>(*form, id).get_sensitive(); };
  struct Case {
    const char *what;
    std::function<void()> act;
    std::vector<std::pair<const char *, bool>> expect;
  };
  const std::vector<Case> cases = {
      {"align off", [&] { align.set_active(false); },
       {{"rbnAlignTranslation", false}, {"rbnAlignRotation", false}, {"chkCrop", false},
        {"chkPerspectiveCorrection", false}}},
      {"align on by shifts", [&] { tripod.set_active(true); align.set_active(true); },
       {{"rbnAlignTranslation", true}, {"rbnAlignRotation", true}, {"chkCrop", true},
        {"chkPerspectiveCorrection", false}}},
      {"by rotation", [&] { rotation.set_active(true); }, {{"chkPerspectiveCorrection", true}}},
      {"TIFF", [&] { saveAs.set_active(1); }, {{"nudJpgQuality", false}}},
      {"JPEG", [&] { saveAs.set_active(0); }, {{"nudJpgQuality", true}}},
      {"noise on", [&] { noise.set_active(true); },
       {{"cbxReduceNoiseTarget", true}, {"sldReduceNoiseStrength", true}}},
      {"noise off", [&] { noise.set_active(false); },
       {{"cbxReduceNoiseTarget", false}, {"sldReduceNoiseStrength", false}}},
      {"ghosts off", [&] { ghosts.set_active(false); }, {{"sldDeghosting", false}}},
      {"ghosts on", [&] { ghosts.set_active(true); }, {{"sldDeghosting", true}}},
      {"custom destination", [&] { custom.set_active(true); },
       {{"btnDestChoose", true}, {"txtDest", true}}},
      {"under the source", [&] { under.set_active(true); },
       {{"btnDestChoose", false}, {"txtDest", false}}},
      {"a method on", [&] { tm2.set_active(true); }, {{"btnTM2", true}}},
      {"a method off", [&] { tm2.set_active(false); }, {{"btnTM2", false}}},
  };
  for (const Case &c : cases) {
    c.act();
    for (const auto &e : c.expect)
      EXPECT_EQ(sens(e.first), e.second) << c.what << ": " << e.first;
  }
  (void)persp;
  (void)crop;
  (void)quality;
  folder.set_active(true);
  EXPECT_EQ(W<Gtk::Button>(*form, "btnSelect").get_label(), "Select Folder...");
  files.set_active(true);
  EXPECT_EQ(W<Gtk::Button>(*form, "btnSelect").get_label(), "Select Files...");
  bracket.set_active(2);
  EXPECT_EQ(W<Gtk::Label>(*form, "lblNotice").get_text(),
            "Batch will merge 3 files at a time, taking them from the files \nlisted in the "
            "Source frame below.");
  bracket.set_active(0);
  EXPECT_NE(std::string(W<Gtk::Label>(*form, "lblNotice").get_text()).find("merge all files"), std::string::npos);
  Close(form);
}

TEST_F(BatchWindow, RememberedChoicesRoundTripAndAreClamped) {
  // Rows past the end of their lists, as an older or hand-edited store may hold.
  AppProperties::SetBatchBracketsNumber(42);
  AppProperties::SetBatchFileFormat(9);
  AppProperties::SetBatchReduceNoiseType(7);
  AppProperties::SetBatchReduceNoise(true);
  AppProperties::SetBatchReduceNoiseStrength(120);
  auto form = Open();
  EXPECT_EQ(W<Gtk::ComboBox>(*form, "cmbBracket").get_active_row_number(), 8);
  EXPECT_EQ(W<Gtk::ComboBox>(*form, "cbxSaveAs").get_active_row_number(), 2);
  EXPECT_EQ(W<Gtk::ComboBox>(*form, "cbxReduceNoiseTarget").get_active_row_number(), 2);
  EXPECT_FALSE(W<Gtk::SpinButton>(*form, "nudJpgQuality").get_sensitive());  // TIFF 16
  EXPECT_NE(std::string(W<Gtk::Label>(*form, "lblNotice").get_text()).find("merge 9 files"), std::string::npos);
  EXPECT_EQ(form->GetNoiseReductionStrength(), 120);
  EXPECT_EQ(form->GetDeghostingStrength(), 50);

  // Changed, closed, stored, shown again; the ghost strength is not remembered.
  W<Gtk::ComboBox>(*form, "cmbBracket").set_active(1);
  W<Gtk::ComboBox>(*form, "cbxSaveAs").set_active(1);
  W<Gtk::CheckButton>(*form, "chkTM3").set_active(true);
  W<Gtk::CheckButton>(*form, "chkAlign").set_active(false);
  W<Gtk::RadioButton>(*form, "rbnAlignRotation").set_active(true);
  W<Gtk::SpinButton>(*form, "nudJpgQuality").set_value(77);
  W<Gtk::Scale>(*form, "sldDeghosting").set_value(80);
  W<Gtk::Scale>(*form, "sldReduceNoiseStrength").set_value(66.7);
  Close(form);
  EXPECT_EQ(AppProperties::GetBatchBracketsNumber(), 1);
  EXPECT_EQ(AppProperties::GetBatchFileFormat(), 1);
  EXPECT_EQ(AppProperties::GetBatchReduceNoiseType(), 2);
  EXPECT_EQ(AppProperties::GetBatchReduceNoiseStrength(), 66);
  EXPECT_TRUE(AppProperties::GetBatchSettingsTm3());
  EXPECT_FALSE(AppProperties::GetBatchAlignEnabled());
  EXPECT_FALSE(AppProperties::GetBatchAlignTripod());
  EXPECT_EQ(AppProperties::GetSaveJpegQuality(), 77);
  form = Open();
  EXPECT_EQ(W<Gtk::ComboBox>(*form, "cmbBracket").get_active_row_number(), 1);
  EXPECT_TRUE(W<Gtk::CheckButton>(*form, "chkTM3").get_active());
  EXPECT_TRUE(W<Gtk::RadioButton>(*form, "rbnAlignRotation").get_active());
  EXPECT_EQ(form->GetDeghostingStrength(), 50);
  EXPECT_EQ(W<Gtk::SpinButton>(*form, "nudJpgQuality").get_value_as_int(), 77);
  Close(form);
}

TEST_F(BatchWindow, RunsEverySetThroughTheCommandLineProgram) {
  FakeCli fake("fake-run", "mode=stream\n");
  std::string f = MakeFolderF("F");
  auto form = Open();
  form->SetProgramPath(fake.program);
  form->OpenPath(f);
  W<Gtk::ComboBox>(*form, "cmbBracket").set_active(2);
  W<Gtk::Scale>(*form, "sldDeghosting").set_value(40);
  std::vector<double> fractions;
  auto &bar = W<Gtk::ProgressBar>(*form, "prgGlobal");
  bar.property_fraction().signal_changed().connect([&] { fractions.push_back(bar.get_fraction()); });
  auto &run = W<Gtk::Button>(*form, "btnRun");

  // (That no read waits for the rest of a line is proved on the processor itself, in
  // batchprocessor_test.)
  ASSERT_TRUE(ClickWidget(run));
  ASSERT_TRUE(WaitFor([&] { return form->IsRunning(); }));
  EXPECT_FALSE(run.get_sensitive());
  Screenshot(*form, "batch-window-running");
  ASSERT_TRUE(WaitFor([&] { return !form->IsRunning(); }));
  // Nothing keeps the loop busy once the run is over: a watch left on the child's closed pipe
  // would be ready at every turn of the loop, and the loop would never find itself idle.
  EXPECT_TRUE(WaitFor([] { return !Glib::MainContext::get_default()->pending(); }))
      << "a source stays ready after the run";

  const std::string results = f + "/Results01";
  struct stat st;
  ASSERT_EQ(stat(results.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(form->GetOutputPath(), results + "/");

  auto setLog = [](const std::string &first) {
    return "Aligning the 3 photos of the set starting with " + first + " ...\n" +
           "Merging the 3 photos of the set starting with " + first + " to HDR ...\n" +
           "Processing with Dozevev Urudiruz ...\n" + "Bad file name \xc3\xa9t\xc3\xa9.jpg\n" +
           "Processing with Fusion/Natural ...\n" + "Last words\n" + "---------\n";
  };
  EXPECT_EQ(LogOf(*form), setLog("IMG_1.jpg") + setLog("IMG_4.jpg") +
                              "Batch processing finished.: \n" + results + "/\n");

  // The bar rose through k/8 (four steps a set: merge, two methods, alignment), reached 1,
  // then went back to 0.
  ASSERT_GE(fractions.size(), 3u);
  EXPECT_EQ(fractions.back(), 0.0);
  EXPECT_DOUBLE_EQ(fractions[fractions.size() - 2], 1.0);
  for (size_t i = 1; i + 1 < fractions.size(); ++i) {
    EXPECT_GE(fractions[i], fractions[i - 1]);
    EXPECT_DOUBLE_EQ(fractions[i] * 8, std::round(fractions[i] * 8)) << i;
  }

  for (int set = 1; set <= 2; ++set) {
    std::string x1, x2;
    ExpectSetRun(fake.Read(set), fake.program, set, f, results, x1, x2);
    if (HasFatalFailure())
      return;
    EXPECT_EQ(x1.rfind(Scratch() + "/tmp/vtb-", 0), 0u) << x1;
    EXPECT_EQ(read_xmp(fake.XFile(set, 0).c_str(), -1, nullptr), 1);
    EXPECT_EQ(read_xmp(fake.XFile(set, 1).c_str(), -1, nullptr), 10);
  }
  EXPECT_FALSE(fake.Read(3).present);
  EXPECT_EQ(CountVtb(), 0);
  EXPECT_TRUE(run.get_sensitive());
  Screenshot(*form, "batch-window-done");

  // Fusion only: two steps a set; the next run takes the next folder.
  W<Gtk::CheckButton>(*form, "chkTM1").set_active(false);
  W<Gtk::CheckButton>(*form, "chkRemoveGhosts").set_active(false);
  W<Gtk::CheckButton>(*form, "chkAlign").set_active(false);
  fractions.clear();
  ClickWidget(run);
  ASSERT_TRUE(WaitFor([&] { return !form->IsRunning(); }));
  EXPECT_EQ(form->GetOutputPath(), f + "/Results02/");
  Record r = fake.Read(1);
  std::vector<std::string> expected = {fake.program, "-z", "-x", r.args.at(3), "-s", "jpg", "-j",
                                       "90.000000", "-mp", std::to_string(AppProperties::GetNumberOfProcessors()), "-3", "-d", f + "/Results02/",
                                       "-q", "1", f + "/IMG_1.jpg", f + "/IMG_2.jpg",
                                       f + "/IMG_3.jpg"};
  EXPECT_EQ(r.args, expected);
  for (size_t i = 1; i + 1 < fractions.size(); ++i)
    EXPECT_DOUBLE_EQ(fractions[i] * 4, std::round(fractions[i] * 4)) << i;
  EXPECT_EQ(CountVtb(), 0);
  Close(form);
}

TEST_F(BatchWindow, PickedNamesArriveByteExactOneArgumentEach) {
  FakeCli fake("fake-names", "mode=quick\n");
  std::string s = Scratch() + "/S";
  mkdir(s.c_str(), 0755);
  const std::vector<std::string> names = {"a b.jpg", "q\"uo'te.jpg", "-x 1.jpg", "$(id).jpg",
                                          "{1}.jpg", "new\nline.jpg", "lat\xe9.jpg"};
  std::vector<std::string> paths;
  for (const std::string &n : names) {
    paths.push_back(s + "/" + n);
    std::ofstream(paths.back()) << "x";
  }
  paths.pop_back();  // six picked, one by one
  auto form = Open();
  form->SetProgramPath(fake.program);
  form->SetChosenFiles(paths);
  W<Gtk::ComboBox>(*form, "cmbBracket").set_active(2);
  ClickWidget(W<Gtk::Button>(*form, "btnRun"));
  ASSERT_TRUE(WaitFor([&] { return !form->IsRunning(); }));
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
    return a.substr(a.rfind('/') + 1) < b.substr(b.rfind('/') + 1);
  });
  for (int set = 1; set <= 2; ++set) {
    Record r = fake.Read(set);
    ASSERT_GE(r.args.size(), 3u);
    std::vector<std::string> tail(r.args.end() - 3, r.args.end());
    EXPECT_EQ(tail, std::vector<std::string>(sorted.begin() + 3 * (set - 1), sorted.begin() + 3 * set));
    EXPECT_EQ(r.args[r.args.size() - 5], "-q");
  }
  // The first name of the first set, "$(id).jpg", is shown in the log as it is.
  EXPECT_NE(LogOf(*form).find("starting with $(id).jpg to HDR"), std::string::npos) << LogOf(*form);
  EXPECT_EQ(form->GetOutputPath(), s + "/Results01/");
  Close(form);
}

TEST_F(BatchWindow, RunRefusesWhatCannotWork) {
  std::string f = MakeFolderF("refuse");
  FakeCli fake("fake-refuse", "mode=quick\n");
  auto form = Open();
  form->OpenPath(f);
  auto &run = W<Gtk::Button>(*form, "btnRun");
  struct Case {
    const char *what;
    std::function<void()> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no program beside this one", [&] { form->SetProgramPath(""); },
       Vantelo::BatchProgramPath().c_str()},
      {"no program", [&] { form->SetProgramPath(Scratch() + "/nothing/vantelo-cli"); },
       "/nothing/vantelo-cli"},
      {"too few files", [&] {
         form->SetProgramPath(fake.program);
         W<Gtk::ComboBox>(*form, "cmbBracket").set_active(8);
       }, "too few for one set of 9"},
      {"empty custom destination", [&] {
         W<Gtk::ComboBox>(*form, "cmbBracket").set_active(2);
         W<Gtk::RadioButton>(*form, "rbnDestCustom").set_active(true);
       }, "Choose the destination"},
      {"missing custom destination", [&] { form->SetCustomDestination(Scratch() + "/gone"); },
       "cannot be written into"},
  };
  for (const Case &c : cases) {
    c.setup();
    std::string seen;
    AnswerNextDialog(Gtk::RESPONSE_OK, [&](Gtk::Dialog &d) {
      if (auto *m = dynamic_cast<Gtk::MessageDialog *>(&d))
        seen = m->property_text().get_value();
    });
    ClickWidget(run);
    EXPECT_NE(seen.find(c.message), std::string::npos) << c.what << ": " << seen;
    EXPECT_FALSE(form->IsRunning()) << c.what;
    EXPECT_TRUE(run.get_sensitive()) << c.what;
  }
  EXPECT_FALSE(IsDir(f + "/Results01"));
  EXPECT_EQ(CountVtb(), 0);

  // A custom destination that is there: used as it is, nothing made under the sources.
  std::string out = Scratch() + "/out";
  mkdir(out.c_str(), 0755);
  form->SetCustomDestination(out);
  ClickWidget(run);
  ASSERT_TRUE(WaitFor([&] { return !form->IsRunning(); }));
  EXPECT_EQ(form->GetOutputPath(), out + "/");
  EXPECT_EQ(fake.Read(1).cwd, out);
  EXPECT_FALSE(IsDir(f + "/Results01"));
  Close(form);
}

TEST_F(BatchWindow, ClosingDuringARunEndsItsChild) {
  struct Case {
    const char *what;
    bool ignoreTerm;
    bool byCancel;
  };
  for (const Case &c : {Case{"Cancel", false, true}, Case{"close()", false, false},
                        Case{"close(), SIGTERM ignored", true, false}}) {
    FakeCli fake(std::string("fake-hang-") + (c.ignoreTerm ? "k" : "t") + (c.byCancel ? "c" : "x"),
                 std::string("mode=quick\nhang_set=2\n") + (c.ignoreTerm ? "ignore_term=1\n" : ""));
    std::string f = MakeFolderF(std::string("hang-") + (c.ignoreTerm ? "k" : "t") + (c.byCancel ? "c" : "x"));
    auto form = Open();
    form->SetProgramPath(fake.program);
    form->OpenPath(f);
    W<Gtk::ComboBox>(*form, "cmbBracket").set_active(1);  // three sets of two
    ClickWidget(W<Gtk::Button>(*form, "btnRun"));
    ASSERT_TRUE(WaitFor([&] { return fake.Read(2).present && form->GetProcessor() &&
                                     form->GetProcessor()->ChildPid() > 0; })) << c.what;
    Pump();
    pid_t child = form->GetProcessor()->ChildPid();
    std::weak_ptr<BatchForm> weak = form;
    if (c.byCancel) {
      ClickWidget(W<Gtk::Button>(*form, "btnCancel"));
    } else {
      form->close();
    }
    form.reset();
    EXPECT_TRUE(WaitFor([&] { return weak.expired(); })) << c.what;
    if (c.ignoreTerm) {
      // The window went without waiting for a child that outlives SIGTERM: the processor,
      // left on its own, still waits for it (until its grace period ends in SIGKILL).
      EXPECT_EQ(Vantelo::BatchProcessor::LiveCount(), 1) << c.what;
    }
    ASSERT_TRUE(WaitFor([&] { return kill(child, 0) != 0; })) << c.what;
    EXPECT_TRUE(WaitFor([] { return Vantelo::BatchProcessor::LiveCount() == 0; }));
    EXPECT_FALSE(fake.Read(3).present) << c.what;
    EXPECT_EQ(CountVtb(), 0) << c.what;
  }
}

TEST_F(BatchWindow, EachMethodButtonShowsItsSettingsWindow) {
  auto form = Open();
  const std::vector<std::pair<const char *, const char *>> buttons = {
      {"chkTM1", "btnTM1"}, {"chkTM2", "btnTM2"}, {"chkTM3", "btnTM3"},
      {"chkReviRuzavivu", "btnReviRuzavivu"}, {"chkAdjust", "btnAdjust"}};
  const std::vector<std::string> titles = {"Settings - Dozevev Urudiruz", "Settings - Vedu Veduvivodu",
                                           "Settings - Vavovave Vavidavod", "Settings - Revi Ruzavivu",
                                           "Settings - Exposure Fusion"};
  for (size_t i = 0; i < buttons.size(); ++i) {
    W<Gtk::CheckButton>(*form, buttons[i].first).set_active(true);
    ClickWidget(W<Gtk::Button>(*form, buttons[i].second));
    EXPECT_TRUE(WaitFor([&] {
      for (Gtk::Window *w : VisibleToplevels())
        if (w->get_title() == titles[i])
          return true;
      return false;
    })) << titles[i];
  }
  Close(form);
  // The settings windows went with the batch window.
  EXPECT_TRUE(WaitFor([&] {
    for (Gtk::Window *w : VisibleToplevels())
      if (w->get_title().find("Settings - ") == 0)
        return false;
    return true;
  }));
}

TEST_F(BatchWindow, FolderChoosersListTheSourcesAndSetTheDestination) {
  std::string f = MakeFolderF("chooser");
  std::string out = Scratch() + "/chooser-out";
  mkdir(out.c_str(), 0755);
  auto form = Open();
  W<Gtk::RadioButton>(*form, "rbnSelectionFolder").set_active(true);
  // The chooser opens on its folder, the user takes it.
  auto choose = [&](const std::string &folder) {
    AnswerNextDialog(Gtk::RESPONSE_OK, [folder](Gtk::Dialog &d) {
      auto *chooser = dynamic_cast<Gtk::FileChooser *>(&d);
      ASSERT_NE(chooser, nullptr);
      EXPECT_EQ(d.get_title(), "Open");
      chooser->select_filename(folder);
      WaitFor([&] { return chooser->get_filename() == folder; });
    });
  };
  choose(f);
  ClickWidget(W<Gtk::Button>(*form, "btnSelect"));
  EXPECT_EQ(Listed(*form).size(), 6u);
  EXPECT_EQ(AppProperties::GetBatchLastOpenedDir(), f);

  W<Gtk::RadioButton>(*form, "rbnDestCustom").set_active(true);
  choose(out);
  ClickWidget(W<Gtk::Button>(*form, "btnDestChoose"));
  EXPECT_EQ(W<Gtk::Entry>(*form, "txtDest").get_text(), out);

  // Cancelled: the list stays.
  AnswerNextDialog(Gtk::RESPONSE_CANCEL);
  ClickWidget(W<Gtk::Button>(*form, "btnSelect"));
  EXPECT_EQ(Listed(*form).size(), 6u);
  Close(form);
}

// The single-files choice is made in the program's Open dialog, with its image-type filters
// ("All Images" in force) and multiple selection; the files chosen there make the list, and
// their folder is remembered for the batch window.
TEST_F(BatchWindow, FileChoiceIsTheOpenDialogWithItsTypeFilters) {
  std::string f = MakeFolderF("files");
  auto form = Open();
  ASSERT_TRUE(ClickWidget(W<Gtk::RadioButton>(*form, "rbnSelectionFiles")));
  ASSERT_TRUE(WaitFor([&] { return W<Gtk::RadioButton>(*form, "rbnSelectionFiles").get_active(); }));
  bool seen = false;
  AnswerNextDialog(Gtk::RESPONSE_OK, [&](Gtk::Dialog &d) {
    auto *open = dynamic_cast<Vantelo::OpenImageForm *>(&d);
    ASSERT_NE(open, nullptr) << "the chooser is not the Open dialog";
    seen = true;
    EXPECT_EQ(d.get_title(), "Open");
    EXPECT_TRUE(open->get_select_multiple());
    EXPECT_EQ(open->get_transient_for(), form.get());
    std::vector<std::string> names, expected;
    for (const auto &filter : open->list_filters()) names.push_back(filter->get_name());
    for (const auto &def : Vantelo::OpenImageForm::Filters()) expected.push_back(def.name);
    EXPECT_EQ(names, expected);
    ASSERT_TRUE(open->get_filter());
    EXPECT_EQ(open->get_filter()->get_name(), "All Images");
    open->select_filename(f + "/IMG_5.jpg");
    WaitFor([&] { return open->get_filenames().size() == 1; });
  });
  ASSERT_TRUE(ClickWidget(W<Gtk::Button>(*form, "btnSelect")));
  ASSERT_TRUE(WaitFor([&] { return !Listed(*form).empty(); }));
  EXPECT_TRUE(seen);
  EXPECT_EQ(Listed(*form), (std::vector<std::string>{"IMG_5.jpg"}));
  EXPECT_EQ(AppProperties::GetBatchLastOpenedDir(), f + "/");
  Close(form);
}

// The window run by a program in the bin/ folder of an installed tree: it takes the
// command-line program beside it, with the tree's own layouts. The program is this test itself,
// copied there and started with the helper below.
TEST_F(BatchWindow, AProgramInAnInstalledTreeRunsTheCommandLineProgramBesideIt) {
  if (std::getenv("VL_INSTALLED_SOURCES"))
    GTEST_SKIP() << "inside the installed copy";
  const std::string root = Scratch() + "/installed", bin = root + "/bin";
  std::string log;
  ASSERT_EQ(RunTool({"cmake", "--install", VANTELO_BUILD_TREE, "--prefix", root}, &log), 0) << log;
  ASSERT_TRUE(IsDir(root + "/share/vantelo"));
  // The installed command-line program starts as the batch starts it: no library path given.
  std::string usage;
  RunTool({"env", "-i", bin + "/vantelo-cli"}, &usage);
  EXPECT_NE(usage.find("Command Line utility"), std::string::npos) << usage;
  // Then it makes way for the stand-in.
  ASSERT_EQ(unlink((bin + "/vantelo-cli").c_str()), 0);
  const std::string rec = root + "/rec";
  mkdir(rec.c_str(), 0755);
  const std::string program = fake_cli::Install(bin, rec, "mode=stream\n");
  chmod(program.c_str(), 0755);
  const std::string driver = bin + "/batch-window-driver";
  {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::ofstream(driver, std::ios::binary) << self.rdbuf();
  }
  chmod(driver.c_str(), 0755);
  const std::string f = MakeFolderF("installed-F");

  setenv("VL_INSTALLED_SOURCES", f.c_str(), 1);
  std::string out;
  const int status = RunTool({driver, "--gtest_filter=BatchWindow.InstalledTreeHelper"}, &out);
  unsetenv("VL_INSTALLED_SOURCES");
  ASSERT_EQ(status, 0) << out;
  ASSERT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;

  const std::string results = f + "/Results01";
  for (int set = 1; set <= 2; ++set) {
    std::string x1, x2;
    ExpectSetRun(fake_cli::Read(rec, set), program, set, f, results, x1, x2);
    if (HasFatalFailure())
      return;
    // The settings files lived in the run's private folder, gone now.
    EXPECT_NE(x1.find("/vtb-"), std::string::npos) << x1;
    EXPECT_NE(access(x1.c_str(), F_OK), 0) << x1;
    auto xfile = [&](int i) {
      return rec + "/set" + std::to_string(set) + "-x" + std::to_string(i) + ".xmp";
    };
    EXPECT_EQ(read_xmp(xfile(0).c_str(), -1, nullptr), 1);
    EXPECT_EQ(read_xmp(xfile(1).c_str(), -1, nullptr), 10);
  }
  EXPECT_FALSE(fake_cli::Read(rec, 3).present);
}

TEST_F(BatchWindow, InstalledTreeHelper) {
  const char *sources = std::getenv("VL_INSTALLED_SOURCES");
  if (!sources)
    GTEST_SKIP() << "run by AProgramInAnInstalledTreeRunsTheCommandLineProgramBesideIt";
  auto form = Open();  // no program path given: the one beside this program
  form->OpenPath(sources);
  W<Gtk::ComboBox>(*form, "cmbBracket").set_active(2);
  W<Gtk::Scale>(*form, "sldDeghosting").set_value(40);
  ClickWidget(W<Gtk::Button>(*form, "btnRun"));
  ASSERT_TRUE(WaitFor([&] { return !form->IsRunning(); }));
  EXPECT_NE(LogOf(*form).find("Batch processing finished."), std::string::npos) << LogOf(*form);
  EXPECT_EQ(CountVtb(), 0);
  EXPECT_TRUE(W<Gtk::Button>(*form, "btnRun").get_sensitive());
  Screenshot(*form, "batch-window-installed");
  Close(form);
}

#ifdef REAL_CLI
namespace {

// Everything under folder (names relative to it), hidden ones included.
std::vector<std::string> Entries(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files a process has open, by path.
std::vector<std::string> OpenFiles(pid_t pid) {
  std::vector<std::string> paths;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string &fd : Entries(fdDir)) {
    char buf[4096];
    ssize_t n = readlink((fdDir + "/" + fd).c_str(), buf, sizeof buf - 1);
    if (n > 0 && buf[0] == '/')
      paths.emplace_back(buf, static_cast<size_t>(n));
  }
  return paths;
}

// The files a process has open for writing (alone or with reading), by path.
std::set<std::string> OpenForWriting(pid_t pid) {
  std::set<std::string> paths;
  const std::string proc = "/proc/" + std::to_string(pid);
  for (const std::string &fd : Entries(proc + "/fd")) {
    std::ifstream info(proc + "/fdinfo/" + fd);
    std::string key;
    unsigned long flags = 0;
    bool known = false;
    while (info >> key) {
      if (key == "flags:") {
        known = static_cast<bool>(info >> std::oct >> flags);
        break;
      }
    }
    if (!known || (flags & O_ACCMODE) == O_RDONLY) continue;
    char buf[4096];
    const ssize_t n = readlink((proc + "/fd/" + fd).c_str(), buf, sizeof buf - 1);
    if (n > 0 && buf[0] == '/') paths.emplace(buf, static_cast<size_t>(n));
  }
  return paths;
}

// Names of the program's scratch files in the standard temporary folder, made since t0.
std::vector<std::string> ScratchNamesSince(time_t t0) {
  std::vector<std::string> found;
  for (const std::string &n : Entries("/tmp")) {
    bool scratchLike = false;
    for (const char *prefix : {"tm1", "ad10", "cl1", "cl2", "vantelo-meta-"})
      scratchLike |= n.rfind(prefix, 0) == 0;
    struct stat st;
    if (scratchLike && lstat(("/tmp/" + n).c_str(), &st) == 0 && st.st_uid == getuid() &&
        st.st_mtime >= t0)
      found.push_back(n);
  }
  return found;
}

}  // namespace

// Cancel while the real program merges three 24-megapixel photos: the window goes at once, the
// program ends by the signal, and what it leaves is whole results only: no scratch file, no
// result cut short, no writer's temporary file. Slow: run on its own (label "slow").
TEST_F(BatchWindow, CancelInARealMergeLeavesOnlyWholeResults) {
  if (!std::getenv("VANTELO_SLOW_TESTS"))
    GTEST_SKIP() << "a slow test: runs as gui_batchform_slow_xtest";
  const std::string tool = vantelo_test::DataPath("../tools/make-bench-set");
  const char *src = "hdr/polyhaven/st_fagans_interior_1k.hdr";
  if (!vantelo_test::HaveData(src) || access(tool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "no rendering tool or HDR image";
  // A small rendered bracket with its exposure times, brought to 6000x4000 (rendering the full
  // size takes many times longer and changes nothing here).
  const std::string small = Scratch() + "/render24", f = Scratch() + "/F24";
  mkdir(f.c_str(), 0755);
  ASSERT_EQ(RunTool({tool, vantelo_test::DataPath(src), small, "480x320"}), 0);
  std::vector<Glib::Pid> scalers;
  for (const char *ev : {"exp01_ev-2", "exp02_ev+0", "exp03_ev+2"}) {
    Glib::Pid pid;
    const std::vector<std::string> argv = {"convert", small + "/" + ev + ".jpg", "-sample",
                                           "6000x4000!", "-quality", "90", f + "/" + ev + ".jpg"};
    Glib::spawn_async("", argv, Glib::SPAWN_SEARCH_PATH | Glib::SPAWN_DO_NOT_REAP_CHILD, Glib::SlotSpawnChildSetup(), &pid);
    scalers.push_back(pid);
  }
  for (Glib::Pid pid : scalers) {
    int status = 0;
    waitpid(pid, &status, 0);
    Glib::spawn_close_pid(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  AppProperties::SetBatchRemoveGhosts(false);
  AppProperties::SetBatchAlignEnabled(false);

  struct Case {
    const char *what;
    // When to press Cancel: the program's open files and the results folder's entries.
    std::function<bool(const std::vector<std::string> &, const std::vector<std::string> &)> when;
  };
  auto hasPart = [](const std::vector<std::string> &names) {
    for (const std::string &n : names)
      if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 5, 5, ".part") == 0)
        return true;
    return false;
  };
  const std::vector<Case> cases = {
      {"while it writes the merged HDR file",
       [](const std::vector<std::string> &open, const std::vector<std::string> &) {
         for (const std::string &p : open)
           if (p.size() > 4 && p.compare(p.size() - 4, 4, ".hdr") == 0)
             return true;
         return false;
       }},
      {"while a fused JPEG is written beside its final name",
       [&](const std::vector<std::string> &, const std::vector<std::string> &names) {
         return hasPart(names);
       }},
  };
  int run = 0;
  for (const Case &c : cases) {
    ++run;
    const time_t t0 = time(nullptr);
    auto form = Open();
    form->SetProgramPath(REAL_CLI);
    form->OpenPath(f);
    W<Gtk::ComboBox>(*form, "cmbBracket").set_active(2);
    ClickWidget(W<Gtk::Button>(*form, "btnRun"));
    const std::string results = f + "/Results0" + std::to_string(run);
    ASSERT_EQ(form->GetOutputPath(), results + "/");
    // Watch the program closely: every file it opens outside its sources and settings, in the
    // folders where it makes files or open for writing elsewhere (what it only reads elsewhere,
    // the system's processor list say, is not its own).
    const char *tmpdir = getenv("TMPDIR");
    const std::string temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
    auto where = [&](const std::string &path) {
      for (const std::string &folder : {results, temp, std::string("/tmp")})
        if (path == folder || path.rfind(folder + "/", 0) == 0) return true;
      return false;
    };
    std::set<std::string> seen;
    pid_t child = 0;
    bool hit = false;
    ASSERT_TRUE(WaitFor(
        [&] {
          auto p = form->GetProcessor();
          if (!p)
            return true;  // over before the moment came
          child = p->ChildPid();
          if (child <= 0)
            return false;
          std::vector<std::string> open = OpenFiles(child);
          const std::set<std::string> writing = OpenForWriting(child);
          for (const std::string &path : open)
            if (path.rfind(f + "/exp", 0) != 0 && path.rfind("/dev/", 0) != 0 &&
                path.find("/vtb-") == std::string::npos && path.rfind("/proc/", 0) != 0 &&
                path.find(".so") == std::string::npos && (where(path) || writing.count(path) > 0))
              seen.insert(path);
          hit = c.when(open, Entries(results));
          return hit;
        }))
        << c.what;
    ASSERT_TRUE(hit) << c.what << ": the run ended first";
    std::weak_ptr<BatchForm> weak = form;
    ClickWidget(W<Gtk::Button>(*form, "btnCancel"));
    form.reset();
    EXPECT_TRUE(WaitFor([&] { return weak.expired(); })) << c.what;
    ASSERT_TRUE(WaitFor([] { return Vantelo::BatchProcessor::LiveCount() == 0; })) << c.what;
    EXPECT_NE(kill(child, 0), 0) << c.what;  // ended and reaped

    // Left: whole results only, each read to its end by an outside reader.
    for (const std::string &n : Entries(results)) {
      EXPECT_NE(n[0], '.') << c.what << ": " << n;
      const std::string path = results + "/" + n;
      std::string size;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".jpg") == 0) {
        EXPECT_EQ(RunTool({"djpeg", "-outfile", "/dev/null", path}), 0) << c.what << ": " << n;
      } else {
        EXPECT_EQ(RunTool({"identify", "-regard-warnings", "-format", "%wx%h", path}, &size), 0)
            << c.what << ": " << n;
        EXPECT_EQ(size, "6000x4000") << c.what << ": " << n;
      }
    }
    if (run == 2) {  // the merged file was whole before the fusion began
      bool hdr = false;
      for (const std::string &n : Entries(results))
        hdr |= n.size() > 4 && n.compare(n.size() - 4, 4, ".hdr") == 0;
      EXPECT_TRUE(hdr) << c.what;
    }
    // No scratch file: neither one seen open nor one of the program's names made meanwhile.
    // The program holds the results folder and the temporary folder open to make its names
    // in them; those folders stay. The command line makes its scratch names in /tmp whatever
    // TMPDIR says, so it may hold either folder open.
    for (const std::string &p : seen) {
      if (p == results || p == temp || p == "/tmp") continue;
      bool whole = p.rfind(results + "/", 0) == 0 && p.find("/.") == std::string::npos;
      if (!whole) {
        EXPECT_NE(access(p.c_str(), F_OK), 0) << c.what << ": " << p;
      }
    }
    // (Other programs' scratch files come and go meanwhile: a leftover is one that stays.)
    const std::vector<std::string> first = ScratchNamesSince(t0);
    std::vector<std::string> stayed;
    WaitFor([&] {
      const std::vector<std::string> later = ScratchNamesSince(t0);
      stayed.clear();
      std::set_intersection(first.begin(), first.end(), later.begin(), later.end(),
                            std::back_inserter(stayed));
      return stayed.empty();
    });
    EXPECT_EQ(stayed, std::vector<std::string>{}) << c.what;
    EXPECT_EQ(CountVtb(), 0) << c.what;
  }
}
#endif
