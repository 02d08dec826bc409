// The sliding window over the ranks of a tile's samples.
#include "image/rank/order_window.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VELMORA_ORDER_SSE2 1
#endif

// Keeps the samples under a sliding window as counts per rank, so that order statistics come from
// counting instead of sorting at each pixel. Init sizes the buffers, Tile ranks the samples a tile
// can reach and fills the window at its first pixel, and Step then moves the window by swapping
// one line of samples for another. Fine counts are per rank and coarse ones per block of ranks,
// which lets the cursors skip whole blocks. A cursor pairs a rank with the number of window
// samples below it, and each change of the counts must keep the median cursor's number true.
typedef Velmora_VIB_Sample Sample;
typedef Velmora_VIB_OrderWindow Window;
typedef Velmora_VIB_OrderCursor Cursor;

namespace {

// A coarse count covers 64 ranks: rank 130 is counted in fine[130] and coarse[2].
constexpr int32_t kBlockBits = 6, kBlock = 1 << kBlockBits;
// Sort keys pack the sample's offset from the tile's least value above a 16-bit position.
constexpr int32_t kPackedSamples = 1 << 16;
// An offset below 2^47 still fits in 64 bits after the shift by 16.
constexpr uint64_t kPackedRange = uint64_t(1) << 47;

inline void Add(Window* w, uint32_t r) {
  ++w->fine[r];
  ++w->coarse[r >> kBlockBits];
  if (int32_t(r) < w->median.rank) ++w->median.below;
  w->sum += w->values[r];
  if (int32_t(r) < w->low) w->low = int32_t(r);
  if (int32_t(r) > w->high) w->high = int32_t(r);
}

// After removals: the least and greatest ranks still in the window.
inline void Ends(Window* w) {
  // The window must hold a sample, or these loops would not stop. Removals can only leave low too
  // small and high too large, so each end moves inward only. A whole block is skipped just from
  // its edge: with low at 64 and coarse[1] at 0, low goes straight to 128.
  while (w->fine[w->low] == 0) {
    if ((w->low & (kBlock - 1)) == 0 && w->coarse[w->low >> kBlockBits] == 0) w->low += kBlock;
    else ++w->low;
  }
  while (w->fine[w->high] == 0) {
    if ((w->high & (kBlock - 1)) == kBlock - 1 && w->coarse[w->high >> kBlockBits] == 0) w->high -= kBlock;
    else --w->high;
  }
}

template <typename T>
T* Allocate(size_t n) {
  // The memory is not cleared; Tile resets the counters it uses for each tile.
  return static_cast<T*>(std::malloc((n ? n : 1) * sizeof(T)));
}

}  // namespace

bool Velmora_VIB_OrderWindow_Init(Window* w, int32_t rx, int32_t ry, int32_t width, int32_t height) {
  *w = Window{};
  w->rx = rx < 0 ? 0 : rx;
  w->ry = ry < 0 ? 0 : ry;
  // Counted in 64 bits, so that large radii are refused below instead of overflowing.
  const int64_t count = (2 * int64_t(w->rx) + 1) * (2 * int64_t(w->ry) + 1);
  if (count > INT32_MAX / 2) return false;
  w->count = int32_t(count);
  const int32_t r = std::max(w->rx, w->ry);
  // The tile's side grows with the radius within 32 .. 128: a radius of 3 gives 32, 10 gives 40
  // and 50 gives 128.
  w->tile = std::clamp(4 * r, 32, 128);
  // A tile's windows reach one radius beyond it on each side but never outside the image, which
  // bounds the samples to be ranked.
  const int64_t columns = std::min<int64_t>(int64_t(w->tile) + 2 * int64_t(w->rx), std::max(width, 1));
  const int64_t rows = std::min<int64_t>(int64_t(w->tile) + 2 * int64_t(w->ry), std::max(height, 1));
  const int64_t capacity = columns * rows;
  if (capacity > INT32_MAX / 2) return false;
  w->capacity = int32_t(capacity);
  // Tile clears the counters in whole blocks, up to 63 entries beyond the last rank.
  const size_t padded = size_t(capacity + kBlock);
  w->keys = Allocate<uint64_t>(size_t(capacity));
  w->ranksOfTile = Allocate<uint32_t>(size_t(capacity));
  w->values = Allocate<Sample>(size_t(capacity));
  w->fine = Allocate<uint32_t>(padded);
  w->coarse = Allocate<uint32_t>(padded / kBlock + 1);
  // rankOf only borrows this array, so Free releases ranksOfTile alone.
  w->rankOf = w->ranksOfTile;
  if (!w->keys || !w->ranksOfTile || !w->values || !w->fine || !w->coarse) {
    Velmora_VIB_OrderWindow_Free(w);
    return false;
  }
  return true;
}

