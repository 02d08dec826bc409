// The stand-in of a tool that is not built yet: its form (a title and a
// Cancel button) is shown, and Cancel returns to the main form.
#pragma once

#include "ui/widgets/button.h"

// Loads the layout unless the form is already there, makes the form active
// and wires its Cancel button ("BtCl") to cancel (the default return to the
// main form when null). The tool area's bFreshEntry is set back to 1.
void Application_Velmora_ToolPlaceholder_Enter(TRELK_Root* root, const char* layout, const char* formId,
                                               TRELK_ButtonHandlerFn cancel);
// The default Cancel: back to the main form, title and buttons refreshed.
int Application_Velmora_ToolPlaceholder_Cancel(TRELK_Root* root, TRELK_Object* button);
