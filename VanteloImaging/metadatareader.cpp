/*
 * Forwards one call to get_exif_data and returns its status unchanged.
 */
#include "metadatareader.h"

#include "vantelo-meta.h"

namespace VanteloImaging {

int ReadCameraMetadata(const char *path, int imageType, int *exifBuf, int *gpsBuf) {
  return get_exif_data(path, imageType, exifBuf, gpsBuf);
}

}  // namespace VanteloImaging
