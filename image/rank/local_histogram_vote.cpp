// The exponent vote of the local histogram filters. A cell row keeps its sums
// in registers, a chunk of cells at a time, while the voters of one row go past
// it; the voter row is copied between zeros first, so that every cell of the
// chunk takes the same offsets -r .. r: a zero vote leaves a sum as it was
// (the sums start at +0 and never become -0), so the cells at the image's edges
// add exactly the votes of the row inside it, in x order.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/core/simd_level.h"
#include "image/core/workers.h"
#include "image/rank/local_histogram.h"

#include "image/rank/local_histogram_vote_lanes.h"

namespace {

constexpr int32_t kChunk = kVoteChunk;
typedef Velmora_VoteChunksFn VoteChunksFn;

void VoteChunksPlain(const double* padded, int32_t cells, int32_t reach, bool, float* sums) {
  for (int32_t c0 = 0; c0 < cells; c0 += kChunk) {
    float acc[kChunk];
    std::memcpy(acc, sums + c0, sizeof acc);
    for (int32_t j = 0; j <= 2 * reach; ++j) {
      const double* v = padded + c0 + j;
      for (int32_t i = 0; i < kChunk; ++i) acc[i] = float(double(acc[i]) + v[i]);
    }
    std::memcpy(sums + c0, acc, sizeof acc);
  }
}

#if defined(VELMORA_SIMD_SETS_SYSV)
VoteChunksFn VoteChunksFor() {
  return Velmora_Simd_Pick<VoteChunksFn>(VoteChunksPlain, Velmora_VoteChunksAVX2, Velmora_VoteChunksAVX512);
}
#else
VoteChunksFn VoteChunksFor() { return VoteChunksPlain; }
#endif

// The same sums one cell at a time (a band whose scratch does not fit).
void VoteCellRowPlain(const double* exponents, int32_t width, int32_t y0, int32_t y1, int32_t reach, float* sums) {
  for (int32_t cx = 0; cx < width; ++cx) {
    float acc = 0.0f;
    const int32_t x0 = std::max(0, cx - reach), x1 = std::min(width - 1, cx + reach);
    for (int32_t y = y0; y <= y1; ++y) {
      const double* row = exponents + size_t(y) * size_t(width);
      for (int32_t x = x0; x <= x1; ++x) acc = float(double(acc) + row[x]);
    }
    sums[cx] = acc;
  }
}

}  // namespace

void Velmora_VIB_LocalHistogramVote(const double* exponents, int32_t width, int32_t height, int32_t r, float* sums,
                                    int32_t* counts) {
  if (r < 0) r = 0;
  if (width <= 0 || height <= 0) return;
  const VoteChunksFn voteChunks = VoteChunksFor();
  const int32_t reach = std::min(r, width - 1);
  const size_t cells = (size_t(width) + kChunk - 1) / kChunk * kChunk;
  // Each band of cell rows takes every vote of the rows within r of it, voters
  // in row order: every cell adds the same exponents in the same order.
  Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
    double* padded = static_cast<double*>(std::calloc(cells + 2 * size_t(reach), sizeof(double)));
    float* acc = static_cast<float*>(std::malloc(cells * sizeof(float)));
    for (int32_t cy = first; cy < end; ++cy) {
      float* s = sums + size_t(cy) * size_t(width);
      const int32_t y0 = std::max(0, cy - r), y1 = std::min(height - 1, cy + r);
      if (padded && acc) {
        std::fill(acc, acc + cells, 0.0f);
        for (int32_t y = y0; y <= y1; ++y) {
          const double* row = exponents + size_t(y) * size_t(width);
          bool moderate = true;
          for (int32_t x = 0; x < width; ++x) {
            const double v = row[x], m = std::fabs(v);
            padded[size_t(reach) + size_t(x)] = v;
            moderate &= v == 0.0 || (m >= 0x1p-60 && m <= 0x1p60);
          }
          voteChunks(padded, int32_t(cells), reach, moderate, acc);
        }
        std::memcpy(s, acc, size_t(width) * sizeof(float));
      } else {
        VoteCellRowPlain(exponents, width, y0, y1, reach, s);
      }
      int32_t* n = counts + size_t(cy) * size_t(width);
      for (int32_t cx = 0; cx < width; ++cx)
        n[cx] = (y1 - y0 + 1) * (std::min(width - 1, cx + r) - std::max(0, cx - r) + 1);
    }
    std::free(padded);
    std::free(acc);
  });
}
