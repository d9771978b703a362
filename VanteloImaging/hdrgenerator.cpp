/*
 * Merges a bracketed set into one RGBE photo and, when ghost removal is on, blends that merge with
 * the photo of median exposure under the ghost mask. ProcessPhoto drives the run: it checks the
 * set, works out exposures and spacing, calls Merge, prepares the reference through CopyReference
 * for the deghosting call, and publishes the photo with the set's metadata. The exposures pass by
 * reference through Merge, so their values before and after that call must not be confused.
 */
#include "hdrgenerator.h"

#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"

#include "vantelo-core.h"
#include "vantelo-deghost.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace VanteloImaging {

using Vantelo::OutOfMemoryException;
using Vantelo::VanteloException;
using VanteloMisc::AppProperties;

namespace {

// Samples of the reference handed to deghosting: always three (it blends RGB pyramids).
constexpr int ReferenceSamples = 3;

}  // namespace

HdrGenerator::HdrGenerator() = default;

// The run has to end here, because the fields it reads are destroyed as soon as this body returns.
HdrGenerator::~HdrGenerator() { EndRun(); }

void HdrGenerator::Merge(float evSpacing, std::vector<float> &ev, float *minMaxMoy, uint8_t *out) {
  // One float per possible sample value: 256 entries for 8 bits, 65536 for 16. The cap at 16
  // bounds the shift and so the allocation.
  std::vector<float> curve(size_t(1) << std::min(bitsPerSample, 16u), 0.0f);
  // The library receives a bare pointer, so the vector must hold one entry per photo before the
  // call.
  ev.resize(inputPhotos.size());
  UseProcessorsSetting();
  const int result = vl_hdr_merge(HandleProgress, 0, static_cast<int>(inputPhotos.size()), static_cast<int>(width),
                                  static_cast<int>(height), static_cast<int>(samplesPerPixel), evSpacing,
                                  static_cast<int>(bitsPerSample), 0, curve.data(), ev.data(),
                                  imageBuffer->data(), minMaxMoy, out);
  if (result == VL_ERR_MEMORY)
    throw OutOfMemoryException("Not enough memory to complete merging to HDR");
  // A bad exposure factor or depth leaves the output unwritten: never publish it.
  if (result < 0)
    FailStep("Merging to HDR", result);
}

void HdrGenerator::CopyReference(int k, uint8_t *dst) const {
  const size_t pixels = size_t(width) * height;
  const size_t spp = samplesPerPixel;
  // Photos lie one after another in the set, so photo k begins k times size bytes in.
  const uint8_t *src = imageBuffer->data() + size_t(k) * size;
  const uint16_t *src16 = reinterpret_cast<const uint16_t *>(src);
  for (size_t p = 0; p < pixels; ++p)
    for (size_t c = 0; c < size_t(ReferenceSamples); ++c) {
      // With three or more samples the first three are taken and a fourth is passed over; with
      // fewer, sample 0 fills all three places.
      const size_t s = p * spp + (spp >= 3 ? c : 0);
      // A 16-bit sample keeps its high byte: 65535 becomes 255 and 256 becomes 1.
      dst[p * ReferenceSamples + c] = bitsPerSample == 16 ? static_cast<uint8_t>(src16[s] >> 8) : src[s];
    }
}

