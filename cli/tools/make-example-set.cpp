// Renders a small synthetic scene of a wide brightness range (a sunlit sky with the sun, a
// house front with a dark doorway and a lit window, a textured lawn, colour patches in the
// shade) at three exposures two stops apart, and writes them as JPEG files that carry their
// exposure times, aperture and sensitivity in EXIF, as a camera's bracketed set would.
// Usage: make-example-set <folder> [width height]
// Writes <folder>/example-1.jpg (1/400 s), example-2.jpg (1/100 s), example-3.jpg (1/25 s).
#include "vantelo-jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rgb {
  float r, g, b;
};

Rgb Scale(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }

// Linear scene radiance at (x, y) in 0..1 image coordinates: the shade about 0.1, the sunlit
// wall near 1, the sun a few hundred, the doorway below 0.01.
Rgb Scene(float x, float y, float aspect) {
  const float horizon = 0.55f;
  // House front on the left: sunlit wall with brick courses, a dark doorway, a lit window.
  if (x > 0.08f && x < 0.52f && y > 0.30f && y < 0.86f) {
    if (x > 0.16f && x < 0.26f && y > 0.62f) return {0.006f, 0.005f, 0.0045f};  // doorway
    if (x > 0.34f && x < 0.46f && y > 0.42f && y < 0.58f) {                      // window, lamp inside
      const float bars = (std::fabs(x - 0.40f) < 0.004f || std::fabs(y - 0.50f) < 0.004f) ? 0.05f : 1.0f;
      return Scale({4.0f, 3.2f, 1.8f}, bars);
    }
    const bool mortar = std::fmod(y * 120.0f, 1.0f) < 0.12f ||
                        std::fmod(x * 60.0f + (int(y * 120.0f) % 2) * 0.5f, 1.0f) < 0.06f;
    return mortar ? Rgb{0.5f, 0.49f, 0.46f} : Rgb{0.85f, 0.42f, 0.26f};
  }
  if (y < horizon) {
    // Sky: deep blue overhead, paler at the horizon, with the sun and its glow.
    const float t = y / horizon;
    Rgb sky{0.5f + 0.5f * t, 0.7f + 0.4f * t, 1.4f + 0.2f * t};
    const float dx = (x - 0.78f) * aspect, dy = y - 0.18f;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d < 0.035f) return {300.0f, 280.0f, 240.0f};
    const float glow = 10.0f * std::exp(-d * 18.0f);
    sky = {sky.r + glow, sky.g + glow * 0.9f, sky.b + glow * 0.7f};
    // A few soft clouds.
    const float cloud = std::max(0.0f, std::sin(9.0f * x + 3.0f * std::sin(4.0f * y)) * std::sin(14.0f * y + 2.0f) - 0.55f);
    return {sky.r + 3.0f * cloud, sky.g + 3.0f * cloud, sky.b + 2.5f * cloud};
  }
  // Colour patches in the shade of the house, lower right.
  if (y > 0.74f && y < 0.92f && x > 0.58f && x < 0.96f) {
    static const Rgb patches[6] = {{0.20f, 0.05f, 0.04f}, {0.05f, 0.16f, 0.05f}, {0.04f, 0.06f, 0.22f},
                                   {0.22f, 0.18f, 0.03f}, {0.18f, 0.05f, 0.16f}, {0.18f, 0.18f, 0.18f}};
    const int k = std::min(5, int((x - 0.58f) / 0.38f * 6.0f));
    return patches[k];
  }
  // Lawn: fine texture, darker towards the viewer.
  const float grass = 0.7f + 0.3f * std::sin(310.0f * x + 40.0f * y) * std::sin(170.0f * y);
  const float depth = 1.4f - (y - horizon);
  return Scale({0.10f, 0.22f, 0.05f}, grass * depth);
}

// The camera: linear exposure, then a gamma curve to 8 bits.
unsigned char Encode(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<unsigned char>(std::lround(255.0 * std::pow(double(v), 1.0 / 2.2)));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "Usage: %s <folder> [width height]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int w = argc == 4 ? std::atoi(argv[2]) : 900, h = argc == 4 ? std::atoi(argv[3]) : 600;
  if (w < 32 || h < 32 || w > 8000 || h > 8000) {
    std::fprintf(stderr, "width and height must lie between 32 and 8000\n");
    return 2;
  }
  // The scene once, in linear light, supersampled 2 x 2 against jagged edges.
  std::vector<Rgb> radiance(size_t(w) * h);
  const float aspect = float(w) / float(h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      Rgb sum{0, 0, 0};
      for (int s = 0; s < 4; ++s) {
        const Rgb c = Scene((i + 0.25f + 0.5f * (s & 1)) / w, (j + 0.25f + 0.5f * (s >> 1)) / h, aspect);
        sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
      }
      radiance[size_t(j) * w + i] = Scale(sum, 0.25f);
    }

  const int denominators[3] = {400, 100, 25};
  std::vector<unsigned char> image(size_t(w) * h * 3);
  for (int k = 0; k < 3; ++k) {
    // 1/100 s puts middle grey (0.18) at 18 % of the sensor's range.
    const float gain = 100.0f / float(denominators[k]);
    for (size_t p = 0; p < radiance.size(); ++p) {
      image[3 * p] = Encode(radiance[p].r * gain);
      image[3 * p + 1] = Encode(radiance[p].g * gain);
      image[3 * p + 2] = Encode(radiance[p].b * gain);
    }
    int dims[16] = {w, h, 3, 8, 300, 300, 0, 0, 0, 0, 1};
    int exif[60] = {0}, gps[24] = {0};
    exif[0] = 1, exif[1] = denominators[k];  // exposure time
    exif[2] = 80, exif[3] = 10;              // f/8
    exif[5] = 100;                           // ISO
    exif[10] = 350, exif[11] = 10;           // 35 mm
    std::strncpy(reinterpret_cast<char *>(exif + 23), "Vantelo synthetic camera", 64);
    std::strncpy(reinterpret_cast<char *>(exif + 39), "2024:06:01 12:00:00", 20);
    const std::string path = folder + "/example-" + std::to_string(k + 1) + ".jpg";
    const int rc = VLwritejpg(path.c_str(), 95, dims, w * 3, nullptr, exif, gps, 0, nullptr, 0, nullptr, image.data());
    if (rc <= 0) {
      std::fprintf(stderr, "Could not write %s (%d)\n", path.c_str(), rc);
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
