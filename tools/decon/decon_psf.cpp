// Deconvolution's point-spread functions: the synthetic disc and Moffat
// profiles, star samples re-centred on their centroid and windowed by the
// model, the star click's centroid refinement, and the de-ringing levels.
#include <algorithm>
#include <cmath>

#include "image/colour/channel_inherit.h"
#include "image/geometry/crop_bin.h"
#include "image/geometry/sample.h"
#include "image/tone/levels.h"
#include "image/tone/tone.h"
#include "tools/decon/decon.h"

namespace {

// Builds the small square images used as point-spread functions, from a formula or from a star in
// a picture, and computes star positions and de-ringing levels. SyntheticPSF and StarPSF choose a
// profile by model number, write the red plane alone, pass it through Finish and leave the result
// to the caller to own. RefineStar repeats Centroid to bring a position to the nearest whole
// pixel, while StarPSF uses the fraction Centroid returns to resample the star about its true
// centre.
typedef Velmora_VIB_Sample Sample;

constexpr double kMoffat[8] = {5.5, 5.0, 4.765, 4.5, 4.0, 3.5, 3.0, 2.5};

// A cleared square image of the depth of `like`.
Velmora_VIB* Square(int32_t size, const Velmora_VIB* like) {
  Velmora_VIB* image = Velmora_VIB_New(size, size);
  if (like && like->bitsPerChannel != image->bitsPerChannel) Velmora_VIB_SetBitsPerChannel(image, like->bitsPerChannel);
  return image;
}

// The disc over a sub-pixel grid of 1/256: every grid point (x, y) below size
// with (x - c)^2 + (y - c)^2 < r^2, c = size / 2 + 0.5, adds value(int x, int y)
// to that pixel of `out`. Only the grid rows and columns near the disc are visited.
template <typename Value>
void DiscGrid(Velmora_VIB* out, int32_t size, double radius, Value value) {
  // The sizes passed in are odd, so c is the middle of the centre pixel: size 9 gives 4.5.
  const double c = double(size / 2) + 0.5, r2 = radius * radius;
  const int64_t steps = int64_t(size) * 256;
  // One range serves rows and columns because disc and square share their centre. Rounding
  // outwards plus a spare step only widens it; the strict test below decides.
  const int64_t lo = std::max<int64_t>(0, int64_t(std::floor((c - radius) * 256)) - 1);
  const int64_t hi = std::min<int64_t>(steps, int64_t(std::ceil((c + radius) * 256)) + 1);
  const size_t stride = size_t(uint32_t(out->stride));
  for (int64_t iy = lo; iy < hi; ++iy) {
    const double y = double(iy) / 256, dy2 = (y - c) * (y - c);
    if (dy2 >= r2) continue;
    for (int64_t ix = lo; ix < hi; ++ix) {
      const double x = double(ix) / 256;
      if ((x - c) * (x - c) + dy2 < r2) {
        const int32_t px = int32_t(ix / 256), py = int32_t(iy / 256);
        // A pixel wholly inside the disc is hit 256 x 256 = 65536 times and one on the rim in
        // proportion to its covered area, which softens the edge.
        out->red[size_t(py) * stride + size_t(px)] += value(px, py);
      }
    }
  }
}

// Callers have filled red only, so the copy to the other planes has to come before the
// normalising.
void Finish(Velmora_VIB* psf) {
  Velmora_VIB_Channel_RedToAll(psf);
  Velmora_VIB_Normalize(psf);
}

// Gives 1 at the centre and 2^-exponent at a distance of 2 * radius, where the quotient is 1. The
// squares are summed in 64 bits so that they cannot overflow.
double MoffatFactor(int32_t dx, int32_t dy, double radius, double exponent) {
  return std::pow(1 + double(int64_t(dx) * dx + int64_t(dy) * dy) / (4 * radius * radius), -exponent);
}

}  // namespace

// Sources 1, 2 and 3 give 7, 10 and 13, and 4 starts again at 7; the star squares of side 2 * half
// + 1 are then 15, 21 and 27.
int32_t Velmora_Decon_StarHalf(int32_t source) { return ((source - 1) % 3) * 3 + 7; }

double Velmora_Decon_MoffatExponent(int32_t model) { return model >= 2 && model <= 9 ? kMoffat[model - 2] : 0.0; }

int32_t Velmora_Decon_DiscSize(double radius) {
  const int32_t s = int32_t(4 * radius);
  return s % 2 == 0 ? s + 1 : s + 2;
}

int32_t Velmora_Decon_MoffatSize(double radius) {
  const int32_t s = int32_t(8 * radius);
  return s % 2 == 0 ? s + 1 : s;
}

// Fills the arrays from index 0 by falling level and returns the count; entries past it are not
// written. Amount 0 gives k = 25: level 8 yields 264 and is dropped, level 7 yields 224, level 1
// yields 26, so 7 is returned.
int32_t Velmora_Decon_DeringThresholds(int32_t amount, int32_t sigma[8], int32_t threshold[8]) {
  const int32_t k = (100 - amount) / 4;
  int32_t n = 0;
  for (int32_t level = 8; level >= 1; --level) {
    const int32_t t = level * (k + level);
    if (t >= 256) continue;
    sigma[n] = level;
    threshold[n] = t;
    ++n;
  }
  return n;
}

