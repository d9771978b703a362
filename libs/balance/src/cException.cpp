/*
 * Stores the texts of an exception as separately allocated copies, so the object stays valid after
 * the strings it was built from are gone. Copying and assignment duplicate the texts, and the
 * destructor frees them. A text that is null is kept as null and turned into an empty string only
 * when read. The message is the exception: it lives in the std::runtime_error base.
 */
#include "cException.h"

#include <cstdlib>
#include <cstring>

namespace TmEngine {

namespace {

// Own copy of a text; null when the text is null or memory is short (the field then reads as
// empty). Plain malloc so that building an exception cannot raise anything else.
char* CopyText(const char* pText) {
  if (pText == nullptr) return nullptr;
  size_t n = std::strlen(pText) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, pText, n);
  return copy;
}

const char* OrEmpty(const char* pText) { return pText != nullptr ? pText : ""; }

}  // namespace

// OrEmpty is needed for the base, whose constructor must not be given a null pointer.
cException::cException(const char* const& pType, const char* const& pDescription, const char* const& pMessage,
                       int pLine, const char* const& pFile, const char* const& pTimeStamp,
                       const char* const& pFuncSig)
    : std::runtime_error(OrEmpty(pMessage)),
      fType(CopyText(pType)),
      fDescription(CopyText(pDescription)),
      fFuncSig(CopyText(pFuncSig)),
      fFile(CopyText(pFile)),
      fTimeStamp(CopyText(pTimeStamp)),
      fLine(pLine) {}

// The fields start as null and are then filled by the helper that assignment also uses.
cException::cException(const cException& pOther)
    : std::runtime_error(pOther),
      fType(nullptr),
      fDescription(nullptr),
      fFuncSig(nullptr),
      fFile(nullptr),
      fTimeStamp(nullptr),
      fLine(pOther.fLine) {
  CopyFieldsFrom(pOther);
}

cException& cException::operator=(const cException& pOther) {
  // Without this test, self-assignment would free the texts and then try to copy them.
  if (this != &pOther) {
    std::runtime_error::operator=(pOther);
    FreeFields();
    CopyFieldsFrom(pOther);
    fLine = pOther.fLine;
  }
  return *this;
}

cException::~cException() noexcept { FreeFields(); }

// Overwrites the pointers without freeing them, so the fields must own nothing on entry:
// assignment calls FreeFields first.
void cException::CopyFieldsFrom(const cException& pOther) {
  fType = CopyText(pOther.fType);
  fDescription = CopyText(pOther.fDescription);
  fFuncSig = CopyText(pOther.fFuncSig);
  fFile = CopyText(pOther.fFile);
  fTimeStamp = CopyText(pOther.fTimeStamp);
}

void cException::FreeFields() {
  std::free(fType);
  std::free(fDescription);
  std::free(fFuncSig);
  std::free(fFile);
  std::free(fTimeStamp);
  // Nulling the pointers keeps a second call harmless, as std::free ignores null.
  fType = fDescription = fFuncSig = fFile = fTimeStamp = nullptr;
}

const char* cException::GetType() const { return OrEmpty(fType); }
const char* cException::GetDescription() const { return OrEmpty(fDescription); }
const char* cException::GetMessage() const { return what(); }
const char* cException::GetFile() const { return OrEmpty(fFile); }
const char* cException::GetTimeStamp() const { return OrEmpty(fTimeStamp); }
const char* cException::GetFuncSig() const { return OrEmpty(fFuncSig); }
int cException::GetLine() const { return fLine; }

// Each kind passes its own type name and description to the base.
#define TM_DEFINE_EXCEPTION(Name, Description)                                          \
  Name::Name(const char* const& pMessage, int pLine, const char* const& pFile,          \
             const char* const& pTimeStamp, const char* const& pFuncSig)                \
      : cException(#Name, Description, pMessage, pLine, pFile, pTimeStamp, pFuncSig) {} \
  Name::~Name() noexcept {}

// The macro turns the class name into text, so GetType of this kind returns "cArgumentException";
// renaming a class changes that text too.
TM_DEFINE_EXCEPTION(cArgumentException, "Invalid Argument Error")
TM_DEFINE_EXCEPTION(cArgumentNullException, "Argument Null Error")
TM_DEFINE_EXCEPTION(cInvalidOperationException, "Invalid Operation Error")
TM_DEFINE_EXCEPTION(cOutOfMemoryException, "Out of Memory")

#undef TM_DEFINE_EXCEPTION

}  // namespace TmEngine
