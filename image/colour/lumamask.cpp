// Luminance masks.
#include "image/colour/lumamask.h"

#include <algorithm>
#include <cmath>

#include "image/compose/paste.h"
#include "image/core/workers.h"

namespace {

using S = Velmora_VIB_Sample;

// brightness(i) gives Y, inverted(i) gives M - Y (each as the Part's own rounding
// dictates); the weight and the mix follow the mode.
template <typename Bright, typename Inverted>
void Mask(Velmora_VIB* image, const Velmora_VIB* other, int mode, double power, Bright bright, Inverted inverted) {
  if (!(power > 0)) {
    Velmora_VIB_Paste(image, other, 0, 0);
    return;
  }
  if (mode < 1 || mode > 6) return;
  const S m = image->maxValue;
  const int n = image->bitsPerChannel;
  const double r = 1.0 / double(m);
  auto weight = [&](double scaled) { return Velmora_VIB_Trunc(std::pow(scaled * r, power) * double(m)); };
  Velmora_VIB_Sample* ip[3] = {image->red, image->green, image->blue};
  const Velmora_VIB_Sample* op[3] = {other->red, other->green, other->blue};
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y)
      for (int32_t x = 0; x < image->width; ++x) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        S w;
        switch (mode) {
          case 1:
          case 5:
            w = weight(inverted(i));
            break;
          case 2:
          case 6:
            w = weight(bright(i));
            break;
          default:
            w = std::max(weight(bright(i)), weight(inverted(i)));
            break;
        }
        for (int c = 0; c < 3; ++c) {
          const S v = ip[c][i], o = op[c][i];
          const S mix = mode <= 3 ? Velmora_VIB_Add2(Velmora_VIB_Mul(v, m - w), Velmora_VIB_Mul(w, o))
                                  : Velmora_VIB_Add2(Velmora_VIB_Mul(o, m - w), Velmora_VIB_Mul(w, v));
          ip[c][i] = mix >> n;
        }
      }
  });
}

}  // namespace

void Velmora_VIB_LumaMask(Velmora_VIB* image, const Velmora_VIB* other, int mode, double power) {
  const Velmora_VIB_Sample m = image->maxValue;
  auto bright = [image](uint32_t i) {
    return double(Velmora_VIB_Add2(Velmora_VIB_Add2(image->red[i], image->green[i]), image->blue[i]) / 3);
  };
  auto inverted = [image, m](uint32_t i) {
    return double(
        Velmora_VIB_Sub2(m, Velmora_VIB_Add2(Velmora_VIB_Add2(image->red[i], image->green[i]), image->blue[i]) / 3));
  };
  Mask(image, other, mode, power, bright, inverted);
}

void Velmora_VIB_LumaMaskWithReference(Velmora_VIB* image, const Velmora_VIB* other, const Velmora_VIB* reference,
                                       int mode, double power) {
  const double m = double(image->maxValue);
  auto bright = [reference](uint32_t i) {
    return double(Velmora_VIB_Trunc(0.587 * double(reference->green[i]) + 0.299 * double(reference->red[i]) +
                                    0.114 * double(reference->blue[i])));
  };
  auto inverted = [reference, m](uint32_t i) {
    return double(Velmora_VIB_Trunc((m - (0.587 * double(reference->green[i]) + 0.299 * double(reference->red[i]))) -
                                    0.114 * double(reference->blue[i])));
  };
  Mask(image, other, mode, power, bright, inverted);
}

void Velmora_VIB_LumaMaskWithReferenceHighlights(Velmora_VIB* image, const Velmora_VIB* other,
                                                 const Velmora_VIB* reference, double power) {
  Velmora_VIB_LumaMaskWithReference(image, other, reference, 2, power);
}

void Velmora_VIB_LumaMaskWithReferenceShadows(Velmora_VIB* image, const Velmora_VIB* other,
                                              const Velmora_VIB* reference, double power) {
  Velmora_VIB_LumaMaskWithReference(image, other, reference, 1, power);
}
