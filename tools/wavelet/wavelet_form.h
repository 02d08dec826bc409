// What the two forms of the wavelet denoiser share.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

inline constexpr uint32_t kVelmora_WaveletSetupForm = TRELK_OBJECT_ID("FSW2");
inline constexpr uint32_t kVelmora_WaveletMainForm = TRELK_OBJECT_ID("FSWv");

// Loads the form's layout when it is not there yet and makes it the active form.
TRELK_Object* Velmora_Wavelet_OpenForm(TRELK_Root* root, uint32_t formId, const char* layout);
