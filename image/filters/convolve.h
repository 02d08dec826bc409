// Convolution: a plane spread through a point-spread function (PSF) image on
// the workers, and the simpler convolutions with a kernel of doubles, with a
// PSF image, with the PSF stored in "psf.jpg", and on planes of doubles.
//
// A gather computes each output from the inputs around it; a scatter adds each
// input, weighted, into the outputs around it (the gather with the kernel turned
// by 180 degrees). Kernels are kw x kh entries row by row, centred on
// (kw / 2, kh / 2).
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Per-worker record of the PSF convolution (interleaved columns: worker index
// takes x = index, index + count, ...).
struct Velmora_VIB_PSFJob {
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t psfStride;
  int32_t psfWidth;
  int32_t psfHeight;
  int32_t count;
  int32_t index;
  Velmora_VIB_ProgressFn progress;
  void* context;
  const Velmora_VIB_Sample* src;
  const Velmora_VIB_Sample* psf;  // the PSF image's red plane
  Velmora_VIB_Sample* dst;        // zeroed before the workers start
  uint8_t wideSums;               // the sums of a sample could leave 64 bits: keep them in 128 (set by the body)
};

// The PSF-weighted mean of the neighbourhood of every sample: weights are the
// PSF's red samples shifted right by 4 bits, PSF(0, 0) weighs the upper left
// neighbour (no mirroring), taps outside the image count in neither sum. An
// image of fewer than 2 pixels is copied. New plane of stride x height samples.
// CPU body in image/cpu, GPU body in image/opencl.
Velmora_VIB_Sample* Velmora_VIB_ConvolveChannelWithPSF(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB* psf, Velmora_VIB_ProgressFn progress,
                                                       void* context);
void Velmora_VIB_ConvolveChannelWithPSFThread(void* job);
// True when a plane's largest |sample| times the PSF's summed |weight| leaves
// 64 bits, so that the worker must sum in 128 (the job's wideSums).
bool Velmora_VIB_PSFNeedsWideSums(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, const Velmora_VIB* psf);

// Gather of R, G, B with a kernel of doubles, the sum truncated toward zero
// after every tap, not divided by the weights inside the image, not clamped.
Velmora_VIB* Velmora_VIB_Convolve(const Velmora_VIB* image, const double* kernel, int32_t kw, int32_t kh);

// Scatter of R, G, B through the grey kernel of a PSF image (normalised to sum
// 1); a PSF image without light gives a black image.
Velmora_VIB* Velmora_VIB_ConvolveWithAnotherVIB(const Velmora_VIB* image, const Velmora_VIB* psf);

// Scatter of one plane through the grey kernel of "psf.jpg" in the working
// directory, read with the installed JPEG loader. Null when no loader is
// installed or the file is missing or cannot be decoded.
Velmora_VIB_Sample* Velmora_VIB_ConvolveWithPSF(const Velmora_VIB* image, const Velmora_VIB_Sample* plane);

// Scatter on a plane of w x h doubles with the kernel as given (unnormalised);
// new plane of w x h doubles (free with std::free).
double* Velmora_VIB_ConvolveWithPSF2(const double* plane, int32_t w, int32_t h, const double* kernel, int32_t kw,
                                     int32_t kh);

// The grey kernel of a PSF image: (R + G + B) / (3 max) per pixel, then scaled
// to sum 1 (left at 0 when the image holds no light). New array of
// width x height doubles (free with std::free).
double* Velmora_VIB_GreyPSFKernel(const Velmora_VIB* psf);

// The JPEG reader the image library loads "psf.jpg" with. The image layer does
// not read files of its own: the program installs the formats layer's
// Velmora_VIB_LoadJPG here at start-up (null uninstalls).
typedef Velmora_VIB* (*Velmora_VIB_JPEGLoader)(const char* path);
void Velmora_VIB_SetJPEGLoader(Velmora_VIB_JPEGLoader loader);
