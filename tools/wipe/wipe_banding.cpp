// Banding and sensor-defect correctors: the voted row/column offsets and the
// limit-contrast median replacement.
#include "tools/wipe/wipe_banding.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/core/simd.h"
#include "image/core/thread_scratch.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// --- Voted offsets ---------------------------------------------------------
//
// The sequential loop updates rows top to bottom and pass after pass. Row y of
// pass p reads rows y-3 .. y+3, so it may start once pass p-1 has finished row
// y+3 (and its own rows above are done). Passes are handed to the workers in
// order and each trails the pass before it; `done[p]` counts the leading rows
// that pass p has finished (the height once its edge rows are copied too).

struct DefectPipeline {
  Sample* o;              // the model's rows, or null when it is one offset per row:
  Sample* offsets;        // (a cleared model stays level along its rows) height offsets
  const Sample* w;        // W's rows (null when the narrow rows are given)
  const int32_t* narrow;  // or W less its smallest sample in 32 bits, packed rows (one offset per row only)
  int64_t narrowLimit;    // the largest |offset difference| the narrow votes take (-1: none)
  int32_t width;
  int32_t height;
  size_t stride;
  Sample f;
  bool waitFirstPass;  // O was not cleared: pass 1 starts after pass 0
  std::atomic<int32_t> nextPass;
  std::atomic<int32_t> firstStable;  // first pass that moved no row (the limit: none)
  std::atomic<int32_t> done[kVelmora_WipeDefectPasses];
};

struct DefectJob {
  DefectPipeline* pipe;
  int32_t index;
};

// A pass waits for the rows of the one before it asleep, after a short spin:
// on a busy machine (or with rows as short as a test's) yielding in a loop
// kept every waiting worker running.
void WaitRows(const std::atomic<int32_t>& done, int32_t rows) {
  for (int spin = 0; spin < 256; ++spin)
    if (done.load(std::memory_order_acquire) >= rows) return;
  for (int32_t seen = done.load(std::memory_order_acquire); seen < rows; seen = done.load(std::memory_order_acquire))
    done.wait(seen, std::memory_order_acquire);
}

void Finished(std::atomic<int32_t>& done, int32_t rows) {
  done.store(rows, std::memory_order_release);
  done.notify_all();
}

// The votes of the pixels [0, width) of the row between rows[3] of W and O:
// keep, raise and lower counts. Plain lane arithmetic, compiled for the wide
// vector units too (every variant counts the same).
struct Votes {
  int64_t keep, raise, lower;
};

VELMORA_VECTOR_CLONES Votes CountVotes(const Sample* const* wr, const Sample* const* orow, int32_t width, Sample f) {
  const Sample* __restrict w0 = wr[0], * __restrict w1 = wr[1], * __restrict w2 = wr[2], * __restrict w3 = wr[3], * __restrict w4 = wr[4], * __restrict w5 = wr[5], * __restrict w6 = wr[6];
  const Sample* __restrict o0 = orow[0], * __restrict o1 = orow[1], * __restrict o2 = orow[2], * __restrict o3 = orow[3], * __restrict o4 = orow[4], * __restrict o5 = orow[5], * __restrict o6 = orow[6];
  int64_t nK = 0, nR = 0;
  for (int32_t x = 0; x < width; ++x) {
    const Sample d = w3[x] - o3[x];
    const Sample e[6] = {d - (w0[x] - o0[x]), d - (w1[x] - o1[x]), d - (w2[x] - o2[x]),
                         d - (w4[x] - o4[x]), d - (w5[x] - o5[x]), d - (w6[x] - o6[x])};
    Sample c0 = 0, cR = 0, cL = 0;
    for (int k = 0; k < 6; ++k) {
      const Sample eR = e[k] - f, eL = e[k] + f;
      c0 += e[k] < 0 ? -e[k] : e[k];
      cR += eR < 0 ? -eR : eR;
      cL += eL < 0 ? -eL : eL;
    }
    const bool keep = c0 < cR && c0 < cL;
    nK += keep ? 1 : 0;
    nR += !keep && cR <= cL ? 1 : 0;
  }
  return Votes{nK, nR, int64_t(width) - nK - nR};
}

