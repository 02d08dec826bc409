// Applying a mask: the tools process the whole image and then keep the
// processed pixels where the mask is set and the unprocessed ones where it is
// not, with soft transitions (the mask as it is, or feathered by Gaussian
// blurs, with luminance and colour feathered apart).
#pragma once

#include <cstdint>

#include "app/state/state.h"
#include "image/core/vib.h"

// The weight of a mask sample of a b-bit mask as a fraction of 2^b: 0 stays
// 0 and the maximum 2^b - 1 becomes exactly 2^b, so a blend (w x P + (2^b - w)
// x O) >> b gives P under a full mask and O under an empty one.
inline int64_t Velmora_Mask_Weight(int64_t m, int bits) { return m + (m >> (bits - 1)); }

// The blend, in place into `processed`: feathers at most 0.5 use the mask as
// it is; equal feathers blur it once (luminance sigma) and blend every
// channel; different feathers blur it twice and blend the luminance
// (0.299, 0.587, 0.114) with the first and the colour differences with the
// second. Nothing happens when an image is missing, the three differ in size
// or `cancelled` is set; the blurs report to progress(context).
void Velmora_Mask_Apply(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_Mask* mask,
                        double lumaFeather, double chromaFeather, Velmora_VIB_ProgressFn progress, void* context,
                        bool cancelled);

// The two steps of that blend, for callers that keep the feathered planes:
// the mask's red blurred by each feather (both null for feathers at most 0.5,
// chroma null for equal feathers; free with Velmora_VIB_PlaneFree), then the
// blend from them (the mask as it is where luma is null). The images must
// agree in size.
void Velmora_Mask_Feather(const Velmora_Mask* mask, double lumaFeather, double chromaFeather,
                          Velmora_VIB_ProgressFn progress, void* context, Velmora_VIB_Sample** luma,
                          Velmora_VIB_Sample** chroma);
// The same feathered planes of a mask given as one byte per pixel (nonzero
// where set, setStride bytes a row) and the level of its set pixels; `mask`
// gives the geometry alone.
void Velmora_Mask_FeatherSet(const Velmora_Mask* mask, const uint8_t* set, int32_t setStride, Velmora_VIB_Sample level,
                             double lumaFeather, double chromaFeather, Velmora_VIB_ProgressFn progress, void* context,
                             Velmora_VIB_Sample** luma, Velmora_VIB_Sample** chroma);
void Velmora_Mask_BlendFeathered(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_Mask* mask,
                                 const Velmora_VIB_Sample* luma, const Velmora_VIB_Sample* chroma);
// That blend on rows first .. end - 1 only, on the calling thread (for
// callers that run their own bands).
void Velmora_Mask_BlendFeatheredRows(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_Mask* mask,
                                     const Velmora_VIB_Sample* luma, const Velmora_VIB_Sample* chroma, int32_t first,
                                     int32_t end);

// The same for the application: nothing once the state's cancel request is
// set; the blurs report through Application_Velmora_ThreadStatus.
void Application_Velmora_ApplyMask(Velmora_State* state, Velmora_VIB* processed, const Velmora_VIB* unprocessed,
                                   const Velmora_Mask* mask, double lumaFeather, double chromaFeather);
