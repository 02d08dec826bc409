// TIFF reader and writer: byte orders, depths, floats, layouts, the directory
// walk, strips, hostile files, and the writer's bytes and failures.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <algorithm>
#include <csignal>

#include "address_space_limit.h"
#include "fixtures.h"
#include "formats/tiff.h"
#include "loaded_image.h"

using namespace fixtures;

namespace {

// What a 32-bit sample becomes: itself on 64-bit builds, 31 bits on the
// builds whose samples are 32-bit words.
constexpr int kDrop32 = sizeof(Velmora_VIB_Sample) == 4 ? 1 : 0;
// Widening to 64 bits before the shift keeps values above 2^31 positive. 4294967295 stays as it is
// with 64-bit samples and becomes 2147483647 when a sample is a 32-bit word.
int64_t Sample32(uint32_t v) { return int64_t(v) >> kDrop32; }

// A 2 x 1 file with the given per-channel depths; samples in channel order.
Tiff Interleaved(bool bigEndian, uint16_t photometric, std::vector<uint32_t> bits, const std::vector<uint32_t>& samples,
                 std::vector<uint32_t> format = {}, uint32_t width = 2) {
  Tiff t;
  t.bigEndian = bigEndian;
  // A single depth together with photometric 2 still announces three samples per pixel; otherwise
  // the number of depths is the number of samples.
  const uint16_t spp = uint16_t(bits.size() == 1 && photometric == 2 ? 3 : bits.size());
  t.directories.push_back(TiffImageEntries(width, 1, photometric, bits, spp, format));
  Bytes strip;
  // Depths repeat pixel by pixel, so with {8, 16, 16} sample 3 is the second pixel's red and takes
  // one byte again. A 12-bit depth is stored in one byte because of the integer division.
  for (size_t i = 0; i < samples.size(); ++i) t.Sample(strip, samples[i], int(bits[i % bits.size()] / 8));
  t.strips.push_back(strip);
  return t;
}

// Copies the bit pattern instead of converting the value, so a float can travel in the same
// uint32_t sample lists as integers and be stored in either byte order. 1.0f becomes 0x3F800000.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

// Each case is built once per byte order from the same sample list and must decode to the same
// planes. Grey cases expect their values in all three planes.
TEST(TiffReader, RgbAndGreyInBothByteOrders) {
  struct Case {
    const char* name;
    uint16_t photometric;
    std::vector<uint32_t> bits;
    std::vector<uint32_t> samples;  // as stored
    std::vector<uint32_t> format;
    int depth;
    int64_t maximum;
    std::vector<int64_t> red, green, blue;
  };
  const int64_t max32 = int64_t(4294967295u) >> kDrop32;
  // Where channel depths differ, the shallower one is shifted up: an 8-bit 2 becomes 2 * 256 =
  // 512, and 255 becomes 65280, not 65535. Floats are scaled by 4294967295 and truncated, so 0.5
  // gives 2147483647 and 0.25 gives 1073741823, before the drop to 31 bits on builds with 32-bit
  // samples.
  const Case cases[] = {
      {"RGB 8", 2, {8, 8, 8}, {1, 2, 3, 250, 251, 252}, {}, 8, 255, {1, 250}, {2, 251}, {3, 252}},
      {"RGB 16", 2, {16, 16, 16}, {1000, 2000, 3000, 65535, 0, 7}, {}, 16, 65535, {1000, 65535}, {2000, 0}, {3000, 7}},
      {"RGB 32",
       2,
       {32, 32, 32},
       {70000, 1, 2, 4000000000u, 3, 4},
       {},
       32 - kDrop32,
       max32,
       {Sample32(70000), Sample32(4000000000u)},
       {Sample32(1), Sample32(3)},
       {Sample32(2), Sample32(4)}},
      {"RGB 8/16/16: red scaled to 16 bits",
       2,
       {8, 16, 16},
       {2, 300, 400, 255, 5, 6},
       {},
       16,
       65535,
       {512, 65280},
       {300, 5},
       {400, 6}},
      {"grey 8 (BlackIsZero)", 1, {8}, {9, 200}, {}, 8, 255, {9, 200}, {9, 200}, {9, 200}},
      {"grey 16 (WhiteIsZero, not inverted)", 0, {16}, {9, 60000}, {}, 16, 65535, {9, 60000}, {9, 60000}, {9, 60000}},
      {"grey 32",
       1,
       {32},
       {123456789, 4294967295u},
       {},
       32 - kDrop32,
       max32,
       {Sample32(123456789), Sample32(4294967295u)},
       {Sample32(123456789), Sample32(4294967295u)},
       {Sample32(123456789), Sample32(4294967295u)}},
      {"grey float",
       1,
       {32},
       {FloatBits(0.5f), FloatBits(1.0f)},
       {3},
       32 - kDrop32,
       max32,
       {Sample32(2147483647u), Sample32(4294967295u)},
       {Sample32(2147483647u), Sample32(4294967295u)},
       {Sample32(2147483647u), Sample32(4294967295u)}},
      {"RGB float",
       2,
       {32, 32, 32},
       {FloatBits(0.0f), FloatBits(0.25f), FloatBits(1.0f), 0, 0, 0},
       {3, 3, 3},
       32 - kDrop32,
       max32,
       {0, 0},
       {Sample32(1073741823u), 0},
       {Sample32(4294967295u), 0}},
      {"RGBA 16: alpha dropped", 2, {16, 16, 16, 16}, {1, 2, 3, 4, 5, 6, 7, 8}, {}, 16, 65535, {1, 5}, {2, 6}, {3, 7}},
      {"RGBA 8", 2, {8, 8, 8, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {}, 8, 255, {1, 5}, {2, 6}, {3, 7}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bigEndian ? " MM" : " II"));
      Tiff t = Interleaved(bigEndian, c.photometric, c.bits, c.samples, c.format);
      // Tag 338 is ExtraSamples, and 2 marks the fourth sample as unassociated alpha. The reader
      // needs this entry to accept four samples per pixel, as the refusal test below shows.
      if (c.bits.size() == 4) t.directories[0].push_back({338, 3, {2}});
      LoadedImage image(Velmora_VIB_LoadTIFF(dir.Write("t.tif", t.Build()).c_str()));
      ASSERT_NE(image.image, nullptr);
      EXPECT_EQ(image->width, 2);
      EXPECT_EQ(image->height, 1);
      EXPECT_EQ(image->bitsPerChannel, c.depth);
      EXPECT_EQ(int64_t(image->maxValue), c.maximum);
      EXPECT_EQ(PlaneSamples(image.image, image->red), c.red);
      EXPECT_EQ(PlaneSamples(image.image, image->green), c.green);
      EXPECT_EQ(PlaneSamples(image.image, image->blue), c.blue);
      // Holds for the RGBA cases too: the fourth sample is skipped over, not kept as a plane.
      EXPECT_EQ(image->alpha, nullptr);
      EXPECT_EQ(image->metadata, nullptr);
    }
  }
}

