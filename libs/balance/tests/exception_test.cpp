// Engine exceptions: kinds, exact texts, raising site and copies.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "balance_test_support.h"
#include "cColorSpace.h"
#include "cException.h"

namespace TmEngine {
// Stands in for a renderer member so the recorded signature can be checked verbatim.
struct cProbeRenderer {
  // Neither pointer is named or read, so a caller may pass null. The two parameters are there
  // because they are part of the recorded signature.
  void Render(bool*, bool*) { TM_THROW(cInvalidOperationException, "Output image is not set."); }
};
}  // namespace TmEngine

namespace {

using namespace TmEngine;

// "Sun Sep 16 01:03:52 1973": weekday, month, day padded with a blank, time, four-digit year.
bool IsTimeStamp(const char* s) {
  // Checked first because substr(4, 3) throws on a string shorter than four characters and the
  // loop below reads exactly 24.
  if (std::strlen(s) != 24) return false;
  const std::string t(s);
  // Names sit three letters apart, so a genuine match starts at a multiple of 3: "Tue" is found at
  // 3, while "onT" is found at 1 and is turned down by the % 3 test.
  const size_t day = std::string("MonTueWedThuFriSatSun").find(t.substr(0, 3));
  const size_t month = std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(t.substr(4, 3));
  if (day == std::string::npos || day % 3 != 0 || month == std::string::npos || month % 3 != 0) return false;
  // The loop acts only on 'd' (a digit), 'D' (a blank or 1 to 3), blanks and colons; 'w' and 'm'
  // mark the names already looked up above.
  const char* pattern = "www mmm Dd dd:dd:dd dddd";
  for (int i = 0; i < 24; ++i) {
    const char p = pattern[i], c = s[i];
    if (p == 'd' && !std::isdigit(static_cast<unsigned char>(c))) return false;
    if (p == 'D' && c != ' ' && !(c >= '1' && c <= '3')) return false;
    if ((p == ' ' || p == ':') && c != p) return false;
  }
  return true;
}

// Inside a macro expansion __LINE__ is the line of the invocation, so the value stored through
// pLine equals the line TM_THROW records, although the two statements are on separate lines here.
#define DEFINE_THROWER(Kind)                                      \
  void Throw##Kind(int* pLine) {                                  \
    *pLine = __LINE__;                                            \
    TM_THROW(Kind, "Argument pWidth must be greater than zero."); \
  }
DEFINE_THROWER(cArgumentException)
DEFINE_THROWER(cArgumentNullException)
DEFINE_THROWER(cInvalidOperationException)
DEFINE_THROWER(cOutOfMemoryException)
#undef DEFINE_THROWER

TEST(Exception, EachKindCarriesItsTypeDescriptionAndSite) {
  struct Case {
    void (*raise)(int*);
    const char* type;
    const char* description;
  };
  const Case cases[] = {
      {ThrowcArgumentException, "cArgumentException", "Invalid Argument Error"},
      {ThrowcArgumentNullException, "cArgumentNullException", "Argument Null Error"},
      {ThrowcInvalidOperationException, "cInvalidOperationException", "Invalid Operation Error"},
      {ThrowcOutOfMemoryException, "cOutOfMemoryException", "Out of Memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    int line = 0;
    try {
      c.raise(&line);
      // FAIL returns from the whole test, so a kind that does not throw also ends the loop before
      // the later kinds.
      FAIL() << "nothing raised";
    } catch (const cException& e) {
      EXPECT_STREQ(e.GetType(), c.type);
      EXPECT_STREQ(e.GetDescription(), c.description);
      EXPECT_STREQ(e.GetMessage(), "Argument pWidth must be greater than zero.");
      // Compares pointers, not texts: GetMessage and what must hand out the same buffer.
      EXPECT_EQ(e.GetMessage(), e.what());
      EXPECT_STREQ(e.GetFile(), "exception_test.cpp");
      EXPECT_EQ(e.GetLine(), line);
      EXPECT_TRUE(IsTimeStamp(e.GetTimeStamp())) << e.GetTimeStamp();
      // "{anonymous}" is GCC's spelling of an unnamed namespace, so the expected text is tied to
      // that compiler.
      EXPECT_EQ(std::string(e.GetFuncSig()), std::string("void {anonymous}::Throw") + c.type + "(int*)");
    }
  }
}

TEST(Exception, RendererSiteIsRecordedVerbatim) {
  // The probe lives in the named namespace TmEngine, so its signature shows that qualifier and no
  // "{anonymous}".
  cProbeRenderer r;
  try {
    r.Render(nullptr, nullptr);
    FAIL() << "nothing raised";
  } catch (const cException& e) {
    EXPECT_STREQ(e.GetType(), "cInvalidOperationException");
    EXPECT_STREQ(e.GetDescription(), "Invalid Operation Error");
    EXPECT_STREQ(e.GetFuncSig(), "void TmEngine::cProbeRenderer::Render(bool*, bool*)");
    EXPECT_STREQ(e.GetMessage(), "Output image is not set.");
  }
}

TEST(Exception, CaughtByValueOrAsBaseKeepsItsOwnKind) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcatch-value"
  try {
    TM_THROW(cOutOfMemoryException, "Cannot alloc bitmap array.");
  } catch (cOutOfMemoryException e) {  // a copy
    EXPECT_STREQ(e.GetType(), "cOutOfMemoryException");
    EXPECT_STREQ(e.GetDescription(), "Out of Memory");
    EXPECT_STREQ(e.GetMessage(), "Cannot alloc bitmap array.");
  }
#pragma GCC diagnostic pop
  // A reference to the base makes no copy, so the kind must still be readable through cException.
  try {
    TM_THROW(cArgumentException, "x");
  } catch (cException& e) {
    EXPECT_STREQ(e.GetType(), "cArgumentException");
    EXPECT_STREQ(e.GetDescription(), "Invalid Argument Error");
  }
}

