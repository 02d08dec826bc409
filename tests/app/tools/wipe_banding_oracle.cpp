// Gradient removal's banding stage as it was before its memory work (the
// whole-image profile of modes 7 and 8 estimated on full copies, the
// limit-contrast medians as whole planes, the rows' corrector on turned
// copies), kept unchanged as the oracle that the tests hold the tool's models
// to, bit for bit.
#include "wipe_banding_oracle.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "image/background/background_extract.h"
#include "image/background/edge_filter.h"
#include "image/background/vignetting.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/geometry/rotate.h"
#include "image/geometry/scale.h"
#include "image/rank/rank_mean.h"
#include "image/rank/rank_median.h"
#include "image/repair/heal.h"
#include "image/tone/levels.h"
#include "tools/wipe/wipe_banding.h"

namespace wipe_oracle {

namespace {

typedef Velmora_VIB_Sample Sample;

// One worker's share of the count. The four planes are read with one index built from a single
// stride, so they must share the same layout.
struct OldWorseCountJob {
  const Sample* mW;
  const Sample* w;
  const Sample* mD;
  const Sample* d;
  int32_t* worse;  // this worker's counts, one per column
  int32_t width;
  size_t stride;
  int32_t firstRow;
  int32_t endRow;
};

// A pixel counts against its column when the working image sits strictly closer to its row median
// than the difference image does to its own. With w = 100, mW = 103, d = 10 and mD = 15 the
// distances are 3 and 5, so the column gains one; equal distances add nothing. Each worker writes
// only its own counters, so no locking is needed.
void OldWorseCountWorker(void* record) {
  OldWorseCountJob* j = static_cast<OldWorseCountJob*>(record);
  for (int32_t y = j->firstRow; y < j->endRow; ++y) {
    const size_t i = size_t(y) * j->stride;
    for (int32_t x = 0; x < j->width; ++x) {
      Sample a = j->mW[i + x] - j->w[i + x];
      Sample b = j->mD[i + x] - j->d[i + x];
      if (a < 0) a = -a;
      if (b < 0) b = -b;
      if (a < b) ++j->worse[x];
    }
  }
}

}  // namespace

// Judges, column by column and plane by plane, whether taking the model O off W leaves a column
// further out of line with its neighbours than it was; such columns of O give way to O's own
// horizontal median. Sizes and strides must agree, otherwise O is left as it is.
void OldVerticalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w) {
  const Velmora_VIB_ProgressFn progress = nullptr;
  void* context = nullptr;
  if (o->width != w->width || o->height != w->height || o->stride != w->stride) return;
  // The difference is the picture as it would look with the model removed; its roughness is
  // weighed against that of W itself.
  Velmora_VIB* d = Velmora_VIB_Subtract(w, o);
  Sample* op[5];
  Sample* wp[5];
  Sample* dp[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(w, o, wp, op);
  Velmora_VIB_EnumerateChannels(d, dp);
  const int32_t width = o->width, height = o->height;
  const int32_t n = std::max(1, Velmora_VIB_Workers_Count());
  // One run of width counters per worker: with a width of 100, worker 2 starts at entry 200.
  std::vector<int32_t> counts(size_t(n) * size_t(width));
  // Decisions of every plane first, so that a stop leaves O as it was.
  Sample* replacement[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  // One flag per plane and column, indexed plane * width + x, so that the verdicts outlive the
  // medians they were drawn from.
  std::vector<uint8_t> replace(size_t(5) * size_t(width), 0);
  bool stopped = false;
  for (int c = 0; c < 5 && !stopped; ++c) {
    if (!op[c] || !wp[c] || !dp[c]) continue;
    Sample* mD = Velmora_VIB_MedianHorizontalChannel(d, dp[c], 5, progress, context);
    Sample* mW = Velmora_VIB_MedianHorizontalChannel(w, wp[c], 5, progress, context);
    // Taken from O before any column is written, so a replaced column never feeds the median of
    // the column next to it.
    replacement[c] = Velmora_VIB_MedianHorizontalChannel(o, op[c], 5, progress, context);
    stopped = Velmora_VIB_ReportProgress(progress, context, c + 1, 5);
    if (!stopped) {
      // The counters are shared by all planes in turn and would otherwise carry the previous
      // plane's votes.
      std::fill(counts.begin(), counts.end(), 0);
      OldWorseCountJob* jobs = Velmora_VIB_Workers_NewRecords<OldWorseCountJob>(n);
      for (int32_t k = 0; k < n; ++k) {
        jobs[k] =
            OldWorseCountJob{mW, wp[c], mD, dp[c], counts.data() + size_t(k) * width, width, size_t(o->stride), 0, 0};
        // Fills in the row range left at 0, 0 above. The bands have to cover each row once,
        // because the vote below measures the sum against the full height.
        Velmora_VIB_Workers_Band(height, n, k, &jobs[k].firstRow, &jobs[k].endRow);
      }
      Velmora_VIB_Workers_Run(OldWorseCountWorker, jobs, sizeof(OldWorseCountJob), n);
      std::free(jobs);
      for (int32_t x = 0; x < width; ++x) {
        int64_t worse = 0;
        for (int32_t k = 0; k < n; ++k) worse += counts[size_t(k) * width + x];
        // A strict majority of rows is needed: of 7 rows, 4 against 3 replaces the column, while
        // of 8 rows, 4 against 4 keeps it.
        replace[size_t(c) * width + x] = worse > int64_t(height) - worse;
      }
    }
    Velmora_VIB_PlaneFree(mD);
    Velmora_VIB_PlaneFree(mW);
  }
  for (int c = 0; c < 5; ++c) {
    // Planes that were skipped, or not reached before a stop, have no median here. The ones that
    // exist are freed below whether or not they were used.
    if (!replacement[c]) continue;
    if (!stopped)
      for (int32_t x = 0; x < width; ++x) {
        if (!replace[size_t(c) * width + x]) continue;
        for (int32_t y = 0; y < height; ++y)
          op[c][Velmora_VIB_Index(o, x, y)] = replacement[c][Velmora_VIB_Index(o, x, y)];
      }
    Velmora_VIB_PlaneFree(replacement[c]);
  }
  Velmora_VIB_Free(d);
}

// The same test for rows: a quarter turn makes rows into columns, the column corrector runs on the
// turned copies, and the opposite turn brings the result back over O. W is only read.
void OldHorizontalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w) {
  Velmora_VIB* ro = Velmora_VIB_Rotate90(o);
  Velmora_VIB* rw = Velmora_VIB_Rotate90(w);
  OldVerticalLimitContrast(ro, rw);
  Velmora_VIB* back = Velmora_VIB_Rotate270(ro);
  Velmora_VIB_Paste(o, back, 0, 0);
  Velmora_VIB_Free(back);
  Velmora_VIB_Free(ro);
  Velmora_VIB_Free(rw);
}

namespace {

// Without a callback nothing ever stops.
bool OldStop(Velmora_WipeCancelFn cancelled, void* context) { return cancelled && cancelled(context); }

// The alpha plane (attached when missing) becomes the maximum where the
// mask's red plane is nonzero (everywhere without a mask), 0 elsewhere.
void OldTagInPlace(Velmora_VIB* image, const Velmora_VIB* mask);

// The slot owns its image: the previous one is freed and the new one taken over, null simply
// emptying the slot. The image passed must not be the one already in the slot, as that one is
// freed first.
void OldReplace(Velmora_VIB** slot, Velmora_VIB* image) {
  if (*slot) Velmora_VIB_Free(*slot);
  *slot = image;
}

// Mean-of-median-half over a by b, or a copy when the radius is below 1.
Velmora_VIB* OldPreFilter(const Velmora_VIB* image, double radius, int32_t a, int32_t b,
                          Velmora_VIB_ProgressFn progress, void* context) {
  // Even without filtering the caller gets an image of its own, which it may tag and free without
  // touching the input.
  if (radius < 1) return Velmora_VIB_Clone(image);
  return Velmora_VIB_MeanOfMedianHalfCustomXYWindow(image, a, b, progress, context);
}

// Each side is held to at least one sample, so a map size of 0 still gives a valid target.
Velmora_VIB* OldReduce(const Velmora_VIB* image, int32_t w, int32_t h) {
  return Velmora_VIB_Scale_Minimum(image, std::max(w, 1), std::max(h, 1), 0, 0, 0);
}

// The estimator overwrites its image, so it runs on a clone and the input stays usable. A half
// window of 0 on one axis keeps the estimate to the other axis.
Velmora_VIB* OldEstimate(const Velmora_VIB* image, int32_t xHalf, int32_t yHalf, const Velmora_WipeParams& p,
                         Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* e = Velmora_VIB_Clone(image);
  OrbWipe_GenerateLightPollutionMap_Mode_LightPollutionWithVignetting(e, xHalf, yHalf, p.fallOff, 0, 0, 0.0f, 0.0f,
                                                                      progress, context);
  return e;
}

// Velmora_Wipe_Heal taking the image over: the image itself when nothing is
// excluded.
Velmora_VIB* OldHealTaking(Velmora_VIB* image) {
  // Ownership passes in and out: the result is either the argument or a new image with the
  // argument freed, so callers must drop their old pointer. The scan ends at the first excluded
  // sample.
  if (!image->alpha) return image;
  const int32_t w = image->width, h = image->height;
  bool hole = false;
  for (int32_t y = 0; y < h && !hole; ++y)
    for (int32_t x = 0; x < w && !hole; ++x) hole = image->alpha[Velmora_VIB_Index(image, x, y)] == 0;
  if (!hole) return image;
  Velmora_VIB* healed = Velmora_Wipe_Heal(image);
  Velmora_VIB_Free(image);
  return healed;
}

// The banding profile P of a mode, from the working image.
Velmora_VIB* OldBandingProfile(const Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                               Velmora_VIB_ProgressFn progress, void* context) {
  // The window is 2 * radius + 1 cut to a whole number: radius 2 gives 5, radius 1.5 gives 4.
  // Modes 1, 3 and 5 work on columns, 2, 4 and 6 on rows, and 7 and up on both.
  const int32_t m = p.bandingMode, w = work->width, h = work->height, n = int32_t(2 * p.radius + 1);
  const bool columns = m == 1 || m == 3 || m == 5;
  Velmora_VIB* f;
  if (m >= 7) {
    Velmora_VIB* a = OldPreFilter(work, p.radius, n, 0, progress, context);
    f = OldPreFilter(a, p.radius, 0, n, progress, context);
    Velmora_VIB_Free(a);
  } else {
    // The filter runs only along the bands, down the columns or across the rows, so that
    // neighbouring bands are not blended before they are measured.
    f = OldPreFilter(work, p.radius, columns ? 0 : n, columns ? n : 0, progress, context);
  }
  // Tagging follows the filter, so smoothing cannot soften the exact 0 or maximum that marks a
  // sample as excluded or admitted.
  OldTagInPlace(f, mask);
  Velmora_VIB* tagged = f;
  // Modes 7 and up stay at full size, where s and tagged are one image; the check below keeps it
  // from being freed while still in use.
  Velmora_VIB* s = m >= 7 ? tagged : OldReduce(tagged, columns ? w : p.mapSize, columns ? p.mapSize : h);
  if (s != tagged) Velmora_VIB_Free(tagged);
  Velmora_VIB* healed = OldHealTaking(s);
  Velmora_VIB* out = nullptr;
  if (m <= 4) {
    // Collapses the long axis fully. For columns of a 45x37 image with map size 24 the steps are
    // 45x37, 45x24, 45x1, leaving one value per column.
    out = OldReduce(healed, columns ? w : 1, columns ? 1 : h);
  } else if (m <= 6) {
    Velmora_VIB* r = OldReduce(healed, columns ? w : p.mapSize, columns ? p.mapSize : h);
    out = OldEstimate(r, columns ? 0 : p.window, columns ? p.window : 0, p, progress, context);
    Velmora_VIB_Free(r);
  } else {
    // The two estimates are independent: the second works on the healed
    // image itself.
    Velmora_VIB* other = OldEstimate(healed, p.window, 0, p, progress, context);
    out = healed;
    // Ownership has moved to out, so the common free at the end must not see this image.
    healed = nullptr;
    OrbWipe_GenerateLightPollutionMap_Mode_LightPollutionWithVignetting(out, 0, p.window, p.fallOff, 0, 0, 0.0f, 0.0f,
                                                                        progress, context);
    // Mode 7 keeps the lighter of the two estimates at each sample, mode 8 the darker.
    if (m == 7) Velmora_VIB_PasteLighten(out, other, 0, 0);
    else Velmora_VIB_PasteDarken(out, other, 0, 0);
    Velmora_VIB_Free(other);
  }
  Velmora_VIB_Free(healed);
  return out;
}

// Builds the banding model, stores it and takes it off the working image, so that the later stages
// see a picture already free of this model.
void OldBandingStage(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                     Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled, Velmora_VIB_ProgressFn progress,
                     void* context) {
  const int32_t m = p.bandingMode, w = work->width, h = work->height;
  Velmora_VIB* profile = OldBandingProfile(work, mask, p, progress, context);
  // A stop here leaves the stored banding model as it was, and nothing has been subtracted from
  // the working image.
  if (OldStop(cancelled, context)) {
    Velmora_VIB_Free(profile);
    Velmora_VIB_NormalizeChannels(work);
    return;
  }
  // Back to the working size, which the correctors demand before they will compare the two images.
  Velmora_VIB* o = Velmora_VIB_Scale_Bilinear(profile, w, h);
  Velmora_VIB_Free(profile);
  switch (m) {
    case 1:
      Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorColumn(o, work, true);
      break;
    case 2:
      Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(o, work, true);
      break;
    case 3:
    case 5:
      OldVerticalLimitContrast(o, work);
      break;
    case 4:
    case 6:
      OldHorizontalLimitContrast(o, work);
      break;
    default:
      // Rows go first and the column pass judges their result; swapping the two could change the
      // model.
      OldHorizontalLimitContrast(o, work);
      OldVerticalLimitContrast(o, work);
  }
  // Shift every plane so that its largest sample is 0.
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(o, planes);
  for (Sample* plane : planes) {
    if (!plane) continue;
    // After the shift no sample is above 0, so subtracting the model can only brighten: 30, 50, 45
    // become -20, 0, -5, and a pixel of 130 over the -20 rises to 150.
    Sample top = -o->maxValue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) top = std::max(top, plane[Velmora_VIB_Index(o, x, y)]);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) plane[Velmora_VIB_Index(o, x, y)] -= top;
  }
  // Whole-number arithmetic, multiplying before dividing: width 45 and edge band 50 give 22 * 50 /
  // 100 = 11. Row modes then drop the horizontal extent and column modes the vertical one.
  int32_t ex = (w / 2) * p.edgeBand / 100, ey = (h / 2) * p.edgeBand / 100;
  if (m == 2 || m == 4 || m == 6) ex = 0;
  if (m == 1 || m == 3 || m == 5) ey = 0;
  Sample** fields[5] = {&o->red, &o->green, &o->blue, &o->alpha, &o->lum};
  for (Sample** field : fields) {
    if (!*field) continue;
    // The filter returns a new plane, so the old one is freed only after it has been read, and the
    // field is then pointed at the new one.
    Sample* filtered = Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(o, *field, ex, ey, w / 16, progress, context);
    Velmora_VIB_PlaneFree(*field);
    *field = filtered;
  }
  // The models own o from here on, but it stays valid for the subtraction below, since only the
  // previous banding image is freed.
  OldReplace(&models->banding, o);
  Velmora_VIB_PasteSubtract(work, o, 0, 0);
  Velmora_VIB_NormalizeChannels(work);
}

}  // namespace

