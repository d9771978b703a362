// The tone-mapping step: renders an HDR image (row-planar RGBE) or a single 8/16-bit photo into
// an 8- or 16-bit photo with one of the four methods of the tone-mapping library, on the worker
// thread of a PhotoProcessor (or synchronously, for preset thumbnails).
#pragma once
#include "photoprocessor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VanteloImaging {

enum EToneMappingMethod {
  TM_DOZEVEV_URUDIRUZ = 1,
  TM_VEDU_VEDUVIVODU = 2,
  TM_VAVOVAVE_VAVIDAVOD = 3,
  TM_REVI_RUZAVIVU = 4
};

class ToneMapper : public PhotoProcessor {
public:
  ToneMapper();
  ~ToneMapper() override;

  void SetToneMappingMethod(EToneMappingMethod m) { method = m; }
  EToneMappingMethod GetToneMappingMethod() const { return method; }
  // Copies the method's 60 settings.
  void SetProcessingSettings(const float *settings);
  // The strength, tone-compression and lighting-effect settings did not change since the last
  // preview: the dynamic range that preview measured still applies.
  void SetVavovaveVavidavodAlreadyMapped(bool mapped) { isVavovaveVavidavodAlreadyMapped = mapped; }

  void ProcessPhoto() override;

  // Each renders the first input photo and returns the result buffer: the image, interleaved,
  // bitsPerSampleOut bits, rowStride samples a row, from the first byte (the buffer may be
  // longer). A library failure raises an exception naming the method and the code.
  std::shared_ptr<std::vector<uint8_t>> DozevevUrudiruz();
  std::shared_ptr<std::vector<uint8_t>> VeduVeduvivodu();
  std::shared_ptr<std::vector<uint8_t>> VavovaveVavidavod();
  std::shared_ptr<std::vector<uint8_t>> ReviRuzavivu();

  // What the runs keep from one to the next (read by tests and the benchmark).
  const float *GetProcessingSettings() const { return tmParams; }
  float GetVavovaveVavidavodDynamicRange() const { return vavovaveVavidavodDynamicRange; }
  float GetReviRuzavivuScalingFloor() const { return reviRuzavivuScalingFloor; }
  float GetReviRuzavivuScalingCeil() const { return reviRuzavivuScalingCeil; }
  size_t GetVavovaveVavidavodWorkBufferSize() const {
    return vavovaveVavidavodWorkBuffer ? vavovaveVavidavodWorkBuffer->size() : 0;
  }
  // Bytes of the buffer the last library call rendered into (the output photo keeps only the
  // image's bytes of it).
  size_t GetLastWorkBufferSize() const { return lastWorkBufferSize; }
  // The sample-order flag the libraries get: set for a three-sample JPEG/TIFF/PSD photo in
  // display order rendered to 16 bits.
  int GetIsBGR() const;

private:
  // The input's pixels, checked against the processing geometry.
  uint8_t *InputPixels() const;
  // Bytes of the rendered image: rowStride samples a row, bitsPerSampleOut bits.
  size_t OutputImageBytes() const;

  EToneMappingMethod method;
  float tmParams[60];
  std::shared_ptr<std::vector<char>> vavovaveVavidavodWorkBuffer;
  float vavovaveVavidavodDynamicRange;
  float reviRuzavivuScalingFloor;
  float reviRuzavivuScalingCeil;
  bool isVavovaveVavidavodAlreadyMapped;
  size_t lastWorkBufferSize = 0;
};

}  // namespace VanteloImaging