Velmora_VIB* Velmora_Decon_SyntheticPSF(int32_t model, double radius, const Velmora_VIB* like) {
  if (model == 1) {
    const int32_t s = Velmora_Decon_DiscSize(radius);
    Velmora_VIB_Held psf(Square(s, like));
    const Sample step = psf.get()->maxValue / 256;
    DiscGrid(psf.get(), s, radius, [step](int32_t, int32_t) { return step; });
    Finish(psf.get());
    return psf.Take();
  }
  if (model < 2 || model > 9) return nullptr;
  const int32_t s = Velmora_Decon_MoffatSize(radius);
  Velmora_VIB_Held held(Square(s, like));
  Velmora_VIB* psf = held.get();
  const double exponent = Velmora_Decon_MoffatExponent(model);
  for (int32_t row = 0; row < s; ++row)
    for (int32_t col = 0; col < s; ++col)
      psf->red[Velmora_VIB_Index(psf, col, row)] =
          Velmora_VIB_Trunc(double(psf->maxValue) * MoffatFactor(col - s / 2, row - s / 2, radius, exponent));
  Finish(psf);
  return held.Take();
}

// Averages pixel positions weighted by the red samples of the normalised, gamma-adjusted crop. The
// result counts from the crop's corner, not the image's; on false, cx and cy are left unwritten.
bool Velmora_Decon_Centroid(const Velmora_VIB* image, int32_t x0, int32_t y0, int32_t size, double* cx, double* cy) {
  if (!image || size < 1) return false;
  const Velmora_VIB_Held held(Velmora_VIB_Crop(image, x0, y0, size, size));
  Velmora_VIB* crop = held.get();
  Velmora_VIB_Normalize(crop);
  Velmora_VIB_GammaCorrect_RGB(crop, 0.5);
  double sum = 0, sx = 0, sy = 0;
  for (int32_t row = 0; row < size; ++row)
    for (int32_t col = 0; col < size; ++col) {
      const double v = double(crop->red[Velmora_VIB_Index(crop, col, row)]);
      sum += v;
      sx += col * v;
      sy += row * v;
    }
  if (!(sum > 0)) return false;
  *cx = sx / sum;
  *cy = sy / sum;
  return true;
}

// Runs eight passes, each centred on the pixel the last one found, and writes x and y only if all
// succeed. With sx 100, half 7 and cx 7.6 the next centre is 100.6, rounded to 101.
bool Velmora_Decon_RefineStar(const Velmora_VIB* linear, int32_t* x, int32_t* y, int32_t half) {
  int32_t sx = *x, sy = *y;
  for (int pass = 0; pass < 8; ++pass) {
    double cx = 0, cy = 0;
    if (!Velmora_Decon_Centroid(linear, sx - half, sy - half, 2 * half + 1, &cx, &cy)) return false;
    auto nearest = [](double v) {
      int32_t t = int32_t(v);
      if (v - t >= 0.5) ++t;
      return t;
    };
    sx = nearest(sx - half + cx);
    sy = nearest(sy - half + cy);
  }
  *x = sx;
  *y = sy;
  return true;
}

// Shifts the star so that its centroid falls on the middle sample: with x 100, half 7 and cx 7.3,
// i = 7 reads column 100.3 and i = 0 reads 93.3.
Velmora_VIB* Velmora_Decon_StarPSF(const Velmora_VIB* image, int32_t x, int32_t y, int32_t half, int32_t model,
                                   double radius) {
  const int32_t size = 2 * half + 1;
  double cx = 0, cy = 0;
  if (!Velmora_Decon_Centroid(image, x - half, y - half, size, &cx, &cy)) return nullptr;
  // Held while the disc is made from it.
  Velmora_VIB_Held held(Square(size, image));
  Velmora_VIB* psf = held.get();
  for (int32_t j = 0; j < size; ++j)
    for (int32_t i = 0; i < size; ++i)
      Velmora_VIB_GetFractionalPixelChannel(image, image->red, &psf->red[Velmora_VIB_Index(psf, i, j)],
                                            (i - half) + (x - half) + cx, (j - half) + (y - half) + cy);
  Velmora_VIB_Normalize(psf);
  const int32_t c = size / 2;
  if (model == 1) {
    Velmora_VIB* disc = Square(size, image);
    const Velmora_VIB* sample = psf;
    DiscGrid(disc, size, radius,
             [sample](int32_t px, int32_t py) { return sample->red[Velmora_VIB_Index(sample, px, py)] / 256; });
    // The sample may go only now, since DiscGrid read it through the lambda for every grid point.
    held.Reset();
    held.ref() = psf = disc;
  } else {
    const double exponent = Velmora_Decon_MoffatExponent(model);
    for (int32_t row = 0; row < size; ++row)
      for (int32_t col = 0; col < size; ++col) {
        const int32_t dx = col - c, dy = row - c;
        // Models outside 1 to 9 get a Gaussian here, where SyntheticPSF returns null. Its factor
        // is exactly 1/2 at distance radius.
        const double f = model >= 2 && model <= 9
                             ? MoffatFactor(dx, dy, radius, exponent)
                             : std::exp(-double(dx * dx + dy * dy) * std::log(2.0) / (radius * radius));
        Sample& v = psf->red[Velmora_VIB_Index(psf, col, row)];
        v = Velmora_VIB_Trunc(double(v) * f);
      }
  }
  Finish(psf);
  return held.Take();
}
