// Copying a source photo's camera metadata into a result image through exiftool.
//
// The tool runs as a child process from an argument vector, never through a shell, with its
// standard input on /dev/null and its standard output captured (its "1 image files updated"
// must not reach our standard output, where the command-line program's driven-mode protocol
// lives). The wait is bounded: a tool that hangs is killed with its process group. Names are
// never taken as options or patterns: the result's name stands behind "--", and a source (or
// thumbnail) name that exiftool would read as a pattern ("%d", "%f", "%e" ... or "@") or as an
// option is handed over through a link with a plain name in a private temporary folder.
#include "metadata_copy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vantelo-meta.h"

extern char **environ;

namespace vlmeta {
namespace {

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Bytes of the tool's output kept (its end); the rest is read and dropped.
constexpr size_t kMaxOutput = 1 << 16;

// The extension of path (with its point) when it is a short plain word, else "": exiftool may
// go by the extension to tell a file's type.
std::string PlainExtension(const std::string &path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  const std::string ext = path.substr(dot);
  if (ext.size() < 2 || ext.size() > 9) return "";
  for (size_t k = 1; k < ext.size(); ++k)
    if (!std::isalnum(static_cast<unsigned char>(ext[k]))) return "";
  return ext;
}

// A private folder holding links with plain names; removed with its links.
class LinkFolder {
 public:
  ~LinkFolder() {
    for (const std::string &l : links_) unlink(l.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // The name to pass for path: path itself when exiftool takes it literally, else a link to it.
  // Empty when the link cannot be made.
  std::string Plain(const std::string &path, const char *stem) {
    if (!NeedsLink(path)) return path;
    if (dir_.empty()) {
      // The user's temporary folder when set ($TMPDIR, absolute), else /tmp.
      const char *tmp = std::getenv("TMPDIR");
      std::string tmpl = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/vantelo-meta-XXXXXX";
      if (!mkdtemp(&tmpl[0])) return "";
      dir_ = tmpl;
    }
    std::string target = path;
    if (target[0] != '/') {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) return "";
      target = std::string(cwd) + "/" + target;
    }
    const std::string link = dir_ + "/" + stem + PlainExtension(path);
    if (symlink(target.c_str(), link.c_str()) != 0) return "";
    links_.push_back(link);
    return link;
  }

 private:
  std::string dir_;
  std::vector<std::string> links_;
};

}  // namespace

bool NeedsLink(const std::string &name) {
  return name.empty() || name.find('%') != std::string::npos || name == "@" || name[0] == '-';
}

ToolRun RunTool(const std::vector<std::string> &args, int timeoutMs, const std::string &outputFile) {
  ToolRun run;
  if (args.empty() || args[0].empty()) return run;
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  // The output goes to a pipe we read, or straight into the file named.
  int out[2] = {-1, -1};
  if (outputFile.empty()) {
    if (pipe2(out, O_CLOEXEC) != 0) return run;
  } else {
    out[1] = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out[1] < 0) return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Its own process group, so that a timeout ends the tool with any children it started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Signals the caller ignores (SIGPIPE, say) are the tool's to handle as usual.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const bool onPath = args[0].find('/') == std::string::npos;
  const int rc = onPath ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
                        : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  if (rc != 0) {
    if (out[0] >= 0) close(out[0]);
    return run;
  }
  run.started = true;

  const int64_t deadline = NowMs() + (timeoutMs > 0 ? timeoutMs : 0);
  // Read the output until the tool closes it or the time is up.
  char buf[4096];
  while (out[0] >= 0) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // The count of updated files comes last: keep the end of a long output.
    run.output.append(buf, static_cast<size_t>(n));
    if (run.output.size() > 2 * kMaxOutput) run.output.erase(0, run.output.size() - kMaxOutput);
  }
  if (out[0] >= 0) close(out[0]);
  // Wait for it to end, as long as time is left.
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      run.status = status;
      return run;
    }
    if (got < 0 && errno != EINTR) return run;
    if (NowMs() >= deadline) break;
    SleepMs(5);
  }
  run.timedOut = true;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = status;
  return run;
}

std::vector<std::string> CopyArguments(const std::string &exivPath, const std::string &from,
                                       const std::string &to, const std::string &thumb,
                                       const std::string &softwareTag, bool embedThumb) {
  std::vector<std::string> a = {exivPath,
                                "-overwrite_original",
                                "-tagsfromfile",
                                from,
                                "-exif:all",
                                "--exif:XResolution",
                                "--exif:YResolution",
                                "--exif:ExifImageWidth",
                                "--exif:ExifImageHeight",
                                "--exif:orientation",
                                "-GPS:all",
                                "-Software=" + softwareTag};
  if (embedThumb) a.push_back("-ThumbnailImage<=" + thumb);
  a.push_back("--");
  a.push_back(to == "-" ? "./-" : to);  // a lone "-" would stand for the standard input
  return a;
}

