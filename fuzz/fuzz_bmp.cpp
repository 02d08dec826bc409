// Fuzz target for the BMP reader.
#include <initializer_list>

#include "formats/bmp.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_input::Write(data, size);
  if (path) fuzz_input::Consume(Velmora_VIB_LoadBMP(path));
  return 0;
}
