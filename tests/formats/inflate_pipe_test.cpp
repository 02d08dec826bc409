// The streamed form of the deflate decoder: input in pieces of awkward sizes,
// output taken in parts, the window moving under long outputs; always the
// bytes zlib made the stream from.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "deflate_stream.h"
#include "formats/inflate.h"

using deflate_test::BitWriter;
using deflate_test::MakeData;
using deflate_test::ZlibDeflateRaw;

namespace {

// A pipe over a byte vector: pieces cycle through the given sizes; the
// output side takes only whole parts of `part` bytes (0: everything), or
// stops once `stopAt` bytes are taken.
struct PipeRun {
  std::vector<uint8_t> input;
  // Used in rotation, one entry per Next call. Must not be empty, since Next takes pieceIndex
  // modulo its size.
  std::vector<size_t> pieces{65536};
  uint32_t part = 0;
  int64_t stopAt = -1;
  bool overTake = false;  // takes more than offered (a broken pipe end)
  // Left at 0 it sets no limit: the zlib comparisons below pass that and still get all 200000
  // bytes.
  uint64_t most = 0;      // the pipe's bound on the output
  size_t pos = 0, pieceIndex = 0;
  std::vector<uint8_t> out;

  // Hands out pointers into `input` itself, so the vector must stay unchanged during a run. The
  // last piece is cut to what remains, and the null return after it marks the end of the input.
  static const uint8_t* Next(void* context, uint32_t* length) {
    PipeRun* r = (PipeRun*)context;
    if (r->pos >= r->input.size()) return nullptr;
    size_t n = r->pieces[r->pieceIndex++ % r->pieces.size()];
    if (n > r->input.size() - r->pos) n = r->input.size() - r->pos;
    *length = (uint32_t)n;
    r->pos += n;
    return r->input.data() + r->pos - n;
  }

  static int64_t Take(void* context, const uint8_t* data, uint32_t length) {
    PipeRun* r = (PipeRun*)context;
    // Checked before copying, so `out` can end up larger than stopAt: the call that crosses the
    // mark still takes its bytes, and the next one refuses with -1.
    if (r->stopAt >= 0 && (int64_t)r->out.size() >= r->stopAt) return -1;
    if (r->overTake) return (int64_t)length + 1;
    // Rounds down to whole parts: with part 1000, an offer of 2500 takes 2000 and leaves 500 for
    // the decoder to offer again.
    const uint32_t n = r->part ? length / r->part * r->part : length;
    r->out.insert(r->out.end(), data, data + n);
    return n;
  }

  int32_t Run() {
    // Take leaves at most length % part bytes, so part - 1 is the remainder to declare: 999 for
    // parts of 1000, and 0 when everything is taken.
    const Inflate_Pipe pipe{Next, Take, this, part ? part - 1 : 0, most};
    return Inflate_DecompressPipe(&pipe);
  }
};

}  // namespace

TEST(InflatePipe, MatchesZlibWithAnyPiecesAndParts) {
  const std::vector<std::vector<size_t>> pieceSizes = {{1}, {7}, {8, 9}, {9, 1, 4096, 3}, {65536}};
  for (int kind = 0; kind < 3; ++kind) {
    for (size_t n : {0, 1, 5000, 200000}) {
      const std::vector<uint8_t> data = MakeData(kind, n, (uint32_t)(kind * 31 + n));
      for (int level : {0, 6}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
          const std::vector<uint8_t> z = ZlibDeflateRaw(data, level, strategy, 1);
          for (const auto& pieces : pieceSizes) {
            if (n > 5000 && pieces[0] < 8) continue;  // tiny pieces on short streams only
            for (uint32_t part : {0u, 1000u}) {
              SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << n << " level " << level << " strategy "
                                              << strategy << " first piece " << pieces[0] << " part " << part);
              PipeRun r;
              r.input = z;
              r.pieces = pieces;
              r.part = part;
              ASSERT_EQ(r.Run(), 0);
              // A tail shorter than one part stays untaken and is no error: size 1 with part 1000
              // must return 0 with nothing in `out`.
              const size_t whole = part ? n / part * part : n;
              ASSERT_EQ(r.out.size(), whole);
              ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
            }
          }
        }
      }
    }
  }
}

