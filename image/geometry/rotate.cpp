// Quarter turns and rotation by any angle.
#include "image/geometry/rotate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "image/core/workers.h"
#include "image/geometry/sample.h"

namespace {

constexpr double kRadians = 0.017453292519943295;

double Cos(double angle) { return std::sin((angle + 90) * kRadians); }
double Sin(double angle) { return std::sin(angle * kRadians); }

// A cleared width x height image at the source's depth, with alpha and luminance
// planes where the source has them; to(x, y) gives each source pixel's index.
template <typename To>
Velmora_VIB* QuarterTurn(const Velmora_VIB* image, int32_t width, int32_t height, To to) {
  Velmora_VIB* out = Velmora_VIB_New(width, height);
  out->bitsPerChannel = image->bitsPerChannel;
  out->maxValue = image->maxValue;
  if (image->alpha) out->alpha = Velmora_VIB_PlaneNew(out);
  if (image->lum) out->lum = Velmora_VIB_PlaneNew(out);
  Velmora_VIB_Sample *sp[5], *op[5];
  // The extra planes must be attached before this call collects the plane pointers of both images:
  // the loop below checks sp alone and writes through op.
  Velmora_VIB_EnumerateSourceAndDestinationChannels(image, out, sp, op);
  // In tiles, so that the column-wise writes stay in cache.
  constexpr int32_t kTile = 64;
  for (int p = 0; p < 5; ++p) {
    if (!sp[p]) continue;
    for (int32_t ty = 0; ty < image->height; ty += kTile)
      for (int32_t tx = 0; tx < image->width; tx += kTile)
        for (int32_t y = ty; y < image->height && y < ty + kTile; ++y)
          for (int32_t x = tx; x < image->width && x < tx + kTile; ++x)
            op[p][to(out, x, y)] = sp[p][Velmora_VIB_Index(image, x, y)];
  }
  return out;
}

}  // namespace

Velmora_VIB* Velmora_VIB_Rotate90(const Velmora_VIB* image) {
  const int32_t h = image->height;
  // Row y of the source becomes column h - 1 - y. With a source 3 wide and 2 high, (0, 0) goes to
  // column 1, row 0, the top right corner of a canvas 2 wide and 3 high: a clockwise turn.
  return QuarterTurn(image, h, image->width, [h](const Velmora_VIB* out, int32_t x, int32_t y) {
    return Velmora_VIB_Index(out, h - 1 - y, x);
  });
}

Velmora_VIB* Velmora_VIB_Rotate270(const Velmora_VIB* image) {
  const int32_t w = image->width;
  return QuarterTurn(image, image->height, w, [w](const Velmora_VIB* out, int32_t x, int32_t y) {
    return Velmora_VIB_Index(out, y, w - 1 - x);
  });
}

Velmora_VIB* Velmora_VIB_Rotate180(const Velmora_VIB* image) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  const int32_t w = image->width, h = image->height;
  const Velmora_VIB_Sample* sp[4] = {image->red, image->green, image->blue, image->alpha};
  Velmora_VIB_Sample* op[4] = {out->red, out->green, out->blue, out->alpha};
  for (int p = 0; p < 4; ++p) {
    if (!sp[p] || !op[p]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        op[p][Velmora_VIB_Index(out, w - 1 - x, h - 1 - y)] = sp[p][Velmora_VIB_Index(image, x, y)];
  }
  return out;
}

