// The settings store over the schema compiled into the build's data folder, on GSettings'
// memory back end (the keyfile case runs in its own process, see the CMake file).
#include "VanteloMisc/appproperties.h"
#include "testwait.h"

#include <giomm/init.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/main.h>
#include <glibmm/spawn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "testdata.h"

using VanteloMisc::AppProperties;

namespace {

// Joined without a separator, so the build's folder macro must end in a slash.
const std::string SchemaDir = std::string(VANTELO_BUILD_DATA_DIR) + "schemas";

Glib::RefPtr<Gio::SettingsSchema> Schema() {
  Gio::init();
  // Unlike Init(), this passes no parent source, so the schema can come only from the build's
  // folder.
  auto source = Gio::SettingsSchemaSource::create(SchemaDir, true);
  return source->lookup("apps.vantelo", false);
}

// A second handle on the same store, for keys the program only reads.
Glib::RefPtr<Gio::Settings> OutsideHandle() {
  // A null back end means the process-wide default one, which Init() also uses; that is why a
  // write through this handle shows up in the store.
  return Glib::wrap(g_settings_new_full(Schema()->gobj(), nullptr, nullptr));
}

class Settings : public ::testing::Test {
protected:
  void SetUp() override {
    const char *backend = std::getenv("GSETTINGS_BACKEND");
    // A skip here, like a failed assertion below, keeps the test body from running, so the tests
    // never write to a user's real settings.
    if (!backend || std::string(backend) != "memory")
      GTEST_SKIP() << "runs on the memory back end";
    ASSERT_TRUE(AppProperties::Init(SchemaDir));
  }
};

}  // namespace

// Init() drops the old store before its first step that can fail, so the store ends up closed even
// if an earlier test had opened it.
TEST(SettingsOpen, MissingSchemaFolderOrSchemaFails) {
  EXPECT_FALSE(AppProperties::Init(vantelo_test::ScratchDir()));
  EXPECT_FALSE(AppProperties::IsOpen());
  EXPECT_FALSE(AppProperties::Init("/nonexistent/folder"));
  // hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 1,
  // just as the getter does.
  const int cores = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 32);
  EXPECT_EQ(AppProperties::GetNumberOfProcessors(), cores);
}

TEST_F(Settings, SchemaHoldsExactlyTheKeysWithTheirTypes) {
  const auto &keys = AppProperties::Keys();
  // 41 written keys, 10 read-only ones and "number-of-processors". A key added to either list
  // changes this total and the counts below.
  ASSERT_EQ(keys.size(), 52u);
  std::map<std::string, int> perType;
  int written = 0;
  auto schema = Schema();
  for (const auto &k : keys) {
    ++perType[k.type];
    written += k.written;
    // Must stop the test on failure: GLib aborts the whole program when an absent key is asked
    // for.
    ASSERT_TRUE(schema->has_key(k.key)) << k.key;
    EXPECT_EQ(schema->get_key(k.key)->get_value_type().get_string(), k.type) << k.key;
  }
  EXPECT_EQ(perType["b"], 27);
  EXPECT_EQ(perType["i"], 20);
  EXPECT_EQ(perType["d"], 1);
  EXPECT_EQ(perType["s"], 4);
  EXPECT_EQ(written, 41);
  // The loop proves that each listed key is in the schema; the equal count proves that the schema
  // has no key the list lacks.
  EXPECT_EQ(schema->list_keys().size(), 52u);
}

TEST_F(Settings, DefaultsComeFromTheSchema) {
  auto outside = OutsideHandle();
  // The memory back end outlives a single test, so values written by another one are dropped first
  // to let the defaults show.
  for (const char *k : {"load-photos-x", "load-photos-y", "preview-zoom-level"})
    outside->reset(k);
  EXPECT_EQ(AppProperties::GetLoadPhotosX(), -1);
  EXPECT_EQ(AppProperties::GetLoadPhotosY(), -1);
  EXPECT_EQ(AppProperties::GetPreviewZoomLevel(), -1);
  EXPECT_EQ(AppProperties::GetLastOpenDirectory(), "");
}

