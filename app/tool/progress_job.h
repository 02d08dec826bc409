// A tool's long job behind the progress popup (its Cancel stops the job): the
// popup shown, the job's progress and cancel state cleared, no continuation
// left over, the job's return code set and the job started.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/state/state.h"
#include "app/tool/memory_check.h"
#include "host/kernel.h"
#include "ui/kit/trelk.h"

// returnHandler runs on the job's end; without one the return code acts.
// progressText is the popup's text until the job posts one. When the job's
// working set does not fit (app/tool/memory_check.h) nothing starts: the
// "Not enough memory" popup is shown instead and the result is false.
bool Application_Velmora_Tool_StartProgressJob(TRELK_Root* root, HOST_ThreadFunction job,
                                               void (*returnHandler)(TRELK_Root* root), int32_t returnCode,
                                               const char* progressText = nullptr,
                                               uint64_t workingSet = kVelmora_WorkingSetOneImage);
// Work that cannot be stopped once it has begun (a commit): the same behind
// the progress popup without Cancel or bar (app keys do not close it); no
// memory check, the return handler as above, no return code.
bool Application_Velmora_Tool_StartCommitJob(TRELK_Root* root, HOST_ThreadFunction job,
                                             void (*returnHandler)(TRELK_Root* root));
// A set-up form's Next: no form is active while the job runs; its end acts
// through the return code. Refused as above, with the set-up form left active.
bool Application_Velmora_Tool_StartSetupJob(TRELK_Root* root, HOST_ThreadFunction job, int32_t returnCode,
                                            uint64_t workingSet = kVelmora_WorkingSetOneImage);
// On a set-up job's end: both cancel flags and the return code cleared, the
// progress popup gone. True when the job was cancelled (the popup's Cancel or
// a request).
bool Application_Velmora_Tool_EndSetupJob(TRELK_Root* root);
// On the end of a job started with StartProgressJob that goes back to the
// form it was started from: both cancel flags and the return code cleared,
// the progress popup closed as its button closes it (the form under it is
// active again). True when the job was cancelled.
bool Application_Velmora_Tool_EndProgressJob(TRELK_Root* root);
// From a job: the text is copied into the tool's buffer (cut to its size),
// which becomes the progress popup's text.
void Application_Velmora_Tool_PostProgressText(Velmora_State* state, char* buffer, size_t size, const char* text);
// From a job: whether a cancellation was requested (the flag is atomic, so no
// mutex is taken).
inline bool Application_Velmora_Tool_JobCancelled(const Velmora_State* state) { return state->bCancelRequested != 0; }
// The same as the cancel query of the image operations, with the state as the
// context.
bool Application_Velmora_Tool_JobCancelled(void* state);
