// Seed scan and the three star measurements. Fills take pixels from a vector
// used as a stack (the last pushed is taken first); a pixel may be pushed
// several times but is taken once, because taking it writes its green label.
#include "image/stars/star_detect.h"

#include <algorithm>
#include <cmath>

#include "image/core/util.h"
#include "image/core/workers.h"

typedef Velmora_VIB_Sample Sample;

namespace {

struct Node {
  int32_t x;
  int32_t y;
};

inline Sample Sum(const Velmora_VIB* im, uint32_t i) { return im->red[i] + im->green[i] + im->blue[i]; }
inline bool InMask(const Velmora_VIB* source, uint32_t i) { return source->alpha && source->alpha[i] != 0; }
inline bool Interior(const Velmora_VIB* im, int32_t x, int32_t y) {
  return x > 0 && x < im->width - 1 && y > 0 && y < im->height - 1;
}

// True when the pixel may be taken by a fill: interior, unclaimed, in the mask.
inline bool Takeable(const Velmora_VIB* source, const Velmora_VIB* labels, int32_t x, int32_t y) {
  if (!Interior(source, x, y)) return false;
  const uint32_t i = Velmora_VIB_Index(source, x, y);
  return labels->green[i] == 0 && InMask(source, i);
}

inline bool Pushable(const Velmora_VIB* source, const Velmora_VIB* labels, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= source->width || y >= source->height) return false;
  const uint32_t i = Velmora_VIB_Index(source, x, y);
  return labels->green[i] == 0 && InMask(source, i);
}

bool LocalMaximum(const Velmora_VIB* source, int32_t x, int32_t y) {
  const Sample s = Sum(source, Velmora_VIB_Index(source, x, y));
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      if ((dx || dy) && Sum(source, Velmora_VIB_Index(source, x + dx, y + dy)) > s) return false;
  return true;
}

struct Bounds {
  int32_t minX, minY, maxX, maxY;
  void Add(int32_t x, int32_t y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
};

// The brightness sums of a run, fitted with a Gaussian: width and peak on success.
bool FitRun(const Velmora_VIB* source, const std::vector<uint32_t>& run, double* width, double* centre) {
  if (run.size() < 2) return false;
  std::vector<double> y(run.size());
  for (size_t k = 0; k < run.size(); ++k) y[k] = double(Sum(source, run[k]));
  return Velmora_Util_FitGaussian(uint32_t(y.size()), y.data(), width, nullptr, centre);
}

// A half-maximum run through (t, u) along (dx, dy): the pixels in order of
// increasing coordinate. *first receives the smallest coordinate.
std::vector<uint32_t> HalfMaxRun(const Velmora_VIB* source, const Velmora_VIB* labels, int32_t t, int32_t u, int32_t dx,
                                 int32_t dy, Sample half, Sample tol, Sample id, int32_t* first) {
  std::vector<uint32_t> before, after;
  for (int32_t dir = -1; dir <= 1; dir += 2) {
    int32_t px = t, py = u;
    std::vector<uint32_t>& out = dir < 0 ? before : after;
    for (;;) {
      const int32_t qx = px + dir * dx, qy = py + dir * dy;
      if (!Interior(source, qx, qy)) break;
      const uint32_t q = Velmora_VIB_Index(source, qx, qy);
      if (!InMask(source, q)) break;
      const Sample sq = Sum(source, q);
      if (!(sq > half)) break;
      if (!(sq <= Sum(source, Velmora_VIB_Index(source, px, py)) + tol || labels->green[q] == id)) break;
      out.push_back(q);
      px = qx;
      py = qy;
    }
  }
  std::vector<uint32_t> run(before.rbegin(), before.rend());
  const int32_t c = dx ? t : u;
  *first = c - int32_t(before.size());
  const uint32_t centre = Velmora_VIB_Index(source, t, u);
  if (InMask(source, centre)) {
    run.push_back(centre);
  } else if (before.empty()) {
    *first = c + 1;
  }
  run.insert(run.end(), after.begin(), after.end());
  return run;
}

}  // namespace

