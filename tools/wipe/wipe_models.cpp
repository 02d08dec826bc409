// Models and composite of the gradient removal job.
#include "tools/wipe/wipe_models.h"

#include <algorithm>
#include <array>
#include <vector>

#include "image/background/background_extract.h"
#include "image/background/edge_filter.h"
#include "image/background/vignetting.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/geometry/sample.h"
#include "image/geometry/scale.h"
#include "image/rank/rank_mean.h"
#include "image/repair/heal.h"
#include "image/tone/levels.h"
#include "tools/wipe/wipe_banding.h"

namespace {

typedef Velmora_VIB_Sample Sample;

bool Stop(Velmora_WipeCancelFn cancelled, void* context) { return cancelled && cancelled(context); }

// The alpha plane (attached when missing) becomes the maximum where the
// mask's red plane is nonzero (everywhere without a mask), 0 elsewhere.
void TagInPlace(Velmora_VIB* image, const Velmora_VIB* mask);

void Replace(Velmora_VIB** slot, Velmora_VIB* image) {
  if (*slot) Velmora_VIB_Free(*slot);
  *slot = image;
}

// Mean-of-median-half over a by b, or a copy when the radius is below 1.
Velmora_VIB* PreFilter(const Velmora_VIB* image, double radius, int32_t a, int32_t b, Velmora_VIB_ProgressFn progress,
                       void* context) {
  if (radius < 1) return Velmora_VIB_Clone(image);
  return Velmora_VIB_MeanOfMedianHalfCustomXYWindow(image, a, b, progress, context);
}

Velmora_VIB* Reduce(const Velmora_VIB* image, int32_t w, int32_t h) {
  return Velmora_VIB_Scale_Minimum(image, std::max(w, 1), std::max(h, 1), 0, 0, 0);
}

Velmora_VIB* Estimate(const Velmora_VIB* image, int32_t xHalf, int32_t yHalf, const Velmora_WipeParams& p,
                      Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB_Held e(Velmora_VIB_Clone(image));
  OrbWipe_GenerateLightPollutionMap_Mode_LightPollutionWithVignetting(e.get(), xHalf, yHalf, p.fallOff, 0, 0, 0.0f,
                                                                      0.0f, progress, context);
  return e.Take();
}

// Velmora_Wipe_Heal taking the image over: the image itself when nothing is
// excluded.
Velmora_VIB* HealTaking(Velmora_VIB* image) {
  if (!image->alpha) return image;
  const int32_t w = image->width, h = image->height;
  bool hole = false;
  for (int32_t y = 0; y < h && !hole; ++y)
    for (int32_t x = 0; x < w && !hole; ++x) hole = image->alpha[Velmora_VIB_Index(image, x, y)] == 0;
  if (!hole) return image;
  const Velmora_VIB_Held taken(image);
  return Velmora_Wipe_Heal(image);
}

// The slots of an image's planes, in the order they are enumerated.
std::array<Sample**, 5> Fields(Velmora_VIB* image) {
  return {&image->red, &image->green, &image->blue, &image->alpha, &image->lum};
}

// The whole-image pre-filter of modes 7 and 8: the a x 1 and then the 1 x a
// mean of median half, one plane after the other (a plane's first pass is
// freed once its second is made), or a copy when the radius is below 1.
Velmora_VIB* PreFilterBoth(const Velmora_VIB* image, double radius, int32_t a, Velmora_VIB_ProgressFn progress,
                           void* context) {
  if (radius < 1) return Velmora_VIB_Clone(image);
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* f = held.get();
  if (!f) Velmora_VIB_OutOfMemory();
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  const std::array<Sample**, 5> fields = Fields(f);
  for (int c = 0; c < 5; ++c) {
    if (!planes[c]) continue;
    Velmora_VIB_HeldPlane across(
        Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(image, planes[c], a, 0, progress, context));
    *fields[c] = Velmora_VIB_MeanOfMedianHalfCustomXYWindowChannel(image, across.get(), 0, a, progress, context);
    across.Reset();
  }
  return held.Take();
}

// Velmora_VIB_Scale_Bilinear taking the image over: each plane of the result
// is made a band of rows per worker, and the source's plane freed then.
Velmora_VIB* ScaleTaking(Velmora_VIB* image, int32_t w, int32_t h) {
  // Both held, so that a give-up on the way frees them.
  Velmora_VIB_Held taken(image);
  Velmora_VIB_Held held(Velmora_VIB_NewNoAllocate(w, h));
  Velmora_VIB* out = held.get();
  out->bitsPerChannel = image->bitsPerChannel;
  out->maxValue = image->maxValue;
  const bool empty = image->width <= 0 || image->height <= 0;
  const double stepX = double(image->width) * (1.0 / double(w));
  std::vector<Velmora_VIB_BilinearAxis> columns(size_t(std::max(w, 1)));
  for (int32_t j = 0; j < w; ++j) columns[size_t(j)] = Velmora_VIB_BilinearAxisAt(image->width, double(j) * stepX);
  const std::array<Sample**, 5> from = Fields(image), to = Fields(out);
  for (int c = 0; c < 5; ++c) {
    // The colour planes are always there; alpha and luminance where the source has them.
    if (c >= 3 && !*from[c]) continue;
    Sample* plane = *to[c] = Velmora_VIB_PlaneNew(out);
    if (c >= 3) std::fill_n(plane, Velmora_VIB_PlaneSamples(out), out->maxValue);
    else if (empty) std::fill_n(plane, Velmora_VIB_PlaneSamples(out), Sample(0));
    const Sample* src = *from[c];
    if (!src) continue;
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      for (int32_t i = first; i < end; ++i) {
        const Velmora_VIB_BilinearAxis row =
            Velmora_VIB_BilinearAxisAt(image->height, double(i) * (double(image->height) / double(h)));
        if (!row.inside) continue;
        Sample* dst = plane + Velmora_VIB_Index(out, 0, i);
        for (int32_t j = 0; j < w; ++j)
          if (columns[size_t(j)].inside) dst[j] = Velmora_VIB_BilinearMix(image, src, columns[size_t(j)], row);
      }
    });
    Velmora_VIB_PlaneFree(*from[c]);
    *from[c] = nullptr;
  }
  return held.Take();
}

