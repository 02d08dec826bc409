// Gradient removal's banding stage against its oracle (the stage as it was
// before its memory work), bit for bit: the limit-contrast correctors over
// odd sizes down to one pixel and every plane set, and the models of every
// banding mode over grey, colour and luminance images, with and without the
// anomaly filter, a mask, vignetting and an alpha plane, on several worker
// counts, and the composite of the working image the job corrects in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tool_test_support.h"
#include "tools/wipe/wipe_banding.h"
#include "tools/wipe/wipe_models.h"
#include "tools/wipe/wipe_sources.h"
#include "wipe_banding_oracle.h"

namespace {

enum class BandPlanes { kRGB, kGrey, kRedOnly, kAllFive, kModelExtra, kLum, kAlpha };

uint64_t BandNext(uint64_t* seed) {
  *seed = *seed * 6364136223846793005ull + 1442695040888963407ull;
  return *seed >> 33;
}

// A noisy sky with a gradient, some brighter rows and columns and a few
// stars; `planes` chooses which planes it carries (grey: R = G = B).
Velmora_VIB* BandField(int32_t w, int32_t h, BandPlanes planes, uint64_t seed, bool model) {
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  const bool alpha =
      planes == BandPlanes::kAllFive || planes == BandPlanes::kAlpha || (model && planes == BandPlanes::kModelExtra);
  const bool lum =
      planes == BandPlanes::kAllFive || planes == BandPlanes::kLum || (model && planes == BandPlanes::kModelExtra);
  if (alpha) Velmora_VIB_AttachAlphaChannel(img);
  if (lum) Velmora_VIB_AttachLumChannel(img);
  std::vector<Velmora_VIB_Sample> rowLift(static_cast<size_t>(h)), columnLift(static_cast<size_t>(w));
  for (auto& v : rowLift) v = BandNext(&seed) % 4 == 0 ? Velmora_VIB_Sample(BandNext(&seed) % (M / 40)) : 0;
  for (auto& v : columnLift) v = BandNext(&seed) % 3 == 0 ? Velmora_VIB_Sample(BandNext(&seed) % (M / 30)) : 0;
  Velmora_VIB_Sample* p[5] = {img->red, img->green, img->blue, img->alpha, img->lum};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      const bool star = BandNext(&seed) % 97 == 0;
      for (int c = 0; c < 5; ++c) {
        if (!p[c]) continue;
        const Velmora_VIB_Sample sky =
            M / 8 + Velmora_VIB_Sample(x * 3 + y * 2) * (M / 2000) + Velmora_VIB_Sample(BandNext(&seed) % (M / 100));
        p[c][i] = (model ? 0 : sky) + rowLift[size_t(y)] + columnLift[size_t(x)] + (star && !model ? M / 2 : 0);
        if (c == 3 && !model) p[c][i] = BandNext(&seed) % 5 == 0 ? 0 : M;
      }
      if (planes == BandPlanes::kGrey) img->green[i] = img->blue[i] = img->red[i];
    }
  if (planes == BandPlanes::kRedOnly) {
    Velmora_VIB_PlaneFree(img->green);
    Velmora_VIB_PlaneFree(img->blue);
    img->green = img->blue = nullptr;
  }
  return img;
}

// A copy of the planes the image carries.
Velmora_VIB* BandCopy(const Velmora_VIB* src) {
  Velmora_VIB* c = Velmora_VIB_CloneHeaderOnly(src);
  Velmora_VIB_Sample* from[5];
  Velmora_VIB_EnumerateChannels(src, from);
  Velmora_VIB_Sample** to[5] = {&c->red, &c->green, &c->blue, &c->alpha, &c->lum};
  for (int k = 0; k < 5; ++k)
    if (from[k]) *to[k] = Velmora_VIB_PlaneClone(src, from[k]);
  return c;
}

// The planes of `want` that `got` must hold the same (alpha only when
// `alpha`); the planes `got` carries beyond them fail.
void ExpectSamePlanes(const Velmora_VIB* got, const Velmora_VIB* want, bool alpha, const std::string& what) {
  ASSERT_NE(got, nullptr) << what;
  ASSERT_NE(want, nullptr) << what;
  ASSERT_EQ(got->width, want->width) << what;
  ASSERT_EQ(got->height, want->height) << what;
  Velmora_VIB_Sample* g[5];
  Velmora_VIB_Sample* e[5];
  Velmora_VIB_EnumerateChannels(got, g);
  Velmora_VIB_EnumerateChannels(want, e);
  const char* names[5] = {"red", "green", "blue", "alpha", "lum"};
  for (int c = 0; c < 5; ++c) {
    if (c == 3 && !alpha) {
      EXPECT_EQ(g[c], nullptr) << what << ": an alpha plane no one reads";
      continue;
    }
    ASSERT_EQ(g[c] != nullptr, e[c] != nullptr) << what << " " << names[c];
    if (!g[c]) continue;
    int64_t differ = 0;
    for (int32_t y = 0; y < want->height; ++y)
      for (int32_t x = 0; x < want->width; ++x)
        differ += g[c][Velmora_VIB_Index(got, x, y)] != e[c][Velmora_VIB_Index(want, x, y)];
    EXPECT_EQ(differ, 0) << what << " " << names[c];
  }
}

