/*
 * Drives an open or save flow as a loop over the action's state number: the handler for the
 * current state runs first, then the switch picks the next state. A flow constructs an action,
 * registers its handlers and calls DoState. The loop is left once the dialog is started, with the
 * action kept in hFileDialogAction; Resume finds it there and goes on from DialogDone. The End
 * state frees the action, so no pointer to it may be used after that.
 */
#include "app/file_flows/file_dialog_action.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "app/state/state.h"
#include "host/driver.h"
#include "host/kernel.h"
#include "image/core/vib.h"
#include "ui/kit/form.h"
#include "ui/kit/object.h"
#include "ui/kit/trelk.h"

// The text must not be null. The length includes the terminator, so "a.png" takes 6 bytes.
char* Application_Velmora_FileDialogAction_CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy) Velmora_VIB_OutOfMemory();
  std::memcpy(copy, text, n);
  return copy;
}

namespace {

void Free(Velmora_State* state, Velmora_FileDialogAction* action) {
  // Unregistered before it is freed, so that Resume cannot reach a dead action. Another action
  // registered meanwhile keeps its place.
  if (state && state->hFileDialogAction == action) state->hFileDialogAction = nullptr;
  Application_Velmora_FileDialogAction_Destruct(action);
}

int ProposeFileName(TRELK_Root* root) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  if (state && state->fileName) HOST_Driver_Do("filedialog", "FileDialog_FileSetName", state->fileName);
  // Returns 0 even without a name to propose, as a handler that passes this on must not stop the
  // machine.
  return 0;
}

}  // namespace

Velmora_FileDialogAction* Application_Velmora_FileDialogAction_Construct(TRELK_Root* root, int32_t kind) {
  // Zeroed memory matters: chosenPath starts null, and a state whose handler slot is null is
  // simply passed through.
  auto* action = static_cast<Velmora_FileDialogAction*>(std::calloc(1, sizeof(Velmora_FileDialogAction)));
  // Nine slots let the states 1 to 8 index the array directly.
  auto* handlers = static_cast<Velmora_FileDialogStateHandler*>(std::calloc(9, sizeof(Velmora_FileDialogStateHandler)));
  if (!action || !handlers) {
    // Either allocation may be the one that failed; free accepts null, so both are released.
    std::free(action);
    std::free(handlers);
    Velmora_VIB_OutOfMemory();
  }
  action->state = VELMORA_FDS_START;
  action->kind = kind;
  action->root = root;
  action->stateHandlers = handlers;
  return action;
}

void Application_Velmora_FileDialogAction_RegisterStateHandler(Velmora_FileDialogAction* action, int32_t state,
                                                               Velmora_FileDialogStateHandler handler) {
  if (action && state >= VELMORA_FDS_START && state <= VELMORA_FDS_END) action->stateHandlers[state] = handler;
}

// A handler that sets the state must return nonzero: after a 0, DoState overwrites the state with
// the fixed successor of the one it was running.
void Application_Velmora_FileDialogAction_SetState(Velmora_FileDialogAction* action, int32_t state) {
  if (action) action->state = state;
}

// Leaves hFileDialogAction alone; clearing it is up to the caller. The root and the saved form are
// not owned and stay.
void Application_Velmora_FileDialogAction_Destruct(Velmora_FileDialogAction* action) {
  if (!action) return;
  std::free(action->chosenPath);
  std::free(action->stateHandlers);
  std::free(action);
}

// Has the signature of a job body and ignores its argument. The outcome is not returned but asked
// of the driver in DialogDone.
void Application_Velmora_FileDialogAction_DoNativeFileOpenDialog(void*) {
  HOST_Driver_Do("filedialog", "FileDialog_FileOpen", nullptr);
}

void Application_Velmora_FileDialogAction_DoNativeFileSaveDialog(void*) {
  HOST_Driver_Do("filedialog", "FileDialog_FileSave", nullptr);
}

// Shows the dialog: on Linux from the background job; elsewhere on this
// thread, after which the job counts as finished, so that the applet resumes
// the action on the next tick in every build.
static void StartDialog(Velmora_State* state, int32_t kind) {
  HOST_ThreadFunction body = kind == VELMORA_FDK_SAVE ? Application_Velmora_FileDialogAction_DoNativeFileSaveDialog
                                                      : Application_Velmora_FileDialogAction_DoNativeFileOpenDialog;
#if defined(_WIN32) || defined(__APPLE__)
  body(state);
  HOST_Kernel_SetNonUIThreadFinished();
#else
  // Without a thread for it the dialog is shown from this thread.
  if (HOST_Kernel_NonUIThread_Do(body, state) != 0) {
    body(state);
    HOST_Kernel_SetNonUIThreadFinished();
  }
#endif
}