TEST_F(Settings, EverySetterRoundTrips) {
  // Each written key gets a value other than its current one; the getter sees it at once.
  int n = 0;
  auto next = [&n](auto current) {
    using T = decltype(current);
    // Advanced for each key, so the fourth, an int, gets 1004, or -1004 if it already holds 1004.
    // The new value thus always differs from the old one, and a setter that did nothing would be
    // caught.
    ++n;
    if constexpr (std::is_same_v<T, bool>)
      return !current;
    else if constexpr (std::is_same_v<T, int>)
      return current == 1000 + n ? -(1000 + n) : 1000 + n;
    else if constexpr (std::is_same_v<T, double>)
      return current + 0.375;
    else
      return current + "/dir é " + std::to_string(n);
  };
  int checked = 0;
// The braces give each expansion a scope of its own, so the same variable name can be declared
// again for the next key with another type.
#define VANTELO_ROUND_TRIP(T, G, N, K)                                                         \
  {                                                                                            \
    T value = next(AppProperties::Get##N());                                                   \
    AppProperties::Set##N(value);                                                              \
    EXPECT_EQ(AppProperties::Get##N(), value) << K;                                            \
    ++checked;                                                                                 \
  }
  VANTELO_WRITTEN_SETTINGS(VANTELO_ROUND_TRIP)
#undef VANTELO_ROUND_TRIP
  EXPECT_EQ(checked, 41);
}

TEST_F(Settings, ShiftFractionKeepsTheSinglePrecisionValue) {
  const float slider = 12.0f;
  // The product is a float and is widened to double only for the setter. The nearest float to 0.12
  // is about 0.1199999973, and the store must hand back exactly that, not 0.12.
  AppProperties::SetGenerateHdrAlignmentMaxShiftPercent(slider * 0.01f);
  EXPECT_EQ(AppProperties::GetGenerateHdrAlignmentMaxShiftPercent(), 0.11999999731779099);
  EXPECT_DOUBLE_EQ(AppProperties::GetGenerateHdrAlignmentMaxShiftPercent() * 100, 11.999999731779099);
}

// No turn of the main loop is needed here, as both handles read the same memory back end.
TEST_F(Settings, AWriteThroughAnotherHandleIsSeenAtOnce) {
  auto outside = OutsideHandle();
  outside->set_int("jpeg-quality", 77);
  EXPECT_EQ(AppProperties::GetJpegQuality(), 77);
  outside->set_string("custom-suffix", "_mine");
  EXPECT_EQ(AppProperties::GetCustomSuffix(), "_mine");
}

TEST_F(Settings, ProcessorCountIsLimitedAndZeroMeansAllCores) {
  auto outside = OutsideHandle();
  const int cores = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 32);
  // Covers both sides of each limit: 0 and -3 fall back to the core count, 1 and 32 pass
  // unchanged, and 33 is cut to 32.
  const std::pair<int, int> cases[] = {{0, cores}, {-3, cores}, {1, 1}, {5, 5}, {32, 32}, {33, 32}, {100000, 32}};
  for (auto [stored, expected] : cases) {
    outside->set_int("number-of-processors", stored);
    EXPECT_EQ(AppProperties::GetNumberOfProcessors(), expected) << stored;
  }
  // Later tests in this process share the back end and would otherwise see 100000.
  outside->reset("number-of-processors");
}

// The per-user folder is under HOME, whatever the password database says. Run by its own test
// entry with HOME set from the start (the toolkit reads HOME once per process).
TEST(SettingsUserFolder, FollowsHome) {
  const char *home = std::getenv("VANTELO_TEST_EXPECTED_HOME");
  if (!home)
    GTEST_SKIP() << "run through the test entry that sets HOME";
  ASSERT_STREQ(std::getenv("HOME"), home);
  // GetUserPath() makes only the last folder level, so the home folder itself must exist first; an
  // existing one also gives 0.
  ASSERT_EQ(g_mkdir_with_parents(home, 0755), 0);
  const std::string path = AppProperties::GetUserPath();
  EXPECT_EQ(path, std::string(home) + "/.vantelo/");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(SettingsUserFolder, MadeWhenMissingAndLeftAloneWhenAFileIsInTheWay) {
  std::string home = vantelo_test::ScratchDir();
  // Fixes the mask so that the mode is predictable: 0775 without the bits of 0022 is 0755. The old
  // mask is put back right after the call, because it applies to the whole process.
  mode_t old = umask(0022);
  std::string path = AppProperties::GetUserPathIn(home);
  umask(old);
  EXPECT_EQ(path, home + "/.vantelo/");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  std::string other = vantelo_test::ScratchDir();
  // With a plain file of that name, stat() on the path with its trailing slash fails, so mkdir()
  // is tried and fails too; the path is returned all the same.
  std::ofstream(other + "/.vantelo") << "a file";
  EXPECT_EQ(AppProperties::GetUserPathIn(other), other + "/.vantelo/");
  // Asked without the trailing slash, which would make stat() fail on a regular file.
  ASSERT_EQ(stat((other + "/.vantelo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A value set from outside by the desktop's settings tool reaches the running program after
// one turn of its main loop (keyfile back end, private configuration folder).
TEST(SettingsKeyfile, OutsideChangeReachesAGet) {
  const char *backend = std::getenv("GSETTINGS_BACKEND");
  if (!backend || std::string(backend) != "keyfile")
    GTEST_SKIP() << "runs on the keyfile back end";
  std::string config = vantelo_test::ScratchDir();
  // Has to come before Init(), since the keyfile back end takes the place of its file from this
  // variable when it is created.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ASSERT_TRUE(AppProperties::Init(SchemaDir));
  const int before = AppProperties::GetJpegQuality();
  // Always differs from the current value, so the wait below cannot succeed before the outside
  // write has arrived.
  const int wanted = before == 42 ? 43 : 42;
  int status = -1;
  std::vector<std::string> argv = {"gsettings", "--schemadir", SchemaDir, "set", "apps.vantelo",
                                   "jpeg-quality", std::to_string(wanted)};
  // This list replaces the child's whole environment, so the back end and the folder must be named
  // again for the tool to write the file this process watches.
  std::vector<std::string> envp = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + config,
                                   std::string("PATH=") + std::getenv("PATH")};
  Glib::spawn_sync("", argv, envp, Glib::SPAWN_SEARCH_PATH, Glib::SlotSpawnChildSetup(), nullptr,
                   nullptr, &status);
  ASSERT_EQ(status, 0);
  auto context = Glib::MainContext::get_default();
  vantelo_test::PollUntil([&] {
    // The change is noticed by a source of the main context, so the getter keeps giving the old
    // value until that source is dispatched. iteration(false) does not block and returns false
    // once nothing is pending.
    while (context->iteration(false))
      if (AppProperties::GetJpegQuality() == wanted)
        return true;
    return AppProperties::GetJpegQuality() == wanted;
  });
  // Repeats the check outside the wait, so a change that never came is reported with the value
  // actually read.
  EXPECT_EQ(AppProperties::GetJpegQuality(), wanted);
}
