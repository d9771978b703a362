// Presets: the method defaults, the built-in list and its files as the build writes them, the
// custom folder, and the locale around the settings-file reader.
#include "VanteloImaging/builtinpresetfiles.h"
#include "VanteloImaging/preset.h"
#include "vantelo-meta.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include <dlfcn.h>

#include "testdata.h"

using namespace VanteloImaging;

// Counts the calls that would change the process locale while a test watches: the presets are
// read while the thumbnail thread runs, where only the calling thread may switch its locale.
static int g_watchSetlocale = 0, g_processLocaleChanges = 0;
// Being defined in the program itself, this function is found before the C library's own, so calls
// from the code under test come through here. A null locale is merely a query and is not counted.
extern "C" char *setlocale(int category, const char *locale) {
  using Real = char *(*)(int, const char *);
  // RTLD_NEXT finds the next definition after this one, the library's. Calling setlocale by name
  // here would recurse without end.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setlocale"));
  if (g_watchSetlocale && locale)
    ++g_processLocaleChanges;
  return real(category, locale);
}

namespace {

// Has to end in a slash, since folder names are appended to it directly.
const std::string kBuildData = VANTELO_BUILD_DATA_DIR;

// Takes the expected values from the code under test. That is sound because EveryCellOfEveryMethod
// checks those defaults against literal numbers.
XmpSettings DefaultsOf(int method, int docType = 0) {
  XmpSettings s;
  s.method = method;
  Preset::GetMethodDefault(method, docType, s.parameters);
  return s;
}

// Compares exactly, with no tolerance, so it suits values that survive writing and reading
// unchanged. Each differing cell is reported with its number.
void ExpectSameRecord(const XmpSettings &want, const XmpSettings &got, const std::string &what) {
  EXPECT_EQ(want.method, got.method) << what;
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(want.parameters[i], got.parameters[i]) << what << " cell " << i;
}

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// ---- method defaults ---------------------------------------------------------------------------

struct DefaultCase {
  int method, docType;
  std::map<int, float> cells;  // every other cell is 0
};

TEST(PresetDefaults, EveryCellOfEveryMethod) {
  // Method 1 is the one whose defaults depend on docType in this table: cell 1 is 70 for 0 and -3
  // but 40 for 1. Numbers without defaults of their own, -1 and 100 among them, must give 60
  // zeros.
  const DefaultCase cases[] = {
      {1, 0, {{1, 70}, {3, 0.25f}, {5, 1}, {7, 2}, {16, 1}}},
      {1, -3, {{1, 70}, {3, 0.25f}, {5, 1}, {7, 2}, {16, 1}}},
      {1, 1, {{1, 40}, {3, 0.25f}, {5, 1}, {7, 2}, {16, 1}}},
      {2, 0, {}},
      {2, 1, {}},
      {3, 0, {{0, 50}, {2, 20}, {3, 4}, {4, 3}}},
      {4, 0, {{0, 50}, {3, 0.6035908f}}},
      {10, 0, {{8, 2}}},
      {11, 0, {{2, 70}}},
      {12, 0, {{8, 2}, {9, 1}}},
      {15, 0, {{8, 2}, {9, 1}}},
      {13, 0, {}},
      {14, 0, {}},
      {0, 0, {}},
      {5, 0, {}},
      {-1, 0, {}},
      {100, 0, {}},
  };
  for (const DefaultCase &c : cases) {
    float p[60];
    std::fill(p, p + 60, std::numeric_limits<float>::quiet_NaN());  // every cell must be written
    Preset::GetMethodDefault(c.method, c.docType, p);
    for (int i = 0; i < 60; ++i) {
      const auto it = c.cells.find(i);
      const float want = it == c.cells.end() ? 0.0f : it->second;
      if (c.method == 4 && i == 3)  // through the panel's power curve: float precision
        EXPECT_FLOAT_EQ(want, p[i]) << "method " << c.method;
      else
        EXPECT_EQ(want, p[i]) << "method " << c.method << " docType " << c.docType << " cell " << i;
    }
  }
  Preset::GetMethodDefault(1, 0, nullptr);  // nothing to fill: no crash
}

TEST(PresetRecord, ConstructionAndCopies) {
  Preset empty;
  EXPECT_EQ(0, empty.GetMethod());
  EXPECT_EQ("", empty.GetDisplayName());
  ExpectSameRecord(XmpSettings(), *empty.GetSettings(), "empty");

  // With an empty path the record comes from the defaults of the method given last, here 3.
  Preset balanced("Balanced", "", true, 3);
  EXPECT_EQ("Balanced", balanced.GetDisplayName());
  ExpectSameRecord(DefaultsOf(3), *balanced.GetSettings(), "defaults");

  Preset copy(balanced);
  copy.GetSettings()->parameters[59] = 7;  // a copy owns its own record
  EXPECT_EQ(0.0f, balanced.GetSettings()->parameters[59]);
  // The assignment must carry over the changed record, so cell 59 is 7 here and not the default 0.
  Preset assigned;
  assigned = copy;
  EXPECT_EQ("Balanced", assigned.GetDisplayName());
  EXPECT_EQ(3, assigned.GetMethod());
  EXPECT_EQ(7.0f, assigned.GetSettings()->parameters[59]);
}

// ---- built-in list -----------------------------------------------------------------------------

struct Named {
  const char *name;
  const char *file;  // null: the method's defaults
  // Rows that name a file have 0 here, which is not compared. The method of those presets is
  // checked against the table entry instead.
  int method;        // of the defaults
};
// The order of the rows counts, since the list is compared by position. There are 5 presets from
// method defaults and 32 from files, 37 in all.
const Named kExpectedBuiltIn[] = {
    {"Detailed", nullptr, 1},
    {"Balanced", nullptr, 3},
    {"Realistic", nullptr, 4},
    {"Photographic", nullptr, 2},
    {"Natural", nullptr, 10},
    {"Painterly", "Painterly.xmp", 0},
    {"Painterly 2", "Painterly2.xmp", 0},
    {"Painterly 3", "Painterly3.xmp", 0},
    {"Painterly 4", "Painterly4.xmp", 0},
    {"Painterly 5", "Painterly5.xmp", 0},
    {"Vibrant", "Vibrant.xmp", 0},
    {"Surreal", "Surreal.xmp", 0},
    {"Surreal 2", "Surreal2.xmp", 0},
    {"Grunge", "Grunge.xmp", 0},
    {"Grunge 2", "Grunge2.xmp", 0},
    {"Creative", "Creative.xmp", 0},
    {"Creative 2", "Creative2.xmp", 0},
    {"Creative 3", "Creative3.xmp", 0},
    {"Enhanced", "Enhanced.xmp", 0},
    {"Enhanced 2", "Enhanced2.xmp", 0},
    {"Realistic 2", "Realistic2.xmp", 0},
    {"Soft", "Soft.xmp", 0},
    {"Soft 2", "Soft2.xmp", 0},
    {"Soft 3", "Soft3.xmp", 0},
    {"Soft 4", "Soft4.xmp", 0},
    {"Smooth", "Smooth.xmp", 0},
    {"Smooth 2", "Smooth2.xmp", 0},
    {"Interior 4", "Interior4.xmp", 0},
    {"Deep", "CompressorDeep.xmp", 0},
    {"Vibrant 2", "Vibrant2.xmp", 0},
    {"Monochrome", "DefaultBW.xmp", 0},
    {"Monochrome 2", "BW2.xmp", 0},
    {"Monochrome 3", "BW3.xmp", 0},
    {"B&W Realistic", "RealisticBW.xmp", 0},
    {"B&W Photographic", "PhotographicBW.xmp", 0},
    {"B&W Artistic", "ArtisticBW.xmp", 0},
    {"B&W Natural", "FusionBW.xmp", 0},
};

// Returns a pointer into the static table, or null for a name it does not hold. Callers that use
// the result directly rely on the name being present.
const BuiltInPresetFile *TableEntry(const std::string &file) {
  for (const BuiltInPresetFile &e : kBuiltInPresetFiles)
    if (file == e.file)
      return &e;
  return nullptr;
}

TEST(BuiltInPresets, ListedInOrderAndReadBackAsTheTable) {
  ASSERT_EQ(32u, sizeof(kBuiltInPresetFiles) / sizeof(kBuiltInPresetFiles[0]));
  const std::string user = vantelo_test::ScratchDir();
  const std::vector<Preset> list = BuildPresetsList(true, kBuildData, user, true);
  // Has to stop the test, because kExpectedBuiltIn is indexed by position below and a longer list
  // would run past its end.
  ASSERT_EQ(37u, list.size());
  std::set<std::string> seen;
  for (size_t k = 0; k < list.size(); ++k) {
    const Named &want = kExpectedBuiltIn[k];
    const Preset &got = list[k];
    EXPECT_EQ(want.name, got.GetDisplayName()) << k;
    if (!want.file) {
      EXPECT_EQ("", got.GetPath());
      ExpectSameRecord(DefaultsOf(want.method), *got.GetSettings(), want.name);
      continue;
    }
    // The path is kept relative, without the data folder that the list was built from.
    EXPECT_EQ(std::string("BuiltinPresets/") + want.file, got.GetPath());
    const BuiltInPresetFile *entry = TableEntry(want.file);
    ASSERT_NE(nullptr, entry) << want.file;
    seen.insert(want.file);
    // The expected record comes from the table in the program and the other from the XMP file, so
    // this shows that the file the build wrote reads back without loss.
    ExpectSameRecord(BuiltInPresetSettings(*entry), *got.GetSettings(), want.name);
  }
  EXPECT_EQ(32u, seen.size());  // every file of the table is listed, none twice
}

// What the table promises of the presets themselves.
TEST(BuiltInPresets, ContentsStayInsideThePanelsAndDiffer) {
  // Ranges of the panels' sliders, per method and cell; cells without a slider stay as defaults.
  const std::map<int, std::map<int, std::pair<float, float>>> ranges = {
      {1, {{0, {-10, 10}}, {1, {0, 100}}, {2, {-10, 10}}, {3, {0, 10}}, {4, {0, 10}},
           {5, {0, 4}}, {6, {-10, 10}}, {7, {0, 30}}, {8, {-10, 10}}, {9, {0, 100}},
           {10, {0, 100}}, {11, {0, 100}}, {12, {-10, 10}}, {13, {-10, 10}}, {14, {-10, 10}},
           {16, {0, 1}}, {17, {-10, 10}}}},
      {2, {{0, {-10, 10}}, {1, {-10, 10}}, {2, {-10, 10}}, {3, {0, 10}}, {4, {0, 10}},
           {12, {-10, 10}}, {13, {-10, 10}}}},
      {3, {{0, {0, 100}}, {1, {-10, 10}}, {2, {0, 100}}, {3, {0, 10}}, {4, {0, 10}},
           {8, {-10, 10}}, {9, {-10, 10}}, {12, {-10, 10}}, {13, {-10, 10}}}},
      {4, {{0, {0, 100}}, {1, {-10, 10}}, {2, {0, 100}}, {3, {0, 10}}, {4, {0, 10}},
           {5, {-10, 10}}, {8, {-10, 10}}, {12, {-10, 10}}, {13, {-10, 10}}}},
      {10, {{0, {-10, 10}}, {1, {-10, 10}}, {2, {0, 10}}, {3, {-10, 10}}, {4, {0, 10}},
            {5, {0, 10}}, {6, {-10, 10}}, {8, {0, 10}}, {12, {-10, 10}}}},
  };
  // The saturation cell of each method, at its lowest in the monochrome presets.
  const std::map<int, int> saturation = {{1, 2}, {2, 13}, {3, 13}, {4, 13}, {10, 3}};
  std::set<int> methods;
  for (const BuiltInPresetFile &e : kBuiltInPresetFiles) {
    // A method missing from ranges would make the at() calls below throw, so the test ends here
    // with the file's name instead.
    ASSERT_TRUE(ranges.count(e.method)) << e.file;
    methods.insert(e.method);
    const XmpSettings s = BuiltInPresetSettings(e);
    const XmpSettings d = DefaultsOf(e.method);
    bool differs = false;
    for (int i = 0; i < 60; ++i) {
      // One changed cell is enough. A preset equal to its method's defaults would only repeat what
      // the defaults already give.
      differs |= s.parameters[i] != d.parameters[i];
      const auto &r = ranges.at(e.method);
      if (r.count(i)) {
        EXPECT_GE(s.parameters[i], r.at(i).first) << e.file << " cell " << i;
        EXPECT_LE(s.parameters[i], r.at(i).second) << e.file << " cell " << i;
      } else {
        EXPECT_EQ(d.parameters[i], s.parameters[i]) << e.file << " has no slider for cell " << i;
      }
    }
    EXPECT_TRUE(differs) << e.file;
    const std::string f = e.file;
    // The monochrome files are known by "BW" in their names. FusionBW.xmp, for example, uses
    // method 10, whose saturation cell is 3, so that cell must be -10.
    if (f.find("BW") != std::string::npos) {
      EXPECT_EQ(-10.0f, s.parameters[saturation.at(e.method)]) << e.file;
    }
  }
  // The second pair of parentheses is needed because the macro would otherwise split its arguments
  // at the commas inside the braces. The check also shows that each row of ranges is used by at
  // least one preset.
  EXPECT_EQ((std::set<int>{1, 2, 3, 4, 10}), methods);
  EXPECT_EQ(10, TableEntry("FusionBW.xmp")->method);
  EXPECT_EQ(4, TableEntry("Realistic2.xmp")->method);
  EXPECT_EQ(4, TableEntry("RealisticBW.xmp")->method);
  EXPECT_EQ(2, TableEntry("PhotographicBW.xmp")->method);
}

// An outside XMP reader (exiftool, one run over the folder) takes every file and finds the
// method the table gives.
TEST(BuiltInPresets, FilesReadByAnOutsideReader) {
  // The -T option prints one line per file with a tab between the two fields, which is what the
  // loop below splits on.
  const std::string cmd = "exiftool -q -T -FileName -XMP-vltm:Method '" + kBuildData +
                          "BuiltinPresets' 2>/dev/null";
  std::map<std::string, std::string> found;  // file name, method name
  // If the command cannot be started, found stays empty and the comparison at the end fails for
  // each file, so a missing exiftool does not pass unnoticed.
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
      std::string line = buf;
      // Tabs are left in place here because they separate the file name from the method.
      while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
      const std::string::size_type tab = line.find('\t');
      if (tab != std::string::npos)
        found[line.substr(0, tab)] = line.substr(tab + 1);
    }
    pclose(p);
  }
  // Gives the text that exiftool must show for each method number of the table. A file absent from
  // found yields an empty string there and so counts as a mismatch.
  const std::map<int, std::string> names = {{1, "Dozevev Urudiruz"}, {2, "Vedu Veduvivodu"},
                                            {3, "Vavovave Vavidavod"}, {4, "Revi Ruzavivu"},
                                            {10, "Fusion/Natural"}};
  for (const BuiltInPresetFile &e : kBuiltInPresetFiles)
    EXPECT_EQ(names.at(e.method), found[e.file]) << e.file;
}