void Velmora_VIB_OrderWindow_Free(Window* w) {
  std::free(w->keys);
  std::free(w->ranksOfTile);
  std::free(w->values);
  std::free(w->fine);
  std::free(w->coarse);
  *w = Window{};
}

void Velmora_VIB_OrderWindow_Tile(Window* w, const Sample* src, int32_t width, int32_t height, int32_t stride,
                                  int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // x1 and y1 are exclusive, and the tile must not be larger than w->tile on either side, since
  // the buffers were sized for that.
  const int32_t rx = w->rx, ry = w->ry;
  const int32_t left = int32_t(std::max<int64_t>(0, int64_t(x0) - rx));
  const int32_t right = int32_t(std::min<int64_t>(width - 1, int64_t(x1) - 1 + rx));
  const int32_t top = int32_t(std::max<int64_t>(0, int64_t(y0) - ry));
  const int32_t bottom = int32_t(std::min<int64_t>(height - 1, int64_t(y1) - 1 + ry));
  const int32_t columns = right - left + 1, rows = bottom - top + 1, n = columns * rows;
  w->left = left;
  w->top = top;
  w->columns = columns;
  auto at = [&](int32_t i) {
    return src[size_t(uint32_t(top + i / columns)) * size_t(uint32_t(stride)) + size_t(uint32_t(left + i % columns))];
  };
  Sample least = at(0), most = least;
  for (int32_t y = 0; y < rows; ++y) {
    const Sample* row = src + size_t(uint32_t(top + y)) * size_t(uint32_t(stride)) + size_t(uint32_t(left));
    for (int32_t x = 0; x < columns; ++x) {
      least = std::min(least, row[x]);
      most = std::max(most, row[x]);
    }
  }
  uint32_t* rankOf = w->ranksOfTile;
  int32_t rank = -1;
  // The packed form sorts plain integers and needs no look-up per comparison. With a least value
  // of 10, a 12 at position 3 becomes (2 << 16) | 3; larger regions or ranges take the index sort.
  if (n <= kPackedSamples && uint64_t(int64_t(most) - int64_t(least)) < kPackedRange) {
    uint64_t* keys = w->keys;
    for (int32_t y = 0, i = 0; y < rows; ++y) {
      const Sample* row = src + size_t(uint32_t(top + y)) * size_t(uint32_t(stride)) + size_t(uint32_t(left));
      for (int32_t x = 0; x < columns; ++x, ++i)
        keys[i] = (uint64_t(int64_t(row[x]) - int64_t(least)) << 16) | uint64_t(i);
    }
    std::sort(keys, keys + n);
    // No offset can equal this value, so the first key opens rank 0.
    uint64_t last = ~uint64_t(0);
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t offset = keys[i] >> 16;
      if (offset != last) {
        last = offset;
        w->values[++rank] = Sample(int64_t(least) + int64_t(offset));
      }
      // Equal samples share a rank; the low 16 bits lead back to the sample's position.
      rankOf[keys[i] & 0xffff] = uint32_t(rank);
    }
  } else {
    // The key buffer has a 64-bit entry per sample, which leaves room for n 32-bit indices.
    uint32_t* order = reinterpret_cast<uint32_t*>(w->keys);
    for (int32_t i = 0; i < n; ++i) order[i] = uint32_t(i);
    std::sort(order, order + n, [&](uint32_t a, uint32_t b) { return at(int32_t(a)) < at(int32_t(b)); });
    for (int32_t i = 0; i < n; ++i) {
      const Sample v = at(int32_t(order[i]));
      // The test of rank comes first, because values has no entry to compare with before the first
      // sample.
      if (rank < 0 || v != w->values[rank]) w->values[++rank] = v;
      rankOf[order[i]] = uint32_t(rank);
    }
  }
  w->ranks = rank + 1;
  // Rounded up to whole blocks: 70 ranks clear 128 fine and 2 coarse counts.
  const int32_t padded = (w->ranks + kBlock - 1) & ~(kBlock - 1);
  std::fill(w->fine, w->fine + padded, 0u);
  std::fill(w->coarse, w->coarse + padded / kBlock, 0u);
  w->sum = 0;
  // An empty window's ends lie outside the ranks on the wrong sides, so the first Add sets both.
  w->low = w->ranks;
  w->high = -1;
  w->median = Cursor{0, 0};
  // Coordinates outside the image repeat its edge, so the window holds exactly count samples
  // everywhere. With x0 = 0 and rx = 2 the columns are 0, 0, 0, 1, 2.
  for (int32_t dy = -ry; dy <= ry; ++dy) {
    const int32_t y = int32_t(std::clamp<int64_t>(int64_t(y0) + dy, 0, height - 1));
    for (int32_t dx = -rx; dx <= rx; ++dx) {
      const int32_t x = int32_t(std::clamp<int64_t>(int64_t(x0) + dx, 0, width - 1));
      Add(w, Velmora_VIB_OrderWindow_RankAt(w, x, y));
    }
  }
}

