// Helpers of the metadata reader's tests: TIFF structures and JPEG files built entry by entry in
// either byte order, and exiftool's JSON listing of a file as "Group:Tag" -> value text.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "../../jpeg/tests/imageio_test_util.h"

namespace reader_test {

using Bytes = std::vector<uint8_t>;

// A TIFF structure: directories of entries, whose values are inline numbers, data blocks placed
// behind the directories, or other directories (sub-directories and the chain).
class Tiff {
 public:
  explicit Tiff(bool little = true) : little_(little) {}

  // Numbers in the structure's byte order.
  Bytes U16(uint32_t v) const { return little_ ? Bytes{B(v), B(v >> 8)} : Bytes{B(v >> 8), B(v)}; }
  Bytes U32(uint32_t v) const {
    return little_ ? Bytes{B(v), B(v >> 8), B(v >> 16), B(v >> 24)} : Bytes{B(v >> 24), B(v >> 16), B(v >> 8), B(v)};
  }
  Bytes Rationals(std::vector<std::pair<int32_t, int32_t>> r) const {
    Bytes out;
    for (auto &p : r) {
      Append(out, U32(static_cast<uint32_t>(p.first)));
      Append(out, U32(static_cast<uint32_t>(p.second)));
    }
    return out;
  }

  // A new directory; the first made is IFD0, each chained one follows the previous one.
  int Dir(bool chained = true) {
    dirs_.push_back({});
    chained_.push_back(chained);
    return static_cast<int>(dirs_.size()) - 1;
  }
  // An entry with its 4 value bytes as given (a SHORT stands in the first two).
  void Inline(int dir, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    dirs_[dir].push_back({tag, type, count, value, {}, -1, false});
  }
  void InlineBytes(int dir, uint16_t tag, uint16_t type, uint32_t count, const char *four) {
    Entry e{tag, type, count, 0, Bytes(four, four + 4), -1, true};
    dirs_[dir].push_back(e);
  }
  // An entry whose value is the offset of data placed behind the directories.
  void Data(int dir, uint16_t tag, uint16_t type, uint32_t count, const Bytes &data) {
    dirs_[dir].push_back({tag, type, count, 0, data, -1, false});
  }
  void Text(int dir, uint16_t tag, const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    Data(dir, tag, 2, static_cast<uint32_t>(b.size()), b);
  }
  void Rational(int dir, uint16_t tag, int32_t num, int32_t den) { Data(dir, tag, 5, 1, Rationals({{num, den}})); }
  // An entry pointing at directory sub.
  void Sub(int dir, uint16_t tag, int sub) { dirs_[dir].push_back({tag, 4, 1, 0, {}, sub, false}); }

  Bytes Build() const {
    // Directories first, then the data blocks.
    std::vector<uint32_t> at(dirs_.size());
    uint32_t pos = 8;
    for (size_t d = 0; d < dirs_.size(); ++d) {
      at[d] = pos;
      pos += 2 + 12 * static_cast<uint32_t>(dirs_[d].size()) + 4;
    }
    Bytes out = little_ ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    Append(out, U16(42));
    Append(out, U32(dirs_.empty() ? 0 : at[0]));
    Bytes data;
    for (size_t d = 0; d < dirs_.size(); ++d) {
      Append(out, U16(static_cast<uint32_t>(dirs_[d].size())));
      for (const Entry &e : dirs_[d]) {
        Append(out, U16(e.tag));
        Append(out, U16(e.type));
        Append(out, U32(e.count));
        if (e.sub >= 0) {
          Append(out, U32(at[e.sub]));
        } else if (e.raw) {
          Append(out, e.data);
        } else if (!e.data.empty()) {
          Append(out, U32(pos + static_cast<uint32_t>(data.size())));
          Append(data, e.data);
          if (data.size() % 2) data.push_back(0);
        } else if (e.type == 3 && e.count <= 2) {
          Append(out, U16(e.value));
          Append(out, U16(0));
        } else {
          Append(out, U32(e.value));
        }
      }
      size_t next = d + 1;
      while (next < dirs_.size() && !chained_[next]) ++next;
      Append(out, U32(chained_[d] && next < dirs_.size() ? at[next] : 0));
    }
    Append(out, data);
    return out;
  }

