// The lens-correction unit: candidate lists against a small lens database written here and
// against the installed one, the lens identification asked of exiftool (real and stand-in tools),
// the hex list buffer at every capacity, the resampling and crop on mappings with known answers,
// and a grid bent by a real lens's calibration coming back straight.
#include "lenscorrection.h"
#include "lenscorrection_internal.h"

#include <gtest/gtest.h>
#include <lensfun.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli_test_util.h"
#include "testdata.h"

namespace {

const char kNef[] = "raw-metadata-only/Nikon.nef";
const char kNikonLens[] = "Nikon / Nikon AF-S DX Zoom-Nikkor 18-70mm f/3.5-4.5G IF-ED";

// A camera of mount "Test Mount" and lenses that try each rule of the compatible list.
const char kTestDatabase[] = R"(<lensdatabase version="1">
  <mount><name>Test Mount</name></mount>
  <mount><name>Other Mount</name></mount>
  <camera><maker>Testco</maker><model>Testcam One</model><mount>Test Mount</mount><cropfactor>1.5</cropfactor></camera>
  <lens><maker>Testco</maker><model>Testco Wide 18-55mm f/3.5-5.6</model><mount>Test Mount</mount>
    <cropfactor>1.5</cropfactor><focal min="18" max="55"/><aperture min="3.5" max="22"/>
    <calibration><distortion focal="18" model="poly3" k1="-0.02"/></calibration></lens>
  <lens><maker>Testco</maker><model>Testco Prime 35mm f/2</model><mount>Test Mount</mount>
    <cropfactor>1.5</cropfactor><focal value="35"/><aperture min="2"/>
    <calibration><distortion focal="35" model="poly3" k1="0.01"/></calibration></lens>
  <lens><maker>Testco</maker><model>Testco Tele 70-200mm f/4</model><mount>Test Mount</mount>
    <cropfactor>1.5</cropfactor><focal min="70" max="200"/><aperture min="4" max="32"/>
    <calibration><distortion focal="70" model="poly3" k1="0.005"/></calibration></lens>
  <lens><maker>Testco</maker><model>Testco Plain 50mm f/1.8</model><mount>Test Mount</mount>
    <cropfactor>1.5</cropfactor><focal value="50"/><aperture min="1.8" max="16"/></lens>
  <lens><maker>Testco</maker><model>Testco Any 10-300mm</model><mount>Test Mount</mount>
    <cropfactor>1.5</cropfactor><focal min="10" max="300"/>
    <calibration><distortion focal="10" model="poly3" k1="-0.01"/></calibration></lens>
  <lens><maker>Otherco</maker><model>Otherco 24mm f/2.8</model><mount>Other Mount</mount>
    <cropfactor>1.5</cropfactor><focal value="24"/><aperture min="2.8" max="22"/>
    <calibration><distortion focal="24" model="poly3" k1="-0.01"/></calibration></lens>
</lensdatabase>
)";

const std::string kAny = "Testco / Testco Any 10-300mm", kPrime = "Testco / Testco Prime 35mm f/2",
                  kTele = "Testco / Testco Tele 70-200mm f/4", kWide = "Testco / Testco Wide 18-55mm f/3.5-5.6";

// The entries of a getMatchingLenses buffer, decoded the way the set pipeline reads them: two
// digits per byte, up to the first empty entry.
std::vector<std::string> Decode(const std::vector<char> &buf) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < buf.size() && buf[i] != '\0') {
    std::string line;
    for (; i + 1 < buf.size() && buf[i] != '\0'; i += 2)
      line.push_back((char)std::stoi(std::string(buf.begin() + i, buf.begin() + i + 2), nullptr, 16));
    out.push_back(line);
    ++i;
  }
  return out;
}

class Lens : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = lensCorrectionSettings();
    dbDir_ = scratch_ / "db";
    mkdir(dbDir_.c_str(), 0700);
    clitest::WriteFile(dbDir_ + "/test.xml", kTestDatabase);
  }
  void TearDown() override { lensCorrectionSettings() = saved_; }

  // The small database, and no metadata tool unless a test gives one.
  void UseTestDatabase() {
    lensCorrectionSettings().databaseDir = dbDir_;
    lensCorrectionSettings().exifToolPath.clear();
  }

  // A stand-in metadata tool: records its arguments, prints `output`, then runs `tail` (shell).
  std::string FakeTool(const std::string &output, const std::string &tail = "") {
    const std::string outFile = scratch_ / "tool-output.txt", tool = scratch_ / "tool.sh";
    clitest::WriteFile(outFile, output);
    clitest::WriteFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ArgsFile() + "'\ncat '" + outFile + "'\n" + tail);
    chmod(tool.c_str(), 0700);
    return tool;
  }
  std::string ArgsFile() const { return scratch_ / "tool-args.txt"; }

  std::vector<std::string> List(const char *file, const char *model, const char *lensInfo, float aperture,
                                float focal) {
    return getOrProcessWithMatchingLensesImpl(file, model, lensInfo, aperture, focal, -1, nullptr, nullptr, nullptr, 0,
                                              0, 0, nullptr, nullptr);
  }

  clitest::ScratchFolder scratch_;
  std::string dbDir_;
  LensCorrectionSettings saved_;
};

