// The eye views of the stereo tool and the VR export.
#include "image/geometry/parallax.h"

#include <algorithm>

#include "image/core/workers.h"

namespace {

// Builds a left and a right eye view by sampling each image row at positions shifted by depth and
// writing the results at columns moved by a constant offset. Velmora_VIB_ParallaxViews allocates
// the two views and hands them to Velmora_VIB_ParallaxViewsInto, which checks sizes and strides
// and runs Rows over bands of rows. Each band clears its own rows before filling them, so new
// planes need no earlier clearing. A missing or unfitting depth image gives uncopied clones from
// the first function and false from the second.
typedef Velmora_VIB_Sample Sample;

struct ViewJob {
  const Velmora_VIB* image;
  const Velmora_VIB* depth;
  Velmora_VIB* left;
  Velmora_VIB* right;
  // The sampling shift in pixels at full depth; smaller depths scale it down.
  double shift;
  int32_t offset;
  // Half-open row range, set for each band through the member pointers given to RunBands.
  int32_t first, end;
};

// Linear interpolation clamped to the row's ends: p = 2.25 gives 0.75 of row[2] plus 0.25 of
// row[3].
inline Sample Mix(const Sample* row, int32_t width, double p) {
  // Handling the last column first keeps row[m + 1] inside the row below.
  if (!(p < double(width - 1))) return row[width - 1];
  if (!(p > 0)) return row[0];
  const int32_t m = int32_t(p);
  const double f = p - m;
  return Velmora_VIB_Trunc(double(row[m]) * (1 - f) + double(row[m + 1]) * f);
}

void Rows(void* record) {
  const ViewJob& job = *static_cast<const ViewJob*>(record);
  const Velmora_VIB* im = job.image;
  const int32_t w = im->width;
  const double depthMax = double(job.depth->maxValue);
  const Sample* src[3] = {im->red, im->green, im->blue};
  Sample* lp[3] = {job.left->red, job.left->green, job.left->blue};
  Sample* rp[3] = {job.right->red, job.right->green, job.right->blue};
  // Views of the image's stride are cleared over whole rows; views inside a
  // wider picture only over their own width.
  const size_t viewStride = size_t(uint32_t(job.left->stride));
  const size_t cleared = viewStride == size_t(uint32_t(im->stride)) ? viewStride : size_t(w);
  for (int32_t y = job.first; y < job.end; ++y) {
    const size_t o = size_t(y) * size_t(im->stride), v = size_t(y) * viewStride;
    // Samples no source pixel lands on stay 0.
    for (int c = 0; c < 3; ++c) {
      std::fill_n(rp[c] + v, cleared, Sample(0));
      std::fill_n(lp[c] + v, cleared, Sample(0));
    }
    const Sample* d = job.depth->red + size_t(y) * size_t(job.depth->stride);
    for (int32_t x = 0; x < w; ++x) {
      // Depth 128 of a maximum of 256 with shift 20 gives 10: the right view samples at x + 10,
      // the left at x - 10.
      const double s = double(d[x]) / depthMax * job.shift;
      // With offset 3 and width 100, source columns 96 to 99 all land on 99 and the last one
      // written stays, while columns 0 to 2 of the right view remain 0.
      const int32_t rx = x + job.offset < w - 1 ? x + job.offset : w - 1;
      const int32_t lx = x - job.offset > 0 ? x - job.offset : 0;
      for (int c = 0; c < 3; ++c) {
        rp[c][v + size_t(rx)] = Mix(src[c] + o, w, double(x) + s);
        lp[c][v + size_t(lx)] = Mix(src[c] + o, w, double(x) - s);
      }
    }
  }
}

}  // namespace

int32_t Velmora_VIB_ParallaxOffset(int32_t maxShift, int32_t convergence) {
  // The product is taken in 64 bits and the division truncates: shift 5 at convergence 50 gives 2.
  // Convergence 100 gives no offset.
  return int32_t(int64_t(100 - convergence) * maxShift / 100);
}

void Velmora_VIB_ParallaxViews(const Velmora_VIB* image, const Velmora_VIB* depth, int32_t maxShift,
                               int32_t convergence, Velmora_VIB** left, Velmora_VIB** right) {
  // The maximum is a divisor in Rows, so a depth image without a positive one is refused along
  // with a wrong size.
  if (!depth || depth->width != image->width || depth->height != image->height || image->width <= 0 ||
      depth->maxValue <= 0) {
    *left = Velmora_VIB_CloneNoCopy(image);
    *right = Velmora_VIB_CloneNoCopy(image);
    return;
  }
  // Planes cleared row by row by the workers that fill them.
  for (Velmora_VIB** view : {left, right}) {
    *view = Velmora_VIB_CloneHeaderOnly(image);
    if (!*view) Velmora_VIB_OutOfMemory();
    (*view)->red = Velmora_VIB_PlaneNew(*view);
    (*view)->green = Velmora_VIB_PlaneNew(*view);
    (*view)->blue = Velmora_VIB_PlaneNew(*view);
  }
  Velmora_VIB_ParallaxViewsInto(image, depth, maxShift, convergence, *left, *right);
}

// Writes into planes the caller supplies; every refusal comes before the first write.
bool Velmora_VIB_ParallaxViewsInto(const Velmora_VIB* image, const Velmora_VIB* depth, int32_t maxShift,
                                   int32_t convergence, Velmora_VIB* left, Velmora_VIB* right) {
  if (!depth || depth->width != image->width || depth->height != image->height || image->width <= 0 ||
      depth->maxValue <= 0)
    return false;
  // Left comes first in the list, so a null left returns before left->stride is read. The strides
  // must agree because Rows takes the left view's stride for both.
  for (const Velmora_VIB* view : {left, right})
    if (!view || !view->red || !view->green || !view->blue || view->width != image->width ||
        view->height != image->height || view->stride < image->width || view->stride != left->stride)
      return false;
  const int32_t n = Velmora_VIB_Workers_Count();
  ViewJob* jobs = Velmora_VIB_Workers_NewRecords<ViewJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  jobs[0] =
      ViewJob{image, depth, left, right, double(maxShift), Velmora_VIB_ParallaxOffset(maxShift, convergence), 0, 0};
  Velmora_VIB_Workers_RunBands(Rows, jobs, n, image->height, &ViewJob::first, &ViewJob::end);
  return true;
}
