// Baseline JPEG decoder. The whole file sits in memory; the state is one
// process-wide context. The entropy-coded data pass through a 64-bit bit
// buffer that is topped up several bytes at a time (byte by byte only near
// an FF byte, where stuffing and markers are handled), held in registers
// while the data units are decoded. One lookup of the next 10 bits resolves
// a Huffman code of up to 10 bits and, where they fit in the same bits, the
// additional bits of its value as well; longer codes resolve against the
// canonical code ranges of their length. The entropy-coded data are decoded
// here, a piece of MCU rows at a time, into dequantised coefficients; the
// workers then transform the piece's data units (those without AC
// coefficients skip the inverse DCT) into the planes, a band of MCU rows
// each, while the next piece is decoded. One worker transforms every few MCUs
// as soon as they are decoded. Colour frames without subsampling are
// converted by the same workers straight into the RGB buffer (their planes
// hold one piece); subsampled chroma is decoded into whole planes and brought
// to full size by a four-tap interpolation: chroma at half size both ways a
// few rows at a time by the workers that convert those rows (with one worker,
// during the scan: after each MCU row, the rows it completes), other forms
// plane by plane before the conversion.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "formats/format_memory.h"
#include "formats/image_limits.h"
#include "formats/jpeg.h"
#include "formats/jpeg_pixels.h"
#include "host/file_callbacks.h"
#include "image/core/plane_cache.h"
#include "image/core/workers.h"

