// The metadata reader: real photographs against exiftool's reading of the same files, and built
// files for the rules that real files do not show, for the failures, and for the lengths and
// offsets of hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../../core/tests/rgbe_tools.h"
#include "exif_reader_util.h"
#include "testdata.h"
#include "vantelo-jpeg.h"
#include "vantelo-meta.h"
#include "vantelo-tiff.h"
#include "xmp_test_util.h"

namespace {

using reader_test::Bytes;
using reader_test::Tiff;

// A macro rather than a function, because FAIL() and GTEST_SKIP() return from the function they
// stand in, and here that must be the test body. With CI set to "true" a missing exiftool fails
// the test, so a build server cannot skip the comparison unnoticed.
#define REQUIRE_EXIFTOOL()                                                             \
  do {                                                                                 \
    if (!imageio_test::HaveTool("exiftool")) {                                         \
      if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")               \
        FAIL() << "exiftool missing under CI";                                         \
      GTEST_SKIP() << "exiftool not found";                                            \
    }                                                                                  \
  } while (0)

// Strips trailing spaces only. Short inline models come back padded with spaces, so both sides of
// a model comparison go through this.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// An absent tag counts as 0, as does text that does not start with a number. A field without a tag
// in the file is therefore expected to be 0 in the reader's struct too.
double Num(const std::map<std::string, std::string> &tags, const std::string &key) {
  auto it = tags.find(key);
  return it == tags.end() ? 0.0 : std::atof(it->second.c_str());
}
std::string Text(const std::map<std::string, std::string> &tags, const std::string &key) {
  auto it = tags.find(key);
  return it == tags.end() ? "" : it->second;
}
// The first of the keys exiftool has.
double FirstNum(const std::map<std::string, std::string> &tags, std::initializer_list<const char *> keys) {
  // The order of the keys is the order of preference. The first key present ends the search even
  // when its value is 0, so a later fallback cannot replace it.
  for (const char *k : keys)
    if (tags.count(k)) return Num(tags, k);
  return 0.0;
}

// The tolerance is relative above 1 and absolute below it: 150 may differ by 0.0015, and an
// exposure of 0.004 by 0.00001. That leaves room for single-precision fields against printed
// decimals.
void ExpectClose(double ours, double theirs, const std::string &what) {
  EXPECT_NEAR(ours, theirs, 1e-5 * std::max(1.0, std::fabs(theirs))) << what;
}

// Takes three numerator/denominator pairs and divides them by 1, 60 and 3600: 33/1, 51/1, 5400/100
// gives 33 + 0.85 + 0.015 = 33.865. A pair whose denominator is zero or negative adds nothing. The
// result carries no hemisphere sign; that is compared through the reference letters.
double Degrees(const int32_t *v) {
  double d = 0, scale = 1;
  for (int k = 0; k < 3; ++k, scale *= 60)
    if (v[2 * k + 1] > 0) d += static_cast<double>(v[2 * k]) / v[2 * k + 1] / scale;
  return d;
}

// Each call overwrites the same scratch file. The digest is the first 32 characters of md5sum's
// output; the min keeps the cut valid when the tool printed less, and the comparison then fails on
// the short text.
std::string Md5(const std::vector<uint8_t> &bytes, const std::string &scratch) {
  const std::string path = scratch + "/block";
  imageio_test::WriteBytes(path, bytes);
  const Bytes out = imageio_test::Capture("md5sum " + imageio_test::Quote(path));
  return std::string(out.begin(), out.begin() + std::min<size_t>(32, out.size()));
}

// A range that leaves the file gives an empty result, which cannot equal a non-empty expected
// block. The cast comes before the addition so that the sum of offset and length is not computed
// as int.
std::vector<uint8_t> Slice(const std::string &path, int offset, int len) {
  const Bytes all = imageio_test::ReadBytes(path);
  if (offset < 0 || len < 0 || static_cast<size_t>(offset) + len > all.size()) return {};
  return Bytes(all.begin() + offset, all.begin() + offset + len);
}

// The description of the file's ICC profile as the system's own readers find it and
// get_profile_name names it.
std::string OurProfileName(const std::string &path, int imageType, int *code) {
  // Both readers put the byte length of the ICC profile in slot 6. The profile is fetched only if
  // that is positive, and must then come back with exactly that length. On any failure the name is
  // empty and *code keeps the caller's value.
  int info[72];
  std::vector<unsigned char> icc;
  if (imageType == 1) {
    if (infojpg(path.c_str(), info) <= 0 || info[6] <= 0) return "";
    icc.resize(info[6]);
    if (jpg_profile(path.c_str(), icc.data()) != info[6]) return "";
  } else {
    if (infotif(path.c_str(), 0, info) <= 0 || info[6] <= 0) return "";
    icc.resize(info[6]);
    if (tif_profile(path.c_str(), 0, icc.data()) != info[6]) return "";
  }
  // Room for 32 characters and the terminating zero, the same limit at which ExpectedProfileName
  // cuts a description.
  char name[33] = {};
  *code = get_profile_name(static_cast<int>(icc.size()), icc.data(), name);
  return name;
}

// What get_profile_name must make of a description: the colour space it names, else its text.
std::string ExpectedProfileName(const std::string &description) {
  // The name standing earliest in the description wins, whatever its place in the list. find
  // returns npos for a missing name, which is never less than best, so such a name is not picked.
  // "sRGB IEC61966-2.1" becomes "sRGB".
  size_t best = std::string::npos;
  std::string name;
  for (const char *n : {"sRGB", "Adobe RGB", "ProPhoto RGB"}) {
    const size_t at = description.find(n);
    if (at < best) best = at, name = n;
  }
  return best != std::string::npos ? name : description.substr(0, 32);
}

// One row of expectations for a real file. A row with a negative result is checked only for
// cleared output, so its last two flags have no effect.
struct RealFile {
  const char *path;
  // 0 reads the file as a TIFF structure, which includes the TIFF-based RAW files, 1 as a JPEG and
  // 2 as a PSD.
  int imageType;
  int result;       // getExifData's result
  bool profile;     // the system's JPEG or TIFF reader can take the ICC profile out
  bool iptcFound;   // the reader locates the IPTC block exiftool reports
};

// Every file of the shared metadata folders. A JPEG without APP1 or whose first APP1 is not
// Exif gives -2; RAW files that are not TIFF structures (Fujifilm, Panasonic's magic 0x55) are
// refused like any other non-TIFF file; PSD files are read for their Exif resource only (their
// IPTC resource is not looked for).
const RealFile kRealFiles[] = {
    {"metadata/exiftool/ExifTool.jpg", 1, 1, true, true},
    {"metadata/exiftool/GPS.jpg", 1, 1, false, true},
    {"metadata/exiftool/XMP.jpg", 1, 1, true, false},
    {"metadata/pillow/iptc.jpg", 1, 1, false, true},
    {"metadata/exiftool/IPTC.jpg", 1, -2, false, false},
    {"metadata/exiftool/ExtendedXMP.jpg", 1, -2, false, false},
    {"metadata/exiftool/ExifTool.tif", 0, 1, true, true},
    {"metadata/exiftool/Photoshop.psd", 2, 1, false, false},
    {"psd/pillow/hopper.psd", 2, 1, false, false},
    {"raw-metadata-only/CanonRaw.cr2", 0, 1, false, false},
    {"raw-metadata-only/DNG.dng", 0, 1, false, false},
    {"raw-metadata-only/Nikon.nef", 0, 1, false, true},
    {"raw-metadata-only/FujiFilm.raf", 0, -2, false, false},
    {"raw-metadata-only/Panasonic.rw2", 0, -3, false, false},
};

// Each file is read twice, by getExifData into the struct and by get_exif_data into flat cells.
// The struct is compared with exiftool's tags, and the cells with the struct.
TEST(ExifReaderRealFiles, ValuesAreThoseExiftoolReads) {
  REQUIRE_EXIFTOOL();
  rgbe_test::Scratch scratch;
  // Many checks below depend on what a file contains. These counters show at the end that such
  // branches ran and did not pass by being skipped.
  int checkedGps = 0, checkedIptc = 0, checkedProfiles = 0, checkedXmp = 0;
  for (const RealFile &f : kRealFiles) {
    SCOPED_TRACE(f.path);
    VANTELO_REQUIRE_DATA(f.path);
    const std::string path = vantelo_test::DataPath(f.path);
    const auto tags = reader_test::ExifToolJson(path);
    ASSERT_FALSE(tags.empty());

    // Left uninitialised on purpose of the check below: after a failure it must equal a struct set
    // up by init_exifInfo, so getExifData has to clear it itself.
    ExifInfo2 e;
    ASSERT_EQ(getExifData(path.c_str(), f.imageType, &e), f.result);
    int exifBuf[60] = {}, gpsBuf[24] = {};
    const int r = get_exif_data(path.c_str(), f.imageType, exifBuf, gpsBuf);
    // The function's result is repeated in cell 0, and a failed read gives 0 in both instead of
    // the negative code of getExifData.
    EXPECT_EQ(r, exifBuf[0]);
    if (f.result < 0) {
      ExifInfo2 cleared;
      init_exifInfo(&cleared);
      // Compares every byte of the struct, padding included, so the clearing has to cover the
      // whole object and not just its fields.
      EXPECT_EQ(std::memcmp(&e, &cleared, sizeof e), 0);
      EXPECT_EQ(r, 0);
      for (int c : exifBuf) EXPECT_EQ(c, 0);
      for (int c : gpsBuf) EXPECT_EQ(c, 0);
      continue;
    }

    EXPECT_EQ(Trim(e.model), Trim(Text(tags, "IFD0:Model")));
    EXPECT_EQ(e.orientation, static_cast<int>(Num(tags, "IFD0:Orientation")));
    // The keys follow the reader's own fallback order; ExifFallbacksAndTheirOrder tests that order
    // on built files.
    ExpectClose(e.exposure, FirstNum(tags, {"ExifIFD:ExposureTime", "ExifIFD:ShutterSpeedValue"}), "exposure");
    ExpectClose(e.aperture, FirstNum(tags, {"ExifIFD:FNumber", "ExifIFD:ApertureValue", "ExifIFD:MaxApertureValue"}),
                "f-number");
    EXPECT_EQ(e.iso, static_cast<int>(FirstNum(tags, {"ExifIFD:ISO", "ExifIFD:ExposureIndex"})));
    ExpectClose(e.focalLength, Num(tags, "ExifIFD:FocalLength"), "focal length");
    EXPECT_EQ(e.focal35, static_cast<int>(Num(tags, "ExifIFD:FocalLengthIn35mmFormat")));
    EXPECT_EQ(std::string(e.date_time), Text(tags, "ExifIFD:DateTimeOriginal"));

    // The flattened cells hold the same values.
    EXPECT_EQ(exifBuf[20], e.orientation);
    EXPECT_EQ(exifBuf[18], e.iptc_offset);
    EXPECT_EQ(exifBuf[19], e.iptc_len);
    // The model fills 64 bytes from cell 23 on, that is 16 int cells, as raw characters and not as
    // numbers.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(exifBuf + 23)).substr(0, 64), std::string(e.model));

    // The make the EXIF block writer recognises from the model is the camera's make.
    int n[9];
    char make[64];
    get_exif_count(exifBuf, &n[0], &n[1], gpsBuf, &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], make);
    // An empty make means the model was not recognised. That is allowed, so only a make that was
    // given is compared.
    if (make[0]) {
      EXPECT_EQ(std::string(make), Text(tags, "IFD0:Make"));
    }

    // GPS position.
    EXPECT_EQ(e.lat_ref, Text(tags, "GPS:GPSLatitudeRef").c_str()[0]);
    if (tags.count("GPS:GPSLatitude")) {
      ++checkedGps;
      ExpectClose(Degrees(e.lat_val), Num(tags, "GPS:GPSLatitude"), "latitude");
      ExpectClose(Degrees(e.long_val), Num(tags, "GPS:GPSLongitude"), "longitude");
      EXPECT_EQ(std::string(1, e.long_ref), Text(tags, "GPS:GPSLongitudeRef"));
      EXPECT_EQ(std::string(e.gps_datestamp), Text(tags, "GPS:GPSDateStamp"));
    }

    // The IPTC block at the place found is the block exiftool digests.
    if (f.iptcFound) {
      // Both checks are fatal because what follows depends on them: the digest has to exist to be
      // compared, and the length sizes the buffer that read_iptc fills.
      ASSERT_TRUE(tags.count("File:CurrentIPTCDigest"));
      ++checkedIptc;
      ASSERT_GT(e.iptc_len, 0);
      std::vector<unsigned char> block(e.iptc_len);
      EXPECT_EQ(read_iptc(path.c_str(), e.iptc_len, e.iptc_offset, block.data()), e.iptc_len);
      EXPECT_EQ(Md5(block, scratch.path), Text(tags, "File:CurrentIPTCDigest"));
    } else {
      EXPECT_EQ(e.iptc_len, 0);
    }

    // A TIFF structure's XMP packet is the one exiftool extracts.
    if (f.imageType == 0 && e.embeddedXmp_len > 0) {
      ++checkedXmp;
      const Bytes xmp = imageio_test::Capture("exiftool -b -XMP " + imageio_test::Quote(path));
      EXPECT_EQ(Slice(path, e.embeddedXmp_offset, e.embeddedXmp_len), xmp);
    } else if (f.imageType == 1) {
      EXPECT_EQ(e.embeddedXmp_len, 0);  // only settings packets count
      EXPECT_EQ(e.lens[0], 0);
    }

    // A thumbnail lies where exiftool finds it.
    if (tags.count("IFD1:ThumbnailLength") && Num(tags, "IFD1:ThumbnailLength") > 0) {
      EXPECT_EQ(e.thumb_offset, static_cast<int>(Num(tags, "IFD1:ThumbnailOffset")));
      EXPECT_EQ(e.thumb_datalen, static_cast<int>(Num(tags, "IFD1:ThumbnailLength")));
    }

    if (f.profile) {
      ++checkedProfiles;
      int code = 0;
      const std::string desc = Text(tags, "ICC_Profile:ProfileDescription");
      ASSERT_FALSE(desc.empty());
      const std::string ours = OurProfileName(path, f.imageType, &code);
      EXPECT_EQ(ours, ExpectedProfileName(desc));
      // Each of the three recognised colour spaces has its own code; any other description gives
      // 32.
      EXPECT_EQ(code, ours == "sRGB" ? 4 : ours == "Adobe RGB" ? 9 : ours == "ProPhoto RGB" ? 12 : 32);
    }
  }
  // The minimums for IPTC and profiles equal the number of rows in kRealFiles that set those
  // flags, five and three. Adding or removing such a row means adjusting them.
  EXPECT_GE(checkedGps, 1);
  EXPECT_GE(checkedIptc, 5);
  EXPECT_GE(checkedProfiles, 3);
  EXPECT_GE(checkedXmp, 1);
}

// ---- Built files --------------------------------------------------------------------------

struct Scratch {
  rgbe_test::Scratch dir;
  int n = 0;
  std::string Write(const Bytes &bytes, const std::string &ext = ".tif") {
    const std::string p = dir.path + "/f" + std::to_string(n++) + ext;
    imageio_test::WriteBytes(p, bytes);
    return p;
  }
};

// Returns the struct even when the result is not the expected one, because a fatal assertion
// cannot be used in a function that returns a value. Tests of failures rely on this to look at
// what a failed read leaves behind.
ExifInfo2 Read(const std::string &path, int imageType, int expect = 1) {
  ExifInfo2 e;
  EXPECT_EQ(getExifData(path.c_str(), imageType, &e), expect) << path;
  return e;
}

TEST(ExifReaderTiff, ThreeDirectoriesAtMostAndThumbnailsOutsideIfd0) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    Scratch s;
    Tiff t(little);
    // Dir() adds a directory to the main chain, so these four follow one another. Tests that need
    // an Exif or GPS directory call Dir(false) and attach it with Sub.
    const int d0 = t.Dir(), d1 = t.Dir(), d2 = t.Dir(), d3 = t.Dir();
    t.InlineBytes(d0, 272, 2, 4, "X10");  // "X10" and its zero, inline
    t.Inline(d0, 274, 3, 1, 6);
    t.Inline(d0, 513, 4, 1, 8);  // a thumbnail in IFD0 is not one
    t.Inline(d0, 514, 4, 1, 4);
    t.Inline(d1, 513, 4, 1, 10);
    t.Inline(d1, 514, 4, 1, 6);
    // A later directory overwrites the orientation of an earlier one: 6 from the first becomes 3
    // here. If the fourth were read as well, the result would be 8 and the model "Fourth".
    t.Inline(d2, 274, 3, 1, 3);
    t.Inline(d3, 274, 3, 1, 8);  // the fourth directory is not read
    t.Text(d3, 272, "Fourth");
    const ExifInfo2 e = Read(s.Write(t.Build()), 0);
    EXPECT_STREQ(e.model, "X10 ");
    EXPECT_EQ(e.orientation, 3);
    // 10 and 6 come from the second directory; the first one's 8 and 4 must leave no trace.
    EXPECT_EQ(e.thumb_offset, 10);
    EXPECT_EQ(e.thumb_datalen, 6);
  }
}

