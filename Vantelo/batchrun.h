// The pieces of a batch run that need no window: the command line of the command-line program,
// the private folder of the temporary settings files, the results folder, the assembly of the
// child's output into lines and the log line each of them becomes.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace Vantelo {

// What the batch window's form says about a run.
struct BatchRunOptions {
  std::string program;                     // absolute path of the command-line program
  std::vector<std::string> settingsFiles;  // one per chosen method, in the window's method order
  int fileFormat = 0;                      // 0 JPEG, 1 TIFF 8-bit, 2 TIFF 16-bit
  int jpegQuality = 100;
  bool reduceNoise = false;
  int noiseReductionType = 0;  // 0 under-exposed, 1 normal and under-exposed, 2 all
  int noiseReductionStrength = 100;
  bool removeGhosts = false;
  int deghostingStrength = 50;
  bool align = false;
  bool alignRotation = false;  // false: by shifts
  bool perspectiveCorrection = false;
  bool crop = true;
  bool removeHdr = false;
  int processors = 1;
  std::string outputPath;  // ends in "/"
};

struct BatchCommand {
  std::vector<std::string> argv;  // program first; the set's "-q", number and files follow
  int steps = 0;                  // log lines that count per set
};

// The argument vector common to all sets and the lines one set is expected to log: the merge,
// each method, noise reduction and alignment. The processor count goes out as 1..32.
BatchCommand BuildBatchCommand(const BatchRunOptions &options);

// The full argument vector of set number setNumber (from 1): the common part, "-q", the number
// and the set's files.
std::vector<std::string> SetArguments(const std::vector<std::string> &command, int setNumber,
                                      const std::vector<std::string> &setFiles);

// The command-line program beside the running program ("<folder of this program>/vantelo-cli").
std::string BatchProgramPath();
// True when path names a regular file this process may execute.
bool IsExecutableFile(const std::string &path);

// A private folder "vtb-XXXXXX" (mode 0700) under TMPDIR (or /tmp) for the settings files of
// one run. Everything in it goes with Remove() or with the object.
class BatchSettingsFolder {
public:
  BatchSettingsFolder() = default;
  ~BatchSettingsFolder() { Remove(); }
  BatchSettingsFolder(const BatchSettingsFolder &) = delete;
  BatchSettingsFolder &operator=(const BatchSettingsFolder &) = delete;

  // Makes the folder; false (errno kept in Error()) when it cannot be made.
  bool Create();
  // Writes one method's settings as the file name inside the folder; returns its path, or ""
  // when the settings file could not be written (nothing is left under the name then).
  std::string WriteSettings(const std::string &name, int method, const float *parameters);
  // Deletes the files written and the folder. Safe to call more than once.
  void Remove();

  const std::string &Path() const { return path; }
  int Error() const { return error; }

private:
  std::string path;
  std::vector<std::string> files;
  int error = 0;
};

// Makes a new results folder "<folder>/<prefix>NN" (NN from 01, at least two digits) with mode
// 0700, taking the first name under which mkdir succeeds: a name taken by anything (a folder, a
// file, another window's run) is skipped. Returns the folder without a final "/", or "" with
// *err set to the errno of a failure other than a taken name.
std::string CreateResultsFolder(const std::string &folder, const std::string &prefix, int *err);

// Whether path is an existing folder this process can write into and enter.
bool IsWritableFolder(const std::string &path);

// Splits the child's output into lines. Bytes arrive in pieces as they are read; a line longer
// than the limit is cut there (the rest of it up to its line end is dropped); the bytes after the
// last line end become a line of their own when the stream ends.
class LineAssembler {
public:
  static constexpr std::size_t MaxLine = 64 * 1024;

  void Feed(const char *data, std::size_t size);
  // The text after the last line end, taken as a line at the end of the stream.
  void Finish();
  // The next complete line (without its line end); false when none is waiting.
  bool Next(std::string &line);
  bool Pending() const { return !lines.empty(); }

private:
  std::string partial;
  bool skipping = false;  // inside an over-long line whose first MaxLine bytes went out
  std::vector<std::string> lines;
  std::size_t taken = 0;
};

// The outcome of reading a non-blocking descriptor until it has nothing more for now.
enum class ReadState { More, End, Error };
// Reads every byte available on fd into the assembler (fd is non-blocking).
ReadState ReadAvailable(int fd, LineAssembler &assembler);

// The driven-mode codes the batch log knows.
enum BatchCode {
  CodeProcessRaw = 1001,
  CodeNoiseReduction = 1005,
  CodeAlign = 1010,
  CodeBlendingAverage = 1100,
  CodeBlendingAuto = 1101,
  CodeBlendingAdjust = 1102,
  CodeGenerateHdr = 1103,
  CodeBlendingIntensive = 1104,
  CodeBlendingRealistic = 1105,
  CodeStripGenerateHdr = 1110,
  CodeToneMapDE = 1201,
  CodeToneMapTC = 1202,
  CodeToneMapVavovaveVavidavod = 1203,
  CodeToneMapReviRuzavivu = 1204,
  CodeStripProcess = 1500,
  CodeAtLeastOneOutputOK = 5000,
};

// True when the first word of line begins with a character of "-.0123456789".
bool IsCodeLine(const std::string &line);
// The code of a code line: the first word's leading sign and digits in decimal (0 without
// digits), codes 1500 to 1999 read as 1500.
int ParseBatchCode(const std::string &line);

// The log text of one line of the child (given without its line end): "" when the line shows
// nothing. bracketSize and firstFile (already a display name) fill {0} and {1} of the texts.
// The result is valid UTF-8 and ends in a line end.
std::string BatchLineMessage(const std::string &line, int bracketSize, const std::string &firstFile);

// Text for the log made from bytes of unknown encoding: valid UTF-8 is kept, every other byte is
// read as Latin-1.
std::string LogText(const std::string &bytes);

// The log line for a set that did not end well (exit status, signal), or "" for a clean end.
// waitStatus is as waitpid gives it.
std::string SetEndMessage(int setNumber, const std::string &firstFile, int waitStatus);

}  // namespace Vantelo
