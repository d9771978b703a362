// JPEG decoding for tests that start from the real photographs of the shared data folder. It uses
// libjpeg directly, so that what the tests feed the libraries does not depend on our own reader.
#pragma once
#include <string>
#include <vector>

namespace vantelo_test {

// Decodes a JPEG file into packed 8-bit RGB (3 * w bytes per row); false when it cannot be read.
bool DecodeJpegRgb(const std::string &path, int *w, int *h, std::vector<unsigned char> *rgb);

}  // namespace vantelo_test
