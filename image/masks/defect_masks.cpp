// Defect, speck and banding detectors.
#include "image/masks/defect_masks.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/analysis/stats.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/masks/running_extreme.h"
#include "image/rank/rank.h"
#include "image/tone/levels.h"

namespace {

typedef Velmora_VIB_Sample Sample;

inline size_t At(const Velmora_VIB* image, int32_t x, int32_t y) {
  return size_t(y) * size_t(uint32_t(image->stride)) + size_t(x);
}

inline int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

void ColourPlanes(const Velmora_VIB* image, Sample* planes[3]) {
  planes[0] = image->red;
  planes[1] = image->green;
  planes[2] = image->blue;
}

// The 3 x 7 line filter of one plane, written clamped into 0 .. limit - 1.
// Across the stripe direction the centre line weighs +2 and its two
// neighbours -1 each; along it seven taps are summed. Taps outside the image
// are left out. `columns`: stripes run down the columns (vertical banding).
// Both passes a band of rows per worker (the sums are exact integers, so a
// band's running sums may start from its own first row).
void LineFilter(const Velmora_VIB* image, const Sample* in, Sample* out, bool columns, int64_t limit) {
  const int32_t w = image->width, h = image->height;
  // s[y][x]: sum of the seven taps along the stripe direction inside the image
  // (every entry written by the first pass).
  std::unique_ptr<int64_t[]> s(new int64_t[size_t(w) * size_t(h)]);
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    if (columns) {
      std::vector<int64_t> run(size_t(w), 0);
      // Primes the column sums for the band's first row with rows first - 3 to first + 3, as far
      // as they exist; for row 0 that is rows 0 to 3.
      for (int32_t y = std::max(0, first - 3); y < h && y <= first + 3; ++y)
        for (int32_t x = 0; x < w; ++x) run[size_t(x)] += in[At(image, x, y)];
      for (int32_t y = first; y < end; ++y) {
        for (int32_t x = 0; x < w; ++x) s[size_t(y) * size_t(w) + size_t(x)] = run[size_t(x)];
        // Moves the window from row y to y + 1: row y + 4 enters and row y - 3 leaves. The sums
        // are stored before this because run still belongs to row y.
        if (y + 4 < h)
          for (int32_t x = 0; x < w; ++x) run[size_t(x)] += in[At(image, x, y + 4)];
        if (y - 3 >= 0)
          for (int32_t x = 0; x < w; ++x) run[size_t(x)] -= in[At(image, x, y - 3)];
      }
    } else {
      for (int32_t y = first; y < end; ++y) {
        int64_t run = 0;
        for (int32_t x = 0; x < w && x <= 3; ++x) run += in[At(image, x, y)];
        for (int32_t x = 0; x < w; ++x) {
          s[size_t(y) * size_t(w) + size_t(x)] = run;
          if (x + 4 < w) run += in[At(image, x + 4, y)];
          if (x - 3 >= 0) run -= in[At(image, x - 3, y)];
        }
      }
    }
  });
  // A separate pass, because for stripes along the rows a pixel needs s from rows y - 1 and y + 1,
  // which another band may have summed.
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        // On a flat area of 10 the sums are 70 and v is 140 - 70 - 70 = 0; a single line of 12 in
        // it gives 168 - 140 = 28. At an image border across the stripes one neighbour is missing,
        // so the same flat area gives 140 - 70 = 70.
        int64_t v = 2 * s[i];
        if (columns) {
          if (x > 0) v -= s[i - 1];
          if (x + 1 < w) v -= s[i + 1];
        } else {
          if (y > 0) v -= s[i - size_t(w)];
          if (y + 1 < h) v -= s[i + size_t(w)];
        }
        // Stripes darker than their surroundings come out negative and are written as 0.
        out[At(image, x, y)] = Sample(v < 0 ? 0 : (v > limit - 1 ? limit - 1 : v));
      }
  });
}

