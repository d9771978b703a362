// libFuzzer target: the option parser on hostile argument vectors. The input's bytes, split at
// zero bytes, are the arguments after the program's name; they are parsed and checked as the
// program does before it touches any image.
#include <cstdint>
#include <string>
#include <vector>

#include "clisettings.h"
#include "vantelo-raw.h"

// The RAW library is not part of this target: a TIFF named with "-tr" is taken as not holding
// RAW data.
extern "C" int get_raw_info(const char *, float *, int *imageInfos) {
  if (imageInfos) imageInfos[10] = 0;
  return -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words(1, "vantelo-cli");
  std::string word;
  for (size_t k = 0; k < size && words.size() < 256; ++k) {
    if (data[k] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[k]);
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<const char *> argv;
  for (const std::string &w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  CommandLineSettings settings;
  ParseCommandLine(static_cast<int>(words.size()), argv.data(), &settings);
  return 0;
}
