// The wavelet denoiser's expensive stage and main-stage preview as they were
// before their speed and memory work: the oracle of the bit-identity tests.
#pragma once

#include "tools/wavelet/wavelet.h"

namespace wavelet_oracle {

Velmora_WaveletPrepareResult Prepare(const Velmora_VIB* image, const Velmora_VIB* tracked, double grainRadius,
                                     double walkRadius, double walkAngle, Velmora_WaveletPrepared* out,
                                     Velmora_VIB_ProgressFn progress, void* context, Velmora_Wavelet_StatusFn status);
void FreePrepared(Velmora_WaveletPrepared* prepared);
Velmora_VIB* Preview(const Velmora_VIB* image, const Velmora_WaveletPrepared& prepared,
                     const Velmora_WaveletParams& params, const int32_t box[4], Velmora_VIB_ProgressFn progress,
                     void* context, bool interleaved);
void DrawBox(Velmora_VIB* view, const Velmora_VIB* source, const int32_t box[4], bool dragging);

}  // namespace wavelet_oracle
