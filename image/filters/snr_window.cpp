// The Gaussian-weighted means of the SNR equalisation (see snr_window.h).
#include "image/filters/snr_window.h"

#include "image/core/exp_batch.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VELMORA_SNR_X86 1
#endif

namespace {

typedef Velmora_VIB_Sample Sample;

// Windows up to this radius take their weights from a table by (|dy|, |dx|);
// wider ones compute every tap's weight.
constexpr int32_t kTableRadius = 256;
constexpr size_t kTableSide = size_t(kTableRadius) + 1;

// Pixels summed in lockstep, the widest window they take, and the largest
// sample magnitude they take (the sums then stay below 2^61, so truncating a
// double toward zero is exactly the round trip through a 64-bit integer).
constexpr int32_t kLanes = Velmora_SNR_RowSmoother::kLaneCount;
constexpr int32_t kLaneRadius = 32;
constexpr int64_t kLaneSampleLimit = int64_t(1) << 48;

// The distinct squared distances a^2 + b^2 (0 <= a, b <= kTableRadius), listed
// ring by ring: the window of radius r uses the first upTo[r] of them, and
// slot[a * kTableSide + b] is the entry of (a, b).
struct Distances {
  std::vector<int64_t> d2;
  std::vector<int32_t> a, b;  // one (a, b) of each
  std::vector<int32_t> upTo;
  std::vector<int32_t> slot;
  Distances() : upTo(kTableSide), slot(kTableSide * kTableSide) {
    std::vector<int32_t> seen(size_t(2 * kTableRadius * kTableRadius + 1), -1);
    auto add = [&](int32_t a, int32_t b) {
      const int32_t v = a * a + b * b;
      if (seen[size_t(v)] < 0) {
        seen[size_t(v)] = int32_t(d2.size());
        d2.push_back(v);
        this->a.push_back(a);
        this->b.push_back(b);
      }
      slot[size_t(a) * kTableSide + size_t(b)] = seen[size_t(v)];
    };
    for (int32_t r = 0; r <= kTableRadius; ++r) {
      for (int32_t b = 0; b <= r; ++b) add(r, b);
      for (int32_t a = 0; a < r; ++a) add(a, r);
      upTo[size_t(r)] = int32_t(d2.size());
    }
  }
};

const Distances& TheDistances() {
  static const Distances d;
  return d;
}

// One source row of the lanes: taps dx = -R .. R of lane l read seg[dx + R + l];
// w holds the weights of the row's |dy| by (|dx|, lane). Every tap is
// acc = trunc(v * w + acc), then ws += w, lane by lane.
typedef void (*RowTapsFn)(const double* seg, const double* w, int32_t R, double* acc, double* ws);

void RowTapsPlain(const double* seg, const double* w, int32_t R, double* acc, double* ws) {
  double a[kLanes], s[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    a[l] = acc[l];
    s[l] = ws[l];
  }
  for (int32_t dx = -R; dx <= R; ++dx) {
    const double* wt = w + size_t(dx < 0 ? -dx : dx) * kLanes;
    const double* v = seg + (dx + R);
    for (int l = 0; l < kLanes; ++l) {
      a[l] = std::trunc(v[l] * wt[l] + a[l]);
      s[l] += wt[l];
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    acc[l] = a[l];
    ws[l] = s[l];
  }
}

#ifdef VELMORA_SNR_X86
__attribute__((target("avx"))) void RowTaps256(const double* seg, const double* w, int32_t R, double* acc, double* ws) {
  __m256d a[4], s[4];
  for (int k = 0; k < 4; ++k) {
    a[k] = _mm256_loadu_pd(acc + 4 * k);
    s[k] = _mm256_loadu_pd(ws + 4 * k);
  }
  for (int32_t dx = -R; dx <= R; ++dx) {
    const double* wt = w + size_t(dx < 0 ? -dx : dx) * kLanes;
    const double* v = seg + (dx + R);
    for (int k = 0; k < 4; ++k) {
      const __m256d wk = _mm256_loadu_pd(wt + 4 * k);
      a[k] = _mm256_round_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(v + 4 * k), wk), a[k]),
                             _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
      s[k] = _mm256_add_pd(s[k], wk);
    }
  }
  for (int k = 0; k < 4; ++k) {
    _mm256_storeu_pd(acc + 4 * k, a[k]);
    _mm256_storeu_pd(ws + 4 * k, s[k]);
  }
}

