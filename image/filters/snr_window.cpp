// The Gaussian-weighted means of the SNR equalisation (see snr_window.h).
#include "image/filters/snr_window.h"
#include "image/core/simd_level.h"

#include "image/core/exp_batch.h"
#include "image/filters/snr_window_lanes.h"

#include <cmath>
#include <cstring>

namespace {

// Computes Gaussian-weighted means for the live pixels of a row, either one pixel at a time or
// sixteen side by side. Row chooses the path: a run whose windows fit the plane's width and whose
// source rows convert to doubles joins a group, and other pixels go to One. Groups wait until a
// chunk is full or the row ends; Flush then computes their weights, spreads them by lane and sums
// the taps. Both paths read one shared list of distinct squared distances and truncate after every
// tap, which makes tap order part of the result.
typedef Velmora_VIB_Sample Sample;

// Windows up to this radius take their weights from a table by (|dy|, |dx|);
// wider ones compute every tap's weight.
constexpr int32_t kTableRadius = kVelmora_SNR_TableRadius;
constexpr size_t kTableSide = kVelmora_SNR_TableSide;

// Pixels summed in lockstep (their widest window is the class's kLaneRadius),
// and the largest sample magnitude they take (the sums then stay below 2^61,
// so truncating a double toward zero is exactly the round trip through a
// 64-bit integer).
constexpr int32_t kLanes = Velmora_SNR_RowSmoother::kLaneCount;
// The widest lane window has 65 x 65 = 4225 taps, fewer than 2^13, so with weights of at most 1 a
// sum stays below 2^48 x 2^13 = 2^61.
constexpr int64_t kLaneSampleLimit = int64_t(1) << 48;

// The distinct squared distances a^2 + b^2 (0 <= a, b <= kTableRadius), listed
// ring by ring: the window of radius r uses the first upTo[r] of them, and
// slot[a * kTableSide + b] is the entry of (a, b).
struct Distances {
  std::vector<int64_t> d2;
  std::vector<int32_t> a, b;  // one (a, b) of each
  std::vector<int32_t> upTo;
  std::vector<int32_t> slot;
  // Rings are added from the centre outwards, so a smaller radius always uses a prefix of a larger
  // one's list: upTo is 1, 3, 6, 10 for radii 0 to 3. A distance seen in an earlier ring keeps its
  // entry; (5, 0) reuses the 25 that (4, 3) added.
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
  // Built on first use and only read afterwards, so the workers can share it.
  static const Distances d;
  return d;
}

typedef Velmora_SNR_WindowTapsFn WindowTapsFn;

// seg[j] points at the sample R columns left of lane 0, so index dx + R + l is lane l's own tap.
// Weights are stored for |dx| only and serve both sides.
void WindowTapsPlain(const double* const* seg, const double* const* w, int32_t rows, int32_t R, double* acc,
                     double* ws) {
  double a[kLanes] = {}, s[kLanes] = {};
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t dx = -R; dx <= R; ++dx) {
      const double* wt = w[j] + size_t(dx < 0 ? -dx : dx) * kLanes;
      const double* v = seg[j] + (dx + R);
      for (int l = 0; l < kLanes; ++l) {
        // Truncating per tap is not the same as truncating once: from 10, adding 3.5 and then 1.5
        // gives 13 and then 14, where the plain sum is 15.
        a[l] = std::trunc(v[l] * wt[l] + a[l]);
        s[l] += wt[l];
      }
    }
  for (int l = 0; l < kLanes; ++l) {
    acc[l] = a[l];
    ws[l] = s[l];
  }
}

typedef Velmora_SNR_FillLanesFn FillLanesFn;

void FillLanesPlain(const double* table, const int32_t* slot, const int32_t* radius, int32_t R, double* lw) {
  const size_t side = size_t(R) + 1;
  for (int32_t a = 0; a <= R; ++a)
    for (int32_t b = 0; b <= R; ++b) {
      const int32_t ring = a > b ? a : b;
      const double* t = table + size_t(slot[size_t(a) * kTableSide + size_t(b)]) * kLanes;
      double* o = lw + (size_t(a) * side + size_t(b)) * kLanes;
      // The test is on the ring, not on the distance. A lane of radius 4 has a weight for distance
      // 25 from (4, 3), yet (5, 0) lies outside its window and must get 0. Entries past a lane's
      // own prefix may also hold values from an earlier chunk.
      for (int l = 0; l < kLanes; ++l) o[l] = radius[l] >= ring ? t[l] : 0.0;
    }
}

