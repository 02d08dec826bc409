// Star shrink's erosion: the iterations of one pass on the band workers, and
// the one-pixel growth of the mask between passes (also on the workers).
//
// Only pixels that are eroded, or read by an eroded neighbour, need the state
// of every iteration. Every other pixel only follows its own re-lighting and
// blending, from the unprocessed image, whatever its neighbours do: the
// iterations sweep the spans of "busy" pixels (the mask grown by the cross),
// and the quiet pixels run all their iterations at once in registers, with
// the same arithmetic and so the same result.
//
// Across the passes of one run the quiet pixels repeat themselves: a quiet
// pixel's state depends on its own unprocessed value alone, and the busy
// pixels of a pass stay busy in the later passes (the mask only grows). So
// the first pass computes the quiet pixels once, the later passes sweep the
// busy spans only, and the sum of the passes takes the quiet state once per
// quiet pass by a product when a pixel first turns busy.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/core/workers.h"
#include "tools/shrink/shrink.h"

typedef Velmora_VIB_Sample Sample;

namespace {

// (max + min) / 2 of a pixel's red, green and blue.
inline Sample MidRange(Sample r, Sample g, Sample b) {
  return (std::max(std::max(r, g), b) + std::min(std::min(r, g), b)) / 2;
}

struct Rule {
  Sample v;          // the maximum
  double dv;         // the maximum as a double
  double nearWhite;  // 0.95 of the maximum
  double keep, drop;
  int32_t mode;
  Rule(const Velmora_VIB* image, int32_t m, double k)
      : v(image->maxValue),
        dv(double(image->maxValue)),
        nearWhite(0.95 * double(image->maxValue)),
        keep(k),
        drop(1.0 - k),
        mode(m) {}
  bool Erodes() const { return mode == 0 || mode == 1; }
  bool Spared(const Sample orig[3]) const {
    return mode == 1 && !(double(orig[0]) <= nearWhite && double(orig[1]) <= nearWhite && double(orig[2]) <= nearWhite);
  }
  // What the re-lighting takes from the unprocessed pixel alone (the same
  // for every iteration): its mid-range and the share of it that returns.
  struct Light {
    Sample a;
    double share, rest;
  };
  Light LightOf(const Sample orig[3]) const {
    const Sample a = MidRange(orig[0], orig[1], orig[2]);
    const double share = (double(a) / dv) * (double(a) / dv);
    return Light{a, share, 1.0 - share};
  }
  // One iteration of one pixel: `snap` its state before, `low` the cross
  // minima (read only when eroding), `orig` the unprocessed pixel and
  // `light` its LightOf.
  void Step(const Sample orig[3], const Light& light, const Sample snap[3], const Sample* low, bool erode,
            Sample out[3]) const {
    Sample c[3];
    for (int k = 0; k < 3; ++k) {
      Sample value = snap[k];
      if (erode) value = mode == 0 ? Velmora_VIB_Trunc(double(low[k]) * drop + double(snap[k]) * keep) : low[k];
      c[k] = value < 0 ? 0 : value > v - 1 ? v - 1 : value;
    }
    // Re-light: the darker the unprocessed pixel, the more of the eroded
    // value stays, scaled back to the unprocessed brightness.
    const Sample a = light.a;
    const Sample d = std::max(a, MidRange(c[0], c[1], c[2]));
    if (d > 0) {
      const double ratio = d == a ? 1.0 : double(a) / double(d);  // a / a is exactly 1
      for (int k = 0; k < 3; ++k)
        c[k] = Velmora_VIB_Trunc(double(orig[k]) * light.share + double(c[k]) * ratio * light.rest);
    } else {
      for (int k = 0; k < 3; ++k) c[k] = orig[k];
    }
    for (int k = 0; k < 3; ++k) out[k] = Velmora_VIB_Trunc(double(c[k]) * drop + double(snap[k]) * keep);
  }
};

// Whether the pixel (col, y) with the unprocessed samples `orig` is eroded:
// inside the border, selected by the mask and not spared.
inline bool Eroded(const Velmora_VIB* image, const Sample* maskRow, const Rule& rule, int32_t y, int32_t col,
                   const Sample orig[3]) {
  return rule.Erodes() && y >= 1 && y <= image->height - 2 && col >= 1 && col <= image->width - 2 &&
         maskRow[col] != 0 && !rule.Spared(orig);
}

// What a sweep of the busy pixels takes from the unprocessed image and the
// mask alone, one entry per busy pixel in span order (null: worked out anew).
struct BusyPixels {
  const double* share;   // Rule::Light::share
  const uint8_t* erode;  // 1 where the pixel is eroded
};

// One iteration over the columns [first, end) of row y; `busy` (may hold
// nulls) points at the entries of column `first`.
void IterateSpan(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_VIB* s, Velmora_VIB* x,
                 const Rule& rule, int32_t y, int32_t first, int32_t end, BusyPixels busy = {nullptr, nullptr}) {
  const size_t stride = size_t(uint32_t(s->stride));
  const size_t row = size_t(y) * stride;
  const size_t imageRow = size_t(y) * size_t(uint32_t(image->stride));
  const Sample* in[3] = {image->red + imageRow, image->green + imageRow, image->blue + imageRow};
  const Sample* snap[3] = {s->red + row, s->green + row, s->blue + row};
  Sample* out[3] = {x->red + row, x->green + row, x->blue + row};
  const Sample* selected = mask->red + size_t(y) * size_t(uint32_t(mask->stride));
  for (int32_t col = first; col < end; ++col) {
    const Sample orig[3] = {in[0][col], in[1][col], in[2][col]};
    const Sample before[3] = {snap[0][col], snap[1][col], snap[2][col]};
    bool erode;
    Rule::Light light;
    if (busy.share) {
      const size_t e = size_t(col - first);
      erode = busy.erode[e] != 0;
      light = Rule::Light{MidRange(orig[0], orig[1], orig[2]), busy.share[e], 1.0 - busy.share[e]};
    } else {
      erode = Eroded(image, selected, rule, y, col, orig);
      light = rule.LightOf(orig);
    }
    Sample low[3], result[3];
    if (erode)
      for (int k = 0; k < 3; ++k) {
        const Sample* p = snap[k] + col;
        low[k] = std::min(std::min(std::min(p[-1], p[1]), std::min(*(p - stride), *(p + stride))), *p);
      }
    rule.Step(orig, light, before, low, erode, result);
    for (int k = 0; k < 3; ++k) out[k][col] = result[k];
  }
}

// Per row, the spans [start, end) of busy columns, in order.
struct Spans {
  std::vector<int32_t> bounds;  // start, end, start, end, ...
  std::vector<size_t> first;    // row y's spans are bounds[first[y] .. first[y + 1])
  std::vector<size_t> at;       // span k's first pixel: entry at[k / 2] of the busy pixels
  size_t pixels = 0;            // busy pixels in all
};

// Row y's busy spans appended to `bounds`.
void RowSpans(const Velmora_VIB* mask, int32_t y, std::vector<int32_t>& bounds) {
  const int32_t w = mask->width, h = mask->height;
  const Sample* row = mask->red + size_t(y) * size_t(uint32_t(mask->stride));
  const Sample* up = y > 0 ? row - size_t(uint32_t(mask->stride)) : nullptr;
  const Sample* down = y + 1 < h ? row + size_t(uint32_t(mask->stride)) : nullptr;
  auto busy = [&](int32_t x) {
    return row[x] != 0 || (x > 0 && row[x - 1] != 0) || (x + 1 < w && row[x + 1] != 0) || (up && up[x] != 0) ||
           (down && down[x] != 0);
  };
  int32_t start = -1;
  for (int32_t x = 0; x <= w; ++x) {
    const bool on = x < w && busy(x);
    if (on && start < 0) start = x;
    if (!on && start >= 0) {
      bounds.push_back(start);
      bounds.push_back(x);
      start = -1;
    }
  }
}

Spans BusySpans(const Velmora_VIB* mask, const Rule& rule) {
  const int32_t h = mask->height;
  Spans spans;
  spans.first.assign(size_t(h) + 1, 0);
  if (rule.Erodes()) {
    // The rows on the band workers, joined in row order; first[y] holds row
    // y's count of bounds until the counts are summed.
    spans.bounds =
        Velmora_VIB_Workers_ListBands<int32_t>(h, [&](int32_t firstRow, int32_t endRow, std::vector<int32_t>& part) {
          for (int32_t y = firstRow; y < endRow; ++y) {
            const size_t before = part.size();
            RowSpans(mask, y, part);
            spans.first[size_t(y)] = part.size() - before;
          }
        });
    size_t at = 0;
    for (int32_t y = 0; y <= h; ++y) {
      const size_t count = spans.first[size_t(y)];
      spans.first[size_t(y)] = at;
      at += count;
    }
  }
  spans.at.resize(spans.bounds.size() / 2);
  for (size_t k = 0; k < spans.bounds.size(); k += 2) {
    spans.at[k / 2] = spans.pixels;
    spans.pixels += size_t(spans.bounds[k + 1] - spans.bounds[k]);
  }
  return spans;
}

struct ErodeJob {
  const Velmora_VIB* image;
  const Velmora_VIB* mask;
  const Velmora_VIB* s;
  Velmora_VIB* x;
  const Rule* rule;
  const Spans* spans;
  int32_t iterations;  // the quiet run: how many iterations; 0 for a sweep of the busy spans
  int32_t firstRow;
  int32_t endRow;
  BusyPixels busy;  // the sweep's table of the busy pixels (may hold nulls)
};

// The table of the busy pixels of a pass, made on the band workers; empty
// (null pointers) when there is no memory for it.
struct BusyTable {
  std::unique_ptr<double[]> share;
  std::unique_ptr<uint8_t[]> erode;
  BusyPixels View() const { return BusyPixels{share.get(), erode.get()}; }
};

BusyTable MakeBusyTable(const Velmora_VIB* image, const Velmora_VIB* mask, const Rule& rule, const Spans& spans) {
  BusyTable t;
  if (spans.pixels == 0) return t;
  t.share.reset(new (std::nothrow) double[spans.pixels]);
  t.erode.reset(new (std::nothrow) uint8_t[spans.pixels]);
  if (!t.share || !t.erode) return BusyTable{};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const size_t row = size_t(y) * size_t(uint32_t(image->stride));
      const Sample* maskRow = mask->red + size_t(y) * size_t(uint32_t(mask->stride));
      for (size_t k = spans.first[size_t(y)]; k < spans.first[size_t(y) + 1]; k += 2)
        for (int32_t col = spans.bounds[k]; col < spans.bounds[k + 1]; ++col) {
          const size_t i = row + size_t(col);
          const Sample orig[3] = {image->red[i], image->green[i], image->blue[i]};
          const size_t e = spans.at[k / 2] + size_t(col - spans.bounds[k]);
          t.share[e] = rule.LightOf(orig).share;
          t.erode[e] = Eroded(image, maskRow, rule, y, col, orig) ? 1 : 0;
        }
    }
  });
  return t;
}