__attribute__((target("avx512f"))) void RowTaps512(const double* seg, const double* w, int32_t R, double* acc,
                                                   double* ws) {
  __m512d a0 = _mm512_loadu_pd(acc), a1 = _mm512_loadu_pd(acc + 8);
  __m512d s0 = _mm512_loadu_pd(ws), s1 = _mm512_loadu_pd(ws + 8);
  for (int32_t dx = -R; dx <= R; ++dx) {
    const double* wt = w + size_t(dx < 0 ? -dx : dx) * kLanes;
    const double* v = seg + (dx + R);
    const __m512d w0 = _mm512_loadu_pd(wt), w1 = _mm512_loadu_pd(wt + 8);
    const __m512d t0 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(v), w0), a0);
    const __m512d t1 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(v + 8), w1), a1);
    a0 = _mm512_mask_roundscale_pd(t0, __mmask8(0xFF), t0, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    a1 = _mm512_mask_roundscale_pd(t1, __mmask8(0xFF), t1, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    s0 = _mm512_add_pd(s0, w0);
    s1 = _mm512_add_pd(s1, w1);
  }
  _mm512_storeu_pd(acc, a0);
  _mm512_storeu_pd(acc + 8, a1);
  _mm512_storeu_pd(ws, s0);
  _mm512_storeu_pd(ws + 8, s1);
}
#endif

// The lanes' weights by (|dy|, |dx|, lane) from the group's by (distance,
// lane): entry (a, b) of lane l is its weight of distance slot[a][b] where
// max(a, b) <= radius[l] (a copied pixel's radius is -1), else 0.
typedef void (*FillLanesFn)(const double* table, const int32_t* slot, const int32_t* radius, int32_t R, double* lw);

void FillLanesPlain(const double* table, const int32_t* slot, const int32_t* radius, int32_t R, double* lw) {
  const size_t side = size_t(R) + 1;
  for (int32_t a = 0; a <= R; ++a)
    for (int32_t b = 0; b <= R; ++b) {
      const int32_t ring = a > b ? a : b;
      const double* t = table + size_t(slot[size_t(a) * kTableSide + size_t(b)]) * kLanes;
      double* o = lw + (size_t(a) * side + size_t(b)) * kLanes;
      for (int l = 0; l < kLanes; ++l) o[l] = radius[l] >= ring ? t[l] : 0.0;
    }
}

#ifdef VELMORA_SNR_X86
__attribute__((target("avx512f"))) void FillLanes512(const double* table, const int32_t* slot, const int32_t* radius,
                                                     int32_t R, double* lw) {
  static_assert(kLanes == 16, "two vectors of eight lanes");
  const __m512i radii = _mm512_loadu_si512(radius);
  const size_t side = size_t(R) + 1;
  for (int32_t a = 0; a <= R; ++a)
    for (int32_t b = 0; b <= R; ++b) {
      const __mmask16 within = _mm512_cmpge_epi32_mask(radii, _mm512_set1_epi32(a > b ? a : b));
      const double* t = table + size_t(slot[size_t(a) * kTableSide + size_t(b)]) * kLanes;
      double* o = lw + (size_t(a) * side + size_t(b)) * kLanes;
      _mm512_storeu_pd(o, _mm512_maskz_loadu_pd(__mmask8(within), t));
      _mm512_storeu_pd(o + 8, _mm512_maskz_loadu_pd(__mmask8(within >> 8), t + 8));
    }
}
#endif

