// Settings files given with "-x", "-x1" and "-x2", written by the metadata library's writer.
#include "cli_test_util.h"
#include "vantelo-meta.h"
#include "vantelo-tonemap.h"

#include <regex>

using clitest::ParseCaptured;
using clitest::ScratchFolder;

namespace {

// A settings file of a method with its defaults, cell `cell` changed to `value`.
std::string SettingsFile(const ScratchFolder &dir, const std::string &name, int method, int cell = -1,
                         float value = 0.0f) {
  // The defaults go in first, so the file holds a full record even when one cell is changed. A
  // negative `cell` leaves them all as they are.
  float p[kMethodParamCount];
  def_param(method, p);
  if (cell >= 0) p[cell] = value;
  const std::string path = dir / name;
  // A function that returns a value cannot use ASSERT, so a failed write is recorded and the test
  // goes on.
  EXPECT_EQ(write_xmp(path.c_str(), method, p), 1);
  return path;
}

// The same file with one text replaced.
std::string Edited(const ScratchFolder &dir, const std::string &from, const std::string &name, const std::string &what,
                   const std::string &with) {
  // `what` is a regular expression and each match is replaced, so renaming an element changes its
  // opening and closing tags together.
  const std::string text = std::regex_replace(clitest::ReadWhole(from), std::regex(what), with);
  const std::string path = dir / name;
  clitest::WriteFile(path, text);
  return path;
}

// Mixes settings files with method switches to show that both go into one list, in command-line
// order.
TEST(SettingsFiles, MethodIdsFollowTheCommandLine) {
  ScratchFolder dir;
  const std::string a = SettingsFile(dir, "a.xmp", 10, 0, 1.5f);
  const std::string b = SettingsFile(dir, "b.xmp", 2);
  CommandLineSettings s;
  ASSERT_EQ(ParseCaptured({"-x", a, "-xn", "First", "-0", "-x", b, "-2", "-t1", "i1.jpg", "i2.jpg"}, &s).result,
            kParseProceed);
  const ProcessingMethodList &l = s.processingMethods;
  ASSERT_EQ(l.GetSize(), 5);
  // By position: a.xmp (method 10) is Adjust, -0 is Average, b.xmp (method 2) is the tone mapping,
  // -2 is Adjust again and -t1 the last.
  const int codes[] = {EBlendingType_Adjust, EBlendingType_Average, EToneMappingMethod_VeduVeduvivodu,
                       EBlendingType_Adjust, EToneMappingMethod_DozevevUrudiruz};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(l[i].GetMethod(), codes[i]) << i;
    EXPECT_EQ(l[i].GetID(), i);
  }
  EXPECT_EQ(l[0].GetTitle(), "First");
  // The title given with -xn belongs to a.xmp, the file before it, and does not carry over to
  // b.xmp.
  EXPECT_EQ(l[2].GetTitle(), "");
  EXPECT_FLOAT_EQ(l[0].GetParams()[0], 1.5f);  // the file's value over the defaults
  // Adjust is listed twice and still counted twice, so the five entries count as five.
  EXPECT_EQ(s.numDifferentMethods, 5);
}

TEST(SettingsFiles, KindsAndContents) {
  ScratchFolder dir;
  const std::string twoImages = SettingsFile(dir, "two.xmp", 13);
  const std::string natural = SettingsFile(dir, "natural.xmp", 10);
  const std::string noNamespace = dir / "plain.xmp";
  clitest::WriteFile(noNamespace, "<x:xmpmeta>nothing of ours</x:xmpmeta>\n");
  // Replaces the method's name up to the next tag, leaving the markup intact.
  const std::string unknownName = Edited(dir, natural, "unknown.xmp", "<vltm:Method>[^<]*", "<vltm:Method>Sepia");
  const std::string noMethod = Edited(dir, natural, "nomethod.xmp", "vltm:Method", "vltm:Other");

  ProcessingMethodList l;
  l.AddMethod(twoImages.c_str());
  EXPECT_EQ(l.GetSize(), 1);
  EXPECT_EQ(l[0].GetMethod(), EBlendingType_TwoImages);
  // The two-images method is accepted into the list but does not count as a blending method.
  EXPECT_FALSE(l.HasBlendingMethod());

  // Readable, but naming no method this system could run: no settings, settings of an unknown
  // method, no method at all.
  EXPECT_THROW(l.AddMethod(noNamespace.c_str()), std::runtime_error);
  EXPECT_THROW(l.AddMethod(unknownName.c_str()), std::runtime_error);
  EXPECT_THROW(l.AddMethod(noMethod.c_str()), std::runtime_error);
  // The three refused files added nothing: an AddMethod that throws leaves the list as it was.
  EXPECT_EQ(l.GetSize(), 1);

  float p[kMethodParamCount];
  // The reader returns the method's number. The other files here give -1, be it for missing
  // settings, a missing method or a missing file.
  EXPECT_EQ(readXMPFile(natural.c_str(), p), 10);
  EXPECT_EQ(readXMPFile(noMethod.c_str(), p), -1);
  EXPECT_EQ(readXMPFile(noNamespace.c_str(), p), -1);
  EXPECT_EQ((readXMPFile((dir / "missing.xmp").c_str(), p)), -1);
}

