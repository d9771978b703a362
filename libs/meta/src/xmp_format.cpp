// Locale-independent number text of the settings XMP format.
#include "xmp_format.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace vl_xmp {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Skips white space and one sign, as scanf does before a number; false for a second sign, which
// from_chars would otherwise take.
bool SkipToDigits(const char *&p, const char *end, bool &negative) {
  while (p < end && IsSpace(*p)) ++p;
  negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  return !(p < end && (*p == '+' || *p == '-'));
}

}  // namespace

size_t FormatFixed(double v, int digits, char *buf) {
  // 400 bytes hold the 309 integer digits of the largest double, its sign and the decimals.
  const auto r = std::to_chars(buf, buf + 400, v, std::chars_format::fixed, digits);
  if (r.ec != std::errc()) {
    buf[0] = '0';
    return 1;
  }
  return static_cast<size_t>(r.ptr - buf);
}

bool ParseNumber(const char *&p, const char *end, double &out) {
  const char *q = p;
  bool negative;
  if (!SkipToDigits(q, end, negative)) return false;
  double v = 0.0;
  const auto r = std::from_chars(q, end, v, std::chars_format::general);
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  out = negative ? -v : v;
  p = r.ptr;
  return true;
}

bool ParseInt(const char *&p, const char *end, int &out) {
  const char *q = p;
  bool negative;
  if (!SkipToDigits(q, end, negative)) return false;
  long long v = 0;
  const auto r = std::from_chars(q, end, v);
  if (r.ec != std::errc()) return false;
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  p = r.ptr;
  return true;
}

bool DeclarationAt(const unsigned char *p, const char *text, size_t len) {
  for (size_t k = 0; k < len; ++k) {
    const char c = static_cast<char>(p[k]);
    if (c == text[k]) continue;
    if (text[k] == '\'' && c == '"') continue;
    return false;
  }
  return true;
}

}  // namespace vl_xmp
