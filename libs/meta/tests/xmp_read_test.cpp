// The settings XMP reader: round trips of every named method through files and packets, the
// reader's known answers (older names and keys, attribute form, conversions, lens), values
// that are not numbers or out of range, the size limits of files and packets, and the locale.
#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "xmp_test_util.h"

namespace {

using namespace xmp_test;

const std::string kHead =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<rdf:Description rdf:about=''\nxmlns:vltm='http://ns.vantelo.org/vantelo_settings01'>\n";
const std::string kFoot = "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";

// A packet in the element form with a version, the method name and the given element lines.
std::string Elements(const std::string &method, const std::string &body) {
  return kHead + "<vltm:Version>6.0</vltm:Version>\n<vltm:Method>" + method + "</vltm:Method>\n" + body + kFoot;
}
std::string El(const std::string &key, const std::string &value) {
  return "<vltm:" + key + ">" + value + "</vltm:" + key + ">\n";
}

void ExpectSame(const Params &got, const Params &want, const std::string &what) {
  for (int i = 0; i < 60; ++i) EXPECT_EQ(got[i], want[i]) << what << " index " << i;
}

// One value read from a packet of a method with the given element lines.
struct OneValue {
  int code;
  std::string body;
  int index;
  float value;
};

void ExpectValues(const std::vector<OneValue> &cases) {
  const std::map<int, std::string> names = {{1, "Dozevev Urudiruz"}, {3, "Vavovave Vavidavod"}, {4, "Revi Ruzavivu"},
                                            {10, "Fusion/Natural"}, {15, "Fusion/Interior"}};
  for (const OneValue &c : cases) {
    Params v = Zeros();
    EXPECT_GT(Read(c.code, Elements(names.at(c.code), c.body), v.data()), 0) << c.body;
    EXPECT_NEAR(v[c.index], c.value, 2e-6f * std::max(1.0f, std::fabs(c.value))) << c.body;
  }
}

TEST(XmpRoundTrip, FilesOfEveryNamedMethodReadBackToTheSameSixtyValues) {
  rgbe_test::Scratch dir;
  std::mt19937 rng(2024);
  for (int round = 0; round < 8; ++round)
    for (int code : NamedCodes())
      for (bool light : {false, true}) {
        if (light && code != 1) continue;
        const Params v = RandomSettings(code, rng, light);
        const std::string path = dir.path + "/m" + std::to_string(code) + ".xmp";
        ASSERT_EQ(write_xmp(path.c_str(), code, v.data()), 1);
        Params got(60, -7.0f);
        EXPECT_EQ(read_xmp(path.c_str(), -1, got.data()), code);
        EXPECT_EQ(got, Params(60, -7.0f));  // identifying leaves the array alone
        EXPECT_GT(read_xmp(path.c_str(), code, got.data()), 0);
        ExpectSame(got, v, "method " + std::to_string(code) + (light ? " light" : ""));

        // The same settings as a packet without wrapper, behind a lens, as a TIFF carries them.
        Params fromPacket(60, -7.0f);
        const std::string packet = Packet(3, 200 + code, v, "Lens");
        EXPECT_EQ(Read(-1, packet, nullptr), code);
        EXPECT_GT(Read(code, packet, fromPacket.data()), 0);
        ExpectSame(fromPacket, v, "packet of method " + std::to_string(code));
      }
}

TEST(XmpRoundTrip, CodesWithoutANameCannotBeIdentifiedButTheirTailReads) {
  std::mt19937 rng(3);
  const Params v = RandomSettings(12, rng);
  const std::string p = Packet(1, 12, v);
  EXPECT_EQ(Read(-1, p, nullptr), -5);
  Params got(60, -7.0f);
  EXPECT_EQ(Read(12, p, got.data()), -5);
  EXPECT_EQ(got, Params(60, -7.0f));
  // Read as code 0: without a method key nothing is taken, not even the common tail ...
  EXPECT_GE(Read(0, p, got.data()), 0);
  ExpectSame(got, Zeros(), "code 12 read as 0");
  // ... while a method name the reader does not know reads as code 0 with the common tail.
  std::string named = p;
  named.insert(named.find("<vltm:SaturationIndividualColors>"), "<vltm:Method>Fusion/Auto</vltm:Method>\n");
  EXPECT_EQ(Read(-1, named, nullptr), 0);
  EXPECT_GT(Read(0, named, got.data()), 0);
  Params want = Zeros();
  for (int i : {21, 22, 23, 24, 25, 26, 27, 28, 31, 32, 33, 34, 35, 36, 37, 38, 41, 42, 43, 44, 45, 46, 47, 48, 51, 52})
    want[i] = v[i];
  ExpectSame(got, want, "unknown name read as 0");
}

// ---- known answers ----------------------------------------------------------------------------

TEST(XmpReadKnownAnswers, IdentificationOfNamesFormsAndMissingParts) {
  struct Case {
    std::string packet;
    int identified;
  };
  const std::string attr = kHead.substr(0, kHead.size() - 3) + "'\n vltm:Version=\"6.0\" vltm:Method=\"Vedu Veduvivodu\"/>\n" + kFoot;
  const std::vector<Case> cases = {
      {Elements("Smooth Adaptation", ""), 2},   {Elements("Contrast Enhancer", ""), 1},
      {Elements("Fusion/Real-Estate", ""), 15}, {Elements("Fusion/Adjust", ""), 10},
      {Elements("Fusion/Realistic", ""), 15},   {Elements("Fusion/Natural", ""), 10},
      {Elements("Fusion/2 images", ""), 13},    {Elements("Average", ""), 14},
      {Elements("Revi Ruzavivu", ""), 4},       {Elements("Unknown Method", ""), 0},
      {attr, 2},
      // No version before the method: the method is not looked for.
      {kHead + "<vltm:Method>Average</vltm:Method>\n" + kFoot, -5},
      {kHead + "<vltm:Method>Average</vltm:Method>\n<vltm:Version>6.0</vltm:Version>\n" + kFoot, -5},
      {kHead + "<vltm:Version>x</vltm:Version>\n<vltm:Method>Average</vltm:Method>\n" + kFoot, -5},
      {kHead + "<vltm:Version>6.0</vltm:Version>\n" + kFoot, -5},
      // Another host is not the settings namespace.
      {"<x:xmpmeta><rdf:Description xmlns:vltm='http://other.org/'><vltm:Version>6.0</vltm:Version>"
       "<vltm:Method>Average</vltm:Method></rdf:Description></x:xmpmeta>",
       0},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Read(-1, c.packet, nullptr), c.identified) << c.packet;

  // Without the terminating NUL the packet is refused in every mode.
  const std::string p = Elements("Average", "");
  std::vector<unsigned char> raw(p.begin(), p.end());
  float v[60];
  char lens[64];
  for (int mode : {-1, 14, 100}) {
    EXPECT_EQ(get_settings_from_xmp(mode, static_cast<int>(raw.size()), raw.data(), lens, v), -3);
    EXPECT_EQ(get_settings_from_xmp(mode, 0, raw.data(), lens, v), -3);
    EXPECT_EQ(get_settings_from_xmp(mode, 10, nullptr, lens, v), -3);
  }
  raw.push_back(0);
  EXPECT_EQ(get_settings_from_xmp(14, static_cast<int>(raw.size()), raw.data(), nullptr, nullptr), -1);
}

TEST(XmpReadKnownAnswers, AttributeFormReadsAsTheElementForm) {
  const std::string attr = kHead.substr(0, kHead.size() - 3) +
                           "'\n vltm:Version='6.0' vltm:Method='Vedu Veduvivodu' vltm:Compression='2.5'"
                           " vltm:Contrast='-1.5' vltm:WhiteClip='0.3' vltm:BlackClip='0.02' vltm:Saturation='4'"
                           " vltm:ColorTemperature='-3' vltm:Brightness='1.25'"
                           " vltm:SaturationIndividualColors='1,2,3,4,5,6,7,8' vltm:BlendingOpacity='40'/>\n" +
                           kFoot;
  const std::string elem = Elements("Vedu Veduvivodu", El("Compression", "2.5") + El("Contrast", "-1.5") +
                                                           El("WhiteClip", "0.3") + El("BlackClip", "0.02") +
                                                           El("Saturation", "4") + El("ColorTemperature", "-3") +
                                                           El("Brightness", "1.25") +
                                                           El("SaturationIndividualColors", "1,2,3,4,5,6,7,8") +
                                                           El("BlendingOpacity", "40"));
  Params a = Zeros(), e = Zeros();
  EXPECT_GT(Read(2, attr, a.data()), 0);
  EXPECT_GT(Read(2, elem, e.data()), 0);
  ExpectSame(a, e, "attribute form");
  EXPECT_EQ(a[1], 2.5f);
  EXPECT_EQ(a[0], 1.25f);
  EXPECT_EQ(a[28], 8.0f);
  EXPECT_EQ(a[51], 40.0f);
}

TEST(XmpReadKnownAnswers, OlderKeysAndConversions) {
  ExpectValues({
      {1, El("Gamma", "2"), 8, -10.0f},
      {1, El("Gamma", "0.5"), 8, static_cast<float>(std::log(2.0) * 20.0 / 2.0794415416798357)},
      {1, El("Gamma", "0.5") + El("Brightness", "3"), 8, static_cast<float>(std::log(2.0) * 20.0 / 2.0794415416798357)},
      {1, El("Brightness", "3"), 8, 3.0f},
      {1, El("ColorSaturation", "50") + El("Saturation", "3"), 2, 0.0f},
      {1, El("Saturation", "3"), 2, 3.0f},
      {1, El("Luminosity", "-4") + El("ToneCompression", "5"), 0, -4.0f},
      {1, El("NoiseSmoothing", "12"), 7, 12.0f},
      {1, El("Microcontrast", "Medium High") + El("DetailContrast", "5"), 6, -2.0f},
      {1, El("Microcontrast", "Very Low"), 6, -10.0f},
      {1, El("Microcontrast", "Low"), 6, -9.0f},
      {1, El("Microcontrast", "4.5"), 6, 4.5f},
      {1, El("Microcontrast", "?") + El("DetailContrast", "5"), 6, 0.0f},  // met, unreadable: default
      {1, El("DetailContrast", "5"), 6, 5.0f},
      {3, El("Midtone", "2") + El("Brightness", "7"), 8, 2.0f},
      {4, El("WhiteClip", "4.000"), 3, 0.60359085f},
      {4, El("BlackClip", "3.000"), 4, 0.25f},
      {10, El("Accentuation", "3") + El("Strength", "5"), 0, 3.0f},
      {10, El("BlendingPoint", "-2"), 1, -2.0f},
      {10, El("Shadows", "4"), 2, 4.0f},
      {10, El("MidtonesAdjustment", "1.5"), 6, 1.5f},
      {15, El("DepthHighlights", "-3"), 0, -3.0f},
      {1, El("SaturationHighlights", "2") + El("Saturation", "-1"), 2, -1.0f},  // keys end at ">"
      {1, El("IsPano360", "Yes please"), 15, 1.0f},
      {1, El("IsPano360", "yes"), 15, 0.0f},
  });
}

TEST(XmpReadKnownAnswers, DozevevLightingModes) {
  struct Case {
    std::string body;
    float mode, slider, level;
  };
  const std::vector<Case> cases = {
      {El("Smoothing", "3.5"), 1, 3.5f, 1},  // no mode: slider, as the default says
      {El("SmoothingMode", "Slider") + El("Smoothing", "-4"), 1, -4, 1},
      {El("SmoothingMode", "Light") + El("Smoothing", "Medium  "), 0, 0, 2},
      {El("SmoothingMode", "Light") + El("Smoothing", "Very High"), 0, 0, 0},
      {El("SmoothingMode", "Light") + El("Smoothing", "Very Low"), 0, 0, 4},
      {El("SmoothingMode", "Light") + El("Smoothing", "Whatever"), 0, 0, 1},
      {El("SmoothingMode", "Other") + El("Smoothing", "2"), 1, 2, 1},
  };
  for (const Case &c : cases) {
    Params v = Zeros();
    EXPECT_GT(Read(1, Elements("Dozevev Urudiruz", c.body), v.data()), 0);
    EXPECT_EQ(v[16], c.mode) << c.body;
    EXPECT_EQ(v[17], c.slider) << c.body;
    EXPECT_EQ(v[5], c.level) << c.body;
  }
}

TEST(XmpReadKnownAnswers, AnotherMethodLeavesTheArrayAlone) {
  const std::string p = Packet(1, 1, Defaults(1));
  Params v(60, -7.0f);
  EXPECT_EQ(Read(3, p, v.data()), -5);
  EXPECT_EQ(v, Params(60, -7.0f));
  // Without the settings namespace: 0, untouched.
  EXPECT_EQ(Read(1, "<x:xmpmeta/>", v.data()), 0);
  EXPECT_EQ(v, Params(60, -7.0f));
}

TEST(XmpReadKnownAnswers, ListsNeedAllEightNumbers) {
  Params v = Zeros();
  const std::string p = Elements("Average", El("SaturationIndividualColors", "1,2,3,4,5,6,7") +
                                                El("SaturationIndividualColors", "1,2,3,4,5,6,7,8") +
                                                El("TemperatureIndividualColors", "1, 2, 3, 4, 5, 6, 7, 8") +
                                                El("BrightnessIndividualColors", "1 ,2,3,4,5,6,7,8"));
  EXPECT_GT(Read(14, p, v.data()), 0);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(v[21 + k], 0.0f);  // the first, short list counts as found
    EXPECT_EQ(v[31 + k], k + 1.0f);
    EXPECT_EQ(v[41 + k], 0.0f);
  }
}

