/*
 * Wraps opening and replacing files so that a failure for lack of memory goes to the give-up call,
 * while other failures, and memory failures outside a give-up scope, come back as null or 0.
 */
#include "formats/format_memory.h"

#include <cerrno>

#include "image/core/vib.h"

void* Velmora_Format_OpenRead(const char* path, const char* mode) {
  // Cleared first, so an ENOMEM left by an earlier call is not taken for this open's failure.
  errno = 0;
  void* file = Velmora_File_Open(path, mode);
  if (!file && errno == ENOMEM) Velmora_VIB_GiveUpOnMemory();
  return file;
}

int Velmora_Format_BeginWrite(Velmora_FileReplace* replace, const char* path) {
  if (Velmora_FileReplace_Begin(replace, path)) return 1;
  if (replace && replace->noMemory) Velmora_VIB_GiveUpOnMemory();
  return 0;
}

int Velmora_Format_FinishWrite(Velmora_FileReplace* replace) {
  // Finish removes the temporary file of a write that failed.
  if (Velmora_FileReplace_Finish(replace)) return 1;
  if (replace && replace->noMemory) Velmora_VIB_GiveUpOnMemory();
  return 0;
}

int Velmora_Format_WriteAll(const char* path, const void* data, size_t count) {
  Velmora_FileReplace file;
  if (!Velmora_Format_BeginWrite(&file, path)) return 0;
  // The result is not tested here; success is decided by the finish step alone.
  Velmora_FileReplace_Write(&file, data, count);
  return Velmora_Format_FinishWrite(&file);
}

int Velmora_Format_AbortWriteForMemory(Velmora_FileReplace* replace) {
  // Abort must come first, since inside a give-up scope the next call does not come back here.
  Velmora_FileReplace_Abort(replace);
  Velmora_VIB_GiveUpOnMemory();
  return 0;
}
