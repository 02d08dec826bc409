// The maps of transferred samples (sRGB encoding on the vector powers,
// decoding, a level table), each worker transferring the rows it reads, give
// the samples of the plain two passes they replaced: a whole plane of
// transferred samples through the C library, then the map of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "image/analysis/contrast_map.h"
#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample TransferSample;

double Clamped(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// The two passes as they were: the transfer of every sample, then the
// weighted mean of |centre - neighbour| over the twelve nearest neighbours.
std::vector<TransferSample> PlainTwoPassMap(int32_t w, int32_t h, int32_t stride, TransferSample max,
                                            const TransferSample* plane, int kind, const double* table) {
  const size_t st = size_t(stride);
  std::vector<TransferSample> t(st * size_t(h)), out(st * size_t(h), 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double level = Clamped(double(plane[size_t(y) * st + size_t(x)]) * (1.0 / double(max)));
      double v;
      if (kind == 0)
        v = Clamped(level > 0.0031308 ? 1.055 * std::pow(level, 0.4166666666666667) - 0.055 : 12.92 * level);
      else if (kind == 1)
        v = Clamped(level > 0.04045 ? std::pow((level + 0.055) * 0.9478672985781991, 2.4)
                                    : level * 0.07739938080495357);
      else v = table[unsigned(long(level * 16777215.0))];
      t[size_t(y) * st + size_t(x)] = TransferSample(v * double(max));
    }
  const struct {
    int32_t dx, dy;
    TransferSample weight;
  } near[12] = {{-1, 0, 4}, {1, 0, 4}, {0, -1, 4}, {0, 1, 4}, {-1, -1, 2}, {1, -1, 2},
                {-1, 1, 2}, {1, 1, 2}, {-2, 0, 1}, {2, 0, 1}, {0, -2, 1},  {0, 2, 1}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TransferSample c = t[size_t(y) * st + size_t(x)];
      TransferSample sum = 0, total = 0;
      for (const auto& n : near) {
        const int32_t nx = x + n.dx, ny = y + n.dy;
        if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
        const TransferSample d = c - t[size_t(ny) * st + size_t(nx)];
        sum += n.weight * (d < 0 ? -d : d);
        total += n.weight;
      }
      out[size_t(y) * st + size_t(x)] = total != 0 ? sum / total : 0;
    }
  return out;
}

TEST(ContrastMapTransfer, SameSamplesAsTheTwoPasses) {
  const TransferSample max = Velmora_VIB_MaxForBits(sizeof(TransferSample) == 8 ? 30 : 15);
  std::vector<double> table(size_t(1) << 24);
  for (size_t i = 0; i < table.size(); ++i) table[i] = double((i * 2654435761u) & 4095) / 4095.0;
  const struct {
    int32_t w, h, stride, workers;
  } cases[] = {
      {1, 1, 1, 1},       {2, 3, 5, 3},       {5, 4, 5, 8},       {37, 29, 40, 3},
      {613, 431, 617, 1}, {613, 431, 617, 3}, {640, 480, 640, 8},  // large enough for row bands
  };
  uint64_t state = 12345;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " stride " << c.stride << ", " << c.workers << " workers");
    Velmora_VIB_Workers_OverrideCount(c.workers);
    // Random levels over the whole range and a little beyond it (clamped),
    // and runs of levels around the encoding's knee.
    std::vector<TransferSample> plane(size_t(c.stride) * size_t(c.h));
    for (size_t i = 0; i < plane.size(); ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      const uint64_t r = state >> 33;
      plane[i] = (i / 64) % 4 == 0 ? TransferSample(0.0031308 * double(max)) + TransferSample(r % 64) - 32
                                   : TransferSample(r % uint64_t(max + max / 4)) - max / 16;
    }
    for (int kind = 0; kind < 3; ++kind) {
      TransferSample* now =
          kind == 0   ? Velmora_VIB_GenerateVisualContrastMapChannel(c.w, c.h, c.stride, max, plane.data())
          : kind == 1 ? Velmora_VIB_GenerateInverseVisualContrastMapChannel(c.w, c.h, c.stride, max, plane.data())
                      : Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(c.w, c.h, c.stride, max, table.data(),
                                                                                  plane.data());
      const std::vector<TransferSample> before =
          PlainTwoPassMap(c.w, c.h, c.stride, max, plane.data(), kind, table.data());
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          ASSERT_EQ(now[size_t(y) * size_t(c.stride) + size_t(x)], before[size_t(y) * size_t(c.stride) + size_t(x)])
              << "kind " << kind << " at " << x << "," << y;
      Velmora_VIB_PlaneFree(now);
    }
  }
  Velmora_VIB_Workers_OverrideCount(0);
}

}  // namespace
