// The image window on a real X server, built from its installed layout: the empty main window,
// the fitted sizes of large and small photos, photos turned upright, failures reported over a
// window that stays usable, the close sequence (windows are hidden, never destroyed), and drops
// (parsed names, what one or several files do, a real drag that never asks its source to
// delete).
#include "Vantelo/displayableimageform.h"
#include "Vantelo/load_bracketed_dialog.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/GladeUtils.h"
#include "VanteloMisc/appproperties.h"

#include <giomm/settingsschemasource.h>
#include <glibmm/convert.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/menu.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/messagedialog.h>

#include <gtk/gtk.h>

#include <memory>

#include "VanteloControls/tests/viewfixtures.h"
#include "dng_fixture.h"

using namespace vantelo_test::gui;
using namespace view_test;
using Vantelo::DisplayableImageForm;
using VanteloImaging::PhotoImage;

namespace {

Scratch &Files() {
  static Scratch scratch;
  return scratch;
}

class SettingsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
  }
};
const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// A second handle on the settings store, for keys the program only reads.
Glib::RefPtr<Gio::Settings> OutsideSettings() {
  auto source = Gio::SettingsSchemaSource::create(std::string(VANTELO_BUILD_DATA_DIR) + "schemas", true);
  return Glib::wrap(g_settings_new_full(source->lookup("apps.vantelo", false)->gobj(), nullptr, nullptr));
}

// A widget of the window by its layout id (the toolkit keeps the id as the buildable name),
// searching containers and submenus.
Gtk::Widget *FindById(Gtk::Widget *w, const std::string &id) {
  if (!w)
    return nullptr;
  const char *name = gtk_buildable_get_name(GTK_BUILDABLE(w->gobj()));
  if (name && id == name)
    return w;
  if (auto *item = dynamic_cast<Gtk::MenuItem *>(w))
    if (auto *found = FindById(item->get_submenu(), id))
      return found;
  if (auto *container = dynamic_cast<Gtk::Container *>(w))
    for (Gtk::Widget *child : container->get_children())
      if (auto *found = FindById(child, id))
        return found;
  return nullptr;
}

class ImageWindow : public ::testing::Test {
protected:
  void SetUp() override {
    DisplayableImageForm::OpenedImagesCount = 0;
    DisplayableImageForm::MainForm = nullptr;
    VanteloMisc::AppProperties::SetLoadPhotosX(-1);
    VanteloMisc::AppProperties::SetLoadPhotosY(-1);
  }
  void TearDown() override {
    for (auto &w : windows)
      w->hide();
    Pump();
    windows.clear();
  }

  DisplayableImageForm *NewWindow() {
    DisplayableImageForm *w = nullptr;
    VanteloUtils::get_widget_derived("displayable-image-dialog", w);
    EXPECT_TRUE(w);
    windows.emplace_back(w);
    return w;
  }

  // Shown and drawn at its own size.
  static void ShowAndSettle(DisplayableImageForm *w) {
    ShowAndWaitDrawn(*w);
  }

  // Opens a file as the photo controller does: the counter rises whatever the outcome.
  // A RAW file's conversion dialog is answered OK.
  static bool Open(DisplayableImageForm *w, const std::string &path) {
    sigc::connection raw;
    if (VanteloImaging::PhotoImage::GetProbableFileFormat(path) == VanteloImaging::Raw)
      raw = AnswerNextDialog(1);
    const bool ok = w->OpenImage(path);
    raw.disconnect();
    ++DisplayableImageForm::OpenedImagesCount;
    return ok;
  }

  static Gtk::Widget *Item(DisplayableImageForm *w, const char *id) { return FindById(w, id); }

  static void ExpectEmpty(DisplayableImageForm *w) {
    EXPECT_EQ(w->get_title(), "Vantelo for Linux");
    EXPECT_TRUE(w->get_resizable());
    EXPECT_FALSE(w->GetImageControl());
    ASSERT_TRUE(Item(w, "mnuToneMapping"));
    EXPECT_FALSE(Item(w, "mnuToneMapping")->get_sensitive());
    ASSERT_TRUE(Item(w, "instructions-box"));
    EXPECT_TRUE(Item(w, "instructions-box")->get_visible());
  }