void BusyWorker(void* record) {
  const ErodeJob& job = *static_cast<const ErodeJob*>(record);
  for (int32_t y = job.firstRow; y < job.endRow; ++y)
    for (size_t k = job.spans->first[size_t(y)]; k < job.spans->first[size_t(y) + 1]; k += 2) {
      const size_t at = job.spans->at[k / 2];
      const BusyPixels busy = job.busy.share ? BusyPixels{job.busy.share + at, job.busy.erode + at} : job.busy;
      IterateSpan(job.image, job.mask, job.s, job.x, *job.rule, y, job.spans->bounds[k], job.spans->bounds[k + 1],
                  busy);
    }
}

// Every quiet pixel of the band: all iterations from the unprocessed pixel.
void QuietWorker(void* record) {
  const ErodeJob& job = *static_cast<const ErodeJob*>(record);
  const Velmora_VIB* image = job.image;
  Velmora_VIB* x = job.x;
  for (int32_t y = job.firstRow; y < job.endRow; ++y) {
    const size_t* first = &job.spans->first[size_t(y)];
    size_t next = first[0];
    for (int32_t col = 0; col < image->width; ++col) {
      if (next < first[1] && col == job.spans->bounds[next]) {
        col = job.spans->bounds[next + 1] - 1;  // skip the busy span
        next += 2;
        continue;
      }
      const uint32_t ii = Velmora_VIB_Index(image, col, y);
      const Sample orig[3] = {image->red[ii], image->green[ii], image->blue[ii]};
      Sample state[3] = {orig[0], orig[1], orig[2]};
      const Rule::Light light = job.rule->LightOf(orig);
      for (int32_t it = 0; it < job.iterations; ++it) {
        const Sample before[3] = {state[0], state[1], state[2]};
        job.rule->Step(orig, light, before, nullptr, false, state);
        // A state that a step leaves as it was stays so for every later step.
        if (state[0] == before[0] && state[1] == before[1] && state[2] == before[2]) break;
      }
      const uint32_t xi = Velmora_VIB_Index(x, col, y);
      x->red[xi] = state[0];
      x->green[xi] = state[1];
      x->blue[xi] = state[2];
    }
  }
}

}  // namespace