TEST(XmpReadKnownAnswers, SearchForTagRules) {
  const std::string text = "<vltm:SaturationHighlights>5</vltm:SaturationHighlights><vltm:Saturation>x2</vltm:Saturation>";
  std::vector<unsigned char> d(text.begin(), text.end());
  int found[60] = {};
  Params v = Zeros();
  const int n = static_cast<int>(d.size());
  searchForTag(2, "vltm:Saturation", 0, d.data(), 1, n, found, v.data());
  EXPECT_EQ(v[2], 2.0f);  // one character further on the second try
  EXPECT_EQ(found[2], 1);
  searchForTag(2, "vltm:SaturationHighlights", 0, d.data(), 1, n, found, v.data());
  EXPECT_EQ(v[2], 2.0f);  // already found
  searchForTag(3, "vltm:Saturation", 7, d.data(), 1, n, found, v.data());
  EXPECT_EQ(found[3], 0);  // unknown tag type never matches
  searchForTag(50, "vltm:Saturation", 20, d.data(), 1, n, found, v.data());
  EXPECT_EQ(found[50], 0);  // lists only from 21 to 49
  searchForTag(4, "vltm:Saturation", 0, d.data(), 3, n, found, v.data());
  EXPECT_EQ(found[4], 0);
  EXPECT_EQ(searchForTag(60, "vltm:Saturation", 0, d.data(), 1, n, found, v.data()), 0);
  EXPECT_EQ(searchForTag(-1, "vltm:Saturation", 0, d.data(), 1, n, found, v.data()), 0);
  // The window bounds the search: a key cut by the window's end is not met.
  int none[60] = {};
  searchForTag(9, "vltm:SaturationHighlights", 0, d.data(), 1, 26, none, v.data());
  EXPECT_EQ(none[9], 0);
}

