// SNR equalisation and gain maps. Where a processed plane has more local
// contrast than its reference (visual or plain contrast maps), its sample is
// replaced by a Gaussian-weighted mean whose sigma grows with the logarithm of
// the contrast ratio times a strength, bounded by a cap; elsewhere, on
// saturated samples (maximum - 1 and above) and where either map is 0, the
// sample is kept. Gain maps write the ratios out as planes.
//
// The threaded operations run one worker per processor over a band of
// rows each (Velmora_VIB_ChannelJob) and return a new plane of height x stride
// samples; a cancelled call still returns its plane, with the samples not yet
// reached left 0. The image argument of the plane operations supplies width,
// height, stride and maximum only.
#pragma once

#include <cstdint>
#include <vector>

#include "image/core/vib.h"
#include "image/core/workers.h"
#include "image/filters/snr_image.h"
#include "image/filters/snr_window.h"

// Visual maps of source and reference. A plane of fewer than 2 pixels is copied.
// CPU body in image/cpu, GPU body in image/opencl.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannel(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                   const Velmora_VIB_Sample* reference, Velmora_VIB_ProgressFn progress,
                                                   void* context, float strength, double cap);

// Velmora_VIB_EqualizeSNRChannel's rows firstRow .. endRow - 1 (the same
// samples there; the other rows are left 0, or, where the build makes them
// anyway, hold theirs).
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelRows(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                       const Velmora_VIB_Sample* reference, int32_t firstRow,
                                                       int32_t endRow, Velmora_VIB_ProgressFn progress, void* context,
                                                       float strength, double cap);

// The visual map that Velmora_VIB_EqualizeSNRChannel makes of its reference
// plane, for callers that equalise several planes against the same reference;
// null where the build makes it elsewhere (OpenCL) or the plane is too small.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRReferenceMap(const Velmora_VIB* image, const Velmora_VIB_Sample* reference);
// Velmora_VIB_EqualizeSNRChannel with that map of the reference (kept by the
// caller); a null map gives Velmora_VIB_EqualizeSNRChannel itself.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithReferenceMap(
    const Velmora_VIB* image, const Velmora_VIB_Sample* plane, const Velmora_VIB_Sample* reference,
    const Velmora_VIB_Sample* referenceMap, Velmora_VIB_ProgressFn progress, void* context, float strength, double cap);

// Against the reference after the per-pixel transform (v - offset) * scale + base
// of both planes (scale packed by width); the ratio of the transformed planes'
// visual contrasts becomes the gain map, the smoothing compares the visual
// maps of the reference and the plane. A plane of fewer than 2 pixels is
// copied. CPU body in image/cpu, GPU body in image/opencl.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithPerPixelReference(
    const Velmora_VIB* image, const Velmora_VIB_Sample* plane, const Velmora_VIB_Sample* reference, const float* scale,
    Velmora_VIB_Sample offset, Velmora_VIB_Sample base, float strength, double cap, Velmora_VIB_ProgressFn progress,
    void* context);

// Maps through a level table of 2^24 doubles.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithHistogramXlat(const Velmora_VIB* image, const double* table,
                                                                    const Velmora_VIB_Sample* plane,
                                                                    const Velmora_VIB_Sample* reference,
                                                                    Velmora_VIB_ProgressFn progress, void* context,
                                                                    float strength, double cap);
// The same with the caller's gain map (height x stride floats).
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithHistogramXlatAndGainMap(
    const Velmora_VIB* image, const double* table, const float* gainMap, const Velmora_VIB_Sample* plane,
    const Velmora_VIB_Sample* reference, Velmora_VIB_ProgressFn progress, void* context, float strength, double cap);
// Smooths plane by the plain maps of comparison (first) and reference (second).
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRChannelWithReference(
    const Velmora_VIB* image, const Velmora_VIB_Sample* reference, const Velmora_VIB_Sample* plane,
    const Velmora_VIB_Sample* comparison, Velmora_VIB_ProgressFn progress, void* context, float strength, double cap);
// Strength lowered by (1 - g^exponent), g the modulation plane over (maximum - 1).
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRWithGainModulationChannel(const Velmora_VIB* image,
                                                                     const Velmora_VIB_Sample* plane,
                                                                     const Velmora_VIB_Sample* reference,
                                                                     const Velmora_VIB_Sample* modulation,
                                                                     Velmora_VIB_ProgressFn progress, void* context,
                                                                     float exponent, float strength, double cap);

// Per-pixel max(1, max(CA, 1) / min(max(CB, 1), max(CA, 1))) of the visual maps
// of a and b, height x stride floats (free with std::free); null when cancelled.
float* Velmora_VIB_GenerateFloatGainMap(const Velmora_VIB* image, const Velmora_VIB_Sample* a,
                                        const Velmora_VIB_Sample* b, Velmora_VIB_ProgressFn progress, void* context);