void Velmora_Shrink_IterateRows(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_VIB* s, Velmora_VIB* x,
                                int32_t mode, double keep, int32_t firstRow, int32_t endRow) {
  const Rule rule(image, mode, keep);
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, image->height); ++y)
    IterateSpan(image, mask, s, x, rule, y, 0, image->width);
}

namespace {

// The busy spans swept `iterations` times from x (its busy pixels hold the
// unprocessed image); s is the second buffer. On return x holds the state of
// the busy pixels; false when the callback asked to stop.
bool SweepBusy(const Velmora_VIB* image, const Velmora_VIB* mask, const Rule& rule, const Spans& spans,
               int32_t iterations, Velmora_VIB** x, Velmora_VIB** s, ErodeJob* jobs, int32_t n,
               Velmora_VIB_ProgressFn progress, void* context) {
  const BusyTable table = iterations > 1 ? MakeBusyTable(image, mask, rule, spans) : BusyTable{};
  for (int32_t it = 0; it < iterations; ++it) {
    if (Velmora_VIB_ReportProgress(progress, context, it, iterations)) return false;
    // The state so far becomes the snapshot; the other buffer takes the new state.
    std::swap(*s, *x);
    jobs[0] = ErodeJob{image, mask, *s, *x, &rule, &spans, 0, 0, 0, table.View()};
    Velmora_VIB_Workers_RunBands(BusyWorker, jobs, n, image->height, &ErodeJob::firstRow, &ErodeJob::endRow);
  }
  return true;
}

// Calls f(first, end) for the runs of row y's columns [first, end) that lie
// inside the spans `now` but outside the spans `before` (both sorted).
template <typename F>
void ForNewColumns(const Spans& now, const Spans& before, int32_t y, F f) {
  size_t b = before.first[size_t(y)];
  const size_t bEnd = before.first[size_t(y) + 1];
  for (size_t k = now.first[size_t(y)]; k < now.first[size_t(y) + 1]; k += 2) {
    int32_t col = now.bounds[k];
    const int32_t end = now.bounds[k + 1];
    while (col < end) {
      while (b < bEnd && before.bounds[b + 1] <= col) b += 2;
      const int32_t nextOld = b < bEnd ? before.bounds[b] : end;
      if (col < nextOld) {
        const int32_t stop = std::min(nextOld, end);
        f(col, stop);
        col = stop;
      } else {
        col = std::min(before.bounds[b + 1], end);  // inside an old span
      }
    }
  }
}

}  // namespace

