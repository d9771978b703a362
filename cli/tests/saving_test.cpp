// Results saved several at once: the messages, the names the files take and their contents stay
// those of saves made one after another; and a run whose merged image stays in memory for tone
// mapping writes what a run that reads it back writes.
#include "setrun_util.h"
#include "clisettings.h"
#include "savepool.h"
#include "vantelo-tiff.h"

#include <sys/stat.h>

using namespace settest;

namespace {

// An 8-bit RGB result of w x h pixels, every sample v, shot at 1/`shutter` s.
struct Result {
  int infos[16] = {0};
  int exif[60] = {0}, gps[24] = {0};
  std::vector<unsigned char> pixels;
  Result(int w, int h, unsigned char v, int shutter = 125) : pixels(size_t(w) * h * 3, v) {
    const int d[] = {w, h, 3, 8, 300, 300, 0};
    std::copy(std::begin(d), std::end(d), infos);
    infos[10] = 1;
    exif[0] = 1;
    exif[1] = shutter;
  }
  SaveRequest Request(const std::string &path) const {
    SaveRequest q;
    q.resPath = path;
    q.metaSrcPath = "none.psd";  // no camera metadata to copy
    q.resTypeFichier = 1;
    q.inSaveInfos = infos;
    q.savedExif = exif;
    q.gpsBuf = gps;
    q.nbProc = 2;
    return q;
  }
};

// The first sample and the size of a written 8-bit RGB TIFF file.
struct Read {
  int w = 0, h = 0, first = -1;
};
Read ReadBack(const std::string &path) {
  Read r;
  int info[72];
  if (infotif(path.c_str(), 0, info) != 8) return r;
  r.w = info[0];
  r.h = info[1];
  std::vector<unsigned char> px(size_t(r.w) * r.h * 3);
  if (VLreadtifflat(path.c_str(), 0, r.w, r.h, 3, 8, px.data()) > 0) r.first = px[0];
  return r;
}

// Driven mode: every written file says "5000".
struct Driven {
  Driven() { isCL = 0; }
  ~Driven() { isCL = 1; }
};

// Four results of one name, the first much larger than the others (it is still being saved
// when the others are done), with the run's own lines between them: a saver of one job and
// one of three give the same lines in the same order, and the files take the free names in
// the order of the calls. The caller reuses its buffer and its description at once.
TEST(ResultSaver, LinesAndNamesKeepTheOrderOfTheCalls) {
  for (int jobs : {1, 3}) {
    ScratchFolder dir;
    std::string out;
    {
      Driven driven;
      testing::internal::CaptureStdout();
      ResultSaver saver(jobs);
      for (int k = 0; k < 4; ++k) {
        Result r(k == 0 ? 1500 : 4, k == 0 ? 1000 : 2, (unsigned char)(10 * (k + 1)), 100 + k);
        Say(stdout, "line %d\n", k);
        saver.Save(r.Request(dir / "result"), r.pixels.data(),
                   [k](int res) { return "after " + std::to_string(k) + (res > 0 ? " written\n" : " failed\n"); });
        std::fill(r.pixels.begin(), r.pixels.end(), 0);
        r.infos[0] = r.infos[1] = 1;
        r.exif[1] = 1;
      }
      Say(stdout, "end\n");
      saver.Finish();
      EXPECT_TRUE(saver.AllWritten()) << jobs;
      out = testing::internal::GetCapturedStdout();
    }
    std::string want;
    for (int k = 0; k < 4; ++k) want += "line " + std::to_string(k) + "\n5000\nafter " + std::to_string(k) + " written\n";
    EXPECT_EQ(out, want + "end\n") << jobs;
    const char *const names[] = {"result.tif", "result_1.tif", "result_2.tif", "result_3.tif"};
    for (int k = 0; k < 4; ++k) {
      const Read back = ReadBack(dir / names[k]);
      EXPECT_EQ(back.first, 10 * (k + 1)) << jobs << " " << names[k];
      EXPECT_EQ(back.w, k == 0 ? 1500 : 4) << jobs << " " << names[k];
      // The camera cells are those of the call too.
      EXPECT_EQ(Tool(dir.path(), "/usr/bin/exiftool", {"-s3", "-ExposureTime", names[k]}),
                "1/" + std::to_string(100 + k) + "\n")
          << jobs << " " << names[k];
    }
    EXPECT_EQ(Entries(dir.path()).size(), 4u) << jobs;  // no temporary file stays
  }
}

// A save that fails says so in its place and makes the run's results incomplete; the saves
// after it go on.
TEST(ResultSaver, FailedSaveIsReportedInItsPlace) {
  ScratchFolder dir;
  Driven driven;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ResultSaver saver(3);
  Result big(1500, 1000, 40), small(4, 2, 50);
  saver.Save(big.Request(dir / "first"), big.pixels.data());
  saver.Save(small.Request(dir / "missing/second"), small.pixels.data(),
             [](int res) { return res > 0 ? "written\n" : "failed\n"; });
  Say(stdout, "next\n");
  saver.Save(small.Request(dir / "third"), small.pixels.data());
  saver.Finish();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "5000\nfailed\nnext\n5000\n");
  EXPECT_NE(err.find("Could not create " + (dir / "missing/second.tif")), std::string::npos) << err;
  EXPECT_FALSE(saver.AllWritten());
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"first.tif", "third.tif"}));
}

// A result blended with the run's sources is saved before Save returns: the run may change the
// sources as soon as it goes on.
TEST(ResultSaver, ResultBlendedWithTheSourcesIsSavedAtOnce) {
  ScratchFolder dir;
  Result r(4, 2, 60);
  std::vector<unsigned char> sources(r.pixels.size() * 2, 90);
  std::vector<float> params(kMethodParamCount, 0.0f), evs{-1.0f, 1.0f};
  params[51] = 1.0f;
  SaveRequest q = r.Request(dir / "blended");
  q.tmParam = params.data();
  q.numSrcImgs = 2;
  q.photoEVs = evs.data();
  q.srcImgs = sources.data();
  ResultSaver saver(3);
  Result busy(1500, 1000, 70);
  saver.Save(busy.Request(dir / "busy"), busy.pixels.data());
  saver.Save(q, r.pixels.data());
  EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"blended.tif", "busy.tif"}));
  saver.Finish();
}

// Tone mapping reads the merged image back from its Radiance file when a fusion method runs in
// between, and keeps it in memory otherwise: both results are the same bytes.
TEST_F(SetRun, ToneMappedResultIsTheSameFromMemoryAndFromTheFile) {
  std::vector<std::string> names = MakeSet("jpg");
  ASSERT_EQ(mkdir((dir / "kept").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "read").c_str(), 0700), 0);
  auto run = [&](const std::vector<std::string> &options, const std::string &to) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-mp", "2", "-d", dir / to + "/"});
    args.insert(args.end(), names.begin(), names.end());
    const clitest::Run r = RunCli(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  };
  run({"-3", "-t2"}, "kept");
  run({"-3", "-t2", "-0"}, "read");
  std::string kept, read;
  for (const std::string &f : Entries(dir / "kept"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".jpg") kept = clitest::ReadWhole(dir / "kept" + "/" + f);
  for (const std::string &f : Entries(dir / "read"))
    if (f.find("Compressor") != std::string::npos) read = clitest::ReadWhole(dir / "read" + "/" + f);
  ASSERT_FALSE(kept.empty());
  ASSERT_FALSE(read.empty());
  EXPECT_TRUE(kept == read);
}

}  // namespace
