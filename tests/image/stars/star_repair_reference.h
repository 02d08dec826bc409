// The star repair as it was before the star loop and the mask passes moved
// onto the band workers: the oracle of the bit-for-bit comparison. The blob
// ids and the multi-core test are the library's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/compose/paste.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/rotate.h"
#include "image/stars/star_repair.h"
#include "image/stars/star_reshape.h"
#include "image/tone/levels.h"
#include "repair/resynth_reference.h"

namespace star_repair_reference {

typedef Velmora_VIB_Sample Sample;

// Star boxes may reach past the image, so this has to hold before a blob id is looked up.
inline bool Inside(const Velmora_VIB* im, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < im->width && y < im->height;
}

// True asks for a stop. Only the star loop acts on it; Repair ignores the value at its own
// reports.
inline bool ReportStop(Velmora_VIB_ProgressFn progress, void* context, int32_t done, int32_t total) {
  return Velmora_VIB_ReportProgress(progress, context, done, total);
}

// Box side of a star by detection mode; 0 for none.
inline int32_t BoxSide(const Velmora_VIB* image, const Velmora_VIB* detection, const Velmora_Star& s, int32_t mode) {
  switch (mode) {
    case VELMORA_STARS_CORE_FIT: {
      double t = 0;
      // 64 rays, 5.625 degrees apart, cover the full circle. The longest decides the side: t = 7.3
      // gives 2 * 12 = 24.
      for (int32_t i = 0; i < 64; ++i)
        t = std::max(t, Velmora_Stars_TraceToRim(image, detection, s.x, s.y, double(i) * 5.625));
      return 2 * int32_t(t + 5);
    }
    case VELMORA_STARS_WEIGHTED_CENTROID:
    case VELMORA_STARS_BRIGHTEST_PIXEL:
      // The larger extent decides, so the square box holds the blob's longer side: columns 10 to
      // 14 and rows 10 to 12 give 6.
      return std::max(s.maxX - s.minX + 2, s.maxY - s.minY + 2);
    case VELMORA_STARS_DEBLOOM:
      // Height is left out, since a vertical streak would inflate the box.
      return s.maxX - s.minX + 2;
    default:
      return 0;
  }
}

// Every sample becomes the minimum of itself and the quarter-turned box: a
// vertical streak turns horizontal in the turned copy and drops out.
inline void KeepCommonWithQuarterTurn(Velmora_VIB* box) {
  Velmora_VIB* turned = Velmora_VIB_Rotate90(box);
  Sample* a[5];
  Sample* b[5];
  Velmora_VIB_EnumerateChannels(box, a);
  Velmora_VIB_EnumerateChannels(turned, b);
  // A quarter turn swaps the sides, so only a square box can be compared sample by sample. The
  // star loop cuts m x m boxes.
  if (turned->width == box->width && turned->height == box->height)
    for (int c = 0; c < 5; ++c) {
      if (!a[c] || !b[c]) continue;
      for (int32_t y = 0; y < box->height; ++y)
        for (int32_t x = 0; x < box->width; ++x) {
          const uint32_t i = Velmora_VIB_Index(box, x, y), j = Velmora_VIB_Index(turned, x, y);
          a[c][i] = std::min(a[c][i], b[c][j]);
        }
    }
  Velmora_VIB_Free(turned);
}

// Each pass adds the four direct neighbours of set pixels, in the red plane only: a lone pixel
// well inside becomes 5, then 13. Zero passes return a plain copy. The caller frees the result.
inline Velmora_VIB* GrowMask(const Velmora_VIB* mask, int32_t passes) {
  Velmora_VIB* grown = Velmora_VIB_Clone(mask);
  const int32_t w = mask->width, h = mask->height;
  std::vector<Sample> copy;
  for (int32_t p = 0; p < passes; ++p) {
    // Each pass reads a snapshot; reading the plane being written would let growth run on along
    // the scan within one pass.
    copy.assign(grown->red, grown->red + Velmora_VIB_PlaneSamples(grown));
    const size_t s = size_t(uint32_t(grown->stride));
    // The outermost rows and columns are skipped, so all four neighbours exist and border pixels
    // are never added.
    for (int32_t y = 1; y <= h - 2; ++y)
      for (int32_t x = 1; x <= w - 2; ++x) {
        const size_t i = size_t(y) * s + size_t(x);
        if (copy[i - 1] != 0 || copy[i + 1] != 0 || copy[i - s] != 0 || copy[i + s] != 0)
          grown->red[i] = grown->maxValue;
      }
  }
  return grown;
}

// Rebuilds the stars one by one over a copy of the healed background. Boxes are cut from `image`
// and `healed`, never from `result`, so no star sees another's rebuilt pixels. The caller owns the
// returned image.
inline Velmora_VIB* ModifyStars(const Velmora_VIB* image, const std::vector<Velmora_Star>& stars,
                                const Velmora_VIB* healed, Velmora_VIB* labels, const Velmora_VIB* detection,
                                const Velmora_StarRepairParams& params, Velmora_VIB_ProgressFn progress,
                                void* context) {
  Velmora_VIB* result = Velmora_VIB_Clone(healed);
  const std::vector<int32_t> ids = Velmora_Stars_AssignIDToMask(detection);
  const int32_t w = image->width, h = image->height, n = int32_t(stars.size());
  int32_t done = 0;
  for (auto it = stars.rbegin(); it != stars.rend(); ++it) {
    const Velmora_Star& s = *it;
    // Written as a negated conjunction so that a NaN centre is skipped too; what passes gives a
    // valid index into ids.
    if (!(s.x >= 0 && s.y >= 0 && s.x < w && s.y < h)) continue;
    const int32_t col = int32_t(s.x), row = int32_t(s.y);
    const int32_t blob = ids[size_t(row) * size_t(w) + size_t(col)];
    const bool multi = Velmora_Stars_BlobHasMultiCore(detection, labels, col, row) != 0;
    const int32_t m = BoxSide(image, detection, s, params.mode);
    // The centre pixel lands at m / 2 in the box: for m = 24 the box runs from col - 12 to col +
    // 11.
    const int32_t l = -(m / 2);
    // The answer is kept until the end of the loop body, so the star being reported is still
    // finished before the loop ends.
    const bool stop = ReportStop(progress, context, done + 1, n);
    if (m > 0) {
      const int32_t bx = col + l, by = row + l;
      Velmora_VIB* box = Velmora_VIB_Crop(image, bx, by, m, m);
      Velmora_VIB* maskBox = Velmora_VIB_Crop(detection, bx, by, m, m);
      Velmora_VIB* background = Velmora_VIB_Crop(healed, bx, by, m, m);
      // This must precede the blob filter below, which would otherwise put background pixels into
      // the minimum.
      if (params.mode == VELMORA_STARS_DEBLOOM) KeepCommonWithQuarterTurn(box);
      // Only the star's own blob keeps the image's pixels.
      for (int32_t y = 0; y < m; ++y)
        for (int32_t x = 0; x < m; ++x) {
          const int32_t ix = bx + x, iy = by + y;
          // Pixels of other blobs and unmasked ones take the healed background and leave the mask
          // box. Positions outside the image are skipped because they have no id.
          if (!Inside(image, ix, iy) || ids[size_t(iy) * size_t(w) + size_t(ix)] == blob) continue;
          const uint32_t i = Velmora_VIB_Index(box, x, y);
          box->red[i] = background->red[i];
          box->green[i] = background->green[i];
          box->blue[i] = background->blue[i];
          maskBox->red[i] = maskBox->green[i] = maskBox->blue[i] = 0;
        }
      ++done;
      // The centre moves into box coordinates and keeps its fraction: s.x = 20.6 with bx = 8 gives
      // 12.6.
      const double cx = s.x - bx, cy = s.y - by;
      Velmora_VIB* round = nullptr;
      switch (params.mode) {
        case VELMORA_STARS_CORE_FIT:
          round = Velmora_Stars_RoundStar(box, maskBox, params.directions, params.scale, multi, cx, cy);
          break;
        case VELMORA_STARS_WEIGHTED_CENTROID:
        case VELMORA_STARS_BRIGHTEST_PIXEL:
          // A blob with several cores goes to the directional rounding instead of the average used
          // for a single core.
          round = multi ? Velmora_Stars_RoundStar(box, maskBox, params.directions, params.scale, true, cx, cy)
                        : Velmora_Stars_RoundStarNewAverage(box, maskBox, params.scale, cx, cy);
          break;
        case VELMORA_STARS_DEBLOOM:
          round = Velmora_Stars_RoundStarNewAverage(box, maskBox, params.scale, cx, cy);
          break;
        default:
          break;
      }
      Velmora_VIB_Free(box);
      Velmora_VIB_Free(maskBox);
      Velmora_VIB_Free(background);
      if (round) {
        // Lightening keeps the brighter sample, so overlapping boxes do not erase each other's
        // stars.
        Velmora_VIB_PasteLighten(result, round, bx, by);
        Velmora_VIB_Free(round);
      }
    }
    if (stop) break;
  }
  return result;
}

// Runs the whole repair: heal the background, detect stars, rebuild them over it. Returns null for
// missing or differently sized inputs and when no star is found; otherwise the caller frees the
// image.
inline Velmora_VIB* Repair(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_StarRepairParams& params,
                           Velmora_VIB_ProgressFn progress, void* context, Velmora_StarRepair_StatusFn status,
                           int32_t* starCount) {
  // Cleared before the input check, so a rejected call also reports zero stars.
  if (starCount) *starCount = 0;
  if (!image || !mask || mask->width != image->width || mask->height != image->height) return nullptr;
  const int32_t growth = std::clamp(params.growth, int32_t(0), int32_t(10));
  if (status) status(context, "Initializing");
  ReportStop(progress, context, 0, 1);

  // The background: the mask grown one pixel further than the detection
  // mask, filled by patch resynthesis from darker sources.
  Velmora_VIB* area = GrowMask(mask, growth + 1);
  const int32_t w = image->width, h = image->height;
  std::vector<uint8_t> map(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      map[size_t(y) * size_t(w) + size_t(x)] = area->red[Velmora_VIB_Index(area, x, y)] != 0 ? 0 : 255;
  Velmora_VIB_Free(area);
  if (status) status(context, "Healing");
  Velmora_VIB* healed = resynth_reference::HealResynth(image, progress, context, map.data(), 3, 1, 0.5, 1.0, 0, 1, 0);
  // Swapping with an empty vector releases the map's memory at once, which clear() would not
  // guarantee.
  std::vector<uint8_t>().swap(map);

  // Detection on the image with the detection mask in its alpha plane.
  Velmora_VIB* detection = GrowMask(mask, growth);
  Velmora_VIB* source = Velmora_VIB_Clone(image);
  if (!source->alpha) Velmora_VIB_AttachAlphaChannel(source);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      source->alpha[Velmora_VIB_Index(source, x, y)] =
          detection->red[Velmora_VIB_Index(detection, x, y)] != 0 ? source->maxValue : 0;
  // Detection gets its own copy to label, and the star loop later reads those labels for the
  // multi-core test.
  Velmora_VIB* labels = Velmora_VIB_Clone(source);
  std::vector<Velmora_Star> stars;
  const int32_t n = Velmora_Stars_Detect(params.mode, source, labels, stars);
  Velmora_VIB_Free(source);
  if (starCount) *starCount = n;

  Velmora_VIB* result = nullptr;
  if (n > 0) {
    if (status) status(context, "Modifying stars");
    result = ModifyStars(image, stars, healed, labels, detection, params, progress, context);
  }
  if (status) status(context, "Finalizing");
  ReportStop(progress, context, 0, 1);
  Velmora_VIB_Free(labels);
  Velmora_VIB_Free(healed);
  Velmora_VIB_Free(detection);
  if (result) Velmora_VIB_Cap(result, result->maxValue);
  return result;
}

}  // namespace star_repair_reference
