// The star repair run: healing, detection and the per-star loop.
#include "image/stars/star_repair.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "image/compose/paste.h"
#include "image/core/filled_later.h"
#include "image/core/workers.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/rotate.h"
#include "image/repair/resynth.h"
#include "image/stars/star_reshape.h"
#include "image/tone/levels.h"

typedef Velmora_VIB_Sample Sample;

namespace {

struct Node {
  int32_t x;
  int32_t y;
};

inline bool Inside(const Velmora_VIB* im, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < im->width && y < im->height;
}

bool ReportStop(Velmora_VIB_ProgressFn progress, void* context, int32_t done, int32_t total) {
  return Velmora_VIB_ReportProgress(progress, context, done, total);
}

// Flood of the mask blob at (x, y) that marks each pixel's blue label with
// `mark`; with `cores` set it stops at the second distinct core id it meets
// and returns true.
bool FloodBlob(const Velmora_VIB* mask, Velmora_VIB* labels, int32_t x, int32_t y, Sample mark, bool cores) {
  std::vector<Node> stack{{x, y}};
  Sample first = 0;
  while (!stack.empty()) {
    const Node n = stack.back();
    stack.pop_back();
    const uint32_t i = Velmora_VIB_Index(mask, n.x, n.y);
    if (mask->red[i] == 0 || labels->blue[i] == mark) continue;
    labels->blue[i] = mark;
    if (cores && labels->green[i] != 0) {
      if (first == 0) first = labels->green[i];
      else if (labels->green[i] != first) return true;
    }
    const Node next[4] = {{n.x, n.y - 1}, {n.x - 1, n.y}, {n.x, n.y + 1}, {n.x + 1, n.y}};
    for (const Node& q : next)
      if (Inside(mask, q.x, q.y)) stack.push_back(q);
  }
  return false;
}

// Box side of a star by detection mode; 0 for none.
int32_t BoxSide(const Velmora_VIB* image, const Velmora_VIB* detection, const Velmora_Star& s, int32_t mode) {
  switch (mode) {
    case VELMORA_STARS_CORE_FIT: {
      double t = 0;
      for (int32_t i = 0; i < 64; ++i)
        t = std::max(t, Velmora_Stars_TraceToRim(image, detection, s.x, s.y, double(i) * 5.625));
      return 2 * int32_t(t + 5);
    }
    case VELMORA_STARS_WEIGHTED_CENTROID:
    case VELMORA_STARS_BRIGHTEST_PIXEL:
      return std::max(s.maxX - s.minX + 2, s.maxY - s.minY + 2);
    case VELMORA_STARS_DEBLOOM:
      return s.maxX - s.minX + 2;
    default:
      return 0;
  }
}

// Every sample becomes the minimum of itself and the quarter-turned box: a
// vertical streak turns horizontal in the turned copy and drops out.
void KeepCommonWithQuarterTurn(Velmora_VIB* box) {
  Velmora_VIB* turned = Velmora_VIB_Rotate90(box);
  Sample* a[5];
  Sample* b[5];
  Velmora_VIB_EnumerateChannels(box, a);
  Velmora_VIB_EnumerateChannels(turned, b);
  if (turned->width == box->width && turned->height == box->height)
    for (int c = 0; c < 5; ++c) {
      if (!a[c] || !b[c]) continue;
      for (int32_t y = 0; y < box->height; ++y)
        for (int32_t x = 0; x < box->width; ++x) {
          const uint32_t i = Velmora_VIB_Index(box, x, y), j = Velmora_VIB_Index(turned, x, y);
          a[c][i] = std::min(a[c][i], b[c][j]);
        }
    }
  Velmora_VIB_Free(turned);
}

}  // namespace