  // The whole window lies on the 1920 x 1080 screen (no panels without a window manager).
  static void ExpectOnScreen(DisplayableImageForm *w) {
    int x = -1, y = -1;
    w->get_window()->get_root_origin(x, y);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + w->get_allocated_width(), 1920) << x;
    EXPECT_LE(y + w->get_allocated_height(), 1080) << y;
  }

  static std::pair<int, int> AreaSize(DisplayableImageForm *w) {
    auto *area = w->GetImageControl() ? w->GetImageControl()->GetDrawingArea() : nullptr;
    return area ? std::make_pair(area->get_allocated_width(), area->get_allocated_height())
                : std::make_pair(0, 0);
  }

  std::vector<std::unique_ptr<DisplayableImageForm>> windows;
};

std::string SolidTiff(const std::string &name, int w, int h, const char *colour) {
  const std::string file = Files().Path(name);
  RunTool({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), std::string("xc:") + colour,
           "-depth", "8", "-compress", "none", "-type", "TrueColor", file});
  return file;
}

}  // namespace

// The empty main window: title, 400 x 300, instructions, Browse, Tone Mapping insensitive.
TEST_F(ImageWindow, EmptyMainWindow) {
  auto *w = NewWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(DisplayableImageForm::MainForm, w);
  ShowAndSettle(w);
  ExpectEmpty(w);
  EXPECT_EQ(w->get_allocated_width(), 400);
  EXPECT_EQ(w->get_allocated_height(), 300);
  ASSERT_TRUE(Item(w, "btnBrowse"));
  EXPECT_TRUE(Item(w, "btnBrowse")->get_visible());
  EXPECT_TRUE(Item(w, "btnBrowse")->is_sensitive()) << "the instructions send the user to Browse";
  EXPECT_TRUE(Item(w, "mnuLoadBracketed")->is_sensitive());
  Screenshot(*w, "empty-main-window");

  // A second window while photos are open is not the main window.
  DisplayableImageForm::OpenedImagesCount = 1;
  auto *second = NewWindow();
  EXPECT_EQ(DisplayableImageForm::MainForm, w);
  EXPECT_NE(second, w);
}

// Browse and File > Load Bracketed Photos... open the merge's list of photos, clicked as a user
// does, in the empty main window and in a window that shows a photo; cancelling it opens and
// counts nothing.
TEST_F(ImageWindow, BrowseAndLoadBracketedOpenTheListInEveryWindow) {
  auto *w = NewWindow();
  ShowAndSettle(w);
  auto listOpened = [&](const std::function<bool()> &click, const std::string &shot) {
    bool seen = false;
    AnswerNextDialog(Gtk::RESPONSE_CANCEL, [&](Gtk::Dialog &d) {
      auto *list = dynamic_cast<Vantelo::LoadBracketedDialog *>(&d);
      if (!list)
        return;
      seen = true;
      WaitFor([&] { return list->get_mapped(); });
      EXPECT_EQ(list->get_transient_for(), w) << shot;
      Screenshot(*list, shot);
    });
    EXPECT_TRUE(click()) << shot;
    EXPECT_TRUE(seen) << shot;
    EXPECT_FALSE(w->GetRunningMerge()) << shot;
  };
  const int before = DisplayableImageForm::OpenedImagesCount;
  auto *browse = Item(w, "btnBrowse");
  auto *load = dynamic_cast<Gtk::MenuItem *>(Item(w, "mnuLoadBracketed"));
  ASSERT_TRUE(browse && load);
  listOpened([&] { return ClickWidget(*browse); }, "load-bracketed-from-browse");
  listOpened([&] { return ClickMenuItem(*load); }, "load-bracketed-from-empty-window-menu");
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, before);
  ExpectEmpty(w);

  ASSERT_TRUE(Open(w, SolidTiff("shown.tif", 320, 200, "orange")));
  ShowAndSettle(w);
  EXPECT_FALSE(browse->get_mapped()) << "Browse belongs to the empty window";
  listOpened([&] { return ClickMenuItem(*load); }, "load-bracketed-from-photo-window-menu");
  EXPECT_EQ(w->get_title(), "shown.tif");
}

