// Writer of the settings XMP format: packets in a caller's buffer (embed_xmp, insert_xmp),
// standalone settings files (write_xmp) and the count of settings declarations in a packet.
#include "vantelo-meta.h"
#include "replace_file.h"
#include "xmp_format.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

using namespace vl_xmp;

namespace {

// Counts the bytes of a packet and, when it has a buffer, copies them there as well, so that the
// measuring and the writing call go through the same lines.
class Sink {
 public:
  // A null buffer makes this a measuring run. There is no capacity check, so a writing run needs a
  // buffer of at least the length that a measuring run with the same input reported.
  explicit Sink(unsigned char *out) : out_(out) {}
  void Put(const char *s, size_t n) {
    if (out_) std::memcpy(out_ + len_, s, n);
    len_ += n;
  }
  void Put(const char *s) { Put(s, std::strlen(s)); }
  // The largest double has 309 integer digits; with a sign, a point and six decimals that makes
  // 317 characters, which fits in 400. The formatter's result is used as the byte count, so the
  // text needs no terminator.
  void Fixed(double v, int digits) {
    char buf[400];
    Put(buf, FormatFixed(v, digits, buf));
  }
  size_t Length() const { return len_; }

 private:
  unsigned char *out_;
  size_t len_ = 0;
};

enum class Value {
  kOne,         // "%1.1f"
  kSix,         // "%f"
  kClip,        // clip curve, then "%1.3f"
  kPano,        // "Yes" or "No "
  kSmoothMode,  // "Slider" or "Light"
  kSmoothing    // number in slider mode, word in light mode
};

// Ties an element name to a slot of the settings array and a way to print it. The order of the
// entries in a table is the order of the elements in the packet, independent of the slot numbers.
struct KeyLine {
  const char *key;
  int index;
  Value value;
};

// The Smoothing entry names slot 5 but also depends on slots 16 and 17. With v[16] = 1 the pair
// prints "Slider" and the number in v[17]; with v[16] = 0 and v[5] = 2 it prints "Light" and
// "Medium  ".
constexpr KeyLine kDozevev[] = {
    {"Strength", 1, Value::kOne},          {"ToneCompression", 0, Value::kOne},
    {"DetailContrast", 6, Value::kOne},    {"WhiteClip", 3, Value::kSix},
    {"BlackClip", 4, Value::kSix},         {"SmoothingMode", 16, Value::kSmoothMode},
    {"Smoothing", 5, Value::kSmoothing},   {"Microsmoothing", 7, Value::kOne},
    {"HighlightsSmoothing", 9, Value::kOne}, {"ShadowsSmoothing", 10, Value::kOne},
    {"ShadowsClipping", 11, Value::kOne},  {"SaturationHighlights", 13, Value::kOne},
    {"SaturationShadows", 14, Value::kOne}, {"IsPano360", 15, Value::kPano},
    {"Saturation", 2, Value::kOne},        {"ColorTemperature", 12, Value::kOne},
    {"Brightness", 8, Value::kOne}};
// The same key can live in another slot for another method: Saturation is slot 13 here, slot 2 in
// the table above and slot 3 in kNatural. An index can't be copied between tables by key name.
constexpr KeyLine kVedu[] = {{"Compression", 1, Value::kOne}, {"Contrast", 2, Value::kOne},
                             {"WhiteClip", 3, Value::kSix},   {"BlackClip", 4, Value::kSix},
                             {"Saturation", 13, Value::kOne}, {"ColorTemperature", 12, Value::kOne},
                             {"Brightness", 0, Value::kOne}};
constexpr KeyLine kVavovave[] = {
    {"Strength", 0, Value::kOne},    {"ToneCompression", 1, Value::kOne},
    {"LightingEffect", 2, Value::kOne}, {"WhiteClip", 3, Value::kClip},
    {"BlackClip", 4, Value::kClip},  {"Luminance", 9, Value::kOne},
    {"IsPano360", 15, Value::kPano}, {"Saturation", 13, Value::kOne},
    {"ColorTemperature", 12, Value::kOne}, {"Brightness", 8, Value::kOne}};
constexpr KeyLine kRevi[] = {
    {"Strength", 0, Value::kOne},     {"Lighting", 1, Value::kOne},
    {"Boost", 2, Value::kOne},        {"Microcontrast", 5, Value::kOne},
    {"WhiteClip", 3, Value::kClip},   {"BlackClip", 4, Value::kClip},
    {"IsPano360", 15, Value::kPano},  {"Saturation", 13, Value::kOne},
    {"ColorTemperature", 12, Value::kOne}, {"Brightness", 8, Value::kOne}};
constexpr KeyLine kNatural[] = {
    {"Strength", 0, Value::kOne},     {"ExposureBalance", 1, Value::kOne},
    {"ShadowsContrast", 2, Value::kOne}, {"WhiteClip", 4, Value::kSix},
    {"BlackClip", 5, Value::kSix},    {"IsPano360", 7, Value::kPano},
    {"Sharpness", 8, Value::kOne},    {"Saturation", 3, Value::kOne},
    {"ColorTemperature", 12, Value::kOne}, {"Brightness", 6, Value::kOne}};
constexpr KeyLine kIntensive[] = {{"Strength", 0, Value::kOne},
                                  {"Radius", 2, Value::kOne},
                                  {"Saturation", 1, Value::kOne},
                                  {"ColorTemperature", 12, Value::kOne},
                                  {"Brightness", 6, Value::kOne}};
// Shared by codes 13 and 14, whose packets therefore differ only in the method name.
constexpr KeyLine kTwoImagesAverage[] = {{"Saturation", 13, Value::kOne},
                                         {"ColorTemperature", 12, Value::kOne},
                                         {"Brightness", 6, Value::kOne}};
constexpr KeyLine kInterior[] = {
    {"Highlights", 1, Value::kOne},    {"Shadows", 2, Value::kOne},
    {"LocalContrast", 8, Value::kOne}, {"DepthHighlights", 0, Value::kOne},
    {"IsPano360", 7, Value::kPano},    {"Saturation", 3, Value::kOne},
    {"ColorTemperature", 12, Value::kOne}, {"Brightness", 6, Value::kOne}};

struct MethodLines {
  int code;
  const char *name;
  const KeyLine *keys;
  size_t count;
};

// The element count comes from sizeof, so the argument has to be the array itself; a pointer would
// give a wrong count without an error.
#define VL_LINES(code, name, table) {code, name, table, sizeof(table) / sizeof(table[0])}
constexpr MethodLines kMethods[] = {
    VL_LINES(1, "Dozevev Urudiruz", kDozevev),   VL_LINES(2, "Vedu Veduvivodu", kVedu),
    VL_LINES(3, "Vavovave Vavidavod", kVavovave), VL_LINES(4, "Revi Ruzavivu", kRevi),
    VL_LINES(10, "Fusion/Natural", kNatural),     VL_LINES(11, "Fusion/Intensive", kIntensive),
    VL_LINES(13, "Fusion/2 images", kTwoImagesAverage), VL_LINES(14, "Average", kTwoImagesAverage),
    VL_LINES(15, "Fusion/Interior", kInterior)};
#undef VL_LINES

// Codes without an entry, such as 5 or 12, give null. BuildPacket then leaves out the method name
// and its keys but still writes the version, the colour lists and the blending values.
const MethodLines *FindMethod(int code) {
  for (const MethodLines &m : kMethods)
    if (m.code == code) return &m;
  return nullptr;
}

// A float setting truncated to an int as a cast does, without the cast's undefined cases.
int Truncate(float v) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast.
  if (!(v == v)) return 0;
  // As a float this constant rounds up to 2147483648, the first value too large for an int. The
  // next float below it, 2147483520, still fits.
  if (v >= 2147483647.0f) return INT_MAX;
  if (v <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

// Lighting words of the Dozevev Urudiruz light mode, padded as the format has them.
const char *SmoothingWord(int level) {
  static const char *const kWords[] = {"Very High", "High    ", "Medium  ", "Low     ", "Very Low"};
  if (level < 0) level = 0;
  if (level > 4) level = 4;
  return kWords[level];
}

void PutValue(Sink &out, const KeyLine &k, const float *v) {
  const float x = v[k.index];
  switch (k.value) {
    case Value::kOne:
      out.Fixed(x, 1);
      break;
    case Value::kSix:
      out.Fixed(x, 6);
      break;
    case Value::kClip:
      // Values are scaled to tenths, raised to the power and scaled back, so 10 stays 10 whatever
      // the exponent. The result is narrowed to float before printing, which decides the last
      // digits.
      out.Fixed(static_cast<float>(10.0 * std::pow(static_cast<double>(x) / 10.0, kClipWrite)), 3);
      break;
    case Value::kPano:
      // The space after "No" gives both answers three bytes, so switching this flag doesn't change
      // the packet length. NaN prints as "No ".
      out.Put(x > 0.0f ? "Yes" : "No ");
      break;
    case Value::kSmoothMode:
      out.Put(Truncate(x) == 1 ? "Slider" : "Light");
      break;
    case Value::kSmoothing:
      // Must stay the same test as for kSmoothMode, or the mode written and the kind of value
      // after it would disagree. Truncation means 1.9 still selects the slider and 0.9 doesn't.
      if (Truncate(v[16]) == 1)
        out.Fixed(v[17], 1);
      else
        out.Put(SmoothingWord(Truncate(x)));
      break;
  }
}

void PutList(Sink &out, const char *key, const float *v) {
  out.Put("<vltm:");
  out.Put(key);
  out.Put(">");
  // Reads eight consecutive floats. The callers' starts are ten apart, so the slots used are 21 to
  // 28, 31 to 38 and 41 to 48.
  for (int k = 0; k < 8; ++k) {
    if (k) out.Put(",");
    out.Fixed(v[k], 1);
  }
  out.Put("</vltm:");
  out.Put(key);
  out.Put(">\n");
}

// Lens text for an element's content: '&', '<' and '>' escaped, control bytes and bytes that do
// not form UTF-8 characters dropped, and cut before the first character that would take the
// escaped text past kLensMax bytes. The source field holds at most 64 bytes. Returns the length.
size_t EscapeLens(const char *in, char *out) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(in);
  constexpr size_t kSourceMax = 64;
  size_t n = 0, i = 0;
  // The index is tested before the byte is read, so a field that fills its 64 bytes without a
  // terminator isn't read past its end.
  while (i < kSourceMax && s[i] != 0) {
    const unsigned char c = s[i];
    const char *piece = in + i;
    size_t consumed = 1, len = 1;
    if (c == '&' || c == '<' || c == '>') {
      piece = c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
      len = std::strlen(piece);
    } else if (c >= 0xC2 && c <= 0xF4) {
      // The lead byte gives the length of the sequence. 0xC0, 0xC1 and bytes above 0xF4 can't
      // start a UTF-8 character and fall through to the branch that drops single bytes.
      const size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      size_t k = 1;
      while (k < need && i + k < kSourceMax && (s[i + k] & 0xC0) == 0x80) ++k;
      // Only the bytes that matched are skipped, so the one that broke the sequence is examined
      // afresh. For E2 82 41 the first two bytes are dropped and the 'A' is kept.
      consumed = k;
      len = k == need ? need : 0;  // an incomplete sequence is dropped whole
    } else if (c < 0x20 || c >= 0x7F) {
      len = 0;  // control byte, DEL or a stray continuation byte
    }
    // The test uses the escaped length and comes before the copy, so an entity is never cut: with
    // three bytes left, "&amp;" needs five and the text ends there. The output gets no terminator.
    if (n + len > static_cast<size_t>(kLensMax)) break;
    std::memcpy(out + n, piece, len);
    n += len;
    i += consumed;
  }
  return n;
}

// Stands in for a null settings pointer. It has to cover the highest slot BuildPacket reads, which
// is 52; a caller's own array must reach that far too when the code is above 0.
const float kZeros[60] = {};

// One packet. wrapper: the xmpmeta and RDF lines around it; code: the method code (no settings
// description when 0 or less); sequence: the number in the settings namespace (01..99).
size_t BuildPacket(unsigned char *xmpData, bool wrapper, int code, int sequence, const float *v,
                   const char *lens) {
  if (!v) v = kZeros;
  Sink out(xmpData);
  if (wrapper) {
    out.Put("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n");
    out.Put(kRdfOpen);
    out.Put("\n\n");
  }
  if (lens) {
    char text[kLensMax];
    const size_t n = EscapeLens(lens, text);
    out.Put("<rdf:Description rdf:about=''\nxmlns:aux='");
    out.Put(kAuxNamespace);
    out.Put("'>\n<aux:Lens>");
    out.Put(text, n);
    out.Put("</aux:Lens>\n</rdf:Description>\n\n");
  }
  if (code > 0) {
    char number[8];
    // Clamping keeps the number at two digits, 0 becoming "01" and 150 becoming "99". The packet
    // length thus doesn't depend on the sequence, and embed_xmp can measure with 1 and write with
    // another number.
    std::snprintf(number, sizeof number, "%02d", sequence < 1 ? 1 : sequence > 99 ? 99 : sequence);
    out.Put("<rdf:Description rdf:about=''\nxmlns:vltm='http://");
    out.Put(kSettingsHost);
    out.Put("/");
    out.Put(kSettingsPath);
    out.Put(number);
    out.Put("'>\n<vltm:Version>6.0</vltm:Version>\n");
    if (const MethodLines *m = FindMethod(code)) {
      out.Put("<vltm:Method>");
      out.Put(m->name);
      out.Put("</vltm:Method>\n");
      for (size_t k = 0; k < m->count; ++k) {
        out.Put("<vltm:");
        out.Put(m->keys[k].key);
        out.Put(">");
        PutValue(out, m->keys[k], v);
        out.Put("</vltm:");
        out.Put(m->keys[k].key);
        out.Put(">\n");
      }
    }
    PutList(out, "SaturationIndividualColors", v + 21);
    PutList(out, "TemperatureIndividualColors", v + 31);
    PutList(out, "BrightnessIndividualColors", v + 41);
    out.Put("<vltm:BlendingOpacity>");
    out.Fixed(v[51], 1);
    out.Put("</vltm:BlendingOpacity>\n<vltm:BlendWithEV>");
    out.Fixed(v[52], 1);
    out.Put("</vltm:BlendWithEV>\n</rdf:Description>\n\n");
  }
  if (wrapper) out.Put("</rdf:RDF>\n</x:xmpmeta>\n");
  return out.Length();
}

}  // namespace