Velmora_VIB* Velmora_Stars_GrowMask(const Velmora_VIB* mask, int32_t passes) {
  Velmora_VIB* grown = Velmora_VIB_Clone(mask);
  const int32_t w = mask->width, h = mask->height;
  const size_t s = size_t(uint32_t(grown->stride));
  std::vector<Sample> copy;
  if (passes > 0) copy.resize(Velmora_VIB_PlaneSamples(grown));
  for (int32_t p = 0; p < passes; ++p) {
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      std::copy(grown->red + size_t(first) * s, grown->red + size_t(end) * s,
                copy.begin() + ptrdiff_t(size_t(first) * s));
    });
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      for (int32_t y = std::max(first, int32_t(1)); y < std::min(end, h - 1); ++y)
        for (int32_t x = 1; x <= w - 2; ++x) {
          const size_t i = size_t(y) * s + size_t(x);
          if (copy[i - 1] != 0 || copy[i + 1] != 0 || copy[i - s] != 0 || copy[i + s] != 0)
            grown->red[i] = grown->maxValue;
        }
    });
  }
  return grown;
}

namespace {

// The smallest provisional id of each id's set (the sets of the blobs that
// band boundaries cut).
int32_t Root(std::vector<int32_t>& parent, int32_t a) {
  while (parent[size_t(a)] != a) {
    parent[size_t(a)] = parent[size_t(parent[size_t(a)])];
    a = parent[size_t(a)];
  }
  return a;
}

void Join(std::vector<int32_t>& parent, int32_t a, int32_t b) {
  a = Root(parent, a);
  b = Root(parent, b);
  if (a < b) parent[size_t(b)] = a;
  else if (b < a) parent[size_t(a)] = b;
}

}  // namespace

namespace {

// The blob ids of Velmora_Stars_AssignIDToMask written over ids (width x
// height samples, whatever they held: each band clears its own rows first).
void AssignIDs(const Velmora_VIB* mask, int32_t* ids) {
  const int32_t w = mask->width, h = mask->height;
  const size_t W = size_t(w);
  if (w <= 0 || h <= 0) return;
  // Each band of rows floods its own part of every blob, numbering the parts
  // in raster order from 1 (band-local ids).
  struct BandJob {
    const Velmora_VIB* mask;
    int32_t* ids;
    int32_t first, end;
    int32_t parts;
  };
  const int32_t n = Velmora_VIB_Workers_Count();
  BandJob* jobs = Velmora_VIB_Workers_NewRecords<BandJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  for (int32_t k = 0; k < n; ++k) {
    jobs[k].mask = mask;
    jobs[k].ids = ids;
    Velmora_VIB_Workers_Band(h, n, k, &jobs[k].first, &jobs[k].end);
  }
  Velmora_VIB_Workers_Run(
      [](void* record) {
        BandJob& job = *static_cast<BandJob*>(record);
        const Velmora_VIB* m = job.mask;
        const int32_t bw = m->width;
        std::fill(job.ids + size_t(job.first) * size_t(bw), job.ids + size_t(job.end) * size_t(bw), 0);
        std::vector<Node> stack;
        for (int32_t y = job.first; y < job.end; ++y)
          for (int32_t x = 0; x < bw; ++x) {
            if (m->red[Velmora_VIB_Index(m, x, y)] == 0 || job.ids[size_t(y) * size_t(bw) + size_t(x)] != 0) continue;
            const int32_t id = ++job.parts;
            stack.push_back({x, y});
            while (!stack.empty()) {
              const Node q = stack.back();
              stack.pop_back();
              int32_t& slot = job.ids[size_t(q.y) * size_t(bw) + size_t(q.x)];
              if (slot != 0 || m->red[Velmora_VIB_Index(m, q.x, q.y)] == 0) continue;
              slot = id;
              const Node nb[4] = {{q.x, q.y - 1}, {q.x - 1, q.y}, {q.x, q.y + 1}, {q.x + 1, q.y}};
              for (const Node& r : nb)
                if (r.x >= 0 && r.x < bw && r.y >= job.first && r.y < job.end) stack.push_back(r);
            }
          }
      },
      jobs, sizeof(BandJob), n);
  // Provisional ids in band order: a band's parts follow the earlier bands'.
  // A part with a smaller provisional id starts earlier in raster order, so
  // each blob's first pixel is that of its smallest provisional id.
  std::vector<int32_t> base(size_t(n) + 1, 0), firstRow(size_t(n), 0);
  for (int32_t k = 0; k < n; ++k) {
    base[size_t(k) + 1] = base[size_t(k)] + jobs[k].parts;
    firstRow[size_t(k)] = jobs[k].first;
  }
  const auto bandOf = [&](int32_t y) {
    int32_t k = n - 1;
    while (k > 0 && firstRow[size_t(k)] > y) --k;
    return k;
  };
  const size_t provisional = size_t(base[size_t(n)]) + 1;
  std::vector<int32_t> parent(provisional);
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = int32_t(i);
  // Parts that touch across a band boundary are one blob.
  for (int32_t k = 1; k < n; ++k) {
    const int32_t y = firstRow[size_t(k)];
    if (y <= 0 || y >= h) continue;
    const int32_t above = base[size_t(bandOf(y - 1))];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = ids[size_t(y - 1) * W + size_t(x)], b = ids[size_t(y) * W + size_t(x)];
      if (a != 0 && b != 0) Join(parent, above + a, base[size_t(k)] + b);
    }
  }
  // Final ids in the order of the blobs' first pixels.
  std::vector<int32_t> numbered(parent.size(), 0);
  int32_t next = 0;
  for (size_t p = 1; p < parent.size(); ++p) {
    const int32_t root = Root(parent, int32_t(p));
    numbered[p] = root == int32_t(p) ? ++next : numbered[size_t(root)];
  }
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      const int32_t offset = base[size_t(bandOf(y))];
      for (size_t i = size_t(y) * W; i < size_t(y + 1) * W; ++i)
        if (ids[i] != 0) ids[i] = numbered[size_t(offset + ids[i])];
    }
  });
}

}  // namespace

