// The program on small sets: camera metadata and orientation carried into the results, the
// driven-mode sequences of fusion and alignment, and hostile sets.
#include "setrun_util.h"
#include "finish.h"
#include "vantelo-meta.h"
#include "vantelo-tiff.h"
#include "vantelo-tonemap.h"

#include <algorithm>

using namespace settest;

namespace {

TEST_F(SetRun, AlignmentWithSavedSourcesAndCorrectionsOfTheMergedImage) {
  std::vector<std::string> args{"-z", "-a1s", "-no9", "-ca", "-t2", "-o", "out"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Alignment, three aligned sources written, the merge and the HDR file, the noise reduction
  // of the merged image, then the method.
  EXPECT_EQ(r.out.find("1010\n5000\n5000\n5000\n1103\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("1005\n5000\n1202 0\n5000\n5000\n"), std::string::npos) << r.out;
  for (const char *f : {"e1Aligned.jpg", "e2Aligned.jpg", "e3Aligned.jpg", "out.jpg"})
    EXPECT_EQ(Identify(f, "%m"), "JPEG") << f;
}

TEST_F(SetRun, KnownDrivenSequenceOfFusionsAndToneMapping) {
  std::vector<std::string> args{"-z", "-0", "-1", "-2", "-t1"};
  std::vector<std::string> names = MakeSet("jpg");
  RunIn(dir.path(), "/usr/bin/exiftool",
        {"-q", "-overwrite_original", "-GPSLatitude=37.5", "-GPSLatitudeRef=N", names[0], names[1], names[2]});
  args.insert(args.end(), names.begin(), names.end());
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1103\n5000\n1100 0\n5000\n1101 1\n5000\n1102 2\n5000\n1201 3\n5000\n5000\n");
  std::set<std::string> results;
  for (const std::string &f : Entries(dir.path()))
    if (f[0] != 'e') results.insert(f);
  ASSERT_EQ(results.size(), 5u);
  for (const std::string &f : results) {
    if (f.substr(f.size() - 4) == ".hdr") continue;
    EXPECT_GT(std::stod(Identify(f, "%[fx:standard_deviation]")), 0.05) << f;
    EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-n", "-GPSLatitude", f}), "37.5\n") << f;
  }
}

// Sources with camera metadata: the result carries it (the settings packet too), and a viewer
// that honours the orientation shows it the way it shows the middle source.
class OrientedSet : public SetRun, public testing::WithParamInterface<int> {};

TEST_P(OrientedSet, ResultCarriesTheSourceMetadataAndShowsUpright) {
  const int orientation = GetParam();
  const char *const times[] = {"1/400", "1/100", "1/25"};
  std::vector<std::string> args{"-t2", "-o", "out"};
  std::vector<std::string> names = MakeSet("jpg");
  for (size_t i = 0; i < names.size(); ++i) {
    RunIn(dir.path(), "/usr/bin/exiftool",
          {"-q", "-overwrite_original", std::string("-ExposureTime=") + times[i], "-FNumber=8", "-ISO=100",
           "-Model=TestCam", "-GPSLatitude=37.5", "-GPSLatitudeRef=N", "-GPSLongitude=23.1", "-GPSLongitudeRef=E",
           "-Orientation#=" + std::to_string(orientation), names[i]});
    args.push_back(names[i]);
  }
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The exposures came from the metadata, not from the pictures.
  EXPECT_NE(r.out.find("Shutter:"), std::string::npos) << r.out;
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool",
                 {"-s3", "-n", "-Model", "-GPSLatitude", "-XMP:Method", "-Orientation", "out.jpg"}),
            "TestCam\n37.5\nVedu Veduvivodu\n" + std::to_string(orientation) + "\n");
  RunIn(dir.path(), "/usr/bin/convert", {names[1], "-auto-orient", "source.png"});
  RunIn(dir.path(), "/usr/bin/convert", {"out.jpg", "-auto-orient", "result.png"});
  EXPECT_EQ(Identify("result.png", "%w %h"), Identify("source.png", "%w %h"));
  const clitest::Run c = RunIn(dir.path(), "/usr/bin/compare", {"-metric", "NCC", "source.png", "result.png", "null:"});
  EXPECT_GT(std::stod(c.err), 0.8) << c.err;
}

INSTANTIATE_TEST_SUITE_P(Orientations, OrientedSet, testing::Values(3, 6, 8));

// The first source's IPTC block travels into the results, with the "-k" keyword added once.
TEST_F(SetRun, IptcKeywordsOfTheSourcesAndTheCommandLine) {
  std::vector<std::string> names = MakeSet("jpg");
  RunIn(dir.path(), "/usr/bin/exiftool",
        {"-q", "-overwrite_original", "-ExposureTime=1/100", "-IPTC:Keywords=alpha", names[0], names[1],
         names[2]});
  std::vector<std::string> args{"-t2", "-0", "-k", "beta", "-o", "out"};
  args.insert(args.end(), names.begin(), names.end());
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char *f : {"out.jpg", "out_1.jpg"})
    EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-IPTC:Keywords", f}), "alpha, beta\n") << f;
}

// Each leaves only the sources behind: no result, no HDR file, no scratch file.
struct Hostile {
  const char *name;
  int status;  // low eight bits of the result code
  const char *message;
};

const Hostile kHostile[] = {
    {"truncated", 143, "Could not read source image ("},
    {"missing", 144, "Could not open "},
    {"directory", 144, "Could not open "},
    {"sizes", 55, "Source images do not have the same pixel sizes (100 x 67 versus 120 x 80)"},
};

class HostileSet : public SetRun, public testing::WithParamInterface<Hostile> {};

TEST_P(HostileSet, EndsWithItsCodeAndLeavesNothing) {
  const Hostile &c = GetParam();
  std::vector<std::string> names = MakeSet("jpg");
  const std::string kind = c.name;
  const std::string second = dir / names[1];
  if (kind == "truncated") {
    const std::string whole = clitest::ReadWhole(second);
    clitest::WriteFile(second, whole.substr(0, whole.size() / 2));
  } else if (kind == "missing") {
    unlink(second.c_str());
  } else if (kind == "directory") {
    unlink(second.c_str());
    mkdir(second.c_str(), 0700);
  } else if (kind == "sizes") {
    RunIn(dir.path(), "/usr/bin/convert", {names[1], "-resize", "100x100", names[1]});
  }
  const std::set<std::string> before = Entries(dir.path());
  std::vector<std::string> args{"-t1", "-t2", "-sd", dir.path()};
  args.insert(args.end(), names.begin(), names.end());
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  EXPECT_EQ(Entries(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, HostileSet, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile> &i) { return std::string(i.param.name); });

}  // namespace
