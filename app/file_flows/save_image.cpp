#include "app/file_flows/save_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/file_flows/file_dialog_action.h"
#include "app/job/job.h"
#include "app/log/log.h"
#include "app/main_form/main_form.h"
#include "app/state/state.h"
#include "app/tool/memory_check.h"
#include "app/tool/progress_job.h"
#include "formats/format_memory.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/tiff.h"
#include "host/driver.h"
#include "host/file_callbacks.h"
#include "host/kernel.h"
#include "image/core/vib.h"
#include "ui/kit/trelk.h"
#include "ui/popups/popup.h"

namespace {

char* NewText(size_t length) {
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (!text) Velmora_VIB_OutOfMemory();
  return text;
}

char* CopyText(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = NewText(n);
  std::memcpy(copy, text, n + 1);
  return copy;
}

// The part before the last "." followed by the suffix.
char* CutAndAppend(const char* name, const char* suffix) {
  const char* dot = std::strrchr(name, '.');
  const size_t keep = dot ? size_t(dot - name) : std::strlen(name);
  const size_t extra = std::strlen(suffix);
  char* text = NewText(keep + extra);
  std::memcpy(text, name, keep);
  std::memcpy(text + keep, suffix, extra + 1);
  return text;
}

char* DefaultName() {
  char* text = NewText(32);
  std::snprintf(text, 33, "%s.tiff", "NewFile");
  return text;
}

bool IsJpegName(const char* path) {
  return Application_Velmora_FileDialogAction_CheckExtension(path, "jpg") ||
         Application_Velmora_FileDialogAction_CheckExtension(path, "jpeg") ||
         Application_Velmora_FileDialogAction_CheckExtension(path, "jps");
}

void LogPath(const char* before, const char* path, const char* after) {
  Application_Velmora_Log_LogToFile(before);
  Application_Velmora_Log_LogToFile(path);
  Application_Velmora_Log_LogToFile(after);
}

void ReportFailedWrite(TRELK_Root* root, const char* path, int32_t result) {
  if (result == VELMORA_SAVE_NO_MEMORY) {
    // As every failure for want of memory: "Not enough memory", here with
    // what the encoder's want means.
    LogPath("Could not save file [", path, "] - not enough memory to encode it.\n");
    Application_Velmora_Tool_RefuseForMemory(
        root,
        "Could not save the file: there was not enough memory to encode it. Close other programs to free memory, or "
        "save as TIFF, which needs almost none.");
    return;
  }
  LogPath("Could not save file [", path,
          "] - check the permissions of the folder, the free space on the disk, or whether another application has "
          "this file locked.\n");
  TRELK_Form_Popup(root, "Failed",
                   "Could not save the file. Check the permissions of the folder, the free space on the disk, or "
                   "whether another application has this file locked.",
                   TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
}

}  // namespace

char* Velmora_Save_ProposedImageName(const char* fileName) {
  if (!fileName || !*fileName) return DefaultName();
  if (Application_Velmora_FileDialogAction_CheckExtension(fileName, "fits") ||
      Application_Velmora_FileDialogAction_CheckExtension(fileName, "fts") ||
      Application_Velmora_FileDialogAction_CheckExtension(fileName, "fit"))
    return CutAndAppend(fileName, ".tiff");
  return CopyText(fileName);
}

char* Velmora_Save_ProposedMaskName(const char* fileName) {
  if (!fileName || !*fileName) return CutAndAppend("NewFile.tiff", "_mask.tiff");
  if (!std::strchr(fileName, '.')) return CopyText(fileName);
  return CutAndAppend(fileName, "_mask.tiff");
}

int32_t Velmora_Save_Write(const Velmora_VIB* image, const char* path) {
  if (!image || !path || image->width <= 0 || image->height <= 0) return VELMORA_SAVE_FAILED;
  const bool jpeg = IsJpegName(path);
  if (!jpeg && !Application_Velmora_FileDialogAction_CheckExtension(path, "png"))
    return Velmora_VIB_SaveTIFF(image, path) ? VELMORA_SAVE_WRITTEN : VELMORA_SAVE_FAILED;
  // JPEG and PNG files are made in memory before they are written. Their
  // encoders fail on an image of a size the format takes only when memory
  // runs out (a JPEG frame holds 16-bit sizes).
  if (jpeg && (image->width > 65535 || image->height > 65535)) return VELMORA_SAVE_FAILED;
  size_t size = 0;
  unsigned char* bytes = nullptr;
  if (jpeg) {
    bytes = Velmora_VIB_EncodeJPG(image, 85, &size);
  } else if (!Velmora_VIB_EncodePNG(image, &bytes, &size)) {
    bytes = nullptr;
  }
  if (!bytes) return VELMORA_SAVE_NO_MEMORY;
  const Velmora_VIB_HeldBlock held(bytes);  // freed also when the write gives up
  return Velmora_Format_WriteAll(path, bytes, size) ? VELMORA_SAVE_WRITTEN : VELMORA_SAVE_FAILED;
}

static void Run(TRELK_Root* root, Velmora_FileDialogStateHandler start, Velmora_FileDialogStateHandler main,
                Velmora_FileDialogStateHandler end) {
  Velmora_FileDialogAction* action = Application_Velmora_FileDialogAction_Construct(root, VELMORA_FDK_SAVE);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_START, start);
  Application_Velmora_FileDialogAction_RegisterStateHandler(
      action, VELMORA_FDS_CHECK_TYPE, Application_Velmora_ImageSaveMainForm_StateHandler_CheckType);
  Application_Velmora_FileDialogAction_RegisterStateHandler(
      action, VELMORA_FDS_OVERWRITE, Application_Velmora_ImageSaveMainForm_StateHandler_Overwrite);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_MAIN, main);
  Application_Velmora_FileDialogAction_RegisterStateHandler(action, VELMORA_FDS_END, end);
  Application_Velmora_FileDialogAction_DoState(root, action);
}

