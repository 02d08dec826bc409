// The PNG reader on fixtures made here (every colour type and depth it reads,
// every filter type, split image data, damaged files) and the writer's files
// read back.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "codec_files.h"
#include "formats/png.h"
#include "host/resources.h"
#include "image/core/workers.h"

using codec_test::ReadFile;
using codec_test::TempDir;
using codec_test::WriteFile;

namespace {

// Writes the highest byte first, the byte order PNG uses for its numbers: 13 becomes 0, 0, 0, 13.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back((uint8_t)(v >> s));
}

// The length field counts the data alone, without the type or the checksum, so an empty chunk
// takes 12 bytes. The type must have at least four characters, of which the first four are used.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data, bool goodCrc = true) {
  Put32(out, (uint32_t)data.size());
  // Taken after the length is written, because the checksum covers the type and the data but not
  // the length.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0, out.data() + start, (uInt)(out.size() - start));
  Put32(out, goodCrc ? (uint32_t)crc : 0xDEADBEEF);
}

// The header fields and the rows are independent, and nothing here checks them against each other.
// Tests use this to build a file whose header contradicts its image data. The rows hold samples as
// PNG lays them out: 16-bit samples high byte first, 1-bit pixels from the top bit down.
struct Fixture {
  uint32_t width = 0, height = 0;
  uint8_t depth = 8, colourType = 0, interlace = 0;
  std::vector<std::vector<uint8_t>> rows;  // unfiltered row bytes
  std::vector<uint8_t> filters;            // filter type per row (cycled)
  size_t idatPiece = 0;                    // split the image data into pieces of this size (0: one chunk)
};

// Types 3 and 5 fall through to 1, so a fixture with a colour type the reader refuses can still be
// turned into a file.
int Channels(uint8_t t) { return t == 0 ? 1 : t == 2 ? 3 : t == 4 ? 2 : t == 6 ? 4 : 1; }

// Applies the filter of type t to one row.
std::vector<uint8_t> FilterRow(uint8_t t, const std::vector<uint8_t>& cur, const std::vector<uint8_t>* prev, size_t p) {
  // One byte longer than the row, since the filter type goes in front; byte j of the row therefore
  // ends up at j + 1.
  std::vector<uint8_t> out(cur.size() + 1);
  out[0] = t;
  for (size_t j = 0; j < cur.size(); ++j) {
    // The distance p is in bytes and leads to the same byte of the pixel before. Neighbours
    // outside the image count as 0: left for the first p bytes, up for the first row, upper-left
    // for both. They are the unfiltered bytes, which a decoder has rebuilt by the time it needs
    // them.
    const int left = j >= p ? cur[j - p] : 0;
    const int up = prev ? (*prev)[j] : 0;
    const int upleft = prev && j >= p ? (*prev)[j - p] : 0;
    int pred = 0;
    switch (t) {
      case 1:
        pred = left;
        break;
      case 2:
        pred = up;
        break;
      case 3:
        // The sum is an int and does not wrap at 256: 200 and 100 give 150, where a byte sum would
        // wrap to 44 and give 22.
        pred = (left + up) / 2;
        break;
      case 4: {
        // The distances of left, up and upper-left from the estimate left + up - upleft, with the
        // estimate cancelled out: the one for left is |up - upleft|. The order of the comparisons
        // below settles ties.
        const int pa = std::abs(up - upleft), pb = std::abs(left - upleft), pc = std::abs(left + up - 2 * upleft);
        pred = (pa <= pb && pa <= pc) ? left : pb <= pc ? up : upleft;
        break;
      }
      // Type 0 and unknown types predict 0, so the row is stored unchanged behind whatever type
      // byte was asked for.
      default:
        break;
    }
    // The difference is kept modulo 256: a byte 3 predicted as 10 is stored as 249, and the
    // decoder's 249 + 10 = 259 wraps back to 3.
    out[j + 1] = (uint8_t)(cur[j] - pred);
  }
  return out;
}

// The rows as the file stores them: each with its filter byte, filtered.
std::vector<uint8_t> FilteredRows(const Fixture& f) {
  // Bytes per pixel, the filters' distance to the left: 4 channels of 16 bits give 8. Pixels of
  // one bit use the neighbouring byte, so the distance is 1.
  const size_t p = f.depth == 1 ? 1 : (size_t)Channels(f.colourType) * f.depth / 8;
  std::vector<uint8_t> raw;
  for (size_t y = 0; y < f.rows.size(); ++y) {
    const uint8_t t = f.filters.empty() ? 0 : f.filters[y % f.filters.size()];
    // The row above is passed as it was before filtering, since prediction works on real sample
    // bytes; the first row has none.
    const std::vector<uint8_t> r = FilterRow(t, f.rows[y], y ? &f.rows[y - 1] : nullptr, p);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  return raw;
}

// On entry n is the room in the buffer, on return the length of the stream, to which the buffer is
// then cut. compressBound gives the worst case, so the stream fits at any level.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw, int level = 9) {
  std::vector<uint8_t> z(compressBound(raw.size()));
  uLongf n = z.size();
  compress2(z.data(), &n, raw.data(), raw.size(), level);
  z.resize(n);
  return z;
}

