/*
 * Starts a tool's realtime runs and turns a change made during one into a cancel request and a
 * restart mark, which EndRun consumes at the run's end.
 */
#include "app/tool/realtime_run.h"

#include "app/job/job.h"
#include "host/kernel.h"

bool Application_Velmora_Tool_RestartLater(Velmora_State* state, uint8_t* restart) {
  // A job that has ended while bReadyForNextUIThread is still 0 counts as busy too, so a new run
  // needs both conditions.
  if (!HOST_Kernel_IsNonUIThreadRunning() && state->bReadyForNextUIThread) return false;
  Application_Velmora_RequestCancel(state);
  *restart = 1;
  return true;
}

bool Application_Velmora_Tool_StartRun(TRELK_Root* root, TRELK_Object* view, HOST_ThreadFunction job,
                                       Velmora_RootHandler completion, uint64_t workingSet) {
  if (!Application_Velmora_Tool_MemoryFits(root, workingSet)) return false;
  if (Velmora_State* state = Application_Velmora_GetState(root)) state->jobWorkingSet = workingSet;
  Application_Velmora_SetProcessingIndicator(root, view, 1);
  Application_Velmora_CommenceNonUIThread(root, job, completion);
  return true;
}

void Application_Velmora_Tool_EndRun(TRELK_Root* root, TRELK_Object* view, uint8_t* restart, bool startAgain,
                                     Velmora_RootHandler run) {
  Application_Velmora_SetProcessingIndicator(root, view, 0);
  // The mark is cleared before run is called, so a mark set during that call survives. With
  // startAgain false the mark is dropped.
  if (!*restart) return;
  *restart = 0;
  if (startAgain && run) run(root);
}

bool Application_Velmora_Tool_TakeCancelRequest(Velmora_State* state) {
  HOST_Kernel_Mutex_Lock();
  const bool cancelled = state->bCancelRequested != 0;
  state->bCancelRequested = 0;
  HOST_Kernel_Mutex_Unlock();
  return cancelled;
}
