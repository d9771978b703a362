// Quarter turns into a new buffer, and crops of single images and of whole bracketed sets.
#include "vantelo-core.h"

#include <cstring>

#include "buffers_internal.h"

namespace {

// Copies samples from a caller's source buffer into a separate destination, turned by a quarter or
// cut to a rectangle; nothing is allocated and no state is kept between calls. The exported
// functions check their arguments, choose a SampleSet and pass typed pointers to the Turn and
// CropRows templates, whose strides count samples rather than bytes. Depth 32 goes another way: a
// row there is four byte planes of one image width each, which TurnRgbe and crop_hdr move plane by
// plane. extract_crop adds bit-packed images and sets of equally sized images.
inline size_t Sz(int v) { return static_cast<size_t>(v); }

// Side of the square tiles of a turn: a tile's source rows and destination rows both stay in
// cache, where a plain column walk touches a new cache line for every pixel.
constexpr int kTile = 64;

// Which samples of a pixel a turn or crop copies: the first `count` samples in a row, or the
// listed ones (when count is 0).
struct SampleSet {
  int count = 0;
  int n = 0;
  int idx[3] = {0, 0, 0};
};

// Handled samples 0, (spp - 1) / 2, spp - 1: every sample for 1..3 samples per pixel.
inline SampleSet Handled(int spp) {
  SampleSet s;
  if (spp <= 3) {
    s.count = spp < 1 ? 1 : spp;
  } else {
    s.n = vl_px::HandledSamples(spp, s.idx);
  }
  return s;
}
// Samples 0, 1 and 2 (sample 0 alone for a one-sample pixel).
inline SampleSet FirstThree(int spp) {
  // With 5 samples per pixel the count is 3, so samples 3 and 4 are not copied and the destination
  // keeps whatever it held there.
  SampleSet s;
  s.count = spp < 1 ? 1 : (spp > 3 ? 3 : spp);
  return s;
}

// Samples outside the set are left untouched in the destination. The tests for 1 and 3 come first
// because this runs once per pixel and those counts need no loop; a count of 0 means the positions
// in idx are used, the same ones on both sides.
template <typename T>
inline void CopyPixel(const T *s, T *d, const SampleSet &set) {
  if (set.count == 1) {
    d[0] = s[0];
  } else if (set.count == 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  } else if (set.count > 0) {
    for (int k = 0; k < set.count; ++k) d[k] = s[k];
  } else {
    for (int k = 0; k < set.n; ++k) d[set.idx[k]] = s[set.idx[k]];
  }
}

// Quarter turn of a W x H image. Clockwise: destination (row r, column j) is source (row
// H - 1 - j, column r); counter-clockwise: source (row j, column W - 1 - r). Strides and pixel
// steps are in elements, so one RGBE plane turns like a one-sample image.
template <typename T>
void Turn(bool clockwise, int W, int H, const T *src, size_t srcRow, size_t srcPix, T *dst, size_t dstRow,
          size_t dstPix, const SampleSet &set) {
  // The destination is W rows of H pixels, so r0 and r1 bound destination rows by W while j0 and
  // j1 bound its columns by H. The last tile is cut short: W = 100 gives rows 0 to 64 and 64 to
  // 100. Source and destination must not overlap, since pixels are read after others have been
  // written.
  for (int r0 = 0; r0 < W; r0 += kTile) {
    const int r1 = r0 + kTile < W ? r0 + kTile : W;
    for (int j0 = 0; j0 < H; j0 += kTile) {
      const int j1 = j0 + kTile < H ? j0 + kTile : H;
      for (int r = r0; r < r1; ++r) {
        T *d = dst + Sz(r) * dstRow + Sz(j0) * dstPix;
        const size_t sc = clockwise ? Sz(r) : Sz(W - 1 - r);
        for (int j = j0; j < j1; ++j, d += dstPix) {
          // For W = 3, H = 2 turned clockwise, destination row 0 column 0 reads source row 1
          // column 0: the bottom left pixel becomes the top left one.
          const size_t sr = clockwise ? Sz(H - 1 - j) : Sz(j);
          CopyPixel(src + sr * srcRow + sc * srcPix, d, set);
        }
      }
    }
  }
}

// 1 clockwise, 0 counter-clockwise, -1 an angle that is not a quarter turn.
inline int Direction(int angle) {
  // 270 and -90 are the same turn. Other angles, 0 and 180 included, give -1, which the callers
  // pass on as their own error result.
  if (angle == 90) return 1;
  if (angle == 270 || angle == -90) return 0;
  return -1;
}

// Plane p starts p * W bytes into a source row and p * H bytes into a destination row, because the
// turned rows are H pixels wide. With W = 100 and H = 50, plane 2 is read from byte 200 and
// written from byte 100. The pixel step is 1 since a plane holds one byte per pixel.
void TurnRgbe(bool clockwise, int W, int H, const unsigned char *src, unsigned char *dst) {
  SampleSet one;
  one.count = 1;
  for (int p = 0; p < 4; ++p)
    Turn<unsigned char>(clockwise, W, H, src + Sz(p) * Sz(W), 4 * Sz(W), 1, dst + Sz(p) * Sz(H), 4 * Sz(H), 1,
                        one);
}

template <typename T>
void CropRows(const T *src, size_t srcStride, size_t first, int cropWidth, int cropHeight, int spp, T *dst,
              size_t dstStride, const SampleSet &set) {
  // A set that covers the whole pixel lets a row go in one memcpy. With 4 or more samples count is
  // 3 or 0, never spp, so those rows are copied pixel by pixel and the uncopied samples stay as
  // they were.
  const bool whole = set.count == spp;
  for (int r = 0; r < cropHeight; ++r) {
    const T *s = src + first + Sz(r) * srcStride;
    T *d = dst + Sz(r) * dstStride;
    if (whole) {
      std::memcpy(d, s, Sz(cropWidth) * Sz(spp) * sizeof(T));
    } else {
      for (int c = 0; c < cropWidth; ++c) CopyPixel(s + Sz(c) * Sz(spp), d + Sz(c) * Sz(spp), set);
    }
  }
}

// Bits are numbered from the top of each byte: bit 13 is in byte 1 under mask 0x80 >> 5 = 0x04.
inline bool BitSet(const unsigned char *bits, uint64_t n) { return (bits[n >> 3] & (0x80u >> (n & 7))) != 0; }
inline void SetBit(unsigned char *bits, uint64_t n) { bits[n >> 3] |= static_cast<unsigned char>(0x80u >> (n & 7)); }

}  // namespace

