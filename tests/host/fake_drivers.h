// Six in-memory drivers that stand in for the platform in the kernel tests:
// a "video" with a frame buffer in memory, an "event" driver fed from a queue
// of sys events, and "keyboard", "pointer", "filedialog", "os". Every call of
// interest is written to FakeLog().
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "host/kernel.h"

std::vector<std::string>& FakeLog();
// Sys events "Event_SysEventGetNext" hands out, oldest first.
std::deque<HOST_SysEvent>& FakeSysEvents();
// The set of all six.
const HOST_DriverSet* FakeDriverSet();
// Clears the log and the sys events and installs the set.
void FakeReset();
// Number of "Video_Sleep" calls (the idle wait hook).
int FakeSleepCount();

HOST_SysEvent FakeKey(int32_t code, int32_t state);
HOST_SysEvent FakePointer(int32_t x, int32_t y, int32_t button);
HOST_SysEvent FakeResize(int32_t width, int32_t height);
HOST_SysEvent FakeRedraw();
HOST_SysEvent FakeClose();
