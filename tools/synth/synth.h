// Star synthesis: replaces the stars of the current image by synthetic ones
// drawn from the PSF generator's point-spread function. Do runs the main
// stage (heal the star mask out of the image, find and measure every star,
// render one PSF copy per star); the cheap controls re-run the composite of
// the star image with the healed or the current image.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "app/state/state.h"
#include "image/core/vib.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

void Application_Velmora_OrbSynth_Init(TRELK_Root* root);
int Application_Velmora_OrbSynth_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
int Application_Velmora_OrbSynth_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
void Application_Velmora_OrbSynth_Process(TRELK_Root* root);
void Application_Velmora_OrbSynth_StartMainThread(TRELK_Root* root);
void Application_Velmora_OrbSynth_MainThread(void* state);
void Application_Velmora_OrbSynth_CompositeThread(void* state);
void Application_Velmora_OrbSynth_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbSynth_NonRealtime_NonUIThreadReturnHandler(TRELK_Root* root);

// One detected star.
struct Velmora_SynthStar {
  Velmora_VIB_Sample red, green, blue;  // stylised colour, 0 .. maximum
  double x, y;                          // centre
  double radius;                        // at least 1
  double brightness;                    // measured brightness / (3 x maximum)
  uint8_t unsaturated;                  // the peak has no channel at 98 % of the maximum
};

// What the measurement of one star gives.
struct Velmora_SynthMeasure {
  double radius;
  int64_t brightness;  // R + G + B units
  double x, y;
  Velmora_VIB_Sample red, green, blue;  // mean colour
  uint8_t unsaturated;
};

// In place: `steps` times, every pixel off the image border whose right,
// left, lower or upper neighbour has a nonzero red sample gets red = maximum.
void Velmora_Synth_GrowMask(Velmora_VIB* mask, int32_t steps);

// The stylised star colour of a mean colour: on the red-blue axis, the
// larger of red and blue at the maximum, green at most the dominant channel;
// red equal to blue gives white; no channel below floor x maximum.
void Velmora_Synth_StarColour(Velmora_VIB_Sample r, Velmora_VIB_Sample g, Velmora_VIB_Sample b, Velmora_VIB_Sample max,
                              double floor, Velmora_VIB_Sample out[3]);

// Measures the star seeded at (x0, y0) in the detection image D (its alpha
// plane is the star mask) against the healed image, marking its core and
// disc in the marker image (green: core id, red: disc, blue: done).
Velmora_SynthMeasure Velmora_Synth_MeasureStar(const Velmora_VIB* D, const Velmora_VIB* healed, Velmora_VIB* marker,
                                               int32_t x0, int32_t y0, int32_t id);

// Every brightness peak inside the mask, measured, newest first. D needs an
// alpha plane; D and healed must have equal geometry (else no star).
std::vector<Velmora_SynthStar> Velmora_Synth_DetectStars(const Velmora_VIB* D, const Velmora_VIB* healed,
                                                         double colourFloor);

// The star image: one PSF copy per star on black, the PSF rotated by
// `rotation` degrees and shrunk to the image's scale (field of view in arc
// minutes along the diagonal; the PSF's optics from its metadata). The PSF
// must be at the working depth. Stops before a star when the callback says so.
Velmora_VIB* Velmora_Synth_RenderStars(const Velmora_VIB* healed, const Velmora_VIB* psf,
                                       const std::vector<Velmora_SynthStar>& stars, double fieldOfView, double rotation,
                                       Velmora_VIB_ProgressFn progress, void* context);

// The composite of the star image with the healed image (modes 0 to 2) or
// the current image: brightness, cap, gamma, optional blur and stretch of the
// stars, the mode's blend, the current-image blend, the final clamp and grey
// for mono images. Null without a star image or current image, or when the
// images differ in width or height; `cancel` is read before each step.
Velmora_VIB* Velmora_Synth_Composite(const Velmora_VIB* stars, const Velmora_VIB* healed, const Velmora_VIB* current,
                                     const Velmora_SynthComposite& params, bool mono,
                                     const std::atomic<uint8_t>* cancel);
