// The star synthesis' star work: mask growth, star colour, the measurement
// of one star, the detection of all stars and their rendering from the PSF.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "image/colour/desaturate.h"
#include "image/compose/paste_star.h"
#include "image/core/util.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/rotate.h"
#include "tools/gen/gen.h"
#include "tools/synth/synth.h"

namespace {

using S = Velmora_VIB_Sample;

// Each sample is widened before adding, so three full-scale values cannot overflow the sample
// type.
int64_t Sum3(const Velmora_VIB* image, uint32_t i) {
  return int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i]);
}

bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) {
  return a && b && a->width == b->width && a->height == b->height;
}

// A fitted run of sums: width and 0-based centre, or false.
bool FitRun(const std::vector<double>& sums, double* width, double* centre) {
  if (sums.size() < 2) return false;
  double height = 0;
  return Velmora_Util_FitGaussian(uint32_t(sums.size()), sums.data(), width, &height, centre);
}

}  // namespace

// Each step sets the pixels that have a set neighbour left, right, above or below. A lone pixel
// far from the border becomes 5 pixels after one step and 13 after two, a diamond. Only the red
// plane changes, and the outermost rows and columns are read but not written.
void Velmora_Synth_GrowMask(Velmora_VIB* mask, int32_t steps) {
  if (!mask || mask->width < 3 || mask->height < 3) return;
  const int32_t w = mask->width, h = mask->height;
  std::vector<S> copy(Velmora_VIB_PlaneSamples(mask));
  for (int32_t step = 0; step < steps; ++step) {
    // Neighbours are tested in this snapshot; testing the mask itself would let a pixel set in
    // this step spread further within the same step.
    std::copy(mask->red, mask->red + copy.size(), copy.begin());
    for (int32_t y = 1; y <= h - 2; ++y)
      for (int32_t x = 1; x <= w - 2; ++x) {
        auto on = [&](int32_t px, int32_t py) { return copy[Velmora_VIB_Index(mask, px, py)] != 0; };
        if (on(x + 1, y) || on(x - 1, y) || on(x, y + 1) || on(x, y - 1))
          mask->red[Velmora_VIB_Index(mask, x, y)] = mask->maxValue;
      }
  }
}

// Takes the grey part out, keeps only the excess of red over blue or the reverse, limits green to
// that excess and stretches the result to full scale. With X = 1000 and floor 0.2, (300, 200, 100)
// becomes (200, 100, 0), then (1000, 500, 0), and the floor lifts blue to 200.
void Velmora_Synth_StarColour(S r, S g, S b, S X, double floor, S out[3]) {
  const S m = std::min(r, std::min(g, b));
  const S r1 = r - m, g1 = g - m, b1 = b - m;
  // Equal red and blue give white whatever green is. This also keeps top above zero in the other
  // branch, where it is a divisor.
  if (r == b) {
    out[0] = out[1] = out[2] = X;
  } else {
    S r2 = 0, b2 = 0;
    if (r1 > b1) r2 = r1 - b1;
    else b2 = b1 - r1;
    const S top = std::max(r2, b2);
    const S g2 = std::min(g1, top);
    const double s = double(X) / double(top);
    out[0] = Velmora_VIB_Trunc(double(r2) * s);
    out[1] = Velmora_VIB_Trunc(double(g2) * s);
    out[2] = Velmora_VIB_Trunc(double(b2) * s);
  }
  const double L = floor * double(X);
  for (int c = 0; c < 3; ++c)
    if (double(out[c]) < L) out[c] = Velmora_VIB_Trunc(L);
}

