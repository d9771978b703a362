// The program run on small bracketed sets made from real photographs: progress lines, the
// files written and what independent tools read in them, and hostile sets.
#include "cli_test_util.h"
#include "finish.h"
#include "vantelo-meta.h"
#include "vantelo-tiff.h"
#include "vantelo-tonemap.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <set>

using clitest::RunCli;
using clitest::RunIn;
using clitest::ScratchFolder;

namespace {

const char *const kScene = "brackets/merianos/Flowers/Flowers";

std::set<std::string> Entries(const std::string &dir) {
  std::set<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') names.insert(e->d_name);
  closedir(d);
  return names;
}

std::string Tool(const std::string &dir, const std::string &program, const std::vector<std::string> &args) {
  return RunIn(dir, program, args).out;
}

class SetRun : public testing::Test {
 protected:
  void SetUp() override { VANTELO_REQUIRE_DATA(std::string(kScene) + "1.jpg"); }

  // Three small exposures e1.ext, e2.ext, e3.ext; extra options of convert go before the name.
  std::vector<std::string> MakeSet(const std::string &ext, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> names;
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "e" + std::to_string(i) + "." + ext;
      std::vector<std::string> args{vantelo_test::DataPath(std::string(kScene) + std::to_string(i) + ".jpg"),
                                    "-resize", "120x80"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(name);
      RunIn(dir.path(), "/usr/bin/convert", args);
      names.push_back(name);
    }
    return names;
  }

  std::string Identify(const std::string &file, const std::string &format) {
    return Tool(dir.path(), "/usr/bin/identify", {"-format", format, file});
  }