// The same votes where the model is one offset per row: d(x, k) - d(x, y)
// taken as (w_k - w_y) less (o_k - o_y), exact in integers.
VELMORA_VECTOR_CLONES Votes CountVotesLevel(const Sample* const* wr, const Sample* off, int32_t width, Sample f) {
  const Sample* __restrict w0 = wr[0], * __restrict w1 = wr[1], * __restrict w2 = wr[2], * __restrict w3 = wr[3], * __restrict w4 = wr[4], * __restrict w5 = wr[5], * __restrict w6 = wr[6];
  const Sample q0 = off[3] - off[0], q1 = off[3] - off[1], q2 = off[3] - off[2], q4 = off[3] - off[4],
               q5 = off[3] - off[5], q6 = off[3] - off[6];
  int64_t nK = 0, nR = 0;
  for (int32_t x = 0; x < width; ++x) {
    const Sample e[6] = {(w3[x] - w0[x]) - q0, (w3[x] - w1[x]) - q1, (w3[x] - w2[x]) - q2,
                         (w3[x] - w4[x]) - q4, (w3[x] - w5[x]) - q5, (w3[x] - w6[x]) - q6};
    Sample c0 = 0, cR = 0, cL = 0;
    for (int k = 0; k < 6; ++k) {
      const Sample eR = e[k] - f, eL = e[k] + f;
      c0 += e[k] < 0 ? -e[k] : e[k];
      cR += eR < 0 ? -eR : eR;
      cL += eL < 0 ? -eL : eL;
    }
    const bool keep = c0 < cR && c0 < cL;
    nK += keep ? 1 : 0;
    nR += !keep && cR <= cL ? 1 : 0;
  }
  return Votes{nK, nR, int64_t(width) - nK - nR};
}

// The same votes on the narrow rows W' = W - min W (below 2^31), for
// f >= 0 with 6 f and every e = (w'_y - w'_k) - q within 32 bits. With
// c(e) = clamp(e, -f, f): |e - f| - |e| = f - 2 max(c(e), 0) and
// |e + f| - |e| = f + 2 min(c(e), 0), so with P the sum of max(c, 0) and S
// that of c, c_R - c_0 = 6 f - 2 P and c_L - c_0 = 6 f + 2 (S - P): keep is
// P < 3 f and P - S < 3 f, raise S >= 0. No sum leaves +-6 f.
VELMORA_VECTOR_CLONES Votes CountVotesNarrow(const int32_t* const* wr, const int32_t* q, int32_t width, int32_t f) {
  const int32_t* __restrict w0 = wr[0], * __restrict w1 = wr[1], * __restrict w2 = wr[2], * __restrict w3 = wr[3], * __restrict w4 = wr[4], * __restrict w5 = wr[5], * __restrict w6 = wr[6];
  const int32_t q0 = q[0], q1 = q[1], q2 = q[2], q4 = q[3], q5 = q[4], q6 = q[5];
  const int32_t f3 = 3 * f;
  int32_t nK = 0, nR = 0;
  for (int32_t x = 0; x < width; ++x) {
    const int32_t e[6] = {(w3[x] - w0[x]) - q0, (w3[x] - w1[x]) - q1, (w3[x] - w2[x]) - q2,
                          (w3[x] - w4[x]) - q4, (w3[x] - w5[x]) - q5, (w3[x] - w6[x]) - q6};
    int32_t sum = 0, positive = 0;
    for (int k = 0; k < 6; ++k) {
      // (Plain comparisons: the sanitizer build, unoptimised, would call
      // std::min and std::max for every one.)
      const int32_t low = e[k] < -f ? -f : e[k];
      const int32_t c = low > f ? f : low;
      sum += c;
      positive += c > 0 ? c : 0;
    }
    const bool keep = positive < f3 && positive - sum < f3;
    nK += keep ? 1 : 0;
    nR += !keep && sum >= 0 ? 1 : 0;
  }
  return Votes{nK, nR, int64_t(width) - nK - nR};
}

