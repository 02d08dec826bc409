// The fractional Gaussian blur: sigma is the distance at which a tap's weight
// falls to one half (weight 2^(-x^2 / sigma^2)), the radius is
// r = trunc(sigma * 2.884053773201766 + 1), and every output is the weighted
// mean of the taps that fall inside the image, so edges keep their level. A
// blur that its progress callback stops still returns its plane, with no
// sample left unset (0, or partly filtered, where it did not reach).
#pragma once

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/filters/blur_filter.h"

// One plane blurred; a copy when r < 2 or the image has fewer than 2 pixels.
// CPU body in image/cpu, GPU body in image/opencl.
Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                              Velmora_VIB_ProgressFn progress, void* context,
                                                              double sigma);
// The same blur, made faster for a plane whose samples are 0 and at most one
// other level below 2^31 (a mask of set and clear pixels); any other plane
// goes to the blur above.
Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurTwoLevelChannel(const Velmora_VIB* image,
                                                                      const Velmora_VIB_Sample* plane,
                                                                      Velmora_VIB_ProgressFn progress, void* context,
                                                                      double sigma);
// The same blur of the plane that is `level` where a byte of `set` (setStride
// bytes a row) is nonzero and 0 elsewhere, without the plane: the samples of
// the blur above on that plane.
Velmora_VIB_Sample* Velmora_VIB_FractionalGaussianBlurSetBytes(const Velmora_VIB* image, const uint8_t* set,
                                                               int32_t setStride, Velmora_VIB_Sample level,
                                                               Velmora_VIB_ProgressFn progress, void* context,
                                                               double sigma);

// New image: R, G, B blurred; header of the image, no alpha, luminance or blob.
// sigma 0 (or not a number) gives Velmora_VIB_Clone.
Velmora_VIB* Velmora_VIB_FractionalGaussianBlur(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress,
                                                void* context, double sigma);
// The same without the sigma-0 test (for callers that have made it).
Velmora_VIB* Velmora_VIB_FractionalGaussianBlurNoCheck(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress,
                                                       void* context, double sigma);

// blur + second order / 24 per colour plane; sigma 0 (or NaN) gives a clone.
Velmora_VIB* Velmora_VIB_FractionalAntiAliasingBlur(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress,
                                                    void* context, double sigma);

// The anti-alias blur for a later downscale to `percent` of the size:
// sigma = log2(100 / percent); sigma 0 (or NaN) gives a clone.
Velmora_VIB* Velmora_VIB_NyquistBlur(const Velmora_VIB* image, Velmora_VIB_ProgressFn progress, void* context,
                                     double percent);
