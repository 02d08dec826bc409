// The decoder's entropy decoding against a plain reference that reads one
// bit at a time: files with random Huffman tables (short codes whose value
// bits fit the lookup, codes of up to 16 bits), random quantisation tables,
// restart intervals and several pieces of MCU rows, coded from random
// coefficients; then the same files with their entropy data cut short or
// replaced by random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "formats/jpeg.h"
#include "formats/jpeg_pixels.h"
#include "image/core/workers.h"

namespace {

const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A canonical Huffman table: counts per length 1..16, symbols in code order,
// and per symbol its code and length.
struct Table {
  uint8_t counts[16] = {};
  std::vector<uint8_t> symbols;
  std::vector<uint32_t> code = std::vector<uint32_t>(256, 0);
  std::vector<int> length = std::vector<int>(256, 0);
};

// Random lengths from a shortest one up to 16 (their Kraft sum stays below 1).
Table MakeTable(std::vector<uint8_t> symbols, std::mt19937& rng) {
  std::shuffle(symbols.begin(), symbols.end(), rng);
  int shortest = 1;
  while ((1u << shortest) <= symbols.size()) ++shortest;
  shortest += (int)(rng() % (size_t)(13 - std::min(shortest, 12)));
  std::vector<int> lengths;
  for (size_t i = 0; i < symbols.size(); ++i) lengths.push_back(shortest + (int)(rng() % (size_t)(17 - shortest)));
  std::sort(lengths.begin(), lengths.end());
  Table t;
  t.symbols = symbols;
  uint32_t code = 0;
  int at = 1;
  for (size_t i = 0; i < symbols.size(); ++i) {
    while (at < lengths[i]) {
      code <<= 1;
      ++at;
    }
    t.counts[at - 1]++;
    t.code[symbols[i]] = code++;
    t.length[symbols[i]] = at;
  }
  return t;
}

// Bits most significant first; whole bytes with an FF followed by a stuffed 0.
struct JpegBitWriter {
  std::vector<uint8_t> bytes;
  uint32_t pending = 0;
  int count = 0;
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      pending = pending << 1 | ((v >> i) & 1);
      if (++count == 8) {
        bytes.push_back((uint8_t)pending);
        if (pending == 0xFF) bytes.push_back(0);
        pending = 0;
        count = 0;
      }
    }
  }
  void Align() {
    while (count) Put(1, 1);
  }
};

struct Image {
  int width, height, components;
  int restart;  // MCUs per interval, 0 for none
  uint8_t q[64];
  Table dc, ac;
  int lumaSampling = 0x11;  // 0x22: chroma at half size both ways
};

void Put16(std::vector<uint8_t>& f, int v) {
  f.push_back((uint8_t)(v >> 8));
  f.push_back((uint8_t)v);
}

void PutTable(std::vector<uint8_t>& f, int klass, const Table& t) {
  f.insert(f.end(), {0xFF, 0xC4});
  Put16(f, 2 + 17 + (int)t.symbols.size());
  f.push_back((uint8_t)(klass << 4));
  f.insert(f.end(), t.counts, t.counts + 16);
  f.insert(f.end(), t.symbols.begin(), t.symbols.end());
}

// The file's segments up to and including the scan header.
std::vector<uint8_t> Headers(const Image& im) {
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  f.insert(f.end(), im.q, im.q + 64);
  f.insert(f.end(), {0xFF, 0xC0});
  Put16(f, 8 + 3 * im.components);
  f.push_back(8);
  Put16(f, im.height);
  Put16(f, im.width);
  f.push_back((uint8_t)im.components);
  for (int c = 0; c < im.components; ++c)
    f.insert(f.end(), {(uint8_t)(c + 1), (uint8_t)(c ? 0x11 : im.lumaSampling), 0});
  PutTable(f, 0, im.dc);
  PutTable(f, 1, im.ac);
  if (im.restart) {
    f.insert(f.end(), {0xFF, 0xDD, 0, 4});
    Put16(f, im.restart);
  }
  f.insert(f.end(), {0xFF, 0xDA});
  Put16(f, 6 + 2 * im.components);
  f.push_back((uint8_t)im.components);
  for (int c = 0; c < im.components; ++c) f.insert(f.end(), {(uint8_t)(c + 1), 0});
  f.insert(f.end(), {0, 63, 0});
  return f;
}