// Modes 7 and 8: the background estimates along the rows and along the
// columns, in place, one plane after the other, of which the brighter (7) or
// the darker (8) is kept. False when a stop was asked (the image is then
// partly estimated).
bool EstimateBothWays(Velmora_VIB* image, const Velmora_WipeParams& p, Velmora_VIB_ProgressFn progress, void* context) {
  const bool lighten = p.bandingMode == 7;
  const size_t samples = Velmora_VIB_PlaneSamples(image);
  for (Sample** field : Fields(image)) {
    Sample* plane = *field;
    if (!plane) continue;
    Sample* other = Velmora_VIB_PlaneClone(image, plane);
    const bool stopped = Velmora_VIB_ReportProgress(progress, context, 0, image->height);
    if (!stopped)
      Velmora_VIB_BackgroundExtractChannel(image, other, p.window, 0, p.fallOff, 0, 0.0f, 0.0f, 0, progress, context);
    if (stopped || Velmora_VIB_ReportProgress(progress, context, 0, image->height)) {
      Velmora_VIB_PlaneFree(other);
      return false;
    }
    Velmora_VIB_BackgroundExtractChannel(image, plane, 0, p.window, p.fallOff, 0, 0.0f, 0.0f, 0, progress, context);
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      const size_t from = size_t(first) * size_t(uint32_t(image->stride));
      const size_t to = std::min(samples, size_t(end) * size_t(uint32_t(image->stride)));
      for (size_t i = from; i < to; ++i)
        plane[i] = lighten ? std::max(plane[i], other[i]) : std::min(plane[i], other[i]);
    });
    Velmora_VIB_PlaneFree(other);
  }
  return true;
}