FillLanesFn PickFillLanes() {
#if defined(VELMORA_SIMD_SETS_SYSV)
  return Velmora_Simd_Pick<FillLanesFn>(FillLanesPlain, Velmora_SNR_FillLanesAVX2, Velmora_SNR_FillLanesAVX512);
#elif defined(VELMORA_SIMD_SETS_X64)
  return Velmora_Simd_Pick<FillLanesFn>(FillLanesPlain, nullptr, Velmora_SNR_FillLanesAVX512);
#else
  return FillLanesPlain;
#endif
}

typedef Velmora_SNR_ToDoublesFn ToDoublesFn;

void ToDoublesPlain(const Sample* from, size_t n, double* to) {
  for (size_t k = 0; k < n; ++k) to[k] = double(from[k]);
}

ToDoublesFn PickToDoubles() {
#if defined(VELMORA_SIMD_SETS_SYSV)
  return Velmora_Simd_Pick<ToDoublesFn>(ToDoublesPlain, Velmora_SNR_ToDoublesAVX2, Velmora_SNR_ToDoublesAVX512);
#elif defined(VELMORA_SIMD_SETS_X64)
  return Velmora_Simd_Pick<ToDoublesFn>(ToDoublesPlain, nullptr, Velmora_SNR_ToDoublesAVX512);
#else
  return ToDoublesPlain;
#endif
}

WindowTapsFn PickWindowTaps() {
#if defined(VELMORA_SIMD_SETS_X64)
  return Velmora_Simd_Pick<WindowTapsFn>(WindowTapsPlain, Velmora_SNR_WindowTapsAVX2, Velmora_SNR_WindowTapsAVX512);
#else
  return WindowTapsPlain;
#endif
}

bool Huge(Sample v) { return int64_t(v) >= kLaneSampleLimit || int64_t(v) <= -kLaneSampleLimit; }

}  // namespace

Velmora_SNR_RowSmoother::Velmora_SNR_RowSmoother(const Sample* src, int32_t width, int32_t height, int32_t stride)
    : src_(src), width_(width), height_(height), stride_(size_t(uint32_t(stride))) {}

const double* Velmora_SNR_RowSmoother::WeightsOf(const Velmora_SNR_Window& win) {
  if (win.radius > kTableRadius) return nullptr;
  // Beta is compared by its bits, so only an identical window reuses the weights. The returned
  // pointer holds until a call with another window refills the table.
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
  // The batch routine is used only up to the lane radius; longer lists take std::exp entry by
  // entry.
  if (n > size_t(d.upTo[size_t(kLaneRadius)])) {
    for (size_t k = 0; k < n; ++k) out[k] = std::exp(double(d.d2[k]) * beta);
    return;
  }
  Velmora_VIB_ExpSquaredDistancesMasked(&beta, 1, d.a.data(), d.b.data(), n, out, 1);
}

Sample Velmora_SNR_RowSmoother::One(int32_t x, int32_t y, const Velmora_SNR_Window& win) {
  const int32_t r = win.radius;
  // Offsets are clipped to the plane: with x = 1, r = 3 and width 10, dx runs from -1 to 3. Only
  // the taps that remain enter wsum, so the mean needs no border correction.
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
      // The sum passes through a 64-bit integer on every tap; the lanes reproduce this with
      // std::trunc.
      acc = Velmora_VIB_TruncI64(double(row[dx]) * wt + double(acc));
      wsum += wt;
    }
  }
  return Velmora_VIB_Trunc(double(acc) / wsum);
}

