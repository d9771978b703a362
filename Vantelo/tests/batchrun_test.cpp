// The window-free parts of a batch run: the child's argument vector and step count, the private
// settings folder, the results folder, line assembly and the log line of each child line.
#include "Vantelo/batchrun.h"
#include "VanteloMisc/localtext.h"
#include "vantelo-meta.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace Vantelo;

namespace {

// Gives a test its own folder and deletes it with its contents on scope exit, also when an ASSERT
// returns early. The single quotes around the path are enough because it holds only the fixed
// template and the letters and digits mkdtemp fills in.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp overwrites the six X in place, so the template has to be a writable array, not a
    // pointer to a literal.
    char t[] = "/tmp/vl-batchrun-XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

bool IsDir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Permission bits including setuid, setgid and sticky, without the file type. A failed stat gives
// -1, which no real mode equals.
int Mode(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> V(std::initializer_list<const char *> l) {
  return std::vector<std::string>(l.begin(), l.end());
}

}  // namespace

// Each case sets just the options it is about and leaves the rest at their defaults, so the
// expected vectors pin those defaults too. The step counts follow one sum: 1, plus one per
// settings file, plus one each for alignment and noise reduction. Ghost removal adds none: the
// third case has 1 + 2 + 1 + 1 = 5.
TEST(BatchCommand, ArgumentVectorsAndSteps) {
  struct Case {
    const char *name;
    BatchRunOptions o;
    std::vector<std::string> argv;
    int steps;
  };
  std::vector<Case> cases;
  {
    BatchRunOptions o;
    o.program = "/opt/v/bin/vantelo-cli";
    o.settingsFiles = {"/tmp/vtb-a/fusion.xmp"};
    o.fileFormat = 0;
    o.jpegQuality = 90;
    o.processors = 4;
    o.outputPath = "/photos/Results01/";
    cases.push_back({"fusion only, JPEG 90", o,
                     V({"/opt/v/bin/vantelo-cli", "-z", "-x", "/tmp/vtb-a/fusion.xmp", "-s", "jpg",
                        "-j", "90.000000", "-mp", "4", "-3", "-d", "/photos/Results01/"}),
                     2});
  }
  {
    BatchRunOptions o;
    o.program = "/b/vantelo-cli";
    o.settingsFiles = {"/t/tm1.xmp", "/t/fusion.xmp"};
    o.jpegQuality = 90;
    o.removeGhosts = true;
    o.deghostingStrength = 40;
    o.align = true;
    o.crop = true;
    o.processors = 4;
    o.outputPath = "/d/";
    cases.push_back({"TM1 + fusion, ghosts, shifts", o,
                     V({"/b/vantelo-cli", "-z", "-x", "/t/tm1.xmp", "-x", "/t/fusion.xmp", "-s",
                        "jpg", "-j", "90.000000", "-g", "40", "-a1", "-mp", "4", "-3", "-d", "/d/"}),
                     4});
  }
  {
    BatchRunOptions o;
    o.program = "/b/vantelo-cli";
    o.settingsFiles = {"/t/tm1.xmp", "/t/rr.xmp"};
    // Format 2 becomes "tif" with "-bi 16" and format 1 "tif" with "-bi 8"; neither carries the
    // "-j" quality pair that format 0 gets.
    o.fileFormat = 2;
    o.reduceNoise = true;
    // The type is glued to its option, giving "-no2", while the strength follows "-nr" as a
    // separate argument.
    o.noiseReductionType = 2;
    o.noiseReductionStrength = 120;
    o.removeGhosts = true;
    o.deghostingStrength = 40;
    o.align = true;
    o.removeHdr = true;
    o.processors = 8;
    o.outputPath = "/d/";
    cases.push_back({"two tone mappings, TIFF 16, noise, ghosts, align, remove HDR", o,
                     V({"/b/vantelo-cli", "-z", "-x", "/t/tm1.xmp", "-x", "/t/rr.xmp", "-s", "tif",
                        "-bi", "16", "-no2", "-nr", "120", "-g", "40", "-a1", "-h", "remove",
                        "-mp", "8", "-3", "-d", "/d/"}),
                     5});
  }
  {
    BatchRunOptions o;
    o.program = "/b/vantelo-cli";
    o.fileFormat = 1;
    o.align = true;
    o.alignRotation = true;
    // Crop turned off shows as the trailing "n" of "-a3n". The next case leaves crop at its
    // default and gets a plain "-a2".
    o.crop = false;
    o.processors = 0;  // clamped up
    o.outputPath = "/d/";
    cases.push_back({"rotation without perspective or crop, TIFF 8", o,
                     V({"/b/vantelo-cli", "-z", "-s", "tif", "-bi", "8", "-a3n", "-mp", "1", "-3",
                        "-d", "/d/"}),
                     2});
  }
  {
    BatchRunOptions o;
    o.program = "/b/vantelo-cli";
    o.align = true;
    o.alignRotation = true;
    o.perspectiveCorrection = true;
    o.jpegQuality = 100;
    o.reduceNoise = true;
    o.noiseReductionType = 0;
    o.noiseReductionStrength = 50;
    // Together with the zero above this fixes the range of "-mp" at 1 to 32.
    o.processors = 99;  // clamped down
    o.outputPath = "/d/";
    cases.push_back({"perspective with crop, under-exposed noise", o,
                     V({"/b/vantelo-cli", "-z", "-s", "jpg", "-j", "100.000000", "-no0", "-nr",
                        "50", "-a2", "-mp", "32", "-3", "-d", "/d/"}),
                     3});
  }
  // The vectors are compared element by element, so a change in the order of options fails as well
  // as a wrong value.
  for (const Case &c : cases) {
    BatchCommand cmd = BuildBatchCommand(c.o);
    EXPECT_EQ(cmd.argv, c.argv) << c.name;
    EXPECT_EQ(cmd.steps, c.steps) << c.name;
  }

  // Each set appends "-q", its number and its files, after every option.
  EXPECT_EQ(SetArguments(V({"/b/cli", "-z"}), 3, V({"/s/-x 1.jpg", "/s/b.jpg"})),
            V({"/b/cli", "-z", "-q", "3", "/s/-x 1.jpg", "/s/b.jpg"}));
}

TEST(BatchSettingsFolder, PrivateFolderWrittenCheckedAndRemoved) {
  TempDir tmp;
  const char *old = std::getenv("TMPDIR");
  // The value is copied before setenv, which may invalidate the pointer getenv returned. From here
  // on the pointer only tells whether the variable was set at all.
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.path.c_str(), 1);
  std::string folder, file;
  {
    BatchSettingsFolder f;
    ASSERT_TRUE(f.Create());
    folder = f.Path();
    EXPECT_EQ(folder.rfind(tmp.path + "/vtb-", 0), 0u) << folder;
    // One for the slash and ten for the name: "vtb-" is four characters, followed by six generated
    // ones.
    EXPECT_EQ(folder.size(), tmp.path.size() + 1 + 10);
    EXPECT_EQ(Mode(folder), 0700);

    float params[60];
    for (int i = 0; i < 60; ++i)
      params[i] = 0.25f * i;
    file = f.WriteSettings("m10.xmp", 10, params);
    ASSERT_EQ(file, folder + "/m10.xmp");
    // Called with method -1 and no buffer, read_xmp returns the method number stored in the file.
    // The second call names that method and passes room for 60 values; zero or more means it was
    // read.
    EXPECT_EQ(read_xmp(file.c_str(), -1, nullptr), 10);
    float back[60] = {};
    EXPECT_GE(read_xmp(file.c_str(), 10, back), 0);

    // A method the settings format does not know: refused, nothing left behind.
    EXPECT_EQ(f.WriteSettings("bad.xmp", 77, params), "");
    EXPECT_NE(access((folder + "/bad.xmp").c_str(), F_OK), 0);
    f.Remove();
    EXPECT_FALSE(IsDir(folder));
    f.Remove();  // twice is harmless

    // The same object can create a folder again after Remove. This time a settings file is left
    // inside, so the destructor has to clear a folder that is not empty.
    ASSERT_TRUE(f.Create());
    folder = f.Path();
    EXPECT_NE(f.WriteSettings("m1.xmp", 1, params), "");
  }  // the destructor removes it too
  EXPECT_FALSE(IsDir(folder));