// The votes of row y where the model is one offset per row: on the narrow
// rows when the row's offset differences allow, else on 64-bit rows (W's, or
// the narrow rows widened: the votes read only differences of W).
Votes CountVotesOffsets(const DefectPipeline* s, int32_t y) {
  const Sample* off = s->offsets + (y - 3);
  const size_t width = size_t(s->width);
  if (s->narrow) {
    const int32_t* rows[7];
    for (int32_t k = 0; k < 7; ++k) rows[k] = s->narrow + size_t(y + k - 3) * width;
    int32_t q[6];
    bool fits = true;
    for (int32_t k = 0, i = 0; k < 7; ++k) {
      if (k == 3) continue;
      const Sample d = off[3] - off[k];
      fits &= d >= -s->narrowLimit && d <= s->narrowLimit;
      q[i++] = int32_t(d);
    }
    if (fits) return CountVotesNarrow(rows, q, s->width, int32_t(s->f));
    if (!s->w) {
      static Velmora_ThreadScratch wideRoom;
      Sample* const wide = wideRoom.Get<Sample>(7 * width);
      const Sample* wr[7];
      for (int32_t k = 0; k < 7; ++k) {
        std::copy_n(rows[k], width, wide + size_t(k) * width);
        wr[k] = wide + size_t(k) * width;
      }
      return CountVotesLevel(wr, off, s->width, s->f);
    }
  }
  const Sample* wr[7];
  for (int32_t k = 0; k < 7; ++k) wr[k] = s->w + size_t(y + k - 3) * s->stride;
  return CountVotesLevel(wr, off, s->width, s->f);
}

// Votes row y and moves it; true when the row counts as stable.
bool VoteRow(DefectPipeline* s, int32_t y) {
  const Sample f = s->f;
  Sample* orow[7];
  Votes v;
  if (s->offsets) {
    v = CountVotesOffsets(s, y);
  } else {
    const Sample* wr[7];
    for (int32_t k = 0; k < 7; ++k) {
      wr[k] = s->w + size_t(y + k - 3) * s->stride;
      orow[k] = s->o + size_t(y + k - 3) * s->stride;
    }
    v = CountVotes(wr, orow, s->width, f);
  }
  const int64_t nK = v.keep, nR = v.raise, nL = v.lower;
  float amount;
  if (nR >= nK && nR > nL) amount = float(f) * float(nR) / float(nR + nL);
  else if (nL >= nK && nL > nR) amount = -(float(f) * float(nL) / float(nR + nL));
  else return true;
  if (s->offsets) {
    s->offsets[y] = Velmora_VIB_Trunc(double(float(s->offsets[y]) + amount));
    return false;
  }
  Sample* row = orow[3];
  for (int32_t x = 0; x < s->width; ++x) row[x] = Velmora_VIB_Trunc(double(float(row[x]) + amount));
  return false;
}

void CopyRow(DefectPipeline* s, int32_t from, int32_t to) {
  if (s->offsets) {
    s->offsets[to] = s->offsets[from];
    return;
  }
  std::copy_n(s->o + size_t(from) * s->stride, s->width, s->o + size_t(to) * s->stride);
}

void RunPass(DefectPipeline* s, int32_t p) {
  const int32_t last = s->height - 5;
  const int32_t topCopyAfter = std::min(6, last);
  if (p == 1 && s->waitFirstPass) WaitRows(s->done[0], s->height);
  if (p > 0 && s->firstStable.load(std::memory_order_acquire) < p) {
    // An earlier pass moved nothing, so this one would not either.
    WaitRows(s->done[p - 1], s->height);
    Finished(s->done[p], s->height);
    return;
  }
  bool allStable = true;
  for (int32_t y = 4; y <= last; ++y) {
    if (p > 0) WaitRows(s->done[p - 1], y + 4);
    allStable &= VoteRow(s, y);
    if (y == topCopyAfter)
      for (int32_t r = 0; r < 4; ++r) CopyRow(s, 4, r);
    if (y == last) {
      for (int32_t r = s->height - 4; r < s->height; ++r) CopyRow(s, last, r);
      if (allStable) {
        int32_t cur = s->firstStable.load(std::memory_order_relaxed);
        while (p < cur && !s->firstStable.compare_exchange_weak(cur, p, std::memory_order_acq_rel)) {
        }
      }
      Finished(s->done[p], s->height);
    } else {
      Finished(s->done[p], y + 1);
    }
  }
}

void DefectWorker(void* record) {
  DefectPipeline* s = static_cast<DefectJob*>(record)->pipe;
  for (;;) {
    const int32_t p = s->nextPass.fetch_add(1, std::memory_order_relaxed);
    if (p >= kVelmora_WipeDefectPasses) return;
    RunPass(s, p);
  }
}

