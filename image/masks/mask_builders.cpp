// Mask builders and the grow, shrink and feather operations.
#include "image/masks/mask_builders.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/masks/running_extreme.h"

namespace {

typedef Velmora_VIB_Sample Sample;

inline size_t At(const Velmora_VIB* image, int32_t x, int32_t y) {
  return size_t(y) * size_t(uint32_t(image->stride)) + size_t(x);
}

inline void SetPixel(Velmora_VIB* image, size_t i, Sample v) { image->red[i] = image->green[i] = image->blue[i] = v; }

// Floor division by a positive divisor.
inline Sample FloorDiv(Sample a, Sample k) {
  // Division truncates toward zero: -7 / 2 is -3 with remainder -1, which the correction turns
  // into -4.
  Sample q = a / k;
  if ((a % k) != 0 && a < 0) --q;
  return q;
}

// Local contrast of R + G + B: the sum minus the window minimum of the sums.
std::vector<Sample> Contrast(const Velmora_VIB* image, int32_t a) {
  const int32_t w = image->width, h = image->height;
  // The working planes are packed, w samples to a row whatever the image's stride, which is why w
  // is also passed as the stride below.
  const size_t n = size_t(w) * size_t(h);
  std::vector<Sample> s(n), rows(n), low(n);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = At(image, x, y);
      s[size_t(y) * size_t(w) + size_t(x)] =
          Velmora_VIB_Add2(Velmora_VIB_Add2(image->red[i], image->green[i]), image->blue[i]);
    }
  // A rectangle's minimum is the minimum over its rows of the row minima.
  const Sample top = std::numeric_limits<Sample>::max();
  Velmora_VIB_RunningExtremeRows(s.data(), rows.data(), w, h, w, a, Velmora_Extreme_Min, top);
  Velmora_VIB_RunningExtremeColumns(rows.data(), low.data(), w, h, w, a, Velmora_Extreme_Min, top);
  // The window holds the pixel itself, so its minimum is not above the pixel's sum. In a one-row
  // image with sums 30, 12, 45 and a 1, the minima are all 12 and the contrasts 18, 0 and 33.
  for (size_t i = 0; i < n; ++i) low[i] = Velmora_VIB_Sub2(s[i], low[i]);
  return low;
}

// Masks of this many pixels or more run their passes in row bands on the workers.
constexpr int64_t kBandedPixels = int64_t(1) << 18;

// The plane producers' shared frame: copy the red plane, run the passes
// between two planes, blur.
template <typename Pass>
Sample* FeatherBounds(const Velmora_VIB* mask, int n, bool passes, Pass pass) {
  const int32_t w = mask->width, h = mask->height;
  Velmora_VIB_HeldPlane from(Velmora_VIB_PlaneClone(mask, mask->red));
  Velmora_VIB_HeldPlane to(Velmora_VIB_PlaneNewZero(mask));
  if (passes) {
    for (int i = 0; i < n; ++i) {
      // Each pass reads b and writes c: its rows are independent.
      const Sample* b = from.get();
      Sample* c = to.get();
      auto rows = [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < w; ++x) {
            Sample sum = 0, k = 0;
            // Collects the neighbours that exist: in a mask at least 2 x 2, k ends as 4 inside, 3
            // on an edge and 2 in a corner.
            auto add = [&](int32_t u, int32_t z) {
              if (u < 0 || z < 0 || u >= w || z >= h) return;
              sum = Velmora_VIB_Add2(sum, pass.Term(b[At(mask, u, z)]));
              ++k;
            };
            add(x - 1, y);
            add(x + 1, y);
            add(x, y - 1);
            add(x, y + 1);
            const size_t j = At(mask, x, y);
            // k is 0 only in a 1 x 1 mask, where the mean would divide by zero, so the sample is
            // copied.
            c[j] = k ? pass.Apply(b[j], FloorDiv(sum, k)) : b[j];
          }
      };
      if (int64_t(w) * int64_t(h) >= kBandedPixels) Velmora_VIB_Workers_ForBands(h, rows);
      else rows(0, h);
      // Keeps the newest plane in from, where the next pass and the final blur read it.
      std::swap(from.ref(), to.ref());
    }
  }
  // The blur widens with n: n 3 passes 2.0, n 0 passes 0.5.
  return Velmora_VIB_FractionalGaussianBlurChannel(mask, from.get(), nullptr, nullptr, double(n + 1) * 0.5);
}

// With a maximum of 255, a sample of 255 whose neighbours are 255, 255, 255 and 0 loses 255 / 4 =
// 63 and becomes 192.
struct ErodePass {  // v - mean unselectedness of the neighbours, not below 0
  Sample top;
  Sample Term(Sample v) const { return Velmora_VIB_Sub2(top, v); }
  Sample Apply(Sample v, Sample mean) const {
    const Sample r = Velmora_VIB_Sub2(v, mean);
    return r < 0 ? 0 : r;
  }
};

