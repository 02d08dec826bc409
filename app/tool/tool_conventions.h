// What every tool does the same way, in one place a tool calls:
//  - handing over to the mask editor (its return code says where it comes
//    back to; a running job is cancelled first and the hand-over runs again
//    as the continuation once the job's completion has run), and the answers
//    of the mask questions that lead there;
//  - the Do-button highlight of two-stage tools: a snapshot of the tool's
//    parameter block, compared byte for byte after every change;
//  - leaving with Keep or Cancel: stop the job so that its completion does
//    nothing, keep the result as an undo step, then back to the main form.
// The return code table itself is Velmora_MaskReturnCode (app/main_form).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "app/main_form/main_form.h"
#include "app/state/state.h"
#include "app/tool/tool_form.h"
#include "ui/kit/form.h"
#include "ui/kit/trelk.h"
#include "ui/widgets/level_setter.h"

// The status text of a view whose preview no longer matches the controls.
extern const char kVelmora_PreviewOutOfDate[];

// --- Do-button highlight -------------------------------------------------
// Records the block (bytes into the tool's area), the form (the object of that
// id: the root object itself or one below it) and a fresh snapshot of the
// block; then evaluates. A tool calls it again when its expensive stage ends.
void Application_Velmora_HighlightDoButton_Init(TRELK_Root* root, void* block, int32_t size, uint32_t formId);
// 1 when the block differs from the snapshot, else 0 (also without a block or
// a snapshot). Emphasises the form's "BtDo" and greys the form's view "VwSW"
// with kVelmora_PreviewOutOfDate, or clears both; redraws them while the form
// is the active one.
int Application_Velmora_HighlightDoButton_Evaluate(TRELK_Root* root);
// Fills the snapshot with bytes 255: the next evaluation reports "out of
// date" (the mask editor's Done: a new mask needs a new Do).
void Application_Velmora_HighlightDoButton_Invalidate(Velmora_State* state);
// Frees the snapshot and forgets the record (a tool's Keep and Cancel).
void Application_Velmora_HighlightDoButton_Release(Velmora_State* state);

// --- Hand-over to the mask editor ---------------------------------------
struct Velmora_MaskHandOff {
  int32_t code;                              // Velmora_MaskReturnCode the editor returns through
  Velmora_RootHandler action;                // the tool's own action: becomes the continuation while a job runs
  uint8_t* processing;                       // the tool's "processing" byte, cleared when waiting (or null)
  void (*releasePreview)(TRELK_Root* root);  // detaches the tool's view and frees its previews
};
// 1 when the editor was entered now; 0 when a job was running: the action is
// stored as the continuation, the job cancelled and waited for, and the
// completion on the next tick runs the action again.
int Application_Velmora_HandToMaskEditor(TRELK_Root* root, const Velmora_MaskHandOff& handOff);
// A tool's ways into the editor, in the order its mask questions offer them.
struct Velmora_MaskEntries {
  Velmora_RootHandler automatic;     // "Auto-generate mask"
  Velmora_RootHandler conservative;  // "Auto-generate conservative mask"
  Velmora_RootHandler manual;        // "Generate mask manually"; null where the question does not offer it
};
// The answer to a mask question: 0, 1 and 2 take those ways; any other
// answer (the question's own last one) does nothing.
void Application_Velmora_Tool_MaskAnswer(TRELK_Root* root, const Velmora_MaskEntries& entries, int32_t index);
// The "Auto Mask" question before an automatic mask replaces the current one;
// its answers "Auto-generate mask", "Auto-generate conservative mask" and
// "Cancel" reach the handler as 0, 1 and 2.
void Application_Velmora_Tool_AskAutoMask(TRELK_Root* root, TRELK_PopupHandlerFn handler);

// --- Keep and Cancel ----------------------------------------------------
// Steps before a tool commits or discards: no control-change handler, the
// tool's closing byte set (may be null), a running job cancelled and waited
// for, a pending return handler replaced by the empty one and a left-over
// cancel request cleared, the form's picture views detached from the tool's
// images and its applets' event handlers cleared (before the job is waited
// for).
void Application_Velmora_ToolClose_Stop(TRELK_Root* root, uint32_t formId, uint8_t* closing);
// A Keep that gave up: what the last ToolClose_Stop took from its tool back
// (the control handler, the closing byte cleared, the views' images, the
// applets' handlers), so that the tool goes on; false (nothing done) when no
// tool was stopped so since its last leave or committed Keep, or its form is
// gone.
bool Application_Velmora_ToolClose_Resume(TRELK_Root* root);
// A Keep that was committed: what the last stop took is not given back.
void Application_Velmora_ToolClose_Forget();
// Steps after: destroys the form (when destroy is set), shows the main form,
// refreshes its title and buttons, focuses and fits its view and rewrites the
// zoom label.
void Application_Velmora_ToolClose_Leave(TRELK_Root* root, uint32_t formId, bool destroy);
// "BtKp" (Keep) and "BtCl" (Cancel): the tool's leave with keep true or
// false. False, and nothing done, for any other button.
bool Application_Velmora_Tool_KeepOrCancel(TRELK_Root* root, Velmora_State* state, const TRELK_Object* button,
                                           void (*leave)(TRELK_Root* root, Velmora_State* state, bool keep));
