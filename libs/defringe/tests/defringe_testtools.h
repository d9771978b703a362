// A real photograph of the shared data with a synthetic lateral aberration (red and blue scaled
// radially about the centre), for the chromatic-aberration tests.
#pragma once

#include <string>
#include <vector>

#include "aberration.h"
#include "testdata.h"
#include "testjpeg.h"

namespace catest {

inline bool LoadAberrated(const std::string &rel, float redScale, float blueScale, Planes *out) {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!vantelo_test::DecodeJpegRgb(vantelo_test::DataPath(rel), &w, &h, &rgb)) return false;
  Aberrate(rgb.data(), w, h, redScale, blueScale, out);
  return true;
}

}  // namespace catest
