// What the two forms of the wavelet denoiser share.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

inline constexpr uint32_t kVelmora_WaveletSetupForm = TRELK_OBJECT_ID("FSW2");
inline constexpr uint32_t kVelmora_WaveletMainForm = TRELK_OBJECT_ID("FSWv");
