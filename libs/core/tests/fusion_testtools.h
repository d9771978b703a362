// Helper of the fusion-entry tests: one call of the entry the way the program makes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vantelo-core.h"

namespace vl_fusiontest {

// Runs the fusion entry on the n photos of `set` (a settings block of 60 cells) with a result
// buffer of exactly 2 x 3 x pyram_len(w, h) bytes, the callers' sizing; out of core, its files
// in tempDir, when that is given (they are left there). *image gets the output image; returns
// the entry's code.
inline int FuseSet(std::vector<unsigned char> &set, int n, const dim_param_struct &d, float *params, int nbProc,
                   const std::string &tempDir, std::vector<unsigned char> *image) {
  optim_param_struct o{};
  o.nbProc = nbProc;
  std::string s = tempDir + "/src", t1 = tempDir + "/w", t2 = tempDir + "/p";
  if (!tempDir.empty()) {
    o.readFromDisk = 1;
    o.sourceFile = &s[0], o.tempFile1 = &t1[0], o.tempFile2 = &t2[0];
  }
  std::vector<unsigned char> res(2 * 3 * pyram_len(d.wImage, d.hImage));
  std::vector<int> fixed(n, -1);
  const int rc = vl_fusion5(o, nullptr, params, nullptr, n, d, 16, 16, 0, 0.0f, nullptr, nullptr, set.data(),
                            fixed.data(), nullptr, 0, res.data());
  res.resize(static_cast<size_t>(d.wImage) * d.hImage * 3 * (d.bpsOut / 8));
  *image = std::move(res);
  return rc;
}

}  // namespace vl_fusiontest