const double* Velmora_SNR_RowSmoother::Converted(int32_t yy, bool* huge) {
  constexpr int32_t kSlots = 2 * kLaneRadius + 1;
  if (rowOf_.empty()) {
    rows_.resize(size_t(kSlots) * size_t(width_));
    rowOf_.assign(size_t(kSlots), -1);
    hugeAt_.assign(size_t(kSlots), 0);
  }
  // Row 70 lands in slot 5 and displaces row 5. A lane window spans at most 65 consecutive rows,
  // so its rows never compete for a slot, and rows_ is sized once, so pointers into it stay valid.
  const size_t slot = size_t(yy % kSlots);
  double* row = rows_.data() + slot * size_t(width_);
  if (rowOf_[slot] != yy) {
    const Sample* from = src_ + size_t(yy) * stride_;
    bool found = false;
    // The whole row is scanned, so one oversized sample keeps every group off this row, even where
    // it lies outside their windows.
    for (int32_t x = 0; x < width_; ++x) found |= Huge(from[x]);
    PickToDoubles()(from, size_t(width_), row);
    rowOf_[slot] = yy;
    hugeAt_[slot] = found ? 1 : 0;
  }
  *huge = hugeAt_[slot] != 0;
  return row;
}

bool Velmora_SNR_RowSmoother::RowsFit(int32_t y, int32_t R) {
  while (viewReach_ < R && !viewBlocked_) {
    const int32_t d = viewReach_ + 1;
    // Only the two rows that widen the reach are visited, y - d and y + d; for d = 0 the step of 1
    // visits y once.
    for (int32_t yy = y - d; yy <= y + d; yy += d > 0 ? 2 * d : 1) {
      if (yy < 0 || yy >= height_) continue;
      bool huge = false;
      viewRows_[size_t(yy - y + kLaneRadius)] = Converted(yy, &huge);
      viewBlocked_ = viewBlocked_ || huge;
    }
    if (!viewBlocked_) viewReach_ = d;
  }
  return R <= viewReach_;
}

// A lane whose window repeats the one before it copies that lane's weights
// once the chunk's weights are in; the others wait for their batch.
void Velmora_SNR_RowSmoother::AddGroup(int32_t x, int32_t R, const Velmora_SNR_Window* windows, const uint8_t* live) {
  const Distances& d = TheDistances();
  Group g;
  g.x = x;
  g.R = R;
  g.shares = 0;
  // Kept as an offset because the resize below may move the table. A first group with R = 1 takes
  // 3 x 16 = 48 doubles, so the next starts at 48.
  g.table = groups_.empty() ? 0 : groups_.back().table + size_t(d.upTo[size_t(groups_.back().R)]) * kLanes;
  if (tables_.size() < g.table + size_t(d.upTo[size_t(R)]) * kLanes)
    tables_.resize(g.table + size_t(d.upTo[size_t(R)]) * kLanes);
  const uint32_t index = uint32_t(groups_.size());
  for (int l = 0; l < kLanes; ++l) {
    const Velmora_SNR_Window& win = windows[x + l];
    g.radius[l] = live[x + l] ? win.radius : -1;
    if (!live[x + l]) continue;
    if (l > 0 && live[x + l - 1] && windows[x + l - 1].radius == win.radius &&
        std::memcmp(&windows[x + l - 1].beta, &win.beta, sizeof win.beta) == 0) {
      g.shares |= 1u << l;
      continue;
    }
    // Group 2, lane 5 is stored as 37, and division by 16 recovers both parts.
    pending_[size_t(win.radius)].push_back(index * kLanes + uint32_t(l));
  }
  groups_.push_back(g);
}

// The waiting lanes' weights, eight of one radius at a time, into their
// groups' tables.
void Velmora_SNR_RowSmoother::ComputePending(const Velmora_SNR_Window* windows) {
  const Distances& d = TheDistances();
  for (int32_t r = 0; r <= kLaneRadius; ++r) {
    std::vector<uint32_t>& lanes = pending_[size_t(r)];
    const size_t n = size_t(d.upTo[size_t(r)]);
    for (size_t first = 0; first < lanes.size(); first += kExpBatchLanes) {
      const size_t count = lanes.size() - first < size_t(kExpBatchLanes) ? lanes.size() - first : kExpBatchLanes;
      double beta[kExpBatchLanes] = {};
      for (size_t j = 0; j < count; ++j) {
        const uint32_t e = lanes[first + j];
        beta[j] = windows[groups_[e / kLanes].x + int32_t(e % kLanes)].beta;
      }
      batch_.resize(n * kExpBatchLanes);
      // The mask covers the filled places only: three waiting lanes give binary 111, and the zero
      // betas after them are not results.
      Velmora_VIB_ExpSquaredDistancesMaskedWithin(beta, (1u << count) - 1, d.a.data(), d.b.data(), n, r, batch_.data(),
                                                  kExpBatchLanes);
      for (size_t j = 0; j < count; ++j) {
        const uint32_t e = lanes[first + j];
        const Group& g = groups_[e / kLanes];
        const double* from = batch_.data() + j;
        double* column = tables_.data() + g.table + e % kLanes;
        for (size_t k = 0; k < n; ++k) column[k * kLanes] = from[k * kExpBatchLanes];
      }
    }
    lanes.clear();
  }
}