// 6000 x 4000 on a 1920 x 1080 work area fills 1280 x 853 at zoom 0.2133; the window is no
// longer resizable, carries the file name and offers Tone Mapping, which asks through the signal.
TEST_F(ImageWindow, LargeLandscapeFitsTwoThirdsOfTheWidth) {
  auto *w = NewWindow();
  auto photo = std::make_shared<PhotoImage>(6000, 4000, 3, 8, VanteloImaging::Tiff);
  photo->SetImageBuffer(std::make_shared<std::vector<uint8_t>>(size_t(18000) * 4000, 90));
  photo->SetFileName("/some/folder/wide photo.tif");
  w->SetPhoto(photo, true);
  ShowAndSettle(w);
  EXPECT_EQ(AreaSize(w), std::make_pair(1280, 853));
  EXPECT_NEAR(w->GetZoomFactor(), 1280.0f / 6000.0f, 1e-6);
  EXPECT_EQ(w->get_title(), "wide photo.tif");
  ExpectOnScreen(w);
  EXPECT_FALSE(w->get_resizable());
  EXPECT_FALSE(Item(w, "instructions-box")->get_visible());
  auto *tm = dynamic_cast<Gtk::MenuItem *>(Item(w, "mnuToneMapping"));
  ASSERT_TRUE(tm);
  EXPECT_TRUE(tm->get_sensitive());
  int asked = 0;
  w->signal_tonemapping_requested.connect([&] { ++asked; });
  EXPECT_TRUE(ClickMenuItem(*tm));
  EXPECT_EQ(asked, 1);
  Screenshot(*w, "6000x4000");
}

