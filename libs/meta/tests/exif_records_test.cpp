// The flattened records and the EXIF block: the reader's record flattened into cells, the block
// measured and written byte for byte, and read back by exiftool.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "exif_test_util.h"
#include "testdata.h"
#include "vantelo-meta.h"

namespace {

using exif_test::Directory;
using exif_test::Entry;
using exif_test::Find;
using exif_test::Le32;
using exif_test::Records;

struct Measure {
  int exifCount = 0, exifDataLen = 0, gpsCount = 0, gpsDataLen = 0, modelLen = 0, makeLen = 0, datetimeLen = 0,
      gpsDateLen = 0, lensLen = 0, result = 0;
  char make[64];
};

Measure Count(const Records &r) {
  Measure m;
  std::memset(m.make, 'x', sizeof m.make);
  m.result = get_exif_count(r.exif, &m.exifCount, &m.exifDataLen, r.gps, &m.gpsCount, &m.gpsDataLen, &m.modelLen,
                            &m.makeLen, &m.datetimeLen, &m.gpsDateLen, &m.lensLen, m.make);
  return m;
}

// The block as a caller builds it: measure, allocate, write. Empty when nothing is written.
std::vector<uint8_t> Block(const Records &r, int orientation = 1) {
  const Measure m = Count(r);
  std::vector<uint8_t> b(4096, 0xEE);
  const int n = write_exif_buf(m.exifCount, m.exifDataLen, m.gpsCount, m.gpsDataLen, m.modelLen, m.makeLen,
                               m.datetimeLen, m.gpsDateLen, orientation, r.exif, r.gps, m.make, b.data());
  if (n < 0) return {};
  EXPECT_EQ(b[n], 0xEE) << "written past the returned length";
  b.resize(static_cast<size_t>(n));
  return b;
}

TEST(ExifBlockTest, TwelveCharacterCanonModelGivesThe69ByteBlock) {
  Records r;
  r.Model("Canon EOS 5D");
  const std::vector<uint8_t> b = Block(r);
  const std::vector<uint8_t> expected = {
      0x49, 0x49, 0x2A, 0, 8, 0, 0, 0,                       // header
      3, 0,                                                  // three entries
      0x0F, 0x01, 2, 0, 6, 0, 0, 0, 50, 0, 0, 0,             // Make, ASCII 6 at 50
      0x10, 0x01, 2, 0, 13, 0, 0, 0, 56, 0, 0, 0,            // Model, ASCII 13 at 56
      0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,              // Orientation 1
      0, 0, 0, 0,                                            // no next directory
      'C', 'a', 'n', 'o', 'n', 0,                            //
      'C', 'a', 'n', 'o', 'n', ' ', 'E', 'O', 'S', ' ', '5', 'D', 0};
  EXPECT_EQ(b, expected);
}

TEST(ExifBlockTest, MakeIsRecognisedFromTheModel) {
  struct Case {
    const char *model, *make;
  } cases[] = {
      {"X10 ", "FUJIFILM"},     {"X10", ""},         {"NIKON D70", "NIKON CORPORATION"},
      {"DSLR-A900", "SONY"},    {"SONY", "SONY"},    {"SON", ""},
      {"E-M1", "OLYMPUS"},      {"E-M", "OLYMPUS"},  {"E-", ""},  {"OLYMPUS E-M1", "OLYMPUS"},
      {"FinePix S5Pro", "FUJIFILM"}, {"DMC-LX3", "Panasonic"}, {"PENTAX K-5", "PENTAX"},
      {"Canon", "Canon"},       {"Cano", ""},        {"EOS 5D", ""},
  };
  for (const Case &c : cases) {
    Records r;
    r.Model(c.model);
    const Measure m = Count(r);
    EXPECT_STREQ(m.make, c.make) << c.model;
    EXPECT_EQ(m.makeLen, c.make[0] ? static_cast<int>(std::strlen(c.make)) + 1 : 0) << c.model;
    EXPECT_EQ(m.modelLen, static_cast<int>(std::strlen(c.model)) + 1) << c.model;
    for (int k = static_cast<int>(std::strlen(m.make)); k < 64; ++k) ASSERT_EQ(m.make[k], 0) << c.model;
  }
}

TEST(ExifBlockTest, TextLengthsAtTheirLimits) {
  Records r;
  std::memset(r.exif + 23, 'M', 64);  // a model filling all 64 bytes is cut to 63
  std::memset(r.exif + 39, '1', 20);  // a date filling all 20 bytes gets its zero
  std::memset(r.exif + 44, 'L', 64);
  const Measure m = Count(r);
  EXPECT_EQ(m.modelLen, 63);
  EXPECT_EQ(m.lensLen, 63);
  EXPECT_EQ(m.datetimeLen, 21);
  const std::vector<uint8_t> b = Block(r);
  ASSERT_FALSE(b.empty());
  const std::vector<Entry> exif = Directory(b, Find(Directory(b, 8), 34665)->value);
  const Entry *date = Find(exif, 36867);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->count, 21u);
  EXPECT_EQ(b[date->value + 19], '1');
  EXPECT_EQ(b[date->value + 20], 0);
}

