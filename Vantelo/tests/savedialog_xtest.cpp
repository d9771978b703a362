// Saving a result through the Save dialog on a real X server: the proposed name and its
// extension following the filter, the question before replacing the file actually written
// ("result" typed with JPEG beside result.jpg), a failed write reported with the file's name
// while the result stays and is then saved elsewhere at the chosen depth, Cancel, and the
// settings stored only by a save.
#include "Vantelo/saveimageform.h"
#include "Vantelo/savestep.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloMisc/appproperties.h"

#include <giomm/settingsschemasource.h>
#include <glibmm/fileutils.h>
#include <glibmm/main.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <gtkmm/messagedialog.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "gtkdriver.h"
#include "testdata.h"

using namespace vantelo_test::gui;
using Vantelo::SaveImageForm;
using VanteloImaging::PhotoImage;

namespace {

class SettingsEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    App();
    ASSERT_TRUE(VanteloMisc::AppProperties::Init(std::string(VANTELO_BUILD_DATA_DIR) + "schemas"));
  }
};
const auto *settingsEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

Glib::RefPtr<Gio::Settings> OutsideSettings() {
  auto source = Gio::SettingsSchemaSource::create(std::string(VANTELO_BUILD_DATA_DIR) + "schemas", true);
  return Glib::wrap(g_settings_new_full(source->lookup("apps.vantelo", false)->gobj(), nullptr, nullptr));
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Answers the next visible dialog of type T (the chooser, or a message box over it).
template <class T>
void AnswerNext(int response, std::function<void(T &)> inspect = {}) {
  Glib::signal_timeout().connect(
      [response, inspect]() {
        for (Gtk::Window *w : VisibleToplevels()) {
          auto *d = dynamic_cast<T *>(w);
          if (!d || !d->get_mapped())
            continue;
          if (inspect)
            inspect(*d);
          d->response(response);
          return false;
        }
        return true;
      },
      30);
}

// The chooser pointed at folder/name with a filter, then answered.
void ChooseAndAnswer(const std::string &folder, const std::string &name, int filter, int response,
                     std::function<void()> then = {}) {
  AnswerNext<SaveImageForm>(response, [=](SaveImageForm &d) {
    d.SelectFilter(filter);
    d.set_current_folder(folder);
    Pump(100);
    d.set_current_name(name);
    Pump(50);
    if (then)
      then();
  });
}

std::shared_ptr<PhotoImage> Result16() {
  auto photo = std::make_shared<PhotoImage>(73, 41, 3, 16, VanteloImaging::Tiff);
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(photo->GetRowStride()) * 41 * 2, 0);
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = uint8_t(i * 7);
  photo->SetImageBuffer(pixels);
  return photo;
}

int TiffBits(const std::string &path) {
  // Little-endian TIFF, one directory: find tag 258 (bits per sample) and read its first value.
  const std::string f = ReadFile(path);
  if (f.size() < 8 || f.compare(0, 2, "II") != 0)
    return 0;
  auto u16 = [&](size_t o) { return int(uint8_t(f[o])) | int(uint8_t(f[o + 1])) << 8; };
  auto u32 = [&](size_t o) { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; };
  const size_t ifd = u32(4);
  const int n = u16(ifd);
  for (int i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    if (u16(e) == 258)
      return u32(e + 4) == 1 ? u16(e + 8) : u16(u32(e + 8));
  }
  return 0;
}

}  // namespace

class SaveDialog : public ::testing::Test {
protected:
  void SetUp() override {
    dir = vantelo_test::ScratchDir();
    store = OutsideSettings();
    store->set_boolean("append-suffix", true);
    store->set_boolean("automatic-suffix", true);
    VanteloMisc::AppProperties::SetLastSaveDirectory("");
    VanteloMisc::AppProperties::SetSaveDialogFilter(0);
    source.sourcePhoto = std::make_shared<PhotoImage>();
    source.sourcePhoto->SetFileName("/photos/venice.jpg");
    source.method = 1;
    source.settings.assign(60, 0.5f);
  }
  void TearDown() override { RunTool({"rm", "-rf", dir}); }

  std::string dir;
  Glib::RefPtr<Gio::Settings> store;
  Vantelo::SaveSource source;
};

