// Internals shared by the units of the colour-adjustment library.
#ifndef VANTELO_COLORADJUST_CAINTERNAL_H
#define VANTELO_COLORADJUST_CAINTERNAL_H

#include "vantelo-coloradjust.h"

#include <pthread.h>
#include <stdint.h>

namespace ca {

constexpr int kParamCount = 60;
constexpr int kLutSize = 4096;
constexpr int kMaxThreads = 32;

// A settings value held to [-limit, limit]; NaN counts as 0.
inline float Held(float v, float limit) {
  if (!(v == v)) return 0.0f;
  return v < -limit ? -limit : (v > limit ? limit : v);
}

// Slots of a method's global colour settings (saturation, temperature, brightness); -1 none.
struct GlobalSlots {
  int sat, temp, bright;
};
GlobalSlots GlobalSlotsOf(int method);

// Selection blocks a kernel may read: 0 without a map, else [55] held to 0..255 and to the
// largest index the map uses with a non-zero weight, plus one.
int SelectionCount(const float *tmParam, const unsigned char *map, int w, int h);

// Runs fn(arg, row0, rows) over h rows split into n bands on joinable threads (the calling
// thread takes a band whose thread cannot start). n is held to 1..32.
void RunRowBands(int n, int h, void (*fn)(void *arg, int row0, int rows), void *arg);

// Applies one block's per-colour tables to a colour in 0..1.
void ApplyTables(const float *satHueLUT, const float *brightCurve, int needsBright, float rgb[3]);

}  // namespace ca

#endif  // VANTELO_COLORADJUST_CAINTERNAL_H
