// The restore points and the noise-grain choice that ends tracking.
#include <new>

#include "app/main_form/main_form.h"
#include "app/main_form/tool_entries.h"
#include "app/state/state.h"
#include "app/tool/keep_job.h"
#include "app/tracking/dataset.h"
#include "app/tracking/tracking.h"
#include "app/undo/undo.h"
#include "ui/kit/trelk.h"
#include "ui/popups/popup.h"

namespace {

// Shows two popups and carries out the button picked in each. The handlers receive that button as
// an index counted from 0 in label order, so labels, table rows and switch cases must stay in
// step. Changes to the state happen in a commit given to Application_Velmora_Tool_KeepInJob, and a
// second callback then refreshes the interface. A restore loads a tracking slot, installs it
// through SetUndo, then resets flags and refills the later slots.
const char kRestoreText[] =
    "Velmora processing engine allows you to restore your data to a state without any fine tuning, color "
    "correction, or local stretching applied. This feature allows you to quickly create multiple interpretations of "
    "your basic cleaned up data set, irrespective of any fine tuning operations you applied in between. Please "
    "indicate to which state you would like to restore your data.";
const char kGrainText[] =
    "Noise grain has been pin-pointed during signal evolution Tracking.\n\nPlease confirm how you would like to "
    "treat noise grain.\n\nGRAIN REMOVAL removes grain entirely. It is recommended for low-medium SNR datasets "
    "and/or a smoother appearance.\n\nGRAIN EQUALIZATION intelligently shapes and retains grain. It is recommended "
    "for high SNR datasets and/or a filmic appearance. It retains the most amount of human-perceived detail.\n\n";

// Later stages reset to a restore point: the flags it clears and the slots
// that receive the restored data.
struct RestorePoint {
  // False leaves the state's flag as it is; it does not set it.
  bool clearStretched, clearDeconvolved;
  // Only the first slotCount entries are used. The zeros are padding, and 0 is not a valid slot
  // number.
  int slots[3];
  int slotCount;
};
// Row i belongs to slot i + 1 and lists the slots after it up to 4: row 1 is loaded from slot 2
// and refills 3 and 4.
constexpr RestorePoint kRestorePoints[4] = {
    {true, true, {2, 3, 4}, 3},
    {true, true, {3, 4, 0}, 2},
    {true, false, {4, 0, 0}, 1},
    {false, false, {0, 0, 0}, 0},
};

}  // namespace

void Application_Velmora_RestorePopup(TRELK_Root* root) {
  TRELK_Form_Popup(root, "Restore", kRestoreText, TRELK_POPUP_ICON_ERROR, Application_Velmora_RestorePopupHandler, 5,
                   "Original", "Linear, Wiped", "Linear, Wiped, Deconvolved", "Globally stretched, Wiped, Deconvolved",
                   "Cancel");
}

// The restore itself. It runs as a Keep's commit, which an allocation failing
// in it takes back whole.
void Application_Velmora_Restore_Commit(Velmora_State* state, int32_t index) {
  // Button 2 loads slot 3, for example, while Cancel (4) falls outside the range and loads
  // nothing. The generation is read before either SetUndo call; the saves below read it afresh.
  Velmora_VIB_Held restored(index >= 0 && index <= 3
                                ? Application_Velmora_Track_LoadRGB(nullptr, index + 1, state->trackingGeneration)
                                : nullptr);
  Application_Velmora_SetUndo(state, nullptr, nullptr, 0);
  // Also taken when the slot is empty or unreadable: the flags and slots below then stay
  // untouched.
  if (!restored.get()) return;
  Application_Velmora_SetUndo(state, restored.get(), nullptr, 0);
  const RestorePoint& point = kRestorePoints[index];
  if (point.clearStretched) state->bStretched = 0;
  if (point.clearDeconvolved) state->bDeconvolved = 0;
  if (point.slotCount > 0) {
    // SaveRGB changes the planes of the image it is given to the rounded, clamped values of the
    // stored form, so the saves work on a clone and not on hImage.
    const Velmora_VIB_Held copy(Velmora_VIB_Clone(state->hImage));
    for (int k = 0; k < point.slotCount; ++k)
      Application_Velmora_Track_SaveRGB(nullptr, point.slots[k], state->trackingGeneration, copy.get());
  }
  // Handed over whole: the undo owns it now (until then a give-up frees it,
  // as the images a taken-back commit was handed stay their caller's).
  restored.Take();
}

void Application_Velmora_RestorePopupHandler(TRELK_Root* root, int32_t index) {
  if (!Application_Velmora_GetState(root)) return;
  Application_Velmora_Tool_KeepInJob(
      root, [index](Velmora_State* state) { Application_Velmora_Restore_Commit(state, index); },
      [](TRELK_Root* r) {
        // Without a root object or a main form handle the redraw is skipped.
        if (TRELK_Object* main =
                r->root_object ? TRELK_Object_GetHandle(r, r->root_object, TRELK_OBJECT_ID("MFrm")) : nullptr) {
          TRELK_Event draw = TRELK_Event_Make(main, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
          TRELK_Event_Enqueue(r, &draw);
        }
      });
}

void Application_Velmora_StopTrackingPopup(TRELK_Root* root) {
  TRELK_Form_Popup(root, "Noise grain reduction", kGrainText, TRELK_POPUP_ICON_ERROR,
                   Application_Velmora_StopTrackingHandler, 4, "Grain removal", "Grain equalization",
                   "No noise reduction", "Cancel");
}

void Application_Velmora_StopTrackingHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  switch (index) {
    case 0:
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbWavelet_Setup, false);
      break;
    case 1:
      Application_Velmora_LaunchTool(root, Application_Velmora_OrbDenoise2_Init, false);
      break;
    case 2:
      // The commit copies the image and carries the tracked data forward: a
      // job, as a Keep.
      Application_Velmora_Tool_KeepInJob(
          root,
          [](Velmora_State* s) {
            // Runs while the four flags still hold their old values.
            Application_Velmora_SetUndo(s, nullptr, nullptr, 0);
            // With tracking already off, the stretch, deconvolution and colour flags keep their
            // values.
            if (s->bTracking) {
              s->bTracking = 0;
              s->bStretched = 0;
              s->bDeconvolved = 0;
              s->bSeparateColor = 0;
            }
          },
          [](TRELK_Root* r) {
            Application_Velmora_UpdateStatusMessage(r);
            Application_Velmora_MainForm_LightButtons(r, 0);
          });
      break;
    default:
      break;
  }
}
