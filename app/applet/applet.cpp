/*
 * Turns the events sent to the applet into work on the active form. Ticks drive the replay, the
 * zoom label, the mask blink, the progress bar and the job's completion, in that order; keys go
 * through a table; control changes go to the handler held in the state block. Shortcuts that stand
 * for a button don't call its handler but queue a press event, so the handler runs later, as for
 * any other event. The background job and the tick share the progress fields, which are read here
 * under the kernel mutex.
 */
#include "app/applet/applet.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/replay/replay.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "formats/jpeg.h"
#include "host/data_folder.h"
#include "image/colour/channel_inherit.h"
#include "image/filters/convolve.h"
#include "image/tone/levels.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/text/label.h"
#include "ui/widgets/button.h"
#include "ui/widgets/level_setter.h"
#include "ui/widgets/picture_view.h"

#define ID(s) TRELK_OBJECT_ID(s)

// Accepts null. The type and type_data tests make the cast to TRELK_Button in the callers valid,
// so they must come before it.
static bool ButtonUsable(const TRELK_Object* button) {
  return button && button->type == TRELK_TYPE_BUTTON && button->type_data && button->usable &&
         (button->event_mask & TRELK_EVENTMASK_INPUT) != 0;
}

// The match is exact and case-sensitive, so renaming a button's caption also cuts it off from its
// shortcut.
static bool CaptionIs(TRELK_Root* root, TRELK_Object* button, const char* caption) {
  auto* b = static_cast<TRELK_Button*>(button->type_data);
  const char* text = b && b->caption ? TRELK_Label_GetText(root, b->caption) : nullptr;
  return text && std::strcmp(text, caption) == 0;
}

// Depth first, children in list order. A button ends its branch: its own children are not
// searched, and an unusable or differently named one yields null, so the search goes on with its
// siblings.
TRELK_Object* Application_Velmora_FindUsableButton(TRELK_Root* root, TRELK_Object* subtree, const char* caption) {
  if (!subtree) return nullptr;
  if (subtree->type == TRELK_TYPE_BUTTON)
    return ButtonUsable(subtree) && CaptionIs(root, subtree, caption) ? subtree : nullptr;
  for (TRELK_ListNode* n = subtree->children; n; n = n->next)
    if (auto* hit = Application_Velmora_FindUsableButton(root, static_cast<TRELK_Object*>(n->payload), caption))
      return hit;
  return nullptr;
}

bool Application_Velmora_PressButton(TRELK_Root* root, TRELK_Object* button) {
  if (!ButtonUsable(button)) return false;
  auto* b = static_cast<TRELK_Button*>(button->type_data);
  TRELK_Event e = TRELK_Event_Make(button, TRELK_MODE_DOWN, TRELK_EVENT_BUTTONPRESS);
  // The handler is stored in the event at queueing time, so a later change of the button's handler
  // does not alter this press.
  e.data.object = reinterpret_cast<void*>(b->handler);
  TRELK_Event_Enqueue(root, &e);
  return true;
}

// Presses the first usable button of the captions in order; false when none.
static bool PressFirst(TRELK_Root* root, std::initializer_list<const char*> captions) {
  // The caption order decides, not the position on the form: with "OK", "Do", "Close" a form
  // showing Close before Do gets Do pressed. With no active form each search gives null,
  // PressButton refuses it, and the result is false.
  for (const char* caption : captions)
    if (Application_Velmora_PressButton(root, Application_Velmora_FindUsableButton(root, root->active_object, caption)))
      return true;
  return false;
}

// The ids are tried in this order, so "View" wins where a form has several. A null form gives
// null.
static TRELK_Object* FirstView(TRELK_Root* root, TRELK_Object* in) {
  for (uint32_t id : {ID("View"), ID("VwSW"), ID("VwS2")})
    if (TRELK_Object* view = in ? TRELK_Object_GetHandle(root, in, id) : nullptr) return view;
  return nullptr;
}

static TRELK_Object* ActiveForm(TRELK_Root* root) {
  return root->active_object ? TRELK_Form_Find(root, root->active_object) : nullptr;
}