std::vector<uint8_t> ImageData(const Fixture& f) { return Compress(FilteredRows(f)); }

// The 13 header bytes in file order. The two fixed zeros are the compression and filter methods,
// the only values PNG defines for them.
std::vector<uint8_t> Ihdr(const Fixture& f) {
  std::vector<uint8_t> d;
  Put32(d, f.width);
  Put32(d, f.height);
  d.insert(d.end(), {f.depth, f.colourType, 0, 0, f.interlace});
  return d;
}

const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// The gAMA chunk goes into each file built here, and the tests still expect the stored samples, so
// a reader that applied gamma to them would fail.
std::vector<uint8_t> MakePNG(const Fixture& f) {
  std::vector<uint8_t> out(kSig, kSig + 8);
  PutChunk(out, "IHDR", Ihdr(f));
  PutChunk(out, "gAMA", {0, 0, 0xB1, 0x8F});
  const std::vector<uint8_t> z = ImageData(f);
  // With no piece size the whole stream is one piece and the loop runs once. A zlib stream is
  // never empty, so the step is never 0.
  const size_t piece = f.idatPiece ? f.idatPiece : z.size();
  for (size_t at = 0; at < z.size(); at += piece) {
    PutChunk(out, "IDAT", std::vector<uint8_t>(z.begin() + (long)at, z.begin() + (long)std::min(z.size(), at + piece)));
    // Files with these chunks are expected to load, so a bad checksum on a text chunk must neither
    // fail the read nor interrupt the image data on both sides of it.
    if (f.idatPiece) PutChunk(out, "tEXt", {'k', 0, 'v'}, false);  // ancillary chunk, damaged CRC
  }
  PutChunk(out, "IEND", {});
  return out;
}

// Rows of random sample bytes for the fixture's layout.
Fixture MakeFixture(uint32_t width, uint32_t height, uint8_t depth, uint8_t colourType, uint32_t seed) {
  Fixture f;
  f.width = width;
  f.height = height;
  f.depth = depth;
  f.colourType = colourType;
  // One-bit rows are rounded up to whole bytes, so 13 pixels take 2. The colour type plays no part
  // at that depth.
  const size_t rowBytes = depth == 1 ? (width + 7) / 8 : (size_t)width * Channels(colourType) * depth / 8;
  // The generator's sequence is fixed by the seed, so a failing fixture comes out the same on the
  // next run.
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y) {
    std::vector<uint8_t> r(rowBytes);
    // Smooth with noise, so that the filters see real neighbours.
    for (size_t j = 0; j < rowBytes; ++j) r[j] = (uint8_t)(j * 3 + y * 5 + rng() % 7);
    f.rows.push_back(r);
  }
  return f;
}

// Checks a loaded record against the fixture's unfiltered rows.
void ExpectPixels(const Velmora_VIB* image, const Fixture& f) {
  // A failed ASSERT leaves only this helper; the calling test carries on after it.
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->width, (int32_t)f.width);
  ASSERT_EQ(image->height, (int32_t)f.height);
  // One-bit files are expected to load as 8-bit images, with their two values spread to 0 and 255.
  const int bits = f.depth == 1 ? 8 : f.depth;
  EXPECT_EQ(image->bitsPerChannel, bits);
  EXPECT_EQ(image->maxValue, ((Velmora_VIB_Sample)1 << bits) - 1);
  const int ch = Channels(f.colourType);
  EXPECT_EQ(image->alpha != nullptr, ch == 2 || ch == 4);
  for (uint32_t y = 0; y < f.height; ++y) {
    const std::vector<uint8_t>& r = f.rows[y];
    for (uint32_t x = 0; x < f.width; ++x) {
      Velmora_VIB_Sample s[4];
      if (f.depth == 1) {
        // The leftmost pixel is in the top bit: pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
        s[0] = (r[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
      } else {
        for (int c = 0; c < ch; ++c) {
          // With two bytes per sample, high byte first, channel 1 of pixel 2 in an RGB row is
          // sample 7, bytes 14 and 15.
          s[c] = f.depth == 8 ? r[(size_t)x * ch + c]
                              : (r[((size_t)x * ch + c) * 2] << 8 | r[((size_t)x * ch + c) * 2 + 1]);
        }
      }
      const uint32_t i = y * f.width + x;
      // A grey file has to fill all three colour planes with its one sample. Alpha comes last in
      // the pixel: sample 1 after grey, sample 3 after RGB.
      const bool colour = ch >= 3;
      ASSERT_EQ(image->red[i], s[0]) << x << "," << y;
      ASSERT_EQ(image->green[i], colour ? s[1] : s[0]) << x << "," << y;
      ASSERT_EQ(image->blue[i], colour ? s[2] : s[0]) << x << "," << y;
      if (ch == 2) {
        ASSERT_EQ(image->alpha[i], s[1]);
      }
      if (ch == 4) {
        ASSERT_EQ(image->alpha[i], s[3]);
      }
    }
  }
}

// Each call overwrites the same file in the folder. The caller frees the image that comes back.
Velmora_VIB* LoadPng(const TempDir& dir, const std::vector<uint8_t>& bytes) {
  const std::string path = dir / "t.png";
  WriteFile(path, bytes);
  return Velmora_VIB_LoadPNG(path.c_str());
}

}  // namespace

