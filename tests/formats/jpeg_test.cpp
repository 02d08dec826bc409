// The JPEG encoder's file layout and the decoder's results, checked against
// each other and against the reference tools cjpeg and djpeg where present.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "codec_files.h"
#include "formats/jpeg.h"
#include "image/simd_levels.h"

using codec_test::HaveTool;
using codec_test::Pixels;
using codec_test::ReadFile;
using codec_test::RunTool;
using codec_test::TempDir;

namespace {

// A smooth sky with a few stars and mild noise, as packed 8-bit pixels.
Pixels MakeSky(int width, int height, int channels, uint32_t seed) {
  // Packed layout: channel c of pixel (x, y) sits at (y * width + x) * channels + c, and the
  // vector starts zeroed.
  Pixels p{width, height, channels, std::vector<uint8_t>((size_t)width * height * channels)};
  // The engine's sequence is fixed by the standard, so one seed with one size and channel count
  // gives the same image on every run.
  std::mt19937 rng(seed);
  std::vector<std::pair<int, int>> stars;
  // At least one star even for a 1x1 image: 8x8 gives 1 + 64 / 400 = 1, and 256x256 gives 1 + 163
  // = 164. The braces fix the order of the two draws, x before y.
  for (int i = 0; i < 1 + width * height / 400; ++i) stars.push_back({(int)(rng() % width), (int)(rng() % height)});
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The background ramps from 30 at the top left to just under 90 at the bottom right, leaving
      // room for noise on both sides before the clip.
      double v = 30 + 40.0 * x / width + 20.0 * y / height;
      for (auto [sx, sy] : stars) {
        const int d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
        // A star adds 180 at its centre and about 66 at distance 2 (exp(-1)). The cut at 8 pixels
        // is invisible, since 180 * exp(-16) is far below one step. Overlapping stars add up and
        // can pass 255.
        if (d2 < 64) v += 180 * std::exp(-d2 / 4.0);
      }
      for (int c = 0; c < channels; ++c) {
        // The factors tint the sky, so that the chroma of a colour image is not flat. Noise of -2
        // to 2 is drawn anew for each channel.
        double w = v * (c == 0 ? 1.0 : c == 1 ? 0.9 : 0.8) + (int)(rng() % 5) - 2;
        // Limits before the cast: overlapping stars go above 255, which the narrowing to a byte
        // could not hold.
        p.data[((size_t)y * width + x) * channels + c] = (uint8_t)(w < 0 ? 0 : w > 255 ? 255 : w);
      }
    }
  }
  return p;
}

// Result of Compare, in steps of one 8-bit sample.
struct Difference {
  int max = 0;
  double mean = 0;
};

// Both arrays must hold n samples; callers check that the sizes agree first, because nothing here
// can.
Difference Compare(const uint8_t* a, const uint8_t* b, size_t n) {
  Difference d;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int e = std::abs((int)a[i] - (int)b[i]);
    d.max = std::max(d.max, e);
    sum += e;
  }
  // With n 0 the division is skipped and both fields stay 0, so two empty images count as equal.
  d.mean = n ? sum / n : 0;
  return d;
}

// Decodes bytes with our decoder into packed pixels; the result code in `code`.
Pixels DecodeToPixels(const std::vector<uint8_t>& bytes, int* code) {
  // The decoder keeps its state between calls, so each decode is enclosed by njInit and njDone and
  // no test sees what another left behind.
  njInit();
  *code = njDecode(bytes.data(), (int32_t)bytes.size());
  // On failure the data stay empty; callers that go on to compare pixels assert the code first.
  Pixels p;
  if (*code == NJ_OK) {
    p.width = njGetWidth();
    p.height = njGetHeight();
    p.channels = njIsColor() ? 3 : 1;
    // The pixels are copied out while the decoder still holds them. The copy has to come before
    // njDone.
    p.data.assign(njGetImage(), njGetImage() + njGetImageSize());
  }
  // Reached on success and on failure alike, so a rejected file does not leave its state for the
  // next decode.
  njDone();
  return p;
}

// The quantisation table of T.81 Annex K scaled as libjpeg and the encoder
// scale it, in zig-zag order.
std::vector<uint8_t> ScaledTable(const int natural[64], int scale) {
  // Entry k is the row-by-row index of the k-th coefficient in file order: entry 2 is 8, the first
  // column of the second row.
  static const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::vector<uint8_t> t(64);
  for (int k = 0; k < 64; ++k) {
    // Adding 50 rounds to the nearest: 11 at scale 30 gives (330 + 50) / 100 = 3. The limits
    // matter at the ends: scale 0 gives 0, raised to 1 since a quantiser of 0 is invalid, and 16
    // at scale 5000 gives 800, lowered to 255.
    const int v = (natural[kZigZag[k]] * scale + 50) / 100;
    t[k] = (uint8_t)std::clamp(v, 1, 255);
  }
  return t;
}

// Row by row, not zig-zag; ScaledTable does the reordering.
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Zero until JpegFiles::SetUpTestSuite fills it, so it is usable only from tests of that fixture.
int kChrominance[64];

// Writes p under the given name and returns the file's bytes. The default name matters: the tests
// that run djpeg on the result read "e.jpg" from the same directory. A second call with the same
// name replaces the file, but the bytes already returned are unaffected.
std::vector<uint8_t> Encode(const TempDir& dir, const Pixels& p, int quality, const std::string& name = "e.jpg") {
  const std::string path = dir / name;
  EXPECT_EQ(Velmora_VIB_JPG_Write(path.c_str(), p.data.data(), p.width, p.height, p.channels, quality), 1);
  return ReadFile(path);
}

