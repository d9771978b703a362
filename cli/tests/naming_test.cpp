// Names of the files a run writes: the set's name, the result names per method and naming mode,
// and the exclusive creation of the final, numbered file.
#include "cli_test_util.h"
#include "naming.h"

#include <climits>

using clitest::ParseCaptured;
using clitest::ScratchFolder;

namespace {

// The first source's name is kept whole, and each further one adds just what follows the shared
// start. IMG_0001 and IMG_0010 share IMG_00, so the second adds 10 and the name is IMG_0001_10.
// Sources with nothing in common are counted instead, as in aAnd1more, and so are the eight
// numbered ones, while the five in NamingModes are still listed.
TEST(SetName, FromTheSourceNames) {
  struct Case {
    std::vector<std::string> files;
    const char *name;
  } cases[] = {
      {{"/p/IMG_0001.jpg", "/p/IMG_0002.jpg", "/p/IMG_0003.jpg"}, "IMG_0001_2_3"},
      {{"a.jpg", "b.jpg"}, "aAnd1more"},
      {{"photo.jpg"}, "photo"},
      {{"IMG_0001.tif", "IMG_0010.tif"}, "IMG_0001_10"},
      {{"sunset_long_exposure_1.jpg", "sunset_short_1.jpg"}, "sunset_long_exposure_1And1more"},
      {{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg", "IMG_0005.jpg", "IMG_0006.jpg",
        "IMG_0007.jpg", "IMG_0008.jpg"},
       "IMG_0001And7more"},
      // Once nothing is shared, it stays so: the third source cannot bring a prefix back.
      {{"ab.jpg", "xy.jpg", "ab2.jpg"}, "abAnd2more"},
  };
  for (const Case &c : cases) {
    // The call also fills this second result, which is not checked here.
    std::string first;
    EXPECT_EQ(SetName(c.files, &first), c.name) << c.files[0];
  }
}

// Takes a command line through the parse and the naming set-up in the order a run needs, and keeps
// both records because ResultName reads both.
struct Naming {
  CommandLineSettings s;
  OutputNaming n;
  explicit Naming(const std::vector<std::string> &args) {
    // A constructor cannot use ASSERT, which returns from the function, so a failed parse is
    // recorded and the set-up below still runs.
    EXPECT_EQ(ParseCaptured(args, &s).result, kParseProceed);
    n = SetUpNaming(s);
  }
  // The index goes straight into the method list, so callers must first check how many methods the
  // parse listed.
  std::string Result(int i) const { return ResultName(n, s, s.processingMethods[i]); }
};

// In mode 1 with -q 3 the parts are Set, the number in two digits, the method, the source count
// and the first source: Set03Average5from_IMG_0001. The HDR name leaves out the method, so 03 and
// 5 meet as Set035from. A lone method adds no part either. With -o and no -n, or in mode 4, two
// methods get the same name. A two-character folder such as ab is ignored, while out is put in
// front with no slash added.
TEST(ResultNames, NamingModes) {
  const std::vector<std::string> five{"IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg", "IMG_0005.jpg"};
  struct Case {
    std::vector<std::string> options;
    std::vector<const char *> names;  // one per listed method
    const char *hdr;
  } cases[] = {
      {{"-q", "3", "-0", "-1"}, {"Set03Average5from_IMG_0001", "Set03Auto5from_IMG_0001"}, "Set035from_IMG_0001"},
      {{"-n", "3", "-q", "3", "-0", "-1"}, {"Average5from_IMG_0001Set03", "Auto5from_IMG_0001Set03"}, "5from_IMG_0001Set03"},
      {{"-0"}, {"Set005from_IMG_0001"}, "Set005from_IMG_0001"},  // default mode 1, set number 0
      {{"-n", "2", "-q", "7", "-0", "-1"}, {"Set07Average", "Set07Auto"}, "Set07"},
      {{"-n", "4", "-q", "7", "-0", "-1"}, {"Set07", "Set07"}, "Set07"},
      {{"-n", "5", "-0", "-1"}, {"IMG_0001And4moreAverage", "IMG_0001And4moreAuto"}, "IMG_0001And4more"},
      {{"-n", "0", "-0", "-1"}, {"IMG_0001_2_3_4_5Average", "IMG_0001_2_3_4_5Auto"}, "IMG_0001_2_3_4_5"},
      {{"-n", "77", "-0"}, {"IMG_0001_2_3_4_5"}, "IMG_0001_2_3_4_5"},
      {{"-o", "final", "-0", "-1"}, {"final", "final"}, "final"},
      {{"-n", "9", "-o", "final", "-0", "-t1"}, {"finalAverage", "finalEnhancer"}, "final"},
      {{"-ns", "0", "_v2", "-0", "-1"}, {"IMG_0001_2_3_4_5Average_v2", "IMG_0001_2_3_4_5Auto_v2"}, "IMG_0001_2_3_4_5_v2"},
      {{"-d", "/out/", "-n", "0", "-0"}, {"/out/IMG_0001_2_3_4_5"}, "/out/IMG_0001_2_3_4_5"},
      {{"-d", "out", "-n", "0", "-0"}, {"outIMG_0001_2_3_4_5"}, "outIMG_0001_2_3_4_5"},
      {{"-d", "ab", "-n", "0", "-0"}, {"IMG_0001_2_3_4_5"}, "IMG_0001_2_3_4_5"},
      // Texts from the command line stay one file name inside the output folder.
      {{"-d", "/out/", "-o", "../../etc/x", "-0"}, {"/out/.._.._etc_x"}, "/out/.._.._etc_x"},
      {{"-d", "/out/", "-ns", "0", "/x", "-n", "0", "-0"}, {"/out/IMG_0001_2_3_4_5_x"}, "/out/IMG_0001_2_3_4_5_x"},
  };
  for (Case &c : cases) {
    std::vector<std::string> args = c.options;
    // The sources go last because the option scan ends at the first argument that is not an
    // option.
    args.insert(args.end(), five.begin(), five.end());
    Naming n(args);
    // Stops the case before Result could index past the end of the method list.
    ASSERT_EQ(n.s.processingMethods.GetSize(), int(c.names.size())) << c.options[0];
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(n.Result(int(i)), c.names[i]) << c.options[0] << " " << i;
    EXPECT_EQ(HdrName(n.n), c.hdr) << c.options[0];
  }
}

TEST(ResultNames, MethodParts) {
  // Two Intensive methods are numbered even when they are the only kind.
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured({"-n", "0", "-4", "a.jpg", "b.jpg"}, &s).result, kParseProceed);
  float p[kMethodParamCount] = {};
  s.processingMethods.AddMethod(EBlendingType_Intensive, p);
  // The parse has already stored its count, so a method added to the list by hand has to be
  // counted again before the naming is set up.
  s.numDifferentMethods = s.processingMethods.GetSize();
  const OutputNaming n = SetUpNaming(s);
  EXPECT_EQ(ResultName(n, s, s.processingMethods[0]), "aAnd1moreIntensive01");
  EXPECT_EQ(ResultName(n, s, s.processingMethods[1]), "aAnd1moreIntensive02");

