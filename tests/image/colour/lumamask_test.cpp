// Luminance masks: weight by brightness, six modes, power 0 as a plain paste.
#include <gtest/gtest.h>

#include <cmath>

#include "image/colour/lumamask.h"

namespace {

using S = Velmora_VIB_Sample;
constexpr S kM = 32767;

// 15-bit image with per-pixel grey values (R = G = B) and an alpha plane.
Velmora_VIB* Grey(std::initializer_list<S> values) {
  Velmora_VIB* image = Velmora_VIB_NewNoClear(int32_t(values.size()), 1);
  image->bitsPerChannel = 15;
  image->maxValue = kM;
  Velmora_VIB_AttachAlphaChannel(image);
  int i = 0;
  for (S v : values) {
    image->red[i] = image->green[i] = image->blue[i] = v;
    image->alpha[i] = 7;
    ++i;
  }
  return image;
}

}  // namespace

TEST(LumaMask, PowerZeroOrLessPastesOtherInEveryMode) {
  for (int mode = 0; mode <= 7; ++mode)
    for (double power : {0.0, -1.0, std::nan("")}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " power " << power);
      Velmora_VIB* image = Grey({0, 1000, kM});
      Velmora_VIB* other = Grey({5, 6, 7});
      other->alpha[0] = 99;
      Velmora_VIB_LumaMask(image, other, mode, power);
      EXPECT_EQ(image->red[0], 5);
      EXPECT_EQ(image->blue[2], 7);
      EXPECT_EQ(image->alpha[0], 99);  // all planes both have
      Velmora_VIB_Free(image);
      image = Grey({0, 1000, kM});
      Velmora_VIB_LumaMaskWithReference(image, other, image, mode, power);
      EXPECT_EQ(image->green[1], 6);
      Velmora_VIB_Free(image);
      Velmora_VIB_Free(other);
    }
}

TEST(LumaMask, ModeWeights) {
  // Pixels: black, white, mid grey; other is 20000 everywhere.
  struct Case {
    int mode;
    S black, white, mid;
  };
  const S o = 20000, mid = 16384;
  const S keepWhite = (kM * kM) >> 15, takeOther = (kM * o) >> 15;
  // Mode 1 (shadows): black w = M takes other, white w = 0 keeps itself.
  // Mode 2 (highlights): the reverse. Modes 4..6 swap the roles of image and other.
  const S wHalf = S(std::pow(double(kM - mid) / kM, 1.0) * kM);  // mode 1 weight at mid grey
  const S wHalf2 = S(std::pow(double(mid) / kM, 1.0) * kM);
  const S w3 = std::max(wHalf, wHalf2);
  const Case cases[] = {
      {1, takeOther, keepWhite, (mid * (kM - wHalf) + wHalf * o) >> 15},
      {2, 0, takeOther, (mid * (kM - wHalf2) + wHalf2 * o) >> 15},
      {3, takeOther, takeOther, (mid * (kM - w3) + w3 * o) >> 15},
      {4, 0, keepWhite, (o * (kM - w3) + w3 * mid) >> 15},
      {5, 0, takeOther, (o * (kM - wHalf) + wHalf * mid) >> 15},
      {6, takeOther, keepWhite, (o * (kM - wHalf2) + wHalf2 * mid) >> 15},
      {7, 0, kM, mid},
      {0, 0, kM, mid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Velmora_VIB* image = Grey({0, kM, mid});
    Velmora_VIB* other = Grey({o, o, o});
    Velmora_VIB_LumaMask(image, other, c.mode, 1.0);
    EXPECT_EQ(image->red[0], c.black);
    EXPECT_EQ(image->green[1], c.white);
    EXPECT_EQ(image->blue[2], c.mid);
    EXPECT_EQ(image->alpha[0], 7);  // colour only
    Velmora_VIB_Free(image);
    // With the image as its own reference the perceptual brightness of a grey
    // pixel is the grey value itself (up to rounding of the weights).
    image = Grey({0, kM, mid});
    Velmora_VIB_LumaMaskWithReference(image, other, image, c.mode, 1.0);
    EXPECT_NEAR(double(image->red[0]), double(c.black), 1);
    EXPECT_NEAR(double(image->green[1]), double(c.white), 1);
    EXPECT_NEAR(double(image->blue[2]), double(c.mid), 1);
    Velmora_VIB_Free(image);
    Velmora_VIB_Free(other);
  }
}

TEST(LumaMask, ModesThreeAndFourAreComplements) {
  for (double power : {0.5, 1.0, 2.5}) {
    Velmora_VIB* a = Grey({100, 9000, 16000, 25000, 32000});
    Velmora_VIB* b = Grey({100, 9000, 16000, 25000, 32000});
    Velmora_VIB* other = Grey({30000, 20000, 100, 5000, 0});
    Velmora_VIB_LumaMask(a, other, 3, power);
    Velmora_VIB_LumaMask(b, other, 4, power);
    const S v[5] = {100, 9000, 16000, 25000, 32000}, o[5] = {30000, 20000, 100, 5000, 0};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(double(a->red[i] + b->red[i]), double(((v[i] + o[i]) * kM) >> 15), 1);
    for (Velmora_VIB* p : {a, b, other}) Velmora_VIB_Free(p);
  }
}

TEST(LumaMask, ReferenceSetsTheWeight) {
  // A bright reference makes mode 2 take other even where image is black.
  Velmora_VIB* image = Grey({0, 0});
  Velmora_VIB* other = Grey({20000, 20000});
  Velmora_VIB* reference = Grey({kM, 0});
  Velmora_VIB_LumaMaskWithReferenceHighlights(image, other, reference, 1.0);
  EXPECT_EQ(image->red[0], (kM * 20000) >> 15);
  EXPECT_EQ(image->red[1], 0);
  Velmora_VIB* image2 = Grey({0, 0});
  Velmora_VIB_LumaMaskWithReferenceShadows(image2, other, reference, 1.0);
  EXPECT_EQ(image2->red[0], 0);
  EXPECT_EQ(image2->red[1], (kM * 20000) >> 15);
  for (Velmora_VIB* p : {image, image2, other, reference}) Velmora_VIB_Free(p);
}