void Application_Velmora_ImageSaveMainForm(TRELK_Root* root) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Run(root, Application_Velmora_ImageSaveMainForm_StateHandler_Start,
      Application_Velmora_ImageSaveMainForm_StateHandler_Main, nullptr);
}

void Application_Velmora_ImageSaveMask(TRELK_Root* root) {
  const Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage) return;
  Run(root, Application_Velmora_ImageSaveMask_StateHandler_Start, Application_Velmora_ImageSaveMask_StateHandler_Main,
      Application_Velmora_ImageSaveMask_StateHandler_End);
}

int Application_Velmora_ImageSaveMainForm_StateHandler_Start(Velmora_FileDialogAction*, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return 0;
  char* proposal = Velmora_Save_ProposedImageName(state->fileName);
  std::free(state->fileName);
  state->fileName = proposal;
  HOST_Driver_Do("filedialog", "FileDialog_FileSetName", state->fileName);
  return 0;
}

int Application_Velmora_ImageSaveMask_StateHandler_Start(Velmora_FileDialogAction*, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state) return 0;
  if (!state->fileName || !*state->fileName) {
    std::free(state->fileName);
    state->fileName = DefaultName();
  }
  char* proposal = Velmora_Save_ProposedMaskName(state->fileName);
  HOST_Driver_Do("filedialog", "FileDialog_FileSetName", proposal);
  std::free(proposal);
  return 0;
}

int Application_Velmora_ImageSaveMainForm_StateHandler_CheckType(Velmora_FileDialogAction* action, TRELK_Root* root) {
  static const char* const kExtensions[] = {"jpg", "jpeg", "jps", "tiff", "png", "tif"};
  for (const char* ext : kExtensions)
    if (Application_Velmora_FileDialogAction_CheckExtension(action->chosenPath, ext)) return 0;
  TRELK_Form_Popup(root, "Unsupported File Type", "Velmora saves 16-bit TIFF or 8-bit JPEG or PNG files.",
                   TRELK_POPUP_ICON_ALERT, nullptr, 1, "OK");
  return Application_Velmora_FileDialogAction_EndFromHandler(action, root);
}

int Application_Velmora_ImageSaveMainForm_StateHandler_Overwrite(Velmora_FileDialogAction* action, TRELK_Root* root) {
  // (A failure for want of memory gives up: it does not pass for no file.)
  void* existing = action->chosenPath ? Velmora_Format_OpenRead(action->chosenPath) : nullptr;
  if (!existing) return 0;
  Velmora_File_Close(existing);
  TRELK_Form_Popup(root, "File already exists", "Would you like to overwrite this file?", TRELK_POPUP_ICON_ALERT,
                   Application_Velmora_ImageSaveMainForm_StateHandler_OverwriteChoiceHandler, 2, "Overwrite", "Cancel");
  return 1;
}

