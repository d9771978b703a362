// The ICC profile length infotif last reported for a page of a file. tif_profile is handed a
// buffer without its size: the caller sized it from infotif's record, so the profile is only
// copied when it still has that length.
#pragma once

#include <string>

#include "path_memo.h"

namespace vltiff {

struct Described {
  int iccLength = 0;
};

// Keys are the path and the page. Thread-safe; keeps the most recent few thousand.
vantelo_common::PathMemo<Described> &DescribedFiles();
inline void Remember(const std::string &key, const Described &what) { DescribedFiles().Remember(key, what); }
inline void Forget(const std::string &key) { DescribedFiles().Forget(key); }
inline bool Recall(const std::string &key, Described *what) { return DescribedFiles().Recall(key, what); }

}  // namespace vltiff