Velmora_VIB* Velmora_Shrink_Erode(const Velmora_VIB* image, const Velmora_VIB* mask, int32_t iterations, int32_t mode,
                                  double keep, Velmora_VIB_ProgressFn progress, void* context) {
  // Both buffers are held, so that a stop or a give-up frees them.
  Velmora_VIB_Held heldX(Velmora_VIB_Clone(image));
  if (iterations <= 0) return heldX.Take();
  Velmora_VIB_Held heldS(Velmora_VIB_Clone(image));
  Velmora_VIB*& x = heldX.ref();
  Velmora_VIB*& s = heldS.ref();
  const Rule rule(image, mode, keep);
  const Spans spans = BusySpans(mask, rule);
  const int32_t n = Velmora_VIB_Workers_Count();
  ErodeJob* jobs = Velmora_VIB_Workers_NewRecords<ErodeJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  if (!SweepBusy(image, mask, rule, spans, iterations, &x, &s, jobs, n, progress, context)) return nullptr;
  jobs[0] = ErodeJob{image, mask, s, x, &rule, &spans, iterations, 0, 0, BusyPixels{nullptr, nullptr}};
  Velmora_VIB_Workers_RunBands(QuietWorker, jobs, n, image->height, &ErodeJob::firstRow, &ErodeJob::endRow);
  return heldX.Take();
}

