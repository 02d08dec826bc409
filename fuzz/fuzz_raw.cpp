// Fuzz target for the packed raw dump reader. Inputs are far smaller than a
// dump, so the unpacking is driven directly: the first two bytes choose a
// small mosaic (10 or 12 bits, width a multiple of 8) and the rest is the
// file; the whole input also goes through the size and signature checks.
#include <initializer_list>

#include "formats/raw_dump.h"
#include "fuzz/input_file.h"
#include "host/file_callbacks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzz_input::Write(data, size);
  if (!path) return 0;
  fuzz_input::Consume(Velmora_VIB_LoadCRW(path));
  if (size < 2) return 0;
  const int bits = (data[0] & 1) ? 12 : 10;
  const int32_t width = 8 * (1 + ((data[0] >> 1) & 15));
  const int32_t height = 1 + (data[1] & 31);
  void* file = Velmora_File_Open(path, "rb");
  if (!file) return 0;
  Velmora_File_Seek(file, 2, VELMORA_FILE_SEEK_SET);
  fuzz_input::Consume(Velmora_VIB_LoadCRW_Bayered(file, width, height, bits));
  Velmora_File_Close(file);
  return 0;
}
