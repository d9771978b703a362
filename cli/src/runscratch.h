// The run's private scratch folder, for scratch files another process must find by name.
#pragma once
#include <string>

// A private folder (mode 0700, made with mkdtemp in the standard temporary folder) made on the
// first call and the same for the rest of the run; "" when it cannot be made.
const std::string &RunScratchFolder();

// Removes the folder and what is left in it; the next call makes a new one.
void RemoveRunScratchFolder();