// --- The candidate list ------------------------------------------------------------------

TEST_F(Lens, ListFollowsMountFocalLengthApertureAndCalibration) {
  UseTestDatabase();
  struct Case {
    const char *lensInfo;
    float aperture, focal;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Nothing known: every calibrated lens of the mount (not the uncalibrated 50mm, not the
      // other mount's 24mm), in database order.
      {"", 0, 0, {"OK: No exact matches", "-", kAny, kPrime, kTele, kWide}},
      // f/2.8 is below the zoom's range; the prime, with no largest aperture, fits only f/2.
      {"", 2.8f, 35, {"OK: No exact matches", "-", kAny}},
      {"", 2.0f, 35, {"OK: No exact matches", "-", kAny, kPrime}},
      {"", 4.0f, 50, {"OK: No exact matches", "-", kAny, kWide}},
      {"", 8.0f, 200, {"OK: No exact matches", "-", kAny, kTele}},
      // The camera's lens text names a calibrated lens: it heads the list and is not repeated.
      {"Testco Wide 18-55mm", 4.0f, 50, {"OK: Exact match", kWide, "-", kAny}},
      {"Testco Wide 18-55mm", 0, 0, {"OK: Exact match", kWide, "-", kAny, kPrime, kTele}},
      // A lens found without distortion calibration is no exact match.
      {"Testco Plain 50mm", 0, 0, {"OK: No exact matches", "-", kAny, kPrime, kTele, kWide}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.lensInfo) + " f/" + std::to_string(c.aperture) + " " + std::to_string(c.focal));
    EXPECT_EQ(List("photo.nef", "Testcam One", c.lensInfo, c.aperture, c.focal), c.want);
  }
}

TEST_F(Lens, LookupFailuresAreSingleErrorLines) {
  UseTestDatabase();
  EXPECT_EQ(List("x", "Nocam 3000", "", 0, 0),
            std::vector<std::string>{"ERR: -104 Cannot find a matching camera in database"});
  // lensfun takes an empty model for "any camera"; no model must not pick one at random.
  EXPECT_EQ(List("x", "", "", 0, 0), std::vector<std::string>{"ERR: -104 Cannot find a matching camera in database"});
  EXPECT_EQ(List("x", nullptr, nullptr, 0, 0),
            std::vector<std::string>{"ERR: -104 Cannot find a matching camera in database"});
  for (const std::string &dir : {scratch_ / "nothing-here", std::string(scratch_.path())}) {
    lensCorrectionSettings().databaseDir = dir;
    EXPECT_EQ(List("x", "Testcam One", "", 0, 0), std::vector<std::string>{"ERR: -103 Can't load lens database"});
  }
}

TEST_F(Lens, ToolIdentificationGivesTheExactMatch) {
  UseTestDatabase();
  lensCorrectionSettings().exifToolPath =
      FakeTool("File Name                       : -odd.nef\n"
               "Lens ID Number                  : 127\n"
               "Lens ID                         : Testco Wide 18-55mm f/3.5-5.6\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(List("-odd.nef", "Testcam One", "", 0, 0),
            (std::vector<std::string>{"OK: Exact match", kWide, "-", kAny, kPrime, kTele}));
  // The tool's own output stays off our standard output, where driven mode speaks.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Lens id: Testco Wide 18-55mm f/3.5-5.6\n");
  // The file name comes after "--", so that it cannot pass for an option.
  EXPECT_EQ(clitest::ReadWhole(ArgsFile()), "--\n-odd.nef\n");
  // In driven mode the line goes to standard error.
  isCL = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  List("-odd.nef", "Testcam One", "", 0, 0);
  std::fflush(stdout);
  const std::string drivenOut = testing::internal::GetCapturedStdout();
  const std::string drivenErr = testing::internal::GetCapturedStderr();
  isCL = 1;
  EXPECT_EQ(drivenOut, "");
  EXPECT_NE(drivenErr.find("Lens id: Testco Wide 18-55mm f/3.5-5.6\n"), std::string::npos) << drivenErr;

  // A camera lens text that already matches spares the tool.
  unlink(ArgsFile().c_str());
  EXPECT_EQ(List("-odd.nef", "Testcam One", "Testco Tele 70-200mm", 0, 0)[1], kTele);
  EXPECT_NE(access(ArgsFile().c_str(), F_OK), 0);
}