TEST(ExifBlockTest, OnlyAnOrientationWritesNothing) {
  Records r;
  std::vector<uint8_t> out(64, 0xEE);
  char make[64] = {};
  EXPECT_EQ(write_exif_buf(0, 0, 0, 0, 0, 0, 0, 0, 6, r.exif, r.gps, make, out.data()), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
  // An exposure without denominator is no exposure.
  r.exif[0] = 100;
  EXPECT_EQ(Count(r).exifCount, 0);
  EXPECT_TRUE(Block(r).empty());
}

TEST(ExifBlockTest, CountsThatDoNotDescribeTheRecordsAreRefused) {
  Records r;
  r.Model("Canon EOS 5D");
  r.exif[5] = 400;
  const Measure m = Count(r);
  std::vector<uint8_t> out(256, 0xEE);
  // An Exif count one short would make the block longer than the caller sized it.
  EXPECT_EQ(write_exif_buf(m.exifCount - 1, m.exifDataLen, m.gpsCount, m.gpsDataLen, m.modelLen, m.makeLen,
                           m.datetimeLen, m.gpsDateLen, 1, r.exif, r.gps, m.make, out.data()),
            -1);
  EXPECT_EQ(write_exif_buf(m.exifCount, m.exifDataLen, m.gpsCount, m.gpsDataLen, m.modelLen - 1, m.makeLen,
                           m.datetimeLen, m.gpsDateLen, 1, r.exif, r.gps, m.make, out.data()),
            -1);
  EXPECT_EQ(out, std::vector<uint8_t>(256, 0xEE));
  EXPECT_EQ(write_exif_buf(0, 0, 0, 0, 0, 0, 0, 0, 1, nullptr, r.gps, m.make, out.data()), -1);
}

TEST(ExifBlockTest, OrientationOutsideOneToEightIsWrittenAsOne) {
  Records r;
  r.Model("Canon EOS 5D");
  for (int o : {0, 9, -3, 6, 8}) {
    const std::vector<uint8_t> b = Block(r, o);
    const std::vector<Entry> ifd0 = Directory(b, 8);
    const Entry *e = Find(ifd0, 274);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, static_cast<uint32_t>(o >= 1 && o <= 8 ? o : 1)) << o;
  }
}

