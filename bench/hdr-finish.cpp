// The end of the HDR road on a 24-megapixel 16-bit result: the finishing touch (the 8-bit
// working copy, a re-render after a slider release with contrast only and with sharpening, the
// final 16-bit rendering on Done) and the save step (JPEG and TIFF 16-bit with metadata and
// settings). Usage: bench_hdr-finish RESULT.tif OUTDIR
#include "Vantelo/finishingtouchcontroller.h"
#include "Vantelo/savestep.h"
#include "VanteloImaging/photoimage.h"
#include "benchutil.h"

#include <gdkmm/rectangle.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using VanteloImaging::PhotoImage;

namespace {

// Builds a 65536-entry contrast table, one for each 16-bit level, from four slider values in
// percent. The library fills a table of int, which is then narrowed to uint16_t, so entries have
// to lie within 0 to 65535 or they would wrap.
std::vector<uint16_t> Curve(float shadows, float darks, float lights, float highlights) {
  // The order runs from highlights down to darks, and the two dark-side values change sign: the
  // call in main with (-75, -25, 25, 50) gives {0.5, 0.25, 0.75, 0.25}.
  const float params[4] = {highlights / 100.0f, lights / 100.0f, -shadows / 100.0f, -darks / 100.0f};
  std::vector<int> lut(65536);
  get_contrast_lut(params, lut.data());
  return std::vector<uint16_t>(lut.begin(), lut.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RESULT.tif OUTDIR\n", argv[0]);
    return 2;
  }
  const std::string out = argv[2];
  auto t0 = bench::Clock::now();
  std::shared_ptr<PhotoImage> result;
  try {
    result = std::make_shared<PhotoImage>(argv[1], true);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], e.what());
    return 1;
  }
  std::printf("result %u x %u, %u bits, loaded in %.3f s\n", result->GetWidth(), result->GetHeight(),
              result->GetBitsPerSample(), bench::Since(t0));
  const int nbProc = 8;
  const auto contrast = Curve(-75, -25, 25, 50);  // contrast row 4
  const float noSharpen[3] = {0, 1, 4};
  const float sharpen[3] = {2.0f, 2.0f, 5.0f};  // Amount 100, sharpening row 3
  float saturation[360] = {};

  // Declared outside the timing because the copy from the last repeat is the input of the 8-bit
  // renders below.
  std::shared_ptr<PhotoImage> copy;
  bench::Time("working copy (16 -> 8 bits, row by row)", 3, [&] {
    copy = Vantelo::MakeWorkingCopy(*result);
    return copy && copy->GetBitsPerSample() == 8;
  });
  std::vector<uint8_t> hsl;
  // Starts from an empty HSL buffer; the two re-render timings pass the same buffer on without
  // clearing it, so they have to come after this one.
  bench::Time("first render after a release (HSL + contrast)", 1, [&] {
    hsl.clear();
    return bool(Vantelo::RenderFinishingTouch(copy, Gdk::Rectangle(), contrast, noSharpen, saturation, hsl, nbProc));
  });
  bench::Time("re-render after a release, contrast only", 5, [&] {
    return bool(Vantelo::RenderFinishingTouch(copy, Gdk::Rectangle(), contrast, noSharpen, saturation, hsl, nbProc));
  });
  // Only the sharpening values differ from the timing before, so the gap between the two is the
  // cost of sharpening.
  bench::Time("re-render after a release, with sharpening", 5, [&] {
    return bool(Vantelo::RenderFinishingTouch(copy, Gdk::Rectangle(), contrast, sharpen, saturation, hsl, nbProc));
  });
  std::shared_ptr<PhotoImage> final16;
  // Renders from the loaded result, not the 8-bit copy, with its own empty HSL buffer that is
  // released when the lambda returns.
  bench::Time("final 16-bit rendering on Done (HSL + all)", 1, [&] {
    std::vector<uint8_t> hsl16;
    final16 = Vantelo::RenderFinishingTouch(result, Gdk::Rectangle(), contrast, sharpen, saturation, hsl16, nbProc);
    return bool(final16);
  });
  // Drops the preview buffers so they don't add to the memory in use while saving; clear() alone
  // would keep the vector's capacity.
  copy.reset();
  hsl.clear();
  hsl.shrink_to_fit();
  const std::vector<float> settings(60, 0.5f);
  bench::Time("save JPEG (8-bit copy + write, quality 95)", 3, [&] {
    return Vantelo::WriteResult(*final16, out + "/ours.jpg", Vantelo::ESaveFormat::Jpeg, 1, settings, 95) > 0;
  });
  bench::Time("save TIFF 16-bit", 3, [&] {
    return Vantelo::WriteResult(*final16, out + "/ours16.tif", Vantelo::ESaveFormat::Tiff16, 1, settings, 95) > 0;
  });
  bench::Time("save TIFF 8-bit", 3, [&] {
    return Vantelo::WriteResult(*final16, out + "/ours8.tif", Vantelo::ESaveFormat::Tiff8, 1, settings, 95) > 0;
  });
  std::printf("ours peak memory: %ld MB\n", bench::PeakMb());
  return 0;
}
