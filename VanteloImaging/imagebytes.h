// Output photos of the processing steps keep only their image's bytes: a library renders into
// a work area several times the image (a pyramid, a work buffer), and a photo that stays open
// should not hold that area for its whole life.
#pragma once
#include "VanteloMisc/Exceptions.h"

#include <cstdint>
#include <new>
#include <memory>
#include <string>
#include <vector>

namespace VanteloImaging {

// The first imageBytes bytes of work (zeros where work is shorter), in a buffer of exactly that
// size; work itself when it is exactly that long. A failed allocation raises
// OutOfMemoryException with outOfMemory.
std::shared_ptr<std::vector<uint8_t>> KeepImageBytes(const std::shared_ptr<std::vector<uint8_t>> &work,
                                                     size_t imageBytes, const std::string &outOfMemory);

// buffer becomes bytes zero bytes; a failed allocation raises OutOfMemoryException with
// outOfMemory (the step's own message) instead of leaving as std::bad_alloc.
template <class T> void AllocateZeroed(std::vector<T> &buffer, size_t bytes, const std::string &outOfMemory) {
  static_assert(sizeof(T) == 1, "byte buffers");
  try {
    buffer.assign(bytes, 0);
  } catch (const std::bad_alloc &) {
    throw Vantelo::OutOfMemoryException(outOfMemory);
  }
}

}  // namespace VanteloImaging