TEST(TiffReader, RefusesLayoutsItCannotRead) {
  struct Case {
    const char* name;
    uint16_t photometric;
    std::vector<uint32_t> bits;
    std::vector<uint32_t> format;
  };
  const Case cases[] = {
      {"16-bit float grey", 1, {16}, {3}},
      {"16-bit float RGB", 2, {16, 16, 16}, {3, 3, 3}},
      {"16-bit float RGBA", 2, {16, 16, 16, 16}, {3, 3, 3, 3}},
      {"mixed integer and float", 2, {32, 32, 32}, {1, 3, 1}},
      {"signed integers", 1, {16}, {2}},
      {"palette", 3, {8}, {}},
      {"CMYK", 5, {8, 8, 8, 8}, {}},
      {"12-bit", 1, {12}, {}},
      {"two samples", 1, {8, 8}, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two pixels' worth of samples, so the strip is as long as the layout calls for and the
    // refusal comes from the layout, not from a lack of data.
    std::vector<uint32_t> samples(c.bits.size() * 2, 1);
    Tiff t = Interleaved(false, c.photometric, c.bits, samples, c.format);
    if (c.bits.size() == 4) t.directories[0].push_back({338, 3, {2}});
    // A plain pointer, since null is the expected result; the free below matters only if a layout
    // is accepted after all, so that one failing case does not leak.
    Velmora_VIB* image = Velmora_VIB_LoadTIFF(dir.Write("r.tif", t.Build()).c_str());
    EXPECT_EQ(image, nullptr);
    Velmora_VIB_Free(image);
  }
  // Compressed strips.
  Tiff t = Interleaved(false, 1, {8}, {1, 2});
  // Entry 3 is Compression, and 5 stands for LZW. The strip bytes stay as they were, so the tag
  // alone causes the refusal.
  t.directories[0][3].values = {5};
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("c.tif", t.Build()).c_str()), nullptr);
  // RGBA without the ExtraSamples entry.
  t = Interleaved(false, 2, {8, 8, 8, 8}, {1, 2, 3, 4, 5, 6, 7, 8});
  // The same depths and samples load in the first test, where entry 338 is present, so its absence
  // is what decides here.
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("e.tif", t.Build()).c_str()), nullptr);
}