TEST(XmpReadKnownAnswers, MethodDefaults) {
  struct Case {
    int code;
    std::vector<std::pair<int, float>> set;
  };
  const std::vector<Case> cases = {
      {1, {{1, 70}, {3, 0.25f}, {5, 1}, {7, 2}, {16, 1}}},
      {3, {{0, 50}, {2, 20}, {3, 0.6f}, {4, 0.25f}}},
      {4, {{0, 50}, {3, 0.60359085f}}},
      {10, {{8, 2}}},
      {11, {{2, 70}}},
      {12, {{8, 2}, {9, 1}}},
      {15, {{8, 2}, {9, 1}}},
      {0, {}}, {2, {}}, {5, {}}, {9, {}}, {13, {}}, {14, {}}, {16, {}}, {-1, {}}, {1000, {}},
  };
  for (const Case &c : cases) {
    Params want = Zeros();
    for (const auto &s : c.set) want[s.first] = s.second;
    Params got(60, -3.0f);
    EXPECT_EQ(def_param(c.code, got.data()), 0);
    ExpectSame(got, want, "defaults of " + std::to_string(c.code));
  }
  EXPECT_EQ(def_param(1, nullptr), -1);
}

TEST(XmpReadLens, ElementAndAttributeFormsAndTheLengthLimit) {
  const std::string aux = "<rdf:Description rdf:about=''\nxmlns:aux='http://ns.adobe.com/exif/1.0/aux/'>\n";
  struct Case {
    std::string packet;
    std::string lens;
  };
  const std::string l63(63, 'q'), l64(64, 'q');
  const std::vector<Case> cases = {
      {aux + "<aux:Lens>" + l63 + "</aux:Lens>\n</rdf:Description>\n", l63},
      {aux + "<aux:Lens>" + l64 + "</aux:Lens>\n</rdf:Description>\n", ""},
      {"<rdf:Description xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\" aux:Lens=\"24mm &amp; more\"/>", "24mm & more"},
      {"<rdf:Description xmlns:aux='http://ns.adobe.com/exif/1.0/aux/' aux:Lens='single quoted'/>", "single quoted"},
      {aux + "<aux:Lens></aux:Lens>\n", ""},
      {"<aux:Lens>no namespace</aux:Lens>", ""},
      {aux + "<aux:Lens>cut", ""},
  };
  for (const Case &c : cases) {
    char lens[64] = {};
    EXPECT_GE(Read(100, c.packet, nullptr, lens), 0) << c.packet;
    EXPECT_EQ(std::string(lens, strnlen(lens, sizeof lens)), c.lens) << c.packet;
  }
}

