// Colour finish of a rendered 8/16-bit picture: global brightness, temperature and saturation,
// per-colour tables and selections.
#include "cainternal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Used both to linearise in PrepareBlock and, inverted, in the encoding table. The two must match,
// or a temperature change would also shift the tones.
constexpr double kGamma = 2.2;
constexpr int kEncodeSteps = 4096; // steps of the encoding table over sqrt(linear) in 0..1

// Everything one settings block does to a pixel, prepared once per call.
struct BlockFx {
  // While false, enc and lin stay empty, so RenderBlock must test this before it indexes them.
  bool active = false;       // anything to do at all
  bool hasTables = false;
  int needsBright = 0;
  std::vector<float> satHue; // 3 * 4096
  std::vector<float> bright; // 4096
  std::vector<float> enc;    // per input code: brightness-curved value in 0..1
  std::vector<float> lin;    // per input code: the same value linearised (temperature only)
  bool temp = false;
  // Ratios of the wanted white's X and Z to the reference white's. Y has no factor, which is what
  // keeps the luminance.
  float adjX = 1.0f, adjZ = 1.0f;
  float satK = 1.0f;
};

// Borrowed pointers into data owned by vl_adjust_colors. The bands share it and write only to
// image, each in its own rows.
struct Job {
  const dim_param_struct *dim;
  unsigned char *image;
  const unsigned char *map;
  int cntSelection;
  const BlockFx *blocks;
  const float *encodeTable; // kEncodeSteps + 1 entries: t^(2/2.2) for t = sqrt(linear)
};

// Linear value (0..1) back to the encoded scale through sqrt, whose table interpolates well.
inline float Encode(const float *table, float linear) {
  // The negated test also sends NaN to 0. Negative values do occur, since the matrix in
  // RenderBlock can leave the RGB gamut.
  if (!(linear > 0.0f)) return 0.0f;
  if (linear >= 1.0f) return 1.0f;
  // For example linear 0.25 gives t = 2048, whose entry is 0.25^(1/2.2), about 0.533.
  const float t = std::sqrt(linear) * kEncodeSteps;
  const int i = static_cast<int>(t);
  const float f = t - static_cast<float>(i);
  return table[i] + (table[i + 1] - table[i]) * f;
}

// One block's result for a pixel of input codes v (values 0..maxV).
inline void RenderBlock(const BlockFx &fx, const float *encodeTable, float invMax, const int v[3], float out[3]) {
  if (!fx.active) {
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(v[c]) * invMax;
    return;
  }
  if (fx.temp) {
    float r = fx.lin[v[0]], g = fx.lin[v[1]], b = fx.lin[v[2]];
    const float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    // Only X and Z are scaled; l is the Y row and goes back into the inverse matrix as it was.
    const float x = (0.4124f * r + 0.3576f * g + 0.1805f * b) * fx.adjX;
    const float z = (0.0193f * r + 0.1192f * g + 0.9505f * b) * fx.adjZ;
    r = 3.2406f * x - 1.5372f * l - 0.4986f * z;
    g = -0.9689f * x + 1.8758f * l + 0.0415f * z;
    b = 0.0557f * x - 0.2040f * l + 1.0570f * z;
    out[0] = Encode(encodeTable, r);
    out[1] = Encode(encodeTable, g);
    out[2] = Encode(encodeTable, b);
  } else {
    out[0] = fx.enc[v[0]];
    out[1] = fx.enc[v[1]];
    out[2] = fx.enc[v[2]];
  }
  // Works on the encoded values, after brightness and temperature. satK runs from 0 (grey) to 2:
  // with y = 0.5 and satK = 2 a channel of 0.8 becomes 1.1 and is clipped to 1.
  if (fx.satK != 1.0f) {
    const float y = 0.2126f * out[0] + 0.7152f * out[1] + 0.0722f * out[2];
    for (int c = 0; c < 3; ++c) {
      const float s = y + (out[c] - y) * fx.satK;
      out[c] = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    }
  }
  // Last, so the hue looked up is that of the colour after all global settings.
  if (fx.hasTables) ca::ApplyTables(fx.satHue.data(), fx.bright.data(), fx.needsBright, out);
}

