// Constants shared by the imaging layer: extension lists, record lengths, progress weights.
#pragma once
#include <string>
#include <vector>

namespace VanteloMisc {

// Entries are lower case without a dot, so a name's extension needs the same form before an exact
// comparison. Each source file including this header builds its own copies at start-up.
const std::vector<std::string> JpegExtensions = {"jpg", "jpe", "jpeg"};
const std::vector<std::string> TiffExtensions = {"tif", "tiff"};
const std::vector<std::string> RawExtensions = {"crw", "cr2", "nef", "nrw", "raf", "orf", "srf",
                                                "sr2", "arw", "pef", "mrw", "dcr", "kdc", "x3f",
                                                "raw", "rw2", "rwl", "dng", "fff", "3fr"};
const std::vector<std::string> PsdExtensions = {"psd", "psb"};
const std::vector<std::string> HdrExtensions = {"hdr"};

const std::string PathSeparator = "//";

// Counted in elements, not bytes: the benchmarks declare their infos arrays as 72 ints, written as
// a literal, so a change here doesn't reach them.
constexpr int ImageInfoLength = 72;
constexpr int ExifLength = 60;
constexpr int Exif0Length = 23;
constexpr int ModelLength = 64;
constexpr int TimeLength = 20;
constexpr int LensBufferLength = 64;
constexpr int GpsLength = 24;
constexpr int Gps0Length = 20;
constexpr int RawInfo0Length = 35;
constexpr int IndexExifThumbOffset = 16;
constexpr int IndexExifThumbLength = 17;
constexpr int ExpositionLength = 7;
// Valid indexes run from 0 to 59.
constexpr int XmpParamsLength = 60;
constexpr int BlendingParamsLength = 9;
constexpr int IptcTagHeaderLength = 5;
constexpr int LumParamMax = 10;
// 65536 is 2^16, one more than an unsigned 16-bit value can hold.
constexpr int LdrMax = 65536;
constexpr int ImageLoadTime = 20;
constexpr int ImageDenoiseTime = 100;
constexpr int ImageReduceChromaticAberrationsTime = 100;

}  // namespace VanteloMisc
