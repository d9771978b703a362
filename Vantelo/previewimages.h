// The downsampled images the tone-mapping preview works on: the preview size of each zoom level,
// the Vavovave Vavidavod's own input size, the size of the preset thumbnails' source, and the
// reduced images, exposures and ghost masks of a level. Nothing here needs a display.
#pragma once
#include "VanteloImaging/hdrgenerator.h"
#include "VanteloImaging/photoimage.h"
#include "VanteloImaging/tonemapper.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Vantelo {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size &o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size &o) const { return !(*this == o); }
};

using Bytes = std::vector<uint8_t>;
using BytesPtr = std::shared_ptr<Bytes>;
using PhotoPtr = std::shared_ptr<VanteloImaging::PhotoImage>;

// The preview size of every zoom level for a photo of fullWidth x fullHeight, largest first:
// up to four zoom-in sizes, the base size (800 x 600 fitted, never larger than the photo), then
// up to three zoom-out sizes down to 100 pixels. Widths are multiples of 4, no side is below 1.
std::vector<Size> PreviewSizes(int fullWidth, int fullHeight, int &zoomInLevels, int &zoomOutLevels);

// The Vavovave Vavidavod works on an image pyramid: its preview input must end in the same two
// coarsest pyramid sides as the full-size photo. The preview size itself when it already does, or
// when either pyramid has fewer than two levels.
Size VavovaveVavidavodPreviewSize(int previewWidth, int previewHeight, int fullWidth, int fullHeight);
// The same, limited to the largest preview (level 0), the largest input the preview prepares.
Size VavovaveVavidavodInputSize(Size level, Size largest, int fullWidth, int fullHeight);

// The source size of the preset thumbnails, from the largest preview: halved (rounded up) while
// the two sides together stay above 401, ending at 400 or 401 or at the last size above that.
Size PresetThumbnailsSize(int width, int height);

// Bytes of a ghost mask of width x height pixels, one bit each.
inline size_t MaskBytes(int width, int height) { return (size_t(width) * height + 7) / 8; }

// The full-size photo reduced to size (bilinear), in red-green-blue order, with the photo's
// format, samples and depth (row-planar RGBE for an HDR photo). From a level's image (already in
// red-green-blue order) pass swapToRgb false.
PhotoPtr ReducePhoto(const VanteloImaging::PhotoImage &photo, Size size, bool swapToRgb);

// The source exposures of an 8/16-bit packed set (count images of width x height x spp samples of
// bits each, back to back) reduced by nearest sample to 8 bits: count slots of
// size.width x size.height x spp bytes, the packed layout the fusion reads.
BytesPtr ReduceExposures(const Bytes &set, int count, int width, int height, int spp, int bits,
                         Size size);
// A ghost mask of width x height reduced to size by nearest pixel.
BytesPtr ReduceMask(const Bytes &mask, int width, int height, Size size);

// The images a preview level needs, made from the full-size data (level 0) or from level 0.
struct PreviewLevel {
  PhotoPtr photo;
  BytesPtr exposures;  // empty without a generator
  BytesPtr ghostMask;  // empty without ghost removal
};

// Level 0 from the full-size photo and, with a generator, its set and ghost mask.
PreviewLevel MakeLevelZero(const VanteloImaging::PhotoImage &photo,
                           const VanteloImaging::HdrGenerator *generator, Size size);
// Another level from level 0 (levelZeroSize its size; spp the set's samples per pixel).
PreviewLevel MakeLevelFromLevelZero(const PreviewLevel &zero, Size levelZeroSize, int spp, Size size);

// The Vavovave Vavidavod input of size from level 0 with the full-size photo's format and
// samples; reuse when it already has exactly the bytes it needs.
PhotoPtr MakeVavovaveVavidavodInput(const PhotoPtr &reuse, const VanteloImaging::PhotoImage &levelZero,
                                    const VanteloImaging::PhotoImage &fullPhoto, Size size);

// The inputs of the preset thumbnails: the source image, per exposure a description at the
// thumbnail size, the exposures and the ghost mask at that size.
struct ThumbnailInputs {
  PhotoPtr sourcePhoto;
  BytesPtr imageBuffer;
  std::vector<PhotoPtr> fusionImages;
  BytesPtr exposures;
  BytesPtr ghostMask;
};
ThumbnailInputs MakeThumbnailInputs(const PreviewLevel &zero, Size levelZeroSize,
                                    const VanteloImaging::HdrGenerator *generator);

// Hands a tone-mapping preview its input: for the Vavovave Vavidavod its own input, reduced back
// to the level's size when either side differs; for the other methods the level's image.
void ConfigurePreviewToneMapping(VanteloImaging::ToneMapper &mapper, int method, const PhotoPtr &levelPhoto,
                                 const PhotoPtr &vavovaveInput, Size level, Size vavovaveSize);

}  // namespace Vantelo