  // An unusable TMPDIR: Create reports it.
  setenv("TMPDIR", (tmp.path + "/missing").c_str(), 1);
  BatchSettingsFolder g;
  EXPECT_FALSE(g.Create());
  // After a failed Create, Error() holds the errno value; here the parent folder named by TMPDIR
  // does not exist.
  EXPECT_EQ(g.Error(), ENOENT);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(ResultsFolder, SkipsTakenNamesAndReportsOtherErrors) {
  TempDir tmp;
  ASSERT_EQ(mkdir((tmp.path + "/Results01").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp.path + "/Results02").c_str(), 0755), 0);
  // A plain file takes the name just as a folder does. The unnamed stream closes at the end of
  // this statement, so the file exists before the search begins.
  std::ofstream(tmp.path + "/Results03") << "a plain file";
  // Starts at -1 so that the 0 expected below proves success writes the error too.
  int err = -1;
  std::string made = CreateResultsFolder(tmp.path, "Results", &err);
  EXPECT_EQ(made, tmp.path + "/Results04");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Mode(made), 0700);
  // A trailing slash on the folder makes no double slash; the next run takes the next name.
  EXPECT_EQ(CreateResultsFolder(tmp.path + "/", "Results", &err), tmp.path + "/Results05");
  // Past 99 the number grows.
  for (int n = 6; n <= 99; ++n)
    CreateResultsFolder(tmp.path, "Results", &err);
  // With 01 to 99 all taken, two digits turn out to be the least width of the number, not its
  // limit.
  EXPECT_EQ(CreateResultsFolder(tmp.path, "Results", &err), tmp.path + "/Results100");

  // A folder that does not exist or cannot be written into: no folder, the error.
  EXPECT_EQ(CreateResultsFolder(tmp.path + "/none", "Results", &err), "");
  EXPECT_EQ(err, ENOENT);
  // Root is not held back by permission bits, so for root the read-only folder would accept the
  // new one and EACCES would not occur.
  if (geteuid() != 0) {
    std::string ro = tmp.path + "/ro";
    mkdir(ro.c_str(), 0555);
    EXPECT_EQ(CreateResultsFolder(ro, "Results", &err), "");
    EXPECT_EQ(err, EACCES);
    EXPECT_FALSE(IsWritableFolder(ro));
  }
  EXPECT_TRUE(IsWritableFolder(tmp.path));
  EXPECT_FALSE(IsWritableFolder(tmp.path + "/Results03"));
  EXPECT_FALSE(IsWritableFolder(""));
}

