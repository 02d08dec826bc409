// Mask helpers the shell needs: the filled percentage, filling a mask, the
// blink of the mask overlay and the reset of the display table.
#pragma once

#include <cstdint>

#include "app/state/state.h"

// 0 for a null or empty mask, 100 only for a completely set one (red
// samples nonzero); otherwise rounded up, except that 99.x gives 99.
int32_t Application_Velmora_GetMaskFilledPercentage(const Velmora_Mask* mask);
// The two halves of it: the samples of the red plane that are nonzero (0 for
// a null or empty mask), and the percentage of a mask with that many.
uint64_t Application_Velmora_MaskTagged(const Velmora_Mask* mask);
int32_t Application_Velmora_MaskPercentage(const Velmora_Mask* mask, uint64_t tagged);
// Every red, green and blue sample becomes the mask's maximum.
void Application_Velmora_MaskFill(Velmora_Mask* mask);
void Application_Velmora_MaskBlinkStart(TRELK_Root* root);
void Application_Velmora_MaskBlinkStop(TRELK_Root* root);
// A new identity display table (entry v is v >> 8); bScreenStretch = 0.
void Application_Velmora_ResetScreenStretchLUT(TRELK_Root* root);
// A new identity table (entry i = i / 256), or the give-up of a failed
// allocation (Velmora_VIB_OutOfMemory).
uint8_t* Application_Velmora_IdentityScreenStretchLUT();
