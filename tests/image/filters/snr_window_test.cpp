// The SNR window means against the plain form they stand for: every pixel's
// window one tap at a time, each weight std::exp((dx^2 + dy^2) * beta) of its
// own, rows outer and columns inner, the sum truncated after every tap. Planes
// of odd sizes cut into the bands of 1, 3 and 8 workers, windows that reach
// past every border, radii on both sides of the lockstep limit, neighbours and
// far pixels that repeat a window, planes of one, a few or many windows
// (whose lanes share the weights of the lane before them or wait for a batch
// of their radius), a common window among one-off ones, pixels left alone, rows
// long enough to be summed in several chunks of lanes, and rows with samples
// too large for the lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/filters/snr_window.h"
#include "simd_levels.h"

namespace {

typedef Velmora_VIB_Sample WindowSample;

WindowSample PlainWindowMean(const WindowSample* src, int32_t w, int32_t h, int32_t stride, int32_t x, int32_t y,
                             const Velmora_SNR_Window& win) {
  int64_t acc = 0;
  double wsum = 0;
  for (int32_t dy = -win.radius; dy <= win.radius; ++dy) {
    if (y + dy < 0 || y + dy >= h) continue;
    for (int32_t dx = -win.radius; dx <= win.radius; ++dx) {
      if (x + dx < 0 || x + dx >= w) continue;
      const double wt = std::exp(double(int64_t(dx) * dx + int64_t(dy) * dy) * win.beta);
      acc = Velmora_VIB_TruncI64(double(src[size_t(y + dy) * size_t(stride) + size_t(x + dx)]) * wt + double(acc));
      wsum += wt;
    }
  }
  return Velmora_VIB_Trunc(double(acc) / wsum);
}

struct WindowCase {
  const char* name;
  int32_t width, height;
  int32_t maxRadius;
  bool hugeRow;     // one row with a sample beyond the lanes' limit (64-bit samples)
  int32_t palette;  // > 0: every window one of this many (lanes that share weights, repeats far apart);
                    // -1: every other window one common one, the rest new
};

uint64_t WindowNext(uint64_t& r) {
  r = r * 6364136223846793005ull + 1442695040888963407ull;
  return r >> 20;
}

TEST(SnrWindow, MeansMatchThePlainForm) {
  const WindowCase cases[] = {
      {"one pixel", 1, 1, 3, false, 0},
      {"a column", 1, 29, 6, false, 0},
      {"odd plane, small windows", 67, 23, 5, false, 0},
      {"wide windows past the lanes", 75, 41, 40, false, 0},
      {"huge samples in a row", 53, 37, 12, true, 0},
      {"one window everywhere", 97, 19, 9, false, 1},
      {"a few windows of mixed radii", 131, 45, 30, false, 5},
      {"hundreds of windows", 211, 37, 9, false, 300},
      {"one common window among one-off ones", 157, 31, 8, false, -1},
      {"rows of several chunks of lanes", 613, 11, 7, false, 0},
      {"rows of several chunks, a few windows", 587, 9, 6, false, 7},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t stride = c.width + 3;
    uint64_t r = 0x9E3779B97F4A7C15ull ^ uint64_t(c.width * 131 + c.height);
    std::vector<WindowSample> src(size_t(stride) * size_t(c.height), 0);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x)
        src[size_t(y) * size_t(stride) + size_t(x)] = WindowSample(WindowNext(r) % uint64_t(VELMORA_VIB_WORKING_MAX));
    if (c.hugeRow && sizeof(WindowSample) == 8)
      src[size_t(c.height / 2) * size_t(stride) + 1] = WindowSample(int64_t(1) << 50);
    // Windows: runs of a repeated window, a few repeated far apart, pixels
    // left alone, Gaussian betas of both forms.
    auto randomWindow = [&](size_t i) {
      const double s = 0.2 + double(WindowNext(r) % 1000) / 1000.0 * double(c.maxRadius) / 2.884;
      const int32_t radius = int32_t(s * 2.884053773201766 + 1);
      return Velmora_SNR_Window{(i & 1) ? -1.0 / (s * s) : -0.6931471805599453 / (s * s),
                                radius > c.maxRadius ? c.maxRadius : radius};
    };
    std::vector<Velmora_SNR_Window> palette;
    for (int32_t k = 0; k < c.palette; ++k) palette.push_back(randomWindow(size_t(k)));
    std::vector<Velmora_SNR_Window> windows(size_t(c.width) * size_t(c.height));
    std::vector<uint8_t> live(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
      live[i] = WindowNext(r) % 10 != 0;
      if (c.palette < 0 && WindowNext(r) % 2 == 0) windows[i] = Velmora_SNR_Window{-0.5, 4};
      else if (!palette.empty()) windows[i] = palette[WindowNext(r) % palette.size()];
      else if (i > 0 && WindowNext(r) % 4 == 0) windows[i] = windows[i - 1];
      else if (i > 40 && WindowNext(r) % 8 == 0) windows[i] = windows[i - 40];
      else windows[i] = randomWindow(i);
    }
    std::vector<WindowSample> want(src.size(), -7);
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        const size_t i = size_t(y) * size_t(c.width) + size_t(x);
        if (live[i])
          want[size_t(y) * size_t(stride) + size_t(x)] =
              PlainWindowMean(src.data(), c.width, c.height, stride, x, y, windows[i]);
      }
    // At every instruction-set level up to the one in force.
    for (Velmora_SimdLevel level : simdtest::EachLevel())
      for (int32_t workers : {1, 3, 8}) {
        const simdtest::Scope scope(level);
        std::vector<WindowSample> got(src.size(), -7);
        for (int32_t k = 0; k < workers; ++k) {
          int32_t first = 0, end = 0;
          Velmora_VIB_Workers_Band(c.height, workers, k, &first, &end);
          Velmora_SNR_RowSmoother smoother(src.data(), c.width, c.height, stride);
          for (int32_t y = first; y < end; ++y)
            smoother.Row(y, windows.data() + size_t(y) * size_t(c.width), live.data() + size_t(y) * size_t(c.width),
                         got.data() + size_t(y) * size_t(stride));
        }
        size_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != want[i];
        EXPECT_EQ(wrong, 0u) << workers << " workers at " << Velmora_Simd_LevelName(level);
      }
  }
}

}  // namespace
