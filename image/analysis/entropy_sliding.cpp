// The windowed entropy map's worker, row by row with a sliding histogram: a
// window keeps the counts of the one before it while its range (and so the
// level of every sample) stays the same, and only the column that leaves and
// the column that enters are counted again. The levels are summed in
// ascending order as in the table form, so every value is the same bit for bit.
#include <algorithm>
#include <vector>

#include "image/analysis/entropy.h"
#include "image/analysis/repeated_add.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// The histogram of one window in 2^16 levels with its two bit sets (a level
// per bit, a 64-level word per bit), as in the table form's scratch, and what
// lets the sum take the levels counted once as runs: a bit set of the levels
// counted more than once (with its word summary) and the number of levels
// touched in every word and every 4096-level block.
struct Counts {
  Velmora_VIB_WindowEntropyScratch* s;
  uint64_t* multi;       // 1024 words
  uint64_t* multiWords;  // 16 words
  uint8_t* wordLevels;   // 1024
  int32_t* blockLevels;  // 16

  void Add(int32_t l) {
    const uint16_t c = s->histogram[l]++;
    if (c == 0) {
      s->levels[l >> 6] |= uint64_t(1) << (l & 63);
      s->words[l >> 12] |= uint64_t(1) << ((l >> 6) & 63);
      ++wordLevels[l >> 6];
      ++blockLevels[l >> 12];
    } else if (c == 1) {
      multi[l >> 6] |= uint64_t(1) << (l & 63);
      multiWords[l >> 12] |= uint64_t(1) << ((l >> 6) & 63);
    }
  }
  void Remove(int32_t l) {
    const uint16_t c = --s->histogram[l];
    if (c == 0) {
      uint64_t& word = s->levels[l >> 6];
      word &= ~(uint64_t(1) << (l & 63));
      if (word == 0) s->words[l >> 12] &= ~(uint64_t(1) << ((l >> 6) & 63));
      --wordLevels[l >> 6];
      --blockLevels[l >> 12];
    } else if (c == 1) {
      uint64_t& word = multi[l >> 6];
      word &= ~(uint64_t(1) << (l & 63));
      if (word == 0) multiWords[l >> 12] &= ~(uint64_t(1) << ((l >> 6) & 63));
    }
  }
  // Sum of the terms in ascending level order. The levels counted once add the
  // same term: a run of them goes through the repeated add, which gives the
  // same double as adding them one by one.
  double Sum() const {
    const double once = s->terms[1];
    double h = 0;
    int32_t run = 0;
    for (size_t b = 0; b < 16; ++b) {
      if (multiWords[b] == 0) {
        run += blockLevels[b];
        continue;
      }
      for (uint64_t set = s->words[b]; set; set &= set - 1) {
        const size_t word = b * 64 + size_t(__builtin_ctzll(set));
        const uint64_t many = multi[word];
        if (many == 0) {
          run += wordLevels[word];
          continue;
        }
        for (uint64_t bit = s->levels[word]; bit; bit &= bit - 1) {
          const int32_t at = __builtin_ctzll(bit);
          if (many >> at & 1) {
            h = Velmora_RepeatedAdd(h, run, once);
            run = 0;
            h += s->terms[s->histogram[word * 64 + size_t(at)]];
          } else {
            ++run;
          }
        }
      }
    }
    return Velmora_RepeatedAdd(h, run, once);
  }
  // Leaves every count zero, given the levels of every sample counted.
  void Clear(const int32_t* counted, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const int32_t l = counted[i];
      s->histogram[l] = 0;
      s->levels[l >> 6] = multi[l >> 6] = 0;
      wordLevels[l >> 6] = 0;
    }
    for (size_t b = 0; b < 16; ++b) {
      s->words[b] = multiWords[b] = 0;
      blockLevels[b] = 0;
    }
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
// The levels of the window's samples are kept by column position (x + dx, as
// the window slides its positions take turns in the n slots): the column that
// leaves is taken out by the levels it was counted with, and a new range
// clears the counts from them.
void RowEntropies(const Velmora_VIB_EntropyJob* job, const Sample* plane, int32_t y, Counts& counts,
                  std::vector<const Sample*>& rows, std::vector<Sample>& colLo, std::vector<Sample>& colHi,
                  std::vector<int32_t>& counted, double* e) {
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
      int32_t* slot = counted.data() + size_t((x + 2 * a) % n) * size_t(n);
      if (out != in)
        for (int32_t r = 0; r < n; ++r) {
          counts.Remove(slot[r]);
          slot[r] = Level(rows[size_t(r)][in], low, scale, max, bits);
          counts.Add(slot[r]);
        }
    } else {
      if (held) counts.Clear(counted.data(), counted.size());
      for (int32_t dx = -a; dx <= a; ++dx) {
        const int32_t c = column(x + dx);
        int32_t* slot = counted.data() + size_t((x + dx + a) % n) * size_t(n);
        for (int32_t r = 0; r < n; ++r) {
          slot[r] = Level(rows[size_t(r)][c], low, scale, max, bits);
          counts.Add(slot[r]);
        }
      }
      held = true;
      heldLo = lo;
      heldHi = hi;
    }
    e[x] = counts.Sum();
  }
  if (held) counts.Clear(counted.data(), counted.size());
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
  std::vector<uint64_t> multi(table ? 1024 + 16 : 0);
  std::vector<uint8_t> wordLevels(table ? 1024 : 0);
  std::vector<int32_t> blockLevels(table ? 16 : 0);
  std::vector<int32_t> counted(table ? n * n : 0);
  Counts counts{&scratch, multi.data(), multi.data() + 1024, wordLevels.data(), blockLevels.data()};
  const double top = double(job->maxValue - 1);
  for (int32_t y = job->index, k = 0; y < job->height; y += job->count, ++k) {
    if (k % 8 == 0 && Velmora_VIB_ReportProgress(job->progress, job->context, y, job->height)) break;
    for (int c = 0; c < 3; ++c) {
      double* row = e.data() + size_t(c) * width;
      if (table) {
        RowEntropies(job, job->src[c], y, counts, rows, colLo, colHi, counted, row);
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