TEST(InflatePipe, LongOutputMovesTheWindow) {
  // Several window runs of output with matches up to 32 KiB back across
  // every move, taken in rows of an odd length, as the PNG reader takes them.
  std::vector<uint8_t> data = MakeData(1, 6u << 20, 5);
  // Starting at 40000 keeps the source index inside the data: the first copy reads from 40000 -
  // 32768 = 7232.
  for (size_t i = 40000; i + 300 < data.size(); i += 50000)
    for (size_t k = 0; k < 300; ++k) data[i + k] = data[i + k - 32768];
  const std::vector<uint8_t> z = ZlibDeflateRaw(data, 1, Z_DEFAULT_STRATEGY);
  PipeRun r;
  r.input = z;
  r.pieces = {8192, 12};
  r.part = 36001;
  ASSERT_EQ(r.Run(), 0);
  // 6291456 bytes hold 174 whole rows, 6264174 bytes, so the last 27282 are decoded but not taken.
  ASSERT_EQ(r.out.size(), data.size() / 36001 * 36001);
  EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
}

TEST(InflatePipe, Failures) {
  const std::vector<uint8_t> data = MakeData(1, 300000, 9);
  const std::vector<uint8_t> z = ZlibDeflateRaw(data, 6, Z_DEFAULT_STRATEGY);
  {
    SCOPED_TRACE("the output side stops");
    PipeRun r;
    r.input = z;
    r.stopAt = 100000;
    EXPECT_EQ(r.Run(), INFLATE_ERROR_DATA);
    // Only the bytes taken before the stop are compared, as their number depends on how much each
    // call offered.
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
  }
  {
    SCOPED_TRACE("the output side takes more than it was offered");
    PipeRun r;
    r.input = z;
    r.overTake = true;
    EXPECT_EQ(r.Run(), INFLATE_ERROR_DATA);
  }
  {
    SCOPED_TRACE("the output side leaves more than it said it would");
    PipeRun r;
    r.input = z;
    r.part = 1000;
    // Built by hand because Run would declare 999 for this part size. Declaring 10 makes Take
    // break its promise as soon as it leaves more than that.
    const Inflate_Pipe pipe{PipeRun::Next, PipeRun::Take, &r, 10, 0};
    EXPECT_EQ(Inflate_DecompressPipe(&pipe), INFLATE_ERROR_DATA);
  }
  for (uint64_t most : {data.size() - 1, (size_t)1000}) {
    SCOPED_TRACE(testing::Message() << "output bound " << most);
    PipeRun r;
    r.input = z;
    r.most = most;
    EXPECT_EQ(r.Run(), INFLATE_ERROR_DATA);
  }
  {
    SCOPED_TRACE("output exactly at its bound (a window without moves)");
    PipeRun r;
    r.input = z;
    // The bound is inclusive: 300000 bytes under a bound of 300000 succeed, while 299999 fails in
    // the loop above.
    r.most = data.size();
    r.pieces = {5};
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(r.out, data);
  }
  for (size_t cut : {0, 1, 100, 5000}) {
    SCOPED_TRACE(testing::Message() << "input cut to " << cut << " bytes");
    PipeRun r;
    // With a cut of 0, the very first Next call returns null.
    r.input.assign(z.begin(), z.begin() + (long)cut);
    r.pieces = {3};
    EXPECT_EQ(r.Run(), INFLATE_ERROR_DATA);
  }
  {
    SCOPED_TRACE("block type 3");
    BitWriter w;
    w.Put(1, 1), w.Put(3, 2), w.Put(0, 16);
    PipeRun r;
    r.input = w.bytes;
    EXPECT_EQ(r.Run(), INFLATE_ERROR_BLOCKTYPE);
  }
  {
    SCOPED_TRACE("a stored block split over pieces, after a Huffman block");
    BitWriter w;
    // The fixed block takes 3 + 8 + 7 = 18 bits and the next header 3 more, so alignment skips to
    // byte 3. Pieces of 1 and 2 bytes then split both the length (bytes 3 and 4) and its
    // complement (bytes 5 and 6).
    w.Put(0, 1), w.Put(1, 2), w.PutFixedLiteral('a'), w.PutFixedLiteral(256);
    w.Put(1, 1), w.Put(0, 2), w.AlignByte(), w.Put(20, 16), w.Put(0xFFEB, 16);
    for (int i = 0; i < 20; ++i) w.Put('A' + i, 8);
    PipeRun r;
    r.input = w.bytes;
    r.pieces = {1, 2};
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "aABCDEFGHIJKLMNOPQRST");
  }
  EXPECT_EQ(Inflate_DecompressPipe(nullptr), INFLATE_ERROR_DATA);
  // The null context would crash Take if it were called, so the missing input callback has to be
  // rejected before any output is offered.
  const Inflate_Pipe noInput{nullptr, PipeRun::Take, nullptr, 0, 0};
  EXPECT_EQ(Inflate_DecompressPipe(&noInput), INFLATE_ERROR_DATA);
}
