// The built-in defaults of each method. Kept free of the toolkit so that the build tool that
// writes the built-in preset files compiles it as well.
#include "preset.h"

#include "vantelo-meta.h"

#include <math.h>

namespace VanteloImaging {

namespace {

// The Revi Ruzavivu panel keeps its white and black points on a 0..10 slider and stores
// 10 * (slider / 10)^kClipPowerOf2 in the record; the default follows the panel's arithmetic
// (quotient in double, power and product in float) so that both give the same bits.
constexpr float kClipPowerOf2 = 3.0639226f;

float ReviClipFromSlider(double slider) {
  return 10.0f * powf(static_cast<float>(slider / 10.0), kClipPowerOf2);
}

}  // namespace

void Preset::GetMethodDefault(int method, int docType, float *params) {
  if (!params)
    return;
  // The settings reader's defaults (what a file without a key reads as) are the panels' first
  // values for most methods; the panels differ where they keep another scale.
  def_param(method, params);
  switch (method) {
  case 1:
    if (docType > 0)
      params[1] = 40.0f;
    break;
  case 3:  // the panel keeps the clips on its slider's scale, unconverted
    params[3] = 4.0f;
    params[4] = 3.0f;
    break;
  case 4:  // white point slider at 4, black point at 0, through the panel's own arithmetic
    params[3] = ReviClipFromSlider(4.0);
    params[4] = ReviClipFromSlider(0.0);
    break;
  default:
    break;
  }
}

}  // namespace VanteloImaging
