// Baseline JPEG decoder. The whole file sits in memory; the state is one
// process-wide context. Huffman codes are resolved with one 65536-entry
// lookup per table, the inverse DCT is integer only, and subsampled chroma is
// brought to full size by a four-tap interpolation before colour conversion.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "formats/image_limits.h"
#include "formats/jpeg.h"
#include "host/file_callbacks.h"

namespace {

struct nj_vlc_code {
  uint8_t bits;
  uint8_t code;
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
  nj_vlc_code vlctab[4][65536];
  uint32_t buf;
  int32_t bufbits;
  int32_t block[64];
  int32_t rstinterval;
  uint8_t* rgb;
  int32_t frameSeen;  // a second frame header is refused
};

nj_context nj;
uint8_t counts[16];

const uint8_t njZZ[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

inline uint8_t njClip(int64_t x) { return x < 0 ? 0 : (x > 0xFF ? 0xFF : (uint8_t)x); }

// The transform works on 64-bit intermediates: for every coefficient that a
// real 8-bit image produces the results equal those of 32-bit arithmetic, and
// hostile coefficients cannot overflow.
void njRowIDCT(int32_t* blk) {
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  if (!((x1 = (int64_t)blk[4] << 11) | (x2 = blk[6]) | (x3 = blk[2]) | (x4 = blk[1]) | (x5 = blk[7]) |
        (x6 = blk[5]) | (x7 = blk[3]))) {
    blk[0] = blk[1] = blk[2] = blk[3] = blk[4] = blk[5] = blk[6] = blk[7] = (int32_t)((uint32_t)blk[0] << 3);
    return;
  }
  x0 = ((int64_t)blk[0] << 11) + 128;
  x8 = W7 * (x4 + x5);
  x4 = x8 + (W1 - W7) * x4;
  x5 = x8 - (W1 + W7) * x5;
  x8 = W3 * (x6 + x7);
  x6 = x8 - (W3 - W5) * x6;
  x7 = x8 - (W3 + W5) * x7;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2);
  x2 = x1 - (W2 + W6) * x2;
  x3 = x1 + (W2 - W6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  blk[0] = (int32_t)((x7 + x1) >> 8);
  blk[1] = (int32_t)((x3 + x2) >> 8);
  blk[2] = (int32_t)((x0 + x4) >> 8);
  blk[3] = (int32_t)((x8 + x6) >> 8);
  blk[4] = (int32_t)((x8 - x6) >> 8);
  blk[5] = (int32_t)((x0 - x4) >> 8);
  blk[6] = (int32_t)((x3 - x2) >> 8);
  blk[7] = (int32_t)((x7 - x1) >> 8);
}

void njColIDCT(const int32_t* blk, uint8_t* out, int32_t stride) {
  int64_t x0, x1, x2, x3, x4, x5, x6, x7, x8;
  if (!((x1 = (int64_t)blk[8 * 4] << 8) | (x2 = blk[8 * 6]) | (x3 = blk[8 * 2]) | (x4 = blk[8 * 1]) |
        (x5 = blk[8 * 7]) | (x6 = blk[8 * 5]) | (x7 = blk[8 * 3]))) {
    x1 = njClip((((int64_t)blk[0] + 32) >> 6) + 128);
    for (x0 = 8; x0; --x0) {
      *out = (uint8_t)x1;
      out += stride;
    }
    return;
  }
  x0 = ((int64_t)blk[0] << 8) + 8192;
  x8 = W7 * (x4 + x5) + 4;
  x4 = (x8 + (W1 - W7) * x4) >> 3;
  x5 = (x8 - (W1 + W7) * x5) >> 3;
  x8 = W3 * (x6 + x7) + 4;
  x6 = (x8 - (W3 - W5) * x6) >> 3;
  x7 = (x8 - (W3 + W5) * x7) >> 3;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = W6 * (x3 + x2) + 4;
  x2 = (x1 - (W2 + W6) * x2) >> 3;
  x3 = (x1 + (W2 - W6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = (181 * (x4 + x5) + 128) >> 8;
  x4 = (181 * (x4 - x5) + 128) >> 8;
  *out = njClip(((x7 + x1) >> 14) + 128);
  out += stride;
  *out = njClip(((x3 + x2) >> 14) + 128);
  out += stride;
  *out = njClip(((x0 + x4) >> 14) + 128);
  out += stride;
  *out = njClip(((x8 + x6) >> 14) + 128);
  out += stride;
  *out = njClip(((x8 - x6) >> 14) + 128);
  out += stride;
  *out = njClip(((x0 - x4) >> 14) + 128);
  out += stride;
  *out = njClip(((x3 - x2) >> 14) + 128);
  out += stride;
  *out = njClip(((x7 - x1) >> 14) + 128);
}

// The next `bits` bits (1..16) of the entropy-coded data, not consumed.
int32_t njShowBits(int32_t bits) {
  while (nj.bufbits < bits) {
    if (nj.size <= 0) {
      nj.buf = (nj.buf << 8) | 0xFF;
      nj.bufbits += 8;
      continue;
    }
    const uint8_t newbyte = *nj.pos++;
    nj.size--;
    nj.bufbits += 8;
    nj.buf = (nj.buf << 8) | newbyte;
    if (newbyte == 0xFF) {
      if (nj.size) {
        const uint8_t marker = *nj.pos++;
        nj.size--;
        switch (marker) {
          case 0x00:
          case 0xFF:
            break;
          case 0xD9:
            nj.size = 0;
            break;
          default:
            if ((marker & 0xF8) != 0xD0) {
              nj.error = NJ_SYNTAX_ERROR;
            } else {
              nj.buf = (nj.buf << 8) | marker;
              nj.bufbits += 8;
            }
        }
      } else {
        nj.error = NJ_SYNTAX_ERROR;
      }
    }
  }
  return (int32_t)((nj.buf >> (nj.bufbits - bits)) & ((1u << bits) - 1));
}

inline void njSkipBits(int32_t bits) {
  if (nj.bufbits < bits) (void)njShowBits(bits);
  nj.bufbits -= bits;
}

inline int32_t njGetBits(int32_t bits) {
  const int32_t res = njShowBits(bits);
  njSkipBits(bits);
  return res;
}

inline void njByteAlign() { nj.bufbits &= 0xF8; }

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
    const uint64_t bytes = (uint64_t)c->stride * (uint64_t)(nj.mbheight * c->ssy << 3);
    if (bytes > SIZE_MAX || !(c->pixels = (uint8_t*)std::malloc((size_t)bytes))) {
      nj.error = NJ_OUT_OF_MEMORY;
      return;
    }
  }
  if (nj.ncomp == 3) {
    const uint64_t bytes = (uint64_t)nj.width * (uint64_t)nj.height * 3;
    if (bytes > SIZE_MAX || !(nj.rgb = (uint8_t*)std::malloc((size_t)bytes))) {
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
    nj_vlc_code* vlc = &nj.vlctab[i][0];
    int32_t remain = 65536, spread = 65536;
    for (int32_t codelen = 1; codelen <= 16; ++codelen) {
      spread >>= 1;
      const int32_t currcnt = counts[codelen - 1];
      if (!currcnt) continue;
      if (nj.length < currcnt) {
        nj.error = NJ_SYNTAX_ERROR;
        return;
      }
      remain -= currcnt << (16 - codelen);
      if (remain < 0) {
        nj.error = NJ_SYNTAX_ERROR;
        return;
      }
      for (int32_t k = 0; k < currcnt; ++k) {
        const uint8_t code = nj.pos[k];
        for (int32_t j = spread; j; --j) {
          vlc->bits = (uint8_t)codelen;
          vlc->code = code;
          ++vlc;
        }
      }
      njSkip(currcnt);
    }
    while (remain--) {
      vlc->bits = 0;
      ++vlc;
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

int32_t njGetVLC(const nj_vlc_code* vlc, uint8_t* code) {
  int32_t value = njShowBits(16);
  const int32_t bits = vlc[value].bits;
  if (!bits) {
    nj.error = NJ_SYNTAX_ERROR;
    return 0;
  }
  njSkipBits(bits);
  value = vlc[value].code;
  if (code) *code = (uint8_t)value;
  const int32_t m = value & 15;
  if (!m) return 0;
  value = njGetBits(m);
  if (value < (1 << (m - 1))) value += 1 - (1 << m);
  return value;
}

void njDecodeBlock(nj_component* c, uint8_t* out) {
  uint8_t code = 0;
  int32_t coef = 0;
  // Cleared with vector stores in place, not through a library call per block.
  for (int32_t i = 0; i < 64; i += 8) {
    int32_t* b = nj.block + i;
    b[0] = b[1] = b[2] = b[3] = b[4] = b[5] = b[6] = b[7] = 0;
  }
  // The predictor wraps instead of overflowing on hostile data.
  c->dcpred = (int32_t)((uint32_t)c->dcpred + (uint32_t)njGetVLC(&nj.vlctab[c->dctabsel][0], nullptr));
  const uint8_t* qt = nj.qtab[c->qtsel];
  nj.block[0] = (int32_t)((int64_t)c->dcpred * qt[0]);
  do {
    const int32_t value = njGetVLC(&nj.vlctab[c->actabsel][0], &code);
    if (!code) break;  // EOB
    if (!(code & 0x0F) && (code != 0xF0)) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    coef += (code >> 4) + 1;
    if (coef > 63) {
      nj.error = NJ_SYNTAX_ERROR;
      return;
    }
    nj.block[(int)njZZ[coef]] = value * qt[coef];
  } while (coef < 63);
  for (coef = 0; coef < 64; coef += 8) njRowIDCT(&nj.block[coef]);
  for (coef = 0; coef < 8; ++coef) njColIDCT(&nj.block[coef], &out[coef], c->stride);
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
  for (int32_t mbx = 0, mby = 0;;) {
    for (int32_t i = 0; i < nj.ncomp; ++i) {
      c = &nj.comp[i];
      for (int32_t sby = 0; sby < c->ssy; ++sby) {
        for (int32_t sbx = 0; sbx < c->ssx; ++sbx) {
          const size_t at = ((size_t)(mby * c->ssy + sby) * (size_t)c->stride + (size_t)(mbx * c->ssx + sbx)) << 3;
          njDecodeBlock(c, &c->pixels[at]);
          if (nj.error) return 0;
        }
      }
    }
    if (++mbx >= nj.mbwidth) {
      mbx = 0;
      if (++mby >= nj.mbheight) break;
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

// Interpolation taps of the chroma doubling.
enum { CF4A = -9, CF4B = 111, CF4C = 29, CF4D = -3, CF3A = 28, CF3B = 109, CF3C = -9, CF3X = 104, CF3Y = 27,
       CF3Z = -3, CF2A = 139, CF2B = -11 };

inline uint8_t CF(int32_t x) { return njClip((x + 64) >> 7); }

void njUpsampleH(nj_component* c) {
  const int32_t xmax = c->width - 3;
  uint8_t* out = (uint8_t*)std::malloc((size_t)c->width * (size_t)c->height * 2);
  if (!out) {
    nj.error = NJ_OUT_OF_MEMORY;
    return;
  }
  const uint8_t* lin = c->pixels;
  uint8_t* lout = out;
  const int32_t n = c->width;
  for (int32_t y = c->height; y; --y) {
    lout[0] = CF(CF2A * lin[0] + CF2B * lin[1]);
    lout[1] = CF(CF3X * lin[0] + CF3Y * lin[1] + CF3Z * lin[2]);
    lout[2] = CF(CF3A * lin[0] + CF3B * lin[1] + CF3C * lin[2]);
    for (int32_t x = 0; x < xmax; ++x) {
      lout[(x << 1) + 3] = CF(CF4A * lin[x] + CF4B * lin[x + 1] + CF4C * lin[x + 2] + CF4D * lin[x + 3]);
      lout[(x << 1) + 4] = CF(CF4D * lin[x] + CF4C * lin[x + 1] + CF4B * lin[x + 2] + CF4A * lin[x + 3]);
    }
    // The last three outputs come from the last three samples of the row.
    lout[2 * n - 3] = CF(CF3A * lin[n - 1] + CF3B * lin[n - 2] + CF3C * lin[n - 3]);
    lout[2 * n - 2] = CF(CF3X * lin[n - 1] + CF3Y * lin[n - 2] + CF3Z * lin[n - 3]);
    lout[2 * n - 1] = CF(CF2A * lin[n - 1] + CF2B * lin[n - 2]);
    lin += c->stride;
    lout += 2 * n;
  }
  c->width <<= 1;
  c->stride = c->width;
  std::free(c->pixels);
  c->pixels = out;
}

void njUpsampleV(nj_component* c) {
  const int32_t w = c->width, s1 = c->stride, s2 = s1 + s1;
  uint8_t* out = (uint8_t*)std::malloc((size_t)c->width * (size_t)c->height * 2);
  if (!out) {
    nj.error = NJ_OUT_OF_MEMORY;
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    const uint8_t* cin = &c->pixels[x];
    uint8_t* cout = &out[x];
    *cout = CF(CF2A * cin[0] + CF2B * cin[s1]);
    cout += w;
    *cout = CF(CF3X * cin[0] + CF3Y * cin[s1] + CF3Z * cin[s2]);
    cout += w;
    *cout = CF(CF3A * cin[0] + CF3B * cin[s1] + CF3C * cin[s2]);
    cout += w;
    cin += s1;
    for (int32_t y = c->height - 3; y; --y) {
      *cout = CF(CF4A * cin[-s1] + CF4B * cin[0] + CF4C * cin[s1] + CF4D * cin[s2]);
      cout += w;
      *cout = CF(CF4D * cin[-s1] + CF4C * cin[0] + CF4B * cin[s1] + CF4A * cin[s2]);
      cout += w;
      cin += s1;
    }
    cin += s1;
    *cout = CF(CF3A * cin[0] + CF3B * cin[-s1] + CF3C * cin[-s2]);
    cout += w;
    *cout = CF(CF3X * cin[0] + CF3Y * cin[-s1] + CF3Z * cin[-s2]);
    cout += w;
    *cout = CF(CF2A * cin[0] + CF2B * cin[-s1]);
  }
  c->height <<= 1;
  c->stride = c->width;
  std::free(c->pixels);
  c->pixels = out;
}

void njConvert() {
  for (int32_t i = 0; i < nj.ncomp; ++i) {
    nj_component* c = &nj.comp[i];
    while ((c->width < nj.width) || (c->height < nj.height)) {
      if (c->width < nj.width) njUpsampleH(c);
      if (nj.error) return;
      if (c->height < nj.height) njUpsampleV(c);
      if (nj.error) return;
    }
  }
  if (nj.ncomp == 3) {
    uint8_t* prgb = nj.rgb;
    const uint8_t* py = nj.comp[0].pixels;
    const uint8_t* pcb = nj.comp[1].pixels;
    const uint8_t* pcr = nj.comp[2].pixels;
    for (int32_t yy = nj.height; yy; --yy) {
      for (int32_t x = 0; x < nj.width; ++x) {
        const int32_t y = py[x] << 8;
        const int32_t cb = pcb[x] - 128;
        const int32_t cr = pcr[x] - 128;
        *prgb++ = njClip((y + 359 * cr + 128) >> 8);
        *prgb++ = njClip((y - 88 * cb - 183 * cr + 128) >> 8);
        *prgb++ = njClip((y + 454 * cb + 128) >> 8);
      }
      py += nj.comp[0].stride;
      pcb += nj.comp[1].stride;
      pcr += nj.comp[2].stride;
    }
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
