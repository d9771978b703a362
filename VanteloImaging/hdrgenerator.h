// The step that merges a loaded, denoised and aligned bracketed set into one row-planar RGBE
// HDR photo, with optional ghost removal (the photo of median exposure fills the moving areas).
#pragma once
#include "VanteloImaging/photomerger.h"

namespace VanteloImaging {

class HdrGenerator : public PhotoMerger {
public:
  HdrGenerator();
  ~HdrGenerator() override;

  // Worker thread: merges the set and publishes the output photo. Failures leave as exceptions
  // (converted by Process); a stop request ends the run without an output photo.
  void ProcessPhoto() override;
  // false: the run only detects ghosts (with ghost removal on) and publishes an empty HDR photo.
  void SetMergeToHdr(bool on) { mergeToHdr = on; }
  bool IsMergeToHdr() const { return mergeToHdr; }

private:
  // vl_hdr_merge of the set into out (width x height x 4 bytes); ev as the merge leaves it.
  void Merge(float evSpacing, std::vector<float> &ev, float *minMaxMoy, uint8_t *out);
  // The reference photo k as 8-bit samples, three per pixel (a grey photo's one repeated).
  void CopyReference(int k, uint8_t *dst) const;

  bool mergeToHdr = true;
};

}  // namespace VanteloImaging
