// Deflate decoder. Codes are described by canonical tables (counts, first codes
// and offsets per code length); a lookup table indexed by the next few input
// bits, filled from those canonical tables, resolves short codes in one step,
// and longer codes are decoded one bit at a time against the canonical tables.
// Both paths give the same symbol for every bit pattern, also for code sets
// that are over-subscribed or incomplete.
//
// A Huffman block runs in two gears: while at least eight input bytes and
// room for the longest match lie ahead, symbols decode from local copies of
// the bit buffer without further bounds checks (one symbol with its extra
// bits takes at most 48 bits, and a top-up leaves at least 56); otherwise one
// symbol at a time with every check, which also fetches the next piece of
// input and makes room in the window of a streamed decoding.
#include "formats/inflate.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kFastBits = 10;
constexpr int kFastSize = 1 << kFastBits;
constexpr int kMaxSymbols = 288;
constexpr uint32_t kHistory = 32768;  // the farthest a match reaches back
constexpr uint32_t kLongestMatch = 258;
constexpr uint32_t kCopySlack = 8;          // match copies may write this far past their end
constexpr uint32_t kOfferEvery = 1u << 16;  // streamed output is offered in pieces of this size
constexpr uint32_t kWindowRun = 4u << 20;   // output between two moves of the window

// A canonical code table. `lengths` is indexed by symbol; count, first and
// offset by code length (0 .. slots - 1). fast[bits] is 0 when the code is
// longer than kFastBits (or matches nothing within them), else
// (code length << 9) | symbol.
struct Inflate_CodeTable {
  int slots;    // code lengths 0 .. slots - 1
  int symbols;  // number of symbols
  uint8_t lengths[kMaxSymbols];
  uint16_t sorted[kMaxSymbols];
  int count[16];
  int first[16];
  int offset[16];
  uint16_t fast[kFastSize];
};

struct Inflate_Stream {
  const uint8_t* in;
  const uint8_t* end;
  uint64_t bits;      // pending bits, next bit in bit 0
  unsigned bitCount;  // number of pending bits
  uint8_t* out;       // the whole output, or the window of a streamed decoding
  uint32_t outCount;
  uint32_t capacity;         // bytes at out
  uint32_t limit;            // output count at which room must be made (the capacity when not streamed)
  uint32_t offered;          // bytes at out the pipe has taken
  uint64_t moved;            // bytes the window has moved past (output before out[0])
  int32_t status;            // 0 decoding, 1 invalid block type, 2 invalid code or limit reached
  const Inflate_Pipe* pipe;  // null when decoding from and into memory
  bool inputEnded;           // the pipe has no more input
  Inflate_CodeTable codeLengths;
  Inflate_CodeTable literals;
  Inflate_CodeTable distances;
};

const uint8_t kHuffmanOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void Inflate_CodeTable_Clear(Inflate_CodeTable* t, int slots, int symbols) {
  t->slots = slots;
  t->symbols = symbols;
  std::memset(t->lengths, 0, sizeof t->lengths);
  std::memset(t->count, 0, sizeof t->count);
  std::memset(t->first, 0, sizeof t->first);
  std::memset(t->offset, 0, sizeof t->offset);
}

unsigned Inflate_ReverseBits(unsigned code, int length) {
  unsigned r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

}  // namespace

// Builds first codes, offsets, the sorted symbols and the lookup table from
// the lengths and the counts per length already in the table.
void Inflate_CodeTables_Generate(Inflate_CodeTable* t) {
  const int n = t->slots;
  int code = 0;
  t->offset[0] = 0;
  t->count[0] = 0;
  for (int L = 0; L + 1 < n; ++L) {
    code = (code + t->count[L]) * 2;
    t->first[L + 1] = code;
    t->offset[L + 1] = t->offset[L] + t->count[L];
  }
  for (int s = 0; s < t->symbols; ++s) {
    const int L = t->lengths[s];
    if (L != 0) t->sorted[t->offset[L]++] = (uint16_t)s;
  }
  for (int L = 0; L + 1 < n; ++L) t->offset[L + 1] -= t->count[L + 1];

  // Lookup table: the longest lengths first, so that where an over-subscribed
  // set gives a bit pattern several matches, the shortest one (the one the
  // bit-by-bit walk meets first) is left in place.
  std::memset(t->fast, 0, sizeof t->fast);
  const int longest = n - 1 < kFastBits ? n - 1 : kFastBits;
  for (int L = longest; L >= 1; --L) {
    for (int i = 0; i < t->count[L]; ++i) {
      const int c = t->first[L] + i;
      if (c >= (1 << L)) break;  // codes of this length that no bit pattern reaches
      const uint16_t entry = (uint16_t)((L << 9) | t->sorted[t->offset[L] + i]);
      for (unsigned k = Inflate_ReverseBits((unsigned)c, L); k < (unsigned)kFastSize; k += 1u << L) t->fast[k] = entry;
    }
  }
}

