// What the program reads and why it stops: special files among the sources and settings files
// are refused without hanging, every failing exit says why in human mode (and nothing new in
// driven mode), empty names and settings files without a method are refused, a cut TIFF in strip
// mode is named, and a dropped metadata copy is said.
#include "setrun_util.h"
#include "pipeline.h"
#include "testwait.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

using namespace settest;

namespace {

// One long limit for a run that must end by itself; a run still going then is killed and fails.

struct LimitedRun {
  bool ended = false;  // false: killed at the limit
  clitest::Run run;
};

LimitedRun RunLimited(const std::string &cwd, const std::vector<std::string> &args,
                      const std::string &program = VANTELO_CLI_PROGRAM) {
  LimitedRun lr;
  const std::string outPath = cwd + "/.stdout", errPath = cwd + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  char old[4096];
  if (!getcwd(old, sizeof old) || chdir(cwd.c_str()) != 0) return lr;
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (chdir(old) != 0 || rc != 0) return lr;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int st = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &st, WNOHANG);
    if (got == pid) {
      lr.ended = true;
      break;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > vantelo_test::WaitLimitMs() / 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    const timespec step{0, 20 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
  if (lr.ended && WIFEXITED(st)) lr.run.status = WEXITSTATUS(st);
  lr.run.out = clitest::ReadWhole(outPath);
  lr.run.err = clitest::ReadWhole(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return lr;
}

// ---- Special files ---------------------------------------------------------------------------

class SpecialFiles : public SetRun {
 protected:
  // The special file under name: "fifo", "folder", "null" (a character device giving nothing)
  // or "zero" (one giving endless bytes).
  std::string Make(const std::string &kind, const std::string &name) {
    const std::string path = dir / name;
    if (kind == "fifo") EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (kind == "folder") EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    else EXPECT_EQ(symlink(("/dev/" + kind).c_str(), path.c_str()), 0);
    return name;
  }
};

TEST_F(SpecialFiles, SourcesAreRefusedWithoutHanging) {
  const std::vector<std::string> set = MakeSet("jpg");
  const std::vector<std::string> tifs = MakeSet("tif", {"-compress", "none"});
  struct Case {
    const char *kind, *name;
    std::vector<std::string> before, after;  // options and sources around the special file
  } cases[] = {
      {"fifo", "f.jpg", {"-2"}, {set[1]}},
      {"fifo", "f2.jpg", {"-2", set[0]}, {}},  // a later source
      {"fifo", "f.hdr", {"-t2"}, {}},
      {"fifo", "f.exr", {"-t2"}, {}},
      {"fifo", "f.psd", {"-2"}, {"g.psd"}},
      {"fifo", "f.tif", {"-3"}, {tifs[1]}},
      {"fifo", "r.tif", {"-tr", "-3"}, {tifs[1]}},  // read as RAW data while the options are checked
      {"fifo", "f.cr2", {"-3"}, {"g.cr2"}},
      {"folder", "d.jpg", {"-2"}, {set[1]}},
      {"null", "n.jpg", {"-2"}, {set[1]}},
      {"zero", "z.hdr", {"-t2"}, {}},
      {"zero", "z.tif", {"-3"}, {tifs[1]}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.name);
    std::vector<std::string> args = c.before;
    args.push_back(Make(c.kind, c.name));
    args.insert(args.end(), c.after.begin(), c.after.end());
    for (bool driven : {false, true}) {
      std::vector<std::string> a = args;
      if (driven) a.insert(a.begin(), "-z");
      const LimitedRun r = RunLimited(dir.path(), a);
      ASSERT_TRUE(r.ended) << "still running after " << vantelo_test::WaitLimitMs() / 1000 << " s";
      EXPECT_EQ(r.run.status, 256 - 112) << r.run.out << r.run.err;
      EXPECT_NE(r.run.out.find(std::string("Could not open ") + c.name + " \n"), std::string::npos) << r.run.out;
    }
  }
}

TEST_F(SpecialFiles, SettingsFilesAreRefusedWithoutHanging) {
  const std::vector<std::string> set = MakeSet("jpg");
  for (const char *kind : {"fifo", "folder", "null", "zero"}) {
    SCOPED_TRACE(kind);
    const std::string name = Make(kind, std::string(kind) + ".xmp");
    // A method's settings file is needed: the run cannot go on without it.
    LimitedRun r = RunLimited(dir.path(), {"-x", name, set[0], set[1]});
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.run.status, 256 - 100);
    EXPECT_EQ(r.run.err, "Unable to read XMP file " + name + "\n");
    // A tone-mapping settings file is optional: the method runs with its defaults.
    for (const char *option : {"-x1", "-x2"}) {
      r = RunLimited(dir.path(), {option, name, option[2] == '1' ? "-t1" : "-t2", "-o", "tm", set[0], set[1], set[2]});
      ASSERT_TRUE(r.ended) << option;
      EXPECT_EQ(r.run.status, 0) << option << r.run.out << r.run.err;
      EXPECT_NE(r.run.out.find("Error found when reading XMP file.\n"), std::string::npos) << option;
    }
  }
}

// ---- Every failing exit says why ----------------------------------------------------------

TEST_F(SetRun, EveryFailingExitSaysWhy) {
  const std::vector<std::string> set = MakeSet("jpg");
  std::vector<std::string> tiny;
  for (int i = 1; i <= 3; ++i) {
    tiny.push_back("tiny" + std::to_string(i) + ".jpg");
    RunIn(dir.path(), "/usr/bin/convert", {"-size", "8x8", "xc:gray50", "-fill", "white", "-draw", "point 1,1",
                                           tiny.back()});
  }
  clitest::WriteFile(dir / "not a folder", "x");
  // A flat HDR image brighter than 1 everywhere (3.0 in every sample, uncompressed RGBE rows):
  // the Vedu Veduvivodu has no range to map. A flat photo set no longer shows it, since its
  // merge stays below 1, where the luminance maximum starts.
  std::string rgbe = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 48 +X 64\n";
  for (int i = 0; i < 64 * 48; ++i) rgbe += std::string("\xc0\xc0\xc0\x82", 4);
  clitest::WriteFile(dir / "flat.hdr", rgbe);
  const std::string raw = vantelo_test::DataPath("raw-metadata-only/CanonRaw.cr2");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string line;  // the human-mode line
  } cases[] = {
      {"RAW file refused by the decoder", {"-t2", "-o", "r", raw, raw}, 236,
       "Reading RAW file " + raw + " failed: the RAW decoder does not accept this file (error -1300).\n"},
      {"flat HDR image: nothing to tone map", {"-t2", "-o", "f", "flat.hdr"}, 251,
       "Tone mapping with Vedu Veduvivodu of the 64 x 48 image failed: the HDR image has one brightness only, "
       "there is no range to map (error -5).\n"},
      {"images of 8 pixels", {"-t1", "-o", "t", tiny[0], tiny[1], tiny[2]}, 255,
       "Tone mapping with Dozevev Urudiruz of the 8 x 8 image failed: it needs an image of at least 10 pixels on "
       "each side (error -1).\n"},
      {"missing scratch folder", {"-md", "-sd", dir / "missing", "-t1", "-o", "m", set[0], set[1], set[2]}, 254,
       "Making the scratch files of Dozevev Urudiruz in " + (dir / "missing") +
           " failed: No such file or directory (error -2).\n"},
      {"scratch folder is a file", {"-md", "-sd", dir / "not a folder", "-t1", "-o", "m", set[0], set[1], set[2]},
       254, "Making the scratch files of Dozevev Urudiruz in " + (dir / "not a folder") +
                " failed: Not a directory (error -2).\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const clitest::Run human = RunCli(dir.path(), c.args);
    EXPECT_EQ(human.status, c.status) << human.out << human.err;
    EXPECT_NE(human.out.find(c.line), std::string::npos) << human.out;
    // Driven mode: no new line; its reader knows only the code lines.
    std::vector<std::string> driven = c.args;
    driven.insert(driven.begin(), "-z");
    const clitest::Run d = RunCli(dir.path(), driven);
    EXPECT_EQ(d.status, c.status);
    EXPECT_EQ(d.out.find("failed"), std::string::npos) << d.out;
    for (size_t at = 0; at < d.out.size(); at = d.out.find('\n', at) + 1)
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d.out[at]))) << d.out;
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Natural fusion without the memory it needs, under a limit of the address space (the
// sanitizer's own reservations do not fit under such a limit). Wherever the limit falls, a
// failing run says why; some limit lets the sources in and stops the fusion itself.
TEST_F(SetRun, FusionOutOfMemorySaysWhy) {
  std::vector<std::string> set;
  for (int i = 1; i <= 3; ++i) {
    set.push_back("big" + std::to_string(i) + ".jpg");
    RunIn(dir.path(), "/usr/bin/convert",
          {vantelo_test::DataPath(std::string(kScene) + std::to_string(i) + ".jpg"), "-resize", "2400x1600!",
           set.back()});
  }
  bool fusionStopped = false;
  for (int mb = 60; mb <= 400; mb += 20) {
    SCOPED_TRACE(mb);
    std::vector<std::string> args{"--as=" + std::to_string(mb * 1024 * 1024), "--", VANTELO_CLI_PROGRAM, "-2",
                                  "-o", "fusion" + std::to_string(mb)};
    args.insert(args.end(), set.begin(), set.end());
    const clitest::Run r = RunIn(dir.path(), "/usr/bin/prlimit", args);
    if (r.status == 0) break;
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_TRUE(last.find("memory") != std::string::npos) << r.status << "\n" << r.out << r.err;
    if (r.status == 252) {
      EXPECT_EQ(last, "Combining using Natural of the 2400 x 1600 images failed: not enough memory.\n");
      fusionStopped = true;
    }
  }
  EXPECT_TRUE(fusionStopped);
}
#endif

// ---- Small ones ------------------------------------------------------------------------------

TEST_F(SetRun, EmptyNamesAndSettingsFilesWithoutAMethodAreRefused) {
  const std::vector<std::string> set = MakeSet("jpg");
  clitest::Run r = RunCli(dir.path(), {"-2", "-o", "", set[0], set[1]});
  EXPECT_EQ(r.status, 256 - 100);
  EXPECT_EQ(r.err, "The name after -o is empty.\n");
  EXPECT_EQ(Entries(dir.path()).size(), 3u);  // no hidden ".jpg" either
  EXPECT_EQ(RunCli(dir.path(), {"-2", "-oo", "", set[0], set[1]}).err, "The name after -oo is empty.\n");

  clitest::WriteFile(dir / "empty.xmp", "");
  clitest::WriteFile(dir / "binary.xmp", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18));
  clitest::WriteFile(dir / "unknown.xmp",
                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
                     "xmlns:vltm=\"http://ns.vantelo.org/tonemapping/1.0/\"><vltm:Version>1.0</vltm:Version>"
                     "<vltm:Method>Sepia</vltm:Method></rdf:Description></rdf:RDF></x:xmpmeta>\n");
  for (const char *f : {"empty.xmp", "binary.xmp", "unknown.xmp"}) {
    SCOPED_TRACE(f);
    r = RunCli(dir.path(), {"-x", f, set[0], set[1]});
    EXPECT_EQ(r.status, 256 - 100);
    EXPECT_EQ(r.err, std::string("Unable to read XMP file ") + f + "\n");
  }
}

TEST_F(SetRun, StripModeNamesATiffCutShort) {
  std::vector<std::string> set = MakeSet("tif", {"-depth", "16", "-compress", "none"});
  // With exposure data, as a camera writes it: the EXIF block behind the first directory.
  const char *const times[] = {"1/400", "1/100", "1/25"};
  for (size_t i = 0; i < set.size(); ++i)
    RunIn(dir.path(), "/usr/bin/exiftool",
          {"-q", "-overwrite_original", std::string("-ExposureTime=") + times[i], "-FNumber=8", "-ISO=100", set[i]});
  const std::string whole = clitest::ReadWhole(dir / set[1]);
  ASSERT_GT(whole.size(), 120u * 80 * 6);
  for (size_t cut : {size_t(16), size_t(300), whole.size() / 2}) {
    SCOPED_TRACE(cut);
    clitest::WriteFile(dir / "cut.tif", whole.substr(0, cut));
    const clitest::Run r = RunCli(dir.path(), {"-mh", "-3", "-o", "strips", set[0], "cut.tif", set[2]});
    EXPECT_TRUE(r.status == 256 - 113 || r.status == 256 - 112) << r.status;
    EXPECT_NE(r.out.find("cut.tif"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("exposure information"), std::string::npos) << r.err;
  }
}

// ---- Dropped metadata ----------------------------------------------------------------------

TEST_F(SetRun, DroppedMetadataIsSaid) {
  std::vector<std::string> set = MakeSet("jpg");
  for (std::string &n : set) n = dir / n;
  RunIn(dir.path(), "/usr/bin/exiftool", {"-q", "-overwrite_original", "-Artist=Photographer", set[0], set[1], set[2]});
  // exiftool writes beside the file it changes, under "<file>_exiftool_tmp", and will not replace
  // what is there: this stand-in plants that obstacle for the result being written (it starts
  // when the first copy is asked for), so the real tool fails as it would on a full folder.
  const std::string standIn = dir / "exiftool";
  clitest::WriteFile(standIn, "#!/bin/sh\nfor f in '" + dir.path() +
                                  "'/.vlcli-*.jpg; do mkdir \"${f}_exiftool_tmp\"; done\n"
                                  "exec /usr/bin/exiftool \"$@\"\n");
  chmod(standIn.c_str(), 0755);
  auto run = [&](const std::vector<std::string> &options, const char *tool, int *res) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-d", dir.path() + "/"});
    args.insert(args.end(), set.begin(), set.end());
    CommandLineSettings settings;
    const char *saved = metadataTool;
    metadataTool = tool;
    testing::internal::CaptureStdout();
    const int parsed = clitest::Parse(args, &settings);
    *res = parsed == kParseProceed ? RunSet(&settings) : parsed;
    std::fflush(stdout);
    metadataTool = saved;
    return testing::internal::GetCapturedStdout();
  };
  int res = -1;
  std::string out = run({"-2", "-o", "out"}, standIn.c_str(), &res);
  EXPECT_EQ(res, 0) << out;
  EXPECT_NE(out.find("Warning: the camera metadata could not be copied into " + dir.path() +
                     "/out.jpg (exiftool failed with status 1).\n"),
            std::string::npos)
      << out;
  // The result is there, whole, written by our own writer, without what only the copy brings.
  EXPECT_EQ(Identify("out.jpg", "%w"), "120");
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-Artist", "out.jpg"}), "");
  // Driven mode keeps its lines.
  out = run({"-z", "-2", "-o", "driven"}, standIn.c_str(), &res);
  EXPECT_EQ(out, "1102 0\n5000\n");
  // Without the obstacle the copy is made, silently.
  out = run({"-2", "-o", "kept"}, "/usr/bin/exiftool", &res);
  EXPECT_EQ(res, 0) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-Artist", "kept.jpg"}), "Photographer\n");
}

TEST(MetadataWarning, SaysWhy) {
  EXPECT_EQ(MetadataWarning("a.jpg", -1), "Warning: the camera metadata could not be copied into a.jpg (no scratch "
                                           "file could be made).");
  EXPECT_EQ(MetadataWarning("a.jpg", kMetaCopyTimedOut),
            "Warning: the camera metadata could not be copied into a.jpg (exiftool did not finish in time).");
  EXPECT_EQ(MetadataWarning("a.jpg", -512),
            "Warning: the camera metadata could not be copied into a.jpg (exiftool failed with status 2).");
  EXPECT_EQ(MetadataWarning("a.jpg", -9),
            "Warning: the camera metadata could not be copied into a.jpg (exiftool ended by signal 9).");
}

// The copy's scratch files are made in the folder given, and gone afterwards.
TEST(MetadataScratch, InTheFolderGivenAndRemoved) {
  ScratchFolder dir;
  const std::string scratch = dir / "scratch";
  ASSERT_EQ(mkdir(scratch.c_str(), 0700), 0);
  // No tool: the copy fails after the scratch names were made.
  const char *saved = metadataTool;
  metadataTool = "/nonexistent/exiftool";
  clitest::WriteFile(dir / "a.jpg", "x");
  EXPECT_EQ(saveMeta(dir / "a.jpg", dir / "b.jpg", scratch), kMetaCopyNotStarted);
  EXPECT_EQ(saveMeta(dir / "a.jpg", dir / "b.jpg", dir / "missing"), -1);
  EXPECT_EQ(saveMeta(dir / "a.jpg", dir / "b.jpg", ""), -1);
  metadataTool = saved;
  EXPECT_TRUE(Entries(scratch).empty());
}

}  // namespace

