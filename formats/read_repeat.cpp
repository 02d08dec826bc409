#include "formats/read_repeat.h"

#include <cstring>

#include "host/file_callbacks.h"

void Velmora_ReadRepeat_Init(Velmora_ReadRepeat* reader, void* file, unsigned unit) {
  reader->file = file;
  reader->unit = unit < 1 ? 1 : (unit > sizeof reader->last ? unsigned(sizeof reader->last) : unit);
  std::memset(reader->last, 0, sizeof reader->last);
  reader->ended = false;
}

size_t Velmora_ReadRepeat_Fill(Velmora_ReadRepeat* reader, uint8_t* dst, size_t count) {
  const size_t unit = reader->unit;
  // Once the file has come short, later reads would only ask the system for
  // bytes it does not have (one call per row of a huge, truncated image).
  size_t got = reader->ended ? 0 : Velmora_File_Read(reader->file, dst, count);
  if (got < count) {
    reader->ended = true;
    // Byte i repeats byte i - unit: the same place in the previous unit,
    // which is either a byte of this read or one carried from the last read.
    for (size_t i = got; i < count; ++i) dst[i] = i >= unit ? dst[i - unit] : reader->last[i];
  }
  if (count >= unit) {
    std::memcpy(reader->last, dst + count - unit, unit);
  } else {
    // A read shorter than one unit: the unit's tail keeps its older bytes.
    std::memcpy(reader->last, dst, count);
  }
  return got;
}
