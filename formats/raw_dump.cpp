// Packed raw sensor dumps.
#include "formats/raw_dump.h"

#include <cstdlib>
#include <cstring>

#include "formats/format_memory.h"
#include "formats/image_limits.h"
#include "host/file_callbacks.h"

const Velmora_RawDumpSize Velmora_RawDumpSizes[9] = {
    {6553440, 2664, 1968, 10},  {6573120, 2672, 1968, 10},  {7710960, 2888, 2136, 10},
    {9219600, 3152, 2340, 10},  {10341600, 3336, 2480, 10}, {10383120, 3344, 2484, 10},
    {12945240, 3736, 2772, 10}, {15467760, 3720, 2772, 12}, {15636240, 4104, 3048, 10},
};

namespace {

// Sample x of a packed row: 10-bit fields of the byte stream b1 b0 b3 b2 ...
// (five little-endian 16-bit words read from the top bit down), or 12-bit
// fields of b1 b0 b3 b2 b5 b4.
inline int Unpack(const uint8_t* row, int32_t x, int bits) {
  if (bits == 10) {
    const uint8_t* b = row + size_t(x / 8) * 10;
    switch (x % 8) {
      case 0:
        return (b[1] << 2) | (b[0] >> 6);
      case 1:
        return ((b[0] & 63) << 4) | (b[3] >> 4);
      case 2:
        return ((b[3] & 15) << 6) | (b[2] >> 2);
      case 3:
        return ((b[2] & 3) << 8) | b[5];
      case 4:
        return (b[4] << 2) | (b[7] >> 6);
      case 5:
        return ((b[7] & 63) << 4) | (b[6] >> 4);
      case 6:
        return ((b[6] & 15) << 6) | (b[9] >> 2);
      default:
        return ((b[9] & 3) << 8) | b[8];
    }
  }
  const uint8_t* b = row + size_t(x / 4) * 6;
  switch (x % 4) {
    case 0:
      return (b[1] << 4) | (b[0] >> 4);
    case 1:
      return ((b[0] & 15) << 8) | b[3];
    case 2:
      return (b[2] << 4) | (b[5] >> 4);
    default:
      return ((b[5] & 15) << 8) | b[4];
  }
}

bool HasImageSignature(const uint8_t* head, size_t n) {
  static const uint8_t kPNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(head, kPNG, 8) == 0) return true;
  return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;  // JPEG start of image
}

}  // namespace

const Velmora_RawDumpSize* Velmora_RawDump_Find(int64_t fileSize) {
  for (const Velmora_RawDumpSize& s : Velmora_RawDumpSizes)
    if (int64_t(s.fileSize) == fileSize) return &s;
  return nullptr;
}

Velmora_VIB* Velmora_VIB_LoadCRW_Bayered(void* file, int32_t width, int32_t height, int bits) {
  if ((bits != 10 && bits != 12) || !Velmora_Format_ImageSizeInBudget(width, height)) return nullptr;
  // Rows are read in pairs, a last odd row not at all; a file that ends
  // before them is refused before the image is made.
  const size_t rowBytes = size_t(width) * size_t(bits) / 8;
  const intptr_t at = Velmora_File_Tell(file), size = Velmora_File_Size(file);
  if (at < 0 || size < at || uint64_t(size - at) < uint64_t(height / 2) * 2 * rowBytes) return nullptr;
  // A whole file whose image does not fit is a matter of room (a give-up in a step).
  if (!Velmora_Format_ImageSizeOK(width, height)) return nullptr;
  Velmora_VIB* image = Velmora_VIB_NewNoClear(width, height);
  Velmora_VIB_Clear(image);
  image->bitsPerChannel = uint16_t(bits);
  image->maxValue = (Velmora_VIB_Sample(1) << bits) - 1;
  uint8_t* a = static_cast<uint8_t*>(std::calloc(rowBytes + 16, 1));
  uint8_t* b = static_cast<uint8_t*>(std::calloc(rowBytes + 16, 1));
  if (!a || !b) {
    std::free(a);
    std::free(b);
    Velmora_VIB_Free(image);
    Velmora_VIB_GiveUpOnMemory();
    return nullptr;
  }
  const size_t w = size_t(width);
  // The block written last: top-left, top-right, bottom-left, bottom-right.
  Velmora_VIB_Sample tl = 0, tr = 0, bl = 0, br = 0;
  bool whole = true;
  for (int32_t i = 0; 2 * i + 1 < height; ++i) {
    // A file that shrank since its size was taken is refused as well.
    whole = Velmora_File_Read(file, a, rowBytes) == rowBytes && Velmora_File_Read(file, b, rowBytes) == rowBytes;
    if (!whole) break;
    const size_t top = size_t(2 * i) * w, bottom = top + w;
    for (int32_t k = 0; 2 * k + 1 < width; ++k) {
      Velmora_VIB_Sample a0 = Unpack(a, 2 * k, bits), a1 = Unpack(a, 2 * k + 1, bits);
      Velmora_VIB_Sample b0 = Unpack(b, 2 * k, bits), b1 = Unpack(b, 2 * k + 1, bits);
      // Zero sites (defective or unread) borrow from their neighbours.
      const Velmora_VIB_Sample mean = (bl + tr) / 2;
      if (a1 != 0) {
        if (b0 == 0) b0 = a1;
      } else if (b0 != 0) {
        a1 = b0;
      } else {
        a1 = mean;
      }
      if (b1 == 0) b1 = tl;
      if (a0 == 0) a0 = br;
      tl = b1;
      tr = a1;
      bl = b0;
      br = a0;
      const size_t x = size_t(2 * k);
      image->red[top + x] = tl;
      image->red[top + x + 1] = tr;
      image->red[bottom + x] = bl;
      image->red[bottom + x + 1] = br;
    }
  }
  std::free(a);
  std::free(b);
  if (!whole) {
    Velmora_VIB_Free(image);
    return nullptr;
  }
  const size_t n = w * size_t(height);
  std::memcpy(image->green, image->red, n * sizeof(Velmora_VIB_Sample));
  std::memcpy(image->blue, image->red, n * sizeof(Velmora_VIB_Sample));
  return image;
}

Velmora_VIB* Velmora_VIB_LoadCRW(const char* path) {
  void* file = Velmora_Format_OpenRead(path);
  if (!file) return nullptr;
  const Velmora_File_Held held{file};  // closed also when the reading gives up
  const Velmora_RawDumpSize* size = Velmora_RawDump_Find(Velmora_File_Size(file));
  uint8_t head[8] = {};
  const size_t got = size ? Velmora_File_Read(file, head, sizeof head) : 0;
  // A PNG or JPEG file that happens to have a dump's size is still what its
  // signature says.
  if (!size || HasImageSignature(head, got)) return nullptr;
  Velmora_File_Seek(file, 0, VELMORA_FILE_SEEK_SET);
  Velmora_VIB* image = Velmora_VIB_LoadCRW_Bayered(file, size->width, size->height, size->bits);
  if (image) image->singlePlane = 1;
  return image;
}
