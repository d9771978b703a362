// The settings record of one processing method: 60 parameters and a method code.
#pragma once

namespace VanteloImaging {

struct XmpSettings {
  float parameters[60];
  int method;  // 1..4 tone mapping, 10..15 fusion blends; 0 names no method

  XmpSettings() : parameters(), method(0) {}
};

}  // namespace VanteloImaging
