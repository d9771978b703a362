#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testdata.h"
#include "vantelo-core.h"

namespace {

TEST(Clamps, KnownAnswers) {
  EXPECT_EQ(lim8f(254.9f), 254);
  EXPECT_EQ(lim8f(255.0f), 255);
  EXPECT_EQ(lim8f(1e30f), 255);
  EXPECT_EQ(lim8f(-3.0f), 0);
  EXPECT_EQ(lim8f(0.99f), 0);
  EXPECT_EQ(lim8f(__builtin_nanf("")), 0);
  EXPECT_EQ(lim8int(300), 255);
  EXPECT_EQ(lim8int(-1), 0);
  EXPECT_EQ(lim8int(17), 17);
  EXPECT_EQ(lim8(256), 255);
  EXPECT_EQ(lim8(-5), 0);
  EXPECT_EQ(lim16(70000), 65535);
  EXPECT_EQ(lim16(-1), 0);
  EXPECT_EQ(lim16(INT64_MAX), 65535);
  EXPECT_EQ(lim16(1234), 1234);
  EXPECT_EQ(plafond(3, 7), 3);
  EXPECT_EQ(plafond(7, 3), 3);
  EXPECT_EQ(plafond(-2, -2), -2);
}

TEST(Clamps, CoupehKeepsIndexBelowLimit) {
  EXPECT_EQ(coupeh(10, 9.99f), 9);
  EXPECT_EQ(coupeh(10, 10.0f), 10);
  EXPECT_EQ(coupeh(10, 1e9f), 10);
  EXPECT_EQ(coupeh(10, -0.5f), 0);  // truncated toward zero
  EXPECT_EQ(coupeh(10, -3.7f), -3);
  EXPECT_EQ(coupeh(10, __builtin_nanf("")), 10);
  EXPECT_EQ(coupeh(10, -1e20f), INT_MIN);  // no undefined float-to-int conversion
}

TEST(Clipvar, RoundsHalfDown) {
  EXPECT_EQ(clipvar(50, 1.0), 500);
  EXPECT_EQ(clipvar(100, 2.0), 1000);
  EXPECT_EQ(clipvar(0, 1.0), 0);
  EXPECT_EQ(clipvar(25, 0.5), 500);
  EXPECT_EQ(clipvar(33, 2.0), 109);  // 108.9 rounds up
  // 0.5^4 * 1000 = 62.5 and 0.5^5 * 1000 = 31.25 exactly: both round down; 15.625 rounds up.
  EXPECT_EQ(clipvar(50, 4.0), 62);
  EXPECT_EQ(clipvar(50, 5.0), 31);
  EXPECT_EQ(clipvar(50, 6.0), 16);
  EXPECT_EQ(fclipvar(50.0f, 4.0), 62);
  EXPECT_EQ(fclipvar(0.07f, 1.0), 1);  // 0.7
  EXPECT_EQ(fclipvar(0.04f, 1.0), 0);  // 0.4
  // A negative base with a fractional power is not a number: 0, not an undefined conversion.
  EXPECT_EQ(clipvar(-50, 0.5), 0);
  EXPECT_EQ(fclipvar(1e30f, 3.0), INT_MAX);
}

std::vector<int> Histogram(std::initializer_list<std::pair<int, int>> bins, int channels = 1) {
  std::vector<int> h(256 * channels, 0);
  for (auto [bin, n] : bins) h[256 * (channels - 1) + bin] = n;
  return h;
}

TEST(VerifPercentile, CorrectsIntoBandAndAlwaysEnds) {
  // Target already in band: unchanged.
  auto spread = Histogram({{10, 100}, {100, 100}, {250, 100}});
  EXPECT_EQ(verifPercentile(spread.data(), 0, 150), 150);
  // Target lands in bin 250: lowered by 5% steps until the bin is 100.
  const int lowered = verifPercentile(spread.data(), 0, 250);
  EXPECT_LT(lowered, 200);
  EXPECT_GE(lowered, 100);
  // Target lands in bin 10: raised by 5% steps until it passes the first 100 pixels.
  const int raised = verifPercentile(spread.data(), 0, 50);
  EXPECT_GE(raised, 100);
  EXPECT_LT(raised, 200);
  // Second channel of a two-channel array is read from bin 256 on.
  auto two = Histogram({{100, 10}}, 2);
  EXPECT_EQ(verifPercentile(two.data(), 1, 5), 5);

  // No answer exists: these used to loop for ever; they must end and keep the target.
  auto empty = Histogram({});
  EXPECT_EQ(verifPercentile(empty.data(), 0, 40), 40);
  auto high = Histogram({{250, 1000}});
  EXPECT_EQ(verifPercentile(high.data(), 0, 500), 500);
  auto low = Histogram({{3, 1000}});
  EXPECT_EQ(verifPercentile(low.data(), 0, 500), 500);
  auto split = Histogram({{5, 1000}, {245, 1000}});
  EXPECT_EQ(verifPercentile(split.data(), 0, 999), 999);
  EXPECT_EQ(verifPercentile(split.data(), 0, INT_MAX), INT_MAX);
}

TEST(ByteOrder, BigEndianReaders) {
  const unsigned char bytes[8] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0x00, 0x01};
  EXPECT_EQ(sget4(bytes), 0x12345678);
  EXPECT_EQ(sget4(bytes + 4), static_cast<int>(0xFFFE0001u));
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  fwrite(bytes, 1, 8, f);
  fwrite(bytes, 1, 8, f);
  rewind(f);
  EXPECT_EQ(fget4m(f), 0x12345678);
  EXPECT_EQ(fget4m(f), static_cast<int>(0xFFFE0001u));
  EXPECT_EQ(fget8m(f), static_cast<int64_t>(0x12345678FFFE0001ull));
  // At the end of the file every missing byte reads as 0xFF; the caller checks the stream.
  EXPECT_EQ(fget4m(f), -1);
  EXPECT_TRUE(feof(f));
  fclose(f);
}

