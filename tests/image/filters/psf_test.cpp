/*
 * Checks the generated Airy disk and motion-blur kernel against properties their samples must
 * have, not against stored pictures. The first test also hooks a progress function into the
 * application slot, to see that a generation reports through it. The motion-blur test builds a
 * small streak image and examines the resulting kernel column by column.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "band_test_images.h"
#include "host/kernel.h"
#include "image/core/app_progress.h"
#include "image/filters/psf.h"

using bandtest::At;
using bandtest::Sample;

namespace {

// Stand-in of the shell's progress function and the fields of its state block
// that the function uses (the shell itself is not part of these tests).
struct StandInState {
  uint8_t bProgressPosted;
  uint8_t bCancelRequested;
  uint8_t bCancelSeen;
  int32_t progressPercent;
  int32_t calls;
};

int StandInThreadStatus(void* context, int32_t done, int32_t total) {
  StandInState* s = static_cast<StandInState*>(context);
  HOST_Kernel_Mutex_Lock();
  ++s->calls;
  const int cancel = s->bCancelRequested ? 1 : 0;
  if (cancel) s->bCancelSeen = 1;
  // The percentage is stored only while the posted flag is clear, and nothing here clears it, so
  // the first report stays. One step of three gives 33, and a total of 0 counts as 100 without
  // dividing.
  if (!s->bProgressPosted) {
    uint32_t p = 100;
    if (total != 0) p = uint32_t(done) * 100u / uint32_t(total);
    s->progressPercent = int32_t(p < 100 ? p : 100);
    s->bProgressPosted = 1;
  }
  HOST_Kernel_Mutex_Unlock();
  return cancel;
}

}  // namespace

TEST(AiryDisk, PeakAtTheCentreAndPointSymmetry) {
  StandInState state{};
  Velmora_VIB_SetApplicationProgress(StandInThreadStatus, &state);
  Velmora_VIB* airy = Velmora_VIB_GenerateAiryDisk(64, 64, 16, 8);
  // The state lives on this test's stack, so the function is detached before it can be called with
  // a dead object.
  Velmora_VIB_SetApplicationProgress(nullptr, nullptr);
  EXPECT_GT(state.calls, 0);  // the transform reported to the application
  EXPECT_EQ(state.bProgressPosted, 1);
  EXPECT_EQ(airy->bitsPerChannel, 16);
  EXPECT_EQ(airy->maxValue, 65535);
  const Sample peak = At(airy, airy->red, 32, 32);
  EXPECT_GT(peak, 0);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const Sample v = At(airy, airy->red, x, y);
      if (x != 32 || y != 32) {
        ASSERT_LT(v, peak) << x << "," << y;
      }
      EXPECT_NEAR(double(At(airy, airy->green, x, y)), double(v), 2.0 + 1e-5 * double(peak));
      // Row and column 0 would mirror to 64, outside the plane; (30, 35) pairs with (34, 29).
      if (x > 0 && y > 0) {  // (32 + a, 32 + b) against (32 - a, 32 - b)
        ASSERT_NEAR(double(v), double(At(airy, airy->red, 64 - x, 64 - y)), 2.0 + 1e-5 * double(peak)) << x << "," << y;
      }
    }
  // The first dark ring of an Airy pattern: the samples fall from the centre
  // outwards along a row before they rise again.
  EXPECT_GT(At(airy, airy->red, 33, 32), At(airy, airy->red, 34, 32));
  Velmora_VIB_Free(airy);
}

TEST(AiryDisk, BlackForRadiusZeroAndOddSizes) {
  for (auto [w, r] : {std::pair{32, 0}, std::pair{48, 6}}) {
    Velmora_VIB* airy = Velmora_VIB_GenerateAiryDisk(w, w, 12, r);
    EXPECT_EQ(airy->maxValue, 4095);
    for (Sample v : bandtest::Plane(airy, airy->blue)) ASSERT_EQ(v, 0) << w;
    Velmora_VIB_Free(airy);
  }
}

TEST(MotionBlurPsf, ColumnsSumToTwoToTheBits) {
  const int32_t h = 10;
  Velmora_VIB* streak = bandtest::MakeImage(5, h, [](int32_t x, int32_t y, int c) -> Sample {
    if (x == 1) return VELMORA_VIB_WORKING_MAX;  // one white column
    // The channels differ in this column, yet the kernel's three planes must come out equal.
    if (x == 3) return Sample((y * 37 + c * 11) % 200);
    return 0;  // black columns
  });
  Velmora_VIB* psf = Velmora_VIB_GenerateMotionBlurPSF(streak);
  const int bits = streak->bitsPerChannel;
  // The white level cancels, leaving 2^bits / h rounded down: with 16 bits, 65536 / 10 gives 6553
  // in each row.
  const int64_t whiteValue = (int64_t(VELMORA_VIB_WORKING_MAX) << bits) / (int64_t(h) * VELMORA_VIB_WORKING_MAX);
  for (int32_t x = 0; x < 5; ++x) {
    int64_t sum = 0;
    for (int32_t y = 0; y < h; ++y) {
      const Sample v = At(psf, psf->red, x, y);
      EXPECT_EQ(At(psf, psf->green, x, y), v);
      EXPECT_EQ(At(psf, psf->blue, x, y), v);
      if (x == 1) {
        EXPECT_EQ(v, whiteValue);
      } else if (x != 3) {
        EXPECT_EQ(v, 0);
      }
      sum += v;
    }
    if (x == 1 || x == 3) {
      EXPECT_LE(sum, int64_t(1) << bits);
      // Truncation loses less than one unit a row, so the sum falls short by less than h. In the
      // 16-bit example it is 65530, above 65526.
      EXPECT_GT(sum, (int64_t(1) << bits) - h);
    }
  }
  Velmora_VIB_Free(psf);
  Velmora_VIB_Free(streak);
}
