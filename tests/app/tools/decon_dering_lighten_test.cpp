// The de-ringing step in place against the way it was made before, on a copy
// of the linear box blended by the mask blend and pasted lighten over the
// estimate: the same bits on grey (one shared plane) and colour boxes of odd
// sizes, masks of the working depth and of 8 bits, a mask of another size, a
// stopped job, and several worker counts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/mask/apply_mask.h"
#include "image/compose/paste.h"
#include "tool_test_support.h"
#include "tools/decon/decon.h"

namespace {

typedef Velmora_VIB_Sample Sample;

uint32_t LightenNext(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 8;
}

// Samples spread over 0 .. top, with a few past it on either side.
void LightenFill(Velmora_VIB* image, Sample top, uint32_t seed) {
  Sample* const planes[3] = {image->red, image->green, image->blue};
  for (int k = 0; k < 3; ++k) {
    Sample* p = planes[k];
    if (!p || (k > 0 && p == planes[0]) || (k == 2 && p == planes[1])) continue;  // a shared plane is filled once
    for (int32_t y = 0; y < image->height; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t r = LightenNext(seed);
        Sample v = Sample(uint64_t(r) * uint64_t(top) / 0xffffffu);
        if (r % 97 == 0) v = -v / 8;
        if (r % 89 == 0) v = top + v / 16;
        p[Velmora_VIB_Index(image, x, y)] = v;
      }
  }
}

// A box held as one plane for all three, as the job's linear box is.
Velmora_VIB* LightenGreyBox(int32_t w, int32_t h, uint32_t seed) {
  Velmora_VIB* box = Velmora_VIB_New(w, h);
  Velmora_VIB_PlaneFree(box->green);
  Velmora_VIB_PlaneFree(box->blue);
  box->green = box->blue = box->red;
  LightenFill(box, M, seed);
  return box;
}

void LightenFreeGrey(Velmora_VIB* box) {
  if (box->green == box->red) box->green = nullptr;
  if (box->blue == box->red) box->blue = nullptr;
  Velmora_VIB_Free(box);
}

// The step as it was: the linear box copied, the estimate blended over the
// copy by the mask, and the copy pasted lighten onto the estimate.
void LightenBefore(Velmora_State* state, Velmora_VIB* estimate, const Velmora_VIB* linBox, const Velmora_VIB* mask) {
  Velmora_VIB* t = Velmora_VIB_Clone(linBox);
  Application_Velmora_ApplyMask(state, t, estimate, mask, 0, 0);
  Velmora_VIB_PasteLighten(estimate, t, 0, 0);
  Velmora_VIB_Free(t);
}

TEST(DeconDeringLighten, MatchesTheBlendAndLightenPaste) {
  struct Case {
    int32_t w, h;
    bool grey;
    int maskBits;          // 0: the working depth
    int32_t maskW, maskH;  // 0: the box's size
    bool cancelled;
  };
  const Case cases[] = {
      {1, 1, true, 0, 0, 0, false},   {7, 5, true, 0, 0, 0, false},   {33, 17, false, 0, 0, 0, false},
      {64, 3, true, 8, 0, 0, false},  {5, 41, false, 8, 0, 0, false}, {19, 23, true, 0, 18, 23, false},
      {19, 23, false, 0, 0, 0, true},
  };
  uint32_t seed = 12345;
  for (const Case& c : cases)
    for (int32_t workers : {1, 3, 8}) {
      Workers hold(workers);
      Velmora_State* state = static_cast<Velmora_State*>(std::calloc(1, sizeof(Velmora_State)));
      state->bCancelRequested = c.cancelled ? 1 : 0;
      Velmora_VIB* linBox = c.grey ? LightenGreyBox(c.w, c.h, seed++) : Velmora_VIB_New(c.w, c.h);
      if (!c.grey) LightenFill(linBox, M, seed++);
      Velmora_VIB* mask = Velmora_VIB_New(c.maskW ? c.maskW : c.w, c.maskH ? c.maskH : c.h);
      if (c.maskBits) {
        mask->bitsPerChannel = c.maskBits;
        mask->maxValue = Velmora_VIB_MaxForBits(c.maskBits);
      }
      LightenFill(mask, mask->maxValue, seed++);
      Velmora_VIB* estimate = Velmora_VIB_New(c.w, c.h);
      LightenFill(estimate, M, seed++);
      Velmora_VIB* expected = Velmora_VIB_Clone(estimate);
      LightenBefore(state, expected, linBox, mask);
      Velmora_Decon_DeringLighten(state, estimate, linBox, mask);
      for (int p = 0; p < 3; ++p) {
        const Sample* got = p == 0 ? estimate->red : p == 1 ? estimate->green : estimate->blue;
        const Sample* want = p == 0 ? expected->red : p == 1 ? expected->green : expected->blue;
        for (int32_t y = 0; y < c.h; ++y)
          for (int32_t x = 0; x < c.w; ++x)
            ASSERT_EQ(got[Velmora_VIB_Index(estimate, x, y)], want[Velmora_VIB_Index(expected, x, y)])
                << c.w << " x " << c.h << (c.grey ? " grey" : " colour") << " plane " << p << " at " << x << ", " << y
                << " on " << workers << " workers";
      }
      Velmora_VIB_Free(expected);
      Velmora_VIB_Free(estimate);
      Velmora_VIB_Free(mask);
      if (c.grey) LightenFreeGrey(linBox);
      else Velmora_VIB_Free(linBox);
      std::free(state);
    }
}

}  // namespace
