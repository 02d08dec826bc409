// Rotate's form: launch, the angle setter and presets, Keep and Cancel.
#include <algorithm>
#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/main_form/tool_entries.h"

#include "app/tool/geometry_frame.h"
#include "app/tool/keep_job.h"
#include "app/tool/memory_check.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "host/kernel.h"
#include "tools/rotate/rotate.h"

// Shows the current image turned by the angle on the setter and commits that turn on Keep. A
// change of angle reaches Process, which stores the level and starts the job; the return handler
// takes the job's result as the working image and records which level it belongs to. Leave uses
// that recorded level, not the setter's present value, so the mask and the tracked slots turn by
// the same angle as the image on screen.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSRo");
static const char kLayout[] = "Velmora_OrbRotate_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static Velmora_OrbRotate_State& Area(Velmora_State* s) { return s->tools.OrbRotate; }

// Levels are tenths of a degree, so 900 is a quarter turn.
static constexpr Velmora_GeometryPreset kPresets[] = {
    {TRELK_OBJECT_ID("Bt90"), 900}, {TRELK_OBJECT_ID("Bt18"), 1800}, {TRELK_OBJECT_ID("Bt27"), 2700}};
// The setter runs from 0 to 3599, that is 0 to 359.9 degrees. The closing 3 is the length of
// kPresets and has to change with it.
static constexpr Velmora_GeometrySetterForm kSetterForm = {
    kForm,
    kLayout,
    Application_Velmora_OrbRotate_ControlChangeHandler,
    Application_Velmora_LevelSetterLabelHandler_ValueIsFractional,
    3599,
    0,
    Application_Velmora_OrbRotate_ButtonHandler,
    kPresets,
    3};

void Application_Velmora_OrbRotate_Init(TRELK_Root* root) {
  if (Velmora_State* state = Application_Velmora_GetState(root)) {
    Velmora_OrbRotate_State& rt = Area(state);
    Application_Velmora_Geometry_OpenSetterForm(root, kSetterForm, &rt.hRotateWorking, &rt.hRotateResult,
                                                &rt.bRotateZoomToFit);
  }
}

void Application_Velmora_OrbRotate_ControlChangeHandler(TRELK_Root* root) {
  Application_Velmora_OrbRotate_Process(root);
}

// Needs a current image. If a run is already under way it just sets the reprocess flag, and the
// return handler calls back here.
void Application_Velmora_OrbRotate_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbRotate_State& rt = Area(state);
  if (Application_Velmora_Tool_RestartLater(state, &rt.bRotateReprocess)) return;
  // The job works from this copy, so moving the setter during a run cannot change the angle half
  // way.
  rt.rotateJobLevel = int32_t(Application_Velmora_Tool_Level(root, kForm, TRELK_OBJECT_ID("LvS1")));
  // The turned canvas beside the image.
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")),
                                    Application_Velmora_OrbRotate_ProcessThread,
                                    Application_Velmora_OrbRotate_NonUIThreadReturnHandler,
                                    Velmora_Rotate_TurnedBytes(state->hImage, rt.rotateJobLevel, 3));
}

void Application_Velmora_OrbRotate_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbRotate_State& rt = Area(state);
  const int outcome =
      Application_Velmora_Geometry_Complete(root, kForm, &rt.hRotateResult, &rt.hRotateWorking, &rt.bRotateZoomToFit);
  // Updated just when a new result was taken over. If a 90 degree preview is shown and a run for
  // 120 is cancelled, the kept level stays 900 and still matches the picture.
  if (outcome == 1) rt.rotateKeptLevel = rt.rotateJobLevel;
  if (outcome >= 0) Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), true);
  if (rt.bRotateReprocess) {
    // Cleared before the call, since Process may raise it again.
    rt.bRotateReprocess = 0;
    Application_Velmora_OrbRotate_Process(root);
  }
}

// What Keep needs beyond what is held: the turned mask, or with tracking on a
// tracked slot and one turned plane of it, whichever is more.
static uint64_t KeepBytes(const Velmora_State* state, int32_t level) {
  // A missing mask counts as 0 bytes.
  const uint64_t mask = Velmora_Rotate_TurnedBytes(state->hMask, level, 3);
  // One turned plane is enough beside the slot because the consuming transform works plane by
  // plane. Replacing it with one that builds the whole image first would make this estimate too
  // low.
  const uint64_t slot =
      state->bTracking ? Velmora_Tool_ImageBytes(state->hImage) + Velmora_Rotate_TurnedBytes(state->hImage, level, 1)
                       : 0;
  return std::max(mask, slot);
}

static void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, true); }

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbRotate_State& rt = Area(state);
  // Refused for memory: the tool stays open, nothing changed.
  if (keep && rt.hRotateWorking && !Application_Velmora_Tool_MemoryFits(root, KeepBytes(state, rt.rotateKeptLevel)))
    return;
  // The run is stopped before the working image is used or freed, because the job and its return
  // handler write to the same fields.
  Application_Velmora_ToolClose_Stop(root, kForm, nullptr);
  if (keep && rt.hRotateWorking) {
    // Copied so that the job's lambda carries its own level. The transforms receive the address of
    // that copy and read it as an int32_t, so its type must not change.
    const int32_t level = rt.rotateKeptLevel;
    // The result slot is not needed for the commit, so its memory is given back before the job
    // asks for more.
    Application_Velmora_Tool_FreeImages({&rt.hRotateResult});
    // The working image stays the tool's until the commit is whole.
    return Application_Velmora_Tool_KeepInJob(
        root,
        [root, level](Velmora_State* s) {
          // A reference to the State's handle, so setting it to null after the commit makes the
          // tool forget an image that is no longer its own.
          Velmora_VIB*& image = Area(s).hRotateWorking;
          Application_Velmora_Geometry_Commit(
              root, s, image, nullptr, {Velmora_Rotate_SlotTransform, &level, Velmora_Rotate_SlotTransformConsume},
              {Velmora_Rotate_MaskTransform, &level});
          image = nullptr;
        },
        Finish);
  }
  // Reached on Cancel, and on Keep when no preview was ever finished; the dataset stays as it was.
  Application_Velmora_Tool_FreeImages({&rt.hRotateWorking, &rt.hRotateResult});
  Finish(root);
}

int Application_Velmora_OrbRotate_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Application_Velmora_Geometry_SetterButton(root, kSetterForm, button, Leave);
  return 1;
}
