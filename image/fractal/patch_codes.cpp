// Patch codes of one pixel and of a level, and the match score.
#include "image/fractal/patch_codes.h"

#include "image/analysis/stats.h"

namespace {

// Where each bit goes under one quarter turn.
const uint8_t kTurn[kVelmora_PatchBits] = {15, 10, 20, 5,  0,  16, 11, 21, 6,  1,  18, 13,
                                           22, 8,  3,  19, 14, 23, 9,  4,  17, 12, 7,  2};

// The product is formed in 64 bits so that a large stride cannot overflow it. The result may be
// negative, so callers add it to an index already widened to int64_t.
int64_t Offset(int32_t dy, int32_t dx, int32_t stride) { return int64_t(dy) * stride + dx; }

}  // namespace

// Bits 24 and above are never read, so they drop out of the result.
uint32_t Velmora_PatchCode_Rotate(uint32_t code) {
  uint32_t out = 0;
  for (int i = 0; i < kVelmora_PatchBits; ++i)
    if (code & (uint32_t(1) << i)) out |= uint32_t(1) << kTurn[i];
  return out;
}

// Only neighbours in `present` are read, so the mask can keep the window off samples outside the
// plane. An equal neighbour leaves its bit clear: a flat window gives code 0 with maximum and
// minimum both equal to the centre.
Velmora_VIB_Sample Velmora_EncodePatchSurroundingPixel(const Velmora_VIB_Sample* plane, uint32_t index, int32_t stride,
                                                       uint32_t present, uint32_t* code, Velmora_VIB_Sample* maximum,
                                                       Velmora_VIB_Sample* minimum) {
  const Velmora_VIB_Sample v = plane[index];
  Velmora_VIB_Sample lo = v, hi = v;
  uint32_t c = 0;
  for (int i = 0; i < kVelmora_PatchBits; ++i) {
    if (!(present & (uint32_t(1) << i))) continue;
    const Velmora_VIB_Sample w =
        plane[int64_t(index) + Offset(kVelmora_PatchOffsets[i][0], kVelmora_PatchOffsets[i][1], stride)];
    if (w < lo) lo = w;
    if (w > hi) hi = w;
    if (v < w) c |= uint32_t(1) << i;
  }
  *code = c;
  *maximum = hi;
  *minimum = lo;
  return hi;
}

Velmora_VIB* Velmora_EncodePatches(Velmora_VIB* image) {
  Velmora_VIB* codes = Velmora_VIB_Clone(image);
  Velmora_VIB_Clear(codes);
  const size_t stride = size_t(uint32_t(image->stride));
  // The whole image is converted before any pixel is encoded, because a window also reads rows and
  // columns that come after its centre.
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      const Velmora_VIB_Sample l = Velmora_VIB_StatsLuminance(image->red[i], image->green[i], image->blue[i]);
      image->red[i] = image->green[i] = image->blue[i] = l;
    }
  // A side of 5 is the smallest with a pixel 2 away from both edges.
  if (image->height <= 4 || image->width <= 4) return codes;
  for (int32_t y = 2; y < image->height - 2; ++y)
    for (int32_t x = 2; x < image->width - 2; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      uint32_t code;
      Velmora_VIB_Sample hi, lo;
      // The mask has all 24 bits set, which the loop bounds allow. Reading red alone is enough, as
      // the three planes are now equal.
      Velmora_EncodePatchSurroundingPixel(image->red, i, image->stride, kVelmora_PatchCodeCount - 1, &code, &hi, &lo);
      codes->red[i] = Velmora_VIB_Sample(code);
      codes->green[i] = hi;
      codes->blue[i] = lo;
    }
  return codes;
}

int64_t Velmora_ComputeMatchPixel(const Velmora_VIB_Sample* a, const Velmora_VIB_Sample* b, uint32_t indexA,
                                  uint32_t indexB, int32_t strideA, int32_t strideB, int64_t bound, int32_t rotation) {
  // Beyond this difference a square no longer fits 62 bits.
  constexpr uint64_t kBigDifference = uint64_t(1) << 31;
  uint64_t sum = 0;
  for (int i = 0; i < kVelmora_PatchBits; ++i) {
    const int32_t dy = kVelmora_PatchOffsets[i][0], dx = kVelmora_PatchOffsets[i][1];
    int32_t qy = dy, qx = dx;
    // This undoes the turn of Velmora_PatchCode_Rotate, so a rotation of r lines a up with b's
    // code turned r times. With rotation 1, a's bit 15 at (2, -2) reads b at (-2, -2), which is
    // bit 0, the bit that kTurn sends to 15.
    switch (rotation & 3) {
      case 1:
        qy = dx, qx = -dy;
        break;
      case 2:
        qy = -dy, qx = -dx;
        break;
      case 3:
        qy = -dx, qx = dy;
        break;
      default:
        break;
    }
    const int64_t va = int64_t(a[int64_t(indexA) + Offset(dy, dx, strideA)]);
    const int64_t vb = int64_t(b[int64_t(indexB) + Offset(qy, qx, strideB)]);
    // Subtracting the smaller from the larger as unsigned values gives the exact difference even
    // where a signed subtraction would overflow.
    const uint64_t d = va >= vb ? uint64_t(va) - uint64_t(vb) : uint64_t(vb) - uint64_t(va);
    const uint64_t term = d >= kBigDifference ? uint64_t(INT64_MAX) : d * d;
    // Both operands are at most INT64_MAX, so their unsigned sum cannot wrap before it is clamped.
    sum = sum + term > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : sum + term;
    // A result above `bound` may be a partial sum, so it says only that the bound was passed; a
    // sum equal to the bound carries on.
    if (int64_t(sum) > bound) return int64_t(sum);
  }
  return int64_t(sum);
}
