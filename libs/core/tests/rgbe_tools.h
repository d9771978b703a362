// Helpers of the Radiance tests: file bytes, child processes with argument vectors, the
// independent readers' outputs (PFM from pfstools, raw 16-bit RGB from ImageMagick), and a
// locale whose decimal separator is a comma.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testdata.h"

extern char **environ;

namespace rgbe_test {

// A scratch folder removed with everything in it when the test ends.
struct Scratch {
  std::string path = vantelo_test::ScratchDir();
  ~Scratch() {
    std::error_code ec;
    if (path.rfind("/tmp/", 0) == 0) std::filesystem::remove_all(path, ec);
  }
};

inline std::vector<unsigned char> ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string &path, const std::string &text,
                       const std::vector<unsigned char> &bytes = {}) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a program found on PATH with the given arguments (no shell), standard input and output
// redirected to files when named. Returns its exit status, or -1 when it could not run.
inline int Run(const std::vector<std::string> &args, const std::string &in = "", const std::string &out = "") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char *name) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

#define RGBE_REQUIRE_TOOL(name)                                                        \
  do {                                                                                 \
    if (!::rgbe_test::HaveTool(name)) {                                                \
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")               \
        FAIL() << name << " missing under CI (scripts/install-deps installs it)";      \
      GTEST_SKIP() << name << " not installed";                                        \
    }                                                                                  \
  } while (0)

// Interleaved float RGB, top row first.
struct FloatImage {
  int width = 0, height = 0;
  std::vector<float> rgb;
};

// PFM as pfstools writes it ("PF", little-endian when the scale is negative, bottom row first).
inline FloatImage ReadPfm(const std::string &path) {
  FloatImage img;
  std::vector<unsigned char> b = ReadBytes(path);
  std::string head;
  size_t pos = 0;
  int fields = 0;
  std::string tok[4];
  while (pos < b.size() && fields < 4) {
    while (pos < b.size() && std::isspace(b[pos])) ++pos;
    while (pos < b.size() && !std::isspace(b[pos])) tok[fields].push_back(static_cast<char>(b[pos++]));
    ++fields;
  }
  ++pos;  // the single whitespace byte after the scale
  if (fields < 4 || tok[0] != "PF") return img;
  img.width = std::atoi(tok[1].c_str());
  img.height = std::atoi(tok[2].c_str());
  const bool little = std::atof(tok[3].c_str()) < 0;
  const size_t n = static_cast<size_t>(img.width) * img.height * 3;
  if (!little || b.size() < pos + 4 * n) return FloatImage{};
  img.rgb.resize(n);
  const size_t rowFloats = static_cast<size_t>(img.width) * 3;
  for (int y = 0; y < img.height; ++y)
    std::memcpy(&img.rgb[static_cast<size_t>(img.height - 1 - y) * rowFloats], &b[pos + 4 * y * rowFloats],
                4 * rowFloats);
  return img;
}

// The pixels as pfstools reads the Radiance file (pfsin, then pfsout to PFM).
inline FloatImage ReadWithPfstools(const std::string &hdr, const std::string &scratch) {
  const std::string pfs = scratch + "/pfs-stream.pfs", pfm = scratch + "/pfs-out.pfm";
  if (Run({"pfsin", hdr}, "", pfs) != 0) return {};
  if (Run({"pfsout", pfm}, pfs) != 0) return {};
  return ReadPfm(pfm);
}

// The pixels as ImageMagick reads the Radiance file, as 16-bit RGB (its Q16 build clips at 1).
// "-set colorspace sRGB" relabels the linear values so that they are written unconverted.
inline std::vector<uint16_t> ReadWithImageMagick(const std::string &hdr, const std::string &scratch) {
  const std::string raw = scratch + "/im.rgb";
  if (Run({"convert", hdr, "-set", "colorspace", "sRGB", "-depth", "16", "-endian", "LSB", "rgb:" + raw}) != 0)
    return {};
  std::vector<unsigned char> b = ReadBytes(raw);
  std::vector<uint16_t> v(b.size() / 2);
  std::memcpy(v.data(), b.data(), v.size() * 2);
  return v;
}

// Value of channel c (0 red, 1 green, 2 blue) of pixel x of row y of a row-planar RGBE image.
inline double Channel(const std::vector<unsigned char> &rgbe, int width, int x, int y, int c) {
  const unsigned char *row = rgbe.data() + static_cast<size_t>(y) * 4 * width;
  const int e = row[3 * width + x];
  if (e == 0) return 0.0;
  return std::ldexp(static_cast<double>(row[c * width + x]), e - 136);
}

// Checks every pixel of an RGBE image against pfstools' floats: equal within one mantissa step
// of the pixel's largest component (pfstools may add half a step when it decodes).
inline void ExpectMatchesPfstools(const std::vector<unsigned char> &rgbe, int width, int height,
                                  const FloatImage &pfs) {
  ASSERT_EQ(pfs.width, width);
  ASSERT_EQ(pfs.height, height);
  int bad = 0;
  for (int y = 0; y < height && bad < 5; ++y)
    for (int x = 0; x < width && bad < 5; ++x) {
      const unsigned char e = rgbe[static_cast<size_t>(y) * 4 * width + 3 * width + x];
      const double step = e == 0 ? 0.0 : std::ldexp(1.0, e - 136);
      for (int c = 0; c < 3; ++c) {
        const double ours = Channel(rgbe, width, x, y, c);
        const double theirs = pfs.rgb[(static_cast<size_t>(y) * width + x) * 3 + c];
        // Float matrices inside pfstools (RGB -> XYZ -> RGB) add a relative error of ~1e-6.
        const double tol = step + 1e-5 * std::fabs(ours) + 1e-30;
        if (std::fabs(ours - theirs) > tol) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": ours " << ours
                        << " pfstools " << theirs;
          ++bad;
        }
      }
    }
}

// ImageMagick (Q16) stores round(65535 * value) clipped to 0..65535.
inline void ExpectMatchesImageMagick(const std::vector<unsigned char> &rgbe, int width, int height,
                                     const std::vector<uint16_t> &im) {
  ASSERT_EQ(im.size(), static_cast<size_t>(width) * height * 3);
  int bad = 0;
  for (int y = 0; y < height && bad < 5; ++y)
    for (int x = 0; x < width && bad < 5; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = Channel(rgbe, width, x, y, c) * 65535.0;
        v = v > 65535.0 ? 65535.0 : v;
        const int theirs = im[(static_cast<size_t>(y) * width + x) * 3 + c];
        if (std::fabs(v - theirs) > 1.0) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": ours " << v << " ImageMagick "
                        << theirs;
          ++bad;
        }
      }
}

