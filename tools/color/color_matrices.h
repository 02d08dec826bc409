// The colour matrices of the colour calibration tool: the row record, the
// camera table (identity, then XYZ-to-camera matrices of camera models) and
// the palette table (RGB-to-RGB mixes), the lookups by row, the matrix
// selector's fill, and the conversion of camera colours to linear sRGB.
#pragma once

#include <cstdint>

struct TRELK_Root;
struct Velmora_VIB;

// One table row. trans[0..8] is a 3 x 3 matrix, row-major, scaled by 10000;
// black, maximum and trans[9..11] are carried with the camera data and read
// by nothing.
struct OrbColor_MatrixEntry {
  const char* name;
  intptr_t black;
  intptr_t maximum;
  intptr_t trans[12];
};

inline constexpr int32_t kOrbColor_CameraRows = 280;
inline constexpr int32_t kOrbColor_PaletteRows = 36;

extern const OrbColor_MatrixEntry OrbColor_CameraXYZMatrices[kOrbColor_CameraRows];
extern const OrbColor_MatrixEntry OrbColor_UniversalRGBMatrices[kOrbColor_PaletteRows];

// A new copy of row n (free it with OrbColor_FreeMatrixEntry), or null for a
// row outside the table, negative rows included.
OrbColor_MatrixEntry* Application_Velmora_OrbColor_GetCameraXYZMatrixEntry(int32_t n);
OrbColor_MatrixEntry* Application_Velmora_OrbColor_GetUniversalRGBMatrixEntry(int32_t n);
void OrbColor_FreeMatrixEntry(OrbColor_MatrixEntry* entry);

// True when the camera table is the one offered: tracking on and the data
// declared linear, from a Bayer camera, not white balanced.
bool OrbColor_UsesCameraTable(uint8_t tracking, uint8_t bayer);

// Refills the matrix selector of the colour form with the names of the table
// in use and shows item 0; the stored selection is left to the caller.
void Application_Velmora_OrbColor_GenerateMatricesList(TRELK_Root* root);

// Camera matrix m (rows: camera red, green, blue; columns X, Y, Z): each row is
// divided by its sum (so XYZ white maps to camera white); k receives the
// inverse of that normalised matrix (camera to XYZ) by the normal equations,
// rowSumInverse the reciprocal row sums.
void cam_xyz_coeff(const double m[3][3], double k[3][3], double rowSumInverse[3]);

// out = a (aT a)^-1 for a matrix a of `size` rows of 3 (Gauss-Jordan without
// pivoting on [aT a | I]).
void pseudoinverse(const double (*a)[3], double (*out)[3], int size);

// Converts the image in place from camera RGB to linear sRGB through the row's
// matrix (trans[0..8]); every plane ends within 0 .. maximum - 2.
void mtr(Velmora_VIB* image, const OrbColor_MatrixEntry* row);
// mtr in two parts, for callers that run their own bands: the row's camera to
// XYZ coefficients (false for a matrix without an inverse, which mtr leaves
// the image unchanged for), then rows first .. end - 1 of an image whose
// maximum is positive converted on the calling thread, every plane clamped.
bool OrbColor_CameraToSrgbCoefficients(const OrbColor_MatrixEntry* row, double k[3][3]);
void OrbColor_CameraToSrgbRows(Velmora_VIB* image, const double k[3][3], int32_t first, int32_t end);