std::vector<int32_t> Velmora_Stars_AssignIDToMask(const Velmora_VIB* mask) {
  std::vector<int32_t> ids(size_t(std::max(mask->width, 0)) * size_t(std::max(mask->height, 0)));
  AssignIDs(mask, ids.data());
  return ids;
}

int Velmora_Stars_BlobHasMultiCore(const Velmora_VIB* mask, Velmora_VIB* labels, int32_t x, int32_t y) {
  if (!Inside(mask, x, y)) return 0;
  const uint32_t i = Velmora_VIB_Index(mask, x, y);
  const Sample mark = labels->blue[i];
  if (mask->red[i] == 0) return mark == kVelmora_StarsMultiCoreMark;
  if (mark == kVelmora_StarsVisitedMark) return 0;
  if (mark == kVelmora_StarsMultiCoreMark) return 1;
  if (!FloodBlob(mask, labels, x, y, kVelmora_StarsVisitedMark, true)) return 0;
  FloodBlob(mask, labels, x, y, kVelmora_StarsMultiCoreMark, false);
  return 1;
}

namespace {

// The repair map's bytes, all written by the band workers.
typedef std::vector<uint8_t, Velmora_FilledLater<uint8_t>> HealMapBytes;

// The repair map of the healing: 0 where the mask grown by `passes` as in
// Velmora_Stars_GrowMask is set, 255 elsewhere (width x height). Only whether
// a sample is set matters, so the dilations run on the map's bytes instead of
// a grown copy of the mask.
HealMapBytes HealMap(const Velmora_VIB* mask, int32_t passes) {
  const int32_t w = mask->width, h = mask->height;
  const size_t s = size_t(w);
  // Each pass reads the last map and writes every byte of the other one.
  HealMapBytes map(size_t(w) * size_t(h)), next;
  Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < w; ++x)
        map[size_t(y) * s + size_t(x)] = mask->red[Velmora_VIB_Index(mask, x, y)] != 0 ? 0 : 255;
  });
  if (passes > 0) next.resize(map.size());
  for (int32_t p = 0; p < passes; ++p) {
    Velmora_VIB_Workers_ForBands(h, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        const uint8_t* from = map.data() + size_t(y) * s;
        uint8_t* to = next.data() + size_t(y) * s;
        if (y == 0 || y == h - 1 || w < 3) {
          std::copy(from, from + s, to);
          continue;
        }
        to[0] = from[0];
        for (int32_t x = 1; x <= w - 2; ++x)
          to[x] =
              from[x - 1] == 0 || from[x + 1] == 0 || from[ptrdiff_t(x) - ptrdiff_t(s)] == 0 || from[size_t(x) + s] == 0
                  ? 0
                  : from[x];
        to[w - 1] = from[w - 1];
      }
    });
    map.swap(next);
  }
  return map;
}

