// Opening the main image: the open flow of the main form, its extension
// test and reader sequence (shared with the side files), the questions a new
// image calls for, and the data-gap fix that fills transparent pixels on the
// background job.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct TRELK_Root;
struct Velmora_FileDialogAction;

// The "Failed" text of an unreadable file, shared with the side files.
extern const char kVelmora_OpenFailedText[];

void Application_Velmora_ImageOpenMainForm(TRELK_Root* root);
int Application_Velmora_ImageOpenMainForm_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root);
// Starts the reading as the background job behind the progress popup and
// ends the action; the job's end commits (job return code 7).
int Application_Velmora_ImageOpenMainForm_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
// The end of the open's reading job, on the UI thread: unless it was
// cancelled, the image becomes the current one and its questions open, or
// "Failed" is shown when no reader took the file.
void Application_Velmora_ImageOpen_LoadComplete(TRELK_Root* root);
// The file read by the first reader that takes it, at its own depth, or null
// (*fromJpeg: it was the JPEG reader). No popups, no log.
Velmora_VIB* Application_Velmora_ImageOpen_ReadAny(const char* path, bool* fromJpeg);
// Reads, converts to the working depth, logs and asks the questions; null
// when no reader takes the file or it is empty.
Velmora_VIB* Application_Velmora_ImageOpenMainForm_LoadFile(TRELK_Root* root, const char* path);
void Application_Velmora_ImageOpenMainForm_WhyOnlySomeFormats(TRELK_Root* root, int32_t index);
// Shows the "Failed" popup of an unreadable file.
void Application_Velmora_ImageOpen_FailedPopup(TRELK_Root* root);

void Application_Velmora_GapFixPopupHandler(TRELK_Root* root, int32_t index);
// The background job: fills the gaps of hImage into hGapFixResult (argument:
// the state block); hImage itself is not changed. A failed allocation gives
// the fill up (it ends as a cancelled one, with "Not enough memory").
void Application_Velmora_GapFix_Thread(void* state);
// Completion of the gap-fix job on the UI thread (job return code 3): the
// result replaces hImage unless the job was cancelled, then the main form.
void Application_Velmora_GapFix_Complete(TRELK_Root* root);
// Counts the pixels whose alpha sample is below max - 1 (none without alpha).
uint64_t Velmora_GapFix_CountTransparent(const Velmora_VIB* image);
