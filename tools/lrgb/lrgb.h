// LRGB compositor: up to four mono frames (luminance, red, green, blue) with
// their exposure times assembled into a colour composite, a luminance result by
// one of nine composite modes, and a preview. The image work here is free of
// UI state; the job reads its inputs from the State block.
#pragma once

#include <cstdint>

#include "image/core/vib.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

// The frames, each optional (null). A frame is mono: the loaders keep it as a
// grey frame, its one plane in red and green and blue null (a third of the
// memory); a frame with three planes is read as before (red of the red frame,
// green of the green, blue of the blue, the mean of the luminance's three).
struct Velmora_LRGBFrames {
  Velmora_VIB* luminance;
  Velmora_VIB* red;
  Velmora_VIB* green;
  Velmora_VIB* blue;
};

struct Velmora_LRGBParams {
  int32_t synthesis;                                  // 0 fills missing colour channels
  int32_t mode;                                       // composite mode 0 .. 8
  double exposureL, exposureR, exposureG, exposureB;  // minutes
};

// Channel weights: square roots of the exposures (a third of a colour
// frame's, twice that for the second green weight); S and T are the
// truncated sums of the colour weights and of those with the luminance's.
struct Velmora_LRGBWeights {
  double wR, wG, wB, wG2, wL;
  int64_t S, T;
};
Velmora_LRGBWeights Application_Velmora_OrbLRGB_Weights(const Velmora_LRGBParams& params);

struct Velmora_LRGBResult {
  Velmora_VIB* composite;  // the colour composite
  Velmora_VIB* luminance;  // the luminance result
  Velmora_VIB* preview;
};

// One run: brings the frames to the working depth, then builds the three
// images. Frames of another size than the reference (luminance, else blue,
// else green, else red) count as not loaded. Returns false with nothing
// stored when no frame is loaded or progress(context) asks to stop.
bool Application_Velmora_OrbLRGB_Compose(const Velmora_LRGBFrames& frames, const Velmora_LRGBParams& params,
                                         Velmora_VIB_ProgressFn progress, void* context, Velmora_LRGBResult* out);

// Modes whose preview is the luminance carrying the composite's chroma, and
// whose Keep sets the colour aside.
inline bool Velmora_LRGB_ModeKeepsColourAside(int32_t mode) {
  return mode == 2 || mode == 3 || mode == 5 || mode == 7 || mode == 8;
}
// Modes that keep a mono luminance.
inline bool Velmora_LRGB_ModeIsMono(int32_t mode) { return mode == 1 || mode == 4 || mode == 6; }

// The background job: a run over the State's frames and settings; a completed
// run replaces the colour composite and the luminance result and leaves its
// preview pending; a cancelled or empty run leaves the stored outputs as they are.
void Application_Velmora_OrbLRGB_ProcessThread(void* state);

// The name of a new composite: "NewComposite.tiff" in the folder of the last
// file dialog's name (up to and including its last separator), or alone
// when there is no name. A new string (std::malloc), of any length.
char* Velmora_LRGB_CompositeName(const char* dialogName);

// The form (Init and Process are declared with the other tool entries).
int Application_Velmora_OrbLRGB_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
int Application_Velmora_OrbLRGB_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
void Application_Velmora_OrbLRGB_NonUIThreadReturnHandler(TRELK_Root* root);
