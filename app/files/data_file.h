// Files the program names itself in its data folder (host/data_folder.h: the
// log, the replay files, screenshots). They are opened without following a
// symbolic link, so a link planted in the data folder cannot redirect a write
// elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>

// Opens name for appending (created 0644 when missing); null on failure or
// when name is a symbolic link.
FILE* Application_Velmora_DataFile_OpenAppend(const char* name);
// Opens name for writing from empty (created or truncated); null on failure
// or when name is a symbolic link.
FILE* Application_Velmora_DataFile_OpenWrite(const char* name);
// Reads at most cap bytes of a regular file (not a link) into a new
// zero-terminated buffer; *length gets the byte count. Null when the file
// cannot be opened, is not a regular file or is larger than cap. *found (when
// given) tells whether anything of that name was there: a reader that deletes
// what it could not read must not delete a file that appeared after the look.
char* Application_Velmora_DataFile_ReadCapped(const char* name, uint32_t cap, uint32_t* length, bool* found = nullptr);
// True when name can be opened for reading.
bool Application_Velmora_DataFile_Exists(const char* name);
// Deletes name (nothing when it is missing).
void Application_Velmora_DataFile_Remove(const char* name);
// Renames from to to, replacing to; false on failure.
bool Application_Velmora_DataFile_Rename(const char* from, const char* to);
