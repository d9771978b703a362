// Base of the steps that merge several exposures (HDR generator, exposure fusion): ghost-removal
// options and the ghost mask, the reference exposure, and the checks of the exposure data the
// photos carry.
#pragma once
#include "VanteloImaging/photoprocessor.h"

namespace VanteloImaging {

enum EExposureInfo {
  Standard = 0,  // every photo carries distinct, usable exposure data
  Same = 1,      // two photos carry identical exposure data
  None = 2       // some photo carries no usable exposure data
};

class PhotoMerger : public PhotoProcessor {
public:
  PhotoMerger();

  EExposureInfo CheckExposureData();
  bool IsExifFound() { return CheckExposureData() != None; }
  // Rewrites ev with exposures estimated from the pixels when the photos' own cannot be used;
  // returns the spacing to hand to the libraries (0: they estimate the steps themselves).
  float GetEVSpacing(std::vector<float> &ev);
  // A new ghost mask for the current set buffer. ev: the photos' exposures; may come back
  // holding estimated ones.
  void DetectGhosting(std::vector<float> &ev);
  // The exposures that rank the photos: their own when every photo carries distinct ones, else
  // estimated from the pixels (without usable data every photo would read alike, and the
  // "median" photo would only be the middle of the input order).
  std::vector<float> GetReferenceExposures();
  // The photo of median exposure (the upper one for even counts).
  static int GetMedianExposureIndex(const std::vector<float> &exposures);
  // Detection threshold of a ghost strength (1..100): lower marks more pixels.
  static float GhostThreshold(float strength);
  // Bytes of a one-bit mask of width x height pixels.
  static size_t GhostMaskBytes(unsigned width, unsigned height) {
    return (size_t(width) * height + 7) / 8;
  }

  std::shared_ptr<std::vector<uint8_t>> GetGhostMask() const { return ghostMask; }
  void SetGhostMask(std::shared_ptr<std::vector<uint8_t>> mask) { ghostMask = std::move(mask); }
  const std::vector<int> &GetIndexFixedExpo() const { return indexFixedExpo; }
  void SetIndexFixedExpo(std::vector<int> index) { indexFixedExpo = std::move(index); }
  void SetGhostRemovalEnabled(bool on) { unghostImages = on; }
  bool IsGhostRemovalEnabled() const { return unghostImages; }
  void SetGhostRemovalDetectionStrength(float strength) { ghostingDetection = strength; }
  float GetGhostRemovalDetectionStrength() const { return ghostingDetection; }
  void SetReduceChromaticAberrationsEnabled(bool on) { reduceChromaticAberrations = on; }
  bool IsReduceChromaticAberrationEnabled() const { return reduceChromaticAberrations; }

protected:
  // The library steps that take no thread count (merge, ghost mask, Auto blend) run on the
  // calling thread's OpenMP count: the processor setting, read at the moment of use.
  static void UseProcessorsSetting();
  float ghostingDetection = 0.0f;
  bool reduceChromaticAberrations = false;
  bool unghostImages = false;
  std::shared_ptr<std::vector<uint8_t>> ghostMask;
  std::vector<int> indexFixedExpo;
};

}  // namespace VanteloImaging