// Segment bodies (after the length) of every marker segment with this marker.
std::vector<std::vector<uint8_t>> Segments(const std::vector<uint8_t>& f, uint8_t marker) {
  std::vector<std::vector<uint8_t>> out;
  // Starts past the two bytes of SOI, which carry no length.
  size_t i = 2;
  while (i + 4 <= f.size() && f[i] == 0xFF) {
    const uint8_t m = f[i + 1];
    // The length is big-endian and counts its own two bytes. A DQT segment of length 132 therefore
    // has a body of 130 bytes, from i + 4 up to i + 134, where the next marker stands. Lengths are
    // taken as given, so the file must be well formed.
    const size_t len = (size_t)f[i + 2] << 8 | f[i + 3];
    if (m == marker) out.emplace_back(f.begin() + (long)i + 4, f.begin() + (long)(i + 2 + len));
    // Entropy data follow SOS without a length, so stepping from segment to segment cannot go on
    // beyond it.
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

// A baseline three-component JPEG of flat blocks: every quantiser 1, only DC
// coefficients (a block of value v has DC 8 (v - 128)), DC categories coded
// in four bits each and EOB as the one AC code. Component 0 has `lumaH`
// blocks side by side per MCU; blocks[c] lists component c's block values in
// scan order. An APP14 "Adobe" segment with `transform` leads the file
// unless transform is negative.
std::vector<uint8_t> FlatBlocksJpeg(int width, int height, int lumaH, const std::vector<std::vector<int>>& blocks,
                                    int transform) {
  std::vector<uint8_t> f = {0xFF, 0xD8};
  // Adds the two length bytes to the body size, as the format counts them, so callers pass the
  // body alone.
  auto segment = [&f](uint8_t marker, const std::vector<uint8_t>& body) {
    const size_t length = body.size() + 2;
    f.insert(f.end(), {0xFF, marker, (uint8_t)(length >> 8), (uint8_t)length});
    f.insert(f.end(), body.begin(), body.end());
  };
  // The twelve bytes are the name, a two-byte version, two two-byte flag fields and the transform
  // in the last byte.
  if (transform >= 0) segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, (uint8_t)transform});
  // The leading byte 0 means 8-bit entries for table 0. The 64 entries of 1 make each coded
  // coefficient equal to its dequantised value.
  std::vector<uint8_t> dqt(65, 1);
  dqt[0] = 0;
  segment(0xDB, dqt);
  // Sampling factors share a byte, horizontal in the high half: lumaH 2 gives 0x21. The other two
  // components stay at 0x11, so with lumaH 2 they cover the width at half resolution.
  segment(0xC0, {8, (uint8_t)(height >> 8), (uint8_t)height, (uint8_t)(width >> 8), (uint8_t)width, 3, 1,
                 (uint8_t)(lumaH << 4 | 1), 0, 2, 0x11, 0, 3, 0x11, 0});
  // Class 0 (DC), table 0. Twelve codes of length 4 are assigned in rising order from 0000 to
  // 1011, so the code for category k is simply k in four bits.
  std::vector<uint8_t> dc = {0x00};
  for (int len = 1; len <= 16; ++len) dc.push_back(len == 4 ? 12 : 0);
  for (uint8_t k = 0; k < 12; ++k) dc.push_back(k);
  segment(0xC4, dc);
  // Class 1 (AC), table 0: one code of length 1, the single bit 0, standing for symbol 0x00 (EOB).
  std::vector<uint8_t> ac = {0x10, 1};
  ac.resize(17, 0);
  ac.push_back(0x00);
  segment(0xC4, ac);
  // All three components use DC table 0 and AC table 0, and the scan covers coefficients 0 to 63
  // as baseline requires.
  segment(0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 63, 0});
  std::vector<uint8_t> bits;
  // Appends the low n bits of v, highest first, one vector element per bit; they are packed into
  // bytes after the last MCU.
  auto put = [&bits](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  // DC values are coded as differences from the previous block of the same component, so each
  // component has its own predictor and its own read position.
  int predictor[3] = {0, 0, 0};
  size_t next[3] = {0, 0, 0};
  // Components 1 and 2 have one block per MCU, so their count gives the number of MCUs. blocks[0]
  // must hold lumaH times as many, and the count has to match width and height.
  const size_t mcus = blocks[1].size();
  for (size_t m = 0; m < mcus; ++m) {
    for (int c = 0; c < 3; ++c) {
      for (int b = 0; b < (c == 0 ? lumaH : 1); ++b) {
        // The inverse transform gives DC / 8 + 128, so this DC returns the block's value exactly.
        // In a component holding 200 then 10, the DCs are 576 and -944 and the differences 576 and
        // -1520.
        const int value = 8 * (blocks[c][next[c]++] - 128), diff = value - predictor[c];
        predictor[c] = value;
        // The category is the bit length of |diff|: 576 needs 10 bits, 1520 needs 11. Block values
        // of 0 to 255 keep |diff| at or below 2040, so category 11, the last one in the table, is
        // enough.
        int category = 0;
        while ((1 << category) <= std::abs(diff)) ++category;
        put((uint32_t)category, 4);
        // A negative difference is stored with 2^category - 1 added, which makes its first bit 0:
        // -1520 becomes 527 in 11 bits. Category 0 has no further bits.
        if (category) put((uint32_t)(diff < 0 ? diff + (1 << category) - 1 : diff), category);
        put(0, 1);  // EOB
      }
    }
  }
  while (bits.size() % 8) bits.push_back(1);
  // The bits were padded with ones to a whole number of bytes, so reading eight at a time stays
  // inside the vector.
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t byte = 0;
    for (int k = 0; k < 8; ++k) byte = (uint8_t)(byte << 1 | bits[i + k]);
    f.push_back(byte);
    // An FF in the data must be followed by a stuffed 00, or a decoder would take it for the start
    // of a marker.
    if (byte == 0xFF) f.push_back(0x00);
  }
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// Shared fixture. GoogleTest builds a new object for each test, so each one gets its own directory
// and file names can repeat between tests, while the chrominance table is filled once for the
// whole suite.
class JpegFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The table is 99 except in its upper left 4x4 corner, so the fill must come before the corner
    // is written.
    for (int i = 0; i < 64; ++i) kChrominance[i] = 99;
    const int top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) kChrominance[r * 8 + c] = top[r][c];
  }
  TempDir dir;
};

}  // namespace