int Units(const Image& im) { return ((im.width + 7) / 8) * ((im.height + 7) / 8); }

// Random coefficients coded with the image's tables: entropy data with
// restart markers, without EOI.
std::vector<uint8_t> RandomScan(const Image& im, std::mt19937& rng) {
  JpegBitWriter w;
  const int units = Units(im);
  std::vector<uint8_t> acSymbols;
  for (uint8_t s : im.ac.symbols)
    if ((s & 15) || s == 0 || s == 0xF0) acSymbols.push_back(s);
  auto value = [&](int m) -> std::pair<uint32_t, int> {  // m additional bits of a random value
    if (!m) return {0, 0};
    const uint32_t magnitude = (1u << (m - 1)) + (uint32_t)(rng() % (1u << (m - 1)));
    return {rng() & 1 ? magnitude : magnitude ^ ((1u << m) - 1), m};
  };
  int rstNumber = 0;
  for (int mcu = 0; mcu < units; ++mcu) {
    if (im.restart && mcu && mcu % im.restart == 0) {
      w.Align();
      w.bytes.insert(w.bytes.end(), {0xFF, (uint8_t)(0xD0 + rstNumber)});
      rstNumber = (rstNumber + 1) & 7;
    }
    for (int c = 0; c < im.components; ++c) {
      const uint8_t d = im.dc.symbols[rng() % im.dc.symbols.size()];
      w.Put(im.dc.code[d], im.dc.length[d]);
      const auto [bits, m] = value(d & 15);
      w.Put(bits, m);
      int k = 0;
      while (k < 63) {
        const uint8_t s = acSymbols[rng() % acSymbols.size()];
        const int next = k + (s >> 4) + 1;
        if (s != 0 && next > 63) continue;
        w.Put(im.ac.code[s], im.ac.length[s]);
        if (s == 0) break;
        const auto [v, n] = value(s & 15);
        w.Put(v, n);
        k = next;
      }
    }
  }
  w.Align();
  return w.bytes;
}

// The plain reference: the entropy data unstuffed (an FF 00 pair is one FF;
// the data have no other markers but restarts), read one bit at a time, 1
// bits past their end. Returns NJ_OK and the pixels, or NJ_SYNTAX_ERROR.
struct Reference {
  std::vector<uint8_t> data;
  size_t bit = 0;
  int Bit() {
    const size_t byte = bit >> 3;
    const int b = byte < data.size() ? (data[byte] >> (7 - (bit & 7))) & 1 : 1;
    ++bit;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | (uint32_t)Bit();
    return v;
  }
  int Symbol(const Table& t) {
    uint32_t code = 0;
    uint32_t first = 0;
    size_t index = 0;
    for (int L = 1; L <= 16; ++L) {
      code = code << 1 | (uint32_t)Bit();
      const uint32_t n = t.counts[L - 1];
      if (code - first < n) return t.symbols[index + code - first];
      first = (first + n) << 1;
      index += n;
    }
    return -1;
  }
  static int32_t Extend(uint32_t v, int m) {
    if (!m) return 0;
    return v < (1u << (m - 1)) ? (int32_t)v + 1 - (1 << m) : (int32_t)v;
  }
};