// One star of the loop with its blob's multi-core answer.
struct StarTask {
  const Velmora_Star* star;
  bool multi;
};

// What the star workers share. The next star is handed out, reported and the
// stop decided under the lock, so the callback runs once per star and never
// after a stop; the paste by the maximum is taken under it too (the order of
// the pastes does not matter).
struct StarLoop {
  const Velmora_VIB* image;
  const Velmora_VIB* healed;
  const Velmora_VIB* detection;
  const int32_t* ids;  // blob ids of the detection mask, width x height
  const Velmora_StarRepairParams* params;
  const std::vector<StarTask>* tasks;
  Velmora_VIB* result;
  Velmora_VIB_ProgressFn progress;
  void* context;
  int32_t total;
  std::mutex lock;
  size_t next = 0;
  bool stopped = false;
};

struct StarJob {
  StarLoop* loop;
  int32_t index;
};

// The star rebuilt in its box at (*bx, *by), or null.
Velmora_VIB* RebuildStar(const StarLoop& loop, const Velmora_Star& s, bool multi, int32_t* bx, int32_t* by) {
  const Velmora_VIB* image = loop.image;
  const Velmora_StarRepairParams& params = *loop.params;
  const int32_t* ids = loop.ids;
  const int32_t w = image->width;
  const int32_t col = int32_t(s.x), row = int32_t(s.y);
  const int32_t blob = ids[size_t(row) * size_t(w) + size_t(col)];
  const int32_t m = BoxSide(image, loop.detection, s, params.mode);
  if (m <= 0) return nullptr;
  const int32_t l = -(m / 2);
  *bx = col + l;
  *by = row + l;
  Velmora_VIB* box = Velmora_VIB_Crop(image, *bx, *by, m, m);
  Velmora_VIB* maskBox = Velmora_VIB_Crop(loop.detection, *bx, *by, m, m);
  Velmora_VIB* background = Velmora_VIB_Crop(loop.healed, *bx, *by, m, m);
  if (params.mode == VELMORA_STARS_DEBLOOM) KeepCommonWithQuarterTurn(box);
  // Only the star's own blob keeps the image's pixels.
  for (int32_t y = 0; y < m; ++y)
    for (int32_t x = 0; x < m; ++x) {
      const int32_t ix = *bx + x, iy = *by + y;
      if (!Inside(image, ix, iy) || ids[size_t(iy) * size_t(w) + size_t(ix)] == blob) continue;
      const uint32_t i = Velmora_VIB_Index(box, x, y);
      box->red[i] = background->red[i];
      box->green[i] = background->green[i];
      box->blue[i] = background->blue[i];
      maskBox->red[i] = maskBox->green[i] = maskBox->blue[i] = 0;
    }
  const double cx = s.x - *bx, cy = s.y - *by;
  Velmora_VIB* round = nullptr;
  switch (params.mode) {
    case VELMORA_STARS_CORE_FIT:
      round = Velmora_Stars_RoundStar(box, maskBox, params.directions, params.scale, multi, cx, cy);
      break;
    case VELMORA_STARS_WEIGHTED_CENTROID:
    case VELMORA_STARS_BRIGHTEST_PIXEL:
      round = multi ? Velmora_Stars_RoundStar(box, maskBox, params.directions, params.scale, true, cx, cy)
                    : Velmora_Stars_RoundStarNewAverage(box, maskBox, params.scale, cx, cy);
      break;
    case VELMORA_STARS_DEBLOOM:
      round = Velmora_Stars_RoundStarNewAverage(box, maskBox, params.scale, cx, cy);
      break;
    default:
      break;
  }
  Velmora_VIB_Free(box);
  Velmora_VIB_Free(maskBox);
  Velmora_VIB_Free(background);
  return round;
}

