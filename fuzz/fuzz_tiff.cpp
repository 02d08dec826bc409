// Fuzz target for the TIFF reader: directories, tags, strips in either byte order.
#include <initializer_list>

#include "formats/tiff.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_input::Write(data, size);
  if (path) fuzz_input::Consume(Velmora_VIB_LoadTIFF(path));
  return 0;
}