// Zero numerators are real GPS values: hour 00, sea level and a latitude under one degree are
// all kept, while the cleared record writes no GPS directory at all.
TEST(ExifBlockTest, GpsValuesWithZeroNumeratorsAreKept) {
  Records r;
  r.Model("Canon EOS 5D");
  EXPECT_EQ(Count(r).gpsCount, 0);
  r.EquatorGps();
  const Measure m = Count(r);
  // version, two references, latitude, longitude, altitude, time, date
  EXPECT_EQ(m.gpsCount, 8);
  EXPECT_EQ(m.gpsDataLen, 24 + 24 + 8 + 24 + 11);
  EXPECT_EQ(m.gpsDateLen, 11);
  const std::vector<uint8_t> b = Block(r);
  const std::vector<Entry> ifd0 = Directory(b, 8);
  const Entry *gpsIfd = Find(ifd0, 34853);
  ASSERT_NE(gpsIfd, nullptr);
  const std::vector<Entry> gps = Directory(b, gpsIfd->value);
  std::vector<uint32_t> tags;
  for (const Entry &e : gps) tags.push_back(e.tag);
  EXPECT_EQ(tags, (std::vector<uint32_t>{0, 1, 2, 3, 4, 6, 7, 29}));
  EXPECT_EQ(Find(gps, 0)->value, 0x00000202u);  // version 2.2.0.0
  const Entry *lat = Find(gps, 2);
  EXPECT_EQ(lat->count, 3u);
  EXPECT_EQ(Le32(b, lat->value), 0u);
  EXPECT_EQ(Le32(b, lat->value + 4), 1u);
  EXPECT_EQ(Le32(b, lat->value + 16), 3600u);
  EXPECT_EQ(Find(gps, 29)->count, 11u);
  EXPECT_EQ(b.size(), Find(gps, 29)->value + 11u);

  // Below sea level the reference is written, as ASCII like the others.
  r.Refs('N', 'E', 1);
  const std::vector<uint8_t> below = Block(r);
  const std::vector<Entry> gps2 = Directory(below, Find(Directory(below, 8), 34853)->value);
  const Entry *altRef = Find(gps2, 5);
  ASSERT_NE(altRef, nullptr);
  EXPECT_EQ(altRef->type, 2u);
  EXPECT_EQ(altRef->count, 2u);
  EXPECT_EQ(altRef->value, 1u);
  // A value without a denominator stays out.
  r.gps[13] = 0;
  EXPECT_EQ(Count(r).gpsCount, 8);
}

