// Internal to vantelo-core: what the local realistic fusion shares with the fusion entry.
#pragma once

namespace vl_internal {

// Levels of the local fusion and of the pyramid fusion: floor(log2(min(w, h))) - 1, computed in
// single precision so that powers of two give their exact logarithm.
int LocalLevelCount(int w, int h);

// Thread counts of the fusion stages: 1..32 (the record tables hold 32 entries).
int ClampThreads(int nbProc);

// Interpolation between the sampled pyramids a and b for one 8-bit luminance: a x h + b x u.
struct Interp {
  int a, b;
  float h;
  double u;
};
void BuildInterpolation(const int *sampledIntensity, Interp table[256]);

}  // namespace vl_internal