// Tags that a file may leave out stand for their defaults: Compression 1
// (none) and SamplesPerPixel 1.
TEST(TiffReader, LeftOutTagsStandForTheirDefaults) {
  struct Case {
    const char* name;
    uint16_t photometric;
    std::vector<uint32_t> bits;
    std::vector<uint32_t> samples;
    uint16_t leftOut;
    std::vector<int64_t> red, blue;
  };
  const Case cases[] = {
      {"RGB 8 without Compression", 2, {8, 8, 8}, {1, 2, 3, 250, 251, 252}, 259, {1, 250}, {3, 252}},
      {"grey 16 without Compression", 1, {16}, {9, 60000}, 259, {9, 60000}, {9, 60000}},
      {"grey 8 without SamplesPerPixel", 1, {8}, {7, 200}, 277, {7, 200}, {7, 200}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (bigEndian ? " MM" : " II"));
      Tiff t = Interleaved(bigEndian, c.photometric, c.bits, c.samples);
      auto& entries = t.directories[0];
      const size_t before = entries.size();
      // The tag is removed from an otherwise complete directory.
      entries.erase(
          std::remove_if(entries.begin(), entries.end(), [&](const TiffEntry& e) { return e.tag == c.leftOut; }),
          entries.end());
      // Exactly one entry must have gone. Without this check, a tag that was not in the directory
      // to begin with would let the case pass without testing a default.
      ASSERT_EQ(entries.size(), before - 1);
      LoadedImage image(Velmora_VIB_LoadTIFF(dir.Write("d.tif", t.Build()).c_str()));
      ASSERT_NE(image.image, nullptr);
      EXPECT_EQ(image->bitsPerChannel, int(c.bits[0]));
      EXPECT_EQ(PlaneSamples(image.image, image->red), c.red);
      EXPECT_EQ(PlaneSamples(image.image, image->blue), c.blue);
    }
  }
}

// The reader follows the chain of directories until it has both a width and a height, and values
// met on the way carry over unless a later directory replaces them.
TEST(TiffReader, DirectoryWalk) {
  TempDir dir;
  // A first directory without ImageWidth (a thumbnail's tags, say) is passed
  // by; the second gives the image.
  Tiff t;
  // Holds a height of 99 and no width, so the walk has to go on. The 99 must then give way to the
  // 1 of the next directory.
  t.directories.push_back({{257, 3, {99}}, {259, 3, {1}}});
  t.directories.push_back(TiffImageEntries(2, 1, 1, {8}, 1));
  t.strips.push_back({7, 8});
  {
    LoadedImage image(Velmora_VIB_LoadTIFF(dir.Write("a.tif", t.Build()).c_str()));
    ASSERT_NE(image.image, nullptr);
    EXPECT_EQ(image->height, 1);  // the later directory's value wins
    EXPECT_EQ(PlaneSamples(image.image, image->red), (std::vector<int64_t>{7, 8}));
  }
  // The first directory with both sizes ends the walk, even without strips.
  Tiff u;
  // Keeps the builder from adding strip entries of its own, so the first directory has sizes but
  // no pixel data.
  u.addStrips = false;
  u.directories.push_back(TiffImageEntries(2, 1, 1, {8}, 1));
  // These strip entries would complete the image if the walk went on to them, so a null result
  // shows that it stopped at the first directory.
  u.directories.push_back({{273, 4, {8}}, {279, 4, {2}}});
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("b.tif", u.Build()).c_str()), nullptr);

  // A directory chain that loops back on itself ends.
  Bytes loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x03, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0};
  // The only directory sits at offset 8, holds just Compression = 1 and names offset 8 as its
  // successor. Having no width it never ends the search, so the reader must notice the repetition
  // or limit the number of steps.
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("loop.tif", loop).c_str()), nullptr);
}

