// The composite against the plain form it was first written in (one thread
// per stage, the mask feathered by the general blur, nothing kept between
// previews), bit for bit: a run of previews that moves one control at a time
// so that kept stages are reused and dropped, several worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/mask/apply_mask.h"
#include "app/state/state.h"
#include "image/colour/channel_inherit.h"
#include "image/colour/desaturate.h"
#include "image/compose/paste.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/tone/levels.h"
#include "tool_test_support.h"
#include "tools/boost2/boost2.h"

namespace {

// The reference code below keeps a sample type name of its own, so its loops read as one piece
// apart from the tool's code.
typedef Velmora_VIB_Sample Boost2RefSample;

// The sum is taken in 64 bits and the division drops the remainder: 100, 100 and 101 give 100.
int64_t Boost2RefMean3(const Velmora_VIB* image, size_t i) {
  return (int64_t(image->red[i]) + int64_t(image->green[i]) + int64_t(image->blue[i])) / 3;
}

// Multiplies the strongest weighted entropy of a pixel by its weighted luminance and divides by
// the maximum. The result is a new image that the caller frees; cloning the input gives it the
// same layout, so one index serves both.
Velmora_VIB* Boost2RefBoostedGrey(const Velmora_VIB* image, const Velmora_VIB* map, int32_t channelMode) {
  double w[3];
  Velmora_Boost2_ChannelWeights(channelMode, w);
  const double wmax = std::max({w[0], w[1], w[2]}), wsum = w[0] + w[1] + w[2];
  const Boost2RefSample Mx = image->maxValue;
  Velmora_VIB* b = Velmora_VIB_Clone(image);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = Velmora_VIB_Index(image, x, y);
      const double e =
          std::max({double(map->red[i]) * w[0], double(map->green[i]) * w[1], double(map->blue[i]) * w[2]});
      // The value is truncated before the division and again after it, and both steps must stay
      // for a bit-exact match. An entropy of 100 at weight 1/3 becomes 33.3, then 33, then 99
      // rather than 100.
      const int64_t entropy = Velmora_VIB_TruncI64(double(Velmora_VIB_TruncI64(e)) / wmax);
      const double lum = double(image->red[i]) * w[0] + double(image->green[i]) * w[1] + double(image->blue[i]) * w[2];
      const int64_t luma = Velmora_VIB_TruncI64(double(Velmora_VIB_TruncI64(lum)) / wsum);
      // The product is formed in 64 bits before dividing, and a maximum of 0 gives 0 instead of a
      // division by zero.
      const Boost2RefSample v = Mx > 0 ? Boost2RefSample(entropy * luma / int64_t(Mx)) : 0;
      b->red[i] = b->green[i] = b->blue[i] = v;
    }
  Velmora_VIB_Cap(b, Mx);
  return b;
}

// Compares how far the two pixel means lie from half the maximum. With a maximum of 1000, a
// processed mean of 400 is 100 away and an image mean of 300 is 200 away, so the mask is set to
// 1000 there. The new planes start uncleared, which is why the else case writes 0 explicitly.
Velmora_VIB* Boost2RefNearerMidMask(const Velmora_VIB* processed, const Velmora_VIB* image) {
  Velmora_VIB* k = Velmora_VIB_NewNoClear(image->width, image->height);
  const Boost2RefSample Mx = image->maxValue;
  const int64_t half = int64_t(Mx) / 2;
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const size_t i = Velmora_VIB_Index(image, x, y);
      const size_t o = Velmora_VIB_Index(k, x, y);
      const bool nearer = std::abs(Boost2RefMean3(processed, i) - half) < std::abs(Boost2RefMean3(image, i) - half);
      k->red[o] = k->green[o] = k->blue[o] = nearer ? Mx : 0;
    }
  return k;
}

