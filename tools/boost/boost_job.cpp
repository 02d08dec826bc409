// The colour-picked boost's image work and its background job.
#include <algorithm>
#include <cmath>

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "host/kernel.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"
#include "tools/boost/boost.h"

// Strengthens the parts of a picture whose colour lies near that of a tapped pixel.
// Velmora_Boost_Apply picks the colour, scales it to full brightness and has OrbBoost_FilterColor
// make F, a copy of S whose pixels fade with their distance from that colour. The mode then
// decides how S and F are combined: LightnessSteps serves modes 2 to 4, RatioMode modes 5 and 6.
// The thread function runs this on the preview held in the shared state, applies the mask, then
// stores the outcome or drops it on a cancel.
typedef Velmora_VIB_Sample Sample;

namespace {

// The tapped pixel's neighbours of the mean pick: left and right columns only.
constexpr int32_t kNeighbours[6][2] = {{-1, 0}, {-1, -1}, {-1, 1}, {1, 0}, {1, -1}, {1, 1}};

// f(y) for every row, the rows shared out in bands over the workers (each
// row is written by one worker only, so the result does not depend on their
// number).
template <typename F>
void ForRows(int32_t height, const F& f) {
  struct Job {
    const F* f;
    int32_t first, end;
  };
  const int32_t n = Velmora_VIB_Workers_Count();
  Job* jobs = Velmora_VIB_Workers_NewRecords<Job>(n);
  const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
  // The record points at the caller's callback, which captures locals by reference, so the bands
  // must be done before ForRows returns; releaseJobs frees the records at that same point.
  jobs[0].f = &f;
  Velmora_VIB_Workers_RunBands(
      +[](void* record) {
        const Job* j = static_cast<const Job*>(record);
        for (int32_t y = j->first; y < j->end; ++y) (*j->f)(y);
      },
      jobs, n, height, &Job::first, &Job::end);
}

bool Inside(const Velmora_VIB* im, int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < im->width && y < im->height; }

// Halfway between the largest and the smallest channel; the middle one plays no part, so (10, 12,
// 30) gives 20.
Sample Mid(Sample a, Sample b, Sample c) { return (std::max({a, b, c}) + std::min({a, b, c})) / 2; }

Sample Luma(double r, double g, double b) { return Velmora_VIB_Trunc(0.299 * r + 0.587 * g + 0.114 * b); }

// Modes 2 to 4 after E is formed and normalised: E pulled toward S by the
// lightness of S; mode 4 also keeps E at least at the darkest of S around
// the pixel and gives E the luma of S.
void LightnessSteps(Velmora_VIB* e, const Velmora_VIB* s, int32_t mode) {
  const double V = double(s->maxValue);
  Sample* ep[3] = {e->red, e->green, e->blue};
  const Sample* sp[3] = {s->red, s->green, s->blue};
  ForRows(e->height, [&](int32_t y) {
    for (int32_t x = 0; x < e->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      const Sample z = Mid(s->red[i], s->green[i], s->blue[i]);
      // Read before the channel loop overwrites E, so that the three channels share one ratio.
      const Sample ez = Mid(e->red[i], e->green[i], e->blue[i]);
      const Sample u = std::max(z, ez);
      for (int c = 0; c < 3; ++c) {
        if (u > 0) {
          // The lighter S is, the more of S itself comes through, while r, never above 1, holds E
          // down to the lightness of S. With V = 100, z = 50 and ez = 100, h is 0.25 and r is 0.5,
          // so a sample of 50 in S and 100 in E gives 12.5 + 37.5 = 50.
          const double h = (double(z) / V) * (double(z) / V);
          const double r = double(z) / double(u);
          ep[c][i] = Velmora_VIB_Trunc(double(sp[c][i]) * h + double(ep[c][i]) * r * (1 - h));
        } else {
          // Both lightnesses are 0 here, and dividing by u would fail.
          ep[c][i] = sp[c][i];
        }
        if (mode == 4) {
          // The minimum is taken over S, which this pass does not write, so bands running side by
          // side cannot affect each other's result.
          Sample low = sp[c][i];
          for (const auto& d : kNeighbours)
            if (Inside(s, x + d[0], y + d[1])) low = std::min(low, sp[c][Velmora_VIB_Index(s, x + d[0], y + d[1])]);
          ep[c][i] = std::max(ep[c][i], low);
        }
      }
    }
  });
  if (mode != 4) return;
  ForRows(e->height, [&](int32_t y) {
    for (int32_t x = 0; x < e->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      const double r = double(e->red[i]), g = double(e->green[i]), b = double(e->blue[i]);
      const double ly = double(Luma(r, g, b));
      const double ls = double(Luma(double(s->red[i]), double(s->green[i]), double(s->blue[i])));
      e->red[i] = Velmora_VIB_Trunc(r - ly + ls);
      // Red and blue keep their distance from the luma, and green is solved from the luma formula:
      // the factors are 0.114 / 0.587 and 0.299 / 0.587. The new luma is therefore ls, apart from
      // truncation.
      e->green[i] = Velmora_VIB_Trunc(ls - (b - ly) * 0.19420783645655879 - (r - ly) * 0.5093696763202726);
      e->blue[i] = Velmora_VIB_Trunc(ls + (b - ly));
    }
  });
}

// Modes 5 and 6: a colour shift by the ratio of S to the weighting F, then
// the lightness of the current image. A zero divisor gives 0 explicitly.
void RatioMode(Velmora_VIB* s, Velmora_VIB* f, const Velmora_VIB* current, int32_t mode) {
  const Sample V = s->maxValue;
  // F is capped before it serves as a divisor, so both sides of the ratio are on the scale of S.
  Velmora_VIB_Cap(f, V);
  ForRows(s->height, [&](int32_t y) {
    for (int32_t x = 0; x < s->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      if (mode == 5) {
        // Mode 5 changes red alone. With green and blue at 60 and 40 in S and 30 and 20 in F, the
        // means are 50 and 25, so a red of 30 becomes 60. The halving is on integers, so a sum of
        // 1 in F also counts as a zero divisor.
        const int64_t divisor = (int64_t(f->green[i]) + f->blue[i]) / 2;
        s->red[i] = divisor == 0 ? 0
                                 : Velmora_VIB_Trunc((double(s->green[i]) + double(s->blue[i])) * 0.5 /
                                                     double(divisor) * double(s->red[i]));
      } else if (f->red[i] == 0) {
        s->green[i] = s->blue[i] = 0;
      } else {
        // Mode 6 moves green and blue by half of red's relative change: red 80 in S over 40 in F
        // is a ratio of 2, t is 1.5, and a green of 20 becomes 30.
        const double t = (double(s->red[i]) / double(f->red[i]) + 1) * 0.5;
        s->green[i] = Velmora_VIB_Trunc(double(s->green[i]) * t);
        s->blue[i] = Velmora_VIB_Trunc(double(s->blue[i]) * t);
      }
    }
  });
  Velmora_VIB_Cap(s, V);
  // Without a current image of the same size, S keeps the lightness that the shift gave it.
  if (current && current->width == s->width && current->height == s->height)
    Velmora_VIB_Channel_InheritLuminanceCIELAB(s, current);
  Velmora_VIB_Cap(s, V);
}

}  // namespace

