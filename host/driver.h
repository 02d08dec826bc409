// The driver model and the records the kernel and the six drivers exchange.
//
// Every platform service is reached through a named driver ("video", "event",
// "keyboard", "pointer", "filedialog", "os") with named methods:
//     HOST_Driver_Do("video", "Video_GetWidth", &width);
// The driver name "*" (or "") reaches every resumed driver that has the method.
//
// How drivers get into the kernel
// --------------------------------
// The kernel lives in the host library; the drivers live in a platform library
// that builds on it (host/x11 on Linux) or in a test. The kernel therefore never
// names a driver's constructor: the program entry installs a driver set before
// HOST_Kernel_Construct,
//     HOST_Kernel_SetDriverSet(&HOST_X11_DriverSet);   // host/x11
//     HOST_Kernel_Construct(Application_EventHandler);
// and HOST_Kernel_LoadDrivers calls the set's constructors in the order video,
// event, keyboard, pointer, filedialog, os. A NULL constructor (or one that
// returns NULL) leaves that driver out; the kernel registers the dependencies
// (event->video, keyboard->event, pointer->event, filedialog->video) only
// between drivers that exist, then resumes them in order. The set's
// videoSleep hook is the event loop's idle wait (the platform half of "video");
// NULL means no wait. A headless set (a fake "video" with an in-memory frame
// buffer, an "event" driver without platform events) plugs in the same way.
//
// A constructor makes its driver with HOST_Driver_New (which links it into the
// kernel's list), stores a data record from HOST_Mem_Allocate in driver->data,
// and registers its methods. HOST_Driver_Destruct frees that data record with
// HOST_Mem_Free after the driver's "DESTRUCT" method has run, so "DESTRUCT"
// releases only what the record points to. The "event" driver registers the
// kernel's ring methods HOST_Driver_Implementation_Event_AppEventSetHandler and
// HOST_Driver_Implementation_Event_AppEventEnqueue (host/kernel.h).
#pragma once

#include <cstdint>

#include "host/mem.h"

struct HOST_Driver;
struct HOST_Method;

// A method's callback: the driver, its method record and the call's argument.
typedef intptr_t (*HOST_MethodCallback)(HOST_Driver* driver, HOST_Method* method, void* argument);

inline constexpr uint32_t HOST_NameLength = 32;

// Names are filled by a bounded 32-character copy: NUL-padded when shorter, no
// terminator at exactly 32, always compared over at most 32 characters.
struct HOST_Method {
  char name[HOST_NameLength];
  int32_t lock;  // 1 while the method runs: guards against re-entry
  HOST_MethodCallback callback;
  uint8_t job;  // 1: also runs when called from the background job (see HOST_Driver_Do)
};

struct HOST_Driver {
  char name[HOST_NameLength];
  uint8_t resumed;                    // methods run only while 1
  HOST_Mem_LinkedList* methods;       // owned HOST_Method copies, registration order
  HOST_Mem_LinkedList* dependencies;  // owned cells, each a HOST_Driver* depended on
  int32_t users;                      // dependents + calls in progress
  void* data;                         // the driver's own record (HOST_Mem_Allocate)
};

typedef HOST_Driver* (*HOST_DriverConstructor)();

// The drivers of one platform, installed with HOST_Kernel_SetDriverSet.
struct HOST_DriverSet {
  HOST_DriverConstructor video;
  HOST_DriverConstructor event;
  HOST_DriverConstructor keyboard;
  HOST_DriverConstructor pointer;
  HOST_DriverConstructor filedialog;
  HOST_DriverConstructor os;
  // The loop's idle wait: returns when platform input is ready or after a short
  // timeout; never blocks long. Given the "video" driver.
  void (*videoSleep)(HOST_Driver* video);
};

// ---- Records exchanged between the kernel, the drivers and the application --

enum HOST_InputDevice : int32_t { HOST_Input_Keyboard = 0, HOST_Input_Pointer = 1 };

enum HOST_KeyState : int32_t { HOST_Key_Pressed = 1, HOST_Key_Released = 2 };

