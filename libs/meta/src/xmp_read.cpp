// Reader of the settings XMP format: identification, settings with the method defaults under
// them, the lens text, settings files and packets inside image files. Every value is checked:
// what is not a finite number keeps the default, and what is read is held to the setting's range.
#include "vantelo-meta.h"
#include "xmp_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

using namespace vl_xmp;

namespace {

constexpr int kParams = 60;

// A settings file holds a couple of kilobytes; anything much larger is not one.
constexpr off_t kMaxSettingsFile = 1 << 20;

const char *Chars(const unsigned char *p) { return reinterpret_cast<const char *>(p); }

int LookUp(int iParam, const char *strInputTag, int tagType, const unsigned char *xmpData, int lenAfterTag,
           int lenMax, int *foundParam, float *valParam, bool *stored);

// First position p >= from with p + n < len at which text (quotes matching either quote)
// stands; len when there is none. *stop receives the position at which the scan stopped.
long FindText(const unsigned char *d, long len, long from, const char *text, long *stop = nullptr) {
  const long n = static_cast<long>(std::strlen(text));
  long p = from < 0 ? 0 : from;
  for (; p + n < len; ++p)
    if (DeclarationAt(d + p, text, static_cast<size_t>(n))) {
      if (stop) *stop = p;
      return p;
    }
  if (stop) *stop = p;
  return len;
}

// ---- method names ----------------------------------------------------------------------------

struct MethodName {
  const char *name;
  int code;
};
// Compared as prefixes in this order; the first names are those of older packets.
constexpr MethodName kMethodNames[] = {
    {"Contrast Enhancer", 1},   {"Smooth Adaptation", 2}, {"Dozevev Urudiruz", 1},
    {"Vedu Veduvivodu", 2},     {"Vavovave Vavidavod", 3}, {"Revi Ruzavivu", 4},
    {"Fusion/Adjust", 10},      {"Fusion/Natural", 10},   {"Fusion/Intensive", 11},
    {"Fusion/Realistic", 15},   {"Fusion/Real-Estate", 15}, {"Fusion/Interior", 15},
    {"Average", 14},            {"Fusion/2 images", 13}};

// ---- keys read per method --------------------------------------------------------------------

enum class Kind {
  kNumber,
  kFlag,
  kClip,        // number on the slider's scale, taken back through the clip curve
  kSaturation,  // first key: older 0..100 saturation, [i] / 5 - 10
  kGamma,       // first key: older gamma, turned into the brightness scale
  kContrast,    // first key may hold an older word instead of a number
  kSmoothing    // the Dozevev Urudiruz lighting mode and level ([16], [17], [5])
};

struct ReadKey {
  int index;
  const char *first;
  const char *second;  // read when the first is absent; may be null
  Kind kind;
  float lo, hi;        // range of the setting (as its slider has it)
};

constexpr float T = 10.0f;  // the -10..10 sliders

constexpr ReadKey kDozevev[] = {
    {0, "vltm:Luminosity", "vltm:ToneCompression", Kind::kNumber, -T, T},
    {1, "vltm:Strength", nullptr, Kind::kNumber, 0, 100},
    {2, "vltm:ColorSaturation", "vltm:Saturation", Kind::kSaturation, -T, T},
    {3, "vltm:WhiteClip", nullptr, Kind::kNumber, 0, T},
    {4, "vltm:BlackClip", nullptr, Kind::kNumber, 0, T},
    {16, "vltm:SmoothingMode", "vltm:Smoothing", Kind::kSmoothing, 0, 1},
    {6, "vltm:Microcontrast", "vltm:DetailContrast", Kind::kContrast, -T, T},
    {7, "vltm:NoiseSmoothing", "vltm:Microsmoothing", Kind::kNumber, 0, 30},
    {8, "vltm:Gamma", "vltm:Brightness", Kind::kGamma, -T, T},
    {9, "vltm:HighlightsSmoothing", nullptr, Kind::kNumber, 0, 100},
    {10, "vltm:ShadowsSmoothing", nullptr, Kind::kNumber, 0, 100},
    {11, "vltm:ShadowsClipping", nullptr, Kind::kNumber, 0, 100},
    {13, "vltm:SaturationHighlights", nullptr, Kind::kNumber, -T, T},
    {14, "vltm:SaturationShadows", nullptr, Kind::kNumber, -T, T},
    {15, "vltm:IsPano360", nullptr, Kind::kFlag, 0, 1},
    {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T}};
constexpr ReadKey kVedu[] = {{1, "vltm:Compression", nullptr, Kind::kNumber, -T, T},
                             {2, "vltm:Contrast", nullptr, Kind::kNumber, -T, T},
                             {3, "vltm:WhiteClip", nullptr, Kind::kNumber, 0, T},
                             {4, "vltm:BlackClip", nullptr, Kind::kNumber, 0, T},
                             {13, "vltm:Saturation", nullptr, Kind::kNumber, -T, T},
                             {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T},
                             {0, "vltm:Brightness", nullptr, Kind::kNumber, -T, T}};
constexpr ReadKey kVavovave[] = {{0, "vltm:Strength", nullptr, Kind::kNumber, 0, 100},
                                 {1, "vltm:ToneCompression", nullptr, Kind::kNumber, -T, T},
                                 {2, "vltm:LightingEffect", nullptr, Kind::kNumber, 0, 100},
                                 {3, "vltm:WhiteClip", nullptr, Kind::kClip, 0, T},
                                 {4, "vltm:BlackClip", nullptr, Kind::kClip, 0, T},
                                 {15, "vltm:IsPano360", nullptr, Kind::kFlag, 0, 1},
                                 {13, "vltm:Saturation", nullptr, Kind::kNumber, -T, T},
                                 {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T},
                                 {8, "vltm:Midtone", "vltm:Brightness", Kind::kNumber, -T, T},
                                 {9, "vltm:Luminance", nullptr, Kind::kNumber, -T, T}};
constexpr ReadKey kRevi[] = {{0, "vltm:Strength", nullptr, Kind::kNumber, 0, 100},
                             {1, "vltm:Lighting", nullptr, Kind::kNumber, -T, T},
                             {2, "vltm:Boost", nullptr, Kind::kNumber, 0, 100},
                             {3, "vltm:WhiteClip", nullptr, Kind::kClip, 0, T},
                             {4, "vltm:BlackClip", nullptr, Kind::kClip, 0, T},
                             {5, "vltm:Microcontrast", nullptr, Kind::kNumber, -T, T},
                             {15, "vltm:IsPano360", nullptr, Kind::kFlag, 0, 1},
                             {13, "vltm:Saturation", nullptr, Kind::kNumber, -T, T},
                             {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T},
                             {8, "vltm:Brightness", nullptr, Kind::kNumber, -T, T}};
constexpr ReadKey kNatural[] = {{0, "vltm:Accentuation", "vltm:Strength", Kind::kNumber, -T, T},
                                {1, "vltm:BlendingPoint", "vltm:ExposureBalance", Kind::kNumber, -T, T},
                                {2, "vltm:ShadowsContrast", "vltm:Shadows", Kind::kNumber, 0, T},
                                {4, "vltm:WhiteClip", nullptr, Kind::kNumber, 0, T},
                                {5, "vltm:BlackClip", nullptr, Kind::kNumber, 0, T},
                                {7, "vltm:IsPano360", nullptr, Kind::kFlag, 0, 1},
                                {8, "vltm:Sharpness", nullptr, Kind::kNumber, 0, T},
                                {3, "vltm:Saturation", nullptr, Kind::kNumber, -T, T},
                                {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T},
                                {6, "vltm:MidtonesAdjustment", "vltm:Brightness", Kind::kNumber, -T, T}};
// The Intensive has no panel: its strength and saturation take the usual -10..10, its radius
// (pixels of the smoothing window) 0..100.
constexpr ReadKey kIntensive[] = {{0, "vltm:Strength", nullptr, Kind::kNumber, -T, T},
                                  {2, "vltm:Radius", nullptr, Kind::kNumber, 0, 100},
                                  {1, "vltm:Saturation", nullptr, Kind::kNumber, -T, T},
                                  {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T},
                                  {6, "vltm:Brightness", nullptr, Kind::kNumber, -T, T}};
constexpr ReadKey kTwoImagesAverage[] = {{13, "vltm:Saturation", nullptr, Kind::kNumber, -T, T},
                                         {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T},
                                         {6, "vltm:Brightness", nullptr, Kind::kNumber, -T, T}};
// The Interior runs the natural fusion with its own names; its shadows may also darken.
constexpr ReadKey kInterior[] = {{0, "vltm:DepthHighlights", nullptr, Kind::kNumber, -T, T},
                                 {1, "vltm:Highlights", nullptr, Kind::kNumber, -T, T},
                                 {2, "vltm:Shadows", nullptr, Kind::kNumber, -T, T},
                                 {8, "vltm:LocalContrast", nullptr, Kind::kNumber, 0, T},
                                 {7, "vltm:IsPano360", nullptr, Kind::kFlag, 0, 1},
                                 {3, "vltm:Saturation", nullptr, Kind::kNumber, -T, T},
                                 {12, "vltm:ColorTemperature", nullptr, Kind::kNumber, -T, T},
                                 {6, "vltm:Brightness", nullptr, Kind::kNumber, -T, T}};

struct MethodKeys {
  const ReadKey *keys;
  size_t count;
};

MethodKeys KeysOf(int code) {
#define VL_KEYS(table) MethodKeys{table, sizeof(table) / sizeof(table[0])}
  switch (code) {
    case 1: return VL_KEYS(kDozevev);
    case 2: return VL_KEYS(kVedu);
    case 3: return VL_KEYS(kVavovave);
    case 4: return VL_KEYS(kRevi);
    case 10: return VL_KEYS(kNatural);
    case 11: return VL_KEYS(kIntensive);
    case 13:
    case 14: return VL_KEYS(kTwoImagesAverage);
    case 15: return VL_KEYS(kInterior);
    default: return MethodKeys{nullptr, 0};
  }
#undef VL_KEYS
}

// The per-colour lists (percent of a full adjustment), the opacity of the blend with the sources
// (percent) and the exposure value of that blend.
constexpr float kColourLimit = 100.0f;
constexpr float kOpacityMax = 100.0f;
constexpr float kBlendEvLimit = 30.0f;

// Holds one setting to its range; a value that is not a number (a conversion of a bad value, a
// negative clip under the clip curve) goes back to the method's default.
void Hold(float *v, int i, float lo, float hi, const float *defaults) {
  if (!(v[i] == v[i]))
    v[i] = defaults[i];
  else if (v[i] < lo)
    v[i] = lo;
  else if (v[i] > hi)
    v[i] = hi;
}

// Older packets of the Dozevev Urudiruz may hold the detail contrast as a word.
bool ContrastWord(const char *p, const char *end, float &out) {
  static const struct {
    const char *word;
    float value;
  } kWords[] = {{"High", 0},         {"Medium High", -2}, {"Medium Low", -6},
                {"Medium", -2},      {"Low", -9},         {"Very Low", -10}};
  for (const auto &w : kWords)
    if (HasPrefix(p, end, w.word)) {
      out = w.value;
      return true;
    }
  return false;
}

// Finds a key followed by '>' (element form) or '=' (attribute form) in the window; returns
// where its value starts, or -1. *stop gets where the scan ended.
long ValueOf(const unsigned char *d, long len, const char *key, int lenAfterTag, long *stop) {
  if (lenAfterTag != 1 && lenAfterTag != 2) {
    *stop = 0;
    return -1;
  }
  const long n = static_cast<long>(std::strlen(key));
  const char after = lenAfterTag == 1 ? '>' : '=';
  long p = 0;
  for (; p + n + 1 < len; ++p)
    if (std::memcmp(d + p, key, static_cast<size_t>(n)) == 0 && d[p + n] == after) {
      *stop = p;
      return p + n + 1 + lenAfterTag - 1;
    }
  *stop = p;
  return -1;
}

// The Dozevev Urudiruz lighting: the mode ([16]), then the slider value ([17]) or the level word
// ([5]) of that mode.
void ReadSmoothing(const unsigned char *d, long len, int lenAfterTag, int *found, float *v) {
  if (!found[16]) {
    const long at = FindText(d, len, 0, "vltm:SmoothingMode");
    if (at < len) {
      found[16] = 1;
      const long s = at + 18 + lenAfterTag;
      if (s <= len) {
        if (HasPrefix(Chars(d + s), Chars(d + len), "Light"))
          v[16] = 0.0f;
        else if (HasPrefix(Chars(d + s), Chars(d + len), "Slider"))
          v[16] = 1.0f;
      }
    }
  }
  if (v[16] == 1.0f) {
    searchForTag(17, "vltm:Smoothing", 0, d, lenAfterTag, static_cast<int>(len), found, v);
  } else if (v[16] == 0.0f && !found[5]) {
    long stop;
    const long s = ValueOf(d, len, "vltm:Smoothing", lenAfterTag, &stop);
    if (s >= 0) {
      found[5] = 1;
      static const char *const kLevels[] = {"Very High", "High", "Medium", "Low", "Very Low"};
      for (int k = 0; k < 5; ++k)
        if (HasPrefix(Chars(d + s), Chars(d + len), kLevels[k])) {
          v[5] = static_cast<float>(k);
          break;
        }
    }
  }
}

void ReadKeys(int code, const unsigned char *d, long len, int lenAfterTag, int *found, float *v) {
  const int lenMax = static_cast<int>(len);
  const MethodKeys m = KeysOf(code);
  float defaults[kParams];
  def_param(code, defaults);
  for (size_t k = 0; k < m.count; ++k) {
    const ReadKey &key = m.keys[k];
    const int i = key.index;
    if (key.kind == Kind::kSmoothing) {
      ReadSmoothing(d, len, lenAfterTag, found, v);
      Hold(v, 16, 0, 1, defaults);
      Hold(v, 17, -T, T, defaults);
      Hold(v, 5, 0, 4, defaults);
      continue;
    }
    if (key.kind == Kind::kContrast && !found[i]) {
      long stop;
      const long s = ValueOf(d, len, key.first, lenAfterTag, &stop);
      float word;
      if (s >= 0 && ContrastWord(Chars(d + s), Chars(d + len), word)) {
        v[i] = word;
        found[i] = 1;
      }
    }
    // The older units are converted only when a value was read: a key whose value does not
    // read keeps the default as it is, not a conversion of it.
    const int tagType = key.kind == Kind::kFlag ? 1 : 0;
    bool firstRead = false, secondRead = false;
    LookUp(i, key.first, tagType, d, lenAfterTag, lenMax, found, v, &firstRead);
    if (key.second) LookUp(i, key.second, tagType, d, lenAfterTag, lenMax, found, v, &secondRead);
    (void)secondRead;
    if (firstRead && key.kind == Kind::kSaturation) {
      v[i] = static_cast<float>(static_cast<double>(v[i]) / 5.0 - 10.0);
    } else if (firstRead && key.kind == Kind::kGamma) {
      const double g = v[i];
      v[i] = static_cast<float>(g > 1.0 ? -std::log(g) * 10.0 / std::log(2.0)
                                        : -std::log(g) * 20.0 / 2.0794415416798357);
    } else if (key.kind == Kind::kClip && firstRead) {
      v[i] = static_cast<float>(10.0 * std::pow(static_cast<double>(v[i]) / 10.0, kClipRead));
    }
    Hold(v, i, key.lo, key.hi, defaults);
  }

  searchForTag(21, "vltm:SaturationIndividualColors", 20, d, lenAfterTag, lenMax, found, v);
  searchForTag(31, "vltm:TemperatureIndividualColors", 20, d, lenAfterTag, lenMax, found, v);
  searchForTag(41, "vltm:BrightnessIndividualColors", 20, d, lenAfterTag, lenMax, found, v);
  searchForTag(51, "vltm:BlendingOpacity", 0, d, lenAfterTag, lenMax, found, v);
  searchForTag(52, "vltm:BlendWithEV", 0, d, lenAfterTag, lenMax, found, v);
  for (int first : {21, 31, 41})
    for (int k = 0; k < 8; ++k) Hold(v, first + k, -kColourLimit, kColourLimit, defaults);
  Hold(v, 51, 0, kOpacityMax, defaults);
  Hold(v, 52, -kBlendEvLimit, kBlendEvLimit, defaults);
}

// XML entities of the lens text, undone; other '&' text stays as it stands.
size_t Unescape(const char *s, size_t n, char *out) {
  static const struct {
    const char *entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    bool done = false;
    if (s[i] == '&')
      for (const auto &e : kEntities)
        if (HasPrefix(s + i, s + n, e.entity)) {
          out[o++] = e.c;
          i += std::strlen(e.entity);
          done = true;
          break;
        }
    if (!done) out[o++] = s[i++];
  }
  return o;
}

int ReadLens(int lenXmp, const unsigned char *d, char *lens_info) {
  const long len = lenXmp;
  long stop;
  const long i = FindText(d, len, 0, kAuxDeclaration, &stop);
  if (i >= len) return static_cast<int>(stop);
  long j = i + static_cast<long>(sizeof(kAuxDeclaration) - 1);
  for (; j + 8 < len; ++j)
    if (std::memcmp(d + j, "aux:Lens", 8) == 0 && (d[j + 8] == '=' || d[j + 8] == '>')) break;
  if (!(j + 8 < len)) return static_cast<int>(j);
  const bool attribute = d[j + 8] == '=';
  const long s = j + 8 + (attribute ? 2 : 1);
  const char quote = attribute && s - 1 < len && d[s - 1] == '\'' ? '\'' : '"';
  long k = s, e = -1;
  for (; k - s <= kLensMax; ++k) {
    if (attribute) {
      if (k >= len) break;
      if (d[k] == quote) {
        e = k;
        break;
      }
    } else {
      if (k + 10 >= len) break;
      if (std::memcmp(d + k, "</aux:Lens", 10) == 0) {
        e = k;
        break;
      }
    }
  }
  if (e <= s) return static_cast<int>(k);
  if (lens_info) {
    const size_t n = Unescape(Chars(d + s), static_cast<size_t>(e - s), lens_info);
    if (n <= static_cast<size_t>(kLensMax)) lens_info[n] = 0;
  }
  return static_cast<int>(e);
}

}  // namespace

