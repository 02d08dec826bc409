// Bin's form: launch, the scale setter and presets, Keep and Cancel.
#include <cstring>

#include "app/formatters/level_setter_labels.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/tool_entries.h"
#include "app/tool/geometry_frame.h"
#include "app/tool/keep_job.h"
#include "app/tool/realtime_run.h"
#include "app/tool/tool_conventions.h"
#include "app/tool/tool_form.h"
#include "image/geometry/crop_bin.h"
#include "tools/bin/bin.h"
#include "ui/text/label.h"

// Takes Bin's form from opening to leaving, on the UI thread. A setter change rewrites the size
// label and asks for a run; Process stores the scale for the job, and the return handler passes
// the finished result to the shared geometry code. Two scales are kept apart: binRequestedScale
// belongs to the latest run, binKeptScale to the working image that Keep commits. Leaving stops
// the run before either image slot is freed or committed.
static constexpr uint32_t kForm = TRELK_OBJECT_ID("FSBi");
static const char kLayout[] = "Velmora_OrbBin_MainForm.xml";

static TRELK_Object* Find(TRELK_Root* root, uint32_t id) { return Application_Velmora_Tool_Find(root, kForm, id); }
static Velmora_OrbBin_State& Area(Velmora_State* s) { return s->tools.OrbBin; }

// Levels are ten-thousandths of the scale. Each preset has about twice the pixels of the one
// before it: 0.25, 0.3538, 0.5 and 0.7071 squared are about 1/16, 1/8, 1/4 and 1/2.
static constexpr Velmora_GeometryPreset kPresets[] = {{TRELK_OBJECT_ID("Bt25"), 2500},
                                                      {TRELK_OBJECT_ID("Bt35"), 3538},
                                                      {TRELK_OBJECT_ID("Bt50"), 5000},
                                                      {TRELK_OBJECT_ID("Bt71"), 7071}};
// The closing 4 is the number of entries in kPresets and has to change with that table.
static constexpr Velmora_GeometrySetterForm kSetterForm = {
    kForm,
    kLayout,
    Application_Velmora_OrbBin_ControlChangeHandler,
    Application_Velmora_LevelSetterLabelHandler_ValueIsPercentageDiv100OrbBin,
    10000,
    5000,
    Application_Velmora_OrbBin_ButtonHandler,
    kPresets,
    4};

void Application_Velmora_OrbBin_Init(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbBin_State& bin = Area(state);
  bin.bBinClosing = 0;
  // Full size stands until a run completes with outcome 1.
  bin.binKeptScale = 1.0;
  Application_Velmora_Geometry_OpenSetterForm(root, kSetterForm, &bin.hBinWorking, &bin.hBinResult, &bin.bBinZoomToFit);
}

void Application_Velmora_OrbBin_ControlChangeHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  if (TRELK_Object* label = Find(root, TRELK_OBJECT_ID("LbSz"))) {
    char text[128];
    Velmora_Bin_SizeText(text, sizeof text,
                         Velmora_Bin_Scale(Application_Velmora_Tool_Level(root, kForm, TRELK_OBJECT_ID("LvS1"))),
                         state->hImage->width, state->hImage->height);
    TRELK_Label_Set(root, label, text, uint32_t(std::strlen(text)));
    Application_Velmora_Tool_DrawIfActive(root, label);
  }
  Application_Velmora_OrbBin_Process(root);
}

void Application_Velmora_OrbBin_Process(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Velmora_OrbBin_State& bin = Area(state);
  // While a run is busy the request is only noted in bBinReprocess. Returning before the next line
  // matters: binRequestedScale must go on describing the run in progress.
  if (Application_Velmora_Tool_RestartLater(state, &bin.bBinReprocess)) return;
  bin.binRequestedScale = Velmora_Bin_Scale(Application_Velmora_Tool_Level(root, kForm, TRELK_OBJECT_ID("LvS1")));
  Application_Velmora_Tool_StartRun(root, Find(root, TRELK_OBJECT_ID("VwSW")), Application_Velmora_OrbBin_ProcessThread,
                                    Application_Velmora_OrbBin_NonUIThreadReturnHandler);
}

void Application_Velmora_OrbBin_NonUIThreadReturnHandler(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  Velmora_OrbBin_State& bin = Area(state);
  const int outcome =
      Application_Velmora_Geometry_Complete(root, kForm, &bin.hBinResult, &bin.hBinWorking, &bin.bBinZoomToFit);
  // Updated only on outcome 1, so that a run that ends otherwise doesn't change the scale Keep
  // will use.
  if (outcome == 1) bin.binKeptScale = bin.binRequestedScale;
  // Keep is unusable at scale 1.0, which level 10000 gives exactly; a negative outcome leaves the
  // button as it was.
  if (outcome >= 0)
    Application_Velmora_Tool_SetUsable(root, Find(root, TRELK_OBJECT_ID("BtKp")), bin.binRequestedScale != 1.0);
  if (bin.bBinReprocess) {
    // Cleared before the new run, since Process may set it again. A closing form starts none.
    bin.bBinReprocess = 0;
    if (!bin.bBinClosing) Application_Velmora_OrbBin_Process(root);
  }
}

// The scale arrives as a pointer to a double, so the commit's params must point to one.
static Velmora_VIB* BinAtKeptScale(const Velmora_VIB* image, const void* params) {
  return Velmora_VIB_Bin(image, nullptr, nullptr, *static_cast<const double*>(params));
}

static void Finish(TRELK_Root* root) { Application_Velmora_ToolClose_Leave(root, kForm, true); }

static void Leave(TRELK_Root* root, Velmora_State* state, bool keep) {
  Velmora_OrbBin_State& bin = Area(state);
  Application_Velmora_ToolClose_Stop(root, kForm, &bin.bBinClosing);
  if (keep && bin.hBinWorking) {
    // Copied to a local and captured by value, so the commit doesn't depend on this call's stack
    // frame.
    const double scale = bin.binKeptScale;
    Application_Velmora_Tool_FreeImages({&bin.hBinResult});
    // The working image stays the tool's until the commit is whole.
    return Application_Velmora_Tool_KeepInJob(
        root,
        [root, scale](Velmora_State* s) {
          // A reference to the slot itself, so that the null written after the commit clears the
          // tool's own pointer.
          Velmora_VIB*& image = Area(s).hBinWorking;
          Velmora_VIB_Held mask(Velmora_Bin_Mask(s->hMask, image->width, image->height));
          Application_Velmora_Geometry_Commit(root, s, image, mask.get(), {BinAtKeptScale, &scale});
          // Let go only after the commit; if that is left early, the holder still frees the
          // resized mask.
          mask.Take();
          image = nullptr;
        },
        [](TRELK_Root* r) {
          Application_Velmora_Log_ImageSize(Application_Velmora_GetState(r)->hImage);
          Finish(r);
        });
  }
  // Reached on Cancel, and on Keep when there is no working image to commit.
  Application_Velmora_Tool_FreeImages({&bin.hBinWorking, &bin.hBinResult});
  Finish(root);
}

int Application_Velmora_OrbBin_ButtonHandler(TRELK_Root* root, TRELK_Object* button) {
  Application_Velmora_Geometry_SetterButton(root, kSetterForm, button, Leave);
  return 1;
}
