#include "app/job/job.h"

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "app/file_flows/file_dialog_action.h"
#include "app/file_flows/open_image.h"
#include "app/file_flows/save_image.h"
#include "app/file_flows/side_files.h"
#include "app/main_form/main_form.h"
#include "app/main_form/mirror_job.h"
#include "app/state/state.h"
#include "app/tool/memory_check.h"
#include "ui/kit/form.h"
#include "ui/kit/trelk.h"
#include "ui/widgets/picture_view.h"

void (*g_Velmora_JobReturnCodeActions[32])(TRELK_Root* root) = {};

int32_t Application_Velmora_ProgressPercent(int32_t done, int32_t total) {
  if (total <= 0) return 100;
  int64_t p = int64_t(done) * 100 / int64_t(total);
  if (p < 0) return 0;
  return p > 100 ? 100 : int32_t(p);
}

int Application_Velmora_ThreadStatus(void* context, int32_t done, int32_t total) {
  auto* state = static_cast<Velmora_State*>(context);
  if (!state) return 0;
  HOST_Kernel_Mutex_Lock();
  int cancel = 0;
  if (state->bCancelRequested) {
    state->bCancelSeen = 1;
    cancel = 1;
  }
  if (!state->bProgressPosted) {
    state->progressPercent = Application_Velmora_ProgressPercent(done, total);
    state->bProgressPosted = 1;
  }
  HOST_Kernel_Mutex_Unlock();
  return cancel;
}

void Application_Velmora_RequestCancel(Velmora_State* state) {
  if (!state) return;
  HOST_Kernel_Mutex_Lock();
  if (HOST_Kernel_IsNonUIThreadRunning()) state->bCancelRequested = 1;
  HOST_Kernel_Mutex_Unlock();
}

static void WaitForJobEnd() {
  while (HOST_Kernel_IsNonUIThreadRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Application_Velmora_CancelAndWait(Velmora_State* state) {
  Application_Velmora_RequestCancel(state);
  WaitForJobEnd();
}

void Application_Velmora_StopJobAndDropItsEnd(Velmora_State* state) {
  Application_Velmora_CancelAndWait(state);
  HOST_Kernel_Mutex_Lock();
  if (state->nonUIThreadReturnHandler)
    state->nonUIThreadReturnHandler = Application_Velmora_EmptyNonUIThreadReturnHandler;
  state->bCancelRequested = 0;
  HOST_Kernel_Mutex_Unlock();
}

void Application_Velmora_CancelButtonHandler(TRELK_Root* root, int32_t) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return;
  HOST_Kernel_Mutex_Lock();
  state->bCancelRequested = 1;
  state->bCancelSeen = 1;
  HOST_Kernel_Mutex_Unlock();
  WaitForJobEnd();
}

void Application_Velmora_EmptyNonUIThreadReturnHandler(TRELK_Root*) {}

void Application_Velmora_RunGivingUpOnMemory(HOST_ThreadFunction body, void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  if (!state || !body) return;
  const Velmora_VIB_GiveUpScope scope;
  try {
    body(argument);
  } catch (const std::bad_alloc&) {
    // The flags are atomic: no lock is taken (the thread may have failed
    // while it held none, but nothing says so).
    state->bJobOutOfMemory = 1;
    state->bCancelRequested = 1;
    state->bCancelSeen = 1;
  }
}

// Runs step() in a give-up scope; false (and the refusal shown) when it gave up.
template <class Step>
static bool GivingUpOnWindow(TRELK_Root* root, Step&& step) {
  try {
    const Velmora_VIB_GiveUpScope scope;
    step();
    return true;
  } catch (const std::bad_alloc&) {
    Application_Velmora_Tool_RefuseForMemory(root);
    return false;
  }
}

bool Application_Velmora_RunGivingUpOnWindow(TRELK_Root* root, void (*step)(TRELK_Root* root)) {
  return !step || GivingUpOnWindow(root, [&] { step(root); });
}

void Application_Velmora_RunHandlerGivingUp(TRELK_Root* root, void (*handler)(void* context), void* context) {
  if (handler) GivingUpOnWindow(root, [&] { handler(context); });
}

namespace {

uint32_t g_jobsStarted = 0;

// What a start hands its thread: the body and the state block it runs with.
// Made on the window's thread for each start, taken by the job's thread, so
// that no job reads the body of another.
struct JobStart {
  HOST_ThreadFunction body;
  Velmora_State* state;
};

// Every job gives up on a failed allocation rather than end the program.
void GivingUpJob(void* argument) {
  const std::unique_ptr<JobStart> start(static_cast<JobStart*>(argument));
  Application_Velmora_RunGivingUpOnMemory(start->body, start->state);
}

// The job ends as one that gave up for want of memory at its start (no
// thread or no record for it): the next tick's completion handles it.
void EndGivenUpAtItsStart(Velmora_State* state) {
  HOST_Kernel_Mutex_Lock();
  state->bJobOutOfMemory = 1;
  state->bCancelRequested = 1;
  state->bCancelSeen = 1;
  HOST_Kernel_Mutex_Unlock();
  HOST_Kernel_SetNonUIThreadFinished();
}

}  // namespace

uint32_t Application_Velmora_JobsStarted() { return g_jobsStarted; }

void Application_Velmora_CommenceNonUIThread(TRELK_Root* root, HOST_ThreadFunction job,
                                             void (*returnHandler)(TRELK_Root* root)) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !job) return;
  ++g_jobsStarted;
  state->nonUIThreadReturnHandler = returnHandler;
  state->bReadyForNextUIThread = 0;
  // A job still running refuses the start (only this thread starts jobs, so
  // one that is not running now is not running when the kernel looks).
  if (HOST_Kernel_IsNonUIThreadRunning()) return;
  std::unique_ptr<JobStart> start(new (std::nothrow) JobStart{job, state});
  if (!start) return EndGivenUpAtItsStart(state);
  // (A thread's stack is memory too.)
  if (HOST_Kernel_NonUIThread_Do(GivingUpJob, start.get()) != 0) return EndGivenUpAtItsStart(state);
  start.release();  // the job's thread has it
}

