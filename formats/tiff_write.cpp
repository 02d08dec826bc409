// TIFF writer: little-endian 16-bit RGB (or RGBA), one strip, the metadata
// blob in the private tag 65000.
#include <cstdlib>
#include <cstring>

#include "formats/format_memory.h"
#include "formats/tiff.h"
#include "host/file_callbacks.h"

namespace {

// Stores the low 16 bits of v, low byte first, whatever the host's byte order. Higher bits are
// dropped without a check, which Put32 relies on when it passes its whole value for the low half.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// A sample of `bits` bits as 16 bits, clamped into 0 .. 65535.
inline uint16_t To16(Velmora_VIB_Sample v, int bits) {
  // Narrow samples are scaled by multiplying, since left-shifting a negative value is not defined
  // in every C++ standard; negatives then clamp to 0. At 12 bits, 4095 becomes 4095 x 16 = 65520,
  // not 65535; at 31 bits the value is shifted right by 15.
  int64_t w = bits < 16 ? int64_t(v) * (int64_t(1) << (16 - bits)) : int64_t(v) >> (bits - 16);
  if (w < 0) w = 0;
  if (w > 65535) w = 65535;
  return uint16_t(w);
}

// All offsets are worked out before the first byte is written, because the directory precedes the
// data it points to. The writes below must therefore follow exactly this order and these sizes.
int Save(const Velmora_VIB* image, const char* path, bool withAlpha) {
  if (!image || !path || !image->red || !image->green || !image->blue) return 0;
  // The writer's directory holds the sizes as SHORT values.
  if (image->width < 1 || image->height < 1 || image->width > 65535 || image->height > 65535) return 0;
  const uint32_t samples = withAlpha ? 4 : 3;
  const uint32_t blob = image->metadata ? image->metadataLength : 0;
  // Must equal the number of WriteIFD calls below, as later offsets are derived from it.
  const uint32_t entries = (withAlpha ? 13 : 12) + (blob ? 1 : 0);
  const uint64_t pixelBytes = uint64_t(image->width) * uint64_t(image->height) * samples * 2;
  // 14 is the 8-byte header, the 2-byte entry count and the 4-byte next-directory link. For RGB
  // without a blob there are 12 entries, so the resolutions start at 158, the bit depths at 174
  // and the pixels at 180.
  const uint32_t resolutionAt = 14 + 12 * entries;
  const uint32_t bitsAt = resolutionAt + 16;
  const uint32_t pixelsAt = bitsAt + 2 * samples;
  const uint64_t blobAt = pixelsAt + pixelBytes;
  // Every offset and count must fit the 32-bit fields.
  if (blobAt + blob > 0xFFFFFFFFull) return 0;

  Velmora_FileReplace out;
  if (!Velmora_Format_BeginWrite(&out, path)) return 0;

  uint8_t head[8];
  head[0] = 'I';
  head[1] = 'I';
  Put16(head + 2, 42);
  Put32(head + 4, 8);
  Velmora_FileReplace_Write(&out, head, 8);
  uint8_t count[2];
  Put16(count, entries);
  Velmora_FileReplace_Write(&out, count, 2);

  const uint32_t w = uint32_t(image->width), h = uint32_t(image->height);
  // Entries go out in ascending tag order, as TIFF requires; a new one has to be placed by its
  // number.
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_IMAGEWIDTH, VELMORA_TIFF_SHORT, 1, w);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_IMAGELENGTH, VELMORA_TIFF_SHORT, 1, h);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_BITSPERSAMPLE, VELMORA_TIFF_SHORT, samples, bitsAt);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_COMPRESSION, VELMORA_TIFF_SHORT, 1, 1);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_PHOTOMETRIC, VELMORA_TIFF_SHORT, 1, 2);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_STRIPOFFSETS, VELMORA_TIFF_LONG, 1, pixelsAt);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_SAMPLESPERPIXEL, VELMORA_TIFF_SHORT, 1, samples);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_ROWSPERSTRIP, VELMORA_TIFF_LONG, 1, h);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_STRIPBYTECOUNTS, VELMORA_TIFF_LONG, 1, uint32_t(pixelBytes));
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_XRESOLUTION, VELMORA_TIFF_RATIONAL, 1, resolutionAt);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_YRESOLUTION, VELMORA_TIFF_RATIONAL, 1, resolutionAt + 8);
  Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_RESOLUTIONUNIT, VELMORA_TIFF_SHORT, 1, 1);
  if (withAlpha) Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_EXTRASAMPLES, VELMORA_TIFF_SHORT, 1, 1);
  // The value is an offset even for a blob of four bytes or fewer, matching how HandleTag reads
  // this tag.
  if (blob) Velmora_VIB_SaveTIFF_WriteIFD(&out, VELMORA_TIFF_METADATA, VELMORA_TIFF_BYTE, blob, uint32_t(blobAt));

  // Holds the next-directory link, two resolutions of 1/1 and one depth of 16 per sample: 26 bytes
  // are written for RGB, 28 for RGBA.
  uint8_t tail[4 + 16 + 8] = {};
  Put32(tail, 0);  // no next directory
  Put32(tail + 4, 1);
  Put32(tail + 8, 1);
  Put32(tail + 12, 1);
  Put32(tail + 16, 1);
  for (uint32_t i = 0; i < samples; ++i) Put16(tail + 20 + 2 * i, 16);
  Velmora_FileReplace_Write(&out, tail, 20 + 2 * samples);

  // Pixels in plane index order, interleaved, a row at a time.
  const int bits = image->bitsPerChannel;
  // Goes through the same conversion as the pixels, so a filled-in alpha equals a full-scale
  // sample of this image.
  const uint16_t opaque = To16(image->maxValue, bits);
  uint8_t* row = static_cast<uint8_t*>(std::malloc(size_t(w) * samples * 2));
  // The output has already been begun here, so it must be aborted rather than just left.
  if (!row) return Velmora_Format_AbortWriteForMemory(&out);
  const Velmora_VIB_Sample* planes[4] = {image->red, image->green, image->blue, image->alpha};
  for (uint32_t y = 0; y < h && !out.failed; ++y) {
    // Rows are stride samples apart in memory, while only w of them are written.
    const size_t base = size_t(y) * size_t(uint32_t(image->stride));
    uint8_t* p = row;
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < samples; ++c, p += 2) {
        // The test on c comes first, and a null alpha plane is never indexed.
        const uint16_t v = c < 3 || planes[3] ? To16(planes[c][base + x], bits) : opaque;
        Put16(p, v);
      }
    }
    Velmora_FileReplace_Write(&out, row, size_t(w) * samples * 2);
  }
  std::free(row);
  if (blob) Velmora_FileReplace_Write(&out, image->metadata, blob);
  return Velmora_Format_FinishWrite(&out);
}

}  // namespace

void Velmora_VIB_SaveTIFF_WriteIFD(Velmora_FileReplace* file, uint16_t tag, uint16_t type, uint32_t count,
                                   uint32_t value) {
  uint8_t entry[12];
  Put16(entry, tag);
  Put16(entry + 2, type);
  Put32(entry + 4, count);
  // Little-endian order puts a SHORT in the first two bytes of the field, where TIFF expects it,
  // so one 32-bit store serves both SHORT and LONG.
  Put32(entry + 8, value);
  Velmora_FileReplace_Write(file, entry, 12);
}

int Velmora_VIB_SaveTIFF(const Velmora_VIB* image, const char* path) { return Save(image, path, false); }

int Velmora_VIB_SaveTIFFAlpha(const Velmora_VIB* image, const char* path) { return Save(image, path, true); }
