// IPTC blocks (copied out of a file, a keyword added), the colour-space name of an ICC profile
// and the luminance range of an RGBE image.
#include <sys/types.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vantelo-meta.h"

namespace {

constexpr unsigned char kIptcTag = 0x1C;
constexpr int kKeywordDataset = 0x19;

int Be16(const unsigned char *p) { return (p[0] << 8) | p[1]; }

}  // namespace

extern "C" {

// Returns iptcLen when the whole block was read, -1 on a bad argument, file error or short read,
// and 0 with iptcBuf untouched when the range check or the seek fails.
VL_EXPORT int read_iptc(const char *nomfic, int iptcLen, int iptcOffset, unsigned char *iptcBuf) {
  if (!nomfic || !iptcBuf || iptcLen <= 0 || iptcOffset < 0) return -1;
  FILE *f = std::fopen(nomfic, "rb");
  if (!f) return -1;
  int result = 0;
  if (fseeko(f, 0, SEEK_END) != 0) {
    result = -1;
  } else {
    const int64_t size = static_cast<int64_t>(ftello(f));
    if (size < 1) {
      result = -1;
    } else if (static_cast<int64_t>(iptcOffset) + iptcLen < size && fseeko(f, iptcOffset, SEEK_SET) == 0) {
      const size_t got = std::fread(iptcBuf, 1, static_cast<size_t>(iptcLen), f);
      result = got < static_cast<size_t>(iptcLen) ? -1 : iptcLen;
      // Tested after the length, so a wrong first byte gives -2 even when the read was also short.
      if (got > 0 && iptcBuf[0] != kIptcTag) result = -2;
    }
  }
  std::fclose(f);
  return result;
}

// Returns the offset of the new dataset, not the output length. iptcBufOut must hold lenIn + 5 +
// lenKeyword bytes, 7 more when lenIn is 0, and must not overlap the input.
VL_EXPORT int add_iptc_keyword(int lenIn, const unsigned char *iptcBufIn, int lenKeyword,
                               const unsigned char *strKeyword, unsigned char *iptcBufOut) {
  // The dataset length is a 16-bit field.
  if (lenIn < 0 || lenKeyword < 0 || lenKeyword > 65535 || !iptcBufOut || (lenKeyword > 0 && !strKeyword) ||
      (lenIn > 0 && !iptcBufIn))
    return -1;
  int insertAt;
  if (lenIn == 0) {
    static const unsigned char kVersion[7] = {kIptcTag, 2, 0, 0, 2, 0, 2};
    std::memcpy(iptcBufOut, kVersion, sizeof kVersion);
    insertAt = 7;
  } else {
    int lastRecord2 = 0, lastKeyword = 0;
    // Every byte position is tried, without following dataset lengths, and the last match wins.
    // The bound keeps a matched five-byte header inside the input.
    for (int p = 0; p < lenIn - 5; ++p) {
      if (iptcBufIn[p] == kIptcTag && iptcBufIn[p + 1] == 2) {
        lastRecord2 = p;
        if (iptcBufIn[p + 2] == kKeywordDataset) lastKeyword = p;
      }
    }
    const int behind = lastKeyword > 0 ? lastKeyword : lastRecord2;
    if (behind + 5 > lenIn) return -1;  // too short to hold a dataset header
    // The new dataset goes right behind the chosen one: a header at 7 with length 5 ends at 7 + 5
    // + 5 = 17. A length running past the input is refused before anything is copied.
    const int64_t end = static_cast<int64_t>(behind) + 5 + Be16(iptcBufIn + behind + 3);
    if (end > lenIn) return -1;
    insertAt = static_cast<int>(end);
    std::memcpy(iptcBufOut, iptcBufIn, static_cast<size_t>(insertAt));
  }
  unsigned char *k = iptcBufOut + insertAt;
  k[0] = kIptcTag;
  k[1] = 2;
  k[2] = kKeywordDataset;
  k[3] = static_cast<unsigned char>(lenKeyword >> 8);
  k[4] = static_cast<unsigned char>(lenKeyword);
  if (lenKeyword > 0) std::memcpy(k + 5, strKeyword, static_cast<size_t>(lenKeyword));
  if (lenIn > 0)
    std::memcpy(k + 5 + lenKeyword, iptcBufIn + insertAt, static_cast<size_t>(lenIn - insertAt));
  return insertAt;
}

// Returns the length of a recognised name, 32 for other description text, or -1 when no
// description is found.
VL_EXPORT int get_profile_name(int profileLen, const unsigned char *profileBuf, char *profileName32) {
  if (!profileName32) return -1;
  std::memset(profileName32, 0, 32);
  if (!profileBuf || profileLen <= 0) return -1;
  struct Name {
    const char *text;
    int len;
  };
  static const Name kNames[] = {{"sRGB", 4}, {"Adobe RGB", 9}, {"ProPhoto RGB", 12}};
  static const unsigned char kZeros[7] = {};
  // The last i is profileLen - 17, which keeps the length byte p[11] and five text bytes inside
  // the profile.
  for (int i = 0; i < profileLen - 16; ++i) {
    const unsigned char *p = profileBuf + i;
    if (std::memcmp(p, "desc", 4) != 0 || std::memcmp(p + 4, kZeros, 7) != 0) continue;
    const int textLen = p[11];
    const int textAt = i + 12;
    const int avail = profileLen - textAt;  // >= 5
    // A known name may start anywhere in the text, so "sRGB IEC61966-2.1" yields "sRGB" and 4.
    for (int j = 0; j < textLen; ++j) {
      for (const Name &n : kNames) {
        if (j + n.len <= avail && std::memcmp(profileBuf + textAt + j, n.text, static_cast<size_t>(n.len)) == 0) {
          std::memcpy(profileName32, n.text, static_cast<size_t>(n.len));
          return n.len;
        }
      }
    }
    // Another colour space: its description text, as far as it goes.
    int copy = textLen < 32 ? textLen : 32;
    if (copy > avail) copy = avail;
    // A text of 32 bytes or more fills the buffer and leaves no terminating zero.
    std::memcpy(profileName32, profileBuf + textAt, static_cast<size_t>(copy));
    return 32;
  }
  return -1;
}

// Each row holds four planes of iMax bytes: red, green, blue, exponent. pixDim receives the
// smallest positive luminance, the largest and the mean; without lit pixels these are 1e11, 0 and
// 0.
VL_EXPORT int hdrMinMax(int iMax, int jMax, const unsigned char *rgbe, float *pixDim) {
  if (!pixDim || (iMax > 0 && jMax > 0 && !rgbe)) return -1;
  float scale[256];
  for (int e = 0; e < 256; ++e) scale[e] = static_cast<float>(std::ldexp(1.0, e - 128));
  float lo = 1e11f, hi = 0.0f;
  double sum = 0.0;
  int64_t lit = 0;
  if (iMax > 0 && jMax > 0) {
    const size_t w = static_cast<size_t>(iMax);
    for (int j = 0; j < jMax; ++j) {
      const unsigned char *r = rgbe + 4 * w * static_cast<size_t>(j);
      const unsigned char *g = r + w, *b = r + 2 * w, *ex = r + 3 * w;
      for (size_t i = 0; i < w; ++i) {
        if (ex[i] == 0) continue;
        // The weights add up to 256, so the shift restores the byte range: grey 128 with exponent
        // 129 gives 128 * 2 = 256.
        const float lum = static_cast<float>((54 * r[i] + 183 * g[i] + 19 * b[i]) >> 8) * scale[ex[i]];
        if (lum > hi) hi = lum;
        // Very dark pixels can truncate to 0, as 54 + 183 = 237 does when shifted; they count in
        // the mean but not as the minimum.
        if (lum > 0 && lum < lo) lo = lum;
        sum += lum;
        ++lit;
      }
    }
  }
  pixDim[0] = lo;
  pixDim[1] = hi;
  pixDim[2] = lit > 0 ? static_cast<float>(sum / static_cast<double>(lit)) : 0.0f;
  return jMax;
}

}  // extern "C"
