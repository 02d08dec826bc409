// The restart rule of a tool's realtime runs: a change that comes in while a
// run is going (or its completion is still to come) cancels that run and marks
// a restart; the run's completion ends with the busy indicator off and, when
// marked, the run started again.
#pragma once

#include <cstdint>

#include "app/state/state.h"
#include "app/tool/memory_check.h"
#include "host/kernel.h"
#include "ui/kit/trelk.h"

// True when a job runs or its completion has not come yet: the running job is
// asked to cancel and *restart is set. False when a run may start now.
bool Application_Velmora_Tool_RestartLater(Velmora_State* state, uint8_t* restart);
// A run's start: when its working set fits (app/tool/memory_check.h), the
// view's busy indicator on and the job started with its completion (null:
// the job's return code acts). Otherwise the "Not enough memory" popup, no
// job, and false.
bool Application_Velmora_Tool_StartRun(TRELK_Root* root, TRELK_Object* view, HOST_ThreadFunction job,
                                       Velmora_RootHandler completion,
                                       uint64_t workingSet = kVelmora_WorkingSetOneImage);
// The tail of a run's completion: the view's busy indicator off; then, when
// *restart is set, it is cleared and (when startAgain) run is called.
void Application_Velmora_Tool_EndRun(TRELK_Root* root, TRELK_Object* view, uint8_t* restart, bool startAgain,
                                     Velmora_RootHandler run);
// Under the mutex: whether a cancellation was requested; the request cleared.
bool Application_Velmora_Tool_TakeCancelRequest(Velmora_State* state);