int FilesUpdated(const std::string &output) {
  const size_t at = output.find(" image files updated");
  if (at == std::string::npos) return 0;
  size_t b = at;
  while (b > 0 && std::isdigit(static_cast<unsigned char>(output[b - 1]))) --b;
  return b < at ? std::atoi(output.c_str() + b) : 0;
}

int CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                 const char *thumbFileName, const char *softwareTag, int embedThumb, int timeoutMs) {
  if (!fromFilename || !toFilename || !exivPath || !*exivPath || !*toFilename) return kCopyBadArgs;
  if (embedThumb && !thumbFileName) return kCopyBadArgs;
  // exiftool only warns about a source it cannot read and still reports success.
  const int fd = open(fromFilename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kCopyBadArgs;
  close(fd);
  LinkFolder links;
  const std::string from = links.Plain(fromFilename, "source");
  const std::string thumb = embedThumb ? links.Plain(thumbFileName, "thumbnail") : std::string();
  if (from.empty() || (embedThumb && thumb.empty())) return kCopyBadArgs;
  const ToolRun run = RunTool(CopyArguments(exivPath, from, toFilename, thumb, softwareTag ? softwareTag : "",
                                            embedThumb != 0),
                              timeoutMs, "");
  if (!run.started) return kCopyNotStarted;
  if (run.timedOut) return kCopyTimedOut;
  if (run.status != 0) return run.status > 0 ? -run.status : run.status;
  return FilesUpdated(run.output) >= 1 ? 0 : kCopyNotUpdated;
}

}  // namespace vlmeta

namespace vlmeta {

namespace {

// What the older copy keeps of each group, in their order.
const char *const kImageTags[] = {"Artist", "BitsPerSample", "Compression", "Copyright", "DateTime",
                                  "InterColorProfile", "Make", "Model", "PhotometricInterpretation",
                                  "PlanarConfiguration", "ResolutionUnit", "SamplesPerPixel", "Software",
                                  "XResolution", "YResolution"};
const char *const kGpsTags[] = {"GPSAltitude", "GPSAltitudeRef", "GPSDateStamp", "GPSLatitude", "GPSLatitudeRef",
                                "GPSLongitude", "GPSLongitudeRef", "GPSTimeStamp", "GPSVersionID"};
const char *const kPhotoTags[] = {"Aperture", "ColorSpace", "CustomRendered", "DateTimeDigitized", "DateTimeOriginal",
                                  "DigitalZoomRatio", "ExposureBias", "ExposureMode", "ExposureProgram",
                                  "ExposureTime", "Flash", "FNumber", "FocalLength", "FocalPlaneResolutionUnit",
                                  "FocalPlaneXResolution", "FocalPlaneYResolution", "ISOSpeedRatings", "LensModel",
                                  "LensSpecification", "MaxAperture", "MeteringMode", "SceneCaptureType",
                                  "ShutterSpeed", "SubjectDistanceRange", "SubSecTime", "SubSecTimeDigitized",
                                  "SubSecTimeOriginal", "WhiteBalance", "FocalLengthIn35mmFilm"};

template <size_t N>
bool InList(const std::string &name, const char *const (&list)[N]) {
  return shouldCopyTag(name.c_str(), list, static_cast<int>(N));
}

// The result of one exiv2 run: 0 when it ended with one of the statuses accepted, else the
// failure's code.
int Exiv2Result(const ToolRun &run, bool queryRun) {
  if (!run.started) return kCopyNotStarted;
  if (run.timedOut) return kCopyTimedOut;
  // The query also accepts the tool's "no metadata" status (-3 as an exit code, 253).
  if (run.status == 0 || (queryRun && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 253)) return 0;
  return run.status > 0 ? -run.status : run.status;
}

}  // namespace

bool shouldCopyTag(const char *stag, const char *const *tagsToCopy, int sizeOfArray) {
  if (!stag || !tagsToCopy) return false;
  for (int k = 0; k < sizeOfArray; ++k)
    if (tagsToCopy[k] && std::strcmp(stag, tagsToCopy[k]) == 0) return true;
  return false;
}

std::string Exiv2Commands(const std::string &listing, const char *softwareTag) {
  std::string commands;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(start, end - start);
    start = end + 1;
    // "key type value": words apart by spaces, the value the rest of the line.
    const size_t keyEnd = line.find(' ');
    if (keyEnd == std::string::npos) continue;
    const size_t typeAt = line.find_first_not_of(' ', keyEnd);
    if (typeAt == std::string::npos) continue;
    const size_t typeEnd = line.find(' ', typeAt);
    const std::string key = line.substr(0, keyEnd);
    const std::string type = line.substr(typeAt, typeEnd == std::string::npos ? std::string::npos : typeEnd - typeAt);
    const size_t valueAt = typeEnd == std::string::npos ? std::string::npos : line.find_first_not_of(' ', typeEnd);
    const std::string value = valueAt == std::string::npos ? "" : line.substr(valueAt);
    // The key: family.group.name.
    const size_t dot1 = key.find('.'), dot2 = dot1 == std::string::npos ? dot1 : key.find('.', dot1 + 1);
    if (dot2 == std::string::npos) continue;
    const std::string family = key.substr(0, dot1), group = key.substr(dot1 + 1, dot2 - dot1 - 1),
                      name = key.substr(dot2 + 1);
    if ((family != "Exif" && family != "Iptc") || type == "Undefined" || value.empty()) continue;
    const bool keep = (family == "Iptc" && name != "Keywords") || group == "Iop" ||
                      (group == "Image" && InList(name, kImageTags)) ||
                      (group == "GPSInfo" && InList(name, kGpsTags)) || (group == "Photo" && InList(name, kPhotoTags));
    if (keep) commands += "set " + key + " " + type + " " + value + "\n";
  }
  if (softwareTag && *softwareTag) commands += std::string("set Exif.Image.Software ") + softwareTag + "\n";
  return commands;
}

