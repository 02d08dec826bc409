// HDR: compresses the dynamic range of a stretched image locally. The large
// scale brightness is replaced by a locally equalised version made on a
// binned copy while the fine detail stays, or a local histogram optimisation
// of the luminance is blended in; one of seven blend modes combines the result
// with the image, and the effect fades out toward the darkest and brightest
// parts by a power law.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbBright_Init(TRELK_Root* root);
void Application_Velmora_OrbBright_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbBright_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbBright_ProcessThread(void* state);
void Application_Velmora_OrbBright_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);

// --- Image work (the job calls these; the tests call them directly) -----

// The whole run on the image with the job copies of `area` (jobMode,
// jobInherit, jobContextSize, jobBinIndex, jobFade, jobRatio) and its caches,
// which it rebuilds or reuses. Returns the new output, or null when a run
// gives none (no caches in the modes that need them, or a stop request:
// `cancelled` may be null).
Velmora_VIB* Velmora_Bright_Run(const Velmora_VIB* image, Velmora_OrbBright_State& area, bool mono,
                                Velmora_VIB_ProgressFn progress, bool (*cancelled)(void* context), void* context);

// The fade toward the ends in place: out mixed with the image by a weight
// that follows (m / max)^p and ((max - m) / max)^p of out's grey level m.
// p >= 10: nothing; p <= 0: out becomes the image.
void Velmora_Bright_Fade(Velmora_VIB* out, const Velmora_VIB* image, double p);

// Releases the three caches of the area.
void Velmora_Bright_FreeCaches(Velmora_OrbBright_State& area);
