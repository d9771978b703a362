// The list of processing methods one run produces results with.
#include "processingmethod.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Callers pass data() of the returned temporary, which is destroyed once the AddMethod statement
// ends, so a later read of the 7 in cell 0 works only if the list has copied the values.
std::vector<float> Params(float cell51 = 0.0f) {
  std::vector<float> p(kMethodParamCount, 0.0f);
  p[0] = 7.0f;
  p[51] = cell51;
  return p;
}

// Collects ids in list order, so comparing the result checks the order of the methods as well as
// their ids.
std::vector<int> Ids(const ProcessingMethodList &l) {
  std::vector<int> ids;
  for (int i = 0; i < l.GetSize(); ++i) ids.push_back(l[i].GetID());
  return ids;
}

TEST(MethodList, EmptyList) {
  ProcessingMethodList l;
  EXPECT_EQ(l.GetSize(), 0);
  EXPECT_FALSE(l.HasBlendingMethod());
  EXPECT_FALSE(l.HasToneMappingMethod());
  EXPECT_FALSE(l.HasBlendWithOriginal());
}

TEST(MethodList, IdsKindsAndRemoval) {
  ProcessingMethodList l;
  l.AddMethod(EBlendingType_Average);
  l.AddMethod(EToneMappingMethod_DozevevUrudiruz, Params().data());
  l.AddMethod(EBlendingType_Auto);
  EXPECT_EQ(Ids(l), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(l.HasBlendingMethod());
  EXPECT_TRUE(l.HasToneMappingMethod());
  EXPECT_TRUE(l.HasMethod(EToneMappingMethod_DozevevUrudiruz));
  EXPECT_FALSE(l.HasMethod(EToneMappingMethod_VeduVeduvivodu));

  const ProcessingMethodList blending = l.GetListOfBlending();
  // An assertion that stops the test, because the indexing below needs both elements to exist.
  ASSERT_EQ(blending.GetSize(), 2);
  EXPECT_EQ(blending[0].GetMethod(), EBlendingType_Average);
  EXPECT_EQ(blending[1].GetMethod(), EBlendingType_Auto);
  // Filtering keeps the original ids: the method at position 1 still has id 2, so an id can't be
  // used as an index into a filtered list.
  EXPECT_EQ(Ids(blending), (std::vector<int>{0, 2}));
  const ProcessingMethodList toneMapping = l.GetListOfToneMapping();
  ASSERT_EQ(toneMapping.GetSize(), 1);
  EXPECT_EQ(toneMapping[0].GetID(), 1);
  EXPECT_FLOAT_EQ(toneMapping[0].GetParams()[0], 7.0f);  // a copy of the parameters

  // Removal doesn't renumber either; taking out id 1 leaves 0 and 2.
  l.RemoveToneMappingMethods();
  EXPECT_EQ(l.GetSize(), 2);
  EXPECT_EQ(Ids(l), (std::vector<int>{0, 2}));
  l.RemoveBlendingMethods();
  EXPECT_EQ(l.GetSize(), 0);
}

// These two codes count as neither blending nor tone mapping, so both removals pass over them and
// the size stays 2.
TEST(MethodList, CodesOutsideBothKinds) {
  ProcessingMethodList l;
  l.AddMethod(EBlendingType_TwoImages, Params().data());
  l.AddMethod(EToneMappingMethod_Unknown, Params().data());
  EXPECT_EQ(l.GetSize(), 2);
  EXPECT_FALSE(l.HasBlendingMethod());
  EXPECT_FALSE(l.HasToneMappingMethod());
  l.RemoveBlendingMethods();
  l.RemoveToneMappingMethods();
  EXPECT_EQ(l.GetSize(), 2);
}

// Only a cell 51 above zero turns blending with the original on: 0.5 does, while 0 and -1 don't.
TEST(MethodList, BlendWithOriginal) {
  struct Case {
    float cell51;
    bool blends;
  } cases[] = {{0.5f, true}, {0.0f, false}, {-1.0f, false}};
  for (const Case &c : cases) {
    ProcessingMethodList l;
    l.AddMethod(EToneMappingMethod_VeduVeduvivodu, Params(c.cell51).data());
    EXPECT_EQ(l.HasBlendWithOriginal(), c.blends) << c.cell51;
    EXPECT_EQ(l.HasToneMappingMethodWithBlendWithOriginal(), c.blends) << c.cell51;
  }
  ProcessingMethodList fusion;
  // The general query accepts a blending method with cell 51 set, but the tone mapping query also
  // depends on the kind of method.
  fusion.AddMethod(EBlendingType_Adjust, Params(0.5f).data());
  EXPECT_TRUE(fusion.HasBlendWithOriginal());
  EXPECT_FALSE(fusion.HasToneMappingMethodWithBlendWithOriginal());
}

TEST(MethodList, NaturalBeforeRealisticWhateverTheOrder) {
  ProcessingMethodList l;
  l.AddMethod(EBlendingType_Realistic, Params().data());
  l.AddMethod(EBlendingType_Adjust, Params().data());
  l.AddMethod(EBlendingType_Realistic, Params().data());
  l.AddMethod(EBlendingType_Adjust, Params().data());
  // Each GetListOf keeps the relative order of its matches, giving 1, 3 and 0, 2, and AddList
  // appends the second group to the first.
  const ProcessingMethodList combined = l.GetListOf(EBlendingType_Adjust).AddList(l.GetListOf(EBlendingType_Realistic));
  EXPECT_EQ(Ids(combined), (std::vector<int>{1, 3, 0, 2}));
  EXPECT_EQ(l.GetSize(), 4);  // the sources of a combined list are left as they were
}

TEST(MethodList, TitleOfTheLastMethodOnly) {
  ProcessingMethodList l;
  l.AddMethod(EBlendingType_Average);
  l.AddMethod(EBlendingType_Auto);
  // The non-const index must give access to the stored element, or the title would be lost with a
  // copy.
  l[l.GetSize() - 1].SetTitle("Soft");
  EXPECT_EQ(l[0].GetTitle(), "");
  EXPECT_EQ(l[1].GetTitle(), "Soft");
}

TEST(MethodList, ConstructorFailuresLeaveTheListUnchanged) {
  ProcessingMethodList l;
  l.AddMethod(EBlendingType_Auto);
  try {
    l.AddMethod(EBlendingType_Adjust);
    // FAIL returns from the test, so a missing exception ends it here.
    FAIL() << "Natural needs parameters";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Can't add a processing method without parameters except Auto and Average");
  }
  try {
    l.AddMethod("/nonexistent/settings.xmp");
    FAIL() << "an unreadable settings file";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "Can't read XMP file");
  }
  EXPECT_EQ(l.GetSize(), 1);
  // Failed additions must not use up an id: after Auto took 0 and two calls threw, the next method
  // gets 1.
  l.AddMethod(EBlendingType_Average);
  EXPECT_EQ(l[1].GetID(), 1);
}

TEST(MethodList, VeduDefaultsAreZero) {
  float p[kMethodParamCount];
  // Filling with a non-zero value first shows that defSettings writes every cell itself.
  for (float &v : p) v = 3.0f;
  EXPECT_EQ(defSettings(2, p), 60);
  for (float v : p) EXPECT_EQ(v, 0.0f);
}

}  // namespace
