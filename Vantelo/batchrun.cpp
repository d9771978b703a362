/*
 * Turns the form's options into the child's arguments, makes the folders a run needs, and turns
 * the child's raw output back into log text. The arguments common to all sets are built once, and
 * each set then gets a copy with its own number and files. On the way back, bytes are read from
 * the pipe, gathered into lines and mapped to messages. The processor logs each non-empty message
 * and counts it as a step, so the step total worked out here and the choice of messages must
 * change together.
 */
#include "batchrun.h"

#include "VanteloMisc/localtext.h"
#include "VanteloMisc/stringutils.h"
#include "vantelo-meta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Vantelo {

// The step count grows beside the arguments: two settings files with noise reduction and alignment
// give 1 + 2 + 1 + 1 = 5. Ghost and HDR removal add arguments but no step.
BatchCommand BuildBatchCommand(const BatchRunOptions &o) {
  BatchCommand c;
  std::vector<std::string> &a = c.argv;
  a.push_back(o.program);
  a.push_back("-z");
  c.steps = 1;  // the merge: "-3" is always given
  for (const std::string &f : o.settingsFiles) {
    a.push_back("-x");
    a.push_back(f);
    ++c.steps;
  }
  a.push_back("-s");
  switch (o.fileFormat) {
  case 1:
    a.insert(a.end(), {"tif", "-bi", "8"});
    break;
  case 2:
    a.insert(a.end(), {"tif", "-bi", "16"});
    break;
  default:
    a.push_back("jpg");
    a.push_back("-j");
    // The conversion to double makes to_string write six decimals: 100 goes out as "100.000000".
    a.push_back(std::to_string(static_cast<double>(o.jpegQuality)));
    break;
  }
  if (o.reduceNoise) {
    static const char *const targets[] = {"-no0", "-no1", "-no2"};
    // A type outside 0..2 adds no target option, but "-nr", the strength and the step still
    // follow.
    if (o.noiseReductionType >= 0 && o.noiseReductionType <= 2)
      a.push_back(targets[o.noiseReductionType]);
    a.push_back("-nr");
    a.push_back(std::to_string(o.noiseReductionStrength));
    ++c.steps;
  }
  if (o.removeGhosts) {
    a.push_back("-g");
    a.push_back(std::to_string(o.deghostingStrength));
  }
  if (o.align) {
    // Without rotation the perspective choice has no effect. With rotation, perspective correction
    // and no cropping the option is "-a2n".
    std::string opt = !o.alignRotation ? "-a1" : o.perspectiveCorrection ? "-a2" : "-a3";
    if (!o.crop)
      opt += "n";
    a.push_back(opt);
    ++c.steps;
  }
  if (o.removeHdr) {
    a.push_back("-h");
    a.push_back("remove");
  }
  a.push_back("-mp");
  a.push_back(std::to_string(std::min(32, std::max(1, o.processors))));
  a.push_back("-3");
  a.push_back("-d");
  a.push_back(o.outputPath);
  return c;
}

std::vector<std::string> SetArguments(const std::vector<std::string> &command, int setNumber,
                                      const std::vector<std::string> &setFiles) {
  // Works on a copy, so the common part stays unchanged for the next set.
  std::vector<std::string> argv = command;
  argv.push_back("-q");
  argv.push_back(std::to_string(setNumber));
  argv.insert(argv.end(), setFiles.begin(), setFiles.end());
  return argv;
}

std::string BatchProgramPath() {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the string is built from the returned count.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0)
    return "";
  std::string exe(buf, static_cast<size_t>(n));
  std::string::size_type slash = exe.rfind('/');
  if (slash == std::string::npos)
    return "";
  return exe.substr(0, slash + 1) + "vantelo-cli";
}

bool IsExecutableFile(const std::string &path) {
  struct stat st;
  // stat follows links, so a link to a program passes; a folder fails the regular-file test even
  // though it carries execute bits.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && access(path.c_str(), X_OK) == 0;
}

bool BatchSettingsFolder::Create() {
  // An earlier folder goes first; otherwise its path would be overwritten and nothing could delete
  // it.
  Remove();
  const char *tmp = std::getenv("TMPDIR");
  std::string base = (tmp && *tmp) ? tmp : "/tmp";
  if (base.back() != '/')
    base += '/';
  std::string templ = base + "vtb-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {  // mkdtemp makes the folder with mode 0700
    error = errno;
    return false;
  }
  path = name.data();
  error = 0;
  return true;
}