// A row-planar RGBE image with smooth gradients, flat stretches (runs), noise (literals), black
// pixels and values from about 1e-3 to 1e3.
inline std::vector<unsigned char> TestImage(int width, int height, unsigned seed) {
  std::vector<unsigned char> img(static_cast<size_t>(width) * height * 4);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y) {
    unsigned char *row = img.data() + static_cast<size_t>(y) * 4 * width;
    for (int x = 0; x < width; ++x) {
      double v[3];
      const int zone = (x * 4 / width + y) % 4;
      for (int c = 0; c < 3; ++c) {
        if (zone == 0)
          v[c] = 0.25 + 0.1 * c;  // flat: long runs
        else if (zone == 1)
          v[c] = std::ldexp(1.0 + (rng() % 1000) / 1000.0, static_cast<int>(rng() % 20) - 10);  // noise
        else if (zone == 2)
          v[c] = std::pow(10.0, -3.0 + 6.0 * (x + y * 0.5 + c) / (width + height));  // gradient
        else
          v[c] = (x % 7 == 0) ? 0.0 : 0.8 * (c + 1) / 3.0;  // black pixels among dim ones
      }
      const double m = std::max(v[0], std::max(v[1], v[2]));
      if (m <= 1e-32) {
        row[x] = row[width + x] = row[2 * width + x] = row[3 * width + x] = 0;
        continue;
      }
      int e;
      const double f = std::frexp(m, &e);
      for (int c = 0; c < 3; ++c) row[c * width + x] = static_cast<unsigned char>(v[c] * f * 256.0 / m);
      row[3 * width + x] = static_cast<unsigned char>(e + 128);
    }
  }
  return img;
}

// Sets LC_ALL to a locale whose decimal separator is a comma, building one in the scratch folder
// when the system has none. Returns the previous LC_ALL, or "" when no such locale could be had.
inline std::string UseCommaLocale(const std::string &scratch) {
  std::string previous = std::setlocale(LC_ALL, nullptr);
  for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.ISO-8859-1"})
    if (std::setlocale(LC_ALL, name) && std::localeconv()->decimal_point[0] == ',') return previous;
  if (HaveTool("localedef") &&
      Run({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", scratch + "/de_DE.ISO-8859-1"}) <= 1) {
    setenv("LOCPATH", scratch.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.ISO-8859-1") && std::localeconv()->decimal_point[0] == ',')
      return previous;
  }
  std::setlocale(LC_ALL, previous.c_str());
  return "";
}

}  // namespace rgbe_test