namespace {

// The rows of a free rotation are handed out one at a time, in order, under
// the operation's own lock; the progress callback is asked for each row as it
// is handed out, so it sees every row once and in order, and a stop at row r
// leaves row r and every later row unmade.
struct RotateRows {
  // Guards next and stopRow, and is held during the progress call, so the callback is never
  // entered by two workers at once.
  std::mutex lock;
  int32_t next = 0;
  int32_t stopRow = -1;
  Velmora_VIB_ProgressFn progress = nullptr;
  void* context = nullptr;
};

struct RotateRowsJob {
  const Velmora_VIB* source;
  Velmora_VIB* out;
  double cosA, sinA;
  RotateRows* rows;
  int plane;  // 0, 1, 2: that colour plane alone; -1: all three
};

// One axis of the bilinear sample, as Velmora_VIB_BilinearAxisAt, inline.
inline bool Axis(int32_t size, double position, Velmora_VIB_BilinearAxis* axis) {
  // Written as a negated range test so that NaN, which fails both comparisons, is turned away too.
  if (!(position > -1.0 && position < double(size))) return false;
  // The cast drops the fraction toward zero: -0.5 gives near 0 and fraction -0.5, so the mix
  // weighs near by 1.5 and far by -0.5.
  axis->near = int32_t(position);
  axis->far = axis->near < size - 1 ? axis->near + 1 : axis->near;
  axis->fraction = position - axis->near;
  return true;
}

// One colour plane of an output row.
void RotatePlaneRow(const RotateRowsJob& job, int32_t i) {
  // Used when the planes are turned one by one: the other planes of source may already be freed
  // and those of out not yet allocated, so only the plane picked by job.plane may be read or
  // written here.
  const Velmora_VIB* image = job.source;
  Velmora_VIB* out = job.out;
  const double hw = image->width * 0.5, hh = image->height * 0.5;
  const double di = i - out->height * 0.5;
  const Velmora_VIB_Sample* source = job.plane == 0 ? image->red : job.plane == 1 ? image->green : image->blue;
  Velmora_VIB_Sample* o = (job.plane == 0   ? out->red
                           : job.plane == 1 ? out->green
                                            : out->blue) +
                          Velmora_VIB_Index(out, 0, i);
  for (int32_t j = 0; j < out->width; ++j) {
    const double dj = j - out->width * 0.5;
    // Works backwards: the offset from the output centre is turned by minus the angle to find the
    // source position, so each output pixel gets one value and no holes appear. With sine 1 and
    // cosine 0, the pixel right of the centre (dj 1, di 0) reads the source one row above its
    // centre, which is a clockwise turn.
    const double sx = hw + dj * job.cosA + di * job.sinA;
    const double sy = hh - dj * job.sinA + di * job.cosA;
    Velmora_VIB_BilinearAxis ax, ay;
    o[j] = Axis(image->width, sx, &ax) && Axis(image->height, sy, &ay) ? Velmora_VIB_BilinearMix(image, source, ax, ay)
                                                                       : 0;
  }
}

void RotateRow(const RotateRowsJob& job, int32_t i) {
  if (job.plane >= 0) return RotatePlaneRow(job, i);
  const Velmora_VIB* image = job.source;
  Velmora_VIB* out = job.out;
  const double hw = image->width * 0.5, hh = image->height * 0.5;
  const double di = i - out->height * 0.5;
  const uint32_t row = Velmora_VIB_Index(out, 0, i);
  Velmora_VIB_Sample* r = out->red + row;
  Velmora_VIB_Sample* g = out->green + row;
  Velmora_VIB_Sample* b = out->blue + row;
  for (int32_t j = 0; j < out->width; ++j) {
    const double dj = j - out->width * 0.5;
    const double sx = hw + dj * job.cosA + di * job.sinA;
    const double sy = hh - dj * job.sinA + di * job.cosA;
    Velmora_VIB_BilinearAxis ax, ay;
    if (Axis(image->width, sx, &ax) && Axis(image->height, sy, &ay)) {
      r[j] = Velmora_VIB_BilinearMix(image, image->red, ax, ay);
      g[j] = Velmora_VIB_BilinearMix(image, image->green, ax, ay);
      b[j] = Velmora_VIB_BilinearMix(image, image->blue, ax, ay);
    } else {
      r[j] = g[j] = b[j] = 0;
    }
  }
}

void RotateRowsThread(void* record) {
  const RotateRowsJob& job = *static_cast<const RotateRowsJob*>(record);
  RotateRows& rows = *job.rows;
  for (;;) {
    int32_t i;
    {
      // The lock covers only the handing out; it is released before RotateRow, so the rows
      // themselves are made side by side.
      std::lock_guard<std::mutex> hold(rows.lock);
      // A stop ends each worker at its next visit here, while rows handed out earlier are still
      // finished; that is why the rows before stopRow are complete.
      if (rows.stopRow >= 0 || rows.next >= job.out->height) return;
      i = rows.next++;
      if (rows.progress && rows.progress(rows.context, i, job.out->height) == 1) {
        rows.stopRow = i;
        return;
      }
    }
    RotateRow(job, i);
  }
}

}  // namespace

