// The layer composite: shift, filter, paste, strength, range, luminance mask,
// user's mask, in that order.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/mask/apply_mask.h"
#include "image/analysis/contrast_map.h"
#include "image/analysis/entropy_window.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/colour/lumamask.h"
#include "image/compose/paste.h"
#include "image/filters/blur.h"
#include "image/filters/edges.h"
#include "image/filters/minmax_filter.h"
#include "image/filters/snr.h"
#include "image/geometry/crop_bin.h"
#include "image/rank/local_histogram.h"
#include "image/rank/rank.h"
#include "image/rank/rank_mean.h"
#include "image/rank/rank_median.h"
#include "image/rank/rank_mode.h"
#include "image/tone/levels.h"
#include "tools/layer/layer.h"

namespace {

using Sample = Velmora_VIB_Sample;

// A null on either side counts as a mismatch, so this test doubles as the null check for its
// callers. It does not compare strides: equal sizes do not mean that one index fits both images.
bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) {
  return a && b && a->width == b->width && a->height == b->height;
}

// Reports 1 of 1 merely to poll the callback between stages; true means that the caller has to
// give up.
bool Stop(Velmora_VIB_ProgressFn progress, void* context) {
  return Velmora_VIB_ReportProgress(progress, context, 1, 1);
}

// The weights add up to 1, so a grey pixel keeps its level. Red 1000, green 2000 and blue 500
// weigh 299 + 1174 + 57 = 1530 before the conversion. The index must come from this image's own
// geometry.
Sample Luma(const Velmora_VIB* im, uint32_t i) {
  return Velmora_VIB_Trunc(0.299 * double(im->red[i]) + 0.587 * double(im->green[i]) + 0.114 * double(im->blue[i]));
}

// Filter 6: every plane present in both equalised against the background's.
Velmora_VIB* EqualizeSNR(const Velmora_VIB* g, const Velmora_VIB* b, double amount, Velmora_VIB_ProgressFn progress,
                         void* context) {
  // An amount of 0.5 gives t = 0, which means off: the null return leaves the foreground
  // unfiltered.
  const float t = float(amount - 0.5);
  // The planes are read with one geometry: both layers must share their rows.
  if (t == 0.0f || g->stride != b->stride) return nullptr;
  Velmora_VIB* out = Velmora_VIB_CloneHeaderOnly(g);
  if (!out) Velmora_VIB_OutOfMemory();
  // Pointers to the plane fields let one loop treat colour, alpha and luminance alike. Each output
  // field is set to null first, so a plane that either layer lacks ends as null.
  Sample* const* gp[5] = {&g->red, &g->green, &g->blue, &g->alpha, &g->lum};
  Sample* const* bp[5] = {&b->red, &b->green, &b->blue, &b->alpha, &b->lum};
  Sample** op[5] = {&out->red, &out->green, &out->blue, &out->alpha, &out->lum};
  for (int c = 0; c < 5; ++c) {
    *op[c] = nullptr;
    if (*gp[c] && *bp[c]) *op[c] = Velmora_VIB_EqualizeSNRChannel(out, *gp[c], *bp[c], progress, context, t, 1000);
  }
  return out;
}

