// Colour conversion of display bitmaps through LittleCMS 2: from the image's embedded profile to
// the display profile, blue-green-red bytes both ways, relative colorimetric.
#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "colour_internal.h"

namespace {

// LittleCMS handles are void pointers, which the default deleter of unique_ptr cannot delete.
// unique_ptr skips the deleter for null, so a failed open needs no cleanup.
struct ProfileCloser {
  void operator()(void *p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformDeleter {
  void operator()(void *t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformDeleter>;

}  // namespace

extern "C" VL_EXPORT int transformThruColorProfile(int width, int rows, int samplesPerPixel,
                                                   int rowStride, unsigned char *output,
                                                   const unsigned char *input,
                                                   const unsigned char *profileData,
                                                   int profileLength,
                                                   const char *outputProfilePath) {
  // Success is returned with output unwritten, so a caller whose output is a separate buffer must
  // not expect a copy of input there.
  if (!profileData || profileLength <= 0 || !outputProfilePath || !*outputProfilePath ||
      samplesPerPixel != 3)
    return 1;  // no conversion asked for
  if (!output || !input) return VL_ERR_ARG;
  if (width < 0 || rows < 0 || static_cast<int64_t>(rowStride) < 3 * static_cast<int64_t>(width))
    return VL_ERR_DIM;
  if (width == 0 || rows == 0) return 1;

  std::printf("In profile auth for");
  // The three handles are released in reverse order of declaration, the transform before the
  // profiles it was made from, on every return path.
  const Profile source(cmsOpenProfileFromMem(profileData, static_cast<cmsUInt32Number>(profileLength)));
  if (!source) return VL_ERR_FORMAT;
  const Profile display(cmsOpenProfileFromFile(outputProfilePath, "r"));
  if (!display) return VL_ERR_FORMAT;
  const Transform transform(cmsCreateTransform(source.get(), TYPE_BGR_8, display.get(), TYPE_BGR_8,
                                               INTENT_RELATIVE_COLORIMETRIC, 0));
  // Each failure up to here returns before the first row is converted, so output is still
  // unchanged.
  if (!transform) return VL_ERR_FORMAT;
  // Converting row by row leaves the padding alone: with width 5 and stride 16, 15 bytes are
  // converted and the last is kept. The colour-managed copies pass the same buffer as input and
  // output, which works because both formats use 3 bytes per pixel.
  for (int i = 0; i < rows; ++i) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(i) * rowStride;
    cmsDoTransform(transform.get(), input + offset, output + offset,
                   static_cast<cmsUInt32Number>(width));
  }
  return 1;
}
