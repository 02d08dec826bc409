// The macOS "video" and "event" platform halves: the window with its menu bar,
// the frame and display buffers, the view that draws the display buffer and
// turns mouse events into pointer records, and the queue that carries them to
// the loop thread.
#include <unistd.h>

#include "host/kernel.h"
#include "platform/macos/cocoa.h"
#include "platform/macos/macos.h"

HOST_MacOSVideo gVideo;
HOST_PlatformEventQueue gPlatformEvents;

namespace {

HOST_VideoData* VideoData(HOST_Driver* driver) { return static_cast<HOST_VideoData*>(driver->data); }

void UpdateViewLater() {
  if (gVideo.view)
    [static_cast<NSView*>(gVideo.view) performSelectorOnMainThread:@selector(updateView)
                                                        withObject:nil
                                                     waitUntilDone:NO];
}

void SetCursorLater(NSCursor* cursor) {
  [cursor performSelectorOnMainThread:@selector(set) withObject:nil waitUntilDone:NO];
}

// Appends the pointer record of one mouse event (dropped outside the display).
void QueuePointer(NSView* view, NSEvent* event, int32_t button) {
  NSPoint p = [view convertPoint:[event locationInWindow] fromView:nil];
  int16_t x = 0, y = 0;
  if (HOST_MacOS_MapPointer(&gVideo, p.x, p.y, &x, &y))
    HOST_PlatformEventQueue_Append(&gPlatformEvents, HOST_MacOS_PointerRecord(x, y, button));
}

}  // namespace

@interface ApplicationView : NSView {
  int32_t trackingTag;
}
- (void)updateView;
- (void)clearTrackingRect;
- (void)resetTrackingRect;
@end

@implementation ApplicationView

- (id)initWithFrame:(NSRect)frame {
  self = [super initWithFrame:frame];
  if (self) trackingTag = 0;
  return self;
}

- (void)dealloc {
  [super dealloc];
}

- (BOOL)wantsDefaultClipping {
  return NO;
}

- (void)updateView {
  NSWindow* window = static_cast<NSWindow*>(gVideo.window);
  [[window contentView] setNeedsDisplay:YES];
  [self setNeedsDisplay:YES];
  [window setAcceptsMouseMovedEvents:YES];
  [window makeFirstResponder:self];
}

- (void)viewDidEndLiveResize {
  NSView* content = [static_cast<NSWindow*>(gVideo.window) contentView];
  int32_t width = content ? static_cast<int32_t>([content frame].size.width) : 0;
  int32_t height = content ? static_cast<int32_t>([content frame].size.height) : 0;
  HOST_PlatformEventQueue_Append(&gPlatformEvents,
                                 HOST_MacOS_ResizeRecord(width, height, HOST_Driver_GetHandle("video")));
  [super viewDidEndLiveResize];
  [self updateView];
}

- (void)drawRect:(NSRect)rect {
  std::lock_guard<std::mutex> hold(gVideo.lock);
  [NSGraphicsContext saveGraphicsState];
  NSGraphicsContext* context = [NSGraphicsContext graphicsContextWithWindow:static_cast<NSWindow*>(gVideo.window)];
  CGContextRef target = VelmoraCGContext(context);
  if (target && gVideo.displayBuffer) {
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef bitmap = CGBitmapContextCreate(
        gVideo.displayBuffer, static_cast<size_t>(gVideo.displayWidth), static_cast<size_t>(gVideo.displayHeight), 8,
        static_cast<size_t>(gVideo.displayWidth) * 4, space, kCGImageAlphaNoneSkipFirst);
    if (bitmap) {
      CGImageRef image = CGBitmapContextCreateImage(bitmap);
      CGContextDrawImage(target, NSRectToCGRect(rect), image);
      [context flushGraphics];
      CGContextFlush(target);
      CGImageRelease(image);
      CGContextRelease(bitmap);
    }
    CGColorSpaceRelease(space);
  }
  [NSGraphicsContext restoreGraphicsState];
}

- (void)otherMouseDown:(NSEvent*)event {
  QueuePointer(self, event, 2);
}
- (void)rightMouseDown:(NSEvent*)event {
  QueuePointer(self, event, 3);
}
- (void)mouseDown:(NSEvent*)event {
  QueuePointer(self, event, 1);
}
- (void)mouseDragged:(NSEvent*)event {
  QueuePointer(self, event, 1);
}
- (void)rightMouseDragged:(NSEvent*)event {
  QueuePointer(self, event, 3);
}
- (void)otherMouseDragged:(NSEvent*)event {
  QueuePointer(self, event, 2);
}
- (void)mouseUp:(NSEvent*)event {
  QueuePointer(self, event, -1);
}
- (void)rightMouseUp:(NSEvent*)event {
  QueuePointer(self, event, -3);
}
- (void)otherMouseUp:(NSEvent*)event {
  QueuePointer(self, event, -2);
}

- (void)scrollWheel:(NSEvent*)event {
  int32_t codes[2];
  HOST_MacOS_WheelCodes([event deltaY], codes);
  QueuePointer(self, event, codes[0]);
  QueuePointer(self, event, codes[1]);
}

- (void)clearTrackingRect {
  if (trackingTag > 0) {
    [self removeTrackingRect:trackingTag];
    trackingTag = 0;
  }
}

- (void)resetTrackingRect {
  [self clearTrackingRect];
  trackingTag = static_cast<int32_t>([self addTrackingRect:[self visibleRect] owner:self userData:nil assumeInside:NO]);
}

- (void)resetCursorRects {
  [super resetCursorRects];
  [self resetTrackingRect];
}