Velmora_VIB* BandingMask(const Velmora_VIB* image, int n, double f, bool columns) {
  if (!image) return nullptr;
  Velmora_VIB* tagged = Velmora_VIB_Clone(image);
  // Samples up to the maximum give a filter result of at most 2 * 7 = 14 times that maximum, so
  // this limit leaves strong responses uncut where the image's own maximum would flatten them.
  const int64_t limit = 100 * int64_t(image->maxValue);
  Sample* src[3];
  Sample* dst[3];
  ColourPlanes(image, src);
  ColourPlanes(tagged, dst);
  for (int c = 0; c < 3; ++c) LineFilter(image, src[c], dst[c], columns, limit);
  Velmora_VIB_Cap(tagged, Sample(limit));  // alpha and luminance too
  Sample lo = 0, hi = 0;
  Velmora_VIB_Stats(tagged, &lo, &hi, nullptr, nullptr);
  if (hi != 0) Velmora_VIB_NormalizeByValue(tagged, lo, hi);
  Velmora_VIB_TagPercentileOfBrightestPixels(tagged, f);

  // Halving drops the remainder: n of 4 or 5 gives r 2 and a window of 5, and n below 2 gives r 0,
  // a window of one pixel.
  const int32_t r = n > 0 ? n / 2 : 0;
  // Runs one extreme over the three colour planes into a new image, which the code below must free
  // or return. The identity is the value that cannot beat a sample: the maximum when seeking a
  // minimum, 0 when seeking a maximum.
  auto pass = [&](const Velmora_VIB* from, Velmora_Extreme which, Sample identity) {
    Velmora_VIB* to = Velmora_VIB_Clone(from);
    Sample* a[3];
    Sample* b[3];
    ColourPlanes(from, a);
    ColourPlanes(to, b);
    for (int c = 0; c < 3; ++c) {
      if (columns)
        Velmora_VIB_RunningExtremeColumns(a[c], b[c], from->width, from->height, from->stride, r, which, identity);
      else Velmora_VIB_RunningExtremeRows(a[c], b[c], from->width, from->height, from->stride, r, which, identity);
    }
    return to;
  };
  // Minimum first, then maximum: with r 2, away from the border, a tagged run of 4 disappears,
  // while a run of 7 shrinks to 3 and grows back to 7. The reverse order would close gaps between
  // runs instead.
  Velmora_VIB* eroded = pass(tagged, Velmora_Extreme_Min, image->maxValue);
  Velmora_VIB_Free(tagged);
  Velmora_VIB* opened = pass(eroded, Velmora_Extreme_Max, 0);
  Velmora_VIB_Free(eroded);
  return opened;
}

// Interior pixels (1 .. w - 2, 1 .. h - 2) of an image at least 3 x 3, a band
// of rows per worker: every fn here reads one image and writes its own pixel
// of another.
template <typename Fn>
void ForInterior(const Velmora_VIB* image, Fn fn) {
  if (image->width < 3 || image->height < 3) return;
  Velmora_VIB_Workers_ForBands(image->height - 2, [&](int32_t first, int32_t end) {
    // Bands count rows from 0, the interior starts at 1: height 5 gives band rows 0 to 2 and image
    // rows 1 to 3.
    for (int32_t y = first + 1; y < end + 1; ++y)
      for (int32_t x = 1; x < image->width - 1; ++x) fn(x, y);
  });
}

void SetPixel(Velmora_VIB* image, size_t i, Sample v) { image->red[i] = image->green[i] = image->blue[i] = v; }

// Marks the interior pixels of e (red plane) that differ from all eight
// neighbours by more than a.
void MarkSpecks(const Velmora_VIB* e, Sample a, Velmora_VIB* result) {
  // A pixel with a neighbour within a is left as it was, so the caller must clear the result first
  // and can gather several calls in it. The test is strict: with a 10 and v 50, a neighbour of 39
  // passes and one of 40 does not.
  ForInterior(e, [&](int32_t x, int32_t y) {
    const int64_t v = e->red[At(e, x, y)];
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && !(Abs64(v - int64_t(e->red[At(e, x + dx, y + dy)])) > int64_t(a))) return;
    SetPixel(result, At(result, x, y), result->maxValue);
  });
}

}  // namespace

Velmora_VIB* Velmora_DustAndScratchesMask(const Velmora_VIB* image, double t) {
  Velmora_VIB* result = Velmora_VIB_Clone(image);
  // t 0.1 with a maximum of 255 gives g 25: a difference of 25 is not marked, one of 26 is.
  const int64_t g = int64_t(Velmora_VIB_TruncI64(t * double(image->maxValue)));
  const int32_t w = image->width, h = image->height;
  Sample* src[3];
  Sample* dst[3];
  ColourPlanes(image, src);
  ColourPlanes(result, dst);
  // Each sample from the image's alone: a band of rows per worker.
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int c = 0; c < 3; ++c)
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int64_t v = src[c][At(image, x, y)];
          bool flag = false;
          for (int32_t dy = -1; dy <= 1 && !flag; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
              const int32_t u = x + dx, z = y + dy;
              if ((!dx && !dy) || u < 0 || z < 0 || u >= w || z >= h) continue;
              if (Abs64(int64_t(src[c][At(image, u, z)]) - v) > g) {
                flag = true;
                break;
              }
            }
          // Each plane is judged by itself, so the three planes of the result can differ at a
          // pixel.
          dst[c][At(result, x, y)] = flag ? image->maxValue : 0;
        }
  });
  return result;
}