FillLanesFn PickFillLanes() {
#ifdef VELMORA_SNR_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return FillLanes512;
#endif
  return FillLanesPlain;
}

const FillLanesFn kFillLanes = PickFillLanes();

// Samples to doubles (exactly where the lanes read them: they take rows of
// samples below 2^48 only).
typedef void (*ToDoublesFn)(const Sample* from, size_t n, double* to);

void ToDoublesPlain(const Sample* from, size_t n, double* to) {
  for (size_t k = 0; k < n; ++k) to[k] = double(from[k]);
}

#ifdef VELMORA_SNR_X86
static_assert(sizeof(Sample) == 8, "64-bit samples on x86-64");
__attribute__((target("avx512f,avx512dq"))) void ToDoubles512(const Sample* from, size_t n, double* to) {
  size_t k = 0;
  for (; k + 8 <= n; k += 8)
    _mm512_storeu_pd(to + k, _mm512_mask_cvtepi64_pd(_mm512_setzero_pd(), 0xFF, _mm512_loadu_si512(from + k)));
  for (; k < n; ++k) to[k] = double(from[k]);
}
#endif

ToDoublesFn PickToDoubles() {
#ifdef VELMORA_SNR_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) return ToDoubles512;
#endif
  return ToDoublesPlain;
}

const ToDoublesFn kToDoubles = PickToDoubles();

RowTapsFn PickRowTaps() {
#ifdef VELMORA_SNR_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return RowTaps512;
  if (__builtin_cpu_supports("avx")) return RowTaps256;
#endif
  return RowTapsPlain;
}

const RowTapsFn kRowTaps = PickRowTaps();

bool Huge(Sample v) { return int64_t(v) >= kLaneSampleLimit || int64_t(v) <= -kLaneSampleLimit; }

}  // namespace

Velmora_SNR_RowSmoother::Velmora_SNR_RowSmoother(const Sample* src, int32_t width, int32_t height, int32_t stride)
    : src_(src), width_(width), height_(height), stride_(size_t(uint32_t(stride))) {}

const double* Velmora_SNR_RowSmoother::WeightsOf(const Velmora_SNR_Window& win) {
  if (win.radius > kTableRadius) return nullptr;
  if (win.radius != radius_ || std::memcmp(&win.beta, &beta_, sizeof beta_) != 0) {
    radius_ = win.radius;
    beta_ = win.beta;
    const Distances& d = TheDistances();
    const size_t n = size_t(d.upTo[size_t(radius_)]);
    distinct_.resize(n);
    ExpOfDistances(beta_, n, distinct_.data());
    const size_t side = size_t(radius_) + 1;
    weights_.resize(side * side);
    for (size_t a = 0; a < side; ++a)
      for (size_t b = 0; b < side; ++b) weights_[a * side + b] = distinct_[size_t(d.slot[a * kTableSide + b])];
  }
  return weights_.data();
}

void Velmora_SNR_RowSmoother::ExpOfDistances(double beta, size_t n, double* out) {
  const Distances& d = TheDistances();
  if (n > size_t(d.upTo[size_t(kLaneRadius)])) {
    for (size_t k = 0; k < n; ++k) out[k] = std::exp(double(d.d2[k]) * beta);
    return;
  }
  Velmora_VIB_ExpSquaredDistancesMasked(&beta, 1, d.a.data(), d.b.data(), n, out, 1);
}

