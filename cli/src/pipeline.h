// The per-set pipeline of the command-line program: from the parsed settings to the written
// results. Returns the result of the run's last step (negative when a step failed).
#pragma once
#include "clisettings.h"

int RunSet(CommandLineSettings *s);

// Bytes of sources and merged rows that one stripe of the strip-by-strip merge may hold.
extern long stripeBudgetBytes;

// Rows per stripe: the sources' rows and the merged row of w pixels within stripeBudgetBytes.
int LinesPerStrip(int w, int spp, int fileCount, int bps);
