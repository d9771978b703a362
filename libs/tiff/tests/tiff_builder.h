// A hand-made little-endian TIFF writer for tests: any tags, any values, a main directory and
// optionally one sub-directory (an EXIF directory), followed by the caller's pixel bytes.
// Nothing is checked, so headers that lie about their image can be written on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tiff_test {

enum Type : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kUndefined = 7,
  kSRational = 10
};

class Directory {
 public:
  void Shorts(uint16_t tag, std::vector<uint16_t> v) {
    std::vector<uint8_t> b;
    for (uint16_t x : v) Put(&b, x, 2);
    Set(tag, kShort, static_cast<uint32_t>(v.size()), b);
  }
  void Longs(uint16_t tag, std::vector<uint32_t> v) {
    std::vector<uint8_t> b;
    for (uint32_t x : v) Put(&b, x, 4);
    Set(tag, kLong, static_cast<uint32_t>(v.size()), b);
  }
  void Bytes(uint16_t tag, std::vector<uint8_t> v, Type type = kByte) {
    Set(tag, type, static_cast<uint32_t>(v.size()), v);
  }
  void Text(uint16_t tag, const std::string &s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    Set(tag, kAscii, static_cast<uint32_t>(b.size()), b);
  }
  // Numerator/denominator pairs; signed ones for SRATIONAL.
  void Rationals(uint16_t tag, std::vector<std::pair<int32_t, int32_t>> v, bool isSigned = false) {
    std::vector<uint8_t> b;
    for (auto &p : v) {
      Put(&b, static_cast<uint32_t>(p.first), 4);
      Put(&b, static_cast<uint32_t>(p.second), 4);
    }
    Set(tag, isSigned ? kSRational : kRational, static_cast<uint32_t>(v.size()), b);
  }
  // A LONG entry whose value is patched with an absolute file offset when the file is built:
  // kPixelData for the start of the pixel bytes, kSubDirectory for the sub-directory.
  enum Offset : uint32_t { kPixelData = 1, kSubDirectory = 2 };
  void OffsetTo(uint16_t tag, Offset what) {
    Set(tag, kLong, 1, std::vector<uint8_t>(4, 0));
    offsets_[tag] = what;
  }

  struct Entry {
    uint16_t type;
    uint32_t count;
    std::vector<uint8_t> bytes;
  };
  std::map<uint16_t, Entry> entries_;
  std::map<uint16_t, Offset> offsets_;

  static void Put(std::vector<uint8_t> *b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

 private:
  void Set(uint16_t tag, Type type, uint32_t count, const std::vector<uint8_t> &bytes) {
    entries_[tag] = Entry{type, count, bytes};
  }
};

// Lays out: header, main directory with its long values, sub-directory with its long values,
// pixel bytes.
inline std::vector<uint8_t> Build(Directory main, const std::vector<uint8_t> &pixels,
                                  Directory *sub = nullptr) {
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto dirSize = [](const Directory &d) {
    size_t n = 2 + 12 * d.entries_.size() + 4;
    for (auto &e : d.entries_)
      if (e.second.bytes.size() > 4) n += (e.second.bytes.size() + 1) & ~size_t(1);
    return n;
  };
  const uint32_t mainAt = 8;
  const uint32_t subAt = static_cast<uint32_t>(mainAt + dirSize(main));
  const uint32_t pixelsAt = static_cast<uint32_t>(subAt + (sub ? dirSize(*sub) : 0));
  auto write = [&](Directory &d, uint32_t at) {
    for (auto &o : d.offsets_) {
      auto &bytes = d.entries_[o.first].bytes;
      bytes.clear();
      Directory::Put(&bytes, o.second == Directory::kPixelData ? pixelsAt : subAt, 4);
    }
    std::vector<uint8_t> dir, data;
    uint32_t dataAt = static_cast<uint32_t>(at + 2 + 12 * d.entries_.size() + 4);
    Directory::Put(&dir, static_cast<uint32_t>(d.entries_.size()), 2);
    for (auto &e : d.entries_) {
      Directory::Put(&dir, e.first, 2);
      Directory::Put(&dir, e.second.type, 2);
      Directory::Put(&dir, e.second.count, 4);
      if (e.second.bytes.size() <= 4) {
        std::vector<uint8_t> v = e.second.bytes;
        v.resize(4, 0);
        dir.insert(dir.end(), v.begin(), v.end());
      } else {
        Directory::Put(&dir, static_cast<uint32_t>(dataAt + data.size()), 4);
        data.insert(data.end(), e.second.bytes.begin(), e.second.bytes.end());
        if (data.size() & 1) data.push_back(0);
      }
    }
    Directory::Put(&dir, 0, 4);
    out.insert(out.end(), dir.begin(), dir.end());
    out.insert(out.end(), data.begin(), data.end());
  };
  write(main, mainAt);
  if (sub) write(*sub, subAt);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

}  // namespace tiff_test
