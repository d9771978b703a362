/*
 * Builds the names of a set's output files from the source names and the naming options, and can
 * claim one of them on disk. SetUpNaming works out a begin and an end part for the set; ResultName
 * puts the method part between them, while HdrName joins them directly. AlignedName starts from
 * the source's own name instead. These names carry no extension: CreateOutputFile appends it and
 * creates an empty file, moving on to numbered names when the wanted one is taken.
 */
#include "naming.h"

#include "clutils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string NameComponent(const std::string &text) {
  std::string out = text;
  for (char &c : out)
    if (c == '/') c = '_';
  return out;
}

std::string SetName(const std::vector<std::string> &inFiles, std::string *nomfic0) {
  std::string first, commonStr, name;
  // With no sources, *nomfic0 is left as it was.
  if (inFiles.empty()) return std::string();
  FicherSeulEtSansExt(inFiles[0], &first);
  size_t maxLen = first.size();
  for (size_t i = 1; i < inFiles.size(); ++i) {
    FicherSeulEtSansExt(inFiles[i], &name);
    if (name.size() > maxLen) maxLen = name.size();
    // The second source is compared with the first, later ones with what was common so far; once
    // that is empty, it stays empty.
    if (i == 1) DebutCommun(name, first, 1, &commonStr);
    else if (!commonStr.empty()) DebutCommun(name, commonStr, 1, &commonStr);
  }
  std::string nomHDRI;
  // For IMG_0001, IMG_0002 and IMG_0003, maxLen is 8 and the common start IMG_000 has 7
  // characters; the difference of 1 passes, and _2 and _3 are appended to the first name.
  if (!commonStr.empty() && maxLen - commonStr.size() <= 8) {
    nomHDRI = first;
    for (size_t i = 1; i < inFiles.size(); ++i) {
      FicherSeulEtSansExt(inFiles[i], &name);
      // substr throws when its start lies past the end, so commonStr must not be longer than name.
      nomHDRI += "_" + name.substr(commonStr.size());
    }
  }
  if (inFiles.size() == 1) nomHDRI = first;
  // Eight sources starting with IMG_0001 give IMG_0001And7more, which keeps the name of a large
  // set short.
  if (inFiles.size() > 1 && (nomHDRI.empty() || inFiles.size() >= 8))
    nomHDRI = first + "And" + std::to_string(inFiles.size() - 1) + "more";
  if (nomfic0) *nomfic0 = first;
  return nomHDRI;
}

namespace {

std::string SetNumber(int nSeq) {
  char t[32];
  // The width pads but does not cut: 7 gives Set07, 123 gives Set123.
  std::snprintf(t, sizeof t, "Set%02d", nSeq);
  return t;
}

}  // namespace

OutputNaming SetUpNaming(const CommandLineSettings &s) {
  OutputNaming n;
  n.nomHDRI = SetName(s.inFiles, &n.nomfic0);
  const std::string count = std::to_string(s.fileCount);
  const std::string outName = NameComponent(s.outName);
  switch (s.namingOption) {
    case -1:
      n.resPathBegin = outName;
      // ResultName then returns the same name for every method of the set.
      n.includeMethodName = false;
      break;
    case 1:
      n.resPathBegin = SetNumber(s.nSeq);
      n.resPathEnd = count + "from_" + n.nomfic0;
      break;
    case 2:
      n.resPathBegin = SetNumber(s.nSeq);
      break;
    case 3:
      // Three sources, the first IMG_0001, and nSeq 2 give the end part 3from_IMG_0001Set02; the
      // begin part stays empty, so a method part leads the name.
      n.resPathEnd = count + "from_" + n.nomfic0 + SetNumber(s.nSeq);
      break;
    case 4:
      n.resPathEnd = SetNumber(s.nSeq);
      n.includeMethodName = false;
      break;
    case 5:
      n.resPathBegin = n.nomfic0 + "And" + std::to_string(s.fileCount - 1) + "more";
      break;
    case 9:
      n.resPathBegin = outName;
      break;
    default:  // 0, 6, 7, 8 and anything else
      n.resPathBegin = n.nomHDRI;
      break;
  }
  if (s.hasSuffix) n.resPathEnd += NameComponent(s.namingSuffix);
  // Joined as it stands, after the parts were cleared of slashes, so that the folder keeps its
  // own. No separator is added here.
  if (s.destPath.size() >= 3) n.resPathBegin = s.destPath + n.resPathBegin;
  return n;
}

std::string HdrName(const OutputNaming &n) { return n.resPathBegin + n.resPathEnd; }

bool HdrOverwrites(const CommandLineSettings &s) {
  return s.outOverwrite || s.processingMethods.HasToneMappingMethod();
}

