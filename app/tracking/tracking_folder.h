// Where the tracking files live: one private folder per running program
// ("velmora-<pid>-XXXXXX" under $TMPDIR, else /tmp; mode 0700), made on first use
// (start-up empties the files) and removed when the process exits, so that another user cannot plant
// or link the files and two running copies keep apart. Inside it the slot
// files keep their names: "VM" + slot digit + generation digit + ".trk".
#pragma once

#include <cstddef>

// The folder's path, made when there is none yet; null when it cannot be made.
const char* Application_Velmora_Track_Folder();

// The path of a slot's file into out (at least 4096 bytes); false for a slot
// outside 1..6, a generation outside 0..1 or no folder.
bool Application_Velmora_Track_SlotPath(int slot, int generation, char* out, size_t size);

// Opens a slot's file without following links and closed on exec. Writing
// goes to a fresh file beside it (mode 0600) that FinishWrite closes and
// renames over the slot's file, so a slot file is only ever replaced whole,
// never changed in place (the two generations may share one file).
// -1 on failure.
int Application_Velmora_Track_OpenForWrite(int slot, int generation);
// Closes the descriptor and puts the new file in place; false when that failed.
bool Application_Velmora_Track_FinishWrite(int fd, int slot, int generation);
// Closes the descriptor of a write that gave up and removes its fresh file:
// the slot's file stays as it was.
void Application_Velmora_Track_AbandonWrite(int fd, int slot, int generation);
int Application_Velmora_Track_OpenForRead(int slot, int generation);

// Makes the slot's file in generation `to` the very file of generation `from`
// (a second name for it). False when the file system cannot do that.
bool Application_Velmora_Track_ShareFile(int slot, int from, int to);

// From HoldBack on, each slot file that a write or a share replaces is kept
// aside (once per file) until PutBack puts every such file back in its place
// (and removes the slot files that there had been none of) or DropHeldBack
// removes them: the tracking part of a commit that may still be taken back.
// One commit at a time, on one thread.
void Application_Velmora_Track_HoldBack();
void Application_Velmora_Track_PutBack();
void Application_Velmora_Track_DropHeldBack();

// Removes the twelve files and the folder (shut-down); the next use makes a
// new folder.
void Application_Velmora_Track_RemoveFolder();

// Removes the folders, under the same base folder, that belong to this user
// and name a process that no longer runs (start-up).
void Application_Velmora_Track_RemoveStaleFolders();
