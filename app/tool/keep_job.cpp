#include "app/tool/keep_job.h"

#include <utility>

#include "app/job/job.h"
#include "app/state/state.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "app/undo/undo.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "ui/widgets/picture_view.h"

namespace {

// Set on the UI thread before the job starts; the commit is read by the job,
// the rest by the end on the UI thread.
struct KeepWork {
  Velmora_KeepCommit commit;
  Velmora_KeepFinish finish;
};
KeepWork g_keep;

void KeepJob(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Application_Velmora_ThreadStatus(state, 0, 1);
  if (g_keep.commit) g_keep.commit(state);
  Application_Velmora_ThreadStatus(state, 1, 1);
}

void Finish(TRELK_Root* root) {
  KeepWork work = std::move(g_keep);
  g_keep = KeepWork{};
  TRELK_VelmoraPictureView_HoldAll(false);
  Application_Velmora_SetUndo_ShowPending(root);
  HOST_SetCursorArrow();
  if (work.finish) work.finish(root);
}

void KeepDone(TRELK_Root* root) {
  // The popup closes first: the tool's form is the active one again for the
  // log of its parameters.
  Application_Velmora_Tool_EndProgressJob(root);
  Finish(root);
}

// A job's end that is still to be handled when it left only the empty return
// handler (a tool's stop replaces the handler of the job it cancelled) is
// handled now; any other keeps the job from starting.
bool ReadyForJob(TRELK_Root* root, Velmora_State* state) {
  if (HOST_Kernel_IsNonUIThreadRunning()) return false;
  if (!state->bReadyForNextUIThread &&
      state->nonUIThreadReturnHandler == Application_Velmora_EmptyNonUIThreadReturnHandler) {
    state->continuation = nullptr;
    Application_Velmora_JobCompletion(root);
  }
  return state->bReadyForNextUIThread != 0;
}

}  // namespace

void Application_Velmora_Tool_KeepInJob(TRELK_Root* root, Velmora_KeepCommit commit, Velmora_KeepFinish finish) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  g_keep = KeepWork{std::move(commit), std::move(finish)};
  HOST_SetCursorWait();
  TRELK_VelmoraPictureView_HoldAll(true);
  if (ReadyForJob(root, state) &&
      Application_Velmora_Tool_StartProgressJob(root, KeepJob, KeepDone, VELMORA_JOB_NONE, nullptr, 0))
    return;
  // Not started: committed here, as the job would.
  if (g_keep.commit) g_keep.commit(state);
  Finish(root);
}

void Application_Velmora_Tool_KeepResultInJob(TRELK_Root* root, Velmora_VIB** result, Velmora_KeepCommit release,
                                              Velmora_KeepFinish finish) {
  Application_Velmora_Tool_KeepInJob(
      root,
      [result, release = std::move(release)](Velmora_State* state) {
        Application_Velmora_Tool_KeepResult(state, result);
        if (release) release(state);
      },
      std::move(finish));
}

void Application_Velmora_Tool_LeaveWithResult(TRELK_Root* root, bool keep, Velmora_VIB** result,
                                              Velmora_KeepCommit release, Velmora_KeepFinish finish) {
  if (keep) return Application_Velmora_Tool_KeepResultInJob(root, result, std::move(release), std::move(finish));
  if (release) release(Application_Velmora_GetState(root));
  if (finish) finish(root);
}
