/*
 * Turns the first input photo into a tone-mapped 8- or 16-bit photo by calling one of four C
 * library renderers. ProcessPhoto picks the renderer from the chosen method, and each one checks
 * the input geometry, fills the shared parameter records, sizes its buffers and returns the buffer
 * it rendered into. ProcessPhoto then trims or downsamples that buffer, wraps it with the metadata
 * and publishes it as the output. The method and its settings must be set before a run, because
 * the renderers read them from the object. Two renderers also write measured values back into the
 * settings array and keep them in fields, so the result of one run can depend on the run before
 * it.
 */
#include "tonemapper.h"

#include "imagebytes.h"

#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"

#include "vantelo-core.h"
#include "vantelo-tonemap.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace VanteloImaging {

namespace {

const char *MethodName(int method) {
  switch (method) {
  case TM_DOZEVEV_URUDIRUZ: return "Dozevev Urudiruz";
  case TM_VEDU_VEDUVIVODU: return "Vedu Veduvivodu";
  case TM_VAVOVAVE_VAVIDAVOD: return "Vavovave Vavidavod";
  case TM_REVI_RUZAVIVU: return "Revi Ruzavivu";
  default: return "?";
  }
}

// A library call that did not render: out of memory gets its own exception and message, every
// other code fails the run with the method and the code, so that no unfilled picture is
// published as a result.
void Check(int result, int method, const std::string &outOfMemory) {
  if (result >= 0)
    return;
  // Code -4 means out of memory for every method, so it is tested before the method is looked at.
  // Codes of zero or more count as success.
  if (result == -4)
    throw Vantelo::OutOfMemoryException(outOfMemory);
  // The special wording belongs to this method alone. The same -5 from Revi Ruzavivu falls through
  // to the general message, "Tone mapping using Revi Ruzavivu failed (code -5)".
  if (method == TM_VEDU_VEDUVIVODU && result == -5)
    throw Vantelo::VanteloException(
        "Tone mapping using Vedu Veduvivodu failed: the image has no range of brightness to map (code -5)");
  throw Vantelo::VanteloException(std::string("Tone mapping using ") + MethodName(method) +
                                  " failed (code " + std::to_string(result) + ")");
}

}  // namespace

ToneMapper::ToneMapper()
    : method(TM_DOZEVEV_URUDIRUZ), tmParams{},
      vavovaveVavidavodWorkBuffer(std::make_shared<std::vector<char>>()),
      vavovaveVavidavodDynamicRange(0), reviRuzavivuScalingFloor(0), reviRuzavivuScalingCeil(0),
      isVavovaveVavidavodAlreadyMapped(false) {}

// The wait has to happen in this destructor. By the time the base class destructor runs, the
// fields declared here are destroyed and the ProcessPhoto override is no longer reachable.
ToneMapper::~ToneMapper() {
  // A run still going reads this object's fields: it ends before they go.
  EndRun();
}

// The size comes from the array member, so the caller must supply at least 60 floats. All slots
// are overwritten, including 17 and 18, where runs leave measured values; those survive only in
// their own fields.
void ToneMapper::SetProcessingSettings(const float *settings) {
  std::memcpy(tmParams, settings, sizeof tmParams);
}

// An empty list or a null first photo gives 0 here instead of failing, since some renderers call
// this before InputPixels has checked the input.
int ToneMapper::GetIsBGR() const {
  if (bitsPerSampleOut <= 8 || inputPhotos.empty() || !inputPhotos[0])
    return 0;
  const PhotoImage &photo = *inputPhotos[0];
  const EImageFormatType format = photo.GetImageFormat();
  return photo.GetSamplesPerPixel() == 3 && format != Raw && format != Hdr ? 1 : 0;
}

uint8_t *ToneMapper::InputPixels() const {
  if (inputPhotos.empty() || !inputPhotos[0] || !inputPhotos[0]->HasBuffer())
    throw Vantelo::VanteloException("There is no image to tone-map.");
  // Output rows (and the input rows of a photo) are rowStride samples long.
  if (width == 0 || height == 0 || samplesPerPixel == 0 || rowStride < size_t(width) * samplesPerPixel)
    throw Vantelo::VanteloException("The image to tone-map has no valid size.");
  // A 32-bit input is counted as four bytes per pixel whatever the row stride, while a photo is
  // counted by its stride. A 100 x 50 RGBE image needs 20000 bytes; a 16-bit photo of that size
  // with a stride of 300 samples needs 300 * 50 * 2 = 30000. Widening to size_t first keeps large
  // products from overflowing 32 bits.
  const size_t need = bitsPerSample == 32 ? size_t(width) * height * 4
                                          : size_t(rowStride) * height * (bitsPerSample / 8);
  const auto buffer = inputPhotos[0]->GetImageBuffer();
  // A depth of 0 would make the needed size 0 and let any buffer pass, so it is refused
  // separately.
  if (bitsPerSample == 0 || buffer->size() < need)
    throw Vantelo::VanteloException("The image to tone-map holds fewer pixels than its size.");
  return buffer->data();
}

