/*
 * Runs the main screen and gives tool forms some shared services. A press arrives in
 * Application_Velmora_ButtonHandler, which mostly passes a tool's entry to
 * Application_Velmora_LaunchTool; that resets the tools area of the state and runs the entry, and
 * an allocation failure there leads to Application_Velmora_GiveUpTool. The title, the usable
 * buttons and their emphasis are worked out afresh from the state by
 * Application_Velmora_UpdateStatusMessage and Application_Velmora_MainForm_LightButtons, so these
 * have to be called after the state changes. The rest sets zoom labels, colours and help buttons.
 */
#include "app/main_form/main_form.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/file_flows/open_image.h"
#include "app/file_flows/save_image.h"
#include "app/job/job.h"
#include "app/main_form/mirror_job.h"
#include "app/main_form/tool_entries.h"
#include "app/mask/mask.h"
#include "app/state/state.h"
#include "app/tool/memory_check.h"
#include "app/tool/tool_conventions.h"
#include "app/tracking/dataset.h"
#include "app/undo/undo.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/picture_view.h"

#define ID(s) TRELK_OBJECT_ID(s)

// Holds every id that has a case in Application_Velmora_ButtonHandler, and four more that have no
// action there. A button added to the switch belongs here too.
static const uint32_t kMainButtons[] = {
    ID("BtOp"), ID("BtLR"), ID("BtGn"), ID("BSLe"), ID("BtSv"), ID("BtSW"), ID("BtSB"), ID("BSBo"),
    ID("BSCr"), ID("BtBS"), ID("BtSy"), ID("BtRn"), ID("BSBi"), ID("BStr"), ID("BtSC"), ID("BtSU"),
    ID("BtAD"), ID("BtUn"), ID("BtSh"), ID("BtFF"), ID("BtCo"), ID("BtZ-"), ID("BtZ+"), ID("BtMs"),
    ID("BtLy"), ID("BShr"), ID("BtHe"), ID("BtDe"), ID("BtRt"), ID("BtMH"), ID("BtMV"), ID("BtSP"),
    ID("BtWv"), ID("BtDv"), ID("BtSS"), ID("Bt3D"), ID("BCon"), ID("BTrU"),
};

const uint32_t* Application_Velmora_MainButtonIds(int32_t* count) {
  *count = int32_t(sizeof kMainButtons / sizeof kMainButtons[0]);
  // The table is static: the caller reads it and must not free it.
  return kMainButtons;
}

// A four-character id held in a text.
static uint32_t PackId(const char* id) {
  // Reads exactly four characters, the first ending up in the top byte: "BtI0" gives 0x42744930.
  // It serves ids put together or listed as text, which must match those made by TRELK_OBJECT_ID.
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(id[i]);
  return v;
}

static TRELK_Object* MainForm(TRELK_Root* root) { return TRELK_Object_GetHandle(root, root->root_object, ID("MFrm")); }

// Looks only below the main form, so a tool form's control with the same id isn't picked up. Null
// when the form or the object is absent, which callers have to allow for.
static TRELK_Object* InMain(TRELK_Root* root, uint32_t id) {
  TRELK_Object* main = MainForm(root);
  return main ? TRELK_Object_GetHandle(root, main, id) : nullptr;
}

// Checks the type tag before the cast, so null or an object of another kind gives null rather than
// a misread record.
static TRELK_VelmoraPictureView* ViewData(TRELK_Object* view) {
  return view && view->type == TRELK_TYPE_PICTUREVIEW ? static_cast<TRELK_VelmoraPictureView*>(view->type_data)
                                                      : nullptr;
}

