// The second denoiser's job gives the same bits as it gave before its memory
// work (denoise2_oracle.cpp): colour and grey fields of odd sizes, images laid
// out wider than they are or carrying alpha and metadata, chains of runs that
// keep or drop the caches, boxes at and past the image's edges, and several
// worker counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "denoise2_oracle.h"
#include "image/core/workers.h"
#include "image/tone/tone.h"
#include "tools/denoise2/denoise2.h"

namespace {

// A noisy field with two stars, its planes alike when grey; `pad` samples of
// row padding beyond the width.
Velmora_VIB* IdentityStarField(int32_t w, int32_t h, uint32_t seed, bool grey, int32_t pad) {
  // Only the header is made at first, so that the stride can be set before any plane is allocated;
  // a width of 23 with a pad of 5 gives rows of 28 samples.
  Velmora_VIB* image = Velmora_VIB_NewNoAllocate(w, h);
  image->bitsPerChannel = VELMORA_VIB_WORKING_BITS, image->maxValue = VELMORA_VIB_WORKING_MAX;
  image->stride = w + pad;
  for (Velmora_VIB_Sample** p : {&image->red, &image->green, &image->blue}) {
    *p = Velmora_VIB_PlaneAlloc(image->stride, h);
    // The loop below writes only x < w, so the padding samples get their value here. The stride
    // must already be set.
    std::memset(*p, 0, Velmora_VIB_PlaneSamples(image) * sizeof(Velmora_VIB_Sample));
  }
  const double M = double(image->maxValue);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      // Integer division places the stars: on 45 x 37 they sit at (15, 18) and, half as bright, at
      // (30, 9). On the 1 x 1 field both fall on the single sample.
      const double star = std::exp(-((x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2)) / 6.0) +
                          0.5 * std::exp(-((x - 2 * w / 3) * (x - 2 * w / 3) + (y - h / 4) * (y - h / 4)) / 3.0);
      Velmora_VIB_Sample* planes[3] = {image->red, image->green, image->blue};
      for (int c = 0; c < 3; ++c) {
        // A grey image draws noise once per pixel, so its three planes come out equal; a colour
        // image draws afresh for each plane. The shift leaves 12 bits, so the noise added below is
        // at most 4095 / 40000, about a tenth of the maximum.
        if (!grey || c == 0) seed = seed * 1664525u + 1013904223u;
        planes[c][i] = Velmora_VIB_Sample(M * (0.05 + 0.9 * star * (grey ? 1.0 : 0.7 + 0.15 * c)) +
                                          double(seed >> 20) * M / 40000.0);
      }
    }
  return image;
}

// Both are null, or alike in header, metadata and every sample inside the width.
::testing::AssertionResult SameDenoise2Image(const Velmora_VIB* a, const Velmora_VIB* b) {
  if (!a || !b) return a == b ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "one is null";
  // Equal strides are required, not just equal sizes, because one index computed from `a` is used
  // below to read both images. The length test keeps memcmp away from images without metadata.
  if (a->width != b->width || a->height != b->height || a->stride != b->stride ||
      a->bitsPerChannel != b->bitsPerChannel || a->maxValue != b->maxValue || a->singlePlane != b->singlePlane ||
      a->metadataLength != b->metadataLength ||
      (a->metadataLength && std::memcmp(a->metadata, b->metadata, a->metadataLength) != 0))
    return ::testing::AssertionFailure() << "headers differ";
  const Velmora_VIB_Sample* pa[5] = {a->red, a->green, a->blue, a->alpha, a->lum};
  const Velmora_VIB_Sample* pb[5] = {b->red, b->green, b->blue, b->alpha, b->lum};
  for (int c = 0; c < 5; ++c) {
    // A plane missing from both images counts as alike, for instance alpha on the fields without
    // it.
    if (!pa[c] || !pb[c]) {
      if (pa[c] != pb[c]) return ::testing::AssertionFailure() << "plane " << c << " held by one only";
      continue;
    }
    for (int32_t y = 0; y < a->height; ++y)
      for (int32_t x = 0; x < a->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(a, x, y);
        if (pa[c][i] != pb[c][i])
          return ::testing::AssertionFailure() << "plane " << c << " differs at " << x << ", " << y;
      }
  }
  return ::testing::AssertionSuccess();
}

// The same count of floats, bit for bit (rows of `width` within `stride`).
bool SameFloats(const float* a, const float* b, int32_t width, int32_t height, int32_t stride) {
  // With at least one pointer null, equality means that both are.
  if (!a || !b) return a == b;
  // Comparing bytes is stricter than == on floats: 0.0 and -0.0 differ, while a NaN matches the
  // same NaN. Whatever lies between width and stride is ignored.
  for (int32_t y = 0; y < height; ++y)
    if (std::memcmp(a + size_t(y) * size_t(stride), b + size_t(y) * size_t(stride), size_t(width) * sizeof(float)))
      return false;
  return true;
}

