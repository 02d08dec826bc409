// Windows bitmap reader.
#include "formats/bmp.h"

#include <cstdlib>
#include <cstring>

#include "formats/format_memory.h"
#include "formats/image_limits.h"
#include "host/file_callbacks.h"

namespace {

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads the header and pixels of an open file; null when it is not a bitmap
// this reader takes.
Velmora_BMP* ReadBMP(void* file) {
  uint8_t h[54];
  if (Velmora_File_Read(file, h, sizeof h) != sizeof h || h[0] != 'B' || h[1] != 'M') return nullptr;
  Velmora_BMP header{};
  header.fileSize = Le32(h + 2);
  header.dataOffset = Le32(h + 10);
  header.infoSize = Le32(h + 14);
  header.width = int32_t(Le32(h + 18));
  header.height = int32_t(Le32(h + 22));
  header.planes = Le16(h + 26);
  header.bitsPerPixel = Le16(h + 28);
  header.compression = Le32(h + 30);
  header.imageSize = Le32(h + 34);
  header.xResolution = int32_t(Le32(h + 38));
  header.yResolution = int32_t(Le32(h + 42));
  header.coloursUsed = Le32(h + 46);
  header.coloursImportant = Le32(h + 50);
  if (header.compression != 0 && header.compression != 3) return nullptr;
  if (header.bitsPerPixel != 24 && header.bitsPerPixel != 32) return nullptr;
  if (!Velmora_Format_ImageSizeInBudget(header.width, header.height)) return nullptr;

  const size_t width = size_t(header.width), height = size_t(header.height);
  const size_t bytes = header.bitsPerPixel / 8;
  const size_t rowBytes = width * bytes;
  const size_t padding = header.bitsPerPixel == 24 ? (4 - rowBytes % 4) % 4 : 0;
  // Every row must lie within the file (the last one may lack its padding):
  // a file cut short is refused before its pixels are allocated.
  const uint64_t data = uint64_t(height) * rowBytes + uint64_t(height - 1) * padding;
  const intptr_t fileBytes = Velmora_File_Size(file);
  if (fileBytes < 0 || uint64_t(header.dataOffset) + data > uint64_t(fileBytes)) return nullptr;
  // A whole file whose image does not fit is a matter of room (a give-up in a step).
  if (!Velmora_Format_ImageSizeOK(header.width, header.height)) return nullptr;
  uint8_t* row = static_cast<uint8_t*>(std::malloc(rowBytes + padding));
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(width * height * 4));
  Velmora_BMP* bmp = static_cast<Velmora_BMP*>(std::malloc(sizeof(Velmora_BMP)));
  if (!row || !pixels || !bmp) {
    std::free(row);
    std::free(pixels);
    std::free(bmp);
    Velmora_VIB_GiveUpOnMemory();
    return nullptr;
  }
  *bmp = header;
  bmp->pixels = pixels;

  // Rows are stored bottom-up; every row but the last one read carries the
  // padding to a multiple of four bytes.
  bool whole = Velmora_File_Seek(file, intptr_t(header.dataOffset), VELMORA_FILE_SEEK_SET) == 0;
  for (size_t k = 0; k < height && whole; ++k) {
    const size_t n = rowBytes + (k + 1 < height ? padding : 0);
    // A file that shrank since its size was taken is refused as well.
    whole = Velmora_File_Read(file, row, n) == n;
    if (!whole) break;
    uint8_t* dst = pixels + (height - 1 - k) * width * 4;
    const uint8_t* src = row;
    for (size_t x = 0; x < width; ++x, dst += 4, src += bytes) {
      // Blue, green, red, then (32 bits) the unused or alpha byte.
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = bytes == 4 ? src[3] : 255;
    }
  }
  std::free(row);
  if (!whole) {
    Velmora_VIB_LoadBMP_FreeBMP(bmp);
    return nullptr;
  }
  return bmp;
}

}  // namespace

Velmora_VIB* Velmora_VIB_LoadBMP_BMP2VIB(const Velmora_BMP* bmp) {
  if (!bmp) return nullptr;
  Velmora_VIB* image = Velmora_VIB_NewNoClear(bmp->width, bmp->height);
  Velmora_VIB_Clear(image);
  const size_t n = size_t(bmp->width) * size_t(bmp->height);
  const uint8_t* p = bmp->pixels;
  for (size_t i = 0; i < n; ++i, p += 4) {
    image->red[i] = p[2];
    image->green[i] = p[1];
    image->blue[i] = p[0];
  }
  return image;
}

void Velmora_VIB_LoadBMP_FreeBMP(Velmora_BMP* bmp) {
  if (!bmp) return;
  std::free(bmp->pixels);
  std::free(bmp);
}

Velmora_VIB* Velmora_VIB_LoadBMP(const char* path) {
  void* file = Velmora_Format_OpenRead(path);
  if (!file) return nullptr;
  Velmora_BMP* read = nullptr;
  {
    const Velmora_File_Held held{file};  // closed also when the reading gives up
    read = ReadBMP(file);
  }
  if (!read) return nullptr;
  // Freed also when the image's planes cannot be had.
  const Velmora_VIB_Holder<Velmora_BMP, Velmora_VIB_LoadBMP_FreeBMP> bmp(read);
  Velmora_VIB* image = Velmora_VIB_LoadBMP_BMP2VIB(bmp.get());
  image->bitsPerChannel = 8;
  image->maxValue = 255;
  return image;
}
