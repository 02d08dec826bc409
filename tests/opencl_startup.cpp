// Test programs of the OpenCL build: the OpenCL layer is built, once per
// process, when an operation first needs it, from the build's "resources"
// container; PoCL keeps the compiled programs in the build folder.
#include <cstdlib>

#include "host/resources.h"
#include "image/opencl/opencl.h"

namespace {

Velmora_OpenCL* StartUp() {
  setenv("POCL_CACHE_DIR", VELMORA_BINARY_DIR "/pocl-cache", 0);
  HOST_Resources* resources = HOST_File_ConstructIn(VELMORA_DATA_DIR "/");
  Velmora_OpenCL* state = Velmora_OpenCL_StartUp(resources);
  HOST_File_Destruct(resources);
  return state;
}

[[maybe_unused]] const bool kInstalled = (Velmora_OpenCL_SetStartUp(StartUp), true);

}  // namespace