template <typename T>
void AdjustRows(const Job &job, int row0, int rows) {
  const dim_param_struct &d = *job.dim;
  const int spp = d.spp;
  // Sample offsets of red, green and blue, so v and res are in RGB order whatever the layout: 2,
  // 1, 0 for three-sample BGR.
  const int pos[3] = {d.isBGR ? spp - 1 : 0, (spp - 1) / 2, d.isBGR ? 0 : spp - 1};
  const float maxV = sizeof(T) == 1 ? 255.0f : 65535.0f;
  const BlockFx &base = job.blocks[0];
  for (int j = row0; j < row0 + rows; ++j) {
    T *row = reinterpret_cast<T *>(job.image) + static_cast<int64_t>(j) * d.rowOut;
    const unsigned char *mrow = job.map ? job.map + 2 * static_cast<int64_t>(j) * d.wImage : nullptr;
    for (int i = 0; i < d.wImage; ++i) {
      T *px = row + static_cast<int64_t>(i) * spp;
      int w = 0, idx = 0;
      if (mrow && job.cntSelection > 0) {
        const unsigned char *m = mrow + 2 * i;
        if (m[1] != 255 && m[0] > 0) {
          idx = m[1] < job.cntSelection ? m[1] : job.cntSelection - 1;
          // Runs from 2 to 256, so byte 255 gives the selection the whole pixel and byte 127
          // exactly half. 0 is left to mean block 0 alone.
          w = m[0] + 1;
        }
      }
      const BlockFx &sel = job.blocks[w > 0 ? idx + 1 : 0];
      // Skipped pixels keep their exact codes. An inactive base with an active selection must go
      // on, because the base still supplies its share of the mix.
      if (!base.active && (w == 0 || !sel.active)) continue;
      const int v[3] = {px[pos[0]], px[pos[1]], px[pos[2]]};
      float res[3];
      // At full weight res stays unset, so the mix below must not read it when w is 256.
      if (w < 256) RenderBlock(base, job.encodeTable, 1.0f / maxV, v, res);
      if (w > 0) {
        float s[3];
        RenderBlock(sel, job.encodeTable, 1.0f / maxV, v, s);
        const float kb = static_cast<float>(256 - w) / 256.0f;
        for (int c = 0; c < 3; ++c) res[c] = w >= 256 ? s[c] : s[c] * (1.0f - kb) + res[c] * kb;
      }
      for (int c = 0; c < 3; ++c) {
        float x = res[c] * maxV + 0.5f;
        if (x > maxV) x = maxV;
        // Catches NaN as well as negatives before the integer cast, which would be undefined for
        // them.
        if (!(x > 0.0f)) x = 0.0f;
        px[pos[c]] = static_cast<T>(x);
      }
    }
  }
}

void AdjustBand(void *arg, int row0, int rows) {
  const Job &job = *static_cast<const Job *>(arg);
  if (job.dim->bpsOut == 16)
    AdjustRows<uint16_t>(job, row0, rows);
  else
    AdjustRows<unsigned char>(job, row0, rows);
}

