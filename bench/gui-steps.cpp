// The GUI's processing steps on a 24-MP set: the HDR generator merges it, then every tone-mapping
// method renders the merged image as the preview does (800 x 533, 8-bit, fast path; the
// Vavovave Vavidavod on its 1281 x 854 base, reduced to that) and as the final rendering does
// (full size, 16-bit), at several thread counts, each beside the bare library call with the same
// settings; and the bytes each output photo keeps. The merged image is written as Radiance for
// the peers that the wrapper runs on it.
// Usage: bench_gui-steps SETDIR OUT.hdr [THREADS...]   (SETDIR: exp0*.jpg of make-bench-set)
#include <gio/gio.h>
#include <giomm/init.h>
#include <giomm/settings.h>
#include <giomm/settingsschemasource.h>
#include <glibmm/init.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VanteloImaging/exposurefusionprocessor.h"
#include "VanteloImaging/hdrgenerator.h"
#include "VanteloImaging/tonemapper.h"
#include "VanteloMisc/appproperties.h"
#include "benchutil.h"
#include "vantelo-core.h"
#include "vantelo-tonemap.h"

using namespace VanteloImaging;
using bench::Clock;
using bench::Since;

namespace {

const char *const Names[] = {"", "Dozevev Urudiruz", "Vedu Veduvivodu", "Vavovave Vavidavod", "Revi Ruzavivu"};
constexpr int PreviewW = 800, PreviewH = 533;
// The preview's Vavovave Vavidavod base for a 6000 x 4000 photo shown at 800 x 533: the size whose
// two coarsest pyramid levels are those of the full-size photo.
constexpr int BaseW = 1281, BaseH = 854;

Glib::RefPtr<Gio::Settings> g_settings;  // a second handle on the store, to set the thread count

bool InitSettings() {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  Glib::init();
  Gio::init();
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0)
    return false;
  const std::string schemas = (std::filesystem::path(exe).parent_path().parent_path() / "share/vantelo/schemas").string();
  if (!VanteloMisc::AppProperties::Init(schemas)) {
    std::fprintf(stderr, "no settings schema in %s\n", schemas.c_str());
    return false;
  }
  auto source = Gio::SettingsSchemaSource::create(schemas, true, Gio::SettingsSchemaSource::get_default());
  g_settings = Glib::wrap(g_settings_new_full(source->lookup("apps.vantelo", false)->gobj(), nullptr, nullptr));
  return true;
}

void SetThreads(int n) { g_settings->set_int("number-of-processors", n); }

double Mb(size_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

// Best wall time of `repeats` runs of f (which returns false on failure: -1).
double BestOf(int repeats, const std::function<bool()> &f) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = Clock::now();
    if (!f())
      return -1;
    best = std::min(best, Since(t0));
  }
  return best;
}

// An RGBE photo of the merged image reduced to w x h, as the preview makes its base images.
std::shared_ptr<PhotoImage> Reduced(const PhotoImage &full, int w, int h) {
  auto p = std::make_shared<PhotoImage>(w, h, 3, 32, Hdr);
  auto buf = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4, 0);
  vl_downsample(int(full.GetWidth()), int(full.GetHeight()), int(full.GetRowStride()), w, h,
                PhotoImage::CalculateRowStride(w, 3), 3, 32, full.GetImageBuffer()->data(), buf->data());
  p->SetImageBuffer(buf);
  return p;
}

// One tone-mapping step, fresh (no measurement carried over from an earlier run).
bool Step(int method, const std::shared_ptr<PhotoImage> &input, bool preview, bool base, size_t *kept = nullptr,
          size_t *work = nullptr) {
  ToneMapper tm;
  float params[60] = {};
  tmparam_default(method, 0, params);
  tm.SetToneMappingMethod(EToneMappingMethod(method));
  tm.SetProcessingSettings(params);
  tm.SetInputPhotos({input});
  tm.SetLoadImages(false);
  tm.SetIsPreview(preview);
  tm.SetBitsPerSampleOut(preview ? 8 : 16);
  if (base)
    tm.SetDownsampleSize(PreviewW, PreviewH);
  try {
    tm.StartSync();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", Names[method], e.what());
    return false;
  }
  if (!tm.GetOutputPhoto())
    return false;
  if (kept)
    *kept = tm.GetOutputPhoto()->GetImageBuffer()->size();
  if (work)
    *work = tm.GetLastWorkBufferSize();
  return true;
}

