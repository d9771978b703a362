// Localized texts: the parse rule on small files, and the program's own text file.
#include "VanteloMisc/localtext.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testdata.h"

using VanteloMisc::LocalText;

namespace {

std::string WriteFile(const std::string &text) {
  std::string path = vantelo_test::ScratchDir() + "/texts.resx";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned.
  std::ofstream(path) << text;
  return path;
}

class Texts : public ::testing::Test {
protected:
  // The table is static and loading does not empty it, so texts from one test would otherwise show
  // up in the next.
  void SetUp() override { LocalText::Clear(); }
  void TearDown() override { LocalText::Clear(); }
};

}  // namespace

TEST_F(Texts, ParseRuleCases) {
  LocalText::LoadResourceFile(WriteFile(R"(<?xml version="1.0"?>
<root>stray text in the root
  <data name="MSG_ERR_FORMAT"><value><![CDATA[Formats <differ> & more]]></value></data>
  <data name="MSG_ERR_DEPTH"><value>first</value><comment>second</comment></data>
  <group><value>no name above me</value></group>
  <data name="MSG_ERR_CHANNELS"><value>  spread
        over   lines &amp; entities  </value></data>
  <data name="TextReduceNoiseBeforeToneMapping"><value>Reduce?</value></data>
</root>)"));
  EXPECT_EQ(LocalText::GetTextMSGERRFORMAT(), "Formats <differ> & more");  // CDATA
  // The value and comment elements share the same grandparent, and the walk goes in document
  // order, so "second" overwrites "first".
  EXPECT_EQ(LocalText::GetTextMSGERRDEPTH(), "second");                    // the last text wins
  // TinyXML by default trims the ends and turns each run of blanks and line breaks into one space;
  // it also decodes the entity.
  EXPECT_EQ(LocalText::GetTextMSGERRCHANNELS(), "spread over lines & entities");
  EXPECT_EQ(LocalText::GetTextReduceNoiseBeforeToneMapping(), "Reduce?");
  EXPECT_EQ(LocalText::GetText("no name above me"), "");
  EXPECT_EQ(LocalText::GetTextMSGCONVEND4(), "");  // absent key
}

TEST_F(Texts, MissingOrMalformedFileLeavesEveryTextEmpty) {
  LocalText::LoadResourceFile("/nonexistent/DynamicText.resx");
  EXPECT_EQ(LocalText::GetTextMSGBATCHHDRI(), "");
  // The value element is complete, but data and root are never closed: LoadFile() fails and
  // Parse() is not run, so not even "x" is stored.
  LocalText::LoadResourceFile(WriteFile("<root><data name=\"MSG_BATCH_HDRI\"><value>x</value>"));
  EXPECT_EQ(LocalText::GetTextMSGBATCHHDRI(), "");
}

TEST_F(Texts, ProgramTextFileHasEveryKey) {
  LocalText::LoadResourceFile(std::string(VANTELO_BUILD_DATA_DIR) + "DynamicText.resx");
  int keys = 0;
// Expands to one check per key, and a failure prints the key as spelled in the file.
#define VANTELO_CHECK_TEXT(N, K)                                                               \
  EXPECT_FALSE(LocalText::GetText##N().empty()) << K;                                          \
  ++keys;
  VANTELO_TEXT_KEYS(VANTELO_CHECK_TEXT)
#undef VANTELO_CHECK_TEXT
  EXPECT_EQ(keys, 12);
  // A text without one of these placeholders would still format, silently dropping that argument.
  EXPECT_NE(LocalText::GetTextMSGBATCHHDRI().find("{0}"), std::string::npos);
  EXPECT_NE(LocalText::GetTextMSGBATCHHDRI().find("{1}"), std::string::npos);
}