int DecodeReference(const Image& im, const std::vector<uint8_t>& scan, std::vector<uint8_t>* out) {
  Reference r;
  for (size_t i = 0; i < scan.size(); ++i) {
    r.data.push_back(scan[i]);
    if (scan[i] == 0xFF && i + 1 < scan.size() && scan[i + 1] == 0) ++i;
  }
  const int mbw = (im.width + 7) / 8, mbh = (im.height + 7) / 8, stride = mbw * 8;
  std::vector<std::vector<uint8_t>> planes(im.components, std::vector<uint8_t>((size_t)stride * mbh * 8));
  int32_t pred[3] = {0, 0, 0};
  int rstNumber = 0;
  for (int mcu = 0; mcu < mbw * mbh; ++mcu) {
    if (im.restart && mcu && mcu % im.restart == 0) {
      r.bit = (r.bit + 7) & ~(size_t)7;
      if (r.Bits(16) != 0xFFD0u + (uint32_t)rstNumber) return NJ_SYNTAX_ERROR;
      rstNumber = (rstNumber + 1) & 7;
      pred[0] = pred[1] = pred[2] = 0;
    }
    for (int c = 0; c < im.components; ++c) {
      int32_t block[64] = {};
      bool ac = false;
      const int d = r.Symbol(im.dc);
      if (d < 0) return NJ_SYNTAX_ERROR;
      pred[c] = (int32_t)((uint32_t)pred[c] + (uint32_t)Reference::Extend(r.Bits(d & 15), d & 15));
      block[0] = (int32_t)((int64_t)pred[c] * im.q[0]);
      for (int k = 0; k < 63;) {
        const int s = r.Symbol(im.ac);
        if (s < 0) return NJ_SYNTAX_ERROR;
        if (s == 0) break;
        if (!(s & 15) && s != 0xF0) return NJ_SYNTAX_ERROR;
        const int32_t v = Reference::Extend(r.Bits(s & 15), s & 15);
        k += (s >> 4) + 1;
        if (k > 63) return NJ_SYNTAX_ERROR;
        block[kZigZag[k]] = v * im.q[k];
        ac = true;
      }
      uint8_t* at = planes[c].data() + (size_t)(mcu / mbw) * 8 * stride + (size_t)(mcu % mbw) * 8;
      if (ac) njIDCTBlock(block, at, stride);
      else njIDCTFlat(block[0], at, stride);
    }
  }
  out->assign((size_t)im.width * im.height * im.components, 0);
  for (int y = 0; y < im.height; ++y) {
    if (im.components == 1) {
      std::memcpy(out->data() + (size_t)y * im.width, planes[0].data() + (size_t)y * stride, (size_t)im.width);
    } else {
      njYCbCrRowScalar(planes[0].data() + (size_t)y * stride, planes[1].data() + (size_t)y * stride,
                       planes[2].data() + (size_t)y * stride, out->data() + (size_t)y * im.width * 3, im.width);
    }
  }
  return NJ_OK;
}

int DecodeOurs(const std::vector<uint8_t>& file, std::vector<uint8_t>* out) {
  njInit();
  const int code = njDecode(file.data(), (int32_t)file.size());
  if (code == NJ_OK) out->assign(njGetImage(), njGetImage() + njGetImageSize());
  njDone();
  return code;
}

Image RandomImage(std::mt19937& rng, int width, int height, int components, int restart) {
  Image im{width, height, components, restart, {}, {}, {}};
  for (uint8_t& v : im.q) v = (uint8_t)(1 + rng() % (rng() % 4 ? 16 : 255));
  std::vector<uint8_t> dc;
  const int dcMax = rng() % 3 ? 11 : 15;
  for (int s = 0; s <= dcMax; ++s) dc.push_back((uint8_t)s);
  std::vector<uint8_t> ac = {0x00, 0xF0, 0x01};
  for (int i = 0, n = 8 + (int)(rng() % 120); i < n; ++i) {
    // Mostly small values; now and then up to 15 bits, or a symbol without
    // value bits that is not allowed (only random bytes use those).
    const int size = rng() % 8 ? 1 + (int)(rng() % 10) : (int)(rng() % 16);
    const uint8_t s = (uint8_t)((rng() % 16) << 4 | (uint32_t)size);
    if (std::find(ac.begin(), ac.end(), s) == ac.end()) ac.push_back(s);
  }
  im.dc = MakeTable(dc, rng);
  im.ac = MakeTable(ac, rng);
  return im;
}

class JpegHuffman : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { Velmora_VIB_Workers_OverrideCount(GetParam()); }
  void TearDown() override { Velmora_VIB_Workers_OverrideCount(0); }
};

