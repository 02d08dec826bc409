// Stand-in entry of a tool that is not built yet: its form with a title and
// Cancel, which returns to the main form.
#include "app/main_form/tool_entries.h"
#include "app/main_form/tool_placeholder.h"

void Application_Velmora_OrbLayer_Init(TRELK_Root* root) {
  Application_Velmora_ToolPlaceholder_Enter(root, "Velmora_OrbLayer_MainForm.xml", "FSLy", nullptr);
}

// The stand-in has no preview to recompose.
void Application_Velmora_OrbLayer_Process(TRELK_Root*) {}
