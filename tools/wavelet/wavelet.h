// Wavelet denoise, the final noise reduction offered when tracking ends. The
// set-up form takes the grain size and the walking noise (streaks along one
// direction) with a live preview; its "Next" builds the base image, the noise
// gain map from the tracked data, six scale layers of Y, B-Y, R-Y detail and
// their magnitude percentiles. The main form then shrinks the weak luminance
// detail of five scales inside a preview box, puts the removed part back
// blurred at the grain size, blends with the unprocessed luminance through
// the gain map and takes the colour from an SNR-equalised copy.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

// Set-up stage.
void Application_Velmora_OrbWavelet_Setup(TRELK_Root* root);
int Application_Velmora_OrbWavelet_SetupButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbWaveletSetup_ControlChangeHandler(TRELK_Root* root);
void Application_Velmora_OrbWaveletSetup_Process(TRELK_Root* root);
void Application_Velmora_OrbWaveletSetup_ProcessThread(void* state);
void Application_Velmora_OrbWaveletSetup_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbWaveletSetup_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y,
                                                    int32_t pen, int32_t eventType);
void Application_Velmora_OrbWaveletSetup_MainThread(void* state);
void Application_Velmora_OrbWavelet_SetupDone(TRELK_Root* root);
// Main stage.
void Application_Velmora_OrbWavelet_Init(TRELK_Root* root);
void Application_Velmora_OrbWavelet_ControlChangeHandler(TRELK_Root* root);
void Application_Velmora_OrbWavelet_Process(TRELK_Root* root);
void Application_Velmora_OrbWavelet_ProcessThread(void* state);
void Application_Velmora_OrbWavelet_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbWavelet_UpdateView(TRELK_Root* root);
void Application_Velmora_OrbWavelet_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                               int32_t eventType);
int Application_Velmora_OrbWavelet_ButtonHandler(TRELK_Root* root, TRELK_Object* button);

// --- The image work (no UI state) ----------------------------------------

// The walking-noise kernel: a line of half length (radius x 2.884 + 1) / 2
// through the centre of an odd square, its weights falling off as a Gaussian
// with half maximum at radius / 2; angle 0 points up, 90 to the right. R = G = B.
Velmora_VIB* Application_Velmora_OrbWavelet_GenerateWalkingNoisePSF(double radius, double angle);

// The set-up preview of an image: blurred at the grain radius, grey, smoothed
// along the walking noise with a direction marker in the middle when the walk
// radius is above 0.5. Null when the callback asked to stop.
Velmora_VIB* Velmora_Wavelet_SetupPreview(const Velmora_VIB* image, double grainRadius, double walkRadius,
                                          double walkAngle, Velmora_VIB_ProgressFn progress, void* context);

// What the expensive stage leaves for the main stage. The layers keep only
// their luminance (Y) detail, in the red plane: the colour differences' detail
// leaves its percentiles, and nothing reads it afterwards.
struct Velmora_WaveletPrepared {
  Velmora_VIB* base;
  Velmora_VIB* layers[6];
  Velmora_VIB_Sample* gain;  // null: no usable tracked contrast (every pixel weighs alike)
  int64_t percentile[6][100][3];
  uint8_t grey;
};
enum Velmora_WaveletPrepareResult { VELMORA_WAVELET_READY = 0, VELMORA_WAVELET_CANCELLED, VELMORA_WAVELET_NO_MEMORY };
typedef void (*Velmora_Wavelet_StatusFn)(void* context, const char* text);

// The expensive stage on an image and its tracked linear data (null, or of
// another size: no equalisation and no gain map). Refused (no memory) when
// its working set does not fit in the memory there is; frees whatever it made
// when cancelled or out of memory.
Velmora_WaveletPrepareResult Velmora_Wavelet_Prepare(const Velmora_VIB* image, const Velmora_VIB* tracked,
                                                     double grainRadius, double walkRadius, double walkAngle,
                                                     Velmora_WaveletPrepared* out, Velmora_VIB_ProgressFn progress,
                                                     void* context, Velmora_Wavelet_StatusFn status);
void Velmora_Wavelet_FreePrepared(Velmora_WaveletPrepared* prepared);
// The bytes the expensive stage allocates at most beyond its inputs.
uint64_t Velmora_Wavelet_PrepareBytes(const Velmora_VIB* image);

// Per channel of a layer: entry p is the magnitude below which about p % of
// the samples lie, in 65536 bins (2^(bits-1) at 16 bits or fewer); bin 0 is
// never counted, so entry 0 is always 0.
void Velmora_Wavelet_Percentiles(const Velmora_VIB* layer, int64_t out[100][3]);

// The percentile index of a scale strength (slider value x 2.56):
// trunc((256 - strength) x 0.390625), at most 99.
int32_t Velmora_Wavelet_PercentileIndex(double strength);

// What one preview leaves for the next: the luminance with the shrunk layers
// and the blurred removed detail put back, before the blend with the
// unprocessed luminance. It depends on the image, the prepared data, the box,
// the five scale strengths, the spread, the noise level and the grain size;
// the original share, the colour strength and grey come after it, so a move
// of one of those starts from the kept plane instead of shrinking and
// blurring again. Empty ({}) at first; free it when the image or the
// prepared data change or the tool closes.
struct Velmora_WaveletPreviewCache {
  Velmora_VIB_Sample* luminance;  // the box's samples, row after row; null: nothing kept
  const Velmora_VIB* image;
  const Velmora_VIB* base;
  int32_t box[4];  // sorted and within the image
  double scaleStrength[5];
  double scaleSpread, noiseLevel, grainSize;
  int32_t uses;  // previews that started from the kept plane since it was made
};
void Velmora_Wavelet_FreePreviewCache(Velmora_WaveletPreviewCache* cache);
// A cache made with new, freed and deleted; *cache becomes null.
void Velmora_Wavelet_DeletePreviewCache(Velmora_WaveletPreviewCache** cache);

// The preview of the main stage over the box (x0, y0, x1, y1 in any order) of
// the prepared data; outside the box the base image. Null for an empty box or
// when the callback asked to stop. `interleaved` makes the shrinkage workers
// take interleaved columns instead of row bands (the same result). Null with
// *noMemory set when its working set does not fit in the memory there is.
// With a cache, starts from what it kept when that still holds and keeps its
// own luminance there when the memory allows (the same result either way).
Velmora_VIB* Velmora_Wavelet_Preview(const Velmora_VIB* image, const Velmora_WaveletPrepared& prepared,
                                     const Velmora_WaveletParams& params, const int32_t box[4],
                                     Velmora_VIB_ProgressFn progress, void* context, bool interleaved = false,
                                     bool* noMemory = nullptr, Velmora_WaveletPreviewCache* cache = nullptr);

// A copy of an image (its alpha and luminance planes too), or null when the
// memory cannot be had.
Velmora_VIB* Velmora_Wavelet_TryClone(const Velmora_VIB* src);

// The samples of src copied into dst (Velmora_VIB_Paste at 0, 0), on the
// workers when the two have the same geometry.
void Velmora_Wavelet_CopyPixels(Velmora_VIB* dst, const Velmora_VIB* src);

// The display copy: `source` pasted into `view` with the box drawn (tinted
// green inside while dragging, else everything outside darkened to 3/4).
void Velmora_Wavelet_DrawBox(Velmora_VIB* view, const Velmora_VIB* source, const int32_t box[4], bool dragging);