void Application_Velmora_Screenshot(TRELK_Root* root) {
  static int32_t screenshotCounter = 0;
  // Raised before the size check, so a call that returns early still uses up a number.
  ++screenshotCounter;
  int32_t w = root->screen_width, h = root->screen_height, per_row = root->pixels_per_row;
  if (w <= 0 || h <= 0 || !root->framebuffer) return;
  // Held: a save that gives up frees the screen's copy too.
  const Velmora_VIB_Held held(Velmora_VIB_NewNoClear(w, h));
  Velmora_VIB* image = held.get();
  Velmora_VIB_Clear(image);
  // A true 8-bit picture: the saver shifts samples by the image's own depth.
  image->bitsPerChannel = 8;
  image->maxValue = 255;
  for (int32_t y = 0; y < h; ++y) {
    // Rows lie per_row pixels apart, which need not equal the width. The product is taken in
    // size_t so that it cannot overflow 32 bits.
    const uint32_t* row = root->framebuffer + size_t(y) * size_t(per_row);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t i = Velmora_VIB_Index(image, x, y);
      // A pixel is 0xRRGGBB with the top byte ignored: 0x00FF8040 gives red 255, green 128 and
      // blue 64.
      image->red[i] = (row[x] >> 16) & 0xFF;
      image->green[i] = (row[x] >> 8) & 0xFF;
      image->blue[i] = row[x] & 0xFF;
    }
  }
  char name[64];
  std::snprintf(name, sizeof name, "Screenshot-%d.jpg", screenshotCounter);
  Velmora_VIB_SaveJPG(image, HOST_DataFolder_Path(name).c_str(), 85);
  char line[128];
  std::snprintf(line, sizeof line, "Saved screenshot to [%s]\n", name);
  Application_Velmora_Log_LogToFile(line);
  // Opened after the pixels were copied, so the popup is not part of the picture.
  TRELK_Form_Popup(root, "Screenshot saved", name, TRELK_POPUP_ICON_SUCCESS, nullptr, 1, "OK");
}

// A horizontal three-pixel line smear of the red plane, copied to all planes
// and normalised, in place on the current image.
static void LineConvolution(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_VIB* image = state->hImage;
  // The job owns the image while it runs; only the main form changes it here.
  if (!image || HOST_Kernel_IsNonUIThreadRunning() || !state->bReadyForNextUIThread) return;
  TRELK_Object* active = ActiveForm(root);
  TRELK_Object* main = TRELK_Object_GetHandle(root, root->root_object, ID("MFrm"));
  if (!main || active != TRELK_Form_Find(root, main)) return;
  Velmora_VIB* kernel = Velmora_VIB_NewNoClear(13, 13);
  Velmora_VIB_Clear(kernel);
  kernel->bitsPerChannel = image->bitsPerChannel;
  kernel->maxValue = image->maxValue;
  // Lights the samples (6,7), (7,7) and (8,7) at the image's own full scale, which is why the
  // kernel takes over its depth and maximum first.
  for (int32_t x = 6; x <= 8; ++x) kernel->red[Velmora_VIB_Index(kernel, x, 7)] = image->maxValue;
  Velmora_VIB_Sample* red = Velmora_VIB_ConvolveChannelWithPSF(image, image->red, kernel, nullptr, nullptr);
  // Freed before the result is tested, so both ways out release the kernel.
  Velmora_VIB_Free(kernel);
  if (!red) return;
  // The old plane is given up only once the new one exists; a null result above leaves the image
  // as it was.
  Velmora_VIB_PlaneFree(image->red);
  image->red = red;
  Velmora_VIB_Channel_RedToAll(image);
  Velmora_VIB_Normalize(image);
}

static bool IsProgressPopup(TRELK_Root* root, TRELK_Object* active) {
  const TRELK_Form* form = TRELK_Form_GetRecord(root, active);
  return form && form->kind == TRELK_FORM_PROGRESS;
}