// ---- values that are not numbers or out of range -----------------------------------------

TEST(XmpReadChecks, ValuesThatAreNotFiniteKeepTheDefault) {
  for (const char *bad : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999", "-1e400", "", "abc"}) {
    const std::string p = Elements("Dozevev Urudiruz", El("Strength", bad) + El("WhiteClip", bad) + El("Smoothing", bad) +
                                                           El("BlendingOpacity", bad) + El("BlendWithEV", bad) +
                                                           El("SaturationIndividualColors", std::string("1,2,3,4,5,6,7,") + bad));
    Params v(60, -7.0f);
    EXPECT_GT(Read(1, p, v.data()), 0);
    ExpectSame(v, Defaults(1), std::string("value '") + bad + "'");
  }
  // Conversions of older keys that have no finite result: the nearest end of the range, or
  // the default when there is no nearest end.
  ExpectValues({
      {1, El("Gamma", "0"), 8, 10.0f},         {1, El("Gamma", "-2"), 8, 0.0f},
      {1, El("Gamma", "1e-30"), 8, 10.0f},     {1, El("Gamma", "1e30"), 8, -10.0f},
      {4, El("WhiteClip", "-4"), 3, 0.60359085f}, {3, El("BlackClip", "-1"), 4, 0.25f},
      {1, El("ColorSaturation", "1e38"), 2, 10.0f},
      // A converted key whose value does not read keeps the default unconverted (a missing
      // gamma is not the brightest setting, a missing saturation not grey).
      {1, El("Gamma", "abc") + El("Brightness", "4"), 8, 0.0f},
      {1, El("ColorSaturation", "n/a") + El("Saturation", "4"), 2, 0.0f},
      {4, El("WhiteClip", "nan"), 3, 0.60359085f},
      {3, El("BlackClip", ""), 4, 0.25f},
  });
}