// The open tool's own Cancel, which frees what its area holds; false when it
// has none or it did not close the form.
static bool CancelTool(TRELK_Root* root, TRELK_Object* form) {
  TRELK_Object* cancel = TRELK_Object_GetHandle(root, form, TRELK_OBJECT_ID("BtCl"));
  if (!cancel || cancel->type != TRELK_TYPE_BUTTON || !cancel->type_data) return false;
  const TRELK_ButtonHandlerFn handler = static_cast<TRELK_Button*>(cancel->type_data)->handler;
  if (!handler) return false;
  // The tool's Cancel can run short of memory as well. That counts as not closed, and the caller
  // then closes the form itself.
  try {
    const Velmora_VIB_GiveUpScope scope;
    handler(root, cancel);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Success is read from the active form having changed; the handler's return value isn't used.
  return root->active_object != form;
}

// Backs out of a tool whose step ran out of memory. The order matters: first the job stops, so
// that it no longer uses what the tool's Cancel frees, then popups go, then the tool's form, and
// last comes the refusal.
void Application_Velmora_GiveUpTool(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Application_Velmora_StopJobAndDropItsEnd(state);
  state->controlChangeHandler = nullptr;
  // A popup the step put up over the tool's form (a notice, a question)
  // goes with it: the form under it is the one the tool's Cancel closes.
  for (int i = 0; i < 8 && root->active_object; ++i) {
    const TRELK_Form* popup = TRELK_Form_GetRecord(root, root->active_object);
    if (!popup || popup->kind != TRELK_FORM_MESSAGE || popup->closing) break;
    TRELK_Form_Popup_Close(root, root->active_object);
  }
  TRELK_Object* form = root->active_object;
  // An id of 0 stands for no tool form: the entry failed before it opened one, and the main form
  // is still active.
  const uint32_t id = form && form->id != TRELK_OBJECT_ID("MFrm") ? form->id : 0;
  // The general way out is taken when there is no tool form or when its own Cancel did not close
  // it; the last argument tells the two apart.
  if (!id || !CancelTool(root, form)) Application_Velmora_ToolClose_Leave(root, id, id != 0);
  // Comes last because the loop above closes message forms, and would take a notice shown earlier
  // with it.
  Application_Velmora_Tool_RefuseForMemory(root);
}

// Starts a tool on a cleared tools area. With always set, the entry runs even without an image and
// the memory check is skipped. Otherwise a missing image means that nothing starts, though the
// area has been reset by then.
void Application_Velmora_LaunchTool(TRELK_Root* root, void (*entry)(TRELK_Root*), bool always) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // A tool starts with a working copy of the image and a first result.
  if (entry && !always && state->hImage &&
      !Application_Velmora_Tool_MemoryFits(root, Velmora_Tool_ImageBytes(state->hImage, 6)))
    return;
  // The reset begins only after the memory check, so a refused launch leaves the reference and the
  // tools area as they were.
  Velmora_VIB_Free(state->hMaskEditorReference);
  state->hMaskEditorReference = nullptr;
  // This wipes the record without freeing anything it points to, so a tool has to release its own
  // blocks when it closes. The flag below is set afterwards or it would be wiped too.
  std::memset(&state->tools, 0, sizeof state->tools);
  state->tools.bFreshEntry = 1;
  if (!entry || (!always && !state->hImage)) return;
  try {
    const Velmora_VIB_GiveUpScope scope;
    entry(root);
  } catch (const std::bad_alloc&) {
    // The give-up scope has already ended here, as unwinding destroys it before the catch body
    // runs.
    Application_Velmora_GiveUpTool(root);
  }
}