namespace {

// A run writing several results starts exiftool once, and every result gets the copy.
TEST_F(SetRun, OneMetadataToolProcessPerRun) {
  std::vector<std::string> set = MakeSet("jpg");
  for (std::string &n : set) n = dir / n;
  RunIn(dir.path(), "/usr/bin/exiftool", {"-q", "-overwrite_original", "-Artist=Photographer", set[0], set[1], set[2]});
  const std::string log = dir / "starts", standIn = dir / "exiftool";
  clitest::WriteFile(standIn, "#!/bin/sh\necho $$ >> '" + log + "'\nexec /usr/bin/exiftool \"$@\"\n");
  chmod(standIn.c_str(), 0755);
  std::vector<std::string> args{"-z", "-0", "-1", "-2", "-t2", "-d", dir.path() + "/", "-o", "run"};
  args.insert(args.end(), set.begin(), set.end());
  CommandLineSettings settings;
  const char *saved = metadataTool;
  metadataTool = standIn.c_str();
  testing::internal::CaptureStdout();
  const int parsed = clitest::Parse(args, &settings);
  const int res = parsed == kParseProceed ? RunSet(&settings) : parsed;
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  metadataTool = saved;
  ASSERT_EQ(res, 0) << out;
  int results = 0;
  for (const std::string &f : Entries(dir.path())) {
    if (f.compare(0, 3, "run") != 0 || f.substr(f.size() - 4) != ".jpg") continue;
    ++results;
    EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-Artist", f}), "Photographer\n") << f;
  }
  EXPECT_EQ(results, 4);
  const std::string starts = clitest::ReadWhole(log);
  EXPECT_EQ(std::count(starts.begin(), starts.end(), '\n'), 1) << starts;
}

}  // namespace