// Without a folder given, a built-in file is found beside the running program: this test runs
// from the build tree, whose data folder holds the files.
TEST(BuiltInPresets, FoundFromTheProgramsLocation) {
  // The path is relative and the method is -1, so the record has to come from the file and not
  // from any method's defaults.
  const Preset p("Painterly", "BuiltinPresets/Painterly.xmp", true, -1);
  EXPECT_EQ("BuiltinPresets/Painterly.xmp", p.GetPath());
  ExpectSameRecord(BuiltInPresetSettings(*TableEntry("Painterly.xmp")), *p.GetSettings(), "Painterly");
}

TEST(BuiltInPresets, SingleImageDropsFusionPresets) {
  const std::string user = vantelo_test::ScratchDir();
  const std::vector<Preset> all = BuildPresetsList(true, kBuildData, user, true);
  const std::vector<Preset> single = BuildPresetsList(true, kBuildData, user, false);
  std::vector<std::string> kept;
  // The expected list is derived from the full one by method number, 9 being the highest that
  // works on a single image. The order must survive the removal.
  for (const Preset &p : all)
    if (p.GetMethod() <= 9)
      kept.push_back(p.GetDisplayName());
  std::vector<std::string> got;
  for (const Preset &p : single)
    got.push_back(p.GetDisplayName());
  EXPECT_EQ(kept, got);
  EXPECT_EQ(34u, got.size());  // "Natural", "Interior 4" and "B&W Natural" go
}

