// The windowed entropy map's worker, row by row with a sliding histogram: a
// window keeps the counts of the one before it while its range (and so the
// level of every sample) stays the same, and only the column that leaves and
// the column that enters are counted again. The levels are summed in
// ascending order as in the table form, so every value is the same bit for bit.
#include <algorithm>
#include <vector>

#include "image/analysis/entropy.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// The histogram of one window in 2^16 levels with its two bit sets (a level
// per bit, a 64-level word per bit), as in the table form's scratch.
struct Counts {
  Velmora_VIB_WindowEntropyScratch* s;

  void Add(int32_t l) {
    if (s->histogram[l]++ == 0) {
      s->levels[l >> 6] |= uint64_t(1) << (l & 63);
      s->words[l >> 12] |= uint64_t(1) << ((l >> 6) & 63);
    }
  }
  void Remove(int32_t l) {
    if (--s->histogram[l] == 0) {
      uint64_t& word = s->levels[l >> 6];
      word &= ~(uint64_t(1) << (l & 63));
      if (word == 0) s->words[l >> 12] &= ~(uint64_t(1) << ((l >> 6) & 63));
    }
  }
  // Sum of the terms in ascending level order; with clear, the counts are left zero.
  template <bool kClear>
  double Sum() {
    double h = 0;
    for (size_t w = 0; w < 16; ++w) {
      for (uint64_t set = s->words[w]; set; set &= set - 1) {
        const size_t word = w * 64 + size_t(__builtin_ctzll(set));
        for (uint64_t bit = s->levels[word]; bit; bit &= bit - 1) {
          const size_t level = word * 64 + size_t(__builtin_ctzll(bit));
          h += s->terms[s->histogram[level]];
          if (kClear) s->histogram[level] = 0;
        }
        if (kClear) s->levels[word] = 0;
      }
      if (kClear) s->words[w] = 0;
    }
    return h;
  }
};

// The level of a sample in a window of range lo .. lo + max / scale (as ForWindow makes it).
inline int32_t Level(Sample v, double low, double scale, Sample max, int bits) {
  Sample t = Velmora_VIB_Trunc((double(v) - low) * scale);
  if (t < 0) t = 0;
  if (t >= max) t = max - 1;
  if (t < 0) t = 0;
  return bits > 16 ? int32_t(t >> (bits - 16)) : int32_t(t);
}

// The entropies of every window of row y of one plane into e.
void RowEntropies(const Velmora_VIB_EntropyJob* job, const Sample* plane, int32_t y,
                  Velmora_VIB_WindowEntropyScratch* s, std::vector<const Sample*>& rows, std::vector<Sample>& colLo,
                  std::vector<Sample>& colHi, double* e) {
  const int32_t a = job->radius, width = job->width, height = job->height, n = 2 * a + 1;
  const Sample max = job->maxValue;
  const int bits = job->bitsPerChannel;
  for (int32_t r = 0; r < n; ++r)
    rows[size_t(r)] = plane + size_t(uint32_t(std::clamp(y - a + r, 0, height - 1)) * uint32_t(job->stride));
  for (int32_t x = 0; x < width; ++x) {
    Sample lo = rows[0][x], hi = lo;
    for (int32_t r = 1; r < n; ++r) {
      lo = std::min(lo, rows[size_t(r)][x]);
      hi = std::max(hi, rows[size_t(r)][x]);
    }
    colLo[size_t(x)] = lo;
    colHi[size_t(x)] = hi;
  }
  const auto column = [&](int32_t x) { return std::clamp(x, 0, width - 1); };
  Counts counts{s};
  bool held = false;  // the counts hold the window before x at range (lo, hi)
  Sample heldLo = 0, heldHi = 0;
  for (int32_t x = 0; x < width; ++x) {
    Sample lo = colLo[size_t(column(x - a))], hi = colHi[size_t(column(x - a))];
    for (int32_t dx = -a + 1; dx <= a; ++dx) {
      lo = std::min(lo, colLo[size_t(column(x + dx))]);
      hi = std::max(hi, colHi[size_t(column(x + dx))]);
    }
    const double scale = hi == lo ? 0.0 : double(max) / double(hi - lo);
    const double low = double(lo);
    if (held && lo == heldLo && hi == heldHi) {
      const int32_t out = column(x - 1 - a), in = column(x + a);
      if (out != in)
        for (int32_t r = 0; r < n; ++r) {
          counts.Remove(Level(rows[size_t(r)][out], low, scale, max, bits));
          counts.Add(Level(rows[size_t(r)][in], low, scale, max, bits));
        }
    } else {
      if (held) counts.Sum<true>();
      for (int32_t dx = -a; dx <= a; ++dx) {
        const int32_t c = column(x + dx);
        for (int32_t r = 0; r < n; ++r) counts.Add(Level(rows[size_t(r)][c], low, scale, max, bits));
      }
      held = true;
      heldLo = lo;
      heldHi = hi;
    }
    e[x] = counts.Sum<false>();
  }
  if (held) counts.Sum<true>();
}

}  // namespace

void Velmora_VIB_EntropyWindowMapOnlyRowThread(void* record) {
  const Velmora_VIB_EntropyJob* job = static_cast<const Velmora_VIB_EntropyJob*>(record);
  const int32_t a = job->radius;
  Velmora_VIB_WindowEntropyScratch scratch;
  const bool table = Velmora_VIB_WindowEntropyScratch_Init(&scratch, 16, a);
  const size_t width = size_t(job->width), n = size_t(2 * a + 1);
  // Without the table (out of memory, or windows beyond 16-bit counts) the tracked form's scratch.
  std::vector<int64_t> hist(table ? 0 : 65536, 0);
  std::vector<int32_t> touched(table ? 0 : n * n);
  std::vector<const Sample*> rows(table ? n : 0);
  std::vector<Sample> colLo(table ? width : 0), colHi(table ? width : 0);
  std::vector<double> e(3 * width);
  const double top = double(job->maxValue - 1);
  for (int32_t y = job->index, k = 0; y < job->height; y += job->count, ++k) {
    if (k % 8 == 0 && Velmora_VIB_ReportProgress(job->progress, job->context, y, job->height)) break;
    for (int c = 0; c < 3; ++c) {
      double* row = e.data() + size_t(c) * width;
      if (table) {
        RowEntropies(job, job->src[c], y, &scratch, rows, colLo, colHi, row);
      } else {
        for (int32_t x = 0; x < job->width; ++x)
          row[x] = Velmora_VIB_WindowEntropyTracked(job->src[c], job->width, job->height, job->stride, job->maxValue,
                                                    job->bitsPerChannel, 16, x, y, a, hist.data(), touched.data());
      }
    }
    for (size_t x = 0; x < width; ++x) {
      const double sum = e[x] + e[width + x] + e[2 * width + x];
      const double inv = sum > 0 ? 1.0 / sum : 0.0;  // a window flat in every channel: shares 0
      const size_t i = size_t(uint32_t(y) * uint32_t(job->stride) + uint32_t(x));
      for (size_t c = 0; c < 3; ++c) job->dst[c][i] = Velmora_VIB_Trunc(e[c * width + x] * top * inv);
    }
  }
  Velmora_VIB_WindowEntropyScratch_Free(&scratch);
}