// Sizes: one MCU, a row, a column, several pieces of MCU rows (a piece is
// two MCU rows per worker), edges that are not whole MCUs.
struct Shape {
  int width, height, components, restart;
};
const Shape kShapes[] = {{8, 8, 1, 0},   {64, 8, 3, 0},   {8, 200, 1, 0},  {37, 150, 1, 0},
                         {45, 90, 3, 0}, {40, 136, 3, 3}, {23, 177, 1, 1}, {64, 64, 3, 7}};

TEST_P(JpegHuffman, RandomTablesAndCoefficientsDecodeAsTheReference) {
  std::mt19937 rng(1000 + GetParam());
  for (int round = 0; round < 3; ++round) {
    for (const Shape& sh : kShapes) {
      SCOPED_TRACE(testing::Message() << round << ": " << sh.width << "x" << sh.height << "x" << sh.components
                                      << " restart " << sh.restart);
      const Image im = RandomImage(rng, sh.width, sh.height, sh.components, sh.restart);
      const std::vector<uint8_t> scan = RandomScan(im, rng);
      std::vector<uint8_t> file = Headers(im);
      file.insert(file.end(), scan.begin(), scan.end());
      file.insert(file.end(), {0xFF, 0xD9});
      std::vector<uint8_t> expected, got;
      ASSERT_EQ(DecodeReference(im, scan, &expected), NJ_OK);
      ASSERT_EQ(DecodeOurs(file, &got), NJ_OK);
      ASSERT_EQ(got, expected);
    }
  }
}

TEST_P(JpegHuffman, CutAndRandomEntropyDataDecodeAsTheReference) {
  std::mt19937 rng(2000 + GetParam());
  int ok = 0, refused = 0;
  for (int round = 0; round < 8; ++round) {
    for (const Shape& sh : kShapes) {
      const Image im = RandomImage(rng, sh.width, sh.height, sh.components, sh.restart);
      std::vector<uint8_t> scan = RandomScan(im, rng);
      // Cut anywhere (without EOI the data end with the file), or bytes
      // without meaning (an FF among them is followed by a stuffed 0).
      const int form = (int)(rng() % 3);
      if (form == 0) {
        scan.resize(rng() % (scan.size() + 1));
        if (!scan.empty() && scan.back() == 0xFF) scan.pop_back();
      } else if (form == 1) {
        for (size_t i = rng() % (scan.size() + 1); i < scan.size(); ++i) scan[i] = (uint8_t)rng();
        std::vector<uint8_t> stuffed;
        for (uint8_t b : scan) {
          stuffed.push_back(b);
          if (b == 0xFF) stuffed.push_back(0);
        }
        scan = stuffed;
      } else {
        // One bit flipped where it is not part of an FF 00 pair.
        const size_t i = rng() % scan.size();
        if (scan[i] != 0xFF && (i == 0 || scan[i - 1] != 0xFF)) scan[i] ^= (uint8_t)(1u << (rng() % 8));
        if (scan[i] == 0xFF) scan.insert(scan.begin() + (long)i + 1, 0);
      }
      std::vector<uint8_t> file = Headers(im);
      file.insert(file.end(), scan.begin(), scan.end());
      if (form != 0) file.insert(file.end(), {0xFF, 0xD9});
      SCOPED_TRACE(testing::Message() << round << " form " << form << ": " << sh.width << "x" << sh.height << "x"
                                      << sh.components << " restart " << sh.restart);
      std::vector<uint8_t> expected, got;
      const int want = DecodeReference(im, scan, &expected);
      ASSERT_EQ(DecodeOurs(file, &got), want);
      if (want == NJ_OK) {
        ASSERT_EQ(got, expected);
        ++ok;
      } else {
        ++refused;
      }
    }
  }
  // Both outcomes occur, so both paths were compared.
  EXPECT_GT(ok, 0);
  EXPECT_GT(refused, 0);
}

