// The one background job: how it is started, how it reports progress and
// learns that it must stop, and how the UI thread finishes it on the next tick
// (its return handler, or the action of its job return code).
//
// A job never reads the controls or any field the UI thread may rewrite while
// it runs: its starter copies every parameter into a record of the tool's
// area that only the job reads, and the images it uses belong to it until its
// return handler has run.
#pragma once

#include <cstdint>

#include "host/kernel.h"

struct TRELK_Root;
struct TRELK_Object;
struct Velmora_State;

// How the main applet finishes a job that left no return handler.
enum Velmora_JobReturnCode : int32_t {
  VELMORA_JOB_NONE = 0,
  VELMORA_JOB_FILEDIALOG_SAVE = 1,
  VELMORA_JOB_FILEDIALOG_OPEN = 2,
  VELMORA_JOB_GAPFIX = 3,
  VELMORA_JOB_LENS_PREVIEW = 4,
  VELMORA_JOB_HEAL_PREVIEW = 5,
  VELMORA_JOB_PSFGEN_PREVIEW = 6,
  VELMORA_JOB_OPEN_LOAD = 7,
  VELMORA_JOB_PSFGEN_TO_SYNTH = 8,
  VELMORA_JOB_SAVE_WRITE = 9,
  VELMORA_JOB_SIDE_READ = 10,
  VELMORA_JOB_SHARP_SETUP_DONE = 13,
  VELMORA_JOB_FRAC_SETUP_DONE = 14,
  VELMORA_JOB_FRAC_PREVIEW = 15,
  VELMORA_JOB_WAVELET_SETUP_DONE = 16,
  VELMORA_JOB_BOOST_PREVIEW = 19,
  VELMORA_JOB_CROP_PREVIEW = 20,
  VELMORA_JOB_LAYER_PREVIEW = 21,
  VELMORA_JOB_MIRROR = 22,
};

// The progress and cancel callback of long image operations (the shape of
// Velmora_VIB_ProgressFn), with the state block as its context. Posts a
// percentage unless one still waits to be shown; nonzero when cancellation
// was requested (and records that the job has seen it).
int Application_Velmora_ThreadStatus(void* state, int32_t done, int32_t total);
// The percentage ThreadStatus posts: 100 for a total of 0 (or below), else
// done * 100 / total in 64 bits, kept within 0 to 100.
int32_t Application_Velmora_ProgressPercent(int32_t done, int32_t total);
// Under the mutex: requests cancellation when a job is running.
void Application_Velmora_RequestCancel(Velmora_State* state);
// Requests cancellation and waits (without the mutex) until no job runs.
void Application_Velmora_CancelAndWait(Velmora_State* state);
// CancelAndWait, and what the job's end would have done is dropped: its
// return handler becomes the empty one and the cancel request is cleared.
void Application_Velmora_StopJobAndDropItsEnd(Velmora_State* state);
// The Cancel button of the progress popup (as a popup answer handler).
void Application_Velmora_CancelButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_EmptyNonUIThreadReturnHandler(TRELK_Root* root);
// The one start of the background job: stores the return handler, clears
// bReadyForNextUIThread and starts job(state) as RunGivingUpOnMemory runs it,
// the body handed to the job's thread with the start. Refused (nothing
// started, the handler stored) while a job runs. When no thread can be made
// for it, the job ends as one that gave up for want of memory at its start:
// the loop's next completion runs its return handler as for a cancelled job,
// then shows the "Not enough memory" popup.
void Application_Velmora_CommenceNonUIThread(TRELK_Root* root, HOST_ThreadFunction job,
                                             void (*returnHandler)(TRELK_Root* root));
// Runs a job's body (on the job's thread) so that an allocation that fails
// in it, after the memory check let the job start, gives the job up rather
// than end the process: the job then ends as a cancelled one does, and its
// completion shows the "Not enough memory" popup after the return handler.
// For bodies that hand what they make to the tool's area only once it is
// whole, so that the return handler of a cancelled job finds nothing half
// made. Every job started by CommenceNonUIThread runs so.
void Application_Velmora_RunGivingUpOnMemory(HOST_ThreadFunction body, void* state);
// Runs a step on the window's thread (a control's change, a tool's launch)
// inside a give-up scope: an allocation that fails in it ends the step there
// rather than the program, the "Not enough memory" popup is shown, and false
// is returned. For steps that keep what they replace until its successor is
// had, so that what the step left behind is whole.
bool Application_Velmora_RunGivingUpOnWindow(TRELK_Root* root, void (*step)(TRELK_Root* root));
// The same for a button's press or a picture view's tap (the kit's
// run_handler hook, which Application_Velmora_Init installs): a handler that
// copies an image on the window's thread (a before/after view, a mask's
// working copy) gives its press up with "Not enough memory".
void Application_Velmora_RunHandlerGivingUp(TRELK_Root* root, void (*handler)(void* context), void* context);
// The jobs started so far (counted on the UI thread by CommenceNonUIThread),
// cancelled ones included.
uint32_t Application_Velmora_JobsStarted();
// Shows or hides the busy indicator of a picture view (nothing for null).
void Application_Velmora_SetProcessingIndicator(TRELK_Root* root, TRELK_Object* view, int32_t show);
// The completion step of the main applet's tick: nothing unless the kernel
// reports the job finished; then the return handler or the code's action,
// then, when no new job was started, the continuation.
void Application_Velmora_JobCompletion(TRELK_Root* root);
// The action for a job return code, on the UI thread (the tools' preview
// updates are reached through the hooks the tools register).
void Application_Velmora_JobReturnCode_Act(TRELK_Root* root, int32_t code);

// Actions of job return codes that belong to tools; a tool fills its own
// entry when it starts (null: nothing happens for that code).
extern void (*g_Velmora_JobReturnCodeActions[32])(TRELK_Root* root);
