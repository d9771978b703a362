// The per-set pipeline of the command-line program: from the parsed settings to the written
// results. Returns the result of the run's last step (negative when a step failed).
#pragma once
#include "clisettings.h"

int RunSet(CommandLineSettings *s);
