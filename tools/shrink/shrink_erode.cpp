// Star shrink's erosion: the iterations of one pass on the band workers, and
// the one-pixel growth of the mask between passes.
#include <algorithm>
#include <cstring>
#include <utility>

#include "image/core/workers.h"
#include "tools/shrink/shrink.h"

typedef Velmora_VIB_Sample Sample;

namespace {

// (max + min) / 2 of a pixel's red, green and blue.
inline Sample MidRange(Sample r, Sample g, Sample b) {
  return (std::max(std::max(r, g), b) + std::min(std::min(r, g), b)) / 2;
}

struct ErodeJob {
  const Velmora_VIB* image;
  const Velmora_VIB* mask;
  const Velmora_VIB* s;
  Velmora_VIB* x;
  int32_t mode;
  double keep;
  int32_t firstRow;
  int32_t endRow;
};

void ErodeWorker(void* record) {
  const ErodeJob& job = *static_cast<const ErodeJob*>(record);
  Velmora_Shrink_IterateRows(job.image, job.mask, job.s, job.x, job.mode, job.keep, job.firstRow, job.endRow);
}

}  // namespace

void Velmora_Shrink_IterateRows(const Velmora_VIB* image, const Velmora_VIB* mask, const Velmora_VIB* s,
                                Velmora_VIB* x, int32_t mode, double keep, int32_t firstRow, int32_t endRow) {
  const int32_t w = image->width, h = image->height;
  const Sample v = image->maxValue;
  const double dv = double(v);
  const double nearWhite = 0.95 * dv;
  const double drop = 1.0 - keep;
  const bool erodes = mode == 0 || mode == 1;
  const size_t stride = size_t(uint32_t(s->stride));
  for (int32_t y = std::max(firstRow, 0); y < std::min(endRow, h); ++y) {
    const bool interiorRow = erodes && y >= 1 && y <= h - 2;
    const size_t row = size_t(y) * stride;
    const size_t imageRow = size_t(y) * size_t(uint32_t(image->stride));
    const Sample* in[3] = {image->red + imageRow, image->green + imageRow, image->blue + imageRow};
    const Sample* snap[3] = {s->red + row, s->green + row, s->blue + row};
    Sample* out[3] = {x->red + row, x->green + row, x->blue + row};
    const Sample* selected = mask->red + size_t(y) * size_t(uint32_t(mask->stride));
    for (int32_t col = 0; col < w; ++col) {
      const Sample orig[3] = {in[0][col], in[1][col], in[2][col]};
      bool erode = interiorRow && col >= 1 && col <= w - 2 && selected[col] != 0;
      if (erode && mode == 1)
        erode = double(orig[0]) <= nearWhite && double(orig[1]) <= nearWhite && double(orig[2]) <= nearWhite;
      Sample c[3];
      for (int k = 0; k < 3; ++k) {
        const Sample* p = snap[k] + col;
        Sample value = *p;
        if (erode) {
          const Sample m = std::min(std::min(std::min(p[-1], p[1]), std::min(*(p - stride), *(p + stride))), *p);
          value = mode == 0 ? Velmora_VIB_Trunc(double(m) * drop + double(*p) * keep) : m;
        }
        c[k] = value < 0 ? 0 : value > v - 1 ? v - 1 : value;
      }
      // Re-light: the darker the unprocessed pixel, the more of the eroded
      // value stays, scaled back to the unprocessed brightness.
      const Sample a = MidRange(orig[0], orig[1], orig[2]);
      const Sample d = std::max(a, MidRange(c[0], c[1], c[2]));
      if (d > 0) {
        const double ratio = double(a) / double(d);
        const double share = (double(a) / dv) * (double(a) / dv);
        const double rest = 1.0 - share;
        for (int k = 0; k < 3; ++k) c[k] = Velmora_VIB_Trunc(double(orig[k]) * share + double(c[k]) * ratio * rest);
      } else {
        for (int k = 0; k < 3; ++k) c[k] = orig[k];
      }
      for (int k = 0; k < 3; ++k) out[k][col] = Velmora_VIB_Trunc(double(c[k]) * drop + double(snap[k][col]) * keep);
    }
  }
}

Velmora_VIB* Velmora_Shrink_Erode(const Velmora_VIB* image, const Velmora_VIB* mask, int32_t iterations, int32_t mode,
                                  double keep, Velmora_VIB_ProgressFn progress, void* context) {
  Velmora_VIB* x = Velmora_VIB_Clone(image);
  if (iterations <= 0) return x;
  Velmora_VIB* s = Velmora_VIB_Clone(image);
  const int32_t n = Velmora_VIB_Workers_Count();
  ErodeJob* jobs = Velmora_VIB_Workers_NewRecords<ErodeJob>(n);
  for (int32_t it = 0; it < iterations; ++it) {
    if (Velmora_VIB_ReportProgress(progress, context, it, iterations)) {
      std::free(jobs);
      Velmora_VIB_Free(s);
      Velmora_VIB_Free(x);
      return nullptr;
    }
    // The state so far becomes the snapshot; the other buffer takes the new state.
    std::swap(s, x);
    jobs[0] = ErodeJob{image, mask, s, x, mode, keep, 0, 0};
    Velmora_VIB_Workers_RunBands(ErodeWorker, jobs, n, image->height, &ErodeJob::firstRow, &ErodeJob::endRow);
  }
  std::free(jobs);
  Velmora_VIB_Free(s);
  return x;
}

void Velmora_Shrink_GrowMask(Velmora_VIB* mask) {
  const int32_t w = mask->width, h = mask->height;
  if (w < 3 || h < 3) return;
  Sample* red = mask->red;
  Sample* before = Velmora_VIB_PlaneClone(mask, red);
  const size_t stride = size_t(uint32_t(mask->stride));
  for (int32_t y = 1; y <= h - 2; ++y)
    for (int32_t x = 1; x <= w - 2; ++x) {
      const size_t i = size_t(y) * stride + size_t(x);
      if (before[i - 1] || before[i + 1] || before[i - stride] || before[i + stride]) red[i] = mask->maxValue;
    }
  Velmora_VIB_PlaneFree(before);
}
