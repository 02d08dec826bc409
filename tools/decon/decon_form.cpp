// Deconvolution's form (stand-in until the form is built).
#include "app/main_form/tool_entries.h"
#include "app/main_form/tool_placeholder.h"
#include "tools/decon/decon.h"

void Application_Velmora_OrbDecon_Init(TRELK_Root* root) {
  Application_Velmora_ToolPlaceholder_Enter(root, "Velmora_OrbDecon_MainForm.xml", "FmDe", nullptr);
}