TEST_F(Lens, InstalledDatabaseListsTheNikonLensForTheRealPhoto) {
  VANTELO_REQUIRE_DATA(kNef);
  if (access("/usr/bin/exiftool", X_OK) != 0) GTEST_SKIP() << "exiftool not installed";
  const std::string nef = vantelo_test::DataPath(kNef);
  lensCorrectionSettings() = LensCorrectionSettings();  // installed database, /usr/bin/exiftool
  testing::internal::CaptureStdout();
  // The model as the photo states it, no lens text: exiftool's identification finds the lens.
  const std::vector<std::string> lines = List(nef.c_str(), "NIKON D70", "", 3.5f, 18.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Lens id: AF-S DX Zoom-Nikkor 18-70mm f/3.5-4.5G IF-ED\n");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "OK: Exact match");
  EXPECT_EQ(lines[1], kNikonLens);
  EXPECT_EQ(lines[2], "-");
  const std::vector<std::string> compatible(lines.begin() + 3, lines.end());
  // Lenses of the camera's mount covering 18 mm at f/3.5, the exact match not again. (A lens
  // calibrated on several sensor sizes stands once per calibration.)
  auto has = [&](const std::string &l) { return std::count(compatible.begin(), compatible.end(), l); };
  EXPECT_EQ(has("Nikon / Nikon AF-S DX Zoom-Nikkor 18-105mm f/3.5-5.6G ED VR"), 1);
  EXPECT_EQ(has(kNikonLens), 0);
  EXPECT_EQ(has("Nikon / Nikon AF-S DX Nikkor 35mm f/1.8G"), 0);  // another focal length
  for (const std::string &l : compatible) {
    EXPECT_EQ(l.find("Canon"), std::string::npos) << l;  // another mount
    EXPECT_NE(l.find(" / "), std::string::npos) << l;
  }

  // The lens text the RAW reader gives for this photo matches by itself.
  const std::vector<std::string> byText = List(nef.c_str(), "NIKON D70", "18-70mm f/3.5-4.5", 3.5f, 18.0f);
  ASSERT_GE(byText.size(), 3u);
  EXPECT_EQ(byText[1], kNikonLens);

  // Without the tool and without a lens text the photo has no exact match.
  lensCorrectionSettings().exifToolPath = scratch_ / "no-such-tool";
  EXPECT_EQ(List(nef.c_str(), "NIKON D70", "", 3.5f, 18.0f)[0], "OK: No exact matches");
}

// --- The metadata tool -------------------------------------------------------------------

TEST_F(Lens, LensNameTakesTheLastLensIdLine) {
  struct Case {
    std::string output;
    int result;
    std::string name;
  };
  const std::string longValue(300, 'x');
  const Case cases[] = {
      {"Lens ID : First\nLENS id\t \t:\t  Second lens\nLens ID Number : 5\n", 1, "Second lens"},
      {"lens id:Tight\n", 1, "Tight"},
      {"Lens ID :\nLens ID :   \n", 0, ""},                // empty identifications are ignored
      {"Lens ID : Kept\nLens ID :\n", 1, "Kept"},          // an empty later line keeps the earlier
      {"Lens : 18-70mm\nLens Type : G\nMake : X\n", 0, ""},  // no lens id key
      {"Lens ID : no newline at the end", 1, "no newline at the end"},
      // A line over 255 characters is read in pieces: the key is in the first, and the value is
      // cut where the piece ends.
      {"Lens ID : " + longValue + "\n", 1, longValue.substr(0, 245)},
      {std::string(260, 'y') + "Lens ID : hidden\n", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output.substr(0, 40));
    lensCorrectionSettings().exifToolPath = FakeTool(c.output);
    char name[1024];
    std::memset(name, 'Z', sizeof name);
    testing::internal::CaptureStdout();
    const int r = getLensName("photo.jpg", name, sizeof name);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    if (c.result == 1) {
      EXPECT_EQ(std::string(name), c.name);
    }
  }
}

TEST_F(Lens, LensNameIsCutToTheBufferAndRefusesBadArguments) {
  lensCorrectionSettings().exifToolPath = FakeTool("Lens ID : ABCDEFGH\n");
  char name[8];
  std::memset(name, 'Z', sizeof name);
  testing::internal::CaptureStdout();
  EXPECT_EQ(getLensName("p", name, 5), 1);
  EXPECT_EQ(std::string(name), "ABCD");
  EXPECT_EQ(name[5], 'Z');
  EXPECT_EQ(getLensName("p", name, 0), 0);
  EXPECT_EQ(getLensName(nullptr, name, 8), 0);
  EXPECT_EQ(getLensName("p", nullptr, 8), 0);
  testing::internal::GetCapturedStdout();
}

TEST_F(Lens, MissingOrHangingToolIsNoIdentification) {
  char name[64] = "";
  lensCorrectionSettings().exifToolPath = scratch_ / "absent";
  EXPECT_EQ(getLensName("p", name, sizeof name), 0);
  lensCorrectionSettings().exifToolPath = "";
  EXPECT_EQ(getLensName("p", name, sizeof name), 0);

  // A tool that prints its answer and then never ends is stopped at the time limit; its
  // answer is not trusted. (It sleeps far longer than any test runs: had the call waited for it,
  // the test would never end.)
  lensCorrectionSettings().exifToolPath = FakeTool("Lens ID : Late\n", "exec sleep 3600\n");
  lensCorrectionSettings().exifToolTimeoutMs = 300;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(getLensName("p", name, sizeof name), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("did not answer in time"), std::string::npos);
}

// --- The list buffer ---------------------------------------------------------------------

TEST(LensHex, TwoLowerCaseDigitsPerByte) {
  char out[16];
  copyToHexBytes(out, "A/\xE9", -1);
  EXPECT_STREQ(out, "412fe9");
  std::memset(out, 'Z', sizeof out);
  copyToHexBytes(out, "ABC", 6);  // room for two pairs and the NUL
  EXPECT_STREQ(out, "4142");
  EXPECT_EQ(out[5], 'Z');
  copyToHexBytes(out, "", -1);
  EXPECT_STREQ(out, "");
}

TEST_F(Lens, BufferHoldsTheListAsHexEntries) {
  UseTestDatabase();
  const std::vector<std::string> lines = List("p", "Testcam One", "", 0, 0);
  size_t full = 1;
  for (const std::string &l : lines) full += 2 * l.size() + 1;
  std::vector<char> buf(4096, 'Z');
  int len = 4096;
  ASSERT_EQ(getMatchingLenses("p", "Testcam One", "", 0, 0, buf.data(), &len), 1);
  EXPECT_EQ((size_t)len, full);
  EXPECT_EQ(Decode(buf), lines);
  EXPECT_EQ(buf[len - 1], '\0');
  EXPECT_EQ(buf[len - 2], '\0');
  EXPECT_EQ(buf[len], 'Z');
}

// Every capacity from 0 to beyond the whole list: nothing is written past the capacity, the
// list ends inside it, and what is there is the list with entries that did not fit left empty
// (the pipeline reads up to the first empty entry).
TEST_F(Lens, NoCapacityIsOverrun) {
  UseTestDatabase();
  const std::vector<std::string> lines = List("p", "Testcam One", "", 0, 0);
  size_t full = 1;
  for (const std::string &l : lines) full += 2 * l.size() + 1;
  for (int cap = 0; cap <= (int)full + 4; ++cap) {
    SCOPED_TRACE(cap);
    std::vector<char> buf((size_t)cap + 16, 'Z');
    int len = cap;
    const int r = getMatchingLenses("p", "Testcam One", "", 0, 0, buf.data(), &len);
    for (size_t i = (size_t)cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], 'Z') << "written at " << i;
    if (cap <= 2) {
      EXPECT_EQ(r, 0);
      for (int i = 0; i < cap; ++i) EXPECT_EQ(buf[i], '\0');
      continue;
    }
    ASSERT_EQ(r, 1);
    ASSERT_GE(len, 1);
    ASSERT_LE(len, cap);
    EXPECT_EQ(buf[len - 1], '\0');
    // Walk the entries: each is the matching line or empty; none is cut in the middle.
    size_t i = 0, k = 0;
    while ((int)i < len - 1) {
      const size_t end = std::strlen(buf.data() + i);
      ASSERT_LT(k, lines.size());
      std::vector<char> one(buf.begin() + i, buf.begin() + i + end + 1);
      if (end) {
        EXPECT_EQ(Decode(one), std::vector<std::string>{lines[k]});
      }
      i += end + 1;
      ++k;
    }
  }
  // Capacity 3 holds one empty entry and the closing NUL; a line just too big is left empty.
  std::vector<char> buf(64, 'Z');
  int len = 3;
  EXPECT_EQ(getMatchingLenses("p", "Testcam One", "", 0, 0, buf.data(), &len), 1);
  EXPECT_EQ(len, 3);
  const int firstNeed = 2 * (int)lines[0].size() + 2;
  len = firstNeed;
  EXPECT_EQ(getMatchingLenses("p", "Testcam One", "", 0, 0, buf.data(), &len), 1);
  EXPECT_EQ(buf[0], '\0');
  len = firstNeed + 1;
  EXPECT_EQ(getMatchingLenses("p", "Testcam One", "", 0, 0, buf.data(), &len), 1);
  EXPECT_EQ(Decode(buf), std::vector<std::string>{lines[0]});
  EXPECT_EQ(getMatchingLenses("p", "Testcam One", "", 0, 0, nullptr, &len), 0);
}