// Meant to be called twice: with embedType of 0 or less it returns the byte count and touches no
// buffer, then with a positive embedType, which is also the sequence number, it writes. No
// terminator is written or counted.
extern "C" VL_EXPORT int embed_xmp(int embedType, int curMethod, const float *valParam, int lensInfoLen,
                                   const char *lens_info, unsigned char *xmpData) {
  const bool write = embedType > 0;
  if (write && !xmpData) return -1;
  const bool wrapper = curMethod <= 200;
  // Codes above 200 ask for the bare descriptions: 210 is method 10 without the wrapper lines,
  // while 200 itself keeps the wrapper.
  const int code = wrapper ? curMethod : curMethod - 200;
  // The length only switches the lens element on or off; how much text is read is decided by the
  // terminator or the 64-byte limit in EscapeLens.
  const char *lens = lensInfoLen > 0 ? lens_info : nullptr;
  return static_cast<int>(BuildPacket(write ? xmpData : nullptr, wrapper, code, write ? embedType : 1, valParam, lens));
}

extern "C" VL_EXPORT int write_xmp(const char *filename, int settingsType, const float *valParam) {
  if (settingsType < 1 || settingsType > 15) return -2;
  if (!filename || !filename[0]) return -1;
  const size_t len = BuildPacket(nullptr, true, settingsType, 1, valParam, nullptr);
  std::unique_ptr<unsigned char[]> packet(new (std::nothrow) unsigned char[len + 1]());
  if (!packet) return -4;
  BuildPacket(packet.get(), true, settingsType, 1, valParam, nullptr);

  // The packet goes to a new file in the same folder, which takes the final name only once it
  // is complete: a failed write never leaves a cut-off settings file under that name.
  vantelo_common::ReplacingFile out;
  if (!out.Open(filename)) return -1;
  // The commit is tried only after a successful write, and a failure of either gives the same -3.
  if (!out.Write(packet.get(), len) || !out.Commit()) return -3;
  return 1;
}

