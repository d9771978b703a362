// What the window tests of the end of the HDR road share: a second handle on the settings store
// (for keys the program only reads), answers to the Save dialog and the message boxes over it,
// reading files, tools' answers and TIFF samples back, and comparing 8-bit samples with the high
// bytes of 16-bit ones.
#pragma once
#include "Vantelo/saveimageform.h"
#include "VanteloImaging/photoimage.h"

#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gtkdriver.h"

namespace road_test {

inline Glib::RefPtr<Gio::Settings> OutsideSettings() {
  auto source = Gio::SettingsSchemaSource::create(std::string(VANTELO_BUILD_DATA_DIR) + "schemas", true);
  return Glib::wrap(g_settings_new_full(source->lookup("apps.vantelo", false)->gobj(), nullptr, nullptr));
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Answers the next visible dialog of type T (the chooser, or a message box over it).
template <class T> void AnswerNext(int response, std::function<void(T &)> inspect = {}) {
  Glib::signal_timeout().connect(
      [response, inspect]() {
        for (Gtk::Window *w : vantelo_test::gui::VisibleToplevels()) {
          auto *d = dynamic_cast<T *>(w);
          if (!d || !d->get_mapped())
            continue;
          if (inspect)
            inspect(*d);
          d->response(response);
          return false;
        }
        return true;
      },
      30);
}

// The chooser pointed at folder/name with a filter, then answered; then() runs before the answer.
inline void ChooseAndAnswer(const std::string &folder, const std::string &name, int filter,
                            int response, std::function<void()> then = {}) {
  AnswerNext<Vantelo::SaveImageForm>(response, [=](Vantelo::SaveImageForm &d) {
    d.SelectFilter(filter);
    d.set_current_folder(folder);
    vantelo_test::gui::Pump(100);
    d.set_current_name(name);
    vantelo_test::gui::Pump(50);
    if (then)
      then();
  });
}

// Bits per sample of a little-endian one-directory TIFF (tag 258), 0 when it has none.
inline int TiffBits(const std::string &path) {
  const std::string f = ReadFile(path);
  if (f.size() < 8 || f.compare(0, 2, "II") != 0)
    return 0;
  auto u16 = [&](size_t o) { return o + 1 < f.size() ? int(uint8_t(f[o])) | int(uint8_t(f[o + 1])) << 8 : 0; };
  auto u32 = [&](size_t o) { return uint32_t(u16(o)) | uint32_t(u16(o + 2)) << 16; };
  const size_t ifd = u32(4);
  const int n = u16(ifd);
  for (int i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + size_t(i) * 12;
    if (u16(e) == 258)
      return u32(e + 4) == 1 ? u16(e + 8) : u16(u32(e + 8));
  }
  return 0;
}

// A tool's standard output without the trailing newlines and spaces.
inline std::string Tool(const std::vector<std::string> &argv) {
  std::string out;
  vantelo_test::gui::RunTool(argv, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// The samples of a TIFF (8-bit files widened), rows packed; empty when it cannot be read.
inline std::vector<uint32_t> TiffSamples(const std::string &path) {
  std::vector<uint32_t> out;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t)
    return out;
  uint32_t w = 0, h = 0;
  uint16_t bps = 0, spp = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  for (uint32_t y = 0; y < h && TIFFReadScanline(t, line.data(), y, 0) >= 0; ++y)
    for (uint32_t i = 0; i < w * spp; ++i)
      out.push_back(bps == 16 ? reinterpret_cast<uint16_t *>(line.data())[i] : line[i]);
  TIFFClose(t);
  return out;
}

// The samples of a photo in memory, rows packed (its rows are GetRowStride() samples apart).
inline std::vector<uint32_t> PhotoSamples(const VanteloImaging::PhotoImage &photo) {
  std::vector<uint32_t> out;
  const auto buffer = photo.GetImageBuffer();
  if (!buffer)
    return out;
  const size_t row = size_t(photo.GetWidth()) * photo.GetSamplesPerPixel(), stride = photo.GetRowStride();
  const bool wide = photo.GetBitsPerSample() == 16;
  if (stride * photo.GetHeight() * (wide ? 2 : 1) > buffer->size())
    return out;
  out.reserve(row * photo.GetHeight());
  for (size_t y = 0; y < photo.GetHeight(); ++y)
    for (size_t i = 0; i < row; ++i)
      out.push_back(wide ? reinterpret_cast<const uint16_t *>(buffer->data())[y * stride + i]
                         : (*buffer)[y * stride + i]);
  return out;
}

// Where 8-bit samples differ from the high bytes of the matching 16-bit ones (both rows packed,
// rowSamples a row): in all, and in the last row. Different sizes count every sample.
struct HighByteMismatches {
  size_t all = 0, lastRow = 0;
};
inline HighByteMismatches CompareHighBytes(const std::vector<uint32_t> &eight,
                                           const std::vector<uint32_t> &sixteen, size_t rowSamples) {
  HighByteMismatches m;
  if (eight.size() != sixteen.size() || eight.empty()) {
    m.all = m.lastRow = std::max(eight.size(), sixteen.size());
    return m;
  }
  for (size_t i = 0; i < eight.size(); ++i)
    if (eight[i] != (sixteen[i] >> 8)) {
      ++m.all;
      m.lastRow += i + rowSamples >= eight.size();
    }
  return m;
}

}  // namespace road_test
