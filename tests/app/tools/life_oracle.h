// Super Structure's job as it was before its memory work: the oracle of the
// bit-identity tests.
#pragma once

#include "app/state/state.h"

namespace life_oracle {

// Velmora_Life_Run as it was.
Velmora_VIB* OldRun(Velmora_State* state);

}  // namespace life_oracle