TEST(TiffReader, StripsAndTruncation) {
  TempDir dir;
  // A strip of 7 bytes holds two whole 3-byte pixels; the next strip starts at
  // its own offset.
  Tiff t;
  // Four RGB pixels need 12 bytes, which the two strips supply as 6 usable bytes each.
  t.directories.push_back(TiffImageEntries(4, 1, 2, {8, 8, 8}, 3));
  t.strips.push_back({1, 2, 3, 4, 5, 6, 99});
  t.strips.push_back({7, 8, 9, 10, 11, 12});
  {
    LoadedImage image(Velmora_VIB_LoadTIFF(dir.Write("s.tif", t.Build()).c_str()));
    ASSERT_NE(image.image, nullptr);
    // If the spare 99 ran on into the next strip, the third red would be 99 instead of 7.
    EXPECT_EQ(PlaneSamples(image.image, image->red), (std::vector<int64_t>{1, 4, 7, 10}));
    EXPECT_EQ(PlaneSamples(image.image, image->blue), (std::vector<int64_t>{3, 6, 9, 12}));
  }
  // The file ends inside the strip, or the strips stop before the image
  // does: either is refused rather than filled.
  Tiff c;
  c.directories.push_back(TiffImageEntries(3, 1, 2, {8, 8, 8}, 3));
  c.strips.push_back({1, 2, 3, 4, 5, 6, 7, 8, 9});
  Bytes cut = c.Build();
  cut.resize(cut.size() - 4);  // pixel 1 keeps 4, 5; the rest is gone
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("cut.tif", cut).c_str()), nullptr);
  Tiff s;
  // Four grey pixels are announced but the only strip holds two, so the file is intact and just
  // its strips are too short.
  s.directories.push_back(TiffImageEntries(2, 2, 1, {8}, 1));
  s.strips.push_back({5, 6});
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("short.tif", s.Build()).c_str()), nullptr);
  // A whole file of 64 x 64 16-bit RGB in 8 strips, then cut to its first
  // quarter, and a planar one whose last plane lost its final byte.
  Tiff w;
  w.directories.push_back(TiffImageEntries(64, 64, 2, {16, 16, 16}, 3));
  // Each strip is 8 rows of 64 pixels at 6 bytes, 3072 bytes, filled with its own number from 1 to
  // 8 so that a sample shows which strip it came from.
  for (int k = 0; k < 8; ++k) w.strips.push_back(Bytes(64 * 8 * 6, uint8_t(k + 1)));
  const Bytes whole = w.Build();
  {
    LoadedImage image(Velmora_VIB_LoadTIFF(dir.Write("whole.tif", whole).c_str()));
    ASSERT_NE(image.image, nullptr);
    // The last pixel lies in strip 8. Both of its bytes are 8, which reads as 0x0808 in either
    // byte order.
    EXPECT_EQ(image->red[64 * 64 - 1], 0x0808);
  }
  EXPECT_EQ(Velmora_VIB_LoadTIFF(
                dir.Write("quarter.tif", Bytes(whole.begin(), whole.begin() + long(whole.size() / 4))).c_str()),
            nullptr);
  // One byte short is enough for a refusal; the last sample is not completed with a zero.
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("last.tif", Bytes(whole.begin(), whole.end() - 1)).c_str()), nullptr);
  Tiff p;
  p.directories.push_back(TiffImageEntries(2, 1, 2, {8, 8, 8}, 3));
  // Tag 284 is PlanarConfiguration, and 2 means that each strip belongs to a single channel, so
  // the three strips below are the red, green and blue planes.
  p.directories[0].push_back({284, 3, {2}});
  for (uint8_t k : {1, 2, 3}) p.strips.push_back({k, k});
  const Bytes planar = p.Build();
  {
    LoadedImage image(Velmora_VIB_LoadTIFF(dir.Write("planar.tif", planar).c_str()));
    ASSERT_NE(image.image, nullptr);
    EXPECT_EQ(PlaneSamples(image.image, image->blue), (std::vector<int64_t>{3, 3}));
  }
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("planar_cut.tif", Bytes(planar.begin(), planar.end() - 1)).c_str()),
            nullptr);
}