int64_t BandChanged(const Velmora_VIB* a, const Velmora_VIB* b) {
  int64_t n = 0;
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(a); ++i) n += a->red[i] != b->red[i];
  return n;
}

TEST(WipeBandingIdentity, LimitContrastMatchesTheOracle) {
  struct Case {
    int32_t w, h;
    BandPlanes planes;
  } cases[] = {{1, 1, BandPlanes::kRGB},       {1, 9, BandPlanes::kGrey},         {9, 1, BandPlanes::kRGB},
               {2, 2, BandPlanes::kAllFive},   {3, 5, BandPlanes::kRedOnly},      {4, 7, BandPlanes::kModelExtra},
               {37, 29, BandPlanes::kRGB},     {29, 37, BandPlanes::kGrey},       {33, 20, BandPlanes::kAllFive},
               {41, 26, BandPlanes::kRedOnly}, {40, 31, BandPlanes::kModelExtra}, {64, 9, BandPlanes::kLum}};
  int64_t changedRows = 0, changedColumns = 0;
  for (const Case& c : cases) {
    Velmora_VIB* w = BandField(c.w, c.h, c.planes, uint64_t(c.w) * 977 + uint64_t(c.h), false);
    Velmora_VIB* o = BandField(c.w, c.h, c.planes, uint64_t(c.h) * 131 + uint64_t(c.w), true);
    Velmora_VIB* wantV = BandCopy(o);
    Velmora_VIB* wantH = BandCopy(o);
    wipe_oracle::OldVerticalLimitContrast(wantV, w);
    wipe_oracle::OldHorizontalLimitContrast(wantH, w);
    changedColumns += BandChanged(wantV, o);
    changedRows += BandChanged(wantH, o);
    for (int32_t workers : {1, 2, 3, 8}) {
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " planes " +
                               std::to_string(int(c.planes)) + ", workers " + std::to_string(workers);
      Workers scope(workers);
      Velmora_VIB* gotV = BandCopy(o);
      Velmora_VIB* gotH = BandCopy(o);
      Application_OrbWipe_Banding_BiasCorrect_VerticalLimitContrast(gotV, w, nullptr, nullptr);
      Application_OrbWipe_Banding_BiasCorrect_HorizontalLimitContrast(gotH, w, nullptr, nullptr);
      ExpectSamePlanes(gotV, wantV, true, "columns " + what);
      ExpectSamePlanes(gotH, wantH, true, "rows " + what);
      Velmora_VIB_Free(gotV);
      Velmora_VIB_Free(gotH);
    }
    for (Velmora_VIB* i : {w, o, wantV, wantH}) Velmora_VIB_Free(i);
  }
  // The cases make both correctors replace some of the model.
  EXPECT_GT(changedColumns, 100);
  EXPECT_GT(changedRows, 100);
}

// Unoptimised, under the sanitizers, the vignetting fit of the widest case
// takes minutes: there the fit is compared in the narrower cases only (the
// widest case's banding modes still run), elsewhere in every case that
// names one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWipeIdentityFitsNarrowOnly = true;
#else
constexpr bool kWipeIdentityFitsNarrowOnly = false;
#endif

