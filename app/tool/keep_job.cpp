#include "app/tool/keep_job.h"

#include <utility>

#include "app/job/job.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "app/undo/undo.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "ui/kit/form.h"
#include "ui/popups/popup.h"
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

// From the job's start to its end on the window's thread.
bool g_committing = false;
// The close question was answered with Close while the commit ran.
bool g_closeAfterCommit = false;

void Finish(TRELK_Root* root) {
  KeepWork work = std::move(g_keep);
  g_keep = KeepWork{};
  g_committing = false;
  TRELK_VelmoraPictureView_HoldAll(false);
  Application_Velmora_SetUndo_ShowPending(root);
  HOST_SetCursorArrow();
  if (work.finish) work.finish(root);
  if (g_closeAfterCommit) {
    g_closeAfterCommit = false;
    g_bTerminateApplication = 1;
  }
}

void KeepDone(TRELK_Root* root) {
  // A popup opened over the progress popup while the commit ran (the close
  // question, a screenshot's report) stays up, over whatever the finish
  // leaves active.
  TRELK_Object* progress = TRELK_Object_GetHandle(root, root->root_object, TRELK_OBJECT_ID("Prog"));
  TRELK_Object* above =
      root->active_object && TRELK_Form_Find(root, root->active_object) != TRELK_Form_Find(root, progress)
          ? root->active_object
          : nullptr;
  // The popup closes first: the tool's form is the active one again for the
  // log of its parameters.
  Application_Velmora_Tool_EndProgressJob(root);
  Finish(root);
  if (above) TRELK_Form_Popup_Raise(root, above);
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
  if (ReadyForJob(root, state) && Application_Velmora_Tool_StartCommitJob(root, KeepJob, KeepDone)) {
    g_committing = true;
    return;
  }
  // Not started: committed here, as the job would.
  if (g_keep.commit) g_keep.commit(state);
  Finish(root);
}

bool Application_Velmora_Tool_Committing() { return g_committing; }

void Application_Velmora_Tool_CloseAfterCommit() { g_closeAfterCommit = true; }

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