TEST(XmpReadChecks, EveryKeyIsHeldToItsSlidersRange) {
  // Far beyond both ends of every setting, and the common tail too.
  for (int code : NamedCodes())
    for (const char *far : {"1e30", "-1e30", "123456789"}) {
      Params huge(60, std::strtof(far, nullptr));
      huge[16] = 1.0f;
      const std::string p = Packet(1, code, huge);
      Params v = Zeros();
      ASSERT_GT(Read(code, p, v.data()), 0);
      const bool up = far[0] != '-';
      for (const Slot &s : SlotsOf(code)) {
        if (s.format == 'f') continue;
        // A negative clip has no point on the clip curve: written as "nan", read as the default.
        const float want = s.format == 'c' && !up ? Defaults(code)[s.index] : up ? s.hi : s.lo;
        EXPECT_EQ(v[s.index], want) << "method " << code << " index " << s.index << " " << far;
      }
      if (code == 1) {
        EXPECT_EQ(v[17], up ? 10.0f : -10.0f);
      }
      for (int first : {21, 31, 41})
        for (int k = 0; k < 8; ++k) EXPECT_EQ(v[first + k], up ? 100.0f : -100.0f);
      EXPECT_EQ(v[51], up ? 100.0f : 0.0f);
      EXPECT_EQ(v[52], up ? 30.0f : -30.0f);
    }
  // searchForTag alone keeps a float: values beyond its range stop at its largest value.
  const std::string t = "<vltm:X>1e300</vltm:X>";
  std::vector<unsigned char> d(t.begin(), t.end());
  int found[60] = {};
  float v[60] = {};
  searchForTag(0, "vltm:X", 0, d.data(), 1, static_cast<int>(d.size()), found, v);
  EXPECT_EQ(v[0], FLT_MAX);
}

