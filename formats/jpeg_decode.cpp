// Baseline JPEG decoder. The whole file sits in memory; the state is one
// process-wide context. The entropy-coded data pass through a 64-bit bit
// buffer that is topped up several bytes at a time (byte by byte only near
// an FF byte, where stuffing and markers are handled); Huffman codes of up to
// 9 bits resolve with one table lookup, longer ones against the canonical
// code ranges of their length. The entropy-coded data are decoded here, a
// piece of MCU rows at a time, into dequantised coefficients; the workers
// then transform the piece's data units (those without AC coefficients skip
// the inverse DCT) into the planes, a band of MCU rows each. Colour frames
// without subsampling are converted by the same workers straight into the
// RGB buffer (their planes hold one piece); subsampled chroma is decoded into
// whole planes and brought to full size by a four-tap interpolation first.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "formats/image_limits.h"
#include "formats/jpeg.h"
#include "formats/jpeg_pixels.h"
#include "host/file_callbacks.h"
#include "host/mem.h"
#include "image/core/workers.h"

namespace {

constexpr int kFastBits = 9;

// One Huffman table: the lookup of the codes of up to kFastBits bits, indexed
// by the next kFastBits bits ((code length << 8) | symbol, 0 where the bits
// start a longer code or no code), and per code length L the first code (as
// an L-bit value), the number of codes and the index of the first one's
// symbol in `symbols`. Codes are canonical: those of one length are
// consecutive values, assigned in the order the table lists them.
struct nj_huffman {
  uint16_t fast[1 << kFastBits];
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
  // The piece of MCU rows being decoded: 64 dequantised coefficients per
  // data unit in decode order (all 0 outside a piece's use) and whether the
  // unit has AC coefficients; data units per MCU row, MCU rows per piece.
  int32_t* coef;
  uint8_t* hasAC;
  int32_t unitsPerRow;
  int32_t pieceRows;
  int32_t rstinterval;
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

// A code longer than the lookup's bits (or none): its length is the one whose
// range of codes holds the next bits. -1 for bits that start no code.
__attribute__((noinline)) int32_t njSlowSymbol(const nj_huffman* h) {
  const uint32_t peek = (uint32_t)(nj.buf >> 48);
  for (int32_t L = kFastBits + 1; L <= 16; ++L) {
    const uint32_t code = peek >> (16 - L);
    if (code - h->first[L] < h->count[L]) {
      njSkipBits(L);
      return h->symbols[h->offset[L] + code - h->first[L]];
    }
  }
  return -1;
}

// Decodes one Huffman code and the additional bits its symbol announces;
// returns the signed value and stores the symbol (-1, with the error set, for
// bits that start no code). After a top-up at least 49 bits are pending, so a
// code (up to 16 bits) and its additional bits (up to 15) are there.
inline int32_t njGetVLC(const nj_huffman* h, int32_t* symbol) {
  if (nj.bufbits < 32) njRefill();
  const uint32_t e = h->fast[nj.buf >> (64 - kFastBits)];
  int32_t s;
  if (e) {
    njSkipBits((int32_t)(e >> 8));
    s = (int32_t)(e & 0xFF);
  } else {
    s = njSlowSymbol(h);
    if (s < 0) {
      nj.error = NJ_SYNTAX_ERROR;
      *symbol = -1;
      return 0;
    }
  }
  *symbol = s;
  const int32_t m = s & 15;
  if (!m) return 0;
  const uint32_t v = (uint32_t)(nj.buf >> (64 - m));
  njSkipBits(m);
  // EXTEND: values below half the range are negative.
  return v < (1u << (m - 1)) ? (int32_t)v + 1 - (1 << m) : (int32_t)v;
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
    nj.error = NJ_OUT_OF_MEMORY;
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
  // A piece: two MCU rows per worker, at most about 32 MiB of coefficients.
  int64_t units = 0;
  for (int32_t i = 0; i < nj.ncomp; ++i) units += (int64_t)nj.comp[i].ssx * nj.comp[i].ssy;
  units *= nj.mbwidth;
  const int64_t budget = ((int64_t)32 << 20) / (units * 64 * (int64_t)sizeof(int32_t));
  int64_t pieceRows = 2 * (int64_t)Velmora_VIB_Workers_Count();
  if (pieceRows > budget) pieceRows = budget;
  if (pieceRows > nj.mbheight) pieceRows = nj.mbheight;
  if (pieceRows < 1) pieceRows = 1;
  nj.unitsPerRow = (int32_t)units;
  nj.pieceRows = (int32_t)pieceRows;
  const uint64_t coefficients = (uint64_t)units * (uint64_t)pieceRows;
  if (coefficients * 64 * sizeof(int32_t) > SIZE_MAX ||
      !(nj.coef = (int32_t*)std::calloc((size_t)coefficients * 64, sizeof(int32_t))) ||
      !(nj.hasAC = (uint8_t*)std::malloc((size_t)coefficients))) {
    nj.error = NJ_OUT_OF_MEMORY;
    return;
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
    if (bytes > SIZE_MAX || !(c->pixels = (uint8_t*)std::malloc((size_t)bytes))) {
      nj.error = NJ_OUT_OF_MEMORY;
      return;
    }
  }
  if (nj.ncomp == 3) {
    const uint64_t bytes = (uint64_t)nj.width * (uint64_t)nj.height * 3;
    if (bytes > SIZE_MAX || !(nj.rgb = (uint8_t*)HOST_Mem_AllocateLarge((size_t)bytes))) {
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
          const uint32_t lo = (first + (uint32_t)k) << (kFastBits - codelen);
          const uint32_t hi = lo + (1u << (kFastBits - codelen));
          for (uint32_t j = lo; j < hi; ++j) h->fast[j] = (uint16_t)(codelen << 8 | symbol);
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

// Decodes one data unit into `block` (all 0 on entry): the dequantised DC at
// 0, the AC coefficients in natural order; `hasAC` says whether any is there.
void njDecodeBlock(nj_component* c, int32_t* block, uint8_t* hasAC) {
  int32_t symbol;
  *hasAC = 0;
  const int32_t diff = njGetVLC(&nj.huff[c->dctabsel], &symbol);
  if (symbol < 0) return;
  // The predictor wraps instead of overflowing on hostile data.
  c->dcpred = (int32_t)((uint32_t)c->dcpred + (uint32_t)diff);
  const uint8_t* qt = nj.qtab[c->qtsel];
  block[0] = (int32_t)((int64_t)c->dcpred * qt[0]);
  const nj_huffman* ac = &nj.huff[c->actabsel];
  int32_t coef = 0;
  do {
    const int32_t value = njGetVLC(ac, &symbol);
    if (symbol <= 0) {
      if (symbol < 0) return;
      break;  // EOB
    }
    if (!(symbol & 0x0F) && (symbol != 0xF0)) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    coef += (symbol >> 4) + 1;
    if (coef > 63) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    block[(int)njZZ[coef]] = value * qt[coef];
    *hasAC = 1;
  } while (coef < 63);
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

// The inverse transforms of MCU rows [firstRow, endRow) of the piece that
// starts at MCU row `first`, into the planes; with one-piece planes the rows
// are converted into the RGB buffer as well. Every coefficient is left 0.
struct njTransformJob {
  int32_t first;
  int32_t firstRow;
  int32_t endRow;
};

void njTransformRows(void* record) {
  const njTransformJob* job = static_cast<const njTransformJob*>(record);
  for (int32_t r = job->firstRow; r < job->endRow; ++r) {
    const int32_t mby = job->first + r;
    int32_t* block = nj.coef + (size_t)r * (size_t)nj.unitsPerRow * 64;
    const uint8_t* hasAC = nj.hasAC + (size_t)r * (size_t)nj.unitsPerRow;
    for (int32_t mbx = 0; mbx < nj.mbwidth; ++mbx) {
      for (int32_t i = 0; i < nj.ncomp; ++i) {
        const nj_component* c = &nj.comp[i];
        const int32_t top = (nj.rowPlanes ? r : mby) * c->ssy;
        for (int32_t sby = 0; sby < c->ssy; ++sby) {
          for (int32_t sbx = 0; sbx < c->ssx; ++sbx, block += 64, ++hasAC) {
            uint8_t* out = &c->pixels[((size_t)(top + sby) * (size_t)c->stride + (size_t)(mbx * c->ssx + sbx)) << 3];
            if (*hasAC) {
              njIDCTBlock(block, out, c->stride);
              std::memset(block, 0, 64 * sizeof(int32_t));
            } else {
              njIDCTFlat(block[0], out, c->stride);
              block[0] = 0;
            }
          }
        }
      }
    }
    if (!nj.rowPlanes) continue;
    const int32_t y0 = mby * nj.mbsizey;
    const int32_t rows = nj.height - y0 < nj.mbsizey ? nj.height - y0 : nj.mbsizey;
    for (int32_t k = 0; k < rows; ++k) {
      const size_t at = (size_t)(r * nj.mbsizey + k);
      njColourRow(nj.comp[0].pixels + at * (size_t)nj.comp[0].stride,
                  nj.comp[1].pixels + at * (size_t)nj.comp[1].stride,
                  nj.comp[2].pixels + at * (size_t)nj.comp[2].stride, nj.rgb + (size_t)(y0 + k) * (size_t)nj.width * 3,
                  nj.width);
    }
  }
}

// Transforms the decoded MCU rows first .. first + rows - 1 on the workers.
void njTransformPiece(int32_t first, int32_t rows) {
  const int32_t workers = Velmora_VIB_Workers_Count();
  njTransformJob* jobs = Velmora_VIB_Workers_NewRecords<njTransformJob>(workers);
  jobs[0] = njTransformJob{first, 0, 0};
  Velmora_VIB_Workers_RunBands(njTransformRows, jobs, workers, rows, &njTransformJob::firstRow,
                               &njTransformJob::endRow);
  std::free(jobs);
}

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
  int32_t rstcount = nj.rstinterval, nextrst = 0;
  int32_t first = 0;  // the piece's first MCU row
  int32_t* block = nj.coef;
  uint8_t* hasAC = nj.hasAC;
  for (int32_t mbx = 0, mby = 0;;) {
    for (int32_t i = 0; i < nj.ncomp; ++i) {
      c = &nj.comp[i];
      for (int32_t k = c->ssx * c->ssy; k > 0; --k, block += 64, ++hasAC) {
        njDecodeBlock(c, block, hasAC);
        if (nj.fillIsError && nj.bufbits < nj.fillbits) nj.error = NJ_SYNTAX_ERROR;
        if (nj.error) return 0;
      }
    }
    if (++mbx >= nj.mbwidth) {
      mbx = 0;
      ++mby;
      if (mby - first == nj.pieceRows || mby >= nj.mbheight) {
        njTransformPiece(first, mby - first);
        first = mby;
        block = nj.coef;
        hasAC = nj.hasAC;
      }
      if (mby >= nj.mbheight) break;
    }
    if (nj.rstinterval && !(--rstcount)) {
      njByteAlign();
      const int32_t i = njGetBits(16);
      if (((i & 0xFFF8) != 0xFFD0) || ((i & 7) != nextrst)) {
        nj.error = NJ_SYNTAX_ERROR;
        return 0;
      }
      nextrst = (nextrst + 1) & 7;
      rstcount = nj.rstinterval;
      for (int32_t k = 0; k < 3; ++k) nj.comp[k].dcpred = 0;
    }
  }
  return 1;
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
  std::free(c->pixels);
  c->pixels = out;
  if (horizontal) c->width <<= 1;
  else c->height <<= 1;
  c->stride = c->width;
  return true;
}

void njConvert() {
  if (nj.rowPlanes) return;  // converted during the scan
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
    jobs[0] = njTransformJob{0, 0, 0};
    Velmora_VIB_Workers_RunBands(njColourRows, jobs, workers, nj.height, &njTransformJob::firstRow,
                                 &njTransformJob::endRow);
    std::free(jobs);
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
  for (int32_t i = 0; i < 3; ++i) std::free(nj.comp[i].pixels);
  std::free(nj.rgb);
  std::free(nj.coef);
  std::free(nj.hasAC);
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
  void* file = Velmora_File_Open(path, "rb");
  if (!file) return nullptr;
  // Files of 2 GiB and more are outside what the decoder takes.
  const intptr_t size = Velmora_File_Size(file);
  if (size <= 0 || (uint64_t)size > 0x7FFFFFFFu) {
    Velmora_File_Close(file);
    return nullptr;
  }
  uint8_t* buffer = (uint8_t*)std::malloc((size_t)size);
  if (!buffer) {
    Velmora_File_Close(file);
    return nullptr;
  }
  Velmora_File_Seek(file, 0, VELMORA_FILE_SEEK_SET);
  const size_t got = Velmora_File_Read(file, buffer, (size_t)size);
  Velmora_File_Close(file);

  // The context is process-wide: one load at a time.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  njInit();
  const int32_t result = njDecode(buffer, (int32_t)got);
  std::free(buffer);
  if (result != NJ_OK) {
    njDone();
    return nullptr;
  }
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
  njDone();
  return image;
}
