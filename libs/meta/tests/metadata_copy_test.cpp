// The metadata copy through exiftool: a source photo's metadata carried into results written by
// the system's own TIFF and JPEG writers, read back with exiftool; names that exiftool would
// take as options or patterns; the exact argument vector (seen by a stand-in tool); and the
// tool's failures, hangs and output.
#include <gtest/gtest.h>

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testwait.h"
#include "../../core/tests/rgbe_tools.h"
#include "exif_reader_util.h"
#include "metadata_copy.h"
#include "testdata.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"

namespace {

using reader_test::Bytes;
using reader_test::Text;

#define REQUIRE_EXIFTOOL()                                                             \
  do {                                                                                 \
    if (!imageio_test::HaveTool("exiftool")) {                                         \
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")               \
        FAIL() << "exiftool missing under CI";                                         \
      GTEST_SKIP() << "exiftool not found";                                            \
    }                                                                                  \
  } while (0)

// Runs f with the process's standard output sent to a file; returns what reached it.
template <typename F>
std::string StdoutOf(const std::string &scratch, F f) {
  const std::string path = scratch + "/stdout.txt";
  std::fflush(stdout);
  const int saved = dup(1);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  const Bytes b = imageio_test::ReadBytes(path);
  unlink(path.c_str());
  return std::string(b.begin(), b.end());
}

// The private link folders the copy makes under /tmp.
// Link folders made in the temporary folder the copy uses; the tests point $TMPDIR at a private
// folder first, so tests running beside them cannot change the count.
int LinkFolders() {
  int n = 0;
  const char *tmp = std::getenv("TMPDIR");
  if (DIR *d = opendir(tmp ? tmp : "/tmp")) {
    while (dirent *e = readdir(d))
      if (std::strncmp(e->d_name, "vantelo-meta-", 13) == 0) ++n;
    closedir(d);
  }
  return n;
}

// Every "Group:Tag" of a group prefix.
std::map<std::string, std::string> Group(const std::map<std::string, std::string> &tags, const std::string &group) {
  std::map<std::string, std::string> out;
  for (const auto &t : tags)
    if (t.first.compare(0, group.size() + 1, group + ":") == 0) out.insert(t);
  return out;
}

// A result written by the system's writers from a source's records: 16 x 12 pixels, 300 dpi,
// orientation 6, the source's IPTC block and the settings of method 1.
struct Result {
  std::string tif, jpg;
};

Result WriteResults(const std::string &source, const std::string &tif, const std::string &jpg) {
  int exifBuf[60] = {}, gpsBuf[24] = {};
  get_exif_data(source.c_str(), 1, exifBuf, gpsBuf);
  std::vector<unsigned char> iptc(exifBuf[19] > 0 ? exifBuf[19] : 1);
  EXPECT_EQ(read_iptc(source.c_str(), exifBuf[19], exifBuf[18], iptc.data()), exifBuf[19]);
  std::vector<unsigned char> pixels(16 * 12 * 3);
  for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<unsigned char>(k * 7);
  int dims[72] = {16, 12, 3, 8, 300};
  dims[10] = 6;
  float params[60];
  def_param(1, params);
  EXPECT_GT(buf2tif(pixels.data(), dims, 48, nullptr, exifBuf, gpsBuf, exifBuf[19], iptc.data(), 1, params, 0,
                    nullptr, tif.c_str()),
            0);
  EXPECT_EQ(VLwritejpg(jpg.c_str(), 90, dims, 48, nullptr, exifBuf, gpsBuf, exifBuf[19], iptc.data(), 1, params,
                       pixels.data()),
            12);
  return {tif, jpg};
}

// exiftool copies numbers as it prints them, rounded (an f-number of 0.640234375 becomes 0.64).
void ExpectSameValue(const std::string &ours, const std::string &source, const std::string &tag) {
  char *end1 = nullptr, *end2 = nullptr;
  const double a = std::strtod(ours.c_str(), &end1), b = std::strtod(source.c_str(), &end2);
  if (!ours.empty() && !source.empty() && *end1 == 0 && *end2 == 0)
    EXPECT_NEAR(a, b, 1e-3 * std::fabs(b)) << tag;
  else
    EXPECT_EQ(ours, source) << tag;
}

// Points $TMPDIR at a folder for the life of a test.
struct ScopedTmpdir {
  explicit ScopedTmpdir(const std::string &dir) {
    if (const char *old = std::getenv("TMPDIR")) saved = old, had = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() { had ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR"); }
  std::string saved;
  bool had = false;
};

// The names a photographer may give, which exiftool must take literally.
const char *const kSourceNames[] = {"-src.jpg", "%d%f.%e.jpg", "@", "with space 'single' \"double\" $HOME.jpg"};

TEST(MetadataCopy, CarriesExifGpsIptcIntoTiffAndJpegResults) {
  REQUIRE_EXIFTOOL();
  VANTELO_REQUIRE_DATA("metadata/exiftool/GPS.jpg");
  const Bytes photo = imageio_test::ReadBytes(vantelo_test::DataPath("metadata/exiftool/GPS.jpg"));
  rgbe_test::Scratch scratch;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(scratch.path.c_str()), 0);  // relative names, as a user types them
  rgbe_test::Scratch linkTmp;
  ScopedTmpdir tmpdir(linkTmp.path);
  const int foldersBefore = LinkFolders();
  const auto source = reader_test::ExifToolJson(vantelo_test::DataPath("metadata/exiftool/GPS.jpg"));
  const auto sourceExif = Group(source, "ExifIFD"), sourceGps = Group(source, "GPS"),
             sourceIptc = Group(source, "IPTC");
  ASSERT_GT(sourceExif.size(), 10u);
  ASSERT_GT(sourceGps.size(), 5u);
  ASSERT_GT(sourceIptc.size(), 5u);

  int k = 0;
  std::vector<std::string> results;
  for (const char *name : kSourceNames) {
    SCOPED_TRACE(name);
    imageio_test::WriteBytes(name, photo);
    const std::string n = std::to_string(k++);
    const Result r = WriteResults(name, "-" + n + " %f out '\".tif", "%e " + n + " -o.jpg");
    for (const std::string &result : {r.tif, r.jpg}) {
      SCOPED_TRACE(result);
      int status = 1;
      const std::string printed =
          StdoutOf(scratch.path, [&] { status = wrapMetadata(name, result.c_str(), "exiftool", "", "", "Vantelo (64-bit)", 0); });
      ASSERT_EQ(status, 0);
      EXPECT_EQ(printed, "");  // exiftool's "1 image files updated" is not ours to print
      results.push_back(scratch.path + "/" + result);
    }
    // The source is left as it was.
    EXPECT_EQ(imageio_test::ReadBytes(name), photo);
  }
  auto all = reader_test::ExifToolJsonAll(results);
  for (const std::string &result : results) {
    {
      SCOPED_TRACE(result);
      const auto tags = all[result];
      ASSERT_FALSE(tags.empty());
      for (const auto &t : sourceExif) {
        if (t.first == "ExifIFD:ExifImageWidth" || t.first == "ExifIFD:ExifImageHeight") continue;
        if (t.first == "ExifIFD:ComponentsConfiguration") continue;  // exiftool never copies it
        ExpectSameValue(Text(tags, t.first), t.second, t.first);
      }
      EXPECT_EQ(Group(tags, "GPS"), sourceGps);
      EXPECT_EQ(Group(tags, "IPTC"), sourceIptc);
      EXPECT_EQ(Text(tags, "IFD0:Make"), Text(source, "IFD0:Make"));
      EXPECT_EQ(Text(tags, "IFD0:Model"), Text(source, "IFD0:Model"));
      EXPECT_EQ(Text(tags, "IFD0:Software"), "Vantelo (64-bit)");
      // The result keeps its own orientation, resolution and size, and its settings packet.
      EXPECT_EQ(Text(tags, "IFD0:Orientation"), "6");
      const bool tiff = result.size() > 4 && result.compare(result.size() - 4, 4, ".tif") == 0;
      EXPECT_EQ(Text(tags, tiff ? "IFD0:XResolution" : "JFIF:XResolution"), "300");
      EXPECT_NE(Text(tags, "ExifIFD:ExifImageWidth"), Text(source, "ExifIFD:ExifImageWidth"));
      EXPECT_EQ(Text(tags, "XMP-vltm:Method"), "Dozevev Urudiruz");
    }
  }
  // Nothing else appeared.
  EXPECT_EQ(LinkFolders(), foldersBefore);
  size_t files = 0;
  if (DIR *d = opendir(".")) {
    while (dirent *e = readdir(d)) files += e->d_name[0] != '.' || e->d_name[1] != 0 ? 1 : 0;
    closedir(d);
  }
  EXPECT_EQ(files, 1 + 3 * std::size(kSourceNames));  // "..", and each source with its two results
  ASSERT_EQ(chdir(cwd), 0);
}

// A result exiftool cannot write: a failure, and the file left as it was.
TEST(MetadataCopy, ExiftoolFailureIsReported) {
  REQUIRE_EXIFTOOL();
  VANTELO_REQUIRE_DATA("metadata/exiftool/GPS.jpg");
  rgbe_test::Scratch scratch;
  const std::string result = scratch.path + "/not an image.tif";
  imageio_test::WriteBytes(result, reader_test::Str("plain text, no image"));
  const std::string source = vantelo_test::DataPath("metadata/exiftool/GPS.jpg");
  EXPECT_LT(wrapMetadata(source.c_str(), result.c_str(), "exiftool", "", "", "x", 0), 0);
  EXPECT_EQ(imageio_test::ReadBytes(result), reader_test::Str("plain text, no image"));
  // A source that cannot be read (exiftool itself only warns and reports success).
  EXPECT_EQ(wrapMetadata((scratch.path + "/missing.jpg").c_str(), result.c_str(), "exiftool", "", "", "x", 0),
            vlmeta::kCopyBadArgs);
}

// ---- A stand-in tool ----------------------------------------------------------------------

struct FakeTool {
  rgbe_test::Scratch dir;
  std::string path, args;
  // body: shell lines run after the arguments are recorded (one per line in args; the contents
  // of a link's target are appended behind "=>").
  explicit FakeTool(const std::string &body) {
    path = dir.path + "/fake exif tool";
    args = dir.path + "/args";
    const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args +
                               "'; done\nif [ -L \"$3\" ]; then printf '=>%s\\n' \"$(cat \"$3\")\" >> '" + args +
                               "'; fi\n" + body + "\n";
    imageio_test::WriteBytes(path, reader_test::Str(script));
    chmod(path.c_str(), 0755);
  }
  std::vector<std::string> Args() const {
    const Bytes b = imageio_test::ReadBytes(args);
    std::vector<std::string> out;
    std::string line;
    for (uint8_t c : b) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    return out;
  }
};

const char kUpdated[] = "echo '    1 image files updated'";

// The copy in a process of its own, with the arguments of wrapMetadata.
int OneShot(const char *from, const char *to, const char *tool, const char *thumb, const char *, const char *software,
            int embedThumb) {
  return vlmeta::CopyMetadata(from, to, tool, thumb, software, embedThumb, vlmeta::kToolTimeoutMs);
}

TEST(MetadataCopy, ArgumentVector) {
  FakeTool tool(kUpdated);
  rgbe_test::Scratch scratch;
  const std::string src = scratch.path + "/a b.jpg", dst = scratch.path + "/-dst.tif";
  imageio_test::WriteBytes(src, reader_test::Str("SRC"));
  ASSERT_EQ(OneShot(src.c_str(), dst.c_str(), tool.path.c_str(), "thumb.jpg", "unused", "", 0), 0);
  const std::vector<std::string> expected = {"-overwrite_original", "-tagsfromfile", src, "-exif:all",
                                             "--exif:XResolution", "--exif:YResolution", "--exif:ExifImageWidth",
                                             "--exif:ExifImageHeight", "--exif:orientation", "-GPS:all",
                                             "-Software=", "--", dst};
  EXPECT_EQ(tool.Args(), expected);

  // With a thumbnail its argument stands just before the end of the options.
  unlink(tool.args.c_str());
  ASSERT_EQ(OneShot(src.c_str(), dst.c_str(), tool.path.c_str(), "/t/thumb 1.jpg", nullptr, "Vantelo (64-bit)",
                         1),
            0);
  std::vector<std::string> withThumb = expected;
  withThumb[10] = "-Software=Vantelo (64-bit)";
  withThumb.insert(withThumb.begin() + 11, "-ThumbnailImage<=/t/thumb 1.jpg");
  EXPECT_EQ(tool.Args(), withThumb);

  // A result named "-" is no request to write the standard output.
  unlink(tool.args.c_str());
  ASSERT_EQ(OneShot(src.c_str(), "-", tool.path.c_str(), "", "", "", 0), 0);
  EXPECT_EQ(tool.Args().back(), "./-");
}

// A source name exiftool reads as a pattern or an option reaches it as a link with a plain name
// to the same file, in a folder removed afterwards.
TEST(MetadataCopy, PatternSourcesGoThroughALink) {
  FakeTool tool(kUpdated);
  rgbe_test::Scratch scratch;
  struct Case {
    std::string name;
    bool linked;
  } cases[] = {{scratch.path + "/%d%f.%e", true}, {scratch.path + "/x%-.2f.jpg", true},
               {scratch.path + "/-src.jpg", false}, {scratch.path + "/@", false}, {"-rel.jpg", true},
               {"@", true}, {"-", true}};
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(scratch.path.c_str()), 0);
  rgbe_test::Scratch linkTmp;
  ScopedTmpdir tmpdir(linkTmp.path);
  const int foldersBefore = LinkFolders();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    imageio_test::WriteBytes(c.name, reader_test::Str("content of " + c.name));
    unlink(tool.args.c_str());
    ASSERT_EQ(OneShot(c.name.c_str(), "out.tif", tool.path.c_str(), "", "", "", 0), 0);
    const std::vector<std::string> args = tool.Args();
    ASSERT_GE(args.size(), 13u);
    if (c.linked) {
      EXPECT_EQ(args[2].rfind(linkTmp.path + "/vantelo-meta-", 0), 0u) << args[2];
      EXPECT_EQ(args[2].find_first_of("%@", 18), std::string::npos);
      ASSERT_EQ(args.size(), 14u);
      EXPECT_EQ(args[13], "=>content of " + c.name);
    } else {
      EXPECT_EQ(args[2], c.name);
    }
  }
  EXPECT_EQ(LinkFolders(), foldersBefore);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(MetadataCopy, ToolFailuresHangsAndOutput) {
  rgbe_test::Scratch scratch;
  const std::string src = scratch.path + "/src.jpg";
  imageio_test::WriteBytes(src, reader_test::Str("SRC"));
  struct Case {
    const char *what;
    std::string body;
    int result;
  } cases[] = {
      {"exit status 1", "exit 1", -256},
      {"exit status 2 after printing", std::string(kUpdated) + "; exit 2", -512},
      {"killed by a signal", "kill -9 $$", -9},
      {"nothing updated", "echo '    0 image files updated'; echo '    1 image files unchanged'", vlmeta::kCopyNotUpdated},
      // (Far longer than any test runs: a call that waited for them would never end.)
      {"hangs", "sleep 3600", vlmeta::kCopyTimedOut},
      {"hangs with its output closed", "exec >/dev/null; sleep 3600", vlmeta::kCopyTimedOut},
      {"floods its output", "yes 'line of output' | head -c 3000000; echo; " + std::string(kUpdated), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeTool tool(c.body);
    int result = 1;
    const std::string printed = StdoutOf(scratch.path, [&] {
      result = vlmeta::CopyMetadata(src.c_str(), "out.tif", tool.path.c_str(), "", "", 0, 1500);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printed, "");
  }
  // A tool that is not there, or no tool at all, and missing names.
  EXPECT_EQ(wrapMetadata(src.c_str(), "out.tif", (scratch.path + "/no such tool").c_str(), "", "", "", 0),
            vlmeta::kCopyNotStarted);
  EXPECT_EQ(wrapMetadata(src.c_str(), "out.tif", "", "", "", "", 0), vlmeta::kCopyBadArgs);
  EXPECT_EQ(wrapMetadata(nullptr, "out.tif", "exiftool", "", "", "", 0), vlmeta::kCopyBadArgs);
  EXPECT_EQ(wrapMetadata(src.c_str(), nullptr, "exiftool", "", "", "", 0), vlmeta::kCopyBadArgs);
  EXPECT_EQ(wrapMetadata(src.c_str(), "out.tif", "exiftool", nullptr, "", "", 1), vlmeta::kCopyBadArgs);
}

// ---- One process for every result -------------------------------------------------------

// A stand-in that records each start (and its process id, which exec keeps) and then is exiftool.
struct LoggingExiftool {
  rgbe_test::Scratch dir;
  std::string path = dir.path + "/exiftool stand-in", log = dir.path + "/starts";
  LoggingExiftool() {
    imageio_test::WriteBytes(path, reader_test::Str("#!/bin/sh\necho $$ >> '" + log + "'\nexec exiftool \"$@\"\n"));
    chmod(path.c_str(), 0755);
  }
  std::vector<int> Starts() const {
    std::vector<int> pids;
    const Bytes b = imageio_test::ReadBytes(log);
    std::string line;
    for (uint8_t c : b) {
      if (c != '\n') line += static_cast<char>(c);
      else pids.push_back(std::atoi(line.c_str())), line.clear();
    }
    return pids;
  }
};

TEST(MetadataSession, OneProcessGivesEveryResultTheTagsOfASeparateRun) {
  REQUIRE_EXIFTOOL();
  VANTELO_REQUIRE_DATA("metadata/exiftool/GPS.jpg");
  const std::string source = vantelo_test::DataPath("metadata/exiftool/GPS.jpg");
  rgbe_test::Scratch scratch;
  LoggingExiftool tool;
  // Names an argument file must carry word for word, and one it cannot (a line break: that
  // result gets a run of its own).
  const std::vector<std::string> names = {"plain", "-dash", "with space $HOME @x %d", "#hash", " lead", "line\nbreak"};
  std::vector<std::string> ours, separate;
  for (size_t k = 0; k < names.size(); ++k) {
    const Result a = WriteResults(source, scratch.path + "/" + names[k] + ".tif", scratch.path + "/" + names[k] + ".jpg");
    const Result b = WriteResults(source, scratch.path + "/one" + std::to_string(k) + ".tif",
                                  scratch.path + "/one" + std::to_string(k) + ".jpg");
    ours.insert(ours.end(), {a.tif, a.jpg});
    separate.insert(separate.end(), {b.tif, b.jpg});
  }
  // A result exiftool cannot write fails as it does in a run of its own, and the process goes on.
  const std::string text = scratch.path + "/not an image.tif";
  imageio_test::WriteBytes(text, reader_test::Str("plain text, no image"));
  {
    vlmeta::ToolSession session;
    for (size_t k = 0; k < ours.size(); ++k) {
      SCOPED_TRACE(ours[k]);
      ASSERT_EQ(vlmeta::CopyMetadataInSession(session, source.c_str(), ours[k].c_str(), tool.path.c_str(), "", "Vantelo (64-bit)", 0, vlmeta::kToolTimeoutMs), 0);
      ASSERT_EQ(vlmeta::CopyMetadata(source.c_str(), separate[k].c_str(), "exiftool", "", "Vantelo (64-bit)", 0, vlmeta::kToolTimeoutMs), 0);
      if (k == 3) {
        EXPECT_EQ(vlmeta::CopyMetadataInSession(session, source.c_str(), text.c_str(), tool.path.c_str(), "", "x", 0, vlmeta::kToolTimeoutMs),
                  vlmeta::CopyMetadata(source.c_str(), text.c_str(), "exiftool", "", "x", 0, vlmeta::kToolTimeoutMs));
      }
    }
    EXPECT_EQ(tool.Starts().size(), 3u);  // the session, and a run for each result with a line break
  }
  auto all = reader_test::ExifToolJsonAll(ours), one = reader_test::ExifToolJsonAll(separate);
  for (size_t k = 0; k < ours.size(); ++k) {
    SCOPED_TRACE(ours[k]);
    auto a = all[ours[k]], b = one[separate[k]];
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(Text(a, "IFD0:Software"), "Vantelo (64-bit)");
    for (const char *group : {"ExifIFD", "GPS", "IPTC", "IFD0", "XMP-vltm"}) EXPECT_EQ(Group(a, group), Group(b, group)) << group;
  }
  EXPECT_EQ(imageio_test::ReadBytes(text), reader_test::Str("plain text, no image"));
}

// A tool that hangs, dies or never answers ends that copy with the code of a run of its own;
// the next copy starts another process.
TEST(MetadataSession, HangsAndDeathsOfTheTool) {
  rgbe_test::Scratch scratch;
  const std::string src = scratch.path + "/src.jpg";
  imageio_test::WriteBytes(src, reader_test::Str("SRC"));
  struct Case {
    const char *what;
    std::string body;
    int result;
  } cases[] = {
      {"hangs", "sleep 30", vlmeta::kCopyTimedOut},
      {"hangs with its output closed", "exec >/dev/null; sleep 30", vlmeta::kCopyTimedOut},
      {"exit status 2", "exit 2", -512},
      {"killed by a signal", "kill -9 $$", -9},
      {"ends without answering", std::string(kUpdated), -256},
  };
  vlmeta::ToolSession session;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeTool tool(c.body);
    for (int run = 1; run <= 2; ++run) {
      const std::string printed = StdoutOf(scratch.path, [&] {
        EXPECT_EQ(vlmeta::CopyMetadataInSession(session, src.c_str(), "out.tif", tool.path.c_str(), "", "", 0, 1500), c.result);
      });
      EXPECT_EQ(printed, "");
    }
    // Each copy started the tool afresh.
    size_t starts = 0;
    for (const std::string &a : tool.Args()) starts += a == "-stay_open" ? 1 : 0;
    EXPECT_EQ(starts, 2u);
  }
  EXPECT_EQ(vlmeta::CopyMetadataInSession(session, src.c_str(), "out.tif", (scratch.path + "/no such tool").c_str(), "", "", 0, 1500),
            vlmeta::kCopyNotStarted);
}

// Starting the tool does not copy this process: pages it had written before stay its own, and
// writing them again afterwards takes no page fault (after a fork every one of them would fault,
// and be copied while the copy lives).
TEST(MetadataSession, StartingTheToolLeavesOurPagesOurs) {
  rgbe_test::Scratch scratch;
  const std::string src = scratch.path + "/src.jpg";
  imageio_test::WriteBytes(src, reader_test::Str("SRC"));
  const size_t bytes = size_t(16) << 20, pages = bytes / 4096;
  void *area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  madvise(area, bytes, MADV_NOHUGEPAGE);  // one fault per page, countable
  unsigned char *mem = static_cast<unsigned char *>(area);
  auto faultsWriting = [&](unsigned char v) {
    rusage before, after;
    getrusage(RUSAGE_THREAD, &before);
    for (size_t k = 0; k < bytes; k += 4096) mem[k] = v;
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
  };
  EXPECT_GE(faultsWriting(1), long(pages) / 2);  // the count sees first touches
  FakeTool tool(kUpdated);
  vlmeta::ToolSession session;
  EXPECT_EQ(vlmeta::CopyMetadataInSession(session, src.c_str(), "out.tif", tool.path.c_str(), "", "", 0, 30000),
            -256);
  EXPECT_LT(faultsWriting(2), long(pages) / 8);
  munmap(area, bytes);
}

// The tool does not outlive a program that is killed: exiftool itself never ends when its input
// closes.
TEST(MetadataSession, ToolEndsWithAKilledProgram) {
  REQUIRE_EXIFTOOL();
  VANTELO_REQUIRE_DATA("metadata/exiftool/GPS.jpg");
  const std::string source = vantelo_test::DataPath("metadata/exiftool/GPS.jpg");
  rgbe_test::Scratch scratch;
  LoggingExiftool tool;
  const Result r = WriteResults(source, scratch.path + "/a.tif", scratch.path + "/a.jpg");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    vlmeta::ToolSession session;
    const int res = vlmeta::CopyMetadataInSession(session, source.c_str(), r.jpg.c_str(), tool.path.c_str(), "", "", 0,
                                                  vlmeta::kToolTimeoutMs);
    if (res == 0) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy failed";
  const std::vector<int> starts = tool.Starts();
  ASSERT_EQ(starts.size(), 1u);
  const bool gone = vantelo_test::PollUntil([&] { return kill(starts[0], 0) != 0 && errno == ESRCH; });
  EXPECT_TRUE(gone) << "exiftool " << starts[0] << " still running";
}

TEST(MetadataSession, ArgumentsAnArgumentFileCarries) {
  using vlmeta::ToolSession;
  const std::vector<std::string> copy = vlmeta::SessionCopyArguments("exiftool", "a b.jpg", "-out.tif", "", "Vantelo (64-bit)", false);
  EXPECT_EQ(copy, (std::vector<std::string>{"exiftool", "-overwrite_original", "-tagsfromfile", "a b.jpg", "-exif:all",
                                            "--exif:XResolution", "--exif:YResolution", "--exif:ExifImageWidth",
                                            "--exif:ExifImageHeight", "--exif:orientation", "-GPS:all",
                                            "-Software=Vantelo (64-bit)", "./-out.tif"}));
  EXPECT_EQ(vlmeta::SessionCopyArguments("exiftool", "a", "-", "", "", false).back(), "./-");
  EXPECT_TRUE(ToolSession::Carries(copy));
  for (const char *bad : {"", "#x", " x", "\tx", "a\nb", "a\rb", "-execute", "-EXECUTE3", "-stay_open", "-@",
                          "-Software= x", "-Software =x"})
    EXPECT_FALSE(ToolSession::Carries({"exiftool", "-a", bad})) << bad;
  EXPECT_TRUE(ToolSession::Carries({"exiftool", "with space $HOME @x %d", "x= y", "-Software=a b"}));
}

TEST(MetadataCopy, UpdatedCountInTheToolsOutput) {
  EXPECT_EQ(vlmeta::FilesUpdated("    1 image files updated\n"), 1);
  EXPECT_EQ(vlmeta::FilesUpdated("    1 directories scanned\n   12 image files updated\n"), 12);
  EXPECT_EQ(vlmeta::FilesUpdated("    0 image files updated\n    1 image files unchanged\n"), 0);
  EXPECT_EQ(vlmeta::FilesUpdated(""), 0);
}

}  // namespace

// ---- The older copy through the exiv2 tool ------------------------------------------------

TEST(MetadataCopyOld, CommandsKeepTheListedTagsOnly) {
  const std::string listing =
      "Exif.Image.Make                              Ascii       Canon\n"
      "Exif.Image.ImageDescription                  Ascii       text\n"
      "Exif.Image.Model                             Ascii      Canon EOS 5D\n"
      "Exif.Photo.ExposureTime                      Rational    1/125\n"
      "Exif.Photo.MakerNote                         Undefined 1 2 3\n"
      "Exif.Photo.UserComment                       Comment     hello\n"
      "Exif.GPSInfo.GPSLatitude                     Rational    47/1 0/1 0/1\n"
      "Exif.Iop.InteroperabilityIndex               Ascii       R98\n"
      "Iptc.Application2.Keywords                   String      abc\n"
      "Iptc.Application2.City                       String      Budapest\n"
      "Xmp.dc.creator                               XmpSeq      me\n"
      "Exif.Photo.FNumber                           Rational\n"
      "garbage\n";
  // The listing of "-Pkyv": key, type and value apart by runs of spaces; a tag without value is
  // dropped.
  EXPECT_EQ(vlmeta::Exiv2Commands(listing, "Vantelo (64-bit)"),
            "set Exif.Image.Make Ascii Canon\n"
            "set Exif.Image.Model Ascii Canon EOS 5D\n"
            "set Exif.Photo.ExposureTime Rational 1/125\n"
            "set Exif.GPSInfo.GPSLatitude Rational 47/1 0/1 0/1\n"
            "set Exif.Iop.InteroperabilityIndex Ascii R98\n"
            "set Iptc.Application2.City String Budapest\n"
            "set Exif.Image.Software Vantelo (64-bit)\n");
  EXPECT_EQ(vlmeta::Exiv2Commands("", nullptr), "");
  const char *names[] = {"Make", "Model"};
  EXPECT_TRUE(vlmeta::shouldCopyTag("Model", names, 2));
  EXPECT_FALSE(vlmeta::shouldCopyTag("Model", names, 1));
  EXPECT_FALSE(vlmeta::shouldCopyTag("model", names, 2));
}

TEST(MetadataCopyOld, ThreeRunsOfTheTool) {
  rgbe_test::Scratch scratch;
  const std::string in = scratch.path + "/listing", out = scratch.path + "/commands";
  struct Case {
    const char *what;
    std::string body;  // the stand-in's answer to each run ($1 is the run's option)
    int embedThumb;
    int result;
    int runs;
  } cases[] = {
      {"all well", "", 0, 0, 2},
      {"with a thumbnail", "", 1, 0, 3},
      {"query finds no metadata (253)", "[ \"$1\" = -Pkyv ] && exit 253", 0, 0, 2},
      {"query fails", "[ \"$1\" = -Pkyv ] && exit 1", 0, -256, 1},
      {"modify fails", "[ \"$1\" = -m ] && exit 2", 1, -512, 2},
      {"thumbnail fails", "[ \"$1\" = -i ] && exit 3", 1, -768, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeTool tool("echo ---; [ \"$1\" = -Pkyv ] && echo 'Exif.Image.Model    Ascii  D70s'\n" + c.body +
                  "\nexit 0");
    const int r = vlmeta::OldExiv2CopyMetadata("-src.jpg", "-dst.tif", tool.path.c_str(), out.c_str(), in.c_str(),
                                               "S", c.embedThumb, 5000);
    EXPECT_EQ(r, c.result);
    const std::vector<std::string> args = tool.Args();
    std::vector<std::string> expected = {"-Pkyv", "--", "-src.jpg"};
    if (c.runs > 1) expected.insert(expected.end(), {"-m", out, "--", "-dst.tif"});
    if (c.runs > 2) expected.insert(expected.end(), {"-i", "t", "--", "-dst.tif"});
    EXPECT_EQ(args, expected);
    if (c.runs > 1) {
      const Bytes listing = imageio_test::ReadBytes(in), commands = imageio_test::ReadBytes(out);
      EXPECT_EQ(std::string(listing.begin(), listing.end()), "---\nExif.Image.Model    Ascii  D70s\n");
      EXPECT_EQ(std::string(commands.begin(), commands.end()),
                "set Exif.Image.Model Ascii D70s\nset Exif.Image.Software S\n");
    }
    unlink(tool.args.c_str());
  }
  EXPECT_EQ(vlmeta::OldExiv2CopyMetadata("a", "b", "exiv2", nullptr, in.c_str(), "", 0, 1000), vlmeta::kCopyBadArgs);
}
