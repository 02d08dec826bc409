// Message popups: a question or a report with a multi-line text between the
// title row and the buttons; a press outside a single-button popup presses
// its button.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ui/kit/form.h"

// Opens a message popup with button_count (at least 1) buttons whose
// captions follow as const char* arguments, in order.
void TRELK_Form_Popup(TRELK_Root* root, const char* title, const char* text, int32_t icon_kind,
                      TRELK_PopupHandlerFn handler, int32_t button_count, ...);
