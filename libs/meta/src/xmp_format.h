// Shared pieces of the settings XMP writer and reader: the namespace texts both must agree on,
// the clip curve of the Vavovave Vavidavod and Revi Ruzavivu white and black clips, and number
// formatting and parsing that do not depend on the process locale.
#pragma once

#include <cstddef>
#include <cstring>

namespace vl_xmp {

// The one host name of the settings namespace; the reader compares the URI up to the slash
// behind it, so the path and the sequence number may vary.
inline constexpr const char kSettingsHost[] = "ns.vantelo.org";
// "xmlns:vltm='http://<host>/" as written; the reader also takes a double quote.
inline constexpr const char kSettingsDeclaration[] = "xmlns:vltm='http://ns.vantelo.org/";
inline constexpr const char kSettingsPath[] = "vantelo_settings";
inline constexpr const char kRdfNamespace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char kAuxNamespace[] = "http://ns.adobe.com/exif/1.0/aux/";
// "xmlns:aux='" and the EXIF auxiliary namespace, without the closing quote (44 characters).
inline constexpr const char kAuxDeclaration[] = "xmlns:aux='http://ns.adobe.com/exif/1.0/aux/";
inline constexpr const char kMetaOpen[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/";  // 34 characters
inline constexpr const char kRdfOpen[] = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";

// The white and black clips of methods 3 and 4 are stored on the slider's scale: written as
// 10 * (v / 10)^kClipWrite, read back with the reciprocal exponent.
inline constexpr double kClipWrite = 0.3263790046007694;
inline constexpr double kClipRead = 3.063922574380088;

// Longest lens text written into a packet, counted after escaping: the reader takes at most this.
inline constexpr int kLensMax = 63;

// Text of v as printf's "%.<digits>f" writes it in the C locale ("nan", "-inf" included). buf
// must hold 400 bytes (enough for any double with up to 6 decimals). Returns the length.
size_t FormatFixed(double v, int digits, char *buf);

// Decimal number as scanf's "%f" takes it (leading white space, optional sign, digits with an
// optional point and exponent), with a point as separator whatever the locale, from [p, end).
// Succeeds only for a finite value ("nan", "inf" and overflowing exponents fail); p moves behind
// the number.
bool ParseNumber(const char *&p, const char *end, double &out);

// Decimal int as scanf's "%d" takes it, locale-independent; fails outside the int range.
bool ParseInt(const char *&p, const char *end, int &out);

// True when the text at [p, end) begins with the NUL-terminated prefix.
inline bool HasPrefix(const char *p, const char *end, const char *prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// Declaration texts with either quote: the written one and the one with a double quote in place
// of the first apostrophe, both of the given length.
bool DeclarationAt(const unsigned char *p, const char *text, size_t len);

}  // namespace vl_xmp