// Returns a new image that the caller must free. The target colour is expected with its largest
// channel at the maximum, as Velmora_Boost_Apply prepares it, because each pixel is scaled that
// way before the comparison; dark and bright pixels of one hue thus match equally.
Velmora_VIB* OrbBoost_FilterColor(const Velmora_VIB* image, int64_t a, int64_t r0, int64_t g0, int64_t b0) {
  Velmora_VIB* out = Velmora_VIB_CloneRGB(image);
  const int64_t V = image->maxValue;
  const int bits = image->bitsPerChannel;
  // The tolerance is a divisor below. At 1, only pixels whose scaled colour equals the target keep
  // a weight.
  if (a <= 0) a = 1;
  ForRows(image->height, [&](int32_t y) {
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      const int64_t R = image->red[i], G = image->green[i], B = image->blue[i];
      const int64_t m = std::max({R, G, B});
      int64_t r = 0, g = 0, b = 0;
      if (m > 0) {
        const double scale = double(V) / double(m);
        r = Velmora_VIB_TruncI64(double(R) * scale);
        g = Velmora_VIB_TruncI64(double(G) * scale);
        b = Velmora_VIB_TruncI64(double(B) * scale);
      }
      const int64_t dr = r - r0, dg = g - g0, db = b - b0;
      const double d = std::sqrt(double(dr * dr + dg * dg + db * db));
      // The weight falls linearly from full at distance 0 to nothing at distance a: with a = 100
      // and d = 25, k is 75 and q is three quarters of V. It then multiplies the unscaled
      // channels, so the pixel's own brightness counts again.
      int64_t k = Velmora_VIB_TruncI64(double(a) - d);
      if (k < 0) k = 0;
      const int64_t q = (k * V) / a;
      out->red[i] = Sample((q * R) >> bits);
      out->green[i] = Sample((q * G) >> bits);
      out->blue[i] = Sample((q * B) >> bits);
    }
  });
  return out;
}

// The caller must make sure that (x, y) lies inside the image, since only the neighbours are
// checked. The tapped pixel is always counted, so n is at least 1; in the leftmost column of a
// wide enough image the mean covers at most four pixels.
void Velmora_Boost_PickColour(const Velmora_VIB* image, int32_t x, int32_t y, int32_t pick, Sample out[3]) {
  const Sample* planes[3] = {image->red, image->green, image->blue};
  int64_t sum[3] = {0, 0, 0};
  int64_t n = 0;
  auto add = [&](int32_t px, int32_t py) {
    const uint32_t i = Velmora_VIB_Index(image, px, py);
    for (int c = 0; c < 3; ++c) sum[c] += planes[c][i];
    ++n;
  };
  add(x, y);
  if (pick != 1)
    for (const auto& d : kNeighbours)
      if (Inside(image, x + d[0], y + d[1])) add(x + d[0], y + d[1]);
  for (int c = 0; c < 3; ++c) out[c] = Sample(sum[c] / n);
}

