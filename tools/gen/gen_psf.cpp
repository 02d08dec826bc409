// The PSF generator's image work: the aperture drawing, the diffraction
// step and the optics block a PSF carries to the star synthesis.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/kernel.h"
#include "image/core/workers.h"
#include "image/filters/blur.h"
#include "image/geometry/rotate.h"
#include "image/spectral/fft.h"
#include "image/tone/levels.h"
#include "tools/gen/gen.h"

namespace {

using S = Velmora_VIB_Sample;

void Post(Velmora_VIB_ProgressFn progress, void* context, int32_t percent) {
  if (progress) progress(context, percent, 100);
}

// Drawing frame: n x n, centre m, g pixels per millimetre.
struct Frame {
  Velmora_VIB* image;
  int32_t n;
  int32_t m;
  double g;
};

// The bar [p0, p1] x [q0, q1] turned by a degrees about the centre, as two
// solid triangles of value k (pixels outside the image are skipped).
void Bar(const Frame& f, double p0, double p1, double q0, double q1, double a, S k) {
  double x[4], y[4];
  const double u[4] = {p0, p1, p0, p1}, v[4] = {q0, q0, q1, q1};
  for (int i = 0; i < 4; ++i) {
    Velmora_RotateCoordsAroundOrigin(&x[i], &y[i], u[i], v[i], a);
    x[i] += f.m;
    y[i] += f.m;
  }
  Velmora_VIB_DrawTriangleSolid(f.image, k, k, k, x[0], y[0], x[1], y[1], x[2], y[2]);
  Velmora_VIB_DrawTriangleSolid(f.image, k, k, k, x[3], y[3], x[2], y[2], x[1], y[1]);
}

int64_t Dist2(int32_t x, int32_t y, int32_t n, int32_t m) {
  const int64_t dy = int64_t(y) - n / 2, dx = int64_t(x) - m;
  return dy * dy + dx * dx;
}

// Colour spread: red spread along the main diagonal both ways, blue towards
// the lower right, green kept; blended with the unspread disc by `percent`.
// The spread reads the neighbours as drawn (bars reach beyond the disc);
// everything outside the disc ends at 0, the unspread reference included. Done in place with two saved rows.
void ColourSpread(Velmora_VIB* a, int32_t n, int32_t m, int64_t e, int32_t percent) {
  const size_t w = size_t(n);
  std::vector<S> prevR(w, 0), prevB(w, 0), curR(w), curB(w);
  for (int32_t y = 0; y < n; ++y) {
    const uint32_t row = Velmora_VIB_Index(a, 0, y);
    for (int32_t x = 0; x < n; ++x) {
      curR[size_t(x)] = a->red[row + uint32_t(x)];
      curB[size_t(x)] = a->blue[row + uint32_t(x)];
    }
    for (int32_t x = 0; x < n; ++x) {
      const uint32_t i = row + uint32_t(x);
      const S refR = curR[size_t(x)], refG = a->green[i], refB = curB[size_t(x)];
      S r = refR, b = refB;
      if (y > 0 && x > 0) {
        r = std::max(r, prevR[size_t(x - 1)]);
        b = std::max(b, prevB[size_t(x - 1)]);
      }
      if (y + 1 < n && x + 1 < n) r = std::max(r, a->red[Velmora_VIB_Index(a, x + 1, y + 1)]);
      if (Dist2(x, y, n, m) >= e) {
        a->red[i] = a->green[i] = a->blue[i] = 0;
        continue;
      }
      const S g = refG;
      a->red[i] = S((int64_t(percent) * r + int64_t(100 - percent) * refR) / 100);
      a->green[i] = S((int64_t(percent) * g + int64_t(100 - percent) * refG) / 100);
      a->blue[i] = S((int64_t(percent) * b + int64_t(100 - percent) * refB) / 100);
    }
    std::swap(prevR, curR);
    std::swap(prevB, curB);
  }
}

// One band of transform rows to magnitudes: bin (x, y) lands at
// ((x + w/2) mod w, (y + h/2) mod h), times 65536 and the radial taper.
struct MagnitudeJob {
  const float* re;
  const float* im;
  Velmora_VIB* psf;
  int32_t first, end;
};

void Magnitude(void* record) {
  const MagnitudeJob& j = *static_cast<const MagnitudeJob*>(record);
  Velmora_VIB* psf = j.psf;
  const int32_t w = psf->width, h = psf->height;
  S* planes[3] = {psf->red, psf->green, psf->blue};
  const double hw = double(w / 2);
  for (int32_t y = j.first; y < j.end; ++y) {
    const int32_t ty = (y + h / 2) % h;
    const double dy = double(ty) - h / 2;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t tx = (x + w / 2) % w;
      const double dx = double(tx) - w / 2;
      const double t = std::max(0.0, (hw - std::sqrt(dx * dx + dy * dy)) / hw);
      const uint32_t out = Velmora_VIB_Index(psf, tx, ty);
      const size_t in = (size_t(y) * size_t(w) + size_t(x)) * 3;
      for (int c = 0; c < 3; ++c) {
        const float power = j.re[in + size_t(c)] * j.re[in + size_t(c)] + j.im[in + size_t(c)] * j.im[in + size_t(c)];
        planes[c][out] = Velmora_VIB_Trunc(std::sqrt(double(power)) * 65536.0 * t);
      }
    }
  }
}

}  // namespace