// The same rendering as one bare library call with the step's parameters and buffers.
bool Bare(int method, const PhotoImage &input, bool preview, int threads) {
  const int w = int(input.GetWidth()), h = int(input.GetHeight());
  float params[60] = {};
  tmparam_default(method, 0, params);
  optim_param_struct optim;
  init_optim_param(&optim);
  optim.nbProc = threads;
  optim.methodType = preview ? 0 : 1;
  dim_param_struct dim;
  init_dim_param(&dim);
  dim.wImage = w;
  dim.hImage = h;
  dim.bpsIn = 32;
  dim.bpsOut = preview ? 8 : 16;
  dim.rowIn = dim.rowOut = PhotoImage::CalculateRowStride(w, 3);
  dim.spp = 3;
  const size_t image = size_t(dim.rowOut) * h * (dim.bpsOut / 8);
  unsigned char *in = input.GetImageBuffer()->data();
  float expLut[256], lum[12] = {};
  exp_lut(expLut, -8);
  switch (method) {
  case 1: {
    size_t len[8] = {}, total = 0;
    mem4enhancer(0, dim, params, len, &total);
    std::vector<char> work(std::max(total, image), 0);
    return vl_tm_enhancer(0, dim, optim, params, nullptr, lum, expLut, nullptr, nullptr,
                          reinterpret_cast<char *>(in), work.data()) >= 0;
  }
  case 2: {
    if (logMinMaxMoy(w, h, expLut, in, lum) < 0)
      return false;
    std::vector<unsigned char> out(image);
    return tm_simple(dim, params, nullptr, lum, expLut, optim, in, out.data()) >= 0;
  }
  case 3: {
    std::vector<char> work(size_t(4) * pyram_len2(w, h), 0);
    std::vector<unsigned char> out(std::max(image, size_t(w) * h * 4), 0);
    return vl_tm_optimizer(dim, optim, nullptr, params, nullptr, 0, work.data(), in, 0, out.data()) >= 0;
  }
  case 4: {
    std::vector<unsigned char> out(image, 0);
    return vl_tm_balancer(dim, optim, 0, params, nullptr, nullptr, in, out.data()) >= 0;
  }
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SETDIR OUT.hdr [THREADS...]\n", argv[0]);
    return 2;
  }
  if (!InitSettings())
    return 1;
  std::vector<int> threads;
  for (int i = 3; i < argc; ++i)
    threads.push_back(std::atoi(argv[i]));
  if (threads.empty())
    threads = {1, 2, 4, 8};

  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(argv[1]))
    if (e.path().extension() == ".jpg")
      files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  if (files.size() < 2) {
    std::fprintf(stderr, "no bracketed JPEG set in %s\n", argv[1]);
    return 1;
  }

  // The merge, as the HDR controller runs it (8 threads).
  SetThreads(8);
  auto generator = std::make_shared<HdrGenerator>();
  generator->LoadInputPhotos(files);
  auto t0 = Clock::now();
  try {
    generator->StartSync();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "merge failed: %s\n", e.what());
    return 1;
  }
  const double merge = Since(t0);
  const auto hdr = generator->GetOutputPhoto();
  if (!hdr) {
    std::fprintf(stderr, "merge ended without an image\n");
    return 1;
  }
  const int W = int(hdr->GetWidth()), H = int(hdr->GetHeight());
  std::printf("ours merge: HdrGenerator, %zu x %dx%d 8-bit JPEG (load, merge), 8 threads: %.2f s, %ld MB peak so far\n",
              files.size(), W, H, merge, bench::PeakMb());
  std::printf("     the HDR photo keeps %.1f MB (%.2f bytes a pixel)\n", Mb(hdr->GetImageBuffer()->size()),
              double(hdr->GetImageBuffer()->size()) / (double(W) * H));
  if (vl_io_rgbe_write(argv[2], W, H, nullptr, nullptr, nullptr, hdr->GetImageBuffer()->data()) != H)
    std::fprintf(stderr, "could not write %s for the peers\n", argv[2]);

  {
    // With ghost removal the merge works in a pyramid-sized area (about 16 bytes a pixel).
    HdrGenerator ghosts;
    ghosts.SetInputPhotos(generator->GetInputPhotos());
    ghosts.SetImagesBuffer(generator->GetImagesBuffer());
    ghosts.SetLoadImages(false);
    ghosts.SetGhostRemovalEnabled(true);
    ghosts.SetGhostRemovalDetectionStrength(50);
    t0 = Clock::now();
    try {
      ghosts.StartSync();
      const double t = Since(t0);
      if (ghosts.GetOutputPhoto())
        std::printf("ours merge with ghost removal (strength 50, set already loaded), 8 threads: %.2f s; the HDR "
                    "photo keeps %.1f MB (%.2f bytes a pixel), %ld MB peak so far\n",
                    t, Mb(ghosts.GetOutputPhoto()->GetImageBuffer()->size()),
                    double(ghosts.GetOutputPhoto()->GetImageBuffer()->size()) / (double(W) * H), bench::PeakMb());
    } catch (const std::exception &e) {
      std::printf("ours merge with ghost removal failed: %s\n", e.what());
    }
  }

  const auto preview = Reduced(*hdr, PreviewW, PreviewH);
  const auto base = Reduced(*hdr, BaseW, BaseH);

  std::printf("\n== preview step, %dx%d 8-bit, fast path (best of 5), target < 150 ms at 4 threads\n", PreviewW,
              PreviewH);
  std::printf("%-20s %7s %10s %10s\n", "method", "threads", "step ms", "bare ms");
  for (int m = 1; m <= 4; ++m)
    for (int n : threads) {
      SetThreads(n);
      const auto &in = m == 3 ? base : preview;
      const double step = BestOf(5, [&] { return Step(m, in, true, m == 3); });
      const double bare = BestOf(5, [&] { return Bare(m, *in, true, n); });
      std::printf("%-20s %7d %10.1f %10.1f%s\n", Names[m], n, step * 1e3, bare * 1e3,
                  m == 3 ? "   (1281x854 base, reduced; bare: base render only)" : "");
      std::fflush(stdout);
    }

  std::printf("\n== final step, %dx%d 16-bit (best of two), target: step within 10 %% of the bare call\n", W, H);
  std::printf("%-20s %7s %9s %9s %7s %12s %12s\n", "method", "threads", "step s", "bare s", "ratio", "photo MB",
              "work MB");
  for (int m = 1; m <= 4; ++m)
    for (int n : threads) {
      SetThreads(n);
      size_t kept = 0, work = 0;
      double step = 1e30, bare = 1e30;
      for (int k = 0; k < 2; ++k) {  // alternated, so that a busy moment of the machine hits both
        const double s = BestOf(1, [&] { return Step(m, hdr, false, false, &kept, &work); });
        const double b = BestOf(1, [&] { return Bare(m, *hdr, false, n); });
        if (s < 0 || b < 0) {
          step = bare = -1;
          break;
        }
        step = std::min(step, s);
        bare = std::min(bare, b);
      }
      std::printf("%-20s %7d %9.2f %9.2f %7.3f %12.1f %12.1f\n", Names[m], n, step, bare, step / bare, Mb(kept),
                  Mb(work));
      std::fflush(stdout);
    }

  // The final fusion of the same set, for the bytes its photo keeps against its pyramid buffer.
  SetThreads(8);
  ExposureFusionProcessor fusion;
  float params[60] = {};
  tmparam_default(FusionAdjust, 2, params);
  fusion.SetProcessingSettings(params);
  fusion.SetInputPhotos(generator->GetInputPhotos());
  fusion.SetImagesBuffer(generator->GetImagesBuffer());
  fusion.SetLoadImages(false);
  fusion.SetBitsPerSampleOut(16);
  t0 = Clock::now();
  try {
    fusion.StartSync();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fusion failed: %s\n", e.what());
    return 1;
  }
  std::printf("\nours fusion (Natural, final 16-bit, 8 threads): %.2f s; the photo keeps %.1f MB of a %.1f MB pyramid "
              "buffer\n",
              Since(t0), Mb(fusion.GetOutputPhoto()->GetImageBuffer()->size()), Mb(fusion.GetLastWorkBufferSize()));
  std::printf("ours peak memory: %ld MB\n", bench::PeakMb());
  return 0;
}
