// The built-in defaults of each method. Kept free of the toolkit so that the build tool that
// writes the built-in preset files compiles it as well.
#include "preset.h"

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
  for (int i = 0; i < 60; ++i)
    params[i] = 0.0f;
  switch (method) {
  case 1:  // Dozevev Urudiruz: lighting by the slider, level "Natural" kept for the buttons
    params[1] = docType <= 0 ? 70.0f : 40.0f;
    params[2] = 0.0f;  // saturation
    params[3] = 0.25f;
    params[5] = 1.0f;
    params[7] = 2.0f;
    params[8] = 0.0f;  // gamma
    params[16] = 1.0f;
    break;
  case 3:  // Vavovave Vavidavod: clips on the slider's own scale
    params[0] = 50.0f;
    params[2] = 20.0f;
    params[3] = 4.0f;
    params[4] = 3.0f;
    break;
  case 4:  // Revi Ruzavivu: strength 50, white point slider at 4, black point at 0
    params[0] = 50.0f;
    params[3] = ReviClipFromSlider(4.0);
    params[4] = ReviClipFromSlider(0.0);
    break;
  case 10:
    params[8] = 2.0f;
    break;
  case 11:
    params[2] = 70.0f;
    break;
  case 12:
  case 15:
    params[8] = 2.0f;
    params[9] = 1.0f;
    break;
  default:  // 2 (Vedu Veduvivodu) and every other code: all 0
    break;
  }
}

}  // namespace VanteloImaging
