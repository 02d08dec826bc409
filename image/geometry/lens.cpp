// Lens correction and stacking-artefact detection.
#include "image/geometry/lens.h"

#include <array>
#include <cmath>
#include <vector>

#include "image/core/workers.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/sample.h"

namespace {

typedef Velmora_VIB_Sample Sample;

struct Corner {
  int32_t x, y;
  int64_t distance;
};

bool Inside(const Velmora_VIB* image, double xs, double ys) {
  return xs >= 0 && xs < double(image->width) && ys >= 0 && ys < double(image->height);
}

}  // namespace

Velmora_VIB* Velmora_VIB_LensCorrect(const Velmora_VIB* image, int32_t cx, int32_t cy, uint8_t crop, double kR,
                                     double kG, double kB, double rdx, double rdy, double bdx, double bdy) {
  // Held until it is returned: a pass below may give up.
  Velmora_VIB_Held held(Velmora_VIB_Clone(image));
  Velmora_VIB* out = held.get();
  Velmora_VIB_Clear(out);
  const int32_t w = image->width, h = image->height;
  double n = std::sqrt(double(int64_t(cx) * cx + int64_t(cy) * cy));
  if (n == 0) {
    // A centre at (0, 0) has no distance to normalise by: use the farthest corner.
    const int64_t fx = int64_t(w) - 1, fy = int64_t(h) - 1;
    n = std::sqrt(double(fx * fx + fy * fy));
    if (n == 0) n = 1;
  }
  const double kMax = kR > kG ? (kR > kB ? kR : kB) : (kG > kB ? kG : kB);
  const int64_t far = int64_t(w) * w + int64_t(h) * h + 1;
  // Runs of rows on the workers. Each run keeps, for every image corner, the
  // first pixel in scan order nearest to it among those whose strongest
  // displacement stays inside; the runs' pixels taken in their order (a later
  // one only when strictly nearer) are the first such pixels of the image.
  constexpr int32_t kRows = 32;
  const int32_t runs = (h + kRows - 1) / kRows;
  std::vector<std::array<Corner, 4>> found(size_t(runs > 0 ? runs : 0));
  Velmora_VIB_Workers_ForItems(runs, [&](int32_t, int32_t run) {
    Corner* corners = found[size_t(run)].data();
    for (int c = 0; c < 4; ++c) corners[c] = Corner{0, 0, far};
    const int32_t first = run * kRows, end = first + kRows < h ? first + kRows : h;
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int64_t ddx = int64_t(x) - cx, ddy = int64_t(y) - cy;
        const double rel = std::sqrt(double(ddx * ddx + ddy * ddy)) / n;
        const double rho = rel * rel;
        const double ox = double(ddx), oy = double(ddy);
        const uint32_t d = Velmora_VIB_Index(out, x, y);
        double xs = double(x) - rdx + ox * kR * rho, ys = double(y) - rdy + oy * kR * rho;
        if (Inside(image, xs, ys)) Velmora_VIB_GetFractionalPixel(image, &out->red[d], nullptr, nullptr, xs, ys);
        xs = double(x) + ox * kG * rho;
        ys = double(y) + oy * kG * rho;
        if (Inside(image, xs, ys)) Velmora_VIB_GetFractionalPixel(image, nullptr, &out->green[d], nullptr, xs, ys);
        xs = double(x) - bdx + ox * kB * rho;
        ys = double(y) - bdy + oy * kB * rho;
        if (Inside(image, xs, ys)) Velmora_VIB_GetFractionalPixel(image, nullptr, nullptr, &out->blue[d], xs, ys);

        if (!Inside(image, double(x) + ox * kMax * rho, double(y) + oy * kMax * rho)) continue;
        const int64_t X = x, Y = y, R = int64_t(w) - 1 - x, B = int64_t(h) - 1 - y;
        const int64_t dist[4] = {X * X + Y * Y, X * X + B * B, R * R + Y * Y, R * R + B * B};
        for (int c = 0; c < 4; ++c)
          if (dist[c] < corners[c].distance) corners[c] = {x, y, dist[c]};
      }
    return true;
  });
  Corner corners[4] = {{0, 0, far}, {0, h - 1, far}, {w - 1, 0, far}, {w - 1, h - 1, far}};
  for (const std::array<Corner, 4>& run : found)
    for (int c = 0; c < 4; ++c)
      if (run[size_t(c)].distance < corners[c].distance) corners[c] = run[size_t(c)];
  if (!crop) return held.Take();
  const int32_t left = corners[0].x > corners[1].x ? corners[0].x : corners[1].x;
  const int32_t top = corners[0].y > corners[2].y ? corners[0].y : corners[2].y;
  const int32_t right = corners[2].x < corners[3].x ? corners[2].x : corners[3].x;
  const int32_t bottom = corners[1].y < corners[3].y ? corners[1].y : corners[3].y;
  return Velmora_VIB_Crop(out, left, top, right - left, bottom - top);
}