TEST(BuiltInPresets, MissingFilesStayListedWithoutMethod) {
  // One empty folder stands in for both the program's data and the user's data, so no preset file
  // can be found.
  const std::string empty = vantelo_test::ScratchDir() + "/";
  for (bool fusion : {true, false}) {
    const std::vector<Preset> list = BuildPresetsList(true, empty, empty, fusion);
    // A file that could not be read has method -1, which passes the limit of 9. Dropping the
    // fusion presets therefore removes one entry, 37 to 36, where readable files would lose three.
    ASSERT_EQ(fusion ? 37u : 36u, list.size());  // only the "Natural" defaults can go
    for (const Preset &p : list) {
      if (!p.GetPath().empty()) {
        // An unread preset is an untouched record whose method is set to -1. That differs from
        // method 0, which a file without settings gives.
        XmpSettings unread;
        unread.method = -1;
        ExpectSameRecord(unread, *p.GetSettings(), p.GetDisplayName());
      }
    }
    // With its file present this preset uses method 10 and would be dropped from the single-image
    // list. Unread, it stays last in both lists.
    EXPECT_EQ("B&W Natural", list.back().GetDisplayName());
  }
}

// ---- custom folder -----------------------------------------------------------------------------

XmpSettings Written(int method, float strength) {
  XmpSettings s = DefaultsOf(method);
  // Written(1, 33) replaces the default 70 in cell 1, so the stored value can be told apart from
  // one that was merely filled in. Method 10 takes cell 2 instead.
  s.parameters[method == 10 ? 2 : 1] = strength;  // a cell every method stores
  return s;
}

