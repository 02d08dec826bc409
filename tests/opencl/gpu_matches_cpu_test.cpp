// Every GPU body against its CPU body on random images, at the working depth
// and at 16 bits. The GPU bodies compute in single precision on v / max, so
// each comparison states its tolerance as a share of the maximum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "cpu_twins.h"
#include "image/background/background_extract.h"
#include "image/background/edge_filter.h"
#include "image/colour/channel_inherit.h"
#include "image/filters/blur.h"
#include "image/filters/convolve.h"
#include "image/filters/snr.h"
#include "image/spectral/fft.h"
#include "image/tone/tone.h"

namespace {

// Runs a GPU body and its CPU twin on the same random input and bounds how far the results may
// part. Bodies that return a new plane or image share one const input, while those that write in
// place get a clone made before the first call. Compare reduces two planes to a largest and a mean
// difference, which EXPECT_WITHIN holds against limits chosen per operation. The FFT works on bare
// float arrays and has its own comparison, and the last test checks the GPU bodies alone on
// one-pixel and empty images. Seeds are fixed, so a failure can be repeated.
typedef Velmora_VIB_Sample Sample;

// A random image of the given depth; smooth > 0 gives a blurred field of
// noise (neighbours alike, as in photographs), 0 plain noise.
Velmora_VIB* RandomImage(int32_t w, int32_t h, int bits, uint32_t seed, int smooth = 0) {
  Velmora_VIB* image = Velmora_VIB_New(w, h);
  Velmora_VIB_SetBitsPerChannel(image, bits);
  std::mt19937_64 rng(seed);
  // Read after the depth is set, so that the noise spans the whole range of that depth.
  const Sample max = image->maxValue;
  std::uniform_int_distribution<Sample> dist(0, max);
  Sample* planes[3] = {image->red, image->green, image->blue};
  for (Sample* p : planes) {
    // The raw noise is kept apart from the plane, so each average reads unsmoothed neighbours and
    // not pixels already averaged.
    std::vector<double> field(size_t(w) * size_t(h));
    for (double& v : field) v = double(dist(rng));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        double sum = 0;
        int count = 0;
        for (int32_t dy = -smooth; dy <= smooth; ++dy)
          for (int32_t dx = -smooth; dx <= smooth; ++dx) {
            const int32_t sx = x + dx, sy = y + dy;
            // The window is clipped at the borders and the sum divided by the pixels really read.
            // With smooth = 1 a corner averages 4 values and an inner pixel 9. The centre is
            // always inside, so count is at least 1.
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            sum += field[size_t(sy) * size_t(w) + size_t(sx)];
            ++count;
          }
        // The cast drops the fraction. With smooth = 0 the count is 1 and the noise value passes
        // through. The field is packed row by row, while the plane is addressed through
        // Velmora_VIB_Index.
        p[Velmora_VIB_Index(image, x, y)] = Sample(sum / count);
      }
  }
  // The caller owns the image and releases it with Velmora_VIB_Free.
  return image;
}

// The two figures catch different errors: largest shows a single bad pixel that the mean would
// hide, and mean shows a small drift over the whole plane that stays under the limit for one
// pixel.
struct Difference {
  double largest = 0;  // as a share of max
  double mean = 0;
};

// Both planes must have the size and layout of image, which also supplies the maximum. Dividing by
// it lets one tolerance serve both depths.
Difference Compare(const Velmora_VIB* image, const Sample* a, const Sample* b) {
  Difference d;
  const double max = double(image->maxValue);
  for (int32_t y = 0; y < image->height; ++y)
    for (int32_t x = 0; x < image->width; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      // Converted before subtracting, so the difference keeps its sign whatever the sample type.
      const double e = std::fabs(double(a[i]) - double(b[i])) / max;
      d.largest = std::max(d.largest, e);
      d.mean += e;
    }
  // Needs at least one pixel: an empty image would give 0 / 0, and a NaN fails the check.
  d.mean /= double(image->width) * double(image->height);
  return d;
}