TEST(XmpReadChecks, DamagedPacketsReadWithinBoundsAndRanges) {
  // Cut, overwritten and spliced packets of every method, each in a buffer of exactly its size
  // (the sanitizer build sees any read past it), in every mode.
  std::mt19937 rng(77);
  const std::vector<std::string> pieces = {"vltm:Method>", "vltm:Version>", "vltm:Smoothing>", "vltm:SmoothingMode>",
                                           "aux:Lens>", "</aux:Lens", "='", "\"", ">", "1e39", "nan", ",",
                                           "xmlns:vltm='http://ns.vantelo.org/", "vltm:Microcontrast>Medium"};
  for (int round = 0; round < 400; ++round) {
    const int code = NamedCodes()[rng() % NamedCodes().size()];
    std::string p = Packet(1 + static_cast<int>(rng() % 3), code, RandomSettings(code, rng, rng() % 2 == 0),
                           rng() % 2 ? "Lens" : nullptr);
    for (int edit = 0; edit < 4; ++edit) {
      const size_t at = rng() % (p.size() + 1);
      switch (rng() % 3) {
        case 0: p.resize(at); break;
        case 1: if (at < p.size()) p[at] = static_cast<char>(rng() % 256); break;
        default: p.insert(at, pieces[rng() % pieces.size()]); break;
      }
    }
    std::unique_ptr<unsigned char[]> buf(new unsigned char[p.size() + 1]);
    std::memcpy(buf.get(), p.data(), p.size());
    buf[p.size()] = 0;
    const int len = static_cast<int>(p.size() + 1);
    char lens[64];
    EXPECT_GE(get_settings_from_xmp(100, len, buf.get(), lens, nullptr), 0);
    const int found = get_settings_from_xmp(-1, len, buf.get(), nullptr, nullptr);
    for (int mode : {found, 0, code}) {
      Params v(60, 0.5f);
      if (get_settings_from_xmp(mode, len, buf.get(), nullptr, v.data()) < 0) continue;
      for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(std::isfinite(v[i])) << i;
        EXPECT_LE(std::fabs(v[i]), 100.0f) << i;
      }
    }
  }
}

// ---- files and packets inside image files -------------------------------------------------

TEST(XmpReadFile, ErrorsAndTheSizeLimit) {
  rgbe_test::Scratch dir;
  float v[60];
  EXPECT_EQ(read_xmp((dir.path + "/missing.xmp").c_str(), -1, v), -1);
  EXPECT_EQ(read_xmp(nullptr, -1, v), -1);
  EXPECT_LT(read_xmp(dir.path.c_str(), -1, v), 0);  // a folder is no settings file

  // A settings file with a lot of padding still reads; past 1 MiB a file is not a settings file.
  const std::string p = Packet(1, 14, Defaults(14));
  Spit(dir.path + "/padded.xmp", std::string((1 << 20) - p.size(), ' ') + p);
  EXPECT_EQ(read_xmp((dir.path + "/padded.xmp").c_str(), -1, v), 14);
  Spit(dir.path + "/big.xmp", std::string((1 << 20) - p.size() + 1, ' ') + p);
  EXPECT_EQ(read_xmp((dir.path + "/big.xmp").c_str(), -1, v), -1);

  // A size that does not fit an int is refused at once, not wrapped around.
  const std::string huge = dir.path + "/huge.xmp";
  const int fd = open(huge.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 10), 0);
  close(fd);
  EXPECT_EQ(read_xmp(huge.c_str(), -1, v), -1);

  Spit(dir.path + "/empty.xmp", "");
  EXPECT_EQ(read_xmp((dir.path + "/empty.xmp").c_str(), -1, v), 0);
}

