// Contrast maps: per pixel, the weighted mean of |centre - neighbour| over the
// twelve nearest neighbours inside the plane (weight 4 for the direct ones, 2
// for the diagonals, 1 at distance two), in integer arithmetic, truncated; 0
// where no neighbour lies inside (a one-pixel plane). The variants apply a
// transfer to every sample first. Each returns a new width x height plane
// addressed y * stride + x, which the caller frees like any plane.
#pragma once

#include "image/core/vib.h"

// Raw samples (max is not used).
Velmora_VIB_Sample* Velmora_VIB_GenerateContrastMapChannel(int32_t width, int32_t height, int32_t stride,
                                                           Velmora_VIB_Sample max, const Velmora_VIB_Sample* plane);
// sRGB encoding curve first.
Velmora_VIB_Sample* Velmora_VIB_GenerateVisualContrastMapChannel(int32_t width, int32_t height, int32_t stride,
                                                                 Velmora_VIB_Sample max,
                                                                 const Velmora_VIB_Sample* plane);
// Rows first .. end - 1 of Velmora_VIB_GenerateVisualContrastMapChannel's map
// of the plane, made on the calling thread into out (row first at out, stride
// samples per row); the plane's rows around them are read as the whole map
// reads them.
void Velmora_VIB_VisualContrastMapRows(int32_t width, int32_t height, int32_t stride, Velmora_VIB_Sample max,
                                       const Velmora_VIB_Sample* plane, int32_t first, int32_t end,
                                       Velmora_VIB_Sample* out);
// sRGB decoding curve first.
Velmora_VIB_Sample* Velmora_VIB_GenerateInverseVisualContrastMapChannel(int32_t width, int32_t height, int32_t stride,
                                                                        Velmora_VIB_Sample max,
                                                                        const Velmora_VIB_Sample* plane);
// Gamma curve t^(1/gamma) written back into the input plane (gamma 1: untouched).
Velmora_VIB_Sample* Velmora_VIB_GenerateContrastMapChannelGammaCorrect(int32_t width, int32_t height, int32_t stride,
                                                                       Velmora_VIB_Sample max,
                                                                       Velmora_VIB_Sample* plane, double gamma);
// Level translation through a 2^24-entry table of levels in [0, 1].
Velmora_VIB_Sample* Velmora_VIB_GenerateVisualContrastMapChannelHistogramXlat(int32_t width, int32_t height,
                                                                              int32_t stride, Velmora_VIB_Sample max,
                                                                              const double* table,
                                                                              const Velmora_VIB_Sample* plane);
// Luminance of R, G, B (0.299, 0.587, 0.114), then the visual map.
Velmora_VIB_Sample* Velmora_VIB_GenerateContrastMap(int32_t width, int32_t height, int32_t stride,
                                                    Velmora_VIB_Sample max, const Velmora_VIB_Sample* red,
                                                    const Velmora_VIB_Sample* green, const Velmora_VIB_Sample* blue);
