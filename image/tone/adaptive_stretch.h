// Adaptive stretch: one global tone curve built from a histogram of the
// image's grey levels in which every pixel counts with the local contrast
// around it, so that level ranges carrying detail get much of the output range
// and flat ranges little. Pixels outside the region of interest count with an
// outside weight scaled by the region's share of the image. The result lies on
// the level scale of the tables (0 .. 2^24, 2^15 in 32-bit builds) capped below
// the image's maximum; callers normalise it.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Bits of the level tables: 2^24 levels, 2^15 in 32-bit builds.
constexpr int kVelmora_AdaptiveStretchBits = sizeof(Velmora_VIB_Sample) == 8 ? 24 : 15;
// At most this many bins (each closes just above 1/4096 of the pixels).
constexpr int32_t kVelmora_AdaptiveStretchMaxBins = 4096;

// New image of the input's size and depth; the input is not changed. Region
// (x0, y0, regionWidth x regionHeight); an empty region gives every pixel the
// outside weight as passed. blend 0 keeps the mapped levels, 1 re-encodes each
// sRGB-decoded sample with gamma 2.2. `spare` is not read (callers pass 0).
// Samples outside 0 .. maximum count as the nearest end of the range.
// `stop` is asked between the stages (with done and total 0); when it returns
// nonzero the stretch frees what it made and returns null. Null: never stops.
Velmora_VIB* Velmora_VIB_AdaptiveStretch(const Velmora_VIB* image, int32_t x0, int32_t y0, int32_t regionWidth,
                                         int32_t regionHeight, double sigma, double gamma, double blend,
                                         double outsideWeight, double spare, Velmora_VIB_ProgressFn stop = nullptr,
                                         void* context = nullptr);
// The form with fixed settings: region at the origin, gamma 2.2, outside weight 50.
Velmora_VIB* Velmora_VIB_AdaptiveStretch(const Velmora_VIB* image, int32_t regionWidth, int32_t regionHeight,
                                         double sigma = 2.5, double blend = 0.0);

// A table of 2^kVelmora_AdaptiveStretchBits signed 64-bit entries indexed by
// level, kept in pages of 4096 entries: a page comes into being (zero-filled)
// when one of its entries is first asked for, so small images touch only the
// few pages their levels fall in, and a page nobody asked for reads as zeros.
constexpr int kVelmora_LevelPageBits = 12;
constexpr int32_t kVelmora_LevelPages = int32_t(1) << (kVelmora_AdaptiveStretchBits - kVelmora_LevelPageBits);
// The tables a stretch makes once and keeps for the next (the output level of
// every level and the memo of the detail shares), in bytes: a caller's
// estimate of a stretch's memory counts them.
constexpr uint64_t Velmora_VIB_AdaptiveStretch_KeptBytes() {
  return (uint64_t(1) << kVelmora_AdaptiveStretchBits) * (sizeof(int32_t) + sizeof(double));
}
struct Velmora_VIB_LevelTable {
  int64_t* pages[kVelmora_LevelPages];
};
Velmora_VIB_LevelTable* Velmora_VIB_LevelTable_New();
void Velmora_VIB_LevelTable_Free(Velmora_VIB_LevelTable* table);
// The entry of a level in 0 .. 2^bits - 1 (its page made when missing).
int64_t& Velmora_VIB_LevelTable_At(Velmora_VIB_LevelTable* table, int64_t level);

// The tone curve: bins, their output ranges, and the table of output levels
// whose pages are computed when first asked for.
struct Velmora_VIB_ToneCurve {
  int32_t bins;
  int64_t start[kVelmora_AdaptiveStretchMaxBins];
  int64_t end[kVelmora_AdaptiveStretchMaxBins];
  int64_t outStart[kVelmora_AdaptiveStretchMaxBins];
  int64_t outEnd[kVelmora_AdaptiveStretchMaxBins];
  Velmora_VIB_LevelTable table;
};