TEST(ExifBlockTest, ExifToolReadsTheBlock) {
  if (!imageio_test::HaveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
  const Records r = exif_test::NikonPhoto();
  const std::vector<uint8_t> b = Block(r, 6);
  ASSERT_FALSE(b.empty());
  const std::string dir = vantelo_test::ScratchDir(), path = dir + "/block.exif";
  ASSERT_TRUE(imageio_test::WriteBytes(path, b));
  // Its directories are in tag order, so exiftool finds nothing to warn about.
  EXPECT_EQ(exif_test::ExifTool(path, "-validate")["ExifTool:Validate"], "0 0 0");
  auto tags = exif_test::ExifTool(path);
  exif_test::ExpectNikonPhotoTags(tags);
  imageio_test::Shell("rm -rf " + imageio_test::Quote(dir));
}

TEST(ExifRecordsTest, FloatValuesBecomeRationals) {
  struct Case {
    float v;
    int num, den;
  } cases[] = {
      {2.5f, 250, 100},
      {1.0f / 3.0f, 100, 299},  // truncated, from the float
      {0.5f, 100, 200},
      {1e-9f, 100, INT_MAX},    // 100 / v clamped to the int range
      {1e30f, INT_MAX, 100},
      {std::numeric_limits<float>::infinity(), INT_MAX, 100},
  };
  for (const Case &c : cases) {
    ExifInfo2 info{};
    info.exposure = c.v;
    info.focalLength = c.v;
    int exif[60] = {}, gps[24] = {};
    EXPECT_EQ(metadataBufFromExifInfo(&info, exif, gps), c.num) << c.v;
    EXPECT_EQ(exif[0], c.num) << c.v;
    EXPECT_EQ(exif[1], c.den) << c.v;
    EXPECT_EQ(exif[10], c.num) << c.v;
    EXPECT_EQ(exif[11], c.den) << c.v;
  }
  // Absent, negative and undefined values leave the cells as they were.
  for (float v : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
    ExifInfo2 info{};
    info.exposure = v;
    int exif[60] = {}, gps[24] = {};
    exif[0] = 7, exif[1] = 9;
    EXPECT_EQ(metadataBufFromExifInfo(&info, exif, gps), 7);
    EXPECT_EQ(exif[1], 9);
  }
}

TEST(ExifRecordsTest, RecordIsFlattenedIntoItsCells) {
  ExifInfo2 info{};
  info.camera = 2;
  info.iso = 800;
  info.focal35 = 50;
  info.fpxRes = 3000.0f;
  info.fpUnit = 2;
  info.thumb_offset = 1111, info.thumb_datalen = 2222;
  info.iptc_offset = 333, info.iptc_len = 44;
  info.orientation = 8;
  info.embeddedXmp_offset = 555, info.embeddedXmp_len = 66;
  std::strcpy(info.model, "Canon EOS 5D");
  std::strcpy(info.date_time, "2024:06:01 12:34:56");
  std::strcpy(info.lens, "EF24-70mm f/2.8L USM");
  info.lat_ref = 'S', info.long_ref = 'W', info.alt_ref = 1;
  const int lat[6] = {0, 1, 30, 1, 0, 1};
  std::memcpy(info.lat_val, lat, sizeof lat);
  info.alt_val[0] = 0, info.alt_val[1] = 1;
  info.gps_timestamp[1] = 1;
  std::strcpy(info.gps_datestamp, "2024:06:01");
  int exif[60], gps[24];
  std::memset(exif, 0x5A, sizeof exif);
  std::memset(gps, 0x5A, sizeof gps);
  metadataBufFromExifInfo(&info, exif, gps);
  EXPECT_EQ(exif[5], 800);
  EXPECT_EQ(exif[6], 2);
  EXPECT_EQ(exif[12], 50);
  EXPECT_EQ(exif[13], 300000);
  EXPECT_EQ(exif[14], 100);
  EXPECT_EQ(exif[15], 2);
  EXPECT_EQ(exif[16], 1111);
  EXPECT_EQ(exif[17], 2222);
  EXPECT_EQ(exif[18], 333);
  EXPECT_EQ(exif[19], 44);
  EXPECT_EQ(exif[20], 8);
  EXPECT_EQ(exif[21], 555);
  EXPECT_EQ(exif[22], 66);
  EXPECT_STREQ(reinterpret_cast<char *>(exif + 23), "Canon EOS 5D");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(exif + 39), 20), std::string("2024:06:01 12:34:56", 19) + '\0');
  EXPECT_STREQ(reinterpret_cast<char *>(exif + 44), "EF24-70mm f/2.8L USM");
  // Cells no value goes to keep their content.
  EXPECT_EQ(exif[0], 0x5A5A5A5A);
  EXPECT_EQ(exif[4], 0x5A5A5A5A);
  EXPECT_EQ(exif[7], 0x5A5A5A5A);
  EXPECT_EQ(gps[2], 30);
  EXPECT_EQ(gps[13], 1);
  const unsigned char *refs = reinterpret_cast<unsigned char *>(gps + 20);
  EXPECT_EQ(refs[0], 'S');
  EXPECT_EQ(refs[1], 'W');
  EXPECT_EQ(refs[2], 1);
  EXPECT_EQ(refs[3], 0x5A);  // not written
  EXPECT_STREQ(reinterpret_cast<char *>(gps + 21), "2024:06:01");
  EXPECT_EQ(reinterpret_cast<unsigned char *>(gps + 21)[11], 0x5A);

  // The flattened record measures as the reader's photo: latitude under one degree and hour 0
  // included, altitude reference 1 included.
  Measure m;
  ASSERT_GT(get_exif_count(exif, &m.exifCount, &m.exifDataLen, gps, &m.gpsCount, &m.gpsDataLen, &m.modelLen,
                           &m.makeLen, &m.datetimeLen, &m.gpsDateLen, &m.lensLen, m.make),
            0);
  EXPECT_EQ(m.lensLen, 21);
  EXPECT_STREQ(m.make, "Canon");
}

}  // namespace
