// Helpers shared by the tone-mapping tests: small RGBE images, temporary files, the real HDR
// images of the shared data (whole or reduced to test size), image layouts and thread settings.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "testdata.h"
#include "vantelo-core.h"
#include "vantelo-tonemap.h"

extern "C" char **environ;

namespace tm_test {

// The real panoramas of the shared data that the renders are checked on.
inline const char *const kPanoramas[] = {"hdr/polyhaven/venice_sunset_1k.hdr",
                                         "hdr/polyhaven/st_fagans_interior_1k.hdr"};

// A settings block of the gradient-domain operator: its defaults for float input, with the
// lighting mode (slot 16) and the 360 degree wrap (slot 15) set.
inline std::vector<float> GradientParams(float mode, float is360 = 0.f) {
  std::vector<float> p(60, 0.f);
  tmparam_default(1, 0, p.data());
  p[16] = mode;
  p[15] = is360;
  return p;
}

struct Rgb {
  float r, g, b;
};

// Row-planar RGBE of a w x h image whose linear colour at (x, y) is f(x, y); black (all zero) is
// encoded with exponent 0.
inline std::vector<unsigned char> EncodeRgbe(int w, int h, const std::function<Rgb(int, int)> &f) {
  std::vector<unsigned char> out(4 * static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    unsigned char *row = out.data() + 4 * static_cast<size_t>(w) * y;
    for (int x = 0; x < w; ++x) {
      const Rgb c = f(x, y);
      const float m = std::max(c.r, std::max(c.g, c.b));
      if (m <= 1e-32f) continue;
      int e;
      const float frac = std::frexp(m, &e);
      const float k = 256.f * frac / m;
      row[x] = static_cast<unsigned char>(c.r * k);
      row[w + x] = static_cast<unsigned char>(c.g * k);
      row[2 * w + x] = static_cast<unsigned char>(c.b * k);
      row[3 * w + x] = static_cast<unsigned char>(std::min(255, std::max(0, e + 128)));
    }
  }
  return out;
}

inline std::vector<float> ExpLut() {
  std::vector<float> lut(256);
  exp_lut(lut.data(), -8);
  return lut;
}

// A row-planar RGBE image and its size.
struct Hdr {
  int w = 0, h = 0;
  std::vector<unsigned char> rgbe;
};

// Row-planar RGBE of linear colours (three floats per pixel); pixels whose brightest channel is
// at most blackBelow are encoded as black.
inline Hdr MakeHdr(int w, int h, const std::vector<float> &rgb, float blackBelow = 0.0f) {
  Hdr img;
  img.w = w;
  img.h = h;
  img.rgbe.assign(4 * static_cast<size_t>(w) * h, 0);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const float *p = &rgb[3 * (static_cast<size_t>(j) * w + i)];
      unsigned char *row = &img.rgbe[4 * static_cast<size_t>(j) * w];
      const float mx = std::max({p[0], p[1], p[2]});
      if (mx <= blackBelow) continue;
      int e;
      const double f = std::frexp(mx, &e) * 256.0 / mx;
      for (int c = 0; c < 3; ++c) row[c * w + i] = static_cast<unsigned char>(p[c] * f);
      row[3 * w + i] = static_cast<unsigned char>(e + 128);
    }
  return img;
}

// A Radiance file read whole through the run-length decoder; 0 x 0 when it cannot be read.
inline Hdr ReadRadiance(const std::string &path) {
  Hdr img;
  float prim[8];
  int infos[72] = {};
  if (rgbe_dim(path.c_str(), prim, infos) < 0) return img;
  img.w = infos[0];
  img.h = infos[1];
  img.rgbe.resize(4 * static_cast<size_t>(img.w) * img.h);
  int dims[2] = {img.w, img.h};
  if (decomp_rle(path.c_str(), dims, img.rgbe.data()) != img.h) img.w = img.h = 0;
  return img;
}

// Temporary paths for the out-of-core runs, in a private scratch folder removed afterwards.
struct TempFiles {
  std::string dir = vantelo_test::ScratchDir();
  std::string p[7];
  TempFiles() {
    for (int i = 0; i < 7; ++i) p[i] = dir + "/t" + std::to_string(i);
  }
  ~TempFiles() {
    for (auto &s : p) std::remove(s.c_str());
    std::remove((dir + "/source.hdr").c_str());
    std::remove(dir.c_str());
  }
  void Fill(optim_param_struct *o) {
    o->tempFile0 = &p[0][0];
    o->tempFile1 = &p[1][0];
    o->tempFile2 = &p[2][0];
    o->tempFile3 = &p[3][0];
    o->tempFile4 = &p[4][0];
    o->tempFile5 = &p[5][0];
  }
  std::string Source() const { return dir + "/source.hdr"; }
};

inline bool WriteHdr(const std::string &path, int w, int h, const std::vector<unsigned char> &rgbe) {
  return vl_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, nullptr, rgbe.data()) == h;
}

