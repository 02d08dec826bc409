// The two CIELAB inheritance workers: per pixel of the worker's rows, the
// target and the source go to CIELAB, the inherited components are swapped
// in and the triple goes back, scaled by the record's scale, unclamped.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

// Per-worker record of the two CIELAB workers (row bands: worker `index` of
// `count` takes the rows of band `index` of `count`, Velmora_VIB_Workers_Band).
struct Velmora_VIB_CIELABJob {
  int32_t stride;
  int32_t width;
  int32_t height;
  int32_t count;
  int32_t index;
  const Velmora_VIB_Sample* srcRed;
  const Velmora_VIB_Sample* srcGreen;
  const Velmora_VIB_Sample* srcBlue;
  Velmora_VIB_Sample* dstRed;
  Velmora_VIB_Sample* dstGreen;
  Velmora_VIB_Sample* dstBlue;
  double scale;  // samples are divided by it on input and results multiplied by it
  // Null, or the sRGB decoding of sample / scale for the samples 0 .. linearSize - 1
  // (the same values as computed one by one; other samples are computed).
  const double* linear;
  int32_t linearSize;
  // Out: pixels the vector pass stored, and pixels computed one by one (all
  // of them where the pass does not run).
  int64_t vectorised;
  int64_t recomputed;
};

// Fills a record's geometry and planes: the target's rows, changed in place
// from the source's samples of the same geometry, in `count` bands.
void Velmora_VIB_CIELABJob_Bind(Velmora_VIB_CIELABJob* job, Velmora_VIB* target, const Velmora_VIB* source,
                                int32_t count);

// The decoding table of a record when the samples' range is small enough (at
// most 2^16 levels), else null; free with std::free.
double* Velmora_VIB_CIELABJob_LinearTable(Velmora_VIB_Sample maxValue, double scale, int32_t* size);

// The CPU body of the lightness (or, lightness false, the chroma) inheritance
// on rows first .. end - 1 of a target and a source of the same geometry, on
// the calling thread, scale = source maximum - 1, with the decoding table of
// Velmora_VIB_CIELABJob_LinearTable for that scale (or null): the samples the
// CPU build's whole-image operations give those rows.
void Velmora_VIB_Channel_InheritCIELABRows(Velmora_VIB* target, const Velmora_VIB* source, bool lightness,
                                           const double* linear, int32_t linearSize, int32_t first, int32_t end);

// The two workers (one Velmora_VIB_CIELABJob each).
void Velmora_VIB_Channel_InheritLuminanceCIELABThread(void* job);
void Velmora_VIB_Channel_InheritChromaCIELABThread(void* job);
