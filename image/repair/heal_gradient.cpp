// Ring-by-ring Gaussian fill. The rim of every hole is filled first from the
// known pixels around it, then the next ring inward from the known and filled
// ones, with a window that widens every second ring. A ring's pixels read
// only pixels marked done, never each other, so a ring is computed on the
// workers in any order.
#include "image/repair/heal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/core/filled_later.h"
#include "image/core/workers.h"

namespace {

typedef Velmora_VIB_Sample Sample;

constexpr uint8_t kKnown = 255;
constexpr uint8_t kQueued = 254;
constexpr double kLn2 = 0.6931471805599453;
// Rings smaller than this are computed on the calling thread.
constexpr size_t kThreadedRing = 256;

struct Pos {
  int32_t x;
  int32_t y;
};

struct RingJob {
  int32_t count;  // workers
  int32_t index;  // this worker: nodes index, index + count, ...
  const Pos* nodes;
  size_t nodeCount;
  Sample* planes[5];
  int32_t planeCount;
  const uint8_t* m;
  int32_t width;
  int32_t height;
  size_t stride;
  int32_t radius;
  const double* weights;  // (2R + 1)^2, row-major over dy, dx
};

void FillNode(const RingJob& job, Pos p) {
  const int32_t R = job.radius, w = job.width, h = job.height, side = 2 * R + 1;
  int64_t acc[5] = {0, 0, 0, 0, 0};
  double wsum = 0;
  for (int32_t dy = -R; dy <= R; ++dy) {
    const int32_t y = p.y + dy;
    if (y < 0 || y >= h) continue;
    const size_t rowMap = size_t(y) * size_t(w);
    const size_t row = size_t(y) * job.stride;
    const double* wrow = job.weights + size_t(dy + R) * size_t(side) + size_t(R);
    for (int32_t dx = -R; dx <= R; ++dx) {
      const int32_t x = p.x + dx;
      if (x < 0 || x >= w || job.m[rowMap + size_t(x)] != kKnown) continue;
      const double wt = wrow[dx];
      wsum += wt;
      for (int32_t c = 0; c < job.planeCount; ++c)
        acc[c] = Velmora_VIB_TruncI64(double(acc[c]) + double(job.planes[c][row + size_t(x)]) * wt);
    }
  }
  const size_t i = size_t(p.y) * job.stride + size_t(p.x);
  for (int32_t c = 0; c < job.planeCount; ++c) job.planes[c][i] = Velmora_VIB_Trunc(double(acc[c]) / wsum);
}

void RingWorker(void* p) {
  const RingJob* job = static_cast<const RingJob*>(p);
  for (size_t i = size_t(job->index); i < job->nodeCount; i += size_t(job->count)) FillNode(*job, job->nodes[i]);
}

}  // namespace

int32_t Velmora_VIB_HealGradient_RingRadius(int32_t k) { return k < 62 ? k / 2 + 1 : 31; }

Velmora_VIB* Velmora_VIB_HealGradient(const Velmora_VIB* image, Velmora_VIB_ProgressFn, void*, const uint8_t* map) {
  // Held until it is whole: a give-up on the way hands it back.
  Velmora_VIB_Held held(Velmora_VIB_Clone(image));
  Velmora_VIB* result = held.get();
  const int32_t w = result->width, h = result->height;
  if (w <= 0 || h <= 0) return held.Take();
  const size_t pixels = size_t(w) * size_t(h);
  std::vector<uint8_t, Velmora_FilledLater<uint8_t>> m(pixels);

  // First ring: pixels to fill with a known 4-neighbour, in scan order (the
  // list order is the reverse; the values do not depend on it). Each band
  // copies its rows of the map and lists its part of the ring (reading the
  // neighbours from the map, which the copy still equals); the parts join in
  // row order.
  std::vector<Pos> ring =
      Velmora_VIB_Workers_ListBands<Pos>(h, [&](int32_t first, int32_t end, std::vector<Pos>& part) {
        std::copy(map + size_t(first) * size_t(w), map + size_t(end) * size_t(w),
                  m.begin() + ptrdiff_t(size_t(first) * size_t(w)));
        for (int32_t y = first; y < end; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (map[i] != 0) continue;
            if ((y > 0 && map[i - size_t(w)] == kKnown) || (x > 0 && map[i - 1] == kKnown) ||
                (x + 1 < w && map[i + 1] == kKnown) || (y + 1 < h && map[i + size_t(w)] == kKnown))
              part.push_back(Pos{x, y});
          }
      });
  std::vector<Pos> next;

  RingJob job{};
  Sample* planes[5] = {result->red, result->green, result->blue, result->alpha, result->lum};
  for (Sample* plane : planes)
    if (plane) job.planes[job.planeCount++] = plane;
  job.m = m.data();
  job.width = w;
  job.height = h;
  job.stride = size_t(uint32_t(result->stride));

  // The weights of each radius, made once per call.
  std::vector<std::vector<double>> weights(32);
  const int32_t workers = Velmora_VIB_Workers_Count();
  for (int32_t k = 0; !ring.empty(); ++k) {
    const int32_t R = Velmora_VIB_HealGradient_RingRadius(k);
    std::vector<double>& table = weights[size_t(R)];
    if (table.empty()) {
      const double r2 = double(R) * double(R);
      for (int32_t dy = -R; dy <= R; ++dy)
        for (int32_t dx = -R; dx <= R; ++dx) table.push_back(std::exp(-double(dx * dx + dy * dy) * kLn2 / r2));
    }
    job.nodes = ring.data();
    job.nodeCount = ring.size();
    job.radius = R;
    job.weights = table.data();
    if (ring.size() < kThreadedRing || workers < 2) {
      job.count = 1;
      job.index = 0;
      RingWorker(&job);
    } else {
      RingJob* jobs = Velmora_VIB_Workers_NewRecords<RingJob>(workers);
      const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
      jobs[0] = job;
      jobs[0].count = workers;
      Velmora_VIB_Workers_RunIndexed(RingWorker, jobs, workers, &RingJob::index);
    }
    for (const Pos& p : ring) m[size_t(p.y) * size_t(w) + size_t(p.x)] = kKnown;
    // Next ring: the unfilled 4-neighbours, each queued once.
    next.clear();
    for (size_t n = ring.size(); n-- > 0;) {
      const Pos p = ring[n];
      const Pos around[4] = {{p.x, p.y - 1}, {p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y + 1}};
      for (const Pos& q : around) {
        if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h) continue;
        uint8_t& s = m[size_t(q.y) * size_t(w) + size_t(q.x)];
        if (s != 0) continue;
        s = kQueued;
        next.push_back(q);
      }
    }
    ring.swap(next);
  }
  return held.Take();
}
