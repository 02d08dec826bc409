// Fuzzes the input replay's mouse file parser: any bytes either parse as
// "x,y,n" with the coordinates in 16 bits and 1 to 8192 clicks, or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/replay/replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > VELMORA_REPLAY_MOUSE_CAP) return 0;
  // The reader hands the parser a zero-terminated copy of the file.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (!text) return 0;
  std::memcpy(text, data, size);
  text[size] = 0;
  Velmora_ReplayClicks clicks{};
  if (Application_Velmora_VMReplay_ParseMouse(text, uint32_t(size), &clicks)) {
    if (clicks.count < 1 || clicks.count > VELMORA_REPLAY_MAX_CLICKS) std::abort();
    if (clicks.x < -32768 || clicks.x > 32767 || clicks.y < -32768 || clicks.y > 32767) std::abort();
  }
  std::free(text);
  return 0;
}