extern "C" VL_EXPORT int def_param(int tmMethod, float *tmParam) {
  if (!tmParam) return -1;
  for (int k = 0; k < kParams; ++k) tmParam[k] = 0.0f;
  switch (tmMethod) {
    case 1:
      tmParam[1] = 70.0f;
      tmParam[3] = 0.25f;
      tmParam[5] = 1.0f;
      tmParam[7] = 2.0f;
      tmParam[16] = 1.0f;
      break;
    case 3:
      tmParam[0] = 50.0f;
      tmParam[2] = 20.0f;
      tmParam[3] = 0.6f;
      tmParam[4] = 0.25f;
      break;
    case 4:
      tmParam[0] = 50.0f;
      tmParam[3] = 0.60359085f;  // the white clip 4 under the clip curve
      break;
    case 10:
      tmParam[8] = 2.0f;
      break;
    case 11:
      tmParam[2] = 70.0f;
      break;
    case 12:
    case 15:
      tmParam[8] = 2.0f;
      tmParam[9] = 1.0f;
      break;
    default:
      break;
  }
  return 0;
}

namespace {

// One key of the window into valParam[iParam] (see searchForTag); *stored tells whether a value
// was read and stored, which a met key with an unreadable value does not do.
int LookUp(int iParam, const char *strInputTag, int tagType, const unsigned char *xmpData, int lenAfterTag,
           int lenMax, int *foundParam, float *valParam, bool *stored) {
  *stored = false;
  if (!strInputTag || !xmpData || !foundParam || !valParam || iParam < 0 || iParam >= kParams || lenMax <= 0)
    return 0;
  if (tagType == 20 && (iParam < 21 || iParam > 49)) return 0;
  if (tagType != 0 && tagType != 1 && tagType != 20) return 0;
  if (foundParam[iParam]) return 0;
  long stop;
  const long s = ValueOf(xmpData, lenMax, strInputTag, lenAfterTag, &stop);
  if (s < 0) return static_cast<int>(stop);
  const char *end = Chars(xmpData + lenMax);
  const char *p = Chars(xmpData + s);
  // Values beyond a float's range are held to it here; the caller holds them to the setting's.
  auto store = [&](int i, double x) {
    valParam[i] = static_cast<float>(x < -FLT_MAX ? -FLT_MAX : x > FLT_MAX ? FLT_MAX : x);
    *stored = true;
  };
  if (tagType == 0) {
    double x;
    const char *q = p;
    if (ParseNumber(q, end, x)) {
      store(iParam, x);
    } else if (p < end) {
      q = p + 1;
      if (ParseNumber(q, end, x)) store(iParam, x);
    }
  } else if (tagType == 1) {
    store(iParam, HasPrefix(p, end, "Yes") ? 1.0 : 0.0);
  } else {
    double x[8];
    const char *q = p;
    int k = 0;
    for (; k < 8; ++k) {
      if (k > 0) {
        if (!(q < end && *q == ',')) break;
        ++q;
      }
      if (!ParseNumber(q, end, x[k])) break;
    }
    if (k == 8)
      for (k = 0; k < 8; ++k) store(iParam + k, x[k]);
  }
  foundParam[iParam] = 1;
  return static_cast<int>(stop);
}

}  // namespace

