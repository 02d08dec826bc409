// Camera RGB to linear sRGB: the camera's XYZ-to-camera matrix, rows
// normalised so that white stays white, inverted through the normal
// equations, then the standard XYZ-to-sRGB (D65) matrix.
#include <cmath>
#include <initializer_list>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "tools/color/color_matrices.h"

typedef Velmora_VIB_Sample Sample;

// Gauss-Jordan without pivoting on [w | I] (3 x 6); the right half becomes w^-1.
static void InvertInPlace(double w[3][6]) {
  for (int i = 0; i < 3; ++i) {
    const double d = w[i][i];
    for (int j = 0; j < 6; ++j) w[i][j] /= d;
    for (int k = 0; k < 3; ++k) {
      if (k == i) continue;
      const double f = w[k][i];
      for (int j = 0; j < 6; ++j) w[k][j] -= f * w[i][j];
    }
  }
}

void pseudoinverse(const double (*a)[3], double (*out)[3], int size) {
  double w[3][6];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < size; ++k) s += a[k][i] * a[k][j];
      w[i][j] = s;
      w[i][j + 3] = i == j ? 1.0 : 0.0;
    }
  InvertInPlace(w);
  for (int i = 0; i < size; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[i][k] * w[j][k + 3];
      out[i][j] = s;
    }
}

void cam_xyz_coeff(const double m[3][3], double k[3][3], double rowSumInverse[3]) {
  double n[3][3];
  for (int i = 0; i < 3; ++i) {
    const double s = m[i][0] + m[i][1] + m[i][2];
    rowSumInverse[i] = 1.0 / s;
    for (int j = 0; j < 3; ++j) n[i][j] = m[i][j] * rowSumInverse[i];
  }
  double p[3][3];
  pseudoinverse(n, p, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) k[i][j] = p[j][i];
}

// Row y of a plane (if any) within 0 .. top - 1, top = maximum - 1.
static void ClampRow(Sample* plane, size_t base, int32_t width, Sample top) {
  if (!plane) return;
  Sample* row = plane + base;
  for (int32_t x = 0; x < width; ++x) {
    if (row[x] >= top) row[x] = top - 1;
    else if (row[x] < 0) row[x] = 0;
  }
}

bool OrbColor_CameraToSrgbCoefficients(const OrbColor_MatrixEntry* row, double k[3][3]) {
  if (!row) return false;
  double m[3][3], inv[3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = double(row->trans[3 * i + j]) * 0.0001;
  cam_xyz_coeff(m, k, inv);
  // A matrix with a zero row sum or a singular normalised form has no
  // inverse: leave the image as it is rather than fill it with NaN.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(k[i][j])) return false;
  return true;
}

void OrbColor_CameraToSrgbRows(Velmora_VIB* image, const double k[3][3], int32_t first, int32_t end) {
  const double max = double(image->maxValue);
  const double unit = 1.0 / max;
  const Sample top = image->maxValue - 1;
  for (int32_t y = first; y < end; ++y) {
    const size_t base = size_t(y) * size_t(image->stride);
    Sample* pr = image->red + base;
    Sample* pg = image->green + base;
    Sample* pb = image->blue + base;
    for (int32_t x = 0; x < image->width; ++x) {
      const double r = double(pr[x]) * unit, g = double(pg[x]) * unit, b = double(pb[x]) * unit;
      const double X = k[0][0] * r + k[0][1] * g + k[0][2] * b;
      const double Y = k[1][0] * r + k[1][1] * g + k[1][2] * b;
      const double Z = k[2][0] * r + k[2][1] * g + k[2][2] * b;
      // Results far outside the sample range (a hostile matrix) are held
      // before the conversion to an integer; the clamp below ends the job.
      auto toSample = [&](double v) {
        v *= max;
        if (v > 4.0 * max) v = 4.0 * max;
        if (v < -4.0 * max) v = -4.0 * max;
        return Sample(v);
      };
      pr[x] = toSample(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
      pg[x] = toSample(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
      pb[x] = toSample(0.0557 * X - 0.2040 * Y + 1.0570 * Z);
    }
    for (Sample* plane : {image->red, image->green, image->blue, image->alpha, image->lum})
      ClampRow(plane, base, image->width, top);
  }
}

void mtr(Velmora_VIB* image, const OrbColor_MatrixEntry* row) {
  if (!image || !row || image->maxValue <= 0) return;
  double k[3][3];
  if (!OrbColor_CameraToSrgbCoefficients(row, k)) return;
  Velmora_VIB_Workers_ForBands(image->height,
                               [&](int32_t first, int32_t end) { OrbColor_CameraToSrgbRows(image, k, first, end); });
}
