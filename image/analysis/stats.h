// Image statistics: range, mean and spread; range after a blur; mean, median
// and mode from 65536-bin histograms; the dominant-channel map; tagging of the
// brightest pixels. Every output pointer may be null (not written).
#pragma once

#include "image/core/vib.h"

// Range and mean over R, G and B, the deviation as a fraction of the maximum.
// The mean sums floor((R + G + B) / 3) >> 8 and divides by the pixel count in
// 256ths. Nothing is written without an image or without R, G and B.
void Velmora_VIB_Stats(const Velmora_VIB* image, Velmora_VIB_Sample* min, Velmora_VIB_Sample* max,
                       Velmora_VIB_Sample* mean, double* deviation);
// The same over one plane of the image's shape.
void Velmora_VIB_StatsChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, Velmora_VIB_Sample* min,
                              Velmora_VIB_Sample* max, Velmora_VIB_Sample* mean, double* deviation);

// Range over R, G and B of a blurred copy (radius 0: of a plain copy).
void Velmora_VIB_StatsFiltered(const Velmora_VIB* image, Velmora_VIB_Sample* min, Velmora_VIB_Sample* max,
                               double radius);
// Range of each colour plane of a blurred copy.
void Velmora_VIB_GetMinMaxValuesRGBFiltered(const Velmora_VIB* image, Velmora_VIB_Sample* minR,
                                            Velmora_VIB_Sample* maxR, Velmora_VIB_Sample* minG,
                                            Velmora_VIB_Sample* maxG, Velmora_VIB_Sample* minB,
                                            Velmora_VIB_Sample* maxB, double radius, Velmora_VIB_ProgressFn progress,
                                            void* context);

// Mean, median and mode (fractions of the 16-bit range) of the luminance histogram.
void Velmora_VIB_MeanMedianMode(const Velmora_VIB* image, double* mean, double* median, double* mode);
// The same restricted to the bins [low * 65536, high * 65536).
void Velmora_VIB_MeanMedianModeRange(const Velmora_VIB* image, double* mean, double* median, double* mode, double low,
                                     double high);
// The same for the histogram of one plane.
void Velmora_VIB_MeanMedianModeChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, double* mean,
                                       double* median, double* mode);

// New image: per pixel, each channel that is the greatest (8-bit reduced) is
// the maximum, the others 0.
Velmora_VIB* Velmora_VIB_MaxRGBMap(const Velmora_VIB* image);

// In place: pixels brighter than the level below which the given fraction of
// the pixels lies become white, all others black. Returns fraction x pixels.
double Velmora_VIB_TagPercentileOfBrightestPixels(Velmora_VIB* image, double fraction);

// The luminance the statistics use: trunc(0.587 G + 0.299 R + 0.114 B).
inline Velmora_VIB_Sample Velmora_VIB_StatsLuminance(Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b) {
  return Velmora_VIB_Sample(0.587 * double(g) + 0.299 * double(r) + 0.114 * double(b));
}