// Measures the star whose peak is at (x0, y0). A seed with all channels below 98 % of full scale
// counts as unsaturated and is described by that one pixel. Otherwise the core is filled, and
// half-maximum runs through its centroid give size and position. The seed must lie at least one
// pixel inside the border, and id must not be 0, which means unclaimed in the marker's green
// plane.
Velmora_SynthMeasure Velmora_Synth_MeasureStar(const Velmora_VIB* D, const Velmora_VIB* healed, Velmora_VIB* marker,
                                               int32_t x0, int32_t y0, int32_t id) {
  Velmora_SynthMeasure out{};
  const int32_t w = D->width, h = D->height;
  const S X = D->maxValue;
  const uint32_t seed = Velmora_VIB_Index(D, x0, y0);
  const int64_t P = Sum3(D, seed);
  const double T = 0.98 * double(X);
  double cx = x0, cy = y0;  // the centroid
  bool fixed = false;       // marking centred on the seed
  if (double(D->red[seed]) < T && double(D->green[seed]) < T && double(D->blue[seed]) < T) {
    out.x = x0;
    out.y = y0;
    out.radius = 1;
    // Brightness is the seed's excess over the healed background, held at zero where the healed
    // image is brighter.
    out.brightness = std::max<int64_t>(0, P - Sum3(healed, Velmora_VIB_Index(healed, x0, y0)));
    out.unsaturated = 1;
    out.red = D->red[seed];
    out.green = D->green[seed];
    out.blue = D->blue[seed];
    fixed = true;
  } else {
    // Core fill: neighbours within 97 % of the seed's sum, or white.
    struct Node {
      int32_t x, y;
    };
    std::vector<Node> stack{{x0, y0}};
    int64_t k = 0, nb = 0;
    double sx = 0, sy = 0, sumR = 0, sumG = 0, sumB = 0;
    while (!stack.empty()) {
      const Node c = stack.back();
      stack.pop_back();
      const uint32_t ci = Velmora_VIB_Index(D, c.x, c.y);
      // A pixel can be pushed by several neighbours before it is popped, so the claim is tested
      // again here. Rejecting border pixels keeps the four neighbour reads inside the image.
      if (marker->green[ci] != 0 || D->alpha[ci] == 0 || c.x < 1 || c.x > w - 2 || c.y < 1 || c.y > h - 2) continue;
      marker->green[ci] = id;
      ++k;
      sx += c.x;
      sy += c.y;
      const Node next[4] = {{c.x, c.y - 1}, {c.x - 1, c.y}, {c.x, c.y + 1}, {c.x + 1, c.y}};
      for (const Node& q : next) {
        const uint32_t qi = Velmora_VIB_Index(D, q.x, q.y);
        if (D->alpha[qi] == 0 || marker->green[qi] != 0) continue;
        const double V = double(Sum3(D, qi));
        // With a seed sum of 600, sums from 582 to 600 join. The second test admits near-white
        // pixels even when they exceed the seed.
        if ((V >= 0.97 * double(P) && V <= double(P)) || V > 2.94 * double(X)) stack.push_back(q);
        // Colour is summed over the unclaimed neighbours, joined or not, so the rim around a
        // clipped core contributes. A pixel next to several core pixels can count more than once.
        sumR += double(D->red[qi]);
        sumG += double(D->green[qi]);
        sumB += double(D->blue[qi]);
        ++nb;
      }
    }
    // If an earlier star already claimed the seed, nothing was filled and the centroid stays on
    // the seed.
    if (k > 0) {
      cx = sx / double(k);
      cy = sy / double(k);
    }
    const int32_t L = int32_t(cx), M = int32_t(cy);
    // Half-maximum runs through (L, M) along its row and its column.
    const int64_t half = P / 2, E = int64_t(X / 32);
    std::vector<double> row, column;
    int32_t xa = L, ya = M;
    const uint32_t li = Velmora_VIB_Index(D, L, M);
    // When the centroid's pixel is masked or too dark, both runs stay empty, both fits fail and
    // the centroid remains the position.
    if (Sum3(D, li) > half && D->alpha[li] != 0) {
      auto joins = [&](int32_t x, int32_t y, int32_t px, int32_t py, bool horizontal) {
        const int32_t v = horizontal ? x : y, limit = horizontal ? w : h;
        if (v < 1 || v > limit - 2) return false;
        const uint32_t i = Velmora_VIB_Index(D, x, y);
        const int64_t s = Sum3(D, i);
        return s > half && D->alpha[i] != 0 &&
               (s <= Sum3(D, Velmora_VIB_Index(D, px, py)) + E || marker->green[i] == S(id));
      };
      int32_t a = L, b = L;
      while (joins(a - 1, M, a, M, true)) --a;
      while (joins(b + 1, M, b, M, true)) ++b;
      for (int32_t x = a; x <= b; ++x) row.push_back(double(Sum3(D, Velmora_VIB_Index(D, x, M))));
      xa = a;
      a = M;
      b = M;
      while (joins(L, a - 1, L, a, false)) --a;
      while (joins(L, b + 1, L, b, false)) ++b;
      for (int32_t y = a; y <= b; ++y) column.push_back(double(Sum3(D, Velmora_VIB_Index(D, L, y))));
      ya = a;
    }
    // K is half the smaller fitted width, each width limited to its run's length. Fitted widths of
    // 6 over 7 pixels and 4.4 over 5 give min(3, 2.2) = 2.2. If either fit fails, K comes out as
    // 0.5 and the star takes the radius 1 branch.
    double fw = 0, fc = 0, wX = 1, K;
    double fcx = 0, fcy = 0;
    const bool fitX = FitRun(row, &fw, &fc);
    if (fitX) {
      wX = std::clamp(fw, 1.0, double(row.size()));
      fcx = xa + fc;
    }
    const bool fitY = FitRun(column, &fw, &fc);
    if (fitY) {
      const double wY = std::min(fw, double(column.size()));
      const double hY = wY < 1 ? 0.5 : wY / 2;
      fcy = ya + fc;
      K = std::min(wX / 2, hY);
    } else {
      K = std::min(wX / 2, 0.5);
    }
    if (K < 1) {
      out.radius = 1;
      out.brightness = P;
    } else {
      out.radius = K;
      // Full white in all three channels, which detection turns into a brightness of 1.
      out.brightness = 3 * int64_t(X);
    }
    out.x = fitX && fitY ? fcx : cx;
    out.y = fitX && fitY ? fcy : cy;
    if (nb > 0) {
      out.red = S(sumR / double(nb));
      out.green = S(sumG / double(nb));
      out.blue = S(sumB / double(nb));
    } else {
      const uint32_t ti = Velmora_VIB_Index(D, int32_t(cx), int32_t(cy));
      out.red = D->red[ti];
      out.green = D->green[ti];
      out.blue = D->blue[ti];
    }
    out.unsaturated = 0;
    // A centroid further from the seed than the radius belongs to a lopsided or merged core, so
    // the star is put back on its peak.
    if (std::fabs(cx - x0) > out.radius || std::fabs(cy - y0) > out.radius) {
      out.x = x0;
      out.y = y0;
      fixed = true;
    }
  }
  // Marking disc: never a peak again where it covers this star's core.
  const double mx = fixed ? x0 : cx, my = fixed ? y0 : cy, r = out.radius;
  const int32_t bx = int32_t(mx), by = int32_t(my);
  for (int32_t dy = int32_t(-r); dy < 1 + r; ++dy)
    for (int32_t dx = int32_t(-r); dx < 1 + r; ++dx) {
      // The strict comparison makes radius 1 mark just the centre pixel, while radius 2.2 covers
      // 13.
      if (double(dx) * dx + double(dy) * dy >= r * r) continue;
      const int64_t px = int64_t(bx) + dx, py = int64_t(by) + dy;
      if (px < 0 || py < 0 || px >= w || py >= h) continue;
      const uint32_t i = Velmora_VIB_Index(marker, int32_t(px), int32_t(py));
      marker->red[i] = marker->maxValue;
      // Blue, which bars a pixel from becoming a peak, is set only on pixels claimed with this id.
      if (marker->green[i] == S(id)) marker->blue[i] = D->maxValue;
    }
  return out;
}

