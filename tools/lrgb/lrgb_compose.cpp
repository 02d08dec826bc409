// The LRGB composite: channel assembly, synthesis of missing channels, the
// bicolour fill and the exposure-weighted luminance.
#include <cmath>

#include "image/colour/channel_inherit.h"
#include "image/tone/levels.h"
#include "tools/lrgb/lrgb.h"

namespace {

using Sample = Velmora_VIB_Sample;

// The step counts are a constant 1 of 1, so the call serves as a question: true means the caller
// wants the run ended.
bool Stop(Velmora_VIB_ProgressFn progress, void* context) {
  return Velmora_VIB_ReportProgress(progress, context, 1, 1);
}

// a's plane p takes f(x, y) over the whole image.
template <typename F>
void Fill(Velmora_VIB* q, Sample* plane, F f) {
  for (int32_t y = 0; y < q->height; ++y)
    for (int32_t x = 0; x < q->width; ++x) plane[Velmora_VIB_Index(q, x, y)] = f(x, y);
}

Sample Px(const Velmora_VIB* im, const Sample* plane, int32_t x, int32_t y) {
  return plane[Velmora_VIB_Index(im, x, y)];
}

// A frame's green and blue planes: its red one in a grey frame.
const Sample* Green(const Velmora_VIB* f) { return f->green ? f->green : f->red; }
const Sample* Blue(const Velmora_VIB* f) { return f->blue ? f->blue : f->red; }

}  // namespace

// Each weight is the square root of an exposure, and the colour frames count a third of theirs.
// With 300 for red, green and blue and 400 for luminance, wR, wG and wB are 10, wG2 is 14.14 and
// wL is 20, which makes S 30 and T 50.
Velmora_LRGBWeights Application_Velmora_OrbLRGB_Weights(const Velmora_LRGBParams& p) {
  Velmora_LRGBWeights w;
  // A negative or unset exposure weighs nothing (the setters run 0 to 720).
  const auto root = [](double e) { return e > 0 && e <= 1e6 ? std::sqrt(e) : 0.0; };
  w.wR = root(p.exposureR / 3);
  w.wG = root(p.exposureG / 3);
  w.wB = root(p.exposureB / 3);
  w.wG2 = root(2 * p.exposureG / 3);
  w.wL = root(p.exposureL);
  // S and T are cut to whole numbers while the weights keep their fractions, so very short
  // exposures can leave a sum of 0. Whoever divides by S or T has to test for that.
  const double s = std::trunc(w.wR + w.wG + w.wB);
  w.S = std::isfinite(s) ? int64_t(s) : 0;
  const double t = std::trunc(double(w.S) + w.wL);
  w.T = std::isfinite(t) ? int64_t(t) : 0;
  return w;
}