namespace {

// A tiny file that announces 16384 x 16384 pixels, under an address space
// too small for the image: refused before anything image-sized is allocated
// (or the allocation ends the process).
int HugeAnnouncedTiffUnderAddressLimit(const std::string& path) {
  // The limit is 64 MiB, while 16384 x 16384 is 268435456 pixels, or 256 MiB for one plane even at
  // a byte per sample. Exit code 2 keeps a limit that could not be set from passing as a refusal.
  if (!velmora_test::LimitAddressSpace(uint64_t(64) << 20)) return 2;
  return Velmora_VIB_LoadTIFF(path.c_str()) == nullptr ? 0 : 1;
}

}  // namespace

TEST(TiffReader, TinyFileAnnouncingAHugeImageIsRefusedBeforeAllocating) {
  TempDir dir;
  Tiff t;
  t.directories.push_back(TiffImageEntries(16384, 16384, 2, {8, 8, 8}, 3));
  t.strips.push_back(Bytes(300, 7));
  const std::string path = dir.Write("huge.tif", t.Build());
  // The statement runs in a child process, so the lowered limit does not reach later tests. _Exit
  // ends the child at once without running exit handlers, which might need memory.
  EXPECT_EXIT(std::_Exit(HugeAnnouncedTiffUnderAddressLimit(path)), ::testing::ExitedWithCode(0), "");
}

// Most cases start from a valid 2 x 1 grey file and spoil one property, so that the refusal can be
// traced to it.
TEST(TiffReader, HostileSizesAndCountsAreRefused) {
  TempDir dir;
  struct Case {
    const char* name;
    Tiff tiff;
  };
  std::vector<Case> cases;
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    // 2^20 by 2^15 is 2^35 pixels, a product that no longer fits in 32 bits.
    t.directories[0][0].values = {1u << 20};
    t.directories[0][1].values = {1u << 15};
    cases.push_back({"a gigapixel announced", t});
  }
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    // Read as a signed 32-bit number this is -1.
    t.directories[0][0].values = {0xFFFFFFFFu};
    cases.push_back({"negative width", t});
  }
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    t.addStrips = false;
    // The fourth field announces a count that differs from the values stored. 2^30 entries of 4
    // bytes are 2^32 bytes, a size that wraps to 0 in 32-bit arithmetic.
    t.directories[0].push_back({273, 4, {8}, 0x40000000u});
    t.directories[0].push_back({279, 4, {2}, 0x40000000u});
    cases.push_back({"a billion strips", t});
  }
  {
    Tiff t = Interleaved(false, 2, {8, 8, 8}, {1, 2, 3, 4, 5, 6});
    // Three separate planes need a strip count divisible by three, and the arrays below list two.
    t.directories[0].push_back({284, 3, {2}});
    t.addStrips = false;
    t.directories[0].push_back({273, 4, {8, 9}});
    t.directories[0].push_back({279, 4, {2, 2}});
    cases.push_back({"separate planes whose strips do not divide among them", t});
  }
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    t.directories[0].push_back({284, 3, {2}});
    // Tag 277 is SamplesPerPixel. With zero samples, sharing the strips out among the planes would
    // mean dividing by zero.
    for (TiffEntry& e : t.directories[0])
      if (e.tag == 277) e.values = {0};
    cases.push_back({"separate planes of no samples", t});
  }
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    t.addStrips = false;
    // Two offsets against one byte count: reading both arrays by the length of the first would run
    // past the second.
    t.directories[0].push_back({273, 4, {8, 9}});
    t.directories[0].push_back({279, 4, {2}});
    cases.push_back({"unequal strip arrays", t});
  }
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    t.directories[0][0].values = {0x80000002u};  // 2 as a wrapped signed side
    cases.push_back({"width 2^31 + 2", t});
  }
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    t.directories[0][1] = {257, 4, {0xFFFFFFFFu}};
    cases.push_back({"height 2^32 - 1", t});
  }
  {
    Tiff t = Interleaved(false, 1, {8}, {1, 2});
    t.addStrips = false;
    // Offset 0xFFFFFFFE plus length 2 is 2^32, which wraps to 0 in 32 bits, so a bounds check on a
    // 32-bit sum would let this strip through.
    t.directories[0].push_back({273, 4, {0xFFFFFFFEu}});
    t.directories[0].push_back({279, 4, {2}});
    cases.push_back({"strip offset past the end", t});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Velmora_VIB* image = Velmora_VIB_LoadTIFF(dir.Write("h.tif", c.tiff.Build()).c_str());
    EXPECT_EQ(image, nullptr);
    Velmora_VIB_Free(image);
  }
  // A metadata entry pointing past the end is ignored, the image still loads.
  Tiff m = Interleaved(false, 1, {8}, {1, 2});
  // A thousand bytes do not fit in the entry's four-byte value field, so the value is taken as a
  // file offset, here almost 2^31.
  m.directories[0].push_back({65000, 1, {0x7FFFFFF0u}, 1000});
  LoadedImage image(Velmora_VIB_LoadTIFF(dir.Write("m.tif", m.Build()).c_str()));
  ASSERT_NE(image.image, nullptr);
  EXPECT_EQ(image->metadata, nullptr);

  // The signature must be 42; 43 is the BigTIFF variant, whose header is laid out differently.
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("x.tif", {'I', 'I', 43, 0, 8, 0, 0, 0}).c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("y.tif", {'I', 'M', 42, 0}).c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Write("z.tif", {}).c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadTIFF(dir.Path("missing.tif").c_str()), nullptr);
  EXPECT_EQ(Velmora_VIB_LoadTIFF(nullptr), nullptr);
}

