/*
 * Evaluates one-dimensional curves sample by sample and bakes them into arrays, so that converting
 * a channel costs one read. A curve answers through Function; a lookup table calls it once per
 * entry in BuildCache, on evenly spaced inputs from 0 to about 1, and keeps no pointer to the
 * curve afterwards. Integer tables pass each result through ClampTrunc, while float tables store
 * it as it comes. The sampled curve owns its array, so its Clone copies the samples too.
 */
#include "cTransfer.h"

#include <cmath>
#include <cstddef>

#include "cException.h"

namespace TmEngine {

namespace {

// trunc(y * pScale) with y clamped to [0, 1]; a transfer that strays outside its range (or
// yields not-a-number) cannot push an entry outside the table's integer type.
int ClampTrunc(float pY, float pScale) {
  // Written as a negated test because not-a-number fails every comparison and must land here too.
  if (!(pY > 0.0f)) return 0;
  if (pY > 1.0f) pY = 1.0f;
  // The cast drops the fraction: 0.5 at scale 255 is 127.5 and becomes 127.
  return static_cast<int>(pY * pScale);
}

}  // namespace

cTransfer* cTransferGamma::Clone() const { return new cTransferGamma(fGamma); }

float cTransferGamma::Function(float pX) {
  // With fGamma = 2 the exponent is 0.5, so 0.25 becomes 0.5. A negative pX with a fractional
  // exponent gives not-a-number.
  return static_cast<float>(std::pow(static_cast<double>(pX), 1.0 / static_cast<double>(fGamma)));
}

cTransfer* cTransferLinearTo_sRGB::Clone() const { return new cTransferLinearTo_sRGB(); }

float cTransferLinearTo_sRGB::Function(float pX) {
  // Negative input also takes this straight segment, so pow does not see a negative base here.
  if (pX <= 0.0031308f) return pX * 12.92f;
  return static_cast<float>(1.055 * std::pow(static_cast<double>(pX), 0.4166666666666667) - 0.055);
}

cTransfer* cTransfer_sRGBToLinear::Clone() const { return new cTransfer_sRGBToLinear(); }

float cTransfer_sRGBToLinear::Function(float pX) {
  // Inverse of the straight segment in cTransferLinearTo_sRGB: 0.0031308 * 12.92 is about 0.04045,
  // so the two thresholds belong together.
  if (pX <= 0.04045f) return pX * 0.07739938f;
  return static_cast<float>(std::pow((static_cast<double>(pX) + 0.055) * 0.9478672985781991, 2.4));
}

cTransfer_Table::cTransfer_Table(unsigned short* pTable, int pTableSize) : fTable(nullptr), fTableSize(0) {
  if (pTable == nullptr) TM_THROW(cArgumentNullException, "Argument pTable cannot be null.");
  if (pTableSize < 2) TM_THROW(cArgumentException, "Argument pTableSize must be greater than 1.");
  size_t n = static_cast<size_t>(pTableSize);
  fTable = new float[n + 1];
  for (size_t k = 0; k < n; ++k) fTable[k] = static_cast<float>(pTable[k]) * kInv65535;
  // The spare entry lets Function read fTable[i + 1] even when i is the last sample.
  fTable[n] = fTable[n - 1];
  fTableSize = pTableSize;
}

cTransfer_Table::cTransfer_Table() : fTable(nullptr), fTableSize(0) {}

cTransfer_Table::~cTransfer_Table() { delete[] fTable; }

cTransfer* cTransfer_Table::Clone() const {
  cTransfer_Table* copy = new cTransfer_Table();
  if (fTable != nullptr) {
    size_t n = static_cast<size_t>(fTableSize) + 1;
    try {
      copy->fTable = new float[n];
    } catch (...) {
      // The copy is not yet returned to anyone, so it must be freed here when the array cannot be
      // allocated.
      delete copy;
      throw;
    }
    for (size_t k = 0; k < n; ++k) copy->fTable[k] = fTable[k];
    copy->fTableSize = fTableSize;
  }
  return copy;
}

float cTransfer_Table::Function(float pX) {
  if (fTable == nullptr) return 0.0f;  // an empty table maps everything to black
  const int n = fTableSize;
  // Not-a-number takes the first entry, as x <= 0 does.
  if (!(pX > 0.0f)) return fTable[0];
  const float last = static_cast<float>(n - 1);
  const float p = pX * last;
  // Catches pX >= 1 before the cast, which would be undefined for a value too large for int.
  if (p >= last) return fTable[n - 1];
  int i = static_cast<int>(p);
  // For very long tables n - 1 is not exact in float; keep i + 1 inside the table.
  if (i > n - 1) i = n - 1;
  const float f = p - static_cast<float>(i);
  // For samples 0, 0.2, 1 and pX = 0.75: p = 1.5, i = 1, f = 0.5, and the result is 0.5 * 1 + 0.5
  // * 0.2 = 0.6.
  return f * fTable[i + 1] + (1.0f - f) * fTable[i];
}

cTransferLUT_I8F32::cTransferLUT_I8F32(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  // The class prefix spells out which BuildCache runs; a constructor would not dispatch to a
  // derived override anyway.
  cTransferLUT_I8F32::BuildCache(pTransfer);
}

void cTransferLUT_I8F32::BuildCache(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  for (int k = 0; k < 256; ++k) fLUT[k] = pTransfer->Function(static_cast<float>(k) * kInv255);
}

cTransferLUT_I16F32::cTransferLUT_I16F32(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  cTransferLUT_I16F32::BuildCache(pTransfer);
}

void cTransferLUT_I16F32::BuildCache(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  for (int k = 0; k < 65536; ++k) fLUT[k] = pTransfer->Function(static_cast<float>(k) * kInv65535);
}

cTransferLUT_F32I8::cTransferLUT_F32I8(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  cTransferLUT_F32I8::BuildCache(pTransfer);
}

void cTransferLUT_F32I8::BuildCache(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  for (int k = 0; k < 65536; ++k)
    fLUT[k] = static_cast<unsigned char>(
        ClampTrunc(pTransfer->Function(static_cast<float>(k) * kInv65535), 255.0f));
}

cTransferLUT_F32I16::cTransferLUT_F32I16(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  cTransferLUT_F32I16::BuildCache(pTransfer);
}

void cTransferLUT_F32I16::BuildCache(cTransfer* pTransfer) {
  if (pTransfer == nullptr) TM_THROW(cArgumentNullException, "Argument pTransfer cannot be null.");
  for (int k = 0; k < 65536; ++k)
    fLUT[k] = static_cast<unsigned short>(
        ClampTrunc(pTransfer->Function(static_cast<float>(k) * kInv65535), 65535.0f));
}

}  // namespace TmEngine
