// Running window minimum and maximum against the scan of every window.
#include <gtest/gtest.h>

#include <vector>

#include "band_test_images.h"
#include "image/masks/running_extreme.h"

using namespace bandtest;

namespace {

// Reference for both passes: visits the 2r + 1 positions along one axis and skips those outside
// the image, so edge samples are not repeated. Rows are packed, with stride w.
Sample DirectExtreme(const std::vector<Sample>& p, int32_t w, int32_t h, int32_t x, int32_t y, int32_t r, bool columns,
                     Velmora_Extreme which, Sample id) {
  // Starting from id also makes it a bound: with id 3000, a minimum window holding only 3500
  // yields 3000.
  Sample v = id;
  for (int32_t d = -r; d <= r; ++d) {
    const int32_t u = columns ? x : x + d, z = columns ? y + d : y;
    if (u < 0 || z < 0 || u >= w || z >= h) continue;
    const Sample s = p[size_t(z) * size_t(w) + size_t(u)];
    v = which == Velmora_Extreme_Min ? (s < v ? s : v) : (s > v ? s : v);
  }
  return v;
}

}  // namespace

TEST(RunningExtreme, EqualsTheDirectWindowScan) {
  // With r 0 the window is the pixel alone; {33, 21, 100} covers the whole line from every pixel.
  struct Case {
    int32_t w, h, r;
  } cases[] = {{1, 1, 0},   {1, 9, 2},   {9, 1, 3},    {17, 13, 0},   {17, 13, 1},  {17, 13, 4},
               {150, 7, 5}, {7, 150, 6}, {70, 40, 30}, {33, 21, 100}, {300, 230, 9}};
  for (const Case& c : cases)
    for (int workers : {1, 3}) {
      WorkerCount scope(workers);
      std::vector<Sample> src(size_t(c.w) * size_t(c.h)), dst(src.size());
      uint64_t s = uint64_t(c.w * 131 + c.h);
      for (Sample& v : src) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // Values run from -1000 to 3999, so both bounds used below, 3000 and 0, lie inside the
        // range and take effect.
        v = Sample((s >> 33) % 5000) - 1000;  // beyond [0, id] too
      }
      for (bool columns : {false, true})
        for (Velmora_Extreme which : {Velmora_Extreme_Min, Velmora_Extreme_Max}) {
          const Sample id = which == Velmora_Extreme_Min ? 3000 : 0;
          // dst is reused by all four combinations, so a pixel that a call left unwritten would
          // still hold the previous result.
          if (columns) Velmora_VIB_RunningExtremeColumns(src.data(), dst.data(), c.w, c.h, c.w, c.r, which, id);
          else Velmora_VIB_RunningExtremeRows(src.data(), dst.data(), c.w, c.h, c.w, c.r, which, id);
          for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
              ASSERT_EQ(dst[size_t(y) * size_t(c.w) + size_t(x)],
                        DirectExtreme(src, c.w, c.h, x, y, c.r, columns, which, id))
                  << c.w << "x" << c.h << " r " << c.r << " columns " << columns << " which " << which << " at " << x
                  << "," << y;
        }
    }
}
