// The program's life cycle: the application event handler, the kit root and
// state block, the splash, the main screen, the close question and the
// orderly shut-down.
#pragma once

#include <csignal>
#include <cstdint>

#include "host/driver.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

extern uint8_t g_bTerminateApplication;  // 1 once the user has confirmed closing
// Set from a signal handler (termination, hang-up, interrupt): the next
// application event closes the program through the orderly shut-down, without
// the close question.
extern volatile sig_atomic_t g_shutdownSignal;
extern int32_t g_oldPointerZ;  // the button code of the previous pointer report

// The host kernel's application handler; nonzero ends the event loop.
intptr_t Application_EventHandler(HOST_AppEvent* event);

// What a pointer report with button code z means after one with code
// previous (the kit event type, or 0 for none); *next gets the code to keep.
int32_t Application_PointerTransition(int32_t previous, int32_t z, int32_t* next);

void Application_TRELK_Init();
void Application_Velmora_Splash(TRELK_Root* root);
// The splash's status line: "Velmora <version> / <cores> logical CPU cores",
// followed by " / <device> GPU with <units> compute units" when an OpenCL
// device is given (deviceName not null).
void Application_Velmora_SplashStatusText(char* out, size_t size, int32_t cores, const char* deviceName,
                                          uint32_t computeUnits);
int Application_Velmora_Splash_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
void Application_Velmora_Init(TRELK_Root* root);
void Application_Velmora_MainForm_Init(TRELK_Root* root);
void Application_CloseYesNo(TRELK_Root* root);
void Application_CloseYesNo_ButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_Terminate(TRELK_Root* root);
// Before the kit is taken down: the running job cancelled and waited for,
// then the popups over the active form closed and the open tool left as its
// Cancel leaves it, so that the tool's images and caches are freed with it.
void Application_Velmora_LeaveOpenTool(TRELK_Root* root);
int Application_Velmora_HighDPI();
int Application_Velmora_Ulbrin();

// The minimum object size rule: min(width, height) / 19 capped at 48, or with
// the "highdpi" marker min(width, height) / 20 capped at 96.
void Application_Velmora_MinimumObjectSize(TRELK_Root* root, bool highDPI);

// Creates (at start-up) or empties (at shut-down) the twelve tracking swap
// files in the run's private folder; a file that cannot be written gets one
// host message each. The folder itself goes when the process exits.
void Application_Velmora_TrackingFiles_Empty();
// The slot file's path in that folder ("VM" slot generation ".trk"); empty
// when there is no folder.
void Application_Velmora_TrackingFileName(int32_t slot, int32_t generation, char* out, uint32_t size);

// The splash stays at least this many ticks (twice the kit's tick-rate constant).
inline constexpr int32_t VELMORA_SPLASH_TICKS = 60;
