/*
 * Runs a set of photos through a fixed sequence: load into one shared buffer, optionally reduce
 * noise, optionally align, then hand over to ProcessPhoto. Photo i owns the slot that starts at i
 * times size bytes, and the steps find its pixels by that rule alone, so size, width, height and
 * rowStride have to stay in step with the photos. SetImageProperties derives these values from the
 * input list, and AlignImages updates them when the set is cropped. Exposure data read through
 * GetDelta ranks the photos, both to pick the source of the EXIF block and to decide which ones
 * are denoised. Stop requests are polled between steps and between photos, and progress goes to
 * one notifier shared by all processors.
 */
#include "photoprocessor.h"
#include "VanteloMisc/messagebox.h"

#include "VanteloMisc/Exceptions.h"
#include "VanteloMisc/appproperties.h"
#include "VanteloMisc/localtext.h"
#include "VanteloMisc/stringutils.h"
#include "VanteloMisc/vanteloconstants.h"

#include "vantelo-align.h"
#include "vantelo-core.h"
#include "vantelo-denoise.h"

#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <new>

namespace VanteloUtils {

// Compares from the left and stops at the first difference. With a minimum of 2, "IMG_1" and
// "IMG_2" give "IMG_", while "a1" and "a2" share only one character and give an empty string.
std::string GetStringCommonPart(const std::string &text1, const std::string &text2, unsigned minSeuilLen) {
  size_t n = 0;
  while (n < text1.size() && n < text2.size() && text1[n] == text2[n])
    ++n;
  return n >= minSeuilLen ? text1.substr(0, n) : std::string();
}

}  // namespace VanteloUtils

