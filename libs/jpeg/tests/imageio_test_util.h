// Helpers shared by the tests of the JPEG, TIFF and RAW readers: files, outside tools
// (djpeg, ImageMagick, exiftool, tiffinfo) and their outputs.
#pragma once

#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace imageio_test {

inline std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Paths in these tests come from the test data folder or a scratch folder; single quotes
// keep blanks harmless.
inline std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Runs a shell command and returns its standard output; *status gets the exit status.
inline std::vector<uint8_t> Capture(const std::string &command, int *status = nullptr) {
  std::vector<uint8_t> out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool Shell(const std::string &command) {
  int status = 0;
  Capture(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

inline bool HaveTool(const std::string &name) { return Shell("command -v " + name); }

// A binary PGM or PPM (P5/P6), 8 or 16 bits (16-bit samples converted to native order).
struct Pnm {
  int width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<uint8_t> bytes;
};

inline bool ParsePnm(const std::vector<uint8_t> &in, Pnm *out) {
  size_t pos = 0;
  auto token = [&](std::string *t) {
    t->clear();
    while (pos < in.size()) {
      if (in[pos] == '#') {
        while (pos < in.size() && in[pos] != '\n') ++pos;
      } else if (isspace(in[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < in.size() && !isspace(in[pos])) *t += static_cast<char>(in[pos++]);
    return !t->empty();
  };
  std::string magic, w, h, m;
  if (!token(&magic) || !token(&w) || !token(&h) || !token(&m)) return false;
  if (magic != "P5" && magic != "P6") return false;
  ++pos;  // the single white-space character after maxval
  out->channels = magic == "P6" ? 3 : 1;
  out->width = std::stoi(w);
  out->height = std::stoi(h);
  out->maxval = std::stoi(m);
  const size_t bps = out->maxval > 255 ? 2 : 1;
  const size_t need = static_cast<size_t>(out->width) * out->height * out->channels * bps;
  if (in.size() < pos + need) return false;
  out->bytes.assign(in.begin() + pos, in.begin() + pos + need);
  if (bps == 2)
    for (size_t i = 0; i + 1 < need; i += 2) std::swap(out->bytes[i], out->bytes[i + 1]);
  return true;
}

// The image as ImageMagick decodes it: interleaved samples of the given map ("rgb", "gray")
// at the given depth (8, or 16 least significant byte first, the order of x86-64).
inline std::vector<uint8_t> MagickSamples(const std::string &path, const std::string &map,
                                          int depth) {
  int status = 0;
  std::vector<uint8_t> out = Capture("convert " + Quote(path) + " -endian LSB -depth " +
                                         std::to_string(depth) + " " + map + ":- 2>/dev/null",
                                     &status);
  if (status != 0) out.clear();
  return out;
}

}  // namespace imageio_test
