// The settings record of one processing method, presets (a named settings record, from a
// method's defaults or from a settings file) and the building of the preset lists.
#pragma once

#include <string>
#include <vector>

namespace VanteloImaging {

struct XmpSettings {
  float parameters[60];
  int method;  // 1..4 tone mapping, 10..15 fusion blends; 0 names no method

  XmpSettings() : parameters(), method(0) {}
};

class Preset {
public:
  // Empty names, zeroed settings (method 0).
  Preset();
  // A built-in path is relative to the program's data folder (VanteloUtils::GetDataPath), a
  // custom one absolute. Method -1 loads the settings from the file, any other method takes
  // that method's defaults.
  Preset(const std::string &displayName, const std::string &path, bool builtIn, int method);
  // The same with the data folder given (with its trailing slash) instead of looked up.
  Preset(const std::string &displayName, const std::string &path, bool builtIn, int method,
         const std::string &dataPath);
  Preset(const Preset &) = default;
  Preset &operator=(const Preset &) = default;
  virtual ~Preset();

  // Reads a settings file with C-locale numbers on the calling thread only. A file that cannot
  // be read leaves method -1 and zeroed parameters; one without settings leaves method 0.
  void LoadPresetFromFile(const std::string &fileName);
  // The settings become method's defaults.
  void SetDefault(int method);

  // Contract: the 60 defaults of method into params (every cell written; the method code is
  // not), equal to the record a freshly built settings panel of that method reports (for the
  // codes that have a panel: 1, 2, 3, 4, 10). docType <= 0 is the photo document every caller
  // passes; a null params does nothing.
  static void GetMethodDefault(int method, int docType, float *params);

  int GetMethod() const { return settings.method; }
  XmpSettings *GetSettings() { return &settings; }
  const XmpSettings *GetSettings() const { return &settings; }
  const std::string &GetDisplayName() const { return displayName; }
  const std::string &GetPath() const { return path; }

private:
  std::string path;
  std::string displayName;
  XmpSettings settings;
};

// One of the two preset lists, built afresh on every call.
// builtIn: the defaults of methods 1, 3, 4, 2 and 10, then the 32 files of "BuiltinPresets/"
// under dataPath (the data folder with its trailing slash, VanteloUtils::GetDataPath() in the
// program), in that fixed order.
// Otherwise: every regular file whose name holds a "." in userPath + "custom_presets/" (the
// folder is made, mode 0775, when missing; userPath is AppProperties::GetUserPath() in the
// program), named by the file name up to its last ".", sorted by that name in upper case.
// Without fusion sources (a single photo) every preset of a fusion method (code above 9) is
// left out of either list.
std::vector<Preset> BuildPresetsList(bool builtIn, const std::string &dataPath,
                                     const std::string &userPath, bool haveFusionSources);

}  // namespace VanteloImaging