  ScratchFolder dir;
};

TEST_F(SetRun, DrivenModeAnnouncesEveryStepAndFileOfTwoToneMappings) {
  std::vector<std::string> args{"-z", "-t1", "-t2"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1103\n5000\n1201 0\n5000\n5000\n1202 1\n5000\n5000\n");
  int hdr = 0, results = 0;
  std::set<std::string> methods;
  for (const std::string &f : Entries(dir.path())) {
    if (f.size() > 4 && f.substr(f.size() - 4) == ".hdr") {
      ++hdr;
      EXPECT_EQ(Identify(f, "%w %h"), "120 80");
    } else if (f[0] != 'e') {
      ++results;
      EXPECT_EQ(Identify(f, "%w %h %m"), "120 80 JPEG");
      // A picture, not a flat field.
      EXPECT_GT(std::stod(Identify(f, "%[fx:standard_deviation]")), 0.05) << f;
      methods.insert(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-XMP:Method", f}));
    }
  }
  EXPECT_EQ(hdr, 1);
  EXPECT_EQ(results, 2);
  EXPECT_EQ(methods, (std::set<std::string>{"Dozevev Urudiruz\n", "Vedu Veduvivodu\n"}));
}

TEST_F(SetRun, SettingsFilesRunTheirMethodsAndATwoImagesFileIsSaidToBeSkipped) {
  float params[60];
  tmparam_default(3, 0, params);
  ASSERT_EQ(write_xmp((dir / "optimizer.xmp").c_str(), 3, params), 1);
  def_param(4, params);
  ASSERT_EQ(write_xmp((dir / "balancer.xmp").c_str(), 4, params), 1);
  std::fill(params, params + 60, 0.0f);
  ASSERT_EQ(write_xmp((dir / "two.xmp").c_str(), 13, params), 1);
  std::vector<std::string> args{"-z", "-3", "-x", "optimizer.xmp", "-x", "balancer.xmp", "-x", "two.xmp"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  // One listed result was not written: the run does not report success.
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out,
            "Method 2 (Two Images) cannot be run from the command line; no result is written for it.\n"
            "1103\n5000\n1203 0\n5000\n5000\n1204 1\n5000\n5000\n");
  int results = 0;
  for (const std::string &f : Entries(dir.path()))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".jpg" && f[0] != 'e') {
      ++results;
      EXPECT_GT(std::stod(Identify(f, "%[fx:standard_deviation]")), 0.05) << f;
    }
  EXPECT_EQ(results, 2);
}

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

TEST_F(SetRun, ScratchDiskToneMappingLeavesNoScratchFile) {
  const std::string sd = dir / "scratch";
  mkdir(sd.c_str(), 0700);
  std::vector<std::string> args{"-z", "-md", "-sd", sd, "-t1", "-o", "out"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1103\n5000\n1201 0\n5000\n5000\n");
  // 16 bits rendered, 8 written.
  EXPECT_EQ(Identify("out.jpg", "%w %h %z"), "120 80 8");
  EXPECT_GT(std::stod(Identify("out.jpg", "%[fx:standard_deviation]")), 0.05);
  EXPECT_TRUE(Entries(sd).empty());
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

TEST_F(SetRun, IntensiveAndInteriorFromSettingsFiles) {
  float params[60];
  def_param(11, params);
  ASSERT_EQ(write_xmp((dir / "i1.xmp").c_str(), 11, params), 1);
  params[0] += 2.0f;
  ASSERT_EQ(write_xmp((dir / "i2.xmp").c_str(), 11, params), 1);
  def_param(15, params);
  ASSERT_EQ(write_xmp((dir / "interior.xmp").c_str(), 15, params), 1);
  std::vector<std::string> args{"-z", "-x", "i1.xmp", "-x", "i2.xmp", "-x", "interior.xmp"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1104 0\n5000\n1104 1\n5000\n1102 2\n5000\n");
  int results = 0;
  for (const std::string &f : Entries(dir.path()))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".jpg" && f[0] != 'e') {
      ++results;
      EXPECT_GT(std::stod(Identify(f, "%[fx:standard_deviation]")), 0.05) << f;
    }
  EXPECT_EQ(results, 3);
}

TEST_F(SetRun, SixteenBitTiffSetGivesSixteenBitResultsAndHalfFloatHdr) {
  std::vector<std::string> args{"-t2", "-bi", "16", "-h", "tif16", "-o", "out"};
  for (const std::string &n : MakeSet("tif", {"-depth", "16"})) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::set<std::string> files = Entries(dir.path());
  ASSERT_EQ(files.size(), 5u) << r.out;
  // The float file and the tone-mapped result share the name; the second one is numbered.
  ASSERT_TRUE(files.count("out.tif") && files.count("out_1.tif"));
  const std::string hdrInfo = Tool(dir.path(), "/usr/bin/tiffinfo", {"out.tif"});
  EXPECT_NE(hdrInfo.find("Bits/Sample: 16"), std::string::npos) << hdrInfo;
  EXPECT_NE(hdrInfo.find("IEEE floating point"), std::string::npos) << hdrInfo;
  // The tone-mapped result is described as what it holds, not as the float file.
  EXPECT_EQ(Identify("out_1.tif", "%w %h %z"), "120 80 16");
  const std::string resInfo = Tool(dir.path(), "/usr/bin/tiffinfo", {"out_1.tif"});
  EXPECT_EQ(resInfo.find("IEEE floating point"), std::string::npos) << resInfo;
}

TEST_F(SetRun, FloatHdrCarriesTheLinearFormOfTheSourcesProfile) {
  const std::string program = VANTELO_CLI_PROGRAM;
  const std::string srgb = program.substr(0, program.rfind('/')) + "/sRGB.icc";
  std::vector<std::string> args{"-3", "-h", "tif32", "-o", "float"};
  for (const std::string &n : MakeSet("jpg", {"-profile", srgb})) args.push_back(n);
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-ProfileDescription", "e1.jpg"}), "sRGB\n");
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-ProfileDescription", "float.tif"}), "sRGB linear\n");
}

TEST_F(SetRun, FloatHdrNeverReplacesASource) {
  std::vector<std::string> args{"-3", "-h", "tif32", "-oo", "e1"};
  for (const std::string &n : MakeSet("tif", {"-depth", "16"})) args.push_back(n);
  const std::string before = clitest::ReadWhole(dir / "e1.tif");
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(clitest::ReadWhole(dir / "e1.tif"), before);
  ASSERT_TRUE(Entries(dir.path()).count("e1_1.tif"));
  EXPECT_NE(Tool(dir.path(), "/usr/bin/tiffinfo", {"e1_1.tif"}).find("IEEE floating point"), std::string::npos);
}

TEST_F(SetRun, TiffOrientationReachesTheResultSoViewersTurnIt) {
  std::vector<std::string> args{"-t2", "-o", "out"};
  for (const std::string &n : MakeSet("tif", {"-orient", "RightTop"})) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-n", "-Orientation", "out.tif"}), "6\n");
  RunIn(dir.path(), "/usr/bin/convert", {"out.tif", "-auto-orient", "upright.jpg"});
  EXPECT_EQ(Identify("upright.jpg", "%w %h"), "80 120");
}

TEST_F(SetRun, FinishingResizesTheResult) {
  std::vector<std::string> args{"-t2", "-rs", "60", "50", "1", "-sa", "50", "-ch", "10", "-o", "out"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 120 x 80 with a long edge of 60 and the short edge from the proportions: 60 x 40.
  EXPECT_EQ(Identify("out.jpg", "%w %h"), "60 40");
}

TEST_F(SetRun, StripModeAnnouncesEachStripeAndTheRewrittenFile) {
  std::vector<std::string> args{"-z", "-mh", "-3", "-t2", "-e", "2"};
  for (const std::string &n : MakeSet("tif", {"-depth", "16", "-compress", "none"})) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "1110\n1501\n5000\n1202 0\n5000\n5000\n");
  int hdr = 0;
  for (const std::string &f : Entries(dir.path()))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".hdr") {
      ++hdr;
      EXPECT_EQ(Identify(f, "%w %h"), "120 80");
    }
  EXPECT_EQ(hdr, 1);
}

TEST_F(SetRun, StripModeRefusesFloatTiffBeforeWritingAnything) {
  std::vector<std::string> args{"-mh", "-3", "-h", "tif16", "-e", "2"};
  for (const std::string &n : MakeSet("tif", {"-depth", "16", "-compress", "none"})) args.push_back(n);
  const std::set<std::string> before = Entries(dir.path());
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Radiance format only"), std::string::npos) << r.out;
  EXPECT_EQ(Entries(dir.path()), before);
}

// Water moves between these frames. 121 x 81 pixels: the ghost mask's last byte is partly used.
TEST_F(SetRun, GhostRemovalChangesTheMergedImageWhereThingsMoved) {
  std::vector<std::string> names;
  for (int i = 1; i <= 3; ++i) {
    const std::string rel = "brackets/merianos/SeaRock/SeaRock" + std::to_string(i) + ".jpg";
    VANTELO_REQUIRE_DATA(rel);
    names.push_back("s" + std::to_string(i) + ".jpg");
    RunIn(dir.path(), "/usr/bin/convert", {vantelo_test::DataPath(rel), "-resize", "121x81!", names.back()});
  }
  std::vector<std::string> plain{"-z", "-3", "-o", "plain"}, deghosted{"-z", "-3", "-g", "50", "-o", "deghosted"};
  plain.insert(plain.end(), names.begin(), names.end());
  deghosted.insert(deghosted.end(), names.begin(), names.end());
  const clitest::Run a = RunCli(dir.path(), plain), b = RunCli(dir.path(), deghosted);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_EQ(b.out, "1103\n5000\n");
  EXPECT_EQ(Identify("deghosted.hdr", "%w %h"), "121 81");
  EXPECT_NE(clitest::ReadWhole(dir / "plain.hdr"), clitest::ReadWhole(dir / "deghosted.hdr"));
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

struct Hostile {
  const char *name;
  int status;  // low eight bits of the result code
  const char *message;
};

// Each leaves only the sources behind: no result, no HDR file, no scratch file.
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

// RAW files whose pixel data are missing end the run at the conversion, leaving nothing.
TEST(RawSet, UnconvertibleRawFileEndsTheRunAndLeavesNothing) {
  VANTELO_REQUIRE_DATA("raw-metadata-only/Nikon.nef");
  ScratchFolder dir;
  const std::string raw = clitest::ReadWhole(vantelo_test::DataPath("raw-metadata-only/Nikon.nef"));
  clitest::WriteFile(dir / "a.nef", raw);
  clitest::WriteFile(dir / "b.nef", raw);
  const clitest::Run r = RunCli(dir.path(), {"-t2", "-sd", dir.path(), "a.nef", "b.nef"});
  EXPECT_EQ(r.status, 143);
  EXPECT_NE(r.out.find("Could not read source image ("), std::string::npos) << r.out;
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"a.nef", "b.nef"}));
}

// Results of sets whose camera asked for a turn are written upright, marked as upright.
TEST(FinishAndSave, TurnsResultsTheCameraAskedToTurn) {
  ScratchFolder dir;
  const int w = 4, h = 2;
  std::vector<unsigned short> image(size_t(w) * h * 3);
  for (size_t k = 0; k < image.size(); ++k) image[k] = (unsigned short)(1000 * (k / 3 + 1));
  struct Turn {
    int flip, w, h;
    int firstFrom;  // source pixel that becomes the first pixel
  };
  for (const Turn &t : {Turn{3, 4, 2, 7}, Turn{6, 2, 4, 4}, Turn{5, 2, 4, 3}}) {
    int infos[16] = {w, h, 3, 16, 300, 300, 0};
    infos[10] = 8;
    infos[14] = t.flip;
    SaveRequest q;
    q.resPath = dir / ("turned" + std::to_string(t.flip));
    q.metaSrcPath = "none.psd";
    q.resTypeFichier = 1;
    q.inSaveInfos = infos;
    std::vector<unsigned short> copy = image;
    std::string written;
    ASSERT_GT(finishAndSaveResultImage(q, reinterpret_cast<unsigned char *>(copy.data()), &written), 0);
    int read[72];
    ASSERT_EQ(infotif(written.c_str(), 0, read), 16);
    EXPECT_EQ(read[0], t.w) << t.flip;
    EXPECT_EQ(read[1], t.h) << t.flip;
    EXPECT_EQ(read[10], 1) << t.flip;
    std::vector<unsigned short> back(image.size());
    ASSERT_GT(VLreadtifflat(written.c_str(), 0, t.w, t.h, 3, 16, reinterpret_cast<unsigned char *>(back.data())), 0);
    EXPECT_EQ(back[0], 1000 * (t.firstFrom + 1)) << t.flip;
  }
}

TEST(FloatConversion, KnownPixelAndNormalisedRange) {
  // One row of two pixels: exponent 128 with mantissas 128, 64, 0, and a black pixel.
  const unsigned char rgbe[8] = {128, 7, 64, 7, 0, 7, 128, 0};
  float out[6];
  ASSERT_EQ(rgbe2fp(2, 1, 6, 0, 0, rgbe, out), 1);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.25f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3] + out[4] + out[5], 0.0f);
  // Half floats are packed from the start: 0.5 is 0x3800, 0.25 is 0x3400.
  unsigned short half[6] = {0};
  rgbe2fp(2, 1, 6, 0, 1, rgbe, reinterpret_cast<float *>(half));
  EXPECT_EQ(half[0], 0x3800);
  EXPECT_EQ(half[1], 0x3400);
}

}  // namespace
