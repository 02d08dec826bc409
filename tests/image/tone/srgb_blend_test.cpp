// The stretch's final blend on the vector units (with the library where the
// bound leaves a truncation open, and grey pixels computed once) against the
// plain per-sample loop it replaced, sample for sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "image/core/workers.h"
#include "image/tone/srgb_blend.h"

namespace {

void SerialRegammaBlend(Velmora_VIB* image, double blend) {
  const double M = double(image->maxValue);
  Velmora_VIB_Sample* planes[3] = {image->red, image->green, image->blue};
  for (Velmora_VIB_Sample* plane : planes)
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        Velmora_VIB_Sample& s = plane[Velmora_VIB_Index(image, x, y)];
        double t = double(s) / M;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        const double lin = t <= 0.04045 ? t * 0.07739938080495357 : std::pow((t + 0.055) * 0.9478672985781991, 2.4);
        s = Velmora_VIB_Trunc(std::pow(lin, 0.45454545454545453) * (blend * M) + double(s) * (1 - blend));
      }
}

// Samples over the whole range and past both ends, dense near 0 (the
// linear part and the smallest levels) and at the bend t = 0.04045.
Velmora_VIB* BlendCase(int32_t w, int32_t h, int32_t stride, int bits, uint64_t seed, bool grey) {
  Velmora_VIB* image = Velmora_VIB_NewNoAllocate(w, h);
  image->stride = stride;
  image->bitsPerChannel = uint16_t(bits);
  image->maxValue = Velmora_VIB_MaxForBits(bits);
  const size_t n = Velmora_VIB_PlaneSamples(image);
  uint64_t s = seed * 0x9E3779B97F4A7C15u + 7;
  const Velmora_VIB_Sample top = image->maxValue;
  const Velmora_VIB_Sample bend = Velmora_VIB_Sample(0.04045 * double(top));
  for (Velmora_VIB_Sample** plane : {&image->red, &image->green, &image->blue}) {
    *plane = Velmora_VIB_PlaneNew(image);
    for (size_t i = 0; i < n; ++i) {
      s = s * 6364136223846793005u + 1442695040888963407u;
      const uint64_t r = s >> 24;
      Velmora_VIB_Sample v;
      switch (r % 6) {
        case 0:
          v = Velmora_VIB_Sample((r >> 3) % 64) - 8;
          break;  // 0 and just around it
        case 1:
          v = bend - 40 + Velmora_VIB_Sample((r >> 3) % 80);
          break;  // at the bend
        case 2:
          v = top - 20 + Velmora_VIB_Sample((r >> 3) % 40);
          break;  // the top and past it
        case 3:
          v = Velmora_VIB_Sample((r >> 3) % uint64_t(top / 1000 + 1));
          break;  // the smallest levels
        default:
          v = Velmora_VIB_Sample((r >> 3) % uint64_t(top + 1));
          break;  // anywhere
      }
      (*plane)[i] = v;
    }
  }
  if (grey) {
    std::memcpy(image->green, image->red, n * sizeof(Velmora_VIB_Sample));
    std::memcpy(image->blue, image->red, n * sizeof(Velmora_VIB_Sample));
  }
  return image;
}

bool SameSamples(const Velmora_VIB* a, const Velmora_VIB* b) {
  const size_t bytes = Velmora_VIB_PlaneSamples(a) * sizeof(Velmora_VIB_Sample);
  return std::memcmp(a->red, b->red, bytes) == 0 && std::memcmp(a->green, b->green, bytes) == 0 &&
         std::memcmp(a->blue, b->blue, bytes) == 0;
}

}  // namespace

TEST(SRGBRegammaBlend, MatchesThePlainLoopSampleForSample) {
  struct Case {
    int32_t w, h, stride;
    int bits;
  };
  const Case cases[] = {{1, 1, 1, VELMORA_VIB_WORKING_BITS},
                        {7, 5, 9, VELMORA_VIB_WORKING_BITS},
                        {301, 67, 301, VELMORA_VIB_WORKING_BITS},
                        {129, 40, 130, 16},
                        {64, 33, 64, 8}};
  for (const Case& c : cases)
    for (double blend : {1.0, 0.5, 0.25, 0.999, 1.5})
      for (bool grey : {true, false})
        for (int32_t workers : {1, 2, 3, 7}) {
          Velmora_VIB_Workers_OverrideCount(workers);
          const uint64_t seed = uint64_t(c.w) * 31 + uint64_t(c.bits) + uint64_t(blend * 1000) + (grey ? 1 : 0);
          Velmora_VIB* fast = BlendCase(c.w, c.h, c.stride, c.bits, seed, grey);
          Velmora_VIB* plain = BlendCase(c.w, c.h, c.stride, c.bits, seed, grey);
          // Green equal to red in some pixels only: the shared result must be the right one.
          if (!grey)
            for (size_t i = 0; i < Velmora_VIB_PlaneSamples(fast); i += 3)
              fast->green[i] = plain->green[i] = fast->red[i];
          Velmora_VIB_SRGBRegammaBlend(fast, blend);
          SerialRegammaBlend(plain, blend);
          EXPECT_TRUE(SameSamples(fast, plain)) << c.w << "x" << c.h << " bits " << c.bits << " blend " << blend
                                                << " grey " << grey << " workers " << workers;
          Velmora_VIB_Free(fast);
          Velmora_VIB_Free(plain);
        }
  Velmora_VIB_Workers_OverrideCount(0);
}

// Many samples on the vector path at once, all of them at the working depth:
// none may come out otherwise.
TEST(SRGBRegammaBlend, WorkingDepthRowsAgreeOverAMillionSamples) {
  Velmora_VIB* fast = BlendCase(1009, 997, 1009, VELMORA_VIB_WORKING_BITS, 99, false);
  Velmora_VIB* plain = BlendCase(1009, 997, 1009, VELMORA_VIB_WORKING_BITS, 99, false);
  Velmora_VIB_SRGBRegammaBlend(fast, 1.0);
  SerialRegammaBlend(plain, 1.0);
  EXPECT_TRUE(SameSamples(fast, plain));
  Velmora_VIB_Free(fast);
  Velmora_VIB_Free(plain);
}
