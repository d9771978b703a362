/*
 * Works out the sizes of the preview images and reduces the pixel data to them. MakeLevelZero is
 * the one step that reads the full-size pixels; MakeLevelFromLevelZero, MakeVavovaveVavidavodInput
 * and MakeThumbnailInputs reduce its result further, so level zero has to be made first. The byte
 * buffers carry no dimensions, which is why the size level zero was made with travels along with
 * it. Nothing is kept between calls, and a negative code from the reducing functions becomes a
 * VanteloException.
 */
#include "previewimages.h"

#include "presetswindow.h"

#include "VanteloMisc/Exceptions.h"

#include "vantelo-core.h"

#include <algorithm>
#include <cmath>

namespace Vantelo {

using VanteloImaging::PhotoImage;

namespace {

int RoundUpTo4(int v) { return (v + 3) / 4 * 4; }

// A side of a preview: never below one pixel, widths a multiple of 4.
Size Normalized(int w, int h) { return Size{RoundUpTo4(std::max(1, w)), std::max(1, h)}; }

// Levels of a side's pyramid: log2(minor) + 1, as the Vavovave Vavidavod counts them.
int PyramidLevels(int minor) {
  // The cast drops the fraction: 600 has a log2 of about 9.23, so it gets 10 levels.
  return minor < 1 ? 0 : static_cast<int>(std::log(static_cast<float>(minor)) / 0.6931472f + 1.0);
}

// Each side is half the one before, rounded up, as in 5, 3, 2, 1.
std::vector<int> Pyramid(int major, int levels) {
  std::vector<int> p(size_t(std::max(levels, 0)));
  for (int i = 0; i < levels; ++i)
    p[size_t(i)] = i == 0 ? major : p[size_t(i) - 1] / 2 + p[size_t(i) - 1] % 2;
  return p;
}

// The zero fill matters to ReduceMask, which returns the buffer untouched when it has no mask to
// reduce.
BytesPtr NewBytes(size_t n) { return std::make_shared<Bytes>(n, 0); }

void Check(int result, const char *what) {
  if (result < 0)
    throw VanteloException(std::string("Cannot reduce the ") + what + " for the preview (code " +
                           std::to_string(result) + ")");
}

}  // namespace

std::vector<Size> PreviewSizes(int fullWidth, int fullHeight, int &zoomInLevels, int &zoomOutLevels) {
  const int W = std::max(1, fullWidth), H = std::max(1, fullHeight);
  int w = 0, h = 0;
  PhotoImage::GetProportionalSize(800, 600, W, H, w, h);
  if (w > W || h > H) {
    w = W;
    h = H;
  }
  const Size base = Normalized(w, h);

  std::vector<Size> zoomIn;
  Size s = base;
  // Each step grows from the rounded size before it: a width of 800 leads to 960, 1152, 1384 (1382
  // rounded up) and 1660, as long as the photo is large enough on both sides.
  for (int i = 0; i < 4; ++i) {
    s = Normalized(static_cast<int>(s.width * 1.2f), static_cast<int>(s.height * 1.2f));
    if (s.width > W || s.height > H)
      break;
    // Inserting at the front keeps the largest first, so zoomInLevels is also the index of the
    // base size in the returned list.
    zoomIn.insert(zoomIn.begin(), s);
  }
  std::vector<Size> sizes = zoomIn;
  sizes.push_back(base);
  s = base;
  int out = 0;
  for (int i = 0; i < 3; ++i) {
    s = Normalized(static_cast<int>(s.width / 1.2f), static_cast<int>(s.height / 1.2f));
    if (s.width < 100 || s.height < 100)
      break;
    sizes.push_back(s);
    ++out;
  }
  zoomInLevels = static_cast<int>(zoomIn.size());
  zoomOutLevels = out;
  return sizes;
}

Size VavovaveVavidavodPreviewSize(int previewWidth, int previewHeight, int fullWidth, int fullHeight) {
  const Size preview{previewWidth, previewHeight};
  // The photo's orientation decides which side is the major one, for both images.
  const bool portrait = fullHeight > fullWidth;
  const int majorO = portrait ? fullHeight : fullWidth, minorO = portrait ? fullWidth : fullHeight;
  const int majorP = portrait ? previewHeight : previewWidth;
  const int minorP = portrait ? previewWidth : previewHeight;
  const int lo = PyramidLevels(minorO), lp = PyramidLevels(minorP);
  // The two coarsest levels are compared below; with fewer than two, the index lo - 2 or lp - 2
  // would fall outside its list.
  if (lo < 2 || lp < 2 || majorO < 1 || majorP < 1)
    return preview;
  const std::vector<int> o = Pyramid(majorO, lo);
  std::vector<int> p = Pyramid(majorP, lp);
  if (o[size_t(lo) - 1] == p[size_t(lp) - 1] && o[size_t(lo) - 2] == p[size_t(lp) - 2])
    return preview;
  // Only the second coarsest side is taken from the photo, as the coarsest is its rounded-up half.
  // A photo of 6000 x 4000 ends in 6 and 3, a preview of 800 x 533 in 4 and 2, so here 4 becomes
  // 6.
  p[size_t(lp) - 2] = o[size_t(lo) - 2];
  // Rebuilds the finer sides: 2n - 1 is the smallest side whose rounded-up half is n. In the
  // example 6 leads through 11, 21, 41, 81, 161, 321 and 641 to 1281.
  for (int i = lp - 2; i >= 1; --i)
    p[size_t(i) - 1] = 2 * p[size_t(i)] - 1;
  // The smallest fitting side can end up below the preview's own. One more doubling adds a step at
  // the fine end and keeps the coarse sides, as from 513 to 1025 for a preview 800 wide.
  if (p[0] < majorP)
    p[0] = 2 * p[0] - 1;
  const int major = p[0];
  // The minor side follows the photo's proportions, not the preview's: 4000 * 1281 / 6000 gives
  // 854, so the example ends at 1281 x 854.
  const int minor = std::max(1, static_cast<int>(static_cast<float>(minorO) * major / majorO));
  return portrait ? Size{minor, major} : Size{major, minor};
}

// One side too large is enough to fall back to the whole of largest; limiting the sides one by one
// would change the proportions.
Size VavovaveVavidavodInputSize(Size level, Size largest, int fullWidth, int fullHeight) {
  const Size s = VavovaveVavidavodPreviewSize(level.width, level.height, fullWidth, fullHeight);
  return s.width > largest.width || s.height > largest.height ? largest : s;
}

Size PresetThumbnailsSize(int width, int height) {
  Size s;
  PresetThumbnailsSourceSize(width, height, s.width, s.height);
  return s;
}

PhotoPtr ReducePhoto(const PhotoImage &photo, Size size, bool swapToRgb) {
  if (!photo.HasBuffer() || size.width < 1 || size.height < 1)
    throw VanteloException("There is no image to preview.");
  const int spp = static_cast<int>(photo.GetSamplesPerPixel());
  const int bits = static_cast<int>(photo.GetBitsPerSample());
  // HDR pixels take 4 bytes each whatever the bits per sample say; for the others the row stride
  // counts samples, so it is multiplied by bits / 8 to get bytes.
  const bool rgbe = photo.IsHDR();
  const int depth = rgbe ? 32 : bits;
  if (depth != 8 && depth != 16 && depth != 32)
    throw VanteloException("The image to preview has an unsupported depth.");
  const size_t srcNeed = rgbe ? size_t(photo.GetWidth()) * photo.GetHeight() * 4
                              : size_t(photo.GetRowStride()) * photo.GetHeight() * (bits / 8);
  // The reducing function gets a bare pointer and no length, so a short buffer has to be caught
  // here.
  if (photo.GetImageBuffer()->size() < srcNeed)
    throw VanteloException("The image to preview holds fewer pixels than its size.");
  const int dstStride = rgbe ? size.width * spp : PhotoImage::CalculateRowStride(size.width, spp);
  BytesPtr buffer = NewBytes(rgbe ? size_t(size.width) * size.height * 4
                                  : size_t(dstStride) * size.height * (bits / 8));
  Check(vl_downsample(int(photo.GetWidth()), int(photo.GetHeight()), int(photo.GetRowStride()),
                      size.width, size.height, dstStride, spp, depth, photo.GetImageBuffer()->data(),
                      buffer->data()),
        "image");
  auto result = std::make_shared<PhotoImage>(photo);
  result->SetImageBuffer(buffer);
  result->SetSize(unsigned(size.width), unsigned(size.height));
  const auto format = photo.GetImageFormat();
  // Wanted for level zero alone: a second swap would undo the first, hence the false passed when
  // reducing from level zero.
  if (swapToRgb && spp == 3 && format != VanteloImaging::Raw && format != VanteloImaging::Hdr)
    bgr2rgb(size.width, size.height, dstStride, spp, bits, buffer->data());
  return result;
}

BytesPtr ReduceExposures(const Bytes &set, int count, int width, int height, int spp, int bits,
                         Size size) {
  if (count < 1 || width < 1 || height < 1 || spp < 1 || (bits != 8 && bits != 16))
    throw VanteloException("The bracketed set cannot be previewed.");
  const size_t srcSlot = size_t(width) * height * spp * (bits / 8);
  if (set.size() < srcSlot * count)
    throw VanteloException("The bracketed set holds fewer pixels than its size.");
  // No factor for the depth: the result has one byte per sample whatever bits is, so 800 x 600
  // with 3 samples takes 1,440,000 bytes.
  const size_t dstSlot = size_t(size.width) * size.height * spp;
  BytesPtr out = NewBytes(dstSlot * count);
  for (int i = 0; i < count; ++i)
    Check(downsample_decimate(width, height, size.width, size.height, spp, spp, bits, 8, 0, 0,
                              set.data() + srcSlot * i, out->data() + dstSlot * i),
          "exposures");
  return out;
}

BytesPtr ReduceMask(const Bytes &mask, int width, int height, Size size) {
  BytesPtr out = NewBytes(MaskBytes(size.width, size.height));
  if (mask.size() < MaskBytes(width, height))
    return out;  // no usable mask: nothing is marked as moving
  Check(downsample_decimate(width, height, size.width, size.height, 1, 1, 1, 1, 0, 0, mask.data(),
                            out->data()),
        "ghost mask");
  return out;
}

namespace {

int SetSamples(const VanteloImaging::HdrGenerator &g) { return int(g.GetSamplesPerPixel()); }

int SetBits(const VanteloImaging::HdrGenerator &g) {
  return g.GetInputPhotosCount() > 0 ? int(g.GetInputPhoto(0)->GetBitsPerSample())
                                     : int(g.GetBitsPerSample());
}

}  // namespace

PreviewLevel MakeLevelZero(const PhotoImage &photo, const VanteloImaging::HdrGenerator *generator,
                           Size size) {
  PreviewLevel level;
  level.photo = ReducePhoto(photo, size, true);
  // exposures and ghostMask stay null then, and MakeLevelFromLevelZero takes that as the sign to
  // leave them out.
  if (!generator || generator->GetInputPhotosCount() == 0 || !generator->GetImagesBuffer())
    return level;
  const int W = int(generator->GetWidth()), H = int(generator->GetHeight());
  level.exposures = ReduceExposures(*generator->GetImagesBuffer(), int(generator->GetInputPhotosCount()),
                                    W, H, SetSamples(*generator), SetBits(*generator), size);
  if (generator->IsGhostRemovalEnabled() && generator->GetGhostMask())
    level.ghostMask = ReduceMask(*generator->GetGhostMask(), W, H, size);
  return level;
}

PreviewLevel MakeLevelFromLevelZero(const PreviewLevel &zero, Size levelZeroSize, int spp, Size size) {
  PreviewLevel level;
  level.photo = ReducePhoto(*zero.photo, size, false);
  if (zero.exposures) {
    const size_t slot = size_t(levelZeroSize.width) * levelZeroSize.height * std::max(spp, 1);
    // The number of exposures is found from the bytes: 4,320,000 in slots of 1,440,000 are 3. This
    // holds only with the size and samples level zero was made with. Its exposures are already 8
    // bits deep, whatever the source had.
    level.exposures = ReduceExposures(*zero.exposures, int(zero.exposures->size() / std::max<size_t>(slot, 1)),
                                      levelZeroSize.width, levelZeroSize.height, spp, 8, size);
  }
  if (zero.ghostMask)
    level.ghostMask = ReduceMask(*zero.ghostMask, levelZeroSize.width, levelZeroSize.height, size);
  return level;
}

PhotoPtr MakeVavovaveVavidavodInput(const PhotoPtr &reuse, const PhotoImage &levelZero,
                                    const PhotoImage &fullPhoto, Size size) {
  const int spp = int(fullPhoto.GetSamplesPerPixel());
  const size_t need = fullPhoto.IsHDR() ? size_t(size.width) * size.height * 4
                                        : size_t(PhotoImage::CalculateRowStride(size.width, spp)) *
                                              size.height * (levelZero.GetBitsPerSample() / 8);
  // Only the sizes are compared, not the pixels or the format, so an input made from an earlier
  // level zero must not be passed as reuse.
  if (reuse && reuse->GetImageBuffer() && reuse->GetImageBuffer()->size() == need &&
      int(reuse->GetWidth()) == size.width && int(reuse->GetHeight()) == size.height)
    return reuse;
  PhotoPtr input = ReducePhoto(levelZero, size, false);
  input->SetImageFormat(fullPhoto.GetImageFormat());
  return input;
}

ThumbnailInputs MakeThumbnailInputs(const PreviewLevel &zero, Size levelZeroSize,
                                    const VanteloImaging::HdrGenerator *generator) {
  ThumbnailInputs t;
  const Size size = PresetThumbnailsSize(levelZeroSize.width, levelZeroSize.height);
  t.sourcePhoto = ReducePhoto(*zero.photo, size, false);
  t.imageBuffer = t.sourcePhoto->GetImageBuffer();
  // Without a set the thumbnails get an empty buffer here, not a null one, while ghostMask stays
  // null.
  t.exposures = std::make_shared<Bytes>();
  if (!generator || !zero.exposures)
    return t;
  const int spp = SetSamples(*generator);
  const size_t slot = size_t(levelZeroSize.width) * levelZeroSize.height * std::max(spp, 1);
  t.exposures = ReduceExposures(*zero.exposures, int(zero.exposures->size() / slot),
                                levelZeroSize.width, levelZeroSize.height, spp, 8, size);
  for (unsigned i = 0; i < generator->GetInputPhotosCount(); ++i) {
    // A copy, so the generator's own photo keeps its size and depth. It describes the reduced
    // exposure, whose pixels are in t.exposures.
    auto description = std::make_shared<PhotoImage>(*generator->GetInputPhoto(i));
    description->SetWidth(unsigned(size.width));
    description->SetHeight(unsigned(size.height));
    description->SetBitsPerSample(8);
    t.fusionImages.push_back(description);
  }
  if (zero.ghostMask)
    t.ghostMask = ReduceMask(*zero.ghostMask, levelZeroSize.width, levelZeroSize.height, size);
  return t;
}

void ConfigurePreviewToneMapping(VanteloImaging::ToneMapper &mapper, int method, const PhotoPtr &levelPhoto,
                                 const PhotoPtr &vavovaveInput, Size level, Size vavovaveSize) {
  // Clears a reduction left from an earlier use of the same mapper; only the Vavovave Vavidavod
  // branch may set one again.
  mapper.SetDownsampleSize(0, 0);
  if (method == VanteloImaging::TM_VAVOVAVE_VAVIDAVOD) {
    mapper.SetInputPhotos({vavovaveInput});
    mapper.SetWidth(vavovaveSize.width);
    mapper.SetHeight(vavovaveSize.height);
    // Reduced whenever the sizes differ at all: a side that matches must not let the other through.
    if (vavovaveSize != level)
      mapper.SetDownsampleSize(unsigned(level.width), unsigned(level.height));
  } else {
    mapper.SetInputPhotos({levelPhoto});
  }
  mapper.SetIsPreview(true);
  mapper.SetLoadImages(false);
  mapper.SetBitsPerSampleOut(8);
}

}  // namespace Vantelo
