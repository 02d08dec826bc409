// SNR equalisation of a whole image: every plane pair through the one-plane
// equalisation (its CPU body in image/cpu).
#include "image/filters/snr_image.h"

#include "image/filters/snr.h"

// Equalises two images plane by plane. The result starts as a header-only copy of the source, and
// each plane that both images carry goes through the one-plane equalisation into the matching
// slot. The holder owns the result until Take hands it to the caller.
Velmora_VIB* Velmora_VIB_EqualizeSNR(const Velmora_VIB* image, const Velmora_VIB* reference,
                                     Velmora_VIB_ProgressFn progress, void* context, float strength, double cap) {
  if (!(strength != 0) || cap <= 1 || !reference || reference->width != image->width ||
      reference->height != image->height || reference->stride != image->stride)
    return Velmora_VIB_Clone(image);
  Velmora_VIB_Held held(Velmora_VIB_CloneHeaderOnly(image));
  Velmora_VIB* out = held.get();
  if (!out) Velmora_VIB_OutOfMemory();
  Velmora_VIB_SetMetadata(out, nullptr, 0);
  out->singlePlane = 0;
  Velmora_VIB_Sample* src[5];
  Velmora_VIB_Sample* ref[5];
  Velmora_VIB_EnumerateChannels(image, src);
  Velmora_VIB_EnumerateChannels(reference, ref);
  Velmora_VIB_Sample** slots[5] = {&out->red, &out->green, &out->blue, &out->alpha, &out->lum};
  // src, ref and slots are walked by one index, so slots must keep the order in which the planes
  // are enumerated.
  for (int c = 0; c < 5; ++c)
    if (src[c] && ref[c])
      *slots[c] = Velmora_VIB_EqualizeSNRChannel(out, src[c], ref[c], progress, context, strength, cap);
  return held.Take();
}