// --- Correcting ----------------------------------------------------------------------------

struct Img {
  int w, h, stride, bps;
  std::vector<uint8_t> b8;
  std::vector<uint16_t> b16;
  void *data() { return bps == 8 ? (void *)b8.data() : (void *)b16.data(); }
  Img(int w_, int h_, int stride_, int bps_) : w(w_), h(h_), stride(stride_), bps(bps_) {
    if (bps == 8) b8.assign((size_t)stride * h, 0);
    else b16.assign((size_t)stride * h, 0);
  }
  int at(int x, int y, int c) const {
    const size_t i = (size_t)y * stride + 3 * (size_t)x + c;
    return bps == 8 ? b8[i] : b16[i];
  }
  void set(int x, int y, int c, int v) {
    const size_t i = (size_t)y * stride + 3 * (size_t)x + c;
    if (bps == 8) b8[i] = (uint8_t)v;
    else b16[i] = (uint16_t)v;
  }
};

TEST_F(Lens, PositionsSeparatorAndEndOfList) {
  UseTestDatabase();
  // List "OK: Exact match", Wide (0), "-" (1), Any (2), Prime (3), Tele (4).
  struct Case {
    int lensNum, result;
  };
  for (const Case &c : {Case{0, 1}, Case{1, -102}, Case{2, 1}, Case{4, 1}, Case{5, -105}, Case{-1, -106}}) {
    SCOPED_TRACE(c.lensNum);
    Img in(40, 30, 120, 16), out(40, 30, 120, 16);
    int dims[3] = {40, 30, 120};
    EXPECT_EQ(lensCorrectionWithLens("p", "Testcam One", "Testco Wide 18-55mm", 0, 0, c.lensNum, dims, 0, 3, 16,
                                     in.data(), out.data()),
              c.result);
    if (c.result != 1) {
      EXPECT_EQ(dims[0], 40);
      EXPECT_EQ(dims[1], 30);
      EXPECT_EQ(dims[2], 120);
    }
  }
  // The line behind the results: an exact match says so, a compatible lens says only "OK".
  for (int lensNum : {0, 2}) {
    int w = 40, h = 30, row = 120;
    std::vector<uint8_t> in(3600), out(3600);
    EXPECT_EQ(getOrProcessWithMatchingLensesImpl("p", "Testcam One", "Testco Wide 18-55mm", 0, 0, lensNum, &w, &h,
                                                 &row, 0, 3, 8, in.data(), out.data()),
              std::vector<std::string>{lensNum == 0 ? "OK: Processed image" : "OK"});
  }
}

