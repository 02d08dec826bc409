#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/wipe/wipe_models.h"

namespace {

typedef Velmora_VIB_Sample Sample;
constexpr Sample M = VELMORA_VIB_WORKING_MAX;

struct Star {
  double x, y, peak;
};

// A linear star field on a flat sky, then a planar gradient, a cos^4
// vignette and per-column bias offsets, with Gaussian noise of sigma `noise`
// (fractions of full scale).
Velmora_VIB* Field(int32_t w, int32_t h, double noise, std::vector<Star>* stars) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> ux(0, w), uy(0, h), up(0.05, 0.5);
  for (int k = 0; k < 60; ++k) stars->push_back({ux(rng), uy(rng), up(rng)});
  std::normal_distribution<double> n(0, noise), bias(0, 0.004);
  std::vector<double> column(static_cast<size_t>(w));
  for (double& c : column) c = bias(rng);
  Velmora_VIB* img = Velmora_VIB_New(w, h);
  const double cx = w / 2.0, cy = h / 2.0, reach = std::hypot(cx, cy);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      double sky = 0.05;
      for (const Star& s : *stars) {
        const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
        if (d2 < 64) sky += s.peak * std::exp(-d2 / (2 * 1.5 * 1.5));
      }
      const double gradient = 0.08 * x / w + 0.04 * y / h;
      const double c = std::cos(0.6 * std::atan(std::hypot(x - cx, y - cy) / reach));
      const double v = (sky + gradient) * c * c * c * c + 0.01 + column[size_t(x)];
      const uint32_t i = Velmora_VIB_Index(img, x, y);
      img->red[i] = Sample((v + n(rng)) * double(M));
      img->green[i] = Sample((0.9 * v + n(rng)) * double(M));
      img->blue[i] = Sample((0.8 * v + n(rng)) * double(M));
    }
  return img;
}

// Standard deviation of the sky (pixels away from stars and the border) over
// the pixel-to-pixel noise of the same pixels (vertical neighbours, which
// column offsets do not touch), per colour plane; the largest of the three.
double SkyOverNoise(const Velmora_VIB* img, const std::vector<Star>& stars) {
  double worst = 0;
  for (const Sample* plane : {img->red, img->green, img->blue}) {
    double s = 0, s2 = 0, d2 = 0;
    int64_t count = 0;
    for (int32_t y = 10; y < img->height - 11; ++y)
      for (int32_t x = 10; x < img->width - 10; ++x) {
        bool near = false;
        for (const Star& st : stars) near |= std::hypot(x - st.x, y - st.y) < 9;
        if (near) continue;
        const double v = double(plane[Velmora_VIB_Index(img, x, y)]);
        const double below = double(plane[Velmora_VIB_Index(img, x, y + 1)]);
        s += v;
        s2 += v * v;
        d2 += (v - below) * (v - below);
        ++count;
      }
    const double mean = s / double(count);
    const double sd = std::sqrt(s2 / double(count) - mean * mean);
    const double pixelNoise = std::sqrt(d2 / double(count) / 2);
    worst = std::max(worst, sd / pixelNoise);
  }
  return worst;
}

TEST(WipeJob, SyntheticFieldIsWipedToTheNoise) {
  // Sky noise 0.002 of full scale; before the wipe the sky varies about ten
  // times more than that. A 128-pixel map with a window of 6 map pixels (the
  // window slider at 95) brings it within twice the noise with either column
  // corrector, with and without the vignetting model.
  std::vector<Star> stars;
  Velmora_VIB* src = Field(400, 300, 0.002, &stars);
  EXPECT_GT(SkyOverNoise(src, stars), 8.0);
  struct Case {
    int32_t banding, vignetting, fallOff;
    double radius;
  } cases[] = {{1, 1, 75, 2}, {3, 1, 75, 2}, {1, 0, 0, 2}, {3, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "banding " << c.banding << ", vignetting " << c.vignetting);
    Velmora_WipeParams p;
    p.mapSize = 128;
    p.window = 6;
    p.bandingMode = c.banding;
    p.vignettingMode = c.vignetting;
    p.fallOff = c.fallOff;
    p.radius = c.radius;
    Velmora_WipeModels models;
    Velmora_VIB* work = Velmora_VIB_Clone(src);
    ASSERT_TRUE(Velmora_Wipe_BuildModels(work, nullptr, p, &models, nullptr, nullptr, nullptr));
    Velmora_VIB_Free(work);
    ASSERT_NE(models.banding, nullptr);
    EXPECT_EQ(models.vignetting != nullptr, c.vignetting != 0);
    Velmora_VIB* out = Velmora_Wipe_Composite(src, models, p);
    ASSERT_NE(out, nullptr);
    EXPECT_LE(SkyOverNoise(out, stars), 2.0);
    Velmora_VIB_Free(out);
    Velmora_Wipe_FreeModels(&models);
  }
  Velmora_VIB_Free(src);
}

}  // namespace
