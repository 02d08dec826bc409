// Desaturation, cast removal and colour balance.
#include "image/colour/desaturate.h"

#include <cmath>
#include <vector>

#include "image/colour/cielab_vector.h"
#include "image/colour/colour.h"
#include "image/core/thread_scratch.h"
#include "image/core/workers.h"
#include "image/tone/levels.h"

namespace {

typedef Velmora_VIB_Sample Sample;

// Calls f(R, G, B) by reference for every pixel.
template <typename F>
void ForPixels(Velmora_VIB* image, F f) {
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      f(image->red[i], image->green[i], image->blue[i]);
    }
}

// The same on rows first .. end - 1.
template <typename F>
void ForPixelRows(Velmora_VIB* image, int32_t first, int32_t end, F f) {
  for (int32_t y = first; y < end; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      f(image->red[i], image->green[i], image->blue[i]);
    }
}

// And for pixel functions that touch only their own pixel: a band of rows per
// worker.
template <typename F>
void ForPixelsOnWorkers(Velmora_VIB* image, F f) {
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) { ForPixelRows(image, first, end, f); });
}

double Linearise(double x) {
  return x <= 0.0404482362771076 ? x * 0.07739938080495357 : std::pow((0.055 + x) * 0.9478672985781991, 2.4);
}

// Lifts red and blue by green's excess over `floor(R, B)` and darkens the pixel
// back to its weighted luminance (green weight 0.557), then clamps the image.
template <typename Floor>
void RemoveCast(Velmora_VIB* image, Floor floorOf) {
  if (!image) return;
  ForPixels(image, [&](Sample& R, Sample& G, Sample& B) {
    const Sample t = floorOf(R, B);
    if (G <= t) return;
    const Sample d = G - t;
    const Sample y0 = Velmora_VIB_Trunc(0.114 * double(B) + 0.299 * double(R) + 0.557 * double(G));
    const Sample r1 = R + d, b1 = B + d;
    Sample y1 = Velmora_VIB_Trunc(0.557 * double(G) + (0.299 * double(r1) + 0.114 * double(b1)));
    if (y1 <= 0) y1 = 1;
    double k = double(y0) / double(y1);
    if (k > 100) k = 100;
    R = Velmora_VIB_Trunc(double(r1) * k);
    G = Velmora_VIB_Trunc(double(G) * k);
    B = Velmora_VIB_Trunc(double(b1) * k);
  });
  Velmora_VIB_Cap(image, image->maxValue);
}

}  // namespace

void Velmora_VIB_DesaturateRows(Velmora_VIB* image, double amount, double wR, double wB, int32_t first, int32_t end) {
  if (!image) return;
  if (amount == 0 || amount != amount) {
    const double wG = 1 - wR - wB;
    ForPixelRows(image, first, end, [=](Sample& R, Sample& G, Sample& B) {
      const Sample grey =
          Velmora_VIB_Trunc(double(G) * wG) + Velmora_VIB_Trunc(double(R) * wR) + Velmora_VIB_Trunc(double(B) * wB);
      R = G = B = grey;
    });
    return;
  }
  const double m = double(image->maxValue), inv = 1.0 / m;
  auto pixel = [=](Sample& R, Sample& G, Sample& B) {
    // A grey pixel has no colour to scale. (Its a and b are not exactly 0:
    // the conversion's white point is not exactly that of the primaries, and
    // scaling them would tint it.)
    if (R == G && G == B) return;
    double L, a, b, r, g, bl;
    Velmora_VIB_Channel_RGB2CIELAB(&L, &a, &b, double(R) * inv, double(G) * inv, double(B) * inv);
    Velmora_VIB_Channel_CIELAB2RGB(&r, &g, &bl, L, a * amount, b * amount);
    R = Velmora_VIB_Trunc(m * r);
    G = Velmora_VIB_Trunc(m * g);
    B = Velmora_VIB_Trunc(m * bl);
  };
  if (!Velmora_VIB_CIELABVectorUsable() || image->width <= 0 || first >= end) {
    ForPixelRows(image, first, end, pixel);
    return;
  }
  // The vector pass (the same samples) and, for what it leaves, the pixel.
  // Kept by each thread for its next rows (band workers come a few rows at a time).
  static Velmora_ThreadScratch leftRoom;
  int32_t* const left = leftRoom.Get<int32_t>(size_t(uint32_t(image->width)));
  Sample* const planes[3] = {image->red, image->green, image->blue};
  for (int32_t y = first; y < end; ++y) {
    const uint32_t row = Velmora_VIB_Index(image, 0, y);
    const int32_t n = Velmora_VIB_CIELABSaturateRow(planes, row, image->width, m, amount, left);
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t i = row + uint32_t(left[size_t(k)]);
      pixel(image->red[i], image->green[i], image->blue[i]);
    }
  }
}