std::string BatchSettingsFolder::WriteSettings(const std::string &name, int method,
                                               const float *parameters) {
  // This early return leaves Error() as it was.
  if (path.empty() || !parameters)
    return "";
  std::string file = path + "/" + name;
  // The folder is ours alone (0700, fresh name), so nothing else can have put a file or a link
  // under this name.
  int rc = write_xmp(file.c_str(), method, parameters);
  if (rc != 1) {
    unlink(file.c_str());
    // Here Error() holds the writer's return code, whereas after Create() it holds an errno.
    error = rc;
    return "";
  }
  // Remove() deletes only names listed here, and rmdir fails on a folder that still has files in
  // it.
  files.push_back(file);
  return file;
}

void BatchSettingsFolder::Remove() {
  for (const std::string &f : files)
    unlink(f.c_str());
  files.clear();
  if (!path.empty())
    rmdir(path.c_str());
  path.clear();
}

std::string CreateResultsFolder(const std::string &folder, const std::string &prefix, int *err) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  if (base != "/")
    base += '/';
  for (int n = 1; n < 100000; ++n) {
    char num[16];
    // Two digits are a minimum: 7 gives "07", 100 gives "100".
    std::snprintf(num, sizeof num, "%02d", n);
    std::string candidate = base + prefix + num;
    // mkdir tests and claims the name in one step, so two runs cannot both take it.
    if (mkdir(candidate.c_str(), 0700) == 0) {
      chmod(candidate.c_str(), 0700);  // whatever the umask says
      if (err)
        *err = 0;
      return candidate;
    }
    // Only a taken name is worth another number; other failures end the search at once.
    if (errno != EEXIST) {
      if (err)
        *err = errno;
      return "";
    }
  }
  if (err)
    *err = EEXIST;
  return "";
}

bool IsWritableFolder(const std::string &path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(path.c_str(), W_OK | X_OK) == 0;
}

// Pieces may split a line anywhere: "ab\ncd" followed by "e\n" gives "ab" and "cde". partial never
// grows past MaxLine, so the subtraction for room cannot wrap, and a line of exactly MaxLine bytes
// stays whole.
void LineAssembler::Feed(const char *data, std::size_t size) {
  while (size > 0) {
    const char *nl = static_cast<const char *>(std::memchr(data, '\n', size));
    std::size_t piece = nl ? static_cast<std::size_t>(nl - data) : size;
    if (!skipping) {
      std::size_t room = MaxLine - partial.size();
      if (piece <= room) {
        partial.append(data, piece);
      } else {
        // Over-long: what fits goes out as a line, the rest of that line is dropped.
        partial.append(data, room);
        lines.push_back(std::move(partial));
        partial.clear();
        skipping = true;
      }
    }
    if (!nl)
      return;
    // While skipping, the start of this line has already gone out, so its line end only ends the
    // skipping.
    if (!skipping)
      lines.push_back(std::move(partial));
    // A moved-from string has no specified content; clearing it makes the next line start empty.
    partial.clear();
    skipping = false;
    data = nl + 1;
    size -= piece + 1;
  }
}

void LineAssembler::Finish() {
  if (!skipping && !partial.empty())
    lines.push_back(std::move(partial));
  partial.clear();
  skipping = false;
}

bool LineAssembler::Next(std::string &line) {
  if (taken >= lines.size())
    return false;
  // Lines are taken by index rather than erased from the front, and the vector is emptied once all
  // are taken. Feed may append in between, as the index stays valid.
  line = std::move(lines[taken++]);
  if (taken == lines.size()) {
    lines.clear();
    taken = 0;
  }
  return true;
}

// The loop ends only when read reports end, error or nothing waiting; on a blocking descriptor it
// would stall the caller's main loop.
ReadState ReadAvailable(int fd, LineAssembler &assembler) {
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      assembler.Feed(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0)
      return ReadState::End;
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return ReadState::More;
    return ReadState::Error;
  }
}

namespace {

std::string FirstWord(const std::string &line) {
  return line.substr(0, line.find(' '));
}

}  // namespace

bool IsCodeLine(const std::string &line) {
  // A line that starts with a space has an empty first word and so counts as plain text.
  std::string w = FirstWord(line);
  return !w.empty() && std::strchr("-.0123456789", w[0]) != nullptr;
}

