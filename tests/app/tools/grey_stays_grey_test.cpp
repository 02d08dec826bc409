// A grey image (red = green = blue at every pixel) stays grey through the
// image work of the tools that do not set out to make colour: the colour-space
// round trips they share, the jobs of the mono chain (stretch, star shrink,
// grain removal) and the other tools' jobs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/state/state.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/colour.h"
#include "image/core/vib.h"
#include "image/tone/levels.h"
#include "tool_test_support.h"
#include "tools/boost2/boost2.h"
#include "tools/bright/bright.h"
#include "tools/contrast/contrast.h"
#include "tools/heal/heal.h"
#include "tools/life/life.h"
#include "tools/sharp/sharp.h"
#include "tools/shrink/shrink.h"
#include "tools/wavelet/wavelet.h"

namespace {

// Builds two synthetic grey star fields, sends them through a table of image operations and counts
// the pixels whose channels have drifted apart. Each table entry wraps one operation as a function
// of the main frame and a second frame, sets up whatever masks, parameters or state it needs, and
// hands back a new image. One loop runs the table and a second runs the brightness modes, and both
// demand zero differing pixels, with no rounding tolerance. The two input frames are shared by all
// runs, so the entries take them as const and edit only clones or fresh images.
typedef Velmora_VIB_Sample Sample;

// The "make it grey" switch of the tools that have one, as their forms set it
// for a grey image. Off here: the tools' own arithmetic must keep grey.
constexpr uint8_t kFormGrey = 0;

// A stretched star field: sky near a tenth of the range, noise, and stars
// whose cores reach the top of the range.
Velmora_VIB* GreyStars(int32_t w, int32_t h, uint64_t seed) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  const double stars[][3] = {{12, 10, 1.2}, {30, 22, 0.9}, {45, 8, 0.6}, {20, 34, 1.0}, {50, 36, 0.4}};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The multiplication wraps modulo 2^64, which is well defined for unsigned values, so a
      // given seed yields the same noise on every run.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // Dropping 11 bits leaves 53, and dividing by 2^53 gives a value from 0 up to but not
      // including 1. The sky therefore lies between 0.09 and 0.11.
      double v = 0.1 + 0.02 * (double(seed >> 11) / 9007199254740992.0 - 0.5);
      // Each star is x, y and height with a Gaussian falloff: two pixels from the centre exp(-4 /
      // 4) leaves about 37% of the height.
      for (const auto& s : stars) v += s[2] * std::exp(-((x - s[0]) * (x - s[0]) + (y - s[1]) * (y - s[1])) / 4.0);
      // The star of height 1.2 peaks near 1.3 and is clipped to 1.0, which gives a flat, saturated
      // core. Scaling by M - 1 keeps even that core below M.
      const Sample q = Sample(std::min(v, 1.0) * double(M - 1));
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = img->green[i] = img->blue[i] = q;
    }
  return img;
}

// Pixels whose channels differ, and the largest difference.
struct Parting {
  int64_t pixels = 0;
  Sample worst = 0;
};

Parting Part(const Velmora_VIB* img) {
  Parting p;
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      const Sample r = img->red[i], g = img->green[i], b = img->blue[i];
      // The spread is zero exactly when all three channels are equal; 5, 7, 6 gives 2. A
      // difference of a single unit already counts as parted.
      const Sample d = std::max({r, g, b}) - std::min({r, g, b});
      if (d != 0) ++p.pixels, p.worst = std::max(p.worst, d);
    }
  return p;
}

// The caller owns the image that run returns and frees it. A null return means that a preparation
// step failed, and the loop reports it as a test failure.
struct GreyCase {
  const char* name;
  std::function<Velmora_VIB*(const Velmora_VIB* image, const Velmora_VIB* other)> run;
};

