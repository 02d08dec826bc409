// Popup lists: the full list of a selector's items over the selector; a
// choice sets the selector, a press outside leaves it unchanged.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ui/kit/form.h"

void TRELK_Form_PopupListFromSelector(TRELK_Root* root, TRELK_Object* selector, const char* title, const char* text,
                                      int32_t flag, TRELK_PopupHandlerFn handler);
// Fills the kit's seam through which a tap on a selector opens its popup
// list; root construction calls it.
void TRELK_Form_InstallHooks();
