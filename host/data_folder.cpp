#include "host/data_folder.h"

namespace {
// Set once by the platform shell before the kernel starts, read afterwards.
std::string gFolder;
}  // namespace

void HOST_DataFolder_Set(const char* folder) { gFolder = folder ? folder : ""; }

const char* HOST_DataFolder_Get() { return gFolder.c_str(); }

std::string HOST_DataFolder_Path(const char* name) {
  const std::string file = name ? name : "";
  return gFolder.empty() ? file : gFolder + "/" + file;
}
