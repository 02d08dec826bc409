// TIFF reader: uncompressed strips, either byte order.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "formats/format_memory.h"
#include "formats/image_limits.h"
#include "formats/read_repeat.h"
#include "formats/tiff.h"
#include "host/file_callbacks.h"

namespace {

constexpr int kMaxDirectories = 256;

uint16_t Get16(const Velmora_TIFFState* s, const uint8_t* p) {
  return s->bigEndian ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
}

uint32_t Get32(const Velmora_TIFFState* s, const uint8_t* p) {
  return s->bigEndian ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                      : uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The single value of an entry of any type.
uint32_t Scalar(const Velmora_TIFFState* s, uint16_t type, const uint8_t field[4]) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:  // BYTE, ASCII, SBYTE, UNDEFINED
      return field[0];
    case 3:
    case 8:  // SHORT, SSHORT
      return Get16(s, field);
    default:
      return Get32(s, field);
  }
}

// A width or height as the record's signed side: a value beyond its range
// stands for no side (the directory is then not an image), never a wrapped one.
int32_t Side(uint32_t value) { return value > uint32_t(INT32_MAX) ? -1 : int32_t(value); }

// The bytes of `count` values of `size` bytes each: from the value field when
// they fit in it, else from the offset it holds. False when they do not lie
// within the file.
bool ValueBytes(const Velmora_TIFFState* s, void* file, const uint8_t field[4], uint32_t count, unsigned size,
                uint8_t* out) {
  const uint64_t bytes = uint64_t(count) * size;
  if (bytes <= 4) {
    std::memcpy(out, field, size_t(bytes));
    return true;
  }
  const uint64_t offset = Get32(s, field);
  if (offset + bytes > uint64_t(s->fileSize)) return false;
  if (Velmora_File_Seek(file, intptr_t(offset), VELMORA_FILE_SEEK_SET) != 0) return false;
  return Velmora_File_Read(file, out, size_t(bytes)) == size_t(bytes);
}

// A SHORT or LONG array of `count` values, widened to 32 bits; null when it
// does not lie within the file.
uint32_t* OffsetArray(const Velmora_TIFFState* s, void* file, uint16_t type, const uint8_t field[4], uint32_t count) {
  const unsigned size = type == VELMORA_TIFF_SHORT ? 2 : 4;
  if (count == 0 || uint64_t(count) * size > uint64_t(s->fileSize) + 4) return nullptr;
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(size_t(count) * size));
  uint32_t* values = static_cast<uint32_t*>(std::malloc(size_t(count) * 4));
  if (!raw || !values || !ValueBytes(s, file, field, count, size, raw)) {
    const bool noMemory = !raw || !values;
    std::free(raw);
    std::free(values);
    if (noMemory) Velmora_VIB_GiveUpOnMemory();
    return nullptr;
  }
  for (uint32_t i = 0; i < count; ++i)
    values[i] = size == 2 ? Get16(s, raw + size_t(i) * 2) : Get32(s, raw + size_t(i) * 4);
  std::free(raw);
  return values;
}

// Reads the first min(count, n) SHORT values of an entry into out: from the
// value field when all `count` values fit in it, else from its offset.
bool ShortValues(const Velmora_TIFFState* s, void* file, const uint8_t field[4], uint32_t count, uint16_t* out,
                 uint32_t n) {
  const uint32_t take = count < n ? count : n;
  uint8_t raw[64];
  if (uint64_t(count) * 2 <= 4) {
    std::memcpy(raw, field, size_t(take) * 2);
  } else {
    const uint64_t offset = Get32(s, field);
    if (offset + uint64_t(take) * 2 > uint64_t(s->fileSize)) return false;
    if (Velmora_File_Seek(file, intptr_t(offset), VELMORA_FILE_SEEK_SET) != 0) return false;
    if (Velmora_File_Read(file, raw, size_t(take) * 2) != size_t(take) * 2) return false;
  }
  for (uint32_t i = 0; i < take; ++i) out[i] = Get16(s, raw + 2 * i);
  return true;
}

struct Channel {
  unsigned offset;  // byte offset within the pixel
  unsigned bytes;   // 1, 2 or 4
  unsigned shift;   // left shift to the record's depth
  bool isFloat;     // a 32-bit IEEE single in 0 .. 1
  uint32_t mask;    // bits kept
};

