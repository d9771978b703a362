// Where the program's installed data lives: "<folder of the program>/../share/vantelo/", so an
// installation under any prefix finds its own layouts, texts and settings schema.
#pragma once
#include <string>

namespace VanteloUtils {

// The data folder with a trailing slash, found from the running program's own file
// (/proc/self/exe, symbolic links resolved). Empty when the program's path cannot be read.
std::string GetDataPath();

// The data folder for a program file at exePath (already resolved): its folder's parent
// followed by "share/vantelo/".
std::string DataPathForProgram(const std::string &exePath);

// Folder of the compiled settings schema inside the data folder.
std::string GetSchemaPath();

// The layout file of a window: the data folder + resName + ".glade".
std::string GetGladeResourcePath(const std::string &resName);

}  // namespace VanteloUtils
