// Helpers of the settings XMP tests: packets as strings, reading a packet back, settings arrays
// with values the format keeps exactly, and the key/value pairs of a packet or of exiftool's
// XML listing.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../core/tests/rgbe_tools.h"  // scratch folders, child processes, a decimal-comma locale
#include "vantelo-meta.h"

namespace xmp_test {

using Params = std::vector<float>;

inline Params Zeros() { return Params(60, 0.0f); }

inline Params Defaults(int code) {
  Params p(60, -1.0f);
  def_param(code, p.data());
  return p;
}

// The packet embed_xmp writes, after checking that it measured the same length and wrote no
// byte beyond it.
inline std::string Packet(int embedType, int curMethod, const Params &v, const char *lens = nullptr) {
  const int measured = embed_xmp(0, curMethod, v.data(), lens ? 1 : 0, lens, nullptr);
  std::vector<unsigned char> buf(static_cast<size_t>(measured) + 16, 0xA5);
  const int written = embed_xmp(embedType, curMethod, v.data(), lens ? 1 : 0, lens, buf.data());
  EXPECT_EQ(measured, written);
  for (size_t k = static_cast<size_t>(measured); k < buf.size(); ++k) EXPECT_EQ(buf[k], 0xA5) << "byte " << k;
  return std::string(buf.begin(), buf.begin() + written);
}

// get_settings_from_xmp on a packet passed as the callers pass it: a NUL byte added.
inline int Read(int settingsType, const std::string &packet, float *v, char *lens = nullptr) {
  std::vector<unsigned char> buf(packet.begin(), packet.end());
  buf.push_back(0);
  return get_settings_from_xmp(settingsType, static_cast<int>(buf.size()), buf.data(), lens, v);
}

inline std::string Slurp(const std::string &path) {
  const std::vector<unsigned char> b = rgbe_test::ReadBytes(path);
  return std::string(b.begin(), b.end());
}

inline void Spit(const std::string &path, const std::string &text) { rgbe_test::WriteBytes(path, text); }

// Every "<prefix:Key>value</prefix:Key>" of a text, with the five XML entities undone.
inline std::map<std::string, std::string> Elements(const std::string &text, const std::string &prefix) {
  std::map<std::string, std::string> out;
  const std::regex re("<" + prefix + ":([A-Za-z0-9]+)>([^<]*)</" + prefix + ":\\1>");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    std::string v = (*it)[2];
    for (const auto &e : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}}) {
      for (size_t at = v.find(e.first); at != std::string::npos; at = v.find(e.first, at + e.second.size()))
        v.replace(at, e.first.size(), e.second);
    }
    out[(*it)[1]] = v;
  }
  return out;
}

// A setting of the packet's key table: which index, written how, in which range.
struct Slot {
  int index;
  char format;  // '1' one decimal, '6' six decimals, 'c' clip curve, 'f' flag
  float lo, hi;
};

// Settings of each named method as the format writes them, with the ranges of their sliders.
inline std::vector<Slot> SlotsOf(int code) {
  const float T = 10.0f;
  switch (code) {
    case 1: return {{1, '1', 0, 100}, {0, '1', -T, T}, {6, '1', -T, T},  {3, '6', 0, T},   {4, '6', 0, T},
                    {7, '1', 0, 30},  {9, '1', 0, 100}, {10, '1', 0, 100}, {11, '1', 0, 100}, {13, '1', -T, T},
                    {14, '1', -T, T}, {15, 'f', 0, 1},  {2, '1', -T, T},  {12, '1', -T, T}, {8, '1', -T, T}};
    case 2: return {{1, '1', -T, T}, {2, '1', -T, T}, {3, '6', 0, T}, {4, '6', 0, T},
                    {13, '1', -T, T}, {12, '1', -T, T}, {0, '1', -T, T}};
    case 3: return {{0, '1', 0, 100}, {1, '1', -T, T}, {2, '1', 0, 100}, {3, 'c', 0, T}, {4, 'c', 0, T},
                    {9, '1', -T, T}, {15, 'f', 0, 1}, {13, '1', -T, T}, {12, '1', -T, T}, {8, '1', -T, T}};
    case 4: return {{0, '1', 0, 100}, {1, '1', -T, T}, {2, '1', 0, 100}, {5, '1', -T, T}, {3, 'c', 0, T},
                    {4, 'c', 0, T}, {15, 'f', 0, 1}, {13, '1', -T, T}, {12, '1', -T, T}, {8, '1', -T, T}};
    case 10: return {{0, '1', -T, T}, {1, '1', -T, T}, {2, '1', 0, T},  {4, '6', 0, T},   {5, '6', 0, T},
                     {7, 'f', 0, 1},  {8, '1', 0, T},  {3, '1', -T, T}, {12, '1', -T, T}, {6, '1', -T, T}};
    case 11: return {{0, '1', -T, T}, {2, '1', 0, 100}, {1, '1', -T, T}, {12, '1', -T, T}, {6, '1', -T, T}};
    case 13:
    case 14: return {{13, '1', -T, T}, {12, '1', -T, T}, {6, '1', -T, T}};
    case 15: return {{1, '1', -T, T}, {2, '1', -T, T}, {8, '1', 0, T}, {0, '1', -T, T},
                     {7, 'f', 0, 1},  {3, '1', -T, T}, {12, '1', -T, T}, {6, '1', -T, T}};
    default: return {};
  }
}

// The clip curve back from the slider's scale, as the reader applies it to the text it reads.
inline float ClipFromSlider(float s) { return static_cast<float>(10.0 * std::pow(static_cast<double>(s) / 10.0, 3.063922574380088)); }

// A settings array of a method whose written values all come back exactly: the method's
// defaults, then random values in each setting's range on the grid of its number format, and
// the common tail. lightMode chooses the Dozevev Urudiruz lighting by level words.
inline Params RandomSettings(int code, std::mt19937 &rng, bool lightMode = false) {
  Params v = Defaults(code);
  // k / perUnit, rounded as a reader rounds the decimal text of that number.
  auto grid = [&](float lo, float hi, double perUnit) {
    std::uniform_int_distribution<long> d(std::lround(lo * perUnit), std::lround(hi * perUnit));
    return static_cast<float>(static_cast<double>(d(rng)) / perUnit);
  };
  for (const Slot &s : SlotsOf(code)) {
    switch (s.format) {
      case '1': v[s.index] = grid(s.lo, s.hi, 10); break;
      case '6': v[s.index] = grid(s.lo, s.hi, 1e6); break;
      case 'c': v[s.index] = ClipFromSlider(grid(s.lo, s.hi, 1000)); break;
      case 'f': v[s.index] = static_cast<float>(rng() % 2); break;
    }
  }
  if (code == 1) {
    if (lightMode) {
      v[16] = 0.0f;
      v[5] = static_cast<float>(rng() % 5);
    } else {
      v[17] = grid(-10, 10, 10);
    }
  }
  for (int first : {21, 31, 41})
    for (int k = 0; k < 8; ++k) v[first + k] = grid(-100, 100, 10);
  v[51] = grid(0, 100, 10);
  v[52] = grid(-30, 30, 10);
  return v;
}

inline const std::vector<int> &NamedCodes() {
  static const std::vector<int> codes = {1, 2, 3, 4, 10, 11, 13, 14, 15};
  return codes;
}

}  // namespace xmp_test