enum Layout { kNone, kRGB, kGrey, kRGBExtra };

bool DepthOK(uint16_t b) { return b == 8 || b == 16 || b == 32; }

Layout ChooseLayout(const Velmora_TIFFState* s) {
  if (!s->stripOffsets || !s->stripByteCounts || !s->bitsPresent) return kNone;
  if (s->offsetCount != s->byteCountCount || s->offsetCount == 0 || s->compression != 1) return kNone;
  // Separate planes hold the same number of strips each.
  if (s->planarConfig != 1 &&
      (s->planarConfig != 2 || s->samplesPerPixel == 0 || s->offsetCount % s->samplesPerPixel != 0))
    return kNone;
  const uint16_t *b = s->bitsPerSample, *f = s->sampleFormats;
  if (s->photometric == 2) {
    if (s->samplesPerPixel == 3 && DepthOK(b[0]) && DepthOK(b[1]) && DepthOK(b[2])) {
      const bool integer = f[0] == 1 && f[1] == 1 && f[2] == 1;
      // Floats are taken only as 32-bit singles; 16-bit halves are refused.
      const bool single = f[0] == 3 && f[1] == 3 && f[2] == 3 && b[0] == 32 && b[1] == 32 && b[2] == 32;
      if (integer || single) return kRGB;
    }
    if (s->samplesPerPixel == 4 && (b[0] == 8 || b[0] == 16) && DepthOK(b[1]) && DepthOK(b[2]) && DepthOK(b[3]) &&
        s->extraSampleCount == 1 && f[0] != 3 && f[1] != 3 && f[2] != 3)
      return kRGBExtra;
    return kNone;
  }
  if (s->photometric == 0 || s->photometric == 1) {
    if (s->samplesPerPixel == 1 && DepthOK(b[0]) && (f[0] == 1 || (f[0] == 3 && b[0] == 32))) return kGrey;
  }
  return kNone;
}

Velmora_VIB_Sample StoreSample(int64_t v) {
#if UINTPTR_MAX > 0xffffffffu
  return v;
#else
  // 32-bit samples do not fit the signed word of these builds: keep 31 bits.
  return Velmora_VIB_Sample(v);
#endif
}

