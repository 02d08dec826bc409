// The main form "MFrm": its 38 buttons and their handler, the rules that
// enable and emphasise them, the title, the zoom label, the colour schemes
// and the info buttons of the tool forms.
#pragma once

#include <cstdint>

struct TRELK_Root;
struct TRELK_Object;

// The ids of the 38 main-form buttons, in wiring order.
const uint32_t* Application_Velmora_MainButtonIds(int32_t* count);
int Application_Velmora_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_MainForm_LightButtons(TRELK_Root* root, int32_t flag);
void Application_Velmora_UpdateStatusMessage(TRELK_Root* root);
void Application_Velmora_SetZoomLabel(TRELK_Root* root, TRELK_Object* view, uint32_t labelId);
void Application_Velmora_SetColorscheme(TRELK_Root* root);
void Application_Velmora_RegisterInfoButtons(TRELK_Root* root, int32_t, int32_t);
int Application_Velmora_InfoButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_SupportPopupHandler(TRELK_Root* root, int32_t index);
// The title for an image of the size at the path ("No Image" without one).
void Application_Velmora_TitleText(const char* path, int32_t width, int32_t height, bool haveImage, char* out,
                                   uint32_t size);
// Zeroes the whole tool area and sets bFreshEntry, then calls the entry
// (only with an image unless always is set). A tool of the image is refused
// with the "Not enough memory" popup, and nothing changed, when two copies of
// the image (its working copy and a first result) do not fit.
void Application_Velmora_LaunchTool(TRELK_Root* root, void (*entry)(TRELK_Root*), bool always);
// A step on the window's thread (a launch, a job's completion) whose
// allocation failed after the memory check: the running job stopped, the
// open tool's form closed as its own Cancel closes it (which frees what its
// area holds; a popup the step put up over the form closed first), back to
// the main form with the image unchanged, and the "Not enough memory" popup
// shown.
void Application_Velmora_GiveUpTool(TRELK_Root* root);

// Where the mask editor returns to (maskReturnCode of its sub-record).
enum Velmora_MaskReturnCode : int32_t {
  VELMORA_MASK_RETURN_MAIN = 0,
  VELMORA_MASK_RETURN_SYNTH = 1,
  VELMORA_MASK_RETURN_ROUND = 2,
  VELMORA_MASK_RETURN_LAYER = 3,
  VELMORA_MASK_RETURN_SHRINK = 4,
  VELMORA_MASK_RETURN_SHARP = 5,
  VELMORA_MASK_RETURN_FRAC = 7,
  VELMORA_MASK_RETURN_HEAL = 11,
  VELMORA_MASK_RETURN_DECON = 12,
  VELMORA_MASK_RETURN_BOOST = 13,
  VELMORA_MASK_RETURN_COLOR = 14,
  VELMORA_MASK_RETURN_WIPE = 15,
  VELMORA_MASK_RETURN_LIFE = 16,
  VELMORA_MASK_RETURN_DECON_AUTO = 17,
  VELMORA_MASK_RETURN_DECON_AUTO_CONSERVATIVE = 18,
  VELMORA_MASK_RETURN_SHARP_AUTO = 19,
  VELMORA_MASK_RETURN_SHARP_AUTO_CONSERVATIVE = 20,
  VELMORA_MASK_RETURN_SHRINK_AUTO = 21,
  VELMORA_MASK_RETURN_SHRINK_AUTO_CONSERVATIVE = 22,
};
// The entry the mask editor leaves to for a code; null: the editor stays open.
void (*Application_Velmora_MaskReturnTarget(int32_t code))(TRELK_Root* root);