TEST_F(Lens, BadImagesGetClearCodesAndLeaveEverythingAlone) {
  UseTestDatabase();
  struct Case {
    const char *what;
    int w, h, stride, spp, bps;
    bool nullIn, sameBuffer;
    int result;
  };
  const Case cases[] = {
      {"4 samples", 20, 10, 80, 4, 16, false, false, -101},
      {"32 bits", 20, 10, 60, 3, 32, false, false, -106},
      {"zero width", 0, 10, 60, 3, 16, false, false, -106},
      {"negative height", 20, -3, 60, 3, 16, false, false, -106},
      {"huge width", 1 << 28, 10, 3 << 28, 3, 8, false, false, -106},
      {"stride too small", 20, 10, 59, 3, 8, false, false, -106},
      {"no input", 20, 10, 60, 3, 8, true, false, -106},
      {"in place", 20, 10, 60, 3, 8, false, true, -106},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> in(4000, 7), out(4000, 9);
    int dims[3] = {c.w, c.h, c.stride};
    testing::internal::CaptureStderr();
    const int r = lensCorrectionWithLens("p", "Testcam One", "", 0, 0, 2, dims, 0, c.spp, c.bps,
                                         c.nullIn ? nullptr : in.data(), c.sameBuffer ? in.data() : out.data());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(dims[0], c.w);
    EXPECT_EQ(dims[1], c.h);
    EXPECT_EQ(dims[2], c.stride);
    EXPECT_EQ(std::count(out.begin(), out.end(), 9), (long)out.size());
  }
  int dims[3] = {20, 10, 60};
  std::vector<uint8_t> in(600), out(600);
  EXPECT_EQ(lensCorrectionWithLens("p", "Nocam", "", 0, 0, 0, dims, 0, 3, 8, in.data(), out.data()), -104);
  EXPECT_EQ(lensCorrectionWithLens("p", "Testcam One", "", 0, 0, 0, nullptr, 0, 3, 8, in.data(), out.data()), -106);
  lensCorrectionSettings().databaseDir = scratch_ / "nothing-here";
  EXPECT_EQ(lensCorrectionWithLens("p", "Testcam One", "", 0, 0, 0, dims, 0, 3, 8, in.data(), out.data()), -103);
}