Velmora_VIB* Velmora_Boost_Apply(const Velmora_VIB* preview, const Velmora_VIB* current, int32_t x, int32_t y,
                                 int32_t toleranceLevel, int32_t mode, int32_t pick) {
  Velmora_VIB* s = Velmora_VIB_Clone(preview);
  // The caller owns a new image on this path too: a plain copy of the preview.
  if (!Inside(s, x, y) || mode < 0 || mode > 6) return s;
  const Sample V = s->maxValue;
  Sample c[3];
  Velmora_Boost_PickColour(s, x, y, pick, c);
  const Sample K = std::max({c[0], c[1], c[2]});
  int64_t target[3] = {c[0], c[1], c[2]};
  if (K != 0)
    for (int64_t& t : target) t = Velmora_VIB_TruncI64(double(t) * (double(V) / double(K)));
  // Level 0 allows a distance of V / 2 and each further level adds as much. Two scaled colours lie
  // at most about 1.73 V apart, so from level 3, at about 2 V, hardly anything is cut off
  // entirely.
  const int64_t tolerance = (int64_t(uint32_t(toleranceLevel)) + 1) * (V / 2);
  Velmora_VIB* f = OrbBoost_FilterColor(s, tolerance, target[0], target[1], target[2]);
  switch (mode) {
    case 0: {
      Velmora_VIB_Normalize(f);
      Sample* sp[5];
      Sample* fp[5];
      Velmora_VIB_EnumerateChannels(s, sp);
      Velmora_VIB_EnumerateChannels(f, fp);
      for (int p = 0; p < 5; ++p)
        if (sp[p] && fp[p])
          for (int32_t yy = 0; yy < s->height; ++yy)
            for (int32_t xx = 0; xx < s->width; ++xx) {
              const uint32_t i = Velmora_VIB_Index(s, xx, yy);
              sp[p][i] = std::max(sp[p][i], fp[p][i]);
            }
      break;
    }
    case 1:
      Velmora_VIB_Normalize(f);
      // The gain of a tenth can push samples past V, hence the cap after the paste.
      Velmora_VIB_MultiplyChannels(f, 1.1, 1.1, 1.1);
      Velmora_VIB_PasteLighten(s, f, 0, 0);
      Velmora_VIB_Cap(s, V);
      break;
    case 2:
    case 3:
    case 4: {
      Velmora_VIB_Normalize(f);
      Velmora_VIB* d = Velmora_VIB_Subtract(s, f);
      // With S = 60 and F = 40, D is 20: mode 2 goes back to 40, modes 3 and 4 go on to 80, before
      // the normalising.
      Velmora_VIB* e = mode == 2 ? Velmora_VIB_Subtract(s, d) : Velmora_VIB_Add(s, d);
      Velmora_VIB_Free(d);
      Velmora_VIB_Normalize(e);
      LightnessSteps(e, s, mode);
      Velmora_VIB_Cap(e, V);
      // S has to stay unchanged until LightnessSteps has read it; only then does E replace its
      // content.
      Velmora_VIB_Paste(s, e, 0, 0);
      Velmora_VIB_Free(e);
      break;
    }
    default:
      // Modes 5 and 6 get F without normalising, as they need its ratio to S.
      RatioMode(s, f, current, mode);
      break;
  }
  Velmora_VIB_Free(f);
  return s;
}

void Application_Velmora_OrbBoost_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbBoost_State& bo = state->tools.OrbBoost;
  Velmora_VIB* s = nullptr;
  if (bo.hBoostPreview) {
    s = Velmora_Boost_Apply(bo.hBoostPreview, state->hImage, bo.boostTapX, bo.boostTapY, bo.boostTolerance,
                            bo.boostMode, bo.boostPick);
    Application_Velmora_ApplyMask(state, s, bo.hBoostPreview, state->hMask, bo.boostFeather, bo.boostFeather);
  }
  HOST_Kernel_Mutex_Lock();
  // The flag is read under the kernel's mutex, and only after the image work, so a cancel does not
  // shorten the work here but discards its image.
  const bool cancelled = state->bCancelRequested != 0;
  HOST_Kernel_Mutex_Unlock();
  if (cancelled) {
    Velmora_VIB_Free(s);
    s = nullptr;
  }
  Velmora_VIB_Free(bo.hBoostResult);
  // After a cancel, or without a preview, this is null and the former result is gone, so readers
  // must expect null.
  bo.hBoostResult = s;
}
