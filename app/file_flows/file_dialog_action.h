// The file-dialog action: every open and save flow is one small state machine
// that shows the platform's file dialog (on Linux as the background job, so
// the UI keeps running) and then passes the chosen name through a fixed
// sequence of states whose handlers the flow registers.
//
// States and what follows them when the handler lets the machine go on:
//   1 Start      -> the dialog is started, then 2
//   2 DialogDone -> 5 when the dialog was cancelled, else 3
//   3 NameChosen -> 4
//   4 CheckType  -> 6 (not 5: 5 is reached only from a cancelled dialog)
//   5 Canceled   -> 8
//   6 Overwrite  -> 7
//   7 Main       -> 8
//   8 End        -> the action is freed
// A handler returns 0 to go on; a nonzero low byte stops the machine: the
// handler waits for a popup's answer (which resumes the action later) or has
// ended the action itself (state 8, DoState, hFileDialogAction cleared).
#pragma once

#include <cstdint>

struct TRELK_Root;
struct TRELK_Object;
struct Velmora_FileDialogAction;

enum Velmora_FileDialogState : int32_t {
  VELMORA_FDS_START = 1,
  VELMORA_FDS_DIALOG_DONE = 2,
  VELMORA_FDS_NAME_CHOSEN = 3,
  VELMORA_FDS_CHECK_TYPE = 4,
  VELMORA_FDS_CANCELED = 5,
  VELMORA_FDS_OVERWRITE = 6,
  VELMORA_FDS_MAIN = 7,
  VELMORA_FDS_END = 8,
};

enum Velmora_FileDialogKind : int32_t { VELMORA_FDK_SAVE = 1, VELMORA_FDK_OPEN = 2 };

using Velmora_FileDialogStateHandler = int (*)(Velmora_FileDialogAction* action, TRELK_Root* root);

struct Velmora_FileDialogAction {
  int32_t state;
  int32_t kind;
  TRELK_Root* root;
  char* chosenPath;                               // owned; null until the dialog returned a name
  Velmora_FileDialogStateHandler* stateHandlers;  // owned, 9 slots, slot 0 unused
  TRELK_Object* savedActiveForm;
};

// A new action in state 1 (the give-up of a failed allocation when it cannot
// be had: Velmora_VIB_OutOfMemory).
Velmora_FileDialogAction* Application_Velmora_FileDialogAction_Construct(TRELK_Root* root, int32_t kind);
// Stores the handler of a state 1..8; other numbers are ignored.
void Application_Velmora_FileDialogAction_RegisterStateHandler(Velmora_FileDialogAction* action, int32_t state,
                                                               Velmora_FileDialogStateHandler handler);
void Application_Velmora_FileDialogAction_SetState(Velmora_FileDialogAction* action, int32_t state);
void Application_Velmora_FileDialogAction_Destruct(Velmora_FileDialogAction* action);
// Runs the machine from the current state until a handler stops it, the
// dialog is started or the action is freed. A handler that gives up (a
// failed allocation in a give-up scope) ends the flow: the action is freed
// once, when it is the running one or its start gave up, and the give-up
// goes on to the caller.
void Application_Velmora_FileDialogAction_DoState(TRELK_Root* root, Velmora_FileDialogAction* action);
// Background-job bodies of the dialogs (argument: the state block).
void Application_Velmora_FileDialogAction_DoNativeFileOpenDialog(void* state);
void Application_Velmora_FileDialogAction_DoNativeFileSaveDialog(void* state);
// 1 when the text after the name's last "." equals the extension, ignoring
// the case of ASCII letters; 0 otherwise, without a "." or for null.
int Application_Velmora_FileDialogAction_CheckExtension(const char* name, const char* extension);
// A copy of the text in new memory (free it with std::free); when there is
// none, the give-up of a failed allocation (Velmora_VIB_OutOfMemory), as for
// the action itself.
char* Application_Velmora_FileDialogAction_CopyText(const char* text);
// The machine's resumption after the dialog job (job return codes 1 and 2).
void Application_Velmora_FileDialogAction_Resume(TRELK_Root* root);
// Ends the action from inside one of its handlers: state 8, run the machine,
// clear hFileDialogAction; returns 1 (the handler's "stop").
int Application_Velmora_FileDialogAction_EndFromHandler(Velmora_FileDialogAction* action, TRELK_Root* root);

// The generic Start and End handlers: propose the current image's name to
// the next dialog; return 0.
int Application_Velmora_ImageOpenMainForm_StateHandler_Start(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveMask_StateHandler_End(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveWeb25D_StateHandler_End(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveWebVR_StateHandler_End(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveFacebook3D_StateHandler_End(Velmora_FileDialogAction* action, TRELK_Root* root);
