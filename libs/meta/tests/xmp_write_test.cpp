// The settings XMP writer: exact packet layout per method, the known packets, measuring against
// writing, the lens text, insertion into an existing packet, the declaration count, settings
// files and what a failed file write leaves behind.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <clocale>
#include <filesystem>
#include <memory>

#include "xmp_format.h"
#include "xmp_test_util.h"

namespace {

using namespace xmp_test;

// The wrapper ends in two line feeds. The insertion test relies on this pair: inserted settings go
// between them, so the first stays with the RDF tag and the second ends up behind the new block.
const std::string kOpen =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n";
// Together with kOpen this is the whole packet for code 0, 128 bytes, a length the known-answer
// tests check as a number.
const std::string kClose = "</rdf:RDF>\n</x:xmpmeta>\n";

// The two-digit number is the tail of the namespace address and comes from embedType, so a packet
// written with embedType 1 needs the default "01" and one written with 7 needs "07".
std::string SettingsHead(const char *number = "01") {
  return std::string("<rdf:Description rdf:about=''\nxmlns:vltm='http://ns.vantelo.org/vantelo_settings") + number +
         "'>\n<vltm:Version>6.0</vltm:Version>\n";
}

// Keeps the order of the pairs, which makes key order part of each comparison; a map would sort
// the keys and hide a writer that emits them in another sequence.
std::string Lines(const std::vector<std::pair<std::string, std::string>> &keys) {
  std::string s;
  for (const auto &k : keys) s += "<vltm:" + k.first + ">" + k.second + "</vltm:" + k.first + ">\n";
  return s;
}

// Each index i holds i + 0.125, so a wrong index or a wrong format shows in the text.
Params Indexed() {
  Params v(60);
  // The fraction 0.125 is exact in binary, so the expected text has no rounding doubt: index 3
  // prints as 3.1 with one decimal and as 3.125000 with six, which tells the two formats apart.
  for (int i = 0; i < 60; ++i) v[i] = static_cast<float>(i) + 0.125f;
  return v;
}

// The part written behind the method's own keys, and also for codes without a name. It takes
// indices 21 to 28, 31 to 38 and 41 to 48, then 51 and 52; the cells between those runs do not
// appear in the text. It closes the Description, so what follows must be the wrapper's end or
// nothing.
const std::string kIndexedTail = Lines({{"SaturationIndividualColors", "21.1,22.1,23.1,24.1,25.1,26.1,27.1,28.1"},
                                        {"TemperatureIndividualColors", "31.1,32.1,33.1,34.1,35.1,36.1,37.1,38.1"},
                                        {"BrightnessIndividualColors", "41.1,42.1,43.1,44.1,45.1,46.1,47.1,48.1"},
                                        {"BlendingOpacity", "51.1"},
                                        {"BlendWithEV", "52.1"}}) +
                                 "</rdf:Description>\n\n";

TEST(XmpWriteLayout, EveryNamedMethodWritesItsKeysInOrderWithTheirFormats) {
  // The keys are listed in written order, not index order: Dozevev Urudiruz starts with index 1
  // and then index 0. The digit before the decimal point names the source cell, so "6.1" under
  // DetailContrast means index 6.
  struct Case {
    int code;
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  // Dozevev Urudiruz in light mode at level 2; clips of methods 3 and 4 at the format's examples.
  const std::vector<Case> cases = {
      {1, "Dozevev Urudiruz",
       {{"Strength", "1.1"}, {"ToneCompression", "0.1"}, {"DetailContrast", "6.1"}, {"WhiteClip", "3.125000"},
        {"BlackClip", "4.125000"}, {"SmoothingMode", "Light"}, {"Smoothing", "Medium  "}, {"Microsmoothing", "7.1"},
        {"HighlightsSmoothing", "9.1"}, {"ShadowsSmoothing", "10.1"}, {"ShadowsClipping", "11.1"},
        {"SaturationHighlights", "13.1"}, {"SaturationShadows", "14.1"}, {"IsPano360", "Yes"},
        {"Saturation", "2.1"}, {"ColorTemperature", "12.1"}, {"Brightness", "8.1"}}},
      {2, "Vedu Veduvivodu",
       {{"Compression", "1.1"}, {"Contrast", "2.1"}, {"WhiteClip", "3.125000"}, {"BlackClip", "4.125000"},
        {"Saturation", "13.1"}, {"ColorTemperature", "12.1"}, {"Brightness", "0.1"}}},
      {3, "Vavovave Vavidavod",
       {{"Strength", "0.1"}, {"ToneCompression", "1.1"}, {"LightingEffect", "2.1"}, {"WhiteClip", "3.992"},
        {"BlackClip", "3.000"}, {"Luminance", "9.1"}, {"IsPano360", "Yes"}, {"Saturation", "13.1"},
        {"ColorTemperature", "12.1"}, {"Brightness", "8.1"}}},
      {4, "Revi Ruzavivu",
       {{"Strength", "0.1"}, {"Lighting", "1.1"}, {"Boost", "2.1"}, {"Microcontrast", "5.1"}, {"WhiteClip", "4.000"},
        {"BlackClip", "0.000"}, {"IsPano360", "Yes"}, {"Saturation", "13.1"}, {"ColorTemperature", "12.1"},
        {"Brightness", "8.1"}}},
      {10, "Fusion/Natural",
       {{"Strength", "0.1"}, {"ExposureBalance", "1.1"}, {"ShadowsContrast", "2.1"}, {"WhiteClip", "4.125000"},
        {"BlackClip", "5.125000"}, {"IsPano360", "Yes"}, {"Sharpness", "8.1"}, {"Saturation", "3.1"},
        {"ColorTemperature", "12.1"}, {"Brightness", "6.1"}}},
      {11, "Fusion/Intensive",
       {{"Strength", "0.1"}, {"Radius", "2.1"}, {"Saturation", "1.1"}, {"ColorTemperature", "12.1"},
        {"Brightness", "6.1"}}},
      {13, "Fusion/2 images", {{"Saturation", "13.1"}, {"ColorTemperature", "12.1"}, {"Brightness", "6.1"}}},
      {14, "Average", {{"Saturation", "13.1"}, {"ColorTemperature", "12.1"}, {"Brightness", "6.1"}}},
      {15, "Fusion/Interior",
       {{"Highlights", "1.1"}, {"Shadows", "2.1"}, {"LocalContrast", "8.1"}, {"DepthHighlights", "0.1"},
        {"IsPano360", "Yes"}, {"Saturation", "3.1"}, {"ColorTemperature", "12.1"}, {"Brightness", "6.1"}}},
  };
  for (const Case &c : cases) {
    Params v = Indexed();
    // Left at 16.125, the mode cell would not select light mode, and Smoothing would be a number
    // from index 17 instead of a level word from index 5.
    if (c.code == 1) v[16] = 0.0f, v[5] = 2.0f;
    // These clips are written on the slider's scale, the inverse of ClipFromSlider: 0.6 gives 10 x
    // (0.6 / 10)^(1 / 3.0639) = 3.992, and 0.25 gives 3.000.
    if (c.code == 3) v[3] = 0.6f, v[4] = 0.25f;
    if (c.code == 4) v[3] = 0.60359085f, v[4] = 0.0f;
    // The packet is compared whole rather than searched, so an extra key, a missing line feed or a
    // swapped pair fails as well as a wrong value.
    const std::string expected = kOpen + SettingsHead() + "<vltm:Method>" + c.name + "</vltm:Method>\n" +
                                 Lines(c.keys) + kIndexedTail + kClose;
    EXPECT_EQ(Packet(1, c.code, v), expected) << "method " << c.code;
  }
}

TEST(XmpWriteLayout, CodesWithoutANameWriteOnlyTheVersionAndTheTail) {
  // Code 150 still gets the wrapper lines, unlike 201 or 214; being above the named codes does not
  // by itself drop them.
  for (int code : {5, 6, 7, 8, 9, 12, 16, 40, 150})
    EXPECT_EQ(Packet(1, code, Indexed()), kOpen + SettingsHead() + kIndexedTail + kClose) << code;
}

TEST(XmpWriteKnownAnswers, BareWrapperSuppressedWrapperAndSequenceNumber) {
  const Params v = Indexed();
  const std::string bare = Packet(1, 0, v);
  EXPECT_EQ(bare.size(), 128u);
  EXPECT_EQ(bare, kOpen + kClose);

  // 201 is method 1 without the wrapper lines.
  const std::string inner = Packet(1, 201, v);
  // Putting the wrapper back around the inner text must give the plain packet byte for byte, so
  // adding 200 to a code may change nothing but those lines.
  EXPECT_EQ(kOpen + inner + kClose, Packet(1, 1, v));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // "starts with" check.
  EXPECT_EQ(inner.rfind(SettingsHead(), 0), 0u);

  EXPECT_NE(Packet(7, 14, v).find("vantelo_settings07'>"), std::string::npos);
  EXPECT_NE(Packet(2, 14, v).find("vantelo_settings02'>"), std::string::npos);
  // Three digits would outgrow the measured length: the number stops at 99.
  EXPECT_NE(Packet(150, 14, v).find("vantelo_settings99'>"), std::string::npos);

  // 214 is 14 + 200: the Average method without its wrapper lines.
  const std::string average = Packet(1, 214, Zeros());
  const std::string method = "<vltm:Method>Average</vltm:Method>\n";
  EXPECT_EQ(method.size(), 35u);
  // The opening tag of the tail is part of the searched text, so the check also fails if something
  // is written between Brightness and the tail.
  EXPECT_NE(average.find(method + Lines({{"Saturation", "0.0"}, {"ColorTemperature", "0.0"}, {"Brightness", "0.0"}}) +
                         "<vltm:SaturationIndividualColors>"),
            std::string::npos);
}

TEST(XmpWriteKnownAnswers, LightingPanoramaAndClipValues) {
  struct Case {
    int code;
    std::vector<std::pair<int, float>> set;
    std::string line;
  };
  // Several rows fix a rounding or padding rule. The value -2.25 lies exactly between two decimals
  // and goes to the even one, -2.2. Level 1.7 is cut to 1 and gives High, where rounding would
  // give Medium. A panorama value of 0.5 counts as Yes because it is not zero. The trailing blanks
  // in "No " and "Low     " belong to the format.
  const std::vector<Case> cases = {
      {1, {{16, 1}, {17, 3.5f}}, "<vltm:SmoothingMode>Slider</vltm:SmoothingMode>\n<vltm:Smoothing>3.5</vltm:Smoothing>"},
      {1, {{16, 1.9f}, {17, -2.25f}}, "<vltm:SmoothingMode>Slider</vltm:SmoothingMode>\n<vltm:Smoothing>-2.2</vltm:Smoothing>"},
      {1, {{16, 0}, {5, 2}}, "<vltm:SmoothingMode>Light</vltm:SmoothingMode>\n<vltm:Smoothing>Medium  </vltm:Smoothing>"},
      {1, {{16, 0}, {5, 0}}, "<vltm:Smoothing>Very High</vltm:Smoothing>"},
      {1, {{16, 0}, {5, 1.7f}}, "<vltm:Smoothing>High    </vltm:Smoothing>"},
      {1, {{16, 0}, {5, 3}}, "<vltm:Smoothing>Low     </vltm:Smoothing>"},
      {1, {{16, 0}, {5, 4}}, "<vltm:Smoothing>Very Low</vltm:Smoothing>"},
      // Out of the panel's levels, and a mode that is not a number: the nearest word, light mode.
      {1, {{16, 0}, {5, 9}}, "<vltm:Smoothing>Very Low</vltm:Smoothing>"},
      {1, {{16, NAN}, {5, -3}}, "<vltm:SmoothingMode>Light</vltm:SmoothingMode>\n<vltm:Smoothing>Very High</vltm:Smoothing>"},
      {1, {{15, 0}}, "<vltm:IsPano360>No </vltm:IsPano360>"},
      {1, {{15, 0.5f}}, "<vltm:IsPano360>Yes</vltm:IsPano360>"},
      {3, {{15, 0}}, "<vltm:IsPano360>No </vltm:IsPano360>"},
      {4, {{15, 2}}, "<vltm:IsPano360>Yes</vltm:IsPano360>"},
      {10, {{7, 0}}, "<vltm:IsPano360>No </vltm:IsPano360>"},
      {15, {{7, 1}}, "<vltm:IsPano360>Yes</vltm:IsPano360>"},
      {4, {{3, 0.60359085f}}, "<vltm:WhiteClip>4.000</vltm:WhiteClip>"},
      {4, {{4, 0.25f}}, "<vltm:BlackClip>3.000</vltm:BlackClip>"},
      {3, {{3, 0.6f}, {4, 0.25f}}, "<vltm:WhiteClip>3.992</vltm:WhiteClip>\n<vltm:BlackClip>3.000</vltm:BlackClip>"},
      {3, {{3, 0}}, "<vltm:WhiteClip>0.000</vltm:WhiteClip>"},
      {2, {{3, 0.25f}, {4, -1.5f}}, "<vltm:WhiteClip>0.250000</vltm:WhiteClip>\n<vltm:BlackClip>-1.500000</vltm:BlackClip>"},
      {11, {{2, 70}}, "<vltm:Radius>70.0</vltm:Radius>"},
  };
  for (const Case &c : cases) {
    // Starting from zeros means that a row which leaves index 16 alone runs in light mode, and
    // that just the cells it sets can influence the line it looks for.
    Params v = Zeros();
    for (const auto &s : c.set) v[s.first] = s.second;
    EXPECT_NE(Packet(1, c.code, v).find(c.line), std::string::npos) << c.code << ": " << c.line;
  }
}

TEST(XmpWriteMeasure, MeasuredLengthEqualsWrittenAndNoNulIsWritten) {
  // The fixed seed makes a failing combination come back on the next run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(-1e6f, 1e6f);
  // The range runs past both ends of the named codes and includes the gaps between them, with and
  // without the 200 that drops the wrapper. Packet does the real checking: it compares the
  // measured with the written length and inspects 16 guard bytes behind the text.
  for (int code = -2; code <= 20; ++code)
    for (int wrapped : {0, 200})
      for (const char *lens : {static_cast<const char *>(nullptr), "EF 24-70mm f/2.8L <&> USM"})
        for (int embedType : {1, 2, 7, 99, 150}) {
          Params v(60);
          for (float &x : v) x = any(rng);
          // These values stress the length calculation. With six decimals -FLT_MAX takes 47
          // characters: a sign, 39 digits, the point and 6 decimals. A length estimated for
          // ordinary slider values would be too short.
          v[7] = NAN, v[15] = INFINITY, v[21] = -INFINITY, v[3] = -FLT_MAX;  // all printed whole
          const std::string p = Packet(embedType, code + wrapped, v, lens);
          EXPECT_EQ(p.find('\0'), std::string::npos);
        }
  // A null array writes zeros; a null buffer with a writing type is refused.
  EXPECT_EQ(Packet(1, 14, Params(60, 0.0f)), [] {
    std::vector<unsigned char> b(4096);
    return std::string(b.begin(), b.begin() + embed_xmp(1, 14, nullptr, 0, nullptr, b.data()));
  }());
  // With embedType 0 a null buffer asks for the length, but type 1 asks for writing and has
  // nowhere to write, so the result is an error and not a length.
  EXPECT_EQ(embed_xmp(1, 14, Zeros().data(), 0, nullptr, nullptr), -1);
}

TEST(XmpWriteNumbers, FixedTextMatchesCLocalePrintfWhateverTheLocale) {
  std::mt19937 rng(11);
  // Near-halves show whether the exact binary value is rounded. With one decimal 0.25 is a true
  // tie and gives 0.2, 0.35 is stored slightly low and gives 0.3, and 0.45 is stored slightly high
  // and gives 0.5. Negative zero must keep its sign.
  std::vector<double> values = {0.0, -0.0, 0.05, 0.25, 0.35, 0.45, 2.5, -0.05, 0.0005, 1e-7, 123456.789,
                                static_cast<double>(FLT_MAX), -static_cast<double>(FLT_MAX), 4.0000005};
  std::uniform_real_distribution<float> small(-200.0f, 200.0f);
  for (int k = 0; k < 5000; ++k) values.push_back(small(rng));
  // Scaling by up to 2^119 gives numbers with dozens of digits before the point, still below
  // FLT_MAX because 200 x 2^119 is about 1.3e38.
  for (int k = 0; k < 200; ++k) values.push_back(std::ldexp(small(rng), static_cast<int>(rng() % 120)));
  // snprintf takes its decimal point from LC_NUMERIC, so the reference text is comparable only
  // while the C locale is set.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  for (double v : values)
    for (int digits : {1, 3, 6}) {
      char ours[400], theirs[400];
      // The text is taken by the returned length n, so the comparison does not depend on a
      // terminator in the buffer.
      const size_t n = vl_xmp::FormatFixed(v, digits, ours);
      std::snprintf(theirs, sizeof theirs, "%.*f", digits, v);
      EXPECT_EQ(std::string(ours, n), std::string(theirs)) << v << " digits " << digits;
    }
}

TEST(XmpWriteLens, EscapedCappedAndReadBackAsGiven) {
  struct Case {
    std::string given, written, readBack;
  };
  const std::string s60(60, 'a'), s63(63, 'b'), s70(70, 'c');
  std::string lt15;
  // Fifteen entities of 4 characters make 60; a sixteenth would need 64, one more than the 63
  // characters the lens text may have.
  for (int i = 0; i < 15; ++i) lt15 += "&lt;";
  // The text stops at the first character that does not fit: in "&x" behind 60 letters the x alone
  // would fit, yet it is left out with the entity. Control characters and bytes that are not valid
  // UTF-8 are dropped singly, so the blanks around them remain, while complete multi-byte
  // characters pass unchanged.
  const std::vector<Case> cases = {
      {"EF 24-70mm f/2.8L USM", "EF 24-70mm f/2.8L USM", "EF 24-70mm f/2.8L USM"},
      {"A<B & C>D", "A&lt;B &amp; C&gt;D", "A<B & C>D"},
      {"\"quoted\" 'x'", "\"quoted\" 'x'", "\"quoted\" 'x'"},
      {"Tab\tand\nline\x7f", "Tabandline", "Tabandline"},
      {"Zeiss \xC2\xB5 \xE2\x80\x93 ok", "Zeiss \xC2\xB5 \xE2\x80\x93 ok", "Zeiss \xC2\xB5 \xE2\x80\x93 ok"},
      {"bad \xC3 \xFF \x80 end", "bad    end", "bad    end"},
      {s63, s63, s63},
      {s70, s70.substr(0, 63), s70.substr(0, 63)},
      // The cap counts the escaped text: an entity that would not fit whole is left out.
      {s60 + "&x", s60, s60},
      {s60 + "ab&", s60 + "ab", s60 + "ab"},
      {std::string(20, '<'), lt15, std::string(15, '<')},  // 15 entities make 60 characters
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case &c = cases[k];
    const std::string p = Packet(1, 4, Zeros(), c.given.c_str());
    EXPECT_NE(p.find("<aux:Lens>" + c.written + "</aux:Lens>\n"), std::string::npos) << k;
    char lens[64];
    // The filler is not zero, so a reader that forgets the terminator leaves extra characters in
    // the comparison; strnlen keeps the check itself inside the 64 bytes.
    std::memset(lens, 0x55, sizeof lens);
    // Settings type 100 asks for the lens text, which is why the settings array may be null here.
    EXPECT_GE(Read(100, p, nullptr, lens), 0);
    EXPECT_EQ(std::string(lens, strnlen(lens, sizeof lens)), c.readBack) << k;
    // The packet still names its method; the lens text cannot break it.
    EXPECT_EQ(Read(-1, p, nullptr), 4) << k;
  }
  // A lens field of 64 bytes without a terminator is not read beyond its end.
  std::unique_ptr<char[]> field(new char[64]);
  // The block is exactly 64 bytes with no NUL in it, so a read past the field leaves the
  // allocation and a memory checker can notice it. The expected 63 letters show that the cap
  // applies here too.
  std::memset(field.get(), 'z', 64);
  EXPECT_NE(Packet(1, 0, Zeros(), field.get()).find(std::string(63, 'z') + "</aux:Lens>"), std::string::npos);
  // lensInfoLen 0 leaves the lens out; its value is not a length.
  std::vector<unsigned char> b(4096);
  // The result is the length of the bare wrapper, so a lens pointer alone adds nothing.
  EXPECT_EQ(embed_xmp(1, 0, nullptr, 0, "lens", b.data()), 128);
  // 2 and 500 give the same length, for writing as for measuring: the argument works as a switch,
  // and the text's own terminator or the cap decides how much is taken.
  EXPECT_EQ(embed_xmp(1, 0, nullptr, 2, "lens", b.data()), embed_xmp(0, 0, nullptr, 500, "lens", nullptr));
}

TEST(XmpWriteLens, CraftedLensTextCannotPlantSettings) {
  // Unescaped, this text would close the lens element and add a method of its own.
  const char *crafted = "</aux:Lens><vltm:Method>Average</vltm:Method><aux:Lens>";
  const std::string p = Packet(1, 1, Defaults(1), crafted);
  EXPECT_EQ(p.find("<vltm:Method>Average"), std::string::npos);
  // The reader must still find method 1, the one the packet was written with, and not the Average
  // named inside the lens text.
  EXPECT_EQ(Read(-1, p, nullptr), 1);
  // The pattern allows no "<" between the tags, so it matches only if the brackets of the given
  // text were escaped. Escaping also takes this text beyond 63 characters, so the cut must not
  // leave the element open.
  std::regex element("<aux:Lens>[^<]*</aux:Lens>");
  EXPECT_TRUE(std::regex_search(p, element));
}

// ---- insertion ------------------------------------------------------------------------------

std::vector<unsigned char> WithRoom(const std::string &packet, size_t room) {
  std::vector<unsigned char> b(packet.begin(), packet.end());
  // The packet's bytes keep their place and the filler marks the spare room, so a later comparison
  // shows any write into it.
  b.resize(packet.size() + room, 0xA5);
  return b;
}

TEST(XmpInsert, InsertsBehindTheRdfTagAndTheResultReads) {
  std::mt19937 rng(5);
  const Params v = RandomSettings(3, rng);
  // Measuring needs neither a packet nor a buffer: type 0 with zero lengths returns the size that
  // must later be passed as the inserted length.
  const int need = insert_xmp(0, 3, v.data(), 0, 0, nullptr);
  // Inserted settings have no wrapper of their own, since they go inside an existing one; the size
  // therefore matches code 203, not 3.
  EXPECT_EQ(need, static_cast<int>(Packet(1, 203, v).size()));
  // The code is taken as it is: 214 is no Average but a code without a name.
  EXPECT_EQ(insert_xmp(0, 214, v.data(), 0, 0, nullptr), static_cast<int>(Packet(1, 414, v).size()));

  // Into the bare wrapper, and into a packet that already carries a lens and other settings.
  for (const std::string &existing : {Packet(1, 0, v), Packet(1, 0, v, "Lens"), Packet(1, 14, Zeros())}) {
    std::vector<unsigned char> b = WithRoom(existing, static_cast<size_t>(need));
    // The packet's length is given without the spare room, and the buffer must hold that length
    // plus the inserted one, because the text behind the insertion point moves back by that much.
    const int n = insert_xmp(2, 3, v.data(), static_cast<int>(existing.size()), need, b.data());
    ASSERT_EQ(n, need);
    const std::string out(b.begin(), b.end());
    const size_t r = existing.find("\n\n") + 1;  // behind the RDF tag and its first line feed
    // Three slices cover the whole result: the start is unchanged, the new block sits at r, and
    // the old remainder follows directly, shifted by n bytes.
    EXPECT_EQ(out.substr(0, r), existing.substr(0, r));
    EXPECT_EQ(out.substr(r, static_cast<size_t>(n)), Packet(2, 203, v));
    EXPECT_EQ(out.substr(r + static_cast<size_t>(n)), existing.substr(r));
    // The counting function needs a NUL as the last byte within the given length; it is added
    // after the text was copied to out, so Read does not see two.
    b.push_back(0);
    EXPECT_EQ(vlsettings_occurences_in_xmp(static_cast<int>(b.size()), b.data()),
              existing.find("xmlns:vltm") == std::string::npos ? 1 : 2);
    Params back = Zeros();
    // In the third packet Average settings are still present behind the new block, and the reader
    // must report the inserted method, which comes first.
    EXPECT_EQ(Read(-1, out, nullptr), 3);
    EXPECT_GT(Read(3, out, back.data()), 0);
    // Cells the packet does not carry are compared too. They started at zero in back, so a default
    // other than zero shows up only if the reader fills it in.
    for (int i = 0; i < 60; ++i) EXPECT_FLOAT_EQ(back[i], v[i]) << i;
  }
}

TEST(XmpInsert, RefusalsLeaveThePacketAsItWas) {
  const Params v = Defaults(1);
  // Insertion requires exactly this length; the rows with need + 1 and need - 1 show that a
  // difference of one byte either way is refused with -2.
  const int need = insert_xmp(0, 1, v.data(), 0, 0, nullptr);
  struct Case {
    std::string packet;
    int insertedLen;
    int method;
    int expectMax;  // the result is at most this
    int expectMin;
  };
  const std::string noRdf = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:Description/>\n</x:xmpmeta>\n";
  const std::string noMeta = "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n</rdf:RDF>\n";
  const std::string shortTail = kOpen;  // nothing behind the tag's line feeds
  // A missing tag is checked as an upper bound because the exact code may lie lower, while the
  // other rows fix one value. Method 0 has nothing to insert and returns 0, which is no error.
  const std::vector<Case> cases = {
      {noRdf, need, 1, -35, INT_MIN},     {noMeta, need, 1, -34, INT_MIN},
      {shortTail, need, 1, -1, -1},       {kOpen + kClose, need + 1, 1, -2, -2},
      {kOpen + kClose, need - 1, 1, -2, -2}, {kOpen + kClose, 0, 0, 0, 0},
      {"", need, 1, -1, -1},
  };
  for (const Case &c : cases) {
    // The room exceeds the largest length a row claims, need + 1, so even an insertion that should
    // have been refused stays inside the buffer and is caught by the comparison.
    std::vector<unsigned char> b = WithRoom(c.packet, static_cast<size_t>(need) + 8);
    const std::vector<unsigned char> before = b;
    const int r = insert_xmp(1, c.method, v.data(), static_cast<int>(c.packet.size()), c.insertedLen, b.data());
    EXPECT_LE(r, c.expectMax) << c.packet;
    EXPECT_GE(r, c.expectMin) << c.packet;
    // The whole buffer is compared, spare room included, so a refusal that comes after the tail
    // was already moved would fail.
    EXPECT_EQ(b, before) << c.packet;
  }
  // The double-quoted forms of the two tags are found as well.
  std::string dq = kOpen + kClose;
  for (char &ch : dq)
    if (ch == '\'') ch = '"';
  std::vector<unsigned char> b = WithRoom(dq, static_cast<size_t>(need));
  EXPECT_EQ(insert_xmp(1, 1, v.data(), static_cast<int>(dq.size()), need, b.data()), need);
}

TEST(XmpDeclarations, CountsBothQuotesAndNeedsTheTerminator) {
  // Three declarations should count: one from the wrapped packet, one from 214 and one from the
  // double-quoted 210. The last address has the same ending but a different host and must not be
  // counted.
  std::string p = Packet(1, 1, Zeros()) + Packet(3, 214, Zeros());
  std::string dq = Packet(1, 210, Zeros());
  for (char &ch : dq)
    if (ch == '\'') ch = '"';
  p += dq + "xmlns:vltm='http://other.host/vantelo_settings01'";
  std::vector<unsigned char> b(p.begin(), p.end());
  // The last byte is still the ">" or quote of the text, so the call reports -3 instead of
  // searching a buffer without an end.
  EXPECT_EQ(vlsettings_occurences_in_xmp(static_cast<int>(b.size()), b.data()), -3);
  b.push_back(0);
  EXPECT_EQ(vlsettings_occurences_in_xmp(static_cast<int>(b.size()), b.data()), 3);
  EXPECT_EQ(vlsettings_occurences_in_xmp(0, b.data()), -3);
  EXPECT_EQ(vlsettings_occurences_in_xmp(5, nullptr), -3);
}

// ---- settings files -------------------------------------------------------------------------

std::vector<std::string> Names(const std::string &folder) {
  std::vector<std::string> n;
  for (const auto &e : std::filesystem::directory_iterator(folder)) n.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared
  // with a literal list.
  std::sort(n.begin(), n.end());
  return n;
}

TEST(XmpWriteFile, WritesThePacketAndRefusesCodesOutOfRange) {
  rgbe_test::Scratch dir;
  const std::string path = dir.path + "/s.xmp";
  const Params v = Indexed();
  // Code 12 has no name but lies within 1 to 15, so it is accepted and the file holds just the
  // version and the tail.
  EXPECT_EQ(write_xmp(path.c_str(), 12, v.data()), 1);
  const std::string text = Slurp(path);
  EXPECT_EQ(text, kOpen + SettingsHead() + kIndexedTail + kClose);
  EXPECT_EQ(text.find("vltm:Method"), std::string::npos);

  for (int code : {1, 2, 3, 4, 10, 11, 13, 14, 15}) {
    EXPECT_EQ(write_xmp(path.c_str(), code, v.data()), 1);
    EXPECT_EQ(Slurp(path), Packet(1, code, v));  // an existing file is replaced whole
  }
  // The refusal must come before the file is created; a check made after opening would leave an
  // empty file behind, which the next lines would find.
  for (int code : {0, 16, -1, 100}) {
    const std::string other = dir.path + "/n" + std::to_string(code) + ".xmp";
    EXPECT_EQ(write_xmp(other.c_str(), code, v.data()), -2);
    EXPECT_FALSE(std::filesystem::exists(other));
  }
  // The folder is listed to catch leftover temporary files as well as files from the refused
  // codes.
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"s.xmp"});
  EXPECT_EQ(write_xmp(nullptr, 1, v.data()), -1);
  // A missing folder fails at opening and gives -1, whereas the folder in the target's place below
  // gives -3.
  EXPECT_EQ(write_xmp((dir.path + "/missing/s.xmp").c_str(), 1, v.data()), -1);
  // A name that cannot be replaced (a folder): write failure, nothing left behind.
  std::filesystem::create_directory(dir.path + "/d.xmp");
  EXPECT_EQ(write_xmp((dir.path + "/d.xmp").c_str(), 1, v.data()), -3);
  EXPECT_EQ(Names(dir.path), (std::vector<std::string>{"d.xmp", "s.xmp"}));
}

TEST(XmpWriteFile, AFailedWriteLeavesTheOldFileAndNoPartialFile) {
  rgbe_test::Scratch dir;
  const std::string path = dir.path + "/keep.xmp";
  ASSERT_EQ(write_xmp(path.c_str(), 14, Zeros().data()), 1);
  const std::string before = Slurp(path);

  // Files may grow to 200 bytes only: the packet's write fails half-way.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return an error
  // that write_xmp can report.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; an ordinary process could not raise the hard limit again
  // afterwards.
  small.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Both results are kept and checked after the limit is restored, because a failure message
  // written to a log file would itself be subject to the 200 bytes.
  const int r1 = write_xmp(path.c_str(), 1, Indexed().data());
  const int r2 = write_xmp((dir.path + "/new.xmp").c_str(), 1, Indexed().data());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(r1, -3);
  EXPECT_EQ(r2, -3);
  EXPECT_EQ(Slurp(path), before);
  // One listing covers both calls: new.xmp must not exist in part, and the replacement of keep.xmp
  // must not leave a temporary file.
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"keep.xmp"});
}

}  // namespace