// Pointer button codes; the negative code is the release, 0 motion with no button.
enum HOST_ButtonCode : int32_t {
  HOST_Button_None = 0,
  HOST_Button_Left = 1,
  HOST_Button_Middle = 2,
  HOST_Button_Right = 3,
  HOST_Button_WheelUp = 4,
  HOST_Button_WheelDown = 5,
};

struct HOST_KeyboardInput {
  int32_t keyCode;   // X keysym of the unshifted key on X11
  int32_t keyState;  // HOST_Key_Pressed or HOST_Key_Released
};

struct HOST_PointerInput {
  int32_t x;  // window pixels, origin top left
  int32_t y;
  int32_t button;  // HOST_ButtonCode, negated for a release
};

// The input part of a HOST_SysEvent; a type 2 application event carries it
// unchanged. The argument of "Input_ProcessInputSysEvent".
struct HOST_InputEvent {
  int32_t device;  // HOST_InputDevice
  union {
    HOST_KeyboardInput keyboard;
    HOST_PointerInput pointer;
  };
};

// The argument of "Video_Resize" and the payload of a resize sys event; only
// the driver named as target acts on it.
struct HOST_VideoResizeRequest {
  int32_t width;
  int32_t height;
  HOST_Driver* target;
};

enum HOST_SysEventCodeType : int32_t {
  HOST_SysEvent_None = 0,
  HOST_SysEvent_Redraw = 1,
  HOST_SysEvent_Resize = 2,
  HOST_SysEvent_Close = 3,
  HOST_SysEvent_Input = 4,
};

// What "Event_SysEventGetNext" fills; every fetch writes kind.
struct HOST_SysEvent {
  int32_t kind;  // HOST_SysEventCodeType
  union {
    HOST_Driver* redraw;             // the video driver whose frame is to be shown
    HOST_VideoResizeRequest resize;  // the window's new client size, target "video"
    HOST_InputEvent input;
  };
};

enum HOST_AppEventType : int32_t {
  HOST_AppEvent_VideoResized = 1,
  HOST_AppEvent_Input = 2,
  HOST_AppEvent_Tick = 3,
  HOST_AppEvent_Start = 6,
  HOST_AppEvent_Close = 7,
};

struct HOST_AppEventVideoResized {
  int32_t width;  // of the new frame buffer
  int32_t height;
};

struct HOST_AppEventTick {
  int32_t count;  // 100 ms ticks since the last delivery
};

// An application event: type and the payload of that type only.
struct HOST_AppEvent {
  int32_t type;  // HOST_AppEventType
  union {
    HOST_AppEventVideoResized resized;
    HOST_InputEvent input;
    HOST_AppEventTick tick;
  };
};

// The application's event handler; a nonzero result asks the loop to end.
typedef intptr_t (*HOST_AppEventHandler)(HOST_AppEvent* event);

// ---- The drivers' data records ------------------------------------------

// "video": the frame buffer the UI draws into. Pixels are 0x00RRGGBB, rows top
// to bottom, pixelsPerRow apart. A resize replaces the frame buffer, so code
// that draws keeps the pointer only until the next type 1 event.
struct HOST_VideoData {
  uint32_t* frameBuffer;  // NULL until the first resize
  int32_t width;
  int32_t height;
  int32_t pixelsPerRow;
  void* platform;  // the platform half's own record (X11: display, window, XImage ...)
};

// "event": everything it keeps belongs to the platform half (X11: display,
// window, screen, WM atoms, timer setting).
struct HOST_EventData {
  void* platform;
};

// "keyboard" and "pointer": set to 0 and never read.
struct HOST_InputData {
  int32_t unused;
};

// "filedialog": the last chosen or set path (owned, NULL until a dialog has
// returned a file) and whether the last dialog gave no file.
struct HOST_FileDialogData {
  char* fileName;
  uint8_t canceled;
};

// Stores a copy of name as the "filedialog" driver's file name, releasing the
// old one. Out of memory is fatal.
void HOST_FileDialog_StoreName(HOST_Driver* driver, const char* name);

// "os": set to 0 and never read.
struct HOST_OSData {
  uint8_t unused;
};

// ---- Driver records and dispatch ----------------------------------------

