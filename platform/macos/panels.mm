// The macOS "filedialog" and "os" platform halves and the host message: the
// open and save panels (run on the main thread while the background job
// waits), web addresses through the workspace, messages to the system log.
#include <unistd.h>

#include "host/kernel.h"
#include "platform/macos/cocoa.h"
#include "platform/macos/macos.h"

HOST_MacOSDialog gFileDialog;

namespace {

void SleepMicroseconds(uint32_t microseconds) { usleep(microseconds); }

HOST_Driver* FileDialogDriver() { return HOST_Driver_GetHandle("filedialog"); }

void OpenPanelDone(NSOpenPanel* panel, NSInteger result) {
  NSArray* urls = [panel URLs];
  const char* path = ([urls count] > 0) ? [[[urls objectAtIndex:0] path] UTF8String] : nullptr;
  HOST_MacOS_OpenPanelDone(&gFileDialog, FileDialogDriver(), static_cast<long>(result), path);
  [panel release];
}

void SavePanelDone(NSSavePanel* panel, NSInteger result) {
  const char* path = [[[panel URL] path] UTF8String];
  HOST_MacOS_SavePanelDone(&gFileDialog, FileDialogDriver(), static_cast<long>(result), path);
  [panel release];
}

}  // namespace

@interface GARNOApplication (Panels)
- (void)fileOpen;
- (void)fileSave;
@end

@implementation GARNOApplication (Panels)

- (void)fileOpen {
  NSOpenPanel* panel = [[NSOpenPanel openPanel] retain];
  [panel setCanChooseFiles:YES];
  [panel setAllowsMultipleSelection:NO];
#if VELMORA_HAS_BLOCKS
  [panel beginWithCompletionHandler:^(NSInteger result) {
    OpenPanelDone(panel, result);
  }];
#else
  OpenPanelDone(panel, [panel runModal]);
#endif
}

- (void)fileSave {
  HOST_Driver* driver = FileDialogDriver();
  NSSavePanel* panel = [[NSSavePanel savePanel] retain];
  char name[HOST_MacOS_PanelPathLimit + 1];
  const HOST_FileDialogData* data = driver ? static_cast<HOST_FileDialogData*>(driver->data) : nullptr;
  HOST_MacOS_SavePanelName(data ? data->fileName : nullptr, name, sizeof name);
  [panel setNameFieldStringValue:[NSString stringWithUTF8String:name]];
#if VELMORA_HAS_BLOCKS
  [panel beginWithCompletionHandler:^(NSInteger result) {
    SavePanelDone(panel, result);
  }];
#else
  SavePanelDone(panel, [panel runModal]);
#endif
}

@end

void HOST_Driver_Implementation_FileDialog_FileOpen_Platform(HOST_Driver*) {
  HOST_MacOS_DialogBegin(&gFileDialog);
  [gApplication performSelectorOnMainThread:@selector(fileOpen) withObject:nil waitUntilDone:NO];
  HOST_MacOS_DialogWait(&gFileDialog, SleepMicroseconds);
}

void HOST_Driver_Implementation_FileDialog_FileSave_Platform(HOST_Driver*) {
  HOST_MacOS_DialogBegin(&gFileDialog);
  [gApplication performSelectorOnMainThread:@selector(fileSave) withObject:nil waitUntilDone:NO];
  HOST_MacOS_DialogWait(&gFileDialog, SleepMicroseconds);
}

void HOST_Driver_Implementation_FileDialog_FileSetName_Platform(HOST_Driver* driver, const char* name) {
  HOST_MacOS_FileSetName(driver, name);
}

void HOST_Driver_Implementation_OS_ShowURL_Platform(const char* url) {
  if (!url) return;
  NSString* text = [NSString stringWithCString:url encoding:NSASCIIStringEncoding];
  NSURL* address = text ? [NSURL URLWithString:text] : nil;
  if (address) [[NSWorkspace sharedWorkspace] openURL:address];
}

void HOST_Kernel_Message(const char* text) { NSLog(@"%@", [NSString stringWithUTF8String:text ? text : ""]); }