namespace {
void OldTagInPlace(Velmora_VIB* t, const Velmora_VIB* mask) {
  if (!t->alpha) Velmora_VIB_AttachAlphaChannel(t);
  // A mask without a red plane or of another size counts as no mask, and every pixel is then
  // admitted.
  const bool useMask = mask && mask->red && mask->width == t->width && mask->height == t->height;
  for (int32_t y = 0; y < t->height; ++y)
    for (int32_t x = 0; x < t->width; ++x)
      t->alpha[Velmora_VIB_Index(t, x, y)] =
          (!useMask || mask->red[Velmora_VIB_Index(mask, x, y)] != 0) ? t->maxValue : 0;
}
}  // namespace

namespace {
// Runs banding, vignetting and gradient in that order, each reading the working image as the one
// before left it. With owned set, the working image is freed on every path; otherwise the caller
// keeps it, corrected. False means a stop, with the gradient slot untouched.
bool OldBuildModels(Velmora_VIB* work, bool owned, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                    Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled, Velmora_VIB_ProgressFn progress,
                    void* context) {
  const int32_t w = work->width, h = work->height, n = int32_t(2 * p.radius + 1);
  if (p.bandingMode > 0 && !OldStop(cancelled, context))
    OldBandingStage(work, mask, p, models, cancelled, progress, context);
  else OldReplace(&models->banding, nullptr);

  if (p.vignettingMode > 0 && !OldStop(cancelled, context)) {
    OldReplace(&models->vignetting, nullptr);
    // Filtered at any radius, unlike the other stages; below 0.5 the window is 1.
    Velmora_VIB* f = Velmora_VIB_MeanOfMedianHalfCustomXYWindow(work, n, n, progress, context);
    Velmora_VIB* v = Velmora_VIB_VignettingModel(f, p.vignettingMode == 2 ? 1 : 0, progress, context);
    Velmora_VIB_Free(f);
    models->vignetting = v;
    Velmora_VIB_PasteDivide(work, v, 0, 0);
    Velmora_VIB_NormalizeChannels(work);
  }

  if (OldStop(cancelled, context)) {
    if (owned) Velmora_VIB_Free(work);
    return false;
  }
  // An owned image that needs no filtering is tagged directly. Otherwise the tagging goes to a
  // separate image, so the caller's working image does not pick up the mask in its alpha plane.
  Velmora_VIB* tagged = owned && p.radius < 1 ? work : OldPreFilter(work, p.radius, n, n, progress, context);
  if (owned && tagged != work) Velmora_VIB_Free(work);
  OldTagInPlace(tagged, mask);
  int32_t mw, mh;
  Velmora_Wipe_MapSize(w, h, p.mapSize, &mw, &mh);
  Velmora_VIB* s = OldReduce(tagged, mw, mh);
  Velmora_VIB_Free(tagged);
  Velmora_VIB* healed = Velmora_Wipe_Heal(s);
  Velmora_VIB_Free(s);
  // Both axes are estimated together here, and only this call passes on the edge shrink and growth
  // settings; the banding estimates use 0 for both.
  OrbWipe_GenerateLightPollutionMap_Mode_LightPollutionWithVignetting(healed, p.window, p.window, p.fallOff, 0, 0,
                                                                      p.edgeShrink, p.edgeGrowth, progress, context);
  if (OldStop(cancelled, context)) {
    Velmora_VIB_Free(healed);
    return false;
  }
  OldReplace(&models->gradient, Velmora_VIB_Scale_Bilinear(healed, w, h));
  Velmora_VIB_Free(healed);
  return true;
}
}  // namespace

// Keeps the working image with the caller and passes no cancel callback, so the run always reaches
// the gradient and the result need not be checked. The slots in models must be null or hold images
// that may be freed.
void OldBuildModels(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                    Velmora_WipeModels* models) {
  OldBuildModels(work, false, mask, p, models, nullptr, nullptr, nullptr);
}

}  // namespace wipe_oracle
