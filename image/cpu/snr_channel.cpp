// CPU bodies of the two SNR equalisations that the OpenCL builds run on the
// GPU: contrast maps on the calling thread, then the row-band workers.
#include <cstdlib>

#include "image/analysis/contrast_map.h"
#include "image/filters/snr.h"

namespace {

// Equalises the SNR of a plane against a reference: a visual contrast map is made of each, and
// both go to a shared run routine together with the thread function that does the work. The entry
// points differ in who owns the maps, which rows are covered and whether a per-pixel gain map goes
// along. The plain whole-plane call is also the fallback when a row range or a ready-made
// reference map cannot be used.
typedef Velmora_VIB_Sample Sample;

Sample* Visual(const Velmora_VIB* image, const Sample* plane) {
  return Velmora_VIB_GenerateVisualContrastMapChannel(image->width, image->height, image->stride, image->maxValue,
                                                      plane);
}

// Widening before the multiplication keeps large sizes from overflowing. A 1 x 1 image counts as
// tiny, a 2 x 1 image does not.
bool Tiny(const Velmora_VIB* image) { return int64_t(image->width) * int64_t(image->height) < 2; }

}  // namespace

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                   const Velmora_VIB_Sample* reference, Velmora_VIB_ProgressFn progress,
                                                   void* context, float strength, double cap) {
  if (Tiny(image)) return Velmora_VIB_PlaneClone(image, plane);
  // The first map is held while the second is built, so it is released if that step gives up. Take
  // then passes both on, and neither holder owns its map afterwards.
  Velmora_VIB_HeldPlane map1(Visual(image, plane)), map2(Visual(image, reference));
  return Velmora_VIB_EqualizeSNRRun(image, plane, map1.Take(), map2.Take(), progress, context, strength, cap,
                                    Velmora_VIB_EqualizeSNRChannelThreadV2, nullptr, 0, nullptr);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelRows(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB_Sample* reference, int32_t firstRow,
                                                       int32_t endRow, Velmora_VIB_ProgressFn progress, void* context,
                                                       float strength, double cap) {
  // An empty or out-of-range band means the whole plane, not an error: with height 100, rows
  // 40..40 or 90..101 select everything, while 0..100 is a valid band. A tiny image takes the same
  // route and ends as a clone.
  if (Tiny(image) || firstRow < 0 || endRow > image->height || firstRow >= endRow)
    return Velmora_VIB_EqualizeSNRChannel(image, plane, reference, progress, context, strength, cap);
  // Lent to the run through get(), so this map is still owned here and freed on return.
  const Velmora_VIB_HeldPlane map2(Visual(image, reference));
  return Velmora_VIB_EqualizeSNRRunRows(image, plane, Visual(image, plane), map2.get(), firstRow, endRow, progress,
                                        context, strength, cap, Velmora_VIB_EqualizeSNRChannelThreadV2, nullptr, 0,
                                        nullptr);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRReferenceMap(const Velmora_VIB* image, const Velmora_VIB_Sample* reference) {
  // Null for a tiny image is a valid answer: the function below takes a null map to the plain
  // call, which clones the plane.
  return Tiny(image) ? nullptr : Visual(image, reference);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithReferenceMap(const Velmora_VIB* image,
                                                                   const Velmora_VIB_Sample* plane,
                                                                   const Velmora_VIB_Sample* reference,
                                                                   const Velmora_VIB_Sample* referenceMap,
                                                                   Velmora_VIB_ProgressFn progress, void* context,
                                                                   float strength, double cap) {
  // The reference plane is used only on this path; with a map present it is ignored.
  if (!referenceMap) return Velmora_VIB_EqualizeSNRChannel(image, plane, reference, progress, context, strength, cap);
  return Velmora_VIB_EqualizeSNRRunKeep(image, plane, Visual(image, plane), referenceMap, progress, context, strength,
                                        cap, Velmora_VIB_EqualizeSNRChannelThreadV2, nullptr, 0, nullptr);
}

Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(
    const Velmora_VIB* image, const Velmora_VIB_Sample* plane, const Velmora_VIB_Sample* reference, const float* scale,
    Velmora_VIB_Sample offset, Velmora_VIB_Sample base, float strength, double cap, Velmora_VIB_ProgressFn progress,
    void* context) {
  if (Tiny(image)) return Velmora_VIB_PlaneClone(image, plane);
  // Must outlive the run, which receives only a raw pointer to it.
  const Velmora_VIB_HeldBlock gain(Velmora_VIB_PerPixelReferenceGainMap(image, plane, reference, scale, offset, base));
  // The order is the reverse of the plain equalisation: here the reference's map comes first and
  // the plane's second, to go with the gain-map thread function.
  Velmora_VIB_HeldPlane map1(Visual(image, reference)), map2(Visual(image, plane));
  return Velmora_VIB_EqualizeSNRRun(image, plane, map1.Take(), map2.Take(), progress, context, strength, cap,
                                    Velmora_VIB_EqualizeSNRChannelWithGainMapThread, nullptr, 0,
                                    static_cast<const float*>(gain.get()));
}

bool Velmora_VIB_EqualizeSNROnWorkers() { return true; }
