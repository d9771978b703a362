// Helpers for the tests of the metadata records and the file writers: records filled the way
// the reader fills them, little-endian field access, and what exiftool reads from a file.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../jpeg/tests/imageio_test_util.h"
#include "testdata.h"

namespace exif_test {

struct Records {
  int exif[60] = {};
  int gps[24] = {};

  void Model(const char *text) { std::strncpy(reinterpret_cast<char *>(exif + 23), text, 64); }
  void Date(const char *text) { std::strncpy(reinterpret_cast<char *>(exif + 39), text, 20); }
  void Lens(const char *text) { std::strncpy(reinterpret_cast<char *>(exif + 44), text, 64); }
  void Refs(char lat, char lon, char alt) {
    unsigned char *r = reinterpret_cast<unsigned char *>(gps + 20);
    r[0] = static_cast<unsigned char>(lat);
    r[1] = static_cast<unsigned char>(lon);
    r[2] = static_cast<unsigned char>(alt);
  }
  void GpsDate(const char *text) { std::strncpy(reinterpret_cast<char *>(gps + 21), text, 11); }
  // A position of 0 deg 30' 36" N, 13 deg 24' 0" E at sea level, taken at 00:05:09 UTC.
  void EquatorGps() {
    const int lat[6] = {0, 1, 30, 1, 3600, 100}, lon[6] = {13, 1, 24, 1, 0, 1};
    const int alt[2] = {0, 1}, time[6] = {0, 1, 5, 1, 9, 1};
    std::memcpy(gps + 0, lat, sizeof lat);
    std::memcpy(gps + 6, lon, sizeof lon);
    std::memcpy(gps + 12, alt, sizeof alt);
    std::memcpy(gps + 14, time, sizeof time);
    Refs('N', 'E', 0);
    GpsDate("2024:06:01");
  }
};

// A photo's record as the writers get it: a NIKON D70 at 1/250 s, f/5.6, ISO 200 and 35 mm,
// taken at the equator position above.
inline Records NikonPhoto() {
  Records r;
  r.Model("NIKON D70");
  r.Date("2024:06:01 12:34:56");
  r.exif[0] = 100, r.exif[1] = 25000;
  r.exif[2] = 560, r.exif[3] = 100;
  r.exif[5] = 200;
  r.exif[10] = 3500, r.exif[11] = 100;
  r.EquatorGps();
  return r;
}

// What exiftool (-n) must read from a file holding NikonPhoto() with orientation 6.
inline void ExpectNikonPhotoTags(std::map<std::string, std::string> &tags) {
  EXPECT_EQ(tags["IFD0:Make"], "NIKON CORPORATION");
  EXPECT_EQ(tags["IFD0:Model"], "NIKON D70");
  EXPECT_EQ(tags["IFD0:Orientation"], "6");
  EXPECT_EQ(tags["ExifIFD:ExposureTime"], "0.004");
  EXPECT_EQ(tags["ExifIFD:FNumber"], "5.6");
  EXPECT_EQ(tags["ExifIFD:ISO"], "200");
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"], "2024:06:01 12:34:56");
  EXPECT_EQ(tags["ExifIFD:FocalLength"], "35");
  EXPECT_EQ(tags["GPS:GPSVersionID"], "2 2 0 0");
  EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "N");
  EXPECT_EQ(tags["GPS:GPSLongitudeRef"], "E");
  EXPECT_NEAR(std::atof(tags["GPS:GPSLatitude"].c_str()), 0.51, 1e-9);
  EXPECT_NEAR(std::atof(tags["GPS:GPSLongitude"].c_str()), 13.4, 1e-9);
  EXPECT_EQ(tags["GPS:GPSAltitude"], "0");
  EXPECT_EQ(tags["GPS:GPSTimeStamp"], "00:05:09");
  EXPECT_EQ(tags["GPS:GPSDateStamp"], "2024:06:01");
}

inline uint32_t Le16(const std::vector<uint8_t> &b, size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
inline uint32_t Le32(const std::vector<uint8_t> &b, size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}

// One directory entry of a little-endian TIFF structure.
struct Entry {
  uint32_t tag, type, count, value;
};

inline std::vector<Entry> Directory(const std::vector<uint8_t> &b, size_t at) {
  std::vector<Entry> out;
  const uint32_t n = Le16(b, at);
  for (uint32_t k = 0; k < n; ++k) {
    const size_t e = at + 2 + 12 * k;
    out.push_back({Le16(b, e), Le16(b, e + 2), Le32(b, e + 4), Le32(b, e + 8)});
  }
  return out;
}

inline const Entry *Find(const std::vector<Entry> &dir, uint32_t tag) {
  for (const Entry &e : dir)
    if (e.tag == tag) return &e;
  return nullptr;
}

// "Group:Tag" -> value, as exiftool -a -G1 -n reads the file (empty when exiftool fails).
inline std::map<std::string, std::string> ExifTool(const std::string &path, const std::string &options = "") {
  std::map<std::string, std::string> tags;
  int status = 0;
  const std::vector<uint8_t> out =
      imageio_test::Capture("exiftool -a -G1 -n -args " + options + " " + imageio_test::Quote(path), &status);
  if (status != 0) return tags;
  std::string text(out.begin(), out.end()), line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (line.size() > 1 && line[0] == '-' && eq != std::string::npos) tags[line.substr(1, eq - 1)] = line.substr(eq + 1);
  }
  return tags;
}

// The ICC profile embedded in a file of the shared data folder, as exiftool extracts it; empty
// when it cannot.
inline std::vector<uint8_t> ProfileOf(const std::string &relative) {
  int status = 0;
  std::vector<uint8_t> icc = imageio_test::Capture(
      "exiftool -b -ICC_Profile " + imageio_test::Quote(vantelo_test::DataPath(relative)) + " 2>/dev/null", &status);
  return status == 0 ? icc : std::vector<uint8_t>();
}

// Names in dir other than keep, each followed by a space: what a writer left behind.
inline std::string OtherFiles(const std::string &dir, const std::string &keep) {
  const std::vector<uint8_t> ls = imageio_test::Capture("ls -A " + imageio_test::Quote(dir));
  const std::string names(ls.begin(), ls.end());
  std::string out;
  for (size_t start = 0, end; start < names.size(); start = end + 1) {
    end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    const std::string n = names.substr(start, end - start);
    if (!n.empty() && n != keep) out += n + " ";
  }
  return out;
}

// Runs write in a child process whose files cannot grow beyond maxBytes, so that a writer fails
// part way; returns write's result (a code from 0 down to -255), or 1 when the child crashed.
inline int WithFileSizeLimit(rlim_t maxBytes, const std::function<int()> &write) {
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail instead of ending the process
    rlimit limit{maxBytes, maxBytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(-write());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
  return -WEXITSTATUS(status);
}

}  // namespace exif_test