// Queues a draw event for the object instead of painting at once; null is ignored.
static void QueueDraw(TRELK_Root* root, TRELK_Object* object) {
  if (!object) return;
  TRELK_Event draw = TRELK_Event_Make(object, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
}

static void Zoom(TRELK_Root* root, bool in) {
  TRELK_Object* view = InMain(root, ID("View"));
  if (!view) return;
  if (in) TRELK_VelmoraPictureView_ZoomIn(root, view);
  else TRELK_VelmoraPictureView_ZoomOut(root, view);
  // Read after the zoom step, so that the label shows the new value.
  Application_Velmora_SetZoomLabel(root, view, ID("LbZP"));
}

static const char kSupportText[] =
    "Each module has offline and online help and documentation. Further online support is available via Velmora's "
    "comprehensive digital footprint. Tutorials, videos, manuals and a support forum are at your disposal. All "
    "skill levels, gear and questions are welcome.\n\nThe icons on the main screen are arranged as a suggested "
    "workflow when read left-to-right, top-to-bottom.\n\nA basic workflow takes the form of;\n\n- AutoDev to see "
    "defects\n- Bin to convert oversampling into better signal\n- Crop away stacking artifacts\n- Wipe to remove "
    "bias and gradients (in case of darker-than-real-background anomalies, smudges or dead pixels consult "
    "documentation)\n- AutoDev (possibly with Region of Interest) for final global stretch.\n- (optional) "
    "Contrast, HDR, Sharp to taste for local dynamic range enhancement\n- (optional) Decon to reverse blur\n- "
    "Color for final color calibration\n- Track (switch Tracking off) for final noise reduction.\n\nYour "
    "workflows are recorded in a file named Velmora.log.";

// The support pages, settings of this build.
static const char* const kSupportPages[5] = {
    "https://velmora.example.org/forum",     "https://velmora.example.org/tutorials",
    "https://velmora.example.org/downloads", "https://velmora.example.org/notifications",
    "https://velmora.example.org/contact",
};

void Application_Velmora_SupportPopupHandler(TRELK_Root*, int32_t index) {
  // The index follows the order of the popup's captions: 0 to 4 open a page, and 5, the "OK"
  // button, falls outside the range and only closes the question.
  if (index >= 0 && index < 5) HOST_Driver_Do("os", "OS_ShowURL", const_cast<char*>(kSupportPages[index]));
}

// Dispatches on the button's id and returns 1 on every path, also for null arguments, an id of 0
// or a button without an action.
int Application_Velmora_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  if (!root || !button || !button->id) return 1;
  switch (button->id) {
    case ID("BSBi"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbBin_Init, false);
      break;
    case ID("BSBo"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbBoost_Init, false);
      break;
    case ID("BSCr"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbCrop_Init, false);
      break;
    case ID("BSLe"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbLens_Init, false);
      break;
    case ID("BShr"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbShrink_Init, false);
      break;
    case ID("Bt3D"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbLife_Init, false);
      break;
    case ID("BtAD"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbAutodev_Init, false);
      break;
    case ID("BtBS"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbBoost2_Init, false);
      break;
    case ID("BtCo"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbColor_Init, false);
      break;
    case ID("BtDe"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbDecon_Init, false);
      break;
    case ID("BtFF"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbFrac_Setup, false);
      break;
    case ID("BtHe"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbHeal_Init, false);
      break;
    case ID("BtLR"):
      // The one launch with always set: this tool starts with no image loaded, while the others
      // need one.
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbLRGB_Init, true);
      break;
    case ID("BtLy"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbLayer_Init, false);
      break;
    case ID("BtMs"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbExtract_GotoTouchUpForm, false);
      break;
    case ID("BtRn"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbRound_Init, false);
      break;
    case ID("BtRt"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbRotate_Init, false);
      break;
    case ID("BtSB"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbBright_Init, false);
      break;
    case ID("BtSC"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbContrast_Init, false);
      break;
    case ID("BtSS"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbStereo_Init, false);
      break;
    case ID("BtSU"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbCurve_Init, false);
      break;
    case ID("BtSW"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbWipe_Init, false);
      break;
    case ID("BtSh"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbSharp_Setup, false);
      break;
    case ID("BtSy"):
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbGen_Init, false);
      break;
    case ID("BtZ+"):
      Zoom(root, true);
      break;
    case ID("BtZ-"):
      Zoom(root, false);
      break;
    case ID("BtMH"):
      Application_Velmora_Mirror(root, true);
      break;
    case ID("BtMV"):
      Application_Velmora_Mirror(root, false);
      break;
    case ID("BtSP"):
      // The 6 must equal the number of captions that follow, and the first five must stay in the
      // order of kSupportPages.
      TRELK_Form_Popup(root, "Support", kSupportText, TRELK_POPUP_ICON_INFORMATION,
                       Application_Velmora_SupportPopupHandler, 6, "Forum", "Resources & Tutorials",
                       "Downloads & Manuals", "Notifications", "Contact", "OK");
      break;
    case ID("BtUn"):
      Application_Velmora_UndoRedo(root);
      break;
    case ID("BTrU"):
      Application_Velmora_RestorePopup(root);
      break;
    // One button with two meanings: while tracking is on it asks about stopping it, otherwise it
    // asks about linear data.
    case ID("BCon"): {
      const Velmora_State* state = Application_Velmora_GetState(root);
      if (state && state->bTracking) Application_Velmora_StopTrackingPopup(root);
      else Application_Velmora_DoLinearQuestionPopup(root);
      break;
    }
    case ID("BtOp"):
      Application_Velmora_ImageOpenMainForm(root);
      break;
    case ID("BtSv"):
      Application_Velmora_ImageSaveMainForm(root);
      break;
    // "BtGn", "BStr", "BtWv" and "BtDv" are wired without an action.
    default:
      break;
  }
  return 1;
}

