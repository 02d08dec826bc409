// The fractional Gaussian blur and its second-order companion pinned sample
// for sample: checksums of their output on seeded planes (working-range
// samples, samples around the half-word boundaries, and samples using every
// bit of the word, whose sums wrap), for odd sizes that cross the row blocks,
// with tall planes whose bands hold rows far from the top and bottom, at
// several worker counts. The values were taken from the filter before its
// vector form; every faster form must reproduce them exactly.
#include <gtest/gtest.h>

#include "cpu_body_only.h"

#include <cstdint>
#include <vector>

#include "band_test_images.h"
#include "image/filters/blur.h"
#include "image/filters/blur_vector.h"
#include "simd_levels.h"

using namespace bandtest;

namespace {

typedef Velmora_VIB_USample USample;

enum Data { kWorking, kBoundary, kFullWord };

// Seeded samples of one of the three kinds. Boundary planes mix rows of
// working samples, rows that also hold the extremes of [-2^(half - 2),
// 2^(half - 2)) and rows with samples just outside it.
Velmora_VIB* Seeded(int32_t w, int32_t h, Data kind, uint32_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 7;
  constexpr int kHalf = int(sizeof(Sample) * 4);  // bits in half a word
  return MakeImage(w, h, [&state, kind](int32_t, int32_t y, int) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t bits = state ^ (state >> 29);
    if (kind == kFullWord) return Sample(USample(bits));
    if (kind == kWorking || y % 4 == 0 || y % 4 == 3 || (bits & 7) != 0)
      return Sample((bits >> 33) % uint64_t(VELMORA_VIB_WORKING_MAX + 1));
    const Sample edge = Sample(1) << (kHalf - 2);
    if (y % 4 == 2) {  // -edge, -(edge - 1) or edge - 1
      const int pick = int((bits >> 3) % 3);
      return pick == 0 ? Sample(USample(0) - USample(edge)) : pick == 1 ? Sample(1) - edge : edge - 1;
    }
    // Around 2^(half - 2) and 2^(half - 1), either sign.
    const Sample at = edge << int((bits >> 3) & 1);
    const Sample near = at - 2 + Sample((bits >> 4) & 3);
    return (bits >> 6) & 1 ? Sample(USample(0) - USample(near)) : near;
  });
}

struct BlurCase {
  int32_t w, h;
  Data kind;
  double sigma;
  bool secondOrder;
  uint64_t sum64, sum32;  // for 64-bit and 32-bit samples
};

const BlurCase kCases[] = {
    {2053, 7, kWorking, 2, false, 14961673941857868211ull, 270170920598867572ull},
    {1037, 23, kBoundary, 2, false, 4838515031606194445ull, 7097874143762488529ull},
    {13, 301, kFullWord, 2, false, 7380397675108676676ull, 12412794192019444139ull},
    {257, 19, kWorking, 1.2, false, 13162216044418920674ull, 12151460181076659508ull},
    {129, 31, kFullWord, 3.3, false, 16794223572018635406ull, 8559288303372505919ull},
    {11, 3, kBoundary, 2, false, 13481602957142720999ull, 17437703406407115716ull},
    {3, 11, kWorking, 2, false, 1412364255784596697ull, 15504862634595022448ull},
    {1031, 17, kBoundary, 2, true, 13112334371529550462ull, 14178033079510290736ull},
    {65, 9, kFullWord, 2, true, 12390018469002733433ull, 6571691376926309048ull},
    {1, 29, kWorking, 2, false, 6502719910719811252ull, 5197368553431540811ull},
    {29, 1, kFullWord, 2, false, 13741798572523507348ull, 14683566045083220988ull},
    {517, 12, kBoundary, 5, false, 7779458224225002619ull, 6668644357081625178ull},
    {1100, 40, kWorking, 2, false, 2256383813559153580ull, 9226440682917777567ull},
    {203, 37, kWorking, 3.3, false, 6854816271073083070ull, 13318173577403736741ull},
    {7, 64, kWorking, 2, false, 10212985995693889643ull, 12070432600137683905ull},
    {61, 45, kBoundary, 2, false, 5956823310065038729ull, 13210683951245457093ull},
    // Half widths 1, 2, 4, 6, 7 and 8, each with loops of its own.
    {611, 13, kWorking, 0.5, false, 13972756895887482171ull, 888994776255387108ull},
    {1043, 9, kBoundary, 0.9, false, 15363365389974713683ull, 10683594488394809736ull},
    {37, 41, kWorking, 1.5, false, 5051460028289328996ull, 835392274143121348ull},
    {529, 15, kBoundary, 2.2, false, 13688102887491043528ull, 17147356122706133761ull},
    {1029, 11, kWorking, 2.6, false, 12822158435834990105ull, 4824651995202923445ull},
    {83, 27, kWorking, 3, false, 11873985257598116011ull, 9722209503248158516ull},
    // Planes large enough for aligned rows, whose outputs stream past the caches.
    {1024, 520, kWorking, 2, false, 15220618143719963860ull, 15582345317971805147ull},
};

}  // namespace

TEST(BlurPinned, ChecksumsAtEveryWorkerCount) {
  VELMORA_CPU_BODY_ONLY("the integer weights and truncation of the CPU filter");
  for (const BlurCase& c : kCases) {
    Velmora_VIB* image = Seeded(c.w, c.h, c.kind, uint32_t(c.w * 31 + c.h));
    const uint64_t want = sizeof(Sample) == 8 ? c.sum64 : c.sum32;
    // The eight-sample passes, the four-sample ones and the plain loops, as
    // far as the level in force goes.
    for (Velmora_SimdLevel level : simdtest::EachLevel()) {
      simdtest::Scope unit(level);
      for (int32_t workers : {1, 3, 8}) {
        WorkerCount scope(workers);
        Sample* out =
            c.secondOrder
                ? Velmora_VIB_FractionalGaussianSecondOrderChannel(image, image->green, nullptr, nullptr, c.sigma)
                : Velmora_VIB_FractionalGaussianBlurChannel(image, image->green, nullptr, nullptr, c.sigma);
        EXPECT_EQ(bandtest::SampleChecksum(out, size_t(c.w) * size_t(c.h)), want)
            << c.w << "x" << c.h << " kind " << int(c.kind) << " sigma " << c.sigma << " second order " << c.secondOrder
            << " workers " << workers << " level " << Velmora_Simd_LevelName(level);
        Velmora_VIB_PlaneFree(out);
      }
    }
    Velmora_VIB_Free(image);
  }
}
