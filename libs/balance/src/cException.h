// Exceptions of the rendering engine.
//
// Every failure inside TmEngine is an object of this family, raised by value and caught by
// reference. Besides its message an exception records where it was raised (source file name,
// line, the unit's time stamp, the full function signature) and what kind of failure it is, so
// that the library entry can print one complete diagnostic line and map it to a result code.
#pragma once

#include <stdexcept>

namespace TmEngine {

class cException : public std::runtime_error {
 public:
  // Arguments in order: type name, description, message, line, file, time stamp, function
  // signature. Each text is copied; a null text (or one that cannot be copied) leaves the field
  // empty. Building an exception never throws an exception of its own family.
  cException(const char* const& pType, const char* const& pDescription, const char* const& pMessage,
             int pLine, const char* const& pFile, const char* const& pTimeStamp, const char* const& pFuncSig);
  cException(const cException& pOther);
  cException& operator=(const cException& pOther);
  virtual ~cException() noexcept;

  virtual const char* GetType() const;
  virtual const char* GetDescription() const;
  virtual const char* GetMessage() const;
  virtual const char* GetFile() const;
  virtual const char* GetTimeStamp() const;
  virtual const char* GetFuncSig() const;
  virtual int GetLine() const;

 private:
  void CopyFieldsFrom(const cException& pOther);
  void FreeFields();

  char* fType;
  char* fDescription;
  char* fFuncSig;
  char* fFile;
  char* fTimeStamp;
  int fLine;
};

class cArgumentException : public cException {
 public:
  cArgumentException(const char* const& pMessage, int pLine, const char* const& pFile,
                     const char* const& pTimeStamp, const char* const& pFuncSig);
  virtual ~cArgumentException() noexcept;
};

class cArgumentNullException : public cException {
 public:
  cArgumentNullException(const char* const& pMessage, int pLine, const char* const& pFile,
                         const char* const& pTimeStamp, const char* const& pFuncSig);
  virtual ~cArgumentNullException() noexcept;
};

class cInvalidOperationException : public cException {
 public:
  cInvalidOperationException(const char* const& pMessage, int pLine, const char* const& pFile,
                             const char* const& pTimeStamp, const char* const& pFuncSig);
  virtual ~cInvalidOperationException() noexcept;
};

class cOutOfMemoryException : public cException {
 public:
  cOutOfMemoryException(const char* const& pMessage, int pLine, const char* const& pFile,
                        const char* const& pTimeStamp, const char* const& pFuncSig);
  virtual ~cOutOfMemoryException() noexcept;
};

// File name without its folders, evaluated at compile time from __FILE__.
constexpr const char* TmSourceFileName(const char* pPath) {
  const char* name = pPath;
  for (const char* p = pPath; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

}  // namespace TmEngine

// Raises an exception of the given class with the current site: line, file name, the unit's
// time stamp as the compiler records it ("Sun Sep 16 01:03:52 1973") and the full signature of
// the enclosing function.
#define TM_THROW(ExceptionClass, message)                                                                   \
  do {                                                                                                      \
    static constexpr const char* tmFileName_ = ::TmEngine::TmSourceFileName(__FILE__);                      \
    throw ::TmEngine::ExceptionClass((message), __LINE__, tmFileName_, __TIMESTAMP__, __PRETTY_FUNCTION__); \
  } while (0)