TEST_F(JpegFiles, HeaderLayout) {
  // A width of 300 is 1 * 256 + 44, so the frame header check also covers the high byte and the
  // byte order.
  const Pixels p = MakeSky(300, 2, 3, 1);
  const std::vector<uint8_t> f = Encode(dir, p, 85);
  // The headers take 607 bytes and EOI two, so a larger file has at least one entropy byte, and
  // the fixed offsets below lie inside it.
  ASSERT_GT(f.size(), 609u);
  // SOI and the JFIF segment take 20 bytes, then comes one DQT segment for both tables: its length
  // 0x84 is 132 = 2 + 2 * 65. The final 0 is the first table's id, so that table starts at offset
  // 25.
  std::vector<uint8_t> h = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F',  'I',  'F', 0,    1, 1,
                            0,    0,    1,    0,    1, 0,  0,   0xFF, 0xDB, 0,   0x84, 0};
  // Quality 85 corresponds to scale 200 - 2 * 85 = 30.
  const std::vector<uint8_t> y = ScaledTable(kLuminance, 30), uv = ScaledTable(kChrominance, 30);
  EXPECT_EQ(y[0], 5);  // (16 x 30 + 50) / 100
  h.insert(h.end(), y.begin(), y.end());
  // The id of the second table stands at 25 + 64 = 89, and its entries start at 90. QualityScaling
  // relies on both offsets.
  h.push_back(1);
  h.insert(h.end(), uv.begin(), uv.end());
  // All sampling factors are 0x11, so chroma is not subsampled. Component 1 uses quantisation
  // table 0, the other two table 1.
  const std::vector<uint8_t> sof = {0xFF, 0xC0, 0, 17, 8, 0, 2, 1, 44, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1};
  h.insert(h.end(), sof.begin(), sof.end());
  // 154 bytes up to the end of DQT plus the 19 of the frame header; the Huffman offsets below are
  // counted from here.
  ASSERT_EQ(h.size(), 173u);
  EXPECT_TRUE(std::equal(h.begin(), h.end(), f.begin()));

  // DHT: one segment of 418 bytes with the four typical tables.
  const std::vector<uint8_t> dht = {0xFF, 0xC4, 0x01, 0xA2};
  // The length 0x01A2 is 418 = 2 + 2 * (17 + 12) + 2 * (17 + 162): a class byte and 16 counts per
  // table, then 12 DC or 162 AC symbols.
  EXPECT_TRUE(std::equal(dht.begin(), dht.end(), f.begin() + 173));
  const uint8_t dcLumBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t acLumBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
  const uint8_t dcChrBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  const uint8_t acChrBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
  // Where a table's class byte stands and what follows it. The offsets are sums of table sizes:
  // 177 + 29 = 206, 206 + 179 = 385, 385 + 29 = 414, and 414 + 179 = 593 is where SOS begins.
  struct Table {
    size_t at;
    uint8_t classId;
    const uint8_t* bits;
    bool ac;
  } tables[] = {{177, 0x00, dcLumBits, false},
                {206, 0x10, acLumBits, true},
                {385, 0x01, dcChrBits, false},
                {414, 0x11, acChrBits, true}};
  // EOB and the run of sixteen zeros, plus 16 runs times 10 sizes: 162 symbols.
  std::set<int> acSymbols = {0x00, 0xF0};
  for (int r = 0; r < 16; ++r)
    for (int s = 1; s <= 10; ++s) acSymbols.insert(r << 4 | s);
  for (const Table& t : tables) {
    SCOPED_TRACE(t.at);
    EXPECT_EQ(f[t.at], t.classId);
    EXPECT_TRUE(std::equal(t.bits, t.bits + 16, f.begin() + (long)t.at + 1));
    const size_t n = t.ac ? 162 : 12;
    // The set ignores order. Since 162 bytes must yield 162 distinct symbols, equality still shows
    // that none is missing or repeated. The order of AC symbols is compared only against cjpeg, in
    // the next test.
    std::set<int> values(f.begin() + (long)t.at + 17, f.begin() + (long)(t.at + 17 + n));
    if (t.ac) {
      EXPECT_EQ(values, acSymbols);
    } else {
      for (size_t i = 0; i < 12; ++i) EXPECT_EQ(f[t.at + 17 + i], i);
    }
  }
  // Fourteen bytes from 593 to 606, so entropy data start at 607. The 0x11 selects DC table 1 and
  // AC table 1 for the chroma components.
  const std::vector<uint8_t> sos = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
  EXPECT_TRUE(std::equal(sos.begin(), sos.end(), f.begin() + 593));
  EXPECT_EQ(f[f.size() - 2], 0xFF);
  EXPECT_EQ(f[f.size() - 1], 0xD9);
}

