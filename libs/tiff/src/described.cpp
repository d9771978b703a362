/*
 * Holds the process-wide table behind Remember, Forget and Recall, built on first use.
 */
#include "described.h"

namespace vltiff {

vantelo_common::PathMemo<Described> &DescribedFiles() {
  static vantelo_common::PathMemo<Described> table;
  return table;
}

}  // namespace vltiff