TEST(ExifReaderTiff, InlineModelsArePaddedToFourCharacters) {
  struct Case {
    const char *bytes;
    uint32_t count;
    // With counts 3 and 4 the zeros in the four-byte field turn into spaces, while count 2 gives
    // the bare letter. Count 5 no longer fits in the field, so "ABCD" is taken as an offset, which
    // lies far outside this small file, and the model stays empty.
    const char *model;
  } cases[] = {{"X10", 4, "X10 "}, {"AB\0\0", 3, "AB  "}, {"Q\0\0\0", 2, "Q"}, {"ABCD", 5, ""}};
  for (const Case &c : cases) {
    Scratch s;
    Tiff t;
    t.InlineBytes(t.Dir(), 272, 2, c.count, c.bytes);
    const ExifInfo2 e = Read(s.Write(t.Build()), 0);
    EXPECT_STREQ(e.model, c.model) << c.count;
  }
}

TEST(ExifReaderTiff, ExifFallbacksAndTheirOrder) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    Scratch s;
    Tiff t(little);
    // The Exif directory is outside the main chain and is reached only through entry 34665 of the
    // first directory.
    const int d0 = t.Dir(), ex = t.Dir(false);
    t.Text(d0, 272, "Camera Model With A Long Name");
    t.Sub(d0, 34665, ex);
    // The value is a power of two: exposure = 2^-8 = 1/256 s. The aperture below works alike with
    // the root of two: 2^(5/2) = 5.657.
    t.Rational(ex, 37377, 8, 1);   // ShutterSpeedValue 8: 1/256 s
    t.Rational(ex, 37378, 5, 1);   // ApertureValue 5: f/5.66
    t.Rational(ex, 37386, 355, 10);
    t.Inline(ex, 41488, 3, 1, 3);
    t.Rational(ex, 41493, 200, 1);  // ExposureIndex 200
    t.Inline(ex, 41989, 3, 1, 52);
    t.Text(ex, 36867, "2024:06:01 12:34:56");
    const ExifInfo2 e = Read(s.Write(t.Build()), 0);
    EXPECT_STREQ(e.model, "Camera Model With A Long Name");
    EXPECT_FLOAT_EQ(e.exposure, 1.0f / 256);
    EXPECT_NEAR(e.aperture, 5.657, 1e-3);
    EXPECT_EQ(e.iso, 200);
    EXPECT_FLOAT_EQ(e.focalLength, 35.5f);
    EXPECT_EQ(e.fpUnit, 3);
    EXPECT_EQ(e.focal35, 52);
    EXPECT_STREQ(e.date_time, "2024:06:01 12:34:56");
  }
  // Entries that come first win over the fallbacks.
  Scratch s;
  // Here the direct entries have lower tag numbers than the fallbacks and are read first. A
  // fallback may fill only a field that is still empty; otherwise the results would be 1/256 s,
  // f/5.66 and ISO 200.
  Tiff t;
  const int d0 = t.Dir(), ex = t.Dir(false);
  t.Sub(d0, 34665, ex);
  t.Rational(ex, 33434, 1, 60);
  t.Rational(ex, 33437, 28, 10);
  t.Inline(ex, 34855, 3, 1, 100);
  t.Rational(ex, 37377, 8, 1);
  t.Rational(ex, 37378, 5, 1);
  t.Rational(ex, 41493, 200, 1);
  const ExifInfo2 e = Read(s.Write(t.Build()), 0);
  EXPECT_FLOAT_EQ(e.exposure, 1.0f / 60);
  EXPECT_FLOAT_EQ(e.aperture, 2.8f);
  EXPECT_EQ(e.iso, 100);
}