TEST_F(SaveDialog, ProposesTheNameAndFollowsTheFilter) {
  SaveImageForm dialog;
  std::string proposed, afterTiff, afterTiff16;
  AnswerNext<SaveImageForm>(Gtk::RESPONSE_CANCEL, [&](SaveImageForm &d) {
    proposed = d.get_current_name();
    d.SelectFilter(2);
    Pump(20);
    afterTiff = d.get_current_name();
    d.SelectFilter(1);
    Pump(20);
    afterTiff16 = d.get_current_name();
    Screenshot(d, "save-dialog");
  });
  auto photo = Result16();
  EXPECT_FALSE(Vantelo::SaveWithDialog(dialog, nullptr, photo, source));
  EXPECT_EQ(proposed, "venice_tonemapped.jpg");
  EXPECT_EQ(afterTiff, "venice_tonemapped.tif");
  EXPECT_EQ(afterTiff16, "venice_tonemapped.tif");
  // Cancel writes nothing and stores nothing.
  EXPECT_EQ(VanteloMisc::AppProperties::GetLastSaveDirectory(), "");
  EXPECT_EQ(VanteloMisc::AppProperties::GetSaveDialogFilter(), 0);
  // A stored filter outside the three selects the first.
  VanteloMisc::AppProperties::SetSaveDialogFilter(7);
  SaveImageForm other;
  EXPECT_EQ(other.GetFilterName(), "JPEG");
}

TEST_F(SaveDialog, AsksBeforeReplacingTheFileActuallyWritten) {
  const std::string existing = dir + "/result.jpg";
  std::ofstream(existing) << "old photo";
  SaveImageForm dialog;
  std::string question;
  // "result" with JPEG: the dialog sees no such file, but result.jpg would be written.
  ChooseAndAnswer(dir, "result", 0, Gtk::RESPONSE_ACCEPT, [&] {
    AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_NO, [&](Gtk::MessageDialog &m) {
      question = m.property_text().get_value();
      AnswerNext<SaveImageForm>(Gtk::RESPONSE_CANCEL);
    });
  });
  EXPECT_FALSE(Vantelo::SaveWithDialog(dialog, nullptr, Result16(), source));
  EXPECT_NE(question.find("result.jpg"), std::string::npos) << question;
  EXPECT_EQ(ReadFile(existing), "old photo") << "No writes nothing";

  // Yes replaces it.
  ChooseAndAnswer(dir, "result", 0, Gtk::RESPONSE_ACCEPT, [&] {
    AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_YES);
  });
  std::string saved;
  EXPECT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, Result16(), source, &saved));
  EXPECT_EQ(saved, existing);
  EXPECT_EQ(ReadFile(existing).substr(0, 2), "\xFF\xD8");
}

TEST_F(SaveDialog, AFailedWriteKeepsTheResultForAnotherFolder) {
  std::string blocked;
  if (geteuid() == 0) {
    // Root writes into read-only folders, but not into /proc.
    blocked = "/proc";
  } else {
    blocked = dir + "/readonly";
    ASSERT_EQ(mkdir(blocked.c_str(), 0555), 0);
  }
  const std::string good = dir + "/good";
  ASSERT_EQ(mkdir(good.c_str(), 0755), 0);
  SaveImageForm dialog;
  auto photo = Result16();
  const auto pixels = *photo->GetImageBuffer();
  std::string error;
  // TIFF 16-bit into the blocked folder: the chooser takes the typed path as is.
  AnswerNext<SaveImageForm>(Gtk::RESPONSE_ACCEPT, [&](SaveImageForm &d) {
    d.SelectFilter(1);
    d.set_current_folder(blocked);
    Pump(100);
    d.set_current_name("out.tif");
    Pump(50);
    AnswerNext<Gtk::MessageDialog>(Gtk::RESPONSE_OK, [&](Gtk::MessageDialog &m) {
      error = m.property_secondary_text().get_value();
      Screenshot(m, "write-failed");
      ChooseAndAnswer(good, "out", 1, Gtk::RESPONSE_ACCEPT);
    });
  });
  std::string saved;
  ASSERT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, photo, source, &saved));
  EXPECT_NE(error.find("out.tif"), std::string::npos) << error;
  EXPECT_FALSE(Glib::file_test(blocked + "/out.tif", Glib::FILE_TEST_EXISTS));
  EXPECT_EQ(saved, good + "/out.tif");
  EXPECT_EQ(TiffBits(saved), 16) << "saved at the chosen depth after the failure";
  EXPECT_EQ(photo->GetBitsPerSample(), 16u);
  EXPECT_EQ(*photo->GetImageBuffer(), pixels);
  EXPECT_EQ(VanteloMisc::AppProperties::GetLastSaveDirectory(), good);
  EXPECT_EQ(VanteloMisc::AppProperties::GetSaveDialogFilter(), 1);

  // An 8-bit TIFF of the same photo next; the photo still has 16 bits afterwards.
  ChooseAndAnswer(good, "eight", 2, Gtk::RESPONSE_ACCEPT);
  ASSERT_TRUE(Vantelo::SaveWithDialog(dialog, nullptr, photo, source, &saved));
  EXPECT_EQ(TiffBits(good + "/eight.tif"), 8);
  EXPECT_EQ(photo->GetBitsPerSample(), 16u);
  EXPECT_EQ(VanteloMisc::AppProperties::GetSaveDialogFilter(), 2);
}
