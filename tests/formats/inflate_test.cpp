// The deflate decoder against zlib's encoder, and hand-made streams for the
// corner cases and the defined failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "deflate_stream.h"
#include "formats/inflate.h"

using deflate_test::BitWriter;
using deflate_test::MakeData;
using deflate_test::ZlibDeflateRaw;

namespace {

int32_t Decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  return Inflate_Decompress(out.data(), (uint32_t)out.size(), in.data(), (uint32_t)in.size());
}

}  // namespace

TEST(Inflate, MatchesZlibAtEveryLevelAndStrategy) {
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const size_t sizes[] = {0, 1, 1000, 70000};
  for (int kind = 0; kind < 3; ++kind) {
    for (size_t n : sizes) {
      const std::vector<uint8_t> data = MakeData(kind, n, (uint32_t)(kind * 977 + n));
      for (int level = 0; level <= 9; ++level) {
        for (int strategy : strategies) {
          SCOPED_TRACE(testing::Message()
                       << "kind " << kind << " size " << n << " level " << level << " strategy " << strategy);
          const std::vector<uint8_t> z = ZlibDeflateRaw(data, level, strategy);
          std::vector<uint8_t> out(n + 1, 0xAB);
          ASSERT_EQ(Decode(z, out), (int32_t)n);
          ASSERT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
          EXPECT_EQ(out[n], 0xAB);  // nothing written past the capacity's end here
        }
      }
    }
  }
}

TEST(Inflate, SmallMemoryLevelsMakeManyBlocks) {
  // memLevel 1 makes zlib close blocks very often: many dynamic and stored
  // blocks, stored blocks after Huffman blocks at every bit offset.
  for (int kind = 0; kind < 3; ++kind) {
    const std::vector<uint8_t> data = MakeData(kind, 200000, 7 + kind);
    for (int level : {1, 6, 9}) {
      const std::vector<uint8_t> z = ZlibDeflateRaw(data, level, Z_DEFAULT_STRATEGY, 1);
      std::vector<uint8_t> out(data.size());
      ASSERT_EQ(Decode(z, out), (int32_t)data.size());
      EXPECT_EQ(out, data);
    }
  }
}

TEST(Inflate, ZlibWrappedStreamAfterTwoHeaderBytes) {
  const std::vector<uint8_t> data = MakeData(1, 5000, 3);
  std::vector<uint8_t> z(compressBound(data.size()));
  uLongf zlen = z.size();
  ASSERT_EQ(compress2(z.data(), &zlen, data.data(), data.size(), 6), Z_OK);
  std::vector<uint8_t> out(data.size());
  EXPECT_EQ(Inflate_Decompress(out.data(), (uint32_t)out.size(), z.data() + 2, (uint32_t)zlen - 2),
            (int32_t)data.size());
  EXPECT_EQ(out, data);
}

TEST(Inflate, StoredBlocks) {
  {  // one empty final stored block
    BitWriter w;
    w.Put(1, 1), w.Put(0, 2), w.AlignByte();
    w.Put(0, 16), w.Put(0xFFFF, 16);
    std::vector<uint8_t> out(4, 7);
    EXPECT_EQ(Decode(w.bytes, out), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(4, 7));
  }
  {  // a fixed block with one literal, then a stored block starting at the next byte
    BitWriter w;
    w.Put(0, 1), w.Put(1, 2), w.PutFixedLiteral('A'), w.PutFixedLiteral(256);
    w.Put(1, 1), w.Put(0, 2), w.AlignByte();
    w.Put(2, 16), w.Put(0xFFFD, 16), w.Put('B', 8), w.Put('C', 8);
    std::vector<uint8_t> out(3);
    EXPECT_EQ(Decode(w.bytes, out), 3);
    EXPECT_EQ(out, (std::vector<uint8_t>{'A', 'B', 'C'}));
  }
  {  // a header that ends on a byte boundary skips nothing: 5 blocks of 0 bytes
     // leave the sixth header at bit 0 of a fresh byte
    BitWriter w;
    w.Put(0, 1), w.Put(0, 2), w.AlignByte(), w.Put(1, 16), w.Put(0xFFFE, 16), w.Put('x', 8);
    w.Put(1, 1), w.Put(0, 2), w.AlignByte(), w.Put(1, 16), w.Put(0xFFFE, 16), w.Put('y', 8);
    std::vector<uint8_t> out(2);
    EXPECT_EQ(Decode(w.bytes, out), 2);
    EXPECT_EQ(out, (std::vector<uint8_t>{'x', 'y'}));
  }
  {  // NLEN is not checked
    BitWriter w;
    w.Put(1, 1), w.Put(0, 2), w.AlignByte(), w.Put(1, 16), w.Put(0, 16), w.Put('z', 8);
    std::vector<uint8_t> out(1);
    EXPECT_EQ(Decode(w.bytes, out), 1);
    EXPECT_EQ(out[0], 'z');
  }
}