// Prepares one block; false when memory runs out.
bool PrepareBlock(int method, const float *block, int maxV, BlockFx *fx) {
  // Slots are zeroed below, so this works on a copy and leaves the caller's settings unchanged.
  std::vector<float> copy(block, block + ca::kParamCount);
  const ca::GlobalSlots g = ca::GlobalSlotsOf(method);
  float bright = 0.0f, temp = 0.0f, sat = 0.0f;
  if (method == 4) {
    bright = ca::Held(block[8], 10.0f);
    temp = ca::Held(block[12], 10.0f);
    sat = ca::Held(block[13], 10.0f);
  }
  // The global slots are cleared so that the tables carry the per-colour settings only; otherwise
  // a global setting could act twice. A negative slot means the method has none.
  for (int slot : {g.sat, g.temp, g.bright})
    if (slot >= 0) copy[slot] = 0.0f;

  if (has_color_param(method, copy.data()) == 2) {
    fx->satHue.resize(3 * ca::kLutSize);
    fx->bright.resize(ca::kLutSize);
    float gs, gt, gb;
    const int r = getColorAdjustmentLUTs(method, copy.data(), ca::kLutSize, 8, &gs, &gt, &gb, fx->satHue.data(),
                                         fx->bright.data());
    // On a negative result the block goes on without tables and its global settings still apply.
    if (r >= 0) {
      fx->hasTables = true;
      fx->needsBright = r;
    }
  }
  fx->satK = 1.0f + 0.1f * sat;
  fx->temp = temp != 0.0f;
  if (fx->temp) {
    // Starts as the reference white, for which both ratios are 1. A temp of 10 asks for 3900 K,
    // -10 for 9100 K.
    float xyz[3] = {0.950456f, 1.0f, 1.088754f};
    kelvin2XYZ(static_cast<int>(6500.0 - 260.0 * temp), xyz);
    fx->adjX = xyz[0] / 0.950456f;
    fx->adjZ = xyz[2] / 1.088754f;
  }
  fx->active = fx->hasTables || fx->temp || sat != 0.0f || bright != 0.0f;
  if (!fx->active) return true;

  // Brightness 10 gives the exponent 0.707, which lifts 0.5 to about 0.61 and leaves 0 and 1 in
  // place.
  const double gb = std::pow(2.0, -bright / 20.0);
  fx->enc.resize(static_cast<size_t>(maxV) + 1);
  if (fx->temp) fx->lin.resize(static_cast<size_t>(maxV) + 1);
  for (int v = 0; v <= maxV; ++v) {
    const double x = static_cast<double>(v) / maxV;
    const double e = bright != 0.0f ? std::pow(x, gb) : x;
    fx->enc[v] = static_cast<float>(e);
    // Linearises the brightened value, so brightness comes before temperature.
    if (fx->temp) fx->lin[v] = static_cast<float>(std::pow(e, kGamma));
  }
  return true;
}

}  // namespace

extern "C" VL_EXPORT int vl_adjust_colors(int nbProc, dim_param_struct dim, int reserved, int method,
                                          float *tmParam, unsigned char *localAdjustmentMap, unsigned char *image) {
  (void)reserved;
  if (!tmParam || !image || dim.wImage <= 0 || dim.hImage <= 0 || dim.spp < 3) return -1;
  if (dim.bpsOut != 8 && dim.bpsOut != 16) return -2;
  if (dim.rowOut < dim.wImage * dim.spp) return -1;
  const int maxV = dim.bpsOut == 16 ? 65535 : 255;
  const int cnt = ca::SelectionCount(tmParam, localAdjustmentMap, dim.wImage, dim.hImage);

  std::vector<BlockFx> blocks;
  std::vector<float> encodeTable;
  bool any = false;
  // The tables are all allocated before any pixel is written, so running out of memory here leaves
  // the image as it was.
  try {
    blocks.resize(static_cast<size_t>(cnt) + 1);
    for (int k = 0; k <= cnt; ++k) {
      // Block 0 is the base and block k + 1 belongs to selection index k, so tmParam must hold cnt
      // + 1 blocks.
      PrepareBlock(method, tmParam + static_cast<size_t>(k) * ca::kParamCount, maxV, &blocks[k]);
      any = any || blocks[k].active;
    }
    // One entry beyond t = 1, so that Encode may read table[i + 1] even if rounding brings i to
    // kEncodeSteps.
    encodeTable.resize(kEncodeSteps + 2);
    for (int i = 0; i <= kEncodeSteps + 1; ++i) {
      const double t = static_cast<double>(i) / kEncodeSteps;
      encodeTable[i] = static_cast<float>(std::pow(t, 2.0 / kGamma));
    }
  } catch (const std::bad_alloc &) {
    return -4;
  }
  if (!any) return dim.hImage;

  Job job{&dim, image, cnt > 0 ? localAdjustmentMap : nullptr, cnt, blocks.data(), encodeTable.data()};
  ca::RunRowBands(nbProc, dim.hImage, AdjustBand, &job);
  return dim.hImage;
}
