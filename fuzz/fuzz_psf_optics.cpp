// Fuzz target for the reader of a PSF's optics block: any bytes as an
// image's metadata (a blob a file may carry), read as magic, focal length
// and aperture only when whole.
#include <cstdint>

#include "image/core/vib.h"
#include "tools/gen/gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Velmora_VIB* image = Velmora_VIB_NewNoAllocate(1, 1);
  if (size > 0 && size <= 4096 && !Velmora_VIB_SetMetadata(image, data, uint32_t(size))) {
    Velmora_VIB_Free(image);
    return 0;
  }
  Velmora_PsfOptics optics{};
  if (Velmora_Psf_GetOptics(image, &optics) && size < 12) __builtin_trap();  // never past a short block
  Velmora_VIB_Free(image);
  return 0;
}