TEST(ExifReaderTiff, GpsCountsAreHonouredAndCut) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    Scratch s;
    Tiff t(little);
    const int d0 = t.Dir(), gps = t.Dir(false);
    t.Sub(d0, 34853, gps);
    // The literal supplies four bytes, the letter and three zeros with its own terminator, to fill
    // the entry's value field.
    t.InlineBytes(gps, 1, 2, 2, "S\0\0");
    // Four rationals stated: only three are read.
    t.Data(gps, 2, 5, 4, t.Rationals({{33, 1}, {51, 1}, {5400, 100}, {77, 1}}));
    t.InlineBytes(gps, 3, 2, 2, "E\0\0");
    t.Data(gps, 4, 5, 3, t.Rationals({{151, 1}, {12, 1}, {0, 1}}));
    // The altitude reference is a byte with the numeric value 1, unlike the latitude and longitude
    // references, which are letters.
    t.InlineBytes(gps, 5, 1, 1, "\1\0\0");
    t.Data(gps, 6, 5, 1, t.Rationals({{125, 10}}));
    t.Data(gps, 7, 5, 3, t.Rationals({{0, 1}, {5, 1}, {9, 1}}));
    t.Text(gps, 29, "2024:06:01");
    const ExifInfo2 e = Read(s.Write(t.Build()), 0);
    EXPECT_EQ(e.lat_ref, 'S');
    EXPECT_EQ(e.long_ref, 'E');
    EXPECT_EQ(e.alt_ref, 1);
    // Rationals are kept as the pairs in the file and are not reduced: 5400/100 stays 5400 and
    // 100. The fourth latitude pair, 77/1, must not spill into the neighbouring fields.
    const int32_t lat[6] = {33, 1, 51, 1, 5400, 100}, alt[2] = {125, 10}, time[6] = {0, 1, 5, 1, 9, 1};
    EXPECT_EQ(std::memcmp(e.lat_val, lat, sizeof lat), 0);
    EXPECT_EQ(std::memcmp(e.alt_val, alt, sizeof alt), 0);
    EXPECT_EQ(std::memcmp(e.gps_timestamp, time, sizeof time), 0);
    EXPECT_EQ(e.long_val[0], 151);
    EXPECT_STREQ(e.gps_datestamp, "2024:06:01");
  }
  // A date stamp of count 5 is ignored.
  Scratch s;
  Tiff t;
  const int d0 = t.Dir(), gps = t.Dir(false);
  t.Sub(d0, 34853, gps);
  // A complete date with its terminating zero has count 11. The entry is otherwise well placed, so
  // only its count can be the reason for ignoring it.
  t.Data(gps, 29, 2, 5, reader_test::Str("2024:"));
  EXPECT_EQ(Read(s.Write(t.Build()), 0).gps_datestamp[0], 0);
}

