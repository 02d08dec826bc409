/*
 * Turns a mask return code into the address of the init function to continue with, without calling
 * it, so the caller chooses the moment of the switch and has to handle null.
 */
#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/startup/startup.h"

void (*Application_Velmora_MaskReturnTarget(int32_t code))(TRELK_Root* root) {
  switch (code) {
    case VELMORA_MASK_RETURN_MAIN:
      return Application_Velmora_MainForm_Init;
    case VELMORA_MASK_RETURN_SYNTH:
      return Application_Velmora_OrbSynth_Init;
    case VELMORA_MASK_RETURN_ROUND:
      return Application_Velmora_OrbRound_Init;
    case VELMORA_MASK_RETURN_LAYER:
      return Application_Velmora_OrbLayer_Init;
    case VELMORA_MASK_RETURN_SHRINK:
    // The automatic and conservative codes share the plain tool's entry: 4, 21 and 22 all give the
    // same pointer, so the pointer alone does not tell them apart.
    case VELMORA_MASK_RETURN_SHRINK_AUTO:
    case VELMORA_MASK_RETURN_SHRINK_AUTO_CONSERVATIVE:
      return Application_Velmora_OrbShrink_Init;
    case VELMORA_MASK_RETURN_SHARP:
    case VELMORA_MASK_RETURN_SHARP_AUTO:
    case VELMORA_MASK_RETURN_SHARP_AUTO_CONSERVATIVE:
      return Application_Velmora_OrbSharp_Init;
    case VELMORA_MASK_RETURN_FRAC:
      return Application_Velmora_OrbFrac_Init;
    case VELMORA_MASK_RETURN_HEAL:
      return Application_Velmora_OrbHeal_Init;
    case VELMORA_MASK_RETURN_DECON:
    case VELMORA_MASK_RETURN_DECON_AUTO:
    case VELMORA_MASK_RETURN_DECON_AUTO_CONSERVATIVE:
      return Application_Velmora_OrbDecon_Init;
    case VELMORA_MASK_RETURN_BOOST:
      return Application_Velmora_OrbBoost_Init;
    case VELMORA_MASK_RETURN_COLOR:
      return Application_Velmora_OrbColor_Init;
    case VELMORA_MASK_RETURN_WIPE:
      return Application_Velmora_OrbWipe_Init;
    case VELMORA_MASK_RETURN_LIFE:
      return Application_Velmora_OrbLife_Init;
    // Codes in the gaps of the enum, such as 6 or 10, end here, and so does a new enumerator until
    // it gets its own case.
    default:
      return nullptr;
  }
}