  // A title names a lone tone-mapping or Natural method; titles never hold a folder.
  CommandLineSettings t;
  ASSERT_EQ(ParseCaptured({"-n", "0", "-t1", "a.jpg", "b.jpg"}, &t).result, kParseProceed);
  // The lone method has no title yet, so nothing follows the set's name.
  EXPECT_EQ(ResultName(SetUpNaming(t), t, t.processingMethods[0]), "aAnd1more");
  t.processingMethods[0].SetTitle("Soft");
  EXPECT_EQ(ResultName(SetUpNaming(t), t, t.processingMethods[0]), "aAnd1moreSoft");
  // The slash in the title turns into an underscore, which keeps the result a single file name.
  t.processingMethods[0].SetTitle("../Soft");
  EXPECT_EQ(ResultName(SetUpNaming(t), t, t.processingMethods[0]), "aAnd1more.._Soft");

  struct Kind {
    // Holds a value of either enum as a plain int, so one table can cover blending and
    // tone-mapping methods.
    int code;
    const char *part;
  } kinds[] = {{EBlendingType_Adjust, "Natural"},   {EBlendingType_Realistic, "Interior"},
               {EToneMappingMethod_DozevevUrudiruz, "Enhancer"}, {EToneMappingMethod_VeduVeduvivodu, "Compressor"},
               {EToneMappingMethod_VavovaveVavidavod, "Optimizer"}, {EToneMappingMethod_ReviRuzavivu, "Balancer"}};
  for (const Kind &k : kinds) {
    CommandLineSettings m;
    ASSERT_EQ(ParseCaptured({"-n", "0", "-0", "a.jpg", "b.jpg"}, &m).result, kParseProceed);
    // The two enums share one number range: codes from 10 up are cast to blending types, lower
    // ones to tone-mapping methods. A new enum value on the wrong side of 10 would be added as the
    // wrong kind.
    if (k.code >= 10) m.processingMethods.AddMethod(EBlendingType(k.code), p);
    else m.processingMethods.AddMethod(EToneMappingMethod(k.code), p);
    // A count of two makes the method part appear. The method under test is at index 1, behind the
    // Average method from -0.
    m.numDifferentMethods = 2;
    EXPECT_EQ(ResultName(SetUpNaming(m), m, m.processingMethods[1]), std::string("aAnd1more") + k.part);
  }
}

