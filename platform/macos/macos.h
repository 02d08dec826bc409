// The macOS host layer's shared state: the Cocoa shell's globals, reached by
// the application class (application.mm), the view and video driver
// (video.mm) and the panels (panels.mm). Its decisions live in core.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/drivers/drivers.h"
#include "platform/macos/core.h"

#ifdef __OBJC__
#import <AppKit/AppKit.h>

// The principal class of the bundle, its own delegate. fileOpen and fileSave
// (panels.mm) run the file panels on the main thread.
@interface GARNOApplication : NSApplication <NSApplicationDelegate>
- (NSString*)applicationName;
- (void)shutdown;
- (void)windowClose:(NSNotification*)notification;
- (void)timerProc;
@end

extern GARNOApplication* gApplication;
extern NSString* gApplicationName;
extern NSTimer* gTimer;
#endif

// The video driver's macOS record (also HOST_VideoData::platform) and the
// platform event queue (the "event" driver's data on macOS).
extern HOST_MacOSVideo gVideo;
extern HOST_PlatformEventQueue gPlatformEvents;
// The one open or save panel's handshake.
extern HOST_MacOSDialog gFileDialog;
// Set by the loop thread once HOST_Kernel_EventLoop has returned.
extern std::atomic<bool> gLoopEnded;

extern const HOST_DriverSet HOST_MacOS_DriverSet;

// The folder that holds the application bundle, followed by "/../"; empty
// before launch. Every data file of the program is found there.
const char* HOST_GetApplicationDirectory();

// The application's event handler (the program's shell).
intptr_t Application_EventHandler(HOST_AppEvent* event);
