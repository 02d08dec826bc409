// Deflate (RFC 1951) decoder: stored, fixed-Huffman and dynamic-Huffman
// blocks. Two forms over one decoder: in one call from memory into a buffer
// that holds the whole result (the output is the history for
// back-references), or as a stream, with the input arriving in pieces and the
// output handed on as it is made, through a window that keeps the history.
// It knows nothing of the zlib wrapper: callers skip the two header bytes
// themselves.
#pragma once

#include <cstdint>

// Result codes below zero.
enum {
  INFLATE_ERROR_BLOCKTYPE = -1,  // block type 3
  INFLATE_ERROR_DATA = -2,       // invalid code, or a limit reached (input, output, distance)
  INFLATE_ERROR_MEMORY = -3,     // the pipe's window could not be had
};

// Decodes `input` (inputLength bytes) into `output` (capacity bytes).
// Returns the number of bytes produced, or one of the INFLATE_ERROR codes.
// Bytes produced before an error stay in the output; bytes after the result
// may have been written over (copies run in pieces of eight). Never reads
// beyond the input nor writes beyond the capacity; a capacity above INT32_MAX is taken as
// INT32_MAX so that every count fits the result.
int32_t Inflate_Decompress(uint8_t* output, uint32_t capacity, const uint8_t* input, uint32_t inputLength);

// The two ends of a streamed decoding.
struct Inflate_Pipe {
  // The next piece of input: its address, with its length in `length`; null
  // or a length of 0 at the end of the input. A piece stays readable until
  // the next call.
  const uint8_t* (*next)(void* context, uint32_t* length);
  // Offers the output from where the previous call left off: `length` bytes
  // at `data`. Returns how many of them it takes, from the start (the rest is
  // offered again, followed by newer bytes), or -1 to stop the decoding.
  int64_t (*take)(void* context, const uint8_t* data, uint32_t length);
  void* context;
  // The most bytes `take` ever leaves: the window is sized to keep them and
  // the 32 KiB of history besides.
  uint32_t hold;
  // The most output the stream may have in all (0: no bound); a stream that
  // decodes to more fails. A small bound makes a small window.
  uint64_t most;
};

// Decodes one stream through the pipe. Output is offered in pieces of about
// 64 KiB, and what is left once more after the final block. Returns 0 after
// the final block, or one of the INFLATE_ERROR codes (also when the window
// cannot be allocated or `take` stops the decoding); bytes offered before an
// error were valid output.
int32_t Inflate_DecompressPipe(const Inflate_Pipe* pipe);
