// Mask helpers: the filled percentage and filling a mask.
#pragma once

#include <cstdint>

#include "app/state/state.h"

// 0 for a null or empty mask, 100 only for a completely set one (red
// samples nonzero); otherwise rounded up, except that 99.x gives 99.
int32_t Application_Velmora_GetMaskFilledPercentage(const Velmora_Mask* mask);
// Every red, green and blue sample becomes the mask's maximum.
void Application_Velmora_MaskFill(Velmora_Mask* mask);