// A JPEG stored 4000 x 3000 with orientation 6 shows upright, 3000 x 4000 fitted to 540 x 720,
// its pixels those of djpeg turned a quarter clockwise.
TEST_F(ImageWindow, PortraitJpegIsTurnedUprightAndFittedByHeight) {
  const std::string file = Files().Path("portrait.jpg");
  ASSERT_EQ(RunTool({"convert", "-size", "4000x3000", "gradient:navy-orange", "-fill", "white",
                     "-draw", "rectangle 0,0 599,399", "-quality", "90", file}), 0);
  ASSERT_EQ(RunTool({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", file}), 0);
  auto *w = NewWindow();
  ShowAndSettle(w);
  ASSERT_TRUE(Open(w, file));
  WaitDrawn(*w);
  auto photo = w->GetPhoto();
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->GetWidth(), 3000u);
  EXPECT_EQ(photo->GetHeight(), 4000u);
  EXPECT_EQ(AreaSize(w), std::make_pair(540, 720));
  EXPECT_EQ(w->get_title(), "portrait.jpg");
  ExpectOnScreen(w);

  Rgb8 stored;
  ASSERT_TRUE(Djpeg(file, &stored));
  ASSERT_EQ(stored.w, 4000);
  auto pixbuf = w->GetImageControl()->GetPixBuf();
  EXPECT_TRUE(SameRgb(FromPixbuf(pixbuf, 3000, 4000), TurnClockwise(stored)));
  Screenshot(*w, "portrait-upright");
}

// 1200 x 1000 is too tall for two thirds of the height, so the longer side would enlarge it to
// 1280 x 1066: with the menu bar beyond the 1080 work area. The zoom is lowered until the whole
// window fits.
TEST_F(ImageWindow, WindowAlwaysFitsTheWorkArea) {
  const std::string file = SolidTiff("tall.tif", 1200, 1000, "gray60");
  auto *w = NewWindow();
  ShowAndSettle(w);
  ASSERT_TRUE(Open(w, file));
  WaitDrawn(*w);
  const auto area = AreaSize(w);
  EXPECT_LE(w->get_allocated_height(), 1080);
  EXPECT_LE(w->get_allocated_width(), 1920);
  EXPECT_GT(area.second, 1000);  // still enlarged as far as the work area allows
  EXPECT_LT(w->GetZoomFactor(), 1280.0f / 1200.0f);
  EXPECT_EQ(area.first, static_cast<int>(1200 * w->GetZoomFactor()));
  EXPECT_EQ(area.second, static_cast<int>(1000 * w->GetZoomFactor()));
  ExpectOnScreen(w);
  Screenshot(*w, "1200x1000");
}

// A photo smaller than the empty window's 400 x 300 is shown at zoom 1, and nothing of it is
// smeared over the rest of the drawing area.
TEST_F(ImageWindow, SmallPhotoAtZoomOne) {
  const std::string file = SolidTiff("small.tif", 100, 50, "red");
  auto *w = NewWindow();
  ShowAndSettle(w);
  ASSERT_TRUE(Open(w, file));
  WaitDrawn(*w);
  EXPECT_FLOAT_EQ(w->GetZoomFactor(), 1.0f);
  auto *area = w->GetImageControl()->GetDrawingArea();
  ASSERT_GE(area->get_allocated_width(), 300);
  auto grabbed = Grab(*area);
  ASSERT_TRUE(grabbed);
  const Rgb8 shown = FromPixbuf(grabbed, 300, 100);
  EXPECT_EQ(shown.at(50, 25)[0], 255);
  EXPECT_EQ(shown.at(50, 25)[1], 0);
  EXPECT_FALSE(shown.at(250, 25)[0] == 255 && shown.at(250, 25)[1] == 0);
  EXPECT_FALSE(shown.at(50, 80)[0] == 255 && shown.at(50, 80)[1] == 0);
}

// Radiance and RAW photos are laid out too: the Radiance photo rendered at its mean, the RAW
// photo converted in red-first order (its red patch shows red, its blue patch blue).
TEST_F(ImageWindow, RadianceAndRawPhotosAreLaidOut) {
  const std::string dng = Files().Path("patches.dng");
  const auto bytes = dng_fixture::MakeDng({});
  ASSERT_TRUE(WriteFile(dng, std::string(bytes.begin(), bytes.end())));
  auto *w = NewWindow();
  ShowAndSettle(w);
  ASSERT_TRUE(Open(w, dng));
  auto pixbuf = w->GetImageControl()->GetPixBuf();
  ASSERT_TRUE(pixbuf);
  const Rgb8 shown = FromPixbuf(pixbuf, pixbuf->get_width(), pixbuf->get_height());
  const uint8_t *red = shown.at(shown.w * 3 / 4, shown.h / 4);
  const uint8_t *blue = shown.at(shown.w * 3 / 4, shown.h * 3 / 4);
  EXPECT_GT(red[0], red[2] + 40);
  EXPECT_GT(blue[2], blue[0] + 40);
  EXPECT_EQ(w->get_title(), "patches.dng");

  const std::string hdr = "hdr/polyhaven/venice_sunset_1k.hdr";
  if (vantelo_test::HaveData(hdr)) {
    auto *second = NewWindow();
    ShowAndSettle(second);
    ASSERT_TRUE(Open(second, vantelo_test::DataPath(hdr)));
    WaitDrawn(*second);
    ASSERT_TRUE(second->GetImageControl()->GetPixBuf());
    EXPECT_EQ(AreaSize(second), std::make_pair(1024, 512));
    EXPECT_EQ(second->get_title(), "venice_sunset_1k.hdr");
    Screenshot(*second, "radiance");
  }
}

// The exposure items: sensitive only while a 32-bit photo is shown. Chosen from the Process
// menu with the pointer, Exposure Up doubles the displayed values (clamped at 255) and
// Exposure Down halves them again.
TEST_F(ImageWindow, ExposureItemsStepTheDisplayOfHdrPhotos) {
  const std::string source = "hdr/polyhaven/venice_sunset_1k.hdr";
  VANTELO_REQUIRE_DATA(source);
  const std::string hdr = Files().Path("exposure.hdr");
  ASSERT_EQ(RunTool({"convert", vantelo_test::DataPath(source), "-crop", "320x160+350+200", "+repage", hdr}), 0);

  auto *ldr = NewWindow();
  ShowAndSettle(ldr);
  auto sensitive = [](DisplayableImageForm *w, const char *id) {
    Gtk::Widget *item = Item(w, id);
    EXPECT_TRUE(item) << id;
    return item && item->get_sensitive();
  };
  for (const char *id : {"mnuExposureUp", "mnuExposureDown"})
    EXPECT_FALSE(sensitive(ldr, id)) << "empty window, " << id;
  ASSERT_TRUE(Open(ldr, SolidTiff("exposure.tif", 64, 48, "gray40")));
  for (const char *id : {"mnuExposureUp", "mnuExposureDown"})
    EXPECT_FALSE(sensitive(ldr, id)) << "8-bit photo, " << id;

  auto *w = NewWindow();
  ShowAndSettle(w);
  ASSERT_TRUE(Open(w, hdr));
  for (const char *id : {"mnuExposureUp", "mnuExposureDown"})
    EXPECT_TRUE(sensitive(w, id)) << "32-bit photo, " << id;

  // Opens the Process menu and clicks the item, as a user does; returns the new picture.
  auto choose = [&](const char *id) {
    auto before = w->GetImageControl()->GetPixBuf();
    Gtk::Widget *menu = Item(w, "mnuProcess"), *item = Item(w, id);
    EXPECT_TRUE(menu && item);
    if (!menu || !item)
      return before;
    EXPECT_TRUE(ClickWidget(*menu));
    EXPECT_TRUE(WaitFor([&] { return item->get_mapped(); })) << id << " not shown";
    EXPECT_TRUE(ClickWidget(*item));
    EXPECT_TRUE(WaitFor([&] { return w->GetImageControl()->GetPixBuf() != before; })) << id << " changed nothing";
    Pump();
    return w->GetImageControl()->GetPixBuf();
  };
  const auto pix0 = w->GetImageControl()->GetPixBuf();
  ASSERT_TRUE(pix0);
  const Rgb8 normal = FromPixbuf(pix0, 320, 160);
  const Rgb8 brighter = FromPixbuf(choose("mnuExposureUp"), 320, 160);
  EXPECT_FLOAT_EQ(w->GetImageControl()->GetExposureLevel(), 0.5f);
  int stepped = 0, changed = 0;
  for (size_t i = 0; i < normal.px.size(); ++i) {
    const int a = normal.px[i], b = brighter.px[i];
    stepped += a >= 128 ? b == 255 : std::abs(b - 2 * a) <= 1;
    changed += a != b;
  }
  EXPECT_EQ(stepped, static_cast<int>(normal.px.size()));
  EXPECT_GT(changed, static_cast<int>(normal.px.size()) / 2);

  const Rgb8 back = FromPixbuf(choose("mnuExposureDown"), 320, 160);
  EXPECT_FLOAT_EQ(w->GetImageControl()->GetExposureLevel(), 1.0f);
  int same = 0;
  for (size_t i = 0; i < normal.px.size(); ++i)
    same += std::abs(int(back.px[i]) - int(normal.px[i])) <= 1;
  EXPECT_EQ(same, static_cast<int>(normal.px.size()));
}

// Files that cannot be shown are named in a message over the window; the window stays empty
// and opens the next good photo.
TEST_F(ImageWindow, FailuresAreReportedAndTheWindowStaysUsable) {
  std::vector<std::string> bad;
  if (vantelo_test::HaveData("tiff/pillow/tiff_16bit_RGB.tiff"))
    bad.push_back(vantelo_test::DataPath("tiff/pillow/tiff_16bit_RGB.tiff"));
  // RAW files that cannot be converted are refused by the RAW library; the program's tests
  // open them through the RAW options dialog.
  const std::string text = Files().Path("text/x.jpg"), fifo = Files().Path("fifo/x.jpg");
  const std::string folder = Files().Path("folder/x.jpg"), huge = Files().Path("huge.jpg");
  RunTool({"mkdir", "-p", Files().Path("text"), Files().Path("fifo"), folder});
  ASSERT_TRUE(WriteFile(text, "Hello, this is text.\n"));
  ASSERT_EQ(RunTool({"mkfifo", fifo}), 0);
  // A real JPEG whose frame header claims 60000 x 60000.
  ASSERT_EQ(RunTool({"convert", "-size", "16x16", "xc:gray", huge}), 0);
  std::string bytes = ReadFile(huge);
  const size_t sof = bytes.find("\xff\xc0");
  ASSERT_NE(sof, std::string::npos);
  bytes[sof + 5] = bytes[sof + 7] = static_cast<char>(0xea);
  bytes[sof + 6] = bytes[sof + 8] = static_cast<char>(0x60);
  ASSERT_TRUE(WriteFile(huge, bytes));
  bad.insert(bad.end(), {text, fifo, folder, huge});

  auto *w = NewWindow();
  ShowAndSettle(w);
  for (const std::string &file : bad) {
    SCOPED_TRACE(file);
    std::string primary, secondary;
    auto answer = [&](Gtk::Dialog &d) {
      if (auto *m = dynamic_cast<Gtk::MessageDialog *>(&d)) {
        primary = m->property_text().get_value();
        secondary = m->property_secondary_text().get_value();
      }
    };
    AnswerNextDialog(Gtk::RESPONSE_OK, answer);
    EXPECT_FALSE(w->OpenImage(file));
    EXPECT_NE(primary.find(file), std::string::npos) << primary;
    EXPECT_FALSE(secondary.empty());
    ExpectEmpty(w);
  }
  EXPECT_TRUE(w->OpenImage(SolidTiff("after.tif", 64, 48, "blue")));
  EXPECT_EQ(w->get_title(), "after.tif");
}

// Three photos: Close hides one, the window manager's close hides another (never destroyed),
// the last returns to the empty main window, and closing that one ends the program's loop.
TEST_F(ImageWindow, CloseSequence) {
  const std::string file = SolidTiff("close.tif", 640, 480, "green");
  auto *first = NewWindow();
  ShowAndSettle(first);
  ASSERT_TRUE(Open(first, file));
  auto *second = NewWindow();
  ShowAndSettle(second);
  ASSERT_TRUE(Open(second, file));
  auto *third = NewWindow();
  ShowAndSettle(third);
  ASSERT_TRUE(Open(third, file));
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 3);
  EXPECT_EQ(DisplayableImageForm::MainForm, first);

  auto *close = dynamic_cast<Gtk::MenuItem *>(Item(first, "mnuClose"));
  ASSERT_TRUE(close);
  ASSERT_TRUE(ClickMenuItem(*close));
  EXPECT_FALSE(first->get_visible());
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 2);
  EXPECT_NE(VanteloMisc::AppProperties::GetLoadPhotosX(), -1);  // the position is kept on hide

  GObject *kept = G_OBJECT(second->gobj());
  g_object_add_weak_pointer(kept, reinterpret_cast<gpointer *>(&kept));
  second->close();  // as a window manager asks
  Pump();
  ASSERT_TRUE(kept) << "the window was destroyed";
  g_object_remove_weak_pointer(kept, reinterpret_cast<gpointer *>(&kept));
  EXPECT_FALSE(second->get_visible());
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 1);

  third->Close();
  WaitDrawn(*third);
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, 0);
  EXPECT_TRUE(third->get_visible());
  EXPECT_EQ(DisplayableImageForm::MainForm, third);
  ExpectEmpty(third);
  EXPECT_EQ(third->get_allocated_width(), 400);
  EXPECT_EQ(third->get_allocated_height(), 300);

  third->close();
  Pump();
  EXPECT_EQ(DisplayableImageForm::OpenedImagesCount, -1);
  EXPECT_FALSE(third->get_visible());
}