// Photograph-like coefficients coded with tables that hold every symbol:
// DC values within what an 8-bit image gives, AC values that shrink with frequency
// (noise in every block), now and then a block of values of up to 15 bits
// (far beyond what an 8-bit image gives, as hostile files have them).
// Luma data units per MCU: 1 (4:4:4) or 4 (4:2:0).
std::vector<uint8_t> ContentScan(const Image& im, int lumaUnits, std::mt19937& rng) {
  JpegBitWriter w;
  const int mcuSize = lumaUnits == 4 ? 16 : 8;
  const int mcus = ((im.width + mcuSize - 1) / mcuSize) * ((im.height + mcuSize - 1) / mcuSize);
  auto put = [&](const Table& t, int run, int32_t v) {
    int m = 0;
    while ((v < 0 ? -v : v) >> m) ++m;
    const int s = run << 4 | m;
    w.Put(t.code[s], t.length[s]);
    if (m) w.Put((uint32_t)(v < 0 ? v + (1 << m) - 1 : v), m);
  };
  int32_t pred[3] = {0, 0, 0};
  for (int mcu = 0; mcu < mcus; ++mcu) {
    for (int c = 0; c < im.components; ++c) {
      for (int u = 0; u < (c ? 1 : lumaUnits); ++u) {
        const int32_t dc = (int32_t)(rng() % 1001) - 500;
        put(im.dc, 0, dc - pred[c]);
        pred[c] = dc;
        const bool extreme = rng() % 40 == 0;
        int run = 0;
        for (int k = 1; k < 64; ++k) {
          const int32_t span = extreme ? 32767 : 1 + 60 / (1 + k / 4);
          int32_t v = (int32_t)(rng() % (uint32_t)(2 * span + 1)) - span;
          if (!extreme && rng() % 3 == 0) v = 0;
          if (!v) {
            ++run;
            continue;
          }
          for (; run >= 16; run -= 16) put(im.ac, 15, 0);
          put(im.ac, run, v);
          run = 0;
        }
        if (run) put(im.ac, 0, 0);
      }
    }
  }
  w.Align();
  return w.bytes;
}

uint64_t Fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

TEST_P(JpegHuffman, PhotographLikeContentKeepsItsPixels) {
  // The decoded pixels of these files, recorded once: any change of the
  // transform, the chroma doubling or the colour conversion shows here.
  struct Case {
    int width, height, lumaSampling;
    uint64_t hash;
  };
  const Case cases[] = {{203, 77, 0x11, 9872673573534112820ull},
                        {203, 77, 0x22, 9313742658657207332ull},
                        {64, 48, 0x22, 15090740469544036150ull},
                        {33, 130, 0x11, 11424114467316528798ull},
                        // Tall enough for several pieces of MCU rows with one worker.
                        {203, 450, 0x22, 4053016100843927428ull},
                        {1001, 99, 0x22, 8855521427790097763ull}};
  std::vector<uint8_t> dc, ac = {0x00, 0xF0};
  for (int s = 0; s <= 15; ++s) dc.push_back((uint8_t)s);
  for (int run = 0; run < 16; ++run)
    for (int size = 1; size <= 15; ++size) ac.push_back((uint8_t)(run << 4 | size));
  for (const Case& c : cases) {
    std::mt19937 rng((uint32_t)(c.width * 1000 + c.height + c.lumaSampling));
    Image im{c.width, c.height, 3, 0, {}, {}, {}, c.lumaSampling};
    // A quality-90-like table: steps from 2 to 12, and a few of 1.
    for (int k = 0; k < 64; ++k) im.q[k] = (uint8_t)(k % 17 == 5 ? 1 : 2 + k * 10 / 63);
    im.dc = MakeTable(dc, rng);
    im.ac = MakeTable(ac, rng);
    std::vector<uint8_t> file = Headers(im);
    const std::vector<uint8_t> scan = ContentScan(im, c.lumaSampling == 0x22 ? 4 : 1, rng);
    file.insert(file.end(), scan.begin(), scan.end());
    file.insert(file.end(), {0xFF, 0xD9});
    std::vector<uint8_t> got;
    ASSERT_EQ(DecodeOurs(file, &got), NJ_OK);
    ASSERT_EQ(got.size(), (size_t)c.width * c.height * 3);
    EXPECT_EQ(Fnv(got), c.hash) << c.width << "x" << c.height << " sampling " << std::hex << c.lumaSampling;
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, JpegHuffman, ::testing::Values(1, 2, 5));

}  // namespace
