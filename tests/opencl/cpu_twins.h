// The CPU bodies as the OpenCL build's tests and benchmarks see them: the
// same sources as the builds without OpenCL, compiled with the prefix Cpu_
// into velmora_image_cpu_bodies (see image/CMakeLists.txt).
#pragma once

#include <cstdint>

#include "image/core/vib.h"
#include "image/tone/adaptive_stretch.h"

// Declares the CPU bodies under names of their own, so that one program can link them beside the
// GPU bodies and run both on the same input. The functions that return a plane or an image take
// const input and hand back a result the caller frees. The void ones, apart from the FFT,
// overwrite the plane or image they are given. The declarations have C++ linkage, so their
// parameter types must match the definitions or the link fails.
Velmora_VIB_Sample* Cpu_Velmora_VIB_FractionalGaussianBlurChannel(const Velmora_VIB* image,
                                                                  const Velmora_VIB_Sample* plane,
                                                                  Velmora_VIB_ProgressFn progress, void* context,
                                                                  double sigma);
Velmora_VIB_Sample* Cpu_Velmora_VIB_ConvolveChannelWithPSF(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                           const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                           void* context);
Velmora_VIB_Sample* Cpu_Velmora_VIB_EqualizeSNRChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB_Sample* reference,
                                                       Velmora_VIB_ProgressFn progress, void* context, float strength,
                                                       double cap);
// The progress function and its context come last here, but before strength and cap in the
// function above. The tests give scale one float per pixel, width times height in all.
Velmora_VIB_Sample* Cpu_Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(
    const Velmora_VIB* image, const Velmora_VIB_Sample* plane, const Velmora_VIB_Sample* reference, const float* scale,
    Velmora_VIB_Sample offset, Velmora_VIB_Sample base, float strength, double cap, Velmora_VIB_ProgressFn progress,
    void* context);
// The target is changed in place, so a comparison needs a clone of it taken before either path
// runs.
void Cpu_Velmora_VIB_Channel_InheritLuminanceCIELAB(Velmora_VIB* target, const Velmora_VIB* source);
void Cpu_Velmora_VIB_Channel_InheritChromaCIELAB(Velmora_VIB* target, const Velmora_VIB* source);
// Results go to outReal and outImag, and the inputs stay as they were. The test gives each array
// three times rows * columns floats.
void Cpu_FFT2Df(intptr_t rows, uintptr_t columns, int inverse, const float* inReal, const float* inImag, float* outReal,
                float* outImag, Velmora_VIB_ProgressFn progress, void* context);
void Cpu_Velmora_VIB_GammaCorrect_Channel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, double gamma);
void Cpu_Velmora_VIB_GammaCorrect_RGB(Velmora_VIB* image, double gamma);
// Returns a new image, to be released with Velmora_VIB_Free rather than Velmora_VIB_PlaneFree.
// Leaving out the last two arguments passes no callback.
Velmora_VIB* Cpu_Velmora_VIB_AdaptiveStretch_Body(const Velmora_VIB* image, const Velmora_VIB_StretchRegion& region,
                                                  double sigma, double gamma, double blend,
                                                  Velmora_VIB_ProgressFn stop = nullptr, void* context = nullptr);
// Works in place on plane; the image itself is const.
void Cpu_Velmora_VIB_BackgroundExtractChannel(const Velmora_VIB* image, Velmora_VIB_Sample* plane, int32_t hsize,
                                              int32_t vsize, int32_t anglePercent, int32_t extra1, float s, float g,
                                              int32_t extra2, Velmora_VIB_ProgressFn progress, void* context);
Velmora_VIB_Sample* Cpu_Velmora_VIB_FilterAreaProgressivelyFromEdgeChannel(const Velmora_VIB* image,
                                                                           const Velmora_VIB_Sample* plane, int32_t a,
                                                                           int32_t b, int32_t radius,
                                                                           Velmora_VIB_ProgressFn progress,
                                                                           void* context);