// The banding profile P of a mode, from the working image. Its alpha plane
// (the mask's tag) is dropped once the healing has read it when the working
// image has none: nothing else of the banding model reads it.
Velmora_VIB* BandingProfile(const Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                            Velmora_VIB_ProgressFn progress, void* context) {
  const int32_t m = p.bandingMode, w = work->width, h = work->height, n = int32_t(2 * p.radius + 1);
  const bool columns = m == 1 || m == 3 || m == 5;
  Velmora_VIB* f = m >= 7 ? PreFilterBoth(work, p.radius, n, progress, context)
                          : PreFilter(work, p.radius, columns ? 0 : n, columns ? n : 0, progress, context);
  TagInPlace(f, mask);
  Velmora_VIB* tagged = f;
  Velmora_VIB* s = m >= 7 ? tagged : Reduce(tagged, columns ? w : p.mapSize, columns ? p.mapSize : h);
  if (s != tagged) Velmora_VIB_Free(tagged);
  Velmora_VIB* healed = HealTaking(s);
  if (!work->alpha) Velmora_VIB_DetachAndDestroyAlphaChannel(healed);
  Velmora_VIB* out = nullptr;
  if (m <= 4) {
    out = Reduce(healed, columns ? w : 1, columns ? 1 : h);
  } else if (m <= 6) {
    Velmora_VIB* r = Reduce(healed, columns ? w : p.mapSize, columns ? p.mapSize : h);
    out = Estimate(r, columns ? 0 : p.window, columns ? p.window : 0, p, progress, context);
    Velmora_VIB_Free(r);
  } else {
    // The two estimates are independent: the second works on the healed
    // image itself.
    EstimateBothWays(healed, p, progress, context);
    out = healed;
    healed = nullptr;
  }
  Velmora_VIB_Free(healed);
  return out;
}

void BandingStage(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p, Velmora_WipeModels* models,
                  Velmora_WipeCancelFn cancelled, Velmora_VIB_ProgressFn progress, void* context) {
  const int32_t m = p.bandingMode, w = work->width, h = work->height;
  Velmora_VIB* profile = BandingProfile(work, mask, p, progress, context);
  if (Stop(cancelled, context)) {
    Velmora_VIB_Free(profile);
    Velmora_VIB_NormalizeChannels(work);
    return;
  }
  Velmora_VIB* o = ScaleTaking(profile, w, h);
  switch (m) {
    case 1:
      Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorColumn(o, work, true);
      break;
    case 2:
      Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(o, work, true);
      break;
    case 3:
    case 5:
      Application_OrbWipe_Banding_BiasCorrect_VerticalLimitContrast(o, work, progress, context);
      break;
    case 4:
    case 6:
      Application_OrbWipe_Banding_BiasCorrect_HorizontalLimitContrast(o, work, progress, context);
      break;
    default:
      Application_OrbWipe_Banding_BiasCorrect_HorizontalLimitContrast(o, work, progress, context);
      Application_OrbWipe_Banding_BiasCorrect_VerticalLimitContrast(o, work, progress, context);
  }
  // Shift every plane so that its largest sample is 0.
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(o, planes);
  for (Sample* plane : planes) {
    if (!plane || w <= 0 || h <= 0) continue;
    Sample low = 0, high = 0;
    const Sample* one[1] = {plane};
    Velmora_VIB_PlanesRange(o, one, 1, &low, &high);
    const Sample top = std::max(-o->maxValue, high);
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < w; ++x) plane[Velmora_VIB_Index(o, x, y)] -= top;
    });
  }
  int32_t ex = (w / 2) * p.edgeBand / 100, ey = (h / 2) * p.edgeBand / 100;
  if (m == 2 || m == 4 || m == 6) ex = 0;
  if (m == 1 || m == 3 || m == 5) ey = 0;
  Sample** fields[5] = {&o->red, &o->green, &o->blue, &o->alpha, &o->lum};
  for (Sample** field : fields) {
    if (!*field) continue;
    Sample* filtered = Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(o, *field, ex, ey, w / 16, progress, context);
    Velmora_VIB_PlaneFree(*field);
    *field = filtered;
  }
  Replace(&models->banding, o);
  Velmora_VIB_PasteSubtract(work, o, 0, 0);
  Velmora_VIB_NormalizeChannels(work);
}

}  // namespace

