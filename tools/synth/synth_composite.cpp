// The star synthesis' composite: the star image (brightness, cap, gamma,
// optional blur and stretch) blended onto the healed or the current image.
#include <algorithm>
#include <cstdlib>

#include "image/colour/desaturate.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/synth/synth.h"

namespace {

using S = Velmora_VIB_Sample;

// Computes a new image on worker threads and hands it to the caller, who then owns it. Composite
// first settles the base image and the sizes, then tones a private copy of the stars, so the star
// image passed in stays unchanged and can be used for the next run. Blend reads that copy, the
// base and the current image and writes the output in bands of rows. Capping and the mono
// conversion follow once the bands are finished. Stop, which reads a null flag as "go on", is
// asked between these steps.
bool Stop(const std::atomic<uint8_t>* cancel) { return cancel && *cancel != 0; }

bool SameSize(const Velmora_VIB* a, const Velmora_VIB* b) { return a->width == b->width && a->height == b->height; }

// One band of rows: the mode's blend of base and stars, then the share of
// the current image. Each image is addressed by its own row length.
struct BlendJob {
  const Velmora_VIB* work;
  const Velmora_VIB* base;
  const Velmora_VIB* current;
  Velmora_VIB* out;
  uint32_t mode;
  double blend;
  // Rows first to end - 1. Bands share the image pointers and differ in this range, so no two of
  // them write the same row.
  int32_t first, end;
};

void Blend(void* record) {
  const BlendJob& j = *static_cast<const BlendJob*>(record);
  const S X = j.out->maxValue;
  const double keep = 1 - j.blend;
  const double screen = 0.9900990099009901 * double(X);
  const S* wp[3] = {j.work->red, j.work->green, j.work->blue};
  const S* bp[3] = {j.base->red, j.base->green, j.base->blue};
  const S* cp[3] = {j.current->red, j.current->green, j.current->blue};
  S* op[3] = {j.out->red, j.out->green, j.out->blue};
  for (int32_t y = j.first; y < j.end; ++y)
    for (int32_t x = 0; x < j.out->width; ++x) {
      const uint32_t si = Velmora_VIB_Index(j.out, x, y), wi = Velmora_VIB_Index(j.work, x, y);
      const uint32_t bi = Velmora_VIB_Index(j.base, x, y), ci = Velmora_VIB_Index(j.current, x, y);
      for (int c = 0; c < 3; ++c) {
        const S b = bp[c][bi], s = wp[c][wi];
        double o;
        switch (j.mode) {
          case 1:
          case 4:
            o = double(std::max(b, s));
            break;
          case 2:
          case 5:
            // The sum may pass the maximum here; the cap after all bands deals with it.
            o = double(b) + double(s);
            break;
          case 6:
            o = double(b) - double(s);
            break;
          default: {
            const int64_t product = (int64_t(X) - s) * (int64_t(X) - b);
            // The divisor is the maximum / 1.01, so a black star sample gives slightly less than
            // the base: at half the maximum, 0.495 instead of 0.5. Taking the larger of the two
            // keeps the base from being darkened.
            o = double(std::max<S>(b, Velmora_VIB_Trunc(double(X) - double(product) / screen)));
            break;
          }
        }
        // With a blend of 0.25, a mode result of 800 and a current sample of 400 give 600 + 100 =
        // 700.
        op[c][si] = Velmora_VIB_Trunc(o * keep + double(cp[c][ci]) * j.blend);
      }
    }
}

}  // namespace

Velmora_VIB* Velmora_Synth_Composite(const Velmora_VIB* stars, const Velmora_VIB* healed, const Velmora_VIB* current,
                                     const Velmora_SynthComposite& p, bool mono, const std::atomic<uint8_t>* cancel) {
  if (Stop(cancel) || !stars || !current) return nullptr;
  const uint32_t mode = uint32_t(p.mode);
  // Without a healed image, modes 0 to 2 also fall back to the current image.
  const Velmora_VIB* base = healed && mode <= 2 ? healed : current;
  // Every image is addressed by its own row length; sizes must agree.
  if (!SameSize(stars, base) || !SameSize(stars, current)) return nullptr;
  const S X = stars->maxValue;
  Velmora_VIB* out = Velmora_VIB_CloneNoCopy(stars);  // every colour sample is written below
  Velmora_VIB* work = Velmora_VIB_Clone(stars);
  if (!Stop(cancel) && p.brightness != 1.0)  // a factor of 1 leaves every sample as it is
    Velmora_VIB_MultiplyChannels(work, p.brightness, p.brightness, p.brightness);
  if (!Stop(cancel)) Velmora_VIB_Cap(work, X - 1);
  if (!Stop(cancel)) Velmora_VIB_GammaCorrect_RGB(work, p.gamma);
  // The form sends exactly 0.5 for its lowest blur setting, so that setting skips the blur and the
  // stretch after it.
  if (!Stop(cancel) && p.blurSigma > 0.5) {
    Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(work, nullptr, nullptr, p.blurSigma);
    Velmora_VIB_Free(work);
    work = blurred;
    Velmora_VIB_Normalize(work);
  }
  if (!Stop(cancel)) {
    BlendJob job{};
    job.work = work;
    job.base = base;
    job.current = current;
    job.out = out;
    job.mode = mode;
    job.blend = p.blend;
    // At least one band, and no more bands than rows.
    const int32_t n = std::max<int32_t>(1, std::min<int32_t>(Velmora_VIB_Workers_Count(), stars->height));
    BlendJob* jobs = Velmora_VIB_Workers_NewRecords<BlendJob>(n);
    const Velmora_VIB_Workers_RecordsFree releaseJobs{jobs};
    jobs[0] = job;
    Velmora_VIB_Workers_RunBands(Blend, jobs, n, stars->height, &BlendJob::first, &BlendJob::end);
  }
  Velmora_VIB_Free(work);
  if (!Stop(cancel)) {
    Velmora_VIB_Cap(out, X);
    if (mono) Velmora_VIB_DesaturateOLD(out, 0, 0.299, 0.114);
  }
  // A stop may have left the output without its blend, so it is freed, not returned.
  if (Stop(cancel)) {
    Velmora_VIB_Free(out);
    return nullptr;
  }
  return out;
}
