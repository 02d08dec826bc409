// The resource handle and the stream callbacks over members of "resources".
#include "host/resources.h"

#include <cstdlib>
#include <string>

#include "host/data_folder.h"
#include "host/kernel.h"
#include "host/mem.h"

const char* const HOST_RESOURCES_MISSING_MESSAGE =
    "The application could not start because it could not find the 'resources' file, or the 'resources' file "
    "is write protected. Please make sure it is available in the same folder as the application executable and "
    "that it the folder and the 'resources' file has read/write permissions set.";

namespace {

constexpr uint32_t kPathSize = 2048;

// A new VDisk with folder + "resources" mounted, or NULL.
VDisk* MountResources(const char* folder) {
  char path[kPathSize];
  HOST_Mem_Set(path, kPathSize, 0);
  const uint32_t folder_length = HOST_Str_Length(folder);
  const uint32_t name_length = HOST_Str_Length(HOST_RESOURCES_FILE_NAME);
  if (folder_length + name_length >= kPathSize) return nullptr;
  HOST_Mem_Move(path, folder, folder_length);
  HOST_Mem_Move(path + folder_length, HOST_RESOURCES_FILE_NAME, name_length);
  VDisk* vdisk = VDisk_Construct();
  if (vdisk && VDisk_Disk_Mount_PLATFORM_STDC(vdisk, path) != VDISK_OK) {
    VDisk_Destruct(vdisk);
    return nullptr;
  }
  return vdisk;
}

// The folder the container is looked up in, as a prefix of its name: the
// data folder and "/", or nothing for the working directory.
std::string ContainerFolder() {
  const char* folder = HOST_DataFolder_Get();
  return *folder ? std::string(folder) + "/" : std::string();
}

VDisk* StreamDisk(void* stream) { return static_cast<VDisk*>(stream); }

}  // namespace

HOST_Resources* HOST_File_ConstructIn(const char* folder) {
  if (!folder) return nullptr;
  HOST_Resources* resources = static_cast<HOST_Resources*>(HOST_Mem_Allocate(sizeof(HOST_Resources)));
  if (!resources) return nullptr;
  resources->vdisk = MountResources(folder);
  if (!resources->vdisk) {
    HOST_Mem_Free(resources);
    return nullptr;
  }
  return resources;
}

HOST_Resources* HOST_File_Construct() {
  // The container lies in the data folder; where one is set (macOS), the
  // system log says which folder that is before it is looked at.
  const std::string folder = ContainerFolder();
  if (!folder.empty()) HOST_Kernel_Message(folder.c_str());
  HOST_Resources* resources = HOST_File_ConstructIn(folder.c_str());
  if (resources) return resources;
  HOST_Kernel_Message(HOST_RESOURCES_MISSING_MESSAGE);
  // The program cannot run without its resources: a failure status, so that
  // whoever started it can tell.
  std::exit(1);
}

void HOST_File_Destruct(HOST_Resources* resources) {
  if (!resources) return;
  VDisk_Destruct(resources->vdisk);
  HOST_Mem_Free(resources);
}

HOST_File* HOST_File_Open(HOST_Resources* resources, const char* name) {
  if (!resources || !name) return nullptr;
  if (VDisk_File_Open_PLATFORM_STDC(resources->vdisk, name, VDISK_MODE_READ) != VDISK_OK) return nullptr;
  VDisk_File* member = VDisk_File_GetLastOpenedFileHandle(resources->vdisk);
  HOST_File* file = static_cast<HOST_File*>(HOST_Mem_Allocate(sizeof(HOST_File)));
  if (!file) {
    VDisk_File_Close_PLATFORM_STDC(resources->vdisk, member);
    return nullptr;
  }
  file->member = member;
  file->size = VDisk_File_Size_PLATFORM_STDC(resources->vdisk, member);
  file->buffer = nullptr;
  return file;
}

void HOST_File_Close(HOST_Resources* resources, HOST_File* file) {
  if (!resources || !file) return;
  VDisk_File_Close_PLATFORM_STDC(resources->vdisk, file->member);
  HOST_Mem_Free(file->buffer);
  HOST_Mem_Free(file);
}

