// What infojpg last told its caller about a path. The decoders are handed a destination
// without its size: the caller sized it from infojpg's record, so a decoder only writes when
// the file still matches what was described.
#pragma once

#include <string>

#include "path_memo.h"

namespace vljpeg {

struct Described {
  int width = 0;
  int height = 0;
  int samples = 0;
  int iccLength = 0;
};

// Thread-safe; keeps the most recent few thousand paths.
vantelo_common::PathMemo<Described> &DescribedFiles();
inline void Remember(const std::string &path, const Described &what) { DescribedFiles().Remember(path, what); }
inline void Forget(const std::string &path) { DescribedFiles().Forget(path); }
inline bool Recall(const std::string &path, Described *what) { return DescribedFiles().Recall(path, what); }

}  // namespace vljpeg