void Velmora_Wipe_FreeModels(Velmora_WipeModels* models) {
  Replace(&models->banding, nullptr);
  Replace(&models->vignetting, nullptr);
  Replace(&models->gradient, nullptr);
}

void Velmora_Wipe_MapSize(int32_t w, int32_t h, int32_t mapSize, int32_t* mapW, int32_t* mapH) {
  const float s = std::max(float(h) / float(mapSize), float(w) / float(mapSize));
  *mapW = std::max(int32_t(float(w) / s), 1);
  *mapH = std::max(int32_t(float(h) / s), 1);
}

void OrbWipe_GenerateLightPollutionMap_Mode_LightPollutionWithVignetting(Velmora_VIB* image, int32_t xHalf,
                                                                         int32_t yHalf, int32_t fallOff, int32_t,
                                                                         int32_t, float edgeShrink, float edgeGrowth,
                                                                         Velmora_VIB_ProgressFn progress,
                                                                         void* context) {
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(image, planes);
  for (Sample* plane : planes) {
    if (!plane) continue;
    if (Velmora_VIB_ReportProgress(progress, context, 0, image->height)) return;
    Velmora_VIB_BackgroundExtractChannel(image, plane, xHalf, yHalf, fallOff, 0, edgeShrink, edgeGrowth, 0, progress,
                                         context);
  }
}

Velmora_VIB* Velmora_Wipe_MaskTagged(const Velmora_VIB* image, const Velmora_VIB* mask) {
  Velmora_VIB* t = Velmora_VIB_Clone(image);
  TagInPlace(t, mask);
  return t;
}

namespace {
void TagInPlace(Velmora_VIB* t, const Velmora_VIB* mask) {
  if (!t->alpha) Velmora_VIB_AttachAlphaChannel(t);
  const bool useMask = mask && mask->red && mask->width == t->width && mask->height == t->height;
  Velmora_VIB_Workers_ForBands(t->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < t->width; ++x)
        t->alpha[Velmora_VIB_Index(t, x, y)] =
            (!useMask || mask->red[Velmora_VIB_Index(mask, x, y)] != 0) ? t->maxValue : 0;
  });
}
}  // namespace

Velmora_VIB* Velmora_Wipe_Heal(const Velmora_VIB* image) {
  if (!image->alpha) return Velmora_VIB_Clone(image);
  std::vector<uint8_t> map(size_t(image->width) * size_t(image->height));
  bool hole = false;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const bool known = image->alpha[Velmora_VIB_Index(image, x, y)] != 0;
      map[size_t(y) * image->width + x] = known ? 255 : 0;
      hole |= !known;
    }
  if (!hole) return Velmora_VIB_Clone(image);
  return Velmora_VIB_HealGradient(image, nullptr, nullptr, map.data());
}