TEST(Inflate, LongestMatchAtDistanceOne) {
  BitWriter w;
  w.Put(1, 1), w.Put(1, 2);
  w.PutFixedLiteral('q');
  w.PutFixedLiteral(285), w.PutFixedDistance(0);  // length 258, distance 1
  w.PutFixedLiteral(256);
  std::vector<uint8_t> out(259);
  ASSERT_EQ(Decode(w.bytes, out), 259);
  EXPECT_EQ(out, std::vector<uint8_t>(259, 'q'));
}

TEST(Inflate, OverlappingCopyRepeatsWhatItWrote) {
  BitWriter w;
  w.Put(1, 1), w.Put(1, 2);
  for (char c : {'a', 'b', 'c'}) w.PutFixedLiteral((unsigned)c);
  w.PutFixedLiteral(265), w.Put(0, 1);  // length 11
  w.PutFixedDistance(2);                // distance 3
  w.PutFixedLiteral(256);
  std::vector<uint8_t> out(14);
  ASSERT_EQ(Decode(w.bytes, out), 14);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abcabcabcabcab");
}

namespace {

// A dynamic block header whose code-length code gives every symbol 0..18 a
// length of 5 bits (codes = symbol number), so the test writes code-length
// symbols as plain 5-bit codes.
void PutDynamicHeader(BitWriter& w, int hlit, int hdist) {
  w.Put(hlit - 257, 5), w.Put(hdist - 1, 5), w.Put(19 - 4, 4);
  for (int i = 0; i < 19; ++i) w.Put(5, 3);
}

}  // namespace

TEST(Inflate, DynamicRepeatCrossesIntoDistanceLengths) {
  // 257 literal/length lengths and 2 distance lengths: literal 'a' (97) and
  // 256 get length 1; a repeat of length-1 by symbol 16 fills the last
  // literal position (256) and runs on into both distance lengths.
  BitWriter w;
  w.Put(1, 1), w.Put(2, 2);
  PutDynamicHeader(w, 257, 2);
  w.PutCode(18, 5), w.Put(97 - 11, 7);   // 97 zeros
  w.PutCode(1, 5);                       // 'a' length 1
  w.PutCode(18, 5), w.Put(138 - 11, 7);  // 98..235 zero
  w.PutCode(18, 5), w.Put(20 - 11, 7);   // 236..255 zero
  w.PutCode(1, 5);                       // 256 length 1 (prev = 1)
  w.PutCode(16, 5), w.Put(0, 2);         // 3 more: ... would run past 259 positions
  std::vector<uint8_t> out(8);
  EXPECT_EQ(Decode(w.bytes, out), INFLATE_ERROR_DATA) << "a repeat past HLIT + HDIST";

  // Literal 255 gets length 2 and symbol 16 repeats it over 256 and the first
  // two distance positions; the last distance length is 0.
  BitWriter v;
  v.Put(1, 1), v.Put(2, 2);
  PutDynamicHeader(v, 257, 3);
  v.PutCode(18, 5), v.Put(97 - 11, 7);   // 0..96
  v.PutCode(1, 5);                       // 'a' length 1
  v.PutCode(18, 5), v.Put(138 - 11, 7);  // 98..235
  v.PutCode(18, 5), v.Put(19 - 11, 7);   // 236..254
  v.PutCode(2, 5);                       // 255 length 2
  v.PutCode(16, 5), v.Put(0, 2);         // 256, distance 0, distance 1: length 2
  v.PutCode(0, 5);                       // distance 2 unused
  // literal codes: 'a' = 0, 255 = 10, 256 = 11; distance codes 0 = 00, 1 = 01
  v.PutCode(0, 1), v.PutCode(2, 2), v.PutCode(0, 1);
  v.PutCode(3, 2);
  std::vector<uint8_t> out2(3);
  EXPECT_EQ(Decode(v.bytes, out2), 3);
  EXPECT_EQ(out2, (std::vector<uint8_t>{'a', 255, 'a'}));
}