// Mouse events of a set photo reach the window's relays once, however often it is re-initialised.
TEST_F(ImageWindow, MouseEventsAreRelayedOnce) {
  auto photo = std::make_shared<PhotoImage>(500, 400, 3, 8, VanteloImaging::Tiff);
  photo->SetImageBuffer(std::make_shared<std::vector<uint8_t>>(size_t(1500) * 400, 128));
  auto *w = NewWindow();
  w->SetPhoto(photo, false);
  w->SetPhoto(photo, false);
  w->InitForm(false);
  ShowAndSettle(w);
  int down = 0, up = 0;
  w->signal_mouse_down.connect([&](GdkEventButton *) { ++down; });
  w->signal_mouse_up.connect([&](GdkEventButton *) { ++up; });
  ASSERT_TRUE(ClickAway(*w->GetImageControl()->GetDrawingArea()));
  EXPECT_TRUE(WaitFor([&] { return down >= 1 && up >= 1; }));
  EXPECT_EQ(down, 1);
  EXPECT_EQ(up, 1);
}

// Names of a dropped URI list: only file:/// entries, decoded whole (blanks, line feeds,
// leading dashes), line ends of the list removed; a malformed entry drops the whole list.
TEST(ImageWindowDrops, ParsedNames) {
  struct Case {
    std::string list;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"file:///tmp/a.jpg\r\n", {"/tmp/a.jpg"}},
      {"file:///tmp/with%20blank.jpg\r\nfile:///tmp/-dash.jpg\r\n",
       {"/tmp/with blank.jpg", "/tmp/-dash.jpg"}},
      {"file:///tmp/new%0Aline.jpg\r\nfile:///tmp/ends%0D%0A\r\n", {"/tmp/new\nline.jpg", "/tmp/ends\r\n"}},
      {"# comment\r\nhttp://host/x.jpg\r\nfile://host/y.jpg\r\nfile:///z.jpg", {"/z.jpg"}},
      {"file:///tmp/ok.jpg\r\nfile:///tmp/%zz.jpg\r\n", {}},
      {"", {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(DisplayableImageForm::ParseDroppedUris(c.list), c.names) << c.list;
}

// One photo opens; a file of unknown kind does nothing; several photos go to the merge's list
// when a bypass setting says so.
TEST_F(ImageWindow, WhatADropDoes) {
  auto *w = NewWindow();
  std::vector<std::string> requested;
  w->signal_file_open_requested.connect([&](std::string f) { requested.push_back(f); });
  w->HandleDroppedFiles({"/tmp/one.jpg"});
  EXPECT_EQ(requested, std::vector<std::string>{"/tmp/one.jpg"});
  requested.clear();
  w->HandleDroppedFiles({"/tmp/notes.txt"});
  EXPECT_TRUE(requested.empty());

  // Merged: the list of the merge opens with the dropped photos (cancelled here); nothing opens.
  const std::string a = Files().Path("drop-a.jpg"), b = Files().Path("drop-b.jpg");
  ASSERT_TRUE(WriteFile(a, "x") && WriteFile(b, "x"));
  auto settings = OutsideSettings();
  for (const char *key : {"bypass-dragged-files-dialog", "bypass-all-dialogs-before-tm"}) {
    settings->set_boolean(key, true);
    std::vector<std::string> listed;
    AnswerNextDialog(Gtk::RESPONSE_CANCEL, [&](Gtk::Dialog &d) {
      if (auto *list = dynamic_cast<Vantelo::LoadBracketedDialog *>(&d))
        listed = list->GetFileNames();
    });
    w->HandleDroppedFiles({a, b});
    EXPECT_EQ(listed, (std::vector<std::string>{a, b})) << key;
    EXPECT_TRUE(requested.empty()) << key;
    EXPECT_FALSE(w->GetRunningMerge()) << key;
    settings->reset(key);
  }
}

// A real drag from a source that offers only "move": the window takes the file, and the source
// is never asked to delete it.
TEST_F(ImageWindow, RealDropNeverDeletesAtTheSource) {
  const std::string name = Files().Path("-dropped photo.jpg");
  ASSERT_TRUE(WriteFile(name, "x"));
  auto *w = NewWindow();
  w->move(700, 100);
  ShowAndSettle(w);
  std::vector<std::string> requested;
  w->signal_file_open_requested.connect([&](std::string f) { requested.push_back(f); });

  Gtk::Window source;
  source.move(100, 100);
  source.set_default_size(200, 150);
  Gtk::EventBox box;
  Gtk::Label label("drag me");
  box.add(label);
  source.add(box);
  std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list")};
  box.drag_source_set(targets, Gdk::BUTTON1_MASK, Gdk::ACTION_MOVE);
  bool deleted = false, ended = false;
  box.signal_drag_data_get().connect(
      [&](const Glib::RefPtr<Gdk::DragContext> &, Gtk::SelectionData &data, guint, guint) {
        data.set_uris(std::vector<Glib::ustring>{Glib::filename_to_uri(name)});
      });
  box.signal_drag_data_delete().connect([&](const Glib::RefPtr<Gdk::DragContext> &) { deleted = true; });
  box.signal_drag_end().connect([&](const Glib::RefPtr<Gdk::DragContext> &) { ended = true; });
  source.show_all();
  WaitFor([&] { return source.get_mapped(); });
  WaitDrawn(source);

  int sx = 0, sy = 0, tx = 0, ty = 0;
  source.get_window()->get_origin(sx, sy);
  w->get_window()->get_origin(tx, ty);
  auto step = [](const std::vector<std::string> &args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunTool(argv);
    Settle();
  };
  step({"mousemove", std::to_string(sx + 100), std::to_string(sy + 75)});
  step({"mousedown", "1"});
  for (int i = 1; i <= 10; ++i)
    step({"mousemove", std::to_string(sx + 100 + (tx + 200 - sx - 100) * i / 10),
          std::to_string(sy + 75 + (ty + 150 - sy - 75) * i / 10)});
  step({"mouseup", "1"});
  EXPECT_TRUE(WaitFor([&] { return ended; }));
  Pump();
  EXPECT_EQ(requested, std::vector<std::string>{name});
  EXPECT_FALSE(deleted);
  source.hide();
}
