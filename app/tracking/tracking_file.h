// The tracking file: what one slot of one generation holds on disk.
//
// Three forms: empty (0 bytes, the slot holds nothing); a link of exactly four
// bytes, an int32 n naming slot n of the same generation; or data: a 16-byte
// header (int32 link word 0, row length, height, bits per channel, all
// little-endian) and then three planes of row length x height machine-word
// samples. Each plane is cut into pieces of 8 MiB (the last takes the rest; a
// plane of 0 bytes still has one piece), and each piece is stored as an int32
// length followed by that many bytes of one raw LZ4 block.
//
// The pieces are independent: both directions run them on all workers through
// the band-worker frame, and the bytes written do not depend on the count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/core/vib.h"

inline constexpr size_t kVelmora_TrackPieceBytes = 8388608;  // 8 MiB of raw plane bytes
inline constexpr size_t kVelmora_TrackPieceBound = 8421520;  // LZ4_compressBound(8 MiB)
inline constexpr size_t kVelmora_TrackHeaderBytes = 16;

// What a read found.
enum Velmora_TrackingFile_Kind : int32_t {
  VELMORA_TRACKFILE_EMPTY = 0,     // 0 bytes
  VELMORA_TRACKFILE_NODATA = 1,    // link word 0 and nothing after it (at most 4 bytes)
  VELMORA_TRACKFILE_LINK = 2,      // a nonzero link word; *link holds it, unchecked
  VELMORA_TRACKFILE_DATA = 3,      // *image holds the three stored planes
  VELMORA_TRACKFILE_CORRUPT = 4,   // anything else: bad header, sizes, pieces or trailing bytes
  VELMORA_TRACKFILE_NOMEMORY = 5,  // the planes the header names could not be allocated
};

// Writes the data form of the image's red, green and blue planes (as they are)
// to the open descriptor from its current position. Returns the byte count the
// file must have (16 plus 4 and the length of every piece), or -1 when a write
// failed or came up short.
int64_t Velmora_TrackingFile_Write(int fd, const Velmora_VIB* image);

// Reads a whole tracking file from the open descriptor (from offset 0). Sizes
// are bounded before anything is allocated: bits 1 .. the working depth, row
// length and height at least 0 with a plane that fits the image library, the
// planes no larger than 256 times the file's bytes, every piece length 1 ..
// LZ4's bound for the piece's raw size and within the bytes left, every piece
// decoding to exactly its raw size, and no byte left over. A data image is new, with row length =
// width, bits and maximum from the header, and no alpha or luminance plane.
Velmora_TrackingFile_Kind Velmora_TrackingFile_Read(int fd, Velmora_VIB** image, int32_t* link);

// Called once the pieces at one position of all three planes are decoded, on
// the worker that decoded the last of them, with `count` samples from sample
// `first` of each plane (of an image whose row length is its width). The
// image's bits and maximum are already set.
typedef void (*Velmora_TrackingFile_FinishFn)(void* context, Velmora_VIB* image, size_t first, size_t count);

// As Velmora_TrackingFile_Read, with `finish` (when not null) run over every
// sample of a data image while the pieces are decoded: every sample once, in
// no set order, several spans at a time.
Velmora_TrackingFile_Kind Velmora_TrackingFile_ReadFinished(int fd, Velmora_VIB** image, int32_t* link,
                                                            Velmora_TrackingFile_FinishFn finish, void* context);

// The first int32 of the file: -1 for an empty file (or one that cannot be
// read), 0 for a file shorter than four bytes, else the word itself.
int32_t Velmora_TrackingFile_ReadLinkWord(int fd);