// A real panorama of the shared data, resampled to w x h (row-planar RGBE). Empty when absent.
inline std::vector<unsigned char> LoadHdr(const std::string &rel, int w, int h) {
  const std::string path = vantelo_test::DataPath(rel);
  float primaries[8];
  int infos[72] = {};
  if (rgbe_dim(path.c_str(), primaries, infos) < 0) return {};
  const int w0 = infos[0], h0 = infos[1];
  std::vector<unsigned char> full(4 * static_cast<size_t>(w0) * h0);
  if (vl_io_read_rgbe(w0, h0, path.c_str(), full.data()) != h0) return {};
  if (w0 == w && h0 == h) return full;
  std::vector<unsigned char> out(4 * static_cast<size_t>(w) * h);
  if (vl_downsample(w0, h0, 3 * w0, w, h, 3 * w, 3, 32, full.data(), out.data()) < 0) return {};
  return out;
}

// An OpenEXR file of the shared data, read by pfstools' pfsin (an independent reader: this
// library reads Radiance files only) and encoded as row-planar RGBE. Colour files come as CIE XYZ
// and are turned into linear Rec. 709 RGB; luminance-only files become grey. Empty when pfsin is
// missing or fails.
inline std::vector<unsigned char> LoadExrViaPfsin(const std::string &rel, int *w, int *h) {
  const std::string path = vantelo_test::DataPath(rel);
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char *argv[] = {const_cast<char *>("pfsin"), const_cast<char *>(path.c_str()), nullptr};
  pid_t pid;
  const int rc = posix_spawnp(&pid, "pfsin", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::vector<char> data;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) data.clear();
  }
  close(fds[0]);
  // PFS1, "w h", channel count, frame tags, then per channel its name and tags, ENDH, then the
  // channels one after the other as native floats.
  size_t pos = 0;
  auto line = [&]() {
    std::string s;
    while (pos < data.size() && data[pos] != '\n') s += data[pos++];
    ++pos;
    return s;
  };
  if (line() != "PFS1") return {};
  if (std::sscanf(line().c_str(), "%d %d", w, h) != 2 || *w <= 0 || *h <= 0) return {};
  const int nch = std::atoi(line().c_str());
  for (int t = std::atoi(line().c_str()); t > 0; --t) line();
  std::vector<std::string> names;
  for (int c = 0; c < nch; ++c) {
    names.push_back(line());
    for (int t = std::atoi(line().c_str()); t > 0; --t) line();
  }
  if (data.size() < pos + 4 || std::string(&data[pos], 4) != "ENDH") return {};
  pos += 4;
  const size_t n = static_cast<size_t>(*w) * *h;
  if (data.size() < pos + 4 * n * nch) return {};
  // The header leaves the floats at any byte offset: copy them out.
  std::vector<float> planes[3];
  auto channel = [&](const char *name, std::vector<float> &dst) -> const float * {
    for (int c = 0; c < nch; ++c)
      if (names[c] == name) {
        dst.resize(n);
        std::memcpy(dst.data(), &data[pos + 4 * n * c], 4 * n);
        return dst.data();
      }
    return nullptr;
  };
  const float *X = channel("X", planes[0]), *Y = channel("Y", planes[1]), *Z = channel("Z", planes[2]);
  if (!Y) return {};
  const int W = *w;
  return EncodeRgbe(*w, *h, [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * W + x;
    if (!X || !Z) return Rgb{Y[i], Y[i], Y[i]};
    const float r = 3.2406f * X[i] - 1.5372f * Y[i] - 0.4986f * Z[i];
    const float g = -0.9689f * X[i] + 1.8758f * Y[i] + 0.0415f * Z[i];
    const float b = 0.0557f * X[i] - 0.2040f * Y[i] + 1.0570f * Z[i];
    return Rgb{std::max(r, 0.f), std::max(g, 0.f), std::max(b, 0.f)};
  });
}

// Bilinear reduction of a row-planar RGBE image.
inline std::vector<unsigned char> Shrink(const std::vector<unsigned char> &img, int w, int h, int w2, int h2) {
  std::vector<unsigned char> out(4 * static_cast<size_t>(w2) * h2);
  if (vl_downsample(w, h, 3 * w, w2, h2, 3 * w2, 3, 32, img.data(), out.data()) < 0) return {};
  return out;
}

// The defaults of init_dim_param with only the size set.
inline dim_param_struct SizedDim(int w, int h) {
  dim_param_struct d;
  init_dim_param(&d);
  d.wImage = w;
  d.hImage = h;
  return d;
}

inline dim_param_struct Dim(int w, int h, int bpsIn = 32, int bpsOut = 8, int spp = 3) {
  dim_param_struct d = SizedDim(w, h);
  d.spp = spp;
  d.bpsIn = bpsIn;
  d.bpsOut = bpsOut;
  d.rowIn = d.rowOut = w * spp;
  return d;
}

inline optim_param_struct Opt(int nbProc, int methodType = 0) {
  optim_param_struct o;
  init_optim_param(&o);
  o.nbProc = nbProc;
  o.methodType = methodType;
  return o;
}

}  // namespace tm_test
