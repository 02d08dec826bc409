// The one way the program runs another program (xmessage, which, zenity,
// wmctrl, xdg-open): an argument vector, never a shell, so every argument
// reaches the child byte for byte. argv[0] is looked up on PATH. The child may
// get extra environment entries (the parent's environment is never changed),
// its standard output may be captured, and it starts with an empty signal mask
// and default signal dispositions, whatever the calling thread blocks.
#pragma once

#include <cstdint>

struct HOST_Process {
  int32_t pid;       // 0 when not running
  int32_t stdoutFd;  // read end of the captured standard output, -1 when not captured
};

// Starts argv[0] (found on PATH) with the NULL-terminated argv. env: NULL, or
// a NULL-terminated list of "NAME=value" entries that are added to (or replace
// the same names in) the parent's environment for the child only. With
// captureStdout the child's standard output is a pipe read through
// HOST_Process_ReadOutput. Returns 1 when the child runs, 0 when it could not
// be started (program missing, no resources); *process is then not running.
int32_t HOST_Process_Start(HOST_Process* process, const char* const* argv, const char* const* env, bool captureStdout);
// Reads the captured output to its end into a new NUL-terminated block (free
// with HOST_Mem_Free), keeping at most maxBytes bytes (the rest is read and
// discarded, so the child never blocks on a full pipe). *length gets the kept
// byte count when not NULL. NULL when nothing was captured or memory ran out.
char* HOST_Process_ReadOutput(HOST_Process* process, uint32_t maxBytes, uint32_t* length);
// Waits for the child to end (closing any unread output first) and returns
// its exit status 0..255, or -1 when it was ended by a signal or never ran.
int32_t HOST_Process_Wait(HOST_Process* process);
// Without blocking: 1 and *status set (as Wait) when the child has ended, 0
// while it still runs.
int32_t HOST_Process_Poll(HOST_Process* process, int32_t* status);

// Start, read the output when output is not NULL (at most maxBytes, stored in
// *output, free with HOST_Mem_Free; NULL when nothing could be read), wait.
// Returns the exit status, -1 when the program could not be started or was
// ended by a signal.
int32_t HOST_Process_Run(const char* const* argv, const char* const* env, char** output, uint32_t maxBytes);