// Builds the colour composite q first, then the luminance image d from the frames and q, then a
// preview from one or both. out is written at the very end, so a false return leaves it as the
// caller passed it.
bool Application_Velmora_OrbLRGB_Compose(const Velmora_LRGBFrames& in, const Velmora_LRGBParams& p,
                                         Velmora_VIB_ProgressFn progress, void* context, Velmora_LRGBResult* out) {
  // The caller's frames themselves are converted, not copies, so samples of different frames share
  // one scale when they are averaged below.
  Velmora_VIB* all[4] = {in.luminance, in.red, in.green, in.blue};
  for (Velmora_VIB* f : all)
    if (f) Velmora_VIB_SetBitsPerChannel(f, VELMORA_VIB_WORKING_BITS);
  // Process picks its reference in this same order to estimate memory; the two have to stay in
  // step.
  const Velmora_VIB* ref = in.luminance ? in.luminance : in.blue ? in.blue : in.green ? in.green : in.red;
  if (!ref) return false;
  // A frame of another size is left out of every step, so no step reads it at
  // the composite's positions.
  const auto fit = [ref](const Velmora_VIB* f) {
    return f && f->width == ref->width && f->height == ref->height ? f : nullptr;
  };
  const Velmora_VIB *L = fit(in.luminance), *R = fit(in.red), *G = fit(in.green), *B = fit(in.blue);

  // The reference's geometry, cleared: colour and luminance 0, alpha at the maximum.
  Velmora_VIB_Held heldQ(Velmora_VIB_CloneNoCopy(ref));
  Velmora_VIB* q = heldQ.get();
  if (ref->alpha) Velmora_VIB_AttachAlphaChannel(q);
  if (ref->lum) Velmora_VIB_AttachLumChannel(q);
  Velmora_VIB_Clear(q);
  Velmora_VIB_Held heldD(Velmora_VIB_Clone(q));
  Velmora_VIB* d = heldD.get();
  // r, g and b read the source frames, never q, and give 0 for a frame that is missing or of
  // another size. Filling a plane of q therefore cannot change what a later step reads.
  const auto r = [R](int32_t x, int32_t y) { return R ? Px(R, R->red, x, y) : 0; };
  const auto g = [G](int32_t x, int32_t y) { return G ? Px(G, Green(G), x, y) : 0; };
  const auto b = [B](int32_t x, int32_t y) { return B ? Px(B, Blue(B), x, y) : 0; };

  bool stopped = Stop(progress, context);
  if (!stopped) {
    if (R) Fill(q, q->red, r);
    if (G) Fill(q, q->green, g);
    if (B) Fill(q, q->blue, b);
  }
  bool redOnly = false;
  // Synthesis runs for selector index 0 and needs one or two colour frames. One frame is copied to
  // the other two channels; of two, the missing channel gets the mean, so red 1000 and blue 3000
  // give green 2000.
  if (!stopped && p.synthesis == 0 && !Stop(progress, context)) {
    if (R && !G && !B) {
      Fill(q, q->green, r);
      Fill(q, q->blue, r);
      redOnly = true;
    } else if (B && !R && !G) {
      Fill(q, q->red, b);
      Fill(q, q->green, b);
    } else if (G && !R && !B) {
      Fill(q, q->red, g);
      Fill(q, q->blue, g);
    } else if (R && B && !G) {
      Fill(q, q->green, [&](int32_t x, int32_t y) { return (b(x, y) + r(x, y)) / 2; });
    } else if (G && B && !R) {
      Fill(q, q->red, [&](int32_t x, int32_t y) { return (g(x, y) + b(x, y)) / 2; });
    } else if (R && G && !B) {
      Fill(q, q->blue, [&](int32_t x, int32_t y) { return (g(x, y) + r(x, y)) / 2; });
    }
  }
  // Modes 7 and 8 give green and blue the same content, replacing whatever synthesis put there;
  // red stays as it is.
  if (!redOnly && !Stop(progress, context) && (p.mode == 7 || p.mode == 8) && (G || B)) {
    if (!G) {
      Fill(q, q->green, b);
    } else if (!B) {
      Fill(q, q->blue, g);
    } else {
      Fill(q, q->green, [&](int32_t x, int32_t y) { return (g(x, y) + b(x, y)) / 2; });
      Fill(q, q->blue, [&](int32_t x, int32_t y) { return (g(x, y) + b(x, y)) / 2; });
    }
  }
  // This answer replaces the first one, and the checks in between are not recorded, so the
  // callback has to keep saying stop once it has said it.
  stopped = Stop(progress, context);
  const Velmora_LRGBWeights w = Application_Velmora_OrbLRGB_Weights(p);
  // With no usable exposure there is nothing to weight by, so the run falls back to mode 0, where
  // d becomes a plain copy of q.
  const int32_t mode = w.T == 0 ? 0 : p.mode;
  if (!stopped) {
    const double invS = w.S != 0 ? 1.0 / double(w.S) : 0.0, invT = w.T != 0 ? 1.0 / double(w.T) : 0.0;
    for (int32_t y = 0; y < d->height; ++y)
      for (int32_t x = 0; x < d->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(d, x, y), j = Velmora_VIB_Index(q, x, y);
        // The sum is made in 64 bits before the division. A grey frame supplies its red plane
        // three times, so the mean is its own value.
        const int64_t l = L ? (int64_t(Px(L, L->red, x, y)) + Px(L, Green(L), x, y) + Px(L, Blue(L), x, y)) / 3 : 0;
        const double rv = double(r(x, y)), gv = double(g(x, y)), bv = double(b(x, y));
        int64_t v = 0;
        switch (mode) {
          case 0:
            d->red[i] = q->red[j], d->green[i] = q->green[j], d->blue[i] = q->blue[j];
            continue;
          case 1:
            // Mode 1 averages q, so synthesised and bicolour channels count here; the weighted
            // modes below read the frames instead.
            v = (int64_t(q->red[j]) + q->green[j] + q->blue[j]) / 3;
            break;
          case 2:
            v = L ? l : (w.S != 0 ? int64_t((rv * w.wR + gv * w.wG + bv * w.wB) * invS) : 0);
            break;
          case 3:
          case 4:
          case 7:
            // With the weights 10, 10, 10 and 20 and T at 50, a luminance of 40000 over colour
            // samples of 10000 gives (800000 + 300000) / 50 = 22000.
            v = int64_t((double(l) * w.wL + std::trunc(rv * w.wR + gv * w.wG + bv * w.wB)) * invT);
            break;
          case 5:
          case 6:
          case 8:
            // Green weighs wG2 here, while T is summed with wG. At those same weights, equal
            // samples of 10000 give 541421 / 50 = 10828, so a result can lie above its inputs and
            // relies on the cap after the loop.
            v = int64_t((double(l) * w.wL + std::trunc(rv * w.wR + bv * w.wB + gv * w.wG2)) * invT);
            break;
          default:
            continue;
        }
        d->red[i] = d->green[i] = d->blue[i] = Sample(v);
      }
    Velmora_VIB_Cap(d, d->maxValue);
  }
  // Leaving here lets the holders release q and d.
  if (stopped || Stop(progress, context)) return false;
  Velmora_VIB_Held preview;
  // Modes that keep colour aside preview the luminance with q's chroma laid over it; otherwise the
  // preview is a copy of d for a mono mode and of q for the rest.
  if (Velmora_LRGB_ModeKeepsColourAside(mode)) {
    preview.ref() = Velmora_VIB_Clone(d);
    Velmora_VIB_Channel_InheritChromaCIELAB(preview.get(), q);
    Velmora_VIB_Cap(preview.get(), preview.get()->maxValue);
  } else {
    preview.ref() = Velmora_VIB_Clone(Velmora_LRGB_ModeIsMono(mode) ? d : q);
  }
  out->composite = heldQ.Take();
  out->luminance = heldD.Take();
  out->preview = preview.Take();
  return true;
}