void Velmora_SNR_RowSmoother::Flush(int32_t y, const Velmora_SNR_Window* windows, Sample* dstRow) {
  if (groups_.empty()) return;
  ComputePending(windows);
  const Distances& d = TheDistances();
  for (const Group& g : groups_) {
    double* table = tables_.data() + g.table;
    // Lanes go in ascending order so that a chain of equal windows fills from its first lane;
    // index - 1 is the same distance in the lane before.
    for (int l = 1; l < kLanes; ++l)
      if ((g.shares >> l) & 1) {
        double* column = table + size_t(l);
        for (size_t i = 0, n = size_t(d.upTo[size_t(g.radius[l])]); i < n; ++i)
          column[i * kLanes] = column[i * kLanes - 1];
      }
    // By (|dy|, |dx|, lane): a lane's own weights within its radius, 0 beyond
    // it and for a pixel left alone (v * 0 + acc truncates to acc; ws + 0 is ws).
    const int32_t R = g.R, x = g.x;
    const size_t side = size_t(R) + 1;
    const size_t need = side * side * kLanes + 8;
    if (laneWeightsStore_.size() < need) laneWeightsStore_.resize(need);
    double* lw = laneWeightsStore_.data();
    // Moves up to the next 64-byte boundary, at most 7 doubles, which the 8 spare ones in need
    // cover.
    lw += ((64 - reinterpret_cast<uintptr_t>(lw) % 64) % 64) / sizeof(double);
    PickFillLanes()(table, d.slot.data(), g.radius, R, lw);
    const double* seg[2 * kLaneRadius + 1];
    const double* w[2 * kLaneRadius + 1];
    // Only rows are clipped here; Row admits a group only when its widest window fits between the
    // left and right edges.
    const int32_t y0 = y - R < 0 ? 0 : y - R, y1 = y + R >= height_ ? height_ - 1 : y + R;
    for (int32_t yy = y0; yy <= y1; ++yy) {
      const size_t ay = size_t(yy < y ? y - yy : yy - y);
      seg[yy - y0] = viewRows_[size_t(yy - y + kLaneRadius)] + size_t(x - R);
      w[yy - y0] = lw + ay * side * kLanes;
    }
    double acc[kLanes], ws[kLanes];
    PickWindowTaps()(seg, w, y1 - y0 + 1, R, acc, ws);
    for (int l = 0; l < kLanes; ++l)
      if (g.radius[l] >= 0) dstRow[x + l] = Velmora_VIB_Trunc(acc[l] / ws[l]);
  }
  groups_.clear();
}

void Velmora_SNR_RowSmoother::Row(int32_t y, const Velmora_SNR_Window* windows, const uint8_t* live, Sample* dstRow) {
  if (pending_.empty()) pending_.resize(size_t(kLaneRadius) + 1);
  // The row's source rows are looked up afresh for every call.
  viewReach_ = -1;
  // Converted rows outlive the call, but viewRows_ is indexed relative to y and must be rebuilt.
  viewBlocked_ = false;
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
      // The widest window must fit for the first and last lane: with R = 4 and width 100, x may
      // run from 4 to 80. On failure one pixel is handled alone and the test is repeated at the
      // next x.
      if (R <= kLaneRadius && x >= R && x + kLanes - 1 + R < width_ && RowsFit(y, R)) {
        AddGroup(x, R, windows, live);
        if (groups_.size() == kChunkGroups) Flush(y, windows, dstRow);
        x += kLanes;
        continue;
      }
    }
    if (live[x]) dstRow[x] = One(x, y, windows[x]);
    ++x;
  }
  // Sums the last partial chunk while viewRows_ still belongs to this row.
  Flush(y, windows, dstRow);
}
