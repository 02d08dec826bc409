// Images wider than 32767 pixels: every repair keeps its coordinates in 32 bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "band_test_images.h"
#include "image/repair/heal.h"
#include "image/repair/inpaint.h"
#include "image/repair/resynth.h"

using namespace bandtest;

namespace {

const int32_t kW = 40000, kH = 8;

// The ramp climbs by about kMax / 64 over the width, so x = 20000 lies half that step above kMax /
// 4; the product is taken in 64 bits before the division.
Sample Level(int32_t x) { return kMax / 4 + Sample(int64_t(kMax / 64) * x / kW); }

// Holes near the far end, on the right edge and at the start.
std::vector<uint8_t> WideMap() {
  std::vector<uint8_t> map(size_t(kW) * kH, 255);
  // Rows 0 to 2 and 5 to 7 stay known, so each hole has source pixels above and below; columns
  // 32767 and 32768 straddle the signed 16-bit limit.
  for (int32_t y = 3; y <= 4; ++y)
    for (int32_t x : {39990, 39991, 39992, 39999, 32767, 32768, 5}) map[size_t(y) * kW + size_t(x)] = 0;
  return map;
}

void ExpectFilledNearTheLevel(const Velmora_VIB* out, const std::vector<uint8_t>& map, Sample tolerance) {
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      if (map[size_t(y) * kW + size_t(x)] == 0) {
        EXPECT_LE(std::llabs(int64_t(At(out, out->red, x, y)) - int64_t(Level(x))), int64_t(tolerance))
            << x << "," << y;
      }
}

}  // namespace

TEST(WideImage, HealsWithoutWrongAddresses) {
  Velmora_VIB* im = MakeImage(kW, kH, [](int32_t x, int32_t, int) { return Level(x); });
  const std::vector<uint8_t> map = WideMap();
  // About a fifteenth of the ramp's whole rise: a fill taken some 2600 columns or more away from
  // its hole misses the expected level.
  const Sample tolerance = kMax / 1000 + 2;

  Velmora_VIB* g = Velmora_VIB_HealGradient(im, nullptr, nullptr, map.data());
  ExpectFilledNearTheLevel(g, map, tolerance);
  Velmora_VIB_Free(g);

  Velmora_VIB_HealResynth_SetSeed(5);
  Velmora_VIB* r = Velmora_VIB_HealResynth(im, nullptr, nullptr, map.data(), 1, 1, 0.5, 1.0, 4, 0, 3);
  ExpectFilledNearTheLevel(r, map, tolerance);
  Velmora_VIB_Free(r);

  // Inpainting marks the pixels it fills as 255 in the map it is given, so it works on a copy; the
  // checks below still need the holes.
  std::vector<uint8_t> gaps = map;
  Velmora_VIB* p = Velmora_VIB_HealInpainting(im, nullptr, nullptr, gaps.data());
  ExpectFilledNearTheLevel(p, map, tolerance);
  EXPECT_EQ(gaps, std::vector<uint8_t>(map.size(), 255));
  Velmora_VIB_Free(p);

  // This repair takes no map and finds its holes by zero alpha.
  Velmora_VIB_AttachAlphaChannel(im);
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] == 0) im->alpha[i] = 0;
  Velmora_VIB* s = Velmora_VIB_HealSimple2(im, nullptr, nullptr);
  ExpectFilledNearTheLevel(s, map, tolerance);
  Velmora_VIB_Free(s);
  Velmora_VIB_Free(im);
}
