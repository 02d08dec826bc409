// Stdio-like file access: the handle-based wrappers over the system library's
// buffered streams, the five stream callbacks that readers taking either a
// file or a resource member are handed, and the replace-on-finish writer that
// every file writer goes through.
#pragma once

#include <cstddef>
#include <cstdint>

// The five stdio-like operations, always in this order. A handle is opaque:
// a stdio stream for the file functions below, a mounted container for the
// resource-member wrappers.
typedef void* (*Velmora_File_OpenFn)(const char* name, const char* mode);
typedef void (*Velmora_File_CloseFn)(void* handle);
typedef size_t (*Velmora_File_ReadFn)(void* handle, void* buffer, size_t count);
typedef intptr_t (*Velmora_File_TellFn)(void* handle);
typedef int (*Velmora_File_SeekFn)(void* handle, intptr_t offset, int origin);

struct Velmora_FileCallbacks {
  Velmora_File_OpenFn open;
  Velmora_File_CloseFn close;
  Velmora_File_ReadFn read;
  Velmora_File_TellFn tell;
  Velmora_File_SeekFn seek;
};

// Seek origins: from the start, from the current position, from the end.
enum { VELMORA_FILE_SEEK_SET = 0, VELMORA_FILE_SEEK_CUR = 1, VELMORA_FILE_SEEK_END = 2 };

// Opens a file with the system library in the given mode ("rb", "wb", ...);
// null when it cannot be opened.
void* Velmora_File_Open(const char* path, const char* mode);
// Closes the stream; null is ignored.
void Velmora_File_Close(void* handle);
// Closes its stream on every way out of a scope, a give-up's too.
struct Velmora_File_Held {
  void* handle;
  ~Velmora_File_Held() { Velmora_File_Close(handle); }
};
// Reads until `count` bytes are stored or the stream stands at the end of the
// file (or reports an error, or this thread's read stop, below, says to stop).
// Bytes for which the file has no data keep what
// the buffer held. Returns the number of bytes stored; 0 for a null handle.
size_t Velmora_File_Read(void* handle, void* buffer, size_t count);
// A stop for the readings of one thread: once `stop(context)` returns nonzero,
// Velmora_File_Read on that thread stores nothing more, as if every file ended
// there, so that a long reading (a large image, a slow disk) ends soon after it
// is cancelled. It is asked before every piece of at most
// VELMORA_FILE_READ_PIECE bytes.
struct Velmora_File_ReadStop {
  int (*stop)(void* context);  // null: no stop
  void* context;
};
constexpr size_t VELMORA_FILE_READ_PIECE = size_t(1) << 20;
// Sets this thread's stop; returns the one it replaces.
Velmora_File_ReadStop Velmora_File_SetReadStop(Velmora_File_ReadStop stop);
// The stream position; 0 for a null handle.
intptr_t Velmora_File_Tell(void* handle);
// Repositions the stream (origin 0 start, 2 end, any other value current
// position); 0 on success, nonzero on failure or for a null handle.
int Velmora_File_Seek(void* handle, intptr_t offset, int origin);
// Length of the file in bytes; the position is left where it was. 0 for a
// null handle.
intptr_t Velmora_File_Size(void* handle);
// Writes the bytes; returns the count written (less on failure).
size_t Velmora_File_Write(void* handle, const void* data, size_t count);

// The file functions above as a callback set.
extern const Velmora_FileCallbacks Velmora_File_Callbacks;

// A file being written that replaces the file at `path` only once every byte
// has been written: the bytes go to a temporary file in the same folder,
// which is renamed over `path` when the writer finishes successfully and
// removed otherwise. A failed or interrupted write never leaves a partial file
// in place of a good one.
struct Velmora_FileReplace {
  void* file;      // handle for Velmora_File_Write / Seek / Tell; null when not open
  char* tempPath;  // owned
  char* path;      // owned
  int failed;      // set by Velmora_FileReplace_Write on a short write
  int noMemory;    // Begin, Write or Finish failed for want of memory (ENOMEM); kept once they have failed
};

// Creates the temporary file; 1 on success, 0 (nothing created) otherwise.
int Velmora_FileReplace_Begin(Velmora_FileReplace* replace, const char* path);
// Writes through the replace record and remembers a short write.
void Velmora_FileReplace_Write(Velmora_FileReplace* replace, const void* data, size_t count);
// Flushes and closes; when nothing failed, renames the temporary file over the
// target and returns 1: the target is then the new file, whatever the close
// says after the rename. Otherwise removes it, while it is still held, and
// returns 0.
int Velmora_FileReplace_Finish(Velmora_FileReplace* replace);
// Closes and removes the temporary file; the target is left untouched.
void Velmora_FileReplace_Abort(Velmora_FileReplace* replace);
// The whole file at once: replaces the file at path by the count bytes of
// data through the writer above; 1 when every byte was written.
int Velmora_FileReplace_WriteAll(const char* path, const void* data, size_t count);
