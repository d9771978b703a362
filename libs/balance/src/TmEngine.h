// Every class of the rendering engine, for units that use several of them.
#pragma once

#include "cBitmap.h"
#include "cBitmapBGR16.h"
#include "cBitmapBGR8.h"
#include "cBitmapU16T.h"
#include "cBitmapXYZ32.h"
#include "cBitmapXYZ32T.h"
#include "cBitmapY32.h"
#include "cBitmapY8.h"
#include "cColorSpace.h"
#include "cException.h"
#include "cImageUtils.h"
#include "cMatrix.h"
#include "cMatrixD.h"
#include "cMemUtils.h"
#include "cTransfer.h"