Velmora_VIB* Inherit(const Velmora_VIB* image, const Velmora_VIB* other, bool chroma) {
  Velmora_VIB* out = Velmora_VIB_Clone(image);
  // Both calls change the clone in place: one takes the colour from the other frame, the other its
  // lightness. As both frames are grey, neither source brings in any colour.
  if (chroma) Velmora_VIB_Channel_InheritChromaCIELAB(out, other);
  else Velmora_VIB_Channel_InheritLuminanceCIELAB(out, other);
  Velmora_VIB_Cap(out, out->maxValue);
  return out;
}

Velmora_VIB* StarMask(const Velmora_VIB* image) {
  Velmora_VIB* mask = Velmora_VIB_New(image->width, image->height);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      // Red alone decides, since the input is grey. Sky at up to 0.11 stays below the third, while
      // even the faintest star, peaking near 0.5, is marked at its centre.
      mask->red[i] = mask->green[i] = mask->blue[i] = image->red[i] > M / 3 ? M : 0;
    }
  return mask;
}

}  // namespace

// Left out because their purpose is colour: colour calibration, LRGB (a
// colour image's chroma under a luminance frame; its chroma step is the
// inheritance case), the layer tool's colour blend modes, the synthetic stars'
// colour and the stereo tool's red-cyan anaglyph. Develop and AutoDev keep grey
// in their own tests (stretch_tools_test.cpp); the geometry tools move pixels
// whole.
TEST(GreyStaysGrey, EveryColourPathAndTheMonoChain) {
  // The seed changes only the noise, so both frames have the same stars at the same places.
  Velmora_VIB* image = GreyStars(64, 44, 1);
  // A second grey frame at other levels: what the tracked data holds after
  // other steps.
  Velmora_VIB* other = GreyStars(64, 44, 2);
  for (int32_t i = 0; i < other->width * other->height; ++i) {
    // All three channels are set from one value computed from red, so the dimmed frame is still
    // exactly grey. Sky at 0.10 becomes 0.06.
    other->red[i] = other->green[i] = other->blue[i] = Sample(double(other->red[i]) * 0.6);
  }
  const GreyCase cases[] = {
      {"chroma inherited from a grey frame", [](auto* a, auto* b) { return Inherit(a, b, true); }},
      {"lightness inherited from a grey frame", [](auto* a, auto* b) { return Inherit(a, b, false); }},
      {"luminance and colour differences and back",
       [](auto* a, auto*) {
         Velmora_VIB* out = Velmora_VIB_Clone(a);
         // Both directions must be given the same weights, or the second call would not undo the
         // first.
         Velmora_VIB_Channel_RGB2YCbYCr(out, 0.299, 0.114);
         Velmora_VIB_Channel_YCbYCr2RGB(out, 0.299, 0.114);
         return out;
       }},
      {"luminance and colour differences at equal weights and back",
       [](auto* a, auto*) {
         Velmora_VIB* out = Velmora_VIB_Clone(a);
         Velmora_VIB_Channel_RGB2YCbYCr(out, 0.333, 0.333);
         Velmora_VIB_Channel_YCbYCr2RGB(out, 0.333, 0.333);
         return out;
       }},
      {"colour differences inherited from a grey frame (deconvolution)",
       [](auto* a, auto* b) {
         Velmora_VIB* out = Velmora_VIB_Clone(a);
         Velmora_VIB_Channel_InheritChromaYCbYCr(out, b, 0.333, 0.333);
         return out;
       }},
      {"luminance inherited from a grey frame (fractal flux)",
       [](auto* a, auto* b) {
         Velmora_VIB* out = Velmora_VIB_Clone(a);
         Velmora_VIB_Channel_InheritLuminanceYCbYCr(out, b, 0.299, 0.114);
         return out;
       }},
      {"star shrink with a star mask",
       [](auto* a, auto*) {
         Velmora_VIB* mask = StarMask(a);
         Velmora_ShrinkParams p{};
         p.extraPasses = 1, p.iterations = 10, p.keep = 0.85f, p.medianSize = 2, p.haloSigma = 1.5, p.mode = 1;
         // Starting with no cache and size 0 leaves the call nothing to reuse. Whatever it stores
         // there belongs to this function and is freed below.
         Velmora_VIB* cache = nullptr;
         int32_t cacheSize = 0;
         Velmora_VIB* out = Velmora_Shrink_Apply(a, mask, p, &cache, &cacheSize, nullptr, nullptr);
         Velmora_VIB_Free(cache);
         Velmora_VIB_Free(mask);
         return out;
       }},
      {"grain removal with tracked data",
       [](auto* a, auto* b) {
         Velmora_WaveletPrepared prepared;
         // The preview needs the prepared data, so any status other than ready ends the case. The
         // cast gives both returns the same type, which the lambda's deduced return type requires.
         if (Velmora_Wavelet_Prepare(a, b, 0.8, 0.5, 0, &prepared, nullptr, nullptr, nullptr) != VELMORA_WAVELET_READY)
           return static_cast<Velmora_VIB*>(nullptr);
         Velmora_WaveletParams p{};
         // The first four scales get 2.56 * 95 = 243.2 and the fifth 2.56 * 50 = 128.
         for (int j = 0; j < 4; ++j) p.scaleStrength[j] = 2.56 * 95;
         p.scaleStrength[4] = 2.56 * 50;
         p.originalShare = 0.1, p.scaleSpread = 3, p.colourStrength = 25, p.noiseLevel = 25, p.grainSize = 0.8;
         // The box spans the full frame, so the preview is asked for the whole picture and not
         // just a section.
         const int32_t box[4] = {0, 0, a->width, a->height};
         Velmora_VIB* out = Velmora_Wavelet_Preview(a, prepared, p, box, nullptr, nullptr);
         Velmora_Wavelet_FreePrepared(&prepared);
         return out;
       }},
      {"local contrast",
       [](auto* a, auto*) {
         double mode = 0;
         // The map must be built first: this call receives the address of mode, and the composite
         // below is given the value held there afterwards.
         Velmora_VIB* map = Velmora_Contrast_BuildMap(a, {32, 4, 0}, &mode, nullptr, nullptr, nullptr);
         if (!map) return static_cast<Velmora_VIB*>(nullptr);
         Velmora_ContrastCompositeParams p{0, 1.0, 0, mode, kFormGrey};
         Velmora_VIB* out = Velmora_Contrast_Composite(a, map, p, nullptr, nullptr);
         Velmora_VIB_Free(map);
         return out;
       }},
      {"entropy boost",
       [](auto* a, auto*) {
         // The zeroed state means that fields not set here read as zero.
         Velmora_State* st = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
         Velmora_VIB* map = Velmora_Boost2_EntropyMap(a, a, 1, st);
         // Stays null if no map could be made, which the loop then reports.
         Velmora_VIB* out = nullptr;
         if (map) out = Velmora_Boost2_Composite(a, map, {100, 50, 10, 50, 0, kFormGrey, 0}, st);
         Velmora_VIB_Free(map);
         std::free(st);
         return out;
       }},
      {"life (structure and saturation, a small kernel)",
       [](auto* a, auto*) {
         Velmora_State* st = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
         // This tool is run from the state alone, so its input goes in as a clone and the shared
         // frame stays untouched.
         st->hImage = Velmora_VIB_Clone(a);
         Velmora_OrbLife_State& l = st->tools.OrbLife;
         l.lifeKernelPower = 6, l.lifeStructureScale = 11, l.lifeGamma = 0.5, l.lifeMaskFeather = 10;
         l.lifeSaturation = 50, l.lifeStrength = 100, l.lifeCompositeMode = 3, l.lifePasteMode = 3;
         l.lifeColourMode = 0, l.lifeDetailMode = 1, l.lifeLvS1Value = 0.5, l.lifeOriginalMode = 0.2;
         Velmora_VIB* out = Velmora_Life_Run(st);
         // The caches and the image are released before the state, because l refers to memory
         // inside it.
         Velmora_Life_FreeCaches(l);
         Velmora_VIB_Free(st->hImage);
         std::free(st);
         return out;
       }},
      {"healing a star",
       [](auto* a, auto*) {
         Velmora_Mask* mask = Velmora_VIB_New(a->width, a->height);
         // The square covers x 8 to 16 and y 6 to 14, centred on the star at (12, 10). Four pixels
         // out, at the middle of an edge, that star adds only 1.2 * exp(-4), about 0.02, so the
         // mask holds nearly all of it.
         for (int32_t y = 6; y <= 14; ++y)
           for (int32_t x = 8; x <= 16; ++x) {
             const uint32_t i = Velmora_VIB_Index(mask, x, y);
             mask->red[i] = mask->green[i] = mask->blue[i] = M;
           }
         Velmora_OrbHeal_Params p;
         // Clears the fields that are not set below, as p is declared without an initialiser.
         std::memset(&p, 0, sizeof p);
         p.growRadius = 1, p.patchIndex = 1, p.brightnessLimit = 1.0, p.searchRadius = 30;
         Velmora_VIB* out = Velmora_Heal_Run(a, mask, p, nullptr, nullptr);
         Velmora_VIB_Free(mask);
         return out;
       }},
      {"wavelet sharpening",
       [](auto* a, auto* b) {
         Velmora_VIB_Sample* layers[5] = {};
         Velmora_VIB_Sample* guide = nullptr;
         if (!Velmora_Sharp_Extract(a, b, 0, layers, &guide, nullptr, nullptr, nullptr))
           return static_cast<Velmora_VIB*>(nullptr);
         Velmora_SharpParams p{};
         for (double& g : p.scaleGain) g = 2.56 * 100;
         p.amount = 300, p.brightThreshold = 0.85, p.maskGrow = 4, p.balance = 50, p.grey = kFormGrey;
         Velmora_VIB* out = Velmora_Sharp_Apply(a, layers, guide, nullptr, p, nullptr, nullptr);
         // The layers and the guide are bare planes, not images, hence the different free call.
         // They must outlive the sharpening above, which reads them.
         for (Velmora_VIB_Sample* l : layers) Velmora_VIB_PlaneFree(l);
         Velmora_VIB_PlaneFree(guide);
         return out;
       }},
  };
  for (const GreyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Velmora_VIB* out = c.run(image, other);
    // A null result ends the whole test, because counting would dereference it. A colour
    // difference only records a failure, so the remaining cases still run.
    ASSERT_NE(out, nullptr);
    const Parting p = Part(out);
    EXPECT_EQ(p.pixels, 0) << "largest difference " << p.worst;
    Velmora_VIB_Free(out);
  }
  // Every mode of the brightness tool.
  for (int32_t mode = 0; mode <= 6; ++mode) {
    SCOPED_TRACE("brightness mode " + std::to_string(mode));
    Velmora_OrbBright_State area;
    // Clearing the area for each mode keeps settings and cache pointers of the previous mode from
    // carrying over.
    std::memset(&area, 0, sizeof area);
    area.jobMode = mode, area.jobContextSize = 99, area.jobBinIndex = 1, area.jobFade = 10, area.jobRatio = 1.2;
    Velmora_VIB* out = Velmora_Bright_Run(image, area, kFormGrey, nullptr, nullptr, nullptr);
    // The caches are freed before the assertion, so a null result does not leave them behind.
    Velmora_Bright_FreeCaches(area);
    ASSERT_NE(out, nullptr);
    const Parting p = Part(out);
    EXPECT_EQ(p.pixels, 0) << "largest difference " << p.worst;
    Velmora_VIB_Free(out);
  }
  Velmora_VIB_Free(other);
  Velmora_VIB_Free(image);
}
