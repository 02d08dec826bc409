// What the geometry tools (crop, rotate, bin, lens correction) share: at
// Keep one change of geometry is applied alike to the image, the mask and
// every tracked dataset, so that all of them keep the same size and registration.
#pragma once

#include <cstdint>

#include "app/state/state.h"
#include "ui/kit/trelk.h"
#include "ui/widgets/button.h"
#include "ui/widgets/level_setter.h"

// One change of geometry: a new image made from a source (the source is not
// changed); the tool's parameters travel in `params`. `consume`, where a tool
// has it, makes the same image from a source it takes over and frees plane by
// plane, which keeps the peak of the tracked slots' transform lower.
struct Velmora_GeometryTransform {
  Velmora_VIB* (*apply)(const Velmora_VIB* image, const void* params);
  const void* params;
  Velmora_VIB* (*consume)(Velmora_VIB* image, const void* params) = nullptr;
};

// In place: a pixel whose red, green or blue sample exceeds 1 gets the mask's
// maximum in all three planes, every other pixel 0.
void Velmora_Geometry_ThresholdMask(Velmora_Mask* mask);

// Slots 1 to 6 of generation `from` into generation `to`: a link stays a link
// to the same slot, data is loaded (as RGB), transformed and written, and a
// slot that holds nothing in `from` is left empty in `to` too (never the
// stale content that generation held before).
void Application_Velmora_Geometry_TransformTracking(TRELK_Root* root, int from, int to,
                                                    const Velmora_GeometryTransform& transform);

// The Keep of a geometry tool (the commit of its Keep's job; the cursor is
// the Keep's): the undo step before this one is
// dropped (the commit drops it anyway) and the kept planes of the previews
// released, so that neither adds to the peak of what follows; with tracking
// on every slot of the current generation is transformed into the next one;
// when `mask` is null and maskTransform is given, the new mask is made from
// the current one only now; the new image and mask (either may be null: a
// copy of the current one) become current through the undo with every
// tracking slot left to the tool.
// The parameter log entry is written for the active form, so the tool's form
// must still be active. The root may be null (no kit: the tracking files only).
void Application_Velmora_Geometry_Commit(TRELK_Root* root, Velmora_State* state, Velmora_VIB* image, Velmora_Mask* mask,
                                         const Velmora_GeometryTransform& transform,
                                         const Velmora_GeometryTransform& maskTransform = {});

// A geometry form with one setter "LvS1" and preset buttons (rotate, bin);
// each preset button sets the setter to its level.
struct Velmora_GeometryPreset {
  uint32_t button, level;
};
struct Velmora_GeometrySetterForm {
  uint32_t formId;
  const char* layout;
  Velmora_RootHandler controlChange;
  TRELK_LevelSetterLabelFn label;
  uint32_t maximum, level;  // of the setter
  TRELK_ButtonHandlerFn buttonHandler;
  const Velmora_GeometryPreset* presets;
  int32_t presetCount;
};
// Its launch: the view shows the image until the first preview becomes the
// working image (an existing one is kept), zoomed to fit on the first
// preview; the form opened with its control-change
// handler, focus on "BtI1", the setter, the button handler on Cancel, Keep,
// the zoom and preset buttons; Keep unusable; no result yet; the view on the
// working image through the screen stretch. False when the form is missing.
bool Application_Velmora_Geometry_OpenSetterForm(TRELK_Root* root, const Velmora_GeometrySetterForm& form,
                                                 Velmora_VIB** working, Velmora_VIB** result, uint8_t* zoomToFit);
// A preset button of the form: the setter takes its level (the change starts
// a preview). False when the button is no preset.
bool Application_Velmora_Geometry_Preset(TRELK_Root* root, const Velmora_GeometrySetterForm& form,
                                         const TRELK_Object* button);
// The button handler of such a form: the zoom buttons, the presets, then Keep
// and Cancel through the tool's leave.
void Application_Velmora_Geometry_SetterButton(TRELK_Root* root, const Velmora_GeometrySetterForm& form,
                                               TRELK_Object* button,
                                               void (*leave)(TRELK_Root* root, Velmora_State* state, bool keep));

// The completion of a preview on the UI thread. A cancelled job: the request
// is cleared and its result freed (-1). Otherwise a result replaces the
// working image (1; the form's view is zoomed to fit once when *zoomToFit is
// set, and redrawn while the form is active) or there was none (0). The
// view's busy indicator is hidden in every case.
int Application_Velmora_Geometry_Complete(TRELK_Root* root, uint32_t formId, Velmora_VIB** result,
                                          Velmora_VIB** working, uint8_t* zoomToFit);

// Keep and Cancel of the tools whose job the shell completes by its code: a
// running job is cancelled and waited for, and a finished one whose
// completion is still to come is marked cancelled, so that the completion
// only drops its result.
void Application_Velmora_Geometry_StopJob(Velmora_State* state);