// The narrow rows of W's plane (its width x height corner): the plane less
// its smallest sample in 32 bits, packed as the votes read them (the plane's
// columns as rows when transposed); *range gets their largest value. Null
// when W's range does not fit 31 bits.
std::unique_ptr<int32_t[]> NarrowPlane(const Velmora_VIB* w, const Sample* plane, int32_t width, int32_t height,
                                       bool transposed, int64_t* range) {
  Sample lo = 0, hi = 0;
  const Sample* planes[1] = {plane};
  Velmora_VIB_PlanesRange(w, planes, 1, &lo, &hi);
  const uint64_t span = uint64_t(int64_t(hi)) - uint64_t(int64_t(lo));
  if (span > uint64_t(INT32_MAX)) return nullptr;
  *range = int64_t(span);
  std::unique_ptr<int32_t[]> rows(new int32_t[size_t(width) * size_t(height)]);
  int32_t* out = rows.get();
  if (transposed) {
    Velmora_VIB_Workers_ForBands(width, [&](int32_t first, int32_t end) {
      for (int32_t y = 0; y < height; ++y)
        for (int32_t x = first; x < end; ++x)
          out[size_t(x) * size_t(height) + size_t(y)] = int32_t(plane[Velmora_VIB_Index(w, x, y)] - lo);
    });
  } else {
    Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y)
        for (int32_t x = 0; x < width; ++x)
          out[size_t(y) * size_t(width) + size_t(x)] = int32_t(plane[Velmora_VIB_Index(w, x, y)] - lo);
    });
  }
  return rows;
}

// The voted offsets of one plane laid out with `height` rows of `width`
// samples (W's rows, or with one offset per row the narrow rows of the given
// range); returns the passes run.
int32_t VoteOffsets(Sample* o, Sample* offsets, const Sample* w, const int32_t* narrow, int64_t range, int32_t width,
                    int32_t height, size_t stride, Sample f, bool waitFirstPass) {
  if (height < 9 || width < 1) return 0;
  DefectPipeline pipe;
  pipe.o = o;
  pipe.offsets = offsets;
  pipe.w = w;
  pipe.narrow = narrow;
  const bool narrowVotes = narrow && f >= 0 && f <= INT32_MAX / 6 && range <= INT32_MAX;
  pipe.narrowLimit = narrowVotes ? INT32_MAX - range : -1;
  pipe.width = width;
  pipe.height = height;
  pipe.stride = stride;
  pipe.f = f;
  pipe.waitFirstPass = waitFirstPass;
  pipe.nextPass.store(0);
  pipe.firstStable.store(kVelmora_WipeDefectPasses);
  for (auto& d : pipe.done) d.store(0);
  const int32_t n = std::min(Velmora_VIB_Workers_Count(), kVelmora_WipeDefectPasses);
  DefectJob* jobs = Velmora_VIB_Workers_NewRecords<DefectJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0].pipe = &pipe;
  Velmora_VIB_Workers_RunIndexed(DefectWorker, jobs, n, &DefectJob::index);
  return std::min(pipe.firstStable.load() + 1, kVelmora_WipeDefectPasses);
}

// Largest sample (at least 0) and smallest (at most the maximum) of a plane.
void PlaneRange(const Velmora_VIB* image, const Sample* plane, Sample* hi, Sample* lo) {
  *hi = 0;
  *lo = image->maxValue;
  Sample low = *lo, high = *hi;
  const Sample* planes[1] = {plane};
  Velmora_VIB_PlanesRange(image, planes, 1, &low, &high);
  *hi = std::max(*hi, high);
  *lo = std::min(*lo, low);
}