TEST(Exception, TimeStampShape) {
  EXPECT_TRUE(IsTimeStamp("Sun Sep 16 01:03:52 1973"));
  EXPECT_TRUE(IsTimeStamp("Thu Dec 17 12:02:45 2026"));
  // A one-digit hour gives 23 characters and a two-digit year 22, so both fail on length; "Xyz"
  // has the right length and fails the weekday lookup.
  EXPECT_FALSE(IsTimeStamp("Sun Sep 16 1:03:52 1973"));
  EXPECT_FALSE(IsTimeStamp("Sun Sep 16 01:03:52 73"));
  EXPECT_FALSE(IsTimeStamp("Xyz Sep 16 01:03:52 1973"));
}

TEST(Exception, CopiesOwnTheirTexts) {
  std::string type = "cArgumentException", description = "Invalid Argument Error", file = "unit.cpp",
              stamp = "Sun Sep 16 01:03:52 1973", sig = "void f()";
  const char* t = type.c_str();
  const char* d = description.c_str();
  const char* m = "message";
  const char* f = file.c_str();
  const char* s = stamp.c_str();
  const char* g = sig.c_str();
  // Allocated on the heap so that it can be destroyed while its copy lives on.
  cException* original = new cException(t, d, m, 12, f, s, g);
  // The caller's buffers may go away: the exception holds its own copies.
  type.assign(type.size(), '#');
  // Overwriting at the same length needs no larger buffer, so t and f still point at their
  // strings, which now read as '#' characters.
  file.assign(file.size(), '#');
  cException copy(*original);
  // Deleted before the copy is read: a copy that merely shared the original's pointers would be
  // left with freed memory.
  delete original;
  EXPECT_STREQ(copy.GetType(), "cArgumentException");
  EXPECT_STREQ(copy.GetDescription(), "Invalid Argument Error");
  EXPECT_STREQ(copy.GetFile(), "unit.cpp");
  EXPECT_STREQ(copy.GetTimeStamp(), "Sun Sep 16 01:03:52 1973");
  EXPECT_STREQ(copy.GetFuncSig(), "void f()");
  EXPECT_EQ(copy.GetLine(), 12);

  cException assigned(t, d, "other", 1, f, s, g);
  assigned = copy;
  EXPECT_STREQ(assigned.GetMessage(), "message");
  EXPECT_STREQ(assigned.GetFile(), "unit.cpp");
  EXPECT_EQ(assigned.GetLine(), 12);
}

TEST(Exception, NullTextsLeaveFieldsEmpty) {
  const char* none = nullptr;
  const char* msg = "m";
  // EXPECT_STREQ tells a null pointer from "", so each getter has to return a real empty string
  // for a text given as null.
  cException e(none, none, msg, 3, none, none, none);
  EXPECT_STREQ(e.GetType(), "");
  EXPECT_STREQ(e.GetDescription(), "");
  EXPECT_STREQ(e.GetFile(), "");
  EXPECT_STREQ(e.GetTimeStamp(), "");
  EXPECT_STREQ(e.GetFuncSig(), "");
  EXPECT_STREQ(e.GetMessage(), "m");
  // A null message is outside the contract; it reads as empty rather than crashing.
  cException n(none, none, none, 0, none, none, none);
  EXPECT_STREQ(n.GetMessage(), "");
}

TEST(Exception, LibraryUnitsReportTheirOwnFileAndFunction) {
  try {
    // FromID throws before delete has anything to free; the delete only keeps an object from
    // leaking if one is returned and the test fails.
    delete cColorSpace::FromID(static_cast<eColorSpaceID>(3));
    FAIL() << "nothing raised";
  } catch (const cArgumentException& e) {
    EXPECT_STREQ(e.GetMessage(), "Argument pID refers to an unknown color space.");
    // File and signature name the place of the throw inside the library, not this test that called
    // it.
    EXPECT_STREQ(e.GetFile(), "cColorSpace.cpp");
    EXPECT_STREQ(e.GetFuncSig(),
                 "static TmEngine::cColorSpace* TmEngine::cColorSpace::FromID(TmEngine::eColorSpaceID)");
  }
}

}  // namespace