extern "C" VL_EXPORT int insert_xmp(int embedType, int curMethod, const float *valParam, int existingXmpLen,
                                    int insertedLen, unsigned char *inOutXmpData) {
  const int code = curMethod;  // the description never has the wrapper, whatever the code
  // A negative embedType writes with sequence 1 here, whereas in embed_xmp it only measures. Only
  // 0 asks for the length.
  const int sequence = embedType > 0 ? embedType : 1;
  if (embedType == 0) return static_cast<int>(BuildPacket(nullptr, false, code, 1, valParam, nullptr));
  if (existingXmpLen <= 0 || !inOutXmpData || insertedLen < 0) return -1;

  const long long len = existingXmpLen;
  const unsigned char *d = inOutXmpData;
  constexpr long long kMetaLen = sizeof(kMetaOpen) - 1;  // 34
  constexpr long long kRdfLen = sizeof(kRdfOpen) - 1;    // 65
  long long p = 0;
  while (p + kMetaLen < len && !DeclarationAt(d + p, kMetaOpen, kMetaLen)) ++p;
  // Reports how far the search got, as a negative number. For 100 bytes without the opening tag p
  // stops at 66 and the result is -100. The value is at most -34, so it can't be confused with the
  // codes -1 to -4.
  if (!(p + kMetaLen < len)) return static_cast<int>(-std::min<long long>(p + kMetaLen, INT_MAX));
  long long q = p + kMetaLen;
  while (q + kRdfLen < len && !DeclarationAt(d + q, kRdfOpen, kRdfLen)) ++q;
  if (!(q + kRdfLen < len)) return static_cast<int>(-std::min<long long>(q + kRdfLen, INT_MAX));

  long long r = q + kRdfLen;
  // The bound covers both looks ahead: after the first step has moved r by one, the second reads
  // what was r + 2.
  if (r + 2 < len) {
    if (d[r + 1] == '\n') ++r;
    if (d[r + 1] == '\n') ++r;
  }
  if (len - r < 3) return -1;

  const size_t measured = BuildPacket(nullptr, false, code, sequence, valParam, nullptr);
  if (measured < 1) return 0;  // no description for a method code of 0 or less
  // The caller has to pass the exact length obtained from the measuring call, with the same code
  // and settings. The buffer must hold existingXmpLen + insertedLen bytes, which can't be checked
  // here.
  if (static_cast<size_t>(insertedLen) != measured) return -2;

  const size_t tail = static_cast<size_t>(len - r);
  std::unique_ptr<unsigned char[]> saved(new (std::nothrow) unsigned char[tail]);
  if (!saved) return -4;
  // The tail is set aside because the new description is written over it. With 1000 bytes, r = 120
  // and 900 bytes to insert, the 880 saved bytes go back at offset 1020 and the packet ends at
  // 1900.
  std::memcpy(saved.get(), inOutXmpData + r, tail);
  const size_t written = BuildPacket(inOutXmpData + r, false, code, sequence, valParam, nullptr);
  std::memcpy(inOutXmpData + r + written, saved.get(), tail);
  return static_cast<int>(written);
}

extern "C" VL_EXPORT int vlsettings_occurences_in_xmp(int lenXmp, const unsigned char *xmpData) {
  // The length must include a final zero byte; a packet passed without it is refused with -3,
  // which is distinct from a count of 0.
  if (lenXmp <= 0 || !xmpData || xmpData[lenXmp - 1] != 0) return -3;
  const int n = static_cast<int>(sizeof(kSettingsDeclaration) - 1);
  int count = 0;
  // The strict comparison keeps the compared bytes ahead of the final zero. After a match the
  // search resumes behind it, so matches don't overlap.
  for (int p = 0; p + n < lenXmp;) {
    if (DeclarationAt(xmpData + p, kSettingsDeclaration, static_cast<size_t>(n))) {
      ++count;
      p += n;
    } else {
      ++p;
    }
  }
  return count;
}