// The stride counts samples, not bytes: 300 samples, 50 rows and 16 bits give 300 * 50 * 2 = 30000
// bytes.
size_t ToneMapper::OutputImageBytes() const {
  return size_t(rowStride) * height * (bitsPerSampleOut / 8);
}

namespace {

// The records every method hands to its library call.
void FillParams(optim_param_struct &optim, dim_param_struct &dim, bool preview, unsigned width,
                unsigned height, unsigned bpsIn, unsigned bpsOut, unsigned rowStride, unsigned spp,
                int isBGR) {
  // The library's initialisers run before the assignments, so fields not named here keep the
  // library's defaults.
  init_optim_param(&optim);
  optim.nbProc = VanteloMisc::AppProperties::GetNumberOfProcessors();
  optim.readFromDisk = 0;
  optim.methodType = preview ? 0 : 1;
  init_dim_param(&dim);
  dim.bpsOut = int(bpsOut);
  dim.wImage = int(width);
  dim.hImage = int(height);
  dim.bpsIn = int(bpsIn);
  // Input and output share one stride, in samples, so the output buffer must be sized with
  // rowStride and not with width times samples.
  dim.rowIn = dim.rowOut = int(rowStride);
  dim.spp = int(spp);
  dim.isBGR = isBGR;
  dim.colorPlanes = 0;
  dim.pluginPS = 0;
}

}  // namespace

std::shared_ptr<std::vector<uint8_t>> ToneMapper::DozevevUrudiruz() {
  auto tmWork = std::make_shared<std::vector<uint8_t>>();
  ReportProgress(ProgressInfo("Tone Mapping using Dozevev Urudiruz...", 0, 100));
  float expLut[256];
  exp_lut(expLut, -8);
  optim_param_struct optim;
  dim_param_struct dim;
  FillParams(optim, dim, IsPreview(), width, height, bitsPerSample, bitsPerSampleOut, rowStride,
             samplesPerPixel, GetIsBGR());
  if (StopRequested())
    return tmWork;
  uint8_t *input = InputPixels();
  const int docType = GetDocType();
  size_t lenInternal[8] = {};
  size_t totalMemNeeded = 0;
  // The library reports how much work memory these settings and dimensions need, so this must come
  // before the allocation and use the same dim and tmParams as the render.
  const int sized = mem4enhancer(docType, dim, tmParams, lenInternal, &totalMemNeeded);
  Check(sized, TM_DOZEVEV_URUDIRUZ, "Out of memory exception when calling vl_tm_enhancer");
  std::vector<float> camCurve;
  // The curve has one entry per possible sample value: 65536 for document type 1, 256 for other
  // positive types. For type 0 the vector stays empty and the render gets a null pointer.
  if (docType > 0) {
    camCurve.resize(docType == 1 ? 65536 : 256);
    camcurve(0, int(camCurve.size()), camCurve.data());
  }
  // The library writes the image at the start of its work area, which must hold the image too.
  AllocateZeroed(*tmWork, std::max(totalMemNeeded, OutputImageBytes()),
           "Out of memory exception when calling vl_tm_enhancer");
  lastWorkBufferSize = tmWork->size();
  if (StopRequested())
    return tmWork;
  float lumParam[12] = {};
  const int result = vl_tm_enhancer(docType, dim, optim, tmParams, nullptr, lumParam, expLut,
                                    camCurve.empty() ? nullptr : camCurve.data(), HandleProgress,
                                    reinterpret_cast<char *>(input),
                                    reinterpret_cast<char *>(tmWork->data()));
  // The stop test precedes the result check so that a cancelled call's return code is not reported
  // as a failure.
  if (StopRequested())
    return tmWork;
  Check(result, TM_DOZEVEV_URUDIRUZ, "Out of memory exception when calling vl_tm_enhancer");
  return tmWork;
}

