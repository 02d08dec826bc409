// The second denoiser's background job as it was before its memory work: the
// oracle of the bit-identity tests.
#pragma once

namespace denoise2_oracle {

// Application_Velmora_OrbDenoise2_ProcessThread as it was (a Velmora_State).
void ProcessThread(void* state);

}  // namespace denoise2_oracle
