/*
 * Reads a resource member or a plain file whole into a byte vector, which stays empty when the
 * source can't be opened.
 */
#include "resource_members.h"

#include <cstdio>

#include "host/resources.h"

namespace velmora_test {

std::vector<uint8_t> ReadResourceMember(const char* name) {
  std::vector<uint8_t> bytes;
  HOST_Resources* resources = HOST_File_ConstructIn(VELMORA_DATA_DIR "/");
  if (!resources) return bytes;
  if (HOST_File* file = HOST_File_Open(resources, name)) {
    bytes.resize(HOST_File_GetSize(file));
    // An empty member has no buffer to fill, so the read is skipped.
    if (!bytes.empty()) HOST_File_ReadBytes(resources, file, bytes.data(), static_cast<uint32_t>(bytes.size()));
    HOST_File_Close(resources, file);
  }
  HOST_File_Destruct(resources);
  return bytes;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[4096];
  // A zero count, from end of file or an error, ends the loop.
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

}  // namespace velmora_test