namespace VanteloImaging {

using Vantelo::OutOfMemoryException;
using Vantelo::VanteloException;
using VanteloMisc::AppProperties;
using VanteloMisc::LocalText;

// One slot for all processors. It is reached through the atomic load and store functions below, so
// it can be replaced while another thread is reporting.
std::shared_ptr<ProgressNotifier> PhotoProcessor::progressNotifier;

namespace {

// Tile edge of the exposure noise reduction on one thread.
constexpr int DenoiseTile = 2048;

// Compression is tested first, so a zip compressed TIFF gets the advice to uncompress it rather
// than the general text.
std::string UnreadableMessage(const PhotoImage &p) {
  if (p.IsZipCompressed())
    return "Zip compressed TIFF files are not supported.  Please uncompress image file " + p.GetFileName();
  return "Cannot read the image file " + p.GetFileName();
}

std::string SizeMessage(const PhotoImage &p, const PhotoImage &first) {
  return VanteloUtils::FormatText("The photo {0} is {1} x {2} pixels, but the first photo of the set is "
                                  "{3} x {4}: the photos of a set must all have the same size.",
                                  p.GetFileName(), std::to_string(p.GetWidth()),
                                  std::to_string(p.GetHeight()), std::to_string(first.GetWidth()),
                                  std::to_string(first.GetHeight()));
}

// The merged name of several inputs (short names, no folder): the first name followed by what
// each other name adds to their common beginning, or "<first>And<n>more".
std::string ConcatenatedName(std::vector<std::string> names) {
  if (names.empty())
    return "";
  // Sorting makes the result independent of the input order, and the alphabetically first name
  // becomes the base.
  std::sort(names.begin(), names.end());
  const std::string &first = names[0];
  if (names.size() == 1)
    return first;
  std::string common = VanteloUtils::GetStringCommonPart(names[0], names[1], 2);
  // The common part can only shrink from name to name; once it falls below two characters it is
  // empty and the search ends.
  for (size_t k = 2; k < names.size() && !common.empty(); ++k)
    common = VanteloUtils::GetStringCommonPart(common, names[k], 2);
  size_t maxLen = 0;
  for (const auto &n : names)
    maxLen = std::max(maxLen, n.size());
  std::string name;
  // The common part is never longer than the longest name, so the unsigned subtraction cannot
  // wrap. The joined form is used only when the longest remainder has at most 7 characters: IMG_1,
  // IMG_2 and IMG_3 share "IMG_" and become "IMG_1_2_3".
  if (!common.empty() && maxLen - common.size() <= 7) {
    name = first;
    for (size_t k = 1; k < names.size(); ++k)
      name += "_" + names[k].substr(common.size());
  }
  // Covers sets of more than 7 names as well as names with too little in common. Nine names
  // starting with IMG_1 give "IMG_1And8more".
  if (names.size() > 7 || name.empty())
    name = VanteloUtils::FormatText("{0}And{1}more", first, std::to_string(names.size() - 1));
  return name;
}

// Returns the index just past the last separator, or 0 for a bare name, so the result serves both
// as folder length and as start of the file name. "/home/u/a.jpg" gives 8. A forward slash is
// looked for only when the path has no backslash.
size_t FolderEnd(const std::string &path) {
  size_t at = path.rfind('\\');
  if (at == std::string::npos)
    at = path.rfind('/');
  return at == std::string::npos ? 0 : at + 1;
}

// Cuts at the last dot only: "a.b.tif" becomes "a.b". Callers strip the folder first, as a dot in
// a folder name would otherwise count.
std::string WithoutExtension(const std::string &name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

PhotoProcessor::PhotoProcessor() = default;

PhotoProcessor::~PhotoProcessor() {
  // EndRun is called while the buffer and the photos are still held; they are released only
  // afterwards.
  EndRun();
  imageBuffer.reset();
  outputPhoto.reset();
  inputPhotos.clear();
}

void PhotoProcessor::SetProgressNotifier(std::shared_ptr<ProgressNotifier> notifier) {
  std::atomic_store(&progressNotifier, std::move(notifier));
}

std::shared_ptr<ProgressNotifier> PhotoProcessor::GetProgressNotifier() {
  return std::atomic_load(&progressNotifier);
}

void PhotoProcessor::ReportProgress(const ProgressInfo &info) {
  // A local reference keeps the receiver alive for the call even when the slot is emptied.
  if (std::shared_ptr<ProgressNotifier> n = GetProgressNotifier())
    n->SetProgress(info);
}

// Callback handed to the alignment routines. It turns a fraction into whole percent, cutting off
// decimals: 0.456 reports 45 of 100. Values of 1 or more are caught before the conversion, since
// casting an oversized float to int is undefined.
void PhotoProcessor::HandleProgress(float fraction, int *) {
  int percent = 0;
  if (fraction > 0.0f)  // also false for NaN
    percent = fraction >= 1.0f ? 100 : static_cast<int>(100.0f * fraction);
  ReportProgress(ProgressInfo("", std::min(percent, 100), 100));
}

void PhotoProcessor::SetWidth(int w) {
  width = static_cast<unsigned>(w);
  // The stride depends on samplesPerPixel too, so that has to be set before the width.
  rowStride = static_cast<unsigned>(PhotoImage::CalculateRowStride(w, static_cast<int>(samplesPerPixel)));
}

// Appends to the present list, so a second call enlarges the set. The shared size fields are not
// refreshed here; that happens in GetIntegrityMessages, or in LoadImages when it allocates the
// buffer.
void PhotoProcessor::LoadInputPhotos(const std::vector<std::string> &fileNames) {
  for (const auto &name : fileNames)
    inputPhotos.push_back(std::make_shared<PhotoImage>(name, false));
}

void PhotoProcessor::SetInputPhotos(std::vector<std::shared_ptr<PhotoImage>> photos) {
  inputPhotos = std::move(photos);
  // An empty list leaves the properties of the previous set in place.
  if (!inputPhotos.empty())
    SetImageProperties();
}

// Width and height are the largest in the set, while depth, channels, slot size and stride come
// from the first photo. It runs several times in the life of a set, so whatever it assigns
// unconditionally overwrites earlier changes.
void PhotoProcessor::SetImageProperties() {
  if (inputPhotos.empty())
    return;
  width = height = 0;
  for (const auto &p : inputPhotos) {
    width = std::max(width, p->GetWidth());
    height = std::max(height, p->GetHeight());
  }
  PhotoImage &first = *inputPhotos.front();
  bitsPerSample = first.GetBitsPerSample();
  samplesPerPixel = first.GetSamplesPerPixel();
  flip = first.GetFlip();
  size = first.GetBoundedImageBufferSize(true);
  rowStride = first.GetRowStride();
  dpi = first.GetDPI();
  orientation = first.GetOrientation();
  imageFormat = first.GetImageFormat();
  // The stride counts samples, not bytes. A width of 5 with 3 channels needs 15 samples, so a
  // stride of 16 would mean padded rows.
  bytesUnaligned = width * samplesPerPixel < rowStride;
  // Filled only while empty, so EXIF data already present survives repeated calls; the ICC profile
  // below follows the same rule.
  if (exifBuffer.empty()) {
    // The merged result takes its EXIF data from the photo of median exposure. The index is valid
    // even without usable data, because GetMedianPhotoIndex then falls back to 0.
    const auto &exif = inputPhotos[size_t(GetMedianPhotoIndex())]->GetExifBuffer();
    if (!exif.empty())
      exifBuffer.assign(exif.begin(), exif.begin() + std::min<size_t>(exif.size(), VanteloMisc::ExifLength));
  }
  gpsBuffer = first.GetGpsBuffer();
  if (iccProfile.empty())
    iccProfile = first.GetIccProfile();
  iptcBuffer = first.GetIptcBuffer();
  xmpBuffer = first.GetXMPBuffer();
  lensBuffer = first.GetLensBuffer();
}

// More than a query: it refreshes the shared properties, and on success it may reset the flip of
// each photo and marks the set as checked. Returning a set makes a problem common to several
// photos appear once.
std::set<std::string> PhotoProcessor::GetIntegrityMessages() {
  std::set<std::string> messages;
  if (inputPhotos.empty()) {
    messages.insert(LocalText::GetTextMsgErrProcessNoImages());
    return messages;
  }
  SetImageProperties();
  const PhotoImage &first = *inputPhotos.front();
  bool flipsDiffer = false;
  for (const auto &p : inputPhotos) {
    // A file whose header could not be read has no size; loading it would fail, and its slot
    // would be sized from nothing.
    if (p->GetWidth() == 0 || p->GetHeight() == 0 || p->IsZipCompressed()) {
      messages.insert(UnreadableMessage(*p));
      // The remaining comparisons would only add misleading messages about a photo that cannot be
      // read.
      continue;
    }
    if (p->GetBitsPerSample() != bitsPerSample)
      messages.insert(LocalText::GetTextMSGERRDEPTH());
    if (p->GetSamplesPerPixel() != samplesPerPixel)
      messages.insert(LocalText::GetTextMSGERRCHANNELS());
    if (p->GetImageFormat() != imageFormat)
      messages.insert(LocalText::GetTextMSGERRFORMAT());
    // Every slot of the set buffer has the first photo's size.
    if (first.GetWidth() != 0 && (p->GetWidth() != first.GetWidth() || p->GetHeight() != first.GetHeight()))
      messages.insert(SizeMessage(*p, first));
    if (p->GetFlip() != flip)
      flipsDiffer = true;
  }
  bytesUnaligned = width * samplesPerPixel < rowStride;
  // The photos are altered only when the set is accepted; a rejected set keeps its flips.
  if (messages.empty()) {
    if (flipsDiffer) {
      // Photos turned differently are all taken as stored.
      flip = 1;
      for (auto &p : inputPhotos)
        p->SetFlip(1);
    }
    isIntegre = true;
  }
  return messages;
}

// Shows all problems in one modal dialog and returns false once the user has closed it. Nothing is
// shown for a set that passes.
bool PhotoProcessor::CheckPhotosIntegrity() {
  const std::set<std::string> messages = GetIntegrityMessages();
  if (messages.empty())
    return true;
  std::string text;
  for (const auto &m : messages)
    text += m + "\n";
  Gtk::MessageDialog dialog("Error", false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK, false);
  dialog.set_secondary_text(text);
  // Over the list of photos being checked (the dialog the user is answering).
  VanteloUtils::RunMessage(dialog);
  return false;
}

// Runs on the calling thread, so it returns when the work has ended and exceptions reach the
// caller directly.
void PhotoProcessor::StartSync() { Process(); }

// A stop request makes it return normally without calling ProcessPhoto, so a plain return does not
// prove that a result exists. Failures leave as one of two types, OutOfMemoryException or
// VanteloException.
void PhotoProcessor::Process() {
  try {
    // Without loading, the set buffer and its size fields must already be filled;
    // CheckImagesBuffer verifies this before a step that edits the buffer.
    if (doLoadImages) {
      LoadImages();
      if (StopRequested())
        return;
    }
    // Both steps work on the set buffer in place: it must hold the whole set.
    if (noiseReductionType != NoiseReductionNone || alignImages)
      CheckImagesBuffer();
    // Noise reduction comes before alignment, which may change the width, height and slot size
    // that the noise step works with.
    if (noiseReductionType != NoiseReductionNone)
      ReduceNoise();
    if (StopRequested())
      return;
    if (alignImages) {
      ReportProgress(ProgressInfo("Aligning...", 0, 1));
      AlignImages();
      ReportProgress(ProgressInfo("Aligning...", 1, 1));
      if (StopRequested())
        return;
    }
    ProcessPhoto();
  } catch (const OutOfMemoryException &e) {
    // Handled ahead of the general case, so that a memory failure keeps its own type instead of
    // ending as a VanteloException.
    throw OutOfMemoryException(e.what());
  } catch (const std::bad_alloc &) {
    // The user reads this text: the allocator's own ("std::bad_alloc") says nothing to them.
    throw OutOfMemoryException("Not enough memory to complete the operation.");
  } catch (const std::exception &e) {
    throw VanteloException(e.what());
  }
}

// Checks two things: the buffer covers one slot per photo, and a slot holds the packed pixels of
// one photo. At 4000 x 3000 with 3 channels of 16 bits, a slot needs at least 72,000,000 bytes.
void PhotoProcessor::CheckImagesBuffer() const {
  if (inputPhotos.empty())
    throw VanteloException(LocalText::GetTextMsgErrProcessNoImages().empty()
                               ? "There are no photos to process."
                               : LocalText::GetTextMsgErrProcessNoImages());
  const size_t needed = size * inputPhotos.size();
  // A size of 0 needs its own test, because needed would then be 0 and fit in any buffer.
  if (size == 0 || !imageBuffer || imageBuffer->size() < needed ||
      size < size_t(width) * height * samplesPerPixel * (bitsPerSample / 8))
    throw VanteloException("The photos' pixels are missing or smaller than the set they belong to.");
}

// Does not return: callers can rely on the exception to leave their step.
void PhotoProcessor::FailStep(const std::string &step, int code) {
  throw VanteloException(step + " failed (code " + std::to_string(code) + ").");
}

// Fills slot i from photo i. A photo without pixels in memory is decoded with the set buffer as
// its target; one that already has them is copied in afterwards. A buffer that already exists is
// reused, not reallocated.
void PhotoProcessor::LoadImages() {
  const size_t count = inputPhotos.size();
  for (size_t i = 0; i < count && !StopRequested(); ++i) {
    PhotoImage &photo = *inputPhotos[i];
    photo.SetColorTemperature(static_cast<int>(colorTemperature));
    photo.SetColorSpace(static_cast<int>(colorSpace));
    const bool load = !photo.HasBuffer();
    const std::string message = photo.GetImageFormat() == Raw
                                    ? "Converting RAW file " + photo.GetFileNameShort()
                                    : std::string("Loading source images...");
    // Reported before the photo is loaded, so the bar reaches its end when the last photo starts,
    // not when it finishes.
    ReportProgress(ProgressInfo(message, int(i + 1) * VanteloMisc::ImageLoadTime,
                                int(count) * VanteloMisc::ImageLoadTime));
    if (!imageBuffer || imageBuffer->empty()) {
      SetImageProperties();
      size_t bufferSize = size * count;
      const PhotoImage &first = *inputPhotos.front();
      if (first.GetImageFormat() == Raw) {
        // Raw sets get extra room once, at the end of the buffer, not per photo. With resolution
        // and size both 6000 x 4000 this is 192,000,000 - 144,000,000 = 48,000,000 bytes. The
        // arithmetic is signed because the difference can be negative, and then nothing is added.
        const long long grow = static_cast<long long>(first.GetXResolution()) * first.GetYResolution() * 8 -
                               static_cast<long long>(first.GetWidth()) * first.GetHeight() * 6;
        if (grow > 0)
          bufferSize += static_cast<size_t>(grow);
      }
      try {
        imageBuffer = std::make_shared<std::vector<uint8_t>>(bufferSize, 0);
      } catch (const std::bad_alloc &) {
        throw OutOfMemoryException("Not enough memory to allocate image buffer");
      } catch (const std::length_error &) {
        // A size beyond what a vector can ever hold raises length_error rather than bad_alloc; to
        // the user both mean too little memory.
        throw OutOfMemoryException("Not enough memory to allocate image buffer");
      }
    }
    // Slot i starts at i times this photo's own size: a photo of another size (or none, when
    // its header was unreadable) would be written across its neighbours or past the buffer.
    const bool fits = load ? photo.GetBoundedImageBufferSize(true) == size && size != 0
                           : photo.GetWidth() == width && photo.GetHeight() == height &&
                                 photo.GetSamplesPerPixel() == samplesPerPixel &&
                                 photo.GetBitsPerSample() == bitsPerSample;
    // Tested before the size comparison, so that an unreadable file is reported as such and not as
    // a photo of 0 x 0 pixels.
    if (photo.GetWidth() == 0 || photo.GetHeight() == 0 || photo.IsZipCompressed())
      throw VanteloException(UnreadableMessage(photo));
    // The second test matters for a reused buffer, which may have been allocated for fewer or
    // smaller photos.
    if (!fits || imageBuffer->size() < size * (i + 1))
      throw VanteloException(SizeMessage(photo, *inputPhotos.front()));
    // LoadBuffer is not given a destination, so the slot index and the shared buffer have to be
    // set on the photo first.
    photo.SetGlobalBufferIndex(static_cast<unsigned>(i));
    photo.SetGlobalImageBuffer(imageBuffer);
    if (load)
      photo.LoadBuffer(true, 1);
    if (flip == 5 || flip == 6)
      SetImageProperties();
    // A photo already in memory is copied from its display rows. An HDR photo's row-planar
    // pixels are no interleaved rows: they stay in the photo, where the steps read them.
    if (!load && bitsPerSample != 32) {
      const size_t bytes = bitsPerSample / 8;
      // The copy reads height rows of full stride, so the photo's own buffer must cover the
      // padding as well.
      if (photo.GetImageBuffer()->size() < size_t(rowStride) * height * bytes)
        throw VanteloException(SizeMessage(photo, *inputPhotos.front()));
      // Takes the slot number and the start of the whole buffer, not a pointer to the slot.
      loadrows(static_cast<int>(i), static_cast<int>(width), static_cast<int>(height),
               static_cast<int>(rowStride), static_cast<int>(samplesPerPixel),
               static_cast<int>(bitsPerSample), photo.GetImageBuffer()->data(), imageBuffer->data());
    }
  }
}

// Packs the leading EXIF values of each photo into one flat table, n per photo, with zeros where a
// photo has fewer. get_ev works in that table in place and leaves one exposure value per photo at
// its front, so for 3 photos the results are values[0] to values[2].
void PhotoProcessor::GetDelta(std::vector<float> &delta) {
  const size_t count = inputPhotos.size();
  const size_t n = VanteloMisc::ExpositionLength;
  std::vector<float> values(std::max<size_t>(count, 1) * n, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    const auto &exif = inputPhotos[i]->GetExifBuffer();
    for (size_t k = 0; k < n && k < exif.size(); ++k)
      values[i * n + k] = static_cast<float>(exif[k]);
  }
  if (count > 0)
    get_ev(static_cast<int>(count), values.data());
  delta.assign(values.begin(), values.begin() + static_cast<long>(count));
}

// Sorts the exposure values and maps the middle one back to its photo. Values 4, 1, 2 sort to 1,
// 2, 4, so the middle is 2 and the result is index 2. An even count takes the upper middle.
// Missing EXIF data on the first photo, or an exception, gives 0.
int PhotoProcessor::GetMedianPhotoIndex() {
  if (inputPhotos.empty() || inputPhotos.front()->GetExifBuffer().empty())
    return 0;
  try {
    std::vector<float> delta;
    GetDelta(delta);
    std::map<float, int> indexOf;
    for (size_t i = 0; i < delta.size(); ++i)
      indexOf[delta[i]] = static_cast<int>(i);  // a later photo with the same value wins
    std::vector<float> sorted = delta;
    std::sort(sorted.begin(), sorted.end());
    return indexOf[sorted[sorted.size() / 2]];
  } catch (const std::exception &) {
    return 0;
  }
}

// The count applies to the front of the exposure ranking in ReduceNoise. For 5 photos the types
// give 0, 2, 3 and 5; for 4 photos the two middle types both give 2.
int PhotoProcessor::GetNumberOfImagesToDenoise() const {
  const int n = static_cast<int>(inputPhotos.size());
  switch (noiseReductionType) {
  case NoiseReductionNone: return 0;
  case NoiseReductionUnderExposed: return n / 2;
  case NoiseReductionNormalAndUnderExposed: return n % 2 ? n / 2 + 1 : n / 2;
  default: return n;
  }
}

// Denoises the first k photos of the exposure ranking, each in its own slot. Only a lack of memory
// or a stop request is passed on or ends the step early by design; after another exception the run
// continues with the photos as they then are.
void PhotoProcessor::ReduceNoise() {
  const int count = static_cast<int>(inputPhotos.size());
  if (count == 0)
    return;
  try {
    std::vector<float> delta;
    GetDelta(delta);
    std::vector<int> order(size_t(count), 0);
    fClassementCroissant(count, delta.data(), order.data());
    int k = GetNumberOfImagesToDenoise();
    // Halving a single photo would give 0, and the under-exposed setting would then do nothing.
    if (count == 1)
      k = 1;
    const int bytes = static_cast<int>(bitsPerSample / 8);
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int spp = static_cast<int>(samplesPerPixel);
    std::vector<uint8_t> scratch, output;
    try {
      // The scratch size is worked out for a given tile edge and thread count, so both must match
      // the values passed to denoise2 below.
      scratch.resize(mem4denoise(w, h, DenoiseTile, 1));
      output.resize(size_t(width) * height * samplesPerPixel * size_t(bytes));
    } catch (const std::bad_alloc &) {
      throw OutOfMemoryException("Not enough memory to allocate buffer for noise reduction");
    } catch (const std::length_error &) {
      throw OutOfMemoryException("Not enough memory to allocate buffer for noise reduction");
    }
    for (int i = 0; i < k; ++i) {
      if (StopRequested())
        return;
      const int index = order[size_t(i)];
      const std::string message = "Reducing noise " + inputPhotos[size_t(index)]->GetFileNameShort();
      // Each photo is worth 100 units: with k = 3 the second one runs from 100 to 200 of 300.
      ReportProgress(ProgressInfo(message, 100 * i, 100 * k));
      // The call hands back the measured noise level in params[0]: each exposure starts from
      // the defaults and the strength again.
      float params[VL_NR_PARAM_COUNT];
      nr_def(params);
      params[0] = static_cast<float>(noiseReductionStrength) * 0.01f;
      uint8_t *slot = imageBuffer->data() + size_t(index) * size;
      const int result = denoise2(w, h, spp, w * spp, static_cast<int>(bitsPerSample), DenoiseTile, 1, params,
                                  scratch.empty() ? nullptr : scratch.data(), slot, output.data());
      if (result == VL_ERR_MEMORY)
        throw OutOfMemoryException("Not enough memory to complete noise reduction");
      ReportProgress(ProgressInfo(message, 100 * (i + 1), 100 * k));
      // The result is built in a separate buffer and copied back only on success, so a failed call
      // leaves the slot's pixels untouched.
      if (result >= 0)
        std::copy(output.begin(), output.end(), slot);
    }
  } catch (const OutOfMemoryException &) {
    throw;
  } catch (const std::exception &) {
    // Noise reduction is an improvement, not a condition of the run.
  }
}

// Aligns the slots in place and then brings the size fields and the photos into line with the
// result. An alignment type not handled here returns before anything about the size is touched.
void PhotoProcessor::AlignImages() {
  const int noCrop = cropImages ? 0 : 1;
  // Zero stands for the default, which is stored in the member and so remains in force for later
  // runs.
  if (maxShiftPerspective == 0.0f)
    maxShiftPerspective = 0.12f;
  // Carries data both ways: the no-crop flag goes in as the first element, and the resulting width
  // and height come back. If the call leaves it unwritten, {1, 0} or {0, 0} fails the test for
  // positive sizes below.
  int dimRes[2] = {noCrop, 0};
  const int count = static_cast<int>(inputPhotos.size());
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  int result = 0;
  if (alignmentType == AlignmentTranslation) {
    result = tr_align(maxShiftPerspective, count, w, h, static_cast<int>(samplesPerPixel),
                      static_cast<int>(bitsPerSample), dimRes, imageBuffer->data(), HandleProgress);
  } else if (alignmentType == AlignmentRotation || alignmentType == AlignmentRotationPerspective) {
    // The rotation routine takes its limits in pixels, whereas tr_align takes the fraction itself.
    // A fraction of 0.25 on 4000 x 3000 allows shifts of 1000 and 750.
    const int shiftMaxX = static_cast<int>(static_cast<float>(width) * maxShiftPerspective);
    const int shiftMaxY = static_cast<int>(static_cast<float>(height) * maxShiftPerspective);
    result = rt_align(AppProperties::GetNumberOfProcessors(), shiftMaxX, shiftMaxY,
                      alignmentType == AlignmentRotationPerspective ? 1 : 0, count, w, h,
                      static_cast<int>(samplesPerPixel), static_cast<int>(bitsPerSample), dimRes,
                      imageBuffer->data(), HandleProgress);
  } else {
    return;
  }
  if (result == VL_ERR_MEMORY)
    throw OutOfMemoryException("Not enough memory to complete alignment");
  // A failed alignment (a set it cannot work on, no matching features) leaves the set as it was
  // and may leave the size record unwritten: the set keeps its size then.
  if (result >= 0 && dimRes[0] > 0 && dimRes[1] > 0 && dimRes[0] <= w && dimRes[1] <= h) {
    width = static_cast<unsigned>(dimRes[0]);
    height = static_cast<unsigned>(dimRes[1]);
  }
  for (auto &p : inputPhotos)
    p->SetSize(width, height);
  // Read after SetSize, because the slot size is derived from the photo's new dimensions. The
  // buffer itself is not reallocated.
  size = inputPhotos.front()->GetBoundedImageBufferSize(true);
  rowStride = static_cast<unsigned>(PhotoImage::CalculateRowStride(static_cast<int>(width), static_cast<int>(samplesPerPixel)));
  bytesUnaligned = width * samplesPerPixel < rowStride;
}

// An empty set leaves the minimums at INT_MAX and the maximums at INT_MIN, so callers must check
// for photos before using the bounds.
void PhotoProcessor::GetInputPhotoBounds(int &minWidth, int &minHeight, int &maxWidth, int &maxHeight) const {
  minWidth = minHeight = INT_MAX;
  maxWidth = maxHeight = INT_MIN;
  for (const auto &p : inputPhotos) {
    minWidth = std::min(minWidth, static_cast<int>(p->GetWidth()));
    minHeight = std::min(minHeight, static_cast<int>(p->GetHeight()));
    maxWidth = std::max(maxWidth, static_cast<int>(p->GetWidth()));
    maxHeight = std::max(maxHeight, static_cast<int>(p->GetHeight()));
  }
}

// The folder always comes from the first photo, even when the name is joined from photos in
// several folders. It keeps its trailing separator, so "/pics/a.tif" gives "/pics/a" with the path
// and "a" without. An empty set or an unnamed first photo gives an empty string.
std::string PhotoProcessor::GetOutputFileName(bool concatenate, bool withPath) const {
  if (inputPhotos.empty() || inputPhotos.front()->GetFileName().empty())
    return "";
  const std::string &path = inputPhotos.front()->GetFileName();
  const std::string folder = path.substr(0, FolderEnd(path));
  std::string name;
  if (!concatenate) {
    name = WithoutExtension(path.substr(folder.size()));
  } else {
    std::vector<std::string> names;
    for (const auto &p : inputPhotos)
      names.push_back(p->GetFileNameShortNoExtension());
    name = ConcatenatedName(std::move(names));
  }
  return withPath ? folder + name : name;
}

std::string PhotoProcessor::GetOutputFileName(std::vector<std::string> &fileNames, bool concatenate) {
  std::vector<std::string> names;
  for (const auto &f : fileNames)
    names.push_back(WithoutExtension(f.substr(FolderEnd(f))));
  if (names.empty())
    return "";
  // The joined form starts from the alphabetically first name, the plain form from the first one
  // in input order.
  return concatenate ? ConcatenatedName(std::move(names)) : names.front();
}

}  // namespace VanteloImaging