// IPTC blocks, XMP packets and Photoshop resources of a TIFF structure: a location is kept only
// inside the file, whatever count a crafted file states.
TEST(ExifReaderTiff, LocationsLieInsideTheFile) {
  struct Case {
    const char *what;
    uint16_t tag, type;
    uint32_t count;
    int dataLen;  // bytes placed at the entry's offset
    // A LONG count is in units of four bytes, so 10 means 40. The large counts aim at 32-bit
    // arithmetic: 4 * 0x40000001 wraps to 4 and would look harmless, and 4 * 0x20000010 is
    // 0x80000040, negative as an int. An IPTC block that does not fit is dropped whole, whereas an
    // XMP packet is shortened.
    int iptcLen;  // expected; -1: the XMP length is expected cut to the file
  } cases[] = {
      {"IPTC LONG count 10", 33723, 4, 10, 40, 40},
      {"IPTC UNDEFINED count 40", 33723, 7, 40, 40, 40},
      {"IPTC LONG count beyond the file", 33723, 4, 11, 40, 0},
      {"IPTC LONG count whose four-fold wraps to 4", 33723, 4, 0x40000001u, 40, 0},
      {"IPTC LONG count whose four-fold is negative as int", 33723, 4, 0x20000010u, 40, 0},
      {"IPTC UNDEFINED count above INT_MAX", 33723, 7, 0xFFFFFFF0u, 40, 0},
      {"XMP count within the file", 700, 1, 40, 40, 40},
      {"XMP count beyond the file", 700, 1, 0x7FFFFFF0u, 40, -1},
      {"XMP count one beyond the file", 700, 1, 41, 40, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    Tiff t;
    Bytes data(c.dataLen, 0x1C);
    t.Data(t.Dir(), c.tag, c.type, c.count, data);
    const std::string path = s.Write(t.Build());
    const int size = static_cast<int>(imageio_test::ReadBytes(path).size());
    const ExifInfo2 e = Read(path, 0);
    if (c.tag == 700) {
      ASSERT_GT(e.embeddedXmp_offset, 0);
      // A packet that is too long is cut to one byte before the end of the file. With 40 bytes
      // left after the offset, a stated 41 becomes 39, while a stated 40 is kept in full.
      EXPECT_EQ(e.embeddedXmp_len, c.iptcLen >= 0 ? c.iptcLen : size - e.embeddedXmp_offset - 1);
      // Added in 64 bits so that a huge length could not wrap round and pass the check.
      EXPECT_LE(static_cast<int64_t>(e.embeddedXmp_offset) + e.embeddedXmp_len, size);
    } else {
      EXPECT_EQ(e.iptc_len, c.iptcLen);
      if (c.iptcLen > 0) {
        EXPECT_EQ(Slice(path, e.iptc_offset, e.iptc_len), data);
      } else {
        EXPECT_EQ(e.iptc_offset, 0);
      }
    }
  }
}

// Photoshop image resources in a TIFF file: found however large the stated block, with the
// IPTC record's own size checked against the file.
TEST(ExifReaderTiff, PhotoshopBlockIsCutToTheFile) {
  // Two IPTC records, each with the marker 0x1C, record and dataset numbers, a two-byte length and
  // the value: 7 + 8 = 15 bytes. The size is odd, so the resource is padded, but the reported
  // length must remain 15.
  const Bytes iptc = {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 25, 0, 3, 'a', 'b', 'c'};
  // Another resource comes first, so the reader has to step over it to reach the IPTC one.
  Bytes resources = reader_test::PhotoshopResource(1005, Bytes(16, 1));
  Tiff::Append(resources, reader_test::PhotoshopResource(1028, iptc));
  struct Case {
    uint32_t count;
    // The first resource takes 12 + 16 = 28 bytes. A stated count of 20 ends inside it, so the
    // IPTC resource behind it must not be found, though it is there in the file.
    bool found;
  } cases[] = {{static_cast<uint32_t>(resources.size()), true}, {0xFFFFFFF0u, true}, {0x7FFFFFFFu, true}, {20, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    Scratch s;
    Tiff t;
    t.Data(t.Dir(), 34377, 7, c.count, resources);
    const std::string path = s.Write(t.Build());
    const ExifInfo2 e = Read(path, 0);
    if (!c.found) {
      EXPECT_EQ(e.iptc_len, 0);
      continue;
    }
    ASSERT_EQ(e.iptc_len, static_cast<int>(iptc.size()));
    EXPECT_EQ(Slice(path, e.iptc_offset, e.iptc_len), iptc);
    // A JPEG or PSD file's structure does not take this tag.
    EXPECT_EQ(Read(path, 2, -2).iptc_len, 0);
  }
  // An IPTC resource whose size runs past the end of the file is not recorded.
  Bytes bad = reader_test::PhotoshopResource(1028, iptc);
  // The stated size grows from 15 to 127 bytes, far more than the file has left.
  bad[11] = 0x7F;  // its size's low byte
  Scratch s;
  Tiff t;
  t.Data(t.Dir(), 34377, 7, static_cast<uint32_t>(bad.size()), bad);
  EXPECT_EQ(Read(s.Write(t.Build()), 0).iptc_len, 0);
}

TEST(ExifReaderTiff, HeaderFailures) {
  Scratch s;
  Tiff t;
  t.Inline(t.Dir(), 274, 3, 1, 6);
  Bytes good = t.Build();
  // Each broken copy differs from the good file only in its header, and the good file is read last
  // to show that nothing else caused the failures. The codes differ by stage: -1 cannot be opened,
  // -2 unknown byte order, -3 wrong magic number.
  Bytes order = good, magic = good;
  order[0] = order[1] = 'X';
  magic[2] = 43;
  Read(s.Write(order), 0, -2);
  Read(s.Write(magic), 0, -3);
  Read(s.dir.path + "/missing.tif", 0, -1);
  EXPECT_EQ(Read(s.Write(good), 0).orientation, 6);
}

// ---- JPEG files ---------------------------------------------------------------------------

Bytes SmallExif() {
  Tiff t;
  const int d0 = t.Dir(), ex = t.Dir(false);
  t.Text(d0, 272, "NIKON D70");
  t.Sub(d0, 34665, ex);
  t.Rational(ex, 33434, 1, 250);
  return t.Build();
}

// Builds a packet that holds the method's default parameters and a lens name. Tests pass the
// located packet to extract_xmp and expect this method number back.
std::string SettingsPacket(int method, const char *lens) {
  const xmp_test::Params p = xmp_test::Defaults(method);
  return xmp_test::Packet(1, method, p, lens);
}

TEST(ExifReaderJpeg, SettingsPacketAndLensBehindTheExifSegment) {
  struct Case {
    int method;  // 0: a packet without settings
    // Whether the packet's place is handed on as settings. The lens name is expected in every
    // case, also when the packet is not recorded.
    bool recorded;
  } cases[] = {{1, true},  {2, true},   {3, true},   {4, false}, {10, true},
               {11, true}, {12, false} /* its packet names no method */,
               {13, false}, {14, false}, {15, true}, {0, false}};
  // Contains <, > and &, which must be escaped in XML. The name has to come back unescaped,
  // exactly as written here.
  const char *lens = "EF 24-70mm f/2.8L <II> & co";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.method);
    Scratch s;
    const std::string packet = c.method ? SettingsPacket(c.method, lens)
                                        : std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:Description ") +
                                              "xmlns:aux='http://ns.adobe.com/exif/1.0/aux/'><aux:Lens>" +
                                              "EF 24-70mm f/2.8L &lt;II&gt; &amp; co</aux:Lens></x:xmpmeta>";
    const Bytes exif = reader_test::ExifSegment(SmallExif());
    // The last segment is filler behind the packet. The recorded length reaches 31 bytes past the
    // packet's end, and those bytes have to exist in the file.
    const Bytes file = reader_test::Jpeg({Bytes{0xFF, 0xE0, 0, 4, 'J', 'F'}, exif, reader_test::XmpSegment(packet),
                                          reader_test::Segment(0xE2, Bytes(64, 0))});
    const std::string path = s.Write(file, ".jpg");
    int exifBuf[60] = {}, gpsBuf[24] = {};
    get_exif_data(path.c_str(), 1, exifBuf, gpsBuf);
    // 2 bytes of start marker and 6 of the APP0 segment come before the Exif segment, which makes
    // 8.
    const int segment = 8 + static_cast<int>(exif.size());  // where the XMP segment starts
    // Skips the segment's marker and length field (4 bytes) and its 29-byte XMP identifier, so the
    // offset points at the packet itself.
    EXPECT_EQ(exifBuf[21], c.recorded ? segment + 4 + 29 : 0);
    // This is the segment's stated length, which also counts its own 2 bytes and the 29 of the
    // identifier. Measured from the packet's start it therefore runs 31 bytes too far, which
    // extract_xmp has to cope with.
    EXPECT_EQ(exifBuf[22], c.recorded ? static_cast<int>(packet.size()) + 31 : 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(exifBuf + 44)), lens);
    EXPECT_EQ(exifBuf[0], 100);  // the Exif segment was read too
    // Cell 1 holds 100 divided by the exposure time, 100 * 250 = 25000 here. One unit of slack
    // allows for float rounding.
    EXPECT_NEAR(exifBuf[1], 25000, 1);  // 100 / (100 / (1 / 250.f))
    if (c.recorded) {
      std::vector<unsigned char> buf(exifBuf[22] + 1);
      EXPECT_EQ(extract_xmp(path.c_str(), exifBuf[22], exifBuf[21], buf.data()), c.method);
    }
  }
}

