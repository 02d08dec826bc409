// PNG reader: walks the chunks, remembers where the image data lie, and at
// IEND gathers them, inflates them, undoes the row filters and fills a record
// at the file's own depth. Every chunk length is bounded by the file's size
// before anything is read or allocated.
#include <cstdlib>
#include <cstring>

#include "formats/image_limits.h"
#include "formats/inflate.h"
#include "formats/png.h"

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Deflate turns one input byte into at most 1032 output bytes (a match of 258
// bytes in two bits); with room for block headers this bounds what a given
// amount of image data can yield.
constexpr uint64_t kInflateMaxRatio = 1040;

inline uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int Channels(uint8_t colourType) {
  switch (colourType) {
    case 0: return 1;
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

void FreeList(Velmora_PNGReader* r) {
  for (Velmora_PNGData* n = r->head; n;) {
    Velmora_PNGData* next = n->next;
    std::free(n);
    n = next;
  }
  r->head = r->tail = nullptr;
  r->totalLength = 0;
}

inline uint8_t Paeth(int left, int up, int upleft) {
  const int p = left + up - upleft;
  const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upleft);
  if (pa <= pb && pa <= pc) return (uint8_t)left;
  if (pb <= pc) return (uint8_t)up;
  return (uint8_t)upleft;
}

// Undoes the filter of one row of r bytes in place; `prev` is the row above
// (unfiltered) or null for the first row; p is the byte distance to the left.
void Unfilter(uint8_t type, uint8_t* row, const uint8_t* prev, size_t r, size_t p) {
  switch (type) {
    case 0:
      return;
    case 1:
      for (size_t j = p; j < r; ++j) row[j] = (uint8_t)(row[j] + row[j - p]);
      return;
    case 2:
      if (prev)
        for (size_t j = 0; j < r; ++j) row[j] = (uint8_t)(row[j] + prev[j]);
      return;
    case 3:
      if (prev) {
        for (size_t j = 0; j < p && j < r; ++j) row[j] = (uint8_t)(row[j] + (prev[j] >> 1));
        for (size_t j = p; j < r; ++j) row[j] = (uint8_t)(row[j] + ((row[j - p] + prev[j]) >> 1));
      } else {
        for (size_t j = p; j < r; ++j) row[j] = (uint8_t)(row[j] + (row[j - p] >> 1));
      }
      return;
    case 4:
      if (prev) {
        // With no left neighbour the predictor is the byte above.
        for (size_t j = 0; j < p && j < r; ++j) row[j] = (uint8_t)(row[j] + prev[j]);
        for (size_t j = p; j < r; ++j) row[j] = (uint8_t)(row[j] + Paeth(row[j - p], prev[j], prev[j - p]));
      } else {
        // With no row above the predictor is the left byte.
        for (size_t j = p; j < r; ++j) row[j] = (uint8_t)(row[j] + row[j - p]);
      }
      return;
    default:
      std::memset(row, 0, r);
      return;
  }
}

// Fills the planes from the unfiltered rows (each row after its filter byte).
void FillPlanes(Velmora_VIB* image, const Velmora_PNGReader* rd, const uint8_t* data, size_t rowBytes) {
  const uint32_t w = rd->width;
  const int channels = Channels(rd->colourType);
  const bool alpha = image->alpha != nullptr;
  for (uint32_t y = 0; y < rd->height; ++y) {
    const uint8_t* s = data + (size_t)y * (rowBytes + 1) + 1;
    const uint32_t at = Velmora_VIB_Index(image, 0, (int32_t)y);
    Velmora_VIB_Sample* R = image->red + at;
    Velmora_VIB_Sample* G = image->green + at;
    Velmora_VIB_Sample* B = image->blue + at;
    Velmora_VIB_Sample* A = alpha ? image->alpha + at : nullptr;
    if (rd->bitDepth == 1) {
      for (uint32_t x = 0; x < w; ++x) R[x] = G[x] = B[x] = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    } else if (rd->bitDepth == 8) {
      switch (channels) {
        case 1:
          for (uint32_t x = 0; x < w; ++x) R[x] = G[x] = B[x] = s[x];
          break;
        case 2:
          for (uint32_t x = 0; x < w; ++x) {
            R[x] = G[x] = B[x] = s[2 * x];
            if (A) A[x] = s[2 * x + 1];
          }
          break;
        case 3:
          for (uint32_t x = 0; x < w; ++x) {
            R[x] = s[3 * x];
            G[x] = s[3 * x + 1];
            B[x] = s[3 * x + 2];
          }
          break;
        default:
          for (uint32_t x = 0; x < w; ++x) {
            R[x] = s[4 * x];
            G[x] = s[4 * x + 1];
            B[x] = s[4 * x + 2];
            if (A) A[x] = s[4 * x + 3];
          }
          break;
      }
    } else {
      auto be16 = [](const uint8_t* p) { return (Velmora_VIB_Sample)((p[0] << 8) | p[1]); };
      switch (channels) {
        case 1:
          for (uint32_t x = 0; x < w; ++x) R[x] = G[x] = B[x] = be16(s + 2 * x);
          break;
        case 2:
          for (uint32_t x = 0; x < w; ++x) {
            R[x] = G[x] = B[x] = be16(s + 4 * x);
            if (A) A[x] = be16(s + 4 * x + 2);
          }
          break;
        case 3:
          for (uint32_t x = 0; x < w; ++x) {
            R[x] = be16(s + 6 * x);
            G[x] = be16(s + 6 * x + 2);
            B[x] = be16(s + 6 * x + 4);
          }
          break;
        default:
          for (uint32_t x = 0; x < w; ++x) {
            R[x] = be16(s + 8 * x);
            G[x] = be16(s + 8 * x + 2);
            B[x] = be16(s + 8 * x + 4);
            if (A) A[x] = be16(s + 8 * x + 6);
          }
          break;
      }
    }
  }
}

struct Callbacks {
  Velmora_File_ReadFn read;
  Velmora_File_SeekFn seek;
  void* handle;
};

// Decodes the gathered image data; null when the header or data cannot be read.
Velmora_VIB* DecodeImage(Velmora_PNGReader* rd, const Callbacks& cb) {
  const int channels = Channels(rd->colourType);
  const uint8_t depth = rd->bitDepth;
  if (!channels || (depth != 1 && depth != 8 && depth != 16)) return nullptr;
  // Interlaced rows are stored in seven passes, not top to bottom.
  if (rd->interlace != 0) return nullptr;
  if (!Velmora_Format_ImageSizeOK(rd->width, rd->height)) return nullptr;
  // Without at least the two zlib header bytes there is nothing to inflate.
  if (rd->totalLength < 2) return nullptr;

  const uint64_t w = rd->width, h = rd->height;
  const uint64_t p = depth == 1 ? 1 : (uint64_t)channels * depth / 8;
  const uint64_t rowBytes = depth == 1 ? (w + 7) / 8 : p * w;
  const uint64_t needed = h * (rowBytes + 1);
  // Room for the widest rows (16-bit RGBA), as the image data may carry more
  // bytes than the rows take; never more than a decode can count.
  uint64_t capacity = h * (8 * w + 1);
  if (capacity > (uint64_t)INT32_MAX) capacity = (uint64_t)INT32_MAX;
  if (needed > capacity) return nullptr;
  if (needed > (uint64_t)rd->totalLength * kInflateMaxRatio) return nullptr;

  uint8_t* packed = (uint8_t*)std::calloc(rd->totalLength, 1);
  if (!packed) return nullptr;
  size_t at = 0;
  for (const Velmora_PNGData* n = rd->head; n; n = n->next) {
    cb.seek(cb.handle, (intptr_t)n->position, VELMORA_FILE_SEEK_SET);
    cb.read(cb.handle, packed + at, n->length);
    at += n->length;
  }
  uint8_t* data = (uint8_t*)std::malloc((size_t)capacity);
  if (!data) {
    std::free(packed);
    return nullptr;
  }
  const int32_t produced = Inflate_Decompress(data, (uint32_t)capacity, packed + 2, rd->totalLength - 2);
  std::free(packed);
  // Data that end before the last row are refused like any other damage.
  if (produced < 0 || (uint64_t)produced < needed) {
    std::free(data);
    return nullptr;
  }

  const uint8_t* prev = nullptr;
  for (uint64_t y = 0; y < h; ++y) {
    uint8_t* row = data + y * (rowBytes + 1);
    Unfilter(row[0], row + 1, prev, (size_t)rowBytes, (size_t)p);
    prev = row + 1;
  }

  Velmora_VIB* image = Velmora_VIB_NewNoClear((int32_t)w, (int32_t)h);
  if (depth == 1 && channels != 1) Velmora_VIB_Clear(image);  // such files read as black
  if (channels == 2 || channels == 4) Velmora_VIB_AttachAlphaChannel(image);
  const int bits = depth == 1 ? 8 : depth;
  image->bitsPerChannel = (uint16_t)bits;
  image->maxValue = ((Velmora_VIB_Sample)1 << bits) - 1;
  if (depth != 1 || channels == 1) FillPlanes(image, rd, data, (size_t)rowBytes);
  std::free(data);
  return image;
}

}  // namespace

void Velmora_VIB_LoadPNG_IHDR(Velmora_PNGReader* reader, const uint8_t* data) {
  reader->width = BigEndian32(data);
  reader->height = BigEndian32(data + 4);
  reader->bitDepth = data[8];
  reader->colourType = data[9];
  reader->compression = data[10];
  reader->filter = data[11];
  reader->interlace = data[12];
  FreeList(reader);
}

int Velmora_VIB_LoadPNG_IDAT(Velmora_PNGReader* reader, uint32_t position, uint32_t length) {
  if ((uint64_t)reader->totalLength + length > UINT32_MAX) return 0;
  Velmora_PNGData* node = (Velmora_PNGData*)std::malloc(sizeof(Velmora_PNGData));
  if (!node) return 0;
  node->length = length;
  node->position = position;
  node->next = nullptr;
  if (reader->tail) reader->tail->next = node;
  else reader->head = node;
  reader->tail = node;
  reader->totalLength += length;
  return 1;
}

Velmora_VIB* Velmora_VIB_LoadPNGResource(const char* name, Velmora_File_OpenFn open, Velmora_File_CloseFn close,
                                         Velmora_File_ReadFn read, Velmora_File_TellFn tell,
                                         Velmora_File_SeekFn seek) {
  if (!name || !open || !close || !read || !tell || !seek) return nullptr;
  void* handle = open(name, "rb");
  if (!handle) return nullptr;
  // The file's size bounds every chunk.
  seek(handle, 0, VELMORA_FILE_SEEK_END);
  const intptr_t endPos = tell(handle);
  seek(handle, 0, VELMORA_FILE_SEEK_SET);
  const uint64_t size = endPos > 0 ? (uint64_t)endPos : 0;

  Velmora_PNGReader reader;
  std::memset(&reader, 0, sizeof reader);
  Velmora_VIB* image = nullptr;
  uint8_t head[8] = {};
  read(handle, head, 8);
  if (size >= 8 && std::memcmp(head, kSignature, 8) == 0) {
    const Callbacks cb{read, seek, handle};
    uint64_t pos = 8;
    bool seenHeader = false;
    for (;;) {
      if (pos + 12 > size) break;  // the file ends before IEND
      uint8_t chunk[8] = {};
      seek(handle, (intptr_t)pos, VELMORA_FILE_SEEK_SET);
      read(handle, chunk, 8);
      const uint32_t length = BigEndian32(chunk);
      if (length > 0x7FFFFFFFu || pos + 12 + length > size) break;
      const uint64_t dataPos = pos + 8;
      if (std::memcmp(chunk + 4, "IDAT", 4) == 0) {
        if (length > 0 && (dataPos > UINT32_MAX || !Velmora_VIB_LoadPNG_IDAT(&reader, (uint32_t)dataPos, length))) break;
      } else if (std::memcmp(chunk + 4, "IHDR", 4) == 0) {
        if (length < 13) break;
        uint8_t ihdr[13] = {};
        read(handle, ihdr, 13);
        Velmora_VIB_LoadPNG_IHDR(&reader, ihdr);
        seenHeader = true;
      } else if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
        if (seenHeader) image = DecodeImage(&reader, cb);
        break;
      }
      pos += 12 + (uint64_t)length;
    }
  }
  FreeList(&reader);
  close(handle);
  return image;
}

Velmora_VIB* Velmora_VIB_LoadPNG(const char* path) {
  return Velmora_VIB_LoadPNGResource(path, Velmora_File_Open, Velmora_File_Close, Velmora_File_Read,
                                     Velmora_File_Tell, Velmora_File_Seek);
}