void Velmora_VIB_RotateHQ_Size(int32_t width, int32_t height, double angle, int32_t* outWidth, int32_t* outHeight) {
  const double cosA = Cos(angle), sinA = Sin(angle);
  const double hw = width * 0.5, hh = height * 0.5;
  const double corners[4][2] = {{hw, hh}, {-hw, hh}, {hw, -hh}, {-hw, -hh}};
  double mx = 0, my = 0;
  // The extents are symmetric about the centre, so the largest distance on each axis is doubled.
  // For 100 x 100 at 45 degrees it is about 70.71 on both axes, and 141.42 truncates to 141.
  for (const auto& c : corners) {
    mx = std::fmax(mx, std::fabs(c[0] * cosA - c[1] * sinA));
    my = std::fmax(my, std::fabs(c[0] * sinA + c[1] * cosA));
  }
  if (outWidth) *outWidth = int32_t(Velmora_VIB_Trunc(2 * mx));
  if (outHeight) *outHeight = int32_t(Velmora_VIB_Trunc(2 * my));
}

Velmora_VIB* Velmora_VIB_RotateHQ(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                  double angle) {
  // These four angles move whole pixels without interpolation and never call progress. The
  // comparisons are exact, so -90 or 450 take the free rotation below.
  if (angle == 90) return Velmora_VIB_Rotate90(image);
  if (angle == 270) return Velmora_VIB_Rotate270(image);
  if (angle == 180) return Velmora_VIB_Rotate180(image);
  if (angle == 0) return Velmora_VIB_Clone(image);
  const double cosA = Cos(angle), sinA = Sin(angle);
  int32_t newW = 0, newH = 0;
  Velmora_VIB_RotateHQ_Size(image->width, image->height, angle, &newW, &newH);
  // Every pixel of a row is written by its worker (0 outside the source), so
  // the canvas is not cleared first; the pages come in on the workers.
  Velmora_VIB* out = Velmora_VIB_NewRGBNoClear(newW, newH);
  out->bitsPerChannel = image->bitsPerChannel;
  out->maxValue = image->maxValue;
  // The workers point into this stack object, so the code relies on Velmora_VIB_Workers_Run coming
  // back only after every worker has returned; stopRow is read right after it without the lock.
  RotateRows rows;
  rows.progress = progress;
  rows.context = context;
  const int32_t n = Velmora_VIB_Workers_Count();
  RotateRowsJob* jobs = Velmora_VIB_Workers_NewRecords<RotateRowsJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  for (int32_t k = 0; k < n; ++k) jobs[k] = RotateRowsJob{image, out, cosA, sinA, &rows, -1};
  if (n == 1) RotateRowsThread(&jobs[0]);
  else Velmora_VIB_Workers_Run(RotateRowsThread, jobs, sizeof(RotateRowsJob), n);
  if (rows.stopRow >= 0) {
    // The rows from the stop on stay black.
    const size_t from = size_t(rows.stopRow) * size_t(out->stride);
    // Widened before multiplying so that a large canvas does not overflow 32 bits. A stop at row
    // 10 of 141 with stride 141 clears 131 x 141 = 18471 samples per plane, from sample 1410 on.
    const size_t count = size_t(newH - rows.stopRow) * size_t(out->stride);
    for (Velmora_VIB_Sample* plane : {out->red, out->green, out->blue})
      std::memset(plane + from, 0, count * sizeof(Velmora_VIB_Sample));
  }
  return out;
}