int32_t DefectiveSensor(Velmora_VIB* o, const Velmora_VIB* w, bool clearFirst, bool columns) {
  Sample* op[5];
  Sample* wp[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(w, o, wp, op);
  Sample step[5] = {0, 0, 0, 0, 0};
  for (int c = 0; c < 5; ++c) {
    if (!op[c] || !wp[c]) continue;
    Sample hi, lo;
    PlaneRange(o, op[c], &hi, &lo);
    step[c] = (hi - lo) / 99;
  }
  if (clearFirst) Velmora_VIB_Clear(o);
  const int32_t width = std::min(o->width, w->width), height = std::min(o->height, w->height);
  int32_t passes = 0;
  const int32_t tw = columns ? height : width, th = columns ? width : height;
  for (int c = 0; c < 5; ++c) {
    if (!op[c] || !wp[c]) continue;
    if (clearFirst && width > 0 && height > 0) {
      // A cleared model is level along its rows (columns) and every vote
      // moves a whole row: it stays one offset per row, written back at the end.
      std::vector<Sample> offsets(size_t(th), op[c][0]);
      int64_t range = 0;
      const std::unique_ptr<int32_t[]> narrow = NarrowPlane(w, wp[c], width, height, columns, &range);
      if (narrow) {
        passes = std::max(passes, VoteOffsets(nullptr, offsets.data(), nullptr, narrow.get(), range, tw, th, size_t(tw),
                                              step[c], false));
      } else if (!columns) {
        passes = std::max(passes, VoteOffsets(nullptr, offsets.data(), wp[c], nullptr, 0, width, height,
                                              size_t(w->stride), step[c], false));
      } else {
        std::vector<Sample> tws(size_t(tw) * th);
        const Sample* plane = wp[c];
        Velmora_VIB_Workers_ForBands(th, [&](int32_t first, int32_t end) {
          for (int32_t y = 0; y < height; ++y)
            for (int32_t x = first; x < end; ++x) tws[size_t(x) * tw + y] = plane[Velmora_VIB_Index(w, x, y)];
        });
        passes = std::max(
            passes, VoteOffsets(nullptr, offsets.data(), tws.data(), nullptr, 0, tw, th, size_t(tw), step[c], false));
      }
      Sample* plane = op[c];
      Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < width; ++x) plane[Velmora_VIB_Index(o, x, y)] = offsets[size_t(columns ? x : y)];
      });
      continue;
    }
    if (!columns) {
      if (o->stride == w->stride) {
        passes = std::max(passes, VoteOffsets(op[c], nullptr, wp[c], nullptr, 0, width, height, size_t(o->stride),
                                              step[c], !clearFirst));
        continue;
      }
    }
    // Transposed (columns as rows) or repacked copies, then written back.
    std::vector<Sample> to(size_t(tw) * th), tws(size_t(tw) * th);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const size_t t = columns ? size_t(x) * tw + y : size_t(y) * tw + x;
        to[t] = op[c][Velmora_VIB_Index(o, x, y)];
        tws[t] = wp[c][Velmora_VIB_Index(w, x, y)];
      }
    passes = std::max(
        passes, VoteOffsets(to.data(), nullptr, tws.data(), nullptr, 0, tw, th, size_t(tw), step[c], !clearFirst));
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        op[c][Velmora_VIB_Index(o, x, y)] = to[columns ? size_t(x) * tw + y : size_t(y) * tw + x];
  }
  return passes;
}

// --- Limit contrast ------------------------------------------------------------
//
// The medians are those of five samples along a row (or a column), the
// window's coordinates clamped to the plane's edges. A decision needs the
// medians of W and of W - O at every pixel of its column (row), so they are
// made row by row and counted; O changes only once every plane has its
// decisions, and only in the columns (rows) a strict majority made worse.