const int kDepths[] = {VELMORA_VIB_WORKING_BITS, 16};

// Largest and mean difference, each a share of the maximum.
#define EXPECT_WITHIN(diff, largestShare, meanShare, what) \
  do {                                                     \
    EXPECT_LE((diff).largest, (largestShare)) << what;     \
    EXPECT_LE((diff).mean, (meanShare)) << what;           \
  } while (0)

TEST(GpuMatchesCpu, Blur) {
  for (int bits : kDepths)
    for (double sigma : {0.8, 2.5, 7.0}) {
      // The sides differ, so a mix-up of width and height would show. Smoothing by one pixel
      // leaves detail for the smallest sigma to blur.
      Velmora_VIB* image = RandomImage(67, 41, bits, 1, 1);
      Sample* gpu = Velmora_VIB_FractionalGaussianBlurChannel(image, image->green, nullptr, nullptr, sigma);
      Sample* cpu = Cpu_Velmora_VIB_FractionalGaussianBlurChannel(image, image->green, nullptr, nullptr, sigma);
      const Difference d = Compare(image, gpu, cpu);
      // The CPU weights are floor(256 w) and lack the two outermost taps.
      EXPECT_WITHIN(d, 2e-3, 5e-4, "bits " << bits << " sigma " << sigma);
      Velmora_VIB_PlaneFree(gpu);
      Velmora_VIB_PlaneFree(cpu);
      Velmora_VIB_Free(image);
    }
}

TEST(GpuMatchesCpu, PsfConvolution) {
  for (int bits : kDepths) {
    Velmora_VIB* image = RandomImage(53, 37, bits, 2);
    Velmora_VIB* psf = Velmora_VIB_New(7, 5);  // not square: centred at (3, 2) on both paths
    // The weights run from 16 << 8 = 4096 to 176 << 8 = 45056 without symmetry: (0, 0) gets 1 * 16
    // << 8, while (6, 4) has 54 % 11 = 10 and gets 11 * 16 << 8. A kernel that one path mirrored
    // or shifted would therefore change the result.
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x)
        psf->red[Velmora_VIB_Index(psf, x, y)] = Sample(16 * (1 + (x * 7 + y * 3) % 11)) << 8;
    Sample* gpu = Velmora_VIB_ConvolveChannelWithPSF(image, image->red, psf, nullptr, nullptr);
    Sample* cpu = Cpu_Velmora_VIB_ConvolveChannelWithPSF(image, image->red, psf, nullptr, nullptr);
    const Difference d = Compare(image, gpu, cpu);
    EXPECT_WITHIN(d, 1e-4, 1e-6, "bits " << bits);
    Velmora_VIB_PlaneFree(gpu);
    Velmora_VIB_PlaneFree(cpu);
    Velmora_VIB_Free(psf);
    Velmora_VIB_Free(image);
  }
}

