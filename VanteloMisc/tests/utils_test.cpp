// Small shared helpers: splitting, "{0}" formatting, exceptions, the settings record, paths and
// the per-thread C-locale switch.
#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/posixnumbers.h"
#include "VanteloMisc/stringutils.h"
#include "VanteloImaging/preset.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <thread>

using VanteloUtils::Format;
using VanteloUtils::split;

TEST(Split, Cases) {
  using V = std::vector<std::string>;
  // A delimiter closes the piece before it, and text left after the last one forms a final piece
  // only if it isn't empty. So ",a" keeps its leading empty piece, "a,b," gains no third one, and
  // empty text gives none.
  const struct {
    std::string text;
    char delim;
    V pieces;
  } cases[] = {
      {"", ',', {}},
      {"two words", ' ', {"two", "words"}},
      {"a,,b", ',', {"a", "", "b"}},
      {",a", ',', {"", "a"}},
      {"a,b,", ',', {"a", "b"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split(c.text, c.delim), c.pieces) << c.text;
  // The three-argument form appends to the caller's vector, so the earlier "x" must survive in
  // front.
  V kept = {"x"};
  split("y z", ' ', kept);
  EXPECT_EQ(kept, (V{"x", "y", "z"}));
}

TEST(Format, PlaceholdersAndMistakes) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{0}And{1}more", "DSC_1And1more"},
      {"{1} then {0}", "1 then DSC_1"},
      {"no placeholder", "no placeholder"},
      {"{5}", "{5}"},              // no such argument
      {"open { brace", "open { brace"},
      {"close } brace", "close } brace"},
      {"{0} and {", "{0} and {"},
      {"{x}", "{x}"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(VanteloUtils::FormatText(c.text, "DSC_1", "1"), c.expected) << c.text;
}

TEST(Exceptions, MessagesAndTypes) {
  Vantelo::OutOfMemoryException empty("");
  ASSERT_NE(empty.what(), nullptr);
  EXPECT_STREQ(empty.what(), "");
  try {
    throw Vantelo::CantOpenImageException("cannot open x.jpg");
  } catch (const Vantelo::VanteloException &e) {
    EXPECT_STREQ(e.what(), "cannot open x.jpg");
  }
}

TEST(XmpSettingsRecord, ZeroedAndCopiedWhole) {
  VanteloImaging::XmpSettings s;
  for (float p : s.parameters)
    EXPECT_EQ(p, 0.0f);
  EXPECT_EQ(s.method, 0);
  // Writing index 59 needs at least 60 elements, the same length as XmpParamsLength.
  s.parameters[59] = 2.5f;
  s.parameters[0] = -1.0f;
  s.method = 12;
  VanteloImaging::XmpSettings copy = s;
  // Comparing raw bytes also covers fields added to the record later.
  EXPECT_EQ(std::memcmp(&copy, &s, sizeof s), 0);
}

TEST(DataPath, BesideTheProgram) {
  // The program name is dropped and the ".." stays unresolved in the result.
  EXPECT_EQ(VanteloUtils::DataPathForProgram("/opt/v/bin/vantelo"), "/opt/v/bin/../share/vantelo/");
  // The test program lives in the build tree; its data folder is found the same way.
  std::string data = VanteloUtils::GetDataPath();
  // Calling back() on an empty string is undefined, so the test has to end here if the path is
  // empty.
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.back(), '/');
  EXPECT_EQ(VanteloUtils::GetGladeResourcePath("batch-form"), data + "batch-form.glade");
  EXPECT_EQ(VanteloUtils::GetSchemaPath(), data + "schemas");
}

TEST(PosixNumbers, SwitchesOnlyTheCallingThreadAndRestores) {
  // A null locale only queries. The returned text may be overwritten by the next setlocale call,
  // hence the copy in saved.
  const char *old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  std::string inside, other;
  VanteloUtils::WithPosixNumbers([&] {
    inside = nl_langinfo(CODESET);
    // The second thread runs while the switch is in force and is joined before the callback
    // returns, so other is complete when it is checked.
    std::thread([&] { other = nl_langinfo(CODESET); }).join();
    return 0;
  });
  EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
  // This is glibc's name for the plain C locale's ASCII codeset.
  EXPECT_EQ(inside, "ANSI_X3.4-1968");
  EXPECT_EQ(other, "UTF-8");
  char text[32];
  VanteloUtils::WithPosixNumbers([&] { return std::snprintf(text, sizeof text, "%.2f", 0.5); });
  EXPECT_STREQ(text, "0.50");
  // setlocale acts on the whole process, so later tests would otherwise inherit C.UTF-8.
  std::setlocale(LC_ALL, saved.c_str());
}