// Files written by another program (tests/formats/files/make_files.py):
// strip arrays stored as SHORT, and RGB planes stored one after another.
TEST(TiffReader, FilesOfOtherWriters) {
  auto load = [](const char* name) {
    return Velmora_VIB_LoadTIFF((std::string(VELMORA_TEST_DIR) + "/formats/files/" + name).c_str());
  };
  {
    LoadedImage grey(load("tiff_short_strips.tif"));
    ASSERT_NE(grey.image, nullptr);
    ASSERT_EQ(grey->width, 6);
    ASSERT_EQ(grey->height, 4);
    std::vector<int64_t> expected;
    for (int i = 0; i < 24; ++i) expected.push_back(i * 10);
    EXPECT_EQ(PlaneSamples(grey.image, grey->red), expected);
    EXPECT_EQ(PlaneSamples(grey.image, grey->blue), expected);
  }
  struct Planar {
    const char* name;
    int shift;  // the 8-bit file holds the 16-bit values shifted right by 8
  };
  for (const Planar& c : {Planar{"tiff_planar16.tif", 0}, Planar{"tiff_planar8_be.tif", 8}}) {
    SCOPED_TRACE(c.name);
    LoadedImage rgb(load(c.name));
    ASSERT_NE(rgb.image, nullptr);
    ASSERT_EQ(rgb->width, 5);
    ASSERT_EQ(rgb->height, 6);
    EXPECT_EQ(rgb->bitsPerChannel, 16 - c.shift);
    std::vector<int64_t> red, green, blue;
    // Pixel i holds red i * 100, green 5000 and blue 60000 - i. In the 8-bit file green is 5000 >>
    // 8 = 19, and red climbs only from 0 to 11.
    for (int i = 0; i < 30; ++i) {
      red.push_back((i * 100) >> c.shift);
      green.push_back(5000 >> c.shift);
      blue.push_back((60000 - i) >> c.shift);
    }
    EXPECT_EQ(PlaneSamples(rgb.image, rgb->red), red);
    EXPECT_EQ(PlaneSamples(rgb.image, rgb->green), green);
    EXPECT_EQ(PlaneSamples(rgb.image, rgb->blue), blue);
  }
}

namespace {

// Makes a repeatable test image. The loop writes each pixel of all three colour planes, which the
// uncleared allocation requires, and treats the planes as w * h samples without row padding.
Velmora_VIB* Gradient(int32_t w, int32_t h) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(w, h);
  for (int32_t i = 0; i < w * h; ++i) {
    // The remainder keeps samples within 0 to VELMORA_VIB_WORKING_MAX, and green below is the
    // complement, so the channels differ and a swap would show.
    image->red[i] = Velmora_VIB_Sample(i) * 997 % (VELMORA_VIB_WORKING_MAX + 1);
    image->green[i] = VELMORA_VIB_WORKING_MAX - image->red[i];
    // Every fifth blue, starting with pixel 0, is negative to exercise the clamp to 0. The header
    // test relies on pixel 0 being one of them.
    image->blue[i] = i % 5 == 0 ? -7 : Velmora_VIB_Sample(i) * 31 % (VELMORA_VIB_WORKING_MAX + 1);
  }
  return image;
}

