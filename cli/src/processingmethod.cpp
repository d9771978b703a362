/*
 * Builds processing methods, each a method code with 60 float parameters, and keeps them in an
 * ordered list that can be searched, filtered, joined and trimmed. Blending and tone mapping codes
 * share one integer range without overlap, and two tables filled by the list's constructor decide
 * which kind a code counts as. Adding goes through one append step that gives the id, while the
 * filters return new lists of copies and leave the source list as it was.
 */
#include "processingmethod.h"

#include "settingsfile.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

int readXMPFile(const char *xmpPath, float *xmpData) {
  // The first read passes -1 in place of a method and takes the code from the return value; the
  // second passes that code back, and of its result only the sign matters. Both write to the same
  // xmpData, so its content counts only when the return value is positive.
  const int method = ReadSettingsFile(xmpPath, -1, xmpData);
  // Every failure to identify the file (not only "cannot open") ends here: a second read with
  // a negative code would be taken for a method. Code 0 is a file that names no method this
  // system knows (empty, not a settings file, or an unknown method): nothing could run it.
  if (method <= 0) return -1;
  if (ReadSettingsFile(xmpPath, method, xmpData) < 0) return -1;
  return method;
}

// The method argument is ignored: the same zeros serve whatever code is passed. tmParam must have
// room for 60 floats.
int defSettings(int, float *tmParam) {
  std::fill(tmParam, tmParam + kMethodParamCount, 0.0f);
  return kMethodParamCount;
}

ProcessingMethod::ProcessingMethod(const char *xmpFile) {
  // The member initializer has already sized params to 60 zeros when this body runs, so data() is
  // a buffer of full length for the read.
  method = readXMPFile(xmpFile, params.data());
  if (method < 0) throw std::runtime_error("Can't read XMP file");
}

ProcessingMethod::ProcessingMethod(EBlendingType type) : method(type) {
  // The accepted types keep the 60 zeros of the member initializer, so HasBlendWithOriginal is
  // false for them until a caller writes cell 51 through GetParams.
  if (type != EBlendingType_Auto && type != EBlendingType_Average)
    throw std::runtime_error("Can't add a processing method without parameters except Auto and Average");
}

ProcessingMethod::ProcessingMethod(EBlendingType type, const float *p) : method(type) {
  // Copies a fixed 60 floats, so p must point to at least that many; the caller's array may change
  // or go afterwards.
  std::copy(p, p + kMethodParamCount, params.begin());
}

ProcessingMethod::ProcessingMethod(EToneMappingMethod type, const float *p) : method(type) {
  std::copy(p, p + kMethodParamCount, params.begin());
}

// These tables, not the enums, define the two kinds. EBlendingType_TwoImages (13) is in neither:
// such a method can be added with parameters and HasMethod finds it, but the blending queries,
// filters and removal pass over it. A new enum value needs an entry here to be seen by them.
ProcessingMethodList::ProcessingMethodList()
    : toneMappers{EToneMappingMethod_VavovaveVavidavod, EToneMappingMethod_DozevevUrudiruz,
                  EToneMappingMethod_VeduVeduvivodu, EToneMappingMethod_ReviRuzavivu},
      blenders{EBlendingType_Average, EBlendingType_Auto, EBlendingType_Adjust, EBlendingType_Realistic,
               EBlendingType_Intensive} {}

bool ProcessingMethodList::IsToneMapper(int code) const {
  return std::find(toneMappers.begin(), toneMappers.end(), code) != toneMappers.end();
}

bool ProcessingMethodList::IsBlender(int code) const {
  return std::find(blenders.begin(), blenders.end(), code) != blenders.end();
}

bool ProcessingMethodList::HasMethod(int code) const {
  return std::any_of(list.begin(), list.end(), [&](const ProcessingMethod &m) { return m.GetMethod() == code; });
}

bool ProcessingMethodList::HasBlendingMethod() const {
  return std::any_of(list.begin(), list.end(), [&](const ProcessingMethod &m) { return IsBlender(m.GetMethod()); });
}

bool ProcessingMethodList::HasToneMappingMethod() const {
  return std::any_of(list.begin(), list.end(),
                     [&](const ProcessingMethod &m) { return IsToneMapper(m.GetMethod()); });
}

// Both conditions must hold for the same entry. With a tone mapper whose cell 51 is 0 and a
// blender whose cell 51 is 0.5, this gives false while HasBlendWithOriginal gives true.
bool ProcessingMethodList::HasToneMappingMethodWithBlendWithOriginal() const {
  return std::any_of(list.begin(), list.end(), [&](const ProcessingMethod &m) {
    return IsToneMapper(m.GetMethod()) && m.HasBlendWithOriginal();
  });
}

bool ProcessingMethodList::HasBlendWithOriginal() {
  return std::any_of(list.begin(), list.end(), [](const ProcessingMethod &m) { return m.HasBlendWithOriginal(); });
}

// The copies keep their order and the ids of the source list, so in the result an id need not
// equal the index: taking entries 0 and 2 gives ids 0 and 2 at indexes 0 and 1.
ProcessingMethodList ProcessingMethodList::GetListOf(int code) const {
  ProcessingMethodList out;
  for (const ProcessingMethod &m : list)
    if (m.GetMethod() == code) out.list.push_back(m);
  return out;
}

ProcessingMethodList ProcessingMethodList::GetListOfBlending() const {
  ProcessingMethodList out;
  for (const ProcessingMethod &m : list)
    if (IsBlender(m.GetMethod())) out.list.push_back(m);
  return out;
}

ProcessingMethodList ProcessingMethodList::GetListOfToneMapping() const {
  ProcessingMethodList out;
  for (const ProcessingMethod &m : list)
    if (IsToneMapper(m.GetMethod())) out.list.push_back(m);
  return out;
}

ProcessingMethodList ProcessingMethodList::AddList(const ProcessingMethodList &other) const {
  // Entries of this list come first, then those of other. Duplicates stay and ids are not
  // renumbered: two lists with ids 0 and 1 give 0, 1, 0, 1.
  ProcessingMethodList out = *this;
  out.list.insert(out.list.end(), other.list.begin(), other.list.end());
  return out;
}

void ProcessingMethodList::Append(const ProcessingMethod &m) {
  list.push_back(m);
  // Set on the stored copy after the push, so the id is the entry's index at that moment: 0 for
  // the first.
  list.back().SetID(int(list.size()) - 1);
}

void ProcessingMethodList::AddMethod(const char *xmpFile) { Append(ProcessingMethod(xmpFile)); }
void ProcessingMethodList::AddMethod(EBlendingType type) { Append(ProcessingMethod(type)); }
void ProcessingMethodList::AddMethod(EBlendingType type, const float *p) { Append(ProcessingMethod(type, p)); }
void ProcessingMethodList::AddMethod(EToneMappingMethod type, const float *p) { Append(ProcessingMethod(type, p)); }

void ProcessingMethodList::RemoveBlendingMethods() {
  // remove_if moves the kept entries forward in their order and erase cuts the tail. The kept
  // entries hold on to their old ids.
  list.erase(std::remove_if(list.begin(), list.end(), [&](const ProcessingMethod &m) { return IsBlender(m.GetMethod()); }),
             list.end());
}

void ProcessingMethodList::RemoveToneMappingMethods() {
  list.erase(
      std::remove_if(list.begin(), list.end(), [&](const ProcessingMethod &m) { return IsToneMapper(m.GetMethod()); }),
      list.end());
}
