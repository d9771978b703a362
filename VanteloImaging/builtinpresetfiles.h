// Contents of the built-in preset files: each file's method and the cells in which it differs
// from that method's defaults. The build tool writes the files from this table and the tests
// read them back against it, so it is the one source of the presets.
//
// Every value lies inside the range of the panel that edits it and on that slider's grid, and
// survives a write and a read of the settings file unchanged: the file keeps one decimal for
// most settings, and the white and black clips of the Vavovave Vavidavod and the Revi Ruzavivu
// go through a power curve and three decimals, so those clips are the values that curve brings
// back (the Vavovave Vavidavod clip 3.99972963 is the file's 4; the Revi Ruzavivu white point
// 0.25 is its slider at 3). Monochrome presets take their method's lowest saturation.
#pragma once

#include "VanteloImaging/preset.h"

namespace VanteloImaging {

struct BuiltInPresetCell {
  int index = -1;  // -1 ends the list
  float value = 0.0f;
};

struct BuiltInPresetFile {
  const char *file;  // name inside the data folder's "BuiltinPresets/"
  int method;
  BuiltInPresetCell cells[12];
};

// Dozevev Urudiruz: [16] = 0 selects lighting by the buttons, level in [5] (the slider's [17]
// is then not stored and stays 0); [16] = 1 (the default) lighting by the slider in [17] (the
// level [5] is then not stored and stays at its default 1).
inline constexpr BuiltInPresetFile kBuiltInPresetFiles[] = {
    {"Painterly.xmp", 1, {{1, 100}, {2, 2.0f}, {6, 4.0f}, {7, 0}, {9, 20}, {16, 0}, {5, 3}}},
    {"Painterly2.xmp", 1, {{1, 90}, {2, 3.0f}, {6, 6.0f}, {7, 5}, {16, 0}, {5, 2}}},
    {"Painterly3.xmp", 1, {{0, 2.0f}, {1, 100}, {6, 8.0f}, {10, 30}, {16, 0}, {5, 4}}},
    {"Painterly4.xmp", 1, {{1, 85}, {2, 4.5f}, {6, 5.0f}, {7, 0}, {17, 6.5f}}},
    {"Painterly5.xmp", 1, {{1, 95}, {2, 1.5f}, {6, 10.0f}, {12, -1.0f}, {17, 8.0f}}},
    {"Vibrant.xmp", 1, {{1, 75}, {2, 5.0f}, {13, 2.0f}, {14, 3.0f}, {17, 2.0f}}},
    {"Surreal.xmp", 1, {{1, 100}, {2, 3.5f}, {6, 7.0f}, {16, 0}, {5, 3}}},
    {"Surreal2.xmp", 1, {{1, 100}, {2, 2.5f}, {6, 9.0f}, {9, 40}, {16, 0}, {5, 4}}},
    {"Grunge.xmp", 1, {{1, 100}, {2, -3.0f}, {6, 10.0f}, {7, 0}, {8, -1.5f}, {17, 9.0f}}},
    {"Grunge2.xmp", 1, {{1, 100}, {2, -5.0f}, {6, 8.5f}, {11, 10}, {16, 0}, {5, 4}}},
    {"Creative.xmp", 1, {{1, 80}, {2, 2.0f}, {12, 3.0f}, {17, -4.0f}}},
    {"Creative2.xmp", 1, {{1, 90}, {2, 1.0f}, {12, -3.0f}, {13, -2.0f}, {17, 5.0f}}},
    {"Creative3.xmp", 1, {{0, -2.0f}, {1, 100}, {6, 6.0f}, {14, 4.0f}, {16, 0}, {5, 0}}},
    {"Enhanced.xmp", 1, {{1, 75}, {2, 1.0f}, {3, 0.5f}, {4, 0.1f}, {6, 2.0f}}},
    {"Enhanced2.xmp", 3, {{0, 65}, {2, 25}, {3, 3.5000937f}, {4, 2.50044346f}, {13, 2.0f}}},
    {"Realistic2.xmp", 4, {{0, 60}, {1, 2.0f}, {3, 0.400921911f}, {4, 0.0086313244f}, {5, 3.0f}}},
    {"Soft.xmp", 1, {{1, 50}, {7, 8}, {8, 1.0f}, {9, 30}, {10, 30}}},
    {"Soft2.xmp", 2, {{0, 1.0f}, {1, 3.0f}, {2, -2.0f}}},
    {"Soft3.xmp", 2, {{1, 5.0f}, {2, -4.0f}, {3, 0.5f}, {4, 0.1f}}},
    {"Soft4.xmp", 3, {{0, 40}, {1, 2.0f}, {2, 10}, {3, 4.50041771f}, {4, 2.00014758f}}},
    {"Smooth.xmp", 3, {{0, 60}, {2, 30}, {3, 3.99972963f}, {4, 3.00052381f}, {8, 1.0f}}},
    {"Smooth2.xmp", 3, {{0, 70}, {1, -2.0f}, {3, 4.99931431f}, {4, 1.00031674f}, {9, 2.0f}}},
    {"Interior4.xmp", 10, {{0, 2.0f}, {1, 1.0f}, {2, 4.0f}, {8, 3.0f}}},
    {"CompressorDeep.xmp", 1, {{0, -3.0f}, {1, 100}, {6, 5.0f}, {8, -2.0f}, {11, 20}, {16, 0}, {5, 2}}},
    {"Vibrant2.xmp", 1, {{1, 80}, {2, 7.0f}, {6, 3.0f}, {13, 3.0f}, {14, 5.0f}}},
    {"DefaultBW.xmp", 1, {{2, -10.0f}, {13, -10.0f}, {14, -10.0f}}},
    {"BW2.xmp", 1, {{1, 90}, {2, -10.0f}, {6, 4.0f}, {13, -10.0f}, {14, -10.0f}}},
    {"BW3.xmp", 1, {{1, 100}, {2, -10.0f}, {6, 8.0f}, {13, -10.0f}, {14, -10.0f}, {16, 0}, {5, 3}}},
    {"RealisticBW.xmp", 4, {{0, 55}, {3, 0.25f}, {4, 0.00103215477f}, {5, 2.0f}, {13, -10.0f}}},
    {"PhotographicBW.xmp", 2, {{2, 2.0f}, {13, -10.0f}}},
    {"ArtisticBW.xmp", 1, {{1, 100}, {2, -10.0f}, {6, 10.0f}, {13, -10.0f}, {14, -10.0f}, {17, 7.0f}}},
    {"FusionBW.xmp", 10, {{3, -10.0f}}},
};

// The record a built-in preset file holds: the method's defaults with the table's cells.
inline XmpSettings BuiltInPresetSettings(const BuiltInPresetFile &entry) {
  XmpSettings s;
  s.method = entry.method;
  Preset::GetMethodDefault(entry.method, 0, s.parameters);
  for (const BuiltInPresetCell &c : entry.cells) {
    if (c.index < 0)
      break;
    s.parameters[c.index] = c.value;
  }
  return s;
}

}  // namespace VanteloImaging
