// Settings files and packets as exiftool reads them: every key and value written, in the
// settings group, and the lens text as it was given.
#include "xmp_test_util.h"

namespace {

using namespace xmp_test;

// exiftool's XML listing of a file, or "" (test skipped or failed) when it cannot run.
std::string ExifTool(const std::string &path) {
  const std::string out = path + ".listing";
  // -G1 puts the specific group in each element name, which the "XMP-vltm" lookups rely on, and -a
  // keeps duplicate tags. A failed run gives "", so callers assert that the listing is not empty.
  if (rgbe_test::Run({"exiftool", "-G1", "-a", "-X", path}, "", out) != 0) return "";
  return Slurp(out);
}

// A macro because GTEST_SKIP and FAIL return from the function they stand in; from a helper
// function the test body would carry on.
#define REQUIRE_EXIFTOOL()                                                             \
  do {                                                                                 \
    if (!rgbe_test::HaveTool("exiftool")) {                                            \
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")               \
        FAIL() << "exiftool missing under CI";                                         \
      GTEST_SKIP() << "exiftool not found";                                            \
    }                                                                                  \
  } while (0)

TEST(XmpExifTool, ListsEveryKeyAndValueOfEveryMethodsFile) {
  REQUIRE_EXIFTOOL();
  rgbe_test::Scratch dir;
  std::mt19937 rng(31);
  std::vector<int> codes = NamedCodes();
  // Code 12 has no method name to write, so its file holds just six elements.
  codes.push_back(12);
  for (int code : codes)
    for (bool light : {false, true}) {
      // The light variant exists for code 1 alone; other codes run once.
      if (light && code != 1) continue;
      const Params v = RandomSettings(code, rng, light);
      const std::string path = dir.path + "/m" + std::to_string(code) + ".xmp";
      ASSERT_EQ(write_xmp(path.c_str(), code, v.data()), 1);
      const std::string listing = ExifTool(path);
      ASSERT_FALSE(listing.empty()) << code;
      EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
      const auto ours = Elements(Slurp(path), "vltm");
      const auto theirs = Elements(listing, "XMP-vltm");
      // Pins the count, so that keys absent from both sides cannot pass the comparison below.
      EXPECT_EQ(ours.size(), code == 12 ? 6u : 7u + SlotsOf(code).size() + (code == 1 ? 2u : 0u)) << code;
      EXPECT_EQ(theirs, ours) << "method " << code;
    }
}

TEST(XmpExifTool, PacketWithLensAndSequenceNumber) {
  REQUIRE_EXIFTOOL();
  rgbe_test::Scratch dir;
  // Markup characters, quotes and a two-byte UTF-8 character must survive escaping in the packet
  // and again in the listing.
  const char *lens = "Tele <1:2> & \"Macro\" \xC2\xB5";
  const std::string packet = Packet(7, 4, Defaults(4), lens);
  const std::string path = dir.path + "/p.xmp";
  Spit(path, packet);
  const std::string listing = ExifTool(path);
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
  EXPECT_EQ(Elements(listing, "XMP-aux")["Lens"], lens);
  const auto theirs = Elements(listing, "XMP-vltm");
  EXPECT_EQ(theirs.at("Method"), "Revi Ruzavivu");
  // The text is on another scale than the stored setting: 4.000 stands for 0.60359085 at index 3.
  EXPECT_EQ(theirs.at("WhiteClip"), "4.000");
  EXPECT_EQ(theirs, Elements(packet, "vltm"));
}

}  // namespace