// Pairs a state with the job that works on it, so that the oracle and the tool go through the same
// loop.
struct IdentityJob {
  Velmora_State* state;
  void (*run)(void*);
};

Velmora_State* NewDenoise2State(const Velmora_VIB* linear, bool mono) {
  // Zeroed memory matters: the caches start out null, lastRun is all zero, and the box's first
  // corner is (0, 0) without being set.
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  state->bMono = uint8_t(mono);
  d.hDenoiseLinearRef = Velmora_VIB_Clone(linear);
  state->hImage = Velmora_VIB_Clone(linear);
  // The gamma makes the current image differ from the linear reference. The support view is cloned
  // after it and so starts equal to the current image.
  Velmora_VIB_GammaCorrect_RGB(state->hImage, 0.4);
  d.hDenoiseSupportView = Velmora_VIB_Clone(state->hImage);
  Velmora_Denoise2Params& p = d.params;
  p.jobBox[2] = linear->width, p.jobBox[3] = linear->height, p.bJobBoxChanged = 1;
  p.blendAmount = 42.0 * 42.0 * 0.01, p.supportScaleBase = 2.0, p.lumaSmoothing = 0.75, p.supportGamma = 2.2;
  p.chromaSmoothing = 0.75, p.supportGrowPasses = 3, p.denoiseMode = 1;
  return state;
}

// Frees what the runs left in the state as well as what NewDenoise2State put there. The state goes
// last, since `d` refers to memory inside it.
void FreeDenoise2State(Velmora_State* state) {
  Velmora_OrbDenoise2_State& d = state->tools.OrbDenoise2;
  for (Velmora_VIB* v : {state->hImage, d.hDenoiseLinearRef, d.hDenoiseJobOutput, d.hDenoiseChromaRef,
                         d.hDenoiseSupportMap, d.hDenoiseSupportView})
    Velmora_VIB_Free(v);
  std::free(d.pDenoiseGainMap);
  std::free(d.pDenoiseModulation);
  std::free(state);
}

}  // namespace