void HdrGenerator::ProcessPhoto() {
  if (StopRequested())
    return;
  // Runs before any pixel access, since Merge and CopyReference index the buffer without checks of
  // their own.
  CheckImagesBuffer();
  if (bitsPerSample != 8 && bitsPerSample != 16)
    throw VanteloException("Only photos of 8 or 16 bits per sample can be merged to HDR.");
  const int count = static_cast<int>(inputPhotos.size());
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const size_t pixels = size_t(width) * height;

  std::vector<float> delta;
  GetDelta(delta);
  float minMaxMoy[3] = {0.0f, 0.0f, 0.0f};
  ProgressInfo info("Generating HDR image...", 0, 1);
  if (mergeToHdr)
    ReportProgress(info);

  std::vector<float> adjustParam(60, 0.0f);
  const bool exifFound = IsExifFound();
  const float evSpacing = GetEVSpacing(delta);
  // With EXIF exposures present the merge gets -1 in place of a spacing; otherwise it gets the
  // computed one.
  const float mergeSpacing = exifFound ? -1.0f : evSpacing;
  // One pyramid length for the result buffer and for the deghosting call.
  const size_t lenPyram = pyram_len(w, h);
  // Deghosting renders a three-channel float pyramid, far larger than the image, while a plain
  // merge needs just 4 bytes a pixel.
  const size_t resBytes = unghostImages ? lenPyram * ReferenceSamples * 4 : pixels * 4;
  auto resImage = std::make_shared<std::vector<uint8_t>>(resBytes, 0);
  // An entry of -1 means no reference; ghost removal fills entry 0 alone.
  indexFixedExpo.assign(size_t(count), -1);

  if (unghostImages) {
    const int cntExpo = 1;
    DetectGhosting(delta);
    adjustParam[0] = 0.0f;
    indexFixedExpo[0] = GetMedianExposureIndex(GetReferenceExposures());
    if (mergeToHdr) {
      // The same exposures as a merge without ghost removal.
      GetDelta(delta);
      GetEVSpacing(delta);
      const size_t referenceBytes = pixels * ReferenceSamples;
      // References come first and the merged image last: at 1000 x 800, 2,400,000 reference bytes
      // precede 3,200,000 merged ones.
      std::vector<uint8_t> sourceHdrImages(referenceBytes * cntExpo + pixels * 4, 0);
      Merge(mergeSpacing, delta, minMaxMoy, sourceHdrImages.data() + referenceBytes * cntExpo);
      // Taken after Merge, which rewrites the exposures it is given.
      const std::vector<float> exposureTimes = delta;
      std::vector<float> normalizedExpos(size_t(count), 0.0f);
      for (int i = 0; i < cntExpo; ++i) {
        const int k = indexFixedExpo[size_t(i)];
        CopyReference(k, sourceHdrImages.data() + referenceBytes * size_t(i));
        // Indexed by reference position i, not by photo number: if photo 2 is the reference, its
        // exposure goes to entry 0.
        normalizedExpos[size_t(i)] = exposureTimes[size_t(k)];
      }
      optim_param_struct optimParams{};
      optimParams.nbProc = AppProperties::GetNumberOfProcessors();
      // The image count is the references plus the merge, here 2.
      const int result = vl_deghost(optimParams, nullptr, adjustParam.data(), cntExpo + 1, w, h, 0, 0,
                                    ReferenceSamples, 32, 32, 16, 32, lenPyram, 0, 0.0f, normalizedExpos.data(),
                                    sourceHdrImages.data(), indexFixedExpo.data(),
                                    reinterpret_cast<char *>(ghostMask->data()), minMaxMoy, resImage->data());
      if (result == VL_ERR_MEMORY)
        throw OutOfMemoryException("Not enough memory to complete image deghosting");
      if (result < 0)
        FailStep("Ghost removal", result);
      if (result == 0)  // too small for a pyramid: nothing was blended, the merge stands
        std::memcpy(resImage->data(), sourceHdrImages.data() + referenceBytes * cntExpo, pixels * 4);
    }
  } else if (mergeToHdr) {
    Merge(mergeSpacing, delta, minMaxMoy, resImage->data());
  }

  info.progress = 1;
  ReportProgress(info);

  // A stop seen here leaves before outputPhoto is assigned, so the finished merge is dropped.
  if (StopRequested())
    return;
  auto hdrImage = std::make_shared<PhotoImage>(width, height, 3, 32, Hdr);
  if (mergeToHdr) {
    // The photo keeps the image only, not the work area around it.
    if (resImage->size() != pixels * 4)
      resImage = std::make_shared<std::vector<uint8_t>>(resImage->begin(), resImage->begin() + long(pixels * 4));
    hdrImage->SetImageBuffer(resImage);
    hdrImage->SetHDRPixelDimensions();
  }
  hdrImage->SetBitsPerSample(32);
  hdrImage->SetDPI(dpi);
  hdrImage->SetOrientation(orientation);
  hdrImage->SetExifBuffer(exifBuffer);
  hdrImage->SetGpsBuffer(gpsBuffer);
  hdrImage->SetIccProfile(iccProfile);
  hdrImage->SetIptcBuffer(iptcBuffer);
  hdrImage->SetXmpBuffer(xmpBuffer);
  hdrImage->SetLensBuffer(lensBuffer);
  hdrImage->SetFileName(GetOutputFileName(AppProperties::GetConcatenateSourceFilenames(), true));
  // Assigned last, so the photo is published with its pixels and metadata already in place.
  outputPhoto = hdrImage;
}

}  // namespace VanteloImaging