namespace {

// The window's counters in locals while a step changes them (the counts could
// otherwise alias the window's own fields).
struct Counts {
  uint32_t* fine;
  uint32_t* coarse;
  const Sample* values;
  int32_t rank, below, low, high;
  int64_t sum;

  explicit Counts(const Window* w)
      : fine(w->fine),
        coarse(w->coarse),
        values(w->values),
        rank(w->median.rank),
        below(w->median.below),
        low(w->low),
        high(w->high),
        sum(w->sum) {}
  void Store(Window* w) const {
    // The cursor's rank is not written back, as a step changes only how many samples lie below it.
    w->median.below = below;
    w->low = low;
    w->high = high;
    w->sum = sum;
  }
  void Add(uint32_t r) {
    ++fine[r];
    ++coarse[r >> kBlockBits];
    below += int32_t(r) < rank;
    sum += values[r];
    low = std::min(low, int32_t(r));
    high = std::max(high, int32_t(r));
  }
  // low and high may be left on a rank that has become empty; Ends corrects them after Store.
  void Remove(uint32_t r) {
    --fine[r];
    --coarse[r >> kBlockBits];
    below -= int32_t(r) < rank;
    sum -= values[r];
  }
  // Samples entering and leaving at n positions `step` apart.
  void Swap(const uint32_t* in, const uint32_t* out, int32_t n, int32_t step) {
    for (int32_t i = 0; i < n; ++i, in += step, out += step) {
      Add(*in);
      Remove(*out);
    }
  }
};

}  // namespace

void Velmora_VIB_OrderWindow_Step(Window* w, int32_t width, int32_t height, int32_t x, int32_t y, int32_t dx,
                                  int32_t dy) {
  auto clampX = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, width - 1)); };
  auto clampY = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, height - 1)); };
  // (x, y) is the present centre and the step is one pixel along one axis; dy is ignored when dx
  // is not 0. The new window must stay within the region Tile ranked.
  Counts c(w);
  const uint32_t* rankOf = w->rankOf;
  const size_t columns = size_t(uint32_t(w->columns));
  auto at = [&](int32_t cx, int32_t cy) {
    return rankOf + size_t(uint32_t(cy - w->top)) * columns + size_t(uint32_t(cx - w->left));
  };
  if (dx != 0) {
    // With x = 10, dx = 1 and rx = 2 the window covers columns 8 .. 12: 8 leaves and 13 enters.
    // With dx = -1, 12 leaves and 7 enters.
    const int32_t leaving = clampX(int64_t(x) - int64_t(dx) * w->rx);
    const int32_t entering = clampX(int64_t(x) + dx + int64_t(dx) * w->rx);
    // Both columns may clamp to the same one; the samples then stay the same and there is nothing
    // to store.
    if (leaving == entering) return;
    // With no row to clamp, the two columns are walked by pointer. Otherwise each row is clamped,
    // so that a repeated edge row is added and removed as often as the window counts it.
    if (int64_t(y) - w->ry >= 0 && int64_t(y) + w->ry < height) {
      c.Swap(at(entering, y - w->ry), at(leaving, y - w->ry), 2 * w->ry + 1, int32_t(columns));
    } else {
      for (int32_t t = -w->ry; t <= w->ry; ++t) {
        const int32_t row = clampY(int64_t(y) + t);
        c.Add(*at(entering, row));
        c.Remove(*at(leaving, row));
      }
    }
  } else {
    const int32_t leaving = clampY(int64_t(y) - int64_t(dy) * w->ry);
    const int32_t entering = clampY(int64_t(y) + dy + int64_t(dy) * w->ry);
    if (leaving == entering) return;
    if (int64_t(x) - w->rx >= 0 && int64_t(x) + w->rx < width) {
      c.Swap(at(x - w->rx, entering), at(x - w->rx, leaving), 2 * w->rx + 1, 1);
    } else {
      for (int32_t t = -w->rx; t <= w->rx; ++t) {
        const int32_t column = clampX(int64_t(x) + t);
        c.Add(*at(column, entering));
        c.Remove(*at(column, leaving));
      }
    }
  }
  c.Store(w);
  // Ends reads the ends from the window itself, so it must follow Store.
  Ends(w);
}

