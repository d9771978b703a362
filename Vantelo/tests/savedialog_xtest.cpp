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
#include "roadfixtures.h"
#include "testdata.h"

using namespace vantelo_test::gui;
using namespace road_test;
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

std::shared_ptr<PhotoImage> Result16() {
  auto photo = std::make_shared<PhotoImage>(73, 41, 3, 16, VanteloImaging::Tiff);
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(photo->GetRowStride()) * 41 * 2, 0);
  for (size_t i = 0; i < pixels->size(); ++i)
    (*pixels)[i] = uint8_t(i * 7);
  photo->SetImageBuffer(pixels);
  return photo;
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