extern "C" {

VL_EXPORT int vl_rotate(int angle, int width, int height, int spp, int depth, const void *src, void *dst) {
  // An empty image is answered with 0 before the angle or depth is looked at.
  if (width <= 0 || height <= 0) return 0;
  const int dir = Direction(angle);
  if (dir < 0 || (depth != 8 && depth != 16 && depth != 32)) return -1;
  // Samples per pixel are ignored at depth 32, whose layout is fixed at four planes.
  if (depth != 32 && spp <= 0) return -1;
  const bool cw = dir == 1;
  if (depth == 32) {
    TurnRgbe(cw, width, height, static_cast<const unsigned char *>(src), static_cast<unsigned char *>(dst));
    return width;
  }
  // Both buffers are packed here: a source row is width * spp samples, a destination row height *
  // spp. The result is the width, which is the row count of the turned image.
  const SampleSet set = Handled(spp);
  const size_t pix = Sz(spp);
  if (depth == 8)
    Turn(cw, width, height, static_cast<const unsigned char *>(src), Sz(width) * pix, pix,
         static_cast<unsigned char *>(dst), Sz(height) * pix, pix, set);
  else
    Turn(cw, width, height, static_cast<const uint16_t *>(src), Sz(width) * pix, pix, static_cast<uint16_t *>(dst),
         Sz(height) * pix, pix, set);
  return width;
}

// Both strides are in samples, also at 16 bits: a packed row of 100 pixels with 3 samples has
// stride 300, not 600. The destination stride must hold height * spp samples. The order of the
// checks decides the result: an unsupported depth gives 0 even with a bad angle, and an image
// without rows returns width with nothing written.
VL_EXPORT int rot_ldr(int angle, int depth, int width, int height, int srcStride, int spp, int dstStride,
                      const void *src, void *dst) {
  if (width <= 0) return 0;
  if (depth != 8 && depth != 16) return 0;
  const int dir = Direction(angle);
  if (dir < 0 || spp <= 0) return -1;
  if (height <= 0) return width;
  const SampleSet set = FirstThree(spp);
  const size_t pix = Sz(spp);
  if (depth == 8)
    Turn(dir == 1, width, height, static_cast<const unsigned char *>(src), Sz(srcStride), pix,
         static_cast<unsigned char *>(dst), Sz(dstStride), pix, set);
  else
    Turn(dir == 1, width, height, static_cast<const uint16_t *>(src), Sz(srcStride), pix,
         static_cast<uint16_t *>(dst), Sz(dstStride), pix, set);
  return width;
}

VL_EXPORT int rot_hdr(int angle, int width, int height, const unsigned char *src, unsigned char *dst) {
  if (width <= 0) return 0;
  const int dir = Direction(angle);
  if (dir < 0) return -1;
  if (height <= 0) return width;
  TurnRgbe(dir == 1, width, height, src, dst);
  return width;
}

VL_EXPORT int crop_ldr(int depth, int srcStride, int cropWidth, int cropHeight, int dstStride, int spp, int left,
                       int top, const void *src, void *dst) {
  if (cropHeight <= 0) return 0;
  if (depth != 8 && depth != 16) return 0;
  if (cropWidth <= 0 || spp <= 0) return cropHeight;
  // Negative offsets are moved to 0 without shrinking the crop. The source size is not a
  // parameter, so the caller must make sure the rectangle lies inside the image.
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  const SampleSet set = FirstThree(spp);
  // Sample offset of the crop's first pixel: top 2, stride 300, left 10 and 3 samples give 630.
  const size_t first = Sz(top) * Sz(srcStride) + Sz(left) * Sz(spp);
  if (depth == 8)
    CropRows(static_cast<const unsigned char *>(src), Sz(srcStride), first, cropWidth, cropHeight, spp,
             static_cast<unsigned char *>(dst), Sz(dstStride), set);
  else
    CropRows(static_cast<const uint16_t *>(src), Sz(srcStride), first, cropWidth, cropHeight, spp,
             static_cast<uint16_t *>(dst), Sz(dstStride), set);
  return cropHeight;
}

VL_EXPORT int crop_hdr(int srcWidth, int cropWidth, int cropHeight, int left, int top, const unsigned char *src,
                       unsigned char *dst) {
  if (cropHeight <= 0) return 0;
  if (cropWidth <= 0 || srcWidth <= 0) return cropHeight;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  const size_t sw = Sz(srcWidth), cw = Sz(cropWidth);
  for (int r = 0; r < cropHeight; ++r) {
    // A source row takes 4 * srcWidth bytes, and left moves within one plane. With srcWidth 100,
    // top 2 and left 10, the first plane is read from byte 810 and the next from 910; in the
    // destination the planes lie cropWidth apart.
    const unsigned char *s = src + (Sz(top) + Sz(r)) * 4 * sw + Sz(left);
    unsigned char *d = dst + Sz(r) * 4 * cw;
    for (size_t p = 0; p < 4; ++p) std::memcpy(d + p * cw, s + p * sw, cw);
  }
  return cropHeight;
}

VL_EXPORT int extract_crop(int nImages, int srcWidth, int srcHeight, int spp, int srcStride, int depth,
                           int cropWidth, int cropHeight, int left, int top, const void *src, void *dst) {
  if (srcWidth < 5 || srcHeight < 5 || cropWidth < 5 || cropHeight < 5) return -1;
  if (left < 0 || top < 0 || left >= srcWidth || top >= srcHeight) return -2;
  // The rectangle must also end inside the source, or the copy would read past each row.
  if (cropWidth > srcWidth - left || cropHeight > srcHeight - top) return -2;
  const bool interleaved = depth == 8 || depth == 16;
  if (interleaved) {
    if (spp <= 0) return -1;
    // A stride too short for a row, such as 0, stands for packed rows. The comparison is made in
    // 64 bits so that the product cannot overflow there.
    if (static_cast<int64_t>(srcStride) < static_cast<int64_t>(srcWidth) * spp) srcStride = srcWidth * spp;
  }
  const SampleSet set = Handled(spp);
  const size_t first = Sz(top) * Sz(srcStride) + Sz(left) * Sz(spp);
  const size_t packed = Sz(cropWidth) * Sz(spp);

  // Sets are always written as 8-bit samples: a 16-bit sample keeps its high byte, 0xABCD becoming
  // 0xAB. The pointer d runs on through both loops, so the crops lie packed one after another,
  // image i starting at i * cropHeight * packed.
  if (nImages >= 2) {
    if (!interleaved) return 0;
    const size_t imageSamples = Sz(srcHeight) * Sz(srcStride);
    unsigned char *d = static_cast<unsigned char *>(dst);
    for (int i = 0; i < nImages; ++i) {
      for (int r = 0; r < cropHeight; ++r, d += packed) {
        const size_t at = Sz(i) * imageSamples + first + Sz(r) * Sz(srcStride);
        if (depth == 8) {
          const unsigned char *s = static_cast<const unsigned char *>(src) + at;
          for (int c = 0; c < cropWidth; ++c) CopyPixel(s + Sz(c) * Sz(spp), d + Sz(c) * Sz(spp), set);
        } else {
          const uint16_t *s = static_cast<const uint16_t *>(src) + at;
          for (int c = 0; c < cropWidth; ++c) {
            const uint16_t *p = s + Sz(c) * Sz(spp);
            unsigned char *o = d + Sz(c) * Sz(spp);
            if (set.count > 0) {
              for (int k = 0; k < set.count; ++k) o[k] = static_cast<unsigned char>(p[k] >> 8);
            } else {
              for (int k = 0; k < set.n; ++k) o[set.idx[k]] = static_cast<unsigned char>(p[set.idx[k]] >> 8);
            }
          }
        }
      }
    }
    // Unlike the single-image cases below, a set returns the source row at which the crop ends:
    // top 10 and height 100 give 110.
    return top + cropHeight;
  }

  switch (depth) {
    case 8:
      CropRows(static_cast<const unsigned char *>(src), Sz(srcStride), first, cropWidth, cropHeight, spp,
               static_cast<unsigned char *>(dst), packed, set);
      return cropHeight;
    case 16:
      CropRows(static_cast<const uint16_t *>(src), Sz(srcStride), first, cropWidth, cropHeight, spp,
               static_cast<uint16_t *>(dst), packed, set);
      return cropHeight;
    case 32:
      return crop_hdr(srcWidth, cropWidth, cropHeight, left, top, static_cast<const unsigned char *>(src),
                      static_cast<unsigned char *>(dst));
    case 1: {
      const unsigned char *s = static_cast<const unsigned char *>(src);
      unsigned char *d = static_cast<unsigned char *>(dst);
      for (int r = 0; r < cropHeight; ++r)
        for (int c = 0; c < cropWidth; ++c) {
          // Rows of bits follow each other without padding, so a row may start in the middle of a
          // byte. With srcWidth 10, top 1 and left 3 the first bit read is 13.
          const uint64_t sb = (static_cast<uint64_t>(top) + static_cast<uint64_t>(r)) * static_cast<uint64_t>(srcWidth) +
                              static_cast<uint64_t>(left) + static_cast<uint64_t>(c);
          // Set bits are written and clear ones skipped, so the caller must pass a zeroed
          // destination.
          if (BitSet(s, sb))
            SetBit(d, static_cast<uint64_t>(r) * static_cast<uint64_t>(cropWidth) + static_cast<uint64_t>(c));
        }
      return cropHeight;
    }
    default:
      return 0;
  }
}

}  // extern "C"