namespace {

constexpr int kFastBits = 10;
// A lookup entry: bits 0-4 the bits it consumes, bit 5 (kFullValue) set when
// those include the additional bits and bits 16-31 hold the signed value,
// bits 8-15 the symbol. 0 where the bits start a longer code or no code.
constexpr uint32_t kFullValue = 32;

// One Huffman table: the lookup of the codes of up to kFastBits bits, indexed
// by the next kFastBits bits, and per code length L the first code (as an
// L-bit value), the number of codes and the index of the first one's symbol
// in `symbols`. Codes are canonical: those of one length are consecutive
// values, assigned in the order the table lists them. Tables 0 and 1 serve
// DC differences, 2 and 3 AC coefficients: an AC symbol with no additional
// bits (end of block, a run of 16 zeros, or none that is valid) never gets a
// value in the lookup.
struct nj_huffman {
  uint32_t fast[1 << kFastBits];
  uint32_t first[17];
  uint16_t count[17];
  uint16_t offset[17];
  uint8_t symbols[16 * 255];
};

struct nj_component {
  int32_t cid;
  int32_t ssx, ssy;
  int32_t width, height;
  int32_t stride;
  int32_t qtsel;
  int32_t actabsel, dctabsel;
  int32_t dcpred;
  uint8_t* pixels;
};

struct nj_context {
  int32_t error;
  const uint8_t* pos;
  int32_t size;
  int32_t length;
  int32_t width, height;
  int32_t mbwidth, mbheight;
  int32_t mbsizex, mbsizey;
  int32_t ncomp;
  nj_component comp[3];
  uint8_t qtab[4][64];
  nj_huffman huff[4];
  // Entropy-coded data: pending bits with the next one in bit 63, their
  // number, and how many of them at the end are fill after the data ended.
  // The fill is an error when it stands for a marker that cannot end the
  // data (and the decoder gets to use it).
  uint64_t buf;
  int32_t bufbits;
  int32_t fillbits;
  int32_t fillIsError;
  // Two pieces of MCU rows, one being decoded while the other is
  // transformed: 64 dequantised coefficients per data unit in decode order
  // (all 0 outside a piece's use) and whether the unit has AC coefficients;
  // data units per MCU row, MCU rows per piece.
  int32_t* coef[2];
  uint8_t* hasAC[2];
  int32_t unitsPerRow;
  int32_t pieceRows;
  // Restart interval, MCUs left before the next marker, its expected number.
  int32_t rstinterval;
  int32_t rstcount;
  int32_t nextrst;
  uint8_t* rgb;
  int32_t frameSeen;  // a second frame header is refused
  int32_t rowPlanes;  // colour planes hold one piece of MCU rows, converted as soon as it is transformed
  int32_t storedRGB;  // an Adobe marker says the three components are R, G, B (transform 0)
};

nj_context nj;
uint8_t counts[16];

const uint8_t njZZ[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Appends one byte of data (the buffer has room for it).
inline void njPush(uint32_t byte) {
  nj.buf |= (uint64_t)byte << (56 - nj.bufbits);
  nj.bufbits += 8;
}

// Takes one byte of the entropy-coded data into the buffer (room for 16
// bits). A stuffed 00 after FF, and a second FF, are dropped; the restart
// markers D0..D7 stay in the data as FF Dn, where the restart check reads
// them; EOI, like the end of the data, is followed by FF fill. Any other
// marker, or an FF as the last byte, ends the data too, but its fill bits
// are an error as soon as they are consumed.
void njPullByte() {
  if (nj.fillbits || nj.size <= 0) {
    njPush(0xFF);
    nj.fillbits += 8;
    return;
  }
  const uint8_t b = *nj.pos++;
  nj.size--;
  if (b != 0xFF) {
    njPush(b);
    return;
  }
  const uint8_t marker = nj.size > 0 ? *nj.pos : 0x01;
  if (marker == 0x00 || marker == 0xFF || marker == 0xD9 || (marker & 0xF8) == 0xD0) {
    nj.pos++;
    nj.size--;
    njPush(0xFF);
    if (marker == 0xD9) nj.size = 0;
    else if (marker != 0x00 && marker != 0xFF) njPush(marker);
    return;
  }
  njPush(0xFF);
  nj.fillbits += 8;
  nj.fillIsError = 1;
}

inline bool njHasFF(uint64_t v) {
  const uint64_t x = ~v;
  return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Tops the buffer up to more than 48 bits: whole words where the next bytes
// hold no FF, byte by byte where they do.
__attribute__((noinline)) void njRefill() {
  while (nj.bufbits <= 48) {
    if (nj.size >= 8 && !nj.fillbits) {
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v = v << 8 | nj.pos[i];
      const int32_t k = (64 - nj.bufbits) >> 3;  // whole bytes that fit: 2 .. 8
      const uint64_t t = k == 8 ? v : v >> (64 - 8 * k);
      if (!njHasFF(t)) {
        nj.buf |= t << (64 - nj.bufbits - 8 * k);
        nj.bufbits += 8 * k;
        nj.pos += k;
        nj.size -= k;
        continue;
      }
    }
    njPullByte();
  }
}

inline void njSkipBits(int32_t bits) {
  nj.buf <<= bits;
  nj.bufbits -= bits;
}

// The next `bits` bits (1..16) of the entropy-coded data, not consumed.
inline int32_t njShowBits(int32_t bits) {
  if (nj.bufbits < 32) njRefill();
  return (int32_t)(nj.buf >> (64 - bits));
}

inline int32_t njGetBits(int32_t bits) {
  const int32_t res = njShowBits(bits);
  njSkipBits(bits);
  return res;
}

// Drops the bits up to the next byte boundary.
inline void njByteAlign() { njSkipBits(nj.bufbits & 7); }

// EXTEND: the m additional bits v as a signed value; values below half the
// range are negative.
inline int32_t njExtend(uint32_t v, int32_t m) { return v < (1u << (m - 1)) ? (int32_t)v + 1 - (1 << m) : (int32_t)v; }

// The bit reader while data units are decoded: a copy of the context's
// position and bits in locals (stores into the coefficients cannot touch
// them), handed back before anything else reads the context.
struct njReader {
  const uint8_t* pos;
  int32_t size;
  int32_t bits;
  uint64_t buf;
  bool words;  // no fill yet: whole words may be taken
};

inline njReader njTake() { return njReader{nj.pos, nj.size, nj.bufbits, nj.buf, nj.fillbits == 0}; }

inline void njGive(const njReader& r) {
  nj.pos = r.pos;
  nj.size = r.size;
  nj.bufbits = r.bits;
  nj.buf = r.buf;
}

// Tops the reader up to more than 48 bits (it holds fewer than 32): a whole
// word where the next bytes hold no FF, else as njRefill does.
__attribute__((always_inline)) inline void njTopUp(njReader& r) {
  if (r.words && r.size >= 8) {
    uint64_t v;
    std::memcpy(&v, r.pos, 8);
    v = __builtin_bswap64(v);
    const int32_t k = (64 - r.bits) >> 3;  // whole bytes that fit: 4 .. 8
    const uint64_t t = k == 8 ? v : v >> (64 - 8 * k);
    if (!njHasFF(t)) {
      r.buf |= t << (64 - r.bits - 8 * k);
      r.bits += 8 * k;
      r.pos += k;
      r.size -= k;
      return;
    }
  }
  njGive(r);
  njRefill();
  r = njTake();
}

inline void njDrop(njReader& r, int32_t bits) {
  r.buf <<= bits;
  r.bits -= bits;
}

// A code longer than the lookup's bits (or none) at the top of `buf`:
// (length << 8) | symbol, its length being the one whose range of codes
// holds the bits; -1 for bits that start no code.
__attribute__((noinline)) int32_t njSlowCode(const nj_huffman* h, uint64_t buf) {
  const uint32_t peek = (uint32_t)(buf >> 48);
  for (int32_t L = kFastBits + 1; L <= 16; ++L) {
    const uint32_t code = peek >> (16 - L);
    if (code - h->first[L] < h->count[L]) return L << 8 | h->symbols[h->offset[L] + code - h->first[L]];
  }
  return -1;
}

// The symbol of lookup entry `e` (not a full value) or of a longer code, its
// code consumed; its additional bits are read by the caller. -1, with the
// error set, for bits that start no code. The reader holds at least 32 bits,
// enough for a code (up to 16 bits) and its additional bits (up to 15).
__attribute__((always_inline)) inline int32_t njSymbol(njReader& r, const nj_huffman* h, uint32_t e) {
  if (e) {
    njDrop(r, (int32_t)(e & 31));
    return (int32_t)(e >> 8 & 0xFF);
  }
  const int32_t code = njSlowCode(h, r.buf);
  if (code < 0) {
    nj.error = NJ_SYNTAX_ERROR;
    return -1;
  }
  njDrop(r, code >> 8);
  return code & 0xFF;
}

// The signed value of the m (0..15) additional bits that follow a symbol.
__attribute__((always_inline)) inline int32_t njValue(njReader& r, int32_t m) {
  if (!m) return 0;
  const uint32_t v = (uint32_t)(r.buf >> (64 - m));
  njDrop(r, m);
  return njExtend(v, m);
}

void njSkip(int32_t count) {
  if (count > nj.size) {
    nj.pos += nj.size;
    nj.size = 0;
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  nj.pos += count;
  nj.size -= count;
  nj.length -= count;
}

inline uint16_t njDecode16(const uint8_t* pos) { return (uint16_t)((pos[0] << 8) | pos[1]); }

void njDecodeLength() {
  if (nj.size < 2) {
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  nj.length = njDecode16(nj.pos);
  if (nj.length > nj.size) {
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  njSkip(2);
}

void njSkipMarker() {
  njDecodeLength();
  if (!nj.error) njSkip(nj.length);
}

void njDecodeSOF() {
  int32_t ssxmax = 0, ssymax = 0;
  njDecodeLength();
  if (nj.error) return;
  if (nj.frameSeen) {
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  nj.frameSeen = 1;
  if (nj.length < 9) {
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  if (nj.pos[0] != 8) {
    nj.error = NJ_UNSUPPORTED;
    return;
  }
  nj.height = njDecode16(nj.pos + 1);
  nj.width = njDecode16(nj.pos + 3);
  nj.ncomp = nj.pos[5];
  njSkip(6);
  if (nj.ncomp != 1 && nj.ncomp != 3) {
    nj.error = NJ_UNSUPPORTED;
    return;
  }
  if (nj.length < nj.ncomp * 3) {
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  // A height of 0 would be given later by a DNL marker, which is not
  // supported; a width of 0 is invalid.
  if (nj.width == 0) {
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  if (nj.height == 0) {
    nj.error = NJ_UNSUPPORTED;
    return;
  }
  nj_component* c = nj.comp;
  for (int32_t i = 0; i < nj.ncomp; ++i, ++c) {
    c->cid = nj.pos[0];
    if (!(c->ssx = nj.pos[1] >> 4)) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    if (c->ssx & (c->ssx - 1)) {
      nj.error = NJ_UNSUPPORTED;
      return;
    }
    if (!(c->ssy = nj.pos[1] & 15)) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    if (c->ssy & (c->ssy - 1)) {
      nj.error = NJ_UNSUPPORTED;
      return;
    }
    if ((c->qtsel = nj.pos[2]) & 0xFC) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    njSkip(3);
    if (c->ssx > ssxmax) ssxmax = c->ssx;
    if (c->ssy > ssymax) ssymax = c->ssy;
  }
  if (nj.ncomp == 1) {
    c = nj.comp;
    c->ssx = c->ssy = ssxmax = ssymax = 1;
  }
  // Beyond the readers' size limit the frame is refused before allocating.
  if (!Velmora_Format_ImageSizeOK(nj.width, nj.height)) {
    nj.error = NJ_TOO_LARGE;
    return;
  }
  nj.mbsizex = ssxmax << 3;
  nj.mbsizey = ssymax << 3;
  nj.mbwidth = (nj.width + nj.mbsizex - 1) / nj.mbsizex;
  nj.mbheight = (nj.height + nj.mbsizey - 1) / nj.mbsizey;
  // Colour without subsampling needs no plane beyond the piece at hand.
  nj.rowPlanes = nj.ncomp == 3;
  for (int32_t i = 0; i < nj.ncomp; ++i)
    if (nj.comp[i].ssx != ssxmax || nj.comp[i].ssy != ssymax) nj.rowPlanes = 0;
  // A piece: two MCU rows per worker, or a sixteenth of the frame where that
  // is more (each piece is a start and wait of the workers); at most about
  // 16 MiB of coefficients. One worker transforms as it decodes, with no
  // start or wait; its pieces stay within about 512 KiB (one MCU row of a
  // wide frame), which bounds its planes of one piece.
  int64_t units = 0;
  for (int32_t i = 0; i < nj.ncomp; ++i) units += (int64_t)nj.comp[i].ssx * nj.comp[i].ssy;
  units *= nj.mbwidth;
  const int64_t rowBytes = units * 64 * (int64_t)sizeof(int32_t);
  int64_t budget = ((int64_t)16 << 20) / rowBytes;
  int64_t pieceRows = 2 * (int64_t)Velmora_VIB_Workers_Count();
  if (Velmora_VIB_Workers_Count() <= 1) budget = ((int64_t)512 << 10) / rowBytes;
  else if (pieceRows < (nj.mbheight + 15) / 16) pieceRows = (nj.mbheight + 15) / 16;
  if (pieceRows > budget) pieceRows = budget;
  if (pieceRows > nj.mbheight) pieceRows = nj.mbheight;
  if (pieceRows < 1) pieceRows = 1;
  nj.unitsPerRow = (int32_t)units;
  nj.pieceRows = (int32_t)pieceRows;
  const uint64_t coefficients = (uint64_t)units * (uint64_t)pieceRows;
  // The large buffers (planes, the RGB buffer, the coefficients) come from the
  // freed-plane store where a block fits and go back to it: a fresh block's
  // pages are faulted in and cleared by the system on first touch, which for
  // the RGB buffer costs about as much as the colour conversion writing it.
  // The coefficients as the other large buffers, cleared here: as fresh zero
  // pages each page would fault on its first write while decoding.
  for (int32_t k = 0; k < 2; ++k) {
    if (coefficients * 64 * sizeof(int32_t) > SIZE_MAX ||
        !(nj.coef[k] = (int32_t*)Velmora_PlaneCache_Allocate((size_t)coefficients * 64 * sizeof(int32_t))) ||
        !(nj.hasAC[k] = (uint8_t*)std::malloc((size_t)coefficients))) {
      nj.error = NJ_OUT_OF_MEMORY;
      return;
    }
    std::memset(nj.coef[k], 0, (size_t)coefficients * 64 * sizeof(int32_t));
  }
  for (int32_t i = 0; i < nj.ncomp; ++i) {
    c = &nj.comp[i];
    c->width = (nj.width * c->ssx + ssxmax - 1) / ssxmax;
    c->height = (nj.height * c->ssy + ssymax - 1) / ssymax;
    c->stride = nj.mbwidth * c->ssx << 3;
    if (((c->width < 3) && (c->ssx != ssxmax)) || ((c->height < 3) && (c->ssy != ssymax))) {
      nj.error = NJ_UNSUPPORTED;
      return;
    }
    // Sizes in 64 bits: a 65535 x 65535 frame does not fit 32.
    const uint64_t rows = (uint64_t)(nj.rowPlanes ? nj.pieceRows : nj.mbheight) * (uint64_t)(c->ssy << 3);
    const uint64_t bytes = (uint64_t)c->stride * rows;
    if (bytes > SIZE_MAX || !(c->pixels = (uint8_t*)Velmora_PlaneCache_Allocate((size_t)bytes))) {
      nj.error = NJ_OUT_OF_MEMORY;
      return;
    }
  }
  if (nj.ncomp == 3) {
    const uint64_t bytes = (uint64_t)nj.width * (uint64_t)nj.height * 3;
    if (bytes > SIZE_MAX || !(nj.rgb = (uint8_t*)Velmora_PlaneCache_Allocate((size_t)bytes))) {
      nj.error = NJ_OUT_OF_MEMORY;
      return;
    }
  }
  njSkip(nj.length);
}

void njDecodeDHT() {
  njDecodeLength();
  if (nj.error) return;
  while (nj.length >= 17) {
    int32_t i = nj.pos[0];
    if (i & 0xEC) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    if (i & 0x02) {
      nj.error = NJ_UNSUPPORTED;
      return;
    }
    i = (i | (i >> 3)) & 3;  // combined DC/AC + table id value
    for (int32_t codelen = 1; codelen <= 16; ++codelen) counts[codelen - 1] = nj.pos[codelen];
    njSkip(17);
    nj_huffman* h = &nj.huff[i];
    std::memset(h, 0, sizeof *h);
    // Codes as positions in the space of 16-bit patterns: each code of length
    // L covers 65536 >> L of them; they must not run out.
    int32_t remain = 65536, spread = 65536, n = 0;
    for (int32_t codelen = 1; codelen <= 16; ++codelen) {
      spread >>= 1;
      const int32_t currcnt = counts[codelen - 1];
      if (!currcnt) continue;
      if (nj.length < currcnt) {
        nj.error = NJ_SYNTAX_ERROR;
        return;
      }
      const uint32_t first = (uint32_t)(65536 - remain) >> (16 - codelen);
      remain -= currcnt * spread;
      if (remain < 0) {
        nj.error = NJ_SYNTAX_ERROR;
        return;
      }
      h->first[codelen] = first;
      h->count[codelen] = (uint16_t)currcnt;
      h->offset[codelen] = (uint16_t)n;
      for (int32_t k = 0; k < currcnt; ++k) {
        const uint8_t symbol = nj.pos[k];
        h->symbols[n++] = symbol;
        if (codelen <= kFastBits) {
          const int32_t rest = kFastBits - codelen;
          const uint32_t lo = (first + (uint32_t)k) << rest;
          const uint32_t hi = lo + (1u << rest);
          const int32_t m = symbol & 15;
          const bool full = m <= rest && (m || i < 2);
          for (uint32_t j = lo; j < hi; ++j) {
            uint32_t e = (uint32_t)(codelen | symbol << 8);
            if (full) {
              const int32_t value = m ? njExtend((j >> (rest - m)) & ((1u << m) - 1), m) : 0;
              e = (uint32_t)(codelen + m) | kFullValue | (uint32_t)symbol << 8 | (uint32_t)value << 16;
            }
            h->fast[j] = e;
          }
        }
      }
      njSkip(currcnt);
    }
  }
  if (nj.length) nj.error = NJ_SYNTAX_ERROR;
}

void njDecodeDQT() {
  njDecodeLength();
  if (nj.error) return;
  while (nj.length >= 65) {
    const int32_t i = nj.pos[0];
    if (i & 0xFC) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    std::memcpy(nj.qtab[i], nj.pos + 1, 64);
    njSkip(65);
  }
  if (nj.length) nj.error = NJ_SYNTAX_ERROR;
}

void njDecodeDRI() {
  njDecodeLength();
  if (nj.error) return;
  if (nj.length < 2) {
    nj.error = NJ_SYNTAX_ERROR;
    return;
  }
  nj.rstinterval = njDecode16(nj.pos);
  njSkip(nj.length);
}

// A component's tables and DC predictor while MCU rows are decoded.
struct njUnitCoding {
  const nj_huffman* dc;
  const nj_huffman* ac;
  const uint8_t* qt;
  int32_t units;  // data units per MCU
  int32_t pred;
};

// Decodes one data unit into `block` (all 0 on entry): the dequantised DC at
// 0, the AC coefficients in natural order; `hasAC` says whether any is there.
// Sets the error and stops at bits that start no code or an AC symbol that
// is not allowed or runs past the unit's end.
__attribute__((always_inline)) inline void njDecodeBlock(njReader& r, njUnitCoding* c, int32_t* block, uint8_t* hasAC) {
  *hasAC = 0;
  if (r.bits < 32) njTopUp(r);
  const nj_huffman* dc = c->dc;
  uint32_t e = dc->fast[r.buf >> (64 - kFastBits)];
  int32_t diff;
  if (e & kFullValue) {
    njDrop(r, (int32_t)(e & 31));
    diff = (int32_t)e >> 16;
  } else {
    const int32_t symbol = njSymbol(r, dc, e);
    if (symbol < 0) return;
    diff = njValue(r, symbol & 15);
  }
  // The predictor wraps instead of overflowing on hostile data.
  c->pred = (int32_t)((uint32_t)c->pred + (uint32_t)diff);
  const uint8_t* qt = c->qt;
  block[0] = (int32_t)((int64_t)c->pred * qt[0]);
  const nj_huffman* ac = c->ac;
  int32_t coef = 0;
  bool any = false;
  do {
    if (r.bits < 32) njTopUp(r);
    e = ac->fast[r.buf >> (64 - kFastBits)];
    int32_t value;
    if (e & kFullValue) {
      njDrop(r, (int32_t)(e & 31));
      coef += (int32_t)(e >> 12 & 15) + 1;
      value = (int32_t)e >> 16;
    } else {
      const int32_t symbol = njSymbol(r, ac, e);
      if (symbol <= 0) {
        if (symbol < 0) break;
        break;  // EOB
      }
      if (!(symbol & 0x0F) && (symbol != 0xF0)) {
        nj.error = NJ_SYNTAX_ERROR;
        break;
      }
      value = njValue(r, symbol & 15);
      coef += (symbol >> 4) + 1;
    }
    if (coef > 63) {
      nj.error = NJ_SYNTAX_ERROR;
      break;
    }
    block[(int)njZZ[coef]] = value * qt[coef];
    any = true;
  } while (coef < 63);
  *hasAC = any;
}

// One row of three full-size planes into interleaved RGB: through the YCbCr
// conversion, or taken as they are when the file stores R, G and B.
void njColourRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, uint8_t* rgb, int32_t width) {
  if (!nj.storedRGB) {
    njYCbCrRow(p0, p1, p2, rgb, width);
    return;
  }
  for (int32_t x = 0; x < width; ++x, rgb += 3) {
    rgb[0] = p0[x];
    rgb[1] = p1[x];
    rgb[2] = p2[x];
  }
}

// An APP14 segment: "Adobe", version, two flag words and the transform byte
// (0: the components are R, G, B; 1: YCbCr; 2: YCCK). Without one, three
// components are YCbCr.
void njDecodeAdobe() {
  njDecodeLength();
  if (nj.error) return;
  if (nj.length >= 12 && std::memcmp(nj.pos, "Adobe", 5) == 0) nj.storedRGB = nj.pos[11] == 0;
  njSkip(nj.length);
}

// The inverse transforms of the data units of MCUs [mbx, endx) of MCU row
// `mby`, row r of its piece (their coefficients from `block`, `hasAC`), into
// the planes. Their coefficients are left 0.
void njTransformUnits(int32_t mby, int32_t r, int32_t mbx, int32_t endx, int32_t* block, const uint8_t* hasAC) {
  // Units with AC coefficients are transformed by twos: one waits for the next.
  int32_t* waiting = nullptr;
  uint8_t* waitingOut = nullptr;
  int32_t waitingStride = 0;
  for (; mbx < endx; ++mbx) {
    for (int32_t i = 0; i < nj.ncomp; ++i) {
      const nj_component* c = &nj.comp[i];
      const int32_t top = (nj.rowPlanes ? r : mby) * c->ssy;
      for (int32_t sby = 0; sby < c->ssy; ++sby) {
        for (int32_t sbx = 0; sbx < c->ssx; ++sbx, block += 64, ++hasAC) {
          uint8_t* out = &c->pixels[((size_t)(top + sby) * (size_t)c->stride + (size_t)(mbx * c->ssx + sbx)) << 3];
          if (!*hasAC) {
            njIDCTFlat(block[0], out, c->stride);
            block[0] = 0;
          } else if (waiting) {
            njIDCTBlockPair(waiting, waitingOut, waitingStride, block, out, c->stride);
            waiting = nullptr;
          } else {
            waiting = block;
            waitingOut = out;
            waitingStride = c->stride;
          }
        }
      }
    }
  }
  if (waiting) njIDCTBlock(waiting, waitingOut, waitingStride);
}

// With one-piece planes: the pixel rows of MCU row `mby`, row r of its piece,
// converted into the RGB buffer.
void njConvertPieceRow(int32_t mby, int32_t r) {
  const int32_t y0 = mby * nj.mbsizey;
  const int32_t rows = nj.height - y0 < nj.mbsizey ? nj.height - y0 : nj.mbsizey;
  for (int32_t k = 0; k < rows; ++k) {
    const size_t at = (size_t)(r * nj.mbsizey + k);
    njColourRow(nj.comp[0].pixels + at * (size_t)nj.comp[0].stride, nj.comp[1].pixels + at * (size_t)nj.comp[1].stride,
                nj.comp[2].pixels + at * (size_t)nj.comp[2].stride, nj.rgb + (size_t)(y0 + k) * (size_t)nj.width * 3,
                nj.width);
  }
}

// The inverse transforms of MCU rows [firstRow, endRow) of the piece that
// starts at MCU row `first` (its coefficients at `coef`, `hasAC`), into the
// planes; with one-piece planes the rows are converted into the RGB buffer as
// well. Every coefficient is left 0.
struct njTransformJob {
  int32_t first;
  int32_t firstRow;
  int32_t endRow;
  int32_t* coef;
  const uint8_t* hasAC;
};

void njTransformRows(void* record) {
  const njTransformJob* job = static_cast<const njTransformJob*>(record);
  for (int32_t r = job->firstRow; r < job->endRow; ++r) {
    njTransformUnits(job->first + r, r, 0, nj.mbwidth, job->coef + (size_t)r * (size_t)nj.unitsPerRow * 64,
                     job->hasAC + (size_t)r * (size_t)nj.unitsPerRow);
    if (nj.rowPlanes) njConvertPieceRow(job->first + r, r);
  }
}

void njFollowStep(int32_t mcuRows);  // nothing unless started

// MCUs decoded before their data units are transformed, with one worker.
constexpr int32_t kTransformRun = 8;

// Decodes MCU rows [mby, mby + rows) of the scan into a piece's buffers;
// stops at the first error (set in the context). With `transform` (one
// worker) every few MCUs are transformed as soon as they are decoded, while
// their coefficients are in the nearest cache, and each MCU row is converted
// as soon as it is complete (with one-piece planes, or with half-size chroma
// as far as the doubling has its rows).
void njDecodeRows(int32_t* block, uint8_t* hasAC, int32_t mby, int32_t rows, bool transform) {
  const int32_t first = mby;
  njReader r = njTake();
  njUnitCoding coding[3];
  const int32_t ncomp = nj.ncomp;
  for (int32_t i = 0; i < ncomp; ++i) {
    const nj_component* c = &nj.comp[i];
    coding[i] =
        njUnitCoding{&nj.huff[c->dctabsel], &nj.huff[c->actabsel], nj.qtab[c->qtsel], c->ssx * c->ssy, c->dcpred};
  }
  // Hands the reader and the predictors back to the context.
  auto give = [&] {
    njGive(r);
    for (int32_t i = 0; i < ncomp; ++i) nj.comp[i].dcpred = coding[i].pred;
  };
  for (const int32_t end = mby + rows; mby < end; ++mby) {
    int32_t* runBlock = block;
    const uint8_t* runHasAC = hasAC;
    int32_t runStart = 0;
    for (int32_t mbx = 0; mbx < nj.mbwidth; ++mbx) {
      for (int32_t i = 0; i < ncomp; ++i) {
        njUnitCoding* c = &coding[i];
        for (int32_t k = c->units; k > 0; --k, block += 64, ++hasAC) {
          njDecodeBlock(r, c, block, hasAC);
          if (nj.fillIsError && r.bits < nj.fillbits) nj.error = NJ_SYNTAX_ERROR;
          if (nj.error) {
            give();
            return;
          }
        }
      }
      if (transform && (mbx + 1 - runStart == kTransformRun || mbx + 1 == nj.mbwidth)) {
        njTransformUnits(mby, mby - first, runStart, mbx + 1, runBlock, runHasAC);
        runStart = mbx + 1;
        runBlock = block;
        runHasAC = hasAC;
      }
      // A restart marker follows every full interval but the scan's last.
      if (!nj.rstinterval || --nj.rstcount || (mby == nj.mbheight - 1 && mbx == nj.mbwidth - 1)) continue;
      njGive(r);
      njByteAlign();
      const int32_t marker = njGetBits(16);
      r = njTake();
      if (((marker & 0xFFF8) != 0xFFD0) || ((marker & 7) != nj.nextrst)) {
        nj.error = NJ_SYNTAX_ERROR;
        give();
        return;
      }
      nj.nextrst = (nj.nextrst + 1) & 7;
      nj.rstcount = nj.rstinterval;
      for (int32_t k = 0; k < ncomp; ++k) coding[k].pred = 0;
    }
    if (transform) {
      if (nj.rowPlanes) njConvertPieceRow(mby, mby - first);
      njFollowStep(mby + 1);
    }
  }
  give();
}

// One step of the scan: the transform of a decoded piece and the decoding of
// the next piece (rows 0: none) side by side, the decoder on record 0, the
// transform in bands on the other workers.
struct njStepJob {
  njTransformJob transform;
  int32_t decodeFirst;
  int32_t decodeRows;
  int32_t* decodeCoef;
  uint8_t* decodeHasAC;
};

void njStep(void* record) {
  njStepJob* job = static_cast<njStepJob*>(record);
  if (job->decodeRows) njDecodeRows(job->decodeCoef, job->decodeHasAC, job->decodeFirst, job->decodeRows, false);
  if (job->transform.endRow > job->transform.firstRow) njTransformRows(&job->transform);
}

void njRunStep(const njTransformJob& transform, int32_t rows, const njStepJob& decode) {
  const int32_t workers = Velmora_VIB_Workers_Count();
  if (workers <= 1) {  // the decoder transforms as it goes
    if (decode.decodeRows)
      njDecodeRows(decode.decodeCoef, decode.decodeHasAC, decode.decodeFirst, decode.decodeRows, true);
    return;
  }
  njStepJob* jobs = Velmora_VIB_Workers_NewRecords<njStepJob>(workers);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  // One worker decodes the next piece while the others transform; with
  // nothing to decode, every worker transforms a band.
  const int32_t decoder = decode.decodeRows ? 1 : 0;
  for (int32_t k = 0; k < workers; ++k) {
    jobs[k].transform = transform;
    if (k < decoder) {
      jobs[k].transform.endRow = 0;
      jobs[k].decodeFirst = decode.decodeFirst;
      jobs[k].decodeRows = decode.decodeRows;
      jobs[k].decodeCoef = decode.decodeCoef;
      jobs[k].decodeHasAC = decode.decodeHasAC;
    } else {
      Velmora_VIB_Workers_Band(rows, workers - decoder, k - decoder, &jobs[k].transform.firstRow,
                               &jobs[k].transform.endRow);
    }
  }
  Velmora_VIB_Workers_Run(njStep, jobs, sizeof(njStepJob), workers);
}

bool njHalfChromaFrame();
void njFollowStart();

// Returns 1 when the scan decoded to its last MCU.
int32_t njDecodeScan() {
  njDecodeLength();
  if (nj.error) return 0;
  if (!nj.frameSeen) {
    nj.error = NJ_SYNTAX_ERROR;
    return 0;
  }
  if (nj.length < (4 + 2 * nj.ncomp)) {
    nj.error = NJ_SYNTAX_ERROR;
    return 0;
  }
  if (nj.pos[0] != nj.ncomp) {
    nj.error = NJ_UNSUPPORTED;
    return 0;
  }
  njSkip(1);
  nj_component* c = nj.comp;
  for (int32_t i = 0; i < nj.ncomp; ++i, ++c) {
    if (nj.pos[0] != c->cid) {
      nj.error = NJ_SYNTAX_ERROR;
      return 0;
    }
    if (nj.pos[1] & 0xEE) {
      nj.error = NJ_SYNTAX_ERROR;
      return 0;
    }
    c->dctabsel = nj.pos[1] >> 4;
    c->actabsel = (nj.pos[1] & 1) | 2;
    njSkip(2);
  }
  if (nj.pos[0] || (nj.pos[1] != 63) || nj.pos[2]) {
    nj.error = NJ_UNSUPPORTED;
    return 0;
  }
  njSkip(nj.length);
  if (nj.error) return 0;
  nj.rstcount = nj.rstinterval;
  nj.nextrst = 0;
  // Pieces of MCU rows: each is transformed while the next is decoded (with
  // one worker, as it is decoded).
  int32_t first = 0, rows = nj.pieceRows < nj.mbheight ? nj.pieceRows : nj.mbheight, cur = 0;
  const bool one = Velmora_VIB_Workers_Count() <= 1;
  if (one && njHalfChromaFrame()) njFollowStart();
  njDecodeRows(nj.coef[0], nj.hasAC[0], 0, rows, one);
  while (!nj.error) {
    const int32_t next = first + rows;
    const int32_t left = nj.mbheight - next;
    njStepJob decode{};
    decode.decodeFirst = next;
    decode.decodeRows = left < nj.pieceRows ? left : nj.pieceRows;
    decode.decodeCoef = nj.coef[cur ^ 1];
    decode.decodeHasAC = nj.hasAC[cur ^ 1];
    njRunStep(njTransformJob{first, 0, rows, nj.coef[cur], nj.hasAC[cur]}, rows, decode);
    if (!decode.decodeRows) return nj.error ? 0 : 1;
    first = next;
    rows = decode.decodeRows;
    cur ^= 1;
  }
  return 0;
}

// Rows [firstRow, endRow) of the full-size planes into the RGB buffer.
void njColourRows(void* record) {
  const njTransformJob* job = static_cast<const njTransformJob*>(record);
  for (int32_t y = job->firstRow; y < job->endRow; ++y) {
    njColourRow(nj.comp[0].pixels + (size_t)y * (size_t)nj.comp[0].stride,
                nj.comp[1].pixels + (size_t)y * (size_t)nj.comp[1].stride,
                nj.comp[2].pixels + (size_t)y * (size_t)nj.comp[2].stride, nj.rgb + (size_t)y * (size_t)nj.width * 3,
                nj.width);
  }
}

// Replaces a component's plane by its doubled form; false when out of memory.
bool njDouble(nj_component* c, bool horizontal) {
  uint8_t* out = (horizontal ? njUpsampleH : njUpsampleV)(c->pixels, c->width, c->height, c->stride);
  if (!out) {
    nj.error = NJ_OUT_OF_MEMORY;
    return false;
  }
  Velmora_PlaneCache_Release(c->pixels);
  c->pixels = out;
  if (horizontal) c->width <<= 1;
  else c->height <<= 1;
  c->stride = c->width;
  return true;
}

// Chroma at half size both ways, brought to full size a few rows at a time
// by each worker for its band of rows [firstRow, endRow) and converted with
// them: the rows each component's horizontal doubling gives (four at a
// time, in a ring indexed by the input row), the vertical doubling's output
// row from them, then the colour conversion.
struct njHalfChroma {
  const nj_component* c;
  uint8_t* ring;   // four rows of 2 width bytes
  int32_t tag[4];  // the input row in each slot, -1 for none
  uint8_t* scratch;
};

const uint8_t* njHalfChromaRow(void* context, int32_t y) {
  njHalfChroma* h = static_cast<njHalfChroma*>(context);
  const int32_t width = h->c->width;
  uint8_t* slot = h->ring + (size_t)(y & 3) * (size_t)width * 2;
  if (h->tag[y & 3] != y) {
    njUpsampleHRow(h->c->pixels + (size_t)y * (size_t)h->c->stride, slot, width, h->scratch);
    h->tag[y & 3] = y;
  }
  return slot;
}

// The rows of both chroma components and the doubled rows of one output
// row, for converting rows in order; `room` holds them all (null when it
// could not be had).
struct njHalfChromaRows {
  uint8_t* room;
  njHalfChroma h[2];
  uint8_t* rows[2];
};

njHalfChromaRows njHalfChromaBegin() {
  const int32_t width = nj.comp[1].width;  // both chroma components are this wide
  const size_t ringBytes = (size_t)width * 8, rowBytes = (size_t)nj.width;
  njHalfChromaRows s{};
  s.room = (uint8_t*)std::malloc(2 * (ringBytes + 2 * (size_t)width + rowBytes));
  if (!s.room) return s;
  for (int32_t k = 0; k < 2; ++k) {
    uint8_t* at = s.room + (size_t)k * (ringBytes + 2 * (size_t)width + rowBytes);
    s.h[k] = njHalfChroma{&nj.comp[1 + k], at, {-1, -1, -1, -1}, at + ringBytes};
    s.rows[k] = at + ringBytes + 2 * (size_t)width;
  }
  return s;
}

// Output rows [firstRow, endRow) doubled and converted into the RGB buffer.
void njHalfChromaConvert(njHalfChromaRows* s, int32_t firstRow, int32_t endRow) {
  const nj_component* luma = &nj.comp[0];
  for (int32_t y = firstRow; y < endRow; ++y) {
    for (int32_t k = 0; k < 2; ++k)
      njUpsampleVRow(y, s->h[k].c->height, njHalfChromaRow, &s->h[k], s->rows[k], nj.width);
    njColourRow(luma->pixels + (size_t)y * (size_t)luma->stride, s->rows[0], s->rows[1],
                nj.rgb + (size_t)y * (size_t)nj.width * 3, nj.width);
  }
}

struct njHalfChromaJob {
  int32_t firstRow;
  int32_t endRow;
  int32_t outOfMemory;
};

void njColourRowsHalfChroma(void* record) {
  njHalfChromaJob* job = static_cast<njHalfChromaJob*>(record);
  if (job->firstRow >= job->endRow) return;
  njHalfChromaRows s = njHalfChromaBegin();
  if (!s.room) {
    job->outOfMemory = 1;
    return;
  }
  njHalfChromaConvert(&s, job->firstRow, job->endRow);
  std::free(s.room);
}

// With one worker, half-size chroma frames are converted during the scan:
// after each piece, the output rows whose luma and chroma rows are all
// there, while they are still in the cache.
struct njFollow {
  bool on;
  njHalfChromaRows rows;
  int32_t done;  // output rows converted
};
njFollow follow;

// The output rows that can be converted once MCU rows [0, mcuRows) are in the planes.
int32_t njFollowReady(int32_t mcuRows) {
  if (mcuRows >= nj.mbheight) return nj.height;
  const int32_t n = nj.comp[1].height;
  const int32_t chroma = mcuRows * 8 < n ? mcuRows * 8 : n;  // chroma rows there
  int32_t end = mcuRows * 16 < nj.height ? mcuRows * 16 : nj.height;
  // Output row Y (3 <= Y < 2 n - 3) reads chroma rows up to ((Y - 3) >> 1) + 3;
  // the last three rows read the plane's last row.
  while (end > follow.done) {
    const int32_t Y = end - 1;
    const int32_t last = Y < 3 ? 2 : Y >= 2 * n - 3 ? n - 1 : ((Y - 3) >> 1) + 3;
    if (last < chroma) break;
    --end;
  }
  return end;
}

void njFollowStep(int32_t mcuRows) {
  if (!follow.on) return;
  const int32_t end = njFollowReady(mcuRows);
  if (end > follow.done) {
    njHalfChromaConvert(&follow.rows, follow.done, end);
    follow.done = end;
  }
}

// Whether the frame is colour with the chroma at half size both ways (the
// luma not subsampled), so that each chroma plane takes one doubling each way.
bool njHalfChromaFrame() {
  if (nj.ncomp != 3 || nj.comp[0].ssx != 2 || nj.comp[0].ssy != 2) return false;
  for (int32_t i = 1; i < 3; ++i)
    if (nj.comp[i].ssx != 1 || nj.comp[i].ssy != 1 || nj.comp[i].width != nj.comp[1].width) return false;
  return true;
}

void njFollowStart() {
  follow.rows = njHalfChromaBegin();
  follow.on = follow.rows.room != nullptr;  // else converted after the scan
  follow.done = 0;
}

void njConvert() {
  if (nj.rowPlanes) return;                           // converted during the scan
  if (follow.on && follow.done == nj.height) return;  // converted during the scan too
  if (njHalfChromaFrame()) {
    const int32_t workers = Velmora_VIB_Workers_Count();
    njHalfChromaJob* jobs = Velmora_VIB_Workers_NewRecords<njHalfChromaJob>(workers);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    jobs[0] = njHalfChromaJob{0, 0, 0};
    Velmora_VIB_Workers_RunBands(njColourRowsHalfChroma, jobs, workers, nj.height, &njHalfChromaJob::firstRow,
                                 &njHalfChromaJob::endRow);
    for (int32_t k = 0; k < workers; ++k)
      if (jobs[k].outOfMemory) nj.error = NJ_OUT_OF_MEMORY;
    return;
  }
  for (int32_t i = 0; i < nj.ncomp; ++i) {
    nj_component* c = &nj.comp[i];
    while ((c->width < nj.width) || (c->height < nj.height)) {
      if (c->width < nj.width && !njDouble(c, true)) return;
      if (c->height < nj.height && !njDouble(c, false)) return;
    }
  }
  if (nj.ncomp == 3) {
    const int32_t workers = Velmora_VIB_Workers_Count();
    njTransformJob* jobs = Velmora_VIB_Workers_NewRecords<njTransformJob>(workers);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    jobs[0] = njTransformJob{0, 0, 0, nullptr, nullptr};
    Velmora_VIB_Workers_RunBands(njColourRows, jobs, workers, nj.height, &njTransformJob::firstRow,
                                 &njTransformJob::endRow);
  } else if (nj.comp[0].width != nj.comp[0].stride) {
    // Close the gaps between the rows of the grey plane.
    const uint8_t* pin = &nj.comp[0].pixels[nj.comp[0].stride];
    uint8_t* pout = &nj.comp[0].pixels[nj.comp[0].width];
    for (int32_t y = nj.comp[0].height - 1; y; --y) {
      std::memmove(pout, pin, (size_t)nj.comp[0].width);
      pin += nj.comp[0].stride;
      pout += nj.comp[0].width;
    }
    nj.comp[0].stride = nj.comp[0].width;
  }
}

}  // namespace

void njInit() { std::memset(&nj, 0, sizeof(nj_context)); }

void njDone() {
  std::free(follow.rows.room);
  follow = njFollow{};
  for (int32_t i = 0; i < 3; ++i) Velmora_PlaneCache_Release(nj.comp[i].pixels);
  Velmora_PlaneCache_Release(nj.rgb);
  for (int32_t k = 0; k < 2; ++k) {
    Velmora_PlaneCache_Release(nj.coef[k]);
    std::free(nj.hasAC[k]);
  }
  njInit();
}

int32_t njDecode(const void* data, int32_t size) {
  njDone();
  nj.pos = (const uint8_t*)data;
  nj.size = size & 0x7FFFFFFF;
  if (!data || nj.size < 2) return NJ_NO_JPEG;
  if ((nj.pos[0] ^ 0xFF) | (nj.pos[1] ^ 0xD8)) return NJ_NO_JPEG;
  njSkip(2);
  while (!nj.error) {
    if ((nj.size < 2) || (nj.pos[0] != 0xFF)) return NJ_SYNTAX_ERROR;
    njSkip(2);
    switch (nj.pos[-1]) {
      case 0xC0:
        njDecodeSOF();
        break;
      case 0xC4:
        njDecodeDHT();
        break;
      case 0xDB:
        njDecodeDQT();
        break;
      case 0xDD:
        njDecodeDRI();
        break;
      case 0xDA:
        if (njDecodeScan()) {
          njConvert();
          return nj.error;
        }
        break;
      case 0xEE:
        njDecodeAdobe();
        break;
      case 0xFE:
        njSkipMarker();
        break;
      default:
        if ((nj.pos[-1] & 0xF0) == 0xE0) njSkipMarker();
        else return NJ_UNSUPPORTED;
    }
  }
  return nj.error;
}

int32_t njGetWidth() { return nj.width; }
int32_t njGetHeight() { return nj.height; }
int32_t njIsColor() { return nj.ncomp != 1; }
uint8_t* njGetImage() { return (nj.ncomp == 1) ? nj.comp[0].pixels : nj.rgb; }
int32_t njGetImageSize() { return nj.width * nj.height * nj.ncomp; }

Velmora_VIB* Velmora_VIB_LoadJPG(const char* path) {
  if (!path) return nullptr;
  void* file = Velmora_Format_OpenRead(path);
  if (!file) return nullptr;
  Velmora_VIB_HeldBlock buffer;
  size_t got = 0;
  {
    const Velmora_File_Held held{file};
    // Files of 2 GiB and more are outside what the decoder takes.
    const intptr_t size = Velmora_File_Size(file);
    if (size <= 0 || (uint64_t)size > 0x7FFFFFFFu) return nullptr;
    buffer.ref() = std::malloc((size_t)size);
    if (!buffer.get()) {
      Velmora_VIB_GiveUpOnMemory();
      return nullptr;
    }
    Velmora_File_Seek(file, 0, VELMORA_FILE_SEEK_SET);
    got = Velmora_File_Read(file, buffer.get(), (size_t)size);
  }

  // The context is process-wide: one load at a time. Its buffers are handed
  // back however the load ends, a give-up's too.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  struct Done {
    ~Done() { njDone(); }
  } const done;
  njInit();
  const int32_t result = njDecode(buffer.get(), (int32_t)got);
  buffer.Reset();
  if (result == NJ_OUT_OF_MEMORY) Velmora_VIB_GiveUpOnMemory();
  if (result != NJ_OK) return nullptr;
  const int32_t width = njGetWidth(), height = njGetHeight();
  // Every sample is written below, so the planes need no clearing.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(width, height);
  image->bitsPerChannel = 8;
  image->maxValue = 255;
  const uint8_t* pixels = njGetImage();
  if (!njIsColor()) {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = pixels + (size_t)y * (size_t)width;
      const uint32_t at = Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < width; ++x) image->red[at + x] = image->green[at + x] = image->blue[at + x] = row[x];
    }
  } else {
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = pixels + (size_t)y * (size_t)width * 3;
      const uint32_t at = Velmora_VIB_Index(image, 0, y);
      for (int32_t x = 0; x < width; ++x) {
        image->red[at + x] = row[3 * x];
        image->green[at + x] = row[3 * x + 1];
        image->blue[at + x] = row[3 * x + 2];
      }
    }
  }
  return image;
}