int ParseBatchCode(const std::string &line) {
  std::string w = FirstWord(line);
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '-' || w[i] == '+'))
    negative = w[i++] == '-';
  long value = 0;
  // The cap is applied at each digit, so a long run of digits stays at INT_MAX. Parsing stops at
  // the first other character: "-12.7" gives -12 and ".5" gives 0.
  for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i)
    value = std::min(value * 10 + (w[i] - '0'), static_cast<long>(INT_MAX));
  int code = static_cast<int>(negative ? -value : value);
  if (code > 1499 && code <= 1999)
    code = CodeStripProcess;
  return code;
}

std::string LogText(const std::string &bytes) {
  std::string out;
  out.reserve(bytes.size());
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      // Reject overlong forms, surrogates and values past U+10FFFF.
      unsigned cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (p[i + k] & 0x3F);
      ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
           (len == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
    }
    if (ok && c != 0) {
      out.append(bytes, i, len);
      // A valid sequence is passed over whole, but a bad byte advances by one, so the bytes after
      // it are tried afresh.
      i += len;
    } else {
      // A byte that is no part of valid UTF-8 (or a NUL): its Latin-1 character.
      unsigned cp = c;
      if (cp == 0)
        cp = 0xFFFD;
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        // A lone 0xE9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        // Only a NUL gets here, written as U+FFFD.
        out += "\xEF\xBF\xBD";
      }
      ++i;
    }
  }
  return out;
}

std::string BatchLineMessage(const std::string &line, int bracketSize, const std::string &firstFile) {
  using VanteloMisc::LocalText;
  if (!IsCodeLine(line)) {
    if (line.find("Right after") != std::string::npos)
      return "";
    return LogText(line) + "\n";
  }
  auto formatted = [&](const std::string &text) -> std::string {
    // An empty text must stay empty, or a bare line end would be logged and counted as a step.
    if (text.empty())
      return "";
    return VanteloUtils::FormatText(text + "\n", std::to_string(bracketSize), firstFile);
  };
  switch (ParseBatchCode(line)) {
  case CodeProcessRaw:
    return formatted(LocalText::GetTextTXTRAW());
  case CodeNoiseReduction: {
    const std::string &t = LocalText::GetTextMsgBatchReducingNoise();
    return t.empty() ? "" : t + "\n";
  }
  case CodeAlign:
    return formatted(LocalText::GetTextMSGBATCHALIGN());
  case CodeGenerateHdr:
    return formatted(LocalText::GetTextMSGBATCHHDRI());
  case CodeBlendingAdjust:
    return "Processing with Fusion/Natural ...\n";
  case CodeToneMapDE:
    return "Processing with Dozevev Urudiruz ...\n";
  case CodeToneMapTC:
    return "Processing with Vedu Veduvivodu ...\n";
  case CodeToneMapVavovaveVavidavod:
    return "Processing with Vavovave Vavidavod ...\n";
  case CodeToneMapReviRuzavivu:
    return "Processing with Revi Ruzavivu ...\n";
  // Codes without a text, such as 1100 or 1500, neither log nor advance the progress.
  default:
    return "";
  }
}

// An empty result is what the processor takes as success. Exit status 2 in set 3 gives "Set 3
// (a.jpg) failed with exit status 2".
std::string SetEndMessage(int setNumber, const std::string &firstFile, int waitStatus) {
  char buf[96];
  if (WIFEXITED(waitStatus)) {
    if (WEXITSTATUS(waitStatus) == 0)
      return "";
    std::snprintf(buf, sizeof buf, "failed with exit status %d", WEXITSTATUS(waitStatus));
  } else if (WIFSIGNALED(waitStatus)) {
    std::snprintf(buf, sizeof buf, "ended by signal %d (%s)", WTERMSIG(waitStatus),
                  strsignal(WTERMSIG(waitStatus)));
  } else {
    std::snprintf(buf, sizeof buf, "ended with status %d", waitStatus);
  }
  // The signal's name may be in the locale's encoding or cut short by the buffer, so it passes
  // through LogText; firstFile is already display text.
  return "Set " + std::to_string(setNumber) + " (" + firstFile + ") " + LogText(buf) + "\n";
}

}  // namespace Vantelo