void Velmora_VIB_OrderCursor_Kth(const Window* w, Cursor* c, int32_t k) {
  const uint32_t* fine = w->fine;
  const uint32_t* coarse = w->coarse;
  // Finds the rank of the k-th smallest sample, k counted from 0 and less than the window's count,
  // by walking from where the cursor stands; a nearby start makes it short.
  int32_t pos = c->rank, below = c->below;
  while (below > k) {
    // A block is skipped downwards only if more than k samples remain below it; otherwise the
    // answer may lie inside, and single ranks are walked.
    if ((pos & (kBlock - 1)) == 0 && pos >= kBlock && below - int32_t(coarse[(pos >> kBlockBits) - 1]) > k) {
      below -= int32_t(coarse[(pos >> kBlockBits) - 1]);
      pos -= kBlock;
    } else {
      --pos;
      below -= int32_t(fine[pos]);
    }
  }
  // Stops where below <= k < below + fine[pos], which an empty rank cannot satisfy. With fine
  // counts 2, 0, 3 and k = 2 the walk from rank 0 ends at rank 2 with 2 below.
  while (below + int32_t(fine[pos]) <= k) {
    if ((pos & (kBlock - 1)) == 0 && below + int32_t(coarse[pos >> kBlockBits]) <= k) {
      below += int32_t(coarse[pos >> kBlockBits]);
      pos += kBlock;
    } else {
      below += int32_t(fine[pos]);
      ++pos;
    }
  }
  c->rank = pos;
  c->below = below;
}

namespace {

// The sum of counts[a .. b - 1] (four at a time where SSE2 is there: the
// compilers leave these short loops scalar). The counts and their sums stay
// far below 2^31.
inline int32_t Sum(const uint32_t* counts, int32_t a, int32_t b) {
  int32_t i = a, sum = 0;
#ifdef VELMORA_ORDER_SSE2
  if (b - i >= 8) {
    __m128i acc = _mm_setzero_si128();
    for (; i + 4 <= b; i += 4) acc = _mm_add_epi32(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i)));
    // Swapping the halves and then the neighbours, with an addition after each, gathers all four
    // lanes in the lowest.
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    sum = _mm_cvtsi128_si32(acc);
  }
#endif
  for (; i < b; ++i) sum += int32_t(counts[i]);
  return sum;
}

// Window samples of ranks a .. b - 1, a < b, both in one block (b may be its
// end): the shorter of the run and the rest of the block is summed.
inline int32_t Partial(const Window* w, int32_t a, int32_t b) {
  const uint32_t* fine = w->fine;
  // For ranks 70 .. 119 the run has 50 entries, so block 1's coarse count less ranks 64 .. 69 and
  // 120 .. 127 gives the same number from 14 entries.
  if (b - a <= kBlock / 2) return Sum(fine, a, b);
  const int32_t start = a & ~(kBlock - 1), end = start + kBlock;
  return int32_t(w->coarse[start >> kBlockBits]) - Sum(fine, start, a) - Sum(fine, b, end);
}

}  // namespace

void Velmora_VIB_OrderCursor_Seek(const Window* w, Cursor* c, int32_t rank) {
  const uint32_t* coarse = w->coarse;
  // Goes to a given rank, even one without samples, and corrects below by the samples passed. From
  // 10 to 200 it adds ranks 10 .. 63, the coarse counts of blocks 1 and 2, and ranks 192 .. 199.
  const int32_t pos = c->rank;
  int32_t below = c->below;
  if (rank > pos) {
    const int32_t first = pos >> kBlockBits, last = rank >> kBlockBits;
    if (first == last) {
      below += Partial(w, pos, rank);
    } else {
      below += Partial(w, pos, (first + 1) << kBlockBits);
      below += Sum(coarse, first + 1, last);
      // A rank at a block's start takes nothing from that block, which may lie past the last one
      // in use.
      if (rank & (kBlock - 1)) below += Partial(w, last << kBlockBits, rank);
    }
  } else if (rank < pos) {
    const int32_t first = rank >> kBlockBits, last = pos >> kBlockBits;
    if (first == last) {
      below -= Partial(w, rank, pos);
    } else {
      if (pos & (kBlock - 1)) below -= Partial(w, last << kBlockBits, pos);
      below -= Sum(coarse, first + 1, last);
      below -= Partial(w, rank, (first + 1) << kBlockBits);
    }
  }
  c->rank = rank;
  c->below = below;
}

