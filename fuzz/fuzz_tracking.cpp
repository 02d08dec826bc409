// Fuzz target for the tracking-file reader: any bytes as a slot file, read
// whole (header, piece lengths, LZ4 blocks) and through its link word.
#include <cstdint>
#include <initializer_list>

#include "app/tracking/tracking_file.h"
#include "fuzz/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_input::Write(data, size)) return 0;
  const int fd = fuzz_input::Descriptor();
  Velmora_VIB* image = nullptr;
  int32_t link = 0;
  if (Velmora_TrackingFile_Read(fd, &image, &link) == VELMORA_TRACKFILE_DATA) fuzz_input::Consume(image);
  (void)Velmora_TrackingFile_ReadLinkWord(fd);
  return 0;
}
