// Every file the program writes for a set (HDR image, results, aligned sources) is written under
// a temporary name in its own folder and takes its final name by a rename only once it is
// whole: whatever ends the run, a final name only ever names a complete file, and no placeholder
// stands under a final name meanwhile.
#pragma once
#include <string>

class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile();
  StagedFile(const StagedFile &) = delete;
  StagedFile &operator=(const StagedFile &) = delete;

  // Creates the temporary file ".vlcli-<pid>-<random><ext>" in the folder of "<base><ext>"
  // (recorded with the scratch files, so that a signal or exit() removes it). Returns 0; -1
  // when it cannot be created, -2 when the final name is longer than the system allows
  // (message on standard error both times).
  int Create(const std::string &base, const char *ext);
  // The temporary file the writer writes.
  const std::string &Path() const { return temp_; }
  // A descriptor open for reading on the written file: it stays this run's file whatever
  // another program later does to the names. Owned by the object (closed with it); -1 when it
  // cannot be opened.
  int ReadDescriptor();
  // Gives the written file its final name: "<base><ext>" replaced when overwrite, else the first
  // of "<base><ext>", "<base>_1<ext>", "<base>_2<ext>" ... that no file takes, never replacing
  // one. Returns 0 and the name; -1 or -2 as Create (and the temporary file removed).
  int Publish(bool overwrite, std::string *finalPath);
  // Removes the temporary file (when not published).
  void Abandon();
  // Closes the read descriptor.
  void CloseDescriptor();

 private:
  std::string base_, ext_, temp_;
  int readFd_ = -1;
};

// Gives an existing whole file tempPath the final name, as StagedFile::Publish does.
int PublishFile(const std::string &tempPath, const std::string &base, const char *ext, bool overwrite,
                std::string *finalPath);

// Removes, in folder, the temporary files of this program's pattern (and the writers' partial
// files made beside them) whose process is gone. Returns how many were removed.
int RemoveStaleOutputs(const std::string &folder);

// Whether the process of that id is gone (a stale file's owner).
bool ProcessGone(long pid);

// The message of a write that failed for want of room: "Could not write <path>: <reason>" on
// standard error when err says the disk is full or the file-size limit was reached; true then.
bool ReportNoRoom(const std::string &path, int err);
