// libFuzzer target: the metadata reader on arbitrary bytes, read as a JPEG, a TIFF and a PSD
// file, and the blocks it locates read back the way its callers read them, into buffers of
// exactly the lengths it reported.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = vantelo_fuzz::InputFile("meta", data, size);
  if (!path) return 0;

  for (int imageType : {1, 0, 2}) {
    ExifInfo2 info;
    int exifBuf[60] = {}, gpsBuf[24] = {};
    if (imageType == 1) get_exif_data(path, imageType, exifBuf, gpsBuf);  // the same walk, flattened
    getExifData(path, imageType, &info);
    metadataBufFromExifInfo(&info, exifBuf, gpsBuf);

    // What the records say must hold for the callers: every block inside the file.
    if (info.iptc_len < 0 || info.embeddedXmp_len < 0 || info.thumb_datalen < 0 ||
        static_cast<uint64_t>(info.iptc_offset) + static_cast<uint32_t>(info.iptc_len) > size ||
        static_cast<uint64_t>(info.embeddedXmp_offset) + static_cast<uint32_t>(info.embeddedXmp_len) > size ||
        static_cast<uint64_t>(info.thumb_offset) + static_cast<uint32_t>(info.thumb_datalen) > size)
      __builtin_trap();
    if (info.iptc_len > 0) {
      std::vector<unsigned char> iptc(static_cast<size_t>(info.iptc_len));
      read_iptc(path, info.iptc_len, info.iptc_offset, iptc.data());
    }
    if (info.embeddedXmp_len > 0) {
      std::vector<unsigned char> xmp(static_cast<size_t>(info.embeddedXmp_len) + 1);
      extract_xmp(path, info.embeddedXmp_len, info.embeddedXmp_offset, xmp.data());
    }
    int counts[9];
    char make[64];
    get_exif_count(exifBuf, &counts[0], &counts[1], gpsBuf, &counts[2], &counts[3], &counts[4], &counts[5],
                   &counts[6], &counts[7], &counts[8], make);
    float seconds;
    time_from_datetime(info.date_time, 0, &seconds);
  }

  // The sub-parsers on the whole input.
  if (FILE *f = std::fopen(path, "rb")) {
    ExifInfo2 info;
    init_exifInfo(&info);
    parse_photoshop_data(f, static_cast<int>(size), &info);
    std::rewind(f);
    parse_image_description(f, static_cast<int>(size < 4096 ? size : 4096), &info);
    std::rewind(f);
    parse_exif_data(f, 0, 0x4949, 0, &info);
    std::rewind(f);
    parse_gps_data(f, 0, 0x4D4D, 0, &info);
    std::fclose(f);
  }
  return 0;
}