// Keep: the tool's result, when there is one, becomes the image (the image
// before it an undo step) and *result is cleared. The last step of a commit
// that can give up: a give-up after it would take the commit back with the
// result no longer the tool's.
void Application_Velmora_Tool_KeepResult(Velmora_State* state, Velmora_VIB** result);

// --- Small helpers the tool forms share ----------------------------------
// The object of that id in the form, or null.
TRELK_Object* Application_Velmora_Tool_Find(TRELK_Root* root, uint32_t formId, uint32_t id);
// Installs the label formatter (writing the label once), then the maximum,
// then the level; each change queues a level-changed event.
void Application_Velmora_Tool_SetupSetter(TRELK_Root* root, TRELK_Object* setter, TRELK_LevelSetterLabelFn formatter,
                                          uint32_t maximum, uint32_t level);
// A level setter of a form with its formatter, maximum and first level.
struct Velmora_ToolSetter {
  uint32_t id;
  TRELK_LevelSetterLabelFn formatter;
  uint32_t maximum, level;
};
// SetupSetter for each setter of the table the form has, in the table's order.
void Application_Velmora_Tool_SetupSetters(TRELK_Root* root, uint32_t formId,
                                           std::span<const Velmora_ToolSetter> setters);
// True when a level-changed or selector-set event still waits in the queue
// behind the one being handled: a form that reads all its controls at once
// leaves its work to the last of a burst of changes (a launch's set-up, a
// preset) and starts one job with the final settings.
bool Application_Velmora_Tool_ControlChangePending(TRELK_Root* root);
// The setter's level, 0 for a missing one.
uint32_t Application_Velmora_Tool_Level(TRELK_Root* root, uint32_t formId, uint32_t id);
void Application_Velmora_Tool_SetLevel(TRELK_Root* root, uint32_t formId, uint32_t id, uint32_t level);
// The selector's selected item, -1 for a missing one.
int32_t Application_Velmora_Tool_Selected(TRELK_Root* root, uint32_t formId, uint32_t id);
// Selects the item (a change queues a selector-set event); nothing for a missing selector.
void Application_Velmora_Tool_Select(TRELK_Root* root, uint32_t formId, uint32_t id, int32_t index);
// Usable or unusable, for buttons, setters and selectors alike; queues a draw.
void Application_Velmora_Tool_SetUsable(TRELK_Root* root, TRELK_Object* object, bool usable);
// SetUsable for each listed control the form has.
void Application_Velmora_Tool_SetUsableAll(TRELK_Root* root, uint32_t formId, std::initializer_list<uint32_t> ids,
                                           bool usable);
// Queues a draw of the object when its form is the active one.
void Application_Velmora_Tool_DrawIfActive(TRELK_Root* root, TRELK_Object* object);
// A text entity of the form's layout ("&language-buttonbefore;"), else the fallback.
const char* Application_Velmora_Tool_Entity(TRELK_Root* root, TRELK_Object* form, const char* reference,
                                            const char* fallback);
// Under the mutex: cancellation requested when a job runs; then waits until none runs.
void Application_Velmora_Tool_CancelAndWait(Velmora_State* state);
// Writes an image to a tracking slot of the current generation in the stored
// form (the image is converted in place). Runs in a Keep's job: the cursor is
// the caller's.
void Application_Velmora_Tool_SaveTrackSlot(TRELK_Root* root, int slot, Velmora_VIB* image);
// The stretching tools' Keep (AutoDev, Develop): the undo's track mask, slot
// 4 with tracking on when the tool made a new global stretch or the image is
// not stretched yet; after the commit, SaveStretchSlot writes that slot: the
// new stretch (converted in place), or a copy of the committed image.
int32_t Application_Velmora_Tool_StretchSlotMask(const Velmora_State* state, bool newStretch);
void Application_Velmora_Tool_SaveStretchSlot(TRELK_Root* root, Velmora_State* state, bool newStretch,
                                              Velmora_VIB* stretch);
// Loads a tracking slot of the current generation back to RGB, capped to
// 0 .. maximum - 1; null when it holds nothing.
Velmora_VIB* Application_Velmora_Tool_LoadTrackSlot(TRELK_Root* root, int slot);
// The same from a job (nothing of the UI is touched).
Velmora_VIB* Application_Velmora_Tool_LoadTrackSlotOf(const Velmora_State* state, int slot);

// --- Launch work in the first job ----------------------------------------
// What a tool needs at launch that takes long on a large image (tracking-slot
// loads, scans of every pixel) is made by its first job rather than by its
// launch on the UI thread: the job calls this first; prepare runs when
// *prepared is 0, which it then sets. The tool's launch clears *prepared; the
// UI thread touches what prepare fills only while no job runs.
void Application_Velmora_Tool_PrepareInJob(Velmora_State* state, uint8_t* prepared,
                                           void (*prepare)(Velmora_State* state));