// Two states made from the same linear image go through the same steps, one run by the oracle and
// one by the tool. After each step the output and the kept maps are compared, so a wrongly kept
// cache shows at the step where it first matters.
TEST(Denoise2Identity, RunChainsMatchTheOracleBitForBit) {
  struct Field {
    const char* what;
    int32_t w, h, pad;
    bool grey, mono, alpha, metadata;
    int32_t workers;
  };
  const Field fields[] = {
      {"colour 45 x 37", 45, 37, 0, false, false, false, true, 8},
      {"grey 31 x 18, mono", 31, 18, 0, true, true, false, false, 3},
      {"grey planes, colour mode, 40 x 1", 40, 1, 0, true, false, false, false, 1},
      {"colour 23 x 29, rows padded", 23, 29, 5, false, false, false, false, 3},
      {"colour 26 x 21 with alpha", 26, 21, 0, false, false, true, false, 8},
      {"colour 1 x 1", 1, 1, 0, false, false, false, false, 2},
  };
  struct Step {
    const char* what;
    void (*change)(Velmora_Denoise2Params&, int32_t w, int32_t h);
  };
  // Changes add up: a luma smoothing of 3.0 set in the second step holds to the end of the chain.
  // Moving or removing a step therefore alters the later ones too.
  const Step steps[] = {
      {"first run", [](Velmora_Denoise2Params&, int32_t, int32_t) {}},
      {"luma smoothing", [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.lumaSmoothing = 3.0; }},
      {"blend amount", [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.blendAmount = 20.0; }},
      {"chroma smoothing", [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.chromaSmoothing = 1.25; }},
      {"support gamma", [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.supportGamma = 1.5; }},
      {"grow passes and base",
       [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.supportGrowPasses = 1, p.supportScaleBase = 1.7; }},
      {"box from the far corner",
       [](Velmora_Denoise2Params& p, int32_t w, int32_t h) {
         // The corners are given in reverse order: on 45 x 37 the box runs from (45, 37) back to
         // (15, 9).
         p.jobBox[0] = w, p.jobBox[1] = h, p.jobBox[2] = w / 3, p.jobBox[3] = h / 4, p.bJobBoxChanged = 1;
       }},
      {"box at the top left edge",
       [](Velmora_Denoise2Params& p, int32_t w, int32_t h) {
         // The + 1 keeps the box from being empty on the 1 x 1 field, where w / 2 is 0.
         p.jobBox[0] = 0, p.jobBox[1] = 0, p.jobBox[2] = w / 2 + 1, p.jobBox[3] = h, p.bJobBoxChanged = 1;
       }},
      {"box past the image",
       [](Velmora_Denoise2Params& p, int32_t w, int32_t h) {
         // On 45 x 37 this is (22, 18) to (54, 44), 9 columns and 7 rows beyond the image.
         p.jobBox[0] = w / 2, p.jobBox[1] = h / 2, p.jobBox[2] = w + 9, p.jobBox[3] = h + 7, p.bJobBoxChanged = 1;
       }},
      {"plain mode", [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.denoiseMode = 0; }},
      {"whole image again",
       [](Velmora_Denoise2Params& p, int32_t w, int32_t h) {
         p.jobBox[0] = 0, p.jobBox[1] = 0, p.jobBox[2] = w, p.jobBox[3] = h, p.bJobBoxChanged = 1;
       }},
      {"support mode, no support gamma",
       [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.denoiseMode = 1, p.supportGamma = 0; }},
      {"no chroma smoothing, support again",
       [](Velmora_Denoise2Params& p, int32_t, int32_t) { p.chromaSmoothing = 0.5, p.supportGamma = 2.2; }},
  };
  const uint8_t metadata[5] = {1, 2, 3, 4, 5};
  for (const Field& f : fields) {
    Velmora_VIB_Workers_OverrideCount(f.workers);
    Velmora_VIB* linear = IdentityStarField(f.w, f.h, 11u + uint32_t(f.w), f.grey, f.pad);
    if (f.alpha) {
      Velmora_VIB_AttachAlphaChannel(linear);
      // The remainder keeps alpha below the maximum while varying it from sample to sample. Alpha
      // is attached before the states are made, as they clone this image.
      for (size_t i = 0; i < Velmora_VIB_PlaneSamples(linear); ++i)
        linear->alpha[i] = Velmora_VIB_Sample(i * 977) % linear->maxValue;
    }
    // The order is relied on below: index 0 is the oracle, index 1 the tool's job.
    IdentityJob jobs[2] = {{NewDenoise2State(linear, f.mono), denoise2_oracle::ProcessThread},
                           {NewDenoise2State(linear, f.mono), Application_Velmora_OrbDenoise2_ProcessThread}};
    for (IdentityJob& j : jobs)
      if (f.metadata) {
        ASSERT_TRUE(Velmora_VIB_SetMetadata(j.state->hImage, metadata, sizeof metadata));
      }
    for (const Step& s : steps) {
      const std::string where = std::string(f.what) + ", " + s.what + ", " + std::to_string(f.workers) + " workers";
      for (IdentityJob& j : jobs) {
        Velmora_OrbDenoise2_State& d = j.state->tools.OrbDenoise2;
        s.change(d.params, f.w, f.h);
        j.run(j.state);
        // The parameters are recorded before the flag is lowered, so lastRun still tells whether
        // this run had a new box, while the next run sees the flag only if its step raises it
        // again.
        d.lastRun = d.params;
        d.params.bJobBoxChanged = 0;
      }
      const Velmora_OrbDenoise2_State& o = jobs[0].state->tools.OrbDenoise2;
      const Velmora_OrbDenoise2_State& n = jobs[1].state->tools.OrbDenoise2;
      // The comparison below would accept two null outputs, so a null one has to be ruled out
      // first.
      ASSERT_NE(n.hDenoiseJobOutput, nullptr) << where;
      EXPECT_TRUE(SameDenoise2Image(o.hDenoiseJobOutput, n.hDenoiseJobOutput)) << where << ": output";
      if (o.hDenoiseSupportMap && n.hDenoiseSupportMap) {
        // Kept in its red plane alone: the same as the RGB image it stands for.
        EXPECT_EQ(n.hDenoiseSupportMap->green, nullptr) << where;
        const Velmora_VIB support = Velmora_Denoise2_SupportAsRGB(n.hDenoiseSupportMap);
        EXPECT_TRUE(SameDenoise2Image(o.hDenoiseSupportMap, &support)) << where << ": support map";
      } else {
        // The states share no images, so these pointers can be equal only when both are null.
        EXPECT_EQ(o.hDenoiseSupportMap, n.hDenoiseSupportMap) << where << ": support map";
      }
      EXPECT_TRUE(SameDenoise2Image(o.hDenoiseSupportView, n.hDenoiseSupportView)) << where << ": support view";
      EXPECT_TRUE(SameDenoise2Image(o.hDenoiseChromaRef, n.hDenoiseChromaRef)) << where << ": chroma reference";
      const Velmora_VIB* image = jobs[0].state->hImage;
      // The gain map is laid out like the whole image, with its stride, whatever the box.
      EXPECT_TRUE(SameFloats(o.pDenoiseGainMap, n.pDenoiseGainMap, image->width, image->height, image->stride))
          << where << ": gain map";
      int32_t x0, y0, w, h;
      // The modulation covers the box alone, its rows packed without padding, so width and stride
      // are both w. Only the corners are passed in, so the extents can't be cut to the image's
      // size.
      Velmora_Denoise2_Box(o.lastRun.jobBox, &x0, &y0, &w, &h);
      EXPECT_TRUE(SameFloats(o.pDenoiseModulation, n.pDenoiseModulation, w, h, w)) << where << ": modulation";
    }
    for (IdentityJob& j : jobs) FreeDenoise2State(j.state);
    Velmora_VIB_Free(linear);
  }
  // Ends the override; otherwise the last field's count of 2 would carry over into later tests in
  // the same process.
  Velmora_VIB_Workers_OverrideCount(0);
}