// The widths cover the row edges: 13 one-bit pixels leave 3 spare bits that hold noise the reader
// must not show, 16 fill their bytes exactly, and a width of 1 has no left neighbour at all.
TEST(PngRead, EveryLayoutAndFilter) {
  TempDir dir;
  struct Layout {
    uint32_t width, height;
    uint8_t depth, colourType;
  } layouts[] = {
      {13, 7, 1, 0}, {16, 6, 1, 0}, {1, 5, 1, 0},  {7, 6, 8, 0}, {5, 5, 16, 0}, {9, 5, 8, 2},
      {3, 6, 16, 2}, {11, 5, 8, 4}, {5, 5, 16, 4}, {6, 5, 8, 6}, {7, 6, 16, 6}, {1, 1, 8, 2},
  };
  for (const Layout& l : layouts) {
    // Every filter type once on the first row and once with a row above.
    for (uint8_t first = 0; first <= 4; ++first) {
      SCOPED_TRACE(testing::Message() << l.width << "x" << l.height << " depth " << (int)l.depth << " type "
                                      << (int)l.colourType << " first filter " << (int)first);
      Fixture f = MakeFixture(l.width, l.height, l.depth, l.colourType, first * 31 + l.width);
      // The types run in a cycle from the first one, so first = 3 gives 3, 4, 0, 1, 2. Apart from
      // the 1 by 1 layout, each has at least five rows and so uses all five types in one file.
      for (int k = 0; k < 5; ++k) f.filters.push_back((uint8_t)((first + k) % 5));
      Velmora_VIB* image = LoadPng(dir, MakePNG(f));
      ExpectPixels(image, f);
      Velmora_VIB_Free(image);
    }
  }
}

// Where two of the Paeth predictor's distances tie, the standard order
// decides (left before up before upper-left); random rows seldom tie. With
// left a, up b, upper-left c: a = 40, b = 55, c = 50 ties left with
// upper-left (left wins), a = 55, b = 40, c = 50 ties up with upper-left (up
// wins). The row above is stored unfiltered, the tied row with Paeth.
TEST(PngRead, PaethTiesFollowTheStandardOrder) {
  TempDir dir;
  // At x = 1 the distances are 5, 10 and 5, left predicts 40, and 7 is stored as 223; a decoder
  // choosing upper-left would rebuild 17. At x = 3 they are 10, 5 and 5, up predicts 40, and 200
  // is stored as 160; choosing upper-left would give 210. Adding 3 * c to all bytes of a channel
  // keeps the ties.
  const std::vector<int> above = {50, 55, 50, 40}, below = {40, 7, 55, 200};
  for (uint8_t colourType : {0, 2}) {
    SCOPED_TRACE(testing::Message() << "colour type " << (int)colourType);
    const int channels = Channels(colourType);
    Fixture f;
    f.width = 4;
    f.height = 2;
    f.colourType = colourType;
    for (const std::vector<int>* row : {&above, &below}) {
      std::vector<uint8_t> bytes;
      for (int v : *row)
        for (int c = 0; c < channels; ++c) bytes.push_back((uint8_t)(v + 3 * c));
      f.rows.push_back(bytes);
    }
    f.filters = {0, 4};
    Velmora_VIB* image = LoadPng(dir, MakePNG(f));
    ExpectPixels(image, f);
    Velmora_VIB_Free(image);
  }
}

TEST(PngRead, SplitImageDataReadsLikeOneChunk) {
  TempDir dir;
  Fixture f = MakeFixture(31, 17, 16, 6, 3);
  f.filters = {4, 1, 2, 3, 0};
  // Pieces of one byte split even the two-byte zlib header over two chunks, so the inflater's
  // state has to carry over from chunk to chunk.
  for (size_t piece : {1, 7, 100}) {
    f.idatPiece = piece;
    Velmora_VIB* image = LoadPng(dir, MakePNG(f));
    ExpectPixels(image, f);
    Velmora_VIB_Free(image);
  }
}