namespace {
// The image the vignetting fit is given: the n x n mean of median half of
// the working image. The fit reads it only where its copy reduced to 128
// pixels of width samples it (two rows per reduced row), and the model it
// renders covers every pixel: only those rows are filtered (and a row on
// either side of each); the planes' other rows are never read for the model.
Velmora_VIB* VignettingInput(const Velmora_VIB* work, int32_t n, Velmora_VIB_ProgressFn progress, void* context) {
  const int32_t w = work->width, h = work->height;
  if (w < 1 || h < 1) return Velmora_VIB_MeanOfMedianHalfCustomXYWindow(work, n, n, progress, context);
  // The reduced size as the fit makes it.
  const float e = float(w) * 0.0078125f;
  const int32_t rh = std::max(1, int32_t(float(h) / e));
  std::vector<uint8_t> wanted(size_t(h), 0);
  for (int32_t i = 0; i < rh; ++i) {
    const Velmora_VIB_BilinearAxis row = Velmora_VIB_BilinearAxisAt(h, double(i) * (double(h) / double(rh)));
    if (!row.inside) continue;
    for (int32_t r = row.near - 1; r <= row.far + 1; ++r)
      if (r >= 0 && r < h) wanted[size_t(r)] = 1;
  }
  std::vector<int32_t> rows;
  for (int32_t y = 0; y < h; ++y)
    if (wanted[size_t(y)]) rows.push_back(y);
  Velmora_VIB* f = Velmora_VIB_CloneHeaderOnly(work);
  if (!f) Velmora_VIB_OutOfMemory();
  Sample* planes[5];
  Velmora_VIB_EnumerateChannels(work, planes);
  const std::array<Sample**, 5> fields = Fields(f);
  for (int c = 0; c < 5; ++c) {
    if (!planes[c]) continue;
    Sample* plane = *fields[c] = Velmora_VIB_PlaneNew(f);
    const Sample* src = planes[c];
    Velmora_VIB_Workers_ForBands(int32_t(rows.size()), [&](int32_t first, int32_t end) {
      for (int32_t k = first; k < end; ++k)
        Velmora_VIB_MeanOfMedianHalfCustomXYWindowAlt(src, plane, w, h, work->stride, n, n, progress, context,
                                                      rows[size_t(k)], rows[size_t(k)] + 1);
    });
  }
  return f;
}

// How the working image is given to the model building: kept as the caller's,
// taken over (freed as soon as the gradient stage has its filtered copy, or
// is that copy itself when no filter runs), or corrected (the banding and
// vignetting models are freed once taken out of it, and it is left as the
// source with them taken out).
enum class Work { kKept, kOwned, kCorrected };

bool BuildModels(Velmora_VIB* work, Work use, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                 Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled, Velmora_VIB_ProgressFn progress,
                 void* context) {
  const bool owned = use == Work::kOwned, corrected = use == Work::kCorrected;
  // A working image handed over is held, so that a stop or a give-up frees it.
  Velmora_VIB_Held ownedWork(owned ? work : nullptr);
  const int32_t w = work->width, h = work->height, n = int32_t(2 * p.radius + 1);
  if (p.bandingMode > 0 && !Stop(cancelled, context)) BandingStage(work, mask, p, models, cancelled, progress, context);
  else Replace(&models->banding, nullptr);
  if (corrected) Replace(&models->banding, nullptr);

  if (p.vignettingMode > 0 && !Stop(cancelled, context)) {
    Replace(&models->vignetting, nullptr);
    // The fit's input takes the rendered model in place.
    Velmora_VIB_Held model(VignettingInput(work, n, progress, context));
    Velmora_VIB_VignettingModelInPlace(model.get(), p.vignettingMode == 2 ? 1 : 0, progress, context);
    Velmora_VIB* v = models->vignetting = model.Take();
    Velmora_VIB_PasteDivide(work, v, 0, 0);
    Velmora_VIB_NormalizeChannels(work);
    if (corrected) Replace(&models->vignetting, nullptr);
  }

  if (Stop(cancelled, context)) return false;
  const bool tagWork = (owned || corrected) && p.radius < 1;
  Velmora_VIB* tagged = tagWork ? work : PreFilter(work, p.radius, n, n, progress, context);
  if (owned && tagged != work) ownedWork.Reset();
  ownedWork.Take();  // a tagged working image goes with the tag below
  // Held unless it is the corrected working image, which stays the caller's.
  Velmora_VIB_Held heldTagged(corrected && tagged == work ? nullptr : tagged);
  TagInPlace(tagged, mask);
  int32_t mw, mh;
  Velmora_Wipe_MapSize(w, h, p.mapSize, &mw, &mh);
  // The reduced copy is held, so that a give-up in the heal frees it.
  Velmora_VIB_Held s(Reduce(tagged, mw, mh));
  // A corrected working image had no alpha plane: the tag goes again.
  if (corrected && tagged == work) Velmora_VIB_DetachAndDestroyAlphaChannel(work);
  else heldTagged.Reset();
  // Held: a job that gives up in the map's passes frees it too.
  Velmora_VIB_Held healed(Velmora_Wipe_Heal(s.get()));
  s.Reset();
  OrbWipe_GenerateLightPollutionMap_Mode_LightPollutionWithVignetting(healed.get(), p.window, p.window, p.fallOff, 0, 0,
                                                                      p.edgeShrink, p.edgeGrowth, progress, context);
  if (Stop(cancelled, context)) return false;
  // The composite takes the colour and luminance planes out: the tag does
  // not go into the full-size model.
  Velmora_VIB_DetachAndDestroyAlphaChannel(healed.get());
  Replace(&models->gradient, ScaleTaking(healed.Take(), w, h));
  return true;
}
}  // namespace