// Filters 7 and 8: keep the foreground where the selection K is set.
Velmora_VIB* Select(const Velmora_VIB* g, const Velmora_VIB* b, int32_t filter, double a, const Velmora_Mask* mask,
                    Velmora_VIB_ProgressFn progress, void* context) {
  // With no user's mask there is nothing to copy: a new mask-sized image serves.
  Velmora_VIB* k = SameSize(mask, g) ? Velmora_VIB_Clone(mask) : Velmora_VIB_Clone(g);
  // K may be a copy of the user's mask, so its full level comes from K itself and not from the
  // foreground. The loop overwrites red, green and blue at each pixel; the copied contents there
  // do not influence the selection.
  const Sample kmax = k->maxValue;
  Sample* cm[2] = {nullptr, nullptr};
  if (filter == 8) {
    // Both maps belong to this function and are freed after the loop. If either is null, nothing
    // is selected and K stays empty.
    cm[0] = Velmora_VIB_GenerateContrastMap(b->width, b->height, b->stride, b->maxValue, b->red, b->green, b->blue);
    cm[1] = Velmora_VIB_GenerateContrastMap(g->width, g->height, g->stride, b->maxValue, g->red, g->green, g->blue);
  }
  // Filter 7 prefers the layer whose luma is nearer to mid-level. With maxValue 1000, h is 500: a
  // foreground of 450 is 50 away, a background of 700 is 200 away, so the foreground is taken. A
  // tie goes to the background. The differences are formed in 64 bits so that they can go below
  // zero.
  const Sample h = g->maxValue / 2;
  for (int32_t y = 0; y < g->height; ++y)
    for (int32_t x = 0; x < g->width; ++x) {
      // The three images may have different strides, hence an index for each.
      const uint32_t ig = Velmora_VIB_Index(g, x, y), ib = Velmora_VIB_Index(b, x, y), ik = Velmora_VIB_Index(k, x, y);
      bool take;
      if (filter == 7) take = std::llabs(int64_t(Luma(g, ig)) - h) < std::llabs(int64_t(Luma(b, ib)) - h);
      else take = cm[0] && cm[1] && cm[1][ig] > cm[0][ib];
      k->red[ik] = k->green[ik] = k->blue[ik] = take ? kmax : 0;
    }
  for (Sample* p : cm) Velmora_VIB_PlaneFree(p);
  Velmora_VIB* out = Velmora_VIB_Clone(g);
  // The result starts as the foreground and is masked against the background through K. The two
  // feather arguments are a and 4a here, whereas the user's mask in Compose gets the same value
  // twice.
  Velmora_Mask_Apply(out, b, k, a, 4 * a, progress, context, false);
  Velmora_VIB_Free(k);
  return out;
}

// Inline modes 15 to 17 over the overlapping area.
void PasteInline(Velmora_VIB* d, const Velmora_VIB* f, int32_t mode) {
  const Sample m = d->maxValue;
  // Just the common area is visited, so neither image is indexed outside its size.
  const int32_t w = std::min(d->width, f->width), hgt = std::min(d->height, f->height);
  for (int32_t y = 0; y < hgt; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(d, x, y), j = Velmora_VIB_Index(f, x, y);
      Sample* dp[3] = {&d->red[i], &d->green[i], &d->blue[i]};
      const Sample fv[3] = {f->red[j], f->green[j], f->blue[j]};
      if (mode == 15) {
        for (int c = 0; c < 3; ++c) *dp[c] = m - fv[c];
      } else if (mode == 16) {
        // Mode 16 stretches each pixel until its largest channel reaches m, keeping the channel
        // ratios: 200, 100, 50 with m = 1000 becomes 1000, 500, 250. A black pixel would divide by
        // zero, so top becomes 1 and the pixel stays black.
        Sample top = std::max({fv[0], fv[1], fv[2]});
        if (top == 0) top = 1;
        for (int c = 0; c < 3; ++c) *dp[c] = Velmora_VIB_Trunc(double(fv[c]) * double(m) * (1.0 / double(top)));
      } else {
        // Mode 17 colours the destination's luma with f. The luma must be read before the loop
        // overwrites the channels it comes from. With m = 1000, luma 400 and a channel of 500, the
        // result is 500 / 1000 x 400 = 200.
        const double yv = 0.299 * double(*dp[0]) + 0.587 * double(*dp[1]) + 0.114 * double(*dp[2]);
        for (int c = 0; c < 3; ++c) *dp[c] = Velmora_VIB_Trunc(double(fv[c]) * (1.0 / double(m)) * yv);
      }
    }
}

}  // namespace

