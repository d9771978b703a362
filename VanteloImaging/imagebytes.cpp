#include "imagebytes.h"

#include "VanteloMisc/Exceptions.h"

#include <algorithm>
#include <new>

namespace VanteloImaging {

std::shared_ptr<std::vector<uint8_t>> KeepImageBytes(const std::shared_ptr<std::vector<uint8_t>> &work,
                                                     size_t imageBytes, const std::string &outOfMemory) {
  if (work && work->size() == imageBytes)
    return work;
  try {
    auto image = std::make_shared<std::vector<uint8_t>>(imageBytes);
    if (work)
      std::copy_n(work->data(), std::min(imageBytes, work->size()), image->data());
    return image;
  } catch (const std::bad_alloc &) {
    throw Vantelo::OutOfMemoryException(outOfMemory);
  }
}

}  // namespace VanteloImaging
