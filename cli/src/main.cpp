// vantelo-cli: runs the HDR pipeline on one bracketed set named on the command line.
#include "clisettings.h"
#include "pipeline.h"
#include "runscratch.h"
#include "scratch.h"

#include <new>

int main(int argc, char **argv) {
  ScratchFiles::InstallCleanup();
  int result;
  try {
    CommandLineSettings settings;
    result = ParseCommandLine(argc, argv, &settings);
    if (result == kParseProceed) result = RunSet(&settings);
  } catch (const std::bad_alloc &) {
    result = -4;
  }
  ScratchFiles::RemoveAll();
  RemoveRunScratchFolder();
  return result;
}
