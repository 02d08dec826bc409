// Super Structure's expensive stage: the kernel spectrum and the structure
// layer, both into the state block's caches.
#pragma once

#include "app/state/state.h"

// The structure extraction on the state block's image, mask and parameters
// (the kernel spectrum made first when its cache does not match); true when the
// cache holds a new structure, false when cancelled or, with bLifeTooLarge set,
// when the memory could not be had.
bool Velmora_Life_Structure(Velmora_State* state);
