// Stereo and depth: a depth map from one deep-sky image (multi-scale
// structure, distance from the mean brightness, large-scale volume and plain
// brightness, less a blurred brightness), two eye views shifted by it, and
// six renderings: two side-by-side pairs, three anaglyphs and the depth map.
// Its depth map and views feed the web exports (app/file_flows/web_export.h).
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbStereo_Init(TRELK_Root* root);
void Application_Velmora_OrbStereo_ControlChangeHandler(TRELK_Root* root);
void Application_Velmora_OrbStereo_Process(TRELK_Root* root);
void Application_Velmora_OrbStereo_ProcessThread(void* state);
void Application_Velmora_OrbStereo_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);
int Application_Velmora_OrbStereo_ButtonHandler(TRELK_Root* root, TRELK_Object* button);

// Raises a plane towards the mean of its four edge neighbours, `passes` times
// (see stereo_job.cpp); a new plane, a copy for 0 passes, null when the
// state's cancel request is set (state may be null: never cancelled).
Velmora_VIB_Sample* Application_Velmora_OrbStereo_GenerateWaveletSupport_GrowMax(const Velmora_VIB* image,
                                                                                 const Velmora_VIB_Sample* plane,
                                                                                 int32_t passes, Velmora_State* state);

// The image work of one run as whole-image steps, each a new image with three
// planes (state may be null); the job keeps the grey forms further down,
// which give the same samples:
// the structure map at scale base b (null when cancelled);
Velmora_VIB* Velmora_Stereo_StructureMap(const Velmora_VIB* image, double base, Velmora_State* state);
// |max(R, G, B) - mean| on all three planes;
Velmora_VIB* Velmora_Stereo_DistanceTerm(const Velmora_VIB* image);
// the normalised difference of the W/12 and W/24 blurs of the mean brightness,
// and from it the volume term for a balance 0 .. 100 (50 gives all zeros);
Velmora_VIB* Velmora_Stereo_VolumeBase(const Velmora_VIB* image, Velmora_State* state);
Velmora_VIB* Velmora_Stereo_VolumeTerm(const Velmora_VIB* base, int32_t lumaToVolume);
// the W/64 blur of the mean brightness through gamma 0.2 (before its weight);
Velmora_VIB* Velmora_Stereo_SubtractBase(const Velmora_VIB* image, Velmora_State* state);
// the depth map from the image, the cached terms and the controls;
Velmora_VIB* Velmora_Stereo_Depth(const Velmora_VIB* image, const Velmora_VIB* structure, const Velmora_VIB* distance,
                                  const Velmora_VIB* volume, const Velmora_VIB* subtract,
                                  const Velmora_StereoParams& p);
// The same three terms made grey from the start (the red plane alone, equal
// to each plane of the above; the structure map null when cancelled), as the
// job keeps them.
Velmora_VIB* Velmora_Stereo_GreyStructureMap(const Velmora_VIB* image, double base, Velmora_State* state);
Velmora_VIB* Velmora_Stereo_GreyVolumeBase(const Velmora_VIB* image, Velmora_State* state);
Velmora_VIB* Velmora_Stereo_GreySubtractBase(const Velmora_VIB* image, Velmora_State* state);
// The job's depth map from its grey terms (their red planes are read): the
// distance term is made from the image and the volume term for the balance
// from its base in the pass. The map is grey, its red plane alone: every
// plane of Velmora_Stereo_Depth's map of the same terms equals it.
Velmora_VIB* Velmora_Stereo_GreyDepth(const Velmora_VIB* image, const Velmora_VIB* structure,
                                      const Velmora_VIB* volumeBase, const Velmora_VIB* subtract,
                                      const Velmora_StereoParams& p);
// A three-plane copy of a map kept grey (a clone of one with all three planes).
Velmora_VIB* Velmora_Stereo_FullPlanes(const Velmora_VIB* map);
// the rendering of a mode 0 .. 5 (null for any other); the views are changed
// by the anaglyph modes; the depth may be grey.
Velmora_VIB* Velmora_Stereo_Render(const Velmora_VIB* image, Velmora_VIB* left, Velmora_VIB* right,
                                   const Velmora_VIB* depth, int32_t mode);
// The job's rendering of the controls' mode from the depth map alone: the
// same picture as Velmora_Stereo_Render of the eye views of the depth (with
// the controls' shift and convergence). The pairs take their views straight
// into their halves, the anaglyphs are made band by band of rows, the depth
// map needs no views.
Velmora_VIB* Velmora_Stereo_RenderFromDepth(const Velmora_VIB* image, const Velmora_VIB* depth,
                                            const Velmora_StereoParams& p);