void Application_Velmora_ImageSaveMainForm_StateHandler_OverwriteChoiceHandler(TRELK_Root* root, int32_t index) {
  Velmora_State* state = Application_Velmora_GetState(root);
  Velmora_FileDialogAction* action = state ? state->hFileDialogAction : nullptr;
  if (!action) return;
  Application_Velmora_FileDialogAction_SetState(action, index == 0 ? VELMORA_FDS_MAIN : VELMORA_FDS_END);
  Application_Velmora_FileDialogAction_DoState(root, action);
}

namespace {

// The write of the save job: set on the UI thread before the job starts,
// the result written by the job, the rest read on the UI thread at its end.
struct SaveWrite {
  const Velmora_VIB* image;  // not owned: hImage or the editor's mask, left alone while the job runs
  char* path;                // owned
  char* name;                // owned: the image's name once it is saved (null for the mask's save)
  bool mask;                 // the mask editor's save (its own log line, the name stays)
  bool ended;                // the write ended (else it gave up: nothing was written)
  int32_t written;           // what Velmora_Save_Write returned
};
SaveWrite g_write;

void ClearWrite(SaveWrite* write) {
  std::free(write->path);
  std::free(write->name);
  *write = SaveWrite{};
}

void WriteJob(void*) {
  g_write.written = Velmora_Save_Write(g_write.image, g_write.path);
  g_write.ended = true;
}

// The outcome of a write: its log line, the name and title of an image
// save, or the "Failed" popup; nothing for a write that gave up (its
// refusal follows). Nothing here fails once the file is written: the new
// name was had before the write.
void Report(TRELK_Root* root, SaveWrite* write) {
  if (!write->ended) return;
  if (write->written != VELMORA_SAVE_WRITTEN) {
    ReportFailedWrite(root, write->path, write->written);
  } else if (write->mask) {
    LogPath("Mask saved [", write->path, "].\n");
  } else {
    LogPath("File saved [", write->path, "].\n");
    if (Velmora_State* state = Application_Velmora_GetState(root)) {
      std::free(state->fileName);
      state->fileName = write->name;
      write->name = nullptr;
    }
    Application_Velmora_UpdateStatusMessage(root);
  }
}

// Writes the file as the background job behind the progress popup (its end
// reports, job return code 9); here, with the wait cursor, when the job is
// taken.
void StartWrite(TRELK_Root* root, const Velmora_VIB* image, const char* path, bool mask) {
  Velmora_VIB_HeldBlock copy(CopyText(path));
  char* name = mask ? nullptr : CopyText(path);
  ClearWrite(&g_write);
  g_write = SaveWrite{image, static_cast<char*>(copy.Take()), name, mask, false, 0};
  // The record is emptied on every way out but a started job's (its end
  // empties it), a give-up's too.
  struct Cleared {
    bool started = false;
    ~Cleared() {
      if (!started) ClearWrite(&g_write);
    }
  } cleared;
  if (!HOST_Kernel_IsNonUIThreadRunning() &&
      Application_Velmora_Tool_StartProgressJob(root, WriteJob, nullptr, VELMORA_JOB_SAVE_WRITE, nullptr, 0)) {
    cleared.started = true;
    return;
  }
  HOST_Driver_Do("video", "Video_SetCursorWait", nullptr);
  WriteJob(nullptr);
  Report(root, &g_write);
  HOST_Driver_Do("video", "Video_SetCursorArrow", nullptr);
}

}  // namespace

int Application_Velmora_ImageSaveMainForm_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  if (!state || !state->hImage || !action->chosenPath) return 0;
  StartWrite(root, state->hImage, action->chosenPath, false);
  return 0;
}

int Application_Velmora_ImageSaveMask_StateHandler_Main(Velmora_FileDialogAction* action, TRELK_Root* root) {
  Velmora_State* state = Application_Velmora_GetState(root);
  const Velmora_VIB* mask = state ? state->tools.OrbExtract.hMaskEditorMask : nullptr;
  if (!mask || !action->chosenPath) return 0;
  StartWrite(root, mask, action->chosenPath, true);
  return 0;
}

void Application_Velmora_ImageSave_WriteComplete(TRELK_Root* root) {
  // The writers cannot stop half-way: after a Cancel the file is written all
  // the same and reported as such.
  Application_Velmora_Tool_EndProgressJob(root);
  Report(root, &g_write);
  ClearWrite(&g_write);
}