void StarWorker(void* record) {
  StarLoop& loop = *static_cast<StarJob*>(record)->loop;
  for (;;) {
    size_t k;
    {
      std::lock_guard<std::mutex> guard(loop.lock);
      if (loop.stopped || loop.next >= loop.tasks->size()) return;
      k = loop.next++;
      if (ReportStop(loop.progress, loop.context, int32_t(k) + 1, loop.total)) loop.stopped = true;
    }
    const StarTask& task = (*loop.tasks)[k];
    int32_t bx = 0, by = 0;
    Velmora_VIB* round = RebuildStar(loop, *task.star, task.multi, &bx, &by);
    if (!round) continue;
    {
      std::lock_guard<std::mutex> guard(loop.lock);
      Velmora_VIB_PasteLighten(loop.result, round, bx, by);
    }
    Velmora_VIB_Free(round);
  }
}

}  // namespace

namespace {

// The stars of the loop, newest first, with their multi-core answers. Those
// depend only on the blob, so they are all taken before the stars are rebuilt
// on the workers, and the label image is no longer needed after this.
std::vector<StarTask> StarTasks(const Velmora_VIB* image, const std::vector<Velmora_Star>& stars, Velmora_VIB* labels,
                                const Velmora_VIB* detection) {
  const int32_t w = image->width, h = image->height;
  std::vector<StarTask> tasks;
  tasks.reserve(stars.size());
  for (auto it = stars.rbegin(); it != stars.rend(); ++it) {
    const Velmora_Star& s = *it;
    if (!(s.x >= 0 && s.y >= 0 && s.x < w && s.y < h)) continue;
    tasks.push_back(StarTask{&s, Velmora_Stars_BlobHasMultiCore(detection, labels, int32_t(s.x), int32_t(s.y)) != 0});
  }
  return tasks;
}

// What the detection reads: a record of its own over the image's colour
// planes (the detection only reads them) with an alpha plane that is the
// detection mask (set: the maximum) and, past the width, the image's alpha
// or the maximum. Free with FreeDetectionSource().
Velmora_VIB* DetectionSource(const Velmora_VIB* image, const Velmora_VIB* detection) {
  Velmora_VIB* source = Velmora_VIB_CloneHeaderOnly(image);
  if (!source) Velmora_VIB_OutOfMemory();
  source->red = image->red;
  source->green = image->green;
  source->blue = image->blue;
  source->lum = image->lum;
  source->alpha = Velmora_VIB_PlaneNew(source);
  const size_t stride = size_t(uint32_t(source->stride));
  const int32_t w = image->width;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      Sample* alpha = source->alpha + size_t(y) * stride;
      for (int32_t x = 0; x < w; ++x)
        alpha[x] = detection->red[Velmora_VIB_Index(detection, x, y)] != 0 ? source->maxValue : 0;
      for (size_t x = size_t(w); x < stride; ++x)
        alpha[x] = image->alpha ? image->alpha[size_t(y) * stride + x] : source->maxValue;
    }
  });
  return source;
}

void FreeDetectionSource(Velmora_VIB* source) {
  source->red = source->green = source->blue = source->lum = nullptr;
  Velmora_VIB_Free(source);
}

// The detection's label image: planes of the source's geometry that the
// detection clears (on the band workers) before it reads them.
Velmora_VIB* LabelImage(const Velmora_VIB* source) {
  Velmora_VIB* labels = Velmora_VIB_CloneHeaderOnly(source);
  if (!labels) Velmora_VIB_OutOfMemory();
  labels->red = Velmora_VIB_PlaneNew(labels);
  labels->green = Velmora_VIB_PlaneNew(labels);
  labels->blue = Velmora_VIB_PlaneNew(labels);
  return labels;
}