int64_t FloatSample(float f, double maximum) {
  const double v = double(f) * maximum;
  if (!(v == v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

// Fills `total` pixels of the given planes, in row-major order, from strips
// [first, end): each strip holds its byte count / pixelBytes whole pixels, a
// pixel's channels standing at their offsets within it. False when the file
// no longer held them all (it shrank after the strips were checked).
bool ReadStrips(const Velmora_TIFFState* s, void* file, uint32_t first, uint32_t end, const Channel* ch,
                unsigned channels, unsigned pixelBytes, unsigned drop, double floatScale,
                Velmora_VIB_Sample* const* planes, uint64_t total) {
  uint64_t filled = 0;
  Velmora_ReadRepeat reader;
  Velmora_ReadRepeat_Init(&reader, file, pixelBytes);
  constexpr size_t kChunkPixels = 4096;
  uint8_t buf[kChunkPixels * 16];
  for (uint32_t strip = first; strip < end && filled < total; ++strip) {
    uint64_t pixels = s->stripByteCounts[strip] / pixelBytes;
    if (pixels > total - filled) pixels = total - filled;
    if (pixels == 0) continue;
    if (Velmora_File_Seek(file, intptr_t(s->stripOffsets[strip]), VELMORA_FILE_SEEK_SET) != 0) return false;
    while (pixels > 0) {
      const size_t n = pixels < kChunkPixels ? size_t(pixels) : kChunkPixels;
      if (Velmora_ReadRepeat_Fill(&reader, buf, n * pixelBytes) < n * pixelBytes) return false;
      for (unsigned c = 0; c < channels; ++c) {
        const Channel& k = ch[c];
        Velmora_VIB_Sample* dst = planes[c] + filled;
        const uint8_t* p = buf + k.offset;
        for (size_t i = 0; i < n; ++i, p += pixelBytes) {
          uint32_t raw = k.bytes == 1 ? p[0] : k.bytes == 2 ? Get16(s, p) : Get32(s, p);
          int64_t v;
          if (k.isFloat) {
            float f;
            std::memcpy(&f, &raw, 4);
            v = FloatSample(f, floatScale);
          } else {
            v = int64_t(raw & k.mask) << k.shift;
          }
          dst[i] = StoreSample(v >> drop);
        }
      }
      filled += n;
      pixels -= n;
    }
  }
  return true;
}

// True when strips [first, end) hold `total` pixels of pixelBytes bytes each,
// as ReadStrips takes them, and every byte of those pixels lies within the
// file: a file cut short, or strips that stop before the image does, are
// refused before any image is made.
bool StripsHoldImage(const Velmora_TIFFState* s, uint32_t first, uint32_t end, unsigned pixelBytes, uint64_t total) {
  uint64_t filled = 0;
  for (uint32_t strip = first; strip < end && filled < total; ++strip) {
    uint64_t pixels = s->stripByteCounts[strip] / pixelBytes;
    if (pixels > total - filled) pixels = total - filled;
    if (pixels == 0) continue;
    if (uint64_t(s->stripOffsets[strip]) + pixels * pixelBytes > uint64_t(s->fileSize)) return false;
    filled += pixels;
  }
  return filled == total;
}

Velmora_VIB* ReadPixels(Velmora_TIFFState* s, void* file, Layout layout) {
  if (!Velmora_Format_ImageSizeInBudget(s->width, s->height)) return nullptr;
  const uint16_t* b = s->bitsPerSample;
  Channel ch[4];
  unsigned channels = 0, depth = 0;
  if (layout == kGrey) {
    ch[0] = {0, b[0] / 8u, 0, s->sampleFormats[0] == 3, 0xFFFFFFFFu};
    channels = 1;
    depth = b[0];
  } else {
    const unsigned n = layout == kRGB ? 3 : 4;
    unsigned offset = 0;
    depth = layout == kRGB ? (b[0] > b[1] ? b[0] : b[1]) : b[0];
    if (layout == kRGB && b[2] > depth) depth = b[2];
    for (unsigned i = 0; i < n; ++i) {
      const bool isFloat = layout == kRGB && s->sampleFormats[i] == 3;
      const unsigned shift = layout == kRGB ? depth - b[i] : 0;
      const uint32_t mask = layout == kRGBExtra ? (b[0] == 8 ? 0xFFu : 0xFFFFu) : 0xFFFFFFFFu;
      ch[i] = {offset, b[i] / 8u, shift, isFloat, mask};
      offset += b[i] / 8u;
    }
    channels = 3;  // an extra sample is read past and dropped
  }
  unsigned pixelBytes = 0;
  for (unsigned i = 0; i < (layout == kRGBExtra ? 4u : channels); ++i) pixelBytes += ch[i].bytes;

  // 32-bit samples keep 31 bits in the builds whose samples are 32-bit words.
  const unsigned drop = (sizeof(Velmora_VIB_Sample) == 4 && depth == 32) ? 1 : 0;
  const int64_t maximum = int64_t((uint64_t(1) << depth) - 1);
  const double floatScale = double(maximum);

  const uint64_t total = uint64_t(s->width) * uint64_t(s->height);
  const bool planar = s->planarConfig == 2 && s->samplesPerPixel > 1;
  const uint32_t strips = planar ? s->offsetCount / s->samplesPerPixel : s->offsetCount;
  if (planar) {
    for (unsigned c = 0; c < channels; ++c)
      if (!StripsHoldImage(s, c * strips, (c + 1) * strips, ch[c].bytes, total)) return nullptr;
  } else if (!StripsHoldImage(s, 0, strips, pixelBytes, total)) {
    return nullptr;
  }
  // A whole file whose image does not fit is a matter of room (a give-up in a step).
  if (!Velmora_Format_ImageSizeOK(s->width, s->height)) return nullptr;

  // The strips cover every pixel of every plane read: nothing to clear first.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(s->width, s->height);
  image->bitsPerChannel = uint16_t(depth - drop);
  image->maxValue = Velmora_VIB_Sample(maximum >> drop);
  Velmora_VIB_Sample* planes[3] = {image->red, image->green, image->blue};

  bool read = true;
  if (planar) {
    // One plane after another, each in its own run of strips; the planes of
    // samples past the third (an extra sample) are not read.
    for (unsigned c = 0; c < channels && read; ++c) {
      Channel alone = ch[c];
      alone.offset = 0;
      read = ReadStrips(s, file, c * strips, (c + 1) * strips, &alone, 1, alone.bytes, drop, floatScale, planes + c,
                        total);
    }
  } else {
    read = ReadStrips(s, file, 0, strips, ch, channels, pixelBytes, drop, floatScale, planes, total);
    if (read && channels == 1) {
      std::memcpy(planes[1], planes[0], size_t(total) * sizeof(Velmora_VIB_Sample));
      std::memcpy(planes[2], planes[0], size_t(total) * sizeof(Velmora_VIB_Sample));
    }
  }
  if (!read) {
    Velmora_VIB_Free(image);
    return nullptr;
  }
  return image;
}

void FreeState(Velmora_TIFFState* s) {
  std::free(s->stripOffsets);
  std::free(s->stripByteCounts);
  std::free(s->metadata);
  s->stripOffsets = s->stripByteCounts = nullptr;
  s->metadata = nullptr;
}

}  // namespace

uint32_t Velmora_VIB_LoadTIFF_ReadBytesLE(void* file, void* buffer, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  Velmora_File_Read(file, p, n);
  if (n != 4) return 0;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t Velmora_VIB_LoadTIFF_ReadBytesBE(void* file, void* buffer, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  Velmora_File_Read(file, p, n);
  if (n == 2) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
  } else if (n == 4) {
    uint8_t t0 = p[0], t1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = t1;
    p[3] = t0;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
  return 0;
}

void Velmora_VIB_LoadTIFF_HandleTag(Velmora_TIFFState* s, void* file, uint16_t tag, uint16_t type, uint32_t count,
                                    const uint8_t field[4]) {
  switch (tag) {
    case VELMORA_TIFF_IMAGEWIDTH:
      s->width = Side(Scalar(s, type, field));
      break;
    case VELMORA_TIFF_IMAGELENGTH:
      s->height = Side(Scalar(s, type, field));
      break;
    case VELMORA_TIFF_BITSPERSAMPLE: {
      if (type != VELMORA_TIFF_SHORT || count == 0) break;
      uint16_t bits[4] = {0, 0, 0, 0};
      if (count == 1) {
        bits[0] = bits[1] = bits[2] = bits[3] = Get16(s, field);
      } else if (!ShortValues(s, file, field, count, bits, 4)) {
        break;
      }
      std::memcpy(s->bitsPerSample, bits, sizeof bits);
      s->bitsPresent = true;
      break;
    }
    case VELMORA_TIFF_COMPRESSION:
      s->compression = uint16_t(Scalar(s, type, field));
      break;
    case VELMORA_TIFF_PHOTOMETRIC:
      if (type == VELMORA_TIFF_SHORT) s->photometric = Get16(s, field);
      break;
    case VELMORA_TIFF_SAMPLESPERPIXEL:
      if (type == VELMORA_TIFF_SHORT) s->samplesPerPixel = Get16(s, field);
      break;
    case VELMORA_TIFF_STRIPOFFSETS:
    case VELMORA_TIFF_STRIPBYTECOUNTS: {
      if (type != VELMORA_TIFF_LONG && type != VELMORA_TIFF_SHORT) break;
      uint32_t* values = OffsetArray(s, file, type, field, count);
      if (!values) break;
      if (tag == VELMORA_TIFF_STRIPOFFSETS) {
        std::free(s->stripOffsets);
        s->stripOffsets = values;
        s->offsetCount = count;
      } else {
        std::free(s->stripByteCounts);
        s->stripByteCounts = values;
        s->byteCountCount = count;
      }
      break;
    }
    case VELMORA_TIFF_PLANARCONFIG:
      if (type == VELMORA_TIFF_SHORT) s->planarConfig = Get16(s, field);
      break;
    case VELMORA_TIFF_EXTRASAMPLES:
      if (type == VELMORA_TIFF_SHORT) s->extraSampleCount = count;
      break;
    case VELMORA_TIFF_SAMPLEFORMAT: {
      if (type != VELMORA_TIFF_SHORT || count == 0) break;
      if (count == 1) {
        s->sampleFormats[0] = s->sampleFormats[1] = s->sampleFormats[2] = Get16(s, field);
      } else {
        ShortValues(s, file, field, count, s->sampleFormats, 32);
      }
      break;
    }
    case VELMORA_TIFF_METADATA: {
      // Always at the offset the field holds, whatever the count.
      const uint64_t offset = Get32(s, field);
      if (count == 0 || offset + count > uint64_t(s->fileSize)) break;
      uint8_t* bytes = static_cast<uint8_t*>(std::malloc(count));
      if (!bytes) {
        Velmora_VIB_GiveUpOnMemory();
        break;
      }
      if (Velmora_File_Seek(file, intptr_t(offset), VELMORA_FILE_SEEK_SET) != 0 ||
          Velmora_File_Read(file, bytes, count) != count) {
        std::free(bytes);
        break;
      }
      std::free(s->metadata);
      s->metadata = bytes;
      s->metadataLength = count;
      break;
    }
    default:
      break;
  }
}

Velmora_VIB* Velmora_VIB_LoadTIFF(const char* path) {
  void* file = Velmora_Format_OpenRead(path);
  if (!file) return nullptr;
  // The file is closed and the state's tables freed on every way out, a
  // give-up's too.
  const Velmora_File_Held held{file};
  Velmora_TIFFState s{};
  struct Freed {
    Velmora_TIFFState* s;
    ~Freed() { FreeState(s); }
  } const freed{&s};
  s.sampleFormats[0] = s.sampleFormats[1] = s.sampleFormats[2] = s.sampleFormats[3] = 1;
  // Tags a file may leave out stand for their defaults: no compression and
  // one sample per pixel.
  s.compression = 1;
  s.samplesPerPixel = 1;
  s.planarConfig = 1;
  s.fileSize = Velmora_File_Size(file);

  uint8_t mark[2] = {0, 0};
  Velmora_File_Read(file, mark, 2);
  if (mark[0] == 'I' && mark[1] == 'I') {
    s.readValue = Velmora_VIB_LoadTIFF_ReadBytesLE;
  } else if (mark[0] == 'M' && mark[1] == 'M') {
    s.readValue = Velmora_VIB_LoadTIFF_ReadBytesBE;
    s.bigEndian = true;
  } else {
    return nullptr;
  }
  // The value reader returns the bytes in host order.
  uint16_t magic = 0;
  s.readValue(file, &magic, 2);
  uint32_t first = 0;
  uint32_t offset = s.readValue(file, &first, 4);
  if (magic != 42) return nullptr;
  uint32_t visited[kMaxDirectories];
  int directories = 0;
  while (offset != 0 && directories < kMaxDirectories && int64_t(offset) < s.fileSize) {
    bool seen = false;
    for (int i = 0; i < directories; ++i) seen = seen || visited[i] == offset;
    if (seen) break;
    visited[directories++] = offset;
    uint8_t countBytes[2];
    if (Velmora_File_Seek(file, intptr_t(offset), VELMORA_FILE_SEEK_SET) != 0 ||
        Velmora_File_Read(file, countBytes, 2) != 2)
      break;
    const uint16_t entries = Get16(&s, countBytes);
    intptr_t position = intptr_t(offset) + 2;
    bool complete = true;
    for (uint16_t e = 0; e < entries; ++e) {
      uint8_t entry[12];
      Velmora_File_Seek(file, position, VELMORA_FILE_SEEK_SET);
      if (Velmora_File_Read(file, entry, 12) != 12) {
        complete = false;
        break;
      }
      position += 12;
      Velmora_VIB_LoadTIFF_HandleTag(&s, file, Get16(&s, entry), Get16(&s, entry + 2), Get32(&s, entry + 4), entry + 8);
    }
    if (!complete) break;
    uint8_t next[4] = {0, 0, 0, 0};
    Velmora_File_Seek(file, position, VELMORA_FILE_SEEK_SET);
    if (Velmora_File_Read(file, next, 4) != 4) break;
    offset = Get32(&s, next);
    if (s.width >= 1 && s.height >= 1) break;
  }

  const Layout layout = ChooseLayout(&s);
  Velmora_VIB_Held image(layout != kNone ? ReadPixels(&s, file, layout) : nullptr);
  if (image.get() && s.metadata && !Velmora_VIB_SetMetadata(image.get(), s.metadata, s.metadataLength))
    Velmora_VIB_GiveUpOnMemory();
  return image.Take();
}
