/*
 * Owns the single table of described paths, built on first use.
 */
#include "described.h"

namespace vljpeg {

vantelo_common::PathMemo<Described> &DescribedFiles() {
  static vantelo_common::PathMemo<Described> table;
  return table;
}

}  // namespace vljpeg
