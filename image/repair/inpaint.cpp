// Inpainting of data gaps. Only gap pixels carry accumulators; the passes
// visit only the rows and columns that still hold gaps, and the acceptance
// sweeps only the gaps, in row-major order.
#include "image/repair/inpaint.h"

#include <cmath>
#include <vector>

#include "image/compose/paste.h"
#include "image/filters/blur.h"

namespace {

typedef Velmora_VIB_Sample Sample;

struct Gaps {
  const Velmora_VIB* image;
  Velmora_VIB* work;
  uint8_t* map;
  int32_t w, h;
  size_t stride;
  int bits;
  std::vector<int32_t> slot;    // per pixel: its gap slot, or -1 (gap on entry: slot >= 0)
  std::vector<size_t> pixel;    // per slot: map index
  std::vector<Sample> acc;      // per slot: R, G, B
  std::vector<uint32_t> count;  // per slot: contributions
  std::vector<int32_t> open;    // slots still gaps, row-major
  std::vector<int32_t> rowGaps, colGaps;
  Sample* planes[3];

  size_t At(size_t m) const { return (m / size_t(w)) * stride + m % size_t(w); }

  void Contribute(size_t gap, size_t source) {
    const int32_t s = slot[gap];
    const size_t i = At(source);
    Sample* a = &acc[size_t(s) * 3];
    for (int c = 0; c < 3; ++c) {
      const Sample v = planes[c][i];
      a[c] = count[size_t(s)] == 0 ? v : Sample(Velmora_VIB_Mul(v, a[c]) >> bits);
    }
    ++count[size_t(s)];
  }

  // One line (a row or a column): n pixels, map index of pixel t = first + t * step.
  // Returns true when some run is not yet covered from both sides.
  bool Line(size_t first, size_t step, int32_t n) {
    bool incomplete = false;
    auto known = [&](int32_t t) { return map[first + size_t(t) * step] != 0; };
    int32_t t = 0;
    while (t < n) {
      if (known(t)) {
        ++t;
        continue;
      }
      const int32_t x0 = t;
      while (t < n && !known(t)) ++t;
      const int32_t x1 = t - 1, len = x1 - x0 + 1;
      int32_t m = 0;
      while (m < 3 && m < len && x0 - 1 - m >= 0 && known(x0 - 1 - m)) ++m;
      for (int32_t d = 0; d < m; ++d) Contribute(first + size_t(x0 + d) * step, first + size_t(x0 - 1 - d) * step);
      int32_t m2 = 0;
      while (m2 < 3 && m2 < len && x1 + 1 + m2 < n && known(x1 + 1 + m2)) ++m2;
      for (int32_t d = 0; d < m2; ++d) Contribute(first + size_t(x1 - d) * step, first + size_t(x1 + 1 + d) * step);
      if (m < len || m2 < len) incomplete = true;
    }
    return incomplete;
  }

  bool Accepts(size_t m) const {
    const int32_t x = int32_t(m % size_t(w)), y = int32_t(m / size_t(w));
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return true;
    int known = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && map[size_t(y + dy) * size_t(w) + size_t(x + dx)] != 0) ++known;
    return known > 3;
  }
};

}  // namespace

