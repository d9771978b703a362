// Base of the GUI's processing steps that work on input photos (HDR generator, exposure fusion,
// tone mapper): it holds the inputs and their common properties, loads them into one packed
// buffer, reduces the noise of chosen exposures, aligns the set, and then hands over to the
// subclass's ProcessPhoto(). Runs on a worker thread (Start) or on the caller's (StartSync).
#pragma once
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/progressnotifier.h"
#include "VanteloMisc/workerthread.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace VanteloUtils {

// The longest common prefix of the two texts when it has at least minSeuilLen characters, else "".
std::string GetStringCommonPart(const std::string &text1, const std::string &text2, unsigned minSeuilLen);

}  // namespace VanteloUtils

namespace VanteloImaging {

enum ENoiseReductionType {
  NoiseReductionNone = -1,
  NoiseReductionUnderExposed = 0,
  NoiseReductionNormalAndUnderExposed = 1,
  NoiseReductionAll = 2
};

enum EAlignmentType {
  AlignmentNone = -1,
  AlignmentTranslation = 0,
  AlignmentRotationPerspective = 1,
  AlignmentRotation = 2
};

class PhotoProcessor : public VanteloMisc::WorkerThread {
public:
  PhotoProcessor();
  ~PhotoProcessor() override;

  // Loads, denoises and aligns the set as configured, then ProcessPhoto(). Failures leave as
  // OutOfMemoryException or VanteloException; a stop request ends it at the next step boundary.
  void Process() override;
  virtual void ProcessPhoto() = 0;
  // Process() on the calling thread, without a new thread and without the done notification;
  // failures leave as exceptions to the caller.
  void StartSync();

  // Inputs and results.
  void LoadInputPhotos(const std::vector<std::string> &fileNames);
  void SetInputPhotos(std::vector<std::shared_ptr<PhotoImage>> photos);
  std::vector<std::shared_ptr<PhotoImage>> GetInputPhotos() const { return inputPhotos; }
  std::shared_ptr<PhotoImage> GetInputPhoto(unsigned index) const { return inputPhotos.at(index); }
  unsigned GetInputPhotosCount() const { return static_cast<unsigned>(inputPhotos.size()); }
  std::shared_ptr<PhotoImage> GetOutputPhoto() const { return outputPhoto; }
  void SetImagesBuffer(std::shared_ptr<std::vector<uint8_t>> buffer) { imageBuffer = std::move(buffer); }
  std::shared_ptr<std::vector<uint8_t>> GetImagesBuffer() const { return imageBuffer; }

  // Settings.
  void SetNoiseReductionType(ENoiseReductionType t) { noiseReductionType = t; }
  ENoiseReductionType GetNoiseReductionType() const { return noiseReductionType; }
  void SetNoiseReductionStrength(unsigned percent) { noiseReductionStrength = percent; }
  unsigned GetNoiseReductionStrength() const { return noiseReductionStrength; }
  void SetAlignmentEnabled(bool on) { alignImages = on; }
  bool IsAlignmentEnabled() const { return alignImages; }
  void SetAlignmentType(EAlignmentType t) { alignmentType = t; }
  EAlignmentType GetAlignmentType() const { return alignmentType; }
  void SetCropImagesEnabled(bool on) { cropImages = on; }
  bool IsCropImagesEnabled() const { return cropImages; }
  void SetMaxShiftPerspective(int percent) { maxShiftPerspective = static_cast<float>(percent) / 100.0f; }
  float GetMaxShiftPerspective() const { return maxShiftPerspective; }
  void SetColorTemperature(int t) { colorTemperature = static_cast<unsigned>(t); }
  void SetColorSpace(unsigned c) { colorSpace = c; }
  void SetBitsPerSampleOut(int bps) { bitsPerSampleOut = static_cast<unsigned>(bps); }
  unsigned GetBitsPerSampleOut() const { return bitsPerSampleOut; }
  void SetIsPreview(bool on) { isPreview = on; }
  bool IsPreview() const { return isPreview; }
  void SetDownsampleSize(unsigned w, unsigned h) { downsampleWidth = w; downsampleHeight = h; }
  void SetLoadImages(bool on) { doLoadImages = on; }
  void SetWidth(int w);
  void SetHeight(int h) { height = static_cast<unsigned>(h); }
  void SetBitsPerSample(int bps) { bitsPerSample = static_cast<unsigned>(bps); }
  unsigned GetWidth() const { return width; }
  unsigned GetHeight() const { return height; }
  unsigned GetSamplesPerPixel() const { return samplesPerPixel; }
  unsigned GetBitsPerSample() const { return bitsPerSample; }
  unsigned GetRowStride() const { return rowStride; }
  size_t GetImageSize() const { return size; }
  int GetDocType() const { return bitsPerSample == 32 ? 0 : bitsPerSample == 16 ? 1 : 2; }

