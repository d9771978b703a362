// Small image fixtures and pixel comparisons for the tests of the image views and the image
// window: files are written by outside tools (ImageMagick, exiftool) from known samples into a
// private scratch folder, JPEG references come from djpeg, and pixels are read back from
// pixbufs and from the screen.
#pragma once
#include "gtkdriver.h"
#include "testdata.h"

#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace view_test {

// Packed 8-bit RGB pixels.
struct Rgb8 {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t *at(int x, int y) const { return px.data() + (size_t(y) * w + x) * 3; }
};

// A scratch folder for one test program, removed at the end.
class Scratch {
public:
  Scratch() : dir(vantelo_test::ScratchDir()) {}
  ~Scratch() { vantelo_test::gui::RunTool({"rm", "-rf", dir}); }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  const std::string dir;
};

inline bool WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Clicks a widget from elsewhere: the driver's pointer move waits for the pointer to move, so a
// second click on the same spot would wait for its time-out.
inline bool ClickAway(Gtk::Widget &widget) {
  vantelo_test::gui::RunTool({"xdotool", "mousemove", "0", "0"});
  return vantelo_test::gui::ClickWidget(widget);
}

// A deterministic pattern of `channels` samples per pixel whose high and low bytes both vary
// from pixel to pixel and channel to channel.
inline std::vector<uint16_t> Pattern(int w, int h, int channels, int salt = 0) {
  std::vector<uint16_t> v(size_t(w) * h * channels);
  size_t i = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        v[i++] = static_cast<uint16_t>((x * 2713u + y * 40503u + c * 21011u + salt * 977u) * 2654435761u >> 16);
  return v;
}

// Writes the samples through ImageMagick: map "rgb", "gray" or "rgba", depth 8 (the high byte of
// each pattern value) or 16 (little-endian raw input), any further options before the output.
inline bool MagickWrite(const std::vector<uint16_t> &samples, int w, int h, const std::string &map,
                        int depth, const std::string &out, const std::vector<std::string> &options,
                        const std::string &scratchDir) {
  std::string raw;
  for (uint16_t s : samples) {
    if (depth == 8) {
      raw.push_back(static_cast<char>(s >> 8));
    } else {
      raw.push_back(static_cast<char>(s & 0xff));
      raw.push_back(static_cast<char>(s >> 8));
    }
  }
  const std::string rawPath = scratchDir + "/input.raw";
  if (!WriteFile(rawPath, raw))
    return false;
  std::vector<std::string> argv{"convert", "-size", std::to_string(w) + "x" + std::to_string(h),
                                "-depth", std::to_string(depth), "-endian", "LSB",
                                map + ":" + rawPath};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(out);
  return vantelo_test::gui::RunTool(argv) == 0;
}

// What the file should look like on screen: the high byte of every sample, grey as R = G = B,
// alpha dropped.
inline Rgb8 ExpectedRgb(const std::vector<uint16_t> &samples, int w, int h, int channels) {
  Rgb8 r{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  for (size_t p = 0; p < size_t(w) * h; ++p)
    for (int c = 0; c < 3; ++c)
      r.px[p * 3 + c] = static_cast<uint8_t>(samples[p * channels + (channels >= 3 ? c : 0)] >> 8);
  return r;
}

// A binary PPM (P6, maxval 255) as djpeg writes it.
inline bool ParsePpm(const std::string &data, Rgb8 *out) {
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> out->w >> out->h >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || out->w <= 0 || out->h <= 0)
    return false;
  out->px.resize(size_t(out->w) * out->h * 3);
  in.read(reinterpret_cast<char *>(out->px.data()), static_cast<std::streamsize>(out->px.size()));
  return static_cast<bool>(in);
}

// djpeg's picture of a JPEG file (through a file: captured output stops at the first zero byte).
inline bool Djpeg(const std::string &path, Rgb8 *out) {
  const std::string ppm = path + ".ppm";
  return vantelo_test::gui::RunTool({"djpeg", "-ppm", "-outfile", ppm, path}) == 0 &&
         ParsePpm(ReadFile(ppm), out);
}

// The top-left w x h pixels of a pixbuf (3 or 4 channels) at its own row stride.
inline Rgb8 FromPixbuf(const Glib::RefPtr<Gdk::Pixbuf> &pixbuf, int w, int h) {
  Rgb8 r{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  const int n = pixbuf->get_n_channels(), stride = pixbuf->get_rowstride();
  const uint8_t *p = pixbuf->get_pixels();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        r.px[(size_t(y) * w + x) * 3 + c] = p[size_t(y) * stride + size_t(x) * n + c];
  return r;
}

// Equal pixels, or the first difference.
inline ::testing::AssertionResult SameRgb(const Rgb8 &a, const Rgb8 &b, int tolerance = 0) {
  if (a.w != b.w || a.h != b.h)
    return ::testing::AssertionFailure() << "size " << a.w << "x" << a.h << " vs " << b.w << "x" << b.h;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int d = int(a.at(x, y)[c]) - int(b.at(x, y)[c]);
        if (d > tolerance || d < -tolerance)
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << ": "
                 << int(a.at(x, y)[c]) << " vs " << int(b.at(x, y)[c]);
      }
  return ::testing::AssertionSuccess();
}

// The upright picture of a photo stored with EXIF orientation 6 (turned a quarter clockwise).
inline Rgb8 TurnClockwise(const Rgb8 &s) {
  Rgb8 r{s.h, s.w, std::vector<uint8_t>(s.px.size())};
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x)
      for (int c = 0; c < 3; ++c)
        r.px[(size_t(y) * r.w + x) * 3 + c] = s.at(y, s.h - 1 - x)[c];
  return r;
}

}  // namespace view_test