TEST(SettingsFiles, ToneMappingFiles) {
  ScratchFolder dir;
  const std::string enhancer = SettingsFile(dir, "enhancer.xmp", 1, 3, 0.5f);
  const std::string compressor = SettingsFile(dir, "compressor.xmp", 2);
  const std::string plain = dir / "plain.xmp";
  clitest::WriteFile(plain, "no settings here\n");
  float defaults[kMethodParamCount];
  tmparam_default(1, 0, defaults);

  CommandLineSettings s;
  clitest::Parsed p = ParseCaptured({"-x1", enhancer, "-t1", "a.jpg", "b.jpg"}, &s);
  ASSERT_EQ(p.result, kParseProceed);
  EXPECT_EQ(p.out, "");
  EXPECT_FLOAT_EQ(s.processingMethods[0].GetParams()[3], 0.5f);
  // Guards the check above: if 0.5 were the default, it would not show that the file was read.
  EXPECT_NE(defaults[3], 0.5f);

  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {compressor, "XMP file " + compressor + " is not for settings of Dozevev Urudiruz.\n"},
      // A file without settings would otherwise leave the method with an all-zero record.
      {plain, "Error found when reading XMP file.\n"},
      {dir / "missing.xmp", "Error found when reading XMP file.\n"},
  };
  for (const Case &c : cases) {
    CommandLineSettings t;
    p = ParseCaptured({"-x1", c.file, "-t1", "a.jpg", "b.jpg"}, &t);
    // A bad tone-mapping file does not stop the parsing, unlike a bad -x file. The message is
    // printed and the method keeps its full defaults.
    ASSERT_EQ(p.result, kParseProceed) << c.file;
    EXPECT_EQ(p.out, c.message);
    for (int k = 0; k < kMethodParamCount; ++k) EXPECT_EQ(t.processingMethods[0].GetParams()[k], defaults[k]) << k;
    CommandLineSettings z;
    // With -z the same mistake passes without a message, so the driven output holds no stray text.
    EXPECT_EQ(ParseCaptured({"-z", "-x1", c.file, "-t1", "a.jpg", "b.jpg"}, &z).out, "");
  }

  CommandLineSettings v;
  p = ParseCaptured({"-x2", enhancer, "-t2", "a.jpg", "b.jpg"}, &v);
  ASSERT_EQ(p.result, kParseProceed);
  EXPECT_EQ(p.out, "XMP file " + enhancer + " is not for settings of Vedu Veduvivodu.\n");
  // None of the enhancer's values reach this method, not even the 0.5 in cell 3.
  for (int k = 0; k < kMethodParamCount; ++k) EXPECT_EQ(v.processingMethods[0].GetParams()[k], 0.0f);
}

TEST(SettingsFiles, ProgramRefusesAnUnreadableFile) {
  ScratchFolder dir;
  const std::string noMethod =
      Edited(dir, SettingsFile(dir, "n.xmp", 10), "nomethod.xmp", "vltm:Method", "vltm:Other");
  // Neither picture exists in the folder, so the settings file must be refused before the images
  // are opened.
  const clitest::Run r = clitest::RunCli(dir.path(), {"-x", noMethod, "a.jpg", "b.jpg"});
  EXPECT_EQ(r.status, 156);
  EXPECT_EQ(r.err, "Unable to read XMP file " + noMethod + "\n");
  // A good file gets past the checks: fusion of one image is the next complaint.
  const clitest::Run ok = clitest::RunCli(dir.path(), {"-x", dir / "n.xmp", "a.jpg"});
  // a.jpg does not exist either: the number of images is checked before any is read.
  EXPECT_EQ(ok.status, 154);
  EXPECT_EQ(ok.err, "At least two image files are required for fusion.\n");
}

}  // namespace
