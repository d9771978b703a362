// The program as a user or the batch window starts it: usage text, result codes and exit
// statuses of the command-line checks.
#include "cli_test_util.h"

#include <set>

using clitest::RunCli;
using clitest::ScratchFolder;

namespace {

struct Case {
  const char *name;
  std::vector<std::string> args;
  int status;          // the low eight bits of the result
  const char *stream;  // "out" or "err": where the message goes
  const char *message; // expected within that stream; empty: the stream must be empty
};

// Result codes as exit statuses: -100 156, -101 155, -102 154, -103 153, -105 151, -106 150.
const Case kCases[] = {
    {"only driven mode", {"-z"}, 154, "err", "One HDR file or at least two other image files are required.\n"},
    {"no input after options", {"-3", "-0"}, 154, "err", "One HDR file or at least two other image files are required.\n"},
    {"ev spacing above 10", {"-e", "12", "a.jpg", "b.jpg"}, 155, "err", "EV value after -e option does not seem to be valid\n"},
    {"negative ev spacing", {"-e", "-1", "a.jpg", "b.jpg"}, 155, "err", "EV value after -e option"},
    {"fusion of one image", {"-0", "a.jpg"}, 154, "err", "At least two image files are required for fusion.\n"},
    {"two radiance inputs", {"a.hdr", "b.hdr"}, 154, "err", "Only one HDR input file may be specified.\n"},
    {"radiance input with alignment", {"-a2", "a.hdr"}, 156, "err", "If HDR file is used as input, only tone mapping can be performed"},
    {"exr input with fusion", {"-1", "a.exr"}, 156, "err", "If HDR file is used as input"},
    {"tone mapping into tif32", {"-h", "tif32", "-t1", "a.jpg", "b.jpg"}, 154, "err", "Tone mapping is not currently supported when saving as 32-bit TIFF."},
    {"unknown extension", {"a.bmp", "b.bmp"}, 153, "out", "Extension not supported - Supported extensions are .jpg"},
    {"mixed-case extension", {"a.Tif", "b.Tif"}, 153, "out", "Extension not supported"},
    {"short extension", {"a.ab", "b.ab"}, 153, "out", "Extension not supported"},
    {"strip merge of jpeg", {"-mh", "-3", "a.jpg", "b.jpg"}, 151, "err", "-m option currently only available with TIFF images.\n"},
    {"strip merge without -3", {"-mh", "a.tif", "b.tif"}, 150, "err", "-m option currently only available for HDR images (option -3).\n"},
    {"unknown option", {"-y", "a.jpg", "b.jpg"}, 156, "err", "Unknown option \"-y\".\n"},
    {"bare dash", {"-", "a.jpg", "b.jpg"}, 156, "err", "Unknown option \"-\".\n"},
    // The scan stops at the first unknown option: the bad -e after it is never read.
    {"scan stops at unknown option", {"-y", "-e", "12", "a.jpg"}, 156, "err", "Unknown option \"-y\".\n"},
    {"unknown option in driven mode", {"-z", "-y", "a.jpg"}, 156, "err", ""},
    {"settings file last", {"-x"}, 156, "err", "Unable to read XMP file \n"},
    {"missing settings file", {"-x", "missing.xmp", "a.jpg", "b.jpg"}, 156, "err", "Unable to read XMP file missing.xmp\n"},
};

class ProgramTest : public testing::TestWithParam<Case> {};

TEST_P(ProgramTest, ResultCodeAndMessage) {
  const Case &c = GetParam();
  ScratchFolder dir;
  const clitest::Run r = RunCli(dir.path(), c.args);
  EXPECT_EQ(r.status, c.status);
  const std::string &stream = std::string(c.stream) == "out" ? r.out : r.err;
  if (*c.message) EXPECT_NE(stream.find(c.message), std::string::npos) << stream;
  else EXPECT_EQ(stream, "");
}

INSTANTIATE_TEST_SUITE_P(Checks, ProgramTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (!isalnum((unsigned char)ch)) ch = '_';
                           return n;
                         });