  static void Append(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
    Bytes data;
    int sub;
    bool raw;
  };
  static uint8_t B(uint32_t v) { return static_cast<uint8_t>(v); }
  bool little_;
  std::vector<std::vector<Entry>> dirs_;
  std::vector<bool> chained_;
};

inline Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline Bytes Cat(Bytes a, const Bytes &b) {
  Tiff::Append(a, b);
  return a;
}

// A JPEG segment: marker, big-endian length (counting itself), payload.
inline Bytes Segment(uint8_t marker, const Bytes &payload) {
  const size_t len = payload.size() + 2;
  Bytes s = {0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  Tiff::Append(s, payload);
  return s;
}
inline Bytes ExifSegment(const Bytes &tiff) { return Segment(0xE1, Cat(Str(std::string("Exif\0\0", 6)), tiff)); }
inline Bytes XmpSegment(const std::string &packet) {
  return Segment(0xE1, Str(std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet));
}
// Photoshop resources in an APP13 segment: an IPTC record with the given datasets.
inline Bytes PhotoshopResource(uint16_t id, const Bytes &data) {
  Bytes r = Str("8BIM");
  r.push_back(static_cast<uint8_t>(id >> 8));
  r.push_back(static_cast<uint8_t>(id));
  r.push_back(0), r.push_back(0);
  const uint32_t n = static_cast<uint32_t>(data.size());
  r.push_back(static_cast<uint8_t>(n >> 24)), r.push_back(static_cast<uint8_t>(n >> 16));
  r.push_back(static_cast<uint8_t>(n >> 8)), r.push_back(static_cast<uint8_t>(n));
  Tiff::Append(r, data);
  if (r.size() % 2) r.push_back(0);
  return r;
}
// A JPEG file of the given segments, closed by the start of an (empty) scan.
inline Bytes Jpeg(const std::vector<Bytes> &segments) {
  Bytes j = {0xFF, 0xD8};
  for (const Bytes &s : segments) Tiff::Append(j, s);
  Tiff::Append(j, {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
  return j;
}

// exiftool -j -n -G1 -a of a file: "Group:Tag" -> the value's text (strings unescaped, numbers
// and lists as written). The first of repeated tags is kept. Empty when exiftool fails.
inline std::map<std::string, std::string> ExifToolJson(const std::string &path) {
  int status = 0;
  const Bytes out = imageio_test::Capture("exiftool -j -n -G1 -a " + imageio_test::Quote(path) + " 2>/dev/null", &status);
  std::map<std::string, std::string> tags;
  if (status != 0) return tags;
  const std::string t(out.begin(), out.end());
  size_t i = t.find('{');
  auto readString = [&](size_t &k) {
    std::string s;
    for (++k; k < t.size() && t[k] != '"'; ++k) {
      if (t[k] == '\\' && k + 1 < t.size()) {
        const char c = t[++k];
        s += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        s += t[k];
      }
    }
    ++k;
    return s;
  };
  while (i != std::string::npos && i < t.size()) {
    i = t.find('"', i);
    if (i == std::string::npos) break;
    const std::string key = readString(i);
    i = t.find(':', i) + 1;
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    std::string value;
    if (i < t.size() && t[i] == '"') {
      value = readString(i);
    } else {
      int depth = 0;
      while (i < t.size() && (depth > 0 || (t[i] != ',' && t[i] != '\n' && t[i] != '}'))) {
        if (t[i] == '[') ++depth;
        if (t[i] == ']') --depth;
        value += t[i++];
      }
    }
    tags.emplace(key, value);
    i = t.find_first_of(",}", i);
    if (i == std::string::npos || t[i] == '}') break;
  }
  return tags;
}

}  // namespace reader_test