TEST(PngRead, ThroughOtherCallbacks) {
  // A member-like stream served from memory: the reader uses only the five callbacks.
  struct Memory {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
  };
  // Static because the callbacks below are lambdas without captures, which can name a static local
  // but not an automatic one.
  static Memory mem;
  Fixture f = MakeFixture(9, 4, 8, 2, 4);
  f.filters = {1, 4};
  mem.bytes = MakePNG(f);
  auto open = [](const char* name, const char* mode) -> void* {
    // Any other name or mode fails to open, which the last check of this test relies on.
    if (std::strcmp(name, "splash.png") != 0 || std::strcmp(mode, "rb") != 0) return nullptr;
    mem.pos = 0;
    return &mem;
  };
  auto close = [](void*) {};
  auto read = [](void* h, void* buf, size_t n) -> size_t {
    Memory* m = (Memory*)h;
    // The inner min keeps the subtraction from wrapping when a seek went past the end: with 100
    // bytes and position 120 it leaves 100 - 100 = 0 to read.
    const size_t k = std::min(n, m->bytes.size() - std::min(m->pos, m->bytes.size()));
    if (k) std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += k;
    return k;
  };
  auto tell = [](void* h) -> intptr_t { return (intptr_t)((Memory*)h)->pos; };
  auto seek = [](void* h, intptr_t off, int origin) -> int {
    Memory* m = (Memory*)h;
    // Origins 0 and 2 count from the start and the end, anything else from the current position:
    // offset -8 from the end of 100 bytes gives 92. The position is not limited here; read copes
    // with one past the end.
    m->pos = (size_t)(origin == 0 ? off : origin == 2 ? (intptr_t)m->bytes.size() + off : (intptr_t)m->pos + off);
    return 0;
  };
  Velmora_VIB* image = Velmora_VIB_LoadPNGResource("splash.png", open, close, read, tell, seek);
  ExpectPixels(image, f);
  Velmora_VIB_Free(image);
  EXPECT_EQ(Velmora_VIB_LoadPNGResource("other.png", open, close, read, tell, seek), nullptr);
}

TEST(PngRead, MemberOfTheResourcesContainer) {
  // The splash picture path: a PNG packed into "resources" by the build's
  // packer, read through the container's stream callbacks.
  TempDir dir;
  std::filesystem::create_directory(dir / "src");
  Fixture f = MakeFixture(21, 9, 8, 6, 12);
  f.filters = {4, 2, 1};
  f.idatPiece = 50;
  WriteFile(dir / "src/splash.png", MakePNG(f));
  // Cross builds make the packer as a host program in buildtools-host.
  std::string packer = VELMORA_BINARY_DIR "/buildtools/vmpack";
  if (access(packer.c_str(), X_OK) != 0) packer = VELMORA_BINARY_DIR "/buildtools-host/vmpack";
  ASSERT_TRUE(codec_test::RunTool({packer, dir / "src", dir / "resources"}));
  char old[4096];
  // The loader gets a bare member name, so the test moves into the folder that holds the container
  // and must remember where it came from.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  const Velmora_FileCallbacks& cb = Velmora_Resource_Callbacks;
  Velmora_VIB* image = Velmora_VIB_LoadPNGResource("splash.png", cb.open, cb.close, cb.read, cb.tell, cb.seek);
  // Asked for while still in that folder, so the null result comes from the missing member and not
  // from a missing container.
  Velmora_VIB* missing = Velmora_VIB_LoadPNGResource("badge.png", cb.open, cb.close, cb.read, cb.tell, cb.seek);
  // The working directory belongs to the whole process, so it is put back before the checks; later
  // tests would otherwise start in the temporary folder.
  ASSERT_EQ(chdir(old), 0);
  ExpectPixels(image, f);
  Velmora_VIB_Free(image);
  EXPECT_EQ(missing, nullptr);
}

TEST(PngRead, UnknownFilterTypeGivesAZeroRow) {
  TempDir dir;
  Fixture f = MakeFixture(4, 3, 8, 0, 5);
  // Only the filter bytes differ from f. The rows around the middle one use type 0 and so do not
  // depend on what the reader makes of it.
  Fixture sent = f;
  sent.filters = {0, 7, 0};  // the middle row's filter byte is 7
  Velmora_VIB* image = LoadPng(dir, MakePNG(sent));
  ASSERT_NE(image, nullptr);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(image->red[4 + x], 0);
    EXPECT_EQ(image->red[x], f.rows[0][x]);
    EXPECT_EQ(image->red[8 + x], f.rows[2][x]);
  }
  Velmora_VIB_Free(image);
}