bool Velmora_Psf_SetOptics(Velmora_VIB* psf, int32_t focal, int32_t aperture) {
  if (!psf) return false;
  const int32_t block[3] = {kVelmora_PsfMagic, focal, aperture};
  return Velmora_VIB_SetMetadata(psf, block, sizeof block);
}

bool Velmora_Psf_GetOptics(const Velmora_VIB* psf, Velmora_PsfOptics* out) {
  int32_t block[3];
  if (!psf || !psf->metadata || psf->metadataLength < sizeof block) return false;
  std::memcpy(block, psf->metadata, sizeof block);
  if (block[0] != kVelmora_PsfMagic) return false;
  if (out) *out = Velmora_PsfOptics{block[1], block[2]};
  return true;
}

double Velmora_PsfGen_TubeMillimetres(int32_t index) {
  const double inches = index == 1 ? 1.25 : index == 2 ? 2.0 : 3.0;
  return inches / 0.0393700787402;
}

Velmora_VIB* Velmora_PsfGen_Aperture(const Velmora_PsfGenParams& p, int32_t n, Velmora_VIB_ProgressFn progress,
                                     void* context) {
  if (n < 2 || p.aperture <= 0) return nullptr;
  // Refused before it is made when the memory is not there (an allocation the
  // system promises may still not be had).
  if (!HOST_Kernel_MemoryFits(uint64_t(n) * uint64_t(n) * 3 * sizeof(S))) return nullptr;
  // Held until the blur has made the result from it (a give-up frees it).
  const Velmora_VIB_Held drawn(Velmora_VIB_NewOrNull(n, n));
  Velmora_VIB* image = drawn.get();
  if (!image) return nullptr;
  const S M = image->maxValue;
  const Frame f{image, n, n / 2, double(n) / double(p.aperture)};
  const S z = S((int64_t(p.obstructionLevel) * int64_t(M)) / 200);
  const double far = -(1.0 + f.m);  // every bar reaches in from beyond the left edge

  // Disc.
  const double half = double(n) * 0.5 - 1.0;
  const int64_t e = int64_t(half * half);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x)
      if (Dist2(x, y, n, f.m) < e) {
        const uint32_t i = Velmora_VIB_Index(image, x, y);
        image->red[i] = image->green[i] = image->blue[i] = M;
      }
  Post(progress, context, 14);

  // Rim blocks: 2 mm deep, 4 mm wide, the first at 10 degrees.
  for (int32_t i = 0; i < p.rimBlocks; ++i)
    Bar(f, far, 2 * f.g - f.m, -2 * f.g, 2 * f.g, 10.0 + 360.0 * i / p.rimBlocks, z);
  Post(progress, context, 28);

  // Focuser tube: its end and a 1.1 times wider part reaching in P.
  if (p.tube != 0) {
    const double T = f.g * Velmora_PsfGen_TubeMillimetres(p.tube), P = f.g * p.tubeIntrusion;
    Bar(f, far, 1.5 * P - f.m, -T / 2, T / 2, p.tubeAngle, z);
    Bar(f, far, P - f.m, -0.55 * T, 0.55 * T, p.tubeAngle, z);
  }
  Post(progress, context, 42);

  // Central obstruction: only over the open disc.
  const double r = double(n) * p.obstruction * 0.005;
  const int64_t r2 = int64_t(r * r);
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      const uint32_t i = Velmora_VIB_Index(image, x, y);
      if (Dist2(x, y, n, f.m) < r2 && image->red[i] == M && image->green[i] == M && image->blue[i] == M)
        image->red[i] = image->green[i] = image->blue[i] = z;
    }
  Post(progress, context, 57);

  // Spider vanes from the edge to the centre, with blocks at their outer ends.
  if (p.vaneThickness != 0 && p.vanes != 0) {
    const double h = f.g * p.vaneThickness * 0.05;
    for (int32_t i = 0; i < p.vanes; ++i) {
      const double a = 360.0 * i / p.vanes;
      Bar(f, far, 0, -h, h, a, z);
      if (p.vaneBlock != 0) {
        const double s = f.g * p.vaneBlock * 0.05;
        Bar(f, far, s - f.m, -s, s, a, z);
      }
    }
  }
  Post(progress, context, 71);

  if (p.colourSpread != 0) ColourSpread(image, n, f.m, e, p.colourSpread);
  Post(progress, context, 85);

  // Mirror clips, twice as opaque a value, the first at 45 degrees.
  if (p.clips != 0) {
    const double l = f.g * p.clipSize;
    for (int32_t i = 0; i < p.clips; ++i)
      Bar(f, far, l / 3 - f.m, -l / 2, l / 2, 45.0 + 360.0 * i / p.clips, Velmora_VIB_Mul(z, 2));
  }
  Post(progress, context, 100);

  // The blur's result and its row ring, or nothing drawn at all.
  if (!HOST_Kernel_MemoryFits(uint64_t(Velmora_VIB_PlaneSamples(image)) * 3 * sizeof(S) + (uint64_t(n) << 10)))
    return nullptr;
  Velmora_VIB* blurred = Velmora_VIB_FractionalGaussianBlur(image, nullptr, nullptr, 0.66);
  Velmora_VIB_Cap(blurred, blurred->maxValue);
  return blurred;
}