Velmora_VIB* Velmora_Shrink_ErodePasses(const Velmora_VIB* image, Velmora_VIB* mask, int32_t passes, int32_t iterations,
                                        int32_t mode, double keep, Velmora_VIB_ProgressFn progress, void* context) {
  passes = std::max(passes, 1);
  // What the passes make is held, so that a stop or a give-up frees it.
  Velmora_VIB_Held heldSum(Velmora_VIB_Clone(image));
  Velmora_VIB*& sum = heldSum.ref();
  if (iterations <= 0) {
    // Every pass is the image: so is their mean.
    for (int32_t j = 0; j < passes; ++j) Velmora_Shrink_GrowMask(mask);
    return heldSum.Take();
  }
  const Rule rule(image, mode, keep);
  const int32_t n = Velmora_VIB_Workers_Count();
  ErodeJob* jobs = Velmora_VIB_Workers_NewRecords<ErodeJob>(n);
  const Velmora_VIB_HeldBlock heldJobs(jobs);
  Velmora_VIB_Held heldS(Velmora_VIB_Clone(image));
  Velmora_VIB*& s = heldS.ref();
  Velmora_VIB_Held heldX;
  Velmora_VIB*& x = heldX.ref();
  // The first pass in full, in the sum's own buffer: its quiet pixels hold
  // the state of every quiet pixel of every pass.
  Spans before = BusySpans(mask, rule);
  if (!SweepBusy(image, mask, rule, before, iterations, &sum, &s, jobs, n, progress, context)) return nullptr;
  jobs[0] = ErodeJob{image, mask, s, sum, &rule, &before, iterations, 0, 0, BusyPixels{nullptr, nullptr}};
  Velmora_VIB_Workers_RunBands(QuietWorker, jobs, n, image->height, &ErodeJob::firstRow, &ErodeJob::endRow);
  Velmora_Shrink_GrowMask(mask);
  if (passes > 1) x = Velmora_VIB_Clone(image);
  const size_t stride = size_t(uint32_t(image->stride));
  for (int32_t j = 1; j < passes; ++j) {
    const Spans now = BusySpans(mask, rule);
    // The busy pixels start from the unprocessed image.
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y)
        for (size_t k = now.first[size_t(y)]; k < now.first[size_t(y) + 1]; k += 2)
          for (int c = 0; c < 3; ++c) {
            const Sample* from = (c == 0 ? image->red : c == 1 ? image->green : image->blue) + size_t(y) * stride;
            Sample* to = (c == 0 ? x->red : c == 1 ? x->green : x->blue) + size_t(y) * stride;
            std::copy(from + now.bounds[k], from + now.bounds[k + 1], to + now.bounds[k]);
          }
    });
    if (!SweepBusy(image, mask, rule, now, iterations, &x, &s, jobs, n, progress, context)) return nullptr;
    // A pixel quiet so far holds its quiet state once: j times it, for the
    // passes 0 .. j-1, before the busy state of this pass is added.
    const Velmora_VIB* add = x;
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      Sample* to[3] = {sum->red, sum->green, sum->blue};
      const Sample* from[3] = {add->red, add->green, add->blue};
      for (int32_t y = first; y < end; ++y) {
        const size_t row = size_t(y) * stride;
        ForNewColumns(now, before, y, [&](int32_t a, int32_t b) {
          for (int c = 0; c < 3; ++c)
            for (int32_t col = a; col < b; ++col) to[c][row + size_t(col)] *= j;
        });
        for (size_t k = now.first[size_t(y)]; k < now.first[size_t(y) + 1]; k += 2)
          for (int c = 0; c < 3; ++c)
            for (int32_t col = now.bounds[k]; col < now.bounds[k + 1]; ++col)
              to[c][row + size_t(col)] += from[c][row + size_t(col)];
      }
    });
    Velmora_Shrink_GrowMask(mask);
    before = now;
  }
  // The mean: the pixels quiet in every pass hold their one state already.
  if (passes > 1)
    Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
      Sample* to[3] = {sum->red, sum->green, sum->blue};
      for (int32_t y = first; y < end; ++y)
        for (size_t k = before.first[size_t(y)]; k < before.first[size_t(y) + 1]; k += 2)
          for (int c = 0; c < 3; ++c)
            for (int32_t col = before.bounds[k]; col < before.bounds[k + 1]; ++col)
              to[c][size_t(y) * stride + size_t(col)] /= passes;
    });
  return heldSum.Take();
}