bool Velmora_Wipe_BuildModels(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                              Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled,
                              Velmora_VIB_ProgressFn progress, void* context) {
  return BuildModels(work, Work::kKept, mask, p, models, cancelled, progress, context);
}

bool Velmora_Wipe_BuildModelsFreeing(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                                     Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled,
                                     Velmora_VIB_ProgressFn progress, void* context) {
  return BuildModels(work, Work::kOwned, mask, p, models, cancelled, progress, context);
}

bool Velmora_Wipe_CorrectsAsTheComposite(const Velmora_VIB* work, const Velmora_WipeParams& p) {
  return !work->alpha && (!work->lum || p.compose);
}

bool Velmora_Wipe_BuildModelsCorrecting(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& p,
                                        Velmora_WipeModels* models, Velmora_WipeCancelFn cancelled,
                                        Velmora_VIB_ProgressFn progress, void* context) {
  if (!Velmora_Wipe_CorrectsAsTheComposite(work, p)) return false;
  return BuildModels(work, Work::kCorrected, mask, p, models, cancelled, progress, context);
}

Velmora_VIB* Velmora_Wipe_Composite(const Velmora_VIB* source, const Velmora_WipeModels& models,
                                    const Velmora_WipeParams& p) {
  const Velmora_VIB* g = models.gradient;
  if (!g || g->width != source->width || g->height != source->height) return nullptr;
  Velmora_VIB* k = Velmora_VIB_Clone(source);
  Velmora_Wipe_CompositeInPlace(k, models, p);
  return k;
}

bool Velmora_Wipe_CompositeInPlace(Velmora_VIB* k, const Velmora_WipeModels& models, const Velmora_WipeParams& p) {
  const Velmora_VIB* g = models.gradient;
  if (!g || g->width != k->width || g->height != k->height) return false;
  const int32_t w = k->width, h = k->height;
  const Sample M = k->maxValue;
  const bool lum = p.compose && k->lum;
  if (const Velmora_VIB* b = models.banding) {
    Sample* kp[4] = {k->red, k->green, k->blue, lum ? k->lum : nullptr};
    const Sample* bp[4] = {b->red, b->green, b->blue, b->lum};
    for (int c = 0; c < 4; ++c) {
      if (!kp[c] || !bp[c]) continue;
      Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < w; ++x) kp[c][Velmora_VIB_Index(k, x, y)] -= bp[c][Velmora_VIB_Index(b, x, y)];
      });
    }
    Velmora_VIB_NormalizeChannels(k);
  }
  if (models.vignetting && p.vignettingMode != 0) {
    Velmora_VIB_PasteDivide(k, models.vignetting, 0, 0);
    Velmora_VIB_NormalizeChannels(k);
  }
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t i = Velmora_VIB_Index(k, x, y), j = Velmora_VIB_Index(g, x, y);
        const Sample top = std::max(g->red[j], std::max(g->green[j], g->blue[j]));
        if (top >= M) {
          // The model reaches the maximum: nothing is left of the pixel.
          k->red[i] = k->green[i] = k->blue[i] = 0;
        } else {
          const double f = double(M) / double(M - top);
          k->red[i] = Velmora_VIB_Trunc(double(k->red[i] - g->red[j]) * f);
          k->green[i] = Velmora_VIB_Trunc(double(k->green[i] - g->green[j]) * f);
          k->blue[i] = Velmora_VIB_Trunc(double(k->blue[i] - g->blue[j]) * f);
        }
        if (lum && g->lum) k->lum[i] -= g->lum[j];
      }
  });
  Velmora_VIB_Cap(k, M);
  return true;
}
