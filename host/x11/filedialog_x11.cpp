// The Linux half of the "filedialog" driver: zenity shows the dialog, and
// wmctrl, when installed, keeps it in front of the program's window. Both run
// through the process launcher with argument vectors, so a stored name reaches
// zenity byte for byte, whatever quotes, blanks or dollar signs it holds.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "host/driver.h"
#include "host/kernel.h"
#include "host/process.h"
#include "host/x11/x11.h"

namespace {

constexpr uint32_t HOST_DialogOutputLimit = 65536;

// A program counts as installed when "which" prints a line for it.
bool HOST_X11_ProgramPresent(const char* program) {
  const char* argv[] = {"which", program, nullptr};
  char* output = nullptr;
  HOST_Process_Run(argv, nullptr, &output, 4096);
  bool present = output && output[0] != '\0' && output[0] != '\n';
  HOST_Mem_Free(output);
  return present;
}

// The program's window, for zenity to place its dialog over.
unsigned long HOST_X11_DialogParentWindow(HOST_Driver* driver) {
  HOST_Mem_LinkedList* cursor = nullptr;
  HOST_Driver* video = HOST_Driver_Dependency_GetNext(driver, &cursor);
  if (!video || !video->data) return 0;
  HOST_X11Video* x11 = static_cast<HOST_X11Video*>(static_cast<HOST_VideoData*>(video->data)->platform);
  return x11 ? x11->window : 0;
}

// Text of `prefix` followed by `text`, in a new block.
char* HOST_X11_Join(const char* prefix, const char* text) {
  uint32_t a = HOST_Str_Length(prefix), b = HOST_Str_Length(text);
  char* joined = static_cast<char*>(HOST_Mem_Allocate(a + b + 1));
  if (!joined) HOST_Kernel_Oops("Out of memory\n");
  HOST_Mem_Move(joined, prefix, a);
  HOST_Mem_Move(joined + a, text, b + 1);
  return joined;
}

// The last line of the output, without its line end, in place.
const char* HOST_X11_LastLine(char* output, uint32_t length) {
  while (length > 0 && (output[length - 1] == '\n' || output[length - 1] == '\r')) output[--length] = '\0';
  uint32_t start = length;
  while (start > 0 && output[start - 1] != '\n') start--;
  return output + start;
}

void HOST_X11_Sleep100ms() {
  struct timespec pause = {0, 100 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

void HOST_X11_FileDialog(HOST_Driver* driver, bool save) {
  HOST_FileDialogData* data = static_cast<HOST_FileDialogData*>(driver->data);
  bool zenity = HOST_X11_ProgramPresent("zenity");
  bool wmctrl = HOST_X11_ProgramPresent("wmctrl");
  data->canceled = 1;
  if (!zenity) {
    // Ending the process here would lose the user's unsaved work: tell the
    // user instead, and the dialog counts as canceled.
    HOST_Kernel_Message("File dialog functionality requires packages zenity and wmctrl.");
    return;
  }

  const char* title = save ? "Save" : "Open";
  char* filename = data->fileName ? HOST_X11_Join("--filename=", data->fileName) : nullptr;
  char* titleArgument = HOST_X11_Join("--title=", title);
  const char* argv[6];
  int n = 0;
  argv[n++] = "zenity";
  argv[n++] = "--file-selection";
  if (save) argv[n++] = "--save";
  if (filename) argv[n++] = filename;
  argv[n++] = titleArgument;
  argv[n] = nullptr;

  // The dialog learns which window it belongs to from its environment.
  char windowId[40] = "WINDOWID=";
  if (unsigned long window = HOST_X11_DialogParentWindow(driver))
    snprintf(windowId, sizeof windowId, "WINDOWID=%lu", window);
  const char* env[] = {windowId, nullptr};

  HOST_Process dialog;
  if (!HOST_Process_Start(&dialog, argv, env, true)) {
    HOST_Mem_Free(filename);
    HOST_Mem_Free(titleArgument);
    return;
  }
  // Raise the dialog above the program's window once it has appeared; give up
  // when it has closed before that.
  bool ended = false;
  int32_t status = -1;
  if (wmctrl) {
    const char* raise[] = {"wmctrl", "-F", "-a", title, "-b", "add,above", nullptr};
    while (!(ended = HOST_Process_Poll(&dialog, &status) != 0)) {
      if (HOST_Process_Run(raise, nullptr, nullptr, 0) == 0) break;
      HOST_X11_Sleep100ms();
    }
  }
  // The output stays readable after the dialog has ended.
  uint32_t length = 0;
  char* output = HOST_Process_ReadOutput(&dialog, HOST_DialogOutputLimit, &length);
  if (!ended) status = HOST_Process_Wait(&dialog);

  const char* path = output ? HOST_X11_LastLine(output, length) : "";
  // A name that names no readable file is still the user's answer: the open
  // flow that tries to read it says that it could not.
  const bool accepted = status == 0 && path[0] != '\0';
  if (accepted) {
    HOST_FileDialog_StoreName(driver, path);
    data->canceled = 0;
  }
  HOST_Mem_Free(output);
  HOST_Mem_Free(filename);
  HOST_Mem_Free(titleArgument);
}

}  // namespace

void HOST_Driver_Implementation_FileDialog_FileOpen_Platform(HOST_Driver* driver) {
  HOST_X11_FileDialog(driver, false);
}

void HOST_Driver_Implementation_FileDialog_FileSave_Platform(HOST_Driver* driver) { HOST_X11_FileDialog(driver, true); }

// Replaces a stored name; while none is stored (no dialog has returned a file
// yet) the application's default name stays in charge and nothing is kept.
void HOST_Driver_Implementation_FileDialog_FileSetName_Platform(HOST_Driver* driver, const char* name) {
  if (!static_cast<HOST_FileDialogData*>(driver->data)->fileName) return;
  HOST_FileDialog_StoreName(driver, name);
}