void Velmora_Shrink_GrowMask(Velmora_VIB* mask) {
  const int32_t w = mask->width, h = mask->height;
  if (w < 3 || h < 3) return;
  Sample* red = mask->red;
  const size_t stride = size_t(uint32_t(mask->stride)), width = size_t(w);
  // Rows 1 .. h - 2 in runs on the workers, each run's rows rewritten in
  // order. A row is tested against the rows as they were: its own row and
  // the one above from copies taken before they were rewritten, the one below
  // as it still is, except at a run's ends, where the neighbouring run's row
  // comes from a copy made before any run starts.
  const int32_t rows = std::max<int32_t>(16, int32_t((int64_t(1) << 18) / w));
  const int32_t runs = (h - 2 + rows - 1) / rows;
  auto firstOf = [rows](int32_t run) { return 1 + run * rows; };
  auto endOf = [rows, h](int32_t run) { return std::min(h - 1, 1 + (run + 1) * rows); };
  // Run k's first row at 2k, its last at 2k + 1.
  std::vector<Sample> ends(size_t(runs) * 2 * width);
  auto end = [&](int32_t run, int last) { return ends.data() + (size_t(run) * 2 + size_t(last)) * width; };
  Velmora_VIB_Workers_ForItems(runs, [&](int32_t, int32_t run) {
    std::copy_n(red + size_t(firstOf(run)) * stride, width, end(run, 0));
    std::copy_n(red + size_t(endOf(run) - 1) * stride, width, end(run, 1));
    return true;
  });
  const Sample on = mask->maxValue;
  Velmora_VIB_Workers_ForItems(runs, [&](int32_t, int32_t run) {
    const int32_t first = firstOf(run), last = endOf(run) - 1;
    std::vector<Sample> above(width), own(width);
    std::copy_n(run == 0 ? red : end(run - 1, 1), width, above.data());
    for (int32_t y = first; y <= last; ++y) {
      Sample* row = red + size_t(y) * stride;
      std::copy_n(row, width, own.data());
      const Sample* below = y < last || y + 1 == h - 1 ? row + stride : end(run + 1, 0);
      for (size_t x = 1; x + 1 < width; ++x)
        if (own[x - 1] || own[x + 1] || above[x] || below[x]) row[x] = on;
      std::swap(above, own);
    }
    return true;
  });
}
