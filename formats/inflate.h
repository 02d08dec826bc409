// Deflate (RFC 1951) decoder: stored, fixed-Huffman and dynamic-Huffman
// blocks, decoded in one call from memory into a buffer that holds the whole
// result (the output is the history for back-references). It knows nothing of
// the zlib wrapper: callers skip the two header bytes themselves.
#pragma once

#include <cstdint>

// Result codes below zero.
enum {
  INFLATE_ERROR_BLOCKTYPE = -1,  // block type 3
  INFLATE_ERROR_DATA = -2,       // invalid code, or a limit reached (input, output, distance)
};

// Decodes `input` (inputLength bytes) into `output` (capacity bytes).
// Returns the number of bytes produced, or one of the INFLATE_ERROR codes.
// Bytes produced before an error stay in the output; bytes after the result
// may have been written over (copies run in pieces of eight). Never reads
// beyond the input nor writes beyond the capacity; a capacity above INT32_MAX is taken as
// INT32_MAX so that every count fits the result.
int32_t Inflate_Decompress(uint8_t* output, uint32_t capacity, const uint8_t* input, uint32_t inputLength);