// Aligned names are built from the source at the given index without its folder, then Aligned,
// then the -ns suffix: d/IMG_0003.jpg becomes IMG_0003Aligned_v2.
TEST(ResultNames, AlignedSources) {
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured({"-a1s", "-ns", "0", "_v2", "d/IMG_0001.jpg", "d/IMG_0002.jpg", "d/IMG_0003.jpg"}, &s).result,
            kParseProceed);
  EXPECT_EQ(AlignedName(s, 0), "IMG_0001Aligned_v2");
  EXPECT_EQ(AlignedName(s, 2), "IMG_0003Aligned_v2");
  CommandLineSettings d;
  ASSERT_EQ(ParseCaptured({"-d", "out", "IMG_0001.jpg", "IMG_0002.jpg"}, &d).result, kParseProceed);
  EXPECT_EQ(AlignedName(d, 1), "IMG_0002Aligned");  // 3 characters: too short for aligned names
  // AlignedName reads the settings directly, so a change after the parse counts at once. These
  // five characters are enough, whereas out is used only for result names.
  d.destPath = "/out/";
  EXPECT_EQ(AlignedName(d, 1), "/out/IMG_0002Aligned");
}

// With -3 alone the second run keeps the first file and takes set_1.hdr. Adding -t1 or -oo makes
// HdrOverwrites true, and both runs then end at set.hdr.
TEST(OutputFiles, HdrFileOfTwoRuns) {
  ScratchFolder dir;
  struct Case {
    std::vector<std::string> options;
    const char *second;  // the second run's HDR file
  } cases[] = {{{"-3"}, "set_1.hdr"}, {{"-3", "-t1"}, "set.hdr"}, {{"-3", "-oo", "x"}, "set.hdr"}};
  for (const Case &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"a.jpg", "b.jpg"});
    CommandLineSettings s;
    ASSERT_EQ(ParseCaptured(args, &s).result, kParseProceed);
    std::string first, second;
    ASSERT_EQ(CreateOutputFile(dir / "set", ".hdr", HdrOverwrites(s), &first), 0);
    ASSERT_EQ(CreateOutputFile(dir / "set", ".hdr", HdrOverwrites(s), &second), 0);
    EXPECT_EQ(first, dir / "set.hdr");
    EXPECT_EQ(second, dir / c.second) << c.options.back();
    // Clears the folder for the next case, whose first file must again get the plain name. After
    // an overwrite both paths are equal and the second unlink finds nothing, which does no harm.
    unlink(first.c_str());
    unlink(second.c_str());
  }
}