TEST(ExifReaderJpeg, FirstApp1NotExifYieldsNothing) {
  Scratch s;
  // The same two kinds of segment as in the test above, but in reverse order. Only the first APP1
  // decides, so the valid Exif segment behind the packet is not used.
  const std::string path = s.Write(
      reader_test::Jpeg({reader_test::XmpSegment(SettingsPacket(1, "Lens")), reader_test::ExifSegment(SmallExif())}),
      ".jpg");
  int exifBuf[60] = {}, gpsBuf[24] = {};
  EXPECT_EQ(get_exif_data(path.c_str(), 1, exifBuf, gpsBuf), 0);
  for (int c : exifBuf) EXPECT_EQ(c, 0);
  Read(path, 1, -2);
}

// A settings packet whose segment states more bytes than the file holds: the length handed on
// stops at the end of the file, and the packet still reads.
TEST(ExifReaderJpeg, XmpLengthIsCutAtTheEndOfTheFile) {
  Scratch s;
  const std::string packet = SettingsPacket(2, "Lens");
  Bytes xmp = reader_test::XmpSegment(packet);
  // The length field does not count the 2 marker bytes, hence the subtraction. The 500 extra bytes
  // do not exist in the file.
  const int stated = static_cast<int>(xmp.size()) - 2 + 500;
  xmp[2] = static_cast<uint8_t>(stated >> 8), xmp[3] = static_cast<uint8_t>(stated);
  // Put together by hand so that the XMP segment is the very end of the file, with nothing behind
  // it to supply the missing bytes.
  Bytes file = {0xFF, 0xD8};
  Tiff::Append(file, reader_test::ExifSegment(SmallExif()));
  Tiff::Append(file, xmp);
  const std::string path = s.Write(file, ".jpg");
  // Unlike the failures that come before any Exif data is read, -10 leaves the struct filled, so
  // the offset, length and lens can still be checked.
  const ExifInfo2 e = Read(path, 1, -10);  // the walk for a Photoshop segment runs off the end
  EXPECT_EQ(e.embeddedXmp_offset + e.embeddedXmp_len, static_cast<int>(file.size()) - 1);
  std::vector<unsigned char> buf(e.embeddedXmp_len + 1);
  EXPECT_EQ(extract_xmp(path.c_str(), e.embeddedXmp_len, e.embeddedXmp_offset, buf.data()), 2);
  EXPECT_STREQ(e.lens, "Lens");
}