TEST(CustomPresets, FolderEntries) {
  const std::string user = vantelo_test::ScratchDir() + "/";
  const std::string folder = user + "custom_presets/";
  ASSERT_EQ(0, mkdir(folder.c_str(), 0775));
  // Methods whose every stored value comes back exactly (the clips of 3 and 4 pass a curve).
  const XmpSettings b = Written(1, 33), a = Written(2, 4), a2 = Written(1, 80),
                    fusion = Written(10, 5), dotted = Written(2, -7);
  ASSERT_EQ(1, write_xmp((folder + "b.xmp").c_str(), b.method, b.parameters));
  ASSERT_EQ(1, write_xmp((folder + "A.xmp").c_str(), a.method, a.parameters));
  ASSERT_EQ(1, write_xmp((folder + "a2.xmp").c_str(), a2.method, a2.parameters));
  ASSERT_EQ(1, write_xmp((folder + "Fused.xmp").c_str(), fusion.method, fusion.parameters));
  ASSERT_EQ(1, write_xmp((folder + "v1.2.xmp").c_str(), dotted.method, dotted.parameters));
  // A name that is nothing but the extension is still listed, with an empty display name.
  ASSERT_EQ(1, write_xmp((folder + ".xmp").c_str(), b.method, b.parameters));
  // Holds valid settings but has no extension, and is expected to be left out. notes.txt is the
  // opposite case: listed although it has no settings.
  ASSERT_EQ(1, write_xmp((folder + "noext").c_str(), b.method, b.parameters));
  WriteText(folder + "notes.txt", "not a settings file\n");
  WriteText(folder + "empty.xmp", "");
  WriteText(folder + "huge.xmp", "x");
  // Grows the file to 4 << 20 = 4194304 bytes without writing them. It must be refused for its
  // size and listed with method -1.
  ASSERT_EQ(0, truncate((folder + "huge.xmp").c_str(), 4 << 20));  // beyond any settings file
  // A folder is not listed, even with a fitting name.
  ASSERT_EQ(0, mkdir((folder + "sub.xmp").c_str(), 0775));
  // Reading a FIFO blocks: one that is not skipped holds this test until its time-out.
  ASSERT_EQ(0, mkfifo((folder + "pipe.xmp").c_str(), 0664));
  // A link to a real file is followed and listed under the link's own name, while the one below,
  // whose target does not exist, is left out.
  ASSERT_EQ(0, symlink((folder + "b.xmp").c_str(), (folder + "link.xmp").c_str()));
  ASSERT_EQ(0, symlink((folder + "gone.xmp").c_str(), (folder + "dangling.xmp").c_str()));

  struct Want {
    const char *name;
    XmpSettings settings;
    const char *file;
  };
  // Two different outcomes: unread is for a file that was refused, noSettings for one that was
  // read but held no settings.
  XmpSettings unread, noSettings;
  unread.method = -1;
  // The rows stand in the expected order, which ignores letter case: "Fused" follows "empty",
  // while plain byte order would put it before "a2".
  const Want withFusion[] = {
      {"", b, ".xmp"},        {"A", a, "A.xmp"},        {"a2", a2, "a2.xmp"},
      {"b", b, "b.xmp"},      {"empty", noSettings, "empty.xmp"}, {"Fused", fusion, "Fused.xmp"},
      {"huge", unread, "huge.xmp"},
      {"link", b, "link.xmp"}, {"notes", noSettings, "notes.txt"}, {"v1.2", dotted, "v1.2.xmp"},
  };
  for (bool haveSources : {true, false}) {
    // The data folder does not exist, which must not matter for the custom list. Without sources
    // only "Fused" goes, since unread files have method -1, so 10 entries become 9.
    const std::vector<Preset> list = BuildPresetsList(false, "/nowhere/", user, haveSources);
    std::vector<const Want *> want;
    for (const Want &w : withFusion)
      if (haveSources || w.settings.method <= 9)
        want.push_back(&w);
    ASSERT_EQ(want.size(), list.size()) << "sources " << haveSources;
    for (size_t k = 0; k < list.size(); ++k) {
      EXPECT_EQ(want[k]->name, list[k].GetDisplayName()) << k;
      EXPECT_EQ(folder + want[k]->file, list[k].GetPath());
      ExpectSameRecord(want[k]->settings, *list[k].GetSettings(), want[k]->file);
    }
  }
}

