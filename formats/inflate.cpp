// Deflate decoder. Codes are described by canonical tables (counts, first codes
// and offsets per code length); a lookup table indexed by the next few input
// bits, filled from those canonical tables, resolves short codes in one step,
// and longer codes are decoded one bit at a time against the canonical tables.
// Both paths give the same symbol for every bit pattern, also for code sets
// that are over-subscribed or incomplete.
#include "formats/inflate.h"

#include <bit>
#include <cstring>

namespace {

constexpr int kFastBits = 10;
constexpr int kFastSize = 1 << kFastBits;
constexpr int kMaxSymbols = 288;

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
  uint8_t* out;
  uint32_t outCount;
  uint32_t capacity;
  int32_t status;  // 0 decoding, 1 invalid block type, 2 invalid code or limit reached
  Inflate_CodeTable codeLengths;
  Inflate_CodeTable literals;
  Inflate_CodeTable distances;
};

const uint8_t kHuffmanOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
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

// Tops up the pending bits from the input (up to 56 or more when available).
inline void Inflate_Refill(Inflate_Stream* s) {
  if constexpr (std::endian::native == std::endian::little) {
    if (s->end - s->in >= 8) {
      uint64_t v;
      std::memcpy(&v, s->in, 8);
      s->bits |= v << s->bitCount;
      s->in += (63 - s->bitCount) >> 3;
      s->bitCount |= 56;
      return;
    }
  }
  while (s->bitCount <= 56 && s->in < s->end) {
    s->bits |= (uint64_t)*s->in++ << s->bitCount;
    s->bitCount += 8;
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

// Bit by bit against the canonical table; codes are read most significant bit
// first, each new bit appended below the code so far.
__attribute__((noinline)) int Inflate_DecodeSymbolSlow(Inflate_Stream* s, const Inflate_CodeTable* t) {
  int code = 0;
  int L = 0;
  unsigned used = 0;
  while (t->count[L] == 0 || code >= t->first[L] + t->count[L]) {
    if (used >= s->bitCount) Inflate_Refill(s);
    if (L + 1 >= t->slots || used >= s->bitCount) {
      s->status = 2;
      return -1;
    }
    code = (code << 1) | (int)((s->bits >> used) & 1);
    ++used;
    ++L;
  }
  s->bits >>= used;
  s->bitCount -= used;
  return t->sorted[t->offset[L] + code - t->first[L]];
}

// Decodes one symbol; -1 (with status 2) for a code that matches nothing or
// input that ends inside a code.
__attribute__((always_inline)) inline int Inflate_DecodeSymbol(Inflate_Stream* s, const Inflate_CodeTable* t) {
  if (s->bitCount < kFastBits) Inflate_Refill(s);
  if (s->bitCount >= kFastBits) {
    const unsigned e = t->fast[s->bits & (kFastSize - 1)];
    if (e != 0) {
      const unsigned L = e >> 9;
      s->bits >>= L;
      s->bitCount -= L;
      return (int)(e & 511);
    }
  }
  return Inflate_DecodeSymbolSlow(s, t);
}

}  // namespace

// Decodes the symbols of one Huffman block until its end-of-block symbol.
void Inflate_Stream_DecompressHuffman(Inflate_Stream* s) {
  uint8_t* const out = s->out;
  uint32_t count = s->outCount;
  const uint32_t capacity = s->capacity;
  for (;;) {
    if (s->bitCount < 48) Inflate_Refill(s);
    const int sym = Inflate_DecodeSymbol(s, &s->literals);
    if (sym < 0) break;
    if (sym < 256) {
      if (count >= capacity) {
        s->status = 2;
        break;
      }
      out[count++] = (uint8_t)sym;
      continue;
    }
    if (sym == 256) break;
    if (sym > 285) {  // 286 and 287 take part in the code but have no meaning
      s->status = 2;
      break;
    }
    const int li = sym - 257;
    int32_t extra = Inflate_GetBits(s, kLengthExtra[li]);
    if (extra < 0) break;
    const uint32_t length = kLengthBase[li] + (uint32_t)extra;
    const int d = Inflate_DecodeSymbol(s, &s->distances);
    if (d < 0) break;
    if (d > 29) {  // 30 and 31 likewise
      s->status = 2;
      break;
    }
    extra = Inflate_GetBits(s, kDistanceExtra[d]);
    if (extra < 0) break;
    const uint32_t distance = kDistanceBase[d] + (uint32_t)extra;
    if (distance > count || length > capacity - count) {
      s->status = 2;
      break;
    }
    uint8_t* dst = out + count;
    const uint8_t* src = dst - distance;
    if (distance >= 8 && length + 8 <= capacity - count) {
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
    count += length;
  }
  s->outCount = count;
}

namespace {

void Inflate_Stream_Stored(Inflate_Stream* s) {
  // Drop the bits up to the byte boundary, then hand the whole bytes still
  // pending back to the input: they are the bytes just before it.
  s->bits >>= s->bitCount & 7;
  s->bitCount -= s->bitCount & 7;
  s->in -= s->bitCount >> 3;
  s->bits = 0;
  s->bitCount = 0;
  if (s->end - s->in < 4) {
    s->status = 2;
    return;
  }
  const uint32_t len = (uint32_t)s->in[0] | ((uint32_t)s->in[1] << 8);
  s->in += 4;  // LEN, then NLEN unchecked
  if ((uint32_t)(s->end - s->in) < len || len > s->capacity - s->outCount) {
    s->status = 2;
    return;
  }
  if (len != 0) std::memcpy(s->out + s->outCount, s->in, len);
  s->in += len;
  s->outCount += len;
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

}  // namespace

int32_t Inflate_Decompress(uint8_t* output, uint32_t capacity, const uint8_t* input, uint32_t inputLength) {
  // The tables take about 10 KiB; they live in the call's own state.
  Inflate_Stream state;
  Inflate_Stream* s = &state;
  s->in = input;
  s->end = input + (input ? inputLength : 0);
  s->bits = 0;
  s->bitCount = 0;
  s->out = output;
  s->outCount = 0;
  s->capacity = output ? (capacity > (uint32_t)INT32_MAX ? (uint32_t)INT32_MAX : capacity) : 0;
  s->status = 0;
  int32_t result;
  for (;;) {
    const int32_t final = Inflate_GetBits(s, 1);
    const int32_t type = Inflate_GetBits(s, 2);
    if (s->status == 0) {
      if (type == 0) Inflate_Stream_Stored(s);
      else if (type == 1) Inflate_Stream_Fixed(s);
      else if (type == 2) Inflate_Stream_Dynamic(s);
      else s->status = 1;
    }
    if (s->status != 0) {
      result = -s->status;
      break;
    }
    if (final == 1) {
      result = (int32_t)s->outCount;
      break;
    }
  }
  return result;
}
