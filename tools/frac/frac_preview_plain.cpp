// The preview's image work done whole image by whole image, one filter after
// the other on three-plane copies: the form it had before the band workers
// took it over. It serves images whose rows are padded, and the tests hold the
// banded preview to it bit for bit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/job/job.h"
#include "app/mask/apply_mask.h"
#include "host/kernel.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/lumamask.h"
#include "image/compose/paste.h"
#include "image/filters/blur.h"
#include "image/filters/minmax_filter.h"
#include "image/filters/snr_image.h"
#include "image/fractal/flux_extraction.h"
#include "image/rank/rank_mean.h"
#include "image/rank/rank_median.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/frac/frac.h"
#include "tools/frac/frac_pixel.h"

namespace {

// Builds the preview as a new image and leaves the tool's settings and stored flux unchanged. The
// entry function at the end pulls a copy of the flux towards the image in the highlights, smooths
// both luminances and turns their signed difference into a gained map. One of three mode functions
// uses that map to add detail, to weight a sharpening or to weight a blend. Luminance protection,
// an SNR step for mode 4 and the mask then work on the mode's result. Cancellation is tested
// between the filters, and those exits free the images held and return null.
typedef Velmora_VIB_Sample Sample;
using frac_pixel::CancelRequested;
using frac_pixel::Luma;
using frac_pixel::Power;
using frac_pixel::Wide;

// Calls f with a flat plane index instead of coordinates, so with a stride of 8 the pixel x = 3, y
// = 2 is index 19. The padding after the width is not visited. One index may serve several images
// only when their strides are equal.
template <typename F>
void ForPixels(const Velmora_VIB* image, F f) {
  const size_t stride = size_t(uint32_t(image->stride));
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) f(size_t(y) * stride + size_t(x));
}

// A copy of a luminance image (R = G = B) whose three planes are the mean of
// the median half of its red plane; null when cancelled.
Velmora_VIB* SmoothLuminance(const Velmora_VIB* image, int32_t radius, Velmora_State* state) {
  // The input is grey, so a single filter run on the red plane stands for all three.
  Velmora_VIB_Sample* plane =
      Velmora_VIB_MeanOfMedianHalfChannel(image, image->red, radius, Application_Velmora_ThreadStatus, state);
  if (!plane) return nullptr;
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  // Counts whole rows with their padding, so one memcpy per plane is enough. The filtered plane
  // must therefore have the same stride as the image.
  const size_t bytes = size_t(uint32_t(image->stride)) * size_t(image->height) * sizeof(Sample);
  for (Sample* p : {out->red, out->green, out->blue}) std::memcpy(p, plane, bytes);
  Velmora_VIB_PlaneFree(plane);
  return out;
}

// Null entries are skipped, so an exit can list images that may not have been made. The callers
// put the call before a comma in their return statement, which then yields null.
void FreeAll(std::initializer_list<Velmora_VIB*> images) {
  for (Velmora_VIB* i : images)
    if (i) Velmora_VIB_Free(i);
}

// Mode 0: the difference added to the luminance, then the geometric mean of
// that image and the current one.
Velmora_VIB* ModeAdd(const Velmora_VIB* cur, Velmora_VIB* b, Velmora_VIB* d) {
  // Writes the sum into the caller's b, which the caller still frees.
  Velmora_VIB_PasteAdd(b, d, 0, 0);
  Velmora_VIB* p = Velmora_VIB_Clone(cur);
  Velmora_VIB_Channel_InheritLuminanceYCbYCr(p, b, 0.299, 0.114);
  // The sum can exceed the range, so it is capped before it enters the product.
  Velmora_VIB_Cap(p, cur->maxValue);
  // As fractions of the maximum, 0.25 and 1.0 multiply to 0.25, and the root taken by the gamma
  // step gives 0.5.
  Velmora_VIB_PasteMultiply(p, cur, 0, 0);
  Velmora_VIB_GammaCorrect_RGB(p, 2.0);
  return p;
}