std::string ResultName(const OutputNaming &n, const CommandLineSettings &s, const ProcessingMethod &m) {
  // A method part is only needed to tell results apart, so a single untitled method gets none.
  const bool several = s.numDifferentMethods > 1;
  const std::string title = NameComponent(m.GetTitle());
  std::string part;
  bool withPart = false;
  switch (m.GetMethod()) {
    case EBlendingType_Average:
      withPart = several;
      part = "Average";
      break;
    case EBlendingType_Auto:
      withPart = several;
      part = "Auto";
      break;
    case EBlendingType_Intensive: {
      const ProcessingMethodList intensive = s.processingMethods.GetListOf(EBlendingType_Intensive);
      withPart = several || intensive.GetSize() > 1;
      part = "Intensive";
      if (intensive.GetSize() > 1) {
        int position = 0;
        // The number is the 1-based place among the Intensive methods, not in the whole list: the
        // third one gives Intensive03.
        for (int k = 0; k < intensive.GetSize(); ++k)
          if (intensive[k].GetID() == m.GetID()) position = k + 1;
        char t[16];
        std::snprintf(t, sizeof t, "%02d", position);
        part += t;
      }
      break;
    }
    case EBlendingType_Adjust:
    case EBlendingType_Realistic:
      withPart = several || !title.empty();
      part = !title.empty() ? title : (m.GetMethod() == EBlendingType_Adjust ? "Natural" : "Interior");
      break;
    case EToneMappingMethod_DozevevUrudiruz:
    case EToneMappingMethod_VeduVeduvivodu:
    case EToneMappingMethod_VavovaveVavidavod:
    case EToneMappingMethod_ReviRuzavivu: {
      // The method code is the index, so the four tone-mapping codes must match the order of this
      // table.
      static const char *const names[] = {"", "Enhancer", "Compressor", "Optimizer", "Balancer"};
      withPart = several || !title.empty();
      part = !title.empty() ? title : names[m.GetMethod()];
      break;
    }
    default:
      break;
  }
  if (!n.includeMethodName || !withPart) return n.resPathBegin + n.resPathEnd;
  return n.resPathBegin + part + n.resPathEnd;
}

std::string AlignedName(const CommandLineSettings &s, size_t i) {
  std::string begin;
  FicherSeulEtSansExt(s.inFiles[i], &begin);
  const std::string end = s.hasSuffix ? NameComponent(s.namingSuffix) : std::string();
  if (s.destPath.size() >= 4) begin = s.destPath + begin;
  return begin + "Aligned" + end;
}

namespace {

// 1 created, 0 name taken, -1 cannot create, -2 name too long.
int CreateExclusive(const std::string &path) {
  // O_EXCL makes the test and the creation one step, so two runs cannot both claim a name. A link
  // counts as taken, even when it points nowhere.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    return 1;
  }
  if (errno == EEXIST) return 0;
  return errno == ENAMETOOLONG ? -2 : -1;
}

bool NameFits(const std::string &path) {
  // PATH_MAX counts the closing NUL, NAME_MAX does not, hence the different comparisons. Both
  // limits are in bytes.
  if (path.size() >= PATH_MAX) return false;
  const size_t slash = path.rfind('/');
  const size_t leaf = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  return leaf <= NAME_MAX;
}

// Reads errno for its message, so nothing that may change errno can come between the failure and
// this call.
int Refuse(int code, const std::string &path) {
  if (code == -2) std::fprintf(stderr, "Output file name too long: %s\n", path.c_str());
  else std::fprintf(stderr, "Could not create %s: %s\n", path.c_str(), std::strerror(errno));
  return code;
}

}  // namespace

int CreateOutputFile(const std::string &base, const char *ext, bool overwrite, std::string *finalPath) {
  std::string path = base + ext;
  if (!NameFits(path)) return Refuse(-2, path);
  int r = CreateExclusive(path);
  if (r == 0 && overwrite) {
    // Replace what stands there: the old file (or a link planted in its place) is removed, never
    // written through.
    struct stat st;
    // A folder or device under the name is refused, not removed. If another program takes the name
    // right after the unlink, r is 0 again and the numbering below goes on.
    if (lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && unlink(path.c_str()) == 0)
      r = CreateExclusive(path);
    else
      r = -1;
  }
  for (int k = 1; r == 0; ++k) {
    if (k == INT_MAX) return Refuse(-1, path);
    // Built from base each time, so numbers do not pile up: x_1.hdr is followed by x_2.hdr. The
    // longer name needs its own length check.
    path = base + "_" + std::to_string(k) + ext;
    if (!NameFits(path)) return Refuse(-2, path);
    r = CreateExclusive(path);
  }
  if (r < 0) return Refuse(r, path);
  *finalPath = path;
  return 0;
}