// Scans row by row for pixels with no brighter neighbour and measures each at once, because its
// marks decide which later pixels are still candidates. Returns an empty list without an alpha
// plane, with differing sizes or below 3 x 3 pixels.
std::vector<Velmora_SynthStar> Velmora_Synth_DetectStars(const Velmora_VIB* D, const Velmora_VIB* healed,
                                                         double colourFloor) {
  std::vector<Velmora_SynthStar> stars;
  if (!D || !D->alpha || !SameSize(D, healed) || D->width < 3 || D->height < 3) return stars;
  // Scratch planes in D's geometry: green holds the id of the star that claimed a pixel, blue the
  // bar on further peaks.
  Velmora_VIB* marker = Velmora_VIB_Clone(D);
  Velmora_VIB_Clear(marker);
  const int32_t w = D->width, h = D->height;
  int32_t id = 0;
  for (int32_t y = 1; y <= h - 2; ++y)
    for (int32_t x = 1; x <= w - 2; ++x) {
      const uint32_t i = Velmora_VIB_Index(D, x, y);
      if (D->alpha[i] == 0 || marker->blue[i] != 0) continue;
      const int64_t s = Sum3(D, i);
      bool peak = true;
      for (int32_t dy = -1; dy <= 1 && peak; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && Sum3(D, Velmora_VIB_Index(D, x + dx, y + dy)) > s) {
            peak = false;
            break;
          }
      if (!peak) continue;
      const Velmora_SynthMeasure m = Velmora_Synth_MeasureStar(D, healed, marker, x, y, ++id);
      Velmora_SynthStar star{};
      Velmora_VIB_Sample colour[3];
      Velmora_Synth_StarColour(m.red, m.green, m.blue, D->maxValue, colourFloor, colour);
      star.red = colour[0];
      star.green = colour[1];
      star.blue = colour[2];
      star.x = m.x;
      star.y = m.y;
      star.radius = m.radius;
      // As a fraction of full white, so 3 x maxValue becomes 1.
      star.brightness = double(m.brightness) / (3.0 * double(D->maxValue));
      star.unsaturated = m.unsaturated;
      stars.push_back(star);
    }
  Velmora_VIB_Free(marker);
  std::reverse(stars.begin(), stars.end());
  return stars;
}