Velmora_VIB* Application_Velmora_OrbLayer_Filter(const Velmora_VIB* g, const Velmora_VIB* b, const Velmora_Mask* mask,
                                                 int32_t filter, double a, Velmora_VIB_ProgressFn progress,
                                                 void* context) {
  if (!g) return nullptr;
  // Filters 6 to 8 compare the two layers and so need equal sizes; the others work on g alone and
  // need an amount above 0.5. Writing the test as a negation also turns away a NaN amount.
  const bool sized = !(filter >= 6 && filter <= 8);
  if (sized && !(a > 0.5)) return nullptr;
  if (!sized && !SameSize(g, b)) return nullptr;
  // The cap keeps the conversion to int32_t in range. The fraction is dropped, so an amount of
  // 2.95 runs with n = 2; filters 0 and 11 use the unrounded amount instead.
  const int32_t n = int32_t(std::min(a, 4096.0));
  Velmora_VIB* out = nullptr;
  switch (filter) {
    case 0:
      return Velmora_VIB_FractionalGaussianBlur(g, progress, context, a);
    case 1:
      return Velmora_VIB_Median(g, n, progress, context);
    case 2:
      return Velmora_VIB_MeanOfMedianHalf(g, n, progress, context);
    case 3:
      return Velmora_VIB_MinFilter(g, n);
    case 4:
      return Velmora_VIB_MaxFilter(g, n);
    case 5:
      return Velmora_VIB_MinMaxFilter(g, n);
    case 6:
      return EqualizeSNR(g, b, a, progress, context);
    case 7:
    case 8:
      return Select(g, b, filter, a, mask, progress, context);
    case 9:
      return Velmora_VIB_Sobel(g);
    case 10:
      return Velmora_VIB_MedianHorizontal(g, n, progress, context);
    case 11:
      // The form's largest amount, 25.5, gives (25.5 - 0.5) x 0.05 = 1.25 here.
      return Velmora_VIB_FractionalDiff(g, (a - 0.5) * 0.05, 0.5);
    case 12:
      return Velmora_VIB_Mode(g, n, progress, context);
    case 13:
      out = Velmora_VIB_LHO(g, n, progress, context);
      break;
    case 14:
      out = Velmora_VIB_LocalHistogramEqualize(g, n, progress, context);
      break;
    case 15:
      return Velmora_VIB_MeanOfMedianHalfDistanceWeighted(g, n, progress, context);
    case 16:
      return Velmora_VIB_EntropyWindow(g, uint32_t(n), progress, context);
    default:
      return nullptr;
  }
  // Filters 13 and 14 break out of the switch to be normalised; the other cases have returned
  // already.
  if (out) Velmora_VIB_Normalize(out);
  return out;
}

void Application_Velmora_OrbLayer_PasteMode(Velmora_VIB* w, const Velmora_VIB* f, int32_t mode, double strength) {
  switch (mode) {
    case 1:
      Velmora_VIB_PasteLighten(w, f, 0, 0);
      break;
    case 2:
      Velmora_VIB_PasteDarken(w, f, 0, 0);
      break;
    case 3:
      Velmora_VIB_PasteMultiply(w, f, 0, 0);
      break;
    case 4:
      Velmora_VIB_PasteAdd(w, f, 0, 0);
      break;
    case 5:
      Velmora_VIB_PasteSubtract(w, f, 0, 0);
      break;
    case 6:
      Velmora_VIB_PasteDifference(w, f, 0, 0);
      break;
    case 7:
      Velmora_VIB_PasteOverlay(w, f, 0, 0);
      break;
    case 8:
      Velmora_VIB_PasteDivide(w, f, 0, 0);
      break;
    case 9:
      Velmora_VIB_Channel_InheritLuminanceCIELAB(w, f);
      break;
    case 10:
      Velmora_VIB_Channel_InheritChromaCIELAB(w, f);
      break;
    case 11:
      Velmora_VIB_PasteScreen(w, f, 0, 0);
      break;
    case 12:
      Velmora_VIB_PastePIP(w, f, 0, 0);
      break;
    case 13:
    case 14: {
      // f is read-only to this function, so the greyscale conversion works on a copy that is freed
      // after the paste.
      Velmora_VIB* grey = Velmora_VIB_Clone(f);
      if (mode == 13) Velmora_VIB_DesaturateOLD(grey, 0.0, 0.333, 0.333);
      else Velmora_VIB_DesaturatePerceivedSRGBLuminance(grey);
      Velmora_VIB_Paste(w, grey, 0, 0);
      Velmora_VIB_Free(grey);
      break;
    }
    case 15:
    case 16:
    case 17:
      PasteInline(w, f, mode);
      break;
    case 18:
      Velmora_VIB_PasteMultiplyGammaCorrect(w, f, 0, 0);
      break;
    case 19:
      Velmora_VIB_PasteDistance(w, f, 0, 0);
      break;
    case 20:
      Velmora_VIB_PasteDistanceMultiplyGammaCorrectHybrid(w, f, 0, 0);
      break;
    case 21:
      Velmora_VIB_PasteGIMPOverlay(w, f, 0, 0);
      break;
    case 22:
      Velmora_VIB_PasteSoftLight(w, f, 0, 0);
      break;
    case 23: {
      // A strength of 250 multiplies the channels by 2.5. Compose skips its own strength step for
      // this mode, otherwise the strength would count twice.
      const double k = 0.01 * strength;
      Velmora_VIB_Paste(w, f, 0, 0);
      Velmora_VIB_MultiplyChannels(w, k, k, k);
      break;
    }
    default:
      Velmora_VIB_Paste(w, f, 0, 0);
      break;
  }
}

