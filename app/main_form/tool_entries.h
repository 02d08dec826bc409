// The tools' entry points the shell calls: the main form's launches, the
// mask editor's returns and the main stages after a set-up stage. Each tool
// defines its own in tools/<tool>/.
#pragma once

struct TRELK_Root;
struct Velmora_State;

void Application_Velmora_OrbAutodev_Init(TRELK_Root* root);
void Application_Velmora_OrbBin_Init(TRELK_Root* root);
void Application_Velmora_OrbBoost_Init(TRELK_Root* root);
void Application_Velmora_OrbBoost2_Init(TRELK_Root* root);
void Application_Velmora_OrbBright_Init(TRELK_Root* root);
void Application_Velmora_OrbColor_Init(TRELK_Root* root);
void Application_Velmora_OrbContrast_Init(TRELK_Root* root);
void Application_Velmora_OrbCrop_Init(TRELK_Root* root);
void Application_Velmora_OrbCurve_Init(TRELK_Root* root);
void Application_Velmora_OrbDecon_Init(TRELK_Root* root);
void Application_Velmora_OrbDenoise2_Init(TRELK_Root* root);
void Application_Velmora_OrbExtract_GotoTouchUpForm(TRELK_Root* root);
// Frees the images the mask editor holds (at shut-down).
void Application_Velmora_OrbExtract_ReleaseToolArea(Velmora_State* state);
void Application_Velmora_OrbFrac_Setup(TRELK_Root* root);
void Application_Velmora_OrbFrac_Init(TRELK_Root* root);
void Application_Velmora_OrbGen_Init(TRELK_Root* root);
void Application_Velmora_OrbHeal_Init(TRELK_Root* root);
void Application_Velmora_OrbLayer_Init(TRELK_Root* root);
// Recomposes the layer preview after a new foreground layer.
void Application_Velmora_OrbLayer_Process(TRELK_Root* root);
void Application_Velmora_OrbLens_Init(TRELK_Root* root);
void Application_Velmora_OrbLife_Init(TRELK_Root* root);
void Application_Velmora_OrbLRGB_Init(TRELK_Root* root);
// Recomposes the colour image from the loaded frames.
void Application_Velmora_OrbLRGB_Process(TRELK_Root* root);
void Application_Velmora_OrbRotate_Init(TRELK_Root* root);
void Application_Velmora_OrbRound_Init(TRELK_Root* root);
void Application_Velmora_OrbSharp_Setup(TRELK_Root* root);
void Application_Velmora_OrbSharp_Init(TRELK_Root* root);
void Application_Velmora_OrbShrink_Init(TRELK_Root* root);
void Application_Velmora_OrbStereo_Init(TRELK_Root* root);
void Application_Velmora_OrbSynth_Init(TRELK_Root* root);
void Application_Velmora_OrbWavelet_Setup(TRELK_Root* root);
void Application_Velmora_OrbWavelet_Init(TRELK_Root* root);
void Application_Velmora_OrbWipe_Init(TRELK_Root* root);
