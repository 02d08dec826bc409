// Wavelet sharpening's image work and its two background jobs: the scale
// extraction of the set-up form and the recombination of the main form.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/job/job.h"
#include "app/tool/progress_job.h"
#include "app/tool/tool_conventions.h"
#include "host/kernel.h"
#include "image/analysis/contrast_map.h"
#include "image/analysis/contrast_ratio.h"
#include "image/colour/channel_inherit.h"
#include "image/compose/paste.h"
#include "image/filters/blur.h"
#include "image/filters/snr.h"
#include "image/masks/mask_builders.h"
#include "image/tone/levels.h"
#include "tools/sharp/sharp.h"

// Splits a grey copy of the image into five detail layers, differences of successively blurred
// versions, and later adds them back to the luminance with a gain for each. The set-up job leaves
// the layers and a guide plane in the tool's state; the process job reads them with its own
// parameters, so gains and thresholds can change without a new extraction. A blurred gate decides
// per pixel how many of the coarser layers take part. Layers, guide and image share one pixel
// index, so they must agree in size and stride. Results stay in holders until a stage is whole, so
// a stop leaves no half-made set.
typedef Velmora_VIB_Sample Sample;

namespace {

// Reporting and polling are one call: true means that the user asked to stop.
bool Stop(Velmora_VIB_ProgressFn progress, void* context, int32_t done, int32_t total) {
  return Velmora_VIB_ReportProgress(progress, context, done, total);
}

// R = G = B = (R + G + B) / 3, truncating.
void MakeGreyAverage(Velmora_VIB* image) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      // The sum is taken in 64 bits so that three large samples cannot overflow it; 10, 20 and 31
      // give 61 / 3 = 20.
      const Sample v = Sample((int64_t(image->red[i]) + image->green[i] + image->blue[i]) / 3);
      image->red[i] = image->green[i] = image->blue[i] = v;
    }
}

}  // namespace

// Any step other than 0 and 1 gives 1.0, which keeps the blur width the same for all five layers.
double Velmora_Sharp_ScaleFactor(int32_t scaleStep) { return scaleStep == 0 ? 2.5 : scaleStep == 1 ? 1.75 : 1.0; }

// On true the caller owns the five layers and the guide, which may be null; on false all of them
// are null.
bool Velmora_Sharp_Extract(const Velmora_VIB* image, const Velmora_VIB* tracked, int32_t scaleStep, Sample* layers[5],
                           Sample** guide, Velmora_VIB_ProgressFn progress, void* context,
                           Velmora_Sharp_StatusFn status) {
  for (int i = 0; i < 5; ++i) layers[i] = nullptr;
  *guide = nullptr;
  if (status) status(context, "Initializing");
  // The answer is not used here: the first one acted upon comes after layer 1.
  Stop(progress, context, 0, 1);
  // Everything is held until the layers are whole: a give-up frees it.
  const Velmora_VIB_Held grey(Velmora_VIB_Clone(image));
  Velmora_VIB* g = grey.get();
  MakeGreyAverage(g);
  const Sample* p = g->red;
  // Declared outside the branch below because p may point into the equalised plane until the last
  // layer is made.
  Velmora_VIB_HeldPlane equalised, guided, held[5];
  if (tracked && tracked->width == image->width && tracked->height == image->height) {
    const Velmora_VIB_Held heldTracked(Velmora_VIB_Clone(tracked));
    Velmora_VIB* t = heldTracked.get();
    MakeGreyAverage(t);
    equalised.ref() = Velmora_VIB_EqualizeSNRChannel(g, g->red, t->red, progress, context, 0.501f, 10000);
    p = equalised.get();
    const Velmora_VIB_HeldPlane cg(
        Velmora_VIB_GenerateVisualContrastMapChannel(g->width, g->height, g->stride, g->maxValue, g->red));
    const Velmora_VIB_HeldPlane ct(
        Velmora_VIB_GenerateVisualContrastMapChannel(g->width, g->height, t->stride, g->maxValue, t->red));
    // The ratio map gets only g's layout for both planes, so it is made only when the strides
    // agree. Otherwise the guide stays null, which Apply accepts.
    if (t->stride == g->stride)
      guided.ref() = Velmora_VIB_ContrastRatioMap(g, ct.get(), cg.get(), g->maxValue, progress, context);
  } else {
    // Without usable tracked data the grey image is its own guide. It is copied because g is freed
    // on return while the guide goes to the caller.
    guided.ref() = Velmora_VIB_PlaneClone(g, g->red);
  }

  double sigma = 0.75;
  const double f = Velmora_Sharp_ScaleFactor(scaleStep);
  bool cancelled = false;
  for (int i = 0; i < 5 && !cancelled; ++i) {
    if (status) {
      char text[64];
      std::snprintf(text, sizeof text, "Layer %d / %d Scale Extraction", i + 1, 5);
      status(context, text);
    }
    // Each blur works on the previous blur, not on the source, so the smoothing accumulates. With
    // factor 2.5 the sigmas are 0.75, 1.875, 4.6875, 11.71875 and 29.296875.
    held[i].ref() =
        Velmora_VIB_FractionalGaussianBlurChannel(g, i == 0 ? p : held[i - 1].get(), progress, context, sigma);
    sigma *= f;
    cancelled = Stop(progress, context, i + 1, 5);
  }
  if (!cancelled) {
    // Differences of neighbouring blurs, coarsest first so that each blur is
    // still there when the next finer layer needs it.
    for (int i = 4; i >= 0; --i) {
      const Sample* finer = i == 0 ? p : held[i - 1].get();
      Sample* layer = held[i].get();
      for (int32_t y = 0; y < g->height; ++y)
        for (int32_t x = 0; x < g->width; ++x) {
          const uint32_t k = Velmora_VIB_Index(g, x, y);
          // The difference overwrites the blur in place, so no second set of planes is needed.
          layer[k] = Velmora_VIB_Sub2(finer[k], layer[k]);
        }
    }
  }
  if (cancelled) return false;
  for (int i = 0; i < 5; ++i) layers[i] = held[i].Take();
  *guide = guided.Take();
  return true;
}

