// Reading the pixel data of a file that may be shorter than its header says.
// Bytes the file no longer holds repeat the last bytes read at the same place
// within a sample (or pixel) of `unit` bytes, so a truncated file gives the
// same, fully defined image on every run and no byte comes from uninitialised
// memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct Velmora_ReadRepeat {
  void* file;        // stream of host/file_callbacks.h
  unsigned unit;     // 1 .. 16 bytes
  uint8_t last[16];  // last unit read; zero before the first read
  bool ended;        // a read came short: the file has nothing more to give
};

void Velmora_ReadRepeat_Init(Velmora_ReadRepeat* reader, void* file, unsigned unit);
// Fills count bytes (a multiple of the unit) from the stream's position.
// Returns the number of bytes that came from the file.
size_t Velmora_ReadRepeat_Fill(Velmora_ReadRepeat* reader, uint8_t* dst, size_t count);