TEST(WipeBandingIdentity, ModelsOfEveryModeMatchTheOracle) {
  struct Case {
    int32_t w, h;
    BandPlanes planes;
    double radius;
    bool mask;
    int32_t vignetting, vignettingWith;  // the vignetting mode, and the banding mode it runs with
  } cases[] = {{45, 37, BandPlanes::kRGB, 0, false, 0, 0},
               {38, 47, BandPlanes::kGrey, 2, true, 1, 8},
               {51, 33, BandPlanes::kLum, 1, false, 2, 0},
               {35, 36, BandPlanes::kAlpha, 0, true, 0, 0},
               {300, 90, BandPlanes::kRGB, 1, false, 1, 0}};  // wider than the vignetting fit's reduced copy
  for (const Case& c : cases) {
    Velmora_VIB* src = BandField(c.w, c.h, c.planes, uint64_t(c.w) * 31 + uint64_t(c.h), false);
    Velmora_VIB* mask = nullptr;
    if (c.mask) {
      mask = Velmora_VIB_New(c.w, c.h);
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x)
          mask->red[Velmora_VIB_Index(mask, x, y)] = (x > c.w / 3 && x < c.w / 2 && y > 4 && y < c.h - 9) ? 0 : M;
    }
    for (int32_t mode = 0; mode <= 8; ++mode) {
      Velmora_WipeParams p;
      p.mapSize = 24;
      p.window = 4;
      p.edgeBand = 50;
      p.fallOff = 40;
      p.radius = c.radius;
      p.bandingMode = mode;
      // The vignetting fit is slow even on small images: with one banding
      // mode and one worker count only.
      const bool fits = !kWipeIdentityFitsNarrowOnly || c.w < 300;
      p.vignettingMode = mode == c.vignettingWith && fits ? c.vignetting : 0;
      p.compose = c.planes == BandPlanes::kLum;
      Velmora_WipeModels want;
      Velmora_VIB* wantWork = BandCopy(src);
      {
        Workers scope(1);
        wipe_oracle::OldBuildModels(wantWork, mask, p, &want);
      }
      Velmora_VIB* wantOut = Velmora_Wipe_Composite(src, want, p);
      const std::vector<int32_t> counts = p.vignettingMode ? std::vector<int32_t>{3} : std::vector<int32_t>{1, 3, 8};
      for (int32_t workers : counts) {
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " planes " +
                                 std::to_string(int(c.planes)) + ", mode " + std::to_string(mode) + ", workers " +
                                 std::to_string(workers);
        Workers scope(workers);
        Velmora_WipeModels got;
        Velmora_VIB* work = BandCopy(src);
        ASSERT_TRUE(Velmora_Wipe_BuildModels(work, mask, p, &got, nullptr, nullptr, nullptr)) << what;
        const bool alpha = src->alpha != nullptr;
        ExpectSamePlanes(work, wantWork, true, "work " + what);
        if (mode > 0) ExpectSamePlanes(got.banding, want.banding, alpha, "banding " + what);
        if (p.vignettingMode) ExpectSamePlanes(got.vignetting, want.vignetting, true, "vignetting " + what);
        ExpectSamePlanes(got.gradient, want.gradient, false, "gradient " + what);
        Velmora_VIB* out = Velmora_Wipe_Composite(src, got, p);
        ExpectSamePlanes(out, wantOut, true, "composite " + what);
        Velmora_VIB_Free(out);
        Velmora_VIB_Free(work);
        Velmora_Wipe_FreeModels(&got);
        // The job's way: the working image corrected as the composite would
        // and then given the gradient's composite itself.
        Velmora_VIB* corrected = BandCopy(src);
        const bool corrects = Velmora_Wipe_BuildModelsCorrecting(corrected, mask, p, &got, nullptr, nullptr, nullptr);
        EXPECT_EQ(corrects, !alpha) << what;
        if (corrects) {
          EXPECT_EQ(got.banding, nullptr) << what;
          EXPECT_EQ(got.vignetting, nullptr) << what;
          ASSERT_TRUE(Velmora_Wipe_CompositeInPlace(corrected, got, p)) << what;
          ExpectSamePlanes(corrected, wantOut, true, "corrected composite " + what);
        }
        Velmora_VIB_Free(corrected);
        Velmora_Wipe_FreeModels(&got);
      }
      Velmora_VIB_Free(wantOut);
      Velmora_VIB_Free(wantWork);
      Velmora_Wipe_FreeModels(&want);
    }
    Velmora_VIB_Free(mask);
    Velmora_VIB_Free(src);
  }
}

TEST(WipeBandingIdentity, AMaskAdmittingEveryPixelIsNoMaskToTheJob) {
  // Any nonzero red sample admits its pixel; the job's copy of such a mask is
  // none, and the models come out as the oracle makes them with the mask.
  const int32_t w = 41, h = 23;
  Velmora_VIB* mask = Velmora_VIB_New(w, h);
  for (size_t i = 0; i < Velmora_VIB_PlaneSamples(mask); ++i) mask->red[i] = Velmora_VIB_Sample(1 + i % 3);
  EXPECT_EQ(Velmora_Wipe_MaskCopy(mask), nullptr);
  Velmora_VIB* src = BandField(w, h, BandPlanes::kRGB, 7, false);
  Velmora_WipeParams p;
  p.mapSize = 24;
  p.window = 4;
  p.bandingMode = 8;
  Velmora_WipeModels want, got;
  Velmora_VIB* a = BandCopy(src);
  Velmora_VIB* b = BandCopy(src);
  wipe_oracle::OldBuildModels(a, mask, p, &want);
  ASSERT_TRUE(Velmora_Wipe_BuildModels(b, Velmora_Wipe_MaskCopy(mask), p, &got, nullptr, nullptr, nullptr));
  ExpectSamePlanes(got.banding, want.banding, false, "banding");
  ExpectSamePlanes(got.gradient, want.gradient, false, "gradient");
  // One excluded pixel, the last one: the copy carries the red plane alone.
  mask->red[Velmora_VIB_Index(mask, w - 1, h - 1)] = 0;
  Velmora_VIB* copy = Velmora_Wipe_MaskCopy(mask);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->green, nullptr);
  EXPECT_EQ(copy->red[Velmora_VIB_Index(copy, w - 1, h - 1)], 0);
  EXPECT_EQ(copy->red[0], 1);
  Velmora_Wipe_FreeModels(&want);
  Velmora_Wipe_FreeModels(&got);
  for (Velmora_VIB* i : {mask, src, a, b, copy}) Velmora_VIB_Free(i);
}

}  // namespace