TEST(ProgramUsage, NoArgumentsShowsUsageAndExitsZero) {
  ScratchFolder dir;
  const clitest::Run r = RunCli(dir.path(), {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string head = std::string("Vantelo Command Line utility\n\nUsage: ") + VANTELO_CLI_PROGRAM +
                           " [arguments] source-images\n\nCommand line arguments:\n\n-0\t";
  EXPECT_EQ(r.out.compare(0, head.size(), head), 0) << r.out.substr(0, 200);
  EXPECT_EQ(r.out.back(), '\n');
}

// Every option the usage text shows, with its example values, is one the scan reads: it is not
// refused as unknown, and its example consumes exactly its values (the example followed by two
// JPEG names parses to exactly two inputs).
TEST(ProgramUsage, EveryDocumentedExampleParses) {
  ScratchFolder dir;
  const std::string usage = RunCli(dir.path(), {}).out;
  std::set<std::string> seen;
  for (size_t at = usage.find("e.g. "); at != std::string::npos; at = usage.find("e.g. ", at + 1)) {
    const std::string rest = usage.substr(at + 5, usage.find('\n', at) - at - 5);
    std::istringstream words(rest);
    std::vector<std::string> args;
    for (std::string w; words >> w;) {
      if (!args.empty() && (w == "to" || w == "for" || w == "or" || w[0] == '(')) break;
      args.push_back(w);
      // Two blanks end an example.
      const size_t pos = rest.find(w);
      if (rest.compare(pos + w.size(), 2, "  ") == 0) break;
    }
    if (args.empty() || args[0][0] != '-') continue;
    seen.insert(args[0]);
    if (args[0] == "-x") continue;  // reads its file at once: covered with real files elsewhere
    const std::string example = rest.substr(0, 40);
    args.push_back("a.jpg");
    args.push_back("b.jpg");
    CommandLineSettings s;
    const clitest::Parsed p = clitest::ParseCaptured(args, &s);
    EXPECT_NE(p.result, -100) << example << "\n" << p.err;
    if (p.result == kParseProceed) {
      EXPECT_EQ(s.fileCount, 2u) << example;
    }
  }
  // The options whose examples once misled: each is now shown with a form that exists.
  for (const char *o : {"-rs", "-nr", "-cs", "-cd", "-2c", "-mp", "-am", "-e", "-j"})
    EXPECT_TRUE(seen.count(o)) << o << " has no example in the usage text";
  EXPECT_EQ(usage.find("-ro"), std::string::npos);
  EXPECT_EQ(usage.find("-cu 1, -cu 1"), std::string::npos);
  EXPECT_EQ(usage.find("-ch Contrast adjustment for shadows"), std::string::npos);
}

// Lines of the usage text that introduce an option name one the scan knows.
TEST(ProgramUsage, EveryListedOptionIsKnown) {
  ScratchFolder dir;
  const std::string usage = RunCli(dir.path(), {}).out;
  std::istringstream lines(usage);
  int options = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 2 || line[0] != '-') continue;
    const std::string option = line.substr(0, line.find_first_of(" \t"));
    ++options;
    CommandLineSettings s;
    const clitest::Parsed p = clitest::ParseCaptured({option, "1", "a.jpg", "b.jpg"}, &s);
    EXPECT_EQ(p.err.find("Unknown option"), std::string::npos) << option;
  }
  EXPECT_GT(options, 50);
}

TEST(ProgramScratch, NoScratchFileIsLeftByAnyCheck) {
  ScratchFolder dir;
  RunCli(dir.path(), {"-sd", dir.path(), "-0", "a.jpg"});
  RunCli(dir.path(), {"-sd", dir.path(), "-y"});
  DIR *d = opendir(dir.path().c_str());
  int entries = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++entries;
  closedir(d);
  EXPECT_EQ(entries, 0);
}

}  // namespace
