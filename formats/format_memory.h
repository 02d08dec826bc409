// How the readers and writers meet a failure for want of memory of their own
// (an allocation that returns null, a stream whose record or buffer cannot be
// had, ENOMEM): inside a give-up scope the step gives up
// (Velmora_VIB_GiveUpOnMemory: "Not enough memory", nothing written, the
// reading's buffers and file handed back), outside one the reader or writer
// fails as for a file it cannot take. A file that cannot be read or written
// for any other reason fails as it always did, in a give-up scope too.
#pragma once

#include <cstddef>

#include "host/file_callbacks.h"

// Velmora_File_Open(path, mode) for reading: null when the file cannot be
// opened. A Velmora_File_OpenFn, for the readers that are handed callbacks.
void* Velmora_Format_OpenRead(const char* path, const char* mode = "rb");
// Velmora_FileReplace_Begin, Finish and WriteAll (host/file_callbacks.h),
// with the temporary file removed before a give-up.
int Velmora_Format_BeginWrite(Velmora_FileReplace* replace, const char* path);
int Velmora_Format_FinishWrite(Velmora_FileReplace* replace);
int Velmora_Format_WriteAll(const char* path, const void* data, size_t count);
// Abandons the write (Velmora_FileReplace_Abort) because an allocation of
// the writer's failed; returns 0.
int Velmora_Format_AbortWriteForMemory(Velmora_FileReplace* replace);