TEST(PngRead, OneBitColourReadsBlack) {
  TempDir dir;
  Fixture f = MakeFixture(10, 3, 1, 2, 6);
  Velmora_VIB* image = LoadPng(dir, MakePNG(f));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->bitsPerChannel, 8);
  // The OR of the three samples is 0 only if each of them is 0; 30 is 10 by 3 pixels.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(image->red[i] | image->green[i] | image->blue[i], 0);
  Velmora_VIB_Free(image);
}

TEST(PngRead, Refusals) {
  TempDir dir;
  const Fixture good = MakeFixture(8, 4, 8, 2, 7);
  const std::vector<uint8_t> goodFile = MakePNG(good);
  // The change comes after the rows were made, and the good fixture uses filter 0 throughout, so
  // the image data stays that of an 8 by 4 RGB image and only the header differs.
  auto withHeader = [&](auto change) {
    Fixture f = good;
    change(f);
    return MakePNG(f);
  };
  // Writes just the given chunks in the given order, with correct checksums, so the order or
  // content of the chunks is what gets a file refused.
  auto chunked = [&](std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks) {
    std::vector<uint8_t> out(kSig, kSig + 8);
    for (auto& [t, d] : chunks) PutChunk(out, t, d);
    return out;
  };
  const std::vector<uint8_t> z = ImageData(good);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  Fixture huge = good;
  // 3.6 billion pixels, more than a signed 32-bit count can hold, while the image data inflates to
  // only 4 * (1 + 24) = 100 bytes.
  huge.width = huge.height = 60000;
  // The offsets below follow from the file's layout: 8 signature bytes and a 25-byte IHDR chunk
  // make 33, and the gAMA chunk adds 16, so IDAT begins at 49. Cutting 20 bytes later leaves 12
  // bytes of image data. Setting byte 49, the top byte of the length, to 0x40 claims about 1 GiB.
  // The last 12 bytes are the empty IEND chunk.
  const Case cases[] = {
      {"palette", withHeader([](Fixture& f) { f.colourType = 3; })},
      {"colour type 5", withHeader([](Fixture& f) { f.colourType = 5; })},
      {"depth 4", withHeader([](Fixture& f) { f.depth = 4; f.colourType = 0; })},
      {"depth 2", withHeader([](Fixture& f) { f.depth = 2; f.colourType = 0; })},
      {"interlaced", withHeader([](Fixture& f) { f.interlace = 1; })},
      {"width 0", withHeader([](Fixture& f) { f.width = 0; })},
      {"height 0", withHeader([](Fixture& f) { f.height = 0; })},
      {"no image data", chunked({{"IHDR", Ihdr(good)}, {"IEND", {}}})},
      {"one byte of image data", chunked({{"IHDR", Ihdr(good)}, {"IDAT", {0x78}}, {"IEND", {}}})},
      {"image data before the header", chunked({{"IDAT", z}, {"IHDR", Ihdr(good)}, {"IEND", {}}})},
      {"no header", chunked({{"IDAT", z}, {"IEND", {}}})},
      {"short header", chunked({{"IHDR", {0, 0, 0, 8, 0, 0, 0, 4}}, {"IDAT", z}, {"IEND", {}}})},
      {"image data ends early",
       chunked({{"IHDR", Ihdr(good)}, {"IDAT", ImageData(MakeFixture(8, 3, 8, 2, 7))}, {"IEND", {}}})},
      {"corrupt image data", chunked({{"IHDR", Ihdr(good)}, {"IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}}, {"IEND", {}}})},
      {"huge size, little data", chunked({{"IHDR", Ihdr(huge)}, {"IDAT", z}, {"IEND", {}}})},
      {"width 2^31 + 8", withHeader([](Fixture& f) { f.width = 0x80000008u; })},
      {"width and height 2^32 - 1", withHeader([](Fixture& f) { f.width = f.height = 0xFFFFFFFFu; })},
      {"no IEND", std::vector<uint8_t>(goodFile.begin(), goodFile.end() - 12)},
      {"truncated in the image data", std::vector<uint8_t>(goodFile.begin(), goodFile.begin() + 33 + 16 + 20)},
      {"signature only", std::vector<uint8_t>(kSig, kSig + 8)},
      {"wrong signature", [&] { auto b = goodFile; b[1] = 'Q'; return b; }()},
      {"empty file", {}},
      {"chunk length past the end", [&] { auto b = goodFile; b[33 + 16] = 0x40; return b; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Velmora_VIB* image = LoadPng(dir, c.bytes);
    EXPECT_EQ(image, nullptr);
    // Reached with an image only when the check above has failed; EXPECT lets the remaining cases
    // run.
    if (image) Velmora_VIB_Free(image);
  }
  EXPECT_EQ(Velmora_VIB_LoadPNG(nullptr), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadPNG((dir / "missing.png").c_str()), nullptr);
  // The good file itself loads (the cases above differ from it in one way).
  Velmora_VIB* image = LoadPng(dir, goodFile);
  ExpectPixels(image, good);
  Velmora_VIB_Free(image);
}

TEST(PngRead, HeadersAndDataAroundTheStream) {
  // The image data stream as they are read; what counts is still the data
  // after the last header, and only once the end chunk is there.
  TempDir dir;
  // The two differ in size, depth and colour type, so anything kept from the first header would
  // show in the second image.
  const Fixture a = MakeFixture(9, 4, 8, 2, 31), b = MakeFixture(5, 6, 16, 0, 32);
  Fixture palette = b;
  palette.colourType = 3;
  // Used in two places: before a second header, where the damage has to be forgotten, and after a
  // finished stream, where the bytes have to be ignored.
  const std::vector<uint8_t> junk = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
  std::vector<uint8_t> extra = FilteredRows(a);
  // The rows of a take 4 * (1 + 27) = 112 bytes, so this makes 212, still below the 292 that the
  // widest pixels would need: the surplus is ignored. The other buffer has 293 and is refused.
  extra.resize(extra.size() + 100, 0x55);
  std::vector<uint8_t> tooMuch = FilteredRows(a);
  tooMuch.resize(4 * (8 * 9 + 1) + 1, 0x55);  // one byte past 8 bytes per pixel and a filter byte per row
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks;
    const Fixture* expected;  // null: no image
  } cases[] = {
      {"second header starts over",
       {{"IHDR", Ihdr(a)}, {"IDAT", ImageData(a)}, {"IHDR", Ihdr(b)}, {"IDAT", ImageData(b)}, {"IEND", {}}},
       &b},
      {"second header after damaged data",
       {{"IHDR", Ihdr(a)}, {"IDAT", junk}, {"IHDR", Ihdr(b)}, {"IDAT", ImageData(b)}, {"IEND", {}}},
       &b},
      {"second header unreadable",
       {{"IHDR", Ihdr(a)}, {"IDAT", ImageData(a)}, {"IHDR", Ihdr(palette)}, {"IDAT", ImageData(b)}, {"IEND", {}}},
       nullptr},
      {"image data after the end of the stream",
       {{"IHDR", Ihdr(a)}, {"IDAT", ImageData(a)}, {"IDAT", junk}, {"IEND", {}}},
       &a},
      {"inflated bytes after the rows", {{"IHDR", Ihdr(a)}, {"IDAT", Compress(extra)}, {"IEND", {}}}, &a},
      {"more inflated bytes than the widest rows",
       {{"IHDR", Ihdr(a)}, {"IDAT", Compress(tooMuch)}, {"IEND", {}}},
       nullptr},
      {"a complete image without IEND", {{"IHDR", Ihdr(a)}, {"IDAT", ImageData(a)}, {"tEXt", {'k', 0, 'v'}}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file(kSig, kSig + 8);
    for (auto& [t, d] : c.chunks) PutChunk(file, t, d);
    Velmora_VIB* image = LoadPng(dir, file);
    if (c.expected) {
      ExpectPixels(image, *c.expected);
    } else {
      EXPECT_EQ(image, nullptr);
    }
    if (image) Velmora_VIB_Free(image);
  }
}

TEST(PngRead, LargeImageOverManyReadsAndWindowMoves) {
  // More rows than one window run of the inflater and a file of several read
  // blocks, with a large ancillary chunk among the image data chunks.
  TempDir dir;
  // Each row is 700 * 8 + 1 = 5601 bytes, about 4.5 MB in all, far more than the 32 KiB window of
  // deflate.
  Fixture f = MakeFixture(700, 800, 16, 6, 33);
  f.filters = {1, 2, 3, 4, 0};
  // Level 1 is fast and packs loosely, which suits a test that wants a long file.
  const std::vector<uint8_t> z = Compress(FilteredRows(f), 1);
  std::vector<uint8_t> file(kSig, kSig + 8);
  PutChunk(file, "IHDR", Ihdr(f));
  for (size_t at = 0, n = 0; at < z.size(); at += 8192, ++n) {
    PutChunk(file, "IDAT", std::vector<uint8_t>(z.begin() + (long)at, z.begin() + (long)std::min(z.size(), at + 8192)));
    // Comes after the 21st piece, in the middle of the stream, so the reader has to pass over 1.5
    // million bytes and then go on inflating where it stopped.
    if (n == 20) PutChunk(file, "zTXt", std::vector<uint8_t>(1500000, 'x'));
  }
  PutChunk(file, "IEND", {});
  Velmora_VIB* image = LoadPng(dir, file);
  ExpectPixels(image, f);
  Velmora_VIB_Free(image);
}

TEST(PngRead, EveryTruncationFailsCleanly) {
  TempDir dir;
  Fixture f = MakeFixture(12, 6, 16, 4, 8);
  f.filters = {4, 3};
  f.idatPiece = 20;
  const std::vector<uint8_t> file = MakePNG(f);
  // Every cut inside the header and the last chunks, every third one elsewhere.
  for (size_t n = 0; n < file.size(); n += (n < 60 || n + 60 > file.size()) ? 1 : 3) {
    // The longest cut lacks only the last byte of the IEND checksum, and even that must give no
    // image.
    Velmora_VIB* image = LoadPng(dir, std::vector<uint8_t>(file.begin(), file.begin() + (long)n));
    EXPECT_EQ(image, nullptr) << n;
    if (image) Velmora_VIB_Free(image);
  }
}

namespace {

// Fills the three colour planes itself, with values from 0 to maxValue inclusive. The depth is
// whatever the library gives a new image, so the tests take it from bitsPerChannel. The caller
// frees the image.
Velmora_VIB* MakeWorkingImage(int w, int h, uint32_t seed) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h; ++i) {
    image->red[i] = (Velmora_VIB_Sample)(rng() % (uint32_t)(image->maxValue + 1));
    image->green[i] = (Velmora_VIB_Sample)(rng() % (uint32_t)(image->maxValue + 1));
    image->blue[i] = (Velmora_VIB_Sample)(rng() % (uint32_t)(image->maxValue + 1));
  }
  return image;
}

}  // namespace

TEST(PngWrite, ReadsBackAsEightBitRGBA) {
  TempDir dir;
  Velmora_VIB* image = MakeWorkingImage(23, 11, 9);
  image->red[0] = -7;                     // limited to 0
  image->green[0] = image->maxValue * 4;  // limited to 255
  Velmora_VIB_AttachAlphaChannel(image);
  image->alpha[1] = 0;  // the alpha plane is not written
  const std::string path = dir / "w.png";
  ASSERT_EQ(Velmora_VIB_SavePNG(image, path.c_str()), 1);
  const std::vector<uint8_t> file = ReadFile(path);
  // The size check covers the two bytes read next: 8 signature bytes, 8 for the chunk's length and
  // type, and 8 for width and height put the depth at 24 and the colour type at 25.
  ASSERT_GT(file.size(), 26u);
  EXPECT_EQ(file[24], 8);  // bit depth
  EXPECT_EQ(file[25], 6);  // RGBA
  Velmora_VIB* back = Velmora_VIB_LoadPNG(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->bitsPerChannel, 8);
  ASSERT_NE(back->alpha, nullptr);
  const int shift = image->bitsPerChannel - 8;
  for (int i = 0; i < 23 * 11; ++i) {
    // Low bits are dropped, not rounded, and the limit comes after the shift: -7 shifts to -1 and
    // becomes 0, while four times the maximum lands above 255 and becomes 255.
    auto reduce = [&](Velmora_VIB_Sample v) { return std::clamp<Velmora_VIB_Sample>(v >> shift, 0, 255); };
    ASSERT_EQ(back->red[i], reduce(image->red[i]));
    ASSERT_EQ(back->green[i], reduce(image->green[i]));
    ASSERT_EQ(back->blue[i], reduce(image->blue[i]));
    ASSERT_EQ(back->alpha[i], 255);
  }
  EXPECT_EQ(back->red[0], 0);
  EXPECT_EQ(back->green[0], 255);
  Velmora_VIB_Free(back);
  Velmora_VIB_Free(image);
}

TEST(PngWrite, LargeImageOverSeveralWorkers) {
  // Flat, smooth and noisy thirds (every filter type wins somewhere), rows
  // made and filtered in bands by several workers: zlib itself inflates the
  // stream (its checksum included) and our reader gives back every pixel.
  TempDir dir;
  const int w = 520, h = 260;
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  std::mt19937 rng(5);
  const Velmora_VIB_Sample top = image->maxValue;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      // Rises from a quarter of the range to just under three quarters along the diagonal; with a
      // top of 65535 it runs from 16383 to 49065. All values stay within the range, so the
      // comparison below needs a shift but no limiting.
      const Velmora_VIB_Sample smooth = top / 4 + (top / 2) * (x + y) / (w + h);
      // Red and green change by columns, blue by bands of seven rows, so the best filter can
      // differ along a row and from band to band.
      image->red[i] = x < w / 3 ? top / 2 : x < 2 * w / 3 ? smooth : (Velmora_VIB_Sample)(rng() % (uint32_t)top);
      image->green[i] = x < 2 * w / 3 ? smooth : (Velmora_VIB_Sample)(rng() % (uint32_t)top);
      image->blue[i] = (y / 7) % 2 ? smooth : top / 3;
    }
  const int shift = image->bitsPerChannel - 8;
  for (int32_t workers : {1, 3}) {
    Velmora_VIB_Workers_OverrideCount(workers);
    const std::string path = dir / "large.png";
    ASSERT_EQ(Velmora_VIB_SavePNG(image, path.c_str()), 1);
    const std::vector<uint8_t> file = ReadFile(path);
    std::vector<uint8_t> idat;
    // Walks the chunks by their lengths, 12 bytes of framing plus the data each time, and joins
    // the IDAT data into one stream. The loop condition keeps the length field inside the file,
    // the ASSERT the data.
    for (size_t at = 8; at + 12 <= file.size();) {
      const size_t n =
          (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
      ASSERT_LE(at + 12 + n, file.size());
      if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) idat.insert(idat.end(), &file[at + 8], &file[at + 8] + n);
      at += 12 + n;
    }
    // One byte more than the rows need, so a stream that is a byte too long still inflates and
    // shows up in rawSize, which holds the room on entry and the real length on return.
    std::vector<uint8_t> raw(size_t(h) * (1 + 4 * size_t(w)) + 1);
    uLongf rawSize = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), uLong(idat.size())), Z_OK) << workers;
    EXPECT_EQ(rawSize, uLongf(size_t(h) * (1 + 4 * size_t(w))));
    Velmora_VIB* back = Velmora_VIB_LoadPNG(path.c_str());
    ASSERT_NE(back, nullptr);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      ASSERT_EQ(back->red[i], image->red[i] >> shift) << i;
      ASSERT_EQ(back->green[i], image->green[i] >> shift) << i;
      ASSERT_EQ(back->blue[i], image->blue[i] >> shift) << i;
    }
    Velmora_VIB_Free(back);
  }
  // The loop leaves the override at 3, and it would otherwise still apply to the tests that run
  // after this one.
  Velmora_VIB_Workers_OverrideCount(0);
  Velmora_VIB_Free(image);
}