Velmora_Star Velmora_Stars_FillStar(const Velmora_VIB* source, Velmora_VIB* labels, double sx, double sy, Sample id) {
  const int32_t w = source->width, h = source->height;
  const Sample max = source->maxValue;
  const int32_t a = int32_t(sx), b = int32_t(sy);
  const uint32_t seed = Velmora_VIB_Index(source, a, b);
  const Sample s0 = Sum(source, seed);
  const double saturation = 0.98 * double(max);
  double xc = sx, yc = sy, cx = sx, cy = sy, wr = 1;

  const bool saturated = double(source->red[seed]) >= saturation || double(source->green[seed]) >= saturation ||
                         double(source->blue[seed]) >= saturation;
  if (!saturated) {
    labels->green[seed] = id;
  } else {
    // The core: the flat saturated top around the seed.
    std::vector<Node> stack{{a, b}};
    double sumX = 0, sumY = 0;
    int64_t count = 0;
    const double low = 0.9 * double(s0), high = double(s0), blown = 2.94 * double(max);
    while (!stack.empty()) {
      const Node n = stack.back();
      stack.pop_back();
      if (!Takeable(source, labels, n.x, n.y)) continue;
      labels->green[Velmora_VIB_Index(source, n.x, n.y)] = id;
      ++count;
      sumX += n.x;
      sumY += n.y;
      const Node next[4] = {{n.x, n.y - 1}, {n.x - 1, n.y}, {n.x, n.y + 1}, {n.x + 1, n.y}};
      for (const Node& q : next) {
        if (!Pushable(source, labels, q.x, q.y)) continue;
        const double s = double(Sum(source, Velmora_VIB_Index(source, q.x, q.y)));
        if ((low <= s && s <= high) || s > blown) stack.push_back(q);
      }
    }
    if (count > 0) {
      xc = sumX / double(count);
      yc = sumY / double(count);
    }
    cx = xc;
    cy = yc;

    // Half-maximum runs through the centroid and a Gaussian fit of each.
    const int32_t t = int32_t(xc), u = int32_t(yc);
    const Sample half = s0 / 2, tol = max / 32;
    if (t >= 0 && t < w && u >= 0 && u < h && Sum(source, Velmora_VIB_Index(source, t, u)) > half) {
      int32_t firstX = 0, firstY = 0;
      const std::vector<uint32_t> hr = HalfMaxRun(source, labels, t, u, 1, 0, half, tol, id, &firstX);
      const std::vector<uint32_t> vr = HalfMaxRun(source, labels, t, u, 0, 1, half, tol, id, &firstY);
      double fwx = 0, ox = 0, fwy = 0, oy = 0;
      const bool okX = FitRun(source, hr, &fwx, &ox);
      const bool okY = FitRun(source, vr, &fwy, &oy);
      if (okX && okY) {
        const double wx = std::max(1.0, std::min(fwx, double(hr.size())));
        const double wy = std::max(1.0, std::min(fwy, double(vr.size())));
        wr = std::max(1.0, std::min(wx, wy) / 2);
        cx = firstX + ox;
        cy = firstY + oy;
      }
    }
    // A centroid far from its seed (a core that ran into a neighbour) is not trusted.
    if (std::abs(xc - sx) > wr || std::abs(yc - sy) > wr) {
      xc = cx = sx;
      yc = cy = sy;
    }
  }

  // The disc of the fitted radius: its core pixels are claimed.
  Bounds bounds{w, h, 0, 0};
  const int32_t r0 = -int32_t(wr);
  for (int32_t dy = r0; dy < 1 + wr; ++dy)
    for (int32_t dx = r0; dx < 1 + wr; ++dx) {
      if (double(dx * dx + dy * dy) >= wr * wr) continue;
      const double fx = xc + dx, fy = yc + dy;
      if (!(fx > 0 && fx < w && fy > 0 && fy < h)) continue;
      const int32_t x = int32_t(fx), y = int32_t(fy);
      const uint32_t i = Velmora_VIB_Index(source, x, y);
      if (labels->green[i] == id) labels->blue[i] = max;
      bounds.Add(x, y);
    }
  return Velmora_Star{cx, cy, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY};
}

Velmora_Star Velmora_Stars_FillStarRedistribute(const Velmora_VIB* source, Velmora_VIB* labels, double sx, double sy,
                                                Sample id, bool brightest) {
  const int32_t shift = std::max(0, int32_t(source->bitsPerChannel) - 8);
  Bounds bounds{source->width, source->height, 0, 0};
  std::vector<Node> stack{{int32_t(sx), int32_t(sy)}};
  double sumW = 0, sumX = 0, sumY = 0;
  int64_t best = -1;
  double bestX = 0, bestY = 0, bestCount = 0;
  while (!stack.empty()) {
    const Node n = stack.back();
    stack.pop_back();
    if (!Takeable(source, labels, n.x, n.y)) continue;
    const uint32_t i = Velmora_VIB_Index(source, n.x, n.y);
    labels->green[i] = id;
    labels->blue[i] = id;
    bounds.Add(n.x, n.y);
    const int64_t lum =
        299 * int64_t(source->red[i]) + 587 * int64_t(source->green[i]) + 114 * int64_t(source->blue[i]);
    if (brightest) {
      if (lum > best) {
        best = lum;
        bestX = bestY = bestCount = 0;
      }
      if (lum == best) {
        bestX += n.x;
        bestY += n.y;
        bestCount += 1;
      }
    } else {
      const double weight = double(lum >> shift);
      sumW += weight;
      sumX += weight * n.x;
      sumY += weight * n.y;
    }
    const Node next[4] = {{n.x, n.y - 1}, {n.x - 1, n.y}, {n.x, n.y + 1}, {n.x + 1, n.y}};
    for (const Node& q : next)
      if (Pushable(source, labels, q.x, q.y)) stack.push_back(q);
  }
  double cx = sx, cy = sy;
  if (brightest && bestCount > 0) {
    cx = bestX / bestCount;
    cy = bestY / bestCount;
  } else if (!brightest && sumW != 0) {
    cx = sumX / sumW;
    cy = sumY / sumW;
  }
  return Velmora_Star{cx, cy, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY};
}