extern "C" VL_EXPORT int searchForTag(int iParam, const char *strInputTag, int tagType,
                                      const unsigned char *xmpData, int lenAfterTag, int lenMax,
                                      int *foundParam, float *valParam) {
  bool stored;
  return LookUp(iParam, strInputTag, tagType, xmpData, lenAfterTag, lenMax, foundParam, valParam, &stored);
}

extern "C" VL_EXPORT int get_settings_from_xmp(int settingsType, int lenXmp, const unsigned char *xmpData,
                                               char *lens_info, float *valParam) {
  if (lenXmp <= 0 || !xmpData || xmpData[lenXmp - 1] != 0) return -3;
  if (settingsType == 100) return ReadLens(lenXmp, xmpData, lens_info);
  if (settingsType != -1 && !valParam) return -1;
  const long len = lenXmp;
  const unsigned char *d = xmpData;

  const long nsLen = static_cast<long>(sizeof(kSettingsDeclaration) - 1);
  const long ns = FindText(d, len, 0, kSettingsDeclaration);
  if (ns >= len) return 0;

  // The version ("major.minor", in element or attribute form) has to come before the method.
  long from = len;
  for (long j = ns + nsLen; j + 12 < len; ++j) {
    if (std::memcmp(d + j, "vltm:Version", 12) != 0) continue;
    int major, minor;
    bool read = false;
    for (long at : {j + 13, j + 14}) {
      if (at > len) break;
      const char *p = Chars(d + at), *end = Chars(d + len);
      if (ParseInt(p, end, major) && p < end && *p == '.' && ParseInt(++p, end, minor)) {
        read = true;
        break;
      }
    }
    if (read) {
      from = j + 12;
      break;
    }
  }

  long m = from;
  while (m + 11 < len && std::memcmp(d + m, "vltm:Method", 11) != 0) ++m;
  const bool hasMethod = m + 11 < len;
  int code = 0, lenAfterTag = 1;
  if (hasMethod) {
    lenAfterTag = d[m + 11] == '=' ? 2 : 1;
    const long at = m + 11 + lenAfterTag;
    for (const MethodName &mn : kMethodNames)
      if (at <= len && HasPrefix(Chars(d + at), Chars(d + len), mn.name)) {
        code = mn.code;
        break;
      }
  }
  if (m > len) m = len;
  if (settingsType == -1) return hasMethod ? code : -5;
  if (code != settingsType) return -5;

  int found[kParams] = {};
  def_param(code, valParam);
  ReadKeys(code, d + m, len - m, lenAfterTag, found, valParam);
  return static_cast<int>(m);
}