TEST(XmpExtract, PacketsInsideAFile) {
  rgbe_test::Scratch dir;
  const std::string packet = Packet(1, 4, Defaults(4), "Lens");
  const std::string before(1000, 'x'), after(50, 'y');
  const std::string path = dir.path + "/image.bin";
  Spit(path, before + packet + after);
  const int len = static_cast<int>(packet.size()), at = static_cast<int>(before.size());

  struct Case {
    int len, offset, result;
  };
  const std::vector<Case> cases = {
      {len, at, 4},
      {len + 49, at, 4},        // up to the last byte but one
      {len + 49, at + 1, 0},    // up to the end of the file: outside
      {len, at + 10000, 0},     // past the end
      {0, at, 0},
      {-5, at, 0},
      {len, -1, 0},
      {INT_MAX, 0, 0},
      {100, 0, 0},              // bytes without settings
  };
  for (const Case &c : cases) {
    std::vector<unsigned char> buf(c.len > 0 && c.len < (1 << 20) ? static_cast<size_t>(c.len) + 1 : 1, 0xEE);
    EXPECT_EQ(extract_xmp(path.c_str(), c.len, c.offset, buf.data()), c.result) << c.len << " at " << c.offset;
  }
  std::vector<unsigned char> buf(static_cast<size_t>(len) + 1, 0xEE);  // the last byte is set by the call
  EXPECT_EQ(extract_xmp(path.c_str(), len, at, buf.data()), 4);
  EXPECT_EQ(extract_xmp((dir.path + "/none").c_str(), len, at, buf.data()), -1);
  EXPECT_EQ(extract_xmp(nullptr, len, at, buf.data()), -1);
  EXPECT_EQ(extract_xmp(path.c_str(), len, at, nullptr), -1);
  Spit(dir.path + "/empty", "");
  EXPECT_EQ(extract_xmp((dir.path + "/empty").c_str(), 10, 0, buf.data()), -1);

  // Offsets near the int limit in a file larger than 2 GiB (sparse) are reached exactly.
  const std::string big = dir.path + "/big.bin";
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const off_t far = INT_MAX - 4096;
  ASSERT_EQ(pwrite(fd, packet.data(), packet.size(), far), static_cast<ssize_t>(packet.size()));
  ASSERT_EQ(ftruncate(fd, (off_t{3} << 30)), 0);
  close(fd);
  EXPECT_EQ(extract_xmp(big.c_str(), len, static_cast<int>(far), buf.data()), 4);
}

// ---- locale ------------------------------------------------------------------------------------

TEST(XmpLocale, DecimalCommaLocaleChangesNeitherTextNorValues) {
  rgbe_test::Scratch dir;
  std::mt19937 rng(99);
  std::vector<std::pair<int, Params>> sets;
  std::vector<std::string> texts;
  for (int code : NamedCodes()) {
    sets.push_back({code, RandomSettings(code, rng)});
    texts.push_back(Packet(1, code, sets.back().second));
  }
  const std::string previous = rgbe_test::UseCommaLocale(dir.path);
  if (previous.empty()) {
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
      FAIL() << "no locale with a decimal comma could be made under CI (package locales)";
    GTEST_SKIP() << "no locale with a decimal comma could be made";
  }
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
  for (size_t k = 0; k < sets.size(); ++k) {
    const int code = sets[k].first;
    const std::string path = dir.path + "/l.xmp";
    EXPECT_EQ(write_xmp(path.c_str(), code, sets[k].second.data()), 1);
    EXPECT_EQ(Slurp(path), texts[k]) << code;
    Params v = Zeros();
    EXPECT_GT(read_xmp(path.c_str(), code, v.data()), 0);
    ExpectSame(v, sets[k].second, "comma locale, method " + std::to_string(code));
  }
  // A value with a point reads whole, not up to the point.
  Params v = Zeros();
  EXPECT_GT(Read(2, Elements("Vedu Veduvivodu", El("Compression", "2.75")), v.data()), 0);
  EXPECT_EQ(v[1], 2.75f);
  std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
