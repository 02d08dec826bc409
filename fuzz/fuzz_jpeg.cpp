// Fuzzing of the baseline JPEG decoder on in-memory files.
#include <cstdint>
#include <cstdlib>

#include "formats/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 24)) return 0;
  njInit();
  const int32_t code = njDecode(data, (int32_t)size);
  if (code != NJ_OK && code != NJ_NO_JPEG && code != NJ_UNSUPPORTED && code != NJ_OUT_OF_MEMORY &&
      code != NJ_TOO_LARGE && code != NJ_SYNTAX_ERROR)
    abort();
  if (code == NJ_OK) {
    // Touch every byte of the result: none may be uninitialised.
    const uint8_t* image = njGetImage();
    unsigned sum = 0;
    for (int32_t i = 0; i < njGetImageSize(); ++i) sum += image[i];
    if (sum == 0xFFFFFFFFu) abort();
  }
  njDone();
  return 0;
}