// Mode 1: unsharp masking of the luminance, weighted by the blurred difference.
Velmora_VIB* ModeSharpen(Velmora_State* state, const Velmora_VIB* cur, Velmora_VIB* b, const Velmora_VIB* d) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  Velmora_VIB* bs = Velmora_VIB_FractionalGaussianBlur(b, Application_Velmora_ThreadStatus, state, fr.fracFilterSize);
  Velmora_VIB* bd =
      Velmora_VIB_FractionalGaussianBlur(d, Application_Velmora_ThreadStatus, state, fr.fracDifferenceSigma);
  if (!bs || !bd || CancelRequested(state)) return FreeAll({bs, bd}), nullptr;
  const Sample m = cur->maxValue;
  const int bits = cur->bitsPerChannel;
  // The strength is a percentage: 150 becomes a factor of 1.5.
  const double strength = double(fr.fracStrength) * 0.01;
  ForPixels(b, [&](size_t i) {
    Sample* bp[3] = {&b->red[i], &b->green[i], &b->blue[i]};
    const Sample* sp[3] = {&bs->red[i], &bs->green[i], &bs->blue[i]};
    const Sample* dp[3] = {&bd->red[i], &bd->green[i], &bd->blue[i]};
    for (int c = 0; c < 3; ++c) {
      // The sign is dropped, so darker and brighter differences sharpen alike. The limit m keeps
      // the weight m - a from going negative.
      const Sample a = std::min<Sample>(*dp[c] < 0 ? -*dp[c] : *dp[c], m);
      const Sample v = *bp[c];
      // With v = 1000, a blurred value of 900 and strength 0.5, x is 1050. The blend below adds v
      // once more to make up for dividing by 2^bits: at 16 bits with m = 65535 and a = 0, (v *
      // 65535 + v) >> 16 is exactly v, so samples without a difference stay as they are.
      const Sample x = Velmora_VIB_Trunc(double(v) + (double(v) - double(*sp[c])) * strength);
      *bp[c] = Sample((Wide(v) * Wide(m - a) + Wide(x) * Wide(a) + Wide(v)) >> bits);
    }
  });
  FreeAll({bs, bd});
  Velmora_VIB* p = Velmora_VIB_Clone(cur);
  Velmora_VIB_Channel_InheritLuminanceYCbYCr(p, b, 0.299, 0.114);
  Velmora_VIB_Cap(p, m);
  return p;
}