void Application_Velmora_OrbLayer_Range(Velmora_VIB* image, int32_t mode) {
  if (mode == 0) Velmora_VIB_Cap(image, image->maxValue);
  else if (mode == 1) Velmora_VIB_Normalize(image);
  else if (mode == 2) Velmora_VIB_SoftClip(image);
}

void Application_Velmora_OrbLayer_LumaMask(Velmora_VIB* result, const Velmora_VIB* b, int32_t mode, double power) {
  // Modes 5 to 10 are handed on as 1 to 6, for example 7 as 3. Zero and negative modes leave the
  // result alone.
  if (mode >= 1 && mode <= 4) Velmora_VIB_LumaMask(result, b, mode, power);
  else if (mode >= 5) Velmora_VIB_LumaMaskWithReference(result, b, result, mode - 4, power);
}

Velmora_VIB* Application_Velmora_OrbLayer_Compose(const Velmora_VIB* background, const Velmora_VIB* foreground,
                                                  const Velmora_Mask* mask, const Velmora_LayerParams& p,
                                                  Velmora_VIB_ProgressFn progress, void* context) {
  if (!background || !SameSize(background, foreground)) return nullptr;
  // Held while the steps run, so that a stop or a give-up frees them.
  Velmora_VIB_Held w(Velmora_VIB_Clone(background));
  // g is a new image in both cases, so the caller's foreground stays unchanged whatever follows.
  Velmora_VIB_Held g((p.offsetX != 0 || p.offsetY != 0) ? Velmora_VIB_OffsetFilter(foreground, p.offsetX, p.offsetY)
                                                        : Velmora_VIB_Clone(foreground));
  if (Velmora_VIB* filtered =
          Application_Velmora_OrbLayer_Filter(g.get(), background, mask, p.filter, p.amount, progress, context)) {
    // The filter saw the shifted foreground, and its result now replaces it. The old image is
    // released first because assigning through ref() would lose it. A null result keeps g as it
    // was.
    g.Reset();
    g.ref() = filtered;
  }
  if (Stop(progress, context)) return nullptr;
  Application_Velmora_OrbLayer_PasteMode(w.get(), g.get(), p.pasteMode, p.strength);
  g.Reset();
  // The blend needs the untouched background beside the pasted w, which is why w began as a copy.
  // The strength is cut to a whole percent, and 100 needs no blend.
  if (p.pasteMode != 23 && p.strength != 100) {
    Velmora_VIB* blended = Velmora_VIB_BlendPow(background, w.get(), int(p.strength));
    w.Reset();
    w.ref() = blended;
  }
  if (Stop(progress, context)) return nullptr;
  Application_Velmora_OrbLayer_Range(w.get(), p.rangeMode);
  // The luminance mask runs after the range step and therefore works on values already capped,
  // normalised or clipped.
  Application_Velmora_OrbLayer_LumaMask(w.get(), background, p.lumaMaskMode, p.lumaPower);
  if (Stop(progress, context)) return nullptr;
  // Without a user's mask the composite applies to the whole image.
  if (mask) Velmora_Mask_Apply(w.get(), background, mask, p.feather, p.feather, progress, context, false);
  // Ownership passes to the caller; on the earlier returns the holders free their images.
  return w.Take();
}