// The healed image with the stars of the tasks rebuilt and pasted by the
// maximum, on the workers; total is the length of the star list.
Velmora_VIB* RebuildStars(const Velmora_VIB* image, const std::vector<StarTask>& tasks, int32_t total,
                          const Velmora_VIB* healed, const Velmora_VIB* detection,
                          const Velmora_StarRepairParams& params, Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* result = Velmora_VIB_Clone(healed);
  if (tasks.empty()) return result;
  std::vector<int32_t, Velmora_FilledLater<int32_t>> ids(size_t(detection->width) * size_t(detection->height));
  AssignIDs(detection, ids.data());
  StarLoop loop;
  loop.image = image;
  loop.healed = healed;
  loop.detection = detection;
  loop.ids = ids.data();
  loop.params = &params;
  loop.tasks = &tasks;
  loop.result = result;
  loop.progress = progress;
  loop.context = context;
  loop.total = total;
  const int32_t n = int32_t(std::min<size_t>(size_t(Velmora_VIB_Workers_Count()), tasks.size()));
  StarJob* jobs = Velmora_VIB_Workers_NewRecords<StarJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0].loop = &loop;
  Velmora_VIB_Workers_RunIndexed(StarWorker, jobs, n, &StarJob::index);
  return result;
}

}  // namespace

Velmora_VIB* Velmora_Stars_ModifyStars(const Velmora_VIB* image, const std::vector<Velmora_Star>& stars,
                                       const Velmora_VIB* healed, Velmora_VIB* labels, const Velmora_VIB* detection,
                                       const Velmora_StarRepairParams& params, Velmora_VIB_ProgressFn progress,
                                       void* context) {
  const std::vector<StarTask> tasks = StarTasks(image, stars, labels, detection);
  return RebuildStars(image, tasks, int32_t(stars.size()), healed, detection, params, progress, context);
}

Velmora_VIB* Velmora_Stars_Repair(const Velmora_VIB* image, const Velmora_VIB* mask,
                                  const Velmora_StarRepairParams& params, Velmora_VIB_ProgressFn progress,
                                  void* context, Velmora_StarRepair_StatusFn status, int32_t* starCount) {
  if (starCount) *starCount = 0;
  if (!image || !mask || mask->width != image->width || mask->height != image->height) return nullptr;
  const int32_t growth = std::clamp(params.growth, int32_t(0), int32_t(10));
  if (status) status(context, "Initializing");
  ReportStop(progress, context, 0, 1);

  // The background: the mask grown one pixel further than the detection
  // mask, filled by patch resynthesis from darker sources.
  HealMapBytes map = HealMap(mask, growth + 1);
  if (status) status(context, "Healing");
  Velmora_VIB* healed = Velmora_VIB_HealResynth(image, progress, context, map.data(), 3, 1, 0.5, 1.0, 0, 1, 0);
  HealMapBytes().swap(map);

  // Detection on the image with the detection mask in its alpha plane. The
  // detection mask is only read, so without growth it is the mask itself
  // rather than a copy of it.
  Velmora_VIB* grown = growth > 0 ? Velmora_Stars_GrowMask(mask, growth) : nullptr;
  const Velmora_VIB* detection = grown ? grown : mask;
  Velmora_VIB* source = DetectionSource(image, detection);
  Velmora_VIB* labels = LabelImage(source);
  std::vector<Velmora_Star> stars;
  const int32_t n = Velmora_Stars_Detect(params.mode, source, labels, stars);
  FreeDetectionSource(source);
  if (starCount) *starCount = n;

  Velmora_VIB* result = nullptr;
  if (n > 0) {
    if (status) status(context, "Modifying stars");
    // The label image goes before the result and the blob ids are made.
    const std::vector<StarTask> tasks = StarTasks(image, stars, labels, detection);
    Velmora_VIB_Free(labels);
    labels = nullptr;
    result = RebuildStars(image, tasks, int32_t(stars.size()), healed, detection, params, progress, context);
  }
  if (status) status(context, "Finalizing");
  ReportStop(progress, context, 0, 1);
  if (labels) Velmora_VIB_Free(labels);
  Velmora_VIB_Free(healed);
  Velmora_VIB_Free(grown);
  if (result) Velmora_VIB_Cap(result, result->maxValue);
  return result;
}
