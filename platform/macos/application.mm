// The macOS process: entry point, the application class (its own delegate),
// the 100 ms tick, the loop thread that runs the kernel, and the way the
// process ends.
#import <objc/runtime.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cstring>

#include "host/data_folder.h"
#include "host/kernel.h"
#include "platform/macos/cocoa.h"
#include "platform/macos/macos.h"

GARNOApplication* gApplication = nil;
NSString* gApplicationName = nil;
NSTimer* gTimer = nil;
std::atomic<bool> gLoopEnded{false};

namespace {

pthread_t gLoopThread;
char gApplicationDirectory[HOST_MacOS_DirectorySize] = "";

void* HOST_Kernel_EventLoopThread_Platform(void*) {
  HOST_Kernel_EventLoop();
  gLoopEnded.store(true);
  [gApplication performSelectorOnMainThread:@selector(shutdown) withObject:nil waitUntilDone:NO];
  return nullptr;
}

}  // namespace

const char* HOST_GetApplicationDirectory() { return gApplicationDirectory; }

const HOST_DriverSet HOST_MacOS_DriverSet = {
    HOST_Driver_Implementation_Video_Construct,      HOST_Driver_Implementation_Event_Construct,
    HOST_Driver_Implementation_Keyboard_Construct,   HOST_Driver_Implementation_Pointer_Construct,
    HOST_Driver_Implementation_FileDialog_Construct, HOST_Driver_Implementation_OS_Construct,
    HOST_Driver_Implementation_Video_Sleep_Platform,
};

@interface NSBundle (HOSTAdditions)
+ (BOOL)HOST_loadNibNamed:(NSString*)name owner:(id)owner;
@end

@implementation GARNOApplication

- (id)init {
  self = [super init];
  if (self) [self setDelegate:self];
  return self;
}

- (NSString*)applicationName {
  return [NSString stringWithCString:"Velmora" encoding:NSASCIIStringEncoding];
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  gApplication = self;
  gApplicationName = [[self applicationName] retain];

  const char* resources = [[[NSBundle mainBundle] resourcePath] UTF8String];
  HOST_MacOS_ApplicationDirectory(resources, gApplicationDirectory);
  // Every data file is found beside the bundle, whatever the working
  // directory (a bundle started from the Finder runs in "/").
  HOST_DataFolder_Set(gApplicationDirectory);

  [[NSNotificationCenter defaultCenter] addObserver:self
                                           selector:@selector(windowClose:)
                                               name:NSWindowWillCloseNotification
                                             object:nil];
  {
    std::lock_guard<std::mutex> hold(gVideo.lock);
    gVideo.sleep = true;
  }
  gTimer = [NSTimer scheduledTimerWithTimeInterval:0.1
                                            target:self
                                          selector:@selector(timerProc)
                                          userInfo:nil
                                           repeats:YES];

  HOST_Kernel_SetDriverSet(&HOST_MacOS_DriverSet);
  HOST_Kernel_Construct(Application_EventHandler);

  NSRect frame = NSMakeRect(gVideo.viewX, gVideo.viewY, gVideo.viewWidth, gVideo.viewHeight);
  NSView* content = [[NSView alloc] initWithFrame:frame];
  NSView* view = [[NSClassFromString(@"ApplicationView") alloc] initWithFrame:frame];
  gVideo.view = view;
  NSWindow* window = static_cast<NSWindow*>(gVideo.window);
  [window setContentView:content];
  [content addSubview:view];

  NSView* shown = [window contentView];
  HOST_VideoResizeRequest request{};
  request.width = shown ? static_cast<int32_t>([shown frame].size.width) : 0;
  request.height = shown ? static_cast<int32_t>([shown frame].size.height) : 0;
  request.target = HOST_Driver_GetHandle("video");
  HOST_Driver_Do("video", "Video_Resize", &request);

  if (pthread_create(&gLoopThread, nullptr, HOST_Kernel_EventLoopThread_Platform, nullptr) != 0) {
    // Without its loop the program cannot do anything: say why and end.
    HOST_Kernel_Message("The application could not start its event loop thread.");
    HOST_Kernel_Oops("Could not create the event loop thread\n");
  }
}

- (void)applicationDidBecomeActive:(NSNotification*)notification {
}

- (void)applicationWillResignActive:(NSNotification*)notification {
}

- (void)shutdown {
  if (gTimer) [NSApp terminate:nil];
}

- (void)windowClose:(NSNotification*)notification {
  if ([notification object] != static_cast<id>(gVideo.window)) return;
  gVideo.window = nullptr;
  [gApplication performSelectorOnMainThread:@selector(shutdown) withObject:nil waitUntilDone:NO];
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  [gTimer invalidate];
  gTimer = nil;
  if (gLoopEnded.load()) HOST_Kernel_Destruct();
}

- (void)timerProc {
  HOST_Kernel_AddTick();
}

@end

@implementation NSBundle (HOSTAdditions)

+ (BOOL)HOST_loadNibNamed:(NSString*)name owner:(id)owner {
  if (name == nil && owner == NSApp) return YES;
  // After the exchange in main this selector runs the system's own method.
  return [NSBundle HOST_loadNibNamed:name owner:owner];
}

@end

int main(int argc, const char* argv[]) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) == 0) {
    uint64_t raised = 0;
    if (HOST_MacOS_StackLimitToSet(limit.rlim_cur, &raised)) {
      limit.rlim_cur = static_cast<rlim_t>(raised);
      setrlimit(RLIMIT_STACK, &limit);  // a refusal leaves the limit as it was
    }
  }
  HOST_Kernel_Mutex_Init();

  Class bundle = [NSBundle class];
  Method system = class_getClassMethod(bundle, @selector(loadNibNamed:owner:));
  Method ours = class_getClassMethod(bundle, @selector(HOST_loadNibNamed:owner:));
  if (system && ours) method_exchangeImplementations(system, ours);

  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  int result = NSApplicationMain(argc, argv);
  [pool release];
  HOST_Kernel_Destruct();
  HOST_Kernel_Mutex_Destroy();
  return result;
}
