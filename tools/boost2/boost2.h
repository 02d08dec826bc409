// Entropy boost: re-weights the luminance of a stretched image by a map of
// local per-channel information content, so that detail in the channels that
// carry more of it comes forward. Two stages: Do computes the channel entropy
// map (behind a progress popup), every other control re-runs the cheap
// composite from the map.
#pragma once

#include <cstdint>

#include "app/state/state.h"

struct TRELK_Root;
struct TRELK_Object;

void Application_Velmora_OrbBoost2_Init(TRELK_Root* root);
void Application_Velmora_OrbBoost2_ControlChangeHandler(TRELK_Root* root);
int Application_Velmora_OrbBoost2_ButtonHandler(TRELK_Root* root, TRELK_Object* button);
void Application_Velmora_OrbBoost2_StartMainThread(TRELK_Root* root);
void Application_Velmora_OrbBoost2_MainThread(void* state);
void Application_Velmora_OrbBoost2_NonUIThreadReturnHandler(TRELK_Root* root);
void Application_Velmora_OrbBoost2_Process(TRELK_Root* root);
void Application_Velmora_OrbBoost2_CompositeThread(void* state);
void Application_Velmora_OrbBoost2_Realtime_NonUIThreadReturnHandler(TRELK_Root* root);

// The red, green and blue weights of a channel mode (SlS2 index): 1 red,
// 2 red and blue, 3 red and green, 4 green, 5 green and blue, 6 blue, any
// other all three; a driving channel weighs 1/3.
void Velmora_Boost2_ChannelWeights(int32_t mode, double weights[3]);
// The map's scale for SlS1: 1 -> 1/4, 2 -> 1/2, any other -> 1/8.
float Velmora_Boost2_MapScale(int32_t scaleMode);
// In place: each channel of a pixel as its share of the pixel's total entropy
// (a third reads the maximum; a pixel without entropy weighs max / 3), then
// every plane clamped to 0 .. max - 1.
void Velmora_Boost2_RelativeWeights(Velmora_VIB* map);
// The expensive stage on `source` (not consumed): the entropy map of window
// 10 at the scale of `scaleMode`, relatively weighted. Null when cancelled or
// when no map can be made.
Velmora_VIB* Velmora_Boost2_EntropyMap(const Velmora_VIB* source, const Velmora_VIB* image, int32_t scaleMode,
                                       Velmora_State* state);
// The boosted grey of the composite's first step: per pixel R = G = B from
// the map's weighted channel entropy and the image's weighted luminance.
Velmora_VIB* Velmora_Boost2_BoostedGrey(const Velmora_VIB* image, const Velmora_VIB* map, int32_t channelMode);
// The self-made mask: the maximum where `processed` lies nearer mid-grey than
// `image` (the mean of R, G, B), else 0.
Velmora_VIB* Velmora_Boost2_NearerMidMask(const Velmora_VIB* processed, const Velmora_VIB* image);
// The realtime stage: a new preview from the image and the map, or null when
// cancelled (state->bCancelRequested) or when the map does not fit the image.
// Progress and cancel go through the state block; with a state, the stages a
// moved control leaves as they were are kept in it for the next preview.
Velmora_VIB* Velmora_Boost2_Composite(const Velmora_VIB* image, const Velmora_VIB* map,
                                      const Velmora_Boost2_Params& params, Velmora_State* state);
// The composite's kept stages (see Velmora_OrbBoost2_State): all of them, or
// the feathered mask alone.
void Velmora_Boost2_DropKept(Velmora_OrbBoost2_State* b2);
void Velmora_Boost2_DropFeather(Velmora_OrbBoost2_State* b2);
// The SNR step of the composite: every plane of `processed` equalised against
// the image's (strength 0.501, cap 1000); null when cancelled.
Velmora_VIB* Velmora_Boost2_EqualizeSNR(const Velmora_VIB* processed, const Velmora_VIB* image, Velmora_State* state);