// Neither helper checks bounds, so callers assert the file size before reading.
uint16_t Le16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Le32(const Bytes& b, size_t at) { return uint32_t(Le16(b, at)) | (uint32_t(Le16(b, at + 2)) << 16); }

// What the writer makes of a working-depth sample.
int64_t As16(Velmora_VIB_Sample v) {
  // Deeper working samples lose their low bits and shallower ones are multiplied up: from 20 bits,
  // 1048575 >> 4 gives 65535. Multiplying instead of shifting left keeps negative samples well
  // defined.
  int64_t w = VELMORA_VIB_WORKING_BITS >= 16 ? int64_t(v) >> (VELMORA_VIB_WORKING_BITS - 16)
                                             : int64_t(v) * (int64_t(1) << (16 - VELMORA_VIB_WORKING_BITS));
  return w < 0 ? 0 : w > 65535 ? 65535 : w;
}

}  // namespace

// Checks the layout at fixed offsets first and only then reads the file back, so an error shared
// by reader and writer cannot hide.
TEST(TiffWriter, HeaderByteForByteAndReadBack) {
  TempDir dir;
  for (bool withBlob : {false, true}) {
    SCOPED_TRACE(withBlob ? "with metadata" : "without metadata");
    LoadedImage image(Gradient(5, 3));
    const Bytes blob = {'v', 'e', 'l', 0, 1, 2, 3, 0xFF, 9};
    if (withBlob) {
      ASSERT_TRUE(Velmora_VIB_SetMetadata(image.image, blob.data(), uint32_t(blob.size())));
    }
    const std::string path = dir.Path("w.tif");
    ASSERT_EQ(Velmora_VIB_SaveTIFF(image.image, path.c_str()), 1);
    const Bytes f = ReadFile(path);

    const uint32_t E = withBlob ? 13 : 12;
    // 8 header bytes, 2 for the entry count, 12 * 12 for the entries, 4 for the next offset, 16
    // for two resolutions and 6 for three depths make 180. The metadata entry adds 12.
    const uint32_t pixels = withBlob ? 192 : 180;
    ASSERT_EQ(f.size(), pixels + 5 * 3 * 6 + (withBlob ? blob.size() : 0));
    EXPECT_EQ(f[0], 'I');
    EXPECT_EQ(f[1], 'I');
    EXPECT_EQ(Le16(f, 2), 42);
    EXPECT_EQ(Le32(f, 4), 8u);
    EXPECT_EQ(Le16(f, 8), E);
    struct Entry {
      uint16_t tag, type;
      uint32_t count, value;
    };
    // Values too large for the four-byte field are given as offsets counted back from the pixels:
    // depths at -6, the resolutions at -22 and -14.
    std::vector<Entry> expected = {{256, 3, 1, 5},           {257, 3, 1, 3},           {258, 3, 3, pixels - 6},
                                   {259, 3, 1, 1},           {262, 3, 1, 2},           {273, 4, 1, pixels},
                                   {277, 3, 1, 3},           {278, 4, 1, 3},           {279, 4, 1, 5 * 3 * 6},
                                   {282, 5, 1, pixels - 22}, {283, 5, 1, pixels - 14}, {296, 3, 1, 1}};
    // The blob follows the 5 * 3 * 6 = 90 bytes of pixels, so adding it moves the pixel data only
    // by the size of its entry.
    if (withBlob) expected.push_back({65000, 1, uint32_t(blob.size()), pixels + 90});
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].tag);
      const size_t at = 10 + 12 * i;
      EXPECT_EQ(Le16(f, at), expected[i].tag);
      EXPECT_EQ(Le16(f, at + 2), expected[i].type);
      EXPECT_EQ(Le32(f, at + 4), expected[i].count);
      // Reading 32 bits also proves that the unused upper half of a SHORT value is zero.
      EXPECT_EQ(Le32(f, at + 8), expected[i].value);
    }
    const size_t next = 10 + 12 * E;
    EXPECT_EQ(Le32(f, next), 0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Le32(f, next + 4 + 4 * k), 1u);  // XResolution, YResolution 1/1
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Le16(f, next + 20 + 2 * k), 16);
    EXPECT_EQ(Le16(f, pixels), As16(image->red[0]));
    EXPECT_EQ(Le16(f, pixels + 2), As16(image->green[0]));
    EXPECT_EQ(Le16(f, pixels + 4), 0);  // a negative sample is written as 0

    LoadedImage back(Velmora_VIB_LoadTIFF(path.c_str()));
    ASSERT_NE(back.image, nullptr);
    EXPECT_EQ(back->bitsPerChannel, 16);
    for (int i = 0; i < 15; ++i) {
      EXPECT_EQ(back->red[i], As16(image->red[i])) << i;
      EXPECT_EQ(back->green[i], As16(image->green[i])) << i;
      EXPECT_EQ(back->blue[i], As16(image->blue[i])) << i;
    }
    if (withBlob) {
      // The blob has a zero byte in the middle, so its length has to come from the entry's count,
      // not from a terminator. A wrong length stops the test before the bytes are compared.
      ASSERT_EQ(back->metadataLength, blob.size());
      EXPECT_EQ(Bytes(back->metadata, back->metadata + back->metadataLength), blob);
    } else {
      EXPECT_EQ(back->metadata, nullptr);
    }
  }
}