void HOST_File_ReadBytes(HOST_Resources* resources, HOST_File* file, void* buffer, uint32_t count) {
  if (!resources || !file) return;
  VDisk_File_Read_PLATFORM_STDC(resources->vdisk, file->member, buffer, count);
}

uint32_t HOST_File_GetSize(HOST_File* file) { return file ? file->size : 0; }

uint8_t* HOST_File_ReadIntoBuffer(HOST_Resources* resources, HOST_File* file) {
  if (!resources || !file) return nullptr;
  HOST_Mem_Free(file->buffer);  // a second call replaces the first buffer
  file->buffer = static_cast<uint8_t*>(HOST_Mem_Allocate(file->size > 0 ? file->size : 1));
  if (!file->buffer) return nullptr;
  const uint32_t position = static_cast<uint32_t>(VDisk_File_Tell_PLATFORM_STDC(resources->vdisk, file->member));
  const uint32_t rest = file->size - position;
  VDisk_File_Read_PLATFORM_STDC(resources->vdisk, file->member, file->buffer, rest);
  // The bytes behind what was left to read hold zeros, not leftovers.
  HOST_Mem_Set(file->buffer + rest, file->size - rest, 0);
  return file->buffer;
}

void* Application_Velmora_File_Open_VDISKWrapper(const char* name, const char* /*mode*/) {
  if (!name) return nullptr;
  VDisk* vdisk = MountResources(ContainerFolder().c_str());
  if (!vdisk) return nullptr;
  if (VDisk_File_Open_PLATFORM_STDC(vdisk, name, VDISK_MODE_READ) != VDISK_OK) {
    VDisk_Destruct(vdisk);
    return nullptr;
  }
  return vdisk;
}

void Application_Velmora_File_Close_VDISKWrapper(void* stream) {
  // Closes the member, unmounts the container and frees the reader.
  VDisk_Destruct(StreamDisk(stream));
}

size_t Application_Velmora_File_Read_VDISKWrapper(void* stream, void* buffer, size_t count) {
  if (!stream || !StreamDisk(stream)->files) return 0;
  VDisk* vdisk = StreamDisk(stream);
  VDisk_File* member = vdisk->files;
  const int32_t before = member->position;
  VDisk_File_Read_PLATFORM_STDC(vdisk, member, buffer, count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count));
  return buffer ? static_cast<size_t>(member->position - before) : 0;
}

intptr_t Application_Velmora_File_Tell_VDISKWrapper(void* stream) {
  if (!stream || !StreamDisk(stream)->files) return 0;
  return VDisk_File_Tell_PLATFORM_STDC(StreamDisk(stream), StreamDisk(stream)->files);
}

int Application_Velmora_File_Seek_VDISKWrapper(void* stream, intptr_t offset, int origin) {
  if (!stream || !StreamDisk(stream)->files) return -1;
  const int32_t vdisk_origin = origin == VELMORA_FILE_SEEK_SET   ? VDISK_SEEK_START
                               : origin == VELMORA_FILE_SEEK_END ? VDISK_SEEK_END
                                                                 : VDISK_SEEK_CURRENT;
  // The position is clamped to the member anyway; so is an offset beyond 32 bits.
  const int32_t clamped = offset > INT32_MAX   ? INT32_MAX
                          : offset < INT32_MIN ? INT32_MIN
                                               : static_cast<int32_t>(offset);
  return VDisk_File_Seek_PLATFORM_STDC(StreamDisk(stream), StreamDisk(stream)->files, vdisk_origin, clamped);
}

const Velmora_FileCallbacks Velmora_Resource_Callbacks = {
    Application_Velmora_File_Open_VDISKWrapper, Application_Velmora_File_Close_VDISKWrapper,
    Application_Velmora_File_Read_VDISKWrapper, Application_Velmora_File_Tell_VDISKWrapper,
    Application_Velmora_File_Seek_VDISKWrapper};
