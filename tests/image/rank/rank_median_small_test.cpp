// The 3 x 3 and 5 x 5 medians of the image operation, pinned by checksums of
// their output on noise: widths around the block and vector sizes, several
// worker counts (bands of odd heights and row runs cut at band ends), each
// vector unit of the processor, samples below zero and above the working
// maximum, and on 64-bit words rows whose samples need more than 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/rank/rank.h"
#include "simd_levels.h"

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

// The values of the noise: the whole 32-bit range; the same where, on 64-bit
// words, every seventh row also holds a few samples of 2^40 and -2^40, so that
// some row blocks do not fit 32 bits and their neighbours do; or not negative
// and below 2^31, as at the working depth.
enum class NoiseRange { kSigned, kWide, kPositive };

Velmora_VIB* Noise(int32_t w, int32_t h, uint32_t seed, NoiseRange range) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 7;
  return MakeImage(w, h, [&state, range](int32_t x, int32_t y, int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    if (range == NoiseRange::kPositive) return Sample(state >> 33);
    const int64_t v = int64_t(int32_t(uint32_t(state >> 32)));
    if (range == NoiseRange::kWide && y % 7 == 3 && x % 61 == 5)
      return Sample(v < 0 ? -(int64_t(1) << 40) : int64_t(1) << 40);
    return Sample(v);
  });
}

struct MedianCase {
  int32_t w, h, size;
  uint64_t sum;  // the same at 1, 3 and 8 workers
};

// Each case at 1, 3 and 8 workers, at every instruction-set level up to the
// one in force (AVX-512, AVX2, plain lanes).
void Check(const MedianCase* cases, size_t n, NoiseRange range) {
  const bool wide = range == NoiseRange::kWide;
  for (Velmora_SimdLevel level : simdtest::EachLevel()) {
    simdtest::Scope unit(level);
    for (size_t i = 0; i < n; ++i) {
      const MedianCase& c = cases[i];
      Velmora_VIB* im = Noise(c.w, c.h, uint32_t(c.w * 131 + c.h), range);
      for (int32_t workers : {1, 3, 8}) {
        WorkerCount scope(workers);
        Velmora_VIB* out = Velmora_VIB_Median(im, c.size, nullptr, nullptr);
        EXPECT_EQ(ByteChecksum(out), c.sum)
            << std::hex << "0x" << ByteChecksum(out) << std::dec << " for " << c.w << "x" << c.h << " size " << c.size
            << " at " << workers << " workers, level " << Velmora_Simd_LevelName(level) << (wide ? " (wide)" : "");
        Velmora_VIB_Free(out);
      }
      Velmora_VIB_Free(im);
    }
  }
}

TEST(SmallMedian, OutputOnNoiseIsPinned) {
  static const MedianCase cases[] = {
      {1, 1, 3, 0x284ebf182197485},     {2, 3, 3, 0x8d6b2333a380eb31},    {7, 5, 3, 0x6a3407a05c6c29d9},
      {15, 9, 3, 0x9b0ea74f4e6f110},    {17, 4, 3, 0x37e3fe89f50db420},   {129, 11, 3, 0xf06b4b4496316cc0},
      {263, 13, 3, 0x545f5cf72cdd6fe0}, {517, 21, 3, 0x595bbc3411cd2b08}, {1001, 6, 3, 0x8e17a2c3538fef55},
      {33, 17, 5, 0x530c04c06b5bc18},   {263, 9, 5, 0x100660372d536776},
  };
  Check(cases, sizeof cases / sizeof cases[0], NoiseRange::kSigned);
}

TEST(SmallMedian, OutputWithSamplesBeyond32BitsIsPinned) {
  if (sizeof(Sample) < 8) GTEST_SKIP() << "32-bit samples";
  static const MedianCase cases[] = {
      {129, 11, 3, 0x3df19a82316b0d89},
      {263, 23, 3, 0xa599b2a9b77376f3},
      {517, 21, 3, 0xcfab9ea3f5495bc1},
      {263, 15, 5, 0xd8eeb7181fd21c2c},
  };
  Check(cases, sizeof cases / sizeof cases[0], NoiseRange::kWide);
}

// Samples of the working range, on widths around one, two and three vectors
// and heights of every remainder modulo the rows filtered together.
TEST(SmallMedian, OutputOnPositiveNoiseIsPinned) {
  static const MedianCase cases[] = {
      {1, 7, 3, 0x626644c7f7191254},   {5, 2, 3, 0xdfd27e42e50e372d},   {8, 5, 3, 0x7dc85444f4aa5d92},
      {16, 9, 3, 0xf15075df400b580b},  {17, 5, 3, 0xf7d3a9f80d2e0e2a},  {31, 3, 3, 0x781a496ca1a6cec6},
      {32, 6, 3, 0x5f6925fb2eea2114},  {33, 11, 3, 0x98bb17ef416b8944}, {48, 4, 3, 0xd90672d8f661c2ee},
      {63, 13, 3, 0x8bb23b15de744c41}, {65, 1, 3, 0x33d7ab1ab9f1e912},  {100, 10, 3, 0xe0b1141c0d439af9},
      {129, 7, 3, 0x2696b5cffa2322f5}, {250, 19, 3, 0x6fa1649929a84a9}, {517, 23, 3, 0xeb3875cf6166ef7b},
      {129, 9, 5, 0xd32f5ef2a4e897b8},
  };
  Check(cases, sizeof cases / sizeof cases[0], NoiseRange::kPositive);
}

}  // namespace