TEST(PngWrite, FewColoursStillWriteRGBA) {
  // A two-colour mask: the file must stay 8-bit RGBA, which the reader takes.
  TempDir dir;
  Velmora_VIB* mask = Velmora_VIB_New(9, 9);
  // Sets the pixels with an even index, a checkerboard because the width is odd. The others are
  // never written and are expected to read back as 0, so the image must start out cleared.
  for (int i = 0; i < 81; i += 2) mask->red[i] = mask->green[i] = mask->blue[i] = mask->maxValue;
  const std::string path = dir / "m.png";
  ASSERT_EQ(Velmora_VIB_SavePNG(mask, path.c_str()), 1);
  const std::vector<uint8_t> file = ReadFile(path);
  EXPECT_EQ(file[24], 8);
  EXPECT_EQ(file[25], 6);
  Velmora_VIB* back = Velmora_VIB_LoadPNG(path.c_str());
  ASSERT_NE(back, nullptr);
  for (int i = 0; i < 81; ++i) EXPECT_EQ(back->red[i], i % 2 ? 0 : 255);
  Velmora_VIB_Free(back);
  Velmora_VIB_Free(mask);
}

TEST(PngWrite, FailuresAreReportedAndKeepTheOldFile) {
  TempDir dir;
  Velmora_VIB* small = MakeWorkingImage(4, 4, 10);
  Velmora_VIB* big = MakeWorkingImage(200, 200, 11);  // noise: about 160 KB of PNG
  EXPECT_EQ(Velmora_VIB_SavePNG(small, nullptr), 0);
  EXPECT_EQ(Velmora_VIB_SavePNG(nullptr, (dir / "n.png").c_str()), 0);
  EXPECT_EQ(Velmora_VIB_SavePNG(small, (dir / "missing/x.png").c_str()), 0);
  const std::string path = dir / "keep.png";
  ASSERT_EQ(Velmora_VIB_SavePNG(small, path.c_str()), 1);
  const std::vector<uint8_t> before = ReadFile(path);
  // The noisy image is far larger than the limit, so the save breaks off while writing and not
  // when opening the file.
  const int result = codec_test::RunWithFileSizeLimit(8192, [&] { return Velmora_VIB_SavePNG(big, path.c_str()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(path), before);
  // The listing also shows that the failed save left no partial file behind and that the refused
  // null image did not create n.png.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.png"});
  Velmora_VIB_Free(small);
  Velmora_VIB_Free(big);
}