namespace {

// Threshold of one plane: the mean of its samples below the maximum, taken at
// 14 bits. A plane with no such sample (fully saturated) has no dark border to
// find: its threshold sits just below the maximum, so its samples count as content.
Sample PlaneThreshold(const Velmora_VIB* image, const Sample* p) {
  const int s = image->bitsPerChannel > 14 ? image->bitsPerChannel - 14 : 0;
  int64_t sum = 0, count = 0;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const Sample v = p[Velmora_VIB_Index(image, x, y)];
      if (v >= image->maxValue) continue;
      sum += int64_t(v) >> s;
      ++count;
    }
  if (count == 0) return image->maxValue - 1;
  return Sample((sum / count) * (int64_t(1) << s));
}

// Scans lines until one meets a sample above t before any 0: the index of that
// content line along the walk, or -1 when there is none.
template <typename SampleAt>
int32_t FirstContentLine(int32_t lines, int32_t length, bool backwards, Sample t, SampleAt at) {
  for (int32_t k = 0; k < lines; ++k) {
    const int32_t line = backwards ? lines - 1 - k : k;
    for (int32_t i = 0; i < length; ++i) {
      const Sample v = at(line, i);
      if (v == 0) break;
      if (v > t) return line;
    }
  }
  return -1;
}

}  // namespace

uint8_t Velmora_VIB_DetectStackingArtifacts(const Velmora_VIB* image, int32_t* outLeft, int32_t* outTop,
                                            int32_t* outRight, int32_t* outBottom) {
  if (!image) return 0;
  const int32_t w = image->width, h = image->height;
  int32_t left = 0, top = 0, right = w, bottom = h;
  const Sample* planes[3] = {image->red, image->green, image->blue};
  for (const Sample* p : planes) {
    const Sample t = PlaneThreshold(image, p);
    auto row = [&](int32_t line, int32_t i) { return p[Velmora_VIB_Index(image, i, line)]; };
    auto column = [&](int32_t line, int32_t i) { return p[Velmora_VIB_Index(image, line, i)]; };
    int32_t k = FirstContentLine(h, w, false, t, row);
    const int32_t pTop = k < 0 ? h : k;
    k = FirstContentLine(w, h, false, t, column);
    const int32_t pLeft = k < 0 ? w : k;
    k = FirstContentLine(h, w, true, t, row);
    const int32_t pBottom = k < 0 ? 0 : k + 1;
    k = FirstContentLine(w, h, true, t, column);
    const int32_t pRight = k < 0 ? 0 : k + 1;
    if (pTop > top) top = pTop;
    if (pLeft > left) left = pLeft;
    if (pBottom < bottom) bottom = pBottom;
    if (pRight < right) right = pRight;
  }
  if (outLeft) *outLeft = left;
  if (outTop) *outTop = top;
  if (outRight) *outRight = right;
  if (outBottom) *outBottom = bottom;
  return (left > 0 || top > 0 || right < w || bottom < h) ? 1 : 0;
}