TEST(GpuMatchesCpu, SnrEqualisation) {
  for (int bits : kDepths) {
    Velmora_VIB* image = RandomImage(48, 40, bits, 3, 1);
    Velmora_VIB* reference = RandomImage(48, 40, bits, 4, 2);
    // One small cap and one huge one, to compare the paths under a tight limit and a very loose
    // one.
    for (double cap : {4.0, 1e9}) {
      Sample* gpu = Velmora_VIB_EqualizeSNRChannel(image, image->red, reference->red, nullptr, nullptr, 1.5f, cap);
      Sample* cpu = Cpu_Velmora_VIB_EqualizeSNRChannel(image, image->red, reference->red, nullptr, nullptr, 1.5f, cap);
      const Difference d = Compare(image, gpu, cpu);
      // Contrast maps differ by a unit here and there: a slightly other sigma.
      EXPECT_WITHIN(d, 5e-4, 2e-4, "bits " << bits << " cap " << cap);
      Velmora_VIB_PlaneFree(gpu);
      Velmora_VIB_PlaneFree(cpu);
    }
    std::vector<float> scale(size_t(48) * 40);
    // The scale climbs in seven steps from 0.8 to about 1.143; i = 3 gives about 0.971. A row of
    // 48 is not a multiple of 7, so the next row starts at step 6 and a scale read from the wrong
    // row would show.
    for (size_t i = 0; i < scale.size(); ++i) scale[i] = 0.8f + 0.4f * float(i % 7) / 7.0f;
    // Taken from the maximum so that they keep about the same share of the range at both depths.
    // With a maximum of 65535, integer division gives 1310 and 1638.
    const Sample offset = image->maxValue / 50, base = image->maxValue / 40;
    Sample* gpu = Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(
        image, image->green, reference->green, scale.data(), offset, base, 2.0f, 6.0, nullptr, nullptr);
    Sample* cpu = Cpu_Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(
        image, image->green, reference->green, scale.data(), offset, base, 2.0f, 6.0, nullptr, nullptr);
    const Difference d = Compare(image, gpu, cpu);
    EXPECT_WITHIN(d, 5e-4, 2e-4, "bits " << bits);
    Velmora_VIB_PlaneFree(gpu);
    Velmora_VIB_PlaneFree(cpu);
    Velmora_VIB_Free(reference);
    Velmora_VIB_Free(image);
  }
}

TEST(GpuMatchesCpu, FftForwardAndInverse) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> dist(-1, 1);
  // A square, a wide shape and a single row, so that rows and columns taken in the wrong order
  // would show.
  for (auto [rows, columns] : {std::pair{32, 32}, std::pair{16, 64}, std::pair{1, 8}})
    for (int inverse : {0, 1}) {
      // Three times rows * columns elements: 3072 for the first two shapes and 24 for the last.
      const size_t n = size_t(rows) * size_t(columns) * 3;
      // The output arrays start at zero, so an element that neither path writes compares as equal.
      std::vector<float> re(n), im(n), gr(n), gi(n), cr(n), ci(n);
      for (size_t i = 0; i < n; ++i) re[i] = dist(rng), im[i] = dist(rng);
      FFT2Df(rows, uintptr_t(columns), inverse, re.data(), im.data(), gr.data(), gi.data(), nullptr, nullptr);
      Cpu_FFT2Df(rows, uintptr_t(columns), inverse, re.data(), im.data(), cr.data(), ci.data(), nullptr, nullptr);
      // An absolute difference, not a share of a maximum, since these floats belong to no image.
      double largest = 0;
      for (size_t i = 0; i < n; ++i)
        largest = std::max({largest, double(std::fabs(gr[i] - cr[i])), double(std::fabs(gi[i] - ci[i]))});
      // The same single-precision operations in the same order.
      EXPECT_LE(largest, 1e-6) << rows << "x" << columns << " inverse " << inverse;
    }
}

TEST(GpuMatchesCpu, CielabInheritance) {
  for (int bits : kDepths)
    for (bool luminance : {true, false}) {
      Velmora_VIB* target = RandomImage(31, 29, bits, 6);
      Velmora_VIB* source = RandomImage(31, 29, bits, 7);
      // Cloned before the first call, because inheritance overwrites its target. The source is
      // const and serves both paths.
      Velmora_VIB* twin = Velmora_VIB_Clone(target);
      if (luminance) {
        Velmora_VIB_Channel_InheritLuminanceCIELAB(target, source);
        Cpu_Velmora_VIB_Channel_InheritLuminanceCIELAB(twin, source);
      } else {
        Velmora_VIB_Channel_InheritChromaCIELAB(target, source);
        Cpu_Velmora_VIB_Channel_InheritChromaCIELAB(twin, source);
      }
      // All three planes are compared, since a change of lightness or chroma in CIELAB can move
      // each of red, green and blue.
      for (int c = 0; c < 3; ++c) {
        const Sample* a = c == 0 ? target->red : (c == 1 ? target->green : target->blue);
        const Sample* b = c == 0 ? twin->red : (c == 1 ? twin->green : twin->blue);
        const Difference d = Compare(target, a, b);
        // The CPU workers scale by max - 1, the GPU body by max.
        EXPECT_WITHIN(d, 1e-4, 1e-5, "bits " << bits << " luminance " << luminance << " plane " << c);
      }
      Velmora_VIB_Free(twin);
      Velmora_VIB_Free(source);
      Velmora_VIB_Free(target);
    }
}