TEST(Slices, CopiesOneImageOfASet) {
  std::vector<unsigned char> set(3 * 5);
  for (size_t i = 0; i < set.size(); ++i) set[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> one(5, 0);
  EXPECT_EQ(extractbuf(2, 5, set.data(), one.data()), 1);
  EXPECT_EQ(one, (std::vector<unsigned char>{10, 11, 12, 13, 14}));
  std::vector<unsigned char> back(15, 0);
  EXPECT_EQ(loadbuf(1, 5, one.data(), back.data()), 1);
  EXPECT_EQ(std::vector<unsigned char>(back.begin() + 5, back.begin() + 10), one);
  EXPECT_EQ(back[4], 0);
  EXPECT_EQ(back[10], 0);
  std::vector<unsigned char> dst(8, 0);
  EXPECT_EQ(kxmemcpyint(dst.data(), 2, set.data(), 7, 3), 1);
  EXPECT_EQ(dst, (std::vector<unsigned char>{0, 0, 7, 8, 9, 0, 0, 0}));
}

TEST(Files, MakeFolderLeavesWorkingDirectory) {
  const std::string dir = vantelo_test::ScratchDir();
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  EXPECT_EQ(vl_makefolder(dir.c_str(), "made"), 0);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  struct stat st;
  ASSERT_EQ(stat((dir + "/made").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(vl_checkfolder((dir + "/made").c_str()), 0);
  EXPECT_EQ(vl_makefolder(dir.c_str(), "made"), -1);  // already there
  EXPECT_EQ(vl_makefolder((dir + "/absent").c_str(), "x"), -1);
  EXPECT_EQ(vl_checkfolder((dir + "/absent").c_str()), -1);
  EXPECT_EQ(vl_checkfolder((dir + "/absent/x").c_str()), -1);

  // A regular file is not a folder to create in.
  const std::string file = dir + "/plain";
  ASSERT_EQ(save_buffer(file.c_str(), "x", 1), 1);
  EXPECT_EQ(vl_makefolder(file.c_str(), "x"), -1);
  EXPECT_EQ(vl_deletef(file.c_str()), 0);
  EXPECT_EQ(vl_deletef(file.c_str()), -1);
  std::filesystem::remove_all(dir);
}

TEST(Files, SaveAndLoadBuffer) {
  const std::string dir = vantelo_test::ScratchDir();
  const std::string path = dir + "/block.bin";
  std::vector<unsigned char> data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  EXPECT_EQ(save_buffer(path.c_str(), data.data(), data.size()), static_cast<int64_t>(data.size()));

  std::vector<unsigned char> back(data.size(), 0);
  size_t got = 123;
  EXPECT_EQ(load_buffer(path.c_str(), back.data(), back.size(), &got), 1);
  EXPECT_EQ(got, data.size());
  EXPECT_EQ(back, data);

  // Asking for more than the file holds fails and leaves the count alone.
  std::vector<unsigned char> more(data.size() + 1);
  got = 123;
  EXPECT_EQ(load_buffer(path.c_str(), more.data(), more.size(), &got), -1);
  EXPECT_EQ(got, 123u);
  EXPECT_EQ(load_buffer((path + ".absent").c_str(), more.data(), 1, &got), -1);
  EXPECT_EQ(save_buffer((path + ".absent/x").c_str(), data.data(), 1), -1);
  std::filesystem::remove_all(dir);
}

TEST(Files, SaveBufferReportsAFullDisk) {
  // /dev/full accepts the open and fails the write: the failure surfaces at the latest on close.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::vector<unsigned char> data(10);
  EXPECT_EQ(save_buffer("/dev/full", data.data(), data.size()), -1);
}

}  // namespace
