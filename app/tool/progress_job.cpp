/*
 * Runs a tool's long work on the non-UI thread while a progress popup is up. The start functions
 * show the popup and go through Commence, which resets the job fields of the shared Velmora_State
 * before the job starts. During the job, the cancel query and PostProgressText work on that same
 * state. When the job has ended, an End function collects and clears the cancel flags and takes
 * the popup away.
 */
#include "app/tool/progress_job.h"

#include <cstdio>

#include "app/job/job.h"
#include "app/main_form/main_form.h"
#include "app/state/state.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
#include "ui/popups/popup_progress.h"

// The job's progress and cancel state cleared, no continuation left over, the
// return code set and the job started.
static void Commence(TRELK_Root* root, Velmora_State* state, HOST_ThreadFunction job,
                     void (*returnHandler)(TRELK_Root* root), int32_t returnCode, const char* progressText) {
  HOST_Kernel_Mutex_Lock();
  state->jobReturnCode = returnCode;
  state->bProgressPosted = 0;
  state->bCancelRequested = 0;
  state->bCancelSeen = 0;
  state->progressText = progressText;
  state->progressPercent = 0;
  state->continuation = nullptr;
  HOST_Kernel_Mutex_Unlock();
  // The start comes after the reset: a job already running could lose a cancel request or a posted
  // text to the lines above.
  Application_Velmora_CommenceNonUIThread(root, job, returnHandler);
}

bool Application_Velmora_Tool_StartProgressJob(TRELK_Root* root, HOST_ThreadFunction job,
                                               void (*returnHandler)(TRELK_Root* root), int32_t returnCode,
                                               const char* progressText, uint64_t workingSet) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !job) return false;
  if (!Application_Velmora_Tool_MemoryFits(root, workingSet)) return false;
  // The refusals lie above this line, so the popup only comes up for a job that is then started.
  TRELK_Form_Popup_Progress(root, "Progress", "", TRELK_POPUP_ICON_WAIT, Application_Velmora_CancelButtonHandler, 1,
                            "Cancel");
  Commence(root, state, job, returnHandler, returnCode, progressText);
  return true;
}

bool Application_Velmora_Tool_StartCommitJob(TRELK_Root* root, HOST_ThreadFunction job,
                                             void (*returnHandler)(TRELK_Root* root)) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !job) return false;
  TRELK_Form_Popup_ProgressWait(root, "Progress");
  Commence(root, state, job, returnHandler, VELMORA_JOB_NONE, nullptr);
  return true;
}

bool Application_Velmora_Tool_StartSetupJob(TRELK_Root* root, HOST_ThreadFunction job, int32_t returnCode,
                                            uint64_t workingSet) {
  if (!Application_Velmora_Tool_MemoryFits(root, workingSet)) return false;
  TRELK_Form_SetActiveForm(root, nullptr);
  // The working set was checked before the active form was given up, so 0 is passed on here. The
  // null handler leaves the job's end to returnCode.
  return Application_Velmora_Tool_StartProgressJob(root, job, nullptr, returnCode, nullptr, 0);
}

// Both cancel flags and the return code cleared; whether the job was cancelled.
static bool TakeCancel(Velmora_State* state) {
  HOST_Kernel_Mutex_Lock();
  // Either flag counts: bCancelSeen 1 with bCancelRequested 0 is still a cancelled job. Reading
  // and clearing share one lock, so no request is lost between them.
  const bool cancelled = state->bCancelSeen || state->bCancelRequested;
  state->bCancelRequested = 0;
  state->bCancelSeen = 0;
  HOST_Kernel_Mutex_Unlock();
  state->jobReturnCode = VELMORA_JOB_NONE;
  return cancelled;
}

bool Application_Velmora_Tool_EndSetupJob(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return false;
  const bool cancelled = TakeCancel(state);
  // StartSetupJob left no form active, so the popup is destroyed rather than closed: there is no
  // form to go back to.
  if (TRELK_Object* popup = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("Prog")))
    TRELK_Form_DestructForm(root, popup);
  return cancelled;
}

bool Application_Velmora_Tool_EndProgressJob(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return false;
  const bool cancelled = TakeCancel(state);
  TRELK_Form_Popup_Close(root, TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("Prog")));
  return cancelled;
}

// The state keeps the pointer, not a copy, so buffer must outlive its use as the popup's text, and
// text must not overlap it. With size 8, "Rendering" is cut to "Renderi" and the closing zero.
void Application_Velmora_Tool_PostProgressText(Velmora_State* state, char* buffer, size_t size, const char* text) {
  HOST_Kernel_Mutex_Lock();
  std::snprintf(buffer, size, "%s", text);
  state->progressText = buffer;
  HOST_Kernel_Mutex_Unlock();
}

// The cast selects the inline overload; handing on the void pointer would call this function again
// without end.
bool Application_Velmora_Tool_JobCancelled(void* state) {
  return Application_Velmora_Tool_JobCancelled(static_cast<const Velmora_State*>(state));
}