TEST_F(JpegFiles, TablesEqualThoseOfTheReferenceEncoder) {
  // cjpeg writes the typical Huffman tables of Annex K unless told to
  // optimise, and scales the quantisation tables the same way.
  if (!HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  const Pixels p = MakeSky(16, 16, 3, 2);
  // The reference encoder gets the same pixels as ours; the tables do not depend on them, only on
  // the quality.
  codec_test::WritePNM(dir / "in.ppm", p);
  ASSERT_TRUE(
      RunTool({"cjpeg", "-quality", "85", "-baseline", "-sample", "1x1", "-outfile", dir / "ref.jpg", dir / "in.ppm"}));
  const std::vector<uint8_t> ref = ReadFile(dir / "ref.jpg");
  const std::vector<uint8_t> ours = Encode(dir, p, 85);
  std::vector<uint8_t> refDqt, refDht;
  // Bodies are joined because an encoder may spread its tables over several segments or put them
  // in one. Without the markers and lengths both layouts give the same bytes.
  for (const auto& s : Segments(ref, 0xDB)) refDqt.insert(refDqt.end(), s.begin(), s.end());
  for (const auto& s : Segments(ref, 0xC4)) refDht.insert(refDht.end(), s.begin(), s.end());
  // Two tables of 65 bytes, and for Huffman the 418 of our segment less its two length bytes.
  // These sizes keep the comparisons below within our file.
  ASSERT_EQ(refDqt.size(), 130u);
  ASSERT_EQ(refDht.size(), 416u);
  // Offset 24 is the first table's id byte and 177 the first Huffman class byte, both just after
  // their segment's length.
  EXPECT_TRUE(std::equal(refDqt.begin(), refDqt.end(), ours.begin() + 24));
  EXPECT_TRUE(std::equal(refDht.begin(), refDht.end(), ours.begin() + 177));
}

TEST_F(JpegFiles, QualityScaling) {
  const Pixels p = MakeSky(8, 8, 3, 3);
  // From 50 up the scale is 200 - 2 * quality, below that 5000 / quality. Values out of range act
  // as the nearest end (150 as 100, -5 as 1), except that 0 stands for 90. Scale 0 makes all
  // entries 1, and scale 5000 makes them all 255.
  struct Case {
    int quality, scale;
  } cases[] = {{85, 30}, {0, 20}, {90, 20}, {150, 0}, {100, 0}, {-5, 5000}, {1, 5000}, {25, 200}, {50, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    const std::vector<uint8_t> f = Encode(dir, p, c.quality);
    const std::vector<uint8_t> y = ScaledTable(kLuminance, c.scale), uv = ScaledTable(kChrominance, c.scale);
    // The entries themselves, past the id bytes at 24 and 89.
    EXPECT_TRUE(std::equal(y.begin(), y.end(), f.begin() + 25));
    EXPECT_TRUE(std::equal(uv.begin(), uv.end(), f.begin() + 90));
  }
}

TEST_F(JpegFiles, EncoderOutputDecodesWithOursAndDjpeg) {
  // Tolerances: against the source at quality 85, mean error below 2 and no
  // sample off by more than 40 (star peaks); between the two decoders, no
  // sample off by more than 3 and a mean below 0.5 (integer transforms and
  // colour rounding differ).
  for (auto [w, h, ch] : {std::tuple{64, 48, 3}, std::tuple{37, 21, 3}, std::tuple{1, 1, 3}, std::tuple{19, 9, 1}}) {
    // The sizes cover whole blocks (64x48), partly filled blocks at the right and bottom edges
    // (37x21), a single pixel, and one-channel input.
    SCOPED_TRACE(testing::Message() << w << "x" << h << "x" << ch);
    const Pixels p = MakeSky(w, h, ch, 4);
    const std::vector<uint8_t> f = Encode(dir, p, 85);
    int code = -1;
    const Pixels ours = DecodeToPixels(f, &code);
    ASSERT_EQ(code, NJ_OK);
    ASSERT_EQ(ours.width, w);
    ASSERT_EQ(ours.height, h);
    ASSERT_EQ(ours.channels, 3);  // always three components, also for grey input
    // The source is brought to three channels to match the decoder's output: a grey sample is
    // repeated for R, G and B.
    std::vector<uint8_t> src3;
    for (size_t i = 0; i < (size_t)w * h; ++i)
      for (int c = 0; c < 3; ++c) src3.push_back(p.data[i * ch + (ch == 3 ? c : 0)]);
    const Difference d = Compare(src3.data(), ours.data.data(), src3.size());
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LE(d.max, 40);
    if (ch == 1) {  // grey input: chroma quantises to 0, so R = G = B
      for (size_t i = 0; i < (size_t)w * h; ++i) {
        EXPECT_LE(std::abs(ours.data[3 * i] - ours.data[3 * i + 1]), 1);
        EXPECT_LE(std::abs(ours.data[3 * i] - ours.data[3 * i + 2]), 1);
      }
    }
    if (HaveTool("djpeg")) {
      // Reads the file that Encode wrote under its default name.
      ASSERT_TRUE(RunTool({"djpeg", "-pnm", "-outfile", dir / "d.ppm", dir / "e.jpg"}));
      const Pixels ref = codec_test::ReadPNM(dir / "d.ppm");
      // Compare reads the same number of samples from both, so the sizes must agree before it
      // runs.
      ASSERT_EQ(ref.data.size(), ours.data.size());
      const Difference r = Compare(ref.data.data(), ours.data.data(), ref.data.size());
      EXPECT_LE(r.max, 3);
      EXPECT_LT(r.mean, 0.5);
    }
  }
}

TEST_F(JpegFiles, ByteStuffingAndPadding) {
  // Noise at top quality gives many FF bytes in the entropy data.
  Pixels p{32, 32, 3, std::vector<uint8_t>(32 * 32 * 3)};
  std::mt19937 rng(5);
  for (auto& b : p.data) b = (uint8_t)rng();
  // Quality 100 means quantisers of 1, which keep nearly all of the noise and make the entropy
  // data long.
  const std::vector<uint8_t> f = Encode(dir, p, 100);
  size_t ffs = 0;
  // Begins at the first entropy byte and stops before the FF of EOI at size - 2. An unstuffed FF
  // as the last entropy byte would still be caught, because the byte after it would be the FF of
  // EOI.
  for (size_t i = 607; i + 2 < f.size(); ++i) {
    if (f[i] == 0xFF) {
      ++ffs;
      EXPECT_EQ(f[i + 1], 0x00) << "at " << i;
    }
  }
  // Makes sure that the loop had something to check; without any FF it would pass trivially.
  EXPECT_GT(ffs, 0u);
  int code = -1;
  const Pixels ours = DecodeToPixels(f, &code);
  EXPECT_EQ(code, NJ_OK);
}

TEST_F(JpegFiles, WriterRefusals) {
  // Enough for 2x2 pixels of three channels. Some cases claim far more, so the refusal has to come
  // before pixels are read.
  const uint8_t px[12] = {};
  const std::string path = dir / "r.jpg";
  // Each case breaks one condition. 65536 is the first size that the 16-bit fields of the frame
  // header cannot hold.
  struct Case {
    const char* what;
    const char* path;
    const uint8_t* data;
    int32_t w, h, comps;
  } cases[] = {
      {"null data", path.c_str(), nullptr, 2, 2, 3},   {"null path", nullptr, px, 2, 2, 3},
      {"width 0", path.c_str(), px, 0, 2, 3},          {"height 0", path.c_str(), px, 2, 0, 3},
      {"two components", path.c_str(), px, 2, 2, 2},   {"five components", path.c_str(), px, 2, 2, 5},
      {"zero components", path.c_str(), px, 2, 2, 0},  {"width 65536", path.c_str(), px, 65536, 1, 3},
      {"height 65536", path.c_str(), px, 1, 65536, 3}, {"negative width", path.c_str(), px, -4, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Velmora_VIB_JPG_Write(c.path, c.data, c.w, c.h, c.comps, 85), 0);
    // A refusal must leave nothing behind, neither the target nor a partial file under another
    // name.
    EXPECT_TRUE(dir.Names().empty());
  }
  // Valid arguments, but the directory does not exist, so here the failure comes from the file
  // system.
  EXPECT_EQ(Velmora_VIB_JPG_Write((dir / "missing/x.jpg").c_str(), px, 2, 2, 3, 85), 0);
}

TEST_F(JpegFiles, FailedWriteKeepsTheOldFile) {
  const Pixels small = MakeSky(8, 8, 3, 6);
  const std::string path = dir / "keep.jpg";
  // The bytes that must survive the failed write below.
  const std::vector<uint8_t> before = Encode(dir, small, 85, "keep.jpg");
  // A large image on a "disk" that holds only 4 KiB more: the write fails.
  const Pixels big = MakeSky(256, 256, 3, 7);
  const int result = codec_test::RunWithFileSizeLimit(
      4096, [&] { return Velmora_VIB_JPG_Write(path.c_str(), big.data.data(), big.width, big.height, 3, 100); });
  // Three things are required of a failed write: it reports 0, the old bytes are untouched, and
  // the directory lists no leftover beside the old file.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(path), before);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.jpg"});
  // Without the limit the same write replaces the file.
  EXPECT_EQ(Velmora_VIB_JPG_Write(path.c_str(), big.data.data(), big.width, big.height, 3, 100), 1);
  // Shows that the failure came from the limit and not from the image or the path.
  EXPECT_NE(ReadFile(path), before);
}

TEST_F(JpegFiles, ReferenceFilesDecode) {
  if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg/djpeg not installed";
  // Subsampled chroma is interpolated differently from djpeg: the tolerance
  // is on the mean; restart intervals, grey and odd sizes must match closely.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int w, h, channels;
    // Limits on the mean and on the largest single difference. Forms that need no chroma doubling
    // get 0.5 and 3; those with reduced chroma get 2.0 and 60, as interpolation differs most at
    // the sharp star edges. Equal factors of 2x1 on all components reduce none of them, so that
    // case is strict too.
    double meanLimit;
    int maxLimit;
  } cases[] = {
      {"4:4:4", {"-sample", "1x1"}, 45, 29, 3, 0.5, 3},
      {"4:2:0", {"-sample", "2x2"}, 45, 29, 3, 2.0, 60},
      {"4:2:2", {"-sample", "2x1"}, 45, 29, 3, 2.0, 60},
      {"4:4:0", {"-sample", "1x2"}, 45, 29, 3, 2.0, 60},
      {"2x1 on every component", {"-sample", "2x1,2x1,2x1"}, 45, 29, 3, 0.5, 3},
      {"grey", {"-grayscale"}, 45, 29, 1, 0.5, 3},
      {"grey input", {}, 23, 17, 1, 0.5, 3},
      {"restart every MCU", {"-sample", "2x2", "-restart", "1B"}, 45, 29, 3, 2.0, 60},
      {"restart every 3 rows", {"-restart", "3"}, 64, 64, 3, 2.0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One seed for all cases, so those of the same size and channel count differ only in how cjpeg
    // codes them.
    const Pixels p = MakeSky(c.w, c.h, c.channels, 8);
    codec_test::WritePNM(dir / "in.pnm", p);
    std::vector<std::string> args = {"cjpeg", "-quality", "90"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-outfile", dir / "ref.jpg", dir / "in.pnm"});
    ASSERT_TRUE(RunTool(args));
    ASSERT_TRUE(RunTool({"djpeg", "-pnm", "-outfile", dir / "ref.pnm", dir / "ref.jpg"}));
    // Both decoders read the same ref.jpg, so the loss of the encoder does not enter the
    // comparison.
    const Pixels ref = codec_test::ReadPNM(dir / "ref.pnm");
    int code = -1;
    const Pixels ours = DecodeToPixels(ReadFile(dir / "ref.jpg"), &code);
    ASSERT_EQ(code, NJ_OK);
    // A one-component file must come out with one channel from both decoders, unlike our encoder's
    // files, which have three even for grey input.
    ASSERT_EQ(ours.channels, ref.channels);
    ASSERT_EQ(ours.data.size(), ref.data.size());
    const Difference d = Compare(ours.data.data(), ref.data.data(), ref.data.size());
    EXPECT_LT(d.mean, c.meanLimit);
    EXPECT_LE(d.max, c.maxLimit);
  }
}

TEST_F(JpegFiles, UnsupportedForms) {
  if (!HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  const Pixels p = MakeSky(40, 24, 3, 9);
  codec_test::WritePNM(dir / "in.ppm", p);
  struct Case {
    const char* what;
    std::vector<std::string> options;
  } cases[] = {{"progressive", {"-progressive"}}, {"arithmetic", {"-arithmetic"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"cjpeg"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-outfile", dir / "u.jpg", dir / "in.ppm"});
    ASSERT_TRUE(RunTool(args));
    int code = -1;
    DecodeToPixels(ReadFile(dir / "u.jpg"), &code);
    // The decoder must tell these valid but unhandled forms from broken files, while the loader
    // reports both as null.
    EXPECT_EQ(code, NJ_UNSUPPORTED);
    EXPECT_EQ(Velmora_VIB_LoadJPG((dir / "u.jpg").c_str()), nullptr);
  }
  // A narrow image with 2:1 horizontal subsampling: a chroma plane of 2 pixels.
  const Pixels narrow = MakeSky(4, 16, 3, 10);
  codec_test::WritePNM(dir / "n.ppm", narrow);
  ASSERT_TRUE(RunTool({"cjpeg", "-sample", "2x1", "-outfile", dir / "n.jpg", dir / "n.ppm"}));
  int code = -1;
  DecodeToPixels(ReadFile(dir / "n.jpg"), &code);
  // The width doubling works from 3 pixels up, so a plane of 2 is refused although the file is
  // valid.
  EXPECT_EQ(code, NJ_UNSUPPORTED);
}

namespace {

// Offset of the first byte of a marker in a file, or 0.
size_t FindMarker(const std::vector<uint8_t>& f, uint8_t marker, size_t from = 2) {
  // Searches byte by byte without following segment lengths, so a matching pair inside a segment
  // body would count too. In entropy data an FF is followed by a stuffed 00, so only real markers
  // match there. Index 0 is never searched by the callers, which leaves 0 free for "not found".
  for (size_t i = from; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == marker) return i;
  return 0;
}

}  // namespace

TEST_F(JpegFiles, NoiseWithLongCodesAndStuffingMatchesDjpeg) {
  // Noise at top quality: many codes longer than the decoder's lookup and an
  // FF (stuffed) in about every 256 bytes of entropy data.
  if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  for (int channels : {3, 1}) {
    SCOPED_TRACE(channels);
    // Neither 67 nor 45 is a multiple of 8, so the edge blocks are partly filled.
    Pixels p{67, 45, channels, std::vector<uint8_t>((size_t)67 * 45 * channels)};
    std::mt19937 rng(21);
    for (auto& b : p.data) b = (uint8_t)rng();
    const std::vector<uint8_t> f = Encode(dir, p, 100);
    int code = -1;
    const Pixels ours = DecodeToPixels(f, &code);
    ASSERT_EQ(code, NJ_OK);
    ASSERT_TRUE(RunTool({"djpeg", "-pnm", "-outfile", dir / "d.ppm", dir / "e.jpg"}));
    const Pixels ref = codec_test::ReadPNM(dir / "d.ppm");
    // Our encoder writes three components for grey too, so both decoders return three channels in
    // both rounds.
    ASSERT_EQ(ref.data.size(), ours.data.size());
    const Difference d = Compare(ref.data.data(), ours.data.data(), ref.data.size());
    EXPECT_LE(d.max, 3);
    EXPECT_LT(d.mean, 0.5);
  }
}

TEST_F(JpegFiles, MarkersAfterAndInsideTheEntropyData) {
  const Pixels p = MakeSky(40, 24, 3, 22);
  const std::vector<uint8_t> good = Encode(dir, p, 85);
  int code = -1;
  const Pixels reference = DecodeToPixels(good, &code);
  ASSERT_EQ(code, NJ_OK);
  // A comment segment between the last entropy byte and EOI: the data it
  // follows are complete, so it is never read.
  std::vector<uint8_t> comment = good;
  const uint8_t com[] = {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
  // The two bytes before the end are EOI, so the segment lands right after the last entropy byte.
  comment.insert(comment.end() - 2, std::begin(com), std::end(com));
  const Pixels withComment = DecodeToPixels(comment, &code);
  EXPECT_EQ(code, NJ_OK);
  EXPECT_EQ(withComment.data, reference.data);
  // The same segment in the middle of the entropy data cuts them short.
  const size_t sos = FindMarker(good, 0xDA);
  // Halfway between SOS and the end, which is well inside the entropy data; the exact byte does
  // not matter.
  const size_t middle = sos + (good.size() - sos) / 2;
  // A comment, a Huffman table and a second SOI: whichever marker interrupts the data, blocks are
  // still missing and decoding must fail.
  for (uint8_t marker : {0xFE, 0xC4, 0xD8}) {
    SCOPED_TRACE((int)marker);
    std::vector<uint8_t> cut = good;
    const uint8_t seg[] = {0xFF, marker, 0x00, 0x04, 'h', 'i'};
    cut.insert(cut.begin() + (long)middle, std::begin(seg), std::end(seg));
    DecodeToPixels(cut, &code);
    EXPECT_EQ(code, NJ_SYNTAX_ERROR);
  }
  // The file ends in a lone FF right after the entropy data: never read.
  std::vector<uint8_t> lone(good.begin(), good.end() - 2);
  // EOI is dropped and replaced by half a marker. All blocks have been decoded by then, so the
  // result is still NJ_OK.
  lone.push_back(0xFF);
  DecodeToPixels(lone, &code);
  EXPECT_EQ(code, NJ_OK);
}

TEST_F(JpegFiles, DamagedFiles) {
  const Pixels p = MakeSky(40, 24, 3, 11);
  const std::vector<uint8_t> good = Encode(dir, p, 85);
  // Each case builds its file when the loop calls make. The lambdas hold good and sof by
  // reference, so both must outlive the loop.
  struct Case {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    int expected;
  };
  // Offsets from sof: 1 marker, 4 precision, 5 and 6 height, 7 and 8 width, 9 component count,
  // then for the first component 10 id, 11 sampling factors, 12 quantisation table.
  const size_t sof = FindMarker(good, 0xC0);
  const Case cases[] = {
      {"empty", [] { return std::vector<uint8_t>{}; }, NJ_NO_JPEG},
      {"one byte", [] { return std::vector<uint8_t>{0xFF}; }, NJ_NO_JPEG},
      {"not FF D8",
       [&] {
         auto f = good;
         f[1] = 0xD9;
         return f;
       },
       NJ_NO_JPEG},
      {"padding FF FF between segments",
       [&] {
         auto f = good;
         // Offset 20 is the FF of the DQT marker, so the decoder meets FF FF where it expects a
         // marker code.
         f.insert(f.begin() + 20, 0xFF);
         return f;
       },
       NJ_UNSUPPORTED},
      {"extended sequential frame",
       [&] {
         auto f = good;
         f[sof + 1] = 0xC1;
         return f;
       },
       NJ_UNSUPPORTED},
      {"precision 12",
       [&] {
         auto f = good;
         f[sof + 4] = 12;
         return f;
       },
       NJ_UNSUPPORTED},
      {"height 0",
       [&] {
         auto f = good;
         f[sof + 5] = f[sof + 6] = 0;
         return f;
       },
       NJ_UNSUPPORTED},
      {"width 0",
       [&] {
         auto f = good;
         f[sof + 7] = f[sof + 8] = 0;
         return f;
       },
       NJ_SYNTAX_ERROR},
      {"four components",
       [&] {
         auto f = good;
         f[sof + 9] = 4;
         return f;
       },
       NJ_UNSUPPORTED},
      {"sampling factor 0",
       [&] {
         auto f = good;
         // The horizontal factor is the high half: 0x01 makes it 0, which is invalid, while 0x31
         // in the next case makes it 3, valid but not handled.
         f[sof + 11] = 0x01;
         return f;
       },
       NJ_SYNTAX_ERROR},
      {"sampling factor 3",
       [&] {
         auto f = good;
         f[sof + 11] = 0x31;
         return f;
       },
       NJ_UNSUPPORTED},
      {"quantisation table 4",
       [&] {
         auto f = good;
         // The format has quantisation tables 0 to 3 only.
         f[sof + 12] = 4;
         return f;
       },
       NJ_SYNTAX_ERROR},
      {"segment longer than the file", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 100); },
       NJ_SYNTAX_ERROR},
      {"scan before frame",
       [&] {
         auto f = good;
         // The segment keeps its length, so it is skipped cleanly and the scan arrives with no
         // frame known.
         f[sof + 1] = 0xE5;  // the frame header becomes an APP5 segment
         return f;
       },
       NJ_SYNTAX_ERROR},
      {"second frame header",
       [&] {
         auto f = good;
         // Two marker bytes and the 17 that the length counts.
         std::vector<uint8_t> frame(good.begin() + (long)sof, good.begin() + (long)sof + 19);
         f.insert(f.begin() + (long)sof, frame.begin(), frame.end());
         return f;
       },
       NJ_SYNTAX_ERROR},
      {"scan with one component",
       [&] {
         auto f = good;
         // SOS starts at 593; its component count is at offset 4 and the start of the spectral
         // selection at 11.
         f[593 + 4] = 1;
         return f;
       },
       NJ_UNSUPPORTED},
      {"spectral selection 1..63",
       [&] {
         auto f = good;
         f[593 + 11] = 1;
         return f;
       },
       NJ_UNSUPPORTED},
      {"Huffman table index 2",
       [&] {
         auto f = good;
         // Offset 177 holds the class in the high half and the table index in the low half: 0x02
         // is DC table 2, and 0x20 in the next case is class 2, which does not exist.
         f[177] = 0x02;
         return f;
       },
       NJ_UNSUPPORTED},
      {"bad Huffman class",
       [&] {
         auto f = good;
         f[177] = 0x20;
         return f;
       },
       NJ_SYNTAX_ERROR},
      {"Huffman counts over-subscribed",
       [&] {
         auto f = good;
         // Offset 178 counts the codes of length 1. Only two such codes exist, so three cannot be
         // assigned.
         f[178] = 3;
         return f;
       },
       NJ_SYNTAX_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> f = c.make();
    int code = -1;
    DecodeToPixels(f, &code);
    EXPECT_EQ(code, c.expected);
  }
}

TEST_F(JpegFiles, TruncatedEntropyDataNeverReadsPastTheEnd) {
  const Pixels p = MakeSky(48, 40, 3, 12);
  const std::vector<uint8_t> good = Encode(dir, p, 85);
  // The first cut at 600 falls inside the SOS header, the next at 607 leaves no entropy data at
  // all, and later ones move through the data in steps of 7.
  for (size_t n = 600; n < good.size(); n += 7) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + (long)n);
    // Asks for storage no larger than the data, so that a read past the cut leaves the allocation,
    // where a memory checker can notice it.
    cut.shrink_to_fit();
    int code = -1;
    DecodeToPixels(cut, &code);
    // Either result is accepted, since what matters is that decoding ends with one of them at
    // every cut.
    EXPECT_TRUE(code == NJ_OK || code == NJ_SYNTAX_ERROR) << n << ": " << code;
  }
  // An EOI inside the entropy data: the rest reads as FF fill.
  std::vector<uint8_t> eoi(good.begin(), good.begin() + 700);
  eoi.push_back(0xFF);
  eoi.push_back(0xD9);
  // Bytes after EOI that differ from the fill, so that the data do not simply stop at the marker.
  eoi.resize(eoi.size() + 20, 0x11);
  int code = -1;
  DecodeToPixels(eoi, &code);
  EXPECT_TRUE(code == NJ_OK || code == NJ_SYNTAX_ERROR);
}

TEST_F(JpegFiles, RestartMarkersMustBeInSequence) {
  if (!HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  const Pixels p = MakeSky(64, 16, 3, 13);
  codec_test::WritePNM(dir / "in.ppm", p);
  ASSERT_TRUE(RunTool({"cjpeg", "-restart", "1B", "-outfile", dir / "r.jpg", dir / "in.ppm"}));
  std::vector<uint8_t> f = ReadFile(dir / "r.jpg");
  int code = -1;
  DecodeToPixels(f, &code);
  // The untouched file must decode first; otherwise the error below could have another cause than
  // the changed byte.
  ASSERT_EQ(code, NJ_OK);
  const size_t sos = FindMarker(f, 0xDA);
  // Restart markers count from RST0 (FF D0) to RST7 and start over, so the first one in the scan
  // is RST0. The search starts after the SOS marker.
  const size_t rst0 = FindMarker(f, 0xD0, sos + 2);
  ASSERT_NE(rst0, 0u);
  // RST1 where RST0 is due: still a restart marker, but out of sequence.
  f[rst0 + 1] = 0xD1;
  DecodeToPixels(f, &code);
  EXPECT_EQ(code, NJ_SYNTAX_ERROR);
}

TEST_F(JpegFiles, MissingQuantisationTableGivesFlatGrey) {
  const Pixels p = MakeSky(16, 8, 3, 14);
  std::vector<uint8_t> f = Encode(dir, p, 85);
  const size_t sof = FindMarker(f, 0xC0);
  // Offset 12 from the frame marker is the table number of the first component.
  f[sof + 12] = 3;  // Y uses table 3, which the file never defines
  int code = -1;
  const Pixels ours = DecodeToPixels(f, &code);
  ASSERT_EQ(code, NJ_OK);
  // Y is flat 128; chroma is intact, so check the luminance of the result.
  for (size_t i = 0; i < ours.data.size(); i += 3) {
    // These weights turn R, G and B back into luminance, where the chroma terms nearly cancel. The
    // tolerance of 4 covers rounding in the conversion and in the weights.
    const double y = 0.299 * ours.data[i] + 0.587 * ours.data[i + 1] + 0.114 * ours.data[i + 2];
    EXPECT_NEAR(y, 128, 4);
  }
}

// The Adobe marker's transform says what the three components are: 0 means
// R, G, B as stored; 1, like a file without the marker, means YCbCr.
TEST_F(JpegFiles, AdobeTransformSaysWhetherComponentsAreRgb) {
  // Per component, the values of two 8x8 blocks side by side, filling the 16x8 image.
  const std::vector<std::vector<int>> planes = {{200, 10}, {50, 240}, {100, 30}};
  auto pixel = [](const Pixels& p, int x) {
    return std::vector<int>{p.data[3 * x], p.data[3 * x + 1], p.data[3 * x + 2]};
  };
  // The conversion of full-range YCbCr, computed here in double precision.
  auto fromYCbCr = [](int y, int cb, int cr) {
    // Limits before rounding. The second block needs it: Y 10 and Cr 30 give a red of 10 - 137.4,
    // which becomes 0.
    auto clip = [](double v) { return (int)std::lround(std::clamp(v, 0.0, 255.0)); };
    return std::vector<int>{clip(y + 1.402 * (cr - 128)), clip(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
                            clip(y + 1.772 * (cb - 128))};
  };
  // -1 leaves the marker out and must give the same result as 1.
  for (int transform : {-1, 1, 0}) {
    SCOPED_TRACE("transform " + std::to_string(transform));
    int code = -1;
    const Pixels p = DecodeToPixels(FlatBlocksJpeg(16, 8, 1, planes, transform), &code);
    ASSERT_EQ(code, NJ_OK);
    ASSERT_EQ(p.channels, 3);
    // The first and last column of each block, so a shift by one pixel at the block border would
    // show.
    for (int x : {0, 7, 8, 15}) {
      const int block = x / 8;
      const int a = planes[0][block], b = planes[1][block], c = planes[2][block];
      if (transform == 0) {
        // Exact, because stored RGB goes through no colour arithmetic.
        EXPECT_EQ(pixel(p, x), (std::vector<int>{a, b, c})) << "x " << x;
      } else {
        // Taken as YCbCr, the first block (200, 50, 100) becomes about (161, 247, 62), far from
        // its stored values, so the two readings cannot be confused. The allowance of 1 is for
        // integer rounding in the decoder.
        const std::vector<int> want = fromYCbCr(a, b, c), got = pixel(p, x);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1) << "x " << x << " channel " << k;
      }
    }
  }
  // With the first component sampled twice across (its planes are widened
  // after the scan rather than row by row), stored RGB stays as stored.
  int code = -1;
  // One MCU of 16x8: two blocks for the first component and one for each of the others. Doubling a
  // flat plane leaves it flat, so the comparison can stay exact.
  const Pixels wide = DecodeToPixels(FlatBlocksJpeg(16, 8, 2, {{90, 90}, {20}, {220}}, 0), &code);
  ASSERT_EQ(code, NJ_OK);
  for (int x : {0, 15}) EXPECT_EQ(pixel(wide, x), (std::vector<int>{90, 20, 220})) << "x " << x;
}

TEST_F(JpegFiles, DecodedBytesAreTheSameAtEveryLevel) {
  // Files through the whole decoder at each instruction-set level up to the
  // one in force, against the generic level's bytes: the encoder's noise and
  // sky (rows past several vectors, every component count), flat blocks with
  // a component sampled twice across, and cjpeg's subsampled forms where it
  // is installed (the doubling and the paired transforms).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (int channels : {3, 1}) {
    // Width 203 is not a multiple of 8 or 16, so rows end in a remainder after the vector steps.
    Pixels noise{203, 45, channels, std::vector<uint8_t>((size_t)203 * 45 * channels)};
    std::mt19937 rng(23);
    for (auto& b : noise.data) b = (uint8_t)rng();
    // Both calls write e.jpg, but the list keeps the returned bytes and not the file.
    files.emplace_back("noise " + std::to_string(channels), Encode(dir, noise, 100));
    files.emplace_back("sky " + std::to_string(channels), Encode(dir, MakeSky(261, 37, channels, 5), 90));
  }
  // 48x16 with MCUs of 16x8 gives 3 x 2 = 6 MCUs, hence 12 luma blocks and 6 for each chroma
  // component. Values 0 and 255 push the conversion into its limits.
  files.emplace_back("flat 2x1", FlatBlocksJpeg(48, 16, 2,
                                                {{90, 200, 10, 255, 0, 128, 3, 77, 140, 60, 250, 30},
                                                 {20, 240, 128, 0, 99, 180},
                                                 {220, 5, 60, 128, 255, 1}},
                                                -1));
  if (HaveTool("cjpeg")) {
    const Pixels p = MakeSky(205, 67, 3, 9);
    codec_test::WritePNM(dir / "in.pnm", p);
    for (const char* sample : {"2x2", "2x1", "1x2"}) {
      ASSERT_TRUE(RunTool({"cjpeg", "-quality", "95", "-sample", sample, "-outfile", dir / "ref.jpg", dir / "in.pnm"}));
      files.emplace_back(std::string("cjpeg ") + sample, ReadFile(dir / "ref.jpg"));
    }
  }
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    // Filled by the generic level's round, which must come first: until then it is empty and any
    // other level would be reported as different.
    std::vector<uint8_t> generic;
    for (Velmora_SimdLevel level : simdtest::EachLevel()) {
      simdtest::Scope scope(level);
      int code = -1;
      const Pixels p = DecodeToPixels(bytes, &code);
      ASSERT_EQ(code, NJ_OK) << Velmora_Simd_LevelName(level);
      if (level == kVelmora_SimdGeneric) generic = p.data;
      else EXPECT_TRUE(p.data == generic) << Velmora_Simd_LevelName(level) << " differs from generic";
    }
  }
}

TEST_F(JpegFiles, LoaderMakesEightBitRecords) {
  const Pixels rgb = MakeSky(21, 13, 3, 15);
  // A name of its own, as the file is read twice: by the decoder directly and by the loader.
  Encode(dir, rgb, 85, "c.jpg");
  int code = -1;
  const Pixels ours = DecodeToPixels(ReadFile(dir / "c.jpg"), &code);
  Velmora_VIB* image = Velmora_VIB_LoadJPG((dir / "c.jpg").c_str());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 21);
  EXPECT_EQ(image->height, 13);
  EXPECT_EQ(image->bitsPerChannel, 8);
  EXPECT_EQ(image->maxValue, 255);
  EXPECT_EQ(image->alpha, nullptr);
  EXPECT_EQ(image->lum, nullptr);
  // The planes are read without gaps, index i being y * 21 + x, and must equal the decoder's
  // output exactly, since the loader only separates the channels.
  for (int i = 0; i < 21 * 13; ++i) {
    ASSERT_EQ(image->red[i], ours.data[3 * i]);
    ASSERT_EQ(image->green[i], ours.data[3 * i + 1]);
    ASSERT_EQ(image->blue[i], ours.data[3 * i + 2]);
  }
  Velmora_VIB_Free(image);

  if (HaveTool("cjpeg")) {
    const Pixels grey = MakeSky(11, 7, 1, 16);
    codec_test::WritePNM(dir / "g.pgm", grey);
    ASSERT_TRUE(RunTool({"cjpeg", "-outfile", dir / "g.jpg", dir / "g.pgm"}));
    // Here cjpeg writes a one-component file, so the decoder returns one channel and the loader
    // has to repeat it in all three planes.
    const Pixels g = DecodeToPixels(ReadFile(dir / "g.jpg"), &code);
    image = Velmora_VIB_LoadJPG((dir / "g.jpg").c_str());
    ASSERT_NE(image, nullptr);
    for (int i = 0; i < 11 * 7; ++i) {
      ASSERT_EQ(image->red[i], g.data[i]);
      ASSERT_EQ(image->green[i], g.data[i]);
      ASSERT_EQ(image->blue[i], g.data[i]);
    }
    Velmora_VIB_Free(image);
  }
  // Missing file, null path, a file that is no JPEG and an empty file: each gives null, so there
  // is nothing to free.
  EXPECT_EQ(Velmora_VIB_LoadJPG((dir / "none.jpg").c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadJPG(nullptr), nullptr);
  codec_test::WriteFile(dir / "text.jpg", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(Velmora_VIB_LoadJPG((dir / "text.jpg").c_str()), nullptr);
  codec_test::WriteFile(dir / "empty.jpg", {});
  EXPECT_EQ(Velmora_VIB_LoadJPG((dir / "empty.jpg").c_str()), nullptr);
}

TEST_F(JpegFiles, SaveReducesToEightBits) {
  // A working-depth record: samples shifted right to 8 bits, values out of
  // range limited; the file decodes near the reduced values.
  Velmora_VIB* image = Velmora_VIB_NewNoClear(16, 16);
  // How far working samples lie above 8 bits: at 12 bits per channel the shift would be 4 and 200
  // would be stored as 3200.
  const int shift = image->bitsPerChannel - 8;
  // Sets all 256 samples of the three planes, so the saved file does not depend on what a new
  // image contains.
  for (int i = 0; i < 256; ++i) {
    image->red[i] = (Velmora_VIB_Sample)(200) << shift;
    image->green[i] = (Velmora_VIB_Sample)(60) << shift;
    // The change comes after 128 samples, that is 8 rows of 16, exactly on a block border. Each
    // 8x8 block is flat, so no ringing disturbs the values checked below.
    image->blue[i] = i < 128 ? -5 : image->maxValue * 2;  // limited to 0 and 255
  }
  const std::string path = dir / "s.jpg";
  EXPECT_EQ(Velmora_VIB_SaveJPG(image, path.c_str(), 85), 1);
  Velmora_VIB* back = Velmora_VIB_LoadJPG(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_NEAR((double)back->red[5], 200, 6);
  EXPECT_NEAR((double)back->green[5], 60, 6);
  // Row 2 lies in the half set to -5, row 13 in the half set above the maximum. Without the
  // limiting, the shifted values would not fit in 8 bits.
  EXPECT_NEAR((double)back->blue[16 * 2 + 3], 0, 8);
  EXPECT_NEAR((double)back->blue[16 * 13 + 3], 255, 8);
  Velmora_VIB_Free(back);
  // A null path is refused with a valid image, and the image stays the caller's to free.
  EXPECT_EQ(Velmora_VIB_SaveJPG(image, nullptr, 85), 0);
  Velmora_VIB_Free(image);
}