TEST(Inflate, RepeatOfPreviousAtFirstPositionRepeatsZero) {
  BitWriter w;
  w.Put(1, 1), w.Put(2, 2);
  PutDynamicHeader(w, 257, 1);
  w.PutCode(16, 5), w.Put(3, 2);         // 6 zeros
  w.PutCode(18, 5), w.Put(138 - 11, 7);  // 6..143
  w.PutCode(18, 5), w.Put(112 - 11, 7);  // 144..255
  w.PutCode(1, 5);                       // 256 length 1
  w.PutCode(1, 5);                       // distance 0 length 1
  w.PutCode(0, 1);                       // end of block
  std::vector<uint8_t> out(1);
  EXPECT_EQ(Decode(w.bytes, out), 0);
}

TEST(Inflate, DefinedFailures) {
  struct Case {
    const char* what;
    void (*make)(BitWriter&);
    size_t capacity;
    int32_t expected;
    std::vector<uint8_t> before;  // bytes that must be in the output
  };
  const Case cases[] = {
      {"block type 3 after a stored block",
       [](BitWriter& w) {
         w.Put(0, 1), w.Put(0, 2), w.AlignByte(), w.Put(1, 16), w.Put(0xFFFE, 16), w.Put('k', 8);
         w.Put(1, 1), w.Put(3, 2);
       },
       8,
       INFLATE_ERROR_BLOCKTYPE,
       {'k'}},
      {"no final block",
       [](BitWriter& w) { w.Put(0, 1), w.Put(1, 2), w.PutFixedLiteral('m'), w.PutFixedLiteral(256); },
       8,
       INFLATE_ERROR_DATA,
       {'m'}},
      {"empty input", [](BitWriter&) {}, 8, INFLATE_ERROR_DATA, {}},
      {"length symbol 286",
       [](BitWriter& w) { w.Put(1, 1), w.Put(1, 2), w.PutFixedLiteral('a'), w.PutFixedLiteral(286), w.Put(0, 16); },
       8,
       INFLATE_ERROR_DATA,
       {'a'}},
      {"length symbol 287",
       [](BitWriter& w) { w.Put(1, 1), w.Put(1, 2), w.PutFixedLiteral('a'), w.PutFixedLiteral(287), w.Put(0, 16); },
       8,
       INFLATE_ERROR_DATA,
       {'a'}},
      {"distance code 30",
       [](BitWriter& w) {
         w.Put(1, 1), w.Put(1, 2), w.PutFixedLiteral('a'), w.PutFixedLiteral(257), w.PutFixedDistance(30);
         w.Put(0, 16);
       },
       8,
       INFLATE_ERROR_DATA,
       {'a'}},
      {"distance code 31",
       [](BitWriter& w) {
         w.Put(1, 1), w.Put(1, 2), w.PutFixedLiteral('a'), w.PutFixedLiteral(257), w.PutFixedDistance(31);
         w.Put(0, 16);
       },
       8,
       INFLATE_ERROR_DATA,
       {'a'}},
      {"distance beyond the output",
       [](BitWriter& w) {
         w.Put(1, 1), w.Put(1, 2), w.PutFixedLiteral('a'), w.PutFixedLiteral(257), w.PutFixedDistance(1);
         w.PutFixedLiteral(256);
       },
       8,
       INFLATE_ERROR_DATA,
       {'a'}},
      {"literal past the capacity",
       [](BitWriter& w) {
         w.Put(1, 1), w.Put(1, 2);
         for (int i = 0; i < 3; ++i) w.PutFixedLiteral('b');
         w.PutFixedLiteral(256);
       },
       2,
       INFLATE_ERROR_DATA,
       {'b', 'b'}},
      {"match past the capacity",
       [](BitWriter& w) {
         w.Put(1, 1), w.Put(1, 2), w.PutFixedLiteral('c'), w.PutFixedLiteral(258), w.PutFixedDistance(0);
         w.PutFixedLiteral(256);
       },
       4,
       INFLATE_ERROR_DATA,
       {'c'}},
      {"stored block longer than the input",
       [](BitWriter& w) { w.Put(1, 1), w.Put(0, 2), w.AlignByte(), w.Put(5, 16), w.Put(0xFFFA, 16), w.Put('s', 8); },
       8,
       INFLATE_ERROR_DATA,
       {}},
      {"stored block longer than the capacity",
       [](BitWriter& w) {
         w.Put(1, 1), w.Put(0, 2), w.AlignByte(), w.Put(3, 16), w.Put(0xFFFC, 16);
         w.Put('s', 8), w.Put('t', 8), w.Put('u', 8);
       },
       2,
       INFLATE_ERROR_DATA,
       {}},
      {"code-length code with no codes",
       [](BitWriter& w) {
         w.Put(1, 1), w.Put(2, 2), w.Put(0, 5), w.Put(0, 5), w.Put(15, 4);
         for (int i = 0; i < 19; ++i) w.Put(0, 3);
         w.Put(0xFFFF, 16);
       },
       8,
       INFLATE_ERROR_DATA,
       {}},
      {"over-subscribed code-length code",
       [](BitWriter& w) {  // 19 codes of length 1: only 0 and 1 can match
         w.Put(1, 1), w.Put(2, 2), w.Put(0, 5), w.Put(0, 5), w.Put(15, 4);
         for (int i = 0; i < 19; ++i) w.Put(1, 3);
         for (int i = 0; i < 8; ++i) w.Put(0xFFFF, 16);
       },
       8,
       INFLATE_ERROR_DATA,
       {}},
      {"over-subscribed literal code",
       [](BitWriter& w) {  // every literal/length symbol of length 1
         w.Put(1, 1), w.Put(2, 2);
         PutDynamicHeader(w, 286, 1);
         w.PutCode(1, 5), w.PutCode(16, 5), w.Put(3, 2);
         for (int i = 0; i < 46; ++i) w.PutCode(16, 5), w.Put(3, 2);
         w.PutCode(16, 5), w.Put(0, 2);  // 1 + 282 + 3 = 286
         w.PutCode(1, 5);                // distance 0
         // bit 0 is literal 0, bit 1 literal 1; nothing else is reachable
         w.PutCode(0, 1), w.PutCode(1, 1);
         for (int i = 0; i < 4; ++i) w.Put(0xFFFF, 16);
       },
       64,
       INFLATE_ERROR_DATA,
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    c.make(w);
    std::vector<uint8_t> out(c.capacity, 0xEE);
    EXPECT_EQ(Decode(w.bytes, out), c.expected);
    EXPECT_TRUE(std::equal(c.before.begin(), c.before.end(), out.begin()));
  }
}

TEST(Inflate, EveryTruncationFailsCleanly) {
  // Each prefix of a valid stream (the last byte cut or a few bits of it
  // corrupted) ends in an error, never a read past the input.
  const std::vector<uint8_t> data = MakeData(1, 3000, 11);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const std::vector<uint8_t> z = ZlibDeflateRaw(data, 9, strategy);
    std::vector<uint8_t> out(data.size());
    for (size_t n = 0; n + 1 < z.size(); ++n) {
      std::vector<uint8_t> cut(z.begin(), z.begin() + (long)n);
      cut.shrink_to_fit();
      const int32_t r = Decode(cut, out);
      ASSERT_LT(r, 0) << "prefix " << n;
    }
  }
}

TEST(Inflate, NullBuffersAreEmpty) {
  EXPECT_EQ(Inflate_Decompress(nullptr, 0, nullptr, 0), INFLATE_ERROR_DATA);
  const uint8_t stored[] = {1, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(Inflate_Decompress(nullptr, 100, stored, 5), 0);
}