// The curve from the two level histograms (pixels per level, summed contrast
// weight per level), which it frees: bins closing when they hold more than
// `threshold` pixels, each bin's share of the output range in proportion to
// its weight, linear within a bin. When no bin closes (every pixel on the top
// level) the curve is the identity. Free with Velmora_VIB_ToneCurve_Free.
Velmora_VIB_ToneCurve* Velmora_VIB_AdaptiveStretch_ToneCurve(Velmora_VIB_LevelTable* count,
                                                             Velmora_VIB_LevelTable* weight, int64_t threshold);

// The same curve built one page of levels at a time, for callers that hold
// the histograms of a few pages only: Begin, then Page for the pages that hold
// pixels in increasing order (the entries of one page: pixels and weight per
// level, weights may be null), then End, which returns the curve.
struct Velmora_VIB_ToneCurveWalk {
  Velmora_VIB_ToneCurve* curve;
  int64_t threshold, first, pixels, contrast, total;
  int64_t sum[kVelmora_AdaptiveStretchMaxBins];
};
void Velmora_VIB_ToneCurveWalk_Begin(Velmora_VIB_ToneCurveWalk* walk, int64_t threshold);
void Velmora_VIB_ToneCurveWalk_Page(Velmora_VIB_ToneCurveWalk* walk, int32_t page, const int64_t* counts,
                                    const int64_t* weights);
// Only the levels that hold pixels, in increasing order, with their pixels
// and weights: the same as their pages, for a threshold of 0 or more (a level
// without pixels or weight can close no bin then).
void Velmora_VIB_ToneCurveWalk_Levels(Velmora_VIB_ToneCurveWalk* walk, const int64_t* levels, int32_t n,
                                      const int64_t* counts, const int64_t* weights);
Velmora_VIB_ToneCurve* Velmora_VIB_ToneCurveWalk_End(Velmora_VIB_ToneCurveWalk* walk);
// The output level of a level in 0 .. 2^bits - 1.
int64_t Velmora_VIB_ToneCurve_Level(Velmora_VIB_ToneCurve* curve, int64_t level);
void Velmora_VIB_ToneCurve_Free(Velmora_VIB_ToneCurve* curve);

// A new image like the input whose R, G, B samples (clamped into 0 .. maximum)
// pass through the curve at their level on the table's scale, then capped
// into 0 .. maximum - 1 (Velmora_VIB_Cap); alpha and luminance are capped.
// `pages` marks the pages of levels the R, G, B samples fall in (see
// Velmora_VIB_AdaptiveStretch_Grey), or is null.
Velmora_VIB* Velmora_VIB_AdaptiveStretch_Apply(const Velmora_VIB* image, Velmora_VIB_ToneCurve* curve,
                                               const uint8_t* pages = nullptr);

// What the two public forms hand the body: the region of interest
// [x0, x1) x [y0, y1) and the weight of the pixels outside it (0 when the
// weight given is negative or not a number).
struct Velmora_VIB_StretchRegion {
  int64_t x0, y0, x1, y1;
  double outside;
  bool Holds(int32_t x, int32_t y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
};

// The grey working record of the stretch: one plane (red) holding the mean of
// R, G and B, each first clamped into the image's range, on the table's level
// scale (its maximum 2^bits - 1). Free with Velmora_VIB_Free. With `pages`
// (kVelmora_LevelPages bytes) the pages of levels that Apply looks up for
// the R, G, B samples are set to 1 (the others are left as they are).
Velmora_VIB* Velmora_VIB_AdaptiveStretch_Grey(const Velmora_VIB* image, uint8_t* pages = nullptr);

// The stretch itself for an image of at least one pixel: CPU body in
// image/cpu, GPU body in image/opencl. Null when `stop` asked it to stop.
Velmora_VIB* Velmora_VIB_AdaptiveStretch_Body(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region,
                                              double sigma, double gamma, double blend,
                                              Velmora_VIB_ProgressFn stop = nullptr, void* context = nullptr);
