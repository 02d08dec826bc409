// PSF generator: the user describes a telescope's entrance aperture (disc,
// rim blocks, focuser tube, central obstruction, spider vanes with end
// blocks, mirror clips, colour spread); the tool draws it, takes its 2-D
// Fourier transform and keeps the magnitude as the point-spread function.
// The preview renders 512 x 512; Use renders at the chosen size and hands
// the PSF (with the optics in its metadata) to the star synthesis.
#pragma once

#include <cstdint>

#include "app/state/state.h"
#include "image/core/vib.h"

struct TRELK_Root;
struct TRELK_Object;
struct TRELK_Event;

void Application_Velmora_OrbGen_Init(TRELK_Root* root);
int Application_Velmora_OrbGen_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
int Application_Velmora_OrbGen_AppletEventHandler(TRELK_Root* root, TRELK_Object* applet, TRELK_Event* event);
void Application_Velmora_OrbGen_Process(TRELK_Root* root);
void Application_Velmora_OrbGen_ProcessThread(void* state);

// The preview's sample size, and the largest level of the size setter (the
// final render of 4096 x 4096 needs over a gigabyte: 2048 on 32-bit builds).
constexpr int32_t kVelmora_PsfGen_PreviewSize = 512;
constexpr uint32_t kVelmora_PsfGen_MaxSizeLevel = sizeof(void*) == 8 ? 3 : 2;

// The 12-byte metadata block of a handed-over PSF: magic, focal length and
// aperture diameter (mm), in the machine's byte order.
constexpr int32_t kVelmora_PsfMagic = 4096;
struct Velmora_PsfOptics {
  int32_t focal;
  int32_t aperture;
};
// Writes the block onto the PSF; false when it cannot be allocated.
bool Velmora_Psf_SetOptics(Velmora_VIB* psf, int32_t focal, int32_t aperture);
// Reads the block: true only for a block of at least 12 bytes that starts
// with the magic (a shorter block is never read past its end).
bool Velmora_Psf_GetOptics(const Velmora_VIB* psf, Velmora_PsfOptics* out);

// Tube diameter in mm for a selector index: 1 a 1.25-inch, 2 a 2-inch, any
// other (not 0) a 3-inch tube.
double Velmora_PsfGen_TubeMillimetres(int32_t index);

// The aperture drawing: an n x n image at the working depth, blurred by
// sigma 0.66 and clamped below the maximum. Progress is posted as
// (percent, 100) after each drawing step; the drawing does not stop early.
Velmora_VIB* Velmora_PsfGen_Aperture(const Velmora_PsfGenParams& params, int32_t n, Velmora_VIB_ProgressFn progress,
                                     void* context);
// The diffraction step: the magnitude of the aperture's forward transform,
// zero frequency moved to the centre, times 65536 and a linear radial taper
// that reaches 0 at half the width. A new image with a 16-bit header whose
// samples are not clamped; null when its memory cannot be had (sizes must be
// powers of two).
Velmora_VIB* Velmora_PsfGen_Diffract(const Velmora_VIB* aperture, Velmora_VIB_ProgressFn progress, void* context);
