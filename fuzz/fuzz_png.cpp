// Fuzzing of the PNG reader, fed from memory through its five callbacks.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/png.h"

namespace {

// Serves the input as a file in memory: the entry point sets g_stream to it, and the callbacks
// share its one position. The bytes are borrowed, so Close has nothing to release.
struct Stream {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
Stream g_stream;

void* Open(const char*, const char*) {
  g_stream.pos = 0;
  return &g_stream;
}
void Close(void*) {}
size_t Read(void* h, void* buffer, size_t count) {
  Stream* s = (Stream*)h;
  // Seek may leave pos past the end; the test then gives 0 instead of a wrapped difference. With
  // size 10, pos 12 leaves 0 and pos 8 leaves 2.
  const size_t left = s->pos < s->size ? s->size - s->pos : 0;
  const size_t n = count < left ? count : left;
  if (n) std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return n;
}
intptr_t Tell(void* h) { return (intptr_t)((Stream*)h)->pos; }
int Seek(void* h, intptr_t offset, int origin) {
  Stream* s = (Stream*)h;
  const intptr_t base = origin == 0 ? 0 : origin == 2 ? (intptr_t)s->size : (intptr_t)s->pos;
  // A target before the start is refused and leaves pos unchanged.
  if (base + offset < 0) return -1;
  s->pos = (size_t)(base + offset);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_stream = Stream{data, size, 0};
  Velmora_VIB* image = Velmora_VIB_LoadPNGResource("fuzz.png", Open, Close, Read, Tell, Seek);
  if (image) {
    // Every sample must have been written.
    Velmora_VIB_Sample sum = 0;
    const size_t n = (size_t)image->width * (size_t)image->height;
    for (size_t i = 0; i < n; ++i)
      sum += image->red[i] + image->green[i] + image->blue[i] + (image->alpha ? image->alpha[i] : 0);
    if (sum == -1) abort();
    Velmora_VIB_Free(image);
  }
  return 0;
}