static void SetEmphasisIfChanged(TRELK_Root* root, TRELK_Object* button, bool on) {
  if (!button || button->type != TRELK_TYPE_BUTTON || !button->type_data) return;
  auto* b = static_cast<TRELK_Button*>(button->type_data);
  // Leaves a button alone when its emphasis is already right. The conversion to bool makes any
  // nonzero field count as on.
  if (bool(b->emphasised) == on) return;
  TRELK_Button_SetEmphasis(root, button, on ? 1 : 0);
}

void Application_Velmora_MainForm_LightButtons(TRELK_Root* root, int32_t) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  TRELK_VelmoraPictureView* view = ViewData(InMain(root, ID("View")));
  // Partial means that a mask exists and isn't completely filled: 99 or 0 percent counts, while
  // 100 percent or no mask doesn't.
  bool partial = state->hMask && Application_Velmora_GetMaskFilledPercentage(state->hMask) != 100;
  SetEmphasisIfChanged(root, InMain(root, ID("BtMs")), partial);
  // The view gets the address of the state's hMask field, not the mask itself, so it follows when
  // the mask is replaced. The field must outlive the view's use of it.
  if (view) view->overlay_mask = partial ? &state->hMask : nullptr;
  // Every call with a partial mask starts the count again at 6.
  state->maskBlinkCount = partial ? 6 : 0;
  SetEmphasisIfChanged(root, InMain(root, ID("BCon")), state->bTracking != 0);
  SetEmphasisIfChanged(root, InMain(root, ID("BtLR")), state->bSeparateColor != 0);
}

void Application_Velmora_TitleText(const char* path, int32_t width, int32_t height, bool haveImage, char* out,
                                   uint32_t size) {
  // Both an image and a path are needed; with either missing the title is "No Image".
  if (haveImage && path) {
#if defined(_WIN32)
    const char separator = '\\';  // the Windows dialogs' paths
#else
    const char separator = '/';
#endif
    const char* slash = std::strrchr(path, separator);
    // Only the part after the last separator is shown, or the whole path if it has none:
    // "/data/m31.tif" at 800 by 600 gives "m31.tif (800x600)". A longer text is cut to fit size.
    std::snprintf(out, size, "%s (%dx%d)", slash ? slash + 1 : path, width, height);
  } else {
    std::snprintf(out, size, "No Image");
  }
}

