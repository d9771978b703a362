#include "metadatareader.h"

#include "vantelo-meta.h"

namespace VanteloImaging {

int ReadCameraMetadata(const char *path, int imageType, int *exifBuf, int *gpsBuf) {
#ifdef VANTELO_HAVE_GET_EXIF_DATA
  return get_exif_data(path, imageType, exifBuf, gpsBuf);
#else
  // The metadata library of this build has no reader yet: the photo carries no camera data.
  (void)path, (void)imageType, (void)exifBuf, (void)gpsBuf;
  return -1;
#endif
}

}  // namespace VanteloImaging
