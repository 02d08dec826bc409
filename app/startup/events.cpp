// Application events from the host kernel turned into kit events.
#include <cstdio>

#include "app/log/log.h"
#include "app/startup/startup.h"
#include "ui/kit/trelk.h"

// Once this is 1, the end of Application_EventHandler tears the root down. It is also that
// function's return value.
uint8_t g_bTerminateApplication = 0;
// The type is one a signal handler may write. Logging and teardown wait until the event handler
// polls it.
volatile sig_atomic_t g_shutdownSignal = 0;
// The button value of the last pointer event, 0 while no button is down.
int32_t g_oldPointerZ = 0;

// Compares the last and current button values: 0 to 1 is a press, 1 to 1 a move, 1 to 0 a release.
// Hovering (0 to 0) and a direct change between buttons (1 to 3) give 0, no event, though the new
// value is still stored through next.
int32_t Application_PointerTransition(int32_t previous, int32_t z, int32_t* next) {
  int32_t type = 0;
  if (previous == 0 && z > 0) type = TRELK_EVENT_PENDOWN;
  else if (previous != 0 && z <= 0) type = TRELK_EVENT_PENUP;
  else if (previous != 0 && z == previous) type = TRELK_EVENT_PENMOVE;
  if (next) *next = z < 0 ? 0 : z;
  return type;
}

static void QueueOnRoot(TRELK_Root* root, int32_t type, TRELK_EventData data, bool unique) {
  TRELK_Event e = TRELK_Event_Make(root->root_object, TRELK_MODE_DOWN, type);
  e.data = data;
  if (unique) TRELK_Event_EnqueueMakeUnique(root, &e);
  else TRELK_Event_Enqueue(root, &e);
}

static void Input(TRELK_Root* root, const HOST_InputEvent& input) {
  TRELK_EventData data{};
  if (input.device == HOST_Input_Keyboard) {
    // Only presses become key events; releases are dropped.
    if (input.keyboard.keyState != HOST_Key_Pressed) return;
    data.key = uint32_t(input.keyboard.keyCode);
    QueueOnRoot(root, TRELK_EVENT_KEY, data, false);
    return;
  }
  if (input.device != HOST_Input_Pointer) return;
  int32_t z = input.pointer.button;
  int32_t type = Application_PointerTransition(g_oldPointerZ, z, &g_oldPointerZ);
  data.pen[0] = int16_t(input.pointer.x);
  data.pen[1] = int16_t(input.pointer.y);
  data.pen[2] = int16_t(z);
  if (type == TRELK_EVENT_PENDOWN) {
    QueueOnRoot(root, type, data, true);
    // The queue is run at once, so the press is handled before a following move or release is
    // queued. Moves just wait for the next run.
    TRELK_Event_HandleQueue(root);
    if (z == HOST_Button_Right) {
      TRELK_EventData key{};
      // A right press also acts as the key 'b', queued after the press itself has been handled.
      key.key = 'b';
      QueueOnRoot(root, TRELK_EVENT_KEY, key, false);
    }
  } else if (type == TRELK_EVENT_PENUP) {
    QueueOnRoot(root, type, data, true);
    TRELK_Event_HandleQueue(root);
  } else if (type == TRELK_EVENT_PENMOVE) {
    QueueOnRoot(root, type, data, true);
  }
}

intptr_t Application_EventHandler(HOST_AppEvent* event) {
  TRELK_Root* root = g_hTRELK;
  if (!event) return g_bTerminateApplication;
  switch (event->type) {
    case HOST_AppEvent_VideoResized:
      if (!root) return g_bTerminateApplication;
      TRELK_Resize(root);
      QueueOnRoot(root, TRELK_EVENT_RESIZE, TRELK_EventData{}, true);
      QueueOnRoot(root, TRELK_EVENT_DRAW, TRELK_EventData{}, true);
      break;
    case HOST_AppEvent_Input:
      if (root) Input(root, event->input);
      break;
    case HOST_AppEvent_Tick: {
      if (!root) return g_bTerminateApplication;
      TRELK_EventData one{};
      one.value = 1;
      QueueOnRoot(root, TRELK_EVENT_TICK, one, false);
      TRELK_Event_HandleQueue(root);
      break;
    }
    case HOST_AppEvent_Start:
      // A repeated start event must not build a second root over the first.
      if (!root) Application_TRELK_Init();
      break;
    case HOST_AppEvent_Close:
      // This only asks; the answer sets the terminate flag later, in the popup's button handler.
      if (!g_bTerminateApplication && root) Application_CloseYesNo(root);
      break;
    default:
      break;
  }
  // A signal closes without the question. The flag test keeps the line from being logged again.
  if (g_shutdownSignal && !g_bTerminateApplication) {
    char line[48];
    std::snprintf(line, sizeof line, "Closing on signal %d.\n", int(g_shutdownSignal));
    Application_Velmora_Log_LogToFile(line);
    g_bTerminateApplication = 1;
  }
  // Read again because a start event handled above may just have created the root.
  root = g_hTRELK;
  if (g_bTerminateApplication && root) {
    // The open tool is left while its forms still exist. Clearing the global afterwards makes
    // later events see no root.
    Application_Velmora_LeaveOpenTool(root);
    TRELK_Destruct(root);
    g_hTRELK = nullptr;
  }
  return g_bTerminateApplication;
}