// Runs the stages in a fixed order: luminance, balance, strength, mask, chroma, SNR. Later stages
// read what earlier ones wrote, so swapping two changes the bits. The caller owns the returned
// image.
Velmora_VIB* Boost2RefComposite(const Velmora_VIB* image, const Velmora_VIB* map, const Velmora_Boost2_Params& p,
                                Velmora_State* state) {
  const Boost2RefSample Mx = image->maxValue;
  Velmora_VIB* b = Boost2RefBoostedGrey(image, map, p.channelMode);
  Velmora_VIB* L = Velmora_VIB_Clone(image);
  Velmora_VIB_Channel_InheritLuminanceCIELAB(L, b);
  Velmora_VIB_Cap(L, Mx);
  Velmora_VIB_Free(b);
  // The distance from 50 is doubled into a percentage, so balance 70 and balance 30 both give 40,
  // one with the lightened copy and one with the darkened. At 50 the share would be 0 and the step
  // is skipped.
  if (p.balance != 50) {
    Velmora_VIB* b2 = Velmora_VIB_Clone(L);
    if (p.balance > 50) Velmora_VIB_PasteLighten(b2, image, 0, 0);
    else Velmora_VIB_PasteDarken(b2, image, 0, 0);
    Velmora_VIB_PasteBlend(L, b2, 0, 0, p.balance > 50 ? 2.0 * p.balance - 100 : 100.0 - 2.0 * p.balance);
    Velmora_VIB_Free(b2);
  }
  // Both branches give an image separate from L, so L can be freed next. Strengths above 100, such
  // as the 160 used below, go through the blend too.
  Velmora_VIB* P = p.strength == 100 ? Velmora_VIB_Clone(L) : Velmora_VIB_BlendPow(image, L, p.strength);
  Velmora_VIB_Free(L);
  // Grey is applied before the mask is built, so the mask judges the grey values and not the
  // coloured ones.
  if (p.grey) Velmora_VIB_Desaturate(P, 0.0, 0.299, 0.114);
  Velmora_VIB_Cap(P, Mx);
  if (p.maskStrength != 0) {
    Velmora_VIB* K = Boost2RefNearerMidMask(P, image);
    // The feathered blend writes into P, so the state before it is kept here for the mask strength
    // to mix back in.
    Velmora_VIB* U = Velmora_VIB_Clone(P);
    if (state) {
      // The three planes of K are equal, so blurring red alone is enough. The second blur uses
      // four times the feather: 10 gives blurs of 10 and 40.
      Velmora_VIB_Sample* m1 =
          Velmora_VIB_FractionalGaussianBlurChannel(K, K->red, nullptr, nullptr, double(p.maskFeather));
      Velmora_VIB_Sample* m2 =
          Velmora_VIB_FractionalGaussianBlurChannel(K, K->red, nullptr, nullptr, 4.0 * p.maskFeather);
      // The blend of the mask step from the general blur's planes.
      if (p.maskFeather == 0) Velmora_Mask_BlendFeathered(P, image, K, nullptr, nullptr);
      else Velmora_Mask_BlendFeathered(P, image, K, m1, m2);
      Velmora_VIB_PlaneFree(m1);
      Velmora_VIB_PlaneFree(m2);
    }
    // The share is that of the unmasked copy: mask strength 80 mixes back 20 percent of U, and 100
    // mixes back none.
    Velmora_VIB_PasteBlend(P, U, 0, 0, 100.0 - p.maskStrength);
    Velmora_VIB_Free(U);
    Velmora_VIB_Free(K);
  }
  Velmora_VIB_Cap(P, Mx);
  Velmora_VIB_Channel_InheritChromaCIELAB(P, image);
  // Taking the chroma from the image can bring colour back, so the grey step has to run a second
  // time after it.
  if (p.grey) Velmora_VIB_Desaturate(P, 0.0, 0.299, 0.114);
  Velmora_VIB_Cap(P, Mx);
  // The SNR step returns a new image instead of changing P, so the old P is freed before the
  // pointer moves on.
  if (!p.tracking) {
    Velmora_VIB* R = Velmora_Boost2_EqualizeSNR(P, image, state);
    Velmora_VIB_Free(P);
    P = R;
  }
  return P;
}

// Scales a pixel in place so that its channels would add up to three times the maximum before the
// cap. With a maximum of 900, the pixel 300, 200, 100 has the factor 2700 / 600 = 4.5 and becomes
// 1350, 900, 450. A pixel without entropy gets 300 in each channel, which also avoids dividing by
// zero.
void Boost2RefRelativeWeights(Velmora_VIB* map) {
  const Boost2RefSample Mx = map->maxValue;
  Boost2RefSample* planes[3] = {map->red, map->green, map->blue};
  for (int32_t y = 0; y < map->height; ++y)
    for (int32_t x = 0; x < map->width; ++x) {
      const size_t i = Velmora_VIB_Index(map, x, y);
      const int64_t t = int64_t(map->red[i]) + int64_t(map->green[i]) + int64_t(map->blue[i]);
      if (t != 0) {
        const double f = 3.0 * double(Mx) / double(t);
        for (Boost2RefSample* q : planes) q[i] = Velmora_VIB_Trunc(double(q[i]) * f);
      } else {
        for (Boost2RefSample* q : planes) q[i] = Mx / 3;
      }
    }
  Velmora_VIB_Cap(map, Mx);
}