namespace {

// Loads eight input bytes as a little-endian word.
inline uint64_t Inflate_Load64(const uint8_t* p) {
  uint64_t v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  }
  return v;
}

// Moves to the next piece of input of a streamed decoding; false at the end.
bool Inflate_NextPiece(Inflate_Stream* s) {
  if (!s->pipe || s->inputEnded) return false;
  uint32_t length = 0;
  const uint8_t* piece = s->pipe->next(s->pipe->context, &length);
  if (!piece || length == 0) {
    s->inputEnded = true;
    return false;
  }
  s->in = piece;
  s->end = piece + length;
  return true;
}

// Tops up the pending bits from the input (up to 56 or more when available).
void Inflate_Refill(Inflate_Stream* s) {
  for (;;) {
    if (s->end - s->in >= 8) {
      s->bits |= Inflate_Load64(s->in) << s->bitCount;
      s->in += (63 - s->bitCount) >> 3;
      s->bitCount |= 56;
      return;
    }
    while (s->bitCount <= 56 && s->in < s->end) {
      s->bits |= (uint64_t)*s->in++ << s->bitCount;
      s->bitCount += 8;
    }
    if (s->bitCount > 56 || !Inflate_NextPiece(s)) return;
  }
}

// Reads a field of n bits (n <= 16), least significant bit first; -1 when the
// input ends first.
inline int32_t Inflate_GetBits(Inflate_Stream* s, unsigned n) {
  if (s->bitCount < n) {
    Inflate_Refill(s);
    if (s->bitCount < n) {
      s->status = 2;
      return -1;
    }
  }
  const int32_t v = (int32_t)(s->bits & ((1u << n) - 1));
  s->bits >>= n;
  s->bitCount -= n;
  return v;
}

// Bit by bit against the canonical table, over the first `available` bits
// of `bits`; codes are read most significant bit first, each new bit appended
// below the code so far. Returns (code length << 9) | symbol; 0 for a code
// that matches nothing, or 1 when more bits are needed.
__attribute__((noinline)) uint32_t Inflate_WalkCode(const Inflate_CodeTable* t, uint64_t bits, unsigned available) {
  int code = 0;
  int L = 0;
  while (t->count[L] == 0 || code >= t->first[L] + t->count[L]) {
    if (L + 1 >= t->slots) return 0;
    if ((unsigned)L >= available) return 1;
    code = (code << 1) | (int)((bits >> L) & 1);
    ++L;
  }
  return (uint32_t)L << 9 | t->sorted[t->offset[L] + code - t->first[L]];
}

// Decodes one symbol; -1 (with status 2) for a code that matches nothing or
// input that ends inside a code.
int Inflate_DecodeSymbol(Inflate_Stream* s, const Inflate_CodeTable* t) {
  if (s->bitCount < kFastBits) Inflate_Refill(s);
  uint32_t e = s->bitCount >= kFastBits ? t->fast[s->bits & (kFastSize - 1)] : 0;
  if (e == 0) {
    if (s->bitCount < 16) Inflate_Refill(s);
    e = Inflate_WalkCode(t, s->bits, s->bitCount);
    if (e <= 1) {
      s->status = 2;
      return -1;
    }
  }
  const unsigned L = e >> 9;
  s->bits >>= L;
  s->bitCount -= L;
  return (int)(e & 511);
}

// Offers the output not yet taken to the pipe; false when it stops.
bool Inflate_Offer(Inflate_Stream* s) {
  if (s->pipe->most && s->moved + s->outCount > s->pipe->most) return false;
  const uint32_t pending = s->outCount - s->offered;
  if (pending == 0) return true;
  const int64_t took = s->pipe->take(s->pipe->context, s->out + s->offered, pending);
  if (took < 0 || took > (int64_t)pending) return false;
  s->offered += (uint32_t)took;
  return s->outCount - s->offered <= s->pipe->hold;
}