TEST(CustomPresets, MissingFolderIsMadeAndEmpty) {
  const std::string user = vantelo_test::ScratchDir();  // no trailing slash: one is added
  // The umask can be read only by setting it, so it is cleared for a moment and put back by the
  // next call.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_TRUE(BuildPresetsList(false, kBuildData, user, true).empty());
  struct stat st;
  ASSERT_EQ(0, stat((user + "/custom_presets").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The folder is requested with mode 0775 and the system takes the umask off: a mask of 022
  // leaves 0755.
  EXPECT_EQ(0775u & ~mask, st.st_mode & 0777u);
}

TEST(CustomPresets, UnusableFolderGivesEmptyList) {
  const std::string user = vantelo_test::ScratchDir() + "/";
  // With a plain file in its place the folder can be neither created nor opened. The result has to
  // be an empty list, not an exception.
  WriteText(user + "custom_presets", "a file where the folder should be");
  EXPECT_TRUE(BuildPresetsList(false, kBuildData, user, true).empty());
  // Folders cannot be created under /proc, not even by root, so this case holds for any account
  // that runs the test.
  EXPECT_TRUE(BuildPresetsList(false, kBuildData, "/proc/no-such-user/", true).empty());
}

// ---- locale ------------------------------------------------------------------------------------

// The reader runs with C-locale numbers on the calling thread only: the thread's own locale is
// back afterwards on every path, and the process locale is never touched.
TEST(PresetLocale, ThreadLocaleRestoredOnEveryPath) {
  const std::string dir = vantelo_test::ScratchDir() + "/";
  const XmpSettings s = Written(1, 42);
  ASSERT_EQ(1, write_xmp((dir + "ok.xmp").c_str(), s.method, s.parameters));
  WriteText(dir + "none.xmp", "no settings\n");
  // Copied into a string because later calls may overwrite the storage that setlocale returns.
  const std::string processBefore = setlocale(LC_ALL, nullptr);

  // Set before the worker starts and cleared after it has been joined, so the plain int counters
  // are not used by two threads at the same time.
  g_watchSetlocale = 1;
  std::thread worker([&] {
    // A locale object made here has a handle of its own, so getting the same handle back later
    // proves that the thread's locale was restored and not replaced by a similar one.
    locale_t own = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(static_cast<locale_t>(0), own);
    uselocale(own);
    // Three ways through the reader: settings found, a file without settings, and no file at all.
    for (const char *file : {"ok.xmp", "none.xmp", "missing.xmp"}) {
      Preset p("x", dir + file, false, -1);
      // A zero argument asks for the current locale without changing it.
      EXPECT_EQ(own, uselocale(static_cast<locale_t>(0))) << file;
    }
    // The thread must leave its locale before the object is freed, since freeing one still in use
    // is undefined.
    uselocale(LC_GLOBAL_LOCALE);
    freelocale(own);
  });
  worker.join();
  g_watchSetlocale = 0;
  EXPECT_EQ(0, g_processLocaleChanges);
  EXPECT_EQ(processBefore, setlocale(LC_ALL, nullptr));
  // The worker's switch must not show in this thread, which still follows the process locale.
  EXPECT_EQ(LC_GLOBAL_LOCALE, uselocale(static_cast<locale_t>(0)));

  // Reads the file once more on a thread with no locale of its own, and the values must be the
  // ones written.
  Preset p("x", dir + "ok.xmp", false, -1);
  ExpectSameRecord(s, *p.GetSettings(), "ok.xmp");
}

}  // namespace