TEST(TiffWriter, AlphaVariant) {
  TempDir dir;
  LoadedImage image(Gradient(2, 2));
  const std::string path = dir.Path("a.tif");
  ASSERT_EQ(Velmora_VIB_SaveTIFFAlpha(image.image, path.c_str()), 1);
  Bytes f = ReadFile(path);
  // The fixed part is 38 bytes: 8 header, 2 count, 4 next offset, 16 resolutions and 8 for four
  // depths. Then come 13 entries and four pixels of 8 bytes.
  ASSERT_EQ(f.size(), 38u + 12 * 13 + 4 * 8);
  EXPECT_EQ(Le16(f, 8), 13);
  EXPECT_EQ(Le16(f, 10 + 12 * 12), 338);                        // ExtraSamples after ResolutionUnit
  EXPECT_EQ(Le16(f, 38 + 12 * 13 + 6), As16(image->maxValue));  // no alpha plane: opaque
  LoadedImage back(Velmora_VIB_LoadTIFF(path.c_str()));
  ASSERT_NE(back.image, nullptr);
  EXPECT_EQ(back->red[3], As16(image->red[3]));
}

TEST(TiffWriter, RefusesWhatItCannotWrite) {
  TempDir dir;
  const std::string path = dir.Path("keep.tif");
  // A known old content, so that each refusal below can be shown to leave an existing file
  // untouched.
  WriteFile(path, {1, 2, 3});
  // Sides above 65535 do not fit the SHORT entries: nothing is written.
  LoadedImage wide(Velmora_VIB_New(65536, 1));
  EXPECT_EQ(Velmora_VIB_SaveTIFF(wide.image, path.c_str()), 0);
  LoadedImage tall(Velmora_VIB_New(1, 65536));
  EXPECT_EQ(Velmora_VIB_SaveTIFFAlpha(tall.image, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3}));
  LoadedImage small(Gradient(3, 3));
  EXPECT_EQ(Velmora_VIB_SaveTIFF(nullptr, path.c_str()), 0);
  EXPECT_EQ(Velmora_VIB_SaveTIFF(small.image, nullptr), 0);
  EXPECT_EQ(Velmora_VIB_SaveTIFF(small.image, dir.Path("no/such/folder.tif").c_str()), 0);

  // A write that fails part way reports 0 and leaves the old file whole.
  LoadedImage big(Gradient(200, 200));
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the file size limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write reports an error instead, which is the path under test.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. The pixels alone
  // take 200 * 200 * 6 = 240000 bytes, so the write is certain to hit 8192.
  limit.rlim_cur = 8192;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The result is kept and checked only after the limit and the handler are restored, so that test
  // output written to a file is not cut off as well.
  const int result = Velmora_VIB_SaveTIFF(big.image, path.c_str());
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3}));
  // The only entry left is keep.tif, so the failed save leaves no partial or temporary file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.dir), std::filesystem::directory_iterator()), 1);
}