// Counts quiet layers from the finest and stops at the first loud one. Gains are in 1/256 units:
// with gains of 256, threshold 50 and details 10, -20, 300, 5 the answer is 2, as the quiet 5 lies
// behind the loud 300. A value equal to the threshold is still quiet.
int32_t Velmora_Sharp_QuietLayers(const Sample detail[4], const int64_t gain[4], double threshold) {
  int32_t quiet = 0;
  for (int j = 0; j < 4; ++j) {
    const int64_t amplified = (gain[j] * int64_t(detail[j])) >> 8;
    if (double(amplified < 0 ? -amplified : amplified) > threshold) break;
    ++quiet;
  }
  return quiet;
}

// Returns a new image that the caller owns, or null on a stop; the original, the layers and the
// guide are only read.
Velmora_VIB* Velmora_Sharp_Apply(const Velmora_VIB* o, Sample* const layers[5], const Sample* guide,
                                 const Velmora_VIB* mask, const Velmora_SharpParams& params,
                                 Velmora_VIB_ProgressFn progress, void* context) {
  if (Stop(progress, context, 0, 1)) return nullptr;
  const Sample max = o->maxValue, f = max - 1;
  const int32_t w = o->width, h = o->height;
  Velmora_VIB_Held result(Velmora_VIB_Clone(o));
  Velmora_VIB* s = result.get();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      // Each product is truncated on its own, so a grey pixel of 100 becomes 29 + 58 + 11 = 98.
      const Sample v = Velmora_VIB_Trunc(0.299 * double(s->red[i])) + Velmora_VIB_Trunc(0.587 * double(s->green[i])) +
                       Velmora_VIB_Trunc(0.114 * double(s->blue[i]));
      s->red[i] = s->green[i] = s->blue[i] = v;
    }

  int64_t gain[5];
  // A scale gain of 100 with amount 256 gives 256, which the later shift by 8 turns into a factor
  // of one.
  for (int j = 0; j < 5; ++j) gain[j] = Velmora_VIB_TruncI64(params.scaleGain[j] * 0.01 * double(params.amount));

  // The gate: per pixel, how many layers from the finest up stay quiet,
  // times a quarter of the range, blurred.
  const Sample b = (max - 1) / 4;
  Velmora_VIB_HeldPlane heldK(Velmora_VIB_PlaneNewZero(s));
  Sample* k = heldK.get();
  // Squared, so a setting of 0.5 puts the threshold at a quarter of the range. A higher setting
  // lowers it, and fewer details count as quiet.
  const double dark = (1 - params.darkThreshold) * (1 - params.darkThreshold) * double(f);
  const double bright = (1 - params.brightThreshold) * (1 - params.brightThreshold) * double(f);
  bool cancelled = false;
  for (int32_t y = 0; y < h && !cancelled; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(s, x, y);
      // The guide slides the threshold from the dark one at 0 to the bright one at 1; without a
      // guide the dark one holds everywhere.
      const double g = guide ? std::clamp(double(guide[i]) / double(f), 0.0, 1.0) : 0.0;
      const Sample detail[4] = {layers[0][i], layers[1][i], layers[2][i], layers[3][i]};
      k[i] = b * Velmora_Sharp_QuietLayers(detail, gain, dark * (1 - g) + bright * g);
    }
    cancelled = (y & 31) == 0 && Stop(progress, context, y, h);
  }
  const Velmora_VIB_HeldPlane heldGate(Velmora_VIB_FractionalGaussianBlurChannel(s, k, progress, context, 10.0));
  const Sample* gate = heldGate.get();
  // The gate is a plane of its own, so the raw counts can go; k must not be read after this.
  heldK.Reset();
  cancelled = cancelled || Stop(progress, context, h, h);
  if (!cancelled) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t i = Velmora_VIB_Index(s, x, y);
        // Back to a count of layers, now fractional through the blur. The quarter is 0 when the
        // maximum is 4 or less, hence the guard.
        const double r = b > 0 ? double(gate[i]) / double(b) : 0.0;
        double v = double(s->red[i]) + double((gain[0] * int64_t(layers[0][i])) >> 8);
        for (int j = 1; j < 5; ++j) {
          // The finest layer always counts in full; the gate admits the others in order. With r =
          // 2.5, layers 1 and 2 get weight 1, layer 3 gets 0.5 and layer 4 nothing.
          const double weight = std::min(1.0, r - double(j - 1));
          if (weight <= 0) break;
          v += weight * double((gain[j] * int64_t(layers[j][i])) >> 8);
          if (weight < 1) break;
        }
        // Only red takes the sharpened value; green and blue still hold the plain luminance when
        // the chroma calls start.
        s->red[i] = Velmora_VIB_Trunc(v);
      }
  }
  if (cancelled) return nullptr;

  Velmora_VIB_Channel_InheritChromaYCbYCr(s, o, 0.299, 0.114);
  Velmora_VIB_Channel_InheritChromaCIELAB(s, o);
  Velmora_VIB_Cap(s, max);

  // Overshoot: each sample ends between the original (or the top-clipped
  // result, whichever is larger) and the bottom-clipped result.
  const Velmora_VIB_Held bottom(Velmora_VIB_Clone(s));
  Velmora_VIB* u = bottom.get();
  // The copy has to be taken before this call, so that both clips start from the same unclipped
  // result.
  Velmora_VIB_SoftClipTopEnd(s);
  Velmora_VIB_SoftClipBottomEnd(u);
  Sample* sp[5];
  Sample* op[5];
  Sample* up[5];
  Velmora_VIB_EnumerateChannels(s, sp);
  Velmora_VIB_EnumerateChannels(o, op);
  Velmora_VIB_EnumerateChannels(u, up);
  for (int c = 0; c < 5; ++c) {
    // A channel is handled only when all three images have it.
    if (!sp[c] || !op[c] || !up[c]) continue;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t i = Velmora_VIB_Index(s, x, y);
        // The bottom-clipped value is applied last and so wins: top-clipped 480, original 500 and
        // bottom-clipped 490 give 490.
        sp[c][i] = std::min(std::max(sp[c][i], op[c][i]), up[c][i]);
      }
  }

  Velmora_VIB_PasteDistanceMultiplyGammaCorrectHybrid(s, o, 0, 0);
  Velmora_VIB_Cap(s, max);

  // 50 is neutral, and the strength grows to 100 at either end: 75 and 25 both give 50. A stop
  // only skips this stage; the check before the return yields the null.
  if (params.balance != 50 && !Stop(progress, context, 0, 1)) {
    const Velmora_VIB_Held heldXb(Velmora_VIB_Clone(s));
    Velmora_VIB* xb = heldXb.get();
    double p;
    if (params.balance > 50) {
      Velmora_VIB_PasteLighten(xb, o, 0, 0);
      p = 2.0 * params.balance - 100;
    } else {
      Velmora_VIB_PasteDarken(xb, o, 0, 0);
      p = 100 - 2.0 * params.balance;
    }
    Velmora_VIB_PasteBlend(s, xb, 0, 0, p);
  }

  // Comes before the mask, whose blend can therefore bring back the original's colour.
  if (params.grey) MakeGreyAverage(s);

  // The mask holds back brightening; a missing mask (or one of another size)
  // selects every pixel.
  if (mask && mask->width == w && mask->height == h && !Stop(progress, context, 0, 1)) {
    const Velmora_VIB_HeldPlane grown(Velmora_VIB_MaskGrowAndFeatherBounds(mask, int(params.maskGrow)));
    const Sample* m = grown.get();
    const int bits = s->bitsPerChannel;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t i = Velmora_VIB_Index(s, x, y);
        // The mask may have another stride than the image, so it needs its own index.
        const uint32_t mi = Velmora_VIB_Index(mask, x, y);
        // A pixel whose channel sum fell keeps its sharpened value even where the mask is 0.
        if (int64_t(s->red[i]) + s->green[i] + s->blue[i] < int64_t(o->red[i]) + o->green[i] + o->blue[i]) continue;
        const int64_t mv = m[mi];
        // The two weights add up to max, so the shift gives a true mean when max is 1 << bits.
        // With 16 bits and max 65536, a mask of 16384 between 1000 and 2000 gives 1250.
        s->red[i] = Sample((int64_t(o->red[i]) * (max - mv) + int64_t(s->red[i]) * mv) >> bits);
        s->green[i] = Sample((int64_t(o->green[i]) * (max - mv) + int64_t(s->green[i]) * mv) >> bits);
        s->blue[i] = Sample((int64_t(o->blue[i]) * (max - mv) + int64_t(s->blue[i]) * mv) >> bits);
      }
    Velmora_VIB_Cap(s, max);
  }
  if (Stop(progress, context, 1, 1)) return nullptr;
  return result.Take();
}

