// Names of every file the command-line program writes for a set: the HDR image, the aligned
// sources and one result per processing method.
#pragma once
#include "clisettings.h"

#include <string>

struct OutputNaming {
  std::string nomfic0;        // first source without folder and extension
  std::string nomHDRI;        // the set's name
  std::string resPathBegin;   // before the method part
  std::string resPathEnd;     // after the method part
  bool includeMethodName = true;
};

// The set's name from its sources' names (IMG_0001, IMG_0002, IMG_0003 give IMG_0001_2_3).
std::string SetName(const std::vector<std::string> &inFiles, std::string *nomfic0);

// The begin and end parts of every result name, from the naming options.
OutputNaming SetUpNaming(const CommandLineSettings &s);

// Result name without extension for a method of s.processingMethods.
std::string ResultName(const OutputNaming &n, const CommandLineSettings &s, const ProcessingMethod &m);

// HDR file name without extension (never a method part).
std::string HdrName(const OutputNaming &n);

// Whether the HDR file replaces an existing file of its name ("-oo", or a tone-mapping method
// listed, which reads the file back) rather than taking the next free number.
bool HdrOverwrites(const CommandLineSettings &s);

// Name without extension of the aligned copy of source i.
std::string AlignedName(const CommandLineSettings &s, size_t i);

// A text from the command line made safe as part of one file name: "/" becomes "_".
std::string NameComponent(const std::string &text);

// Creates the output file "<base><ext>" exclusively, never following a link; when that name
// is taken, "<base>_1<ext>", "<base>_2<ext>" ... With overwrite, an existing file (or link) of
// the plain name is replaced instead. The created file is empty; its name goes to *finalPath.
// Returns 0; -1 when no file can be created (message on standard error), -2 when the name is
// longer than the system allows (message on standard error).
int CreateOutputFile(const std::string &base, const char *ext, bool overwrite, std::string *finalPath);