namespace {

// "-cu 1" on sets without a color profile: the curve cannot be recovered; said once, and the
// merge is the one of "-cu 0".
TEST(CurveOption, SetsWithoutAProfileMergeAsWithTheDefaultCurve) {
  for (const char *scene : {"Flowers", "SeaRock", "OldHouse"}) {
    SCOPED_TRACE(scene);
    const std::string stem = std::string("brackets/merianos/") + scene + "/" + scene;
    VANTELO_REQUIRE_DATA(stem + "1.jpg");
    ScratchFolder dir;
    std::vector<std::string> set;
    for (int i = 1; i <= 3; ++i) {
      set.push_back("s" + std::to_string(i) + ".jpg");
      RunIn(dir.path(), "/usr/bin/convert", {vantelo_test::DataPath(stem + std::to_string(i) + ".jpg"), "-resize", "240x160", set.back()});
    }
    std::vector<std::string> one{"-cu", "1", "-3", "-o", "one"}, zero{"-cu", "0", "-3", "-o", "zero"};
    one.insert(one.end(), set.begin(), set.end());
    zero.insert(zero.end(), set.begin(), set.end());
    const clitest::Run r = RunCli(dir.path(), one);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string said = "The tone curve applied to the source images cannot be recovered (option -cu 1): the "
                             "curve of their color profile is used, as with -cu 0.\n";
    const size_t at = r.out.find(said);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(said, at + 1), std::string::npos);
    ASSERT_EQ(RunCli(dir.path(), zero).status, 0);
    const std::string a = clitest::ReadWhole(dir / "one.hdr"), b = clitest::ReadWhole(dir / "zero.hdr");
    EXPECT_GT(a.size(), 240u * 160);
    EXPECT_EQ(a, b);
    // Driven mode: the code lines only.
    one.insert(one.begin(), "-z");
    const clitest::Run d = RunCli(dir.path(), one);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out, "1103\n5000\n");
  }
}

}  // namespace