extern "C" VL_EXPORT int read_xmp(const char *filename, int settingsType, float *valParam) {
  if (!filename) return -1;
  // Opened without blocking and checked for a regular file before anything is read: a FIFO
  // would hold open() for ever, a device could feed endless bytes.
  const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return -1;
  }
  off_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size < 0 || size > kMaxSettingsFile || fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    return -1;
  }
  const size_t n = static_cast<size_t>(size);
  std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[n + 1]());
  if (!data) {
    std::fclose(f);
    return -4;
  }
  const size_t got = std::fread(data.get(), 1, n, f);
  std::fclose(f);
  if (got != n) return -2;
  return get_settings_from_xmp(settingsType, static_cast<int>(n + 1), data.get(), nullptr, valParam);
}

extern "C" VL_EXPORT int extract_xmp(const char *nomfic, int xmpLen, int xmpOffset, unsigned char *xmpBuf) {
  if (!nomfic || !xmpBuf) return -1;
  // A packet is a positive number of bytes inside the file; anything else names no packet.
  if (xmpLen <= 0 || xmpLen == 0x7FFFFFFF || xmpOffset < 0) return 0;
  FILE *f = std::fopen(nomfic, "rb");
  if (!f) return -1;
  off_t size = -1;
  if (fseeko(f, 0, SEEK_END) == 0) size = ftello(f);
  if (size <= 0) {
    std::fclose(f);
    return -1;
  }
  if (static_cast<off_t>(xmpOffset) + static_cast<off_t>(xmpLen) >= size || fseeko(f, xmpOffset, SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  const size_t got = std::fread(xmpBuf, 1, static_cast<size_t>(xmpLen), f);
  std::fclose(f);
  if (got != static_cast<size_t>(xmpLen)) return -1;
  xmpBuf[xmpLen] = 0;
  return get_settings_from_xmp(-1, xmpLen + 1, xmpBuf, nullptr, nullptr);
}
