// Stand-in entry of a tool that is not built yet: its form with a title and
// Cancel, which returns to the main form.
#include "app/main_form/tool_entries.h"
#include "app/main_form/tool_placeholder.h"

void Application_Velmora_OrbWavelet_Setup(TRELK_Root* root) {
  Application_Velmora_ToolPlaceholder_Enter(root, "Velmora_OrbWavelet_Setup.xml", "FSW2", nullptr);
}

void Application_Velmora_OrbWavelet_Init(TRELK_Root* root) {
  Application_Velmora_ToolPlaceholder_Enter(root, "Velmora_OrbWavelet_MainForm.xml", "FSWv", nullptr);
}