TEST(ExifReaderJpeg, IptcOfThePhotoshopSegment) {
  const Bytes iptc = {0x1C, 2, 0, 0, 2, 0, 4, 0x1C, 2, 25, 0, 2, 'h', 'i'};
  // The explicit length of 14 keeps the zero after the name, which belongs to the segment's
  // identifier. Without it the string would end before that zero.
  Bytes app13 = reader_test::Str(std::string("Photoshop 3.0\0", 14));
  Tiff::Append(app13, reader_test::PhotoshopResource(1028, iptc));
  Scratch s;
  // The Photoshop segment may come before or after the Exif one.
  for (bool before : {true, false}) {
    const Bytes seg13 = reader_test::Segment(0xED, app13), exif = reader_test::ExifSegment(SmallExif());
    const std::string path = s.Write(reader_test::Jpeg(before ? std::vector<Bytes>{seg13, exif}
                                                              : std::vector<Bytes>{exif, seg13}),
                                     ".jpg");
    const ExifInfo2 e = Read(path, 1);
    // The offset counts from the start of the file and not from the segment, so the two orders
    // give different offsets but the same bytes.
    EXPECT_EQ(Slice(path, e.iptc_offset, e.iptc_len), iptc) << before;
  }
}

TEST(ExifReaderJpeg, Failures) {
  const Bytes exif = reader_test::ExifSegment(SmallExif());
  struct Case {
    const char *what;
    Bytes file;
    // -1 stands for a broken or unreadable structure before the Exif data, -2 for a sound file
    // whose first APP1 is absent or not Exif, and -10 for trouble after the Exif segment was read.
    // A segment length includes its own two bytes, so 0 and 1 are impossible values.
    int result;
  } cases[] = {
      {"not a JPEG", {0xFF, 0xD9, 0xFF, 0xE1}, -1},
      {"five padding bytes", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE1}, -1},
      {"segment length 1", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}, -1},
      {"APP1 length 0", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00}, -1},
      {"no APP1 before the scan", reader_test::Jpeg({reader_test::Segment(0xE0, {1, 2})}), -2},
      {"first APP1 not Exif", reader_test::Jpeg({reader_test::Segment(0xE1, reader_test::Str("Exim\0\0..."))}), -2},
      {"garbage where a segment is due", reader_test::Cat(reader_test::Cat({0xFF, 0xD8}, exif), {0x00, 0x11}), -10},
      {"empty file", {}, -1},
  };
  for (const Case &c : cases) {
    Scratch s;
    Read(s.Write(c.file, ".jpg"), 1, c.result);
    SCOPED_TRACE(c.what);
  }
}

