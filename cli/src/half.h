// IEEE 754 binary16 ("half") conversion of 32-bit floats, for 16-bit float TIFF results.
#pragma once
#include <cstdint>

// Half-float bits of f, rounded to nearest even; overflow gives infinity, NaN stays NaN.
unsigned short floatToHalf(float f);

// The general conversion of the float bits i (the cases the table path does not handle:
// zero exponent range, subnormals, infinities, NaN, overflow).
short convert(int i);