Velmora_Star Velmora_Stars_FillStarDebloom(const Velmora_VIB* source, Velmora_VIB* labels, double sx, double sy,
                                           Sample id) {
  Bounds bounds{source->width, source->height, 0, 0};
  std::vector<Node> stack{{int32_t(sx), int32_t(sy)}};
  double sumX = 0, tally = 0;
  int64_t count = 0, tallied = 0;
  while (!stack.empty()) {
    const Node n = stack.back();
    stack.pop_back();
    if (!Takeable(source, labels, n.x, n.y)) continue;
    const uint32_t i = Velmora_VIB_Index(source, n.x, n.y);
    labels->green[i] = id;
    labels->blue[i] = id;
    // The rows of the blob's widest part: a pixel that widens the blob
    // restarts the tally, one on its current edge columns adds to it.
    if (n.x < bounds.minX || n.x > bounds.maxX || count == 0) {
      tally = n.y;
      tallied = 1;
    } else if (n.x == bounds.minX || n.x == bounds.maxX) {
      tally += n.y;
      ++tallied;
    }
    if (count == 0) {
      bounds.minX = bounds.maxX = n.x;
      bounds.minY = bounds.maxY = n.y;
    }
    bounds.Add(n.x, n.y);
    ++count;
    sumX += n.x;
    const Node next[4] = {{n.x - 1, n.y}, {n.x + 1, n.y}, {n.x, n.y + 1}, {n.x, n.y - 1}};
    for (const Node& q : next)
      if (Pushable(source, labels, q.x, q.y)) stack.push_back(q);
  }
  const double cx = count ? sumX / double(count) : sx;
  const double cy = tallied ? tally / double(tallied) : sy;
  return Velmora_Star{cx, cy, bounds.minX, bounds.minY, bounds.maxX, bounds.maxY};
}

int32_t Velmora_Stars_Detect(int32_t mode, const Velmora_VIB* source, Velmora_VIB* labels,
                             std::vector<Velmora_Star>& stars) {
  stars.clear();
  Velmora_VIB_Clear(labels);
  const int32_t w = source->width, h = source->height;
  if (h < 3 || w < 3 || !source->alpha) return 0;
  const bool blob = mode == VELMORA_STARS_WEIGHTED_CENTROID || mode == VELMORA_STARS_BRIGHTEST_PIXEL;
  // Whether an interior pixel can start a star (in the mask and, outside the
  // blob modes, a local maximum) depends on the source alone, so the band
  // workers list those pixels in raster order. The stars are then taken from
  // them in that order here, skipping the pixels an earlier star's fill has
  // claimed, as the scan over every pixel does.
  struct Seed {
    int32_t x, y;
  };
  const std::vector<Seed> seeds =
      Velmora_VIB_Workers_ListBands<Seed>(h, [&](int32_t first, int32_t end, std::vector<Seed>& part) {
        for (int32_t y = std::max(first, int32_t(1)); y < std::min(end, h - 1); ++y)
          for (int32_t x = 1; x <= w - 2; ++x)
            if (InMask(source, Velmora_VIB_Index(source, x, y)) && (blob || LocalMaximum(source, x, y)))
              part.push_back(Seed{x, y});
      });
  for (const Seed& seed : seeds) {
    const int32_t x = seed.x, y = seed.y;
    const uint32_t i = Velmora_VIB_Index(source, x, y);
    if (labels->blue[i] != 0) continue;
    const Sample id = Sample(stars.size()) + 1;
    switch (mode) {
      case VELMORA_STARS_WEIGHTED_CENTROID:
        stars.push_back(Velmora_Stars_FillStarRedistribute(source, labels, x, y, id, false));
        break;
      case VELMORA_STARS_BRIGHTEST_PIXEL:
        stars.push_back(Velmora_Stars_FillStarRedistribute(source, labels, x, y, id, true));
        break;
      case VELMORA_STARS_DEBLOOM:
        stars.push_back(Velmora_Stars_FillStarDebloom(source, labels, x, y, id));
        break;
      default:
        stars.push_back(Velmora_Stars_FillStar(source, labels, x, y, id));
        break;
    }
  }
  return int32_t(stars.size());
}