void Application_Velmora_SetProcessingIndicator(TRELK_Root* root, TRELK_Object* view, int32_t show) {
  if (!root || !view || view->type != TRELK_TYPE_PICTUREVIEW || !view->type_data) return;
  auto* pv = static_cast<TRELK_VelmoraPictureView*>(view->type_data);
  if (!pv->wait_cursor) return;
  if (show) {
    TRELK_Object_Show(root, pv->wait_cursor);
    if (view->usable) {
      TRELK_Event draw = TRELK_Event_Make(pv->wait_cursor, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
      TRELK_Event_Enqueue(root, &draw);
    }
  } else {
    TRELK_Object_Hide(root, pv->wait_cursor);
    if (view->usable) {
      TRELK_Event draw = TRELK_Event_Make(view, TRELK_MODE_DOWN, TRELK_EVENT_DRAW);
      TRELK_Event_Enqueue(root, &draw);
    }
  }
}

void Application_Velmora_JobReturnCode_Act(TRELK_Root* root, int32_t code) {
  switch (code) {
    case VELMORA_JOB_FILEDIALOG_SAVE:
    case VELMORA_JOB_FILEDIALOG_OPEN:
      Application_Velmora_FileDialogAction_Resume(root);
      return;
    case VELMORA_JOB_GAPFIX:
      Application_Velmora_GapFix_Complete(root);
      return;
    case VELMORA_JOB_OPEN_LOAD:
      Application_Velmora_ImageOpen_LoadComplete(root);
      return;
    case VELMORA_JOB_SAVE_WRITE:
      Application_Velmora_ImageSave_WriteComplete(root);
      return;
    case VELMORA_JOB_SIDE_READ:
      Application_Velmora_SideFile_ReadComplete(root);
      return;
    case VELMORA_JOB_MIRROR:
      Application_Velmora_Mirror_Complete(root);
      return;
    default:
      break;
  }
  if (code <= 0 || code >= 32) return;
  if (auto action = g_Velmora_JobReturnCodeActions[code]) action(root);
}

void Application_Velmora_JobCompletion(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !HOST_Kernel_IsNonUIThreadFinished()) return;
  state->bReadyForNextUIThread = 1;
  // What the job's end does on the window's thread (taking its result,
  // opening the tool's next form) gives up as a launch does.
  try {
    const Velmora_VIB_GiveUpScope scope;
    if (auto handler = state->nonUIThreadReturnHandler) {
      handler(root);
      HOST_Kernel_Mutex_Lock();
      state->bCancelSeen = 0;
      HOST_Kernel_Mutex_Unlock();
    } else {
      Application_Velmora_JobReturnCode_Act(root, state->jobReturnCode);
    }
    // A job that gave up for lack of memory ended as a cancelled one; the
    // refusal says why over what its handler left.
    if (state->bJobOutOfMemory.exchange(0)) Application_Velmora_Tool_RefuseForMemory(root);
    if (state->bReadyForNextUIThread) {
      state->nonUIThreadReturnHandler = nullptr;
      if (auto next = state->continuation) {
        state->continuation = nullptr;
        next(root);
      }
    }
  } catch (const std::bad_alloc&) {
    state->continuation = nullptr;
    state->bJobOutOfMemory = 0;
    HOST_Kernel_Mutex_Lock();
    state->bCancelSeen = 0;
    HOST_Kernel_Mutex_Unlock();
    Application_Velmora_GiveUpTool(root);
    if (!HOST_Kernel_IsNonUIThreadRunning()) state->nonUIThreadReturnHandler = nullptr;
  }
}