// Mappings with known answers: a whole-pixel shift to the left (two white columns cropped on
// the left), a half-pixel shift down (the bottom rows cropped), and slight squeezes that keep
// every position inside. The image varies along one axis only, so the expected samples are exact.
TEST(LensResample, CropsTheWhiteBorderAndPacksTheRows) {
  struct Case {
    const char *what;
    int bps, align, padding;
    bool shiftX;  // else the half-pixel shift down
    int wantW, wantH, wantStride;
  };
  const int W = 11, H = 9;
  const Case cases[] = {
      {"left shift, 8 bit", 8, 0, 0, true, W - 2, H, 3 * (W - 2)},
      {"left shift, 16 bit, aligned", 16, 1, 0, true, W - 2, H, 28},
      {"left shift, padded input", 16, 1, 5, true, W - 2, H, 28},
      {"down shift, 8 bit", 8, 0, 0, false, W, H - 2, 3 * W},
      {"down shift, 16 bit", 16, 1, 0, false, W, H - 2, 3 * W},
      // A wider input stride and an unchanged width: the rows are still packed.
      {"down shift, padded input", 16, 0, 7, false, W, H - 2, 3 * W},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int stride = 3 * W + c.padding;
    Img in(W, H, stride, c.bps), out(W, H, stride, c.bps);
    const int scale = c.bps == 8 ? 1 : 257;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int ch = 0; ch < 3; ++ch) in.set(x, y, ch, scale * (c.shiftX ? 10 * x + 3 * ch + 1 : 20 * y + ch + 3));
    const LensRowMap map = [&](int y, float *xy) {
      for (int x = 0; x < W; ++x) {
        // The other axis is squeezed so that its last position stays inside the image.
        xy[2 * x] = c.shiftX ? (float)x - 2.0f : (float)x * (W - 1.5f) / (W - 1);
        xy[2 * x + 1] = c.shiftX ? (float)y * (H - 1.5f) / (H - 1) : (float)y + 1.5f;
      }
    };
    int w = W, h = H, row = stride;
    ASSERT_EQ(correctThroughMap(map, &w, &h, &row, c.align, c.bps, in.data(), out.data()), 1);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
    EXPECT_EQ(row, c.wantStride);
    Img packed(w, h, row, c.bps);
    if (c.bps == 8) packed.b8.assign(out.b8.begin(), out.b8.begin() + (size_t)row * h);
    else packed.b16.assign(out.b16.begin(), out.b16.begin() + (size_t)row * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          int want;
          if (c.shiftX) {
            want = scale * (10 * x + 3 * ch + 1);  // output column x came from source column x
          } else {
            const int a = scale * (20 * (y + 1) + ch + 3), b = scale * (20 * (y + 2) + ch + 3);
            want = c.bps == 8 ? (int)((a + b) / 2.0 + 0.5) : (a + b) / 2;  // 8 bits round, 16 truncate
          }
          ASSERT_EQ(packed.at(x, y, ch), want) << x << "," << y << "," << ch;
        }
  }
}

TEST(LensResample, PositionsOutsideAreWhiteAndCroppedAway) {
  // Everything maps far outside (and NaN in one row): every pixel is blank; the crop keeps
  // only the middle, which is white, and nothing breaks.
  const int W = 8, H = 6;
  std::vector<uint8_t> in(3 * W * H, 50), out(3 * W * H, 0);
  const LensRowMap map = [&](int y, float *xy) {
    for (int x = 0; x < W; ++x) {
      xy[2 * x] = y == 2 ? NAN : 1e30f;
      xy[2 * x + 1] = -1e30f;
    }
  };
  int w = W, h = H, row = 3 * W;
  ASSERT_EQ(correctThroughMap(map, &w, &h, &row, 0, 8, in.data(), out.data()), 1);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(out[0], 255);
}