// Draws the stars on a black image of healed's size, which the caller owns. The PSF passed in is
// not modified; rotation and scaling work on copies.
Velmora_VIB* Velmora_Synth_RenderStars(const Velmora_VIB* healed, const Velmora_VIB* psf,
                                       const std::vector<Velmora_SynthStar>& stars, double fieldOfView, double rotation,
                                       Velmora_VIB_ProgressFn progress, void* context) {
  if (!healed || !psf) return nullptr;
  Velmora_VIB* out = Velmora_VIB_Clone(healed);
  Velmora_VIB_Clear(out);
  const S X = healed->maxValue;
  Velmora_PsfOptics optics{1200, 203};
  Velmora_Psf_GetOptics(psf, &optics);
  // The factor is 2 x 60 x 180 / pi, so A is a full angle in arcminutes. The fallback equals the
  // result for the default pair 203 and 1200.
  const double A =
      optics.focal > 0 ? std::atan(optics.aperture * 0.5 / optics.focal) * 6875.493541569878 : 580.1712110855843;
  Velmora_VIB* use = Velmora_VIB_Rotate(psf, rotation);
  const double W = healed->width, H = healed->height;
  // Angle per PSF pixel over angle per image pixel, with fieldOfView spanning the image diagonal.
  // At 1 or less the PSF is pasted without resampling.
  const double scale = (A / double(use->width)) / (fieldOfView / std::sqrt(W * W + H * H));
  if (scale > 1) {
    int64_t t = 0;
    for (int32_t y = 0; y < use->height; ++y)
      for (int32_t x = 0; x < use->width; ++x) t += use->red[Velmora_VIB_Index(use, x, y)];
    int j = 0;
    // Totals are halved until they fit in 15 bits, and the resampled total is shifted equally so
    // the two stay comparable. A total of 100000 becomes 25000 with j = 2; a new total of 40000
    // becomes 10000, and the PSF is multiplied by 2.5 to restore its sum.
    while (t > 32767) {
      t >>= 1;
      ++j;
    }
    Velmora_VIB* scaled = Velmora_VIB_Bin(use, progress, context, 1.0 / scale);
    Velmora_VIB_Free(use);
    use = scaled;
    if (!use) return out;
    int64_t s = 0;
    for (int32_t y = 0; y < use->height; ++y)
      for (int32_t x = 0; x < use->width; ++x) s += use->red[Velmora_VIB_Index(use, x, y)];
    // A shifted total of zero would be a divisor below, so the black image is returned instead.
    if ((s >> j) == 0) {
      Velmora_VIB_Free(use);
      return out;
    }
    Velmora_VIB_MultiplyChannels(use, double(t) / double(s >> j), double(t) / double(s >> j),
                                 double(t) / double(s >> j));
  }
  const int32_t pw2 = use->width / 2, ph2 = use->height / 2;
  const int32_t n = int32_t(stars.size());
  for (int32_t k = 0; k < n; ++k) {
    // Stopping early returns the stars drawn so far.
    if (Velmora_VIB_ReportProgress(progress, context, k + 1, n)) break;
    const Velmora_SynthStar& star = stars[size_t(k)];
    // The colour's weight as a fraction (0 .. 3), not an integer division.
    const double q = (double(star.red) + double(star.green) + double(star.blue)) / double(X);
    if (q == 0) continue;
    // Dividing by q makes the three channel weights add up to pi/2 x radius² x brightness whatever
    // the colour; the unsaturated branch doubles that. An unsaturated star of radius 1 and
    // brightness 0.5 gets about 1.57 in total.
    double u = star.radius * star.radius * 1.5707963267948966 * star.brightness / q;
    // Shifts by half the PSF's size so that its middle lands on the star.
    const double px = star.x - pw2, py = star.y - ph2;
    const double wr = double(star.red) / double(X), wg = double(star.green) / double(X),
                 wb = double(star.blue) / double(X);
    if (star.unsaturated) {
      u *= 2;
      Velmora_VIB_PasteAdditionChannel(out, use, px, py, u * wr, u * wg, u * wb);
    } else {
      Velmora_VIB_PasteSpecialMultiplyChannel(out, use, px, py, u * wr, u * wg, u * wb);
    }
  }
  Velmora_VIB_Free(use);
  return out;
}
