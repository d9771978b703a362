#include "preset.h"

#include "VanteloMisc/ResourceUtils.h"
#include "VanteloMisc/posixnumbers.h"
#include "vantelo-meta.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace VanteloImaging {

Preset::Preset() = default;

Preset::Preset(const std::string &displayName, const std::string &path, bool builtIn, int method)
    : Preset(displayName, path, builtIn, method,
             builtIn && method == -1 ? VanteloUtils::GetDataPath() : std::string()) {}

Preset::Preset(const std::string &displayName, const std::string &path, bool builtIn, int method,
               const std::string &dataPath)
    : path(path), displayName(displayName) {
  if (method == -1)
    LoadPresetFromFile(builtIn ? dataPath + path : path);
  else
    SetDefault(method);
}

Preset::~Preset() = default;

void Preset::LoadPresetFromFile(const std::string &fileName) {
  settings = XmpSettings();
  // The reader's numbers are C-locale text; only this thread switches, so the thumbnail
  // thread and the main loop never see each other's locale.
  VanteloUtils::ScopedPosixNumbers posixNumbers;
  const int method = read_xmp(fileName.c_str(), -1, nullptr);
  if (method < 0) {
    settings.method = -1;  // cannot be read: listed by name, rendered as nothing
    return;
  }
  settings.method = method;
  if (method == 0)
    return;  // no settings in the file
  float params[60] = {};
  if (read_xmp(fileName.c_str(), method, params) < 0) {
    settings.method = -1;  // changed or vanished between the two reads
    return;
  }
  std::copy(params, params + 60, settings.parameters);
}

void Preset::SetDefault(int method) {
  settings.method = method;
  GetMethodDefault(method, 0, settings.parameters);
}

namespace {

struct BuiltInEntry {
  const char *displayName;
  const char *file;  // relative to the data folder; null for a method's defaults
  int method;
};

constexpr BuiltInEntry kBuiltIn[] = {
    {"Detailed", nullptr, 1},
    {"Balanced", nullptr, 3},
    {"Realistic", nullptr, 4},
    {"Photographic", nullptr, 2},
    {"Natural", nullptr, 10},
    {"Painterly", "BuiltinPresets/Painterly.xmp", -1},
    {"Painterly 2", "BuiltinPresets/Painterly2.xmp", -1},
    {"Painterly 3", "BuiltinPresets/Painterly3.xmp", -1},
    {"Painterly 4", "BuiltinPresets/Painterly4.xmp", -1},
    {"Painterly 5", "BuiltinPresets/Painterly5.xmp", -1},
    {"Vibrant", "BuiltinPresets/Vibrant.xmp", -1},
    {"Surreal", "BuiltinPresets/Surreal.xmp", -1},
    {"Surreal 2", "BuiltinPresets/Surreal2.xmp", -1},
    {"Grunge", "BuiltinPresets/Grunge.xmp", -1},
    {"Grunge 2", "BuiltinPresets/Grunge2.xmp", -1},
    {"Creative", "BuiltinPresets/Creative.xmp", -1},
    {"Creative 2", "BuiltinPresets/Creative2.xmp", -1},
    {"Creative 3", "BuiltinPresets/Creative3.xmp", -1},
    {"Enhanced", "BuiltinPresets/Enhanced.xmp", -1},
    {"Enhanced 2", "BuiltinPresets/Enhanced2.xmp", -1},
    {"Realistic 2", "BuiltinPresets/Realistic2.xmp", -1},
    {"Soft", "BuiltinPresets/Soft.xmp", -1},
    {"Soft 2", "BuiltinPresets/Soft2.xmp", -1},
    {"Soft 3", "BuiltinPresets/Soft3.xmp", -1},
    {"Soft 4", "BuiltinPresets/Soft4.xmp", -1},
    {"Smooth", "BuiltinPresets/Smooth.xmp", -1},
    {"Smooth 2", "BuiltinPresets/Smooth2.xmp", -1},
    {"Interior 4", "BuiltinPresets/Interior4.xmp", -1},
    {"Deep", "BuiltinPresets/CompressorDeep.xmp", -1},
    {"Vibrant 2", "BuiltinPresets/Vibrant2.xmp", -1},
    {"Monochrome", "BuiltinPresets/DefaultBW.xmp", -1},
    {"Monochrome 2", "BuiltinPresets/BW2.xmp", -1},
    {"Monochrome 3", "BuiltinPresets/BW3.xmp", -1},
    {"B&W Realistic", "BuiltinPresets/RealisticBW.xmp", -1},
    {"B&W Photographic", "BuiltinPresets/PhotographicBW.xmp", -1},
    {"B&W Artistic", "BuiltinPresets/ArtisticBW.xmp", -1},
    {"B&W Natural", "BuiltinPresets/FusionBW.xmp", -1},
};

// Byte-wise upper case of the ASCII letters: the same order whatever the user's locale, and no
// locale lookup while another thread may be switching its own.
std::string UpperAscii(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::vector<Preset> BuiltInPresets(const std::string &dataPath) {
  std::vector<Preset> list;
  list.reserve(sizeof(kBuiltIn) / sizeof(kBuiltIn[0]));
  for (const BuiltInEntry &e : kBuiltIn)
    list.emplace_back(e.displayName, e.file ? e.file : "", true, e.method, dataPath);
  return list;
}

std::vector<Preset> CustomPresets(const std::string &userPath) {
  std::string folder = userPath;
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  folder += "custom_presets/";
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    mkdir(folder.c_str(), 0775);  // a failure shows as an empty list

  std::vector<std::pair<std::string, std::string>> files;  // display name, file
  std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
  if (!dir)
    return {};
  while (const dirent *entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const std::string::size_type dot = name.rfind('.');
    if (dot == std::string::npos)
      continue;
    // Only regular files (links followed): a FIFO or device named x.xmp would block the reader,
    // and "." and ".." are folders.
    const std::string file = folder + name;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    files.emplace_back(name.substr(0, dot), file);
  }
  // The folder's order is arbitrary: names equal in upper case fall back to their bytes, so
  // the strip shows the same order every time.
  std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
    const std::string ua = UpperAscii(a.first), ub = UpperAscii(b.first);
    return ua != ub ? ua < ub : a.first < b.first;
  });
  std::vector<Preset> list;
  list.reserve(files.size());
  for (const auto &f : files)
    list.emplace_back(f.first, f.second, false, -1);
  return list;
}

}  // namespace

std::vector<Preset> BuildPresetsList(bool builtIn, const std::string &dataPath,
                                     const std::string &userPath, bool haveFusionSources) {
  std::vector<Preset> list = builtIn ? BuiltInPresets(dataPath) : CustomPresets(userPath);
  if (!haveFusionSources)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const Preset &p) { return p.GetMethod() > 9; }),
               list.end());
  return list;
}

}  // namespace VanteloImaging
