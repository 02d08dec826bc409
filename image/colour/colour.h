// Colour-space arithmetic: the luminance-difference form of whole images, and
// per-pixel HSL, HSV, XYZ and CIELAB conversions on values in 0..1.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// In place: red := Y, green := B - Y, blue := R - Y (wG = 1 - wR - wB); no clamping.
void Velmora_VIB_Channel_RGB2YCbYCr(Velmora_VIB* image, double wR, double wB);
// In place back to RGB, clamped to 0 .. 2^bits - 1.
void Velmora_VIB_Channel_YCbYCr2RGB(Velmora_VIB* image, double wR, double wB);

double Velmora_VIB_Channel_Hue2RGB(double p, double q, double t);
// Outputs marked optional below may be null.
void Velmora_VIB_Channel_HSL2RGB(double* r, double* g, double* b, double h, double s, double l);  // optional
void Velmora_VIB_Channel_RGB2HSL(double* h, double* s, double* l, double r, double g, double b);  // optional
// The same two with the hue as its sector value (degrees / 60: the remainder,
// or + 2, or + 4) and as a fraction of the turn (degrees / 360).
void Velmora_VIB_Channel_RGB2HSLSector(double* sector, double* s, double* l, double r, double g, double b);
void Velmora_VIB_Channel_HSL2RGBFraction(double* r, double* g, double* b, double t, double s, double l);
void Velmora_VIB_Channel_RGB2HSV(double* h, double* s, double* v, double r, double g, double b);
// Results scaled to 255.
void Velmora_VIB_Channel_HSV2RGB(int32_t* r, int32_t* g, int32_t* b, double h, double s, double v);
// Hue -1 marks a black input.
void RGBtoHSV(float r, float g, float b, float* h, float* s, float* v);
void Velmora_VIB_Channel_RGB2XYZWithMatrix(double* X, double* Y, double* Z, const double matrix[9], double r, double g,
                                           double b);                                             // optional
void Velmora_VIB_Channel_RGB2XYZ(double* X, double* Y, double* Z, double r, double g, double b);  // optional
void Velmora_VIB_Channel_XYZ2RGB(double* r, double* g, double* b, double X, double Y, double Z);  // optional
// sRGB-companded 0..1 in; D65 CIELAB out (optional).
void Velmora_VIB_Channel_RGB2CIELAB(double* L, double* a, double* b, double r, double g, double bl);
// The sRGB decoding of one companded value (what the conversion above applies
// to each of r, g and bl first), and the rest of the conversion from decoded
// values: the same results as the conversion above; the second gives L alone.
double Velmora_VIB_Channel_SRGBLinearise(double x);
void Velmora_VIB_Channel_LinearRGB2CIELAB(double* L, double* a, double* b, double r, double g, double bl);
double Velmora_VIB_Channel_LinearRGB2CIELABLightness(double r, double g, double bl);
// Back to companded sRGB, not clamped (optional).
void Velmora_VIB_Channel_CIELAB2RGB(double* r, double* g, double* b, double L, double a, double bl);