// ---- PSD files ----------------------------------------------------------------------------

Bytes Psd(int channels, int mode, const Bytes &resources) {
  Bytes p = reader_test::Str("8BPS");
  Tiff::Append(p, {0, 1, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(channels), 0, 0, 0, 8, 0, 0, 0, 8, 0, 8, 0,
                   static_cast<uint8_t>(mode), 0, 0, 0, 0});
  const uint32_t n = static_cast<uint32_t>(resources.size());
  Tiff::Append(p, {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n)});
  Tiff::Append(p, resources);
  return p;
}

TEST(ExifReaderPsd, ExifResourceAndFailures) {
  // The 15 data bytes are followed by one padding byte that the stated size does not include. A
  // reader that forgets it looks one byte too early for the Exif resource that follows.
  Bytes resources = reader_test::PhotoshopResource(1005, Bytes(15, 7));  // odd size, padded
  Tiff::Append(resources, reader_test::PhotoshopResource(1058, SmallExif()));
  Scratch s;
  const ExifInfo2 e = Read(s.Write(Psd(3, 3, resources), ".psd"), 2);
  EXPECT_STREQ(e.model, "NIKON D70");
  EXPECT_FLOAT_EQ(e.exposure, 1.0f / 250);

  ExifInfo2 cleared;
  init_exifInfo(&cleared);
  // Only three channels in mode 3 (RGB) are accepted; changing either gives -3. A wrong signature
  // gives -2. The code -1 covers both a file too short for the signature and one without an Exif
  // resource.
  for (const auto &c : std::vector<std::pair<Bytes, int>>{{Psd(1, 1, resources), -3},
                                                          {Psd(3, 1, resources), -3},
                                                          {Psd(3, 3, reader_test::PhotoshopResource(1005, {1})), -1},
                                                          {reader_test::Str("8BPX"), -2},
                                                          {reader_test::Str("8B"), -1}}) {
    const ExifInfo2 bad = Read(s.Write(c.first, ".psd"), 2, c.second);
    EXPECT_EQ(std::memcmp(&bad, &cleared, sizeof bad), 0);
  }
}

