// Progress popups: a message popup's frame, title row and buttons around a
// level bar that the application moves while a long operation runs.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ui/kit/form.h"

void TRELK_Form_Popup_Progress(TRELK_Root* root, const char* title, const char* text, int32_t icon_kind,
                               TRELK_PopupHandlerFn handler, int32_t button_count, ...);
// The popup of work that cannot be stopped and tells no progress: the title
// beside the turning wait cursor, no bar, no button (no key closes it); the
// application closes it when the work has ended.
void TRELK_Form_Popup_ProgressWait(TRELK_Root* root, const char* title);
void TRELK_Form_Popup_Progress_SetProgress(TRELK_Root* root, const char* text, uint32_t level);