Sample Velmora_SNR_RowSmoother::One(int32_t x, int32_t y, const Velmora_SNR_Window& win) {
  const int32_t r = win.radius;
  const int32_t y0 = y - r < 0 ? -y : -r, y1 = y + r >= height_ ? height_ - 1 - y : r;
  const int32_t x0 = x - r < 0 ? -x : -r, x1 = x + r >= width_ ? width_ - 1 - x : r;
  const double* w = WeightsOf(win);
  const size_t side = size_t(r) + 1;
  int64_t acc = 0;
  double wsum = 0;
  for (int32_t dy = y0; dy <= y1; ++dy) {
    const Sample* row = src_ + size_t(y + dy) * stride_ + size_t(x);
    const size_t ay = size_t(dy < 0 ? -dy : dy);
    for (int32_t dx = x0; dx <= x1; ++dx) {
      const size_t ax = size_t(dx < 0 ? -dx : dx);
      const double wt = w ? w[ay * side + ax] : std::exp(double(int64_t(ax * ax + ay * ay)) * win.beta);
      acc = Velmora_VIB_TruncI64(double(row[dx]) * wt + double(acc));
      wsum += wt;
    }
  }
  return Velmora_VIB_Trunc(double(acc) / wsum);
}

Velmora_SNR_RowSmoother::LaneWeights& Velmora_SNR_RowSmoother::KeptSlot(const Velmora_SNR_Window& win) {
  uint64_t bits;
  std::memcpy(&bits, &win.beta, sizeof bits);
  const uint64_t h = (bits ^ uint64_t(uint32_t(win.radius)) * 0x9E3779B97F4A7C15ull) * 0xD6E8FEB86659FD93ull;
  static_assert(kKeptWindows == 128, "the slot is the hash's top seven bits");
  return kept_[h >> 57];
}

void Velmora_SNR_RowSmoother::Compute(unsigned lanes, const Velmora_SNR_Window* windows) {
  const Distances& d = TheDistances();
  double beta[kLanes];
  for (int l = 0; l < kLanes; ++l) beta[l] = (lanes >> l) & 1 ? windows[l].beta : 0.0;
  // Eight lanes at a time, straight into the table.
  for (int first = 0; first < kLanes; first += kExpBatchLanes) {
    const unsigned mask = (lanes >> first) & ((1u << kExpBatchLanes) - 1);
    if (mask == 0) continue;
    // The distances come ring by ring: the first upTo[r] lie within ring r.
    int32_t side = 0;
    for (int l = first; l < first + kExpBatchLanes; ++l)
      if ((lanes >> l) & 1) side = windows[l].radius > side ? windows[l].radius : side;
    Velmora_VIB_ExpSquaredDistancesMaskedWithin(beta + first, mask, d.a.data(), d.b.data(),
                                                size_t(d.upTo[size_t(side)]), side, table_.data() + first, kLanes);
  }
  // A window seen before is kept with its weights; a new one is only noted.
  for (int l = 0; l < kLanes; ++l) {
    if (!((lanes >> l) & 1)) continue;
    const Velmora_SNR_Window& win = windows[l];
    LaneWeights& kept = KeptSlot(win);
    if (kept.radius != win.radius || std::memcmp(&win.beta, &kept.beta, sizeof kept.beta) != 0) {
      kept.radius = win.radius;
      kept.beta = win.beta;
      kept.filled = false;
      continue;
    }
    kept.filled = true;
    kept.distinct.resize(size_t(d.upTo[size_t(win.radius)]));
    const double* column = table_.data() + size_t(l);
    for (size_t k = 0; k < kept.distinct.size(); ++k) kept.distinct[k] = column[k * kLanes];
  }
}

const double* Velmora_SNR_RowSmoother::Converted(int32_t yy) {
  constexpr int32_t kSlots = 2 * kLaneRadius + 1;
  if (rowOf_.empty()) {
    rows_.resize(size_t(kSlots) * size_t(width_));
    rowOf_.assign(size_t(kSlots), -1);
    hugeAt_.assign(size_t(kSlots), 0);
  }
  const size_t slot = size_t(yy % kSlots);
  double* row = rows_.data() + slot * size_t(width_);
  if (rowOf_[slot] != yy) {
    const Sample* from = src_ + size_t(yy) * stride_;
    bool huge = false;
    for (int32_t x = 0; x < width_; ++x) huge |= Huge(from[x]);
    kToDoubles(from, size_t(width_), row);
    rowOf_[slot] = yy;
    hugeAt_[slot] = huge ? 1 : 0;
  }
  return row;
}

