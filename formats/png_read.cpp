// PNG reader: walks the chunks in one pass over the file, read in large
// blocks through the callbacks. From the first image data chunk after a
// header on, the image data stream through the deflate decoder: each row, as
// soon as it is complete, is unfiltered against the row above and spread over
// the planes, so that the compressed data and the inflated image are never
// held whole. The image counts only once the end chunk is reached; a second
// header starts over, as if the chunks before it had not been there. Every
// chunk length is bounded by the file's size before anything is read or
// allocated.
#include <cstdlib>
#include <cstring>

#include "formats/format_memory.h"
#include "formats/image_limits.h"
#include "formats/inflate.h"
#include "formats/png.h"
#include "formats/png_rows.h"

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Deflate turns one input byte into at most 1032 output bytes (a match of 258
// bytes in two bits); with room for block headers this bounds what a given
// amount of image data can yield.
constexpr uint64_t kInflateMaxRatio = 1040;

// File bytes read at a time.
constexpr uint32_t kReadBlock = 1u << 20;

inline uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline uint32_t Tag(const char* t) { return BigEndian32((const uint8_t*)t); }

int Channels(uint8_t colourType) {
  switch (colourType) {
    case 0:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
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

// The file through the callbacks, with one block of it in memory.
struct PngFile {
  Velmora_File_ReadFn read;
  Velmora_File_SeekFn seek;
  void* handle;
  uint64_t size;
  uint64_t filePos;  // where the handle stands
  uint8_t* block;
  uint32_t blockCapacity;
  uint64_t blockStart;  // file offset of block[0]
  uint32_t blockLength;
};

// Reads the block that starts at `pos`; false when nothing could be read.
bool PngFile_Load(PngFile* f, uint64_t pos) {
  if (pos >= f->size) return false;
  if (pos != f->filePos) f->seek(f->handle, (intptr_t)pos, VELMORA_FILE_SEEK_SET);
  const uint64_t left = f->size - pos;
  const size_t want = left < f->blockCapacity ? (size_t)left : f->blockCapacity;
  const size_t got = f->read(f->handle, f->block, want);
  f->blockStart = pos;
  f->blockLength = (uint32_t)(got <= want ? got : 0);
  f->filePos = pos + f->blockLength;
  return f->blockLength > 0;
}

// The bytes at `pos` that are in memory (loading a block there when `pos`
// is not), with their count in `available`; null when none can be read.
const uint8_t* PngFile_At(PngFile* f, uint64_t pos, uint32_t* available) {
  if (pos < f->blockStart || pos >= f->blockStart + f->blockLength) {
    if (!PngFile_Load(f, pos)) return nullptr;
  }
  *available = (uint32_t)(f->blockStart + f->blockLength - pos);
  return f->block + (pos - f->blockStart);
}

// Copies n bytes at `pos` (a chunk header, the header data); false when the
// file ends first.
bool PngFile_Copy(PngFile* f, uint64_t pos, uint8_t* out, uint32_t n) {
  while (n > 0) {
    uint32_t available = 0;
    const uint8_t* p = PngFile_At(f, pos, &available);
    if (!p) return false;
    const uint32_t k = available < n ? available : n;
    std::memcpy(out, p, k);
    out += k;
    pos += k;
    n -= k;
  }
  return true;
}

// The chunk walk.
struct PngWalk {
  PngFile file;
  Velmora_PNGReader* reader;
  uint64_t next;  // where the next chunk starts
  uint32_t type;  // the chunk last read
  uint32_t length;
  uint64_t dataPos;
  bool ended;         // no chunk can follow (end of file, bad length, too much data)
  bool pending;       // the chunk last read still waits for the walk (met while streaming)
  uint64_t dataNext;  // image data still to stream: [dataNext, dataEnd)
  uint64_t dataEnd;
  uint32_t skip;  // zlib header bytes still to skip
};

// Reads the next chunk header; false (and ended) when the walk must stop
// there. Image data chunks are listed in the reader record.
bool PngWalk_Next(PngWalk* w) {
  if (w->ended) return false;
  const uint64_t pos = w->next;
  uint8_t chunk[8];
  if (pos + 12 > w->file.size || !PngFile_Copy(&w->file, pos, chunk, 8)) {
    w->ended = true;  // the file ends before IEND
    return false;
  }
  const uint32_t length = BigEndian32(chunk);
  if (length > 0x7FFFFFFFu || pos + 12 + length > w->file.size) {
    w->ended = true;
    return false;
  }
  w->type = BigEndian32(chunk + 4);
  w->length = length;
  w->dataPos = pos + 8;
  w->next = pos + 12 + length;
  if (w->type == Tag("IDAT") && length > 0 &&
      (w->dataPos > UINT32_MAX || !Velmora_VIB_LoadPNG_IDAT(w->reader, (uint32_t)w->dataPos, length))) {
    w->ended = true;
    return false;
  }
  return true;
}

// Inflater input: the image data of the current chunk, then of the image
// data chunks that follow, over any other chunk between them, up to a header
// or end chunk (left pending for the walk) or the end of the walk.
const uint8_t* PngWalk_Piece(PngWalk* w, uint32_t* length) {
  for (;;) {
    if (w->dataNext < w->dataEnd) {
      uint32_t available = 0;
      const uint8_t* p = PngFile_At(&w->file, w->dataNext, &available);
      if (!p) {
        w->ended = true;
        return nullptr;
      }
      uint64_t n = w->dataEnd - w->dataNext;
      if (n > available) n = available;
      w->dataNext += n;
      const uint32_t k = w->skip < n ? w->skip : (uint32_t)n;
      w->skip -= k;
      if (n == k) continue;
      *length = (uint32_t)(n - k);
      return p + k;
    }
    if (!PngWalk_Next(w)) return nullptr;
    if (w->type == Tag("IDAT")) {
      w->dataNext = w->dataPos;
      w->dataEnd = w->dataPos + w->length;
    } else if (w->type == Tag("IHDR") || w->type == Tag("IEND")) {
      w->pending = true;
      return nullptr;
    }
  }
}

// Output side of the decoding: complete rows go to the image.
struct PngRows {
  Velmora_VIB* image;
  uint8_t depth;
  int channels;
  bool fill;        // false for 1-bit colour files, which read as black
  size_t rowBytes;  // without the filter byte
  size_t step;      // byte distance to the left neighbour
  uint32_t height;
  uint32_t done;  // rows unfiltered so far
  uint8_t* prev;  // the row above, unfiltered
  uint8_t* cur;
};

int64_t PngRows_Take(PngRows* r, const uint8_t* data, uint32_t length) {
  uint32_t used = 0;
  while (r->done < r->height && length - used >= r->rowBytes + 1) {
    const uint8_t* row = data + used;
    Velmora_PNG_UnfilterRow(row[0], row + 1, r->cur, r->done ? r->prev : nullptr, r->rowBytes, r->step);
    if (r->fill) Velmora_PNG_FillRow(r->image, (int32_t)r->done, r->cur, r->depth, r->channels);
    uint8_t* t = r->prev;
    r->prev = r->cur;
    r->cur = t;
    ++r->done;
    used += (uint32_t)r->rowBytes + 1;
  }
  // Bytes after the last row are allowed and ignored.
  if (r->done == r->height) used = length;
  return used;
}

// The two ends of the inflater.
struct PngPipe {
  PngWalk* walk;
  PngRows rows;
};

const uint8_t* PngPipe_Next(void* context, uint32_t* length) {
  return PngWalk_Piece(((PngPipe*)context)->walk, length);
}

int64_t PngPipe_Take(void* context, const uint8_t* data, uint32_t length) {
  return PngRows_Take(&((PngPipe*)context)->rows, data, length);
}

// Streams the image data that start with the current chunk into a new
// record; null when the header or data cannot be read.
Velmora_VIB* PngDecode(PngWalk* w) {
  const Velmora_PNGReader* rd = w->reader;
  const int channels = Channels(rd->colourType);
  const uint8_t depth = rd->bitDepth;
  if (!channels || (depth != 1 && depth != 8 && depth != 16)) return nullptr;
  // Interlaced rows are stored in seven passes, not top to bottom.
  if (rd->interlace != 0) return nullptr;
  if (!Velmora_Format_ImageSizeOK(rd->width, rd->height)) return nullptr;

  const uint64_t width = rd->width, height = rd->height;
  const uint64_t p = depth == 1 ? 1 : (uint64_t)channels * depth / 8;
  const uint64_t rowBytes = depth == 1 ? (width + 7) / 8 : p * width;
  const uint64_t needed = height * (rowBytes + 1);
  // Room for the widest rows (16-bit RGBA), as the image data may carry more
  // bytes than the rows take; never more than a decode can count.
  uint64_t capacity = height * (8 * width + 1);
  if (capacity > (uint64_t)INT32_MAX) capacity = (uint64_t)INT32_MAX;
  if (needed > capacity) return nullptr;
  // All the image data lie in what is left of the file.
  if (needed > (w->file.size - w->dataPos) * kInflateMaxRatio) return nullptr;

  // Freed on every way out, also when the reading gives up.
  const Velmora_VIB_HeldBlock heldRows(std::malloc(2 * (size_t)rowBytes));
  uint8_t* rows = (uint8_t*)heldRows.get();
  if (!rows) {
    Velmora_VIB_GiveUpOnMemory();
    return nullptr;
  }
  Velmora_VIB_Held held(Velmora_VIB_NewNoClear((int32_t)width, (int32_t)height));
  Velmora_VIB* image = held.get();
  if (depth == 1 && channels != 1) Velmora_VIB_Clear(image);  // such files read as black
  if (channels == 2 || channels == 4) Velmora_VIB_AttachAlphaChannel(image);
  const int bits = depth == 1 ? 8 : depth;
  image->bitsPerChannel = (uint16_t)bits;
  image->maxValue = ((Velmora_VIB_Sample)1 << bits) - 1;

  PngPipe ends{w, PngRows{image, depth, channels, depth != 1 || channels == 1, (size_t)rowBytes, (size_t)p,
                          (uint32_t)height, 0, rows, rows + rowBytes}};
  w->dataNext = w->dataPos;
  w->dataEnd = w->dataPos + w->length;
  w->skip = 2;  // the zlib header; its checksum at the end is not read either
  const Inflate_Pipe pipe{PngPipe_Next, PngPipe_Take, &ends, (uint32_t)rowBytes, capacity};
  const int32_t result = Inflate_DecompressPipe(&pipe);
  if (result == INFLATE_ERROR_MEMORY) Velmora_VIB_GiveUpOnMemory();
  // Data that end before the last row are refused like any other damage.
  if (result < 0 || ends.rows.done < ends.rows.height) return nullptr;
  return held.Take();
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
  if (!node) {
    Velmora_VIB_GiveUpOnMemory();
    return 0;
  }
  node->length = length;
  node->position = position;
  node->next = nullptr;
  if (reader->tail) reader->tail->next = node;
  else reader->head = node;
  reader->tail = node;
  reader->totalLength += length;
  return 1;
}

namespace {

// What a reading holds, handed back however it ends, a give-up's too.
struct PngHeld {
  Velmora_File_CloseFn close;
  void* handle;
  Velmora_PNGReader* reader;
  PngWalk* walk;
  Velmora_VIB* image;  // decoded from the image data after the last header
  ~PngHeld() {
    Velmora_VIB_Free(image);
    std::free(walk->file.block);
    FreeList(reader);
    close(handle);
  }
};

}  // namespace

Velmora_VIB* Velmora_VIB_LoadPNGResource(const char* name, Velmora_File_OpenFn open, Velmora_File_CloseFn close,
                                         Velmora_File_ReadFn read, Velmora_File_TellFn tell, Velmora_File_SeekFn seek) {
  if (!name || !open || !close || !read || !tell || !seek) return nullptr;
  void* handle = open(name, "rb");
  if (!handle) return nullptr;
  Velmora_PNGReader reader;
  std::memset(&reader, 0, sizeof reader);
  PngWalk w;
  std::memset(&w, 0, sizeof w);
  PngHeld held{close, handle, &reader, &w, nullptr};
  // The file's size bounds every chunk.
  seek(handle, 0, VELMORA_FILE_SEEK_END);
  const intptr_t endPos = tell(handle);
  seek(handle, 0, VELMORA_FILE_SEEK_SET);
  const uint64_t size = endPos > 0 ? (uint64_t)endPos : 0;

  w.file = PngFile{read, seek, handle, size, 0, nullptr, 0, 0, 0};
  w.file.blockCapacity = size < kReadBlock ? (uint32_t)(size ? size : 1) : kReadBlock;
  w.file.block = (uint8_t*)std::malloc(w.file.blockCapacity);
  if (!w.file.block) Velmora_VIB_GiveUpOnMemory();
  w.reader = &reader;
  w.next = 8;

  Velmora_VIB* result = nullptr;
  uint8_t head[8] = {};
  if (w.file.block && size >= 8 && PngFile_Copy(&w.file, 0, head, 8) && std::memcmp(head, kSignature, 8) == 0) {
    bool seenHeader = false, decoded = false;
    for (;;) {
      if (!w.pending && !PngWalk_Next(&w)) break;
      w.pending = false;
      if (w.type == Tag("IHDR")) {
        uint8_t ihdr[13];
        if (w.length < 13 || !PngFile_Copy(&w.file, w.dataPos, ihdr, 13)) break;
        Velmora_VIB_LoadPNG_IHDR(&reader, ihdr);
        seenHeader = true;
        decoded = false;
        Velmora_VIB_Free(held.image);
        held.image = nullptr;
      } else if (w.type == Tag("IDAT")) {
        // The first image data after the header start the decoding, which
        // reads on through the image data that follow; any left over after
        // the end of the stream are ignored.
        if (seenHeader && !decoded && w.length > 0) {
          decoded = true;
          held.image = PngDecode(&w);
        }
      } else if (w.type == Tag("IEND")) {
        if (seenHeader) {
          result = held.image;
          held.image = nullptr;
        }
        break;
      }
    }
  }
  return result;
}

Velmora_VIB* Velmora_VIB_LoadPNG(const char* path) {
  return Velmora_VIB_LoadPNGResource(path, Velmora_Format_OpenRead, Velmora_File_Close, Velmora_File_Read,
                                     Velmora_File_Tell, Velmora_File_Seek);
}