Velmora_VIB* Velmora_VIB_RotateHQ_Consume(Velmora_VIB* image, double angle) {
  if (!image) return nullptr;
  if (angle == 90 || angle == 270 || angle == 180 || angle == 0) {
    // The result is built before held goes out of scope, so the source is freed only after it has
    // been read.
    const Velmora_VIB_Held held(image);
    return Velmora_VIB_RotateHQ(image, nullptr, nullptr, angle);
  }
  const double cosA = Cos(angle), sinA = Sin(angle);
  int32_t newW = 0, newH = 0;
  Velmora_VIB_RotateHQ_Size(image->width, image->height, angle, &newW, &newH);
  // calloc leaves the plane pointers null, so out can be given to Velmora_VIB_Free with just the
  // planes made so far.
  Velmora_VIB* out = static_cast<Velmora_VIB*>(std::calloc(1, sizeof(Velmora_VIB)));
  if (!out) {
    Velmora_VIB_Free(image);
    return nullptr;
  }
  out->width = out->stride = newW;
  out->height = newH;
  out->bitsPerChannel = image->bitsPerChannel;
  out->maxValue = image->maxValue;
  Velmora_VIB_Sample** sourcePlanes[3] = {&image->red, &image->green, &image->blue};
  Velmora_VIB_Sample** outPlanes[3] = {&out->red, &out->green, &out->blue};
  const int32_t n = Velmora_VIB_Workers_Count();
  RotateRowsJob* jobs = Velmora_VIB_Workers_NewRecords<RotateRowsJob>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  bool whole = true;
  for (int p = 0; p < 3 && whole; ++p) {
    *outPlanes[p] = Velmora_VIB_PlaneAlloc(newW, newH);
    whole = *outPlanes[p] != nullptr;
    if (!whole) break;
    // Each plane needs a fresh counter starting at row 0, and the records are refilled because
    // they point to it and name the plane. No progress is set, so stopRow stays -1 and no row is
    // left unmade.
    RotateRows rows;
    for (int32_t k = 0; k < n; ++k) jobs[k] = RotateRowsJob{image, out, cosA, sinA, &rows, p};
    if (n == 1) RotateRowsThread(&jobs[0]);
    else Velmora_VIB_Workers_Run(RotateRowsThread, jobs, sizeof(RotateRowsJob), n);
    // Straight back to the system: a block of the source's size could not
    // hold a plane of the larger turned canvas.
    std::free(*sourcePlanes[p]);
    *sourcePlanes[p] = nullptr;
  }
  // Reached on success and on failure alike: it frees what is left of the source. Colour planes
  // given back in the loop were set to null so that they are not freed twice.
  Velmora_VIB_Free(image);
  if (whole) return out;
  Velmora_VIB_Free(out);
  return nullptr;
}

Velmora_VIB* Velmora_VIB_Rotate(const Velmora_VIB* image, double angle) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  const int32_t w = image->width, h = image->height, p = w / 2;
  const double cosA = Cos(angle), sinA = Sin(angle);
  // Corners are turned forwards, from source to output, about (p, p). With w and h 100 at 90
  // degrees, corner (0, 0) comes to about (100, 0) before truncation.
  auto turnX = [&](int32_t x, int32_t y) {
    return int32_t(Velmora_VIB_Trunc(p + double(x - p) * cosA - double(y - p) * sinA));
  };
  auto turnY = [&](int32_t x, int32_t y) {
    return int32_t(Velmora_VIB_Trunc(p + double(x - p) * sinA + double(y - p) * cosA));
  };
  // The frame is split along the diagonal from (w, 0) to (0, h); both triangles get the same
  // truncated corners there, so their shared edge coincides. The last six numbers are the source
  // corners in the order of the turned ones.
  Velmora_VIB_DrawTriangleTextured(out, image, turnX(0, 0), turnY(0, 0), turnX(w, 0), turnY(w, 0), turnX(0, h),
                                   turnY(0, h), 0, 0, w, 0, 0, h);
  Velmora_VIB_DrawTriangleTextured(out, image, turnX(w, h), turnY(w, h), turnX(w, 0), turnY(w, 0), turnX(0, h),
                                   turnY(0, h), w, h, w, 0, 0, h);
  return out;
}

void Velmora_RotateCoordsAroundOrigin(double* outX, double* outY, double x, double y, double angle) {
  // x and y are copies, so outX and outY may point at the caller's own coordinates.
  const double cosA = Cos(angle), sinA = Sin(angle);
  *outX = x * cosA - y * sinA;
  *outY = x * sinA + y * cosA;
}
