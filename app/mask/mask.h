// Masks: an image of the working image's size whose red, green and blue planes
// are equal. 0 = not selected, the maximum = fully selected, values between
// are partial weights (feathered edges); "set" means a nonzero red sample. No
// mask and an all-set mask both mean "the whole image". Alpha and luminance
// planes of a mask are not used.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

typedef Velmora_VIB Velmora_Mask;

// The weight of a mask sample of a b-bit mask as a fraction of 2^b: 0 stays
// 0 and the maximum 2^b - 1 becomes exactly 2^b, so a blend (w x P + (2^b - w)
// x O) >> b gives P under a full mask and O under an empty one.
inline int64_t Velmora_Mask_Weight(int64_t m, int bits) { return m + (m >> (bits - 1)); }

// The blend behind Application_Velmora_ApplyMask, in place into `processed`:
// feathers at most 0.5 use the mask as it is; equal feathers blur it once
// (luminance sigma) and blend every channel; different feathers blur it twice
// and blend the luminance with the first and the colour differences with the
// second. Nothing happens when an image is missing, the three differ in size
// or `cancelled` is set; the blurs report to progress(context).
void Velmora_Mask_Apply(Velmora_VIB* processed, const Velmora_VIB* unprocessed, const Velmora_Mask* mask,
                        double lumaFeather, double chromaFeather, Velmora_VIB_ProgressFn progress, void* context,
                        bool cancelled);

// 0 for no mask or an empty one, 100 only for a completely set one; otherwise
// the share of set pixels rounded up, except that 99.x % gives 99.
int32_t Application_Velmora_GetMaskFilledPercentage(const Velmora_Mask* mask);

// Sets every red, green and blue sample to the mask's maximum.
void Application_Velmora_MaskFill(Velmora_Mask* mask);

// A new identity display table: 65,536 bytes, entry v = v >> 8 (malloc'd).
uint8_t* Velmora_Mask_NewIdentityLUT();
