// The "filedialog" and "os" drivers' Win32 halves: the common open and save
// dialogs (modal on the calling thread) and ShellExecute for URLs.
#include <windows.h>

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/drivers/drivers.h"
#include "host/kernel.h"
#include "platform/win32/host/wide_path.h"
#include "platform/win32/shell/win32.h"

namespace {

// The dialogs work on wide-character names, so that any name the user can
// see can be chosen; the program keeps them as UTF-8.
void Run(HOST_Driver* driver, bool save) {
  HOST_FileDialogData* data = static_cast<HOST_FileDialogData*>(driver->data);
  std::vector<char> prefill(HOST_Win32_DialogBufferSize + 1);
  HOST_Win32_DialogPrefill(data->fileName, prefill.data());
  const std::wstring wide = HOST_Win32_WidePath(prefill.data());
  std::vector<wchar_t> buffer(HOST_Win32_DialogBufferSize + 1, L'\0');
  if (wide.size() < HOST_Win32_DialogBufferSize) std::copy(wide.begin(), wide.end(), buffer.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = gMainWindow;
  dialog.lpstrFilter = L"All Files\0*.*\0";
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = HOST_Win32_DialogBufferSize;
  dialog.Flags = save ? 0 : (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  const BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
  const std::string chosenName = chosen ? HOST_Win32_Utf8Path(buffer.data()) : std::string();
  HOST_Win32_DialogResult(driver, chosen && !chosenName.empty() ? 1 : 0, chosenName.c_str());
}

}  // namespace

void HOST_Driver_Implementation_FileDialog_FileOpen_Platform(HOST_Driver* driver) { Run(driver, false); }

void HOST_Driver_Implementation_FileDialog_FileSave_Platform(HOST_Driver* driver) { Run(driver, true); }

void HOST_Driver_Implementation_FileDialog_FileSetName_Platform(HOST_Driver* driver, const char* name) {
  HOST_FileDialog_StoreName(driver, name);
}

void HOST_Driver_Implementation_OS_ShowURL_Platform(const char* url) {
  if (url) ShellExecuteA(nullptr, nullptr, url, nullptr, nullptr, SW_SHOW);
}