// ---- Smaller pieces -----------------------------------------------------------------------

TEST(ExifReaderPieces, CameraDescriptionText) {
  struct Case {
    const char *text;
    // The last number read, which is the blue value when there is one. In the fourth case it is
    // the green 120 while the fields stay 0, so a positive result does not prove that the struct
    // was filled.
    int result;
    // The numerator is the run of digits directly before the slash: "1/250s" gives 1/250 and
    // "1.5/30 s" gives 5/30.
    float exposure;
    int iso, camera;
  } cases[] = {
      {"a, b, c, d, e, f, g, 1/250s, R100, G120, B140", 140, 1.0f / 250, 3200, 2},
      {"a, b, c, d, e, f, g, 1.5/30 s, R60, G61, B62", 62, 5.0f / 30, 800, 2},
      {"a, b, c, d, e, f, g, 1/1234567s, R100, G120, B140", 0, 0, 0, 0},  // a run above 6 ends it
      {"a, b, c, d, e, f, g, 1/250s, R100, G120", 120, 0, 0, 0},         // no blue value
      {"no separators", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Scratch s;
    const std::string path = s.Write(reader_test::Str(c.text), ".txt");
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ExifInfo2 e;
    init_exifInfo(&e);
    // The length excludes a terminating zero, since the file holds the bare text. Reading starts
    // at the current position, which is why the file is rewound before the second call.
    EXPECT_EQ(parse_image_description(f, static_cast<int>(std::strlen(c.text)), &e), c.result);
    EXPECT_FLOAT_EQ(e.exposure, c.exposure);
    EXPECT_EQ(e.iso, c.iso);
    EXPECT_EQ(e.camera, c.camera);
    // More bytes than the file holds cannot be read.
    std::rewind(f);
    EXPECT_EQ(parse_image_description(f, static_cast<int>(std::strlen(c.text)) + 1, &e), -1);
    std::fclose(f);
  }
}

TEST(ExifReaderPieces, TimeFromDateTime) {
  std::tm tm{};
  // 1 January 2024, 00:01:10 local time; tm_year counts from 1900 and tm_mon from 0. With tm_isdst
  // at -1, mktime works out daylight saving itself.
  tm.tm_year = 124, tm.tm_mon = 0, tm.tm_mday = 1, tm.tm_hour = 0, tm.tm_min = 1, tm.tm_sec = 10;
  tm.tm_isdst = -1;
  const time_t ref = std::mktime(&tm);
  float seconds = 0;
  EXPECT_EQ(time_from_datetime("2024:01:01 00:00:10", ref, &seconds), 1);
  // The result is the reference minus the text's time: 00:01:10 - 00:00:10 = 60 seconds.
  EXPECT_FLOAT_EQ(seconds, 60.0f);
  EXPECT_EQ(time_from_datetime("2024:01:01 00:00", ref, &seconds), -1);
  // The year is the smallest int, so subtracting 1900 from it would overflow. It has to be
  // rejected before that calculation.
  EXPECT_EQ(time_from_datetime("-2147483648:1:1 0:0:0", ref, &seconds), -1);
}

TEST(ExifReaderPieces, NumbersInBothOrders) {
  Scratch s;
  const std::string path = s.Write({0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78}, ".bin");
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // 0x4949 ("II") selects little-endian and 0x4D4D ("MM") big-endian. Each call moves the file on,
  // so these three read bytes 0-1, 2-3 and 4-7.
  EXPECT_EQ(fgetmi2(f, 0x4949), 0x3412);
  EXPECT_EQ(fgetmi2(f, 0x4D4D), 0x5678);
  EXPECT_EQ(fgetmi4(f, 0x4949), 0x78563412);
  std::rewind(f);
  EXPECT_EQ(fgetm2(f), 0x1234);
  // Skips bytes 2 and 3 so that the four-byte read starts at the second copy of the pattern. These
  // two functions take no byte order and read big-endian.
  fgetm2(f);
  EXPECT_EQ(fgetm4(f), 0x12345678);
  std::fclose(f);
}

}  // namespace
