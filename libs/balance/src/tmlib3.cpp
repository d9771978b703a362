// The library's one exported function: turns the caller's buffer and the Revi Ruzavivu settings
// into engine objects, runs one render and maps every engine failure to a result code.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tmlib3.h"

#include "TmEngine.h"
#include "cRowSlices.h"
#include "vantelo-balance.h"

namespace TmEngine {

namespace {

// Slider ranges of the settings panel for the two values that size the bilateral grid:
// lighting ([1]) and micro-contrast ([5]). Values from settings files are held to them, so that
// no file can ask for a grid step of zero, a negative one or one that wraps the grid's size.
const float kGridSliderMin = -10.0f;
const float kGridSliderMax = 10.0f;

// Settings read as numbers ([0] to [5]) must be numbers: not-a-number has no place on any slider.
void CheckNumbers(const float* pParam) {
  // The message is picked by the setting's index, so the table must keep one entry for each index
  // the loop in this function visits.
  static const char* const kMessages[6] = {
      "Argument tmParam[0] must be a number.", "Argument tmParam[1] must be a number.",
      "Argument tmParam[2] must be a number.", "Argument tmParam[3] must be a number.",
      "Argument tmParam[4] must be a number.", "Argument tmParam[5] must be a number."};
  // The loop refuses not-a-number but lets an infinity through. For [1] and [5] SliderValue then
  // holds it to 10 or -10.
  for (int i = 0; i < 6; ++i)
    if (std::isnan(pParam[i])) TM_THROW(cArgumentException, kMessages[i]);
}

// Not-a-number fails both comparisons and would be returned as it is, so CheckNumbers has to run
// before this is called.
float SliderValue(const float* pParam, int pIndex) {
  const float v = pParam[pIndex];
  if (v < kGridSliderMin) return kGridSliderMin;
  if (v > kGridSliderMax) return kGridSliderMax;
  return v;
}

// The caller's buffer is a byte pointer with no promised 16-bit alignment, so samples go through
// memcpy instead of a pointer cast. The byte order is the machine's own.
inline unsigned short LoadU16(const unsigned char* p) {
  unsigned short v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreU16(unsigned char* p, unsigned short v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

// The numbers are checked before any arithmetic because the comparisons below would send
// not-a-number down the second branch of each formula unnoticed.
sBalancerValues BalancerValues(const float* pParam, int pMethodType) {
  CheckNumbers(pParam);
  sBalancerValues v;
  const double s = pParam[0];
  // A setting of 100 gives 73, 0 gives 47 and -100 gives 0. This setting is not held to a range
  // first, unlike the two below.
  v.fStrength = static_cast<float>(s >= 0.0 ? 0.26 * s + 47.0 : 0.4 * s + 40.0);
  const double m = SliderValue(pParam, 5);
  // Both branches meet at 100 for a setting of 0; 10 gives 30 and -10 gives 190.
  v.fMicroContrast = static_cast<float>(m >= 0.0 ? 100.0 - 7.0 * m : 100.0 - 9.0 * m);
  const double l = SliderValue(pParam, 1);
  // Both branches meet at 60 for a setting of 0; 10 gives 0 and -10 gives 160.
  v.fLighting = static_cast<float>(l > 0.0 ? 60.0 - 6.0 * l : 60.0 - 10.0 * l);
  v.fFloor = 0.0f;
  v.fCeiling = 0.0f;
  // The pair is taken whole or not at all. Black 0.2 with white 0.9 passes; black 0.9 with white
  // 0.2, a white of 0, or not-a-number in either place fails a comparison and leaves 0, 0.
  if (pMethodType == 1 && pParam[18] > 0.0f && pParam[17] <= pParam[18]) {
    v.fFloor = pParam[17];
    v.fCeiling = pParam[18];
  }
  return v;
}

// The caller provides room for 256 or 65536 floats, according to the depth; any depth other than 8
// is treated as 16.
void BuildLinearisingTable(int pBpsIn, float pGamma, float* pTable) {
  const int entries = pBpsIn == 8 ? 256 : 65536;
  const float scale = pBpsIn == 8 ? 1.0f / 256.0f : 1.0f / 65536.0f;
  pTable[0] = 0.0f;
  for (int i = 1; i < entries; ++i) {
    // The scale is a power of two, so the product is exact in a float. With 8 bits and gamma 2.2,
    // sample 128 becomes 0.5^2.2, about 0.218, and sample 255 about 0.991.
    const double v = std::pow(static_cast<double>(static_cast<float>(i) * scale), static_cast<double>(pGamma));
    // Written this way round, the test also turns a not-a-number result into 1.
    pTable[i] = static_cast<float>(v < 1.0 ? v : 1.0);
  }
}

// Row starts are computed afresh for each y, because the source rows and the bitmap rows can each
// carry their own padding after the last pixel.
void FillFromInterleaved(cBitmapXYZ32* pBitmap, const unsigned char* pIn, int pBytes, int pRowIn, bool pBGR,
                         const float* pTable) {
  const int w = pBitmap->GetWidth();
  const size_t step = static_cast<size_t>(pBitmap->GetStride()) / sizeof(float);
  const size_t rowBytes = static_cast<size_t>(pRowIn) * static_cast<size_t>(pBytes);
  // These are sample positions within a pixel, and green is in the middle in both orders. The
  // 16-bit loop doubles them to get byte offsets.
  const int r = pBGR ? 2 : 0, b = pBGR ? 0 : 2;
  for (int y = 0; y < pBitmap->GetHeight(); ++y) {
    const unsigned char* src = pIn + static_cast<size_t>(y) * rowBytes;
    float* dst = pBitmap->GetImageData() + static_cast<size_t>(y) * step;
    if (pBytes == 1) {
      for (int x = 0; x < w; ++x, src += 3, dst += 3) {
        dst[0] = pTable[src[r]];
        dst[1] = pTable[src[1]];
        dst[2] = pTable[src[b]];
      }
    } else {
      for (int x = 0; x < w; ++x, src += 6, dst += 3) {
        dst[0] = pTable[LoadU16(src + 2 * r)];
        dst[1] = pTable[LoadU16(src + 2)];
        dst[2] = pTable[LoadU16(src + 2 * b)];
      }
    }
  }
}

// The rows are taken as packed, with no distance between rows passed in: the next row starts 4 *
// width bytes on.
void FillFromRGBE(cBitmapXYZ32* pBitmap, const unsigned char* pIn) {
  float unit[256];
  unit[0] = 0.0f;
  // The power of two is worked out once per exponent code instead of once per pixel. With exponent
  // 129 the unit is 2^-7, so a mantissa of 128 gives 1.0.
  for (int e = 1; e < 256; ++e) unit[e] = std::ldexp(1.0f, e - 136);
  const int w = pBitmap->GetWidth();
  const size_t step = static_cast<size_t>(pBitmap->GetStride()) / sizeof(float);
  const size_t rowBytes = 4 * static_cast<size_t>(w);
  for (int y = 0; y < pBitmap->GetHeight(); ++y) {
    // Each row holds four planes one after the other. For a width of 100 they start at bytes 0,
    // 100, 200 and 300, and the next row at 400.
    const unsigned char* red = pIn + static_cast<size_t>(y) * rowBytes;
    const unsigned char* green = red + w;
    const unsigned char* blue = green + w;
    const unsigned char* expo = blue + w;
    float* dst = pBitmap->GetImageData() + static_cast<size_t>(y) * step;
    for (int x = 0; x < w; ++x, dst += 3) {
      const float u = unit[expo[x]];  // exponent 0 is black whatever the mantissas
      dst[0] = static_cast<float>(red[x]) * u;
      dst[1] = static_cast<float>(green[x]) * u;
      dst[2] = static_cast<float>(blue[x]) * u;
    }
  }
}

void CopyOut(cBitmapLDR* pBitmap, unsigned char* pOut, int pBytes, int pRowOut, bool pBGR) {
  const int w = pBitmap->GetWidth();
  const int h = pBitmap->GetHeight();
  const unsigned char* data = static_cast<const unsigned char*>(pBitmap->GetBitmapArray());
  const size_t stride = static_cast<size_t>(pBitmap->GetStride());
  const size_t rowBytes = 3 * static_cast<size_t>(w) * pBytes;
  const size_t outRow = static_cast<size_t>(pRowOut) * pBytes;
  // One copy of the whole block is right only when neither side has row padding; otherwise the
  // rows would drift apart. The row loop below also leaves the bytes between the caller's rows
  // untouched.
  if (pBGR && outRow == rowBytes && stride == rowBytes) {
    std::memcpy(pOut, data, rowBytes * static_cast<size_t>(h));
    return;
  }
  for (int y = 0; y < h; ++y) {
    const unsigned char* src = data + static_cast<size_t>(y) * stride;
    unsigned char* dst = pOut + static_cast<size_t>(y) * outRow;
    if (pBGR) {
      std::memcpy(dst, src, rowBytes);
    } else if (pBytes == 1) {
      for (int x = 0; x < w; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
    } else {
      for (int x = 0; x < w; ++x, src += 6, dst += 6) {
        // The bitmap stores blue first, so red is the third sample, four bytes in. Loads and
        // stores go through the helpers because the caller's rows may be unaligned.
        const unsigned short b = LoadU16(src), g = LoadU16(src + 2), r = LoadU16(src + 4);
        StoreU16(dst, r);
        StoreU16(dst + 2, g);
        StoreU16(dst + 4, b);
      }
    }
  }
}

namespace {

// Returns 1 on success and -2 for an unsupported input depth. Other failures leave as exceptions,
// which cpp_tm_balancer turns into codes.
int Balance(int pColorSpace, float* pParam, unsigned char* pIn, unsigned char* pOut, const dim_param_struct& pDim,
            const optim_param_struct& pOptim) {
  if (pParam == nullptr) TM_THROW(cArgumentNullException, "Argument tmParam cannot be null.");
  const int methodType = pOptim.methodType;

  // 1, 2: colour space (the input scale goes with the table below).
  const int bpsIn = pDim.bpsIn;
  std::unique_ptr<cColorSpace> space(cColorSpace::FromID(static_cast<eColorSpaceID>(pColorSpace)));
  const eColorSpaceID spaceID = static_cast<eColorSpaceID>(pColorSpace);
  // The gamma matters for 8- and 16-bit input only; RGBE samples are already linear and skip the
  // table.
  const float gamma = spaceID == eColorSpaceID_ProPhotoRGB ? 1.8f : 2.2f;

  // 3: renderer values.
  const sBalancerValues values = BalancerValues(pParam, methodType);

  // 4: the input depth.
  if (bpsIn != 8 && bpsIn != 16 && bpsIn != 32) return -2;

  // The caller's buffers, as far as the record describes them.
  const int w = pDim.wImage, h = pDim.hImage;
  // The buffers are checked after the depth, so an unsupported depth gives -2 even when the image
  // pointer is null.
  if (pIn == nullptr) TM_THROW(cArgumentNullException, "Argument inImage cannot be null.");
  if (bpsIn != 32) {
    if (pDim.spp != 3) TM_THROW(cArgumentException, "Argument dimParam.spp must be 3 for 8- and 16-bit input.");
    // The product is formed in 64 bits, since 3 * w passes the range of int for a width of
    // 1000000000.
    if (w > 0 && static_cast<long long>(pDim.rowIn) < 3LL * w)
      TM_THROW(cArgumentException, "Argument dimParam.rowIn must be greater than or equal to 3*dimParam.wImage.");
  }
  const bool writeOut = methodType != 9;
  if (writeOut) {
    if (pOut == nullptr) TM_THROW(cArgumentNullException, "Argument outImage cannot be null.");
    if (w > 0 && static_cast<long long>(pDim.rowOut) < 3LL * w)
      TM_THROW(cArgumentException, "Argument dimParam.rowOut must be greater than or equal to 3*dimParam.wImage.");
  }

  // 5, 6: the float bitmap of linear (R, G, B).
  std::unique_ptr<cBitmapXYZ32> input(new cBitmapXYZ32(w, h));
  if (bpsIn == 32) {
    FillFromRGBE(input.get(), pIn);
  } else {
    // The table has an entry for each value a sample of this depth can take, so the lookups need
    // no range check.
    std::vector<float> table(bpsIn == 8 ? 256 : 65536);
    BuildLinearisingTable(bpsIn, gamma, table.data());
    FillFromInterleaved(input.get(), pIn, bpsIn / 8, pDim.rowIn, pDim.isBGR != 0, table.data());
  }

  // 7: into the connection space.
  cImageUtils::ColorTransform(input.get(), space->GetToPCSTransform());

  // 8 - 11: renderer and output, one render.
  std::unique_ptr<cTmRenderer> renderer(new cTmRenderer());
  std::unique_ptr<cBitmapLDR> output;
  if (pDim.bpsOut == 8)
    output.reset(new cBitmapBGR8(w, h, spaceID));
  else if (pDim.bpsOut == 16)
    output.reset(new cBitmapBGR16(w, h, spaceID));
  // The renderer is handed plain pointers while the bitmaps stay owned here, so both must stay
  // alive until the results have been read.
  renderer->SetInput(input.get());
  renderer->SetNbProc(ClampThreads(pOptim.nbProc));
  if (output) renderer->SetOutput(output.get());
  // The switches [15] and [11] count as on only when exactly 1. Settings [2] and [3] are scaled in
  // double and then narrowed: 10 becomes 0.4 and 0.5.
  renderer->SetToneMappingParams(values.fStrength, static_cast<float>(0.04 * static_cast<double>(pParam[2])), true,
                                 20.0f, true, 0.0f, values.fMicroContrast, values.fLighting, 0.0f, pParam[15] == 1.0f, pParam[11] == 1.0f,
                                 false, static_cast<float>(0.05 * static_cast<double>(pParam[3])), pParam[4],
                                 methodType, values.fFloor, values.fCeiling);
  renderer->Render();

  // 12: the measured points, unless they were given.
  if (methodType != 1) {
    // The points go back into the caller's settings array, which must therefore reach at least
    // index 18. Passing the same array again with request type 1 lets BalancerValues pick them up.
    float black = 0.0f, white = 0.0f;
    renderer->GetRequestedStats(&black, &white);
    pParam[17] = black;
    pParam[18] = white;
  }
  // 13, 14: the picture, unless only statistics were asked for.
  if (writeOut) CopyOut(output.get(), pOut, pDim.bpsOut / 8, pDim.rowOut, pDim.isBGR != 0);
  return 1;
}

}  // namespace

}  // namespace TmEngine

using TmEngine::cException;
using TmEngine::cOutOfMemoryException;

// This is a C interface, so no exception may leave it. Handlers are tried in order, and
// std::bad_alloc must come before std::exception, its base, or running out of memory would give -1
// instead of -4.
extern "C" VL_EXPORT int cpp_tm_balancer(int colorSpace, float* tmParam, unsigned char* inImage,
                                         unsigned char* outImage, dim_param_struct dimParam,
                                         optim_param_struct optimParam) {
  try {
    return TmEngine::Balance(colorSpace, tmParam, inImage, outImage, dimParam, optimParam);
  } catch (const std::bad_alloc&) {
    return -4;
  } catch (const cOutOfMemoryException&) {
    return -4;
  } catch (const cException& e) {
    std::fprintf(stderr,
                 "Unexpected error with cpp_tm_balancer: Message=%s  Type=%s  Description=%s  Function=%s  File=%s  "
                 "Line=%d  Timestamp=%s\n",
                 e.GetMessage(), e.GetType(), e.GetDescription(), e.GetFuncSig(), e.GetFile(), e.GetLine(),
                 e.GetTimeStamp());
    return -1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unexpected error with cpp_tm_balancer: Message=%s\n", e.what());
    return -1;
  } catch (...) {
    // Catches whatever is neither an engine exception nor a standard one, which would otherwise
    // cross into the caller.
    std::fprintf(stderr, "Unexpected error with cpp_tm_balancer: Message=unknown failure\n");
    return -1;
  }
}