// With a maximum of 255, a sample of 0 whose neighbours are 0, 0, 0 and 255 rises to 63.
struct SpreadPass {  // v + mean selectedness of the neighbours, not above the maximum
  Sample top;
  Sample Term(Sample v) const { return v; }
  Sample Apply(Sample v, Sample mean) const {
    const Sample r = Velmora_VIB_Add2(v, mean);
    return r > top ? top : r;
  }
};

}  // namespace

// q must have p's width and height, as one index serves both contrast lists.
Velmora_VIB* Velmora_VIB_CreateMaskByComparingContrast(const Velmora_VIB* p, const Velmora_VIB* q, int32_t a) {
  Velmora_VIB* result = Velmora_VIB_Clone(p);
  Velmora_VIB_Clear(result);
  if (a < 0) a = 0;
  const std::vector<Sample> cp = Contrast(p, a), cq = Contrast(q, a);
  const int32_t w = p->width;
  for (int32_t y = 0; y < p->height; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      // Ties count as selected, so areas flat in both pictures are selected, as is everything when
      // a is 0.
      if (cq[i] >= cp[i]) SetPixel(result, At(result, x, y), result->maxValue);
    }
  return result;
}

Velmora_VIB* Velmora_VIB_CreateMaskByBrightness(const Velmora_VIB* p, const Velmora_VIB* q) {
  Velmora_VIB* result = Velmora_VIB_Clone(p);
  // Without q the caller gets a plain copy of p.
  if (!q) return result;
  // The bar comes from p's maximum, the samples from q: with 255 it is 765, so 255, 255, 254 adds
  // up to 764 and gives 0.
  const int64_t white = 3 * int64_t(p->maxValue);
  for (int32_t y = 0; y < p->height; ++y)
    for (int32_t x = 0; x < p->width; ++x) {
      const size_t i = At(q, x, y);
      const int64_t s = int64_t(q->red[i]) + int64_t(q->green[i]) + int64_t(q->blue[i]);
      SetPixel(result, At(result, x, y), s >= white ? p->maxValue : 0);
    }
  return result;
}

void Velmora_VIB_Mask_Grow(Velmora_VIB* mask) {
  if (!mask) return;
  // Growth is written to a copy; in place, a pixel just selected would be read later in the scan
  // and spread the selection further.
  Velmora_VIB* copy = Velmora_VIB_Clone(mask);
  const int32_t w = mask->width, h = mask->height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (mask->red[At(mask, x, y)] == 0) continue;
      // A lone pixel becomes a 3 x 3 block, and a partial weight becomes the full maximum.
      for (int32_t z = y - 1; z <= y + 1; ++z)
        for (int32_t u = x - 1; u <= x + 1; ++u)
          if (u >= 0 && z >= 0 && u < w && z < h) SetPixel(copy, At(copy, u, z), mask->maxValue);
    }
  const size_t bytes = Velmora_VIB_PlaneSamples(mask) * sizeof(Sample);
  std::memcpy(mask->red, copy->red, bytes);
  std::memcpy(mask->green, copy->green, bytes);
  std::memcpy(mask->blue, copy->blue, bytes);
  Velmora_VIB_Free(copy);
}

void Velmora_VIB_Mask_Feather(Velmora_VIB* mask) {
  if (!mask) return;
  Velmora_VIB* copy = Velmora_VIB_Clone(mask);
  const int32_t w = mask->width, h = mask->height;
  const Sample top = mask->maxValue, quarter = top / 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const Sample v = mask->red[At(mask, x, y)];
      // Full pixels write nothing; they change only through a neighbour below the maximum.
      if (v == top) continue;
      const Sample lowered = Velmora_VIB_Sub2(v, quarter);
      const Sample value = lowered < 0 ? 0 : lowered;
      // Overlapping blocks overwrite each other, so a pixel ends with the value from the last
      // pixel in scan order, within its 3 x 3 surroundings, that is below the maximum. With top
      // 255, quarter is 63 and a v of 100 writes 37.
      for (int32_t z = y - 1; z <= y + 1; ++z)
        for (int32_t u = x - 1; u <= x + 1; ++u)
          if (u >= 0 && z >= 0 && u < w && z < h) SetPixel(copy, At(copy, u, z), value);
    }
  const size_t bytes = Velmora_VIB_PlaneSamples(mask) * sizeof(Sample);
  std::memcpy(mask->red, copy->red, bytes);
  std::memcpy(mask->green, copy->green, bytes);
  std::memcpy(mask->blue, copy->blue, bytes);
  Velmora_VIB_Free(copy);
}

Velmora_VIB_Sample* Velmora_VIB_MaskGrowAndFeatherBounds(const Velmora_VIB* mask, int n) {
  // The passes lower samples that have unselected neighbours, then the plane is blurred. A mask
  // one pixel wide or high skips the passes and is only blurred.
  return FeatherBounds(mask, n, mask->width > 1 && mask->height > 1, ErodePass{mask->maxValue});
}

Velmora_VIB_Sample* Velmora_VIB_MaskShrinkAndFeatherBounds(const Velmora_VIB* mask, int n) {
  // The passes raise samples that have selected neighbours, and they run whatever the mask's size.
  return FeatherBounds(mask, n, true, SpreadPass{mask->maxValue});
}