// Modes 2 to 5: the image blended towards a smoothed one where the blurred,
// widened difference is small.
Velmora_VIB* ModeBlend(Velmora_State* state, const Velmora_VIB* cur, const Velmora_VIB* b, const Velmora_VIB* d) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  // Here b is still the image's own luminance. The difference is not added to it and serves only
  // as the blend weight.
  Velmora_VIB* p = Velmora_VIB_Clone(cur);
  Velmora_VIB_Channel_InheritLuminanceYCbYCr(p, b, 0.299, 0.114);
  Velmora_VIB_Cap(p, cur->maxValue);
  Velmora_VIB* bd =
      Velmora_VIB_FractionalGaussianBlur(d, Application_Velmora_ThreadStatus, state, fr.fracDifferenceSigma);
  // p exists already at this point, so this exit has to free it as well.
  if (!bd || CancelRequested(state)) return FreeAll({p, bd}), nullptr;
  Velmora_VIB* x = Velmora_VIB_MaxFilter(bd, 1);
  Velmora_VIB_Free(bd);
  // The rank filters take a whole size, so 3.7 becomes 3, while the Gaussian of mode 2 uses the
  // fraction.
  const int32_t size = int32_t(fr.fracFilterSize);
  Velmora_VIB* s = nullptr;
  switch (fr.fracMode) {
    case 2:
      s = Velmora_VIB_FractionalGaussianBlur(cur, Application_Velmora_ThreadStatus, state, fr.fracFilterSize);
      break;
    case 3:
      s = Velmora_VIB_Median(cur, size, Application_Velmora_ThreadStatus, state);
      break;
    case 4:
      s = Velmora_VIB_MeanOfMedianHalf(cur, size, Application_Velmora_ThreadStatus, state);
      break;
    default:
      // Mode 5, the one mode left for this case, blends towards the previous image, or towards the
      // current one if there is none. It is cloned so that s can be freed the same way in every
      // case.
      s = Velmora_VIB_Clone(state->hImagePrevious ? state->hImagePrevious : cur);
      break;
  }
  // The previous image may differ in size, and the loop below uses one index for p, s and x, so
  // the stride has to match too.
  if (!x || !s || CancelRequested(state) || s->width != p->width || s->height != p->height || s->stride != p->stride)
    return FreeAll({p, x, s}), nullptr;
  const Sample m = x->maxValue;
  const int bits = x->bitsPerChannel;
  const double strength = double(fr.fracStrength) * 0.01;
  ForPixels(p, [&](size_t i) {
    Sample* pp[3] = {&p->red[i], &p->green[i], &p->blue[i]};
    const Sample* sp[3] = {&s->red[i], &s->green[i], &s->blue[i]};
    const Sample* xp[3] = {&x->red[i], &x->green[i], &x->blue[i]};
    for (int c = 0; c < 3; ++c) {
      // A weight near 0 gives the smoothed sample and one near m keeps the image. The two weights
      // add up to m while the shift divides by 2^bits, so at 16 bits with m = 65535 a sample of
      // 1000 under a full weight comes out as 999.
      Sample a = Velmora_VIB_Trunc(double(*xp[c]) * strength);
      a = std::min<Sample>(a < 0 ? -a : a, m);
      *pp[c] = Sample((Wide(m - a) * Wide(*sp[c]) + Wide(a) * Wide(*pp[c])) >> bits);
    }
  });
  FreeAll({x, s});
  return p;
}

}  // namespace