void Application_Velmora_Applet_Key(TRELK_Root* root, uint32_t code) {
  // Only the low byte counts: code 0x178 acts as 0x78, 'x'. That is also the highest key in the
  // table, so larger values are dropped. Letters match in lower case only; 'S' (83) reaches the
  // default.
  uint32_t key = code & 0xFF;
  if (key > 120) return;
  TRELK_Object* active = root->active_object;
  switch (key) {
    case 1:
    case 2:
    case 3:
    case 4: {
      TRELK_Form* form = active ? TRELK_Form_GetRecord(root, active) : nullptr;
      // Keys 1 to 4 press the form's buttons 0 to 3 by position. Key 3 on a form with two buttons
      // fails the count test and does nothing.
      if (form && form->buttons && form->button_count >= int32_t(key))
        Application_Velmora_PressButton(root, form->buttons[key - 1]);
      break;
    }
    // Backspace and Escape share one meaning: leave the current form.
    case 8:
    case 27:
      // Between two forms (none active) the key has nothing to close.
      if (!active) break;
      if (IsProgressPopup(root, active)) {
        // Work that cannot be stopped has no Cancel: the key does nothing.
        PressFirst(root, {"Cancel"});
        break;
      }
      if (!PressFirst(root, {"Cancel", "Back", "OK"})) {
        // Nothing was pressed, so find out whether such a button exists at all. If one is there
        // but not usable, the key is ignored; the close question is for forms that have none of
        // the three.
        bool any = false;
        for (const char* c : {"Cancel", "Back", "OK"}) any = any || TRELK_Button_FindButtonWithLabel(root, active, c);
        if (!any) Application_CloseYesNo(root);
      }
      break;
    case 13:
    case 'd':
      PressFirst(root, {"OK", "Do", "Close"});
      break;
    case '+':
    case '=':
      // Found by id rather than caption. PressButton accepts null and unusable buttons, so no test
      // is needed here.
      Application_Velmora_PressButton(root, active ? TRELK_Object_GetHandle(root, active, ID("BtZ+")) : nullptr);
      break;
    case '-':
      Application_Velmora_PressButton(root, active ? TRELK_Object_GetHandle(root, active, ID("BtZ-")) : nullptr);
      break;
    case '0':
      if (active) {
        // Zooms directly instead of pressing a button, so the label has to be brought up to date
        // here too.
        TRELK_VelmoraPictureView_ZoomAllFullImagesInObjectUnlessImageFits1To1(root, active);
        if (TRELK_Object* view = FirstView(root, active)) Application_Velmora_SetZoomLabel(root, view, ID("LbZP"));
      }
      break;
    // Both keys do the same. A form with a usable "Before" or "After" gets that pressed ahead of
    // its "Undo" or "Redo".
    case 'b':
    case 'u':
      PressFirst(root, {"Before", "After", "Undo", "Redo"});
      break;
    case 'k':
      PressFirst(root, {"Keep"});
      break;
    case 'm':
      PressFirst(root, {"Mask"});
      break;
    case 'o':
      PressFirst(root, {"Open"});
      break;
    case 's':
      PressFirst(root, {"Save"});
      break;
    case 'x':
      Application_Velmora_Screenshot(root);
      break;
    case 'v':
      LineConvolution(root);
      break;
    default:
      break;
  }
}

// Forms whose picture view blinks the mask overlay.
static TRELK_Object* BlinkView(TRELK_Root* root, TRELK_Object* active) {
  if (!active) return nullptr;
  uint32_t id = active->id;
  if (id == ID("MFrm")) return TRELK_Object_GetHandle(root, active, ID("View"));
  if (id == ID("FSLy")) return TRELK_Object_GetHandle(root, active, ID("VwS2"));
  static const uint32_t kViewForms[] = {ID("FSBo"), ID("FSCo"), ID("FSDv"), ID("FSRn"), ID("FSSF"),
                                        ID("FSSS"), ID("FSSh"), ID("FSWS"), ID("FSWv"), ID("FShr"),
                                        ID("Fm3D"), ID("FmDe"), ID("FmHe"), ID("FmSW"), ID("FmSy")};
  for (uint32_t f : kViewForms)
    if (id == f) return TRELK_Object_GetHandle(root, active, ID("VwSW"));
  return nullptr;
}