// Structure at several scales in each channel, stars of full brightness.
Velmora_VIB* Boost2RefField(int32_t w, int32_t h, bool grey) {
  Velmora_VIB* img = Velmora_VIB_NewNoClear(w, h);
  // The seed depends on the size alone, so a field is the same on each call. Two fields of one
  // size that differ in the grey flag therefore share their red plane and differ in green and
  // blue.
  uint32_t s = uint32_t(w * 31 + h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const size_t i = Velmora_VIB_Index(img, x, y);
      const Velmora_VIB_Sample base = M / 9 + Velmora_VIB_Sample((s >> 12) % 997) * (M / 4000);
      img->red[i] = (s >> 8) % 97 == 0 ? M - 1 : base + ((x / 3 + y / 4) % 2) * (M / 5);
      img->green[i] = grey ? img->red[i] : base + ((x / 6) % 2) * (M / 4);
      // The ramp stays in range for the sizes used: x + y reaches 142 in the 83x61 field, which
      // adds less than half of M to a base / 2 below a fifth of M.
      img->blue[i] = grey ? img->red[i] : base / 2 + Velmora_VIB_Sample(x + y) * (M / 300);
    }
  return img;
}

TEST(Boost2Composite, EqualsThePlainFormAcrossARunOfPreviews) {
  // Zeroed memory means no image and no kept stages at the start. The block is shared by the
  // passes over sizes and worker counts, so a pass has to leave it without kept stages or image
  // pointers.
  Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
  Velmora_OrbBoost2_State& b2 = state->tools.OrbBoost2;
  struct Size {
    int32_t w, h;
    bool grey, alpha;
  };
  // Each run moves one control from the one before (or none), as previews do.
  const Velmora_Boost2_Params runs[] = {
      {100, 50, 10, 50, 0, 0, 1}, {100, 50, 10, 50, 0, 0, 0}, {100, 50, 10, 80, 0, 0, 1}, {100, 50, 3, 80, 0, 0, 1},
      {100, 70, 3, 80, 0, 0, 1},  {160, 70, 3, 80, 0, 0, 1},  {160, 30, 3, 80, 5, 0, 1},  {160, 30, 0, 80, 5, 0, 1},
      {60, 30, 0, 0, 5, 0, 1},    {60, 30, 2, 100, 1, 0, 1},  {60, 30, 2, 100, 1, 1, 0},  {100, 50, 10, 50, 0, 1, 1},
  };
  // An alpha plane goes through the mask strength's blend as the other planes do.
  for (const Size& size : {Size{37, 23, false, false}, Size{16, 41, true, false}, Size{50, 9, false, false},
                           Size{21, 17, false, true}, Size{83, 61, false, false}})
    for (int32_t workers : {1, 3, 8}) {
      Velmora_VIB_Workers_OverrideCount(workers);
      Velmora_VIB* img = Boost2RefField(size.w, size.h, size.grey);
      if (size.alpha) {
        Velmora_VIB_AttachAlphaChannel(img);
        for (size_t i = 0; i < Velmora_VIB_PlaneSamples(img); ++i)
          img->alpha[i] = img->red[i] / 3 + Velmora_VIB_Sample(i);
      }
      Velmora_VIB* map = Velmora_Boost2_EntropyMap(img, img, 1, state);
      ASSERT_NE(map, nullptr);
      {
        // The relative weights on the workers against the plain loop, on a map with empty pixels.
        Velmora_VIB* raw = Velmora_VIB_Clone(img);
        // Zeroing every fifth pixel makes sure the branch for a zero sum is taken. The second copy
        // is cloned after this, because both functions work in place and need equal input.
        for (size_t i = 0; i < Velmora_VIB_PlaneSamples(raw); i += 5) raw->red[i] = raw->green[i] = raw->blue[i] = 0;
        Velmora_VIB* plain = Velmora_VIB_Clone(raw);
        Velmora_Boost2_RelativeWeights(raw);
        Boost2RefRelativeWeights(plain);
        EXPECT_EQ(ImageHash(raw), ImageHash(plain)) << "relative weights, " << workers << " workers";
        Velmora_VIB_Free(raw);
        Velmora_VIB_Free(plain);
      }
      // The tool's own image and map: stages are kept from one run to the next.
      state->hImage = img;
      // The state merely borrows the image and the map; the test still owns them and frees them at
      // the end of the pass.
      b2.hBoost2EntropyMap = map;
      for (const Velmora_Boost2_Params& p : runs) {
        Velmora_VIB* want = Boost2RefComposite(img, map, p, state);
        Velmora_VIB* got = Velmora_Boost2_Composite(img, map, p, state);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(ImageHash(got), ImageHash(want))
            << size.w << "x" << size.h << ", " << workers << " workers, strength " << p.strength << " balance "
            << p.balance << " feather " << p.maskFeather << " mask " << p.maskStrength << " channels " << p.channelMode
            << " grey " << int(p.grey) << " tracking " << int(p.tracking);
        Velmora_VIB_Free(got);
        Velmora_VIB_Free(want);
      }
      // Shows that a stage really was kept, so the equal hashes above were reached with reuse in
      // play.
      EXPECT_NE(b2.hBoost2KeptLight, nullptr);
      // Another image and map of the same size drop what was kept.
      Velmora_VIB* other = Boost2RefField(size.w, size.h, !size.grey);
      Velmora_VIB* otherMap = Velmora_Boost2_EntropyMap(other, other, 0, state);
      state->hImage = other;
      b2.hBoost2EntropyMap = otherMap;
      Velmora_VIB* want = Boost2RefComposite(other, otherMap, runs[0], state);
      Velmora_VIB* got = Velmora_Boost2_Composite(other, otherMap, runs[0], state);
      EXPECT_EQ(ImageHash(got), ImageHash(want)) << "another image";
      // Its SNR step compares against its own maps, not those kept for the first image.
      EXPECT_EQ(b2.hBoost2KeptSNRMap[0], nullptr);
      // The first round starts without kept SNR maps; the second repeats the same settings, when
      // maps from the first may be there. Both must match the plain form.
      for (int k = 0; k < 2; ++k) {
        Velmora_VIB* snrWant = Boost2RefComposite(other, otherMap, runs[1], state);
        Velmora_VIB* snrGot = Velmora_Boost2_Composite(other, otherMap, runs[1], state);
        EXPECT_EQ(ImageHash(snrGot), ImageHash(snrWant)) << "another image, SNR step " << k;
        Velmora_VIB_Free(snrGot);
        Velmora_VIB_Free(snrWant);
      }
      // Not the tool's image: computed afresh, nothing kept is read or replaced.
      const Velmora_VIB* keptLight = b2.hBoost2KeptLight;
      Velmora_VIB* plain = Velmora_Boost2_Composite(img, map, runs[0], state);
      Velmora_VIB* plainWant = Boost2RefComposite(img, map, runs[0], state);
      EXPECT_EQ(ImageHash(plain), ImageHash(plainWant)) << "not the tool's image";
      EXPECT_EQ(b2.hBoost2KeptLight, keptLight);
      // Kept stages are dropped while the state is still intact, since the final free releases
      // just the block itself.
      Velmora_Boost2_DropKept(&b2);
      EXPECT_EQ(b2.hBoost2KeptLight, nullptr);
      EXPECT_EQ(b2.hBoost2KeptFeather[0], nullptr);
      EXPECT_EQ(b2.hBoost2KeptSNRMap[0], nullptr);
      // The borrowed pointers are cleared before the images are freed, so the next pass does not
      // start with dangling ones.
      state->hImage = nullptr;
      b2.hBoost2EntropyMap = nullptr;
      for (Velmora_VIB* v : {img, map, other, otherMap, got, want, plain, plainWant}) Velmora_VIB_Free(v);
      // Ends the forced worker count, so it does not outlive the pass.
      Velmora_VIB_Workers_OverrideCount(0);
    }
  std::free(state);
}

}  // namespace
