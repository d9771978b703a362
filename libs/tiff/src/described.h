// The ICC profile length infotif last reported for a page of a file. tif_profile is handed a
// buffer without its size: the caller sized it from infotif's record, so the profile is only
// copied when it still has that length.
#pragma once

#include <string>

namespace vltiff {

struct Described {
  int iccLength = 0;
};

// Keys are the path and the page. Thread-safe; keeps the most recent few thousand.
void Remember(const std::string &path, const Described &what);
void Forget(const std::string &path);
bool Recall(const std::string &path, Described *what);

}  // namespace vltiff