// --- The jobs --------------------------------------------------------------

static void PostStatus(void* context, const char* text) {
  // Extract passes one context to both callbacks, so the state block has to serve as the progress
  // context too.
  auto* state = static_cast<Velmora_State*>(context);
  Velmora_OrbSharp_State& sh = state->tools.OrbSharp;
  Application_Velmora_Tool_PostProgressText(state, sh.sharpStatus, sizeof sh.sharpStatus, text);
}

void Application_Velmora_OrbSharpSetup_MainThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbSharp_State& sh = state->tools.OrbSharp;
  // The tracked linear data are read here, off the window's thread.
  const Velmora_VIB_Held tracked(state->bTracking ? Application_Velmora_Tool_LoadTrackSlotOf(state, 3) : nullptr);
  // The old guide goes at once, the old layers only when new ones are whole. After a give-up a
  // null guide can therefore stand beside older layers.
  Velmora_VIB_PlaneFree(sh.hSharpGuide);
  sh.hSharpGuide = nullptr;
  Sample* layers[5] = {};
  Sample* guide = nullptr;
  const bool made = Velmora_Sharp_Extract(state->hImage, tracked.get(), sh.sharpScaleStep, layers, &guide,
                                          Application_Velmora_ThreadStatus, state, PostStatus);
  // The holders take over before the cancel check, so that returning there frees the new planes.
  Velmora_VIB_HeldPlane held[5], heldGuide(guide);
  for (int i = 0; i < 5; ++i) held[i].ref() = layers[i];
  if (!made || state->bCancelRequested) return;
  // The main stage starts from a copy of the image: made here, off the
  // window's thread, where its entry would make it, and before the layers
  // are handed over, so that a give-up frees them with their holders.
  Velmora_VIB_Held result(sh.hSharpResult ? nullptr : Velmora_VIB_Clone(state->hImage));
  // Nothing below gives up any more, so layers and guide are replaced as one set.
  for (int i = 0; i < 5; ++i) {
    Velmora_VIB_PlaneFree(sh.hSharpLayer[i]);
    sh.hSharpLayer[i] = held[i].Take();
  }
  sh.hSharpGuide = heldGuide.Take();
  // An existing result is kept; the copy is made only when there was none.
  if (result.get()) sh.hSharpResult = result.Take();
}

void Application_Velmora_OrbSharp_ProcessThread(void* argument) {
  auto* state = static_cast<Velmora_State*>(argument);
  Velmora_OrbSharp_State& sh = state->tools.OrbSharp;
  Velmora_VIB_Held result;
  // The first layer stands for all five, since the set-up job hands them over together.
  if (state->hImage && sh.hSharpLayer[0] && !state->bCancelRequested)
    result.ref() = Velmora_Sharp_Apply(state->hImage, sh.hSharpLayer, sh.hSharpGuide, state->hMask, sh.sharpJob,
                                       Application_Velmora_ThreadStatus, state);
  // The previous result is dropped even when this run was cancelled, so a null afterwards means
  // that there is nothing to take over.
  Velmora_VIB_Free(sh.hSharpJobResult);
  sh.hSharpJobResult = nullptr;
  if (state->bCancelRequested) return;
  sh.hSharpJobResult = result.Take();
}