// Integer gains (gain x CB / CA, in 1/32768), scaled so that their mean is about
// the maximum: plain or visual contrast maps. Null when cancelled.
Velmora_VIB_Sample* Velmora_VIB_GenerateGainMap(const Velmora_VIB* image, const Velmora_VIB_Sample* a,
                                                const Velmora_VIB_Sample* b, Velmora_VIB_ProgressFn progress,
                                                void* context, float gain);
Velmora_VIB_Sample* Velmora_VIB_GenerateVisualGainMap(const Velmora_VIB* image, const Velmora_VIB_Sample* a,
                                                      const Velmora_VIB_Sample* b, Velmora_VIB_ProgressFn progress,
                                                      void* context, float gain);

// The gain map of the per-pixel-reference equalisation: both planes through
// (v - offset) * scale + base (scale packed by width), then the float gain
// map of the two (height x stride floats, free with std::free).
float* Velmora_VIB_PerPixelReferenceGainMap(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                            const Velmora_VIB_Sample* reference, const float* scale,
                                            Velmora_VIB_Sample offset, Velmora_VIB_Sample base);

// True where Velmora_VIB_EqualizeSNRChannel runs on the CPU workers, so that
// Velmora_SNR_VisualRows gives its samples; false where the GPU body runs.
// CPU body in image/cpu, GPU body in image/opencl.
bool Velmora_VIB_EqualizeSNROnWorkers();

// The visual-map equalisation (Velmora_VIB_EqualizeSNRChannel) of rows of
// one plane on the calling thread, from both maps of those rows, for callers
// that hand out the rows of several planes to their own workers: each worker
// keeps one of these per plane whose rows it takes (in any order), and the
// rows get the samples of the whole plane's equalisation.
class Velmora_SNR_VisualRows {
 public:
  // image: the width, height, stride and maximum of the plane.
  Velmora_SNR_VisualRows(const Velmora_VIB* image, const Velmora_VIB_Sample* plane, float strength, double cap);
  // Rows from .. to - 1: row y's samples of the plane's visual map at map1 +
  // (y - from) * stride, of the reference's at map2 + (y - from) * stride, and
  // its result written to out + (y - from) * stride.
  void Rows(int32_t from, int32_t to, const Velmora_VIB_Sample* map1, const Velmora_VIB_Sample* map2,
            Velmora_VIB_Sample* out);

 private:
  Velmora_VIB_ChannelJob job_;
  Velmora_SNR_RowSmoother smoother_;
  std::vector<Velmora_SNR_Window> windows_;
  std::vector<uint8_t> live_;
};

// Workers (one Velmora_VIB_ChannelJob each).
void Velmora_VIB_EqualizeSNRChannelThreadV2(void* job);
void Velmora_VIB_EqualizeSNRChannelWithGainModulationThreadV2(void* job);
void Velmora_VIB_EqualizeSNRChannelWithGainMapThread(void* job);
void Velmora_VIB_EqualizeSNRChannelThreadForDeconV2(void* job);

// The shared frame of the threaded equalisations: a zeroed result, record 0
// from the arguments, one worker per processor, wait; frees map1 and map2.
// The Keep form frees map1 only.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRRunKeep(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                   Velmora_VIB_Sample* map1, const Velmora_VIB_Sample* map2,
                                                   Velmora_VIB_ProgressFn progress, void* context, float strength,
                                                   double cap, Velmora_VIB_WorkerFn worker,
                                                   const Velmora_VIB_Sample* modulation, float exponent,
                                                   const float* gainMap);
// The Keep form over rows firstRow .. endRow - 1 of the plane only (the
// windows still read the rows around them; the other rows are left 0);
// endRow 0 is every row.
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRRunRows(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                                   Velmora_VIB_Sample* map1, const Velmora_VIB_Sample* map2,
                                                   int32_t firstRow, int32_t endRow, Velmora_VIB_ProgressFn progress,
                                                   void* context, float strength, double cap,
                                                   Velmora_VIB_WorkerFn worker, const Velmora_VIB_Sample* modulation,
                                                   float exponent, const float* gainMap);
Velmora_VIB_Sample* Velmora_VIB_EqualizeSNRRun(const Velmora_VIB* image, const Velmora_VIB_Sample* plane,
                                               Velmora_VIB_Sample* map1, Velmora_VIB_Sample* map2,
                                               Velmora_VIB_ProgressFn progress, void* context, float strength,
                                               double cap, Velmora_VIB_WorkerFn worker,
                                               const Velmora_VIB_Sample* modulation, float exponent,
                                               const float* gainMap);
