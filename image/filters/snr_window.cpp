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

// One source row of the lanes, |dy| = ay: taps dx = -R .. R of lane l read
// seg[dx + R + l]. The row's weights come by |dx|: slots[|dx|] is the distinct
// distance of (ay, |dx|), whose weights lie by lane at w + 16 slots[|dx|];
// reach[k] has bit l set where lane l's window reaches ring k, and a tap is
// the lane's where its window reaches ring max(ay, |dx|) (elsewhere the weight
// is 0, and v * 0 + acc truncates to acc, ws + 0 is ws). Every tap is
// acc = trunc(v * w + acc), then ws += w, lane by lane.
typedef void (*RowTapsFn)(const double* seg, const double* w, const int32_t* slots, const uint16_t* reach, int32_t ay,
                          int32_t R, double* acc, double* ws);

void RowTapsPlain(const double* seg, const double* w, const int32_t* slots, const uint16_t* reach, int32_t ay,
                  int32_t R, double* acc, double* ws) {
  double a[kLanes], s[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    a[l] = acc[l];
    s[l] = ws[l];
  }
  for (int32_t dx = -R; dx <= R; ++dx) {
    const size_t b = size_t(dx < 0 ? -dx : dx);
    const double* wt = w + size_t(slots[b]) * kLanes;
    const uint32_t on = reach[int32_t(b) > ay ? int32_t(b) : ay];
    const double* v = seg + (dx + R);
    for (int l = 0; l < kLanes; ++l) {
      const double wl = (on >> l) & 1 ? wt[l] : 0.0;
      a[l] = std::trunc(v[l] * wl + a[l]);
      s[l] += wl;
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    acc[l] = a[l];
    ws[l] = s[l];
  }
}

#ifdef VELMORA_SNR_X86
// All ones in the lanes of a 4-bit set, for the AVX form.
struct NibbleMasks {
  alignas(32) uint64_t bits[16][4];
  NibbleMasks() {
    for (int m = 0; m < 16; ++m)
      for (int k = 0; k < 4; ++k) bits[m][k] = (m >> k) & 1 ? ~uint64_t(0) : 0;
  }
};
const NibbleMasks kNibbles;

__attribute__((target("avx"))) void RowTaps256(const double* seg, const double* w, const int32_t* slots,
                                               const uint16_t* reach, int32_t ay, int32_t R, double* acc, double* ws) {
  __m256d a[4], s[4];
  for (int k = 0; k < 4; ++k) {
    a[k] = _mm256_loadu_pd(acc + 4 * k);
    s[k] = _mm256_loadu_pd(ws + 4 * k);
  }
  for (int32_t dx = -R; dx <= R; ++dx) {
    const size_t b = size_t(dx < 0 ? -dx : dx);
    const double* wt = w + size_t(slots[b]) * kLanes;
    const uint32_t on = reach[int32_t(b) > ay ? int32_t(b) : ay];
    const double* v = seg + (dx + R);
    for (int k = 0; k < 4; ++k) {
      const __m256d mk = _mm256_load_pd(reinterpret_cast<const double*>(kNibbles.bits[(on >> (4 * k)) & 15]));
      const __m256d wk = _mm256_and_pd(_mm256_loadu_pd(wt + 4 * k), mk);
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

__attribute__((target("avx512f"))) void RowTaps512(const double* seg, const double* w, const int32_t* slots,
                                                   const uint16_t* reach, int32_t ay, int32_t R, double* acc,
                                                   double* ws) {
  __m512d a0 = _mm512_loadu_pd(acc), a1 = _mm512_loadu_pd(acc + 8);
  __m512d s0 = _mm512_loadu_pd(ws), s1 = _mm512_loadu_pd(ws + 8);
  for (int32_t dx = -R; dx <= R; ++dx) {
    const size_t b = size_t(dx < 0 ? -dx : dx);
    const double* wt = w + size_t(slots[b]) * kLanes;
    const uint32_t on = reach[int32_t(b) > ay ? int32_t(b) : ay];
    const double* v = seg + (dx + R);
    const __m512d w0 = _mm512_maskz_loadu_pd(__mmask8(on), wt), w1 = _mm512_maskz_loadu_pd(__mmask8(on >> 8), wt + 8);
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

RowTapsFn PickRowTaps() {
#ifdef VELMORA_SNR_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return RowTaps512;
  if (__builtin_cpu_supports("avx")) return RowTaps256;
#endif
  return RowTapsPlain;
}

const RowTapsFn kRowTaps = PickRowTaps();

// A run of samples as doubles (each exactly double(v)).
typedef void (*ToDoublesFn)(const Sample* src, size_t n, double* out);

void ToDoublesPlain(const Sample* src, size_t n, double* out) {
  for (size_t k = 0; k < n; ++k) out[k] = double(src[k]);
}

#ifdef VELMORA_SNR_X86
__attribute__((target("avx512f,avx512dq"))) void ToDoubles512(const Sample* src, size_t n, double* out) {
  size_t k = 0;
  if constexpr (sizeof(Sample) == sizeof(int64_t))
    for (; k + 8 <= n; k += 8) _mm512_storeu_pd(out + k, _mm512_cvtepi64_pd(_mm512_loadu_si512(src + k)));
  for (; k < n; ++k) out[k] = double(src[k]);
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

bool Huge(Sample v) { return int64_t(v) >= kLaneSampleLimit || int64_t(v) <= -kLaneSampleLimit; }

}  // namespace

Velmora_SNR_RowSmoother::Velmora_SNR_RowSmoother(const Sample* src, int32_t width, int32_t height, int32_t stride,
                                                 int32_t firstRow, int32_t endRow)
    : src_(src), width_(width), height_(height), stride_(size_t(uint32_t(stride))) {
  laneWeights_.assign(size_t(TheDistances().upTo[size_t(kLaneRadius)]) * kLanes, 0.0);
  hugeFirst_ = firstRow - kLaneRadius < 0 ? 0 : firstRow - kLaneRadius;
  const int32_t last = endRow + kLaneRadius > height ? height : endRow + kLaneRadius;
  hugeBefore_.assign(size_t(last > hugeFirst_ ? last - hugeFirst_ : 0) + 1, 0);
  for (int32_t y = hugeFirst_; y < last; ++y) {
    const Sample* row = src + size_t(y) * stride_;
    bool huge = false;
    for (int32_t x = 0; x < width; ++x) huge |= Huge(row[x]);
    hugeBefore_[size_t(y - hugeFirst_) + 1] = hugeBefore_[size_t(y - hugeFirst_)] + (huge ? 1 : 0);
  }
}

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
  expOut_.resize(n * kExpBatchLanes);
  Velmora_VIB_ExpSquaredDistances(&beta, 1, d.a.data(), d.b.data(), n, expOut_.data());
  for (size_t k = 0; k < n; ++k) out[k] = expOut_[k * kExpBatchLanes];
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

void Velmora_SNR_RowSmoother::Compute(const int* lanes, int count) {
  const Distances& d = TheDistances();
  double* lw = laneWeights_.data();
  for (int first = 0; first < count; first += kExpBatchLanes) {
    const int m = count - first < kExpBatchLanes ? count - first : kExpBatchLanes;
    double beta[kExpBatchLanes];
    size_t n = 0;
    for (int i = 0; i < m; ++i) {
      const LaneWeights& c = lanes_[lanes[first + i]];
      beta[i] = c.beta;
      const size_t own = size_t(d.upTo[size_t(c.radius)]);
      n = own > n ? own : n;
    }
    expOut_.resize(n * kExpBatchLanes);
    Velmora_VIB_ExpSquaredDistances(beta, m, d.a.data(), d.b.data(), n, expOut_.data());
    for (int i = 0; i < m; ++i) {
      const size_t l = size_t(lanes[first + i]);
      const LaneWeights& c = lanes_[l];
      LaneWeights& kept = KeptSlot(Velmora_SNR_Window{c.beta, c.radius});
      kept.radius = c.radius;
      kept.beta = c.beta;
      kept.distinct.resize(size_t(d.upTo[size_t(c.radius)]));
      for (size_t k = 0; k < kept.distinct.size(); ++k) {
        const double v = expOut_[k * kExpBatchLanes + size_t(i)];
        lw[k * kLanes + l] = v;
        kept.distinct[k] = v;
      }
    }
  }
}

bool Velmora_SNR_RowSmoother::Lanes(int32_t x, int32_t y, int32_t R, const Velmora_SNR_Window* windows,
                                    const uint8_t* live, Sample* dstRow) {
  const int32_t y0 = y - R < 0 ? 0 : y - R, y1 = y + R >= height_ ? height_ - 1 : y + R;
  if (hugeBefore_[size_t(y1 + 1 - hugeFirst_)] != hugeBefore_[size_t(y0 - hugeFirst_)]) return false;
  // Each lane's weights by distinct distance, (distance, lane), its own
  // distances only (the entries beyond them are never taken). A lane keeps
  // its column while its window repeats; else a lane whose window repeats
  // the one before it copies that lane's column, one whose window was seen
  // not long ago copies the kept weights, and the others are computed
  // together. reach[k] marks the lanes whose window reaches ring k.
  const Distances& d = TheDistances();
  double* lw = laneWeights_.data();
  auto same = [](const LaneWeights& w, const Velmora_SNR_Window& win) {
    return win.radius == w.radius && std::memcmp(&win.beta, &w.beta, sizeof w.beta) == 0;
  };
  uint16_t reach[kLaneRadius + 1] = {};
  bool shares[kLanes];
  int pending[kLanes], pendingCount = 0;
  for (int l = 0; l < kLanes; ++l) {
    shares[l] = false;
    if (!live[x + l]) continue;
    const Velmora_SNR_Window& win = windows[x + l];
    for (int32_t k = 0; k <= win.radius; ++k) reach[k] = uint16_t(reach[k] | (1u << l));
    LaneWeights& c = lanes_[l];
    if (same(c, win)) continue;
    c.radius = win.radius;
    c.beta = win.beta;
    if (l > 0 && live[x + l - 1] && same(lanes_[l - 1], win)) {
      shares[l] = true;
      continue;
    }
    const LaneWeights& kept = KeptSlot(win);
    if (same(kept, win)) {
      for (size_t k = 0; k < kept.distinct.size(); ++k) lw[k * kLanes + size_t(l)] = kept.distinct[k];
      continue;
    }
    pending[pendingCount++] = l;
  }
  if (pendingCount > 0) Compute(pending, pendingCount);
  for (int l = 1; l < kLanes; ++l)
    if (shares[l])
      for (size_t k = 0, n = size_t(d.upTo[size_t(lanes_[l].radius)]); k < n; ++k)
        lw[k * kLanes + size_t(l)] = lw[k * kLanes + size_t(l) - 1];
  segment_.resize(size_t(2 * R + kLanes));
  double acc[kLanes] = {}, ws[kLanes] = {};
  for (int32_t yy = y0; yy <= y1; ++yy) {
    kToDoubles(src_ + size_t(yy) * stride_ + size_t(x - R), segment_.size(), segment_.data());
    const int32_t ay = yy < y ? y - yy : yy - y;
    kRowTaps(segment_.data(), lw, d.slot.data() + size_t(ay) * kTableSide, reach, ay, R, acc, ws);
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