// Brings the title and the usable state of the main buttons in line with the state. "BtOp", "BtLR"
// and "BtSP" are in none of the lists, so their state isn't touched here.
void Application_Velmora_UpdateStatusMessage(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  // The text's room is made once and written over: a refresh after a commit
  // or a swap has nothing left to fail.
  if (!state->titleText) state->titleText = static_cast<char*>(std::calloc(VELMORA_TITLE_TEXT_SIZE, 1));
  // The lines below write through titleText without another test, so they rely on this call not
  // returning.
  if (!state->titleText) Velmora_VIB_OutOfMemory();
  Velmora_VIB* image = state->hImage;
  Application_Velmora_TitleText(state->fileName, image ? image->width : 0, image ? image->height : 0, image != nullptr,
                                state->titleText, VELMORA_TITLE_TEXT_SIZE);
  if (TRELK_Object* title = InMain(root, ID("LbTi"))) {
    TRELK_Label_Set(root, title, state->titleText, uint32_t(std::strlen(state->titleText)));
    QueueDraw(root, title->parent);
  }

  // An id that the main form lacks, or that isn't a button, is skipped.
  auto enable = [&](const char* id, bool usable) {
    TRELK_Object* button = InMain(root, PackId(id));
    if (!button || button->type != TRELK_TYPE_BUTTON) return;
    if (usable) TRELK_Button_Usable(root, button);
    else TRELK_Button_Unusable(root, button);
  };
  // Despite the name, these need an image; they are merely independent of tracking, unlike the two
  // lists below.
  static const char* const kAlways[] = {"BtSv", "BtGn", "BSLe", "BtSB", "BCon", "BSCr", "BSBi", "BStr",
                                        "BtSC", "BtSU", "BtAD", "BtSh", "BtFF", "BtMs", "BtCo", "BtZ-",
                                        "BtZ+", "BtLy", "BShr", "BtRt", "BtMH", "BtMV", "Bt3D", "BtWv"};
  static const char* const kTracking[] = {"BTrU", "BtSW", "BtDe", "BtDv"};
  static const char* const kNotTracking[] = {"BtSy", "BtRn", "BtHe", "BtSS"};
  bool have = image != nullptr;
  for (const char* id : kAlways) enable(id, have);
  for (const char* id : kTracking) enable(id, have && state->bTracking);
  for (const char* id : kNotTracking) enable(id, have && !state->bTracking);
  // For a mono image "BSBo" is off, but "BtBS" stays usable if colour is held separately: bMono
  // and bSeparateColor both set give off and on.
  enable("BSBo", have && !state->bMono);
  enable("BtBS", have && (!state->bMono || state->bSeparateColor));
  // Depends on the previous image alone, not on the current one.
  enable("BtUn", state->hImagePrevious != nullptr);
}

// Works for the main form and for tools alike, since the label is looked up in whichever form
// holds the view. A zoom of 50 reads "50%", or "50% (fit)" in fit mode.
void Application_Velmora_SetZoomLabel(TRELK_Root* root, TRELK_Object* view, uint32_t labelId) {
  TRELK_VelmoraPictureView* pv = ViewData(view);
  TRELK_Object* form = view ? TRELK_Form_Find(root, view) : nullptr;
  if (!pv || !form) return;
  TRELK_Object* label = TRELK_Object_GetHandle(root, form, labelId);
  if (!label) return;
  char text[32];
  std::snprintf(text, sizeof text, pv->fit_mode ? "%d%% (fit)" : "%d%%", int(pv->zoom));
  TRELK_Label_Set(root, label, text, uint32_t(std::strlen(text)));
  // The text is set in any case, but a draw is queued only when the view's form is the active one,
  // so a form lying under another isn't painted over it.
  if (root->active_object && TRELK_Form_Find(root, root->active_object) == form) QueueDraw(root, label->parent);
}