// New driver record with empty method and dependency lists; NULL when memory
// is exhausted. Not linked into the kernel's list.
HOST_Driver* HOST_Driver_Construct();
// Constructs a driver named name (32-character copy), not resumed, appended to
// the kernel's driver list when a kernel exists. NULL when construction fails.
HOST_Driver* HOST_Driver_New(const char* name);
// First driver in list order whose name matches over 32 characters; NULL when
// none or before the kernel exists.
HOST_Driver* HOST_Driver_GetHandle(const char* name);

// Appends a method (name over 32 characters, lock 0). Nothing for a NULL
// driver or a missing method list.
void HOST_Driver_Method_Register(HOST_Driver* driver, const char* name, HOST_MethodCallback callback);
// The same for a method that the background job calls while the loop thread
// leaves the driver alone (the file dialogs of the Linux builds): such a call
// runs without the users count and the lock, which only the loop thread
// changes.
void HOST_Driver_Method_RegisterForJob(HOST_Driver* driver, const char* name, HOST_MethodCallback callback);
HOST_Method* HOST_Driver_Method_GetHandle(HOST_Driver* driver, const char* name);
// Methods are never removed: does nothing.
void HOST_Driver_Method_Unregister();
// Runs the method (re-entry check, users count and lock held during the call);
// 0 when driver or method is NULL or the driver is not resumed.
intptr_t HOST_Driver_Method_Invoke(HOST_Driver* driver, HOST_Method* method, void* argument);
void HOST_Driver_Method_Lock(HOST_Driver* driver, HOST_Method* method);
void HOST_Driver_Method_Unlock(HOST_Driver* driver, HOST_Method* method);
void HOST_Driver_Lock(HOST_Driver* driver);
void HOST_Driver_Unlock(HOST_Driver* driver);

// Records that driver depends on other (raises other's users count); returns
// the cell holding other, NULL when memory is exhausted.
HOST_Driver** HOST_Driver_Dependency_Register(HOST_Driver* driver, HOST_Driver* other);
// Removes the first cell holding other (other's users count unchanged). A
// missing driver, list or cell is fatal.
void HOST_Driver_Dependency_Unregister(HOST_Driver* driver, HOST_Driver* other);
// Next driver depended on, by the list iteration protocol; NULL when none.
HOST_Driver* HOST_Driver_Dependency_GetNext(HOST_Driver* driver, HOST_Mem_LinkedList** cursor);

// Sets resumed and runs "RESUME" when present; a resumed driver is left alone.
void HOST_Driver_Resume(HOST_Driver* driver);
// Clears the resumed flag; runs no method.
void HOST_Driver_Suspend(HOST_Driver* driver);
// 0 destroyed, 1 NULL driver, 2 still in use (users not 0). Resumes a driver
// that is not resumed, runs "DESTRUCT", releases its dependencies and frees
// it. Does not unlink it from the kernel's list.
int32_t HOST_Driver_Destruct(HOST_Driver* driver);
// Destroys every driver of the kernel's list in dependency order and empties
// the list; fatal when no progress can be made.
void HOST_Driver_DestructAll();

// Calls method of the named resumed driver ("*" or "": every resumed driver
// that has it, in list order) with argument. The result of the last method
// called, 0 when none ran or before the kernel exists.
// Only the loop thread calls into the drivers: called on any other thread
// (the background job, a worker) this returns 0 at once and changes no count
// or lock, except that a method registered for the job runs (named calls
// only, without count and lock).
intptr_t HOST_Driver_Do(const char* driverName, const char* methodName, void* argument);

// ---- Convenience calls of "video" ----------------------------------------

void HOST_Repaint();  // "Video_Blit" with NULL
void HOST_SetCursorWait();
void HOST_SetCursorDrag();
void HOST_SetCursorArrow();
// Asks "video" for width, height, pixels per row and frame buffer; writes
// bytes per row = pixels per row * 4 when that pointer is not NULL. The other
// three pointers must not be NULL.
void HOST_GetScreenProperties(uint32_t** frameBuffer, int32_t* width, int32_t* height, int32_t* bytesPerRow);