int32_t Velmora_VIB_OrderWindow_CountAtMost(Window* w, uint32_t rank) {
  Velmora_VIB_OrderWindow_Median(w);  // keeps the cursor near the window's middle
  // The search moves a copy, so the window's own cursor stays at the median.
  Cursor c = w->median;
  Velmora_VIB_OrderCursor_Seek(w, &c, int32_t(rank) + 1);
  return c.below;
}

namespace {

// The number of values[0 .. n - 1] (ascending) below v (kUpper false: as
// std::lower_bound) or not above it (true: std::upper_bound), without
// branches on the comparisons, which the search's data make unpredictable.
template <bool kUpper>
int32_t CountBelow(const Sample* values, int32_t n, int64_t v) {
  if (n == 0) return 0;
  const Sample* base = values;
  // The answer stays within base .. base + n while n shrinks to 1, and the last comparison settles
  // it. For 1, 3, 3, 7, 9 and v = 3 the result is 1 without kUpper and 3 with it.
  while (n > 1) {
    const int32_t half = n / 2;
    base = (kUpper ? int64_t(base[half]) <= v : int64_t(base[half]) < v) ? base + half : base;
    n -= half;
  }
  return int32_t(base - values) + ((kUpper ? int64_t(*base) <= v : int64_t(*base) < v) ? 1 : 0);
}

}  // namespace

// The sorted list's search: a position is the number of samples below it; moving
// up to a value at least mid stops at the lowest of equal samples, moving down
// to a value at most mid at the highest of them.
Sample Velmora_VIB_OrderWindow_BisectionMode(Window* w) {
  const int32_t n = w->count;
  Sample v = Velmora_VIB_OrderWindow_Median(w);
  Cursor c = w->median;
  int64_t lo = Velmora_VIB_OrderWindow_Min(w), hi = Velmora_VIB_OrderWindow_Max(w);
  // The ranks of lo and hi: the bound of mid, which lies between them, is
  // looked for among the ranks from lo's to one past hi's (every rank below
  // holds less than mid, every rank beyond more).
  int32_t rankLo = w->low, rankHi = w->high;
  // index is v's position in the sorted window and u the size that steers the halving. For samples
  // 1, 1, 2, 9, 9, starting from 2 at position 2, mid is 5 and v moves to 9 at position 3, so hi =
  // 9 and u = 3. Then v returns to 2 at position 2, hi becomes 2 and u 2, and the result is (1 +
  // 2) / 2 = 1.
  int32_t u = n, index = n / 2;
  const Sample* values = w->values;
  for (;;) {
    const int64_t mid = (lo + hi) / 2;
    if (v < mid) {
      Velmora_VIB_OrderCursor_Seek(w, &c, rankLo + CountBelow<false>(values + rankLo, rankHi + 1 - rankLo, mid));
      index = std::min(c.below, n - 1);
      // Seek may stop at a rank of the tile that the window does not hold; Kth moves on to one it
      // does.
      Velmora_VIB_OrderCursor_Kth(w, &c, index);
      v = values[c.rank];
    } else if (v > mid) {
      Velmora_VIB_OrderCursor_Seek(w, &c, rankLo + CountBelow<true>(values + rankLo, rankHi + 1 - rankLo, mid));
      index = std::max(c.below - 1, 0);
      Velmora_VIB_OrderCursor_Kth(w, &c, index);
      v = values[c.rank];
    }
    const int32_t below = index, half = u / 2;
    // Both branches that go on make u smaller by at least 1, even when the position is 0 or not
    // below u, so the loop ends.
    if (half < below) {
      hi = v;
      rankHi = c.rank;
      u = u > below ? below : u - 1;
    } else if (half == below) {
      return v;
    } else {
      lo = v;
      rankLo = c.rank;
      u = below > 0 ? u - below : u - 1;
    }
    if (u <= 1 || lo == hi) return v;
    if (u == 2) return Sample((lo + hi) / 2);
  }
}