- (void)viewDidMoveToWindow {
  if ([self window]) [self resetTrackingRect];
}

- (void)mouseEntered:(NSEvent*)event {
  [[self window] setAcceptsMouseMovedEvents:YES];
  [[self window] makeFirstResponder:self];
}

- (void)mouseMoved:(NSEvent*)event {
}

- (void)mouseExited:(NSEvent*)event {
  [[self window] setAcceptsMouseMovedEvents:NO];
}

- (BOOL)acceptsFirstResponder {
  return YES;
}

- (BOOL)isOpaque {
  return YES;
}

- (BOOL)performKeyEquivalent:(NSEvent*)event {
  return HOST_MacOS_IsQuitKeyEquivalent([[event characters] UTF8String]) ? YES : NO;
}

- (void)keyDown:(NSEvent*)event {
  // No keyboard input reaches the kernel on macOS.
}

@end

// ---- "video" ----------------------------------------------------------------

void HOST_Driver_Implementation_Video_Construct_Platform(HOST_Driver* driver) {
  NSScreen* screen = [NSScreen mainScreen];
  NSRect frame = screen ? [screen frame] : NSMakeRect(0, 0, 0, 0);
  VideoData(driver)->platform = &gVideo;
  if (!HOST_MacOS_VideoConstruct(VideoData(driver), &gVideo, frame.origin.x, frame.origin.y, frame.size.width,
                                 frame.size.height))
    HOST_Kernel_Oops("Out of memory\n");

  NSMenu* mainMenu = [[NSMenu alloc] initWithTitle:@"MainMenu"];
  NSMenu* appleMenu = [[NSMenu alloc] initWithTitle:@"Apple"];
  NSMenuItem* quit = [[NSMenuItem alloc] initWithTitle:[NSString stringWithFormat:@"Quit %@", gApplicationName]
                                                action:@selector(shutdown)
                                         keyEquivalent:@"q"];
  [quit setTarget:NSApp];
  [appleMenu addItem:quit];
  NSMenuItem* appleItem = [[NSMenuItem alloc] initWithTitle:@"Apple" action:NULL keyEquivalent:@""];
  [mainMenu addItem:appleItem];
  [NSApp performSelector:@selector(setAppleMenu:) withObject:appleMenu];
  [appleItem setSubmenu:appleMenu];
  [NSApp setMainMenu:mainMenu];

  NSRect content = NSMakeRect(gVideo.viewX, gVideo.viewY, gVideo.viewWidth, gVideo.viewHeight);
  NSWindow* window = [[NSWindow alloc] initWithContentRect:content
                                                 styleMask:15
                                                   backing:NSBackingStoreBuffered
                                                     defer:NO
                                                    screen:nil];
  gVideo.window = window;
  [window setTitle:gApplicationName];
  [window center];
  [window makeKeyAndOrderFront:nil];
  [window makeMainWindow];
}

void HOST_Driver_Implementation_Video_Destruct_Platform(HOST_Driver* driver) {
  HOST_MacOS_VideoRelease(VideoData(driver), &gVideo);
  [static_cast<NSView*>(gVideo.view) release];
  gVideo.view = nullptr;
  if (gVideo.window) [static_cast<NSWindow*>(gVideo.window) release];
  gVideo.window = nullptr;
}

void HOST_Driver_Implementation_Video_SetCursorArrow_Platform(HOST_Driver*) { SetCursorLater([NSCursor arrowCursor]); }
void HOST_Driver_Implementation_Video_SetCursorWait_Platform(HOST_Driver*) { SetCursorLater([NSCursor arrowCursor]); }
void HOST_Driver_Implementation_Video_SetCursorDrag_Platform(HOST_Driver*) {
  SetCursorLater([NSCursor pointingHandCursor]);
}

void HOST_Driver_Implementation_Video_Blit_Platform(HOST_Driver* driver, HOST_Driver**) {
  HOST_MacOS_VideoBlit(VideoData(driver), &gVideo);
  UpdateViewLater();
}

void HOST_Driver_Implementation_Video_Resize_Platform(HOST_Driver* driver, HOST_VideoResizeRequest* request) {
  if (!HOST_MacOS_VideoResize(VideoData(driver), &gVideo, request->width, request->height))
    HOST_Kernel_Oops("Out of memory\n");
  UpdateViewLater();
}

void HOST_Driver_Implementation_Video_Sleep_Platform(HOST_Driver* driver) {
  if (!driver) return;
  bool sleep;
  {
    std::lock_guard<std::mutex> hold(gVideo.lock);
    sleep = gVideo.sleep;
  }
  if (sleep) usleep(50000);
}

// ---- "event" ----------------------------------------------------------------

void HOST_Driver_Implementation_Event_Construct_Platform(HOST_Driver* driver) {
  static_cast<HOST_EventData*>(driver->data)->platform = &gPlatformEvents;
}

void HOST_Driver_Implementation_Event_Destruct_Platform(HOST_Driver*) {
  HOST_SysEvent left;
  do HOST_PlatformEventQueue_TakeNext(&gPlatformEvents, &left);
  while (left.kind != HOST_SysEvent_None);
}

void HOST_Driver_Implementation_Event_Resume_Platform(HOST_Driver*) {}

void HOST_Driver_Implementation_Event_SysEventGetNumPending_Platform(HOST_Driver*, int32_t* count) {
  *count = HOST_PlatformEventQueue_Count(&gPlatformEvents);
}

void HOST_Driver_Implementation_Event_SysEventGetNext_Platform(HOST_Driver*, HOST_SysEvent* event) {
  HOST_PlatformEventQueue_TakeNext(&gPlatformEvents, event);
}