static void Blink(TRELK_Root* root, Velmora_State* state) {
  TRELK_Object* view = BlinkView(root, root->active_object);
  // Leaves count and delay untouched without a suitable view, so a pending blink waits until such
  // a form is active.
  if (!view || state->maskBlinkCount <= 0) return;
  if (state->maskBlinkDelay > 0) {
    --state->maskBlinkDelay;
    return;
  }
  --state->maskBlinkCount;
  // At a frame rate of 60 this is 15: the next 15 ticks count it down to 0 and the 16th changes
  // the overlay.
  state->maskBlinkDelay = TRELK_FrameRate(root) / 4;
  if (view->type == TRELK_TYPE_PICTUREVIEW && view->type_data) {
    auto* pv = static_cast<TRELK_VelmoraPictureView*>(view->type_data);
    // A count of 4 becomes 3, 2, 1, 0 on successive steps: shown, hidden, shown, hidden. With
    // bNoBlink the overlay stays up through 3, 2 and 1. Both ways end hidden, since 0 fails either
    // test.
    pv->overlay_shown = state->bNoBlink ? state->maskBlinkCount != 0 : (state->maskBlinkCount & 1) != 0;
  }
  TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
  TRELK_Event_Enqueue(root, &draw);
}

static void CopyProgress(TRELK_Root* root, Velmora_State* state) {
  // The job may replace the percentage and text while it runs, so they are read, and the posted
  // flag cleared, under one lock.
  HOST_Kernel_Mutex_Lock();
  if (state->bProgressPosted) {
    TRELK_Form* form = root->active_object ? TRELK_Form_GetRecord(root, root->active_object) : nullptr;
    if (form && form->progress_bar) {
      TRELK_LevelBar_SetLevel(root, form->progress_bar, uint32_t(state->progressPercent));
      TRELK_LevelBar_SetLabel(root, form->progress_bar, state->progressText ? state->progressText : "");
    }
    // Cleared even if the active form has no progress bar; that report is dropped, not kept for a
    // later form.
    state->bProgressPosted = 0;
  }
  HOST_Kernel_Mutex_Unlock();
}

static void Tick(TRELK_Root* root, TRELK_Object* applet) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  if (state->bReplay) Application_Velmora_VMReplay_Tick(root);
  applet->usable = 1;
  if (state->bZoomLabelRefresh)
    if (TRELK_Object* view = FirstView(root, root->active_object))
      Application_Velmora_SetZoomLabel(root, view, ID("LbZP"));
  Blink(root, state);
  // Comes before the job completion, so the last posted progress reaches the bar before the end of
  // the job is handled.
  CopyProgress(root, state);
  Application_Velmora_JobCompletion(root);
}

int Application_Velmora_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event) {
  if (!root || !event) return 1;
  switch (event->type) {
    case TRELK_EVENT_TICK:
      Tick(root, applet);
      break;
    case TRELK_EVENT_LAYOUT:
      // Only sets a flag; the label itself is written by the next tick, and only if the active
      // form has a view.
      if (FirstView(root, root->active_object))
        if (Velmora_State* state = Application_Velmora_GetState(root)) state->bZoomLabelRefresh = 1;
      break;
    case TRELK_EVENT_KEY: {
      // A key's step (the screenshot, the line smear) copies the image: it gives up as a press does.
      const uint32_t key = event->data.key;
      TRELK_RunHandler(root, [&] { Application_Velmora_Applet_Key(root, key); });
      break;
    }
    // Both kinds of control change lead to the one handler in the state block. While none is set
    // the event has no effect.
    case TRELK_EVENT_SELECTORSET:
    case TRELK_EVENT_LEVELCHANGED:
      if (Velmora_State* state = Application_Velmora_GetState(root); state && state->controlChangeHandler)
        Application_Velmora_RunGivingUpOnWindow(root, state->controlChangeHandler);
      break;
    default:
      break;
  }
  return 1;
}
