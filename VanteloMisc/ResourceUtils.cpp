#include "ResourceUtils.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace VanteloUtils {

std::string DataPathForProgram(const std::string &exePath) {
  std::string::size_type slash = exePath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : exePath.substr(0, slash);
  if (folder.empty())
    folder = "/";
  if (folder.back() != '/')
    folder += '/';
  return folder + "../share/vantelo/";
}

std::string GetDataPath() {
  // realpath resolves the link and any symbolic link on the way, so a program started through
  // a link in another folder still finds the data beside its real file.
  std::unique_ptr<char, decltype(&free)> exe(realpath("/proc/self/exe", nullptr), &free);
  if (!exe)
    return std::string();
  std::string data = DataPathForProgram(exe.get());
  std::unique_ptr<char, decltype(&free)> resolved(realpath(data.c_str(), nullptr), &free);
  if (resolved)
    return std::string(resolved.get()) + "/";
  return data;
}

std::string GetSchemaPath() { return GetDataPath() + "schemas"; }

std::string GetGladeResourcePath(const std::string &resName) {
  return GetDataPath() + resName + ".glade";
}

}  // namespace VanteloUtils