Velmora_VIB* Velmora_VerticalBandingMask(const Velmora_VIB* image, int n, double f) {
  return BandingMask(image, n, f, true);
}

Velmora_VIB* Velmora_HorizontalBandingMask(const Velmora_VIB* image, int n, double f) {
  return BandingMask(image, n, f, false);
}

Velmora_VIB* Velmora_RemoveSolorPixelsMask(const Velmora_VIB* mask) {
  Velmora_VIB* result = Velmora_VIB_Clone(mask);
  Sample* src[3];
  Sample* dst[3];
  ColourPlanes(mask, src);
  ColourPlanes(result, dst);
  for (int c = 0; c < 3; ++c)
    ForInterior(mask, [&](int32_t x, int32_t y) {
      if (src[c][At(mask, x, y)] == 0) return;
      // One nonzero neighbour keeps the sample, so two that touch, even diagonally, preserve each
      // other.
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && src[c][At(mask, x + dx, y + dy)] != 0) return;
      dst[c][At(result, x, y)] = 0;
    });
  return result;
}

Velmora_VIB* Velmora_VIB_SingleSpecksMask(const Velmora_VIB* image, Sample a) {
  Velmora_VIB* d = Velmora_VIB_CloneHeaderOnly(image);
  if (!d) Velmora_VIB_OutOfMemory();
  d->red = Velmora_VIB_MedianChannel(image, image->red, 3, nullptr, nullptr);
  d->green = Velmora_VIB_MedianChannel(image, image->green, 3, nullptr, nullptr);
  d->blue = Velmora_VIB_MedianChannel(image, image->blue, 3, nullptr, nullptr);
  Velmora_VIB* result = Velmora_VIB_Clone(image);
  // Until here d holds the medians; this turns them into differences from the image, which are
  // then normalised. The threshold a is therefore compared with normalised differences, not with
  // picture samples.
  Velmora_VIB_PasteDifference(d, image, 0, 0);
  if (d->red && d->green && d->blue) {
    Sample lo = 0, hi = 0;
    Velmora_VIB_Stats(d, &lo, &hi, nullptr, nullptr);
    if (hi != 0) Velmora_VIB_NormalizeByValue(d, lo, hi);
  }
  ForInterior(image, [&](int32_t x, int32_t y) {
    const int64_t v = d->red[At(d, x, y)];
    const int64_t n[4] = {d->red[At(d, x + 1, y)], d->red[At(d, x - 1, y)], d->red[At(d, x, y + 1)],
                          d->red[At(d, x, y - 1)]};
    bool speck = false;
    // One differing neighbour is enough, so a lone peak also marks the four pixels around it: away
    // from the border, with a 10, values 0, 50, 0 in a row mark all three.
    for (int64_t u : n) speck = speck || Abs64(v - u) > int64_t(a);
    SetPixel(result, At(result, x, y), speck ? result->maxValue : 0);
  });
  Velmora_VIB_Free(d);
  return result;
}

Velmora_VIB* Velmora_VIB_SingleSpecksMask2(const Velmora_VIB* image, Sample a) {
  Velmora_VIB* b = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 1.5);
  Velmora_VIB* result = Velmora_VIB_Clone(image);
  // MarkSpecks writes marked pixels only, so the cloned picture has to be wiped first.
  Velmora_VIB_Clear(result);
  for (int pass = 0; pass < 2; ++pass) {
    // A dark speck is positive in blur minus image, a bright one in image minus blur; the result
    // collects the marks of both passes.
    Velmora_VIB* e = pass == 0 ? Velmora_VIB_Subtract(b, image) : Velmora_VIB_Subtract(image, b);
    Velmora_VIB_Cap(e, image->maxValue);
    MarkSpecks(e, a, result);
    Velmora_VIB_Free(e);
  }
  Velmora_VIB_Free(b);
  return result;
}