TEST(GpuMatchesCpu, Gamma) {
  for (int bits : kDepths)
    for (double gamma : {2.0, 0.5, 2.2, 1.0, 0.7}) {
      Velmora_VIB* image = RandomImage(33, 17, bits, 8);
      Velmora_VIB* twin = Velmora_VIB_Clone(image);
      Velmora_VIB_GammaCorrect_RGB(image, gamma);
      Cpu_Velmora_VIB_GammaCorrect_RGB(twin, gamma);
      // Red goes on through the inverse gamma, 2.0 being followed by 0.5, so its comparison covers
      // the error of two calls in a row. Green and blue show the RGB call alone. Each path
      // continues from its own first result.
      Velmora_VIB_GammaCorrect_Channel(image, image->red, 1.0 / gamma);
      Cpu_Velmora_VIB_GammaCorrect_Channel(twin, twin->red, 1.0 / gamma);
      for (int c = 0; c < 3; ++c) {
        const Sample* a = c == 0 ? image->red : (c == 1 ? image->green : image->blue);
        const Sample* b = c == 0 ? twin->red : (c == 1 ? twin->green : twin->blue);
        const Difference d = Compare(image, a, b);
        EXPECT_WITHIN(d, 5e-5, 2e-5, "bits " << bits << " gamma " << gamma << " plane " << c);
      }
      Velmora_VIB_Free(twin);
      Velmora_VIB_Free(image);
    }
}

TEST(GpuMatchesCpu, AdaptiveStretch) {
  for (int bits : kDepths)
    for (double blend : {0.0, 0.6}) {
      Velmora_VIB* image = RandomImage(64, 48, bits, 9, 2);
      const Velmora_VIB_StretchRegion region{8, 6, 40, 30, 0.4};
      // The input is const and each path returns a new image, so no clone is needed.
      Velmora_VIB* gpu = Velmora_VIB_AdaptiveStretch_Body(image, region, 1.5, 2.2, blend);
      Velmora_VIB* cpu = Cpu_Velmora_VIB_AdaptiveStretch_Body(image, region, 1.5, 2.2, blend);
      for (int c = 0; c < 3; ++c) {
        const Sample* a = c == 0 ? gpu->red : (c == 1 ? gpu->green : gpu->blue);
        const Sample* b = c == 0 ? cpu->red : (c == 1 ? cpu->green : cpu->blue);
        // The GPU result supplies size, layout and maximum for both, so the two results must agree
        // in size and depth.
        const Difference d = Compare(gpu, a, b);
        // Float blur weights and contrast levels move a few bin edges by a level.
        EXPECT_WITHIN(d, 5e-4, 2e-5, "bits " << bits << " blend " << blend << " plane " << c);
      }
      Velmora_VIB_Free(gpu);
      Velmora_VIB_Free(cpu);
      Velmora_VIB_Free(image);
    }
}

TEST(GpuMatchesCpu, BackgroundExtraction) {
  for (int bits : kDepths) {
    const struct {
      int32_t hsize, vsize, angle;
      float s, g;
    } cases[] = {{6, 4, 0, 0.0f, 0.0f}, {9, 7, 100, 1.0f, 0.5f}, {5, 5, 60, 0.5f, 2.0f}};
    for (const auto& c : cases) {
      Velmora_VIB* image = RandomImage(45, 33, bits, 11, 1);
      Velmora_VIB* twin = Velmora_VIB_Clone(image);
      // Red is overwritten in place, hence the twin. Both calls must get the same arguments, with
      // the two extra parameters at 0.
      Velmora_VIB_BackgroundExtractChannel(image, image->red, c.hsize, c.vsize, c.angle, 0, c.s, c.g, 0, nullptr,
                                           nullptr);
      Cpu_Velmora_VIB_BackgroundExtractChannel(twin, twin->red, c.hsize, c.vsize, c.angle, 0, c.s, c.g, 0, nullptr,
                                               nullptr);
      // The same windows; the mean in floats against the truncated integer mean.
      EXPECT_WITHIN(Compare(image, image->red, twin->red), 2e-5, 2e-6, "bits " << bits << " angle " << c.angle);
      Velmora_VIB_Free(twin);
      Velmora_VIB_Free(image);
    }
  }
}

