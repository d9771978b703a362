#include "pipeline.h"

#include <cstdio>

// Loading, merging, tone mapping, fusion and saving are not part of this build yet: the run
// ends after the command line has been read and checked.
int RunSet(CommandLineSettings *) {
  std::fprintf(stderr, "Processing of image sets is not available in this build.\n");
  return -1;
}