// A lens without distortion calibration gives lensfun nothing to apply: the image stays as it
// was (the last row and column, whose source has no right or lower neighbour, are cropped).
TEST_F(Lens, LensWithoutCalibrationLeavesTheImage) {
  UseTestDatabase();
  const LensDatabase db = loadLensDatabase();
  ASSERT_TRUE(db);
  const lfCamera **cams = lf_db_find_cameras_ext(db.get(), nullptr, "Testcam One", 0);
  const lfLens **lenses = lf_db_find_lenses_hd(db.get(), cams[0], nullptr, "Testco Plain 50mm", 0);
  ASSERT_TRUE(lenses && lenses[0]);
  ASSERT_FALSE(lenses[0]->CalibDistortion && lenses[0]->CalibDistortion[0]);
  const int W = 30, H = 20;
  Img in(W, H, 3 * W, 16), out(W, H, 3 * W, 16);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int ch = 0; ch < 3; ++ch) in.set(x, y, ch, 1000 * ch + 31 * x + 7 * y);
  int w = W, h = H, row = 3 * W;
  EXPECT_EQ(processImage(cams[0], lenses[0], &w, &h, &row, 0, 3, 16, 0, 0, in.data(), out.data()), 1);
  EXPECT_EQ(w, W - 1);
  EXPECT_EQ(h, H - 1);
  EXPECT_EQ(row, 3 * (W - 1));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) ASSERT_EQ(out.b16[(size_t)y * row + 3 * x + ch], in.at(x, y, ch));
  lf_free(lenses);
  lf_free(cams);
}

// --- A grid bent by the Nikon lens and straightened again -------------------------------------

// Sub-pixel rows of the horizontal dark lines of channel `ch` traced across the image (or the
// columns of the vertical ones, `vertical`), and the largest distance of a traced point from the
// straight line fitted to its line.
double WorstBend(const Img &img, int ch, bool vertical, int *linesFound) {
  const int along = vertical ? img.h : img.w, across = vertical ? img.w : img.h;
  auto v = [&](int a, int b) { return vertical ? img.at(b, a, ch) : img.at(a, b, ch); };
  int top = 0;
  for (int a = 0; a < along; ++a)
    for (int b = 0; b < across; ++b) top = std::max(top, v(a, b));
  auto dark = [&](int a, int b) { return (double)(top - v(a, b)); };
  // Line centres along the middle.
  const int mid = along / 2;
  std::vector<int> starts;
  for (int b = 8; b < across - 8; ++b)
    if (dark(mid, b) > 0.4 * top && dark(mid, b) >= dark(mid, b - 1) && dark(mid, b) > dark(mid, b + 1))
      starts.push_back(b);
  double worst = 0;
  *linesFound = 0;
  for (int b0 : starts) {
    std::vector<double> pa, pb;
    for (int dir : {-1, 1}) {
      double pos = b0;
      for (int a = dir < 0 ? mid : mid + 1; a >= 6 && a < along - 6; a += dir) {
        const int c = (int)std::lround(pos);
        if (c < 6 || c >= across - 6) break;
        double s = 0, sw = 0;
        for (int b = c - 4; b <= c + 4; ++b) {
          const double d = dark(a, b);
          s += d * b;
          sw += d;
        }
        if (sw <= 0) break;
        pos = s / sw;
        pa.push_back(a);
        pb.push_back(pos);
      }
    }
    if (pa.size() < (size_t)along / 2) continue;  // the line leaves the image
    ++*linesFound;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < pa.size(); ++i) ma += pa[i], mb += pb[i];
    ma /= pa.size();
    mb /= pa.size();
    double sab = 0, saa = 0;
    for (size_t i = 0; i < pa.size(); ++i) sab += (pa[i] - ma) * (pb[i] - mb), saa += (pa[i] - ma) * (pa[i] - ma);
    const double slope = sab / saa;
    for (size_t i = 0; i < pa.size(); ++i) worst = std::max(worst, std::fabs(pb[i] - (mb + slope * (pa[i] - ma))));
  }
  return worst;
}

