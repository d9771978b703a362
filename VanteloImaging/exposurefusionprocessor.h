// The exposure-fusion step: blends the exposures of a bracketed set directly into one 8- or
// 16-bit photo (the Natural pyramid fusion of the core library), with the ghost mask and the
// reference exposure of PhotoMerger.
#pragma once
#include "photomerger.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VanteloImaging {

enum EFusionMethod {
  FusionAdjust = 10,
  FusionIntensive = 11,
  FusionRealistic = 12,
  FusionTwoImages = 13,
  FusionAverage = 14,
  FusionAuto = 15
};

// A named view of a 60-float settings block, for the classic blends.
class ExposureFusionSettings {
public:
  ExposureFusionSettings() : fusionParams{} {}
  float GetIntensiveStrength() const { return fusionParams[0]; }
  float GetIntensiveColorSaturation() const { return fusionParams[1]; }
  float GetIntensiveRadius() const { return fusionParams[2]; }
  int GetTwoImagesImage1() const { return static_cast<int>(fusionParams[0]); }
  int GetTwoImagesImage2() const { return static_cast<int>(fusionParams[1]); }
  bool IsAdjust360() const { return fusionParams[7] > 0; }
  const float *GetSettings() const { return fusionParams; }
  float *GetSettings() { return fusionParams; }

  float fusionParams[60];
};

class ExposureFusionProcessor : public PhotoMerger {
public:
  ExposureFusionProcessor();
  ~ExposureFusionProcessor() override;

  void SetExposureFusionMethod(EFusionMethod m) { fusionMethod = m; }
  EFusionMethod GetExposureFusionMethod() const { return fusionMethod; }
  // Copies the method's 60 settings. Every run fuses with these settings as given: the library's
  // realistic mode rewrites cells of the block it gets, so it gets a copy.
  void SetProcessingSettings(const float *settings);
  const float *GetProcessingSettings() const { return tmParams; }
  void SetCurrentSettings(ExposureFusionSettings &settings) { currentSettings = settings; }
  const ExposureFusionSettings &GetCurrentSettings() const { return currentSettings; }

  void ProcessPhoto() override;

  // Bytes of the buffer the fusion rendered into in the last run (the output photo keeps only
  // the image's bytes of it).
  size_t GetLastWorkBufferSize() const { return lastWorkBufferSize; }

private:
  float tmParams[60];
  EFusionMethod fusionMethod;
  ExposureFusionSettings currentSettings;
  size_t lastWorkBufferSize = 0;
};

}  // namespace VanteloImaging
