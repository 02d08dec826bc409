// Saving the current image and the mask editor's working mask: the save
// dialog's proposal, the extension check, the overwrite question and the
// writers chosen by the extension (8-bit JPEG at quality 85, PNG, or 16-bit
// TIFF). A write that fails is reported to the user; the name, the title and
// any earlier file of that name stay as they were.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct TRELK_Root;
struct Velmora_FileDialogAction;

void Application_Velmora_ImageSaveMainForm(TRELK_Root* root);
void Application_Velmora_ImageSaveMask(TRELK_Root* root);
int Application_Velmora_ImageSaveMainForm_StateHandler_Start(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveMask_StateHandler_Start(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveMainForm_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveMainForm_StateHandler_Overwrite(Velmora_FileDialogAction* action, TRELK_Root* root);
void Application_Velmora_ImageSaveMainForm_StateHandler_OverwriteChoiceHandler(TRELK_Root* root, int32_t index);
// Both start the write as the background job behind the progress popup and
// return 0 (the action ends at once); the job's end reports (job return code
// 9).
int Application_Velmora_ImageSaveMainForm_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
int Application_Velmora_ImageSaveMask_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root);
// The end of the write job, on the UI thread: the progress popup closed, the
// log line, and the new name and title of an image save or the "Failed" popup.
void Application_Velmora_ImageSave_WriteComplete(TRELK_Root* root);

// The image save's proposal from the current name (a new text): "NewFile.tiff"
// for none, a FITS name with ".tiff" in place of its extension, else a copy.
char* Velmora_Save_ProposedImageName(const char* fileName);
// The mask save's proposal: the name cut at its last "." plus "_mask.tiff"
// ("NewFile_mask.tiff" for none); a name without "." unchanged.
char* Velmora_Save_ProposedMaskName(const char* fileName);
// The outcomes of Velmora_Save_Write.
enum { VELMORA_SAVE_FAILED = 0, VELMORA_SAVE_WRITTEN = 1, VELMORA_SAVE_NO_MEMORY = 2 };
// Writes the image in the format the path's extension names:
// VELMORA_SAVE_WRITTEN when the whole file was written, VELMORA_SAVE_NO_MEMORY
// when the JPEG or PNG file could not be made in memory for want of it, else
// VELMORA_SAVE_FAILED (the file could not be created or written, or the image
// is not one the format takes). Inside a give-up scope any other failure for
// want of memory gives up (formats/format_memory.h), nothing written.
int32_t Velmora_Save_Write(const Velmora_VIB* image, const char* path);