Velmora_VIB* Velmora_VIB_HealInpainting(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                        uint8_t* map) {
  // What it makes is held, so that a give-up frees it.
  Velmora_VIB_Held held(Velmora_VIB_Clone(image));
  Velmora_VIB* work = held.get();
  const int32_t w = image->width, h = image->height;
  if (w <= 0 || h <= 0) return held.Take();
  Gaps g{image, work, map, w,  h,  size_t(uint32_t(image->stride)),     image->bitsPerChannel, {}, {},
         {},    {},   {},  {}, {}, {work->red, work->green, work->blue}};
  const size_t pixels = size_t(w) * size_t(h);
  g.slot.assign(pixels, -1);
  g.rowGaps.assign(size_t(h), 0);
  g.colGaps.assign(size_t(w), 0);
  for (size_t m = 0; m < pixels; ++m)
    if (map[m] == 0) {
      g.slot[m] = int32_t(g.pixel.size());
      g.open.push_back(int32_t(g.pixel.size()));
      g.pixel.push_back(m);
      ++g.rowGaps[m / size_t(w)];
      ++g.colGaps[m % size_t(w)];
    }
  const int32_t total = int32_t(g.pixel.size());
  if (total == 0) return held.Take();
  g.acc.assign(size_t(total) * 3, 0);
  g.count.assign(size_t(total), 0);

  const double top = double(image->maxValue), inverse = 1.0 / top;
  int32_t done = 0;
  bool cancelled = false;
  for (;;) {
    bool incomplete = false;
    for (int32_t y = 0; y < h && !cancelled; ++y) {
      if (Velmora_VIB_ReportProgress(progress, context, done, total)) cancelled = true;
      else if (g.rowGaps[size_t(y)] > 0 && g.Line(size_t(y) * size_t(w), 1, w)) incomplete = true;
    }
    for (int32_t x = 0; x < w && !cancelled; ++x) {
      if (Velmora_VIB_ReportProgress(progress, context, done, total)) cancelled = true;
      else if (g.colGaps[size_t(x)] > 0 && g.Line(size_t(x), size_t(w), h)) incomplete = true;
    }
    if (cancelled) break;
    // Geometric means of what each gap received; they count as one contribution.
    for (int32_t s : g.open) {
      uint32_t& n = g.count[size_t(s)];
      if (n == 0) continue;
      for (int c = 0; c < 3; ++c) {
        Sample& a = g.acc[size_t(s) * 3 + size_t(c)];
        a = Velmora_VIB_Trunc(std::pow(double(a) * inverse, 1.0 / double(n)) * top);
      }
      n = 1;
    }
    // Acceptance sweeps over the gaps open at the sweep's start.
    int32_t acceptedInCycle = 0;
    for (;;) {
      int32_t accepted = 0;
      for (int32_t& s : g.open) {
        if (g.count[size_t(s)] == 0) continue;
        const size_t m = g.pixel[size_t(s)];
        if (!g.Accepts(m)) continue;
        const size_t i = g.At(m);
        for (int c = 0; c < 3; ++c) g.planes[c][i] = g.acc[size_t(s) * 3 + size_t(c)];
        map[m] = 255;
        --g.rowGaps[m / size_t(w)];
        --g.colGaps[m % size_t(w)];
        s = -1 - s;  // accepted in this sweep: dropped below
        ++accepted;
        ++done;
      }
      if (accepted == 0) break;
      size_t keep = 0;
      for (int32_t s : g.open)
        if (s >= 0) g.open[keep++] = s;
      g.open.resize(keep);
      acceptedInCycle += accepted;
    }
    if (!incomplete || acceptedInCycle == 0) break;
  }

  // Detail: the gaps' high-pass band limited to half the image's own spread.
  if (cancelled) Velmora_VIB_Paste(work, image, 0, 0);
  // The input's high-pass band (in place of its blur), and the working
  // image's low-pass band; the working high-pass band is needed at the gaps only.
  const Velmora_VIB_Held heldHighIn(Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 0.75));
  const Velmora_VIB_Held heldLowW(Velmora_VIB_FractionalGaussianBlur(work, nullptr, nullptr, 0.75));
  Velmora_VIB* highIn = heldHighIn.get();
  const Velmora_VIB* lowW = heldLowW.get();
  const Sample* in[3] = {image->red, image->green, image->blue};
  Sample* hin[3] = {highIn->red, highIn->green, highIn->blue};
  const Sample* low[3] = {lowW->red, lowW->green, lowW->blue};
  const int64_t area = int64_t(w) * int64_t(h);
  const int bits = g.bits;
  auto to12 = [bits](Sample v) {
    return bits >= 12 ? int64_t(v) >> (bits - 12) : int64_t(v) * (int64_t(1) << (12 - bits));
  };
  for (int c = 0; c < 3; ++c) {
    int64_t sum = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = size_t(y) * g.stride + size_t(x);
        hin[c][i] = Velmora_VIB_Sub2(in[c][i], hin[c][i]);
        sum += to12(hin[c][i]);
      }
    const int64_t mean = sum / area;
    int64_t squares = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int64_t d = mean - to12(hin[c][size_t(y) * g.stride + size_t(x)]);
        squares += d * d;
      }
    const float sigma = std::sqrt(float(squares / area)) * (0.000244140625f * float(image->maxValue));
    const int64_t limit = int64_t(sigma / 2.0f);
    for (size_t s = 0; s < g.pixel.size(); ++s) {
      const size_t i = g.At(g.pixel[s]);
      Sample v = Velmora_VIB_Sub2(g.planes[c][i], low[c][i]);
      if (v > limit) v = Sample(limit);
      if (v < -limit) v = Sample(-limit);
      g.planes[c][i] = Velmora_VIB_Add2(low[c][i], v);
    }
  }
  return held.Take();
}
