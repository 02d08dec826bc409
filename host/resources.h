// The "resources" container: the VDisk reader (mount containers, open members
// by name, read them like small files), the resource handle `HOST_Resources`
// that the UI kit keeps for the whole run, and the five stream callbacks that
// hand container members to the PNG reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host/file_callbacks.h"

// Result codes of the VDisk operations.
enum : int32_t {
  VDISK_OK = 0,
  VDISK_ERR_CANTOPEN = 3,    // the container file cannot be opened for reading
  VDISK_ERR_END = 4,         // a read reached the end of the member
  VDISK_ERR_PARAM = 5,       // no VDisk, container, name or buffer given
  VDISK_ERR_BUSY = 6,        // a member of the newest container is open for writing
  VDISK_ERR_NOTFOUND = 7,    // no member of that name, or not available
  VDISK_ERR_BADRECORD = 10,  // wrong magic, or a record or chain that cannot be read
  VDISK_ERR_NOROOT = 11,     // no reachable root record "#"
};

// Open modes; only read is used by the program.
enum : int32_t { VDISK_MODE_READ = 1, VDISK_MODE_WRITE = 2, VDISK_MODE_OTHER = 4 };

// Origins of VDisk_File_Seek_PLATFORM_STDC.
enum : int32_t { VDISK_SEEK_START = 1, VDISK_SEEK_END = 2, VDISK_SEEK_CURRENT = 3 };

struct VDisk_Mount {
  char* path;           // own copy
  FILE* file;           // opened "rb"
  VDisk_Mount* next;    // older container
  VDisk_Mount* prev;    // newer container
  int32_t writers;      // members open for writing
  uint16_t slot_count;  // N, index slots
  uint64_t file_size;   // bytes, bounds every offset read from the file
  int64_t file_pos;     // where the stream stands, -1 when unknown
};

struct VDisk_File {
  VDisk_Mount* disk;
  char* name;  // own copy
  int32_t mode;
  uint32_t data_offset;  // record offset + header length
  uint32_t size;
  int32_t position;  // 0 .. size
  VDisk_File* next;  // older open member
  VDisk_File* prev;  // newer open member
  uint32_t header_length;
  uint16_t slots_spanned;
};

struct VDisk {
  VDisk_Mount* disks;  // newest first
  VDisk_File* files;   // newest first
};

VDisk* VDisk_Construct();
void VDisk_Destruct(VDisk* vdisk);

int32_t VDisk_Disk_Mount_PLATFORM_STDC(VDisk* vdisk, const char* path);
int32_t VDisk_Disk_Unmount_PLATFORM_STDC(VDisk* vdisk, VDisk_Mount* disk);
int32_t VDisk_Disk_Create_PLATFORM_STDC(VDisk* vdisk, const char* path);

int32_t VDisk_File_Open_PLATFORM_STDC(VDisk* vdisk, const char* name, int32_t mode);
int32_t VDisk_File_Read_PLATFORM_STDC(VDisk* vdisk, VDisk_File* file, void* buffer, uint32_t count);
int32_t VDisk_File_Write_PLATFORM_STDC(VDisk* vdisk, VDisk_File* file, const void* buffer, uint32_t count);
int32_t VDisk_File_Seek_PLATFORM_STDC(VDisk* vdisk, VDisk_File* file, int32_t origin, int32_t offset);
int32_t VDisk_File_Tell_PLATFORM_STDC(VDisk* vdisk, VDisk_File* file);
uint32_t VDisk_File_Size_PLATFORM_STDC(VDisk* vdisk, VDisk_File* file);
int32_t VDisk_File_Close_PLATFORM_STDC(VDisk* vdisk, VDisk_File* file);
int32_t VDisk_File_Delete_PLATFORM_STDC(VDisk* vdisk, const char* name);
VDisk_File* VDisk_File_GetLastOpenedFileHandle(VDisk* vdisk);

uint32_t VDisk_CRC32(const void* bytes, uint32_t count);

// --- Resource handle -------------------------------------------------------

// The container's file name, looked up in the application folder (on Linux
// the working directory).
constexpr const char* HOST_RESOURCES_FILE_NAME = "resources";

struct HOST_Resources {
  VDisk* vdisk;
};

struct HOST_File {
  VDisk_File* member;
  uint32_t size;
  uint8_t* buffer;  // filled by HOST_File_ReadIntoBuffer, owned here
};

// Mounts "resources" of the data folder (host/data_folder.h); without a
// readable container shows the start-up message and ends the process with a
// failure status. Never returns NULL.
HOST_Resources* HOST_File_Construct();
// The same without the message and exit: NULL when the container cannot be
// mounted. `folder` is the application folder ("" for the working directory).
HOST_Resources* HOST_File_ConstructIn(const char* folder);
void HOST_File_Destruct(HOST_Resources* resources);

HOST_File* HOST_File_Open(HOST_Resources* resources, const char* name);
void HOST_File_Close(HOST_Resources* resources, HOST_File* file);
void HOST_File_ReadBytes(HOST_Resources* resources, HOST_File* file, void* buffer, uint32_t count);
uint32_t HOST_File_GetSize(HOST_File* file);
uint8_t* HOST_File_ReadIntoBuffer(HOST_Resources* resources, HOST_File* file);

// The text shown when "resources" cannot be mounted at start-up.
extern const char* const HOST_RESOURCES_MISSING_MESSAGE;

// --- Stream callbacks over container members (see host/file_callbacks.h) ----
// Each stream mounts "resources" into a VDisk of its own; the stream handle is
// that VDisk, whose newest open member is the stream's member.

void* Application_Velmora_File_Open_VDISKWrapper(const char* name, const char* mode);
void Application_Velmora_File_Close_VDISKWrapper(void* stream);
size_t Application_Velmora_File_Read_VDISKWrapper(void* stream, void* buffer, size_t count);
intptr_t Application_Velmora_File_Tell_VDISKWrapper(void* stream);
int Application_Velmora_File_Seek_VDISKWrapper(void* stream, intptr_t offset, int origin);

// The five wrappers above as a callback set.
extern const Velmora_FileCallbacks Velmora_Resource_Callbacks;