bool Velmora_SNR_RowSmoother::HugeRow(int32_t yy) {
  Converted(yy);
  return hugeAt_[size_t(yy % (2 * kLaneRadius + 1))] != 0;
}

bool Velmora_SNR_RowSmoother::Lanes(int32_t x, int32_t y, int32_t R, const Velmora_SNR_Window* windows,
                                    const uint8_t* live, Sample* dstRow) {
  const int32_t y0 = y - R < 0 ? 0 : y - R, y1 = y + R >= height_ ? height_ - 1 : y + R;
  for (int32_t yy = y0; yy <= y1; ++yy)
    if (HugeRow(yy)) return false;
  // The lanes' weights by distance into the table: a kept window's copied, a
  // lane whose window repeats the one before it copies that lane's, the
  // others computed together.
  const Distances& d = TheDistances();
  table_.resize(size_t(d.upTo[size_t(R)]) * kLanes);
  int32_t radius[kLanes];
  bool shares[kLanes];
  unsigned pending = 0;
  for (int l = 0; l < kLanes; ++l) {
    const Velmora_SNR_Window& win = windows[x + l];
    radius[l] = live[x + l] ? win.radius : -1;
    shares[l] = false;
    if (!live[x + l]) continue;
    shares[l] = l > 0 && live[x + l - 1] && windows[x + l - 1].radius == win.radius &&
                std::memcmp(&windows[x + l - 1].beta, &win.beta, sizeof win.beta) == 0;
    if (shares[l]) continue;
    const LaneWeights& k = KeptSlot(win);
    if (k.filled && k.radius == win.radius && std::memcmp(&win.beta, &k.beta, sizeof k.beta) == 0) {
      double* column = table_.data() + size_t(l);
      for (size_t i = 0; i < k.distinct.size(); ++i) column[i * kLanes] = k.distinct[i];
    } else {
      pending |= 1u << l;
    }
  }
  if (pending) Compute(pending, windows + x);
  for (int l = 1; l < kLanes; ++l)
    if (shares[l]) {
      double* column = table_.data() + size_t(l);
      for (size_t i = 0, n = size_t(d.upTo[size_t(radius[l])]); i < n; ++i) column[i * kLanes] = column[i * kLanes - 1];
    }
  // By (|dy|, |dx|, lane): a lane's own weights within its radius, 0 beyond
  // it and for a copied pixel (v * 0 + acc truncates to acc; ws + 0 is ws).
  const size_t side = size_t(R) + 1;
  laneWeights_.resize(side * side * kLanes);
  kFillLanes(table_.data(), d.slot.data(), radius, R, laneWeights_.data());
  double acc[kLanes] = {}, ws[kLanes] = {};
  for (int32_t yy = y0; yy <= y1; ++yy) {
    const size_t ay = size_t(yy < y ? y - yy : yy - y);
    kRowTaps(Converted(yy) + size_t(x - R), laneWeights_.data() + ay * side * kLanes, R, acc, ws);
  }
  for (int l = 0; l < kLanes; ++l)
    if (live[x + l]) dstRow[x + l] = Velmora_VIB_Trunc(acc[l] / ws[l]);
  return true;
}

void Velmora_SNR_RowSmoother::Row(int32_t y, const Velmora_SNR_Window* windows, const uint8_t* live, Sample* dstRow) {
  int32_t x = 0;
  while (x < width_) {
    if (x + kLanes <= width_) {
      int32_t R = -1;
      for (int l = 0; l < kLanes; ++l)
        if (live[x + l] && windows[x + l].radius > R) R = windows[x + l].radius;
      if (R < 0) {
        x += kLanes;
        continue;
      }
      if (R <= kLaneRadius && x >= R && x + kLanes - 1 + R < width_ && Lanes(x, y, R, windows, live, dstRow)) {
        x += kLanes;
        continue;
      }
    }
    if (live[x]) dstRow[x] = One(x, y, windows[x]);
    ++x;
  }
}