void Application_Velmora_FileDialogAction_DoState(TRELK_Root* root, Velmora_FileDialogAction* action) {
  Velmora_State* state = Application_Velmora_GetState(root);
  while (action && action->state >= VELMORA_FDS_START && action->state <= VELMORA_FDS_END) {
    // Kept apart from action->state because a handler may change that, or free the action, before
    // the switch below is reached.
    const int32_t current = action->state;
    bool stop = false;
    if (Velmora_FileDialogStateHandler handler = action->stateHandlers[current]) {
      try {
        // Only the low byte counts: 256 goes on, 257 stops.
        stop = (handler(action, root) & 0xFF) != 0;
      } catch (const std::bad_alloc&) {
        // The running action is registered from its start on (and no longer
        // once freed, by a nested run of the machine too).
        if (current == VELMORA_FDS_START || (state && state->hFileDialogAction == action)) Free(state, action);
        throw;
      }
    }
    switch (current) {
      case VELMORA_FDS_START:
        if (stop) return;
        if (state) {
          state->hFileDialogAction = action;
          // The kind becomes the job's return code, 1 for save and 2 for open. It is set before
          // the dialog starts, as the job may finish at any time after that.
          state->jobReturnCode = action->kind;
        }
        action->savedActiveForm = root ? root->active_object : nullptr;
        if (root) TRELK_Form_SetActiveForm(root, nullptr);
        // Advanced before the dialog starts, so that the resumed machine enters at DialogDone and
        // does not show a second dialog.
        action->state = VELMORA_FDS_DIALOG_DONE;
        StartDialog(state, action->kind);
        return;
      case VELMORA_FDS_DIALOG_DONE: {
        // The form of before comes back unless it has gone while the dialog
        // was up (a popup that was answered meanwhile: the form under it is
        // active again already).
        if (root && action->savedActiveForm && TRELK_Object_Exist(root, root->root_object, action->savedActiveForm))
          TRELK_Form_SetActiveForm(root, action->savedActiveForm);
        if (stop) return;
        // Starts as cancelled, so a driver that leaves the value alone does not count as a chosen
        // file. A missing name is treated as a cancel too.
        uint8_t canceled = 1;
        HOST_Driver_Do("filedialog", "FileDialog_FileGetDialogCanceled", &canceled);
        char* name = nullptr;
        if (!canceled) HOST_Driver_Do("filedialog", "FileDialog_FileGetName", &name);
        if (canceled || !name) {
          action->state = VELMORA_FDS_CANCELED;
        } else {
          std::free(action->chosenPath);
          action->chosenPath = Application_Velmora_FileDialogAction_CopyText(name);
          action->state = VELMORA_FDS_NAME_CHOSEN;
        }
        break;
      }
      case VELMORA_FDS_NAME_CHOSEN:
        // Returns without touching the action, which the handler may have freed. If it still
        // lives, its state is unchanged, so the next run calls the same handler again unless the
        // state was set in between.
        if (stop) return;
        action->state = VELMORA_FDS_CHECK_TYPE;
        break;
      case VELMORA_FDS_CHECK_TYPE:
        if (stop) return;
        action->state = VELMORA_FDS_OVERWRITE;
        break;
      case VELMORA_FDS_OVERWRITE:
        if (stop) return;
        action->state = VELMORA_FDS_MAIN;
        break;
      // A cancelled flow and a completed one meet here, so the End handler runs for both.
      case VELMORA_FDS_CANCELED:
      case VELMORA_FDS_MAIN:
        if (stop) return;
        action->state = VELMORA_FDS_END;
        break;
      case VELMORA_FDS_END:
        if (stop) return;
        Free(state, action);
        // The action is gone; going round the loop again would read freed memory.
        return;
    }
  }
}

// Does nothing when no action is registered, so a stray call is harmless.
void Application_Velmora_FileDialogAction_Resume(TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (state && state->hFileDialogAction) Application_Velmora_FileDialogAction_DoState(root, state->hFileDialogAction);
}

int Application_Velmora_FileDialogAction_EndFromHandler(Velmora_FileDialogAction* action, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Application_Velmora_FileDialogAction_SetState(action, VELMORA_FDS_END);
  // A nested run inside the outer DoState: it calls the End handler and, if that returns 0, frees
  // the action. The calling handler must then return the 1 at once and not use the action again.
  Application_Velmora_FileDialogAction_DoState(root, action);
  if (state) state->hFileDialogAction = nullptr;
  return 1;
}

int Application_Velmora_FileDialogAction_CheckExtension(const char* name, const char* extension) {
  if (!name || !extension) return 0;
  // The last dot counts: "m31.stack.fit" is tested as "fit".
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  const char* a = dot + 1;
  const char* b = extension;
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    // "TIF" matches "tif", but "tiff" does not: its second 'f' meets the terminator. Equality is
    // reported when both strings end together.
    if (x != y) return 0;
    if (!x) return 1;
  }
}

// Runs ahead of StartDialog, so the name is proposed to this action's own dialog.
int Application_Velmora_ImageOpenMainForm_StateHandler_Start(Velmora_FileDialogAction*, TRELK_Root* root) {
  return ProposeFileName(root);
}
// As an End handler it runs after the flow's own dialog, so the name serves a later one. The 0 it
// returns lets the action be freed.
int Application_Velmora_ImageSaveMask_StateHandler_End(Velmora_FileDialogAction*, TRELK_Root* root) {
  return ProposeFileName(root);
}
int Application_Velmora_ImageSaveWeb25D_StateHandler_End(Velmora_FileDialogAction*, TRELK_Root* root) {
  return ProposeFileName(root);
}
int Application_Velmora_ImageSaveWebVR_StateHandler_End(Velmora_FileDialogAction*, TRELK_Root* root) {
  return ProposeFileName(root);
}
int Application_Velmora_ImageSaveFacebook3D_StateHandler_End(Velmora_FileDialogAction*, TRELK_Root* root) {
  return ProposeFileName(root);
}
