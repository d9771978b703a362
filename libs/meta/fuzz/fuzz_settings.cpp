// libFuzzer target: the settings-file reader on arbitrary bytes, as a file (read_xmp: identify,
// then read the settings of the method found and of every other method) and as a packet
// (get_settings_from_xmp with and without its final zero byte, and in lens mode).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "vantelo-meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  const char *path = vantelo_fuzz::InputFile("settings", data, size);
  if (!path) return 0;
  float params[60];
  const int method = read_xmp(path, -1, params);
  for (int code : {method, 1, 2, 3, 4, 10, 11, 12, 13, 14, 15}) read_xmp(path, code, params);

  std::vector<unsigned char> packet(data, data + size);
  packet.push_back(0);
  const int len = static_cast<int>(packet.size());
  get_settings_from_xmp(-1, len, packet.data(), nullptr, nullptr);
  if (method > 0) get_settings_from_xmp(method, len, packet.data(), nullptr, params);
  // Lens mode copies the lens name into a buffer of the size the metadata reader gives it.
  char lens[64];
  std::memset(lens, 0, sizeof lens);
  get_settings_from_xmp(100, len, packet.data(), lens, nullptr);
  if (std::memchr(lens, 0, sizeof lens) == nullptr) __builtin_trap();
  // Without its final zero byte a packet is refused, never read past its end.
  if (size > 0) get_settings_from_xmp(-1, static_cast<int>(size), data, nullptr, nullptr);
  return 0;
}
