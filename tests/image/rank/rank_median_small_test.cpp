// The 3 x 3 and 5 x 5 medians of the image operation, pinned by checksums of
// their output on noise: widths around the block and vector sizes, several
// worker counts (bands of odd heights and row pairs cut at band ends), samples
// below zero and above the working maximum, and on 64-bit words rows whose
// samples need more than 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/rank/rank.h"

using namespace bandtest;

namespace {

// FNV-1a over the three planes, each sample as 64 bits.
uint64_t ByteChecksum(const Velmora_VIB* image) {
  uint64_t h = 1469598103934665603ull;
  for (const Sample* plane : {image->red, image->green, image->blue})
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint64_t v = uint64_t(int64_t(At(image, plane, x, y)));
        for (int b = 0; b < 64; b += 8) h = (h ^ ((v >> b) & 0xFF)) * 1099511628211ull;
      }
  return h;
}

// Noise over the whole 32-bit range; wide: on 64-bit words, every seventh row
// also holds a few samples of 2^40 and -2^40, so that some row blocks do not
// fit 32 bits and their neighbours do.
Velmora_VIB* Noise(int32_t w, int32_t h, uint32_t seed, bool wide) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 7;
  return MakeImage(w, h, [&state, wide](int32_t x, int32_t y, int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const int64_t v = int64_t(int32_t(uint32_t(state >> 32)));
    if (wide && y % 7 == 3 && x % 61 == 5) return Sample(v < 0 ? -(int64_t(1) << 40) : int64_t(1) << 40);
    return Sample(v);
  });
}

struct MedianCase {
  int32_t w, h, size;
  uint64_t sum;  // the same at 1, 3 and 8 workers
};

void Check(const MedianCase* cases, size_t n, bool wide) {
  for (size_t i = 0; i < n; ++i) {
    const MedianCase& c = cases[i];
    Velmora_VIB* im = Noise(c.w, c.h, uint32_t(c.w * 131 + c.h), wide);
    for (int32_t workers : {1, 3, 8}) {
      WorkerCount scope(workers);
      Velmora_VIB* out = Velmora_VIB_Median(im, c.size, nullptr, nullptr);
      EXPECT_EQ(ByteChecksum(out), c.sum)
          << std::hex << "0x" << ByteChecksum(out) << std::dec << " for " << c.w << "x" << c.h << " size " << c.size
          << " at " << workers << " workers" << (wide ? " (wide)" : "");
      Velmora_VIB_Free(out);
    }
    Velmora_VIB_Free(im);
  }
}

TEST(SmallMedian, OutputOnNoiseIsPinned) {
  static const MedianCase cases[] = {
      {1, 1, 3, 0x284ebf182197485},     {2, 3, 3, 0x8d6b2333a380eb31},    {7, 5, 3, 0x6a3407a05c6c29d9},
      {15, 9, 3, 0x9b0ea74f4e6f110},    {17, 4, 3, 0x37e3fe89f50db420},   {129, 11, 3, 0xf06b4b4496316cc0},
      {263, 13, 3, 0x545f5cf72cdd6fe0}, {517, 21, 3, 0x595bbc3411cd2b08}, {1001, 6, 3, 0x8e17a2c3538fef55},
      {33, 17, 5, 0x530c04c06b5bc18},   {263, 9, 5, 0x100660372d536776},
  };
  Check(cases, sizeof cases / sizeof cases[0], false);
}

TEST(SmallMedian, OutputWithSamplesBeyond32BitsIsPinned) {
  if (sizeof(Sample) < 8) GTEST_SKIP() << "32-bit samples";
  static const MedianCase cases[] = {
      {129, 11, 3, 0x3df19a82316b0d89},
      {263, 23, 3, 0xa599b2a9b77376f3},
      {517, 21, 3, 0xcfab9ea3f5495bc1},
      {263, 15, 5, 0xd8eeb7181fd21c2c},
  };
  Check(cases, sizeof cases / sizeof cases[0], true);
}

}  // namespace