// The pieces stand for the chunks that successive reads deliver, cut without regard to line ends.
// In the over-long case the first piece fills the limit, "bbb" and "ccc" are dropped, and the line
// end after them lets "next" start afresh.
TEST(LineAssembler, PiecesLimitsAndTheLastLine) {
  struct Case {
    const char *name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  };
  const std::string big(LineAssembler::MaxLine, 'a');
  std::vector<Case> cases = {
      {"several lines in one piece", {"1010\n1103\n5000\n"}, {"1010", "1103", "5000"}},
      {"one line over three pieces", {"12", "01 ", "0\n"}, {"1201 0"}},
      {"unterminated last line", {"1103\nLast words"}, {"1103", "Last words"}},
      {"empty lines kept", {"\n\nx\n"}, {"", "", "x"}},
      {"a line of exactly the limit", {big, "\n1\n"}, {big, "1"}},
      {"an over-long line is cut, its rest dropped", {big, "bbb", "ccc\nnext\n"}, {big, "next"}},
      {"over-long line without a line end", {big + "zz"}, {big}},
      {"nothing", {}, {}},
  };
  for (const Case &c : cases) {
    // A new assembler for each case, so that no partial line or dropped rest carries over into the
    // next one.
    LineAssembler a;
    for (const std::string &p : c.pieces)
      a.Feed(p.data(), p.size());
    // Finish turns text without a line end into a last line, such as "Last words". When nothing is
    // pending it adds no empty line.
    a.Finish();
    std::vector<std::string> got;
    std::string line;
    while (a.Next(line))
      got.push_back(line);
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(LineAssembler, ReadsEverythingAvailableWithoutBlocking) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The write end stays open in this same process, so a blocking read on the empty pipe would
  // never return.
  fcntl(p[0], F_SETFL, O_NONBLOCK);
  LineAssembler a;
  EXPECT_EQ(ReadAvailable(p[0], a), ReadState::More);  // nothing yet: no wait
  std::string s = "1010\n1103\n12";
  ASSERT_EQ(write(p[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  // The pipe has been drained but its write end is still open, so the state is More, not End.
  EXPECT_EQ(ReadAvailable(p[0], a), ReadState::More);
  std::string line;
  ASSERT_TRUE(a.Next(line));
  EXPECT_EQ(line, "1010");
  ASSERT_TRUE(a.Next(line));
  EXPECT_EQ(line, "1103");
  EXPECT_FALSE(a.Next(line));  // the partial line waits
  ASSERT_EQ(write(p[1], "01 0", 4), 4);
  // With the last write end closed, the next call both takes in the four remaining bytes and
  // reports End. They join the waiting "12" to make "1201 0", which has no line end and so needs
  // Finish.
  close(p[1]);
  EXPECT_EQ(ReadAvailable(p[0], a), ReadState::End);
  a.Finish();
  ASSERT_TRUE(a.Next(line));
  EXPECT_EQ(line, "1201 0");
  close(p[0]);
  // Reading a closed descriptor fails, which is told apart from the end of the data. This comes
  // last because the number may be given out again by a later open.
  EXPECT_EQ(ReadAvailable(p[0], a), ReadState::Error);
}

TEST(BatchLog, LineToMessage) {
  char path[] = "/tmp/vl-texts-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string resx =
      "<root>"
      "<data name=\"MSG_BATCH_ALIGN\"><value>Align {0} from {1}</value></data>"
      "<data name=\"MSG_BATCH_HDRI\"><value>HDR {0} from {1}</value></data>"
      "<data name=\"TXT_RAW\"><value>Raw {0} {1}</value></data>"
      "<data name=\"MsgBatchReducingNoise\"><value>Noise {0}</value></data>"
      "</root>";
  ASSERT_EQ(write(fd, resx.data(), resx.size()), static_cast<ssize_t>(resx.size()));
  close(fd);
  // The texts are shared by the whole process, so whatever an earlier test loaded is dropped
  // first. The lookups below work although the file is already unlinked.
  VanteloMisc::LocalText::Clear();
  VanteloMisc::LocalText::LoadResourceFile(path);
  unlink(path);

  struct Case {
    std::string line;
    std::string first;
    std::string message;
  };
  // A line starting with a digit, "-" or "." is taken as a code and never shown as it stands; a
  // code without a message gives an empty string. Other lines pass through with a line end added,
  // except those containing "Right after". For the name "{0}.jpg" the inserted text must not be
  // scanned again, or the result would read "3.jpg".
  const std::vector<Case> cases = {
      {"1201 0", "IMG_1.jpg", "Processing with Dozevev Urudiruz ...\n"},
      {"1202 1", "IMG_1.jpg", "Processing with Vedu Veduvivodu ...\n"},
      {"1203 2", "IMG_1.jpg", "Processing with Vavovave Vavidavod ...\n"},
      {"1204 3", "IMG_1.jpg", "Processing with Revi Ruzavivu ...\n"},
      {"1102 3", "IMG_1.jpg", "Processing with Fusion/Natural ...\n"},
      {"1010", "IMG_1.jpg", "Align 3 from IMG_1.jpg\n"},
      {"1103", "IMG_1.jpg", "HDR 3 from IMG_1.jpg\n"},
      {"1001", "a.cr2", "Raw 3 a.cr2\n"},
      {"1005", "IMG_1.jpg", "Noise {0}\n"},  // not formatted
      // The first file's name is put in as it is, braces and all.
      {"1103", "{0}.jpg", "HDR 3 from {0}.jpg\n"},
      {"1010", "{1}", "Align 3 from {1}\n"},
      // Codes that show nothing.
      {"5000", "a", ""},
      {"1100 2", "a", ""},
      {"1101 0", "a", ""},
      {"1104 1", "a", ""},
      {"1105", "a", ""},
      {"1110", "a", ""},
      {"1750", "a", ""},
      {"1999", "a", ""},
      {"-", "a", ""},
      {".", "a", ""},
      {"-1201", "a", ""},
      {"99999999999999999999", "a", ""},
      // Plain lines.
      {"Merging done", "a", "Merging done\n"},
      {" 1201 0", "a", " 1201 0\n"},  // an empty first word: plain text
      {"", "a", "\n"},
      {"x Right after calling it", "a", ""},
      {"Right after", "a", ""},
      {"Bad \xe9t\xe9.jpg", "a", "Bad \xc3\xa9t\xc3\xa9.jpg\n"},  // Latin-1 made UTF-8
      {"Fine \xc3\xa9", "a", "Fine \xc3\xa9\n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(BatchLineMessage(c.line, 3, c.first), c.message) << c.line;

  // 1750 is folded to 1500, while 1499 and 2000 come back unchanged. Parsing stops at the first
  // character that is not part of the number, so "12a3" gives 12.
  EXPECT_EQ(ParseBatchCode("1750"), 1500);
  EXPECT_EQ(ParseBatchCode("1499"), 1499);
  EXPECT_EQ(ParseBatchCode("2000"), 2000);
  EXPECT_EQ(ParseBatchCode("-5"), -5);
  EXPECT_EQ(ParseBatchCode("12a3"), 12);
  EXPECT_FALSE(IsCodeLine("abc"));
  EXPECT_TRUE(IsCodeLine(".5"));

  // A text that is missing from the file: the code shows nothing.
  VanteloMisc::LocalText::Clear();
  // Without a loaded text there is no fallback wording, just an empty message. The "Processing
  // with" line still appears because it does not depend on the loaded texts.
  EXPECT_EQ(BatchLineMessage("1010", 3, "a"), "");
  EXPECT_EQ(BatchLineMessage("1005", 3, "a"), "");
  EXPECT_EQ(BatchLineMessage("1201 0", 3, "a"), "Processing with Dozevev Urudiruz ...\n");
}

TEST(BatchLog, TextIsAlwaysValidUtf8) {
  // Valid UTF-8 is kept; in the invalid inputs each byte is read as a Latin-1 character and
  // encoded anew, so C0 AF becomes C3 80 C2 AF. A zero byte becomes U+FFFD; its input needs the
  // explicit length 3, or the string would end at the zero. The expected text is split before "b",
  // which would otherwise be read as another hex digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xff", "\xc3\xbf"},
      {"\xc3", "\xc3\x83"},              // a cut sequence
      {"\xc0\xaf", "\xc3\x80\xc2\xaf"},  // an overlong form
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // a surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {std::string("a\0b", 3), "a\xef\xbf\xbd" "b"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LogText(c.first), c.second);
}

TEST(BatchLog, SetEndMessages) {
  EXPECT_EQ(SetEndMessage(1, "a.jpg", 0), "");
  int status = 0;
  // Real children supply the wait statuses, so the test need not know how they are encoded. They
  // leave with _exit, which skips the exit handlers and buffered output copied from the test
  // program.
  pid_t pid = fork();
  if (pid == 0)
    _exit(156);
  waitpid(pid, &status, 0);
  EXPECT_EQ(SetEndMessage(2, "b.jpg", status), "Set 2 (b.jpg) failed with exit status 156\n");
  pid = fork();
  if (pid == 0) {
    pause();
    _exit(0);
  }
  // SIGTERM ends the child by default whether or not it has reached pause yet, so no waiting is
  // needed first.
  kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  // Only the beginning is compared; the wording after the signal number is left open.
  EXPECT_EQ(SetEndMessage(3, "c.jpg", status).rfind("Set 3 (c.jpg) ended by signal 15", 0), 0u);
}

TEST(BatchProgram, BesideThisProgram) {
  std::string p = BatchProgramPath();
  ASSERT_FALSE(p.empty());
  // "/vantelo-cli" is 12 characters with its slash. Cutting 11 further down keeps that slash, to
  // match the folder of the running program taken up to and including its last slash.
  EXPECT_EQ(p.substr(p.size() - 12), "/vantelo-cli");
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  // readlink does not terminate what it writes, so the length has to come from its result.
  std::string self(exe, n);
  EXPECT_EQ(p.substr(0, p.size() - 11), self.substr(0, self.rfind('/') + 1));
  EXPECT_TRUE(IsExecutableFile(self));
  // A folder carries execute bits as well, so the check has to ask for more than permission.
  EXPECT_FALSE(IsExecutableFile("/tmp"));
  char plain[] = "/tmp/vl-plain-XXXXXX";
  int fd = mkstemp(plain);
  ASSERT_GE(fd, 0);
  close(fd);
  // No execute bit for anyone, so the answer is false even when the tests run as root.
  chmod(plain, 0644);
  EXPECT_FALSE(IsExecutableFile(plain));
  unlink(plain);
  EXPECT_FALSE(IsExecutableFile(""));
}