// Makes room for at least a longest match past the output count (streamed
// decodings only): offers the new output, and when the window runs short,
// moves the history and the bytes not yet taken to its start.
bool Inflate_MakeRoom(Inflate_Stream* s) {
  if (!s->pipe || !Inflate_Offer(s)) return false;
  if (s->capacity - s->outCount < kOfferEvery + kLongestMatch + kCopySlack) {
    const uint32_t history = s->outCount < kHistory ? s->outCount : kHistory;
    const uint32_t from = s->offered < s->outCount - history ? s->offered : s->outCount - history;
    std::memmove(s->out, s->out + from, s->outCount - from);
    s->moved += from;
    s->outCount -= from;
    s->offered -= from;
  }
  const uint32_t top = s->capacity - kCopySlack;
  s->limit = s->outCount + kOfferEvery < top ? s->outCount + kOfferEvery : top;
  return s->limit - s->outCount >= kLongestMatch;
}

// Copies a match of `length` bytes from `distance` back (both checked).
inline void Inflate_CopyMatch(uint8_t* dst, uint32_t distance, uint32_t length, uint32_t room) {
  const uint8_t* src = dst - distance;
  if (distance >= 8 && length + kCopySlack <= room) {
    // Eight bytes at a time: each piece reads only bytes already final
    // (distance >= 8), and the last one may run up to 7 bytes past the
    // match, inside the capacity, to be overwritten by what follows.
    uint8_t* const end = dst + length;
    do {
      uint64_t v;
      std::memcpy(&v, src, 8);
      std::memcpy(dst, &v, 8);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (distance == 1) {
    std::memset(dst, *src, length);
  } else {
    for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
  }
}

// One symbol of a Huffman block with every check: 0 to go on, 1 at the end
// of the block, -1 on an error (status set).
int Inflate_CheckedSymbol(Inflate_Stream* s) {
  const int sym = Inflate_DecodeSymbol(s, &s->literals);
  if (sym < 0) return -1;
  if (sym == 256) return 1;
  if (sym > 285) {  // 286 and 287 take part in the code but have no meaning
    s->status = 2;
    return -1;
  }
  uint32_t length = 1;
  uint32_t distance = 0;
  if (sym > 256) {
    const int li = sym - 257;
    int32_t extra = Inflate_GetBits(s, kLengthExtra[li]);
    if (extra < 0) return -1;
    length = kLengthBase[li] + (uint32_t)extra;
    const int d = Inflate_DecodeSymbol(s, &s->distances);
    if (d < 0) return -1;
    if (d > 29) {  // 30 and 31 likewise
      s->status = 2;
      return -1;
    }
    extra = Inflate_GetBits(s, kDistanceExtra[d]);
    if (extra < 0) return -1;
    distance = kDistanceBase[d] + (uint32_t)extra;
    if (distance > s->outCount) {
      s->status = 2;
      return -1;
    }
  }
  if (length > s->limit - s->outCount && !Inflate_MakeRoom(s)) {
    s->status = 2;
    return -1;
  }
  if (sym < 256) s->out[s->outCount] = (uint8_t)sym;
  else Inflate_CopyMatch(s->out + s->outCount, distance, length, s->capacity - s->outCount);
  s->outCount += length;
  return 0;
}

}  // namespace

// Decodes the symbols of one Huffman block until its end-of-block symbol.
void Inflate_Stream_DecompressHuffman(Inflate_Stream* s) {
  uint8_t* const out = s->out;
  const uint16_t* const litFast = s->literals.fast;
  const uint16_t* const distFast = s->distances.fast;
  for (;;) {
    // The fast gear, on local copies of the state.
    uint64_t bits = s->bits;
    unsigned bitCount = s->bitCount;
    const uint8_t* in = s->in;
    const uint8_t* const end = s->end;
    uint32_t count = s->outCount;
    const uint32_t limit = s->limit;
    int stop = 0;  // 1 end of block, -1 error
    while (end - in >= 8 && limit - count >= kLongestMatch) {
      bits |= Inflate_Load64(in) << bitCount;
      in += (63 - bitCount) >> 3;
      bitCount |= 56;
      uint32_t e = litFast[bits & (kFastSize - 1)];
      if (e == 0 && (e = Inflate_WalkCode(&s->literals, bits, bitCount)) <= 1) {
        stop = -1;
        break;
      }
      bits >>= e >> 9;
      bitCount -= e >> 9;
      const uint32_t sym = e & 511;
      if (sym < 256) {
        out[count++] = (uint8_t)sym;
        continue;
      }
      if (sym == 256) {
        stop = 1;
        break;
      }
      if (sym > 285) {
        stop = -1;
        break;
      }
      const uint32_t li = sym - 257;
      const uint32_t length = kLengthBase[li] + (uint32_t)(bits & ((1u << kLengthExtra[li]) - 1));
      bits >>= kLengthExtra[li];
      bitCount -= kLengthExtra[li];
      e = distFast[bits & (kFastSize - 1)];
      if (e == 0 && (e = Inflate_WalkCode(&s->distances, bits, bitCount)) <= 1) {
        stop = -1;
        break;
      }
      bits >>= e >> 9;
      bitCount -= e >> 9;
      const uint32_t d = e & 511;
      if (d > 29) {
        stop = -1;
        break;
      }
      const uint32_t distance = kDistanceBase[d] + (uint32_t)(bits & ((1u << kDistanceExtra[d]) - 1));
      bits >>= kDistanceExtra[d];
      bitCount -= kDistanceExtra[d];
      if (distance > count) {
        stop = -1;
        break;
      }
      Inflate_CopyMatch(out + count, distance, length, s->capacity - count);
      count += length;
    }
    s->bits = bits;
    s->bitCount = bitCount;
    s->in = in;
    s->outCount = count;
    if (stop < 0) s->status = 2;
    if (stop != 0) return;
    // The careful gear: near the end of the input piece or of the room.
    const int r = Inflate_CheckedSymbol(s);
    if (r != 0) return;
  }
}

namespace {

void Inflate_Stream_Stored(Inflate_Stream* s) {
  // Drop the bits up to the byte boundary; LEN and NLEN (unchecked) follow,
  // then the bytes, the first of them possibly still among the pending bits.
  s->bits >>= s->bitCount & 7;
  s->bitCount -= s->bitCount & 7;
  const int32_t len = Inflate_GetBits(s, 16);
  if (len < 0 || Inflate_GetBits(s, 16) < 0) return;
  uint32_t left = (uint32_t)len;
  while (left > 0) {
    if (s->outCount >= s->limit && !Inflate_MakeRoom(s)) {
      s->status = 2;
      return;
    }
    if (s->bitCount >= 8) {
      s->out[s->outCount++] = (uint8_t)s->bits;
      s->bits >>= 8;
      s->bitCount -= 8;
      --left;
      continue;
    }
    // No bits pending: drop what a word-wise top-up left above them, as the
    // input moves on under them.
    s->bits = 0;
    if (s->in == s->end && !Inflate_NextPiece(s)) {
      s->status = 2;
      return;
    }
    uint32_t n = (uint32_t)(s->end - s->in);
    if (n > left) n = left;
    if (n > s->limit - s->outCount) n = s->limit - s->outCount;
    std::memcpy(s->out + s->outCount, s->in, n);
    s->in += n;
    s->outCount += n;
    left -= n;
  }
}

void Inflate_Stream_Fixed(Inflate_Stream* s) {
  Inflate_CodeTable* lit = &s->literals;
  Inflate_CodeTable_Clear(lit, 16, 288);
  for (int i = 0; i < 288; ++i) lit->lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  lit->count[7] = 24;
  lit->count[8] = 152;
  lit->count[9] = 112;
  Inflate_CodeTables_Generate(lit);
  Inflate_CodeTable* dist = &s->distances;
  Inflate_CodeTable_Clear(dist, 16, 32);
  for (int i = 0; i < 32; ++i) dist->lengths[i] = 5;
  dist->count[5] = 32;
  Inflate_CodeTables_Generate(dist);
  Inflate_Stream_DecompressHuffman(s);
}

void Inflate_Stream_Dynamic(Inflate_Stream* s) {
  const int32_t hlit = Inflate_GetBits(s, 5);
  const int32_t hdist = Inflate_GetBits(s, 5);
  const int32_t hclen = Inflate_GetBits(s, 4);
  if (s->status != 0) return;
  const int nlit = hlit + 257;
  const int total = nlit + hdist + 1;

  Inflate_CodeTable* cl = &s->codeLengths;
  Inflate_CodeTable_Clear(cl, 8, 19);
  for (int i = 0; i < hclen + 4; ++i) {
    const int32_t v = Inflate_GetBits(s, 3);
    if (v < 0) return;
    cl->lengths[kHuffmanOrder[i]] = (uint8_t)v;
    if (v != 0) cl->count[v]++;
  }
  Inflate_CodeTables_Generate(cl);

  Inflate_CodeTable* lit = &s->literals;
  Inflate_CodeTable* dist = &s->distances;
  Inflate_CodeTable_Clear(lit, 16, 288);
  Inflate_CodeTable_Clear(dist, 16, 32);
  int previous = 0;
  int i = 0;
  while (i < total) {
    if (s->bitCount < 32) Inflate_Refill(s);
    const int sym = Inflate_DecodeSymbol(s, cl);
    if (sym < 0) return;
    int value;
    int32_t repeat;
    if (sym < 16) {
      value = sym;
      previous = sym;
      repeat = 1;
    } else if (sym == 16) {
      value = previous;
      repeat = Inflate_GetBits(s, 2) + 3;
    } else if (sym == 17) {
      value = previous = 0;
      repeat = Inflate_GetBits(s, 3) + 3;
    } else {
      value = previous = 0;
      repeat = Inflate_GetBits(s, 7) + 11;
    }
    if (s->status != 0) return;
    if (repeat > total - i) {
      s->status = 2;
      return;
    }
    for (; repeat > 0; --repeat, ++i) {
      Inflate_CodeTable* t = i < nlit ? lit : dist;
      const int index = i < nlit ? i : i - nlit;
      t->lengths[index] = (uint8_t)value;
      if (value != 0) t->count[value]++;
    }
  }
  Inflate_CodeTables_Generate(lit);
  Inflate_CodeTables_Generate(dist);
  Inflate_Stream_DecompressHuffman(s);
}

// Runs the blocks of one stream; the result is 0 after the final block or
// one of the INFLATE_ERROR codes.
int32_t Inflate_Run(Inflate_Stream* s) {
  for (;;) {
    const int32_t final = Inflate_GetBits(s, 1);
    const int32_t type = Inflate_GetBits(s, 2);
    if (s->status == 0) {
      if (type == 0) Inflate_Stream_Stored(s);
      else if (type == 1) Inflate_Stream_Fixed(s);
      else if (type == 2) Inflate_Stream_Dynamic(s);
      else s->status = 1;
    }
    if (s->status != 0) return -s->status;
    if (final == 1) return 0;
  }
}

void Inflate_Start(Inflate_Stream* s, uint8_t* output, uint32_t capacity) {
  s->in = nullptr;
  s->end = nullptr;
  s->bits = 0;
  s->bitCount = 0;
  s->out = output;
  s->outCount = 0;
  s->capacity = output ? (capacity > (uint32_t)INT32_MAX ? (uint32_t)INT32_MAX : capacity) : 0;
  s->limit = s->capacity;
  s->offered = 0;
  s->moved = 0;
  s->status = 0;
  s->pipe = nullptr;
  s->inputEnded = false;
}

}  // namespace

int32_t Inflate_Decompress(uint8_t* output, uint32_t capacity, const uint8_t* input, uint32_t inputLength) {
  // The tables take about 10 KiB; they live in the call's own state.
  Inflate_Stream state;
  Inflate_Start(&state, output, capacity);
  state.in = input;
  state.end = input + (input ? inputLength : 0);
  const int32_t result = Inflate_Run(&state);
  return result < 0 ? result : (int32_t)state.outCount;
}

int32_t Inflate_DecompressPipe(const Inflate_Pipe* pipe) {
  if (!pipe || !pipe->next || !pipe->take) return INFLATE_ERROR_DATA;
  // History, what the pipe may leave and a run of new output, or all the
  // output there may be; then room for a longest match.
  uint64_t size = (uint64_t)kHistory + pipe->hold + kWindowRun;
  if (pipe->most && pipe->most < size) size = pipe->most;
  size += kLongestMatch + kCopySlack;
  if (size > (uint64_t)INT32_MAX) return INFLATE_ERROR_DATA;
  uint8_t* window = (uint8_t*)std::malloc((size_t)size);
  if (!window) return INFLATE_ERROR_MEMORY;
  Inflate_Stream* s = (Inflate_Stream*)std::malloc(sizeof(Inflate_Stream));
  if (!s) {
    std::free(window);
    return INFLATE_ERROR_MEMORY;
  }
  Inflate_Start(s, window, (uint32_t)size);
  s->pipe = pipe;
  s->limit = (uint32_t)size - kCopySlack < kOfferEvery ? (uint32_t)size - kCopySlack : kOfferEvery;
  int32_t result = Inflate_Run(s);
  if (result == 0 && !Inflate_Offer(s)) result = INFLATE_ERROR_DATA;
  std::free(s);
  std::free(window);
  return result;
}
