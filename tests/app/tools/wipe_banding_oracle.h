// Gradient removal's banding stage as it was before its memory work: the
// oracle of the bit-identity tests.
#pragma once

#include "image/core/vib.h"
#include "tools/wipe/wipe_models.h"

namespace wipe_oracle {

// The limit-contrast correctors as they were (whole-plane medians, the rows'
// one on 90-degree turns of both images).
void OldVerticalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w);
void OldHorizontalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w);

// Velmora_Wipe_BuildModels as it was, without stops.
void OldBuildModels(Velmora_VIB* work, const Velmora_VIB* mask, const Velmora_WipeParams& params,
                    Velmora_WipeModels* models);

}  // namespace wipe_oracle
