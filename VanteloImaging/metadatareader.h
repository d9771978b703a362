// The camera-metadata reader of the metadata library as the photo model calls it.
#pragma once

namespace VanteloImaging {

// EXIF, GPS, IPTC and XMP locations of a file into the 60-int and 24-int records; imageType 0
// TIFF, 1 JPEG, 2 PSD. Result >= 0 when read, negative when the file gives no metadata.
int ReadCameraMetadata(const char *path, int imageType, int *exifBuf, int *gpsBuf);

}  // namespace VanteloImaging