int OldExiv2CopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                         const char *tmpFileNameOut, const char *tmpFileNameIn, const char *softwareTag,
                         int embedThumb, int timeoutMs) {
  if (!fromFilename || !toFilename || !exivPath || !*exivPath || !tmpFileNameOut || !tmpFileNameIn ||
      !*tmpFileNameIn || !*tmpFileNameOut)
    return kCopyBadArgs;
  // The tool takes every name behind "--" literally.
  int r = Exiv2Result(RunTool({exivPath, "-Pkyv", "--", fromFilename}, timeoutMs, tmpFileNameIn), true);
  if (r != 0) return r;
  std::string listing;
  if (FILE *in = std::fopen(tmpFileNameIn, "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) listing.append(buf, n);
    std::fclose(in);
  } else {
    return kCopyBadArgs;
  }
  const std::string commands = Exiv2Commands(listing, softwareTag);
  FILE *out = std::fopen(tmpFileNameOut, "wb");
  if (!out) return kCopyBadArgs;
  const bool written = std::fwrite(commands.data(), 1, commands.size(), out) == commands.size();
  if (std::fclose(out) != 0 || !written) return kCopyBadArgs;
  r = Exiv2Result(RunTool({exivPath, "-m", tmpFileNameOut, "--", toFilename}, timeoutMs, ""), false);
  if (r != 0 || !embedThumb) return r;
  return Exiv2Result(RunTool({exivPath, "-i", "t", "--", toFilename}, timeoutMs, ""), false);
}

int exiv2WrapperCopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                             const char *thumbFileName, const char *tmpFileNameIn, const char *softwareTag,
                             int embedThumb) {
  (void)tmpFileNameIn;
  return CopyMetadata(fromFilename, toFilename, exivPath, thumbFileName, softwareTag, embedThumb, kToolTimeoutMs);
}

int old_exiv2WrapperCopyMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                                 const char *tmpFileNameOut, const char *tmpFileNameIn, const char *softwareTag,
                                 int embedThumb) {
  return OldExiv2CopyMetadata(fromFilename, toFilename, exivPath, tmpFileNameOut, tmpFileNameIn, softwareTag,
                              embedThumb, kToolTimeoutMs);
}

}  // namespace vlmeta

extern "C" VL_EXPORT int wrapMetadata(const char *fromFilename, const char *toFilename, const char *exivPath,
                                      const char *thumbFileName, const char *tmpFileNameIn,
                                      const char *softwareTag, int embedThumb) {
  return vlmeta::exiv2WrapperCopyMetadata(fromFilename, toFilename, exivPath, thumbFileName, tmpFileNameIn,
                                          softwareTag, embedThumb);
}