std::shared_ptr<std::vector<uint8_t>> ToneMapper::VeduVeduvivodu() {
  auto tmWork = std::make_shared<std::vector<uint8_t>>();
  std::vector<uint8_t> convertedBuffer;
  ProgressInfo info("Tone Mapping using Vedu Veduvivodu...", 0, 2);
  ReportProgress(info);
  const int isBGR = GetIsBGR();
  uint8_t *rgbe = InputPixels();
  const int docType = GetDocType();
  // A photo is first converted to four-byte RGBE, because the steps below work on that form. The
  // converted buffer is declared at function level since rgbe points into it until tm_simple
  // returns.
  if (docType > 0) {
    std::vector<float> camCurve(docType == 1 ? 65536 : 256);
    camcurve(0, int(camCurve.size()), camCurve.data());
    AllocateZeroed(convertedBuffer, size_t(width) * height * 4, "Not enough memory to complete vedu veduvivodu");
    Check(convert_to_rgbe(int(bitsPerSample), int(width), int(height), int(samplesPerPixel),
                          int(rowStride), isBGR, camCurve.data(), rgbe, convertedBuffer.data()),
          TM_VEDU_VEDUVIVODU, "Not enough memory to complete vedu veduvivodu");
    rgbe = convertedBuffer.data();
  }
  float lumParam[12] = {};
  float expLut[256];
  exp_lut(expLut, -8);
  // Fills lumParam with the luminance statistics that tm_simple takes below, so it must run first
  // and on the same RGBE pixels.
  Check(logMinMaxMoy(int(width), int(height), expLut, rgbe, lumParam), TM_VEDU_VEDUVIVODU,
        "Not enough memory to complete vedu veduvivodu");
  tmWork->resize(OutputImageBytes());
  lastWorkBufferSize = tmWork->size();
  optim_param_struct optim;
  dim_param_struct dim;
  FillParams(optim, dim, IsPreview(), width, height, bitsPerSample, bitsPerSampleOut, rowStride,
             samplesPerPixel, isBGR);
  Check(tm_simple(dim, tmParams, nullptr, lumParam, expLut, optim, rgbe, tmWork->data()),
        TM_VEDU_VEDUVIVODU, "Not enough memory to complete vedu veduvivodu");
  info.progress = 1;
  ReportProgress(info);
  return tmWork;
}

std::shared_ptr<std::vector<uint8_t>> ToneMapper::VavovaveVavidavod() {
  auto tmWork = std::make_shared<std::vector<uint8_t>>();
  ReportProgress(ProgressInfo("Tone Mapping using Vavovave Vavidavod...", 0, 100));
  optim_param_struct optim;
  dim_param_struct dim;
  FillParams(optim, dim, IsPreview(), width, height, bitsPerSample, bitsPerSampleOut, rowStride,
             samplesPerPixel, GetIsBGR());
  uint8_t *input = InputPixels();
  const std::string outOfMemory = "Not enough memory to complete Vavovave Vavidavod";
  // The pyramid work area is kept from run to run and grows to the largest size asked for.
  const size_t pyramidBytes = size_t(4) * pyram_len2(int(width), int(height));
  // A buffer that is large enough is reused but cleared in full, so nothing from the previous run
  // reaches this one.
  if (vavovaveVavidavodWorkBuffer->size() >= pyramidBytes) {
    std::fill(vavovaveVavidavodWorkBuffer->begin(), vavovaveVavidavodWorkBuffer->end(), 0);
  } else {
    // The old contents are dropped before the larger block is requested, so that both need not be
    // held at once.
    vavovaveVavidavodWorkBuffer->clear();
    vavovaveVavidavodWorkBuffer->shrink_to_fit();
    AllocateZeroed(*vavovaveVavidavodWorkBuffer, pyramidBytes, outOfMemory);
  }
  // The output area also holds the float log-luminance image during the run.
  AllocateZeroed(*tmWork, std::max(OutputImageBytes(), size_t(width) * height * 4), outOfMemory);
  lastWorkBufferSize = tmWork->size();
  if (StopRequested())
    return tmWork;
  // A full-size run, or a preview whose relevant settings are unchanged, is given the stored
  // dynamic range in slot 18. Any other preview passes the slot as the settings left it, and the
  // value found there after the call is stored for later runs.
  if (!IsPreview() || isVavovaveVavidavodAlreadyMapped)
    tmParams[18] = vavovaveVavidavodDynamicRange;
  const int result = vl_tm_optimizer(dim, optim, HandleProgress, tmParams, nullptr, 0,
                                     vavovaveVavidavodWorkBuffer->data(), input, 0, tmWork->data());
  vavovaveVavidavodDynamicRange = tmParams[18];
  if (StopRequested())
    return tmWork;
  Check(result, TM_VAVOVAVE_VAVIDAVOD, "Out of memory exception when calling vl_tm_optimizer");
  return tmWork;
}

