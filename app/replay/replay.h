// Input replay: with the marker file "vmreplay" present at start-up, an
// outside program drives the program through files in the data folder. It
// drops a key code into "vmreplay_key" or clicks as "x,y,n" into
// "vmreplay_mouse", and reads "vmreplay_status" (form id, form kind, ready,
// screen width and height, button size, slider height, the longest gap
// between two ticks in milliseconds since the last key or click was taken,
// the count of jobs completed, the count of jobs started), rewritten every
// tick. A job cancelled and restarted counts once as completed but twice as
// started.
#pragma once

#include <cstdint>

struct TRELK_Root;

inline constexpr const char* VELMORA_REPLAY_MARKER = "vmreplay";
inline constexpr const char* VELMORA_REPLAY_KEY = "vmreplay_key";
inline constexpr const char* VELMORA_REPLAY_MOUSE = "vmreplay_mouse";
inline constexpr const char* VELMORA_REPLAY_STATUS = "vmreplay_status";
// A mouse file larger than this is deleted unread.
inline constexpr uint32_t VELMORA_REPLAY_MOUSE_CAP = 4096;
inline constexpr int32_t VELMORA_REPLAY_MAX_CLICKS = 8192;

struct Velmora_ReplayClicks {
  int32_t x, y;   // window pixels
  int32_t count;  // 1 to 8192
};

bool Application_Velmora_VMReplay();
// Rewrites the status file; skipped when it cannot be created. The text is
// taken now and written on a thread of its own, so the caller never waits on
// the disk; a newer text handed over before the older was written replaces it.
void Application_Velmora_VMReplay_SetStatus(TRELK_Root* root);
// Returns once every status handed over so far has been written (or
// replaced by a newer one that has been).
void Application_Velmora_VMReplay_FlushStatus();
// The status text itself (what SetStatus writes).
void Application_Velmora_VMReplay_StatusText(TRELK_Root* root, char* out, uint32_t size);
// True when the key file existed and held a byte (stored at *key); the file
// is deleted whenever it could be opened.
bool Application_Velmora_VMReplay_GetKey(uint8_t* key);
// Reads and deletes the mouse file: a new zero-terminated text (the caller
// frees it with free) and its length, or null (length unchanged).
void Application_Velmora_VMReplay_GetMouse(char** text, uint32_t* length);
// Parses "x,y,n" strictly: three decimal integers (optional sign) separated
// by single commas, optional trailing line end; n of 0 counts as 1, above
// 8192 as 8192. False for anything else.
bool Application_Velmora_VMReplay_ParseMouse(const char* text, uint32_t length, Velmora_ReplayClicks* clicks);
// A tick at that time (milliseconds of a steady clock), with the loop
// thread's run-queue wait so far (HOST_Kernel_GetThreadRunQueueWait): its gap
// to the one before, less the wait in between, counts towards the longest,
// and a tick without a job (running or still to complete) after one with a
// job counts a completed job.
void Application_Velmora_VMReplay_CountTick(TRELK_Root* root, int64_t milliseconds, int64_t waited = 0);
// The tick's replay step: the tick counted, status, then a key, then clicks,
// queued on the root canvas (either starts a new window of the longest gap).
// Clicks press the primary button.
void Application_Velmora_VMReplay_Tick(TRELK_Root* root);