inline Sample Median3(Sample a, Sample b, Sample c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Of four samples, the larger of the pair minima and the smaller of the pair
// maxima are the middle two; the fifth then settles the median.
inline Sample Median5(Sample a, Sample b, Sample c, Sample d, Sample e) {
  return Median3(e, std::max(std::min(a, b), std::min(c, d)), std::min(std::max(a, b), std::max(c, d)));
}

inline Sample Abs(Sample v) { return v < 0 ? -v : v; }

// Row medians: padded holds the row with its first and last samples repeated
// twice on either side (width + 4 samples).
VELMORA_VECTOR_CLONES void PaddedMedians(const Sample* __restrict padded, int32_t width, Sample* __restrict out) {
  for (int32_t x = 0; x < width; ++x)
    out[x] = Median5(padded[x], padded[x + 1], padded[x + 2], padded[x + 3], padded[x + 4]);
}

void Pad(const Sample* row, int32_t width, Sample* padded) {
  padded[0] = padded[1] = row[0];
  std::copy_n(row, width, padded + 2);
  padded[width + 2] = padded[width + 3] = row[width - 1];
}

VELMORA_VECTOR_CLONES void RowDifference(const Sample* __restrict w, const Sample* __restrict o, int32_t width,
                                         Sample* __restrict d) {
  for (int32_t x = 0; x < width; ++x) d[x] = Velmora_VIB_Sub2(w[x], o[x]);
}

// Per column: one more where the median of W is nearer W than the median of
// D = W - O is to D.
VELMORA_VECTOR_CLONES void CountWorseColumns(const Sample* __restrict mW, const Sample* __restrict w,
                                             const Sample* __restrict mD, const Sample* __restrict d, int32_t width,
                                             int32_t* __restrict worse) {
  for (int32_t x = 0; x < width; ++x) worse[x] += Abs(mW[x] - w[x]) < Abs(mD[x] - d[x]) ? 1 : 0;
}

// The pixels of row 2 of five (rows clamped at the edges) whose column median
// of W is nearer W than that of D = W - O is to D.
VELMORA_VECTOR_CLONES int64_t CountWorseInRow(const Sample* const* wr, const Sample* const* orow, int32_t width) {
  const Sample* __restrict w0 = wr[0], * __restrict w1 = wr[1], * __restrict w2 = wr[2], * __restrict w3 = wr[3], * __restrict w4 = wr[4];
  const Sample* __restrict o0 = orow[0], * __restrict o1 = orow[1], * __restrict o2 = orow[2], * __restrict o3 = orow[3], * __restrict o4 = orow[4];
  int64_t worse = 0;
  for (int32_t x = 0; x < width; ++x) {
    const Sample d0 = Velmora_VIB_Sub2(w0[x], o0[x]), d1 = Velmora_VIB_Sub2(w1[x], o1[x]),
                 d2 = Velmora_VIB_Sub2(w2[x], o2[x]), d3 = Velmora_VIB_Sub2(w3[x], o3[x]),
                 d4 = Velmora_VIB_Sub2(w4[x], o4[x]);
    const Sample mW = Median5(w0[x], w1[x], w2[x], w3[x], w4[x]), mD = Median5(d0, d1, d2, d3, d4);
    worse += Abs(mW - w2[x]) < Abs(mD - d2) ? 1 : 0;
  }
  return worse;
}

VELMORA_VECTOR_CLONES void ColumnMedians(const Sample* const* rows, int32_t width, Sample* __restrict out) {
  const Sample* __restrict r0 = rows[0], * __restrict r1 = rows[1], * __restrict r2 = rows[2], * __restrict r3 = rows[3], * __restrict r4 = rows[4];
  for (int32_t x = 0; x < width; ++x) out[x] = Median5(r0[x], r1[x], r2[x], r3[x], r4[x]);
}

int32_t ClampRow(int32_t y, int32_t height) { return y < 0 ? 0 : y >= height ? height - 1 : y; }

// The planes both images carry, as (W, O) pairs.
int32_t PlanePairs(const Velmora_VIB* o, const Velmora_VIB* w, Sample* op[5], Sample* wp[5]) {
  Sample* a[5];
  Sample* b[5];
  Velmora_VIB_EnumerateSourceAndDestinationChannels(w, o, a, b);
  int32_t n = 0;
  for (int c = 0; c < 5; ++c)
    if (a[c] && b[c]) {
      wp[n] = a[c];
      op[n] = b[c];
      ++n;
    }
  return n;
}

struct ColumnCountJob {
  const Sample* w;
  const Sample* o;
  int32_t* worse;  // this worker's counts, one per column
  int32_t width, height;
  size_t stride;
  Velmora_VIB_ProgressFn progress;
  void* context;
  std::atomic<bool>* stop;
  int32_t firstRow, endRow;
};

void ColumnCountWorker(void* record) {
  const ColumnCountJob& j = *static_cast<const ColumnCountJob*>(record);
  const int32_t width = j.width;
  std::vector<Sample> buffer(size_t(5) * size_t(width) + 4);
  Sample* d = buffer.data();
  Sample* padded = d + width;
  Sample* mW = padded + width + 4;
  Sample* mD = mW + width;
  for (int32_t y = j.firstRow; y < j.endRow; ++y) {
    const Sample* w = j.w + size_t(y) * j.stride;
    RowDifference(w, j.o + size_t(y) * j.stride, width, d);
    Pad(w, width, padded);
    PaddedMedians(padded, width, mW);
    Pad(d, width, padded);
    PaddedMedians(padded, width, mD);
    CountWorseColumns(mW, w, mD, d, width, j.worse);
    if (Velmora_VIB_ReportProgress(j.progress, j.context, y, j.height)) {
      j.stop->store(true, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace

int32_t Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorRow(Velmora_VIB* o, const Velmora_VIB* w,
                                                                   bool clearFirst) {
  return DefectiveSensor(o, w, clearFirst, false);
}

int32_t Application_OrbWipe_Banding_BiasCorrect_DefectiveSensorColumn(Velmora_VIB* o, const Velmora_VIB* w,
                                                                      bool clearFirst) {
  return DefectiveSensor(o, w, clearFirst, true);
}

void Application_OrbWipe_Banding_BiasCorrect_VerticalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w,
                                                                   Velmora_VIB_ProgressFn progress, void* context) {
  if (o->width != w->width || o->height != w->height || o->stride != w->stride) return;
  const int32_t width = o->width, height = o->height;
  if (width <= 0 || height <= 0) return;
  Sample* op[5];
  Sample* wp[5];
  const int32_t planes = PlanePairs(o, w, op, wp);
  const int32_t n = std::max(1, Velmora_VIB_Workers_Count());
  std::vector<int32_t> counts(size_t(n) * size_t(width));
  // Decisions of every plane first, so that a stop leaves O as it was.
  std::vector<uint8_t> replace(size_t(planes) * size_t(width), 0);
  std::atomic<bool> stop(false);
  for (int32_t c = 0; c < planes; ++c) {
    std::fill(counts.begin(), counts.end(), 0);
    ColumnCountJob* jobs = Velmora_VIB_Workers_NewRecords<ColumnCountJob>(n);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    for (int32_t k = 0; k < n; ++k) {
      jobs[k] = ColumnCountJob{
          wp[c], op[c], counts.data() + size_t(k) * width, width, height, size_t(o->stride), progress, context, &stop,
          0,     0};
      Velmora_VIB_Workers_Band(height, n, k, &jobs[k].firstRow, &jobs[k].endRow);
    }
    Velmora_VIB_Workers_Run(ColumnCountWorker, jobs, sizeof(ColumnCountJob), n);
    if (stop.load() || Velmora_VIB_ReportProgress(progress, context, c + 1, 5)) return;
    for (int32_t x = 0; x < width; ++x) {
      int64_t worse = 0;
      for (int32_t k = 0; k < n; ++k) worse += counts[size_t(k) * width + x];
      replace[size_t(c) * width + x] = worse > int64_t(height) - worse;
    }
  }
  for (int32_t c = 0; c < planes; ++c) {
    const uint8_t* flags = replace.data() + size_t(c) * width;
    if (std::find(flags, flags + width, uint8_t(1)) == flags + width) continue;
    Sample* plane = op[c];
    const size_t stride = size_t(o->stride);
    // A row's medians read that row alone.
    Velmora_VIB_Workers_ForBands(height, [&](int32_t first, int32_t end) {
      std::vector<Sample> buffer(size_t(2) * size_t(width) + 4);
      Sample* padded = buffer.data();
      Sample* medians = padded + width + 4;
      for (int32_t y = first; y < end; ++y) {
        Sample* row = plane + size_t(y) * stride;
        Pad(row, width, padded);
        PaddedMedians(padded, width, medians);
        for (int32_t x = 0; x < width; ++x)
          if (flags[x]) row[x] = medians[x];
      }
    });
  }
}

namespace {

struct RowCountJob {
  const Sample* w;
  const Sample* o;
  int64_t* worse;  // one per row
  int32_t width, height;
  size_t wStride, oStride;
  Velmora_VIB_ProgressFn progress;
  void* context;
  std::atomic<bool>* stop;
  int32_t firstRow, endRow;
};

void RowCountWorker(void* record) {
  const RowCountJob& j = *static_cast<const RowCountJob*>(record);
  for (int32_t y = j.firstRow; y < j.endRow; ++y) {
    const Sample* wr[5];
    const Sample* orow[5];
    for (int32_t k = 0; k < 5; ++k) {
      const int32_t r = ClampRow(y + k - 2, j.height);
      wr[k] = j.w + size_t(r) * j.wStride;
      orow[k] = j.o + size_t(r) * j.oStride;
    }
    j.worse[y] = CountWorseInRow(wr, orow, j.width);
    if (Velmora_VIB_ReportProgress(j.progress, j.context, y, j.height)) {
      j.stop->store(true, std::memory_order_relaxed);
      return;
    }
  }
}

// Replaces the flagged rows of one plane by their column medians over the
// rows as they were. Each worker reads the rows next to its band from copies
// taken before any worker writes, and keeps its own rows as they were until
// the rows below no longer need them.
struct RowReplaceJob {
  Sample* plane;
  const uint8_t* flags;
  const Sample* edges;  // rows first - 2, first - 1, end, end + 1 (clamped) as they were
  int32_t width, height;
  size_t stride;
  int32_t firstRow, endRow;
};

void RowReplaceWorker(void* record) {
  const RowReplaceJob& j = *static_cast<const RowReplaceJob*>(record);
  const int32_t width = j.width, first = j.firstRow, end = j.endRow;
  std::vector<Sample> buffer(size_t(3) * size_t(width));
  Sample* spare[3] = {buffer.data(), buffer.data() + width, buffer.data() + 2 * size_t(width)};
  const Sample* above[2] = {nullptr, nullptr};  // rows y - 1 and y - 2 of the band as they were
  for (int32_t y = first; y < end; ++y) {
    if (j.flags[y]) {
      const Sample* rows[5];
      for (int32_t k = 0; k < 5; ++k) {
        const int32_t r = ClampRow(y + k - 2, j.height);
        if (r < first) rows[k] = j.edges + size_t(r == first - 1 ? 1 : 0) * width;
        else if (r >= end) rows[k] = j.edges + size_t(r == end ? 2 : 3) * width;
        else if (r >= y) rows[k] = j.plane + size_t(r) * j.stride;
        else rows[k] = above[y - 1 - r];
      }
      Sample* kept = spare[0];
      for (Sample* s : spare)
        if (s != above[0] && s != above[1]) kept = s;
      Sample* row = j.plane + size_t(y) * j.stride;
      ColumnMedians(rows, width, kept);
      std::swap_ranges(row, row + width, kept);
      above[1] = above[0];
      above[0] = kept;
    } else {
      above[1] = above[0];
      above[0] = j.plane + size_t(y) * j.stride;
    }
  }
}

}  // namespace

void Application_OrbWipe_Banding_BiasCorrect_HorizontalLimitContrast(Velmora_VIB* o, const Velmora_VIB* w,
                                                                     Velmora_VIB_ProgressFn progress, void* context) {
  if (o->width != w->width || o->height != w->height) return;
  const int32_t width = o->width, height = o->height;
  if (width <= 0 || height <= 0) return;
  Sample* op[5];
  Sample* wp[5];
  const int32_t planes = PlanePairs(o, w, op, wp);
  const int32_t n = std::max(1, Velmora_VIB_Workers_Count());
  std::vector<int64_t> worse(static_cast<size_t>(height));
  std::vector<uint8_t> replace(size_t(planes) * size_t(height), 0);
  std::atomic<bool> stop(false);
  for (int32_t c = 0; c < planes; ++c) {
    RowCountJob* jobs = Velmora_VIB_Workers_NewRecords<RowCountJob>(n);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    jobs[0] = RowCountJob{wp[c],    op[c],   worse.data(), width, height, size_t(w->stride), size_t(o->stride),
                          progress, context, &stop,        0,     0};
    Velmora_VIB_Workers_RunBands(RowCountWorker, jobs, n, height, &RowCountJob::firstRow, &RowCountJob::endRow);
    if (stop.load() || Velmora_VIB_ReportProgress(progress, context, c + 1, 5)) return;
    for (int32_t y = 0; y < height; ++y) replace[size_t(c) * height + y] = worse[y] > int64_t(width) - worse[y];
  }
  std::vector<Sample> edges(size_t(4) * size_t(n) * size_t(width));
  for (int32_t c = 0; c < planes; ++c) {
    const uint8_t* flags = replace.data() + size_t(c) * height;
    if (std::find(flags, flags + height, uint8_t(1)) == flags + height) continue;
    RowReplaceJob* jobs = Velmora_VIB_Workers_NewRecords<RowReplaceJob>(n);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    for (int32_t k = 0; k < n; ++k) {
      RowReplaceJob& j = jobs[k];
      j = RowReplaceJob{op[c], flags, edges.data() + size_t(4) * k * width, width, height, size_t(o->stride), 0, 0};
      Velmora_VIB_Workers_Band(height, n, k, &j.firstRow, &j.endRow);
      if (j.firstRow >= j.endRow) continue;
      const int32_t rows[4] = {j.firstRow - 2, j.firstRow - 1, j.endRow, j.endRow + 1};
      for (int32_t e = 0; e < 4; ++e)
        std::copy_n(op[c] + size_t(ClampRow(rows[e], height)) * j.stride, width,
                    edges.data() + (size_t(4) * k + e) * width);
    }
    Velmora_VIB_Workers_Run(RowReplaceWorker, jobs, sizeof(RowReplaceJob), n);
  }
}
