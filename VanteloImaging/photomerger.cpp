#include "photomerger.h"

#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"

#include "vantelo-core.h"

#include <omp.h>

#include <cmath>
#include <string>

namespace VanteloImaging {

PhotoMerger::PhotoMerger() = default;

namespace {

// Exposure time (numerator, denominator), f-number (numerator, denominator) and ISO.
constexpr int ExposureCells[] = {0, 1, 2, 3, 5};

bool SameExposure(const std::vector<int> &a, const std::vector<int> &b) {
  for (int c : ExposureCells)
    if (a[size_t(c)] != b[size_t(c)])
      return false;
  return true;
}

bool NoExposure(const std::vector<int> &exif) {
  for (int c : ExposureCells)
    if (exif[size_t(c)] != 0)
      return false;
  return true;
}

}  // namespace

EExposureInfo PhotoMerger::CheckExposureData() {
  const size_t count = inputPhotos.size();
  for (size_t i = 0; i < count; ++i)
    if (inputPhotos[i]->GetExifBuffer().size() <= 5)
      return None;
  // Every photo is tested, the first one too: its values would otherwise merge as a bogus
  // factor. A factor that is not a positive number (an exposure time without denominator)
  // is no more usable than none.
  std::vector<float> factors;
  GetDelta(factors);
  for (size_t i = 0; i < count; ++i)
    if (NoExposure(inputPhotos[i]->GetExifBuffer()) || !(factors[i] > 0.0f) || !std::isfinite(factors[i]))
      return None;
  for (size_t i = 0; i < count; ++i)
    for (size_t j = i + 1; j < count; ++j)
      if (SameExposure(inputPhotos[i]->GetExifBuffer(), inputPhotos[j]->GetExifBuffer()))
        return Same;
  return Standard;
}

float PhotoMerger::GetEVSpacing(std::vector<float> &ev) {
  const float spacing = 0.0f;
  const int count = static_cast<int>(inputPhotos.size());
  if (count > 0 && CheckExposureData() != Standard && imageBuffer) {
    std::vector<int> medians(size_t(count), 0);
    ev.resize(size_t(count));
    mediane_images(count, static_cast<int>(width), static_cast<int>(height),
                   static_cast<int>(width * samplesPerPixel), static_cast<int>(samplesPerPixel),
                   static_cast<int>(bitsPerSample), imageBuffer->data(), medians.data());
    guess_ev(0, count, medians.data(), ev.data(), 0.0f);
  }
  return spacing;
}

float PhotoMerger::GhostThreshold(float s) {
  if (s < 25.0f)
    return 160.0f - 2.4f * s;
  if (s < 50.0f)
    return 130.0f - 1.2f * s;
  return 95.0f - 0.5f * s;
}

void PhotoMerger::UseProcessorsSetting() {
  omp_set_num_threads(VanteloMisc::AppProperties::GetNumberOfProcessors());
}

void PhotoMerger::DetectGhosting(std::vector<float> &ev) {
  UseProcessorsSetting();
  float params[60] = {};
  params[0] = GhostThreshold(ghostingDetection);
  params[2] = 0.0f;
  auto mask = std::make_shared<std::vector<uint8_t>>(GhostMaskBytes(width, height), 0);
  ghostMask = mask;
  const float spacing = IsExifFound() ? -1.0f : GetEVSpacing(ev);
  ev.resize(inputPhotos.size());
  const int result = vl_ghost_detect(params, static_cast<int>(inputPhotos.size()), static_cast<int>(width),
                                     static_cast<int>(height), static_cast<int>(samplesPerPixel),
                                     static_cast<int>(bitsPerSample), spacing, 0, ev.data(),
                                     imageBuffer->data(), mask->data());
  if (result == VL_ERR_MEMORY)
    throw Vantelo::OutOfMemoryException("Not enough memory to complete ghost detection");
  // A depth the detector does not handle leaves the mask clear: nothing is taken for a ghost.
  if (result < 0 && result != VL_ERR_FORMAT)
    FailStep("Ghost detection", result);
}

std::vector<float> PhotoMerger::GetReferenceExposures() {
  std::vector<float> exposures;
  GetDelta(exposures);
  GetEVSpacing(exposures);  // replaces them by estimates unless they are usable and distinct
  return exposures;
}

int PhotoMerger::GetMedianExposureIndex(const std::vector<float> &exposures) {
  if (exposures.empty())
    return -1;
  std::vector<int> order(exposures.size(), 0);
  fClassementCroissant(static_cast<int>(exposures.size()), exposures.data(), order.data());
  return order[exposures.size() / 2];
}

}  // namespace VanteloImaging