  // The messages that refuse this set (empty: it can be processed), in byte order, each once.
  std::set<std::string> GetIntegrityMessages();
  // Main loop: GetIntegrityMessages(), shown in an error dialog when there are any; true when
  // the set can be processed.
  bool CheckPhotosIntegrity();

  // Steps (worker thread).
  void SetImageProperties();
  void LoadImages();
  void ReduceNoise();
  void AlignImages();
  void GetDelta(std::vector<float> &delta);
  int GetMedianPhotoIndex();
  int GetNumberOfImagesToDenoise() const;
  void GetInputPhotoBounds(int &minWidth, int &minHeight, int &maxWidth, int &maxHeight) const;

  // The process-wide receiver of progress records; empty when nobody listens. Workers read it
  // while the main loop replaces it, so both go through atomic operations.
  static void SetProgressNotifier(std::shared_ptr<ProgressNotifier> notifier);
  static std::shared_ptr<ProgressNotifier> GetProgressNotifier();
  // Sends a record to the receiver when there is one.
  static void ReportProgress(const ProgressInfo &info);
  // The ProgressCallback of every library call: percent of fraction (0..100); never asks to stop.
  static void HandleProgress(float fraction, int *cancel);

  // Names.
  std::string GetOutputFileName(bool concatenate, bool withPath) const;
  static std::string GetOutputFileName(std::vector<std::string> &fileNames, bool concatenate);

protected:
  bool StopRequested() const { return stop.load(std::memory_order_relaxed); }
  // The packed buffer holds every input at the set's size (a buffer handed over by another
  // processor may not); refuses the run otherwise.
  void CheckImagesBuffer() const;
  // A library call of the step failed with code: the run fails with "<step> failed (code N)."
  [[noreturn]] static void FailStep(const std::string &step, int code);

  unsigned width = 0, height = 0;
  unsigned downsampleWidth = 0, downsampleHeight = 0;
  unsigned samplesPerPixel = 0, bitsPerSample = 0;
  unsigned bitsPerSampleOut = 0;
  size_t size = 0;
  unsigned flip = 0, orientation = 0;
  unsigned colorTemperature = 0, colorSpace = 0;
  unsigned rowStride = 0;
  unsigned dpi = 0;
  unsigned noiseReductionStrength = 100;
  float maxShiftPerspective = 0.0f;
  EImageFormatType imageFormat = Unknown;
  ENoiseReductionType noiseReductionType = NoiseReductionNone;
  EAlignmentType alignmentType = AlignmentNone;
  std::vector<int> exifBuffer, gpsBuffer;
  std::vector<uint8_t> iptcBuffer, iccProfile;
  std::vector<char> xmpBuffer, lensBuffer;
  bool isIntegre = true;
  bool doLoadImages = true;
  bool alignImages = false;
  bool cropImages = false;
  bool bytesUnaligned = false;
  bool isPreview = false;
  std::shared_ptr<std::vector<uint8_t>> imageBuffer;
  std::vector<std::shared_ptr<PhotoImage>> inputPhotos;
  std::shared_ptr<PhotoImage> outputPhoto;

private:
  static std::shared_ptr<ProgressNotifier> progressNotifier;
};

}  // namespace VanteloImaging
