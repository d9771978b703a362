/*
 * Cuts a render's work buffer down to its image; on an exact match the caller shares the same
 * vector.
 */
#include "imagebytes.h"

#include <algorithm>

namespace VanteloImaging {

std::shared_ptr<std::vector<uint8_t>> KeepImageBytes(const std::shared_ptr<std::vector<uint8_t>> &work,
                                                     size_t imageBytes, const std::string &outOfMemory) {
  if (work && work->size() == imageBytes)
    return work;
  auto image = std::make_shared<std::vector<uint8_t>>();
  AllocateZeroed(*image, imageBytes, outOfMemory);
  // A null work buffer gives an all-zero image, not a failure.
  if (work)
    std::copy_n(work->data(), std::min(imageBytes, work->size()), image->data());
  return image;
}

}  // namespace VanteloImaging
