// What the mask editor's two forms and its tap handler share.
#pragma once

#include <cstdint>

#include "ui/kit/trelk.h"

constexpr uint32_t VELMORA_EXTRACT_TOUCHUP_FORM = TRELK_OBJECT_ID("FSE2");
constexpr uint32_t VELMORA_EXTRACT_GENERATOR_FORM = TRELK_OBJECT_ID("FSEx");

// Binds the form's view: the reference image (else the current image), the
// working mask as its overlay, the screen stretch, and the tap tools when set.
void Application_Velmora_OrbExtract_BindView(TRELK_Root* root, uint32_t formId, bool taps);
// The form's view shows nothing.
void Application_Velmora_OrbExtract_DetachView(TRELK_Root* root, uint32_t formId);
// Queues a redraw of the touch-up view while its form is the active one.
void Application_Velmora_OrbExtract_RedrawView(TRELK_Root* root);
