// Fuzz target for the FITS reader: header cards, the extension chain and the data unit.
#include <initializer_list>

#include "formats/fits.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_input::Write(data, size);
  if (path) fuzz_input::Consume(Velmora_VIB_LoadFITS(path));
  return 0;
}