Velmora_VIB* Velmora_PsfGen_Diffract(const Velmora_VIB* aperture, Velmora_VIB_ProgressFn progress, void* context) {
  if (!aperture) return nullptr;
  const int32_t w = aperture->width, h = aperture->height;
  if (Velmora_FFT_Log2Exact(uint64_t(w)) < 0 || Velmora_FFT_Log2Exact(uint64_t(h)) < 0) return nullptr;
  const size_t count = size_t(w) * size_t(h) * 3;
  // The two arrays and the PSF: checked first, as the system may promise them and fail on first touch.
  if (!HOST_Kernel_MemoryFits(uint64_t(count) * (2 * sizeof(float) + sizeof(S)))) return nullptr;
  // The transform runs in place on one real and one imaginary array.
  // Held while the transform and the magnitudes may give up.
  const Velmora_VIB_HeldBlock heldRe(std::malloc(count * sizeof(float))), heldIm(std::calloc(count, sizeof(float)));
  float* re = static_cast<float*>(heldRe.get());
  float* im = static_cast<float*>(heldIm.get());
  Velmora_VIB_Held held(Velmora_VIB_NewNoAllocate(w, h));  // 16-bit header, maximum 65535
  Velmora_VIB* psf = held.get();
  psf->red = Velmora_VIB_PlaneAlloc(psf->stride, h);
  psf->green = Velmora_VIB_PlaneAlloc(psf->stride, h);
  psf->blue = Velmora_VIB_PlaneAlloc(psf->stride, h);
  if (!re || !im || !psf->red || !psf->green || !psf->blue) return nullptr;
  Post(progress, context, 50);
  const float scale = 1.0f / float(int64_t(1) << aperture->bitsPerChannel);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t i = Velmora_VIB_Index(aperture, x, y);
      float* o = re + (size_t(y) * size_t(w) + size_t(x)) * 3;
      o[0] = float(aperture->red[i]) * scale;
      o[1] = float(aperture->green[i]) * scale;
      o[2] = float(aperture->blue[i]) * scale;
    }
  FFT2Df(h, uintptr_t(w), 0, re, im, re, im, progress, context);
  MagnitudeJob job{};
  job.re = re;
  job.im = im;
  job.psf = psf;
  const int32_t n = std::max<int32_t>(1, std::min<int32_t>(Velmora_VIB_Workers_Count(), h));
  MagnitudeJob* jobs = Velmora_VIB_Workers_NewRecords<MagnitudeJob>(n);
  const Velmora_VIB_Workers_RecordsFree release{jobs};
  jobs[0] = job;
  Velmora_VIB_Workers_RunBands(Magnitude, jobs, n, h, &MagnitudeJob::first, &MagnitudeJob::end);
  return held.Take();
}
