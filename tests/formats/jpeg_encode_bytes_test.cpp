// The JPEG encoder's files, byte for byte: noisy pixels of odd sizes (partial
// blocks on both edges), every component count, low and high qualities, with
// the worker count varied. The checksums are those of the first, one-block-at-
// a-time encoder; a faster encoder must write the same bytes, at every
// instruction-set level.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec_files.h"
#include "formats/jpeg.h"
#include "image/core/workers.h"
#include "image/simd_levels.h"
#include "refused_allocation.h"

namespace {

std::vector<uint8_t> Noisy(int width, int height, int channels, uint64_t seed) {
  std::vector<uint8_t> p((size_t)width * height * channels);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 3;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const int base = (x * 3 + y * 2 + c * 40) % 256;
        const int v = base + int((s >> 33) % 61) - 30 + ((x / 13 + y / 9) % 5 == 0 ? 120 : 0);
        p[((size_t)y * width + x) * channels + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return p;
}

uint64_t Checksum(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 1099511628211ull;
  }
  return hash ^ bytes.size();
}

}  // namespace

TEST(JpegEncoder, FilesKeepTheirBytes) {
  struct Case {
    int width, height, channels, quality;
    uint64_t pinned;
  };
  const Case cases[] = {
      {61, 37, 3, 85, 0x8df6b979831087b2ull},
      {64, 64, 1, 50, 0xe78c5d7c984d0a63ull},
      {33, 17, 4, 100, 0xcf3cc63c997764beull},
      {203, 131, 3, 90, 0xf1951c43b5a83cf1ull},
      {9, 250, 3, 5, 0x7f71f17e0db5b548ull},
      {1, 1, 3, 85, 0x97f2ea3331b4945dull},
      // Wide enough that one worker codes it in several pieces.
      {2731, 45, 3, 75, 0xcf610642e945cfc6ull},
  };
  codec_test::TempDir dir;
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    simdtest::Scope scope(level);
    for (const Case& c : cases) {
      const std::vector<uint8_t> pixels = Noisy(c.width, c.height, c.channels, uint64_t(c.width * 7 + c.quality));
      for (int32_t workers : {1, 3}) {
        Velmora_VIB_Workers_OverrideCount(workers);
        const std::string path = dir / "out.jpg";
        ASSERT_EQ(Velmora_VIB_JPG_Write(path.c_str(), pixels.data(), c.width, c.height, c.channels, c.quality), 1);
        EXPECT_EQ(Checksum(codec_test::ReadFile(path)), c.pinned)
            << c.width << "x" << c.height << "x" << c.channels << " q" << c.quality << " workers " << workers << " at "
            << Velmora_Simd_LevelName(level);
      }
      Velmora_VIB_Workers_OverrideCount(0);
    }
  }
}

// An encoding whose allocation fails, a worker's included, ends as a want of
// memory (null, which the save reports as "not enough memory to encode")
// rather than give the whole step up, and hands back every buffer it had.
TEST(JpegEncoder, AFailedAllocationEndsTheEncodingAsAWantOfMemory) {
  if (!velmora_test::AllocationRefusalsAvailable()) GTEST_SKIP() << "the allocator is the sanitizer's";
  Velmora_VIB_Workers_OverrideCount(1);  // a worker thread's own records live as long as it
  Velmora_VIB* image = Velmora_VIB_New(61, 37);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(image); ++i) {
    image->red[i] = Velmora_VIB_Sample((i * 2654435761u) % uint32_t(image->maxValue));
    image->green[i] = Velmora_VIB_Sample((i * 40503u) % uint32_t(image->maxValue));
    image->blue[i] = Velmora_VIB_Sample((i * 9973u) % uint32_t(image->maxValue));
  }
  size_t wantSize = 0;
  uint8_t* want = Velmora_VIB_EncodeJPG(image, 85, &wantSize);
  ASSERT_NE(want, nullptr);
  uint8_t* bytes = nullptr;
  size_t size = 0;
  long wanting = 0;
  EXPECT_GE(velmora_test::ForEachRefusedAllocation(
                [&] {
                  const Velmora_VIB_GiveUpScope scope;
                  EXPECT_NO_THROW(bytes = Velmora_VIB_EncodeJPG(image, 85, &size));
                },
                [&] {
                  wanting += bytes == nullptr;
                  if (bytes) {
                    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), std::vector<uint8_t>(want, want + wantSize));
                  }
                  std::free(bytes);
                  bytes = nullptr;
                },
                40),
            6);
  EXPECT_GT(wanting, 0);
  Velmora_VIB_Workers_OverrideCount(0);
  std::free(want);
  Velmora_VIB_Free(image);
}