TEST(OutputFiles, NumberedAndNeverOverwritten) {
  ScratchFolder dir;
  const std::string base = dir / "final";
  std::string path;
  for (const char *expected : {"final.tif", "final_1.tif", "final_2.tif"}) {
    // The call leaves an empty file behind, and that file reserves the name: the next round finds
    // it taken and moves on to the next number.
    ASSERT_EQ(CreateOutputFile(base, ".tif", false, &path), 0);
    EXPECT_EQ(path, dir / expected);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
  }
  clitest::WriteFile(dir / "final.jpg", "old");
  ASSERT_EQ(CreateOutputFile(base, ".jpg", false, &path), 0);
  // Numbers are counted per extension: final.jpg is taken, so _1 is next, although final_1.tif
  // exists too.
  EXPECT_EQ(path, dir / "final_1.jpg");
  EXPECT_EQ(clitest::ReadWhole(dir / "final.jpg"), "old");
}

TEST(OutputFiles, PlantedLinksAreNeverWrittenThrough) {
  ScratchFolder dir;
  const std::string victim = dir / "victim";
  clitest::WriteFile(victim, "precious");
  // A link to an existing file makes res.tif count as taken. The dangling one below must count as
  // taken too, though a check that follows links would find nothing there, so the first free name
  // is res_2.tif.
  ASSERT_EQ(symlink(victim.c_str(), (dir / "res.tif").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "res_1.tif").c_str()), 0);  // dangling
  std::string path;
  ASSERT_EQ(CreateOutputFile(dir / "res", ".tif", false, &path), 0);
  EXPECT_EQ(path, dir / "res_2.tif");
  EXPECT_EQ(access((dir / "nowhere").c_str(), F_OK), -1);  // not created through the link

  // Overwriting replaces the link itself: the file it pointed at keeps its contents.
  ASSERT_EQ(CreateOutputFile(dir / "res", ".tif", true, &path), 0);
  EXPECT_EQ(path, dir / "res.tif");
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link that was still there and report a
  // regular file.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(clitest::ReadWhole(victim), "precious");
}

TEST(OutputFiles, OverwriteReplacesAnExistingFile) {
  ScratchFolder dir;
  clitest::WriteFile(dir / "set.hdr", "old contents");
  std::string path;
  ASSERT_EQ(CreateOutputFile(dir / "set", ".hdr", true, &path), 0);
  EXPECT_EQ(path, dir / "set.hdr");
  // The old text is gone, because the call hands back a new, empty file under the same name.
  EXPECT_EQ(clitest::ReadWhole(path), "");
  ASSERT_EQ(mkdir((dir / "folder.hdr").c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(CreateOutputFile(dir / "folder", ".hdr", true, &path), -1);  // a folder is not replaced
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not create"), std::string::npos);
}

TEST(OutputFiles, NamesLongerThanTheSystemAllowsAreRefused) {
  ScratchFolder dir;
  std::string path = "unchanged";
  testing::internal::CaptureStderr();
  // The name alone has NAME_MAX characters, so the four of .tif push it over the limit for one
  // path component.
  EXPECT_EQ(CreateOutputFile(dir / std::string(NAME_MAX, 'n'), ".tif", false, &path), -2);
  // Here the last component is just x.tif, so it is the length of the whole path that is refused.
  EXPECT_EQ(CreateOutputFile(dir.path() + std::string(PATH_MAX, '/') + "x", ".tif", false, &path), -2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Output file name too long"), std::string::npos);
  // A refused name leaves the caller's path as it was.
  EXPECT_EQ(path, "unchanged");
  testing::internal::CaptureStderr();
  // A missing folder is an ordinary creation failure, -1, and not the -2 of an overlong name.
  EXPECT_EQ(CreateOutputFile(dir / "missing/x", ".tif", false, &path), -1);
  testing::internal::GetCapturedStderr();
}

}  // namespace