void Velmora_VIB_Desaturate(Velmora_VIB* image, double amount, double wR, double wB) {
  if (!image) return;
  Velmora_VIB_Workers_ForBands(image->height, [&](int32_t first, int32_t end) {
    Velmora_VIB_DesaturateRows(image, amount, wR, wB, first, end);
  });
}

void Velmora_VIB_DesaturateOLD(Velmora_VIB* image, double amount, double wR, double wB) {
  if (!image) return;
  const double wG = 1 - wR - wB;
  ForPixels(image, [=](Sample& R, Sample& G, Sample& B) {
    const Sample y = Velmora_VIB_Trunc(wG * double(G) + wR * double(R) + wB * double(B));
    const double o = double(y) * (1 - amount);
    R = Velmora_VIB_Trunc(double(R) * amount + o);
    G = Velmora_VIB_Trunc(double(G) * amount + o);
    B = Velmora_VIB_Trunc(o + double(B) * amount);
  });
}

void Velmora_VIB_DesaturatePerceivedSRGBLuminance(Velmora_VIB* image) {
  if (!image) return;
  const double m = double(image->maxValue), inv = 1.0 / m;
  ForPixelsOnWorkers(image, [=](Sample& R, Sample& G, Sample& B) {
    const double r = Linearise(double(R) * inv), g = Linearise(double(G) * inv), b = Linearise(double(B) * inv);
    const double y = 0.21258623078559555 * r + 0.7151703037034108 * g + 0.07220049864333623 * b;
    const double f =
        y >= 0.008856451679035631 ? double(std::cbrt(float(y))) : 7.787037037037037 * y + 0.13793103448275862;
    R = G = B = Velmora_VIB_Trunc((1.16 * f - 0.16) * m);
  });
}

void Velmora_VIB_DesaturateAverage(Velmora_VIB* image) {
  if (!image) return;
  ForPixels(image,
            [](Sample& R, Sample& G, Sample& B) { R = G = B = Sample((int64_t(R) + int64_t(G) + int64_t(B)) / 3); });
}

void Velmora_VIB_DesaturateMax(Velmora_VIB* image) {
  if (!image) return;
  ForPixels(image, [](Sample& R, Sample& G, Sample& B) {
    const Sample m = R > G ? (R > B ? R : B) : (G > B ? G : B);
    R = G = B = m;
  });
}

void Velmora_VIB_NoGreen(Velmora_VIB* image) {
  RemoveCast(image, [](Sample r, Sample b) { return r > b ? r : b; });
}

void Velmora_VIB_NoYellow(Velmora_VIB* image) {
  RemoveCast(image, [](Sample r, Sample b) { return r < b ? r : b; });
}

void Velmora_VIB_AutoWB(Velmora_VIB* image, int32_t p) {
  if (!image) return;
  int64_t m[3] = {1, 1, 1};
  ForPixels(image, [&m](Sample& R, Sample& G, Sample& B) {
    if (R > m[0]) m[0] = R;
    if (G > m[1]) m[1] = G;
    if (B > m[2]) m[2] = B;
  });
  for (int64_t& v : m) {
    v = v + (v * p) / -100;
    if (v <= 0) return;  // percentages of 100 or more leave nothing to stretch by
  }
  const int64_t top = image->maxValue;
  ForPixels(image, [&](Sample& R, Sample& G, Sample& B) {
    R = Sample(int64_t(R) * top / m[0]);
    G = Sample(int64_t(G) * top / m[1]);
    B = Sample(int64_t(B) * top / m[2]);
  });
}

void Velmora_VIB_MultiplyChannels(Velmora_VIB* image, double fR, double fG, double fB) {
  if (!image) return;
  ForPixels(image, [=](Sample& R, Sample& G, Sample& B) {
    R = Velmora_VIB_Trunc(double(R) * fR);
    G = Velmora_VIB_Trunc(double(G) * fG);
    B = Velmora_VIB_Trunc(double(B) * fB);
  });
}
