// Internal to vantelo-core: what the local realistic fusion shares with the fusion entry.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pyramid_blend.h"
#include "vantelo-core.h"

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

// Memory of one call: parts of the caller's work area while they fit, else allocations (zeroed
// by the system as their pages are first touched). A part of the work area is cleared only when
// asked for: most buffers are written whole before they are read.
class PassMemory {
 public:
  PassMemory(char *work, size_t len) : work_(work), len_(len) {}
  ~PassMemory() {
    for (void *p : owned_) std::free(p);
  }
  void *Get(size_t bytes, bool zeroed) {
    if (work_ && used_ + bytes <= len_) {
      void *p = work_ + used_;
      if (zeroed) std::memset(p, 0, bytes);
      used_ += bytes;
      return p;
    }
    void *p = std::calloc(bytes ? bytes : 1, 1);
    if (p) owned_.push_back(p);
    return p;
  }
  void Release(void *p) {
    for (void *&o : owned_)
      if (o == p) {
        std::free(o);
        o = nullptr;
      }
  }

 private:
  char *work_;
  size_t len_, used_ = 0;
  std::vector<void *> owned_;
};

// The luminance the local fusion measures and samples its images by.
inline int Lum51(int a, int b, int c) { return (51 * a + 179 * b + 25 * c) >> 8; }

inline short ClampShort(int v) { return static_cast<short>(v < SHRT_MIN ? SHRT_MIN : v > SHRT_MAX ? SHRT_MAX : v); }

// Where red, green and blue lie in a pixel of spp samples (spp 1 or 3).
struct LocalChannels {
  int spp, ri, gi, bi;
  LocalChannels(int samples, int isBGR)
      : spp(samples), ri(isBGR ? samples - 1 : 0), gi((samples - 1) / 2), bi(isBGR ? 0 : samples - 1) {}
};

// Adds the luminances of pixels [p0, p1) of image 0 and image 1 to hist0 and hist1 (256 each).
void CountLuminances(const LocalChannels &c, const unsigned char *im0, const unsigned char *im1, size_t p0, size_t p1,
                     long long *hist0, long long *hist1);

// The steps of the local fusion before its pyramids, set up from the parameters and the two
// images' luminance histograms: the darkening of image 1's highlights, the brightening of image
// 0's shadows, and the level-0 weights of both. Each works on a pixel range, so that callers run
// it on threads of their own in row bands; the ranges of one step are independent.
class LocalTone {
 public:
  LocalTone(const float *params, const LocalChannels &c, const long long *hist0, const long long *hist1,
            long long pixels);
  bool Darkens() const { return darken_; }
  bool Brightens() const { return brighten_; }
  void DarkenPixels(unsigned char *im1, size_t p0, size_t p1) const;
  void BrightenPixels(unsigned char *im0, size_t p0, size_t p1) const;
  // Weights of image 0 at wp and of image 1 at wp + slot, 0..32767, summing to about 32767.
  void WeightPixels(const unsigned char *im0, const unsigned char *im1, unsigned short *wp, size_t slot, size_t p0,
                    size_t p1) const;

 private:
  LocalChannels c_;
  float darkFactor_ = 0.0f;
  bool darken_ = false, brighten_ = false;
  float Q_[256] = {};     // darkening by image 1's luminance
  int gam_[256] = {};     // brightening: gamma encoding, linearisation, strength by luminance
  float lin_[256] = {};
  float T_[256] = {};
  float K_ = 0.0f;
  float t0_[256] = {}, t1_[256] = {};  // exposure weights of image 0 and image 1 by sample value
  float dr_ = 0.0f, drTerm_ = 0.0f;
  bool correct_ = false;
};

// Level lev of the result pyramid gains the weighted sum of both images' coefficients there
// (Laplacian bytes read as signed values, made in place in `pyramids`) or, at the residual, of
// their Gaussian bytes. pyramids holds nImages 8-bit Gaussian pyramids of slot pixels each.
void AddWeightedLevel(const vantelo_common::pyramid_blend::Levels &L, int lev, int nLevels, int nImages, int spp,
                      size_t slot, const unsigned short *weightPyramids, unsigned char *pyramids, short *level);

// Rows [y0, y1) of level lev of the result pyramid gain the expansion of level lev + 1, clamped
// (a single sample is added as often as the three of a colour pixel).
void CollapseRows(const vantelo_common::pyramid_blend::Levels &L, int lev, int spp, short *blend, int y0, int y1);

// Rows [y0, y1) of level 0 of the result pyramid into out, 8 or 16 bits a sample, at the
// caller's row stride; other depths write nothing.
void OutputRows(const dim_param_struct &d, const LocalChannels &c, const short *blend, unsigned char *out, int y0,
                int y1);

}  // namespace vl_internal