TEST(GpuMatchesCpu, EdgeFilter) {
  for (int bits : kDepths) {
    // Radius 500 exceeds both sides of the 40 by 30 image and 0 is the other extreme; the third
    // case also passes a negative a.
    const struct { int32_t a, b, radius; } cases[] = {{0, 0, 5}, {4, 2, 9}, {-3, 6, 500}, {0, 0, 0}};
    for (const auto& c : cases) {
      Velmora_VIB* image = RandomImage(40, 30, bits, 12);
      Sample* gpu =
          Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(image, image->blue, c.a, c.b, c.radius, nullptr, nullptr);
      Sample* cpu = Cpu_Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(image, image->blue, c.a, c.b, c.radius,
                                                                           nullptr, nullptr);
      // With a maximum of 65535, one level is about 1.53e-5, so a pixel may be off by one level
      // but not two. The mean limit then allows about 157 of the 1200 pixels to be off by one. The
      // macro evaluates Compare twice, which does no harm because it just reads.
      EXPECT_WITHIN(Compare(image, gpu, cpu), 2e-5, 2e-6, "bits " << bits << " radius " << c.radius);
      Velmora_VIB_PlaneFree(gpu);
      Velmora_VIB_PlaneFree(cpu);
      Velmora_VIB_Free(image);
    }
  }
}

TEST(GpuMatchesCpu, TinyAndEmptyPlanes) {
  // One pixel: blur, PSF convolution and SNR equalisation copy it.
  Velmora_VIB* one = RandomImage(1, 1, 16, 10);
  Velmora_VIB* psf = Velmora_VIB_New(3, 3);
  for (int i = 0; i < 9; ++i) psf->red[i] = 1 << 12;
  // A single pixel has no neighbours to mix in, so the checks below ask for exact equality with no
  // tolerance. The SNR call takes green as its reference, so a result equal to red shows that the
  // reference did not leak in.
  Sample* a = Velmora_VIB_FractionalGaussianBlurChannel(one, one->red, nullptr, nullptr, 3.0);
  Sample* b = Velmora_VIB_ConvolveChannelWithPSF(one, one->red, psf, nullptr, nullptr);
  Sample* c = Velmora_VIB_EqualizeSNRChannel(one, one->red, one->green, nullptr, nullptr, 2.0f, 8.0);
  EXPECT_EQ(a[0], one->red[0]);
  EXPECT_EQ(b[0], one->red[0]);
  EXPECT_EQ(c[0], one->red[0]);
  Velmora_VIB_PlaneFree(a);
  Velmora_VIB_PlaneFree(b);
  Velmora_VIB_PlaneFree(c);
  // No pixels: gamma and CIELAB inheritance have nothing to send.
  Velmora_VIB* empty = Velmora_VIB_New(0, 0);
  // OpenCL refuses a buffer of size zero, so these calls have to return before creating one. There
  // is no value to check: the test passes if they come back. The second call also uses one image
  // as both target and source.
  Velmora_VIB_GammaCorrect_RGB(empty, 2.2);
  Velmora_VIB_Channel_InheritChromaCIELAB(empty, empty);
  Velmora_VIB_Free(empty);
  Velmora_VIB_Free(psf);
  Velmora_VIB_Free(one);
}

}  // namespace

#undef EXPECT_WITHIN
