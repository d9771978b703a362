// The program run on small bracketed sets made from real photographs: progress lines, the
// files written and what independent tools read in them.
#include "setrun_util.h"
#include "finish.h"
#include "vantelo-meta.h"
#include "vantelo-tiff.h"
#include "vantelo-tonemap.h"

#include <algorithm>

using namespace settest;

namespace {

// Takes a plain set through one merge and two tone mappings, then sorts the folder's files by
// name. The sources start with 'e' and the merged image ends in ".hdr", so whatever is left counts
// as a result and a stray file breaks the count.
TEST_F(SetRun, DrivenModeAnnouncesEveryStepAndFileOfTwoToneMappings) {
  std::vector<std::string> args{"-z", "-t1", "-t2"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The merge is announced once, since both tone mappings share it. The number after 1201 and 1202
  // is the position in the method list, counted from zero: -t1 is 0 and -t2 is 1.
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
      // Collected in a set, so two results made by the same method would collapse into one entry
      // and fail the comparison below. The tool's closing newline stays in the text.
      methods.insert(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-XMP:Method", f}));
    }
  }
  EXPECT_EQ(hdr, 1);
  EXPECT_EQ(results, 2);
  EXPECT_EQ(methods, (std::set<std::string>{"Dozevev Urudiruz\n", "Vedu Veduvivodu\n"}));
}

// Mixes two methods that can run with one that cannot, to show that the skipped one stops neither
// of the others but still turns the exit status into a failure.
TEST_F(SetRun, SettingsFilesRunTheirMethodsAndATwoImagesFileIsSaidToBeSkipped) {
  float params[60];
  tmparam_default(3, 0, params);
  ASSERT_EQ(write_xmp((dir / "optimizer.xmp").c_str(), 3, params), 1);
  def_param(4, params);
  ASSERT_EQ(write_xmp((dir / "balancer.xmp").c_str(), 4, params), 1);
  // The record is reused, so it is cleared first; otherwise the balancer's values would be written
  // into the two-images file.
  std::fill(params, params + 60, 0.0f);
  ASSERT_EQ(write_xmp((dir / "two.xmp").c_str(), 13, params), 1);
  std::vector<std::string> args{"-z", "-3", "-x", "optimizer.xmp", "-x", "balancer.xmp", "-x", "two.xmp"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  // One listed result was not written: the run does not report success.
  EXPECT_NE(r.status, 0);
  // The notice comes before the first step number, so the method is ruled out before the merge
  // starts. Its "2" is the file's place among the three -x options counted from zero; -3 takes no
  // place, which leaves optimizer at 0 and balancer at 1.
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

TEST_F(SetRun, SettingsFileWithoutAnyMethodIsRefused) {
  // A complete XMP packet whose body is empty, so the refusal comes from the absent method and not
  // from broken markup.
  clitest::WriteFile(dir / "empty.xmp",
                     "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n");
  std::vector<std::string> args{"-z", "-x", "empty.xmp", "-t2"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  // A process hands back only the low 8 bits of its status, so -100 arrives as 256 - 100 = 156.
  EXPECT_EQ(r.status, 256 - 100);
  // Not even a step number is printed under -z: the bad file ends the run before the valid -t2
  // gets its turn.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unable to read XMP file empty.xmp\n");
}

// Gives the scratch files a folder of their own, so that whatever the run leaves behind can be
// told from its results.
TEST_F(SetRun, ScratchDiskToneMappingLeavesNoScratchFile) {
  const std::string sd = dir / "scratch";
  mkdir(sd.c_str(), 0700);
  std::vector<std::string> args{"-z", "-md", "-sd", sd, "-t1", "-o", "out"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The same lines as for a tone mapping without -md and -sd: working through the scratch folder
  // adds no step of its own.
  EXPECT_EQ(r.out, "1103\n5000\n1201 0\n5000\n5000\n");
  // 16 bits rendered, 8 written.
  EXPECT_EQ(Identify("out.jpg", "%w %h %z"), "120 80 8");
  EXPECT_GT(std::stod(Identify("out.jpg", "%[fx:standard_deviation]")), 0.05);
  EXPECT_TRUE(Entries(sd).empty());
}

// These methods work on the sources themselves, so no merge is announced and no HDR file is
// expected.
TEST_F(SetRun, IntensiveAndInteriorFromSettingsFiles) {
  float params[60];
  def_param(11, params);
  ASSERT_EQ(write_xmp((dir / "i1.xmp").c_str(), 11, params), 1);
  // One changed cell makes the second file a different setting of the same method. Both must run,
  // each with its own position and result.
  params[0] += 2.0f;
  ASSERT_EQ(write_xmp((dir / "i2.xmp").c_str(), 11, params), 1);
  def_param(15, params);
  ASSERT_EQ(write_xmp((dir / "interior.xmp").c_str(), 15, params), 1);
  std::vector<std::string> args{"-z", "-x", "i1.xmp", "-x", "i2.xmp", "-x", "interior.xmp"};
  for (const std::string &n : MakeSet("jpg")) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The first number follows the method, the second the list position: 1104 appears at 0 and 1,
  // then 1102 at 2. One 5000 follows each, where a tone mapping has two.
  EXPECT_EQ(r.out, "1104 0\n5000\n1104 1\n5000\n1102 2\n5000\n");
  int results = 0;
  for (const std::string &f : Entries(dir.path()))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".jpg" && f[0] != 'e') {
      ++results;
      EXPECT_GT(std::stod(Identify(f, "%[fx:standard_deviation]")), 0.05) << f;
    }
  EXPECT_EQ(results, 3);
}

TEST_F(SetRun, RemovedHdrFileIsGoneAfterToneMapping) {
  std::vector<std::string> names = MakeSet("jpg");
  // Both runs use the same folder and sources and differ in -mk, so removal is checked with and
  // without that option. The names a and b keep their results apart.
  for (const std::vector<std::string> &opts :
       {std::vector<std::string>{"-h", "remove", "-t2", "-o", "a"}, {"-h", "remove", "-mk", "-t2", "-o", "b"}}) {
    std::vector<std::string> args = opts;
    args.insert(args.end(), names.begin(), names.end());
    const clitest::Run r = RunCli(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  // The whole folder is compared with the sources plus two results, so a merged image left by
  // either run would show up as an extra name.
  std::set<std::string> expected(names.begin(), names.end());
  expected.insert("a.jpg");
  expected.insert("b.jpg");
  EXPECT_EQ(Entries(dir.path()), expected);
}

TEST(HdrInput, RadianceFileIsToneMappedDirectly) {
  const std::string rel = "hdr/polyhaven/venice_sunset_1k.hdr";
  VANTELO_REQUIRE_DATA(rel);
  ScratchFolder dir;
  clitest::WriteFile(dir / "in.hdr", clitest::ReadWhole(vantelo_test::DataPath(rel)));
  // With an .hdr file as input the result is out.tif, while the JPEG sets in these tests give .jpg
  // results.
  const clitest::Run r = RunCli(dir.path(), {"-z", "-t2", "-o", "out", "in.hdr"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // No 1103 here: the input is already a merged image, so the run goes straight to the tone
  // mapping.
  EXPECT_EQ(r.out, "1202 0\n5000\n5000\n");
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/identify", {"-format", "%w %h %m", "out.tif"}), "1024 512 TIFF");
}

TEST_F(SetRun, SixteenBitTiffSetGivesSixteenBitResultsAndHalfFloatHdr) {
  std::vector<std::string> args{"-t2", "-bi", "16", "-h", "tif16", "-o", "out"};
  for (const std::string &n : MakeSet("tif", {"-depth", "16"})) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::set<std::string> files = Entries(dir.path());
  // Three sources, the float file and the tone-mapped result.
  ASSERT_EQ(files.size(), 5u) << r.out;
  // The float file and the tone-mapped result share the name; the second one is numbered.
  ASSERT_TRUE(files.count("out.tif") && files.count("out_1.tif"));
  // Sixteen bits alone would also fit an integer file; together with the floating-point sample
  // format they show half floats.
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
  // The profile is taken from the program's own folder: the path is cut at its last slash and the
  // file name added.
  const std::string srgb = program.substr(0, program.rfind('/')) + "/sRGB.icc";
  std::vector<std::string> args{"-3", "-h", "tif32", "-o", "float"};
  for (const std::string &n : MakeSet("jpg", {"-profile", srgb})) args.push_back(n);
  // Makes sure the source really carries the profile; without this a wrong description in the
  // result could come from the set and not from the merge.
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-ProfileDescription", "e1.jpg"}), "sRGB\n");
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The merged values are proportional to light, so the sRGB profile with its tone curve would
  // describe them wrongly. The file has to carry the linear variant.
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-ProfileDescription", "float.tif"}), "sRGB linear\n");
}

TEST_F(SetRun, FloatHdrNeverReplacesASource) {
  // The requested name e1 with the TIFF ending is exactly the first source, e1.tif.
  std::vector<std::string> args{"-3", "-h", "tif32", "-oo", "e1"};
  for (const std::string &n : MakeSet("tif", {"-depth", "16"})) args.push_back(n);
  const std::string before = clitest::ReadWhole(dir / "e1.tif");
  const clitest::Run r = RunCli(dir.path(), args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Compared byte for byte with the copy read before the run. The float file has to step aside to
  // e1_1.tif.
  EXPECT_EQ(clitest::ReadWhole(dir / "e1.tif"), before);
  ASSERT_TRUE(Entries(dir.path()).count("e1_1.tif"));
  EXPECT_NE(Tool(dir.path(), "/usr/bin/tiffinfo", {"e1_1.tif"}).find("IEEE floating point"), std::string::npos);
}

TEST_F(SetRun, TiffOrientationReachesTheResultSoViewersTurnIt) {
  std::vector<std::string> args{"-t2", "-o", "out"};
  // RightTop is orientation 6 in TIFF: the stored pixels need a quarter turn clockwise to be
  // upright.
  for (const std::string &n : MakeSet("tif", {"-orient", "RightTop"})) args.push_back(n);
  const clitest::Run r = RunCli(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-n", "-Orientation", "out.tif"}), "6\n");
  // The converter applies the tag as a viewer would. 120 x 80 becomes 80 x 120 only if the tag
  // arrived and the pixels were not already turned.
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
  // The merge in strips announces itself with 1110 and 1501 in place of 1103. -3 takes no list
  // position, so -t2 is number 0.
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
  // Taken after the set is made, so the comparison at the end covers only what the program itself
  // adds or removes.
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
    // The "!" forces the exact size whatever the photograph's proportions. At one bit a pixel, 121
    // x 81 = 9801 pixels fill 1225 bytes and a single bit of the next.
    RunIn(dir.path(), "/usr/bin/convert", {vantelo_test::DataPath(rel), "-resize", "121x81!", names.back()});
  }
  std::vector<std::string> plain{"-z", "-3", "-o", "plain"}, deghosted{"-z", "-3", "-g", "50", "-o", "deghosted"};
  plain.insert(plain.end(), names.begin(), names.end());
  deghosted.insert(deghosted.end(), names.begin(), names.end());
  // Apart from the output name the two runs differ only in -g 50, so a difference between the
  // merged files is put down to the ghost removal.
  const clitest::Run a = RunCli(dir.path(), plain), b = RunCli(dir.path(), deghosted);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_EQ(b.out, "1103\n5000\n");
  EXPECT_EQ(Identify("deghosted.hdr", "%w %h"), "121 81");
  EXPECT_NE(clitest::ReadWhole(dir / "plain.hdr"), clitest::ReadWhole(dir / "deghosted.hdr"));
}

// RAW files whose pixel data are missing end the run at the conversion, leaving nothing.
TEST(RawSet, UnconvertibleRawFileEndsTheRunAndLeavesNothing) {
  VANTELO_REQUIRE_DATA("raw-metadata-only/Nikon.nef");
  ScratchFolder dir;
  const std::string raw = clitest::ReadWhole(vantelo_test::DataPath("raw-metadata-only/Nikon.nef"));
  clitest::WriteFile(dir / "a.nef", raw);
  clitest::WriteFile(dir / "b.nef", raw);
  // The scratch folder is the folder inspected below, so a half-made conversion would be seen
  // there.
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
  // All three channels of a pixel hold 1000 times its index plus one, from 1000 to 8000, so one
  // sample read back tells which source pixel it was.
  for (size_t k = 0; k < image.size(); ++k) image[k] = (unsigned short)(1000 * (k / 3 + 1));
  struct Turn {
    int flip, w, h;
    int firstFrom;  // source pixel that becomes the first pixel
  };
  // The source rows are pixels 0-3 and 4-7. A half turn (3) brings pixel 7 to the front, a
  // clockwise quarter turn (6) pixel 4, a counter-clockwise one (5) pixel 3. These are LibRaw's
  // flip codes, where 5 stands for what EXIF calls 8.
  for (const Turn &t : {Turn{3, 4, 2, 7}, Turn{6, 2, 4, 4}, Turn{5, 2, 4, 3}}) {
    int infos[16] = {w, h, 3, 16, 300, 300, 0};
    // Starts with an orientation other than upright, so the 1 read back below proves that saving
    // replaced it.
    infos[10] = 8;
    infos[14] = t.flip;
    SaveRequest q;
    q.resPath = dir / ("turned" + std::to_string(t.flip));
    q.metaSrcPath = "none.psd";
    q.resTypeFichier = 1;
    q.inSaveInfos = infos;
    // The function takes a writable buffer, so each case gets a fresh copy and no turn builds on
    // the one before.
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
    // For flip 6 the first pixel comes from source pixel 4, so its sample is 1000 * 5 = 5000.
    EXPECT_EQ(back[0], 1000 * (t.firstFrom + 1)) << t.flip;
  }
}

// The input row is stored by component: both reds, both greens, both blues, then both exponents.
// The output holds the three values of one pixel side by side.
TEST(FloatConversion, KnownPixelAndNormalisedRange) {
  // One row of two pixels: exponent 128 with mantissas 128, 64, 0, and a black pixel.
  const unsigned char rgbe[8] = {128, 7, 64, 7, 0, 7, 128, 0};
  float out[6];
  ASSERT_EQ(rgbe2fp(2, 1, 6, 0, 0, rgbe, out), 1);
  // Mantissa 128 of 256 at exponent 128, which scales by one, gives 0.5; 64 gives 0.25.
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 0.25f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  // An exponent of 0 means black, whatever the mantissas: the second pixel has 7 in each.
  EXPECT_EQ(out[3] + out[4] + out[5], 0.0f);
  // Half floats are packed from the start: 0.5 is 0x3800, 0.25 is 0x3400.
  unsigned short half[6] = {0};
  rgbe2fp(2, 1, 6, 0, 1, rgbe, reinterpret_cast<float *>(half));
  // 0x3800 holds exponent 14 with a bias of 15, so 2^-1; 0x3400 holds 13, so 2^-2.
  EXPECT_EQ(half[0], 0x3800);
  EXPECT_EQ(half[1], 0x3400);
}

}  // namespace
