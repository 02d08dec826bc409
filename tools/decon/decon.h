// Deconvolution: restores detail blurred by optics and seeing. The linear data
// that tracking kept (slot 2) is deconvolved inside a preview box with a
// synthetic or star-sampled point-spread function, under the user's (inverted
// star) mask and a de-ringing mask, and the deconvolved luminance is carried
// over to the stretched image. Keep commits it and writes tracking slots 3
// (and 4 while the data is unstretched).
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

// --- The tool's form (decon_form.cpp) --------------------------------------
void Application_Velmora_OrbDecon_Init(TRELK_Root* root);
void Application_Velmora_OrbDecon_Process(TRELK_Root* root);
void Application_Velmora_OrbDecon_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbDecon_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbDecon_TapHandler(TRELK_Root* root, TRELK_Object* view, int32_t x, int32_t y, int32_t pen,
                                             int32_t eventType);
void Application_Velmora_OrbDecon_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbDecon_UpdateView(TRELK_Root* root);
void Application_Velmora_OrbDecon_AutoMask_Go(TRELK_Root* root);
void Application_Velmora_OrbDecon_AutoMaskConservative_Go(TRELK_Root* root);
void Application_Velmora_OrbDecon_Mask_Go(TRELK_Root* root);
void Application_Velmora_OrbDecon_AutoMaskButtonHandler(TRELK_Root* root, int32_t index);
void Application_Velmora_OrbDecon_CreateMaskButtonHandler(TRELK_Root* root, int32_t index);

// --- The job (decon_job.cpp) ----------------------------------------------
// Reads the job fields of the tool's area, leaves hDeconJobResult and
// hDeconJobTracking (null when cancelled).
void Application_Velmora_OrbDecon_ProcessThread(void* state);
// One peak-clipping pass in place: where a sample rises above the blur of
// sigma by more than threshold x max / 256, all three take the blurred values.
void Application_Velmora_OrbDecon_ProcessThread_ApplyFilterIteration(Velmora_State* state, Velmora_VIB* image,
                                                                     int32_t sigma, int32_t threshold);

// Bytes a job with the job fields as they stand would hold at its peak beyond
// what exists (de-ringing mask, box working images, output): what Process
// compares with the free memory before it starts the job.
uint64_t Velmora_Decon_JobBytes(const Velmora_State* state);

// The de-ringing step on the iterated box, in place: the linear box blended
// over the estimate by the mask's red plane (as the mask blend does), and each
// sample of the estimate raised to that blend where it is darker. The box and
// the mask have the estimate's size; a stopped job (or a mask of another
// size) raises it to the linear box alone. The linear box may be grey (one
// plane for all three).
void Velmora_Decon_DeringLighten(const Velmora_State* state, Velmora_VIB* estimate, const Velmora_VIB* linBox,
                                 const Velmora_VIB* mask);

// --- Image work (decon_psf.cpp) -------------------------------------------
// Half size of the star sample of a PSF source 1..6: 7, 10 or 13.
int32_t Velmora_Decon_StarHalf(int32_t source);
// Moffat exponent of models 2..9 (0 for the others).
double Velmora_Decon_MoffatExponent(int32_t model);
// Side of the synthetic disc and Moffat PSFs for a radius (always odd).
int32_t Velmora_Decon_DiscSize(double radius);
int32_t Velmora_Decon_MoffatSize(double radius);
// De-ringing levels 8..1 whose threshold L x (k + L), k = (100 - amount) / 4,
// stays below 256: their sigmas and thresholds in that order; returns the count.
int32_t Velmora_Decon_DeringThresholds(int32_t amount, int32_t sigma[8], int32_t threshold[8]);
// Pixels the spread of a de-ringing mask with this fuzz reaches on either side.
int32_t Velmora_Decon_DeringSpreadReach(int fuzz);
// The de-ringing mask of the box (x, y, w, h) from the whole-image mask before
// its spread (its red plane is read): the crop of the spread whole mask, R =
// G = B, 0 outside the image, spread over the box and its reach only.
Velmora_VIB* Velmora_Decon_DeringBoxMask(const Velmora_VIB* unspread, int32_t x, int32_t y, int32_t w, int32_t h,
                                         int fuzz);
// Synthetic PSF of a model (1 disc, 2..9 Moffat) at the depth of `like`,
// normalised, R = G = B; null for model 0 (the Gaussian is blurred instead).
Velmora_VIB* Velmora_Decon_SyntheticPSF(int32_t model, double radius, const Velmora_VIB* like);
// Centroid of the light in the square of `size` from (x0, y0) of the image's
// red plane, normalised and squared: offsets from (x0, y0). False when the
// square holds no light (no centroid), and nothing is written.
bool Velmora_Decon_Centroid(const Velmora_VIB* image, int32_t x0, int32_t y0, int32_t size, double* cx, double* cy);
// The star click: the centre moved eight times onto the centroid of the
// (2 half + 1) square around it, rounded half up. False when a square holds
// no light: the centre is left as it was.
bool Velmora_Decon_RefineStar(const Velmora_VIB* linear, int32_t* x, int32_t* y, int32_t half);
// Star PSF sampled from `image` around (x, y) (image coordinates), re-centred
// on the centroid, windowed by the model and radius, normalised, R = G = B.
// Null when the sample holds no light.
Velmora_VIB* Velmora_Decon_StarPSF(const Velmora_VIB* image, int32_t x, int32_t y, int32_t half, int32_t model,
                                   double radius);