TEST_F(Lens, GridBentByTheNikonLensComesBackStraight) {
  VANTELO_REQUIRE_DATA(kNef);
  if (access("/usr/bin/exiftool", X_OK) != 0) GTEST_SKIP() << "exiftool not installed";
  const std::string nef = vantelo_test::DataPath(kNef);
  lensCorrectionSettings() = LensCorrectionSettings();
  const int W = 1200, H = 800, G = 60;
  const float focal = 18.0f, aperture = 3.5f;

  // The photo the lens would take of a straight grid: every pixel looks up where the lens's
  // calibration says it came from (lensfun run in reverse). Red holds horizontal lines, green
  // vertical ones, blue is plain.
  const LensDatabase db = loadLensDatabase();
  ASSERT_TRUE(db);
  const lfCamera **cams = lf_db_find_cameras_ext(db.get(), nullptr, "NIKON D70", LF_SEARCH_SORT_AND_UNIQUIFY);
  ASSERT_TRUE(cams && cams[0]);
  const lfLens **lenses = lf_db_find_lenses_hd(db.get(), cams[0], nullptr, "18-70mm f/3.5-4.5", 0);
  ASSERT_TRUE(lenses && lenses[0]);
  lfModifier *mod = lf_modifier_new(lenses[0], cams[0]->CropFactor, W, H);
  lf_modifier_initialize(mod, lenses[0], LF_PF_U8, focal, aperture, 0, 1.0f, lenses[0]->Type, LF_MODIFY_DISTORTION,
                         1);
  std::vector<float> xy(2 * W);
  for (int bps : {16, 8}) {
    SCOPED_TRACE(bps);
    const int top = bps == 8 ? 240 : 60000, depth = bps == 8 ? 200 : 50000;
    Img photo(W, H, 3 * W, bps), out(W, H, 3 * W, bps);
    for (int y = 0; y < H; ++y) {
      ASSERT_TRUE(lf_modifier_apply_geometry_distortion(mod, 0, (float)y, W, 1, xy.data()));
      for (int x = 0; x < W; ++x) {
        auto line = [&](float p, float centre) {
          const double d = std::remainder((double)p - centre, (double)G);
          return top - depth * std::exp(-d * d / (2 * 1.3 * 1.3));
        };
        photo.set(x, y, 0, (int)std::lround(line(xy[2 * x + 1], H / 2.0f)));
        photo.set(x, y, 1, (int)std::lround(line(xy[2 * x], W / 2.0f)));
        photo.set(x, y, 2, top);
      }
    }
    int found = 0;
    const double bentRows = WorstBend(photo, 0, false, &found);
    const double bentCols = WorstBend(photo, 1, true, &found);
    EXPECT_GT(std::max(bentRows, bentCols), 3.0);  // the lens bends the outer lines visibly

    int dims[3] = {W, H, 3 * W};
    testing::internal::CaptureStdout();
    ASSERT_EQ(lensCorrectionWithLens(nef.c_str(), "NIKON D70", "", aperture, focal, 0, dims, 0, 3, bps, photo.data(),
                                     out.data()),
              1);
    testing::internal::GetCapturedStdout();
    EXPECT_GT(dims[0], W * 9 / 10);
    EXPECT_GT(dims[1], H * 9 / 10);
    EXPECT_EQ(dims[2], 3 * dims[0]);
    Img fixed(dims[0], dims[1], dims[2], bps);
    if (bps == 8) fixed.b8.assign(out.b8.begin(), out.b8.begin() + (size_t)dims[2] * dims[1]);
    else fixed.b16.assign(out.b16.begin(), out.b16.begin() + (size_t)dims[2] * dims[1]);
    int rows = 0, cols = 0;
    EXPECT_LT(WorstBend(fixed, 0, false, &rows), 1.0);
    EXPECT_LT(WorstBend(fixed, 1, true, &cols), 1.0);
    EXPECT_GE(rows, 7);
    EXPECT_GE(cols, 11);
    // The white border is cropped away: no white pixel is left.
    for (int y = 0; y < fixed.h; ++y)
      for (int x = 0; x < fixed.w; ++x) ASSERT_NE(fixed.at(x, y, 2), bps == 8 ? 255 : 65535) << x << "," << y;
  }
  lf_modifier_destroy(mod);
  lf_free(lenses);
  lf_free(cams);
}

TEST(LensRgbe, DecodesOnePixel) {
  // Row of 2 pixels: red mantissas, green, blue, exponents.
  const unsigned char row[8] = {128, 10, 64, 20, 32, 30, 129, 0};
  float lut[256];
  for (int e = 0; e < 256; ++e) lut[e] = std::ldexp(1.0f, e - 136);
  float rgb[3] = {-1, -1, -1};
  EXPECT_EQ(rgbe2float(row, lut, 2, 4, 6, 0, rgb), 129);
  EXPECT_FLOAT_EQ(rgb[0], 1.0f);
  EXPECT_FLOAT_EQ(rgb[1], 0.5f);
  EXPECT_FLOAT_EQ(rgb[2], 0.25f);
  EXPECT_EQ(rgbe2float(row, lut, 2, 4, 6, 1, rgb), 0);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0f);
}

}  // namespace