std::shared_ptr<std::vector<uint8_t>> ToneMapper::ReviRuzavivu() {
  auto tmWork = std::make_shared<std::vector<uint8_t>>();
  ReportProgress(ProgressInfo("Tone Mapping using Revi Ruzavivu...", 0, 100));
  optim_param_struct optim;
  dim_param_struct dim;
  FillParams(optim, dim, IsPreview(), width, height, bitsPerSample, bitsPerSampleOut, rowStride,
             samplesPerPixel, GetIsBGR());
  uint8_t *input = InputPixels();
  // Slots 17 and 18 carry the scaling limits into the call and back out. They start at 0 and are
  // reloaded from the fields each time, so whatever the caller's settings held there is ignored.
  // Slot 18 has a different meaning for Vavovave Vavidavod.
  tmParams[17] = reviRuzavivuScalingFloor;
  tmParams[18] = reviRuzavivuScalingCeil;
  const std::string outOfMemory = "Not enough memory to complete Revi Ruzavivu";
  AllocateZeroed(*tmWork, OutputImageBytes(), outOfMemory);
  lastWorkBufferSize = tmWork->size();
  const int result = vl_tm_balancer(dim, optim, 0, tmParams, nullptr, nullptr, input, tmWork->data());
  reviRuzavivuScalingFloor = tmParams[17];
  reviRuzavivuScalingCeil = tmParams[18];
  Check(result, TM_REVI_RUZAVIVU, outOfMemory);
  return tmWork;
}

void ToneMapper::ProcessPhoto() {
  std::shared_ptr<std::vector<uint8_t>> tmBuff;
  try {
    switch (method) {
    case TM_DOZEVEV_URUDIRUZ: tmBuff = DozevevUrudiruz(); break;
    case TM_VEDU_VEDUVIVODU: tmBuff = VeduVeduvivodu(); break;
    case TM_VAVOVAVE_VAVIDAVOD: tmBuff = VavovaveVavidavod(); break;
    case TM_REVI_RUZAVIVU: tmBuff = ReviRuzavivu(); break;
    default:
      throw Vantelo::VanteloException("Tone mapping method " + std::to_string(int(method)) +
                                      " is not available.");
    }
  } catch (const std::exception &) {
    // A run the user stopped ends quietly, whatever its library call came to.
    if (StopRequested())
      return;
    // A bare rethrow keeps the exception's own type, so an out-of-memory failure can still be told
    // apart by the caller.
    throw;
  }
  if (StopRequested())
    return;  // the photo of an earlier run stays

  unsigned wOut = width, hOut = height;
  const std::string outOfMemory = "Not enough memory to keep the tone-mapped image";
  // Both target dimensions must be non-zero; otherwise the render is kept at its own size.
  if (IsPreview() && downsampleWidth != 0 && downsampleHeight != 0) {
    // A larger base image rendered for the Vavovave Vavidavod, reduced to the preview size.
    const int dstStride = PhotoImage::CalculateRowStride(int(downsampleWidth), int(samplesPerPixel));
    auto reduced = std::make_shared<std::vector<uint8_t>>();
    AllocateZeroed(*reduced, size_t(downsampleHeight) * dstStride * (bitsPerSampleOut / 8), outOfMemory);
    const int rows = vl_downsample(int(width), int(height), int(rowStride), int(downsampleWidth),
                                   int(downsampleHeight), dstStride, int(samplesPerPixel),
                                   int(bitsPerSampleOut), tmBuff->data(), reduced->data());
    if (rows == -4)
      throw Vantelo::OutOfMemoryException(outOfMemory);
    if (rows < 0)
      throw Vantelo::VanteloException("The tone-mapped image could not be reduced to the preview size (code " +
                                      std::to_string(rows) + ")");
    // Replacing the pointer lets go of the full-size render, and the output dimensions must change
    // with it.
    tmBuff = reduced;
    wOut = downsampleWidth;
    hOut = downsampleHeight;
  } else {
    tmBuff = KeepImageBytes(tmBuff, OutputImageBytes(), outOfMemory);
  }

  auto tmImage = std::make_shared<PhotoImage>(wOut, hOut, samplesPerPixel, bitsPerSampleOut,
                                              bitsPerSampleOut == 8 ? Jpeg : Tiff);
  tmImage->SetDPI(dpi);
  tmImage->SetOrientation(orientation);
  tmImage->SetExifBuffer(exifBuffer);
  tmImage->SetGpsBuffer(gpsBuffer);
  tmImage->SetIccProfile(iccProfile);
  tmImage->SetIptcBuffer(iptcBuffer);
  tmImage->SetXmpBuffer(xmpBuffer);
  tmImage->SetLensBuffer(lensBuffer);
  tmImage->SetImageBuffer(tmBuff);
  // Publishing is the last step, so an exception anywhere above leaves the previous output photo
  // in place.
  outputPhoto = tmImage;
}

}  // namespace VanteloImaging
