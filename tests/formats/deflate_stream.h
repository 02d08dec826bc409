// Test helpers: a deflate bit writer for hand-made streams and zlib-made
// reference streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace deflate_test {

// Writes deflate fields: plain fields least significant bit first, Huffman
// codes most significant bit first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  unsigned bit = 0;
  void Put(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (bit == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= (uint8_t)(1u << bit);
      bit = (bit + 1) & 7;
    }
  }
  void PutCode(uint32_t code, unsigned n) {
    for (unsigned i = n; i-- > 0;) Put((code >> i) & 1, 1);
  }
  void AlignByte() { bit = 0; }
  // A symbol of the fixed literal/length code.
  void PutFixedLiteral(unsigned v) {
    if (v < 144) PutCode(0x30 + v, 8);
    else if (v < 256) PutCode(0x190 + (v - 144), 9);
    else if (v < 280) PutCode(v - 256, 7);
    else PutCode(0xC0 + (v - 280), 8);
  }
  void PutFixedDistance(unsigned d) { PutCode(d, 5); }
};

// Raw deflate (no zlib wrapper) of `data` at the given level and strategy.
inline std::vector<uint8_t> ZlibDeflateRaw(const std::vector<uint8_t>& data, int level, int strategy,
                                           int memLevel = 8) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, memLevel, strategy);
  std::vector<uint8_t> out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = (uInt)data.size();
  z.next_out = out.data();
  z.avail_out = (uInt)out.size();
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Data of three kinds: 0 random bytes, 1 text-like runs from a small
// alphabet with repeats, 2 a smooth 16-bit image-like ramp with noise.
inline std::vector<uint8_t> MakeData(int kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(n);
  if (kind == 0) {
    for (auto& b : d) b = (uint8_t)rng();
  } else if (kind == 1) {
    static const char words[][8] = {"star ", "nebula ", "dark ", "flat ", "bias ", "light "};
    size_t i = 0;
    while (i < n) {
      const char* w = words[rng() % 6];
      for (const char* p = w; *p && i < n; ++p) d[i++] = (uint8_t)*p;
      if (rng() % 7 == 0 && i > 300) {  // a long repeat from far back
        size_t from = i - 1 - rng() % 300, len = 3 + rng() % 300;
        for (size_t k = 0; k < len && i < n; ++k) d[i++] = d[from + k];
      }
    }
  } else {
    for (size_t i = 0; i + 1 < n; i += 2) {
      unsigned v = (unsigned)(1000 + (i % 4096) * 3 + rng() % 16);
      d[i] = (uint8_t)(v >> 8);
      d[i + 1] = (uint8_t)v;
    }
  }
  return d;
}

}  // namespace deflate_test
