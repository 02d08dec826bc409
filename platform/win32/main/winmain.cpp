// The Windows program entry: one instance, the window of class "APPL"
// centred at a client size of 800 x 480 and shown maximised, the data folder
// next to the executable, then the host kernel's loop.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup/startup.h"
#include "host/kernel.h"
#include "platform/win32/shell/win32.h"

namespace {

[[noreturn]] void Fail(HWND owner, const char* text) {
  MessageBoxA(owner, text, "HOST MULTIPLATFORM MESSAGE: ", MB_OK);
  std::fputs(text, stdout);
  std::fflush(stdout);
  std::exit(1);
}

// The data folder is the executable's folder: it becomes the working
// directory, so that every data file is opened by its bare name. A module
// path that does not fit the system's longest path, or has no folder, is
// refused; nothing is ever cut.
void EnterDataFolder() {
  std::vector<wchar_t> path(32768);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::string folder;
  if (length == 0 || length >= path.size() ||
      !HOST_Win32_DataFolder(reinterpret_cast<const char16_t*>(path.data()), length, &folder))
    Fail(nullptr, "Could not find the program's folder\n");
  size_t slash = length;
  while (slash > 0 && path[slash - 1] != L'\\') --slash;
  path[slash] = 0;
  if (!SetCurrentDirectoryW(path.data())) Fail(nullptr, "Could not enter the program's folder\n");
  // The tracking files live in the data folder too.
  if (_wputenv_s(L"TMPDIR", path.data()) != 0) Fail(nullptr, "Out of memory\n");
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  gClientWidth = 800;
  gClientHeight = 480;
  HOST_Kernel_Mutex_Init();

  if (HWND running = FindWindowA(HOST_Win32_ClassName, HOST_Win32_Title)) {
    gMainWindow = running;
    SetForegroundWindow(running);
    ShowWindow(running, SW_RESTORE);
    HOST_Kernel_Mutex_Destroy();
    return 0;
  }
  EnterDataFolder();

  WNDCLASSA windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = HOST_WindowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(101));
  windowClass.hCursor = nullptr;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = HOST_Win32_ClassName;
  RegisterClassA(&windowClass);

  RECT estimate{
      0, 0, GetSystemMetrics(SM_CXBORDER) + (800 - 1) + 2 * GetSystemMetrics(SM_CXFRAME),
      GetSystemMetrics(SM_CYBORDER) + (480 - 1) + 2 * GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION)};
  AdjustWindowRect(&estimate, WS_OVERLAPPEDWINDOW, TRUE);
  const int estimatedWidth = estimate.right - estimate.left;
  const int estimatedHeight = estimate.bottom - estimate.top;

  HWND window = CreateWindowExA(0, HOST_Win32_ClassName, HOST_Win32_Title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, estimatedWidth, estimatedHeight, nullptr, nullptr, instance, nullptr);
  if (!window) Fail(nullptr, "Could not create window\n");
  gMainWindow = window;
  gWindowDC = GetDC(window);
  if (!gWindowDC) Fail(window, "Could not obtain window device context\n");

  RECT desktop;
  GetClientRect(GetDesktopWindow(), &desktop);
  MoveWindow(window, 0, 0, estimatedWidth, estimatedHeight, TRUE);
  RECT client;
  GetClientRect(window, &client);
  const int cw = client.right - client.left;
  const int ch = client.bottom - client.top;
  auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  MoveWindow(window, half(desktop.right - desktop.left - cw), half(desktop.bottom - desktop.top - ch),
             estimatedWidth - cw + 800, estimatedHeight - ch + 480, TRUE);
  UpdateWindow(window);
  ShowWindow(window, SW_SHOWMAXIMIZED);
  SetFocus(window);
  gInstance = instance;

  HOST_Kernel_SetDriverSet(&HOST_Win32_DriverSet);
  HOST_Kernel_Construct(Application_EventHandler);
  HOST_Kernel_EventLoop();
  HOST_Kernel_Destruct();
  HOST_Kernel_Mutex_Destroy();
  return 0;
}
