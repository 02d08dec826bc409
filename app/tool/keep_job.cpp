#include "app/tool/keep_job.h"

#include <new>
#include <utility>

#include "app/job/job.h"
#include "app/startup/startup.h"
#include "app/state/state.h"
#include "app/tool/memory_check.h"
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
  Velmora_KeepFinish stay;
};
KeepWork g_keep;

// The commit as a whole or not at all: an allocation that fails in it (in a
// give-up scope: every job's) takes back what it had changed.
void Commit(Velmora_State* state) {
  if (!g_keep.commit) return;
  Velmora_UndoTransaction transaction(state);
  g_keep.commit(state);
  transaction.Keep();
}

void KeepJob(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Application_Velmora_ThreadStatus(state, 0, 1);
  Commit(state);
  Application_Velmora_ThreadStatus(state, 1, 1);
}

// From the job's start to its end on the window's thread.
bool g_committing = false;
// The close question was answered with Close while the commit ran.
bool g_closeAfterCommit = false;

// A close asked for while the commit ran happens once it has ended.
void CloseIfAsked() {
  if (!g_closeAfterCommit) return;
  g_closeAfterCommit = false;
  g_bTerminateApplication = 1;
}

// A commit that gave up: the tool goes on with its result, as before Keep
// (or, for one that cannot, closes over the unchanged image).
void Stay(TRELK_Root* root) {
  KeepWork work = std::move(g_keep);
  g_keep = KeepWork{};
  g_committing = false;
  TRELK_VelmoraPictureView_HoldAll(false);
  HOST_SetCursorArrow();
  if (work.stay) work.stay(root);
  else if (!Application_Velmora_ToolClose_Resume(root) && work.finish) work.finish(root);
  CloseIfAsked();
}

void Finish(TRELK_Root* root) {
  KeepWork work = std::move(g_keep);
  g_keep = KeepWork{};
  g_committing = false;
  TRELK_VelmoraPictureView_HoldAll(false);
  Application_Velmora_SetUndo_ShowPending(root);
  HOST_SetCursorArrow();
  Application_Velmora_ToolClose_Forget();
  if (work.finish) work.finish(root);
  CloseIfAsked();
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
  const Velmora_State* state = Application_Velmora_GetState(root);
  const bool gaveUp = state && state->bJobOutOfMemory;
  Application_Velmora_Tool_EndProgressJob(root);
  if (gaveUp) Stay(root);
  else Finish(root);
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

void Application_Velmora_Tool_KeepInJob(TRELK_Root* root, Velmora_KeepCommit commit, Velmora_KeepFinish finish,
                                        Velmora_KeepFinish stay) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  g_keep = KeepWork{std::move(commit), std::move(finish), std::move(stay)};
  HOST_SetCursorWait();
  TRELK_VelmoraPictureView_HoldAll(true);
  if (ReadyForJob(root, state) && Application_Velmora_Tool_StartCommitJob(root, KeepJob, KeepDone)) {
    g_committing = true;
    return;
  }
  // Not started: committed here, as the job would.
  bool gaveUp = false;
  try {
    const Velmora_VIB_GiveUpScope scope;
    Commit(state);
  } catch (const std::bad_alloc&) {
    gaveUp = true;
  }
  if (!gaveUp) return Finish(root);
  Stay(root);
  Application_Velmora_Tool_RefuseForMemory(root);
}

bool Application_Velmora_Tool_Committing() { return g_committing; }

void Application_Velmora_Tool_CloseAfterCommit() { g_closeAfterCommit = true; }

void Application_Velmora_Tool_KeepResultInJob(TRELK_Root* root, Velmora_VIB** result, Velmora_KeepCommit release,
                                              Velmora_KeepFinish finish, Velmora_KeepFinish stay) {
  Application_Velmora_Tool_KeepInJob(
      root,
      [result, release = std::move(release)](Velmora_State* state) {
        Application_Velmora_Tool_KeepResult(state, result);
        if (release) release(state);
      },
      std::move(finish), std::move(stay));
}

void Application_Velmora_Tool_LeaveWithResult(TRELK_Root* root, bool keep, Velmora_VIB** result,
                                              Velmora_KeepCommit release, Velmora_KeepFinish finish,
                                              Velmora_KeepFinish stay) {
  if (keep)
    return Application_Velmora_Tool_KeepResultInJob(root, result, std::move(release), std::move(finish),
                                                    std::move(stay));
  if (release) release(Application_Velmora_GetState(root));
  if (finish) finish(root);
}