void Application_Velmora_SetColorscheme(TRELK_Root* root) {
  // A colour slot and the value it gets in every scheme.
  struct Word {
    uint8_t slot;
    uint16_t value;
  };
  static const Word kWords[] = {{0, 0x0000},  {20, 0x0000}, {31, 0x0000}, {42, 0x0000}, {2, 0xFFFF},  {5, 0xFFFF},
                                {11, 0xFFFF}, {19, 0xFFFF}, {23, 0xFFFF}, {34, 0xFFFF}, {37, 0xFFFF}, {10, 0xDEFB},
                                {12, 0x2104}, {24, 0x7FEF}, {28, 0x7FEF}, {40, 0x07E0}, {41, 0xA51E}, {43, 0x1083}};
  // One value per scheme, indexed by s below, so this array has to grow if TRELK_COLOUR_SCHEMES
  // does.
  static const uint16_t kFace[3] = {0x3A2A, 0x51A8, 0x3A88};
  for (int s = 0; s < TRELK_COLOUR_SCHEMES; ++s) {
    for (const Word& w : kWords) root->colours[s][w.slot] = w.value;
    // Slots 21 and 22 are the only ones written here that differ between schemes; slots not named
    // in this function keep their values.
    root->colours[s][21] = root->colours[s][22] = kFace[s];
  }
}

// Works on the active form, so it must be called once the form is active. It wires the numbered
// help buttons and colours the usual closing buttons.
void Application_Velmora_RegisterInfoButtons(TRELK_Root* root, int32_t, int32_t) {
  TRELK_Object* active = root ? root->active_object : nullptr;
  if (!active) return;
  for (int k = 0; k < 10; ++k) {
    char id[5] = {'B', 't', 'I', char('0' + k), 0};
    TRELK_Object* button = TRELK_Object_GetHandle(root, active, PackId(id));
    if (!button) {
      // "BtI0" may be missing, but from "BtI1" on the first gap ends the search: with 1, 2 and 4
      // present, only 1 and 2 get the handler.
      if (k == 0) continue;
      break;
    }
    if (button->type == TRELK_TYPE_BUTTON) TRELK_Button_SetHandler(root, button, Application_Velmora_InfoButtonHandler);
  }
  // Buttons are found by their caption, so one that is renamed loses its colour unless the calls
  // below change with it. The scheme is a row of the table that Application_Velmora_SetColorscheme
  // fills.
  auto colour = [&](const char* caption, int scheme) {
    if (TRELK_Object* b = TRELK_Button_FindButtonWithLabel(root, active, caption)) {
      TRELK_Button_SetColorScheme(root, b, root->colours[scheme]);
      TRELK_Button_SetColors(root->focus_object, root->focus_ring_suppressed, b);
    }
  };
  colour("Keep", 2);
  colour("Next", 2);
  colour("Cancel", 1);
  colour("Back", 1);
}

int Application_Velmora_InfoButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  if (!root || !button || !root->active_object) return 1;
  char name[] = "&language-info0;";
  // Position 14 is the '0' of the name, and the low byte of the id is its last character, so
  // "BtI3" looks up "&language-info3;".
  name[14] = char(button->id & 0xFF);
  // The references come from the active form, so each form can bring its own help. They are
  // fetched before the popup opens, as that may change which form is active.
  TRELK_ListNode* entities = TRELK_Form_GetEntityReferencesHandle(root, root->active_object);
  const char* help = TRELK_XML_GetEntityDecodedStringByReference(root, entities, name);
  // Without a help text there is no popup, and the button may do nothing.
  if (help && *help) TRELK_Form_Popup(root, "Help", help, TRELK_POPUP_ICON_HELP, nullptr, 1, "OK");
  // "BtI0" also opens the documentation page, whether or not a help text was shown.
  if ((button->id & 0xFF) == '0') {
    const char* url = TRELK_XML_GetEntityDecodedStringByReference(root, entities, "&documentation-url;");
    if (url && *url) HOST_Driver_Do("os", "OS_ShowURL", const_cast<char*>(url));
  }
  return 1;
}