Velmora_VIB* Velmora_Frac_PreviewPlain(Velmora_State* state) {
  const Velmora_OrbFrac_State& fr = state->tools.OrbFrac;
  const Velmora_VIB* cur = state->hImage;
  // Refusing modes outside 0 to 5 is what lets the default case in ModeBlend stand for mode 5.
  if (!fr.hFracFlux || !cur || fr.fracMode < 0 || fr.fracMode > 5) return nullptr;
  if (fr.hFracFlux->width != cur->width || fr.hFracFlux->height != cur->height) return nullptr;
  if (CancelRequested(state)) return nullptr;
  const Sample m = cur->maxValue;
  const int bits = cur->bitsPerChannel;

  // Cloned because the highlight blend writes into it, and the stored flux must survive for the
  // next preview.
  Velmora_VIB* f = Velmora_VIB_Clone(fr.hFracFlux);
  Velmora_VIB* a = Velmora_VIB_Clone(cur);
  // Two luminance copies are needed: a is used up by the smoothing, while b goes to the mode
  // functions, two of which overwrite it.
  Velmora_VIB* b = Velmora_VIB_Clone(cur);
  Velmora_Fractal_ToLuminance(a);
  Velmora_Fractal_ToLuminance(b);

  // The flux gives way to the image in the highlights: weight (Y / M)^8.
  {
    const Sample fm = f->maxValue;
    const int fb = f->bitsPerChannel;
    ForPixels(f, [&](size_t i) {
      // The 3 stands for the eighth power, 2^3. At half brightness the flux gives up 1/256 of its
      // weight, at 0.9 of the maximum about 43 percent.
      const Sample w = Power(Luma(a->red[i], a->green[i], a->blue[i], fm), fb, 3);
      for (auto [fp, ap] : {std::pair{f->red, a->red}, {f->green, a->green}, {f->blue, a->blue}})
        fp[i] = Sample((Wide(fm - w) * Wide(fp[i]) + Wide(w) * Wide(ap[i])) >> fb);
    });
  }

  // Difference of the smoothed image and the smoothed flux, with its gains.
  const int32_t radius = int32_t(fr.fracSmoothRadius);
  Velmora_VIB* mf = SmoothLuminance(f, radius, state);
  Velmora_VIB_Free(f);
  // The second filter run is skipped when the first one failed or was cancelled.
  Velmora_VIB* d = mf && !CancelRequested(state) ? SmoothLuminance(a, radius, state) : nullptr;
  Velmora_VIB_Free(a);
  // A cancelled filter leaves a partial plane: nothing of it is used.
  if (!mf || !d || CancelRequested(state)) return FreeAll({mf, d, b}), nullptr;
  ForPixels(d, [&](size_t i) {
    for (auto [dp, fp] : {std::pair{d->red, mf->red}, {d->green, mf->green}, {d->blue, mf->blue}}) {
      // Positive where the image is brighter than the flux. A difference of -200 with a negative
      // gain of 0.5 becomes -100, so d holds signed samples.
      const Sample v = dp[i] - fp[i];
      dp[i] = Velmora_VIB_Trunc(double(v) * (v < 0 ? fr.fracNegativeGain : fr.fracPositiveGain));
    }
  });
  Velmora_VIB_Free(mf);

  Velmora_VIB* p = nullptr;
  if (fr.fracMode == 0) p = ModeAdd(cur, b, d);
  else if (fr.fracMode == 1) p = ModeSharpen(state, cur, b, d);
  else p = ModeBlend(state, cur, b, d);
  // Both are freed before p is tested, so a failed mode leaves nothing behind.
  Velmora_VIB_Free(d);
  Velmora_VIB_Free(b);
  if (!p || CancelRequested(state)) return FreeAll({p}), nullptr;

  // Luminance protection.
  if (fr.fracLumaMode >= 1 && fr.fracLumaMode <= 4) {
    // Protection modes 3 and 4 end with this call, while 1 and 2 go on to the blend below.
    Velmora_VIB_LumaMask(p, cur, fr.fracLumaMode, fr.fracLumaExponent);
    if (CancelRequested(state)) return FreeAll({p}), nullptr;
    const int g = std::clamp(int(fr.fracLumaExponent), 0, 64);
    if (fr.fracLumaMode == 1 || fr.fracLumaMode == 2) {
      ForPixels(p, [&](size_t i) {
        Sample t;
        if (fr.fracLumaMode == 1) {
          // Mode 1 protects both ends of the range, taking the larger of the highlight and shadow
          // weights from the result itself. The luminance has to be read before the loop below
          // overwrites the pixel.
          const Sample y = Luma(p->red[i], p->green[i], p->blue[i], m);
          t = std::max(Power(y, bits, g), Power(m - y, bits, g));
        } else {
          // Mode 2 protects the highlights alone and measures them on the unprocessed image.
          t = Power(Luma(cur->red[i], cur->green[i], cur->blue[i], m), bits, g);
        }
        for (auto [pp, cp] : {std::pair{p->red, cur->red}, {p->green, cur->green}, {p->blue, cur->blue}})
          pp[i] = Sample((Wide(cp[i]) * Wide(t) + Wide(pp[i]) * Wide(m - t)) >> bits);
      });
    }
  }

  if (fr.fracMode == 4 && !CancelRequested(state)) {
    Velmora_VIB* e = Velmora_VIB_EqualizeSNR(cur, p, Application_Velmora_ThreadStatus, state, 0.501f, 100.0);
    // The SNR step reads p and returns another image, so p is freed only after the call.
    Velmora_VIB_Free(p);
    p = e;
  }
  // The mask comes last so that it also covers the protection and SNR steps. Mode 5 is returned
  // without it.
  if (fr.fracMode != 5)
    Application_Velmora_ApplyMask(state, p, cur, state->hMask, fr.fracMaskFeather, fr.fracMaskFeather);
  return p;
}
