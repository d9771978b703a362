#include "half.h"

#include <cstring>

namespace {

// Indexed by the top nine bits of a float (sign and exponent byte): the half's sign and
// exponent bits when the value is a normal half, 0 when the general conversion must decide.
struct ExponentTable {
  unsigned short e[512];
  ExponentTable() {
    for (int i = 0; i < 256; ++i) {
      const int exponent = i - 112;
      const unsigned short v = (exponent > 0 && exponent < 30) ? (unsigned short)(exponent << 10) : 0;
      e[i] = v;
      e[i | 0x100] = v ? (unsigned short)(v | 0x8000) : 0;
    }
  }
};
const ExponentTable eLut;

}  // namespace

short convert(int i) {
  const unsigned bits = unsigned(i);
  const int s = int((bits >> 16) & 0x8000u);
  int e = int((bits >> 23) & 0xffu) - 112;
  int m = int(bits & 0x007fffffu);
  if (e <= 0) {
    if (e < -10) return short(s);
    m |= 0x00800000;
    const int t = 14 - e;
    const int a = (1 << (t - 1)) - 1;
    const int b = (m >> t) & 1;
    return short(s | ((m + a + b) >> t));
  }
  if (e == 0xff - 112) {
    if (m == 0) return short(s | 0x7c00);
    m >>= 13;
    return short(s | 0x7c00 | m | (m == 0));
  }
  m = m + 0x0fff + ((m >> 13) & 1);
  if (m & 0x00800000) {
    m = 0;
    e += 1;
  }
  if (e > 30) return short(s | 0x7c00);
  return short(s | (e << 10) | (m >> 13));
}

unsigned short floatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  if ((bits & 0x7fffffffu) == 0) return (unsigned short)(bits >> 16);
  const unsigned short e = eLut.e[bits >> 23];
  if (e) {
    const uint32_t m = bits & 0x007fffffu;
    return (unsigned short)(e + ((m + 0x0fff + ((m >> 13) & 1)) >> 13));
  }
  return (unsigned short)convert(int(bits));
}
