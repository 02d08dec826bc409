// vmsample: writes the sample image a newcomer can open at once: a small
// synthetic star field as a stacked, still-linear 16-bit RGB PNG (dark sky
// with a faint gradient and noise, Gaussian stars, a faint nebula).
//
//   vmsample <out.png>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <lodepng.h>

namespace {

struct Rng {
  uint64_t s;
  uint32_t Next() {
    // The state wraps modulo 2^64. Dropping the low 33 bits keeps the better-mixed upper ones and
    // leaves 31, hence Unit's divisor of 2^31 and its range of 0 up to but excluding 1.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
  double Unit() { return double(Next()) / 2147483648.0; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vmsample <out.png>\n");
    return 2;
  }
  const int w = 1200, h = 800;
  std::vector<double> rgb(size_t(w) * h * 3);
  // The fixed seed makes each run draw the same picture; an extra draw anywhere shifts every later
  // noise value and star.
  Rng rng{1977};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sky = 0.010 + 0.006 * double(x) / w + 0.003 * double(y) / h;
      double nx = (x - 0.62 * w) / (0.18 * w), ny = (y - 0.42 * h) / (0.12 * h);
      double nebula = 0.006 * std::exp(-(nx * nx + ny * ny));
      double* p = &rgb[(size_t(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) {
        // Three uniform draws less their mean of 1.5 give roughly bell-shaped noise around zero,
        // within 0.00225 either way.
        double noise = (rng.Unit() + rng.Unit() + rng.Unit() - 1.5) * 0.0015;
        p[c] = sky * (c == 0 ? 1.08 : c == 1 ? 1.0 : 0.92) + nebula * (c == 0 ? 1.0 : c == 1 ? 0.35 : 0.55) + noise;
      }
    }
  for (int i = 0; i < 1500; ++i) {
    double cx = rng.Unit() * w, cy = rng.Unit() * h;
    // The fifth power keeps most stars faint: a draw of 0.5 gives a peak of about 0.038.
    double peak = 0.01 + 0.9 * std::pow(rng.Unit(), 5.0);
    double sd = 0.7 + 1.3 * rng.Unit();
    double tint[3] = {0.9 + 0.2 * rng.Unit(), 1.0, 0.85 + 0.3 * rng.Unit()};
    // Beyond five deviations the Gaussian is below 0.000004, less than one 16-bit step, so the cut
    // leaves no visible edge.
    int r = int(5 * sd) + 1;
    for (int y = int(cy) - r; y <= int(cy) + r; ++y)
      for (int x = int(cx) - r; x <= int(cx) + r; ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        double v = peak * std::exp(-d2 / (2 * sd * sd));
        double* p = &rgb[(size_t(y) * w + x) * 3];
        for (int c = 0; c < 3; ++c) p[c] += v * tint[c];
      }
  }
  std::vector<unsigned char> bytes(size_t(w) * h * 6);
  for (size_t i = 0; i < rgb.size(); ++i) {
    // Overlapping stars can add up past 1, which would wrap in 16 bits.
    double v = std::fmin(1.0, std::fmax(0.0, rgb[i]));
    auto s = uint16_t(std::lround(v * 65535.0));
    // PNG samples of 16 bits go high byte first.
    bytes[i * 2] = uint8_t(s >> 8);
    bytes[i * 2 + 1] = uint8_t(s & 0xFF);
  }
  unsigned error = lodepng::encode(argv[1], bytes, unsigned(w), unsigned(h), LCT_RGB, 16);
  if (error) {
    std::fprintf(stderr, "vmsample: %s\n", lodepng_error_text(error));
    return 1;
  }
  return 0;
}
