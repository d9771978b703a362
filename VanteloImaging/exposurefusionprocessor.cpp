#include "exposurefusionprocessor.h"

#include "imagebytes.h"

#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"

#include "vantelo-core.h"
#include "vantelo-tonemap.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace VanteloImaging {

ExposureFusionProcessor::ExposureFusionProcessor() : tmParams{}, fusionMethod(FusionAdjust) {}

ExposureFusionProcessor::~ExposureFusionProcessor() {
  // A run still going reads this object's fields: it ends before they go.
  EndRun();
}

void ExposureFusionProcessor::SetProcessingSettings(const float *settings) {
  std::memcpy(tmParams, settings, sizeof tmParams);
}

void ExposureFusionProcessor::ProcessPhoto() {
  const unsigned count = GetInputPhotosCount();
  indexFixedExpo.assign(count, -1);
  if (fusionMethod != FusionAdjust)
    throw Vantelo::VanteloException("Fusion method " + std::to_string(int(fusionMethod)) +
                                     " is not available.");
  // The set is packed: w x h x spp samples a photo, no row padding.
  const size_t photoBytes = size_t(width) * height * samplesPerPixel * (bitsPerSample / 8);
  if (count == 0 || width == 0 || height == 0 || samplesPerPixel == 0 ||
      (bitsPerSample != 8 && bitsPerSample != 16) || rowStride < size_t(width) * samplesPerPixel)
    throw Vantelo::VanteloException("The exposures to fuse have no valid size.");
  if (!imageBuffer || imageBuffer->size() < photoBytes * count)
    throw Vantelo::VanteloException("The exposures to fuse hold fewer pixels than their size.");

  if (unghostImages) {
    // A new mask for the images held now (preview size for a preview), and the photo of median
    // exposure as the reference that fills the moving areas.
    std::vector<float> delta;
    GetDelta(delta);
    DetectGhosting(delta);
    indexFixedExpo[0] = GetMedianExposureIndex(GetReferenceExposures());
  }

  const int processorsNum = VanteloMisc::AppProperties::GetNumberOfProcessors();
  const unsigned bpsOut = bitsPerSampleOut;
  ProgressInfo info("Fusing images with Fusion/Natural...", 1,
                    2 + (reduceChromaticAberrations ? 1 : 0) + (noiseReductionType != NoiseReductionNone ? 1 : 0));
  ReportProgress(info);

  const std::string outOfMemory = "Not enough memory to complete exposure fusion";
  const size_t lenPyram = pyram_len(int(width), int(height));
  const size_t imageBytes = size_t(rowStride) * height * (bpsOut / 8);
  auto fusedBuffer = std::make_shared<std::vector<uint8_t>>();
  // A pyramid of 16-bit samples, the library's work area; for very narrow images the padded
  // output rows can be longer than that.
  AllocateZeroed(*fusedBuffer, std::max(size_t(samplesPerPixel) * lenPyram * 2, imageBytes), outOfMemory);
  lastWorkBufferSize = fusedBuffer->size();

  optim_param_struct optimParam;
  init_optim_param(&optimParam);
  optimParam.nbProc = processorsNum;
  dim_param_struct dimParam;
  init_dim_param(&dimParam);
  dimParam.bpsOut = int(bpsOut);
  dimParam.wImage = int(width);
  dimParam.hImage = int(height);
  dimParam.bpsIn = int(bitsPerSample);
  dimParam.rowIn = dimParam.rowOut = int(rowStride);
  dimParam.spp = int(samplesPerPixel);

  // The library's realistic mode rewrites cells of its settings block and, in place of the
  // photos, leaves two 8-bit images at the start of the set, which later renders (the previews,
  // the final image, the HDR merge sharing the set) read again: it gets a copy of the settings
  // and a backup of that part of the set, which it restores.
  float params[60];
  std::memcpy(params, tmParams, sizeof params);
  std::vector<uint8_t> backup;
  if (params[9] == 1.0f)
    AllocateZeroed(backup, size_t(2) * width * height * samplesPerPixel, outOfMemory);
  // The mask is read only when a reference is set, and only for the set's size.
  char *mask = nullptr;
  if (ghostMask && ghostMask->size() >= GhostMaskBytes(width, height))
    mask = reinterpret_cast<char *>(ghostMask->data());
  UseProcessorsSetting();
  const int result = vl_fusion5(optimParam, nullptr, params, nullptr, int(count), dimParam, 16, 16,
                                int(tmParams[7]), 0.0f, nullptr, backup.empty() ? nullptr : backup.data(),
                                imageBuffer->data(), indexFixedExpo.data(), mask, 0, fusedBuffer->data());
  if (result == -4)
    throw Vantelo::OutOfMemoryException(outOfMemory);
  if (result <= 0)
    throw Vantelo::VanteloException("Exposure fusion failed (code " + std::to_string(result) + ")");

  auto fused = std::make_shared<PhotoImage>(width, height, samplesPerPixel, bpsOut, bpsOut == 8 ? Jpeg : Tiff);
  fused->SetImageBuffer(KeepImageBytes(fusedBuffer, imageBytes, outOfMemory));
  fusedBuffer.reset();
  outputPhoto = fused;

  if (reduceChromaticAberrations) {
    info.progress = 2;
    ReportProgress(info);
    fused->ReduceChromaticAberrations(int(bitsPerSample));
  }
  if (noiseReductionType != NoiseReductionNone)
    fused->ReduceNoise(100);

  fused->SetDPI(dpi);
  fused->SetOrientation(orientation);
  fused->SetExifBuffer(exifBuffer);
  fused->SetGpsBuffer(gpsBuffer);
  fused->SetIccProfile(iccProfile);
  fused->SetIptcBuffer(iptcBuffer);
  fused->SetXmpBuffer(xmpBuffer);
  fused->SetLensBuffer(lensBuffer);
  fused->SetFileName(GetOutputFileName(VanteloMisc::AppProperties::GetConcatenateSourceFilenames(), true));
}

}  // namespace VanteloImaging
