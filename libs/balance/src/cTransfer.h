// Transfer functions (one-dimensional curves on [0, 1] between encoded and linear values) and
// the lookup tables that sample them once so whole bitmaps convert by table reads.
#pragma once

namespace TmEngine {

// Single-precision steps of the tables: 1/255 and 1/65535.
const float kInv255 = 0.003921569f;
const float kInv65535 = 1.5259022e-5f;

class cTransfer {
 public:
  cTransfer() {}
  virtual ~cTransfer() {}
  // A new, independent copy that the caller owns.
  virtual cTransfer* Clone() const = 0;
  virtual float Function(float pX) = 0;
};

// x^(1 / fGamma), evaluated in double: a transfer built with g applies the exponent 1/g.
class cTransferGamma : public cTransfer {
 public:
  explicit cTransferGamma(float pGamma) : fGamma(pGamma) {}
  virtual ~cTransferGamma() {}
  virtual cTransfer* Clone() const;
  virtual float Function(float pX);
  float GetGamma() const { return fGamma; }

 private:
  float fGamma;
};

class cTransferLinearTo_sRGB : public cTransfer {
 public:
  cTransferLinearTo_sRGB() {}
  virtual ~cTransferLinearTo_sRGB() {}
  virtual cTransfer* Clone() const;
  virtual float Function(float pX);
};

class cTransfer_sRGBToLinear : public cTransfer {
 public:
  cTransfer_sRGBToLinear() {}
  virtual ~cTransfer_sRGBToLinear() {}
  virtual cTransfer* Clone() const;
  virtual float Function(float pX);
};

// Piecewise-linear curve through fTableSize evenly spaced 16-bit samples (as fractions of
// 65535); the caller keeps its table.
class cTransfer_Table : public cTransfer {
 public:
  cTransfer_Table(unsigned short* pTable, int pTableSize);
  cTransfer_Table();  // empty; used by Clone
  virtual ~cTransfer_Table();
  virtual cTransfer* Clone() const;
  virtual float Function(float pX);
  int GetTableSize() const { return fTableSize; }

  cTransfer_Table(const cTransfer_Table&) = delete;  // owns its table: copy through Clone
  cTransfer_Table& operator=(const cTransfer_Table&) = delete;

 private:
  float* fTable;  // fTableSize + 1 entries, the last repeating entry fTableSize - 1
  int fTableSize;
};

class cTransferLUT {
 public:
  cTransferLUT() {}
  virtual ~cTransferLUT() {}
  virtual void BuildCache(cTransfer* pTransfer) = 0;
};

// 8-bit encoded sample -> linear float: entry k = Function(k / 255).
class cTransferLUT_I8F32 : public cTransferLUT {
 public:
  explicit cTransferLUT_I8F32(cTransfer* pTransfer);
  virtual ~cTransferLUT_I8F32() {}
  virtual void BuildCache(cTransfer* pTransfer);
  float operator[](int pIndex) const { return fLUT[pIndex]; }
  const float* GetLUT() const { return fLUT; }

  float fLUT[256];
};

// 16-bit encoded sample -> linear float: entry k = Function(k / 65535).
class cTransferLUT_I16F32 : public cTransferLUT {
 public:
  explicit cTransferLUT_I16F32(cTransfer* pTransfer);
  virtual ~cTransferLUT_I16F32() {}
  virtual void BuildCache(cTransfer* pTransfer);
  float operator[](int pIndex) const { return fLUT[pIndex]; }
  const float* GetLUT() const { return fLUT; }

  float fLUT[65536];
};

// Linear float (quantised to 16 bits) -> 8-bit encoded: trunc(Function(k / 65535) * 255).
class cTransferLUT_F32I8 : public cTransferLUT {
 public:
  explicit cTransferLUT_F32I8(cTransfer* pTransfer);
  virtual ~cTransferLUT_F32I8() {}
  virtual void BuildCache(cTransfer* pTransfer);
  unsigned char operator[](int pIndex) const { return fLUT[pIndex]; }
  const unsigned char* GetLUT() const { return fLUT; }

  unsigned char fLUT[65536];
};

// Linear float (quantised to 16 bits) -> 16-bit encoded: trunc(Function(k / 65535) * 65535).
class cTransferLUT_F32I16 : public cTransferLUT {
 public:
  explicit cTransferLUT_F32I16(cTransfer* pTransfer);
  virtual ~cTransferLUT_F32I16() {}
  virtual void BuildCache(cTransfer* pTransfer);
  unsigned short operator[](int pIndex) const { return fLUT[pIndex]; }
  const unsigned short* GetLUT() const { return fLUT; }

  unsigned short fLUT[65536];
};

// Index of a float in a 65536-entry table: clamped to [0, 1] (not-a-number counts as 0) and
// truncated from v * 65535.
inline int QuantizeTo16(float pV) {
  if (!(pV > 0.0f)) return 0;
  if (pV > 1.0f) return 65535;
  return static_cast<int>(pV * 65535.0f);
}

}  // namespace TmEngine
